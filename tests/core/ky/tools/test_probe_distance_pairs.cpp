// Distances between shape pairs against closed forms over a grid of turned and moved placements:
// the distance, both closest points on their surfaces and their gap, touching and overlapping pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Ky/Ky.h>

#include "KyTestRandom.h"

#include "KyTestSupport.h"

namespace probe_distance_pairs {

using Ky::KyCollisionGeometry;
using Ky::KyDistanceResult;
using Ky::KySmartPtr;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;
using Q = KyMath::QuaternionT<double>;

V3 unit(const V3& v) { return v * (1.0 / std::sqrt(v.dot(v))); }
double len(const V3& v) { return std::sqrt(v.dot(v)); }

using KyTest::Lcg;

KyTransform pose(const Q& q, const V3& at) {
  KyTransform t = KyTransform::createIdentity();
  t.setRotation(q);
  t.setTranslation(at);
  return t;
}
V3 apply(const KyTransform& t, const V3& p) {
  const double* m = t.data();
  return V3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}
Q randomTurn(Lcg& g) { return Q(g.direction(), g.in(0.0, 6.28)); }

struct Placed {
  std::unique_ptr<KyCollisionGeometry> geometry;
  Placed(Ky::KyGeometry* shape, const KyTransform& t) : geometry(new KyCollisionGeometry(shape)) {
    geometry->setTransformRelative(t);
  }
};

// What a pair must answer: the distance and a closest point on each (null: not checked, where the
// closest points are not unique).
struct Expected {
  double distance;
  const V3* point1;
  const V3* point2;
};

void expectPair(KyCollisionGeometry* a, KyCollisionGeometry* b, const Expected& e, double tolerance,
                const std::string& where) {
  KyDistanceResult r;
  const double d = Ky::distance(a, b, &r);
  ASSERT_NEAR(d, e.distance, tolerance) << where;
  EXPECT_NEAR(r.distance, e.distance, tolerance) << where;
  const V3 p1(r.closestPoint1[0], r.closestPoint1[1], r.closestPoint1[2]);
  const V3 p2(r.closestPoint2[0], r.closestPoint2[1], r.closestPoint2[2]);
  // Pairs in touch or overlapping name no closest points.
  if (!(e.distance > 0.0)) return;
  EXPECT_NEAR(len(p2 - p1), e.distance, tolerance) << where;
  if (e.point1) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p1[k], (*e.point1)[k], tolerance) << where << " point 1 axis " << k;
  }
  if (e.point2) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p2[k], (*e.point2)[k], tolerance) << where << " point 2 axis " << k;
  }
}

// A point of a box, sphere, capsule or cylinder at a known gap: the shape turned and moved at
// random, a random point outside it, the closest point on the solid in closed form.
TEST(ProbeDistancePairs, RoundShapesAgainstSolidsAtEveryPlacement) {
  Lcg g{12345};
  for (int k = 0; k < 200; ++k) {
    const V3 h(g.in(0.1, 2.0), g.in(0.1, 2.0), g.in(0.1, 2.0));
    const KyTransform t = pose(randomTurn(g), V3(g.in(-50, 50), g.in(-50, 50), g.in(-50, 50)));
    const V3 q(g.in(-4, 4), g.in(-4, 4), g.in(-4, 4));  // local probe centre
    const std::string where = "placement " + std::to_string(k);

    // Box of half extents h.
    const V3 onBox(std::clamp(q.x, -h.x, h.x), std::clamp(q.y, -h.y, h.y), std::clamp(q.z, -h.z, h.z));
    const double outBox = len(q - onBox);
    // Capsule of radius h.x, end centres at +-h.z.
    const V3 axisFoot(0, 0, std::clamp(q.z, -h.z, h.z));
    const double outCapsule = len(q - axisFoot) - h.x;
    // Cylinder of radius h.x, half height h.z.
    const double rho = std::sqrt(q.x * q.x + q.y * q.y);
    const double scale = rho > h.x ? h.x / rho : 1.0;
    const V3 onCylinder(q.x * scale, q.y * scale, std::clamp(q.z, -h.z, h.z));
    const double outCylinder = len(q - onCylinder);

    struct Solid {
      const char* name;
      KySmartPtr<Ky::KyGeometry> shape;
      double out;
      V3 foot;  // local closest point of the solid
    };
    Solid solids[] = {
        {"box", new Ky::KyBox(2 * h.x, 2 * h.y, 2 * h.z), outBox, onBox},
        {"capsule", new Ky::KyCapsule(h.x, 2 * h.z), outCapsule, axisFoot + unit(q - axisFoot) * h.x},
        {"cylinder", new Ky::KyCylinder(h.x, 2 * h.z), outCylinder, onCylinder},
    };
    for (Solid& s : solids) {
      if (s.out < 0.05) continue;  // inside, or so close that no sphere fits
      const double r = g.in(0.01, 0.9) * s.out;
      Placed solid(s.shape.get(), t);
      KySmartPtr<Ky::KySphere> ball = new Ky::KySphere(r);
      const V3 c = apply(t, q);
      Placed sphere(ball.get(), pose(randomTurn(g), c));
      const V3 p1 = apply(t, s.foot);
      const V3 p2 = c + unit(p1 - c) * r;
      expectPair(solid.geometry.get(), sphere.geometry.get(), {s.out - r, &p1, &p2}, 1e-9,
                 where + " " + s.name + "-sphere");
      expectPair(sphere.geometry.get(), solid.geometry.get(), {s.out - r, &p2, &p1}, 1e-9,
                 where + " sphere-" + s.name);
      KySmartPtr<Ky::KySphere> big = new Ky::KySphere(s.out * 1.1);
      Placed overlapping(big.get(), pose(Q(), c));
      // A sphere reaching past the surface overlaps: no gap (a cylinder answers how deep, as a
      // negative distance).
      KyDistanceResult r0;
      const double d0 = Ky::distance(solid.geometry.get(), overlapping.geometry.get(), &r0);
      EXPECT_LE(d0, 1e-12) << where << " " << s.name << "-sphere overlapping";
      if (s.name[1] != 'y') {
        EXPECT_EQ(d0, 0.0) << where << " " << s.name << "-sphere overlapping";
      }
    }
  }
}

