// Review checks: fits enclose every point, signed distances under turned meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/tools/KyDistance.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/particles/KyPsPropertyStepper.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/particles/KyStructuredArrays.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyGeometry;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

// The matrix keeps axis k of the frame in entries 4k to 4k + 2, already in world coordinates: axis
// 1 is read from entries 4, 5 and 6.
V3 column(const KyTransform& t, int k) { return V3(t.data()[4 * k], t.data()[4 * k + 1], t.data()[4 * k + 2]); }
// Undoes the transform by projecting the offset from its origin onto each axis. This inverts it
// only while the axes are unit length and perpendicular, so a transform with scale would give
// wrong coordinates.
V3 local(const KyTransform& t, const V3& p) {
  const V3 d = p - t.getTranslation();
  return V3(d.dot(column(t, 0)), d.dot(column(t, 1)), d.dot(column(t, 2)));
}

// 200 points inside a box of half extents 3, 1 and 0.5 laid along the axes of `turn`. The unequal
// extents make the orientation matter to a fit. A fixed seed gives the same points on each call.
std::vector<V3> cloud(unsigned seed, const KyTransform& turn) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<V3> pts;
  for (int i = 0; i < 200; ++i) {
    const V3 l(3.0 * u(rng), 1.0 * u(rng), 0.5 * u(rng));
    pts.push_back(turn.getTranslation() + column(turn, 0) * l.x + column(turn, 1) * l.y + column(turn, 2) * l.z);
  }
  return pts;
}

class ReviewFits : public KyTest::LogTest {};

TEST_F(ReviewFits, EveryFitEnclosesEveryPoint) {
  const double tol = 1e-9;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    // Each seed changes two of the three angles as well as the points, so the fits meet four
    // different orientations.
    KyTransform turn = KyTransform::createRotation(Ky::KyEulerAngles(0.2 * seed, 0.7, -0.4 * seed, 0));
    turn.setTranslation(V3(1.0, 2.0, -3.0));
    const std::vector<V3> pts = cloud(seed, turn);
    // Modes 0 to 3 stand for no locked axis, X locked, Z locked and all locked; the failure
    // messages print this number.
    for (int mode = 0; mode < 4; ++mode) {
      for (bool fixed : {false, true}) {
        const KyGeometry::eSmallestEnclosingLockedAxes lock =
            mode == 0 ? KyGeometry::kLockedAxesNone
                      : mode == 1 ? KyGeometry::kLockedAxisX : mode == 2 ? KyGeometry::kLockedAxisZ : KyGeometry::kLockedAxesAll;
        Ky::KyBox box(1, 1, 1);
        KyTransform t = turn;
        // The starting frame has the cloud's orientation but sits 0.2, 0.1 and 0.1 off its origin,
        // so a fit that keeps this position has to grow to reach the far points.
        t.setTranslation(V3(1.2, 2.1, -2.9));
        // `t` goes in as the starting frame and is read back as the frame of the fitted box. The
        // points below must therefore be measured in `t` after this call, not in `turn`.
        box.computeSmallestEnclosing(pts.data(), pts.size(), &t, lock, fixed);
        double d[3];
        box.getDimensions(d);
        for (const V3& p : pts) {
          const V3 q = local(t, p);
          EXPECT_LE(std::fabs(q.x), 0.5 * d[0] + tol) << seed << " " << mode << " " << fixed;
          EXPECT_LE(std::fabs(q.y), 0.5 * d[1] + tol) << seed << " " << mode << " " << fixed;
          EXPECT_LE(std::fabs(q.z), 0.5 * d[2] + tol) << seed << " " << mode << " " << fixed;
        }
      }
    }
    for (bool lockAxis : {false, true}) {
      for (bool fixed : {false, true}) {
        Ky::KyCylinder cyl(1.0, 1.0);
        KyTransform t = turn;
        // Reset for each combination, because the previous fit may have changed its own transform.
        t.setTranslation(V3(1.2, 2.1, -2.9));
        cyl.computeSmallestEnclosing(pts.data(), pts.size(), &t, lockAxis, fixed);
        for (const V3& p : pts) {
          const V3 q = local(t, p);
          // The cylinder's axis is local z, centred on the origin: z is held to half the height
          // and the distance from the axis to the radius.
          EXPECT_LE(std::fabs(q.z), 0.5 * cyl.getHeight() + tol) << "cyl " << seed << lockAxis << fixed;
          EXPECT_LE(std::sqrt(q.x * q.x + q.y * q.y), cyl.getRadius() + tol) << "cyl " << seed << lockAxis << fixed;
        }
        Ky::KyCapsule cap(1.0, 1.0);
        KyTransform c = turn;
        c.setTranslation(V3(1.2, 2.1, -2.9));
        cap.computeSmallestEnclosing(pts.data(), pts.size(), &c, lockAxis, fixed);
        for (const V3& p : pts) {
          const V3 q = local(c, p);
          const double h = 0.5 * cap.getLength();
          // The capsule is every point within its radius of a core segment along local z. Clamping
          // z to the segment gives the nearest core point: with h = 1, a point at z = 1.5 is
          // measured from z = 1, leaving 0.5 along the axis, while one at z = 0.4 leaves only its
          // radial distance.
          const double z = std::fmax(-h, std::fmin(h, q.z));
          const double r = std::sqrt(q.x * q.x + q.y * q.y + (q.z - z) * (q.z - z));
          EXPECT_LE(r, cap.getRadius() + tol) << "cap " << seed << lockAxis << fixed;
        }
      }
    }
  }
}

