// Gear trains as a host builds them, through the public headers only, under each solver at 1/60
// and 1/240 s, masses 0.3 to 3 times: meshed contact gears of every kind (spur, inner, rack, bevel,
// worm) drive a braked mate at their ratio with the teeth force the brake needs and hold it still
// under a torque without creeping; a planet meshed by a gear ratio in engage mode turns round a
// held sun at the ratio of the revolving mesh in each update mode; a gear ratio keeps its hold on a
// turntable whose load merges with it and lets go.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../fixtures/host_solvers.h"
#include "../fixtures/host_turntable.h"
#include "../fixtures/undamped_body.h"
#include "Ky/Ky.h"

namespace hostgeartrains {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
const int kAngle = Ky::KyHinge::kAngularCoordinate;

using KyTest::runSteps;

enum class Mesh { kSpur, kInner, kRack, kBevel, kWorm };
const char* name(Mesh m) {
  switch (m) {
    case Mesh::kSpur: return "spur";
    case Mesh::kInner: return "inner";
    case Mesh::kRack: return "rack";
    case Mesh::kBevel: return "bevel";
    case Mesh::kWorm: return "worm";
  }
  return "";
}

// A driver of radius r0 on a hinge (about z; a worm about x) turned by its motor at w, meshed with
// a mate on a hinge or, for the rack, a prismatic joint, whose motor brakes it with a bounded
// force or torque. Without gravity.
struct GearPair {
  static constexpr double kR0 = 0.05, kW = 4.0;
  GearPair(Solver s, double h, double m, Mesh mesh) : mesh(mesh) {
    u = KyTest::startHostUniverse(s, h, m * 9.81, 9.81);
    u->setGravity(0.0, 0.0, 0.0);
    const double z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
    Vec at(0, 0, 0), axis(0, 0, 1);
    const double* driverAxis = z;
    switch (mesh) {
      case Mesh::kSpur: r1 = 0.2, at = Vec(kR0 + r1, 0, 0); break;
      case Mesh::kInner: r1 = 0.2, at = Vec(r1 - kR0, 0, 0); break;
      case Mesh::kRack: r1 = 0.03, at = Vec(0, -(kR0 + r1), 0), axis = Vec(1, 0, 0); break;
      case Mesh::kBevel: r1 = 0.1, at = Vec(kR0, 0, r1), axis = Vec(1, 0, 0); break;
      case Mesh::kWorm: r1 = 0.2, at = Vec(0, 0, 0), driverAxis = x; break;
    }
    // The worm lies across the wheel, its axis tangent to the wheel's pitch circle.
    const Vec driverAt = mesh == Mesh::kWorm ? Vec(0, -(kR0 + r1), 0) : Vec(0, 0, 0);
    driver = KyTest::addAwakeBody(u, m, 0.5 * m * kR0 * kR0, driverAt);
    mate = KyTest::addAwakeBody(u, m, 0.5 * m * r1 * r1, at);
    const double p0[3] = {driverAt.x, driverAt.y, driverAt.z}, p1[3] = {at.x, at.y, at.z},
                 a1[3] = {axis.x, axis.y, axis.z};
    drive.reset(new Ky::KyHinge(driver, nullptr, p0, driverAxis));
    if (mesh == Mesh::kRack) {
      held.reset(new Ky::KyPrismatic(mate, nullptr, p1, a1));
      coordinate = Ky::KyPrismatic::kLinearCoordinate;
    } else {
      held.reset(new Ky::KyHinge(mate, nullptr, p1, a1));
    }
    u->addConstraint(drive.get());
    u->addConstraint(held.get());
    drive->setControl(kAngle, Ky::KyConstraint::kControlMotorized);
    drive->setMotorParameters(kAngle, kW, 1e4 * m, 0.0);
    gear.reset(new Ky::KyContactGear(driver, mate, kR0, r1, driverAxis[0], driverAxis[1], driverAxis[2], a1[0], a1[1],
                                     a1[2]));
    if (mesh == Mesh::kRack) gear->setGearType(1, Ky::KyContactGear::kLinearGear);
    if (mesh == Mesh::kWorm) {
      gear->setGearType(0, Ky::KyContactGear::kWormGear);
      gear->computeWormGearLeadAngleFromGearRatio(kWormRatio);
    }
    u->addConstraint(gear.get());
  }
  ~GearPair() {
    u->removeConstraint(gear.get());
    u->removeConstraint(held.get());
    u->removeConstraint(drive.get());
    Ky::KyFrame::release();
  }
  void brake(double load) {
    held->setControl(coordinate, Ky::KyConstraint::kControlMotorized);
    held->setMotorParameters(coordinate, 0.0, load, 0.0);
  }
  // The mate's speed for the driver's: the pitch lines roll together; a worm's thread advances
  // by a tooth of the wheel each turn.
  double mateSpeed(double w) const {
    switch (mesh) {
      case Mesh::kRack: return w * kR0;
      case Mesh::kWorm: return w / kWormRatio;
      default: return w * kR0 / r1;
    }
  }
  static constexpr double kWormRatio = 10.0;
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

// Driven for a second against a slipping brake b, the mate runs at the ratio, the teeth push it by
// b / r1 (b on a rack) and, but for a worm, the driver's motor carries b r0 / r1 (b r0 on a rack):
// the torque ratio is the speed ratio's inverse. Then the driver held by its motor and the mate
// loaded by a torque b, the mate stops and then stands still: it creeps less than a micro-radian in
// half a second.
TEST(HostContactGears, EveryKindDrivesItsBrakedMateAtItsRatioAndHoldsItUnderLoadOnEachSolver) {
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {0.3, 3.0})
        for (Mesh mesh : {Mesh::kSpur, Mesh::kInner, Mesh::kRack, Mesh::kBevel, Mesh::kWorm}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m << " kg, "
                                          << name(mesh));
          GearPair pair(s, h, m, mesh);
          const double load = 2.0 * m;
          pair.brake(load);
          runSteps(static_cast<int>(std::lround(1.0 / h)));
          const double speed = pair.mateSpeed(GearPair::kW);
          EXPECT_NEAR(std::fabs(pair.held->getCoordinateVelocity(pair.coordinate)), speed, 1e-3 * speed);
          EXPECT_TRUE(pair.gear->getGearsConnected());
          const double tooth = mesh == Mesh::kRack ? load : load / pair.r1;
          EXPECT_NEAR(std::fabs(pair.gear->getConstraintEquationForce(0)), tooth, 2e-3 * tooth);
          if (mesh != Mesh::kWorm) {
            EXPECT_NEAR(std::fabs(pair.drive->getCoordinateForce(kAngle)), tooth * GearPair::kR0,
                        2e-3 * tooth * GearPair::kR0);
          }

