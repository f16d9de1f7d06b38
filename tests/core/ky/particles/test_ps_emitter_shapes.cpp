/*
 * Checks where the emitter shapes place particles and which velocities they give them.
 * emitAndCheck makes a batch with one event and hands each new particle to a checking function; a
 * speed deviation of 0 turns random speeds into fixed ones, so the checks can name exact values or
 * tight bounds. Another test compares class numbers, names and types across the shapes, and the
 * last one predicts a disc emitter's particles by running a second generator in step with it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/particles/KyPsEmitterShapes.h"
#include "Ky/particles/KySpawningEmitter.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "../fixtures/ps_emitter_support.h"

using namespace Ky;
using KyPsTest::System;

namespace {

constexpr double kHalfPi = 1.5707963267948966;

// Emits n particles at once from e into a fresh system and hands each one to check(p, v).
template <typename Check>
void emitAndCheck(KyPsEmitter* e, int32_t n, Check check) {
  // Capacity and number per step are both n, so one event fills the system. The function returns
  // void because a failing ASSERT_EQ leaves it with a plain return. The emitter keeps n as its
  // number per step afterwards.
  System s(n);
  e->emitInto(&s.ps);
  e->setNumToGenerate(n);
  e->listen(5, &s.ps, 0.01, 0, nullptr);
  ASSERT_EQ(s.ps.getParticleCount(), n);
  for (int32_t i = 0; i < n; ++i) check(KyPsTest::position(s.ps, i), KyPsTest::velocity(s.ps, i));
  // Detaches while the local system still exists, leaving the emitter ready for the next call's
  // system.
  e->emitInto(nullptr);
}

KySmartPtr<KyTriangleMeshBVTree> oneTriangle() {
  KySmartPtr<KyTriangleMeshBVTree> mesh(new KyTriangleMeshBVTree);
  // A right triangle in the plane z = 0; the vertex order a, b, c gives the normal (0, 0, 1).
  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  mesh->addTriangleByVertexCopy(a, b, c);
  mesh->build();
  return mesh;
}

}  // namespace

TEST(PsEmitterShapes, DiscPositionsAndSpeeds) {
  KySmartPtr<KyDiscEmitter> e(new KyDiscEmitter);
  e->setPosition(1.0f, 2.0f, 3.0f);
  e->setVelocity(0.5f, -0.5f, 0.25f);
  e->setRadius(0.7);
  // The length 4 must not scale the speed: the expected z velocity is 0.25 + 2 = 2.25, not 8.25.
  e->setNormal(0.0, 0.0, 4.0);
  e->setSpeedMeanAndDev(2.0, 0.0);
  emitAndCheck(e.get(), 200, [](const float* p, const float* v) {
    EXPECT_EQ(v[0], 0.5f);
    EXPECT_EQ(v[1], -0.5f);
    EXPECT_EQ(v[2], 2.25f);
    EXPECT_NEAR(p[2], 3.0f, 1e-6);
    EXPECT_LE(std::hypot(p[0] - 1.0, p[1] - 2.0), 0.7 + 1e-6);
  });
  // Clamped to a quarter turn: velocities lie in the disc's plane.
  e->setVelocity(0.0f, 0.0f, 0.0f);
  // The part along the normal is the speed times cos(spread), which vanishes at a quarter turn.
  // What remains is sideways, at most the speed of 2.
  e->setVelocityAngularSpread(2.0);
  EXPECT_EQ(e->getVelocityAngularSpread(), kHalfPi);
  emitAndCheck(e.get(), 100, [](const float* p, const float* v) {
    (void)p;
    EXPECT_NEAR(v[2], 0.0, 1e-6);
    EXPECT_LE(std::hypot(v[0], v[1]), 2.0 + 1e-6);
  });
  // A negative spread is not positive: no sideways part, s cos(0.5) along the normal.
  e->setVelocityAngularSpread(-0.5);
  emitAndCheck(e.get(), 50, [](const float* p, const float* v) {
    (void)p;
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_NEAR(v[2], 2.0 * std::cos(0.5), 1e-6);
  });
  // Within the spread cone and between s cos(spread) and s long.
  e->setVelocityAngularSpread(0.3);
  // The velocity is s cos(0.3) along the normal plus s sin(0.3) times a point of the unit disc:
  // its length is 1.911 for the disc's centre and 2 for the rim.
  emitAndCheck(e.get(), 200, [](const float* p, const float* v) {
    (void)p;
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    EXPECT_LE(std::acos(v[2] / length), 0.3 + 1e-5);
    EXPECT_GE(length, 2.0 * std::cos(0.3) - 1e-5);
    EXPECT_LE(length, 2.0 + 1e-5);
  });
  // A zero normal becomes (1, 0, 0).
  e->setNormal(0.0, 0.0, 0.0);
  double n[3];
  e->getNormal(n);
  EXPECT_EQ(n[0], 1.0);
}

TEST(PsEmitterShapes, RectangleSizesAndAxes) {
  KySmartPtr<KyRectangleEmitter> e(new KyRectangleEmitter);
  const double a1[3] = {2, 0, 0}, a2[3] = {1, 1, 0};
  // The first axis is normalised to (1, 0, 0). The second loses its part along the first, so (1,
  // 1, 0) becomes (0, 1, 0), and the normal is their cross product.
  e->setAxes(a1, a2);
  double first[3], second[3], normal[3];
  e->getAxes(first, second, normal);
  const double expected[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(first[k], expected[0][k], 1e-15);
    EXPECT_NEAR(second[k], expected[1][k], 1e-15);
    EXPECT_NEAR(normal[k], expected[2][k], 1e-15);
  }
  // Sizes are full lengths centred on the position, so 2 and 4 allow offsets of 1 and 2.
  e->setSize(2.0, 4.0);
  e->setPosition(0.0f, 0.0f, 5.0f);
  e->setSpeedMeanAndDev(1.5, 0.0);
  // The bounds alone would also pass for a rectangle that is too small; one particle beyond 1.5
  // shows that the second size is used.
  bool wide = false;
  emitAndCheck(e.get(), 300, [&wide](const float* p, const float* v) {
    EXPECT_LE(std::fabs(p[0]), 1.0f);
    EXPECT_LE(std::fabs(p[1]), 2.0f);
    EXPECT_EQ(p[2], 5.0f);
    wide = wide || std::fabs(p[1]) > 1.5f;
    EXPECT_EQ(v[2], 1.5f);
  });
  EXPECT_TRUE(wide);
  e->setVelocityAngularSpread(5.0);
  EXPECT_EQ(e->getVelocityAngularSpread(), kHalfPi);
}

TEST(PsEmitterShapes, SphereAndPoint) {
  KySmartPtr<KySphereEmitter> sphere(new KySphereEmitter);
  sphere->setRadius(0.5);
  sphere->setPosition(1.0f, 1.0f, 1.0f);
  sphere->setSpeedMeanAndDev(3.0, 0.0);
  // The offset d has length 0.5, so an outward velocity of speed 3 is d times 3 / 0.5 = 6.
  emitAndCheck(sphere.get(), 200, [](const float* p, const float* v) {
    const double d[3] = {p[0] - 1.0, p[1] - 1.0, p[2] - 1.0};
    EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 0.5, 1e-6);
    // Radially outward at the speed.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], 6.0 * d[k], 1e-5);
  });

  KySmartPtr<KyPointEmitter> point(new KyPointEmitter);
  point->setPosition(-1.0f, 2.0f, 0.25f);
  point->setVelocity(0.125f, 0.0f, -3.0f);
  point->setSpeedMeanAndDev(0.0, 5.0);  // a mean of 0 draws no speed, whatever the deviation
  emitAndCheck(point.get(), 20, [](const float* p, const float* v) {
    EXPECT_EQ(p[0], -1.0f);
    EXPECT_EQ(p[1], 2.0f);
    EXPECT_EQ(p[2], 0.25f);
    EXPECT_EQ(v[0], 0.125f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], -3.0f);
  });
  // With a radius, the particles keep at least that distance from the centre. Taking off the
  // emitter's own velocity leaves a vector as long as the speed.
  point->setRadius(1.0);
  point->setSpeedMeanAndDev(2.0, 0.0);
  emitAndCheck(point.get(), 300, [](const float* p, const float* v) {
    const double d[3] = {p[0] + 1.0, p[1] - 2.0, p[2] - 0.25};
    EXPECT_GE(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1.0 - 1e-6);
    const double w[3] = {v[0] - 0.125, v[1], v[2] + 3.0};
    EXPECT_NEAR(std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]), 2.0, 1e-5);
  });
}

TEST(PsEmitterShapes, TriangleMesh) {
  KySmartPtr<KyTriangleMeshBVTree> mesh = oneTriangle();
  KySmartPtr<KyTriangleMeshEmitter> e(new KyTriangleMeshEmitter(mesh.get()));
  EXPECT_EQ(mesh->getRefCount(), 2);
  e->setPosition(0.0f, 0.0f, 1.0f);
  e->setVelocity(1.0f, 0.0f, 0.0f);
  e->setSpeedMeanAndDev(2.0, 0.0);
  emitAndCheck(e.get(), 100, [](const float* p, const float* v) {
    EXPECT_GE(p[0], -1e-7f);
    EXPECT_GE(p[1], -1e-7f);
    // The sum x + y stays at or below 1 on the triangle's side of its slanted edge.
    EXPECT_LE(p[0] + p[1], 1.0f + 1e-6f);
    EXPECT_EQ(p[2], 1.0f);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_EQ(v[2], 2.0f);
  });
  // Within the spread cone about the normal (no clamp: 2.5 rad is kept).
  e->setVelocity(0.0f, 0.0f, 0.0f);
  e->setVelocityAngularSpread(0.2);
  emitAndCheck(e.get(), 200, [](const float* p, const float* v) {
    (void)p;
    // The full speed is kept whatever the angle, unlike the disc, whose velocities get shorter
    // inside the cone.
    EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 2.0, 1e-5);
    // Rounding can push the ratio just above 1, where acos gives NaN, hence the cap.
    EXPECT_LE(std::acos(std::min(1.0, v[2] / 2.0)), 0.2 + 1e-5);
  });
  // A vanishing spread ends (the halving would otherwise stall just below the cosine).
  e->setVelocityAngularSpread(1e-12);
  emitAndCheck(e.get(), 20, [](const float* p, const float* v) {
    (void)p;
    EXPECT_NEAR(v[2], 2.0, 1e-6);
  });
  // Setting the mesh already held must not change its count: one reference is the local pointer's,
  // one the emitter's.
  e->setTriangleMesh(mesh.get());
  EXPECT_EQ(mesh->getRefCount(), 2);

  // A mesh without triangles gives nothing to draw: nothing is made and the owed count stays.
  KySmartPtr<KyTriangleMeshBVTree> empty(new KyTriangleMeshBVTree);
  e->setTriangleMesh(empty.get());
  EXPECT_EQ(mesh->getRefCount(), 1);
  System s(10);
  e->emitInto(&s.ps);
  e->setNumToGenerate(3);
  e->listen(5, &s.ps, 0.01, 0, nullptr);
  EXPECT_EQ(s.ps.getParticleCount(), 0);
  EXPECT_EQ(e->getPending(), 3);
}

TEST(PsEmitterShapes, ClassIdentityTable) {
  KySmartPtr<KyTriangleMeshBVTree> mesh = oneTriangle();
  struct Row {
    KySmartPtr<KyPsEmitter> emitter;
    int number;
    const char* name;
    KyPsEmitter::EmitterType type;
  };
  const Row rows[] = {
      {new KyRectangleEmitter, 327, "KyRectangleEmitter", KyPsEmitter::kRectangle},
      {new KySphereEmitter, 328, "KySphereEmitter", KyPsEmitter::kSphere},
      {new KyTriangleMeshEmitter(mesh.get()), 329, "KyTriangleMeshEmitter", KyPsEmitter::kTriangleMesh},
      {new KySpawningEmitter, 330, "KySpawningEmitter", KyPsEmitter::kSpawning},
      {new KyDiscEmitter, 331, "KyDiscEmitter", KyPsEmitter::kDisc},
      {new KyPointEmitter, 410, "KyPointEmitter", KyPsEmitter::kPoint},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.emitter->getExactClassType(), row.number);
    EXPECT_TRUE(row.emitter->isOfExactClassType(row.number));
    EXPECT_STREQ(row.emitter->getClassName(), row.name);
    EXPECT_EQ(row.emitter->getEmitterType(), row.type);
    for (int base : {325, 326, row.number}) EXPECT_TRUE(row.emitter->isOfClassType(base));
    // A shape must not answer to a sibling's number, which would make type checks by number
    // ambiguous.
    for (const Row& other : rows) {
      if (other.number != row.number) {
        EXPECT_FALSE(row.emitter->isOfClassType(other.number));
      }
    }
  }
  EXPECT_EQ(KyPsEmitter::getStaticClassType(), 326);
  EXPECT_EQ(KyPsEmitter::getIDVector()[1], 325);
}

TEST(PsEmitterShapes, DiscDrawsReplayTheGeneratorsSequence) {
  // One uniform draw for the step's owed count, then one disc draw per particle (and a second
  // one for the sideways part when the spread is positive).
  for (double spread : {0.0, 0.4}) {
    KySmartPtr<KyDiscEmitter> e(new KyDiscEmitter);
    e->setNormal(0.0, 0.0, 1.0);  // in-plane axes (1, 0, 0) and (0, 1, 0)
    e->setRadius(2.0);
    e->setSpeedMeanAndDev(3.0, 0.0);
    e->setVelocityAngularSpread(spread);
    // Default construction has to give the same starting state as the emitter's own generator, or
    // no draw below would match.
    KyRandomNumberGenerator replay;
    System s(50);
    e->emitInto(&s.ps);
    e->setNumToGenerate(50);
    e->listen(5, &s.ps, 0.01, 0, nullptr);
    ASSERT_EQ(s.ps.getParticleCount(), 50);
    // Skips the draw for the owed count, which is taken even though the number per step is fixed.
    replay.next();
    for (int32_t i = 0; i < 50; ++i) {
      double dx = 0.0, dy = 0.0;
      replay.generateDisc(dx, dy);
      // Scaled in double and narrowed once at the end; rounding earlier could break the exact
      // comparison.
      EXPECT_EQ(KyPsTest::position(s.ps, i)[0], static_cast<float>(dx * 2.0));
      EXPECT_EQ(KyPsTest::position(s.ps, i)[1], static_cast<float>(dy * 2.0));
      if (spread > 0.0) {
        double ex = 0.0, ey = 0.0;
        replay.generateDisc(ex, ey);
        EXPECT_EQ(KyPsTest::velocity(s.ps, i)[0], static_cast<float>(3.0 * std::sin(spread) * ex));
        EXPECT_EQ(KyPsTest::velocity(s.ps, i)[1], static_cast<float>(3.0 * std::sin(spread) * ey));
      }
    }
    // Equal next values show that the emitter drew nothing beyond the replayed sequence, in
    // particular no sideways draw at spread 0.
    EXPECT_EQ(e->getRandomNumberGenerator().next(), replay.next());
  }
}
