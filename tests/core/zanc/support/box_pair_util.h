/*
 * Sets up a pair in which the first shape is a box and the second is chosen by a use call, then
 * runs one intersect routine on it without going through the interaction table. The poses in t and
 * the velocities in v and w are read through pointers held by the models, so a test may change
 * them at any time before run. A use call must come before run or shape(1), because the second
 * model has no geometry until then. The same poses and sizes can be handed to the oracle for an
 * independent answer.
 */
#pragma once
// A box against a box, sphere, capsule or cylinder, set up for calling the pair routines directly:
// shape records, two models, the pair with its request and a result with its own contact array.
#include <cstring>

#include "KyContactOracle.h"
#include "ZancBoxBox.h"
#include "ZancBoxCylinder.h"
#include "ZancBoxFirstContact.h"
#include "ZancBoxSphere.h"
#include "ZancContactSimplify.h"
#include "zanc_test_util.h"

namespace ZancTest {

struct BoxPair {
  ZancBox boxA{};
  ZancBox boxB{};
  ZancSphere sphere{};
  ZancCapsule capsule{};
  ZancCylinder cylinder{};
  ZancModel models[2]{};
  ZancModelPair pair{};
  ZancRequest request{};
  ZancIntersectResult result{};
  ZancContact contacts[64]{};
  Transform t[2];
  double v[2][3]{};
  double w[2][3]{};
  // The merge settings are globals, so the constructor saves the current values here and the
  // destructor puts them back in the same order for the next test.
  double savedTuning[3]{};

  BoxPair() {
    savedTuning[0] = gZancContactMergeDistanceSquared;
    savedTuning[1] = gZancContactCollinearTolerance;
    savedTuning[2] = gZancContactMergeCosine;
    gZancContactMergeDistanceSquared = 1e-6;
    gZancContactCollinearTolerance = 1e-6;
    gZancContactMergeCosine = 0.9900000095367432;
    boxA.header.typeId = kZancBoxTypeId;
    boxB.header.typeId = kZancBoxTypeId;
    sphere.header.typeId = kZancSphereTypeId;
    capsule.header.typeId = kZancCapsuleTypeId;
    cylinder.header.typeId = kZancCylinderTypeId;
    // Stays below the 64 contacts that the array and the result have room for.
    request.contactMaxCount = 48;
    request.groupMaxCount = 4;
    request.collinearThreshold = 0.1;
    request.groupAngleCosineTolerance = 0.5;
    request.reductionMode = 2;
    for (int i = 0; i < 2; ++i) {
      models[i].contactTolerance = 0.001;
      models[i].transform = t[i].m;
      models[i].linearVelocity = v[i];
      models[i].angularVelocity = w[i];
    }
    models[0].geometry = &boxA.header;
    pair.model[0] = &models[0];
    pair.model[1] = &models[1];
    pair.request = &request;
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 64;
  }
  ~BoxPair() {
    gZancContactMergeDistanceSquared = savedTuning[0];
    gZancContactCollinearTolerance = savedTuning[1];
    gZancContactMergeCosine = savedTuning[2];
  }
  // The models, pair and result point into this very object, so a copy would still refer to the
  // original's members.
  BoxPair(const BoxPair&) = delete;
  BoxPair& operator=(const BoxPair&) = delete;

  static void set3(double* h, double x, double y, double z) {
    h[0] = x;
    h[1] = y;
    h[2] = z;
  }
  // Writes the half extents only; the bounding radius and the hull pointer of the record stay
  // zero.
  void setBoxA(double x, double y, double z) { set3(boxA.halfExtents, x, y, z); }
  void useBoxB(double x, double y, double z) {
    set3(boxB.halfExtents, x, y, z);
    models[1].geometry = &boxB.header;
  }
  void useSphere(double r) {
    sphere.radius = r;
    models[1].geometry = &sphere.header;
  }
  void useCapsule(double r, double halfLength) {
    capsule.radius = r;
    capsule.halfLength = halfLength;
    models[1].geometry = &capsule.header;
  }
  void useCylinder(double r, double halfHeight) {
    cylinder.radius = r;
    cylinder.halfHeight = halfHeight;
    models[1].geometry = &cylinder.header;
  }
  // The two tolerances added together, 0.002 with the values set above.
  double threshold() const { return models[0].contactTolerance + models[1].contactTolerance; }

  int32_t run(ZancIntersectFn fn) { return fn(&pair, &result, t[0].m, t[1].m); }

  // The two shapes as the oracle sees them.
  KyTest::Oracle::Shape shape(int i) const {
    KyTest::Oracle::Shape s{};
    std::memcpy(s.t, t[i].m, sizeof(s.t));
    if (i == 0) {
      s.kind = KyTest::Oracle::Kind::Box;
      std::memcpy(s.size, boxA.halfExtents, sizeof(s.size));
      return s;
    }
    switch (models[1].geometry->typeId) {
      case kZancBoxTypeId:
        s.kind = KyTest::Oracle::Kind::Box;
        std::memcpy(s.size, boxB.halfExtents, sizeof(s.size));
        break;
      case kZancSphereTypeId:
        s.kind = KyTest::Oracle::Kind::Sphere;
        s.size[0] = sphere.radius;
        break;
      case kZancCapsuleTypeId:
        s.kind = KyTest::Oracle::Kind::Capsule;
        s.size[0] = capsule.radius;
        s.size[1] = capsule.halfLength;
        break;
      // Only the cylinder is left here, as the use calls offer no other type.
      default:
        s.kind = KyTest::Oracle::Kind::Cylinder;
        s.size[0] = cylinder.radius;
        s.size[1] = cylinder.halfHeight;
        break;
    }
    return s;
  }
};

}  // namespace ZancTest
