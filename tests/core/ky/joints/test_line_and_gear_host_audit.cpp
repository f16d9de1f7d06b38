// Lines and gears as a host builds them, through the public headers, under each solver at 1/60 to
// 1/240 s over a grid of masses: a tackle against its closed form and meshed gears at their ratio.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"
#include "KyTestSupport.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"

namespace linegearaudit {
namespace {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

using Solver = KyTest::HostSolver;
using KyTest::name;
constexpr const auto& kSolvers = KyTest::kHostSolvers;
constexpr const auto& kSteps = KyTest::kHostSteps;

Ky::KyUniverse* startUniverse(Solver solver, double h, double weight) {
  return KyTest::startHostUniverse(solver, h, weight, kG);
}

Ky::KyPart* addPart(Ky::KyUniverse* universe, double m, double inertia, const Vec& at) {
  return KyTest::addAwakeBody(universe, m, inertia, at);
}

// The strands of a segment are set by a subclass, as a host that needs them does.
struct Tackle : Ky::KySumDistance {
  Tackle(Ky::KyPart* a, Ky::KyPart* b, Ky::KyPart* c) : Ky::KySumDistance(0.0, a, b, c) {}
  void setLineCount(int segment, double count) { _setLineCount(segment, count); }
};

// A counterweight M hangs on one strand from a fixed point; the line runs on to a load m hung on
// two strands (line count 2), all strands vertical below the point (the parts have no shapes):
// a + 2 b = const for the depths a and b, so the load falls at
// (2M - m) g / (4M + m) upwards, and rests when m = 2M.
TEST(HostTackle, TheLoadMovesByTheClosedFormAndRestsAtTwiceTheCounterweight) {
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (double M : {0.5, 10.0})
        for (double ratio : {1.0, 2.0, 4.0}) {
          const double m = ratio * M;
          SCOPED_TRACE(testing::Message() << name(s) << " h=" << h << " M=" << M << " m=" << m);
          Ky::KyUniverse* universe = startUniverse(s, h, m * kG);
          Ky::KyPart* counterweight = addPart(universe, M, 0.1 * M, Vec(0, 0, -2));
          Ky::KyPart* load = addPart(universe, m, 0.1 * m, Vec(0, 0, -2));
          // Pinned horizontally so that only the depths move.
          const double zAxis[3] = {0, 0, 1};
          std::vector<std::unique_ptr<Ky::KyConstraint>> keep;
          for (Ky::KyPart* p : {counterweight, load}) {
            const Vec at = p->getPosition();
            const double where[3] = {at.x, at.y, at.z};
            keep.emplace_back(new Ky::KyPrismatic(p, nullptr, where, zAxis));
            universe->addConstraint(keep.back().get());
          }
          auto* line = new Tackle(counterweight, nullptr, load);
          keep.emplace_back(line);
          line->setPartAttachmentPosition(1, 0.0, 0.0, 0.0);
          line->setLineCount(1, 2.0);
          ASSERT_EQ(line->getSegmentCount(), 2);
          line->setDistance(line->getCurrentDistance());
          universe->addConstraint(line);
          const double t = 0.3;
          const int n = static_cast<int>(std::lround(t / h));
          for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
          const double accel = (2.0 * M - m) * kG / (4.0 * M + m);  // the load's upward acceleration
          // Semi-implicit Euler's own closed form: after n steps of h, a h^2 n (n + 1) / 2.
          const double rise = 0.5 * accel * h * h * n * (n + 1);
          const double tol = s == Solver::kIterative ? 5e-3 : 1e-3;
          EXPECT_NEAR(load->getPosition().z + 2.0, rise, tol + 0.002 * std::fabs(rise));
          EXPECT_NEAR(counterweight->getPosition().z + 2.0, -2.0 * rise, 2.0 * tol + 0.002 * std::fabs(rise));
          EXPECT_NEAR(line->getCurrentDistance(), line->getDistance(), 5e-3);
          universe->removeConstraint(line);
          keep.clear();
          Ky::KyFrame::release();
        }
}

// The contact tolerance is the host's: negative or NaN refused with a message, otherwise it is the
// extra centre distance at which gears still mesh. Built touching, they mesh without it.
class ContactGearTolerance : public KyTest::LogTest {};

TEST_F(ContactGearTolerance, RefusesBadValuesAndWidensTheReach) {
  for (const double gap : {0.0, 1e-4}) {
    SCOPED_TRACE(testing::Message() << "gap " << gap);
    Ky::KyPart a(1.0), b(1.0);
    b.setPosition(0.3 + gap, 0, 0);
    Ky::KyContactGear gear(&a, &b, 0.1, 0.2, 0, 0, 1, 0, 0, 1);
    EXPECT_EQ(gear.getContactTolerance(), 0.0);
    EXPECT_EQ(gear.getGearsConnected(), gap == 0.0);
    for (const double bad : {-1e-3, std::nan("")}) {
      log.clear();
      gear.setContactTolerance(bad);
      EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                               "KyContactGear::setContactTolerance: tolerance must be larger of equal to 0.\n"));
      EXPECT_EQ(gear.getContactTolerance(), 0.0);
    }
    gear.setContactTolerance(2e-4);
    EXPECT_EQ(gear.getContactTolerance(), 2e-4);
    gear.updateKinematic(0.0);
    EXPECT_TRUE(gear.getGearsConnected());
    EXPECT_NEAR(gear.getLastContactPosition().x, 0.1 + 0.5 * gap, 1e-12);
    EXPECT_FALSE(gear.getProximityEnabled());
    gear.setProximityEnabled(true);
    EXPECT_TRUE(gear.getProximityEnabled());
    gear.setPart(1, nullptr);
  }
}