          pair.drive->setMotorParameters(kAngle, 0.0, 1e4 * m, 0.0);
          pair.held->setControl(pair.coordinate, Ky::KyConstraint::kControlFree);
          const int n = static_cast<int>(std::lround(0.5 / h));
          const Vec push = mesh == Mesh::kRack ? Vec(load, 0, 0) : Vec(0, 0, 0);
          const Vec twist = mesh == Mesh::kRack ? Vec(0, 0, 0) : (mesh == Mesh::kBevel ? Vec(load, 0, 0) : Vec(0, 0, load));
          auto loaded = [&](int steps) {
            for (int i = 0; i < steps; ++i) {
              pair.mate->addForce(push);
              pair.mate->addTorque(twist);
              runSteps(1);
            }
          };
          loaded(2 * n);  // the mate stops, and the teeth settle
          const double at = pair.held->getCoordinateCurrentPosition(pair.coordinate);
          loaded(n);
          EXPECT_NEAR(pair.held->getCoordinateCurrentPosition(pair.coordinate), at, 1e-6);
          EXPECT_TRUE(pair.gear->getGearsConnected());
        }
}

// A sun of radius 0.2 held by its hinge's motor, a carrier turning about it at 1 rad/s and a planet
// of radius 0.1 on the carrier, meshed with the sun by a gear ratio of r_planet / r_sun in engage
// mode: the planet rolls round the sun, spinning at w_carrier (r_sun + r_planet) / r_planet, in
// each update mode.
TEST(HostPlanetaryGear, APlanetRollsRoundAHeldSunAtTheRevolvingMeshRatioInEachModeOnEachSolver) {
  const double rs = 0.2, rp = 0.1, wc = 1.0;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {0.3, 3.0})
        for (Ky::KyGearRatio::UpdateMode mode :
             {Ky::KyGearRatio::kVelocityOnly, Ky::KyGearRatio::kPositionRelaxation, Ky::KyGearRatio::kPositionSolver}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m
                                          << " kg, mode " << mode);
          Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, m * 9.81, 9.81);
          u->setGravity(0.0, 0.0, 0.0);
          const double z[3] = {0, 0, 1}, o[3] = {0, 0, 0}, pp[3] = {rs + rp, 0, 0};
          Ky::KyPart* sun = KyTest::addAwakeBody(u, m, 0.5 * m * rs * rs, Vec(0, 0, 0));
          Ky::KyPart* carrier = KyTest::addAwakeBody(u, m, 0.1 * m, Vec(0.15, 0, 0));
          Ky::KyPart* planet = KyTest::addAwakeBody(u, m, 0.5 * m * rp * rp, Vec(rs + rp, 0, 0));
          Ky::KyHinge sunHinge(sun, nullptr, o, z), carrierHinge(carrier, nullptr, o, z), planetHinge(planet, carrier, pp, z);
          for (Ky::KyHinge* hinge : {&sunHinge, &carrierHinge, &planetHinge}) u->addConstraint(hinge);
          sunHinge.setControl(kAngle, Ky::KyConstraint::kControlMotorized);
          sunHinge.setMotorParameters(kAngle, 0.0, 1e4 * m, 0.0);
          carrierHinge.setControl(kAngle, Ky::KyConstraint::kControlMotorized);
          carrierHinge.setMotorParameters(kAngle, wc, 1e4 * m, 0.0);
          Ky::KyGearRatio mesh(sun, planet, rp / rs, z);
          mesh.setEngageMode(true);
          mesh.setUpdateMode(mode);
          u->addConstraint(&mesh);
          // The mesh corrects the target by the centres' motion at the step's start: the planet misses
          // the carrier's first step, and the position modes win that back over a second or so.
          runSteps(static_cast<int>(std::lround(1.5 / h)));
          const double spin = wc * (rs + rp) / rp;
          double worst = 0.0;
          for (int i = 0; i < std::lround(0.5 / h); ++i) {
            runSteps(1);
            worst = std::fmax(worst, std::fabs(planet->getAngularVelocity().z - spin));
          }
          EXPECT_LT(worst, 1e-4 * spin);
          EXPECT_LT(std::fabs(mesh.getPositionError()), 1e-4);
          u->removeConstraint(&mesh);
          for (Ky::KyHinge* hinge : {&planetHinge, &carrierHinge, &sunHinge}) u->removeConstraint(hinge);
          Ky::KyFrame::release();
        }
}

