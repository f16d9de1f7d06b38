// Hinges judged by their motion: a door swinging as a physical pendulum, a motor spinning a
// plate up to speed, and a lock holding or slipping under a torque.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/constraints/KyConstraintFriction.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "../fixtures/manual_step_util.h"

namespace {

using Ky::KyConstraint;
using Ky::KyHinge;
using Ky::KyPart;
using Ky::KyTransform;
using Vec = KyMath::Vector3T<double>;

constexpr double kH = 1.0 / 60.0;

// One step of the universe's world in the order the universe runs it.
using ManualStep::stepWorld;

class HingePhysics : public ::testing::Test {
 protected:
  KyPart* addPart(double mass, const double inertia[3][3]) {
    KyPart* p = new KyPart(mass);
    p->setMassAndInertia(mass, inertia);
    p->setLinearVelocityDamping(0.0);
    p->setAngularVelocityDamping(0.0);
    universe.addPart(p);
    parts.push_back(p);
    return p;
  }
  ~HingePhysics() override {
    delete hinge;
    for (KyPart* p : parts) {
      universe.removePart(p);
      delete p;
    }
  }
  // The angle of the part's x axis about world z.
  static double angleAboutZ(const KyPart* p) {
    const double* m = p->getTransform().data();
    return std::atan2(m[1], m[0]);
  }

