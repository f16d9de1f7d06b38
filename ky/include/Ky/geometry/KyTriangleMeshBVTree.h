#pragma once
// A triangle-mesh shape: its mesh data hands the corner and normal arrays to the collision
// library's TriangleMesh record, which builds and queries a tree of oriented boxes over them.
#include <cstdint>

#include "Ky/geometry/KyGeometry.h"
#include "Ky/geometry/KyTriangleMeshData.h"

struct ZancTriangleMesh;

namespace Ky {

class KyTriangleFilter;

class KY_CORE_API KyTriangleMeshBVTree : public KyGeometry {
  KY_DECLARE_CLASS_TYPE_NAMED(307, "KyTriangleMesh")

 public:
  // Bits handed to the collision record unchanged.
  enum Options : uint32_t {
    kOptionNone = 0,
    kOptionClearNodes = 1,
    kOptionDeformable = 2,
  };

  explicit KyTriangleMeshBVTree(int triangleCountHint = 0, Options options = kOptionNone);
  // Reads an OBJ file and builds; a missing or bad file gives an unbuilt shape (with messages).
  KyTriangleMeshBVTree(const char* fileName, double scale, bool merge, double mergeTolerance, bool swapWinding,
                       Options options, int obbSubtreeHeight, KyTriangleFilter* filter);
  ~KyTriangleMeshBVTree() override;

  // The shape is shared, not copied.
  KyGeometry* clone() const override;
  bool build() override;
  bool isBuilt() const override;

  bool saveToFile(const char* fileName, bool merge, double tolerance) const;

  // 1 when a triangle was added, 0 otherwise.
  int addTriangle(double* a, double* b, double* c);
  int addMergedTriangle(double* a, double* b, double* c, double tolerance);
  int addTriangleByVertexCopy(const double a[3], const double b[3], const double c[3]);
  int addMergedTriangleByVertexCopy(const double a[3], const double b[3], const double c[3], double tolerance);

  // Only on an empty mesh: count points of three doubles each.
  void setVertexArray(double* points, int count);
  void getVertexArray(double** points, int* count) const;
  // The array must come from malloc; the shape frees it.
  void takeVertexOwnership() { m_meshData->takeVertexOwnership(); }

  void setTriangleAreaThreshold(double threshold) { m_meshData->setTriangleAreaEpsilon(threshold); }
  double getTriangleAreaThreshold() const { return m_meshData->getTriangleAreaEpsilon(); }

  // After the caller moved vertices in place.
  void deform();
  void deformInBoundingBox(double xmin, double ymin, double zmin, double xmax, double ymax, double zmax);

  // Building resets these to the library's defaults: set them after build.
  void setMeshMeshContactCullingThresholds(double first, double second);
  void getMeshMeshContactCullingThresholds(double* first, double* second) const;
  void setOBBSubtreeHeight(int height);
  void getOBBDepth(int* minDepth, int* maxDepth) const;
  void getOrientedBoundingBox(double m[4][4], double* hx, double* hy, double* hz) const;

  int getTriangleCount() const { return m_meshData->getTriangleCount(); }
  void getTriangleNormal(int t, double out[3]) const;
  void getTriangleNormal(int t, KyMath::Vector3T<double>* out) const;
  void getTriangleVertexPtrs(int t, double** a, double** b, double** c) const;
  void getAdjacentTriangleIndices(int t, int* first, int* second, int* third) const;
  void computeVerticesNormal(double threshold) { m_meshData->computeVertexNormals(threshold); }
  Options getOptions() const { return m_options; }
  KyTriangleMeshData* getMeshData() const { return m_meshData; }

 protected:
  void loadFromFile(const char* fileName, double scale, bool merge, double mergeTolerance, bool swapWinding,
                    Options options, KyTriangleFilter* filter);

 private:
  ZancTriangleMesh* record() const;
  void createRecord(int triangleCount);

  Options m_options;
  KyTriangleMeshData* m_meshData;
};

}  // namespace Ky