// A turntable (a slab of 1 m by 1 m, 3 or 10 kg, on a hinge about z) geared to a shaft on a motorised hinge, w_table +
// 2 w_shaft = 0, the gear keeping the two in phase; a 2 kg box rests on the table off its axis,
// both merging automatically. At rest the box merges with the table; the motor starting at 0.5 rad/s
// parts them; merged again by the host while they turn, and let go, the table turns at the ratio
// and in phase with the shaft throughout.
TEST(HostGearOnAMergingPart, ATurntableKeepsItsGearsHoldAsItsLoadMergesAndLetsGoOnEachSolver) {
  const double w = 0.5;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {3.0, 10.0}) {
        SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, table " << m << " kg");
        Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, m * 9.81, 9.81);
        const KyTest::HostTurntable parts = KyTest::addHostTurntable(u, m);
        Ky::KyPart *table = parts.table, *box = parts.box, *shaft = parts.shaft;
        for (Ky::KyPart* p : {table, box, shaft}) p->enableAutoMerge(true);
        const double z[3] = {0, 0, 1}, at0[3] = {0, 0, 0.1}, at1[3] = {2, 0, 0};
        Ky::KyHinge turntable(table, nullptr, at0, z), drive(shaft, nullptr, at1, z);
        u->addConstraint(&turntable);
        u->addConstraint(&drive);
        drive.setControl(kAngle, Ky::KyConstraint::kControlMotorized);
        drive.setMotorParameters(kAngle, 0.0, 1e4 * m, 0.0);
        Ky::KyGearRatio gear(table, shaft, 2.0, z);
        gear.setUpdateMode(Ky::KyGearRatio::kPositionSolver);
        u->addConstraint(&gear);
        const double speedTolerance = s == Solver::kIterative ? 1e-3 : 1e-6,
                     phaseTolerance = s == Solver::kIterative ? 1e-4 : 1e-6;
        // The hold over `seconds`, its first `settle` seconds left out: the worst departure of the
        // table from the ratio and of the pair from its phase.
        auto hold = [&](double seconds, double settle) {
          double speed = 0.0, phase = 0.0;
          const int n = static_cast<int>(std::lround(seconds / h)), from = static_cast<int>(std::lround(settle / h));
          for (int i = 0; i < n; ++i) {
            runSteps(1);
            if (i < from) continue;
            speed = std::fmax(speed, std::fabs(table->getAngularVelocity().z + 2.0 * shaft->getAngularVelocity().z));
            phase = std::fmax(phase, std::fabs(gear.getPositionError()));
          }
          EXPECT_LT(speed, speedTolerance * 2.0 * w);
          EXPECT_LT(phase, phaseTolerance);
        };
        const auto together = [&] { return box->isMerged() && box->getMergeRoot() == table->getMergeRoot(); };
        hold(0.5, 0.0);
        EXPECT_TRUE(together()) << "merged at rest";
        drive.setMotorParameters(kAngle, w, 1e4 * m, 0.0);
        hold(1.5, 0.5);
        EXPECT_FALSE(together()) << "parted by the start";
        EXPECT_NEAR(table->getAngularVelocity().z, -2.0 * w, speedTolerance * 2.0 * w);
        ASSERT_TRUE(Ky::KyPart::merge(box, table));
        hold(1.0, 0.0);
        EXPECT_TRUE(together());
        box->unMerge(true);
        hold(1.0, 0.0);
        EXPECT_FALSE(together());
        EXPECT_NEAR(table->getAngularVelocity().z, -2.0 * w, speedTolerance * 2.0 * w);
        u->removeConstraint(&gear);
        u->removeConstraint(&drive);
        u->removeConstraint(&turntable);
        Ky::KyFrame::release();
      }
}

}  // namespace
}  // namespace hostgeartrains
