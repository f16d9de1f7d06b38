#include "ZancTriangleMeshPrimitives.h"

#include <cmath>

#include "ZanMatrix.h"
#include "ZancBoxTriangle.h"
#include "ZancContactSimplify.h"
#include "ZancCylinderTriangle.h"
#include "ZancModel.h"
#include "ZancObbNode.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancTriangleCores.h"
#include "ZancVec3.h"
#include "lsVec3.h"

namespace {

ZancTriangleMeshWalkSimplifySpy walkSpy = nullptr;

constexpr double kCoreTolerance = 1e-14;

const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

inline bool isLeaf(const ZancObbNode* n) { return !n->child[0] && !n->child[1]; }

// A leaf's triangle in world coordinates, with the mesh's edge values or none.
struct LeafTriangle {
  ZancTriangle t;
  double p[3][3];
};

void fillLeaf(const ZancTriangleMesh* mesh, uint32_t index, const double* TA, bool edgeValues, LeafTriangle* out) {
  const Ky::KyTriangleMeshData::HalfEdge* c = mesh->corners + 3 * index;
  for (int k = 0; k < 3; ++k) {
    const double v[3] = {c[k].vertex->x, c[k].vertex->y, c[k].vertex->z};
    ZancPair::toWorld(TA, v, out->p[k]);
    out->t.vertex[k] = out->p[k];
  }
  ZancTriangleComputeEdges(&out->t);
  ZancTriangleComputeNormal(&out->t);
  out->t.id = static_cast<int32_t>(index);
  for (int k = 0; k < 3; ++k) {
    out->t.edgeData[k] = edgeValues ? static_cast<double>(c[k].cosine) : -2.0;
    out->t.edgeData[k + 3] = edgeValues ? static_cast<double>(c[k].sine) : 0.0;
  }
}

// What every walk carries.
struct Walk {
  ZancModelPair* pair;
  ZancIntersectResult* result;
  const ZancRequest* request;
  const ZancTriangleMesh* mesh;
  const double* TA;  // mesh pose
  const double* TB;  // primitive pose
  double rel[16];    // mesh pose in the primitive's frame
  double shape[3];   // box of the primitive tested against nodes
  double gap = kCoreTolerance;  // how far apart the cores still make contacts
};

// The gathered contacts are reduced in place once they pass four times the contact maximum.
// With a contact maximum of 0 the walk only has to learn whether anything touched: reducing to no
// contacts would lose that.
void simplifyIfCrowded(Walk& w) {
  if (w.request->contactMaxCount <= 0 || w.result->contactCount <= 4 * w.request->contactMaxCount) return;
  if (walkSpy) walkSpy(w.result->contactCount);
  ZancContactSimplifyResult(w.result, w.request);
}

bool nodePruned(const Walk& w, const ZancObbNode* node) {
  double pose[16];
  ZancObbNodeWorldTransform(&node->box, w.rel, pose);
  return OverlapOBBOBB(pose, w.shape, &node->box) != 0;
}

template <typename Leaf>
void descendBoxed(Walk& w, const ZancObbNode* node, Leaf&& leaf) {
  while (node) {
    if (isLeaf(node)) {
      leaf(node->leafTriangle);
      return;
    }
    if (nodePruned(w, node)) return;
    if (node->child[0]) descendBoxed(w, node->child[0], leaf);
    node = node->child[1];
  }
}

void ZancTriangleMeshBoxDescend(Walk& w, const ZancObbNode* node, const double h[3]) {
  descendBoxed(w, node, [&w, h](uint32_t index) {
    LeafTriangle t;
    fillLeaf(w.mesh, index, w.TA, true, &t);
    if (ZancTriangleMeshBoxLeafContactAcrossGap(w.result, &t.t, h, w.TB, kCoreTolerance, w.gap))
      simplifyIfCrowded(w);
  });
}

bool ZancTriangleMeshBoxOverlapDescend(Walk& w, const ZancObbNode* node) {
  while (node) {
    if (isLeaf(node)) {
      LeafTriangle t;
      fillLeaf(w.mesh, node->leafTriangle, w.TA, false, &t);
      const bool touched = ZancTriangleMeshBoxLeafContact(w.result, &t.t, w.shape, w.TB, kCoreTolerance);
      w.result->contactCount = 0;
      return touched;
    }
    if (nodePruned(w, node)) return false;
    if (node->child[0] && ZancTriangleMeshBoxOverlapDescend(w, node->child[0])) return true;
    node = node->child[1];
  }
  return false;
}

// The local buffer in place of the result's array for the walk.
struct BufferSwap {
  ZancIntersectResult* result;
  ZancContact* own;
  int32_t ownCapacity;
  BufferSwap(ZancIntersectResult* r, ZancContact* buffer)
      : result(r), own(r->contacts), ownCapacity(r->contactMaxCount) {
    r->contacts = buffer;
    r->contactMaxCount = kZancTriangleMeshPrimitiveBuffer;
    r->contactCount = 0;
    r->groupCount = 0;
  }
  void restore() {
    result->contacts = own;
    result->contactMaxCount = ownCapacity;
  }
  ~BufferSwap() { restore(); }
};

enum class Kind { Box, Capsule, Cylinder, Plane, Sphere };

// Steps after the walk: the final simplification into the result's own array and the reversal
// of the contacts to the mesh's side.
int32_t finish(Walk& w, BufferSwap& swap, ZancContact* buffer, Kind kind) {
  ZancIntersectResult* result = w.result;
  const int32_t gathered = result->contactCount;
  swap.restore();
  if (gathered == 0) {
    ZancPair::clear(result);
    result->touching = 0;
    return 0;
  }
  const int32_t wanted = w.request->contactMaxCount < kZancTriangleMeshPrimitiveBuffer
                             ? w.request->contactMaxCount
                             : static_cast<int32_t>(kZancTriangleMeshPrimitiveBuffer);
  if (wanted <= 0 && kind != Kind::Box) {
    ZancPair::clear(result);
    result->touching = 1;
    return 1;
  }
  result->contactCount = 0;
  const int32_t n = ZancContactSimplify(result->contactsNormal, buffer, gathered, result, w.request, 0);
  result->contactCount = n;
  for (int32_t i = 0; i < n; ++i) {
    ZancContact& c = result->contacts[i];
    if (kind != Kind::Sphere)
      for (double& x : c.normal) x = -x;
    switch (kind) {
      case Kind::Box:
      case Kind::Capsule:
        c.surfaceIndex = c.surfaceIndex == 0 ? 1 : (c.surfaceIndex == 1 ? 0 : -1);
        if (kind == Kind::Box) c.index2 = 0;
        break;
      case Kind::Cylinder:
      case Kind::Plane:
      case Kind::Sphere:
        c.index2 = 0;
        break;
    }
  }
  if (kind != Kind::Sphere) {
    for (double& x : result->contactsNormal) x = -x;
    // The groups follow their contacts.
    for (int32_t g = 0; g < result->groupCount && g < kZancContactGroupCount; ++g)
      for (double& x : result->groups[g].normal) x = -x;
  }
  if (kind == Kind::Plane) {
    lsVec3 v{result->contactsNormal[0], result->contactsNormal[1], result->contactsNormal[2]};
    v.normalize();
    result->contactsNormal[0] = v.x;
    result->contactsNormal[1] = v.y;
    result->contactsNormal[2] = v.z;
  }
  result->touching = n > 0 ? 1 : 0;
  return result->touching;
}

bool prepare(Walk& w, ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  w.pair = pair;
  w.result = result;
  w.request = ZancPair::request(pair);
  w.mesh = reinterpret_cast<const ZancTriangleMesh*>(pair->model[0]->geometry);
  w.TA = TA ? TA : kIdentity;
  w.TB = TB ? TB : kIdentity;
  for (int k = 0; k < 16; ++k) w.rel[k] = kIdentity[k];
  ZanMatrix4TMMultiplyByInverse(w.rel, w.TA, w.TB);
  return w.request && w.mesh->tree && w.mesh->tree->nodes && w.mesh->triangleCount > 0;
}

const ZancObbNode* root(const Walk& w) { return &w.mesh->tree->nodes[0]; }

}  // namespace

