// A box carried by a row of turning rollers, as a host builds a roller conveyor: 25 cylinders
// (radius 6 cm) turned at a surface speed of 1 m/s, by hinge motors or as animated parts, under a
// 6 kg box narrower than the rollers are long. The box keeps its contacts every step, reaches the
// surface speed about as fast as Coulomb friction allows and goes straight, under each solver; on
// rollers held still it rests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "roller_conveyor.h"

namespace {

constexpr double kG = 9.81;
constexpr double kRadius = 0.06;
constexpr double kPitch = 0.13;
constexpr int kRollers = 25;
constexpr double kFriction = 0.6;
constexpr double kStep = 1.0 / 60.0;
constexpr double kPi = 3.14159265358979323846;

struct Conveyor {
  const char* solver;  // empty: the default
  bool animated;       // rollers turned as animated parts, else by hinge motors
  double yaw;          // the box set turned about the vertical, radians
  double mass = 6.0;   // the box's
  double pitch = kPitch;
};

struct Carried {
  double fastestVertical = 0.0;  // m/s, after the first steps
  int stepsWithoutContact = 0;
  double turn = 0.0;              // degrees the box turned about the vertical
  double reach = -1.0;            // seconds to 98 % of the surface speed; -1 never
  double finalSpeed = 0.0;        // along the conveyor
  double drift = 0.0;             // how far the box moved
};

// The box, 0.4 x 0.3 x 0.2 m, is set on the rollers at rest; the rollers turn its underside
// forward at `speed` (0: hinges locked).
Carried carry(const Conveyor& c, double speed, double seconds) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(kStep);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  u->setGravity(0.0, 0.0, -kG);
  u->setAutoSleep(false);
  if (*c.solver) u->getSolverParameters(0)->setConstraintSolverByName(c.solver);
  auto* material = new Ky::KyMaterial();
  material->setName("rollers");
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, kFriction);

  KyTest::addRollers(u, material, kRollers, kRadius, c.pitch, speed, c.animated);
  auto* box = new Ky::KyPart(c.mass);
  box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.4, 0.3, 0.2), material));
  box->setMass(c.mass);
  box->setLinearVelocityDamping(0.0);
  box->setAngularVelocityDamping(0.0);
  box->setOrientationQuaternion(std::cos(c.yaw / 2), 0.0, 0.0, std::sin(c.yaw / 2));
  box->setPosition(0.5, 0.0, kRadius + 0.1);
  u->addPart(box);

  Carried run;
  const int n = static_cast<int>(std::lround(seconds / kStep));
  for (int i = 0; i < n; ++i) {
    frame->step();
    const Ky::KyPart::Vector3 v = box->getLinearVelocity();
    if (run.reach < 0.0 && speed != 0.0 && v.x >= 0.98 * speed) run.reach = (i + 1) * kStep;
    if (i < 3) continue;  // settling
    double q[4];
    box->getOrientationQuaternion(q);
    const double yaw = std::atan2(2.0 * (q[0] * q[3] + q[1] * q[2]), 1.0 - 2.0 * (q[2] * q[2] + q[3] * q[3]));
    run.fastestVertical = std::max(run.fastestVertical, std::fabs(v.z));
    if (box->getContactCount() == 0) ++run.stepsWithoutContact;
    run.turn = std::max(run.turn, std::fabs(yaw - c.yaw) * 180.0 / kPi);
    run.finalSpeed = v.x;
  }
  run.drift = std::hypot(box->getPosition().x - 0.5, box->getPosition().y);
  Ky::KyFrame::release();
  return run;
}

const char* const kSolvers[] = {"", "itr_constraint_solver", "HybridDirectIterativeConstraintSolver"};

std::string describe(const Conveyor& c) {
  return std::string("solver \"") + c.solver + "\", rollers " + (c.animated ? "animated" : "motorised") +
         ", box turned " + std::to_string(c.yaw) + " rad";
}

TEST(BoxOnRollers, CarriedAtTheSurfaceSpeedInContactEveryStep) {
  const double coulomb = 1.0 / (kFriction * kG);  // 0.17 s to reach 1 m/s
  for (const char* solver : kSolvers)
    for (bool animated : {false, true})
      for (double yaw : {0.0, 0.1}) {
        const Conveyor c{solver, animated, yaw};
        SCOPED_TRACE(describe(c));
        const Carried r = carry(c, 1.0, 1.5);
        EXPECT_EQ(r.stepsWithoutContact, 0);
        EXPECT_GT(r.reach, 0.0);
        EXPECT_LT(r.reach, 1.5 * coulomb);
        EXPECT_NEAR(r.finalSpeed, 1.0, 0.02);
        EXPECT_LT(r.fastestVertical, 0.05);
        EXPECT_LT(r.turn, 1.0);
      }
}

