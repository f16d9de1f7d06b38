// Joints and contacts stepped through ZandsStep and ZandWorldIntegrate with both couplings:
// the pendulum's period, a box resting on four corners, a box on a slope, and a chain split
// into coupled partitions moving like the whole chain.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/responses/KyContactMaterial.h"
#include "test_box_corners.h"
#include "test_step_fixture.h"

namespace {

using Ky::KyMaterialBase;
using StepTest::kH;
using StepTest::StepWorld;
using StepTest::StepWorldCoupling;


// A suite name of its own, so the INSTANTIATE_TEST_SUITE_P at the end runs only these tests once
// per coupling value. The box and chain fixtures choose their coupling in build().
class PhysicsCoupling : public StepWorldCoupling {};

TEST_P(PhysicsCoupling, BallAndSocketPendulumSwingsWithTheCompoundPeriod) {
  ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
  const double angle = 0.1;
  ZandBody* bob = makeMassBody(1.0, 0.4, std::sin(angle), -std::cos(angle), 0.0);
  const double pivot[3] = {0, 0, 0};
  ball(bob, nullptr, pivot);
  std::vector<double> downCrossings;
  double x = bob->solver.transform[12];
  for (int n = 1; n <= 600; ++n) {
    round();
    const double next = bob->solver.transform[12];
    // Counts passes from positive to non-positive x, so one per full swing. The crossing time is
    // interpolated linearly between rounds: x = 0.03 and next = -0.01 place it 0.75 of a step
    // after round n - 1.
    if (x > 0.0 && next <= 0.0) downCrossings.push_back((n - 1 + x / (x - next)) * kH);
    x = next;
    const double* t = bob->solver.transform;
    // The bob starts at distance 1 from the pivot at the origin, so this bounds the joint's drift
    // in every round.
    ASSERT_NEAR(std::sqrt(t[12] * t[12] + t[13] * t[13] + t[14] * t[14]), 1.0, 1e-3) << n;
  }
  ASSERT_GE(downCrossings.size(), 3u);
  // N crossings enclose N - 1 periods, and averaging over them dilutes the interpolation error.
  const double period = (downCrossings.back() - downCrossings.front()) / double(downCrossings.size() - 1);
  // Compound pendulum with mass 1, arm 1 and inertia 0.4: (0.4 + 1 * 1) / (1 * 9.81) under the
  // root, about 2.37 s.
  const double expected = 2.0 * M_PI * std::sqrt(1.4 / 9.81);
  EXPECT_NEAR(period, expected, 0.01 * expected);
  EXPECT_NE(bob->stillCounter, -1);
}

// A unit box of unit mass on four corner contacts; the test plays the collision detector.
class BoxOnGround : public StepWorld {
 protected:
  ZandBody* box = nullptr;
  std::vector<ZandBaseConstraint*> corners;
  // Rounds stepped since the world was made; detect() passes false for the first round's contacts
  // and true afterwards.
  int steps = 0;