// Two gears hinged to the world about z, their pitch circles touching: the first driven at w by its
// hinge's motor, the second braked by its own at up to b N m.
struct MeshedPair {
  static inline const int kAngle = Ky::KyHinge::kAngularCoordinate;
  MeshedPair(Solver s, double h, double m, double r0, double r1, double w, double brake, double tolerance) {
    universe = startUniverse(s, h, m * kG);
    universe->setGravity(0.0, 0.0, 0.0);
    g0 = addPart(universe, m, 0.5 * m * r0 * r0, Vec(0, 0, 0));
    g1 = addPart(universe, m, 0.5 * m * r1 * r1, Vec(r0 + r1, 0, 0));
    const double z[3] = {0, 0, 1}, at0[3] = {0, 0, 0}, at1[3] = {r0 + r1, 0, 0};
    drive.reset(new Ky::KyHinge(g0, nullptr, at0, z));
    held.reset(new Ky::KyHinge(g1, nullptr, at1, z));
    gear.reset(new Ky::KyContactGear(g0, g1, r0, r1, 0, 0, 1, 0, 0, 1));
    if (tolerance > 0.0) gear->setContactTolerance(tolerance);
    for (Ky::KyConstraint* c : constraints()) universe->addConstraint(c);
    drive->setMotorParameters(kAngle, w, 1e4 * m, 0.0);
    drive->setControl(kAngle, Ky::KyConstraint::kControlMotorized);
    held->setMotorParameters(kAngle, 0.0, brake, 0.0);
    held->setControl(kAngle, Ky::KyConstraint::kControlMotorized);
  }
  ~MeshedPair() {
    for (Ky::KyConstraint* c : constraints()) universe->removeConstraint(c);
    Ky::KyFrame::release();
  }
  std::vector<Ky::KyConstraint*> constraints() const { return {gear.get(), held.get(), drive.get()}; }
  // Steps for t seconds; the steps at whose end the gears were apart.
  int run(double t, double h) {
    int apart = 0;
    for (int i = 0; i < static_cast<int>(std::lround(t / h)); ++i) {
      Ky::KyFrame::instance()->step();
      apart += gear->getGearsConnected() ? 0 : 1;
    }
    return apart;
  }
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* g0 = nullptr;
  Ky::KyPart* g1 = nullptr;
  std::unique_ptr<Ky::KyHinge> drive, held;
  std::unique_ptr<Ky::KyContactGear> gear;
};

