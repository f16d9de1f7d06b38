#pragma once
// The triangle-mesh geometry record and the nodes of its tree of oriented boxes.
#include <cstddef>
#include <cstdint>

#include "Ky/KyTriangleMeshData.h"
#include "ZancFramework.h"

struct ZancObbTree;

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
