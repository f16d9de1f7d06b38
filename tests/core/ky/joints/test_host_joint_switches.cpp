// What a host does to a joint mid-run and what it must then see: a lock moving at its velocity
// goes on moving once a lock-all is lifted, limits given a velocity while switched off move once
// switched on, a disabled joint's moving targets wait for it whatever the order of the calls, a
// joint taken out of the solve (disabled or removed from its universe) reads no force, a cone
// turned away from a sleeping part takes it back inside, and a screw's new bounds or differential
// move a resting rod. On a hinge's angle and a slider's position (and a cone pendulum and a screw
// jack), over every solver, two steps and masses and sizes 0.1 to 10 times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace host_joint_switches {

#define FIG(...)                                             \
  do {                                                       \
    if (std::getenv("KY_FIGURES")) std::printf(__VA_ARGS__); \
  } while (0)

using Ky::KyConstraint;
using KyTest::HostSolver;
using Vec = KyMath::Vector3T<double>;

struct Case {
  HostSolver solver;
  double h;
  double mass;  // kg
  double size;  // m: a linear coordinate's unit, and the part's radius of gyration
  bool hinge;   // the hinge's angle about z, else the slider's position along x
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (const auto& ms : {std::make_pair(1.0, 1.0), std::make_pair(0.1, 5.0), std::make_pair(10.0, 0.2)})
        for (bool hinge : {true, false}) out.push_back({s, h, ms.first, ms.second, hinge});
  return out;
}

std::string label(const Case& c) {
  char text[128];
  std::snprintf(text, sizeof(text), "%s, %s at 1/%ld s, %g kg, %g m", c.hinge ? "hinge angle" : "slider position",
                KyTest::name(c.solver), std::lround(1.0 / c.h), c.mass, c.size);
  return text;
}

// One part on one joint to the world; with gravity g the part hangs level off the joint, its
// weight carried by the joint and the coordinate's lock.
struct Rig {
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* part = nullptr;
  KyConstraint* joint = nullptr;
  double unit = 1.0;  // 1 rad, or the size in m

  Rig(const Case& c, double g) {
    universe = KyTest::startHostUniverse(c.solver, c.h, c.mass * (g > 0.0 ? g : 1.0), g);
    unit = c.hinge ? 1.0 : c.size;
    const double i = c.mass * c.size * c.size;
    const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
    part = new Ky::KyPart(c.mass);
    part->setMassAndInertia(c.mass, inertia);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    // Hung off the joint: a hinge about y at the origin holds it out along x.
    part->setPosition(c.size, 0.0, 0.0);
    universe->addPart(part);
    const double origin[3] = {0.0, 0.0, 0.0};
    if (c.hinge) {
      const double axis[3] = {0.0, 0.0, 1.0};
      const double across[3] = {0.0, 1.0, 0.0};
      joint = new Ky::KyHinge(part, nullptr, origin, g > 0.0 ? across : axis);
    } else {
      const double axis[3] = {1.0, 0.0, 0.0};
      const double up[3] = {0.0, 0.0, 1.0};
      joint = new Ky::KyPrismatic(part, nullptr, origin, g > 0.0 ? up : axis);
    }
    universe->addConstraint(joint);
  }
  ~Rig() { Ky::KyFrame::release(); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void run(double seconds, double h) const {
    for (long n = std::lround(seconds / h); n > 0; --n) Ky::KyFrame::instance()->step();
  }
  double coordinate() const { return joint->recalculateCoordinateCurrentPosition(0); }
};

TEST(HostJointSwitches, AMovingLockTravelsOnOnceALockAllIsLifted) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(label(c));
    Rig rig(c, 0.0);
    const double v = 0.5 * rig.unit;  // per second
    rig.joint->setLockParameters(0, 0.0, 1e6 * c.mass * rig.unit, KyConstraint::sDefaultStiffness, 0.0, v);
    ASSERT_TRUE(rig.joint->setControl(0, KyConstraint::kControlLocked));
    rig.run(0.5, c.h);
    // Held whole for a moment: the lock's target waits meanwhile.
    rig.joint->lockAll(true);
    ASSERT_TRUE(rig.joint->isLockedAll());
    rig.run(0.1, c.h);
    rig.joint->lockAll(false);
    rig.run(1.0, c.h);
    const double target = v * 1.5;
    FIG("%s: lock %.4f (target %.4f), coordinate %.4f\n", label(c).c_str(), rig.joint->getLockPosition(0), target,
        rig.coordinate());
    EXPECT_NEAR(rig.joint->getLockPosition(0), target, 2.0 * v * c.h);
    EXPECT_NEAR(rig.coordinate(), target, 0.01 * rig.unit);
  }
}