// The pair stays meshed at every step (with no tolerance on the rigid solvers: round-off alone must
// not part them; the iterative solver's joints give, so there the host allows 0.1 mm), the mate
// turns at -w r0 / r1, the teeth carry b / r1 and the driver's motor b r0 / r1.
TEST(HostContactGear, AMeshedPairKeepsItsRatioAndCarriesTheBrakeByItUnderEverySolver) {
  const int a = MeshedPair::kAngle;
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (double m : {0.2, 1.0, 5.0})
        for (double r1 : {0.05, 0.2}) {
          const double r0 = 0.1, w = 3.0, brake = 0.5 * m;
          SCOPED_TRACE(testing::Message() << name(s) << " h=" << h << " m=" << m << " r1=" << r1);
          MeshedPair pair(s, h, m, r0, r1, w, brake, s == Solver::kIterative ? 1e-4 : 0.0);
          EXPECT_EQ(pair.run(0.3, h), 0);
          const double tol = s == Solver::kIterative ? 1e-2 : 1e-4;
          EXPECT_NEAR(pair.g0->getAngularVelocity().z, w, tol * w);
          EXPECT_NEAR(pair.g1->getAngularVelocity().z, -w * r0 / r1, tol * w * r0 / r1);
          EXPECT_NEAR(std::fabs(pair.gear->getConstraintEquationForce(0)), brake / r1, 0.02 * brake / r1);
          EXPECT_NEAR(std::fabs(pair.drive->getCoordinateControlForce(a)), brake * r0 / r1, 0.02 * brake * r0 / r1);
          EXPECT_NEAR(std::fabs(pair.held->getCoordinateControlForce(a)), brake, 0.02 * brake);
        }
}

// On the iterative solver without a contact tolerance, its hinges giving a fraction of a
// micrometre, a pinion driven by a gear twice its size stays meshed with it at its ratio.
TEST(HostContactGear, OnTheIterativeSolverAPinionWithoutAToleranceStaysMeshed) {
  for (double h : kSteps)
    for (double m : {0.2, 1.0, 5.0}) {
      SCOPED_TRACE(testing::Message() << "h=" << h << " m=" << m);
      MeshedPair pair(Solver::kIterative, h, m, 0.1, 0.05, 3.0, 0.5 * m, 0.0);
      EXPECT_EQ(pair.run(0.3, h), 0);
      EXPECT_NEAR(pair.g1->getAngularVelocity().z, -3.0 * 0.1 / 0.05, 1e-2 * 3.0 * 0.1 / 0.05);
    }
}

