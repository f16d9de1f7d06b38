// Buoyancy, drag and lift of triangle meshes and convex meshes: every face is cut by the fluid
// level in the geometry's own frame; the wet pieces feel drag and lift and, when the shape is not
// wholly under, enclose the submerged volume.
#include <cmath>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/geometry/KyTriangleMeshData.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "fluids/KyFluidForces.h"
#include "fluids/KyFluidTriangleClip.h"
#include "KyPlatform/KyLog.h"
#include "ZancModel.h"
#include "ZandBody.h"

namespace Ky {

namespace {

using Vector3 = KyMath::Vector3T<double>;

// Tetrahedron joins each wet triangle to one apex on the water plane, so it needs a level that is
// flat across the whole shape. Column works from the depth at each corner, so triangles cut at
// different levels can still be summed.
enum class VolumeKernel { Tetrahedron, Column };

// One call's frame, inputs and sums.
struct MeshCall {
  Vector3 t, c[3];  // origin and rotation columns
  Vector3 up, upL;
  double rho = 0.0, g = 0.0, kB = 1.0;
  Vector3 wL, vL, omegaL, cd, cl, cB;
  bool fully = false;
  VolumeKernel kernel = VolumeKernel::Tetrahedron;
  bool strictWet = false;
  double hL = 0.0;  // plane offset along upL (one plane) ...
  Vector3 apex;     // ... and its point nearest the origin
  double volume = 0.0;
  Vector3 moment{0.0, 0.0, 0.0};

  // Inverts toWorld by dotting with the columns, which holds only while they are orthonormal. Both
  // functions rotate without translating, so a world point needs t subtracted first.
  Vector3 toLocal(const Vector3& x) const { return Vector3(c[0].dot(x), c[1].dot(x), c[2].dot(x)); }
  Vector3 toWorld(const Vector3& x) const { return c[0] * x.x + c[1] * x.y + c[2] * x.z; }

  MeshCall(KyCollisionGeometry* geometry, const KyFluidState* state) {
    const double* d = geometry->getTransformAbsolute().data();
    // Each group of four numbers holds one local axis in world coordinates; the origin follows at
    // 12 to 14.
    for (int i = 0; i < 3; ++i) c[i] = Vector3(d[4 * i], d[4 * i + 1], d[4 * i + 2]);
    t = Vector3(d[12], d[13], d[14]);
    up = state->getUpVector();
    upL = toLocal(up);
    g = state->getGravityMagnitude();
    const KyCollisionGeometry::FluidInteractionData* data = geometry->getFluidInteractionData();
    const double face = KyFluidState::sFaceDragCoeff, lift = KyFluidState::sFaceLiftCoeff;
    // Without data of its own the geometry takes the global coefficients in all three components,
    // a buoyancy scale of 1 and no shift of the buoyancy centre.
    cd = data ? Vector3(data->second[0], data->second[1], data->second[2]) : Vector3(face, face, face);
    cl = data ? Vector3(data->third[0], data->third[1], data->third[2]) : Vector3(lift, lift, lift);
    kB = data ? data->fifth : 1.0;
    cB = data ? Vector3(data->first[0], data->first[1], data->first[2]) : Vector3(0.0, 0.0, 0.0);
  }

  void setPlane(double level) {
    // For a local point x, upL.dot(x) is its height above t, so the world level has to lose the
    // height of t as well. With t at height 3 and a level of 5, hL is 2 and the apex lies 2 along
    // upL.
    hL = level - up.dot(t);
    apex = upL * hL;
  }

  // Samples density, flow and body velocity once, at the geometry's origin, and every face shares
  // them. It must run before the first face(), and the caller must already have ruled out a null
  // part.
  void gather(KyCollisionGeometry* geometry, const KyFluidState* state) {
    rho = state->getDensity(t);
    Vector3 w;
    state->getVelocity(t, w);
    wL = toLocal(w);
    KyPart* part = geometry->getPartRecursive();
    const double at[3] = {t.x, t.y, t.z};
    double v[3];
    ZandBodyGetVelocityAtPoint(part->getZandBody(), at, v);
    vL = toLocal(Vector3(v[0], v[1], v[2]));
    omegaL = toLocal(part->getAngularVelocity());
  }

  // Drag, lift and (when partly under) volume of one face triangle cut by the plane hL.
  void face(const Vector3 q[3], const Vector3& n, FluidForceAccumulator& acc) {
    // Signed heights of the corners over the plane, negative under water: with hL at 2, a corner
    // at local height 0.5 gives -1.5.
    const double s[3] = {upL.dot(q[0]) - hL, upL.dot(q[1]) - hL, upL.dot(q[2]) - hL};
    FluidTriangleClip::clipTriangle(q, s, strictWet, [&](const Vector3 p[3], const double depth[3]) {
      addTriangleDragAndLift(p[0], p[1], p[2], n, vL, omegaL, wL, cd, cl, rho, acc);
      // A wholly submerged shape gets its volume and centre in finish(), so its faces add only
      // drag and lift.
      if (fully) return;
      if (kernel == VolumeKernel::Tetrahedron) {
        // The apex lies in the water plane, so a cap over the cut would add only flat tetrahedra
        // of zero volume. That is why the wet faces suffice and no cap is built.
        accumulateTetrahedronVolume(p[0], p[1], p[2], apex, moment, volume);
      } else {
        accumulateColumnVolume(p[0], p[1], p[2], depth[0], depth[1], depth[2], upL, moment, volume);
      }
    });
  }

