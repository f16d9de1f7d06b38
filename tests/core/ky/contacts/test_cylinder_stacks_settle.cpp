// A host's stack of three or four equal cylinders, cap on cap, dropped a hair onto the ground
// plane or a static box: every level settles where it was put, stops and falls asleep, under each
// solver, over sizes, masses and steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

// Builds a fresh world for each pairing of solver and case, stacks the cylinders with a small gap
// under each, and steps it in two stages. The first stage runs a fixed 2 s and then checks each
// level's position and speed; the second allows up to 2 s more for the whole stack to be asleep at
// once. The part pointers belong to the current world, so they are read only before the release
// that ends each run.
const char* const kStackSolvers[] = {nullptr, "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

TEST(CylinderStacksSettle, EveryLevelStopsAndSleeps) {
  struct Case {
    double radius, height, mass, step;
    int levels;
    bool onBox;
  };
  // The cases are hand-picked mixes, not a full grid: six of them under three solvers make 18
  // runs.
  const Case cases[] = {{0.3, 0.4, 1.0, 1.0 / 60.0, 3, false},  {0.2, 0.3, 10.0, 1.0 / 240.0, 3, true},
                        {1.0, 0.3, 0.1, 1.0 / 60.0, 4, false},  {0.5, 0.3, 10.0, 1.0 / 60.0, 4, true},
                        {0.5, 0.3, 0.1, 1.0 / 240.0, 4, false}, {0.3, 0.3, 0.1, 1.0 / 60.0, 3, true}};
  for (const char* solver : kStackSolvers)
    for (const Case& c : cases) {
      // A null solver name keeps the universe's own default, and it must be swapped for a word
      // here because std::string cannot be built from a null pointer.
      const std::string where = std::string(solver ? solver : "direct") + " radius " + std::to_string(c.radius) +
                                " mass " + std::to_string(c.mass) + " step " + std::to_string(c.step) + " levels " +
                                std::to_string(c.levels) + (c.onBox ? " on a box" : " on the plane");
      Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.step);
      universe->setEarthGravity();
      if (solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
      Ky::KySmartPtr<Ky::KyMaterial> material(new Ky::KyMaterial());
      material->setName("cylinderStacks");
      material->setRestitution(0.0);
      material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear,
                                 Ky::KyMaterialBase::kFrictionModelScaledBox);
      material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
      if (c.onBox) {
        auto* table = new Ky::KyPart(1.0);
        table->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(3.0, 3.0, 0.5), material.get()));
        table->setControl(Ky::KyPart::kStatic);
        // Half the box's 0.5 height below zero puts its top at z = 0, so the same resting heights
        // serve both grounds.
        table->setPosition(0.0, 0.0, -0.25);
        universe->addPart(table);
      } else {
        KyTest::addGround(universe, material.get());
      }
      std::vector<Ky::KyPart*> parts;
      for (int i = 0; i < c.levels; ++i) {
        auto* part = new Ky::KyPart(c.mass);
        part->addCollisionGeometry(
            new Ky::KyCollisionGeometry(new Ky::KyCylinder(c.radius, c.height), material.get()));
        part->resetInertiaAndCOMFromCollisionGeometry();
        // The extra height grows by 1 mm a level, which leaves 1 mm of air under every cylinder:
        // with a height of 0.4, level 2 starts at 1.003 and should rest at 1.0.
        part->setPosition(0.0, 0.0, (i + 0.5) * c.height + 0.001 * (i + 1));
        universe->addPart(part);
        parts.push_back(part);
      }
      const int steps = static_cast<int>(std::lround(2.0 / c.step));
      for (int s = 0; s < steps; ++s) Ky::KyFrame::instance()->step();
      for (int i = 0; i < c.levels; ++i) {
        const auto p = parts[i]->getPosition();
        // The tolerance does not grow with the level, so sinking summed over four contacts must
        // still stay within 1 mm.
        EXPECT_NEAR(p.z, (i + 0.5) * c.height, 0.001) << where << " level " << i;
        EXPECT_NEAR(p.x, 0.0, 0.005) << where << " level " << i;
        EXPECT_NEAR(p.y, 0.0, 0.005) << where << " level " << i;
        EXPECT_LT(parts[i]->getLinearVelocity().norm(), 1e-3) << where << " level " << i;
      }
      bool asleep = false;
      for (int s = 0; s < steps && !asleep; ++s) {
        Ky::KyFrame::instance()->step();
        // Starts afresh after every step, so the parts must all be asleep after the same step, not
        // each at some time.
        asleep = true;
        for (const Ky::KyPart* part : parts) asleep = asleep && !part->isDynamicsAwake();
      }
      EXPECT_TRUE(asleep) << where;
      Ky::KyFrame::release();
    }
}

}  // namespace