  void build(int32_t coupling, const Ky::KyContactMaterial* material = nullptr) {
    ZandWorldSetPartitionCouplingMethod(world, coupling);
    // A unit cube of unit mass has inertia (1 + 1) / 12 = 1/6, and a centre at 0.5 puts its bottom
    // face at y = 0.
    box = makeMassBody(1.0, 1.0 / 6.0, 0.0, 0.5, 0.0);
    for (int i = 0; i < 4; ++i) {
      ZandBaseConstraint* c = contact(box);
      if (material) ZandContactSetMaterial(c, material, nullptr, nullptr, nullptr, nullptr);
      corners.push_back(c);
    }
  }
  void detect() {
    for (int i = 0; i < 4; ++i) {
      ZandBaseConstraint* c = corners[static_cast<size_t>(i)];
      ZandTest::writeBoxCornerContact(box, i, c, steps > 0);
      ZandWorldInsertConstraint(c);
    }
  }
  // The corners are rewritten and inserted again before each round, also while the box sleeps.
  void advance(int n) {
    for (int i = 0; i < n; ++i) {
      detect();
      round();
      ++steps;
    }
  }
  double normalForceSum() const {
    double sum = 0.0;
    for (const ZandBaseConstraint* c : corners) sum += c->core.rowForces[0];
    return sum;
  }
  // Linear speed only: the angular part of the velocity is left out.
  double speed() const {
    const double* v = box->solver.velocity;
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  }
  // A fresh world for the next case of a test.
  void restart() {
    // The old world goes first, then the lists that point into it. Were corners kept, build()
    // would append behind the old entries and detect() would go on using the first four. Gravity
    // and coupling must be set again by the caller.
    TearDown();
    world = ZandWorldCreate();
    bodies.clear();
    owned.clear();
    corners.clear();
    steps = 0;
  }
};

TEST_F(BoxOnGround, RestsOnItsFourCornersAndFallsAsleepWithEitherCoupling) {
  for (int32_t coupling : {0, 1}) {
    SCOPED_TRACE(coupling);
    ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
    build(coupling);
    bool slept = false;
    for (int n = 0; n < 120 && !slept; ++n) {
      advance(1);
      slept = box->stillCounter == -1;
      if (!slept) {
        ASSERT_EQ(partitions(), 1);
        EXPECT_EQ(out().constraintCount[0], 4);
      }
    }
    EXPECT_TRUE(slept);
    // The four normal forces together carry the weight, 1 * 9.81, to one part in a million.
    EXPECT_NEAR(normalForceSum(), 9.81, 9.81e-6);
    EXPECT_LT(speed(), 1e-6);
    EXPECT_NEAR(box->solver.transform[13], 0.5, 1e-4);
    // Asleep, it stays put and out of the partitions.
    advance(5);
    EXPECT_EQ(partitions(), 0);
    EXPECT_EQ(box->stillCounter, -1);
    EXPECT_NEAR(box->solver.transform[13], 0.5, 1e-4);
    restart();
  }
}

TEST_F(BoxOnGround, SlopeHoldsOrSlidesAsCoulombSays) {
  const double deg = M_PI / 180.0;
  struct Case {
    std::string name;
    int32_t coupling;
    double theta;
    double acceleration;  // 0: holds
  };
  // Friction holds while tan(theta) is at most the coefficient 0.5. tan(20 deg) = 0.36 holds;
  // tan(35 deg) = 0.70 slides at 9.81 * (0.574 - 0.410), about 1.61.
  const Case cases[] = {
      {"holds, point force", 0, 20 * deg, 0.0},
      {"slides, Schur", 1, 35 * deg, 9.81 * (std::sin(35 * deg) - 0.5 * std::cos(35 * deg))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Ky::KyContactMaterial material;
    for (int a = 0; a < 5; ++a) {
      const KyMaterialBase::FrictionAxis axis = static_cast<KyMaterialBase::FrictionAxis>(a);
      material.setFrictionModel(axis, a < 2 ? KyMaterialBase::kFrictionModelScaledBox
                                            : KyMaterialBase::kFrictionModelNone);
      material.setFrictionCoefficient(axis, 0.5);
    }
    build(k.coupling, &material);
    // Gravity is tilted instead of the ground, so the box and its corners stay axis-aligned and
    // downhill is +x.
    ZandWorldSetGravity(world, 9.81 * std::sin(k.theta), -9.81 * std::cos(k.theta), 0.0);
    advance(60);
    const double v1 = box->solver.velocity[0];
    advance(60);
    const double v2 = box->solver.velocity[0];
    if (k.acceleration == 0.0) {
      EXPECT_LT(speed(), 1e-3);
    } else {
      // The speed gained over 60 rounds is compared directly with an acceleration, which relies on
      // those rounds spanning one second. Taking a difference leaves out the start of the slide.
      EXPECT_NEAR(v2 - v1, k.acceleration, 0.05 * k.acceleration);
    }
    restart();
  }
}

// A 4-body chain hanging from the world, released 0.2 rad from the vertical.
class HangingChain : public StepWorld {
 protected:
  std::vector<ZandBody*> chain;
  void build(bool split) {
    ZandWorldSetPartitionCouplingMethod(world, 1);
    ZandWorldSetGravity(world, 0.0, -9.81, 0.0);
    addGroups(1);
    world->solverGroups[0]->enablePartitionSplitting(split);
    world->solverGroups[0]->setPartitionPartMaxCount(2);
    const double s = std::sin(0.2), c = std::cos(0.2);
    for (int i = 0; i < 4; ++i) {
      chain.push_back(makeMassBody(1.0, 0.1, s * (i + 1), -c * (i + 1), 0.0));
      chain.back()->solver.solverGroup = 0;
      const double p[3] = {s * i, -c * i, 0.0};
      // Each joint sits at the centre of the previous body, and the first one ties the chain to
      // the world at the origin.
      ball(chain.back(), i == 0 ? nullptr : chain[static_cast<size_t>(i - 1)], p);
    }
  }
};

TEST_F(HangingChain, SplitIntoTwoPartitionsMovesLikeTheWholeChain) {
  build(false);
  // Makes the fixture usable as a plain object beside the running test: TestBody needs a body, and
  // the using lines open up protected members.
  struct Twin : public HangingChain {
    void TestBody() override {}
    using HangingChain::build;
    using HangingChain::chain;
    using StepWorld::round;
    using StepWorld::TearDown;
    using StepWorld::out;
  } split;
  split.build(true);
  for (int n = 0; n < 120; ++n) {
    round();
    split.round();
    if (n == 0) {
      EXPECT_EQ(partitions(), 1);
      EXPECT_EQ(split.out().partitionCount, 3);
    }
    for (size_t i = 0; i < 4; ++i)
      for (int k = 12; k < 15; ++k)
        ASSERT_NEAR(split.chain[i]->solver.transform[k], chain[i]->solver.transform[k], 1e-6) << n << " " << i;
  }
  // It moved.
  EXPECT_GT(std::fabs(chain[3]->solver.transform[12] - 4 * std::sin(0.2)), 1e-2);
  // The framework tears down only the running fixture, so the twin is torn down by hand.
  split.TearDown();
}

INSTANTIATE_TEST_SUITE_P(BothCouplings, PhysicsCoupling, ::testing::Values(0, 1));

}  // namespace