void ZancTriangleMeshSetWalkSimplifySpy(ZancTriangleMeshWalkSimplifySpy spy) { walkSpy = spy; }

int32_t ZancTriangleMeshBox(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  Walk w;
  if (!prepare(w, pair, result, TA, TB)) {
    ZancPair::clear(result);
    return 0;
  }
  // Without a request of its own the pair takes the library's defaults with a maximum of 6.
  ZancRequest fallback = gZancDefaultRequest ? *gZancDefaultRequest : ZancRequest{};
  fallback.contactMaxCount = 6;
  if (!pair->request) w.request = &fallback;
  const ZancBox* box = reinterpret_cast<const ZancBox*>(pair->model[1]->geometry);
  for (int k = 0; k < 3; ++k) w.shape[k] = box->halfExtents[k];
  for (double& x : result->contactsNormal) x = 0.0;
  ZancContact buffer[kZancTriangleMeshPrimitiveBuffer];
  BufferSwap swap(result, buffer);
  if (w.request->contactMaxCount == 0) {
    const bool touching = ZancTriangleMeshBoxOverlapDescend(w, root(w));
    swap.restore();
    ZancPair::clear(result);
    result->touching = touching ? 1 : 0;
    return result->touching;
  }
  // A box lifted by a hair keeps its contacts across the gap, as over a height field.
  w.gap = ZancPair::threshold(pair);
  for (int k = 0; k < 3; ++k) w.shape[k] = box->halfExtents[k] + w.gap;
  ZancTriangleMeshBoxDescend(w, root(w), box->halfExtents);
  return finish(w, swap, buffer, Kind::Box);
}

