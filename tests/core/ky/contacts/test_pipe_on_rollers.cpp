// A pipe carried along a roller conveyor: a cylinder lying with its axis along the conveyor, over
// turning rollers (cylinders of radius 6 cm, their axes across, 13 cm apart). Its end comes over a
// new roller every pitch it travels; it must ride onto each without being thrown off them, under
// each solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"
#include "roller_conveyor.h"

namespace {

constexpr double kPipeG = 9.81;
constexpr double kRollerRadius = 0.06;
constexpr double kRollerPitch = 0.13;
constexpr int kRollerCount = 30;
constexpr double kPipeFriction = 0.6;

struct PipeRun {
  int stepsWithoutContact = 0;
  double highest = -1.0;    // the pipe's rise over its height resting on the rollers, after settling
  double finalSpeed = 0.0;  // along the conveyor, the mean over the last 0.1 s
  double reach = -1.0;      // seconds to 98 % of the surface speed; -1 never
};

// A pipe of radius r, 1 m long, set on the rollers at rest, turned by `yaw` radians about the
// vertical from the conveyor's line; the rollers, turned by hinge motors, drive their tops forward
// at `speed`.
PipeRun carryPipe(KyTest::HostSolver solver, double h, double r, double mass, double yaw, double speed,
                  double seconds) {
  Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, (mass + KyTest::kRollerMass) * kPipeG, kPipeG);
  u->setAutoSleep(false);
  auto* material = new Ky::KyMaterial();
  material->setName("rollers");
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, kPipeFriction);
  KyTest::addRollers(u, material, kRollerCount, kRollerRadius, kRollerPitch, speed);
  const double s = std::sqrt(0.5);
  auto* pipe = new Ky::KyPart(mass);
  pipe->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(r, 1.0), material));
  pipe->setMass(mass);
  pipe->setLinearVelocityDamping(0.0);
  pipe->setAngularVelocityDamping(0.0);
  // The axis along x, then turned about the vertical.
  const double cz = std::cos(0.5 * yaw), sz = std::sin(0.5 * yaw);
  pipe->setOrientationQuaternion(cz * s, -sz * s, cz * s, sz * s);
  pipe->setPosition(0.6, 0.0, kRollerRadius + r);
  u->addPart(pipe);

  PipeRun run;
  const int n = static_cast<int>(std::lround(seconds / h));
  int last = 0;
  for (int i = 0; i < n; ++i) {
    Ky::KyFrame::instance()->step();
    const double t = (i + 1) * h;
    const Ky::KyPart::Vector3 v = pipe->getLinearVelocity();
    if (run.reach < 0.0 && v.x >= 0.98 * speed) run.reach = t;
    if (t < 0.05) continue;  // settling
    if (pipe->getContactCount() == 0) ++run.stepsWithoutContact;
    run.highest = std::max(run.highest, pipe->getPosition().z - (kRollerRadius + r));
    if (t > seconds - 0.1) {
      run.finalSpeed += v.x;
      ++last;
    }
  }
  run.finalSpeed /= std::max(last, 1);
  Ky::KyFrame::release();
  return run;
}

// The end of the pipe passes over the top of each next roller tangent to it: it rides on without
// a hop, at every speed and step, under each solver, whatever its radius, mass and heading.
TEST(PipeOnRollers, RidesOntoEachRollerWithoutHopping) {
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double speed : {1.0, 3.0})
        for (double r : {0.05, 0.08, 0.1})
          for (double yaw : {0.0, 0.1}) {
            const double mass = r == 0.08 ? 6.0 : (r < 0.08 ? 0.6 : 60.0);
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << " step 1/" << std::lround(1.0 / h)
                                            << " speed " << speed << " radius " << r << " mass " << mass
                                            << " turned " << yaw);
            const double coulomb = speed / (kPipeFriction * kPipeG);  // seconds to the surface speed
            const double seconds = coulomb + 0.25;
            const PipeRun run = carryPipe(solver, h, r, mass, yaw, speed, seconds);
            EXPECT_EQ(run.stepsWithoutContact, 0);
            EXPECT_LT(run.highest, 0.0005);
            EXPECT_GT(run.reach, 0.0);
            EXPECT_LT(run.reach, 1.1 * coulomb);
            EXPECT_NEAR(run.finalSpeed, speed, 0.02 * speed);
          }
}

}  // namespace
