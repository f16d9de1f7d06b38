/*
 * Holds one record of each shape per side and wires two models, a pair, a request and a result
 * together, so that a test only picks shapes, edits the transforms and calls a routine. A use
 * function stores the sizes and points a model at its record; the run then hands the routine the
 * pair and both poses, and the contacts land in the local array. The same records can be turned
 * into oracle shapes, so both sides of a comparison read the same sizes and poses. A separate
 * triangle record keeps its own corner storage.
 */
#pragma once
// Any two primitives set up for calling a pair routine directly: shape records, two models (the
// second may have no transform, as a world plane has none), the pair with its request, a result
// with its own contact array, and the shapes as the contact oracle sees them.
#include <cstring>
#include <initializer_list>

#include "KyContactOracle.h"
#include "ZancContactSimplify.h"
#include "zanc_test_util.h"

namespace ZancTest {

struct PrimitivePair {
  ZancPlane plane{};
  ZancSphere sphere[2]{};
  ZancBox box[2]{};
  ZancCapsule capsule[2]{};
  ZancCylinder cylinder[2]{};
  ZancCone cone[2]{};
  ZancSphereHole hole{};
  ZancModel models[2]{};
  ZancModelPair pair{};
  ZancRequest request{};
  ZancIntersectResult result{};
  ZancContact contacts[64]{};
  // The models point at these matrices, so a pose assigned here in place is seen without further
  // wiring.
  Transform t[2];
  // Makes the transform argument for B null and gives the oracle an identity pose instead;
  // models[1].transform still points at t[1].
  bool noTransformB = false;
  double v[2][3]{};
  double w[2][3]{};

  PrimitivePair() {
    plane.header.typeId = kZancPlaneTypeId;
    hole.header.typeId = static_cast<int16_t>(gZancSphereHoleTypeId);
    for (int i = 0; i < 2; ++i) {
      sphere[i].header.typeId = kZancSphereTypeId;
      box[i].header.typeId = kZancBoxTypeId;
      capsule[i].header.typeId = kZancCapsuleTypeId;
      cylinder[i].header.typeId = kZancCylinderTypeId;
      cone[i].header.typeId = kZancConeTypeId;
      models[i].contactTolerance = 0.001;
      models[i].transform = t[i].m;
      models[i].linearVelocity = v[i];
      models[i].angularVelocity = w[i];
    }
    // Below the 64 entries the result array can hold; a test may change it before a run.
    request.contactMaxCount = 48;
    request.groupMaxCount = 4;
    request.collinearThreshold = 0.1;
    request.groupAngleCosineTolerance = 0.5;
    request.reductionMode = 2;
    pair.model[0] = &models[0];
    pair.model[1] = &models[1];
    pair.request = &request;
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 64;
  }
  // A copy would keep pointers into the source object's models, transforms and contacts.
  PrimitivePair(const PrimitivePair&) = delete;
  PrimitivePair& operator=(const PrimitivePair&) = delete;

  void useSphere(int i, double r) {
    sphere[i].radius = r;
    models[i].geometry = &sphere[i].header;
  }
  void useBox(int i, double x, double y, double z) {
    box[i].halfExtents[0] = x;
    box[i].halfExtents[1] = y;
    box[i].halfExtents[2] = z;
    models[i].geometry = &box[i].header;
  }
  void useCapsule(int i, double r, double h) {
    capsule[i].radius = r;
    capsule[i].halfLength = h;
    models[i].geometry = &capsule[i].header;
  }
  void useCylinder(int i, double r, double h) {
    cylinder[i].radius = r;
    cylinder[i].halfHeight = h;
    models[i].geometry = &cylinder[i].header;
  }
  // Apex a above the origin, base b below it, base radius R.
  void useCone(int i, double a, double b, double R) {
    cone[i].apexHeight = a;
    cone[i].baseDepth = b;
    cone[i].baseRadius = R;
    // Base radius over slant length: a = 3, b = 1, R = 3 gives 3 / sqrt(9 + 16) = 0.6. R and a + b
    // must not both be zero.
    cone[i].sinHalfAngle = R / std::sqrt(R * R + (a + b) * (a + b));
    models[i].geometry = &cone[i].header;
  }
  // Both sides share the single plane record, which has no size to set.
  void usePlane(int i) { models[i].geometry = &plane.header; }
  void useHole(double R) {
    hole.radius = R;
    models[0].geometry = &hole.header;
  }
  // Sum of both tolerances: 0.001 + 0.001 = 0.002 unless a test changes them.
  double threshold() const { return models[0].contactTolerance + models[1].contactTolerance; }
  const double* transformB() const { return noTransformB ? nullptr : t[1].m; }

  // Does not reset the result first, so a caller that repeats runs decides what carries over.
  int32_t run(ZancIntersectFn fn) { return fn(&pair, &result, t[0].m, transformB()); }

  // Needs a geometry chosen beforehand, since its type id selects the case. Sizes a kind does not
  // use stay zero.
  KyTest::Oracle::Shape shape(int i) const {
    using KyTest::Oracle::Kind;
    KyTest::Oracle::Shape s{};
    if (i == 1 && noTransformB) {
      Transform identity;
      std::memcpy(s.t, identity.m, sizeof(s.t));
    } else {
      std::memcpy(s.t, t[i].m, sizeof(s.t));
    }
    const ZancGeometry* g = models[i].geometry;
    switch (g->typeId) {
      case kZancPlaneTypeId:
        s.kind = Kind::Plane;
        break;
      case kZancSphereTypeId:
        s.kind = Kind::Sphere;
        s.size[0] = sphere[i].radius;
        break;
      case kZancBoxTypeId:
        s.kind = Kind::Box;
        std::memcpy(s.size, box[i].halfExtents, sizeof(s.size));
        break;
      case kZancCapsuleTypeId:
        s.kind = Kind::Capsule;
        s.size[0] = capsule[i].radius;
        s.size[1] = capsule[i].halfLength;
        break;
      case kZancCylinderTypeId:
        s.kind = Kind::Cylinder;
        s.size[0] = cylinder[i].radius;
        s.size[1] = cylinder[i].halfHeight;
        break;
      default:
        s.kind = Kind::Cone;
        s.size[0] = cone[i].apexHeight;
        s.size[1] = cone[i].baseDepth;
        s.size[2] = cone[i].baseRadius;
        break;
    }
    return s;
  }
};

// A triangle record over nine corner coordinates; edge values a (angles) and b on every edge.
struct Tri {
  // The record's vertex pointers refer to this array, so it is usable only while this object stays
  // alive and in place.
  double v[3][3];
  ZancTriangle t{};
  // Reads exactly nine values, x, y, z per corner, without checking the list's length.
  Tri(std::initializer_list<double> xyz, double a = -2.0, double b = 0.0, int32_t id = 0) {
    auto it = xyz.begin();
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) v[k][j] = *it++;
    for (int k = 0; k < 3; ++k) t.vertex[k] = v[k];
    ZancTriangleComputeEdges(&t);
    ZancTriangleComputeNormal(&t);
    for (int k = 0; k < 3; ++k) {
      // Written after the compute calls so that these values are the ones that remain: a in slots
      // 0 to 2, b in slots 3 to 5.
      t.edgeData[k] = a;
      t.edgeData[k + 3] = b;
    }
    t.id = id;
  }
};

}  // namespace ZancTest