namespace {

void ZancTriangleMeshCapsuleDescend(Walk& w, const ZancObbNode* node, double r, double h) {
  ZancIntersectResult* result = w.result;
  while (node) {
    if (result->contactCount >= result->contactMaxCount) return;
    if (isLeaf(node)) {
      LeafTriangle t;
      fillLeaf(w.mesh, node->leafTriangle, w.TA, true, &t);
      if (ZancCapsuleTriangleContact(result, &t.t, r, h, w.TB, w.gap)) simplifyIfCrowded(w);
      return;
    }
    if (nodePruned(w, node)) return;
    if (node->child[0]) ZancTriangleMeshCapsuleDescend(w, node->child[0], r, h);
    node = node->child[1];
  }
}

}  // namespace

int32_t ZancTriangleMeshCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  Walk w;
  if (!prepare(w, pair, result, TA, TB)) {
    ZancPair::clear(result);
    return 0;
  }
  const ZancCapsule* capsule = reinterpret_cast<const ZancCapsule*>(pair->model[1]->geometry);
  // Its end spheres keep their contacts across the gap, as over a height field.
  if (w.request->contactMaxCount > 0) w.gap = ZancPair::threshold(pair);
  w.shape[0] = w.shape[1] = capsule->radius + w.gap;
  w.shape[2] = capsule->radius + capsule->halfLength + w.gap;
  ZancContact buffer[kZancTriangleMeshPrimitiveBuffer];
  BufferSwap swap(result, buffer);
  ZancTriangleMeshCapsuleDescend(w, root(w), capsule->radius, capsule->halfLength);
  return finish(w, swap, buffer, Kind::Capsule);
}

namespace {

// useTriangleNormal: the request's face-normals-first flag.
void ZancTriangleMeshCylinderDescend(Walk& w, const ZancObbNode* node, const ZancCylinder* cylinder,
                                     bool useTriangleNormal, double gap) {
  ZancIntersectResult* result = w.result;
  descendBoxed(w, node, [&](uint32_t index) {
    LeafTriangle t;
    fillLeaf(w.mesh, index, w.TA, true, &t);
    const int32_t before = result->contactCount;
    if (!ZancTriangleMeshCylinderLeafContact(result, &t.t, cylinder->radius, cylinder->halfHeight, w.TB, kCoreTolerance,
                                             cylinder->maxEdgeCosForEdgeContact,
                                             static_cast<int32_t>(cylinder->cullContactAtFlatEdge), gap))
      return;
    if (useTriangleNormal)
      for (int32_t i = before; i < result->contactCount; ++i)
        for (int k = 0; k < 3; ++k) result->contacts[i].normal[k] = t.t.normal[k];
    simplifyIfCrowded(w);
  });
}

}  // namespace

int32_t ZancTriangleMeshCylinder(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  Walk w;
  if (!prepare(w, pair, result, TA, TB)) {
    ZancPair::clear(result);
    return 0;
  }
  const ZancCylinder* cylinder = reinterpret_cast<const ZancCylinder*>(pair->model[1]->geometry);
  // A wheel lifted by a hair keeps the contacts of its rims across the gap, as over a box; a
  // gap is no touch for a request that only asks whether the shapes touch.
  const double gap = w.request->contactMaxCount > 0 ? ZancPair::threshold(pair) : 0.0;
  w.shape[0] = w.shape[1] = cylinder->radius + gap;
  w.shape[2] = cylinder->halfHeight + gap;
  const bool faceNormals = w.request->faceNormalsFirst != 0;
  ZancContact buffer[kZancTriangleMeshPrimitiveBuffer];
  BufferSwap swap(result, buffer);
  ZancTriangleMeshCylinderDescend(w, root(w), cylinder, faceNormals, gap);
  return finish(w, swap, buffer, Kind::Cylinder);
}

