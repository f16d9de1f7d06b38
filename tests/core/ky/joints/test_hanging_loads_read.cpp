// A mass hanging at rest under each kind of joint reads its weight as the joint's force on it,
// with no torque about its centre, under every solver and step, over masses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace hanging_loads_read {
namespace {

// Builds a one-part world for each mix of joint, solver, step and mass, lets it run for half a
// simulated second, then reads the joint's force and torque on the part. A table of factories
// hides how each joint is constructed, so one loop body serves them all. The universe is set up
// and released within each pass, so no state carries over to the next.
constexpr double kG = 9.81;
using Make = std::function<Ky::KyConstraint*(Ky::KyPart*)>;

TEST(HangingLoadsRead, EachJointHoldingAHangingMassReadsItsWeight) {
  // The pivot lies 0.5 m straight above the bob's centre at (0, 0, 0.5), so a purely vertical pull
  // passes through the centre and has no lever to turn it.
  const double pivot[3] = {0, 0, 1}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  const std::vector<std::pair<const char*, Make>> joints = {
      {"hinge", [&](Ky::KyPart* p) { return new Ky::KyHinge(p, nullptr, pivot, y); }},
      {"ball and socket", [&](Ky::KyPart* p) { return new Ky::KyBallAndSocket(p, nullptr, pivot, z); }},
      {"universal", [&](Ky::KyPart* p) { return new Ky::KyUniversal(p, nullptr, pivot, x, y); }},
      {"homokinetic", [&](Ky::KyPart* p) { return new Ky::KyHomokinetic(p, nullptr, pivot, z); }},
      {"linear1", [&](Ky::KyPart* p) { return new Ky::KyLinear1(p, nullptr, pivot, z); }},
      {"linear2", [&](Ky::KyPart* p) { return new Ky::KyLinear2(p, nullptr, pivot, x); }},
      {"linear3", [&](Ky::KyPart* p) { return new Ky::KyLinear3(p, nullptr, pivot, x); }},
      {"cylindrical locked", [&](Ky::KyPart* p) {
         auto* c = new Ky::KyCylindrical(p, nullptr, pivot, z);
         // The slide axis is vertical, so without this lock nothing would carry the weight along
         // it and the mass would fall.
         c->setControl(Ky::KyCylindrical::kLinearCoordinate, Ky::KyConstraint::kControlLocked);
         return c;
       }},
      {"prismatic locked", [&](Ky::KyPart* p) {
         auto* c = new Ky::KyPrismatic(p, nullptr, pivot, z);
         c->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlLocked);
         return c;
       }},
  };
  for (const auto& joint : joints)
    for (KyTest::HostSolver s : KyTest::kHostSolvers)
      for (double h : KyTest::kHostSteps)
        for (double mass : {0.1, 1.0, 10.0}) {
          SCOPED_TRACE(testing::Message() << joint.first << ", " << KyTest::name(s) << " 1/" << std::lround(1 / h)
                                          << " s, " << mass << " kg");
          Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, mass, kG);
          Ky::KyPart* bob = KyTest::addRoundPart(u, mass, 0.05 * mass);
          bob->setPosition(0.0, 0.0, 0.5);
          std::unique_ptr<Ky::KyConstraint> c(joint.second(bob));
          u->addConstraint(c.get());
          // The step count is truncated: a step of 1/60 s gives about 30 steps.
          for (int k = 0; k < static_cast<int>(0.5 / h); ++k) Ky::KyFrame::instance()->step();
          double f[3], t[3];
          // Index 0 is the bob, passed first to each joint; the second part is null, the world.
          c->getPartForce(0, f);
          c->getPartTorque(0, t);
          // One percent of the weight: 0.981 N for 10 kg. The torque check uses the same number in
          // N m.
          EXPECT_NEAR(f[2], mass * kG, 0.01 * mass * kG) << "lift";
          EXPECT_NEAR(std::hypot(f[0], f[1]), 0.0, 0.01 * mass * kG) << "side force";
          EXPECT_NEAR(std::hypot(t[0], t[1], t[2]), 0.0, 0.01 * mass * kG) << "torque";
          // A mass falling freely for 0.5 s would drop about 1.2 m, far outside this 1 cm.
          EXPECT_NEAR(bob->getPosition().z, 0.5, 0.01) << "held";
          // The test owns the joint, so it leaves the universe before the frame is released; the
          // unique_ptr deletes it after that, at the end of the pass.
          u->removeConstraint(c.get());
          Ky::KyFrame::release();
        }
}

}  // namespace
}  // namespace hanging_loads_read
