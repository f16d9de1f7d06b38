// Meshed contact gears as a host builds them, at the default contact tolerance: spur, inner, bevel
// and rack pairs of ratios 0.5 to 4, masses 0.1 to 10 times, at 1/60 and 1/240 s on each solver,
// the gear added before or after the joints that carry the gears. The joints' give is no
// separation of the teeth: the pair stays engaged at every step and the mate runs at the ratio.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"
#include "Ky/Ky.h"

namespace hostgearsmeshed {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
const int kAngle = Ky::KyHinge::kAngularCoordinate;

enum class Mesh { kSpur, kInner, kBevel, kRack };
const char* name(Mesh m) {
  switch (m) {
    case Mesh::kSpur: return "spur";
    case Mesh::kInner: return "inner";
    case Mesh::kBevel: return "bevel";
    case Mesh::kRack: return "rack";
  }
  return "";
}

// A pinion of radius r0 on a motorised hinge about z drives a mate of radius ratio r0 (a rack of
// that half-width on a prismatic joint along x), braked by a slipping motor. Without gravity.
struct MeshedPair {
  static constexpr double kR0 = 0.05, kW = 4.0;
  MeshedPair(Solver s, double h, double m, Mesh mesh, double ratio, bool gearFirst) : mesh(mesh) {
    u = KyTest::startHostUniverse(s, h, m * 9.81, 9.81);
    u->setGravity(0.0, 0.0, 0.0);
    r1 = ratio * kR0;
    Vec at(kR0 + r1, 0, 0), axis(0, 0, 1);
    if (mesh == Mesh::kInner) at = Vec(r1 - kR0, 0, 0);
    if (mesh == Mesh::kBevel) at = Vec(kR0, 0, r1), axis = Vec(1, 0, 0);
    if (mesh == Mesh::kRack) at = Vec(0, -(kR0 + r1), 0), axis = Vec(1, 0, 0);
    driver = KyTest::addAwakeBody(u, m, 0.5 * m * kR0 * kR0, Vec(0, 0, 0));
    mate = KyTest::addAwakeBody(u, m, 0.5 * m * r1 * r1, at);
    const double z[3] = {0, 0, 1}, o[3] = {0, 0, 0}, p1[3] = {at.x, at.y, at.z}, a1[3] = {axis.x, axis.y, axis.z};
    drive.reset(new Ky::KyHinge(driver, nullptr, o, z));
    if (mesh == Mesh::kRack) {
      held.reset(new Ky::KyPrismatic(mate, nullptr, p1, a1));
      coordinate = Ky::KyPrismatic::kLinearCoordinate;
    } else {
      held.reset(new Ky::KyHinge(mate, nullptr, p1, a1));
    }
    gear.reset(new Ky::KyContactGear(driver, mate, kR0, r1, 0, 0, 1, a1[0], a1[1], a1[2]));
    if (mesh == Mesh::kRack) gear->setGearType(1, Ky::KyContactGear::kLinearGear);
    if (gearFirst) u->addConstraint(gear.get());
    u->addConstraint(drive.get());
    u->addConstraint(held.get());
    if (!gearFirst) u->addConstraint(gear.get());
    drive->setControl(kAngle, Ky::KyConstraint::kControlMotorized);
    drive->setMotorParameters(kAngle, kW, 1e4 * m, 0.0);
    held->setControl(coordinate, Ky::KyConstraint::kControlMotorized);
    held->setMotorParameters(coordinate, 0.0, 2.0 * m * (mesh == Mesh::kRack ? 1.0 : r1), 0.0);
  }
  ~MeshedPair() {
    u->removeConstraint(gear.get());
    u->removeConstraint(held.get());
    u->removeConstraint(drive.get());
    Ky::KyFrame::release();
  }
  double mateSpeed() const { return mesh == Mesh::kRack ? kW * kR0 : kW * kR0 / r1; }
  Mesh mesh;
  double r1 = 0.0;
  int coordinate = kAngle;
  Ky::KyUniverse* u = nullptr;
  Ky::KyPart* driver = nullptr;
  Ky::KyPart* mate = nullptr;
  std::unique_ptr<Ky::KyHinge> drive;
  std::unique_ptr<Ky::KyConstraint> held;
  std::unique_ptr<Ky::KyContactGear> gear;
};

TEST(HostContactGearsMeshed, EveryPairStaysEngagedAtTheDefaultToleranceAndHoldsItsRatioOnEachSolver) {
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {0.1, 1.0, 10.0})
        for (Mesh mesh : {Mesh::kSpur, Mesh::kInner, Mesh::kBevel, Mesh::kRack})
          for (double ratio : {0.5, 2.0, 4.0})
            for (bool gearFirst : {false, true}) {
              if (mesh == Mesh::kInner && ratio < 1.0) continue;  // a ring smaller than its pinion
              SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m
                                              << " kg, " << name(mesh) << " ratio " << ratio
                                              << (gearFirst ? ", gear first" : ", joints first"));
              MeshedPair pair(s, h, m, mesh, ratio, gearFirst);
              const int spinUp = static_cast<int>(std::lround(0.5 / h));
              int dropped = 0;
              double worst = 0.0;
              const double speed = pair.mateSpeed();
              for (int i = 0; i < 2 * spinUp; ++i) {
                KyTest::runSteps(1);
                if (!pair.gear->getGearsConnected()) ++dropped;
                if (i >= spinUp)
                  worst = std::fmax(worst, std::fabs(std::fabs(pair.held->getCoordinateVelocity(pair.coordinate)) - speed));
              }
              EXPECT_EQ(dropped, 0);
              EXPECT_LT(worst, 0.01 * speed);
            }
}

