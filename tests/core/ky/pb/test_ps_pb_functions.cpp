// The position-based contact and distance functions: factors, water bridges, both generations,
// degenerate geometry, and the projection of a penetrating particle against the closed form.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/parts/KyPart.h"
#include "Ky/pb/KyPsPBConstraintFunctions.h"
#include "test_ps_pb_support.h"

namespace {

using namespace Ky;
using KyTest::PBSystem;

// A contact with the plane z = 0, normal up, on no part.
KyPsPBPartContactConstraint planeContact() {
  KyPsPBPartContactConstraint c;
  c.normal[2] = 1.0;
  return c;
}

TEST(PsPBFunctions, FactorsMatchTheClosedForm) {
  struct Case {
    double m, h, stiffness, damping;
    unsigned nu;
    double fp, fv;
  };
  const Case cases[] = {
      {1.0, 0.01, 1e10, 2e8, 5, 0.3164501, 0.6329003},
      {0.5, 1.0 / 60.0, 1e4, 10.0, 5, 0.3020917, 0.0181255},
  };
  for (const Case& c : cases) {
    double fp = 0.0, fv = 0.0;
    KyPsPBComputeFactors(c.m, c.h, c.stiffness, c.damping, c.nu, &fp, &fv);
    EXPECT_NEAR(fp, c.fp, c.fp * 1e-6) << c.m;
    EXPECT_NEAR(fv, c.fv, c.fv * 1e-6) << c.m;
  }
}

TEST(PsPBFunctions, FactorsAreComputedOnceAndKeptInTheRecord) {
  PBSystem s;
  const int i = s.add(0.0f, 0.0f, 0.09f);  // 1 cm into the plane
  KyPsPBPartContactConstraint c = planeContact();
  const KyPsPBPartContactConstraintFn_Version2018c f(&s.ps);
  float corr[3] = {0, 0, 0};
  EXPECT_EQ(f(i, -1, &c, 0, 0.01, s.predicted(i), nullptr, corr, nullptr), 1);
  double fp = 0.0, fv = 0.0;
  KyPsPBComputeFactors(1.0, 0.01, 1e10, 2e8, 5, &fp, &fv);
  EXPECT_EQ(c.positionFactor, fp);
  EXPECT_EQ(c.velocityFactor, fv);
  // A later iteration (fewer left) keeps the cached pair.
  float again[3] = {0, 0, 0};
  f(i, -1, &c, 3, 0.01, s.predicted(i), nullptr, again, nullptr);
  EXPECT_EQ(c.positionFactor, fp);
  // Pre-set factors are used as they are: λ = 0.5 · 0.01.
  KyPsPBPartContactConstraint preset = planeContact();
  preset.positionFactor = 0.5;
  preset.velocityFactor = 0.0;
  float c3[3] = {0, 0, 0};
  f(i, -1, &preset, 0, 0.01, s.predicted(i), nullptr, c3, nullptr);
  EXPECT_NEAR(c3[2], 0.005f, 1e-7f);
}

TEST(PsPBFunctions, PartContactWaterBridgePullsItsBudgetOnce) {
  PBSystem s;
  const int i = s.add(0.0f, 0.0f, 0.102f);  // separation 0.002
  KyPsPBPartContactConstraint c = planeContact();
  c.properties.setAdhesion(100.0);
  const KyPsPBPartContactConstraintFn_Version2018c f(&s.ps);
  float corr[3] = {0, 0, 0};
  EXPECT_EQ(f(i, -1, &c, 0, 0.01, s.predicted(i), nullptr, corr, nullptr), 1);
  const double budget = 1.9509e-5;
  EXPECT_NEAR(corr[2], -budget, 1e-8);
  EXPECT_EQ(c.bridgeBudget, 0.0);
  EXPECT_NEAR(c.bridgeEquilibrium, -1.9509e-11, 1e-14);
  EXPECT_NEAR(c.partForce[2], budget / (0.01 * 0.01), 1e-4);  // (m/h²)·δ along n
  // Used up: the next evaluation neither pulls nor counts.
  float next[3] = {0, 0, 0};
  EXPECT_EQ(f(i, -1, &c, 1, 0.01, s.predicted(i), nullptr, next, nullptr), 0);
  EXPECT_EQ(next[2], 0.0f);

  KyPsPBPartContactConstraint stiff = planeContact();
  stiff.properties.setAdhesion(100.0);
  stiff.properties.setStiffnessCoefficient(1e30);
  float c2[3] = {0, 0, 0};
  f(i, -1, &stiff, 0, 0.01, s.predicted(i), nullptr, c2, nullptr);
  EXPECT_EQ(stiff.bridgeEquilibrium, 0.0);
}

TEST(PsPBFunctions, PartContactFollowsThePartAndPushesIt) {
  PBSystem s;
  const int i = s.add(0.0f, 0.0f, 0.09f);  // 1 cm in, at rest
  KyPart part(5.0);
  part.setLinearVelocity(KyPart::Vector3(0.0, 0.0, 1.0));  // the part rises at 1 m/s
  ASSERT_NEAR(part.getLinearVelocity().z, 1.0, 1e-12);
  KyPsPBPartContactConstraint c = planeContact();
  c.part = &part;
  const double h = 0.01;
  double fp = 0.0, fv = 0.0;
  KyPsPBComputeFactors(1.0, h, 1e10, 2e8, 5, &fp, &fv);
  float corr[3] = {0, 0, 0};
  EXPECT_EQ(KyPsPBPartContactConstraintFn_Version2018c(&s.ps)(i, -1, &c, 0, h, s.predicted(i), nullptr, corr,
                                                             nullptr),
            1);
  // Relative to the part the particle moved down by h·v: the damping term adds to the push.
  const double lambda = 0.01 * fv + 0.01 * fp;
  EXPECT_NEAR(corr[2], lambda, 1e-7);
  EXPECT_NEAR(c.partForce[2], -lambda / (h * h), 1e-3);

  // A part sliding along x drags the particle by the dynamic friction limit μ·λ.
  part.setLinearVelocity(KyPart::Vector3(1.0, 0.0, 0.0));
  KyPsPBPartContactConstraint slide = planeContact();
  slide.part = &part;
  float drag[3] = {0, 0, 0};
  KyPsPBPartContactConstraintFn_Version2018c(&s.ps)(i, -1, &slide, 0, h, s.predicted(i), nullptr, drag, nullptr);
  EXPECT_NEAR(drag[0], 0.01 * fp, 1e-7);
  EXPECT_NEAR(drag[2], 0.01 * fp, 1e-7);
  EXPECT_NEAR(slide.partForce[0], -0.01 * fp / (h * h), 1e-3);  // the part is held back as much
}

TEST(PsPBFunctions, SeparatedPartContactWithoutAdhesionDoesNothing) {
  PBSystem s;
  const int i = s.add(0.0f, 0.0f, 0.2f);
  KyPsPBPartContactConstraint c = planeContact();
  float corr[3] = {7, 7, 7};
  EXPECT_EQ(KyPsPBPartContactConstraintFn_Version2018c(&s.ps)(i, -1, &c, 0, 0.01, s.predicted(i), nullptr, corr,
                                                             nullptr),
            0);
  EXPECT_EQ(corr[0], 7.0f);
  EXPECT_EQ(corr[2], 7.0f);
  EXPECT_EQ(Deprecated::KyPsPBPartContactConstraintFn_Version1(&s.ps)(i, -1, &c, 0, 0.01, s.predicted(i), nullptr,
                                                                      corr, nullptr),
            0);
}

TEST(PsPBFunctions, RecedingPenetrationCountsOnlyInTheFirstGeneration) {
  PBSystem s;
  const int i = s.add(0.0f, 0.0f, 0.099f);  // 1 mm in ...
  s.position(i)[2] = 0.089f;                // ... but 1 cm higher than at the step start
  KyPsPBPartContactConstraint c1 = planeContact();
  float corr1[3] = {7, 7, 7};
  EXPECT_EQ(Deprecated::KyPsPBPartContactConstraintFn_Version1(&s.ps)(i, -1, &c1, 0, 0.01, s.predicted(i), nullptr,
                                                                      corr1, nullptr),
            1);
  for (float v : corr1) EXPECT_EQ(v, 0.0f);

  KyPsPBPartContactConstraint c2 = planeContact();
  float corr2[3] = {7, 7, 7};
  EXPECT_EQ(KyPsPBPartContactConstraintFn_Version2018c(&s.ps)(i, -1, &c2, 0, 0.01, s.predicted(i), nullptr, corr2,
                                                             nullptr),
            0);
  for (float v : corr2) EXPECT_EQ(v, 7.0f);
}

// Coincident particles have no line of centres: each side takes x, the lower index towards +x,
// so the two sides push apart (they used to get no normal and never parted). Friction still
// cancels the sliding across it.
TEST(PsPBFunctions, CoincidentParticlesPushApartAlongXWithFriction) {
  PBSystem s;
  const int a = s.add(0.0f, 0.0f, 0.0f);
  const int b = s.add(0.0f, 0.0f, 0.0f);
  s.position(a)[1] = -0.001f;  // a slid 1 mm along y this step, b stood still
  KyPsPBContactConstraint c, other;
  float c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0}, o1[3] = {0, 0, 0}, o2[3] = {0, 0, 0};
  EXPECT_EQ(KyPsPBUnidirectionalContactConstraintFn_Version2018c(&s.ps)(a, b, &c, 0, 0.01, s.predicted(a),
                                                                        s.predicted(b), c1, c2),
            1);
  EXPECT_EQ(KyPsPBUnidirectionalContactConstraintFn_Version2018c(&s.ps)(b, a, &other, 0, 0.01, s.predicted(b),
                                                                        s.predicted(a), o1, o2),
            1);
  EXPECT_GT(c1[0], 0.0f);
  EXPECT_EQ(o1[0], -c1[0]);
  EXPECT_NEAR(c1[1], -0.001f, 1e-9f);  // the sliding is cancelled
  EXPECT_NEAR(o1[1], 0.001f, 1e-9f);
  EXPECT_EQ(c1[2], 0.0f);

