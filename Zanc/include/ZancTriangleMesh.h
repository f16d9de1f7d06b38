#pragma once
// The triangle-mesh geometry record and the nodes of its tree of oriented boxes.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/geometry/KyTriangleMeshData.h"
#include "ZancFramework.h"

struct ZancObbTree;
namespace KyPlatform {
class ThreadPool;
}

// Triangles of the smallest subtree that the tree build hands to another thread.
constexpr uint32_t kZancTriangleMeshTreeGrain = 4096;

// An oriented box: row k of `axes` is the unit axis k; all values in the mesh frame.
struct ZancObbBox {
  double halfExtents[3];
  double axes[3][3];
  double centre[3];
};
static_assert(sizeof(ZancObbBox) == 15 * sizeof(double), "ZancObbBox is 15 doubles");

struct ZancObbNode {
  ZancObbNode* child[2];
  ZancObbNode* parent;
  ZancObbBox box;
  uint32_t leafTriangle;  // the triangle of a single-triangle node, 0xFFFFFFFF otherwise
  uint32_t kind;          // 0 covariance fit, 1 axis-aligned, 2 axis-aligned at the subtree height
};
static_assert(offsetof(ZancObbNode, box) == 24, "ZancObbNode layout");
static_assert(offsetof(ZancObbNode, leafTriangle) == 144, "ZancObbNode layout");
static_assert(sizeof(ZancObbNode) == 152, "ZancObbNode layout");

typedef void (*ZancTriangleMeshReleaseFn)(void* argument);

struct ZancTriangleMesh {
  ZancGeometry header;
  ZancObbTree* tree;         // null until built; owned
  uint32_t* triangleFlags;   // one word per triangle; owned
  int32_t triangleCount;
  // Three corners per triangle (3i, 3i + 1, 3i + 2); owned by the mesh data.
  const Ky::KyTriangleMeshData::HalfEdge* corners;
  double* normals;  // one unit normal per triangle; owned by the mesh data
  double* areas;    // one area per triangle; owned
  int32_t expectedTriangleCount;
  ZancTriangleMeshReleaseFn releaseCallback;
  void* releaseArgument;
  void* ownedBlock;  // freed at destroy when set
  double halfExtents[3];
  double centre[3];
  double boundingRadius;
  double tolerance;
  double meshMeshContactCullingThresholds[2];
  uint32_t options;  // bit 0 clear whole nodes, bit 1 deformable
  int32_t obbSubtreeHeight;
};
static_assert(offsetof(ZancTriangleMesh, tree) == 16, "ZancTriangleMesh layout");
static_assert(offsetof(ZancTriangleMesh, triangleCount) == 32, "ZancTriangleMesh layout");
static_assert(offsetof(ZancTriangleMesh, corners) == 40, "ZancTriangleMesh layout");
static_assert(offsetof(ZancTriangleMesh, expectedTriangleCount) == 64, "ZancTriangleMesh layout");
static_assert(offsetof(ZancTriangleMesh, halfExtents) == 96, "ZancTriangleMesh layout");
static_assert(offsetof(ZancTriangleMesh, tolerance) == 152, "ZancTriangleMesh layout");
static_assert(offsetof(ZancTriangleMesh, options) == 176, "ZancTriangleMesh layout");
static_assert(sizeof(ZancTriangleMesh) == 184, "ZancTriangleMesh layout");

// A node's run of the tree's triangle order (deformable trees only).
struct ZancObbNodeList {
  uint32_t* triangles;
  uint32_t count;
};

struct ZancObbTree {
  ZancTriangleMesh* mesh;
  ZancObbNode* nodes;  // 2 n - 1, node 0 the root, in depth-first pre-order
  uint32_t nodesUsed;
  uint32_t clearNodes;  // options bit 0
  uint32_t deformable;  // options bit 1
  int32_t obbSubtreeHeight;
  uint32_t* triangleIndices;  // the permuted order; deformable only
  uint32_t* vertexIds;        // three per triangle; deformable only
  uint32_t* vertexStamps;     // one per distinct vertex; deformable only
  uint32_t stampCounter;
  uint32_t vertexCount;
  ZancObbNodeList* nodeLists;  // one per node; deformable only
};

enum : uint32_t {
  kZancTriangleMeshClearNodes = 1u << 0,
  kZancTriangleMeshDeformable = 1u << 1,
};

