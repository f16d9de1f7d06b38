// A host's reset of the dynamics (of one constraint or of the whole universe) forgets forces and
// velocities, not where a joint stands: a hinge that has turned some three turns keeps its turn
// count, so its lock holds it where it is and its reading goes on from there. Every solver, steps
// of 1/60 and 1/240 s, parts of 0.1 to 10 kg.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"

namespace resetkeepsturns {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
const int kAngle = Ky::KyHinge::kAngularCoordinate;
constexpr double kSpin = 20.0;  // rad/s: three turns and a bit in about a second

using KyTest::runSteps;

// The part's turn about z, within a turn.
double heading(const Ky::KyPart* p) {
  const double* t = p->getTransform().data();
  return std::atan2(t[1], t[0]);
}

double turnApart(double a, double b) { return std::fabs(std::remainder(a - b, 2.0 * M_PI)); }

enum class Reset { kConstraint, kUniverse };

// A wheel of mass m hinged to the world about z, turned some 3.1 turns.
struct TurnedWheel {
  TurnedWheel(Solver s, double h, double m) {
    universe = KyTest::startHostUniverse(s, h, m * 9.81, 9.81);
    universe->setGravity(0.0, 0.0, 0.0);
    inertia = 0.02 * m;
    wheel = KyTest::addAwakeBody(universe, m, inertia, Vec(0, 0, 0));
    const double z[3] = {0, 0, 1}, at[3] = {0, 0, 0};
    hinge.reset(new Ky::KyHinge(wheel, nullptr, at, z));
    universe->addConstraint(hinge.get());
    turnSteps = static_cast<int>(std::lround(3.1 * 2.0 * M_PI / kSpin / h));
  }
  ~TurnedWheel() {
    universe->removeConstraint(hinge.get());
    Ky::KyFrame::release();
  }
  void reset(Reset how) {
    if (how == Reset::kConstraint) hinge->resetDynamics();
    else universe->resetDynamics();
  }
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* wheel = nullptr;
  std::unique_ptr<Ky::KyHinge> hinge;
  double inertia = 0.0;
  int turnSteps = 0;
};

template <typename Body>
void forEachCase(Body body) {
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {0.1, 1.0, 10.0})
        for (Reset how : {Reset::kConstraint, Reset::kUniverse}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m << " kg, "
                                          << (how == Reset::kConstraint ? "constraint" : "universe") << " reset");
          body(s, h, m, how);
        }
}

// Driven 3.1 turns by its motor, then locked where it stands. Before the reset kept the turns, it
// re-measured the angle within half a turn of zero, and the lock spun the wheel back three whole
// turns at up to 190 rad/s (750 at 1/240 s).
TEST(ResetKeepsTurns, ALockedHingeStaysAtRestWhereItStandsAfterAReset) {
  forEachCase([](Solver s, double h, double m, Reset how) {
    TurnedWheel w(s, h, m);
    w.hinge->setControl(kAngle, Ky::KyConstraint::kControlMotorized);
    w.hinge->setMotorParameters(kAngle, kSpin, 1e4 * m, 0.0);
    runSteps(w.turnSteps);
    const double lock = w.hinge->getCoordinateCurrentPosition(kAngle);
    ASSERT_GT(lock, 6.0 * M_PI);
    w.hinge->setLockPosition(kAngle, lock);
    w.hinge->setControl(kAngle, Ky::KyConstraint::kControlLocked);
    runSteps(20);
    const double standing = heading(w.wheel);
    w.reset(how);
    EXPECT_NEAR(w.hinge->getCoordinateCurrentPosition(kAngle), lock, 1e-3);
    double fastest = 0.0;
    for (int i = 0; i < 30; ++i) {
      runSteps(1);
      fastest = std::fmax(fastest, w.wheel->getAngularVelocity().norm());
    }
    EXPECT_LT(fastest, 1e-3);
    EXPECT_LT(turnApart(heading(w.wheel), standing), 1e-3);
    EXPECT_NEAR(w.hinge->recalculateCoordinateCurrentPosition(kAngle), lock, 1e-3);
  });
}

// Coasting free inside limits of -1 and 40 rad. The reset leaves its spin and its momentum as
// they were, and the coordinate reads on from its 3.1 turns. Before, it read 0.6 rad after the reset: six pi lost.
TEST(ResetKeepsTurns, ACoastingHingeInsideItsLimitsReadsOnFromItsTurnsAfterAReset) {
  forEachCase([](Solver s, double h, double m, Reset how) {
    TurnedWheel w(s, h, m);
    w.hinge->setLimitPositions(kAngle, -1.0, 40.0);
    w.hinge->setLimitsActive(kAngle, true);
    w.wheel->setAngularVelocity(Vec(0, 0, kSpin));
    runSteps(w.turnSteps);
    const double before = w.hinge->recalculateCoordinateCurrentPosition(kAngle);
    ASSERT_NEAR(before, kSpin * h * w.turnSteps, 1e-6 * before);
    w.reset(how);
    const double spin = w.wheel->getAngularVelocity().z;
    // With limits the reading is the last step's measure: a step's travel behind.
    EXPECT_NEAR(w.hinge->getCoordinateCurrentPosition(kAngle), before, 1.01 * kSpin * h);
    runSteps(10);
    EXPECT_NEAR(w.wheel->getAngularVelocity().z, spin, 1e-6 * kSpin);
    EXPECT_NEAR(w.hinge->recalculateCoordinateCurrentPosition(kAngle), before + 10 * h * spin, 1e-6 * before);
    EXPECT_FALSE(w.hinge->isLimitExceeded(kAngle));
  });
}

}  // namespace
}  // namespace resetkeepsturns
