// What the universe answers so far: its identity and constants, the dynamics world it builds with
// solver groups 0 to 9, its iterators over inner records, and the global coupling group that
// solves its secondary partitions.
#include <gtest/gtest.h>

#include <cstdint>

#include "Ky/universe/KyPartitionFilter.h"
#include "Ky/universe/KySolverParameters.h"
#include "KyPlatform/CPU.h"
#include "../fixtures/step_check_scene.h"

namespace {

using FrameTest::CheckScene;
using Ky::KyUniverse;

TEST(KyUniverseSeam, IdentityConstantsAndWorld) {
  Ky::KyFrame::release();
  {
    KyUniverse universe(2001, 10000, nullptr);
    EXPECT_NE(Ky::KyFrame::currentInstance(), nullptr);  // the first universe makes the frame
    EXPECT_EQ(Ky::KyFrame::currentInstance()->getUniverseCount(), 0u);  // but does not join it
    EXPECT_STREQ(universe.getClassName(), "KyUniverse");
    EXPECT_TRUE(universe.isOfExactClassType(262));
    EXPECT_TRUE(universe.isOfClassType(Ky::KyStepperBase::getStaticClassType()));
    EXPECT_TRUE(universe.isOfClassType(Ky::KyBase::getStaticClassType()));
    EXPECT_EQ(universe.getPriority(), 5);
    EXPECT_EQ(universe.getCollisionGeometryMaxCount(), 2002);
    EXPECT_FALSE(universe.getStepping());
    ZandWorld* world = universe.getZandWorld();
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->owner, &universe);
    EXPECT_EQ(world->gravity[2], -9.80665);
    EXPECT_EQ(world->couplingMethod, 1);
    EXPECT_TRUE(world->autoSleep);
    EXPECT_EQ(world->maxSimultaneousSolverCount, KyPlatform::CPU::getCoreCount());
    EXPECT_EQ(universe.getSolverGroupCount(), KyUniverse::kDefaultSolverGroupCount);
    EXPECT_EQ(universe.getGlobalCouplingSolverGroup(), -1);
    EXPECT_EQ(universe.getCollisionSafeTime(), 0.0);
  }
  EXPECT_EQ(KyUniverse().getCollisionGeometryMaxCount(), 2000);
  EXPECT_EQ(KyUniverse::kCollisionGeometryDefaultPairMaxCount, 10000);
  EXPECT_EQ(KyUniverse::kDefaultResponseCount, 6u);
  Ky::KyFrame::release();
}

TEST(KyUniverseSeam, NewGroupsAreCopiesOfGroupZero) {
  KyUniverse universe;
  EXPECT_EQ(universe.getSolverParameters(-1), nullptr);
  EXPECT_EQ(universe.getSolverGroupCount(), 10);
  universe.getSolverParameters(0)->setConstraintSolver(2);
  universe.getSolverParameters(0)->setConstraintIterativeSolverMaxIteration(77);
  Ky::KySolverParameters* g12 = universe.getSolverParameters(12);
  ASSERT_NE(g12, nullptr);
  EXPECT_EQ(universe.getSolverGroupCount(), 13);
  for (int g = 10; g <= 12; ++g) {
    Ky::KySolverParameters* p = universe.getSolverParameters(g);
    EXPECT_EQ(p->getSolverGroup(), g);
    EXPECT_EQ(p->getConstraintSolver(), 2u);
    EXPECT_EQ(p->getConstraintIterativeSolverMaxIteration(), 77);
  }
  EXPECT_NE(universe.getSolverParameters(5)->getConstraintSolver(), 2u);  // made before the change
  Ky::KyFrame::release();
}

