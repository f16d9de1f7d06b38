// Winches as a host builds them: a load hanging on a line from a drum, wound by the winch's
// differential, under each solver.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace WinchAudit {

using Vec = Ky::KyPart::Vector3;

const char* const kSolvers[] = {"std_constraint_solver", "HybridDirectIterativeConstraintSolver",
                                "itr_constraint_solver"};

// A load hanging 1 m under a drum on a winch line of ratio r; the drum is static, kinematic or
// dynamic (held by a locked hinge). Its differential lowers the load at differential x r.
TEST(WinchAudit, TheDifferentialPaysOutWhateverHoldsTheDrum) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const double mass : {0.5, 5.0}) {
        for (const int hold : {0, 1, 2}) {
          SCOPED_TRACE(std::string(solver) + ", h " + std::to_string(h) + ", m " + std::to_string(mass) + ", hold " +
                       std::to_string(hold));
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setGravity(0, -9.81, 0);
          u->getSolverParameters(0)->setConstraintSolverByName(solver);
          auto* drum = new Ky::KyPart(10.0);
          u->addPart(drum);
          Ky::KyHinge* hinge = nullptr;
          if (hold == 0) drum->setControl(Ky::KyPart::kStatic);
          if (hold == 1) drum->setControl(Ky::KyPart::kAnimated);
          if (hold == 2) {
            const double p[3] = {0, 0, 0}, z[3] = {0, 0, 1};
            hinge = new Ky::KyHinge(drum, nullptr, p, z);
            u->addConstraint(hinge);
            hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
          }
          auto* load = new Ky::KyPart(mass);
          load->setPosition(0, -1, 0);
          u->addPart(load);
          const double r = 0.2;
          auto* line = new Ky::KyWinch(drum, drum, load, r, 0, 0, 1, nullptr);
          u->addConstraint(line);
          for (int k = 0; k < static_cast<int>(std::lround(0.5 / h)); ++k) Ky::KyFrame::instance()->step();
          EXPECT_NEAR(load->getPosition().y, -1.0, 1e-3);
          line->setDifferential(2.0);
          for (int k = 0; k < static_cast<int>(std::lround(0.5 / h)); ++k) Ky::KyFrame::instance()->step();
          EXPECT_NEAR(load->getPosition().y, -1.0 - 0.5 * 2.0 * r, 0.02);
          EXPECT_NEAR(load->getLinearVelocity().y, -2.0 * r, 0.01);
          u->removeConstraint(line);
          delete line;
          if (hinge) {
            u->removeConstraint(hinge);
            delete hinge;
          }
          Ky::KyFrame::release();
        }
      }
    }
  }
}

}  // namespace WinchAudit