KY_CORE_C_API uint16_t gZancTriangleMeshTypeId;
KY_CORE_C_API uint16_t ZancTriangleMeshGetTypeId(void);
KY_CORE_C_API void ZancTriangleMeshRegister(void);
// An empty mesh; the owner sets triangleCount, corners and normals, then builds. Null when the
// memory table gives no record.
KY_CORE_C_API ZancTriangleMesh* ZancTriangleMeshCreate(int32_t expectedTriangleCount, uint32_t options);
// Areas, flags, bounds and the tree. A mesh without triangles gets bounds of zero and no tree.
KY_CORE_C_API void ZancTriangleMeshBuild(ZancTriangleMesh* mesh);
KY_CORE_C_API void ZancTriangleMeshComputeAreas(ZancTriangleMesh* mesh);
KY_CORE_C_API void ZancTriangleMeshUpdateBounds(ZancTriangleMesh* mesh);
KY_CORE_C_API void ZancTriangleMeshUpdateTriangleNormals(ZancTriangleMesh* mesh);
KY_CORE_C_API void ZancTriangleMeshTriangleNormal(const ZancTriangleMesh* mesh, int32_t i, double out[3]);
KY_CORE_C_API double ZancTriangleMeshTriangleArea(const ZancTriangleMesh* mesh, int32_t i);
// The tree on the library's pool: subtrees over kZancTriangleMeshTreeGrain triangles are built
// side by side. The nodes are the same bit for bit on any pool or none.
KY_CORE_C_API void ZancTriangleMeshBuildTree(ZancTriangleMesh* mesh);
// The same on `pool` (null or one thread: serial), with subtrees over `grain` triangles (0: none)
// built side by side.
KY_CORE_C_API void ZancTriangleMeshBuildTreeOn(ZancTriangleMesh* mesh, KyPlatform::ThreadPool* pool, uint32_t grain);
KY_CORE_C_API void ZancTriangleMeshDestroyTree(ZancTriangleMesh* mesh);
// Bottom-up refit from `node` after the vertices moved; a tree that is not deformable is left as
// it is (it keeps no triangle lists).
KY_CORE_C_API void ZancTriangleMeshRefitTree(ZancObbTree* tree, ZancObbNode* node);
// Refits the nodes whose boxes touch the box, recomputes their leaves' normals, then the bounds.
KY_CORE_C_API void ZancTriangleMeshDeformInBoundingBox(ZancTriangleMesh* mesh, double xmin, double ymin, double zmin,
                                                       double xmax, double ymax, double zmax);
// Least and greatest leaf depth (root 0).
KY_CORE_C_API void ZancTriangleMeshGetOBBDepth(const ZancTriangleMesh* mesh, int32_t* minimum, int32_t* maximum);
// Extreme projections on `axis` over the listed triangles' vertices, each vertex weighed once per
// stamp.
KY_CORE_C_API void ZancTriangleMeshExtremeVertices(const ZancTriangleMesh* mesh, const uint32_t* triangles,
                                                   int32_t count, const double axis[3], const double** maxVertex,
                                                   const double** minVertex, double* maxValue, double* minValue,
                                                   const uint32_t* vertexIds, uint32_t* vertexStamps, uint32_t stamp);
// The node's box carried by a column-major transform: rotation columns R axis_k, translation
// R centre + t.
KY_CORE_C_API void ZancObbNodeWorldTransform(const ZancObbBox* box, const double* transform, double out[16]);

KY_CORE_C_API void ZancTriangleMeshDestroy(ZancGeometry* g);
KY_CORE_C_API void ZancTriangleMeshGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3],
                                           double box[6]);
KY_CORE_C_API void ZancTriangleMeshGetXYExtent(ZancGeometry* g, const double* t, double extent[4]);
KY_CORE_C_API void ZancTriangleMeshGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius);
KY_CORE_C_API void ZancTriangleMeshGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]);
// Closed-mesh mass by tetrahedra from the vertex mean; logs when the mesh seems open.
KY_CORE_C_API int32_t ZancTriangleMeshGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9],
                                                        double* volume);
KY_CORE_C_API bool ZancTriangleMeshGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]);

typedef int (*ZancSortCompareFn)(const void* a, const void* b, void* context);
// Three-way-partition quicksort of `count` elements of `width` bytes; compare gets the context.
KY_CORE_C_API void ZancSortWithContext(void* base, size_t count, size_t width, ZancSortCompareFn compare,
                                       void* context);