namespace {

// The node lies wholly above the plane z = gap of the plane's frame.
bool aboveThePlane(const Walk& w, const ZancObbNode* node, double gap) {
  double pose[16];
  ZancObbNodeWorldTransform(&node->box, w.rel, pose);
  const double* h = node->box.halfExtents;
  const double reach = h[0] * std::fabs(pose[2]) + h[1] * std::fabs(pose[6]) + h[2] * std::fabs(pose[10]);
  return pose[14] > reach + gap;
}

// gap: the pair's contact threshold, as the primitives take it against a plane, so that a mesh
// resting on the plane keeps its contacts while the solver holds it a hair above.
void ZancTriangleMeshPlaneDescend(Walk& w, const ZancObbNode* node, double gap) {
  while (node) {
    if (isLeaf(node)) {
      LeafTriangle t;
      fillLeaf(w.mesh, node->leafTriangle, w.TA, false, &t);
      // A large flat mesh lying on the plane gives corners from every triangle.
      if (ZancTriangleMeshPlaneLeafContact(w.result, &t.t, w.TB, gap)) simplifyIfCrowded(w);
      return;
    }
    if (aboveThePlane(w, node, gap)) return;
    if (node->child[0]) ZancTriangleMeshPlaneDescend(w, node->child[0], gap);
    node = node->child[1];
  }
}

// centre: the sphere's centre in mesh coordinates.
void ZancTriangleMeshSphereDescend(Walk& w, const ZancObbNode* node, double radius, const double centre[3], const double world[3]) {
  ZancIntersectResult* result = w.result;
  while (node) {
    if (isLeaf(node)) {
      LeafTriangle t;
      fillLeaf(w.mesh, node->leafTriangle, w.TA, true, &t);
      const int32_t before = result->contactCount;
      if (!ZancTriangleMeshSphereLeafContact(result, &t.t, radius, world, kCoreTolerance)) return;
      if (result->contactCount > before) {
        // Turned to point from the sphere towards the mesh, in the reference normal too.
        double* n = result->contacts[before].normal;
        for (int k = 0; k < 3; ++k) {
          result->contactsNormal[k] -= 2.0 * n[k];
          n[k] = -n[k];
        }
      }
      simplifyIfCrowded(w);
      return;
    }
    const ZancObbBox& box = node->box;
    const double d[3] = {centre[0] - box.centre[0], centre[1] - box.centre[1], centre[2] - box.centre[2]};
    bool pruned = false;
    for (int k = 0; k < 3 && !pruned; ++k)
      pruned = std::fabs(ZancVec3::dot3(box.axes[k], d)) > radius + box.halfExtents[k];
    if (pruned) return;
    if (node->child[0]) ZancTriangleMeshSphereDescend(w, node->child[0], radius, centre, world);
    node = node->child[1];
  }
}

}  // namespace

int32_t ZancTriangleMeshPlane(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  Walk w;
  if (!prepare(w, pair, result, TA, TB)) {
    ZancPair::clear(result);
    return 0;
  }
  const double gap = w.request->contactMaxCount > 0 ? ZancPair::threshold(pair) : kCoreTolerance;
  ZancContact buffer[kZancTriangleMeshPrimitiveBuffer];
  BufferSwap swap(result, buffer);
  ZancTriangleMeshPlaneDescend(w, root(w), gap);
  return finish(w, swap, buffer, Kind::Plane);
}

int32_t ZancTriangleMeshSphere(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  Walk w;
  if (!prepare(w, pair, result, TA, TB)) {
    ZancPair::clear(result);
    return 0;
  }
  const ZancSphere* sphere = reinterpret_cast<const ZancSphere*>(pair->model[1]->geometry);
  const double world[3] = {w.TB[12], w.TB[13], w.TB[14]};
  double centre[3];
  ZancVec3::toLocal(w.TA, world, centre);
  ZancContact buffer[kZancTriangleMeshPrimitiveBuffer];
  BufferSwap swap(result, buffer);
  ZancTriangleMeshSphereDescend(w, root(w), sphere->radius, centre, world);
  return finish(w, swap, buffer, Kind::Sphere);
}
