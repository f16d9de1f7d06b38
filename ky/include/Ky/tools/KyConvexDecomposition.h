#pragma once
// Splits a triangle mesh into convex meshes that approximate it, with HACD or V-HACD, so that a
// concave object can collide as a composite of convex pieces. No state: each call hands the mesh
// and the parameters to the library and wraps each resulting hull.
#include <cstdint>
#include <string>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyConvexMesh;
class KyTriangleMeshData;

class KY_CORE_API KyConvexDecomposition {
 public:
  // Receives the progress messages of a run, on the caller's thread; cancel stops a V-HACD run
  // at its next message and stays set.
  class KY_CORE_API Handler {
   public:
    Handler() = default;
    Handler(const Handler& other) = default;
    Handler& operator=(const Handler& other) = default;
    virtual ~Handler() = default;

    virtual void onMessage(const std::string& message) = 0;
    void cancel() { mCanceled = true; }
    bool isCanceled() const { return mCanceled; }

   private:
    bool mCanceled = false;
  };

  // The library has no simplification nor small-cluster threshold: targetTriangleCount and
  // smallClusterThreshold are kept but not applied.
  struct ParametersHACD {
    uint64_t targetTriangleCount = 10000;
    uint64_t verticesPerConvexHull = 30;
    double scale = 1000.0;
    double smallClusterThreshold = 2.0;
    bool addFacePoints = true;
    bool addExtraDistPoints = false;
    uint64_t minClusterCount = 1;
    double maxConcavity = 1.0;
    double connectDistance = 0.0;
  };

  // The library applies resolution, maxDepth and maxVerticesPerConvexHull; the other fields
  // have no counterpart in it and are kept unapplied.
  struct ParametersVHACD {
    uint32_t resolution = 100000;
    uint32_t maxDepth = 32;
    double concavity = 0.0;
    uint32_t planeDownsampling = 16;
    uint32_t convexHullDownsampling = 16;
    double alpha = 1e-5;
    double beta = 1e-5;
    double gamma = 1e-5;
    bool pca = false;
    bool mode = false;
    uint32_t maxVerticesPerConvexHull = 1024;
    double minVolumePerConvexHull = 1e-5;
  };

  // Appends one convex mesh per usable cluster hull; hulls of 3 points or fewer and hulls that
  // do not build are skipped with a debug message. HACD runs cannot be cancelled.
  static void computeHACD(const KyTriangleMeshData* mesh, const ParametersHACD& parameters,
                          KyArray<KySmartPtr<KyConvexMesh>>& out, Handler* handler);
  // Appends one convex mesh per hull that builds; false when V-HACD failed or was cancelled.
  static bool computeVHACD(const KyTriangleMeshData* mesh, const ParametersVHACD& parameters,
                           KyArray<KySmartPtr<KyConvexMesh>>& out, Handler* handler);
};

}  // namespace Ky
