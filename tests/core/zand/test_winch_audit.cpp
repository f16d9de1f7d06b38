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

// A line at its minimum length: a torque on a free drum that would reel it in moves nothing,
// one that pays it out lets the load down; at its maximum, the other way round.
TEST(WinchAudit, AtItsEndsTheLineLetsTheDrumTurnOnlyAwayFromThem) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const double mass : {0.5, 5.0}) {
        for (const bool minimum : {true, false}) {
          int movedOff = 0;
          for (const double sign : {1.0, -1.0}) {
            SCOPED_TRACE(std::string(solver) + ", h " + std::to_string(h) + ", m " + std::to_string(mass) +
                         (minimum ? ", at its minimum" : ", at its maximum") + ", torque " + std::to_string(sign));
            Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
            u->setGravity(0, -9.81, 0);
            u->getSolverParameters(0)->setConstraintSolverByName(solver);
            auto* drum = new Ky::KyPart(2.0);
            const double inertia[3][3] = {{0.04, 0, 0}, {0, 0.04, 0}, {0, 0, 0.04}};
            drum->setMassAndInertia(2.0, inertia);
            drum->setAngularVelocityDamping(0.0);
            u->addPart(drum);
            const double p[3] = {0, 0, 0}, z[3] = {0, 0, 1};
            Ky::KyHinge hinge(drum, nullptr, p, z);
            u->addConstraint(&hinge);
            auto* load = new Ky::KyPart(mass);
            load->setPosition(0, -1, 0);
            load->setLinearVelocityDamping(0.0);
            u->addPart(load);
            const double r = 0.2;
            Ky::KyWinch line(drum, drum, load, r, 0, 0, 1, nullptr);
            u->addConstraint(&line);
            const double length = line.getDistance();
            if (minimum) line.setMinDistance(length);
            else line.setMaxDistance(length);
            // The torque is twice what the load hangs on the drum: either way it wins.
            const double torque = sign * 2.0 * mass * 9.81 * r;
            double highest = -DBL_MAX, lowest = DBL_MAX;
            for (int k = 0; k < static_cast<int>(std::lround(0.5 / h)); ++k) {
              drum->addTorque(Vec(0, 0, torque));
              Ky::KyFrame::instance()->step();
              highest = std::fmax(highest, load->getPosition().y);
              lowest = std::fmin(lowest, load->getPosition().y);
            }
            // The end is met in the build after the step that crosses it: a step's travel, no more.
            const double step = 1.5 * 9.81 * h * h + 1e-4;
            if (minimum) {
              EXPECT_LT(highest, -1.0 + step);
              EXPECT_GE(line.getDistance(), length - 1e-9);
            } else {
              EXPECT_GT(lowest, -1.0 - step);
              EXPECT_LE(line.getDistance(), length + 1e-9);
            }
            // One of the two torques moves the load off that end, by a good part of the way the free
            // drum would take it (0.5 g t^2 / 2 at the least).
            const double moved = minimum ? -1.0 - lowest : highest + 1.0;
            const bool off = (lowest < -1.01) || (highest > -0.99);
            if (off) {
              EXPECT_GT(std::fabs(moved), 0.05);
              ++movedOff;
            }
            u->removeConstraint(&line);
            u->removeConstraint(&hinge);
            Ky::KyFrame::release();
          }
          EXPECT_EQ(movedOff, 1);
        }
      }
    }
  }
}

}  // namespace WinchAudit