// A closed box of 4 x 1 x 1 m centred on the origin, two triangles to a face. Each triangle is
// wound so that its normal points outward; the signed distances tested below need an inside and an
// outside, so keep the winding when editing the faces.
Ky::KyTriangleMeshBVTree* slab() {
  auto* mesh = new Ky::KyTriangleMeshBVTree();
  const double a = 2.0, b = 0.5, c = 0.5;
  const double v[8][3] = {{-a, -b, -c}, {a, -b, -c}, {a, b, -c}, {-a, b, -c},
                          {-a, -b, c},  {a, -b, c},  {a, b, c},  {-a, b, c}};
  const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                            {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  // `v` is a local array, so the mesh must hold copies of the corners: pointers into it would
  // dangle after the return.
  for (const auto& f : faces) mesh->addMergedTriangleByVertexCopy(v[f[0]], v[f[1]], v[f[2]], 1e-9);
  mesh->build();
  return mesh;
}

TEST(ReviewPointSurface, ATurnedMeshSignsInItsOwnFrame) {
  for (double angle : {0.5, 1.5707963267948966, 2.5}) {
    Ky::KyCollisionGeometry g(slab());
    KyTransform t = KyTransform::createRotation(Ky::KyEulerAngles(0.0, 0.0, angle, 0));
    t.setTranslation(V3(3.0, -1.0, 0.5));
    g.setTransformRelative(t);
    const V3 x = column(t, 0), y = column(t, 1);
    const V3 o = t.getTranslation();
    V3 cp;
    // The query points are built from the turned axes, so the expected values are the same at each
    // angle. The slab's half length is 2, so 2.5 along x is 0.5 outside and, further down, 1.7 is
    // 0.3 inside, hence negative. At 0.3 along y the nearest face is at 0.5, giving -0.2.
    EXPECT_NEAR(Ky::distancePointSurface(&g, o + x * 2.5 + y * 0.1, &cp), 0.5, 1e-6) << angle;
    const V3 gap = cp - (o + x * 2.0 + y * 0.1);
    EXPECT_NEAR(std::sqrt(gap.dot(gap)), 0.0, 1e-6) << angle;
    EXPECT_NEAR(Ky::distancePointSurface(&g, o + x * 1.7 + y * 0.1), -0.3, 1e-6) << angle;
    EXPECT_NEAR(Ky::distancePointSurface(&g, o - x * 2.6), 0.6, 1e-6) << angle;
    EXPECT_NEAR(Ky::distancePointSurface(&g, o + y * 0.3), -0.2, 1e-6) << angle;
  }
}

// A copy taken before the build keeps the fixed values, and both arrays build and release their
// own blocks (the copy used to point the fixed values into buffers it had not built, losing them
// and later releasing a pointer into another block).
TEST(ReviewStructuredArrays, ACopyOfAnUnbuiltArrayKeepsItsFixedValues) {
  Ky::KyStructuredArrays a;
  const float first = 2.5f, second = -4.0f;
  // Item 0 takes 12 bytes in structure 0; items 1 and 2 take 4 bytes each in structure 1. That is
  // where the strides of 12 and 8 expected after the resize come from.
  ASSERT_EQ(a.addSingleData(12, 0, 10, true), 0);
  ASSERT_EQ(a.addFixedSingleData(4, 1, &first), 1);
  ASSERT_EQ(a.addFixedSingleData(4, 1, &second), 2);
  auto value = [](const Ky::KyStructuredArrays& s, int32_t d) {
    return *reinterpret_cast<const float*>(s.getSingleDataValue(d, 0));
  };
  {
    // The inner scope destroys `b` and `c` before `a` is read again, so a block shared between
    // them would show up in the checks that follow it.
    Ky::KyStructuredArrays b(a);
    EXPECT_FALSE(b.isResized());
    EXPECT_EQ(value(b, 1), 2.5f);
    EXPECT_EQ(value(b, 2), -4.0f);
    ASSERT_TRUE(b.resize());
    EXPECT_EQ(value(b, 1), 2.5f);
    EXPECT_EQ(value(b, 2), -4.0f);
    EXPECT_EQ(b.getStructData(0).stride, 12);
    EXPECT_EQ(b.getStructData(1).stride, 8);
    *reinterpret_cast<float*>(b.getSingleDataValue(1, 0)) = 7.0f;
    Ky::KyStructuredArrays c;
    c = a;  // assigned, not constructed, and never built
  }
  // Still 2.5 although 7 was written to the same item of `b`: the copy has storage of its own.
  EXPECT_EQ(value(a, 1), 2.5f);
  ASSERT_TRUE(a.resize());
  EXPECT_EQ(value(a, 1), 2.5f);
  EXPECT_EQ(value(a, 2), -4.0f);
}

// Per-particle masses take the steppers' other branch (forces divided in place): free fall still
// follows the closed form, the same as with a fixed mass, and the force property holds accelerations.
TEST(ReviewSteppers, PerParticleMassesFallAsTheClosedForm) {
  const double h = 0.01, g = -9.81;
  // Expected velocity and height after 100 steps from rest. Euler moves by the already updated
  // velocity, so z sums 1 to 100, which is 5050: about -4.954 m. Verlet sums 0 to 99, which is
  // 4950: about -4.856 m. The leapfrog velocity ends half a step ahead (100.5) and the Verlet one
  // half a step behind (99.5).
  struct Row {
    char kind;
    double v, z;
  } rows[] = {{'e', g * 100 * h, g * h * h * 5050}, {'l', g * 100.5 * h, g * h * h * 5050},
              {'v', g * 99.5 * h, g * h * h * 4950}};
  for (auto layout : {Ky::KyParticleSystem::kLayoutSeparate, Ky::KyParticleSystem::kLayoutInterleaved})
    for (const Row& r : rows) {
      Ky::KyParticleSystem ps(16, layout);
      // Extra storage of three floats per particle, handed to the leapfrog and Verlet steppers; it
      // is added before the build.
      const int32_t aux = ps.addVariableProperty(12, true);
      ps.setParticleMass(3.0f, 0.0f, true);
      ps.build();
      const double zero[3] = {0, 0, 0};
      for (int i = 0; i < 4; ++i) ps.addParticle(zero, zero);
      ps.initAddedParticles();
      const int32_t mass = ps.getMassPropIndex();
      // Masses 1, 2, 3 and 4 replace the initial value. All four particles must still match one
      // row, so a force left undivided by its mass would show on the heavier ones.
      for (int i = 0; i < 4; ++i) *reinterpret_cast<float*>(ps.getPropertyValueAt(mass, i)) = 1.0f + float(i);
      Ky::KyPsGravityForce gravity;
      gravity.setGravity(KyMath::Vector3T<double>(0, 0, g));
      std::unique_ptr<Ky::KyPsPropertyStepper> stepper;
      if (r.kind == 'e') stepper.reset(new Ky::KyPsEulerStepper);
      if (r.kind == 'l') stepper.reset(new Ky::KyPsLeapFrogStepper(aux));
      if (r.kind == 'v') stepper.reset(new Ky::KyPsVerletStepper(aux));
      auto at = [&](int32_t index, int i) { return reinterpret_cast<float*>(ps.getPropertyValueAt(index, i)); };
      for (int step = 0; step < 100; ++step) {
        // The previous step left accelerations in the force buffer, so it is zeroed before gravity
        // is applied again and nothing carries over.
        for (int i = 0; i < 4; ++i) std::memset(at(ps.getForceIndex(), i), 0, 12);
        gravity.apply(&ps);
        stepper->stepProperty(&ps, 0, h);
      }
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(at(ps.getVelocityIndex(), i)[2], r.v, 1e-5 * std::fabs(r.v)) << r.kind << " " << i;
        EXPECT_NEAR(at(ps.getParticlePositionIndex(), i)[2], r.z, 1e-5 * std::fabs(r.z)) << r.kind << " " << i;
        // The buffer ends with g, not mass times g: for the particle of mass 4 that is -9.81
        // rather than -39.24.
        EXPECT_NEAR(at(ps.getForceIndex(), i)[2], g, 1e-5) << r.kind << " " << i;
      }
    }
}