// A pinion of radius r inside a ring gear of radius R, both hinged to the world about z, the ring
// driven at w and the pinion braked at up to b: whichever of the two is the first gear, the pinion
// turns the same way at w R / r and the ring's motor carries b R / r.
TEST(HostRingGear, APinionInsideARingTurnsByTheRadiiWhicheverGearComesFirstUnderEverySolver) {
  const int a = Ky::KyHinge::kAngularCoordinate;
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (double m : {0.2, 5.0})
        for (const bool ringFirst : {true, false}) {
          const double R = 0.3, r = 0.1, w = 2.0, brake = 0.1 * m;
          SCOPED_TRACE(testing::Message() << name(s) << " h=" << h << " m=" << m << " ring first " << ringFirst);
          Ky::KyUniverse* universe = startUniverse(s, h, m * kG);
          universe->setGravity(0.0, 0.0, 0.0);
          Ky::KyPart* ring = addPart(universe, m, m * R * R, Vec(0, 0, 0));
          Ky::KyPart* pinion = addPart(universe, m, 0.5 * m * r * r, Vec(R - r, 0, 0));
          const double origin[3] = {0, 0, 0}, centre[3] = {R - r, 0, 0}, z[3] = {0, 0, 1};
          std::unique_ptr<Ky::KyHinge> drive(new Ky::KyHinge(ring, nullptr, origin, z));
          std::unique_ptr<Ky::KyHinge> held(new Ky::KyHinge(pinion, nullptr, centre, z));
          std::unique_ptr<Ky::KyContactGear> gear(
              ringFirst ? new Ky::KyContactGear(ring, pinion, R, r, 0, 0, 1, 0, 0, 1)
                        : new Ky::KyContactGear(pinion, ring, r, R, 0, 0, 1, 0, 0, 1));
          if (s == Solver::kIterative) gear->setContactTolerance(1e-4);
          Ky::KyConstraint* all[3] = {drive.get(), held.get(), gear.get()};
          for (Ky::KyConstraint* c : all) universe->addConstraint(c);
          drive->setMotorParameters(a, w, 1e4 * m, 0.0);
          drive->setControl(a, Ky::KyConstraint::kControlMotorized);
          held->setMotorParameters(a, 0.0, brake, 0.0);
          held->setControl(a, Ky::KyConstraint::kControlMotorized);
          const int n = static_cast<int>(std::lround(0.5 / h));
          int apart = 0;
          for (int i = 0; i < n; ++i) {
            Ky::KyFrame::instance()->step();
            apart += gear->getGearsConnected() ? 0 : 1;
          }
          const double tol = s == Solver::kIterative ? 1e-3 : 1e-4;
          EXPECT_EQ(apart, 0);
          EXPECT_NEAR(ring->getAngularVelocity().z, w, tol * w);
          EXPECT_NEAR(pinion->getAngularVelocity().z, w * R / r, tol * w * R / r);
          EXPECT_NEAR(std::fabs(drive->getCoordinateControlForce(a)), brake * R / r, 0.02 * brake * R / r);
          EXPECT_NEAR(std::fabs(gear->getConstraintEquationForce(0)), brake / r, 0.02 * brake / r);
          for (int i = 2; i >= 0; --i) universe->removeConstraint(all[i]);
          Ky::KyFrame::release();
        }
}

// A worm of radius rw on a hinge about x, driven at w, meshed with a wheel of radius R hinged about
// y below it, the lead angle taken from the ratio n: half a second after the start the wheel turns
// at w / n, whatever the worm's radius (the thread's feed-forward scales with it).
TEST(HostWormGear, AWormTurnsItsWheelAtTheRatioForAnyWormRadiusUnderEverySolver) {
  const int a = Ky::KyHinge::kAngularCoordinate;
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (double rw : {0.05, 0.2, 0.5})
        for (const bool wormFirst : {true, false}) {
          const double m = 1.0, R = 0.3, ratio = 20.0, w = 10.0;
          SCOPED_TRACE(testing::Message() << name(s) << " h=" << h << " rw=" << rw << " worm first " << wormFirst);
          Ky::KyUniverse* universe = startUniverse(s, h, m * kG);
          universe->setGravity(0.0, 0.0, 0.0);
          Ky::KyPart* worm = addPart(universe, m, 0.01 * m, Vec(0, 0, 0));
          Ky::KyPart* wheel = addPart(universe, m, 0.01 * m, Vec(0, 0, -(rw + R)));
          const double origin[3] = {0, 0, 0}, centre[3] = {0, 0, -(rw + R)}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
          std::unique_ptr<Ky::KyHinge> drive(new Ky::KyHinge(worm, nullptr, origin, x));
          std::unique_ptr<Ky::KyHinge> pin(new Ky::KyHinge(wheel, nullptr, centre, y));
          std::unique_ptr<Ky::KyContactGear> gear(
              wormFirst ? new Ky::KyContactGear(worm, wheel, rw, R, 1, 0, 0, 0, 1, 0)
                        : new Ky::KyContactGear(wheel, worm, R, rw, 0, 1, 0, 1, 0, 0));
          gear->setGearType(wormFirst ? 0 : 1, Ky::KyContactGear::kWormGear);
          gear->computeWormGearLeadAngleFromGearRatio(ratio);
          gear->resetKinematic();
          if (s == Solver::kIterative) gear->setContactTolerance(1e-4);
          Ky::KyConstraint* all[3] = {drive.get(), pin.get(), gear.get()};
          for (Ky::KyConstraint* c : all) universe->addConstraint(c);
          drive->setMotorParameters(a, w, 1e4, 0.0);
          drive->setControl(a, Ky::KyConstraint::kControlMotorized);
          const int n = static_cast<int>(std::lround(0.5 / h));
          int apart = 0;
          for (int i = 0; i < n; ++i) {
            Ky::KyFrame::instance()->step();
            apart += gear->getGearsConnected() ? 0 : 1;
          }
          EXPECT_EQ(apart, 0);
          EXPECT_NEAR(worm->getAngularVelocity().x, w, 1e-4 * w);
          EXPECT_NEAR(std::fabs(wheel->getAngularVelocity().y), w / ratio, 5e-3 * w / ratio);
          for (int i = 2; i >= 0; --i) universe->removeConstraint(all[i]);
          Ky::KyFrame::release();
        }
}