  // Steps from the volume on; nanGuard drops everything when the buoyancy is not a number.
  bool finish(KyGeometry* shape, FluidForceAccumulator& acc, bool nanGuard) {
    Vector3 b;
    double v = volume;
    if (fully) {
      // The shape may compute these two lazily, which is why prepareShapes asks for them before
      // the threaded units start.
      v = shape->getVolume();
      b = shape->getCOM();
    } else if (volume <= 1e-7) {
      // The sum is too small to divide by, or negative. Drag and lift gathered so far are cleared
      // too, and the false result lets processGeometry try the next fluid.
      acc.force = acc.torque = Vector3(0.0, 0.0, 0.0);
      acc.apply();
      return false;
    } else {
      b = moment * (1.0 / volume);
    }
    b += cB;
    const Vector3 fB = upL * (kB * v * rho * g);
    // A NaN volume gets past the 1e-7 test, because comparisons with NaN are false, so it has to
    // be caught here, before apply().
    if (nanGuard && (std::isnan(fB.x) || std::isnan(fB.y) || std::isnan(fB.z) || std::isnan(b.x) ||
                     std::isnan(b.y) || std::isnan(b.z))) {
      return false;  // nothing reaches the part
    }
    acc.force += fB;
    // Both ends of the lever arm are local, because startAccumulator has already moved the centre
    // of mass into this frame.
    acc.torque += (b - acc.centerOfMass).cross(fB);
    acc.empty = false;
    // Rotated to world axes only once all contributions are in; anything added after this point
    // would mix frames.
    acc.force = toWorld(acc.force);
    acc.torque = toWorld(acc.torque);
    acc.apply();
    return true;
  }
};

// The bounding-sphere test shared by the planar and convex functions: false when above, else
// the level at the sphere's centre and whether the sphere is wholly under.
bool sphereTest(KyCollisionGeometry* geometry, const KyFluidState* state, double* level, bool* fully) {
  double k[3], r = 0.0;
  ZancModelGetBoundingSphere(geometry->getZancModel(), k, &r);
  const Vector3 centre(k[0], k[1], k[2]);
  *level = state->getLevel(centre);
  const double d = state->getUpVector().dot(centre);
  // With the centre at height 4 and radius 1, a level of 3 is dry (touching does not count), 4.5
  // is partly under and 5 is wholly under.
  if (d - r >= *level) return false;
  *fully = *level >= d + r;
  return true;
}

// Converts the centre of mass from world to local in place, so it must run exactly once per
// accumulator, before any torque is summed.
void startAccumulator(MeshCall& call, FluidForceAccumulator& acc) {
  acc.centerOfMass = call.toLocal(acc.centerOfMass - call.t);
}

bool meshFaces(MeshCall& call, KyTriangleMeshData* mesh, FluidForceAccumulator& acc,
               const KyFluidState* state, bool perTriangleLevel) {
  const int count = mesh->getTriangleCount();
  for (int i = 0; i < count; ++i) {
    KyMath::Vector3T<double>*a, *b, *c;
    mesh->getTriangleVertexPointers(i, a, b, c);
    const Vector3 q[3] = {*a, *b, *c};
    if (perTriangleLevel) {
      const Vector3 gw = call.t + call.toWorld((q[0] + q[1] + q[2]) * (1.0 / 3.0));
      // Moves the centroid along up onto the surface, giving this triangle a flat plane of its
      // own. With the surface at 5 and t at height 1, hL becomes 4. The apex is not updated here,
      // so this path needs the Column kernel.
      const Vector3 sw = gw - call.up * (call.up.dot(gw) - state->getLevel(gw));
      call.hL = call.upL.dot(call.toLocal(sw - call.t));
    }
    call.face(q, mesh->getTriangleNormal(i), acc);
  }
  return true;
}

}  // namespace

bool KyAddTriangleMeshFluidInteractionForcePlanar(KyCollisionGeometry* geometry, const KyFluidState* state) {
  if (!geometry->getPartRecursive()) return false;  // no part to push (a host's direct call)
  KyGeometry* shape = geometry->getGeometry();
  if (!shape || !shape->isOfClassType(KyTriangleMeshBVTree::getStaticClassType())) {
    LogDebug("KyAddTriangleMeshFluidInteractionForcePlanar: geometry type %s, appearing in collision geometry "
             "with name %s, is not supported.\n",
             shape ? shape->getClassName() : "null", geometry->getName());
    return false;
  }
  auto* tree = static_cast<KyTriangleMeshBVTree*>(shape);
  double level = 0.0;
  bool fully = false;
  if (!sphereTest(geometry, state, &level, &fully)) return false;
  MeshCall call(geometry, state);
  call.setPlane(level);
  if (!fully) {
    double m[4][4] = {}, e[3] = {};
    tree->getOrientedBoundingBox(m, &e[0], &e[1], &e[2]);
    double reach = 0.0;
    // Half extent of the oriented box along up. It is tighter than the sphere, so it can still
    // find the mesh dry or wholly under.
    for (int i = 0; i < 3; ++i) reach += std::fabs(call.upL.dot(Vector3(m[i][0], m[i][1], m[i][2]))) * e[i];
    const double co = call.upL.dot(Vector3(m[3][0], m[3][1], m[3][2]));
    if (co - reach >= call.hL) return false;
    fully = call.hL >= co + reach;
  }
  call.fully = fully;
  FluidForceAccumulator acc(geometry, state);
  startAccumulator(call, acc);
  call.gather(geometry, state);
  meshFaces(call, tree->getMeshData(), acc, state, false);
  return call.finish(shape, acc, false);
}

bool KyAddTriangleMeshDataFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state) {
  if (!geometry->getPartRecursive()) return false;  // no part to push (a host's direct call)
  KyGeometry* shape = geometry->getGeometry();
  KyTriangleMeshData* mesh = nullptr;
  if (shape && shape->isOfClassType(KyTriangleMeshUVGrid::getStaticClassType())) {
    mesh = static_cast<KyTriangleMeshUVGrid*>(shape)->getMeshData();
  } else if (shape && shape->isOfClassType(KyTriangleMeshBVTree::getStaticClassType())) {
    mesh = static_cast<KyTriangleMeshBVTree*>(shape)->getMeshData();
  } else {
    LogDebug("KyAddTriangleMeshDataFluidInteractionForce: geometry type %s, appearing in collision geometry "
             "with name %s, is not supported.\n",
             shape ? shape->getClassName() : "null", geometry->getName());
    return false;
  }
  double mn[3], mx[3], lo = 0.0, hi = 0.0;
  ZancModelGetAABB(geometry->getZancModel(), mn, mx);
  // The surface may be uneven, so the lowest and highest levels over the world box replace a
  // single sample.
  state->getMinMaxLevel(Vector3(mn[0], mn[1], mn[2]), Vector3(mx[0], mx[1], mx[2]), lo, hi);
  MeshCall call(geometry, state);
  // The box's extent along the up vector, not its z.
  double uMin = 0.0, uMax = 0.0;
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the corner: 5 takes the maximum x, minimum y and maximum z.
    const Vector3 corner(i & 1 ? mx[0] : mn[0], i & 2 ? mx[1] : mn[1], i & 4 ? mx[2] : mn[2]);
    const double h = call.up.dot(corner);
    uMin = i == 0 ? h : std::fmin(uMin, h);
    uMax = i == 0 ? h : std::fmax(uMax, h);
  }
  if (hi < uMin) return false;
  // For a box from 1 to 5, levels between 4 and 6 leave it partly under; the lowest level must
  // reach 5.
  call.fully = lo >= uMax;
  call.kernel = VolumeKernel::Column;
  FluidForceAccumulator acc(geometry, state);
  startAccumulator(call, acc);
  call.gather(geometry, state);
  meshFaces(call, mesh, acc, state, true);
  return call.finish(shape, acc, true);
}