// The largest int names a group the world cannot count to: no record, nothing added, and a part
// or a secondary group set to it is solved with the default block (the part falls freely).
TEST(KyUniverseSeam, TheLargestGroupNumberNamesNoGroup) {
  Ky::KyFrame::release();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60.0);
  auto* universe = new KyUniverse();
  frame->addUniverse(universe);
  EXPECT_EQ(universe->getSolverParameters(INT32_MAX), nullptr);
  universe->getSolverParameters(0)->setSecondarySolverGroup(INT32_MAX);
  EXPECT_EQ(universe->getSolverParameters(0)->getSecondarySolverGroup(), INT32_MAX);
  auto* part = new Ky::KyPart(1.0);
  part->setSolverGroup(INT32_MAX);
  universe->addPart(part);
  EXPECT_EQ(universe->getSolverGroupCount(), KyUniverse::kDefaultSolverGroupCount);
  for (int k = 0; k < 60; ++k) frame->step();
  EXPECT_NEAR(part->getPosition().z, -0.5 * 9.80665 * (1.0 + 1.0 / 60.0), 1e-6);
  Ky::KyFrame::release();
}

class UniverseIterators : public CheckScene {};

TEST_F(UniverseIterators, ContactsAreVisitedAndOtherRecordsSkipped) {
  Ky::KyPart* a = part(1.0);
  Ky::KyPart* b = part(1.0, 1.0);
  Ky::KyDynamicsContact* first = contact(a, b, 0.1);
  tie(a->getZandBody(), b->getZandBody());
  Ky::KyDynamicsContact* second = contact(a, nullptr, 0.2);
  std::vector<Ky::KyDynamicsContact*> seen;
  for (auto it = universe->dynamicsContactBegin(); it != universe->dynamicsContactEnd(); ++it) seen.push_back(*it);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE((seen[0] == first && seen[1] == second) || (seen[0] == second && seen[1] == first));
  Ky::KyPart* x = nullptr;
  Ky::KyPart* y = nullptr;
  first->getPartPair(x, y);
  EXPECT_EQ(x, a);
  EXPECT_EQ(y, b);
  second->getOriginalPartPair(x, y);
  EXPECT_EQ(x, a);
  EXPECT_EQ(y, nullptr);
  double px, py, pz;
  first->getPosition(px, py, pz);
  EXPECT_EQ(pz, 3.0);
  EXPECT_TRUE(first->isOfClassType(349));
  EXPECT_TRUE(first->isOfClassType(Ky::KyBase::getStaticClassType()));
  EXPECT_EQ(first->getExactClassType(), 349);
  // Parts are in no universe yet, so neither are their constraints: nothing dynamic is visited.
  EXPECT_EQ(universe->dynamicPartBegin(), universe->dynamicPartEnd());
  EXPECT_EQ(universe->enabledConstraintsBegin(), universe->enabledConstraintsEnd());
}

// Records the solver of every partition each batch hands to the checks.
struct SolverProbe : Ky::KyFrameStepperOption::CheckSubscriber {
  std::vector<std::pair<bool, uint32_t>> seen;  // primary, solver
  bool subPreUpdateForceCheck(Ky::KyPartitionFilter* filter) override {
    for (int32_t i = 0; i < filter->getPartitionCount(); ++i) {
      const Ky::KyPartitionFilter::Partition p = filter->getPartition(i);
      seen.push_back({p.isPrimary(), p.getConstraintSolver()});
    }
    return true;
  }
  bool subPostUpdateForceCheck(Ky::KyPartitionFilter*) override { return true; }
};

TEST_F(UniverseIterators, GlobalCouplingGroupSolvesTheSecondaryPartitions) {
  ZandBody* a = part(1.0, 0.0)->getZandBody();
  ZandBody* b = part(1.0, 1.0)->getZandBody();
  a->solver.solverGroup = 0;
  b->solver.solverGroup = 0;
  tie(a, b, true);  // a coupling record: a secondary partition
  universe->getSolverParameters(0)->setConstraintSolver(0);
  universe->getSolverParameters(3)->setConstraintSolver(2);

  SolverProbe probe;
  options->getCheckSubscriberArray().push_back(&probe);
  options->setUpdateActionCheck(true);
  for (int global : {-1, 3}) {
    universe->setGlobalCouplingSolverGroup(global);
    probe.seen.clear();
    ZandsStep(world, 1.0 / 60.0);
    bool secondaries = false;
    for (const auto& [primary, solver] : probe.seen) {
      if (primary) continue;
      secondaries = true;
      EXPECT_EQ(solver, global == 3 ? 2u : 0u) << global;
    }
    EXPECT_TRUE(secondaries);
  }
  options->getCheckSubscriberArray().clear();
}

}  // namespace