// Solids over a box's face: a turned box (or hull, capsule, cylinder) whose lowest point along the
// face's normal lies over the face at a known gap; the pair then turned and moved together.
TEST(ProbeDistancePairs, SolidsOverABoxFaceAtAKnownGap) {
  Lcg g{777};
  const V3 hA(1.5, 1.0, 0.5);
  int checked = 0;
  for (int k = 0; k < 120; ++k) {
    const double gap = k % 4 == 0 ? 0.0 : g.in(1e-4, 1.0);
    const KyTransform common = pose(randomTurn(g), V3(g.in(-20, 20), g.in(-20, 20), g.in(-20, 20)));
    const V3 over(g.in(-0.9, 0.9) * hA.x, g.in(-0.9, 0.9) * hA.y, hA.z + gap);  // A's frame
    const Q turnB = randomTurn(g);
    KyTransform turnOnly = pose(turnB, V3());
    const std::string where = "placement " + std::to_string(k) + " gap " + std::to_string(gap);

    // Lowest local points along A's z, per shape kind, with the shape turned by turnB.
    const V3 hB(g.in(0.1, 0.6), g.in(0.1, 0.6), g.in(0.1, 0.6));
    V3 lowestBox = apply(turnOnly, V3(-hB.x, -hB.y, -hB.z));
    for (int c = 1; c < 8; ++c) {
      const V3 v = apply(turnOnly, V3(c & 1 ? hB.x : -hB.x, c & 2 ? hB.y : -hB.y, c & 4 ? hB.z : -hB.z));
      if (v.z < lowestBox.z) lowestBox = v;
    }
    const V3 ax = apply(turnOnly, V3(0, 0, 1));
    const V3 lowEnd = ax * (ax.z > 0 ? -hB.z : hB.z);
    const V3 lowestCapsule = lowEnd - V3(0, 0, hB.x);
    // A cylinder's lowest point: the rim point under the lower cap's centre.
    const V3 down = V3(0, 0, -1) - ax * (-ax.z);
    const V3 lowestCylinder = lowEnd + (len(down) > 1e-9 ? unit(down) * hB.x : V3());

    double corners[8][3];
    for (int c = 0; c < 8; ++c) {
      corners[c][0] = c & 1 ? hB.x : -hB.x;
      corners[c][1] = c & 2 ? hB.y : -hB.y;
      corners[c][2] = c & 4 ? hB.z : -hB.z;
    }
    struct Solid {
      const char* name;
      KySmartPtr<Ky::KyGeometry> shape;
      V3 lowest;
    };
    Solid solids[] = {
        {"box", new Ky::KyBox(2 * hB.x, 2 * hB.y, 2 * hB.z), lowestBox},
        {"hull", new Ky::KyConvexMesh(corners, 8, 0.0), lowestBox},
        {"capsule", new Ky::KyCapsule(hB.x, 2 * hB.z), lowestCapsule},
        {"cylinder", new Ky::KyCylinder(hB.x, 2 * hB.z), lowestCylinder},
    };
    double hullCornersA[8][3];
    for (int c = 0; c < 8; ++c) {
      hullCornersA[c][0] = c & 1 ? hA.x : -hA.x;
      hullCornersA[c][1] = c & 2 ? hA.y : -hA.y;
      hullCornersA[c][2] = c & 4 ? hA.z : -hA.z;
    }
    KySmartPtr<Ky::KyGeometry> boxA = new Ky::KyBox(2 * hA.x, 2 * hA.y, 2 * hA.z);
    KySmartPtr<Ky::KyGeometry> hullA = new Ky::KyConvexMesh(hullCornersA, 8, 0.0);
    for (Ky::KyGeometry* a : {boxA.get(), hullA.get()})
      for (Solid& s : solids) {
        // Boxes and cylinders have no distance routine between them.
        if (a == boxA.get() && std::string(s.name) == "cylinder") continue;
        KyTransform local = pose(turnB, over - s.lowest);
        KyTransform world;
        world.compound(local, common);
        Placed A(a, common), B(s.shape.get(), world);
        const V3 p2 = apply(common, over);
        const V3 p1 = apply(common, V3(over.x, over.y, hA.z));
        // A box corner, a capsule's end or a cylinder's rim point is unique; a face down is not.
        const std::string name = where + (a == boxA.get() ? " box-" : " hull-") + s.name;
        const bool unique = s.name[0] != 'c' || std::fabs(ax.z) < 0.999;
        const double tolerance = a == hullA.get() || s.name[0] == 'h' ? 1e-6 : 1e-9;
        expectPair(A.geometry.get(), B.geometry.get(), {gap, unique ? &p1 : nullptr, unique ? &p2 : nullptr},
                   tolerance, name);
        ++checked;
      }
  }
  EXPECT_GT(checked, 0);
}