  KyPsPBContactConstraint both;
  float d1[3] = {0, 0, 0}, d2[3] = {0, 0, 0};
  EXPECT_EQ(KyPsPBBidirectionalContactConstraintFn_Version2018c(&s.ps)(a, b, &both, 0, 0.01, s.predicted(a),
                                                                       s.predicted(b), d1, d2),
            1);
  EXPECT_EQ(d1[0], c1[0]);
  EXPECT_EQ(d2[0], -c1[0]);
  EXPECT_NEAR(d1[1], -0.001f, 1e-9f);
  EXPECT_NEAR(d2[1], 0.001f, 1e-9f);
  EXPECT_EQ(d1[2], 0.0f);
  EXPECT_EQ(d2[2], 0.0f);
}

TEST(PsPBFunctions, ParticlePairPushesApartAlongTheLineOfCentres) {
  PBSystem s;
  const int a = s.add(0.0f, 0.0f, 0.15f);
  const int b = s.add(0.0f, 0.0f, 0.0f);  // 5 cm overlap
  KyPsPBContactConstraint c;
  float c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
  const KyPsPBBidirectionalContactConstraintFn_Version2018c f(&s.ps);
  EXPECT_EQ(f(a, b, &c, 0, 0.01, s.predicted(a), s.predicted(b), c1, c2), 1);
  double fp = 0.0, fv = 0.0;
  KyPsPBComputeFactors(1.0, 0.01, 1e10, 2e8, 5, &fp, &fv);
  EXPECT_NEAR(c1[2], 0.05 * fp, 1e-7);
  EXPECT_NEAR(c2[2], -0.05 * fp, 1e-7);
  EXPECT_EQ(c.positionFactor2, c.positionFactor1);  // equal masses

  // Out of reach without adhesion: nothing.
  const int far = s.add(0.0f, 0.0f, 0.5f);
  float e1[3] = {0, 0, 0}, e2[3] = {0, 0, 0};
  KyPsPBContactConstraint none;
  EXPECT_EQ(f(far, b, &none, 0, 0.01, s.predicted(far), s.predicted(b), e1, e2), 0);
  EXPECT_EQ(KyPsPBUnidirectionalContactConstraintFn_Version2018c(&s.ps)(far, b, &none, 0, 0.01, s.predicted(far),
                                                                        s.predicted(b), e1, e2),
            0);
  EXPECT_EQ(Deprecated::KyPsPBBidirectionalContactConstraintFn_Version1(&s.ps)(far, b, &none, 0, 0.01,
                                                                               s.predicted(far), s.predicted(b), e1,
                                                                               e2),
            0);
}

