// A part made overlapping the static ground deeply, as a host dropping it in place does: the
// rigid contact pushes it out no faster at short steps than the group's default compliance and
// damping relax an error at 1/60 s (over c d = 1/12 s), but for its first centimetre, so it leaves
// at most at (depth - 1 cm) / (c d + h) + 1 cm / (6 h), rises by what that speed carries against
// gravity, and comes back to rest on the ground. Every solver, steps of 1/60 to 1/240 s, masses 0.1
// to 10 kg, boxes and spheres of 0.5 and 2 m.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

constexpr double kGravity = 9.80665;
constexpr double kRelaxTime = 1e-10 * 833333333.3333333;  // the group's default c d at 1/60 s
constexpr double kShallow = 0.01;  // the depth relaxed at the step's own rate

struct Overlap {
  const char* solver;  // null: the direct default
  double h;
};

class DeepOverlapExit : public ::testing::TestWithParam<Overlap> {};

TEST_P(DeepOverlapExit, LeavesNoFasterThanTheDefaultRelaxationAllows) {
  const Overlap o = GetParam();
  for (const bool sphere : {false, true}) {
    for (const double size : {0.5, 2.0}) {
      for (const double mass : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(std::string(sphere ? "sphere" : "box") + " " + std::to_string(size) + " m, " +
                     std::to_string(mass) + " kg");
        Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(o.h);
        Ky::KyFrame* frame = Ky::KyFrame::instance();
        frame->setMaxThreadCount(1);
        universe->setEarthGravity();
        if (o.solver) universe->getSolverParameters(0)->setConstraintSolverByName(o.solver);
        KyTest::addGround(universe);
        auto* part = new Ky::KyPart(mass);
        part->addCollisionGeometry(new Ky::KyCollisionGeometry(
            sphere ? static_cast<Ky::KyGeometry*>(new Ky::KySphere(size / 2))
                   : static_cast<Ky::KyGeometry*>(new Ky::KyBox(size, size, size))));
        part->resetInertiaAndCOMFromCollisionGeometry();
        part->setLinearVelocityDamping(0.0);
        part->setAngularVelocityDamping(0.0);
        // Half of it below the ground.
        const double depth = size / 2;
        part->setPosition(0.0, 0.0, 0.0);
        universe->addPart(part);

        const double bound = (depth - kShallow) / (kRelaxTime + o.h) + kShallow / (6.0 * o.h);
        double fastest = 0.0, top = 0.0;
        const int n = static_cast<int>(4.0 / o.h);
        for (int i = 0; i < n; ++i) {
          frame->step();
          fastest = std::max(fastest, part->getLinearVelocity().z);
          top = std::max(top, part->getPosition().z);
        }
        EXPECT_LE(fastest, 1.001 * bound);
        EXPECT_GT(fastest, 0.5 * bound);  // pushed out, not held in
        EXPECT_LE(top, size / 2 + bound * bound / (2 * kGravity) + 1e-3 * size);
        EXPECT_NEAR(part->getPosition().z, size / 2, 2e-3 * size);
        EXPECT_NEAR(part->getLinearVelocity().z, 0.0, 1e-3);
        Ky::KyFrame::release();
      }
    }
  }
}

std::string overlapName(const ::testing::TestParamInfo<Overlap>& info) {
  const std::string solver = info.param.solver ? info.param.solver : "direct";
  return (solver == "itr_constraint_solver" ? std::string("iterative")
          : solver == "direct"               ? solver
                                             : std::string("hybrid")) +
         "_" + std::to_string(static_cast<int>(1.0 / info.param.h + 0.5));
}

INSTANTIATE_TEST_SUITE_P(Grid, DeepOverlapExit,
                         ::testing::Values(Overlap{nullptr, 1.0 / 60}, Overlap{nullptr, 1.0 / 120},
                                           Overlap{nullptr, 1.0 / 240},
                                           Overlap{"HybridDirectIterativeConstraintSolver", 1.0 / 60},
                                           Overlap{"HybridDirectIterativeConstraintSolver", 1.0 / 240},
                                           Overlap{"itr_constraint_solver", 1.0 / 60},
                                           Overlap{"itr_constraint_solver", 1.0 / 240}),
                         overlapName);

}  // namespace