// Two capsules crossing square to each other, one over the other: the gap between their axes less
// both radii, at the crossing; turned and moved together.
TEST(ProbeDistancePairs, CrossedCapsulesAndCapsulesAlongsideAPlane) {
  Lcg g{99};
  for (int k = 0; k < 60; ++k) {
    const double r1 = g.in(0.05, 0.5), r2 = g.in(0.05, 0.5), gap = k % 5 == 0 ? 0.0 : g.in(1e-4, 1.0);
    const double along1 = g.in(-0.9, 0.9), along2 = g.in(-0.9, 0.9);
    const KyTransform common = pose(randomTurn(g), V3(g.in(-20, 20), g.in(-20, 20), g.in(-20, 20)));
    KySmartPtr<Ky::KyGeometry> c1 = new Ky::KyCapsule(r1, 2.0), c2 = new Ky::KyCapsule(r2, 3.0);
    // c1 along x through the origin (its axis is local z), c2 along y at height r1 + r2 + gap.
    const double angle = g.in(0.2, 1.4);  // the crossing need not be square
    KyTransform l1 = pose(Q(V3(0, 1, 0), M_PI / 2), V3(-along1, 0, 0));
    KyTransform l2 = pose(Q(V3(0, 0, 1), angle) * Q(V3(1, 0, 0), M_PI / 2), V3(0, 0, r1 + r2 + gap));
    const V3 dir2 = V3(-std::sin(angle), std::cos(angle), 0);
    l2.setTranslation(V3(0, 0, r1 + r2 + gap) - dir2 * along2 * 1.5);
    KyTransform w1, w2;
    w1.compound(l1, common);
    w2.compound(l2, common);
    Placed a(c1.get(), w1), b(c2.get(), w2);
    const V3 p1 = apply(common, V3(0, 0, r1)), p2 = apply(common, V3(0, 0, r1 + gap));
    expectPair(a.geometry.get(), b.geometry.get(), {gap, &p1, &p2}, 1e-9, "capsules " + std::to_string(k));

    // The same capsule lying turned over a plane: its lowest end ball decides.
    KySmartPtr<Ky::KyGeometry> plane = new Ky::KyPlane();
    const Q tilt = randomTurn(g);
    KyTransform lc = pose(tilt, V3());
    const V3 ax = apply(lc, V3(0, 0, 1));
    const V3 lowEnd = ax * (ax.z > 0 ? -1.0 : 1.0);
    lc.setTranslation(V3(g.in(-3, 3), g.in(-3, 3), r1 + gap) - lowEnd);
    KyTransform wc;
    wc.compound(lc, common);
    Placed ground(plane.get(), common), lying(c1.get(), wc);
    const V3 low = lowEnd + lc.getTranslation();
    const V3 pc = apply(common, low - V3(0, 0, r1)), pp = apply(common, V3(low.x, low.y, 0));
    const bool unique = std::fabs(ax.z) > 1e-3;
    expectPair(ground.geometry.get(), lying.geometry.get(), {gap, unique ? &pp : nullptr, unique ? &pc : nullptr},
               1e-9, "capsule over plane " + std::to_string(k));
  }
}

}  // namespace probe_distance_pairs
