// A wheel constraint's soft directions, seen from the host: a steady push along the wheel's
// longitudinal axis or a steady torque about it holds the wheel off by push / stiffness, on every
// solver and step, while the directions left rigid stay put.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"
#include "Ky/drives/KyWheelConstraint.h"
#include "../fixtures/host_solvers.h"

namespace {

using Ky::KyPart;
using Ky::KyWheelConstraint;
using KyTest::HostSolver;
using Vec = KyMath::Vector3T<double>;

struct Mount {
  Vec up, side;  // steering axis and spin axis; the longitudinal axis is up x side
};

Vec cross(const Vec& a, const Vec& b) { return Vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
double dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The wheel's turn about a unit axis, from its orientation quaternion.
double turnAbout(const KyPart* part, const Vec& axis) {
  double q[4];
  part->getOrientationQuaternion(q);
  return 2.0 * std::atan2(q[1] * axis.x + q[2] * axis.y + q[3] * axis.z, q[0]);
}

enum class Soft { kLongitudinal, kRoll };

TEST(WheelConstraintSoftness, ALongitudinalPushAndARollTorqueDeflectTheWheelByLoadOverStiffness) {
  const Mount mounts[] = {{Vec(0, 0, 1), Vec(0, 1, 0)}, {Vec(0, 1, 0), Vec(0.6, 0, 0.8)}};
  for (HostSolver solver : KyTest::kHostSolvers)
    for (double h : {1.0 / 60, 1.0 / 240})
      for (double mass : {2.0, 20.0, 200.0})
        for (const Mount& mount : mounts)
          for (Soft soft : {Soft::kLongitudinal, Soft::kRoll}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << " h=1/" << std::lround(1 / h) << " m=" << mass
                                            << " up=(" << mount.up.x << "," << mount.up.y << "," << mount.up.z
                                            << ") " << (soft == Soft::kLongitudinal ? "longitudinal" : "roll"));
            Ky::KyUniverse* universe = KyTest::startHostUniverse(solver, h, mass, 0.0);
            KyPart* vehicle = KyTest::addStaticPart(universe, 1000.0);
            const double inertia = 0.1 * mass;
            KyPart* wheel = KyTest::addRoundPart(universe, mass, inertia);
            const double at[3] = {0, 0, 0}, up[3] = {mount.up.x, mount.up.y, mount.up.z},
                         side[3] = {mount.side.x, mount.side.y, mount.side.z};
            auto* joint = new KyWheelConstraint(vehicle, wheel, at, up, side);
            universe->addConstraint(joint);
            const Vec along = cross(mount.up, mount.side);
            // Half a second a swing, critically damped: settled well within two seconds.
            const double w = 4.0 * M_PI;
            const double inert = soft == Soft::kLongitudinal ? mass : inertia;
            const double k = inert * w * w, c = 2.0 * inert * w;
            if (soft == Soft::kLongitudinal)
              joint->setLongitudinalParams(k, c);
            else
              joint->setRollParams(k, c);
            double damping = 0, stiffness = 0;
            if (soft == Soft::kLongitudinal)
              joint->getLongitudinalParams(damping, stiffness);
            else
              joint->getRollParams(damping, stiffness);
            EXPECT_DOUBLE_EQ(stiffness, k);
            EXPECT_EQ(damping, c);
            const double load = 0.02 * k;  // deflects 0.02
            for (int i = 0; i < std::lround(2.0 / h); ++i) {
              if (soft == Soft::kLongitudinal)
                wheel->addForce(along * load);
              else
                wheel->addTorque(along * load);
              Ky::KyFrame::instance()->step();
            }
            const Vec p = wheel->getPosition();
            if (soft == Soft::kLongitudinal) {
              EXPECT_NEAR(dot(p, along), 0.02, 0.02 * 0.02);
              EXPECT_NEAR(turnAbout(wheel, along), 0.0, 1e-3);
            } else {
              EXPECT_NEAR(turnAbout(wheel, along), 0.02, 0.02 * 0.02);
              EXPECT_NEAR(dot(p, along), 0.0, 1e-4);
            }
            // The locked vertical and lateral travel and the steering stay where they were.
            EXPECT_NEAR(dot(p, mount.up), 0.0, 1e-4);
            EXPECT_NEAR(dot(p, mount.side), 0.0, 1e-4);
            EXPECT_NEAR(turnAbout(wheel, mount.up), 0.0, 1e-3);
            delete joint;
          }
  Ky::KyFrame::release();
}

}  // namespace
