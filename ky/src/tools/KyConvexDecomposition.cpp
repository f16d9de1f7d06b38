/*
 * Splits a triangle mesh into convex hulls with either of two libraries, HACD or V-HACD. Both
 * paths first turn the mesh into checked vertex indices, run the library on the calling thread,
 * then build one KyConvexMesh per usable hull and append it to the caller's array. What the array
 * already held stays in place. An optional handler receives progress messages, and on the V-HACD
 * path it can also cancel the run.
 */
#include "Ky/tools/KyConvexDecomposition.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

// V-HACD is one header; its implementation lives here only, without threads of its own.
#define ENABLE_VHACD_IMPLEMENTATION 1
#define VHACD_DISABLE_THREADING 1
#include <VHACD.h>
#include <bullet/HACD/hacdHACD.h>

#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyTriangleMeshData.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

using Vec3 = KyMath::Vector3T<double>;
// computeVHACD passes the vertex array to the library as a bare double pointer without copying, so
// any padding in the vector type would shift every coordinate after the first vertex.
static_assert(sizeof(Vec3) == 3 * sizeof(double), "vertices are read as packed (x, y, z) triples");

// HACD's callback carries no user data: the handler of the running call sits here.
thread_local KyConvexDecomposition::Handler* tHACDHandler = nullptr;

bool hacdCallback(const char* message, double, double, size_t) {
  // The progress figures are dropped and only the text goes on; a null message becomes an empty
  // string.
  if (tHACDHandler) tHACDHandler->onMessage(message ? message : "");
  return true;
}

// Installs the handler for one call and restores the former one on every way out.
class HACDHandlerSlot {
 public:
  explicit HACDHandlerSlot(KyConvexDecomposition::Handler* handler) : m_saved(tHACDHandler) { tHACDHandler = handler; }
  ~HACDHandlerSlot() { tHACDHandler = m_saved; }
  // A copy would write the saved pointer back a second time, possibly while another call is still
  // running.
  HACDHandlerSlot(const HACDHandlerSlot&) = delete;
  HACDHandlerSlot& operator=(const HACDHandlerSlot&) = delete;

 private:
  // The handler that was active before this call. If handler A's onMessage starts a second
  // computeHACD with handler B on the same thread, B is active until that call ends, then A
  // receives messages again.
  KyConvexDecomposition::Handler* m_saved;
};

class InternalVHACDCallback : public VHACD::IVHACD::IUserCallback {
 public:
  InternalVHACDCallback(KyConvexDecomposition::Handler* handler, VHACD::IVHACD* instance)
      : m_handler(handler), m_instance(instance) {}

  // Joins the two texts as "stage - operation". m_handler is used without a null check, so this
  // object may be installed only when there is a handler, as computeVHACD does.
  void Update(const double, const double, const char* const stage, const char* operation) override {
    std::string message(stage ? stage : "");
    message += " - ";
    message += operation ? operation : "";
    m_handler->onMessage(message);
    // Cancellation is polled here alone, so a request takes effect no sooner than the library's
    // next progress message.
    if (m_instance && m_handler->isCanceled()) m_instance->Cancel();
  }

 private:
  KyConvexDecomposition::Handler* m_handler;
  // Borrowed, not owned: the instance has to outlive this callback.
  VHACD::IVHACD* m_instance;
};

// The library releases its instance through Release, not delete.
struct VHACDInstance {
  VHACD::IVHACD* p = VHACD::CreateVHACD();
  ~VHACDInstance() {
    p->Clean();
    p->Release();
  }
};

// The triangles as vertex indices, three per triangle; false when they do not all index the
// mesh's own vertex array (meshes made on outside vertex pointers).
bool vertexIndices(const KyTriangleMeshData* mesh, KyArray<int>& indices) {
  mesh->computeVertexIndices(indices);
  const int count = mesh->getVerticesCount();
  // Both libraries use these values to address the vertex array, so one bad index rejects the
  // whole mesh. With 8 vertices, 0 to 7 pass, while -1 or 8 fails.
  for (int i : indices) {
    if (i < 0 || i >= count) {
      LogDebug("KyConvexDecomposition: the mesh's triangles do not index its vertex array, nothing decomposed.\n");
      return false;
    }
  }
  // A mesh without triangles is refused too, but without a log message.
  return !indices.empty();
}

bool appendHull(const double (*points)[3], size_t count, KyArray<KySmartPtr<KyConvexMesh>>& out) {
  // The smart pointer holds the hull from the start, so one that fails to build is released on
  // return and never reaches out.
  KySmartPtr<KyConvexMesh> hull(new KyConvexMesh());
  if (!hull->initFromVertices(points, count, 0.0)) return false;
  out.push_back(hull);
  return true;
}

}  // namespace

