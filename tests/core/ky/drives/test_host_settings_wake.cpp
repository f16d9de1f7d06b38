// What a host sets on the line or gear carrying a load that has fallen asleep reaches the load at
// once, through the public headers only, under each solver at 1/60 and 1/240 s, for loads of 1
// and 100 kg: a spring made softer, a cable, pulley line, winch or gear made weaker than the
// load, a cable paid out at a speed.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"

namespace hostsettingswake {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
constexpr double kG = 9.81;

void runFor(double seconds, double h) {
  for (int i = 0, n = static_cast<int>(std::lround(seconds / h)); i < n; ++i) Ky::KyFrame::instance()->step();
}

// Steps until `part` sleeps (at most 10 s); whether it did.
bool sleepsWithin(Ky::KyPart* part, double h) {
  for (int i = 0; i < static_cast<int>(10.0 / h) && part->isDynamicsAwake(); ++i) Ky::KyFrame::instance()->step();
  return !part->isDynamicsAwake();
}

void letSleep(Ky::KyPart* part) { part->setAutoSleepThreshold(0.01, 0.1, 0.01, 0.1, 10); }

// The cable's strands are the host's, through the subclass the header offers them to.
struct Cable : Ky::KySumDistance {
  Cable(Ky::KyPart* a, Ky::KyPart* b, Ky::KyPart* c) : Ky::KySumDistance(0.0, a, b, c) {}
  void setLineCount(int segment, double count) { _setLineCount(segment, count); }
};

// A load m hanging 3 m below a fixed point on a line, asleep; the host weakens the line to half
// the load's weight (it then falls at g / 2) or pays the cable out at 0.5 m/s. Before these
// settings woke what they carry, the load hung where it fell asleep, however long.
TEST(HostSettingsWake, ALoadAsleepOnALineFallsWhenTheHostWeakensOrPaysOutTheLine) {
  enum Line { kCableWeakened, kCablePaidOut, kPulleyLineWeakened, kWinchWeakened };
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {1.0, 100.0})
        for (Line line : {kCableWeakened, kCablePaidOut, kPulleyLineWeakened, kWinchWeakened}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m
                                          << " kg, line " << line);
          Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, m * kG, kG);
          Ky::KyPart* top = KyTest::addAwakeBody(u, m, 0.1 * m, Vec(0, 0, 0));
          Ky::KyPart* load = KyTest::addAwakeBody(u, m, 0.1 * m, Vec(0, 0, -3));
          const double origin[3] = {0, 0, 0}, bottom[3] = {0, 0, -3}, y[3] = {0, 1, 0}, x[3] = {1, 0, 0};
          std::unique_ptr<Ky::KyHinge> hinge;
          std::unique_ptr<Ky::KyConstraint> joint;
          if (line == kWinchWeakened) {
            // A drum of radius 0.5 locked to the world.
            hinge.reset(new Ky::KyHinge(top, nullptr, origin, y));
            u->addConstraint(hinge.get());
            hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
            joint.reset(new Ky::KyWinch(top, nullptr, load, 0.5, 0, 1, 0, nullptr));
          } else if (line == kPulleyLineWeakened) {
            top->setControl(Ky::KyPart::kStatic);
            joint.reset(new Ky::KyDoubleWinch(top, load, 1e-4, 1e-4, origin, bottom, y, y, x, x));
          } else {
            // One strand from the fixed point to the load (the third slot left to the world, its
            // segment of no strands).
            top->setControl(Ky::KyPart::kStatic);
            auto* cable = new Cable(top, load, nullptr);
            cable->setLineCount(1, 0.0);
            cable->setDistance(cable->getCurrentDistance());
            joint.reset(cable);
          }
          u->addConstraint(joint.get());
          letSleep(load);
          letSleep(top);
          ASSERT_TRUE(sleepsWithin(load, h));
          const double z0 = load->getPosition().z;
          const double t = 0.5;
          double drop = 0.5 * 0.5 * kG * t * t;
          switch (line) {
            case kCableWeakened: static_cast<Cable*>(joint.get())->setMaxForce(0.5 * m * kG); break;
            case kCablePaidOut:
              static_cast<Cable*>(joint.get())->setDistanceVelocity(0.5);
              drop = 0.5 * t;
              break;
            case kPulleyLineWeakened: static_cast<Ky::KyDoubleWinch*>(joint.get())->setMaxForce(0.5 * m * kG); break;
            case kWinchWeakened: static_cast<Ky::KyWinch*>(joint.get())->setMaxTorque(0.5 * m * kG); break;
          }
          runFor(t, h);
          // Semi-implicit Euler's fall lags the closed form by a step's travel.
          EXPECT_NEAR(z0 - load->getPosition().z, drop, 0.02 * drop + 0.5 * kG * t * h);
          u->removeConstraint(joint.get());
          if (hinge) u->removeConstraint(hinge.get());
          Ky::KyFrame::release();
        }
}