TEST(HostJointSwitches, LimitsGivenAVelocityWhileOffMoveOnceSwitchedOn) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(label(c));
    Rig rig(c, 0.0);
    // The host had the coordinate locked a while, then freed it.
    ASSERT_TRUE(rig.joint->setControl(0, KyConstraint::kControlLocked));
    rig.run(0.1, c.h);
    ASSERT_TRUE(rig.joint->setControl(0, KyConstraint::kControlFree));
    // A closing window set up while off, then switched on: it sweeps the coordinate along.
    const double v = 0.5 * rig.unit;
    const double rigid = KyConstraint::sDefaultStiffness;
    rig.joint->setLowerLimit(0, -0.1 * rig.unit, v, 0.0, rigid, 0.0);
    rig.joint->setUpperLimit(0, 0.1 * rig.unit, v, 0.0, rigid, 0.0);
    rig.joint->setLimitsActive(0, true);
    rig.run(1.0, c.h);
    const double lower = rig.joint->getLimitPosition(0, KyConstraint::kLimitLower);
    const double upper = rig.joint->getLimitPosition(0, KyConstraint::kLimitUpper);
    FIG("%s: limits %.4f %.4f, coordinate %.4f\n", label(c).c_str(), lower, upper, rig.coordinate());
    EXPECT_NEAR(lower, 0.4 * rig.unit, 2.0 * v * c.h);
    EXPECT_NEAR(upper, 0.6 * rig.unit, 2.0 * v * c.h);
    EXPECT_GT(rig.coordinate(), lower - 0.01 * rig.unit);
    EXPECT_LT(rig.coordinate(), upper + 0.01 * rig.unit);
  }
}

TEST(HostJointSwitches, ADisabledJointsTargetsWaitWhateverTheOrderOfTheHostsCalls) {
  for (const Case& c : cases()) {
    for (int order = 0; order < 2; ++order) {
      SCOPED_TRACE(label(c) + (order == 0 ? ", disabled first" : ", velocity first"));
      Rig rig(c, 0.0);
      const double v = 0.5 * rig.unit;
      const double rigid = KyConstraint::sDefaultStiffness;
      rig.joint->setLockParameters(0, 0.0, 1e6 * c.mass * rig.unit, rigid, 0.0, 0.0);
      ASSERT_TRUE(rig.joint->setControl(0, KyConstraint::kControlLocked));
      rig.run(0.1, c.h);
      // Both the lock and a closing window are set moving, around the joint's disabling.
      if (order == 0) rig.joint->enable(false);
      rig.joint->setLockVelocity(0, v);
      rig.joint->setLowerLimit(0, -0.2 * rig.unit, v, 0.0, rigid, 0.0);
      rig.joint->setUpperLimit(0, 0.2 * rig.unit, v, 0.0, rigid, 0.0);
      rig.joint->setLimitsActive(0, true);
      if (order == 1) rig.joint->enable(false);
      rig.run(2.0, c.h);
      // Out of the solve: nothing travels, and the part at rest goes to sleep.
      EXPECT_EQ(rig.joint->getLockPosition(0), 0.0);
      EXPECT_EQ(rig.joint->getLimitPosition(0, KyConstraint::kLimitLower), -0.2 * rig.unit);
      EXPECT_FALSE(rig.part->isDynamicsAwake());
      // Back in, the targets travel from where they waited and carry the part along.
      rig.joint->enable(true);
      rig.run(1.0, c.h);
      FIG("%s, order %d: lock %.4f, lower limit %.4f, coordinate %.4f\n", label(c).c_str(), order,
          rig.joint->getLockPosition(0), rig.joint->getLimitPosition(0, KyConstraint::kLimitLower), rig.coordinate());
      EXPECT_NEAR(rig.joint->getLockPosition(0), v, 2.0 * v * c.h);
      EXPECT_NEAR(rig.joint->getLimitPosition(0, KyConstraint::kLimitLower), -0.2 * rig.unit + v, 2.0 * v * c.h);
      EXPECT_NEAR(rig.coordinate(), v, 0.01 * rig.unit);
    }
  }
}

// The joint's reading of its last step, all of it.
struct Reading {
  double partForce = 0.0, partTorque = 0.0, coordinateForce = 0.0, equations = 0.0;
};
Reading read(const KyConstraint* joint) {
  Reading r;
  double f[3], t[3];
  joint->getPartForce(0, f);
  joint->getPartTorque(0, t);
  r.partForce = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  r.partTorque = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  r.coordinateForce = std::fabs(joint->getCoordinateForce(0));
  for (int e = 0; e < 16; ++e) r.equations += std::fabs(joint->getConstraintEquationForce(e));
  return r;
}