// An open differential, ratios (1, -1/2, -1/2): the input hinged to the world and driven at w, the
// two axles braked at up to b1 > b2. The axles share the input's torque equally, so the weaker
// brake slips at twice the input speed while the stronger holds with the same b2, and the input's
// motor carries 2 b2; with both equal they turn at w, each at its brake.
TEST(HostDifferential, TheAxlesShareTheTorqueEquallyAndTheWeakerSlipsUnderEverySolver) {
  const int a = Ky::KyHinge::kAngularCoordinate;
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (double m : {0.2, 1.0, 5.0})
        for (double strong : {1.0, 3.0}) {
          const double w = 2.0, b2 = 0.5 * m, b1 = strong * b2;
          SCOPED_TRACE(testing::Message() << name(s) << " h=" << h << " m=" << m << " b1/b2=" << strong);
          Ky::KyUniverse* universe = startUniverse(s, h, m * kG);
          universe->setGravity(0.0, 0.0, 0.0);
          const double z[3] = {0, 0, 1};
          std::vector<std::unique_ptr<Ky::KyConstraint>> keep;
          std::vector<Ky::KyHinge*> hinges;
          std::vector<Ky::KyPart*> shafts;
          for (int i = 0; i < 3; ++i) {
            const double at[3] = {0.5 * i, 0, 0};
            shafts.push_back(addPart(universe, m, 0.01 * m, Vec(at[0], at[1], at[2])));
            hinges.push_back(new Ky::KyHinge(shafts.back(), nullptr, at, z));
            keep.emplace_back(hinges.back());
            universe->addConstraint(hinges.back());
          }
          auto* diff = new Ky::KyDifferential(shafts[0], shafts[1], shafts[2], nullptr, nullptr, nullptr, z, z, z);
          keep.emplace_back(diff);
          diff->setGearRatios(1.0, -0.5, -0.5);
          universe->addConstraint(diff);
          const double speeds[3] = {w, 0.0, 0.0}, forces[3] = {1e4 * m, b1, b2};
          for (int i = 0; i < 3; ++i) {
            hinges[i]->setMotorParameters(a, speeds[i], forces[i], 0.0);
            hinges[i]->setControl(a, Ky::KyConstraint::kControlMotorized);
          }
          const int n = static_cast<int>(std::lround(0.3 / h));
          for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
          const double tol = s == Solver::kIterative ? 1e-2 : 1e-4;
          const double w1 = strong > 1.0 ? 0.0 : w, w2 = strong > 1.0 ? 2.0 * w : w;
          EXPECT_NEAR(shafts[0]->getAngularVelocity().z, w, tol * w);
          EXPECT_NEAR(shafts[1]->getAngularVelocity().z, w1, tol * w);
          EXPECT_NEAR(shafts[2]->getAngularVelocity().z, w2, tol * w);
          EXPECT_NEAR(std::fabs(hinges[0]->getCoordinateControlForce(a)), 2.0 * b2, 0.02 * b2);
          EXPECT_NEAR(std::fabs(hinges[1]->getCoordinateControlForce(a)), b2, 0.02 * b2);
          EXPECT_NEAR(std::fabs(hinges[2]->getCoordinateControlForce(a)), b2, 0.02 * b2);
          EXPECT_NEAR(std::fabs(diff->getConstraintEquationForce(0)), 2.0 * b2, 0.02 * b2);
          for (auto it = keep.rbegin(); it != keep.rend(); ++it) universe->removeConstraint(it->get());
          keep.clear();
          Ky::KyFrame::release();
        }
}