// A load m asleep on a spring of stiffness k (critically damped) under a fixed point: the spring
// made half as stiff lets it down to twice the sag, m g / (k / 2). Before, it hung at m g / k.
TEST(HostSettingsWake, ALoadAsleepOnASpringSettlesToTheSagOfTheStiffnessTheHostSets) {
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {1.0, 100.0}) {
        SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m << " kg");
        const double k = 1000.0 * m;
        Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, m * kG, kG);
        Ky::KyPart* top = KyTest::addAwakeBody(u, m, 0.1 * m, Vec(0, 0, 0));
        top->setControl(Ky::KyPart::kStatic);
        Ky::KyPart* load = KyTest::addAwakeBody(u, m, 0.1 * m, Vec(0, 0, -1.0 - m * kG / k));
        Ky::KySpring spring(top, load, 1.0, k, 2.0 * std::sqrt(k * m));
        u->addConstraint(&spring);
        letSleep(load);
        ASSERT_TRUE(sleepsWithin(load, h));
        spring.setStiffness(0.5 * k);
        spring.setDamping(2.0 * std::sqrt(0.5 * k * m));
        runFor(2.0, h);
        // It falls asleep again as it creeps the last quarter millimetre in.
        EXPECT_NEAR(-1.0 - load->getPosition().z, 2.0 * m * kG / k, 0.03 * m * kG / k);
        u->removeConstraint(&spring);
        Ky::KyFrame::release();
      }
}

// A lever of mass m hinged 0.5 m from its centre, meshed through a gear of radius 0.3 at the hinge
// with a pinion of radius 0.1 locked to the world, asleep: its teeth limited below the lever's
// weight it swings down. Before, it stayed up.
TEST(HostSettingsWake, ALeverAsleepOnItsGearSwingsDownWhenTheHostLimitsTheTeeth) {
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {1.0, 100.0}) {
        SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m << " kg");
        Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, m * kG, kG);
        Ky::KyPart* pinion = KyTest::addAwakeBody(u, m, 0.01 * m, Vec(0, 0, 0));
        Ky::KyPart* lever = KyTest::addAwakeBody(u, m, 0.05 * m, Vec(0.9, 0, 0));
        const double y[3] = {0, 1, 0}, at0[3] = {0, 0, 0}, at1[3] = {0.4, 0, 0};
        Ky::KyHinge lock(pinion, nullptr, at0, y), pivot(lever, nullptr, at1, y);
        Ky::KyContactGear gear(pinion, lever, 0.1, 0.3, 0, 1, 0, 0, 1, 0);
        gear.setPartAttachmentPosition(1, at1);
        gear.resetKinematic();
        // The iterative solver's joints give a little: the gears keep meshed by a tolerance.
        if (s == Solver::kIterative) gear.setContactTolerance(1e-4);
        for (Ky::KyConstraint* c : {static_cast<Ky::KyConstraint*>(&lock), static_cast<Ky::KyConstraint*>(&pivot),
                                    static_cast<Ky::KyConstraint*>(&gear)})
          u->addConstraint(c);
        lock.setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
        letSleep(pinion);
        letSleep(lever);
        ASSERT_TRUE(sleepsWithin(lever, h));
        ASSERT_TRUE(gear.getGearsConnected());
        const double z0 = lever->getPosition().z;
        // The weight's torque about the hinge is m g 0.5, carried at the teeth by m g 0.5 / 0.3.
        gear.setMaxForceForward(0.5 * m * kG);
        gear.setMaxForceReverse(0.5 * m * kG);
        runFor(0.25, h);
        EXPECT_LT(lever->getPosition().z, z0 - 0.05);
        for (Ky::KyConstraint* c : {static_cast<Ky::KyConstraint*>(&gear), static_cast<Ky::KyConstraint*>(&pivot),
                                    static_cast<Ky::KyConstraint*>(&lock)})
          u->removeConstraint(c);
        Ky::KyFrame::release();
      }
}

}  // namespace
}  // namespace hostsettingswake