// Every pair kind, turned and apart, in both argument orders: the closest points lie on their own
// geometry, their gap is the distance, and exchanging the arguments exchanges the paired fields.
TEST(ReviewDistance, EveryPairKindIsOrientedToItsArguments) {
  const double cube[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                             {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  auto make = [&](int kind) -> Ky::KyGeometry* {
    switch (kind) {
      case 0: return new Ky::KySphere(0.7);
      case 1: return new Ky::KyBox(1.0, 2.0, 0.6);
      case 2: return new Ky::KyCapsule(0.3, 1.5);
      case 3: return new Ky::KyCylinder(0.4, 1.2);
      case 4: return new Ky::KyConvexMesh(cube, 8, 0.0);
      default: return slab();
    }
  };
  // In the order of the cases in `make`; the pair numbers skipped below rely on the same order.
  const char* names[] = {"sphere", "box", "capsule", "cylinder", "convex", "mesh"};
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) {
      // Pairs the collision library gives no distance routine (and mesh against mesh, whose own
      // search has its tests).
      auto pair = [&](int p, int q) { return (a == p && b == q) || (a == q && b == p); };
      // `pair` matches both orders, so these five tests drop 8 of the 36 combinations and leave
      // 28.
      if (pair(5, 5) || pair(1, 3) || pair(3, 3) || pair(2, 5) || pair(4, 5)) continue;
      Ky::KyCollisionGeometry g1(make(a)), g2(make(b));
      KyTransform t1 = KyTransform::createRotation(Ky::KyEulerAngles(0.3, -0.2, 0.4, 0));
      t1.setTranslation(V3(-0.5, 0.2, 0.1));
      KyTransform t2 = KyTransform::createRotation(Ky::KyEulerAngles(-0.6, 0.5, 0.1, 0));
      // The centres end about 5.6 m apart, more than any tested pair can span (the mesh reaches
      // about 2.1 m from its centre, the box about 1.2 m), so the shapes stay disjoint however
      // they are turned.
      t2.setTranslation(V3(5.0, 1.0, -0.7));
      g1.setTransformRelative(t1);
      g2.setTransformRelative(t2);
      Ky::KyDistanceResult r, x;
      const double d = Ky::distance(&g1, &g2, &r);
      const double e = Ky::distance(&g2, &g1, &x);
      const std::string what = std::string(names[a]) + "-" + names[b];
      // A value this large means no distance was found; stopping here keeps the later checks from
      // reading meaningless points.
      ASSERT_LT(d, 1e300) << what;
      EXPECT_NEAR(d, e, 1e-6) << what;
      EXPECT_EQ(r.collisionGeometry1, &g1) << what;
      EXPECT_EQ(r.collisionGeometry2, &g2) << what;
      EXPECT_EQ(x.collisionGeometry1, &g2) << what;
      const V3 p1(r.closestPoint1[0], r.closestPoint1[1], r.closestPoint1[2]);
      const V3 p2(r.closestPoint2[0], r.closestPoint2[1], r.closestPoint2[2]);
      const V3 gap = p2 - p1;
      EXPECT_NEAR(std::sqrt(gap.dot(gap)), d, 1e-6) << what;
      // Each point is on its own geometry's surface, not the other's.
      EXPECT_NEAR(Ky::distancePointSurface(&g1, p1), 0.0, 1e-5) << what;
      EXPECT_NEAR(Ky::distancePointSurface(&g2, p2), 0.0, 1e-5) << what;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(x.closestPoint1[k], r.closestPoint2[k], 1e-6) << what;
        EXPECT_NEAR(x.closestPoint2[k], r.closestPoint1[k], 1e-6) << what;
      }
      // Features must change places along with the points, or a caller would look up a feature on
      // the wrong geometry.
      EXPECT_EQ(x.feature1, r.feature2) << what;
      EXPECT_EQ(x.feature2, r.feature1) << what;
    }
}