void KyConvexDecomposition::computeHACD(const KyTriangleMeshData* mesh, const ParametersHACD& parameters,
                                        KyArray<KySmartPtr<KyConvexMesh>>& out, Handler* handler) {
  if (!mesh) return;
  KyArray<int> indices;
  if (!vertexIndices(mesh, indices)) return;
  // HACD scales and shifts the points it is given: it works on its own copy.
  const KyArray<Vec3>& vertices = mesh->getVertices();
  // Declared before hacd, as is the triangle list: the library is given raw pointers into both,
  // and locals are destroyed in reverse order, so the buffers outlive it.
  std::vector<HACD::Vec3<HACD::Real>> points(vertices.size());
  for (size_t i = 0; i < vertices.size(); ++i)
    points[i] = HACD::Vec3<HACD::Real>(vertices[i].x, vertices[i].y, vertices[i].z);
  // Three indices make one triangle, so 12 indices give 4 entries.
  std::vector<HACD::Vec3<long>> triangles(indices.size() / 3);
  for (size_t t = 0; t < triangles.size(); ++t)
    triangles[t] = HACD::Vec3<long>(indices[3 * t], indices[3 * t + 1], indices[3 * t + 2]);

  std::unique_ptr<HACD::HACD> hacd;
  // Only the construction of the HACD object is guarded; on failure the function returns with out
  // untouched.
  try {
    hacd.reset(new HACD::HACD());
  } catch (const std::bad_alloc&) {
    LogDebug("KyConvexDecomposition::computeHACD : Internal error The heap manager couldn't be created, cancel HACD "
             "computation.\n");
    return;
  }
  hacd->SetPoints(points.data());
  hacd->SetNPoints(points.size());
  hacd->SetTriangles(triangles.data());
  hacd->SetNTriangles(triangles.size());
  hacd->SetNClusters(static_cast<size_t>(parameters.minClusterCount));
  hacd->SetNVerticesPerCH(static_cast<size_t>(parameters.verticesPerConvexHull));
  hacd->SetScaleFactor(parameters.scale);
  hacd->SetAddFacesPoints(parameters.addFacePoints);
  hacd->SetAddExtraDistPoints(parameters.addExtraDistPoints);
  hacd->SetConcavity(parameters.maxConcavity);
  hacd->SetConnectDist(parameters.connectDistance);
  // Has to be in place before Compute, whose callback finds the handler through the thread-local
  // pointer.
  HACDHandlerSlot slot(handler);
  hacd->SetCallBack(handler ? hacdCallback : nullptr);
  hacd->Compute();

  const size_t clusters = hacd->GetNClusters();
  // The buffers are sized once for the largest cluster and reused. Hulls of 8, 20 and 5 points
  // need room for 20 points, or 60 packed doubles.
  size_t maxPoints = 0, maxTriangles = 0;
  for (size_t i = 0; i < clusters; ++i) {
    maxPoints = std::max(maxPoints, hacd->GetNPointsCH(i));
    maxTriangles = std::max(maxTriangles, hacd->GetNTrianglesCH(i));
  }
  std::vector<HACD::Vec3<HACD::Real>> hullPoints(maxPoints);
  std::vector<HACD::Vec3<long>> hullTriangles(maxTriangles);
  std::vector<double> packed(3 * maxPoints);
  for (size_t i = 0; i < clusters; ++i) {
    const size_t count = hacd->GetNPointsCH(i);
    // A solid needs at least four points, so smaller clusters are dropped before their points are
    // fetched.
    if (count <= 3) {
      LogDebug("The convex hull %d has %d vertices which is not enough to create a convex hull, skipped\n",
               static_cast<int>(i), static_cast<int>(count));
      continue;
    }
    hacd->GetCH(i, hullPoints.data(), hullTriangles.data());
    // Copies the points into plain double triples, the layout appendHull reads. Only the first
    // count entries belong to this hull; those beyond may be left over from a larger one.
    for (size_t k = 0; k < count; ++k) {
      packed[3 * k] = hullPoints[k].X();
      packed[3 * k + 1] = hullPoints[k].Y();
      packed[3 * k + 2] = hullPoints[k].Z();
    }
    if (!appendHull(reinterpret_cast<const double(*)[3]>(packed.data()), count, out))
      LogDebug("The convex hull %d is not valid, skipped\n", static_cast<int>(i));
  }
}

bool KyConvexDecomposition::computeVHACD(const KyTriangleMeshData* mesh, const ParametersVHACD& parameters,
                                         KyArray<KySmartPtr<KyConvexMesh>>& out, Handler* handler) {
  if (!mesh) return false;
  const KyArray<Vec3>& vertices = mesh->getVertices();
  KyArray<int> indices;
  if (!vertexIndices(mesh, indices)) return false;

  // Declared before the callback, which keeps a pointer to the instance, so that it is destroyed
  // after it.
  VHACDInstance vhacd;
  InternalVHACDCallback callback(handler, vhacd.p);
  VHACD::IVHACD::Parameters p;
  p.m_resolution = parameters.resolution;
  p.m_maxRecursionDepth = parameters.maxDepth;
  p.m_maxNumVerticesPerCH = parameters.maxVerticesPerConvexHull;
  // No thread of its own: the handler hears every message on the caller's thread.
  p.m_asyncACD = false;
  // Without a handler no callback is installed, which keeps Update from using a null pointer.
  p.m_callback = handler ? &callback : nullptr;
  // The indices are never negative; unsigned and signed int may alias.
  const bool result = vhacd.p->Compute(&vertices.data()->x, static_cast<uint32_t>(vertices.size()),
                                       reinterpret_cast<const uint32_t*>(indices.data()),
                                       static_cast<uint32_t>(indices.size() / 3), p);

  // Hulls are collected whatever Compute returned. The return value passes on the library's own
  // result and does not tell whether any hull was appended or skipped.
  const uint32_t hulls = vhacd.p->GetNConvexHulls();
  for (uint32_t i = 0; i < hulls; ++i) {
    // The points stay in the library's storage, so the mesh has to be built from them before vhacd
    // goes out of scope.
    const VHACD::IVHACD::ConvexHull* hull = vhacd.p->GetConvexHull(i);
    static_assert(sizeof(VHACD::Vertex) == 3 * sizeof(double), "hull points are packed (x, y, z) triples");
    // A hull that does not build is skipped, as on the HACD path.
    if (!hull || !appendHull(reinterpret_cast<const double(*)[3]>(hull->m_points.data()), hull->m_points.size(), out))
      LogDebug("KyConvexMesh::KyConvexMesh: an error occurred while trying to create convex mesh.\n");
  }
  return result;
}

}  // namespace Ky