TEST(HostJointSwitches, AJointOutOfTheSolveReadsNoForce) {
  const double g = 9.81;
  for (const Case& c : cases()) {
    SCOPED_TRACE(label(c));
    Rig rig(c, g);
    // Locked where it was built: the joint carries the weight (and, on the hinge, its moment).
    rig.joint->setLockParameters(0, 0.0, 1e6 * c.mass * g * c.size, KyConstraint::sDefaultStiffness, 0.0, 0.0);
    ASSERT_TRUE(rig.joint->setControl(0, KyConstraint::kControlLocked));
    rig.run(0.5, c.h);
    const double weight = c.mass * g;
    const Reading held = read(rig.joint);
    EXPECT_NEAR(held.partForce, weight, 0.02 * weight);
    EXPECT_GT(held.coordinateForce, 0.5 * weight * (c.hinge ? c.size : 1.0));

    for (int way = 0; way < 3; ++way) {
      // Disabled, taken out of its universe, or its part taken out: it carries nothing.
      const char* ways[3] = {"disabled", "removed", "part removed"};
      if (way == 0)
        rig.joint->enable(false);
      else if (way == 1)
        rig.universe->removeConstraint(rig.joint);
      else
        rig.universe->removePart(rig.part);
      const Reading now = read(rig.joint);
      rig.run(0.1, c.h);
      const Reading later = read(rig.joint);
      FIG("%s, %s: held %.4g N, then %.4g N, after 0.1 s %.4g N\n", label(c).c_str(), ways[way], held.partForce,
          now.partForce, later.partForce);
      for (const Reading& r : {now, later}) {
        EXPECT_EQ(r.partForce, 0.0);
        EXPECT_EQ(r.partTorque, 0.0);
        EXPECT_EQ(r.coordinateForce, 0.0);
        EXPECT_EQ(r.equations, 0.0);
      }
      // In the universe, the part falls.
      if (way < 2) {
        EXPECT_LT(rig.part->getLinearVelocity().z, -0.5 * g * 0.1);
      }
      // Back in the solve, it catches the part and carries its weight again.
      if (way == 0)
        rig.joint->enable(true);
      else if (way == 1)
        rig.universe->addConstraint(rig.joint);
      else
        rig.universe->addPart(rig.part);
      rig.part->setPosition(c.size, 0.0, 0.0);
      rig.part->setOrientationQuaternion(1.0, 0.0, 0.0, 0.0);
      rig.part->setLinearVelocity(Vec(0, 0, 0));
      rig.part->setAngularVelocity(Vec(0, 0, 0));
      rig.run(0.5, c.h);
      EXPECT_NEAR(read(rig.joint).partForce, weight, 0.02 * weight);
    }
  }
}

}  // namespace host_joint_switches