bool KyAddConvexMeshFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state) {
  if (!geometry->getPartRecursive()) return false;  // no part to push (a host's direct call)
  // A shape swapped under the function may be another kind, which has no hull to read.
  KyGeometry* shape = geometry->getGeometry();
  if (!shape || !shape->isOfClassType(KyConvexMesh::getStaticClassType())) return false;
  auto* hull = static_cast<KyConvexMesh*>(shape);
  double level = 0.0;
  bool fully = false;
  if (!sphereTest(geometry, state, &level, &fully)) return false;
  const Vector3 up = state->getUpVector();
  if (!fully) {
    // The hull's own topmost and lowest points along up settle what the sphere left open.
    if (level >= up.dot(geometry->getExtremePoint(up))) {
      fully = true;
    } else if (up.dot(geometry->getExtremePoint(up * -1.0)) >= level) {
      return false;
    }
  }
  MeshCall call(geometry, state);
  call.setPlane(level);
  call.fully = fully;
  call.strictWet = true;
  FluidForceAccumulator acc(geometry, state);
  startAccumulator(call, acc);
  call.gather(geometry, state);
  const int polygons = hull->getPolygonCount();
  for (int p = 0; p < polygons; ++p) {
    const int m = hull->getPolygonVertexCount(p);
    double nv[3];
    hull->getPolygonNormal(p, nv);
    const Vector3 n(nv[0], nv[1], nv[2]);
    const Vector3 r0(hull->getPolygonVertexPtr(p, 0));
    // Fans the polygon out from vertex 0 with one winding throughout: five vertices give (0,2,1),
    // (0,3,2) and (0,4,3).
    for (int j = 2; j < m; ++j) {
      const Vector3 q[3] = {r0, Vector3(hull->getPolygonVertexPtr(p, j)), Vector3(hull->getPolygonVertexPtr(p, j - 1))};
      call.face(q, n, acc);
    }
  }
  return call.finish(hull, acc, false);
}

}  // namespace Ky
