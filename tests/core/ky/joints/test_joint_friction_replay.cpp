// A hinge with joint friction, slipping or stuck when saved, replays bit for bit after a restore,
// under every solver and step, over light and heavy arms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace joint_friction_replay {
namespace {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

// Advances the running frame n times from wherever it stands and appends four doubles a step: the
// arm's x and z, its turn rate about y and the hinge's friction force of that step. Nothing is
// reset here, so two calls compare only when each starts from the same restored state.
std::vector<double> steps(Ky::KyPart* p, Ky::KyHinge& hinge, int n) {
  std::vector<double> out;
  for (int k = 0; k < n; ++k) {
    Ky::KyFrame::instance()->step();
    const Vec x = p->getPosition(), w = p->getAngularVelocity();
    for (double d : {x.x, x.z, w.y, hinge.getCoordinateFrictionForceLastFrame(Ky::KyHinge::kAngularCoordinate)})
      out.push_back(d);
  }
  return out;
}

// Gives the step of the first mismatch, -1 when all bits agree, or 0 when the lengths differ. Four
// values make a step, so index 9 reports step 2. Comparing bytes rather than values tells 0.0 from
// -0.0 and lets a NaN match an identical NaN. A change to the number of values recorded in steps()
// must change the divisor too.
int firstDifference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return static_cast<int>(i / 4);
  return -1;
}

TEST(JointFrictionReplay, AHingeWithFrictionReplaysBitForBit) {
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (int mode = 0; mode < 4; ++mode) {
          // Friction below and above the arm's torque when level, a moving limit the arm lies
          // on, a moving lock.
          const double share = mode == 0 ? 0.5 : 1.5;
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << mass
                                          << " kg, case " << mode);
          Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, mass, kG);
          Ky::KyPart* arm = KyTest::addRoundPart(u, mass, 0.1 * mass);
          arm->setPosition(0.5, 0.0, 2.0);
          const double y[3] = {0, 1, 0}, pivot[3] = {0, 0, 2};
          Ky::KyHinge hinge(arm, nullptr, pivot, y);
          u->addConstraint(&hinge);
          Ky::KyConstraintFriction* f = hinge.getCoordinateFriction(Ky::KyHinge::kAngularCoordinate);
          ASSERT_NE(f, nullptr);
          f->setEnabled(true);
          f->setProportional(false);
          // The arm's centre is 0.5 m from the pivot, so level it pulls with mass * g * 0.5. At 1
          // kg that is 4.905 N m, against friction of 2.4525 in case 0 and 7.3575 in case 1.
          f->setMaxForce(share * mass * kG * 0.5);
          const int a = Ky::KyHinge::kAngularCoordinate;
          // Both limits get the same velocity, so the 0.6 rad between them keeps its width as it
          // moves.
          if (mode == 2) {
            f->setEnabled(false);
            hinge.setLimitPositions(a, -0.3, 0.3);
            hinge.setLimitsActive(a, true);
            hinge.setLimitVelocity(a, Ky::KyConstraint::kLimitLower, -0.4);
            hinge.setLimitVelocity(a, Ky::KyConstraint::kLimitUpper, -0.4);
          }
          if (mode == 3) {
            f->setEnabled(false);
            hinge.setLockParameters(a, 0.0, 1e9, 50.0 * mass, 2.0 * mass, 0.7);
            hinge.setControl(a, Ky::KyConstraint::kControlLocked);
          }
          // The values are dropped: these 20 steps just bring the arm into motion or to rest
          // against its friction, limit or lock before the save.
          steps(arm, hinge, 20);
          std::unique_ptr<Ky::KyUniverseState> state(u->createState());
          const int n = static_cast<int>(0.5 / h);
          const std::vector<double> first = steps(arm, hinge, n);
          // The second pass restores the same state object again, so it also shows that the first
          // replay left the saved state unchanged.
          for (int replay = 1; replay <= 2; ++replay) {
            ASSERT_TRUE(u->restoreState(state.get()));
            EXPECT_EQ(firstDifference(first, steps(arm, hinge, n)), -1) << "replay " << replay;
          }
          // The hinge is a local of this loop body, not a heap object, so it is taken out of the
          // universe before the frame is released.
          u->removeConstraint(&hinge);
          Ky::KyFrame::release();
        }
}

}  // namespace
}  // namespace joint_friction_replay