namespace host_joint_switches {

TEST(HostJointSwitches, AConeTurnedAwayFromASleepingBobTakesItBackInside) {
  const double g = 9.81, half = 0.3, tilt = 0.6;
  for (HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (const auto& ms : {std::make_pair(1.0, 1.0), std::make_pair(0.1, 5.0), std::make_pair(10.0, 0.2)})
        for (int slot = 0; slot < 2; ++slot) {
          const double m = ms.first, length = ms.second;
          char text[128];
          std::snprintf(text, sizeof(text), "%s at 1/%ld s, %g kg, %g m, cone axis of slot %d", KyTest::name(s),
                        std::lround(1.0 / h), m, length, slot);
          SCOPED_TRACE(text);
          Ky::KyUniverse* universe = KyTest::startHostUniverse(s, h, m * g, g);
          // A bob hung on a ball and socket, its swing kept within a cone about the downward line.
          const double i = 0.01 * m * length * length;
          const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
          auto* bob = new Ky::KyPart(m);
          bob->setMassAndInertia(m, inertia);
          bob->setPosition(0.0, 0.0, -length);
          universe->addPart(bob);
          const double origin[3] = {0.0, 0.0, 0.0}, down[3] = {0.0, 0.0, -1.0};
          universe->addConstraint(new Ky::KyBallAndSocket(bob, nullptr, origin, nullptr));
          auto* cone = new Ky::KyConeConstraint(bob, nullptr, down, down);
          cone->setHalfAngle(half);
          universe->addConstraint(cone);
          for (int n = 0; n < std::lround(5.0 / h) && bob->isDynamicsAwake(); ++n) Ky::KyFrame::instance()->step();
          ASSERT_FALSE(bob->isDynamicsAwake());
          // The host turns the cone, on the world's side or the bob's: the bob is now outside it.
          const double world[3] = {std::sin(tilt), 0.0, -std::cos(tilt)};
          const double own[3] = {-std::sin(tilt), 0.0, -std::cos(tilt)};
          if (slot == 1)
            cone->setAxis2(world);
          else
            cone->setAxis1(own);
          for (long n = std::lround(2.0 / h); n > 0; --n) Ky::KyFrame::instance()->step();
          const Vec at = bob->getPosition();
          const double fromVertical = std::atan2(at.x, -at.z);
          FIG("%s: bob %.4f rad off the vertical\n", text, fromVertical);
          // Back inside: within the half angle of the turned axis, tilt - half off the vertical.
          EXPECT_NEAR(fromVertical, tilt - half, 0.02);
          Ky::KyFrame::release();
        }
}

}  // namespace host_joint_switches

namespace host_joint_switches {

// A rod held up by a screw on a locked nut, left to fall asleep; then the host lowers the screw's
// torque bounds below what the rod's weight needs, or gives it a differential.
TEST(HostJointSwitches, AScrewsNewBoundsOrDifferentialMoveARestingRod) {
  const double g = 9.81;
  for (HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (const auto& ms : {std::make_pair(1.0, 1.0), std::make_pair(0.1, 5.0), std::make_pair(10.0, 0.2)})
        for (int change = 0; change < 2; ++change) {
          const double m = ms.first, size = ms.second;
          char text[128];
          std::snprintf(text, sizeof(text), "%s at 1/%ld s, %g kg, %g m, %s", KyTest::name(s), std::lround(1.0 / h),
                        m, size, change == 0 ? "bounds lowered" : "differential given");
          SCOPED_TRACE(text);
          Ky::KyUniverse* universe = KyTest::startHostUniverse(s, h, m * g, g);
          const double i = m * size * size;
          const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
          Ky::KyPart* parts[2];
          for (int k = 0; k < 2; ++k) {
            parts[k] = new Ky::KyPart(m);
            parts[k]->setMassAndInertia(m, inertia);
            parts[k]->setLinearVelocityDamping(0.0);
            parts[k]->setAngularVelocityDamping(0.0);
            parts[k]->setPosition(0.0, k * size, 0.0);
            universe->addPart(parts[k]);
          }
          Ky::KyPart* nut = parts[0];
          Ky::KyPart* rod = parts[1];
          const double up[3] = {0.0, 0.0, 1.0}, origin[3] = {0.0, 0.0, 0.0}, side[3] = {0.0, size, 0.0};
          auto* hinge = new Ky::KyHinge(nut, nullptr, origin, up);
          hinge->setControl(0, KyConstraint::kControlLocked);
          universe->addConstraint(hinge);
          universe->addConstraint(new Ky::KyPrismatic(rod, nullptr, side, up));
          // A turn of the nut moves the rod by a fifth of the size.
          const double ratio = 2.0 * 3.14159265358979 / (0.2 * size);
          auto* screw = new Ky::KyScrewJoint(nut, rod, ratio, up);
          universe->addConstraint(screw);
          for (int n = 0; n < std::lround(5.0 / h) && rod->isDynamicsAwake(); ++n) Ky::KyFrame::instance()->step();
          ASSERT_FALSE(rod->isDynamicsAwake());
          const double z0 = rod->getPosition().z;
          const double t = 0.5;
          double expected = 0.0;  // the rod's speed after t, up positive
          if (change == 0) {
            // Half of what the weight needs: the rod slips at half of g.
            const double bound = 0.5 * m * g / ratio;
            screw->setMaxTorque(bound);
            screw->setMinTorque(-bound);
            expected = -0.5 * g * t;
          } else {
            const double speed = 0.5 * size;
            screw->setDifferential(speed * ratio);
            expected = -speed;
          }
          for (long n = std::lround(t / h); n > 0; --n) Ky::KyFrame::instance()->step();
          const double v = rod->getLinearVelocity().z;
          FIG("%s: rod at %.4f m/s (%.4f), moved %.4f m\n", text, v, expected, rod->getPosition().z - z0);
          EXPECT_NEAR(v, expected, 0.05 * std::fabs(expected));
          Ky::KyFrame::release();
        }
}

}  // namespace host_joint_switches