// A load on a vertical slider driven by a force controller bound to velocities -v and +v: a force
// above its weight lifts it at +v; below, it sinks at (F - m g) / m; a negative force only pushes
// down, so past -v the load falls freely; zero locks it where it stands.
TEST(HostMotorForceController, TheForcePushesOnlyItsWayAndZeroLocksUnderEverySolver) {
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (double m : {0.2, 1.0, 5.0}) {
        SCOPED_TRACE(testing::Message() << name(s) << " h=" << h << " m=" << m);
        Ky::KyUniverse* universe = startUniverse(s, h, m * kG);
        Ky::KyPart* load = addPart(universe, m, 0.1 * m, Vec(0, 0, 1));
        const double at[3] = {0, 0, 1}, z[3] = {0, 0, 1};
        std::unique_ptr<Ky::KyPrismatic> slider(new Ky::KyPrismatic(load, nullptr, at, z));
        universe->addConstraint(slider.get());
        const double v = 0.5, W = m * kG;
        Ky::KyMotorForceController control(v, true);
        control.init(slider.get(), W, -v, v, Ky::KyPrismatic::kLinearCoordinate);
        const auto run = [&](double seconds) {
          const int n = static_cast<int>(std::lround(seconds / h));
          for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
          return load->getLinearVelocity().z;
        };
        const double tol = s == Solver::kIterative ? 2e-2 : 1e-3;
        control.notifyEvent(Ky::KyConstraintController::kEventSet, 2.0 * W);
        EXPECT_NEAR(run(0.3), v, tol);
        control.notifyEvent(Ky::KyConstraintController::kEventZero, 0.0);
        EXPECT_NEAR(run(0.1), 0.0, tol);
        const double held = load->getPosition().z;
        EXPECT_NEAR(run(0.1), 0.0, tol);
        EXPECT_NEAR(load->getPosition().z, held, 10.0 * tol * h);
        control.notifyEvent(Ky::KyConstraintController::kEventSet, 0.5 * W);
        EXPECT_NEAR(run(0.3), -0.5 * kG * 0.3, tol + 0.01 * kG * 0.3);
        control.notifyEvent(Ky::KyConstraintController::kEventZero, 0.0);
        EXPECT_NEAR(run(0.2), 0.0, tol);
        control.notifyEvent(Ky::KyConstraintController::kEventSet, -W);
        // Down at 2 g to -v, then freely: the motor never holds the load back (to within the step
        // in which it reaches -v).
        EXPECT_NEAR(run(0.3), -v - kG * (0.3 - v / (2.0 * kG)), tol + 0.5 * kG * h);
        universe->removeConstraint(slider.get());
        Ky::KyFrame::release();
      }
}

// A load m on a winch line from a drum of radius R (the ratio) hinged to the world, the drum's
// hinge braked at up to b < m g R: the load falls at (m g - b / R) / (m + I / R^2), the brake
// carries b and the line m (g - a).
TEST(HostWinch, ABrakedDrumLetsTheLoadDownByTheClosedFormUnderEverySolver) {
  const int a = Ky::KyHinge::kAngularCoordinate;
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (double m : {0.5, 5.0})
        for (double R : {0.1, 0.4}) {
          SCOPED_TRACE(testing::Message() << name(s) << " h=" << h << " m=" << m << " R=" << R);
          Ky::KyUniverse* universe = startUniverse(s, h, m * kG);
          const double I = 0.5 * m * R * R, b = 0.5 * m * kG * R;
          Ky::KyPart* drum = addPart(universe, m, I, Vec(0, 0, 0));
          Ky::KyPart* load = addPart(universe, m, 0.1 * m, Vec(0, 0, -2));
          const double origin[3] = {0, 0, 0}, y[3] = {0, 1, 0};
          std::unique_ptr<Ky::KyHinge> hinge(new Ky::KyHinge(drum, nullptr, origin, y));
          std::unique_ptr<Ky::KyWinch> winch(new Ky::KyWinch(drum, nullptr, load, R, 0, 1, 0, nullptr));
          universe->addConstraint(hinge.get());
          universe->addConstraint(winch.get());
          hinge->setMotorParameters(a, 0.0, b, 0.0);
          hinge->setControl(a, Ky::KyConstraint::kControlMotorized);
          const int n = static_cast<int>(std::lround(0.4 / h));
          for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
          const double accel = (m * kG - b / R) / (m + I / (R * R));
          const double tol = s == Solver::kIterative ? 1e-2 : 1e-3;
          EXPECT_NEAR(load->getLinearVelocity().z, -accel * n * h, tol * accel * n * h);
          EXPECT_NEAR(std::fabs(drum->getAngularVelocity().y), accel * n * h / R, tol * accel * n * h / R);
          EXPECT_NEAR(std::fabs(hinge->getCoordinateControlForce(a)), b, 0.02 * b);
          EXPECT_NEAR(std::fabs(winch->getConstraintEquationForce(0)), m * (kG - accel), 0.02 * m * kG);
          universe->removeConstraint(winch.get());
          universe->removeConstraint(hinge.get());
          Ky::KyFrame::release();
        }
}

