// A solver group made rigid (compliance 0) holds its joints at least as tightly as a nearly rigid
// one: the rows keep their error correction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "../fixtures/hanging_chain.h"

namespace {

using Vec = Ky::KyPart::Vector3;

// The widest any joint of a swinging three-link chain opens over 3 s under a group compliance c.
double widestJointGap(const char* solver, KyTest::ChainJoint kind, double h, double mass, double c) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  u->setGravity(0.0, 0.0, -9.81);
  Ky::KySolverParameters* p = u->getSolverParameters(0);
  if (*solver) p->setConstraintSolverByName(solver);
  p->setConstraintLinearCompliance(c);
  p->setConstraintAngularCompliance(c);
  const double length = 0.5, lean = 0.8;
  KyTest::HangingChain chain = KyTest::hangChain(u, 3, length, lean, mass, 0.01 * mass, mass, kind);
  const Vec down(std::sin(lean), 0.0, -std::cos(lean));
  // Each joint k at down * k L, as local points of the part below it and the one above (parts
  // start aligned with the world).
  const int joints = static_cast<int>(chain.parts.size());
  auto centre = [&](int k) { return down * (k + 1 == joints ? (joints - 1) * length : (k + 0.5) * length); };
  double widest = 0.0;
  for (int s = 0; s < static_cast<int>(3.0 / h); ++s) {
    Ky::KyFrame::instance()->step();
    for (int k = 0; k < joints; ++k) {
      const Vec at = down * (k * length);
      const Vec below = KyTest::worldPoint(chain.parts[k], at - centre(k));
      const Vec above = k == 0 ? Vec(0.0, 0.0, 0.0) : KyTest::worldPoint(chain.parts[k - 1], at - centre(k - 1));
      widest = std::max(widest, (below - above).norm());
    }
  }
  return widest;
}

TEST(RigidGroupJoints, HoldTheirJointsAtLeastAsTightlyAsANearlyRigidGroup) {
  const char* solvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};
  const KyTest::ChainJoint kinds[] = {KyTest::ChainJoint::kBall, KyTest::ChainJoint::kUniversal,
                                      KyTest::ChainJoint::kHinge};
  for (const char* solver : solvers)
    for (KyTest::ChainJoint kind : kinds)
      for (double h : {1.0 / 60, 1.0 / 240})
        for (double mass : {0.1, 1.0, 10.0}) {
          const std::string where = std::string("solver '") + solver + "' joint " +
                                    std::to_string(static_cast<int>(kind)) + " h " + std::to_string(h) + " mass " +
                                    std::to_string(mass);
          const double rigid = widestJointGap(solver, kind, h, mass, 0.0);
          const double nearly = widestJointGap(solver, kind, h, mass, 1e-12);
          EXPECT_LT(rigid, 1.5 * nearly + 1e-6) << where << ": " << rigid << " m against " << nearly << " m";
        }
  Ky::KyFrame::release();
}

}  // namespace