// A sub-millimetre set: the circle through three points and the sphere through four are real
// candidates, not degenerate ones, so the free sphere fit still encloses every point.
TEST_F(ReviewFits, ASmallSetIsEnclosedByItsSphere) {
  for (double scale : {1.0, 1e-4, 1e-6}) {
    const double c = std::sqrt(3.0) / 2.0;
    // An equilateral triangle on a circle of radius `scale`, and four alternate corners of a cube,
    // each sqrt(3) times `scale` from the centre. At 1e-6 the cross product of two triangle sides
    // is only about 2.6e-12, which a fixed threshold could take for collinear points.
    const std::vector<std::vector<V3>> sets = {
        {V3(scale, 0, 0), V3(-0.5 * scale, c * scale, 0), V3(-0.5 * scale, -c * scale, 0)},
        {V3(1, 1, 1) * scale, V3(1, -1, -1) * scale, V3(-1, 1, -1) * scale, V3(-1, -1, 1) * scale}};
    const double expected[] = {scale, std::sqrt(3.0) * scale};
    for (size_t k = 0; k < sets.size(); ++k) {
      Ky::KySphere sphere(1.0);
      KyTransform t = KyTransform::createIdentity();
      sphere.computeSmallestEnclosing(sets[k].data(), sets[k].size(), &t, false);
      // The tolerance shrinks with the set; a fixed 1e-9 would allow an error of a thousandth of
      // the radius at the smallest scale.
      EXPECT_NEAR(sphere.getRadius(), expected[k], 1e-9 * scale) << scale << " " << k;
      for (const V3& p : sets[k]) {
        const V3 d = p - t.getTranslation();
        EXPECT_LE(std::sqrt(d.dot(d)), sphere.getRadius() * (1.0 + 1e-9)) << scale << " " << k;
      }
    }
  }
}

}  // namespace