TEST(BoxOnRollers, RestsOnStillRollers) {
  for (const char* solver : kSolvers) {
    const Conveyor c{solver, false, 0.1};
    SCOPED_TRACE(describe(c));
    const Carried r = carry(c, 0.0, 1.0);
    EXPECT_EQ(r.stepsWithoutContact, 0);
    EXPECT_LT(r.drift, 1e-3);
    EXPECT_LT(r.turn, 0.1);
    EXPECT_LT(r.fastestVertical, 0.01);
  }
}

// Around the fixture, on the iterative solver, the box sinks a little into the rollers it rides on
// and pitches forward as they drive it: the next roller's top stands some tenths of a millimetre
// above its face. It rides onto every roller without leaving them.
TEST(BoxOnRollers, RidesOntoEachRollerOnTheIterativeSolver) {
  for (double mass : {3.0, 6.0, 12.0})
    for (double pitch : {0.12, 0.14})
      for (double speed : {1.25, 2.0}) {
        Conveyor c{"itr_constraint_solver", false, 0.0};
        c.mass = mass;
        c.pitch = pitch;
        SCOPED_TRACE(testing::Message() << "mass " << mass << " pitch " << pitch << " speed " << speed);
        const Carried r = carry(c, speed, 1.0);
        EXPECT_EQ(r.stepsWithoutContact, 0);
        EXPECT_LT(r.fastestVertical, 0.05);
        EXPECT_NEAR(r.finalSpeed, speed, 0.02 * speed);
      }
}

// Rubber-coated rollers: a compliant contact material lets the box sink into them by a few tenths
// of a millimetre, more on the side its load leans to. Under each solver it rides onto every roller
// without leaving them or being thrown up above them, and takes up their speed.
struct SoftRun {
  int stepsWithoutContact = 0;
  double highest = -1.0;    // the box's rise over its height on rigid rollers, after settling
  double finalSpeed = 0.0;  // the mean over the last quarter second
};

SoftRun carryOnSoftRollers(KyTest::HostSolver solver, double h, double mass, double sink, double lean,
                           double speed) {
  const double boxHeight = 0.2;
  Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, (mass + KyTest::kRollerMass) * kG, kG);
  u->setAutoSleep(false);
  auto* material = new Ky::KyMaterial();
  material->setName("rubber");
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, kFriction);
  // The weight shared by some six contacts (three rollers, two ends each) sinks them by `sink`.
  material->setCompliance(6.0 * sink / (mass * kG));
  KyTest::addRollers(u, material, kRollers, kRadius, kPitch, speed);
  auto* box = new Ky::KyPart(mass);
  box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.4, 0.3, boxHeight), material));
  box->setMass(mass);
  box->setCOMOffset(0.0, lean, 0.0);
  box->setLinearVelocityDamping(0.0);
  box->setAngularVelocityDamping(0.0);
  box->setPosition(0.5, 0.0, kRadius + 0.5 * boxHeight);
  u->addPart(box);

  SoftRun run;
  const int n = static_cast<int>(std::lround(1.0 / h));
  for (int i = 0; i < n; ++i) {
    Ky::KyFrame::instance()->step();
    if ((i + 1) * h < 0.2) continue;  // sinking into the rubber
    const Ky::KyPart::Vector3 v = box->getLinearVelocity();
    if (box->getContactCount() == 0) ++run.stepsWithoutContact;
    run.highest = std::max(run.highest, box->getPosition().z - (kRadius + 0.5 * boxHeight));
    if ((i + 1) * h > 0.75) run.finalSpeed += v.x * h / 0.25;
  }
  Ky::KyFrame::release();
  return run;
}

TEST(BoxOnRollers, RidesOverSoftRollersUnderEachSolver) {
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {3.0, 12.0})
        for (double sink : {0.0002, 0.0005})
          for (double lean : {0.0, 0.08})
            for (double speed : {0.5, 2.0}) {
              SCOPED_TRACE(testing::Message() << KyTest::name(solver) << " step 1/" << std::lround(1.0 / h) << " mass "
                                              << mass << " sink " << sink << " lean " << lean << " speed " << speed);
              const SoftRun r = carryOnSoftRollers(solver, h, mass, sink, lean, speed);
              EXPECT_EQ(r.stepsWithoutContact, 0);
              EXPECT_LT(r.highest, 0.0005);
              EXPECT_NEAR(r.finalSpeed, speed, 0.02 * speed);
            }
}

}  // namespace
