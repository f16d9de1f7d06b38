// Proportional joint friction: a slider carrying its weight brakes with mu
// times the force its joint carries across the slide, holding a push below that
// and yielding the excess above it, under every solver and step, over masses;
// and a slider or hinge saved while it slips replays bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"

namespace proportional_joint_friction {
namespace {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

struct Sled {
  Ky::KyUniverse *universe;
  Ky::KyPart *block;
  std::unique_ptr<Ky::KyConstraint> slide;
  bool turning;
};

// A block on a slider along x, or on a hinge about x, carrying its weight
// across the axis.
Sled makeSled(KyTest::HostSolver s, double h, double mass, double mu, bool turning = false) {
  Sled sled;
  sled.turning = turning;
  sled.universe = KyTest::startHostUniverse(s, h, mass, kG);
  sled.block = KyTest::addRoundPart(sled.universe, mass, 0.1 * mass);
  const double at[3] = {0, 0, 0}, x[3] = {1, 0, 0};
  if (turning)
    sled.slide.reset(new Ky::KyHinge(sled.block, nullptr, at, x));
  else
    sled.slide.reset(new Ky::KyPrismatic(sled.block, nullptr, at, x));
  sled.universe->addConstraint(sled.slide.get());
  Ky::KyConstraintFriction *f =
      sled.slide->getCoordinateFriction(turning ? Ky::KyHinge::kAngularCoordinate : Ky::KyPrismatic::kLinearCoordinate);
  f->setEnabled(true);
  f->setProportional(true);
  f->setCoefficient(mu);
  return sled;
}

void finish(Sled &sled) {
  sled.universe->removeConstraint(sled.slide.get());
  sled.slide.reset();
  Ky::KyFrame::release();
}

TEST(ProportionalJointFriction, ASliderHoldsBelowMuTimesItsWeightAndYieldsTheExcessAbove) {
  const double mu = 0.4;
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (double over : {0.5, 2.0}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << mass
                                          << " kg, push " << over << " x mu m g");
          Sled sled = makeSled(s, h, mass, mu);
          const double brake = mu * mass * kG, push = over * brake;
          const int n = static_cast<int>(std::lround(0.5 / h));
          for (int k = 0; k < n; ++k) {
            sled.block->addForce(Vec(push, 0, 0));
            Ky::KyFrame::instance()->step();
          }
          // The bound comes from the step before, so the first step slides
          // unbraked.
          const double t = n * h, expected = std::max(0.0, push - brake) / mass * t;
          EXPECT_NEAR(sled.block->getLinearVelocity().x, expected, brake / mass * (0.01 * t + h));
          finish(sled);
        }
}

std::vector<double> run(Sled &sled, int n, double push) {
  std::vector<double> out;
  for (int k = 0; k < n; ++k) {
    if (sled.turning)
      sled.block->addTorque(Vec(push, 0, 0));
    else
      sled.block->addForce(Vec(push, 0, 0));
    Ky::KyFrame::instance()->step();
    out.push_back(sled.block->getPosition().x);
    out.push_back(sled.turning ? sled.block->getAngularVelocity().x : sled.block->getLinearVelocity().x);
  }
  return out;
}

TEST(ProportionalJointFriction, ASlidingSledOrTurningWheelReplaysBitForBit) {
  for (bool turning : {false, true})
    for (KyTest::HostSolver s : KyTest::kHostSolvers)
      for (double h : KyTest::kHostSteps)
        for (double mass : {0.1, 1.0, 10.0}) {
          SCOPED_TRACE(testing::Message() << (turning ? "hinge, " : "slider, ") << KyTest::name(s) << " 1/"
                                          << std::lround(1 / h) << " s, " << mass << " kg");
          Sled sled = makeSled(s, h, mass, 0.4, turning);
          const double push = 1.5 * 0.4 * mass * kG;
          run(sled, 10, push);
          std::unique_ptr<Ky::KyUniverseState> state(sled.universe->createState());
          const std::vector<double> first = run(sled, 20, push);
          ASSERT_TRUE(sled.universe->restoreState(state.get()));
          const std::vector<double> again = run(sled, 20, push);
          ASSERT_EQ(first.size(), again.size());
          size_t differs = first.size();
          for (size_t i = 0; i < first.size() && differs == first.size(); ++i)
            if (std::memcmp(&first[i], &again[i], sizeof(double)) != 0) differs = i;
          EXPECT_EQ(differs, first.size()) << "parts at step " << differs / 2;
          finish(sled);
        }
}

}  // namespace
}  // namespace proportional_joint_friction