TEST(PsPBFunctions, FirstGenerationAdhesionWidensTheFrictionLimit) {
  PBSystem s;
  const int a = s.add(0.0f, 0.0f, 0.15f);  // 5 cm overlap ...
  const int b = s.add(0.0f, 0.0f, 0.0f);
  s.position(a)[0] = -0.05f;  // ... and a slid 5 cm along x this step
  double fp = 0.0, fv = 0.0;
  KyPsPBComputeFactors(1.0, 0.01, 1e10, 2e8, 5, &fp, &fv);
  const double lambda = 0.05 * fp;  // μ·λ·σ ≈ 0.021 stays below the 5 cm of sliding
  struct Case {
    const char* what;
    bool firstGeneration;
    double adhesion;
    double drag;  // the friction correction along x
  };
  const Case cases[] = {
      {"current, no adhesion", false, 0.0, lambda},
      {"current, adhesion", false, 2e4, lambda},  // adhesion acts through the bridge only
      {"first, no adhesion", true, 0.0, lambda},
      {"first, adhesion", true, 2e4, 0.05},  // A ≈ 0.047 lifts the static limit past the sliding
  };
  for (const Case& c : cases) {
    KyPsPBContactConstraint record;
    record.properties.setAdhesion(c.adhesion);
    float c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
    const unsigned char n =
        c.firstGeneration
            ? Deprecated::KyPsPBUnidirectionalContactConstraintFn_Version1(&s.ps)(a, b, &record, 0, 0.01,
                                                                                  s.predicted(a), s.predicted(b), c1, c2)
            : KyPsPBUnidirectionalContactConstraintFn_Version2018c(&s.ps)(a, b, &record, 0, 0.01, s.predicted(a),
                                                                          s.predicted(b), c1, c2);
    EXPECT_EQ(n, 1) << c.what;
    EXPECT_NEAR(c1[0], -c.drag, 1e-6) << c.what;
    EXPECT_NEAR(c1[2], lambda, 1e-6) << c.what;
  }
  // The two-sided first generation moves particle 2 the other way by its own share.
  KyPsPBContactConstraint record;
  float c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
  EXPECT_EQ(Deprecated::KyPsPBBidirectionalContactConstraintFn_Version1(&s.ps)(a, b, &record, 0, 0.01,
                                                                               s.predicted(a), s.predicted(b), c1, c2),
            1);
  EXPECT_NEAR(c2[2], -lambda, 1e-6);
  EXPECT_NEAR(c2[0], lambda, 1e-6);
}

