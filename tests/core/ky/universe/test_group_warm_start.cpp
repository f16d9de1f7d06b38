// A host that turns warm starting on for its solver group gets it whether or not the universe
// groups partitions across solver groups: on few sweeps, a stack of boxes under the iterative
// solver stands only when each step starts from the last step's forces.
#include <gtest/gtest.h>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace {

constexpr int kBoxes = 6;
constexpr double kSide = 0.5;

// The top box's height after `seconds` of a stack standing on the ground.
double topAfter(double h, double mass, bool warm, bool crossGrouping, double seconds) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  universe->setGravity(0.0, 0.0, -9.81);
  universe->setAutoSleep(false);
  if (!crossGrouping) universe->setPartitionerCrossGroupingDepth(-1);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  p->setConstraintSolverByName("itr_constraint_solver");
  p->setConstraintIterativeSolverMaxIteration(3);
  p->enableWarmStarting(warm);
  KyTest::addGround(universe);
  Ky::KyPart* top = nullptr;
  for (int k = 0; k < kBoxes; ++k) {
    top = new Ky::KyPart(mass);
    top->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(kSide, kSide, kSide)));
    top->setControl(Ky::KyPart::kDynamic);
    top->setPosition(0.0, 0.0, kSide * (k + 0.5));
    universe->addPart(top);
  }
  for (int s = 0; s < static_cast<int>(seconds / h + 0.5); ++s) Ky::KyFrame::instance()->step();
  double x[3];
  top->getPosition(x);
  Ky::KyFrame::release();
  return x[2];
}

// Group 0 alone: its partitions solve alike whether or not they may group with other groups' ones,
// so the warm start the host asks for gives the same motion both ways, to the bit. At 1/60 s it
// is what keeps the stack up.
TEST(GroupWarmStart, TakesEffectWithAndWithoutCrossGrouping) {
  for (const double h : {1.0 / 60, 1.0 / 240}) {
    for (const double mass : {0.1, 10.0, 1000.0}) {
      SCOPED_TRACE(testing::Message() << "h " << h << ", mass " << mass);
      const double grouped = topAfter(h, mass, true, true, 2.0);
      const double alone = topAfter(h, mass, true, false, 2.0);
      EXPECT_EQ(alone, grouped);
      if (h > 1.0 / 100) {
        EXPECT_GT(alone, topAfter(h, mass, false, false, 2.0) + 0.3);
      }
    }
  }
}

}  // namespace
