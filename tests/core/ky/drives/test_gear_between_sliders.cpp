// A gear between two sliders on a part that turns, as a host builds a gripper: two fingers on
// prismatic joints to a hand spinning about z, coupled by a gear ratio so that they close
// together. The gear must not fight the fingers' joints: free, the fingers close together with a
// gear force no larger than the inertia of a finger asks; locked, the gear carries next to
// nothing; squeezing a box, the gear carries half the driving finger's force, the squeeze.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

using Vec = Ky::KyPart::Vector3;

struct GripCase {
  const char* solver;  // "" for the default, direct solver
  double step;
  double fingerMass;
  double spin;  // rad/s
};

const GripCase kGripCases[] = {
    {"", 1.0 / 60, 1.0, 3.0},
    {"", 1.0 / 240, 0.2, 1.0},
    {"", 1.0 / 120, 5.0, 6.0},
    {"HybridDirectIterativeConstraintSolver", 1.0 / 60, 1.0, 3.0},
    {"HybridDirectIterativeConstraintSolver", 1.0 / 240, 5.0, 1.0},
    {"itr_constraint_solver", 1.0 / 60, 1.0, 3.0},
    {"itr_constraint_solver", 1.0 / 120, 0.2, 6.0},
};

std::string gripName(const GripCase& c) {
  return std::string(*c.solver ? c.solver : "direct") + " h 1/" + std::to_string(static_cast<int>(1.0 / c.step)) +
         " finger " + std::to_string(c.fingerMass) + " kg spin " + std::to_string(c.spin);
}

// The hand at the origin turning about z at the case's rate from the start (a hinge motor keeps
// it there), the fingers at (-/+ half, -kReach, 0) on prismatic joints along x, the gear made
// after them. The reach puts the slides off the axis, across their travel, as on a wrist.
constexpr double kReach = 0.3;

struct Gripper {
  Ky::KyUniverse* universe;
  Ky::KyPart* hand;
  Ky::KyPart* finger[2];
  Ky::KyHinge* spin;
  Ky::KyPrismatic* slide[2];
  Ky::KyGearRatio* gear;
  double w;

  Gripper(const GripCase& c, double half, Ky::KyGeometry* fingerShape0 = nullptr,
          Ky::KyGeometry* fingerShape1 = nullptr, Ky::KyMaterial* material = nullptr)
      : w(c.spin) {
    universe = KyTest::startFrameWithUniverse(c.step);
    universe->setEarthGravity();
    Ky::KySolverParameters* p = universe->getSolverParameters(0);
    if (*c.solver) p->setConstraintSolverByName(c.solver);
    if (std::string(c.solver) == "itr_constraint_solver") {
      p->enableWarmStarting(true);
      p->setConstraintIterativeSolverMaxIteration(50);
    }
    hand = part(20.0, Vec(0, 0, 0), 0.2);
    Ky::KyGeometry* shapes[2] = {fingerShape0, fingerShape1};
    for (int i = 0; i < 2; ++i) {
      const double x = i == 0 ? -half : half;
      finger[i] = part(c.fingerMass, Vec(x, -kReach, 0), 0.01 * c.fingerMass);
      if (shapes[i]) {
        auto* g = new Ky::KyCollisionGeometry(shapes[i]);
        if (material) g->setMaterial(material);
        finger[i]->addCollisionGeometry(g);
      }
      finger[i]->setLinearVelocity(Vec(w * kReach, w * x, 0));
      finger[i]->setAngularVelocity(Vec(0, 0, w));
    }
    hand->setAngularVelocity(Vec(0, 0, w));
    const double origin[3] = {0, 0, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
    spin = new Ky::KyHinge(hand, nullptr, origin, z);
    spin->setMotorParameters(Ky::KyHinge::kAngularCoordinate, w, 1e7, 0.0);
    spin->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
    universe->addConstraint(spin);
    for (int i = 0; i < 2; ++i) {
      const double at[3] = {i == 0 ? -half : half, -kReach, 0};
      slide[i] = new Ky::KyPrismatic(finger[i], hand, at, x);
      universe->addConstraint(slide[i]);
    }
    gear = new Ky::KyGearRatio(finger[0], finger[1], hand, hand, x, x, 1.0);
    universe->addConstraint(gear);
  }
  ~Gripper() {
    for (Ky::KyConstraint* c : {static_cast<Ky::KyConstraint*>(gear), static_cast<Ky::KyConstraint*>(slide[0]),
                                static_cast<Ky::KyConstraint*>(slide[1]), static_cast<Ky::KyConstraint*>(spin)}) {
      universe->removeConstraint(c);
      delete c;
    }
    Ky::KyFrame::release();
  }
  Gripper(const Gripper&) = delete;
  Gripper& operator=(const Gripper&) = delete;

  Ky::KyPart* part(double m, const Vec& at, double inertia) {
    auto* p = new Ky::KyPart(m);
    const double t[3][3] = {{inertia, 0, 0}, {0, inertia, 0}, {0, 0, inertia}};
    p->setMassAndInertia(m, t);
    p->setLinearVelocityDamping(0.0);
    p->setAngularVelocityDamping(0.0);
    p->setPosition(at.x, at.y, at.z);
    universe->addPart(p);
    return p;
  }
  // Finger i's travel along its slide, closing positive for finger 0.
  double travel(int i) const { return slide[i]->getCoordinateCurrentPosition(Ky::KyPrismatic::kLinearCoordinate); }
  void close(double speed, double force) {
    slide[0]->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, speed, force, 0.0);
    slide[0]->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
  }
  void step() { Ky::KyFrame::instance()->step(); }
};

