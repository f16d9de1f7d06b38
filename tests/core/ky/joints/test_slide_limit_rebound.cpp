// A slider or a cylindrical joint meeting its limit at speed turns back at its restitution's share
// of that speed and gains no energy, under every solver (the iterative one on its defaults) and step, over masses and speeds.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace slide_limit_rebound {
namespace {

using Vec = Ky::KyPart::Vector3;

TEST(SlideLimitRebound, ASlideHitsItsLimitAndReboundsByItsRestitution) {
  for (bool cylindrical : {false, true})
    for (KyTest::HostSolver s : KyTest::kHostSolvers)
      for (double h : KyTest::kHostSteps)
        for (double mass : {0.1, 1.0, 10.0})
          for (double e : {0.0, 0.5, 1.0}) {
            SCOPED_TRACE(testing::Message() << (cylindrical ? "cylindrical, " : "prismatic, ") << KyTest::name(s)
                                            << " 1/" << std::lround(1 / h) << " s, " << mass << " kg, restitution "
                                            << e);
            // The iterative solver on its own defaults: the chain settings make every linear row,
            // a limit's too, a soft spring-damper.
            const bool iterative = s == KyTest::HostSolver::kIterative;
            Ky::KyUniverse* u =
                KyTest::startHostUniverse(iterative ? KyTest::HostSolver::kDirect : s, h, mass, 0.0);
            if (iterative) u->getSolverParameters(0)->setConstraintSolverByName(KyTest::kHostSolverNames[2]);
            Ky::KyPart* block = KyTest::addRoundPart(u, mass, 0.1 * mass);
            const double at[3] = {0, 0, 0}, x[3] = {1, 0, 0};
            std::unique_ptr<Ky::KyConstraint> slide;
            int c = 0;
            if (cylindrical) {
              slide.reset(new Ky::KyCylindrical(block, nullptr, at, x));
              c = Ky::KyCylindrical::kLinearCoordinate;
            } else {
              slide.reset(new Ky::KyPrismatic(block, nullptr, at, x));
              c = Ky::KyPrismatic::kLinearCoordinate;
            }
            u->addConstraint(slide.get());
            slide->setLimitPositions(c, -0.5, 0.5);
            slide->setLimitsActive(c, true);
            slide->setLimitRestitution(c, Ky::KyConstraint::kLimitUpper, e);
            const double v0 = 3.0;
            block->setLinearVelocity(Vec(v0, 0, 0));
            const int n = static_cast<int>(std::lround(0.4 / h));
            for (int k = 0; k < n; ++k) Ky::KyFrame::instance()->step();
            const double v = block->getLinearVelocity().x;
            EXPECT_NEAR(v, -e * v0, 1e-3 * v0) << "rebound";
            EXPECT_LE(block->getPosition().x, 0.5 + 1e-3) << "past the limit";
            u->removeConstraint(slide.get());
            Ky::KyFrame::release();
          }
}

}  // namespace
}  // namespace slide_limit_rebound