TEST(PsPBFunctions, TwoSidedBridgeKeepsCountingAfterItsBudgetsAreSpent) {
  PBSystem s;
  const int a = s.add(0.0f, 0.0f, 0.205f);  // 5 mm apart, inside the 1 cm reach
  const int b = s.add(0.0f, 0.0f, 0.0f);
  KyPsPBContactConstraint c;
  c.properties.setAdhesion(100.0);
  const KyPsPBBidirectionalContactConstraintFn_Version2018c f(&s.ps);
  float c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
  EXPECT_EQ(f(a, b, &c, 0, 0.01, s.predicted(a), s.predicted(b), c1, c2), 1);
  EXPECT_LT(c1[2], 0.0f);  // a pulled down towards b
  EXPECT_GT(c2[2], 0.0f);  // b pulled up towards a
  EXPECT_NEAR(c1[2], -c2[2], 1e-9f);
  EXPECT_EQ(c.bridgeBudget1, 0.0);
  EXPECT_EQ(c.bridgeBudget2, 0.0);
  float d1[3] = {0, 0, 0}, d2[3] = {0, 0, 0};
  EXPECT_EQ(f(a, b, &c, 1, 0.01, s.predicted(a), s.predicted(b), d1, d2), 1);
  EXPECT_EQ(d1[2], 0.0f);
  EXPECT_EQ(d2[2], 0.0f);
}