TEST(GearBetweenSliders, TheConstructorTakesASideOnAPrismaticJointAsATravel) {
  Gripper g({"", 1.0 / 60, 1.0, 0.0}, 0.1);
  EXPECT_FALSE(g.gear->getMotionAngularFirst());
  EXPECT_FALSE(g.gear->getMotionAngularSecond());
  // No joint to slide on: the sides turn, as before.
  const double z[3] = {0, 0, 1};
  Ky::KyGearRatio loose(g.finger[0], g.finger[1], 1.0, z);
  EXPECT_TRUE(loose.getMotionAngularFirst());
  EXPECT_TRUE(loose.getMotionAngularSecond());
}

// Finger 0 driven closed at 5 cm/s, finger 1 coupled by the gear alone: it closes as fast, and
// the gear holds it against no more than its own centrifugal force, m w^2 x.
TEST(GearBetweenSliders, FreeFingersCloseTogetherWithTheGearCarryingOnlyTheirInertia) {
  for (const GripCase& c : kGripCases) {
    SCOPED_TRACE(gripName(c));
    Gripper g(c, 0.1);
    g.close(0.05, 1e4);
    const int steps = static_cast<int>(1.0 / c.step);
    double worstGear = 0.0, worstPair = 0.0;
    for (int i = 0; i < steps; ++i) {
      g.step();
      // The first step starts finger 1 moving: m v / h, inertia too, but not the steady load.
      if (i > 0) worstGear = std::fmax(worstGear, std::fabs(g.gear->getConstraintEquationForce(0)));
      worstPair = std::fmax(worstPair, std::fabs(g.travel(0) + g.travel(1)));
    }
    // The motor holds the speed, not the travel: the step's rotation carries a finger outward
    // by r (w h)^2 / 2 a step, gear or not.
    EXPECT_GT(g.travel(0), 0.03);
    EXPECT_LT(g.travel(0), 0.051);
    EXPECT_LT(worstPair, 2e-4);  // together: finger 1 travels -x as finger 0 travels +x
    EXPECT_LT(worstGear, 1.2 * c.fingerMass * c.spin * c.spin * 0.1 + 0.05 * c.fingerMass);
    EXPECT_NEAR(g.hand->getAngularVelocity().z, c.spin, 1e-3 * c.spin);
  }
}

// Both fingers locked where they are: the gear asks nothing the locks do not already hold.
TEST(GearBetweenSliders, LockedFingersLeaveTheGearNextToNothing) {
  for (const GripCase& c : kGripCases) {
    SCOPED_TRACE(gripName(c));
    Gripper g(c, 0.1);
    for (int i = 0; i < 2; ++i)
      g.slide[i]->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlLocked);
    const int steps = static_cast<int>(1.0 / c.step);
    double worstGear = 0.0, worstLock = 0.0;
    for (int i = 0; i < steps; ++i) {
      g.step();
      worstGear = std::fmax(worstGear, std::fabs(g.gear->getConstraintEquationForce(0)));
      for (int k = 0; k < 2; ++k)
        worstLock = std::fmax(worstLock, std::fabs(g.slide[k]->getCoordinateForce(Ky::KyPrismatic::kLinearCoordinate)));
    }
    // The locks hold each finger against m w^2 x; the gear may share that, no more.
    const double centrifugal = c.fingerMass * c.spin * c.spin * 0.1;
    EXPECT_LT(worstGear, 1.2 * centrifugal + 0.05 * c.fingerMass);
    EXPECT_LT(worstLock, 2.5 * centrifugal + 0.05 * c.fingerMass);
    EXPECT_LT(std::fabs(g.travel(0)), 2e-3);
    EXPECT_LT(std::fabs(g.travel(1)), 2e-3);
  }
}

// A 1 kg box between the fingers (0.5 mm off each face), held against gravity by friction;
// finger 0's motor pushes with 200 N. Finger 1 only has the gear, so the gear carries the squeeze, half the motor's force.
TEST(GearBetweenSliders, ABoxBetweenTheFingersIsSqueezedByTheGearsForce) {
  for (const GripCase& c : kGripCases) {
    SCOPED_TRACE(gripName(c));
    auto* grip = new Ky::KyMaterial();
    grip->setName("grip");
    grip->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    grip->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 1.0);
    Gripper g(c, 0.1255, new Ky::KyBox(0.05, 0.1, 0.1), new Ky::KyBox(0.05, 0.1, 0.1), grip);
    Ky::KyPart* box = g.part(1.0, Vec(0, -kReach, 0), 1.0 * 0.2 * 0.2 / 6.0);
    auto* shape = new Ky::KyCollisionGeometry(new Ky::KyBox(0.2, 0.1, 0.1));
    shape->setMaterial(grip);
    box->addCollisionGeometry(shape);
    box->setAngularVelocity(Vec(0, 0, c.spin));
    box->setLinearVelocity(Vec(c.spin * kReach, 0, 0));
    const double force = 200.0;
    g.close(0.05, force);
    const int steps = static_cast<int>(1.5 / c.step);
    for (int i = 0; i < steps; ++i) g.step();
    const double squeeze = std::fabs(g.gear->getConstraintEquationForce(0));
    EXPECT_NEAR(squeeze, 0.5 * force, 0.03 * force);
    // On the box (which may tilt a little in the grip), together, and the box is held.
    EXPECT_LT(std::fabs(g.travel(0)), 1.5e-3);
    EXPECT_NEAR(g.travel(0) + g.travel(1), 0.0, 1e-3);
    EXPECT_LT(std::fabs(box->getPosition().z), 0.01);
    EXPECT_NEAR(box->getAngularVelocity().z, c.spin, 0.01 * c.spin);
  }
}

}  // namespace
