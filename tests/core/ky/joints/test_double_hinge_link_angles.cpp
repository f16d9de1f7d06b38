// The double hinge's torsion and wheel coordinates are the direction of its link in part 0's and
// in part 1's frame. Their velocities are the rates of those angles, whatever the parts' turns and
// wherever the hinge points sit on them, and a limit that bounces the link back gives it back no
// more speed than it came with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "Ky/Ky.h"
#include "Ky/joints/KyDoubleHinge.h"
#include "../fixtures/host_solvers.h"

namespace double_hinge_link_angles {
namespace {

using Ky::KyConstraint;
using Ky::KyDoubleHinge;
using Ky::KyPart;
using Vec = KyMath::Vector3T<double>;

struct Motion {
  double p[3], q[4], v[3], w[3];
};

// Moves a part along its velocities for dt: its centre of mass by v dt, its turn by w dt.
void advance(KyPart* part, const Motion& m, double dt) {
  double q[4];
  const double* w = m.w;
  // q + dt/2 (0, w) q
  q[0] = m.q[0] - 0.5 * dt * (w[0] * m.q[1] + w[1] * m.q[2] + w[2] * m.q[3]);
  q[1] = m.q[1] + 0.5 * dt * (w[0] * m.q[0] + w[1] * m.q[3] - w[2] * m.q[2]);
  q[2] = m.q[2] + 0.5 * dt * (w[1] * m.q[0] + w[2] * m.q[1] - w[0] * m.q[3]);
  q[3] = m.q[3] + 0.5 * dt * (w[2] * m.q[0] + w[0] * m.q[2] - w[1] * m.q[1]);
  const Vec com = part->getCOMPositionAbsolute();
  const Vec arm(m.p[0] - com.x, m.p[1] - com.y, m.p[2] - com.z);
  const Vec wv(w[0], w[1], w[2]);
  const Vec move = Vec(m.v[0], m.v[1], m.v[2]) + wv.cross(arm);
  part->setOrientationQuaternion(q);
  part->setPosition(m.p[0] + dt * move.x, m.p[1] + dt * move.y, m.p[2] + dt * move.z);
}

TEST(DoubleHingeLinkAngles, EachCoordinateVelocityIsTheRateOfItsPosition) {
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const auto r = [&] { return uniform(rng); };
  // Slot 1: a second moving part, a static part or the world.
  for (int other = 0; other < 3; ++other)
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(testing::Message() << (other == 0 ? "two parts" : other == 1 ? "static part" : "world")
                                      << ", trial " << trial);
      Ky::KyUniverse* u = KyTest::startHostUniverse(KyTest::HostSolver::kDirect, 1.0 / 60, 1.0, 0.0);
      KyPart* parts[2] = {KyTest::addRoundPart(u, 1.0 + r() * 0.5, 0.2), nullptr};
      if (other == 0) parts[1] = KyTest::addRoundPart(u, 2.0, 0.3);
      if (other == 1) parts[1] = KyTest::addStaticPart(u, 1.0);
      Motion m[2];
      for (int s = 0; s < 2; ++s) {
        if (!parts[s]) continue;
        double n = 0.0;
        for (double& c : m[s].q) {
          c = r();
          n += c * c;
        }
        for (double& c : m[s].q) c /= std::sqrt(n);
        for (int i = 0; i < 3; ++i) {
          m[s].p[i] = r();
          m[s].v[i] = parts[s]->getControl() == KyPart::kStatic ? 0.0 : 2.0 * r();
          m[s].w[i] = parts[s]->getControl() == KyPart::kStatic ? 0.0 : 3.0 * r();
        }
        parts[s]->setCOMOffset(0.2 * r(), 0.2 * r(), 0.2 * r());
        parts[s]->setOrientationQuaternion(m[s].q);
        parts[s]->setPosition(m[s].p);
      }
      // Hinge points off the parts' centres, a link across the axis.
      const double axis[3] = {r(), r(), 1.0}, p0[3] = {r(), r(), r()};
      double p1[3] = {p0[0] + 0.5, p0[1] - 0.3, p0[2]};
      const double along = ((p1[0] - p0[0]) * axis[0] + (p1[1] - p0[1]) * axis[1]) /
                           (axis[0] * axis[0] + axis[1] * axis[1] + 1.0);
      for (int i = 0; i < 3; ++i) p1[i] -= along * axis[i];
      KyDoubleHinge joint(parts[0], parts[1], p0, p1, axis, nullptr);
      u->addConstraint(&joint);
      // One step puts the parts in the solver; then each is given its pose and velocities.
      Ky::KyFrame::instance()->step();
      for (int s = 0; s < 2; ++s) {
        if (!parts[s] || parts[s]->getControl() == KyPart::kStatic) continue;
        parts[s]->setOrientationQuaternion(m[s].q);
        parts[s]->setPosition(m[s].p);
        parts[s]->setLinearVelocity(Vec(m[s].v[0], m[s].v[1], m[s].v[2]));
        parts[s]->setAngularVelocity(Vec(m[s].w[0], m[s].w[1], m[s].w[2]));
      }
      for (int s = 0; s < 2; ++s)
        if (parts[s]) {
          const Vec v = parts[s]->getLinearVelocity(), w = parts[s]->getAngularVelocity();
          m[s].v[0] = v.x, m[s].v[1] = v.y, m[s].v[2] = v.z;
          m[s].w[0] = w.x, m[s].w[1] = w.y, m[s].w[2] = w.z;
          parts[s]->getOrientationQuaternion(m[s].q);
          parts[s]->getPosition(m[s].p);
        }
      const int coordinates[3] = {KyDoubleHinge::kDistanceCoordinate, KyDoubleHinge::kTorsionCoordinate,
                                  KyDoubleHinge::kWheelCoordinate};
      double before[3], velocity[3];
      for (int i : coordinates) {
        before[i] = joint.recalculateCoordinateCurrentPosition(i);
        velocity[i] = joint.recalculateCoordinateVelocity(i);
      }
      const double dt = 1e-6;
      for (int s = 0; s < 2; ++s)
        if (parts[s] && parts[s]->getControl() != KyPart::kStatic) advance(parts[s], m[s], dt);
      for (int i : coordinates) {
        const double rate = (joint.recalculateCoordinateCurrentPosition(i) - before[i]) / dt;
        EXPECT_NEAR(velocity[i], rate, 1e-4 * std::max(1.0, std::fabs(rate))) << "coordinate " << i;
      }
      u->removeConstraint(&joint);
      Ky::KyFrame::release();
    }
}

// A link swinging about the world at its first hinge point, the bob turning freely about the
// second, held between limits that return all the speed they meet. The measured angle is the
// torsion when the world takes part 0's place, the wheel when it takes part 1's.
TEST(DoubleHingeLinkAngles, AnElasticLimitGivesTheLinkBackNoMoreSpeedThanItMet) {
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : {1.0 / 60, 1.0 / 120, 1.0 / 240})
      for (double mass : {0.1, 1.0, 10.0})
        for (double spin : {-10.0, 0.0, 10.0})
          for (int coordinate : {KyDoubleHinge::kTorsionCoordinate, KyDoubleHinge::kWheelCoordinate}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << " 1/" << std::lround(1 / h) << " s, bob "
                                            << mass << " kg spinning " << spin << " rad/s, coordinate "
                                            << coordinate);
            Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, mass, 0.0);
            KyPart* bob = KyTest::addRoundPart(u, mass, 0.05 * mass);
            bob->setPosition(0.0, 0.5, 0.0);
            // The bob's hinge point lies 0.2 m from its centre, on the link.
            const double pivot[3] = {0, 0, 0}, hinge[3] = {0, 0.3, 0}, z[3] = {0, 0, 1};
            KyDoubleHinge joint(coordinate == KyDoubleHinge::kTorsionCoordinate ? nullptr : bob,
                                coordinate == KyDoubleHinge::kTorsionCoordinate ? bob : nullptr,
                                coordinate == KyDoubleHinge::kTorsionCoordinate ? pivot : hinge,
                                coordinate == KyDoubleHinge::kTorsionCoordinate ? hinge : pivot, z, nullptr);
            joint.setControl(KyDoubleHinge::kDistanceCoordinate, KyConstraint::kControlLocked);
            u->addConstraint(&joint);
            // The link turns at -w about z; the bob turns at -w + spin about its hinge point.
            const double w = 1.0 / 0.3, turn = -w + spin;
            bob->setAngularVelocity(Vec(0, 0, turn));
            bob->setLinearVelocity(Vec(0.3 * w - 0.2 * turn, 0, 0));
            const double start = joint.recalculateCoordinateCurrentPosition(coordinate);
            const double lower = start - 0.3, upper = start + 0.3;
            joint.setLimitPositions(coordinate, lower, upper);
            for (KyConstraint::LimitEnum side : {KyConstraint::kLimitLower, KyConstraint::kLimitUpper})
              joint.setLimitRestitution(coordinate, side, 1.0);
            joint.setLimitsActive(coordinate, true);
            const double e0 = bob->getKineticEnergy();
            double highest = e0, beyond = 0.0;
            for (int k = 0; k < std::lround(1.0 / h); ++k) {
              Ky::KyFrame::instance()->step();
              highest = std::max(highest, bob->getKineticEnergy());
              const double p = joint.getCoordinateCurrentPosition(coordinate);
              beyond = std::max(beyond, std::max(lower - p, p - upper));
            }
            EXPECT_LE(highest, 1.01 * e0) << "kinetic energy";
            EXPECT_LT(beyond, 0.05) << "angle past a limit";
            u->removeConstraint(&joint);
            Ky::KyFrame::release();
          }
}

}  // namespace
}  // namespace double_hinge_link_angles