  Ky::KyUniverse universe;
  std::vector<KyPart*> parts;
  KyHinge* hinge = nullptr;
};

TEST_F(HingePhysics, ADoorSwingsWithThePendulumPeriodAndStaysOnItsAxis) {
  // 1 x 2 x 0.05 m, 20 kg, hinged to the world along its 2 m edge (world z through the origin);
  // gravity 0.3 rad off the axis.
  const double m = 20.0, w = 1.0, height = 2.0, t = 0.05, g = 9.81, tilt = 0.3;
  const double inertia[3][3] = {{m * (t * t + height * height) / 12, 0, 0},
                                {0, m * (w * w + height * height) / 12, 0},
                                {0, 0, m * (w * w + t * t) / 12}};
  ZandWorldSetGravity(universe.getZandWorld(), 0.0, -g * std::sin(tilt), -g * std::cos(tilt));
  KyPart* door = addPart(m, inertia);
  // At rest the door hangs along -y; released 0.1 rad from there. Its local x runs from the
  // hinge edge to the centre.
  const double a0 = 0.1;
  const Vec u(std::sin(a0), -std::cos(a0), 0.0);
  KyTransform pose = KyTransform::createIdentity();
  pose.setRotation(u, Vec(0, 0, 1).cross(u), Vec(0, 0, 1));
  pose.setTranslation(u * (0.5 * w));
  door->setTransform(pose);
  const double origin[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  hinge = new KyHinge(door, nullptr, origin, axis);
  universe.addConstraint(hinge);
  ASSERT_TRUE(hinge->isEnabledInternal());

  const double d = 0.5 * w;
  const double iAxis = inertia[2][2] + m * d * d;
  const double expected = 2 * M_PI * std::sqrt(iAxis / (m * g * d * std::sin(tilt)));
  std::vector<double> crossings;  // upward zero crossings of the swing angle from the rest line
  double previous = angleAboutZ(door) + M_PI / 2;
  double worstOffAxis = 0.0, worstTilt = 0.0;
  const int steps = static_cast<int>(10.0 / kH);
  for (int n = 1; n <= steps; ++n) {
    stepWorld(universe);
    const double angle = angleAboutZ(door) + M_PI / 2;
    if (previous < 0.0 && angle >= 0.0) crossings.push_back((n - 1 + previous / (previous - angle)) * kH);
    previous = angle;
    // The hinge edge: the door's points at local (-w/2, 0, +-h/2) stay on world z.
    const KyTransform& tr = door->getTransform();
    const double* q = tr.data();
    for (double z : {-height / 2, height / 2}) {
      const double x = q[0] * (-d) + q[8] * z + q[12];
      const double y = q[1] * (-d) + q[9] * z + q[13];
      worstOffAxis = std::max(worstOffAxis, std::hypot(x, y));
    }
    worstTilt = std::max(worstTilt, std::acos(std::min(1.0, q[10])));
  }
  ASSERT_GE(crossings.size(), 3u);
  const double period = (crossings.back() - crossings.front()) / (crossings.size() - 1);
  EXPECT_NEAR(period, expected, 0.01 * expected);
  EXPECT_NEAR(expected, 3.02, 0.01);
  EXPECT_LT(worstOffAxis, 1e-4);
  EXPECT_LT(worstTilt, 1e-4);
}

class PlateOnAMotor : public HingePhysics {
 protected:
  void SetUp() override {
    ZandWorldSetGravity(universe.getZandWorld(), 0.0, 0.0, 0.0);
    const double inertia[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    plate = addPart(6.0, inertia);
    const double origin[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
    hinge = new KyHinge(plate, nullptr, origin, axis);
    universe.addConstraint(hinge);
  }
  KyPart* plate = nullptr;
};

TEST_F(PlateOnAMotor, AMotorAcceleratesAtItsForceUpToItsSpeed) {
  hinge->setMotorParameters(KyHinge::kAngularCoordinate, 2.0, 1.0, 0.0);
  ASSERT_TRUE(hinge->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized));
  int n = 0;
  for (; n < 60; ++n) stepWorld(universe);
  EXPECT_NEAR(std::fabs(plate->getAngularVelocity().z), 1.0, 0.02);
  for (; n < 180; ++n) stepWorld(universe);
  for (; n < 240; ++n) {
    stepWorld(universe);
    ASSERT_NEAR(std::fabs(plate->getAngularVelocity().z), 2.0, 1e-3) << n;
  }
  // The body turns about the axis only.
  EXPECT_NEAR(plate->getAngularVelocity().x, 0.0, 1e-9);
  EXPECT_NEAR(plate->getLinearVelocity().norm(), 0.0, 1e-9);
}

TEST_F(PlateOnAMotor, ALockHoldsBelowItsForceAndSlipsAbove) {
  hinge->setLockParameters(KyHinge::kAngularCoordinate, 0.0, 10.0, KyConstraint::sDefaultStiffness, 0.0, 0.0);
  ASSERT_TRUE(hinge->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlLocked));
  for (int n = 0; n < 60; ++n) {
    plate->addTorque(Vec(0, 0, 9.0));
    stepWorld(universe);
    ASSERT_NEAR(angleAboutZ(plate), 0.0, 1e-6) << n;
  }
  EXPECT_NEAR(std::fabs(hinge->getCoordinateForce(KyHinge::kAngularCoordinate)), 9.0, 1e-6);

  for (int n = 0; n < 60; ++n) {
    plate->addTorque(Vec(0, 0, 11.0));
    stepWorld(universe);
  }
  EXPECT_NEAR(std::fabs(angleAboutZ(plate)), 0.5, 0.025);
}

TEST_F(HingePhysics, SettersAndASteadyStepAllocateNothing) {
  const double inertia[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::vector<KyHinge*> chain;
  KyPart* previous = nullptr;
  for (int k = 0; k < 8; ++k) {
    KyPart* link = addPart(1.0, inertia);
    link->setPosition(k, 0, 0);
    const double at[3] = {k - 0.5, 0, 0}, axis[3] = {0, 0, 1};
    chain.push_back(new KyHinge(link, previous, at, axis));
    universe.addConstraint(chain.back());
    previous = link;
  }
  for (int n = 0; n < 30; ++n) stepWorld(universe);  // pools and lists reach their size

  KyTest::MemoryApiCounter table;
  EXPECT_EQ(KyTest::steadyHeapCalls([&] {
              for (KyHinge* h : chain) {
                h->setMotorParameters(KyHinge::kAngularCoordinate, 0.5, 2.0, 0.0);
                h->setControl(KyHinge::kAngularCoordinate, KyConstraint::kControlMotorized);
                h->setLimitPositions(KyHinge::kAngularCoordinate, -1, 1);
                h->setLimitsActive(KyHinge::kAngularCoordinate, true);
                h->getFriction(0, false)->setMaxForce(0.1);
              }
              for (int n = 0; n < 30; ++n) stepWorld(universe);
            }),
            0u);
  EXPECT_EQ(table.allocations(), 0u);
  for (KyHinge* h : chain) delete h;
}

}  // namespace
