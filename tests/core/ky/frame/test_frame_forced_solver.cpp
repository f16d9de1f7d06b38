// Forcing every solver group to the iterative solver for a step: what the solves see, what the
// groups hold after the step, with sub-steps, recovery, groups made during the step and universes
// leaving during it; and the step's allocations once warm.
#include <gtest/gtest.h>

#include <utility>

#include "Ky/universe/KySolverParameters.h"
#include "KyHeapCount.h"
#include "../fixtures/frame_test_steppers.h"

namespace {

using FrameTest::FrameFixture;
using FrameTest::ScriptedUniverse;
using Ky::KyFrameStepperOption;
using Ky::KyUniverse;

using Setting = std::pair<unsigned, int>;  // solver id, iterative-solver iteration limit

// Asking for a group one past the last makes it, as a test below does with group 10, so callers
// keep the index under getSolverGroupCount() unless they mean to add one.
Setting settingOf(KyUniverse& u, int group) {
  Ky::KySolverParameters* p = u.getSolverParameters(group);
  return {p->getConstraintSolver(), p->getConstraintIterativeSolverMaxIteration()};
}

class ForcedSolver : public FrameFixture {
 protected:
  ScriptedUniverse* universes[2] = {};
  std::vector<Setting> seenInSolve;

  void SetUp() override {
    FrameFixture::SetUp();
    for (ScriptedUniverse*& u : universes) {
      u = new ScriptedUniverse();
      // Solver 0 with limit 20 differs from the forced solver 1 with limit 3 in both values, so a
      // half-done forcing or restoring shows.
      for (int g = 0; g < u->getSolverGroupCount(); ++g) {
        u->getSolverParameters(g)->setConstraintSolver(0);
        u->getSolverParameters(g)->setConstraintIterativeSolverMaxIteration(20);
      }
      // Recorded inside the solve because the settings are back by the time step() returns. A test
      // that replaces onSolve loses this recording unless it repeats it.
      u->onSolve = [this](ScriptedUniverse& self, double) {
        for (int g = 0; g < self.getSolverGroupCount(); ++g) seenInSolve.push_back(settingOf(self, g));
      };
      frame->addUniverse(u);
    }
    options->setForceIterativeSolver(true);
    options->setForceIterativeSolverIterationCount(3);
  }

  // Reads both universes, so neither pointer may be null or deleted. Only the first groups are
  // compared, which leaves out one added during a step.
  void expectRestored(int groups = KyUniverse::kDefaultSolverGroupCount) {
    for (ScriptedUniverse* u : universes)
      for (int g = 0; g < groups; ++g) EXPECT_EQ(settingOf(*u, g), Setting(0, 20)) << g;
  }
  // Counts solves of single universes, not steps: one plain step of two universes is 2. The size
  // check also keeps the loop from passing on an empty record.
  void expectForcedInEverySolve(size_t solves) {
    EXPECT_EQ(seenInSolve.size(), solves * KyUniverse::kDefaultSolverGroupCount);
    for (const Setting& s : seenInSolve) EXPECT_EQ(s, Setting(1, 3));
  }
};

TEST_F(ForcedSolver, EverySolveSeesTheIterativeSolverAndTheGroupsGetTheirsBack) {
  frame->step();
  expectForcedInEverySolve(2);
  expectRestored();
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
  // A group already on the iterative solver is neither forced nor restored.
  universes[0]->getSolverParameters(4)->setConstraintSolver(1);
  universes[0]->getSolverParameters(4)->setConstraintIterativeSolverMaxIteration(50);
  frame->step();
  EXPECT_EQ(settingOf(*universes[0], 4), Setting(1, 50));
}

TEST_F(ForcedSolver, SubStepsKeepTheGroupsForcedAndRestoreThemOnce) {
  Ky::KyFrameSetSafeTimeSourceForTest([](const KyUniverse&) { return 0.004; });
  frame->setContinuousCollisionDetection(true);
  frame->setTimeStep(0.01);
  frame->step();
  // Two universes in three sub-steps make six solves. Restoring between sub-steps would show (0,
  // 20) from the second one on.
  expectForcedInEverySolve(2 * 3);  // 0.004, 0.004, 0.002
  expectRestored();
}

TEST_F(ForcedSolver, RecoveryKeepsTheGroupsForcedAndRestoresThemOnce) {
  options->setUpdateActionRecovery(true);
  options->setRecoverySubstepCount(4);
  bool failed = false;
  universes[0]->onSolve = [&](ScriptedUniverse& self, double) {
    for (int g = 0; g < self.getSolverGroupCount(); ++g) seenInSolve.push_back(settingOf(self, g));
    // Only the first solve aborts; otherwise the recovery sub-steps would fail too.
    if (!failed) frame->setStepAborted(true);
    failed = true;
  };
  frame->step();
  // The aborted pass still solves both universes, then each of the four recovery sub-steps solves
  // both again: 10 solves.
  expectForcedInEverySolve(2 + 2 * 4);
  expectRestored();
}

TEST_F(ForcedSolver, AGroupMadeDuringTheSolveStaysAsMade) {
  universes[1]->onSolve = [](ScriptedUniverse& self, double) {
    if (self.getSolverGroupCount() == 10) self.getSolverParameters(10);  // a copy of group 0, forced
  };
  frame->step();
  expectRestored();
  // Group 10 had no setting before the forcing to go back to, so it keeps the (1, 3) it copied.
  EXPECT_EQ(settingOf(*universes[1], 10), Setting(1, 3));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyFrameStepperOption::forceIterativeSolverPost: frame, universe and solver parameter "
                           "content should not be done during the step. Restoring of the solver data may be wrong."));
}

TEST_F(ForcedSolver, AUniverseLeavingDuringTheStepGetsItsSettingsBack) {
  universes[0]->onSolve = [this](ScriptedUniverse&, double) { frame->removeUniverse(universes[1]); };
  // The removed universe stays alive, so expectRestored can still read it and shows that leaving
  // the frame does not cost it its settings.
  frame->step();
  EXPECT_EQ(frame->getUniverseCount(), 1u);
  expectRestored();
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 1u);
  delete universes[1];
}

TEST_F(ForcedSolver, AUniverseDeletedDuringTheStepIsForgotten) {
  universes[0]->onSolve = [this](ScriptedUniverse&, double) {
    delete universes[1];
    // The second step runs this callback again, and deleting null then does nothing. It is also
    // why the check below loops over universes[0] alone instead of calling expectRestored.
    universes[1] = nullptr;
  };
  frame->step();  // the restore must not touch the deleted universe (ASan)
  EXPECT_EQ(frame->getUniverseCount(), 1u);
  for (int g = 0; g < KyUniverse::kDefaultSolverGroupCount; ++g)
    EXPECT_EQ(settingOf(*universes[0], g), Setting(0, 20));
  frame->step();
}

TEST_F(ForcedSolver, AWarmStepAllocatesNothing) {
  for (bool forced : {true, false}) {
    options->setForceIterativeSolver(forced);
    // Two steps after each switch let buffers reach their size before the counted step, with
    // forcing on and then off.
    frame->step();
    frame->step();
    KyTest::MemoryApiCounter memory;
    EXPECT_EQ(KyTest::steadyHeapCalls([&] { frame->step(); }), 0u) << forced;
    EXPECT_EQ(memory.allocations(), 0u) << forced;
  }
}

}  // namespace