// The same pairs on the iterative solver, whose joints give most, the gear disabled for a quarter
// second while the pinion turns on and then enabled again: the teeth mesh anew where the gears
// stand, and the mate runs at the ratio within half a second.
TEST(HostContactGearsMeshed, APairEnabledAgainMeshesAnewAtTheDefaultTolerance) {
  for (double h : KyTest::kHostSteps)
    for (double m : {0.1, 10.0})
      for (Mesh mesh : {Mesh::kSpur, Mesh::kInner, Mesh::kBevel, Mesh::kRack})
        for (double ratio : {2.0, 4.0}) {
          SCOPED_TRACE(testing::Message() << "1/" << std::lround(1 / h) << " s, " << m << " kg, " << name(mesh)
                                          << " ratio " << ratio);
          MeshedPair pair(Solver::kIterative, h, m, mesh, ratio, false);
          const int quarter = static_cast<int>(std::lround(0.25 / h));
          KyTest::runSteps(2 * quarter);
          pair.gear->enable(false);
          KyTest::runSteps(quarter);
          pair.gear->enable(true);
          int dropped = 0;
          for (int i = 0; i < 2 * quarter; ++i) {
            KyTest::runSteps(1);
            if (!pair.gear->getGearsConnected()) ++dropped;
          }
          EXPECT_EQ(dropped, 0);
          const double speed = pair.mateSpeed();
          EXPECT_NEAR(std::fabs(pair.held->getCoordinateVelocity(pair.coordinate)), speed, 0.01 * speed);
        }
}

// A planet of radius 0.1 hinged to a carrier that its motor turns at w about z, meshed with a
// fixed sun of radius 0.3 (or inside a fixed ring of that radius) given as the world's gear, first
// or second, and braked on its hinge. The planet's centre drifts off its circle within each step
// by tenths of a millimetre at 1/60 s: it stays meshed, spinning at w (1 + R / r) round the sun and
// w (1 - R / r) inside the ring; the gear disabled for a quarter second and enabled again while
// the carrier turns on, it meshes again at once.
TEST(HostContactGearsMeshed, APlanetRevolvingRoundAFixedSunOrInsideAFixedRingStaysMeshedOnEachSolver) {
  const double R = 0.3, r = 0.1;
  const int a = Ky::KyHinge::kAngularCoordinate;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {0.1, 10.0})
        for (double w : {0.5, 1.0})
          for (bool inner : {false, true})
            for (bool worldFirst : {false, true}) {
              SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m << " kg, "
                                              << w << " rad/s, " << (inner ? "ring" : "sun")
                                              << (worldFirst ? " first" : " second"));
              const double at = inner ? R - r : R + r;
              Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, m * 9.81, 9.81);
              u->setGravity(0.0, 0.0, 0.0);
              Ky::KyPart* carrier = KyTest::addAwakeBody(u, m, 0.1 * m, Vec(0.5 * at, 0, 0));
              Ky::KyPart* planet = KyTest::addAwakeBody(u, m, 0.5 * m * r * r, Vec(at, 0, 0));
              const double z[3] = {0, 0, 1}, o[3] = {0, 0, 0}, c[3] = {at, 0, 0};
              Ky::KyHinge arm(carrier, nullptr, o, z), axle(planet, carrier, c, z);
              std::unique_ptr<Ky::KyContactGear> gear(worldFirst
                                                          ? new Ky::KyContactGear(nullptr, planet, R, r, 0, 0, 1, 0, 0, 1)
                                                          : new Ky::KyContactGear(planet, nullptr, r, R, 0, 0, 1, 0, 0, 1));
              u->addConstraint(&arm);
              u->addConstraint(&axle);
              u->addConstraint(gear.get());
              arm.setControl(a, Ky::KyConstraint::kControlMotorized);
              arm.setMotorParameters(a, w, 1e4 * m, 0.0);
              axle.setControl(a, Ky::KyConstraint::kControlMotorized);
              axle.setMotorParameters(a, 0.0, 0.1 * m * r, 0.0);
              const double spin = inner ? w * (1.0 - R / r) : w * (1.0 + R / r);
              const int n = static_cast<int>(std::lround(0.5 / h));
              // Steps: those at whose end the gears were apart, and the worst spin after `settle`.
              auto run = [&](int settle) {
                int dropped = 0;
                double worst = 0.0;
                for (int i = 0; i < n; ++i) {
                  KyTest::runSteps(1);
                  if (!gear->getGearsConnected()) ++dropped;
                  if (i >= settle) worst = std::fmax(worst, std::fabs(planet->getAngularVelocity().z - spin));
                }
                EXPECT_EQ(dropped, 0);
                EXPECT_LT(worst, 0.01 * std::fabs(spin));
              };
              run(n / 2);
              gear->enable(false);
              KyTest::runSteps(n / 2);
              gear->enable(true);
              run(n / 4);  // the iterative sweeps bring the braked planet back up over a few steps
              u->removeConstraint(gear.get());
              u->removeConstraint(&axle);
              u->removeConstraint(&arm);
              Ky::KyFrame::release();
            }
}

}  // namespace
}  // namespace hostgearsmeshed