TEST(PsPBFunctions, DistanceAtRestLengthOrCoincidentCorrectsNothing) {
  KyPsPBDistanceConstraint d;
  d.restLength = 0.1f;
  float x1[3] = {0.0f, 0.0f, 0.0f}, x2[3] = {0.0f, 0.1f, 0.0f};
  float c1[3] = {9, 9, 9}, c2[3] = {5, 5, 5};
  EXPECT_EQ(KyPsPBDistanceConstraint::constraintFn(0, 1, &d, 0, 0.01, x1, x2, c1, c2), 1);
  for (float v : c1) EXPECT_NEAR(v, 0.0f, 1e-8f);
  for (float v : c2) EXPECT_EQ(v, 5.0f);  // not written
  float same[3] = {0.0f, 0.0f, 0.0f};
  EXPECT_EQ(KyPsPBDistanceConstraint::constraintFn(0, 1, &d, 0, 0.01, x1, same, c1, c2), 1);
  for (float v : c1) EXPECT_EQ(v, 0.0f);
  // Stretched by 3 cm: particle 1 is told to move the whole 3 cm towards particle 2.
  float x3[3] = {0.13f, 0.0f, 0.0f};
  EXPECT_EQ(KyPsPBDistanceConstraint::constraintFn(0, 1, &d, 0, 0.01, x1, x3, c1, c2), 1);
  EXPECT_NEAR(c1[0], 0.03f, 1e-7f);
}

// A particle 1 cm inside a static plane, at rest, projected in place for 5 iterations: the
// remaining penetration is the closed form of the stiffness-damping law.
double penetrationAfterSolve(double stiffness, double damping, float* velocity) {
  PBSystem s;
  const int i = s.add(0.0f, 0.0f, 0.09f);
  KyPsPBPartContactConstraint c = planeContact();
  c.properties.setStiffnessCoefficient(stiffness);
  c.properties.setDampingCoefficient(damping);
  const KyPsPBPartContactConstraintFn_Version2018c f(&s.ps);
  const double h = 1.0 / 60.0;
  for (unsigned it = 0; it < s.ps.getSolverIterationCount(); ++it) {
    float corr[3] = {0, 0, 0};
    f(i, -1, &c, it, h, s.predicted(i), nullptr, corr, nullptr);
    for (int a = 0; a < 3; ++a) s.predicted(i)[a] += corr[a];
  }
  *velocity = static_cast<float>((s.predicted(i)[2] - s.position(i)[2]) / h);
  return 0.1 - s.predicted(i)[2];
}

TEST(PsPBFunctions, PenetratingParticleLeavesThePlaneByTheLaw) {
  float v = 0.0f;
  EXPECT_NEAR(penetrationAfterSolve(1e10, 2e8, &v), 5.4545e-3, 5.4545e-3 * 1e-4);
  EXPECT_NEAR(v, 0.2727, 0.2727 * 1e-4);
  EXPECT_NEAR(penetrationAfterSolve(1e4, 10.0, &v), 2.9577e-3, 2.9577e-3 * 1e-4);
}

}  // namespace