// A planet of radius rp meshed with a held sun of radius rs through a gear ratio in engage mode,
// carried round the sun at W: rolling on the sun it spins at W (rs + rp) / rp.
TEST(HostPlanetaryGear, APlanetRollingRoundAHeldSunSpinsByTheRadiiUnderEverySolver) {
  const int a = Ky::KyHinge::kAngularCoordinate;
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (double m : {0.2, 5.0})
        for (double rp : {0.1, 0.3}) {
          const double rs = 0.2, W = 1.5;
          SCOPED_TRACE(testing::Message() << name(s) << " h=" << h << " m=" << m << " rp=" << rp);
          Ky::KyUniverse* universe = startUniverse(s, h, m * kG);
          universe->setGravity(0.0, 0.0, 0.0);
          Ky::KyPart* sun = addPart(universe, m, 0.5 * m * rs * rs, Vec(0, 0, 0));
          Ky::KyPart* carrier = addPart(universe, m, 0.01 * m, Vec(0, 0, 0));
          Ky::KyPart* planet = addPart(universe, m, 0.5 * m * rp * rp, Vec(rs + rp, 0, 0));
          const double origin[3] = {0, 0, 0}, centre[3] = {rs + rp, 0, 0}, z[3] = {0, 0, 1};
          std::unique_ptr<Ky::KyHinge> held(new Ky::KyHinge(sun, nullptr, origin, z));
          std::unique_ptr<Ky::KyHinge> drive(new Ky::KyHinge(carrier, nullptr, origin, z));
          std::unique_ptr<Ky::KyHinge> pin(new Ky::KyHinge(planet, carrier, centre, z));
          std::unique_ptr<Ky::KyGearRatio> mesh(new Ky::KyGearRatio(sun, planet, rp / rs, z));
          mesh->setEngageMode(true);
          ASSERT_TRUE(mesh->getEngageMode());
          Ky::KyConstraint* all[4] = {held.get(), drive.get(), pin.get(), mesh.get()};
          for (Ky::KyConstraint* c : all) universe->addConstraint(c);
          held->setControl(a, Ky::KyConstraint::kControlLocked);
          drive->setMotorParameters(a, W, 1e4 * m, 0.0);
          drive->setControl(a, Ky::KyConstraint::kControlMotorized);
          const int n = static_cast<int>(std::lround(0.5 / h));
          for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
          const double spin = W * (rs + rp) / rp;
          EXPECT_NEAR(carrier->getAngularVelocity().z, W, 1e-4 * W);
          EXPECT_NEAR(planet->getAngularVelocity().z, spin, 5e-4 * spin);
          EXPECT_NEAR(sun->getAngularVelocity().z, 0.0, 1e-4);
          for (int i = 3; i >= 0; --i) universe->removeConstraint(all[i]);
          Ky::KyFrame::release();
        }
}

}  // namespace
}  // namespace linegearaudit
