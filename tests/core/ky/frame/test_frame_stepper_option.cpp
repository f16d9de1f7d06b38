// The process-wide stepping options: modes and flags, verbose, and the per-partition checks that
// may abort a step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyPartitionFilter.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/frame/KyStepChecks.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyFrameStepperOption;
using Check = KyFrameStepperOption::CheckSubscriber;

// The options object is shared by the whole process, so anything a test leaves behind would reach
// the next one. The fixture therefore resets it both before and after each test.
class StepperOption : public ::testing::Test {
 protected:
  KyFrameStepperOption* options = KyFrameStepperOption::instance();
  // The aborted flag lives in the frame and not in the options, so it needs its own line. Left up,
  // it would keep the partition checks of the next test from running.
  void reset() {
    options->resetStepperMode();
    options->setVerbose(false);
    options->getCheckSubscriberArray().clear();
    Ky::KyFrame::instance()->setStepAborted(false);
  }
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // The member order is the column order of the preset table below, whose rows are filled by
  // position.
  struct Flags {
    bool collision, dynamics, integrate, check, recovery;
    bool operator==(const Flags& o) const {
      return collision == o.collision && dynamics == o.dynamics && integrate == o.integrate && check == o.check &&
             recovery == o.recovery;
    }
  };
  // Returns a snapshot by value, so a test can keep it and compare after changing the options.
  Flags flags() const {
    return {options->getUpdateActionCollision(), options->getUpdateActionDynamics(),
            options->getUpdateActionIntegrate(), options->getUpdateActionCheck(), options->getUpdateActionRecovery()};
  }
};

TEST_F(StepperOption, ResetAndTheFrameGiveTheStandardMode) {
  options->setStepperMode(KyFrameStepperOption::kModeNone);
  // Start from values that differ from the defaults, or the checks after the reset would pass
  // without it doing anything.
  options->setForceIterativeSolver(true);
  options->setForceIterativeSolverIterationCount(7);
  options->resetStepperMode();
  EXPECT_EQ(options->getStepperMode(), KyFrameStepperOption::kModeStandard);
  EXPECT_TRUE(flags() == (Flags{true, true, true, false, false}));
  EXPECT_FALSE(options->getForceIterativeSolver());
  EXPECT_EQ(options->getForceIterativeSolverIterationCount(), 1u);
  EXPECT_EQ(Ky::KyFrame::instance()->getStepperOption(), options);
}

TEST_F(StepperOption, PresetsWriteTheirFlags) {
  // The row number is the mode's value and the columns follow Flags: collision, dynamics,
  // integrate, check, recovery. Row 5, for example, has collision, dynamics and check on and
  // leaves integration off.
  const Flags table[7] = {
      {true, true, true, false, false},    {true, true, true, true, false},     {true, true, true, true, true},
      {false, false, false, false, false}, {true, false, false, false, false}, {true, true, false, true, false},
      {false, true, true, true, false},
  };
  for (int mode = 0; mode < 7; ++mode) {
    options->setStepperMode(static_cast<KyFrameStepperOption::StepperModeEnum>(mode));
    EXPECT_EQ(options->getStepperMode(), mode);
    EXPECT_TRUE(flags() == table[mode]) << mode;
  }
  options->setStepperMode(KyFrameStepperOption::kModeCollisionAndDynamics);
  EXPECT_FALSE(options->getUpdateActionIntegrate());
  EXPECT_TRUE(options->getUpdateActionCheck());
  // Changing a single flag by hand means the flags no longer match the preset, so the mode turns
  // to custom.
  options->setUpdateActionCheck(false);
  EXPECT_EQ(options->getStepperMode(), KyFrameStepperOption::kModeCustom);
  // Beyond the presets: stored, no flag changed.
  const Flags before = flags();
  // 9 lies outside the table of seven presets. The mode and the flags can therefore disagree, and
  // code that acts on the flags keeps its former behaviour.
  options->setStepperMode(static_cast<KyFrameStepperOption::StepperModeEnum>(9));
  EXPECT_EQ(options->getStepperMode(), 9);
  EXPECT_TRUE(flags() == before);
}

TEST_F(StepperOption, VerboseReachesEverySubscriber) {
  Check a, b;
  options->getCheckSubscriberArray().push_back(&a);
  options->getCheckSubscriberArray().push_back(&b);
  // The setting is pushed into the subscribers registered at this moment; each keeps its own copy,
  // which is what is read back here.
  options->setVerbose(true);
  EXPECT_TRUE(a.getVerbose());
  EXPECT_TRUE(b.getVerbose());
  options->setVerbose(false);
  EXPECT_FALSE(a.getVerbose());
}

TEST_F(StepperOption, BaseCheckFailsEverythingAndItsCallbackStops) {
  // The base class answers false from each hook. A subclass used in a real step must override the
  // hooks it wants to pass, as Remover and Counted do below.
  Check check;
  // The cast gives the null pointer a type, so that the constructor taking a world is chosen. The
  // range from 0 to 0 is empty.
  Ky::KyPartitionFilter filter(static_cast<ZandWorld*>(nullptr), 0, 0);
  EXPECT_FALSE(check.preUpdateForceCheck());
  EXPECT_FALSE(check.subPreUpdateForceCheck(&filter));
  EXPECT_FALSE(check.subPostUpdateForceCheck(&filter));
  EXPECT_FALSE(check.postUpdateForceCheck());
  EXPECT_FALSE(check.postStepCheck());
  EXPECT_FALSE(check.output());
  Check::CheckSubscriberCB callback;
  check.setCheckSubscriberCB(&callback);
  // A copy takes over the callback pointer and not a copy of the callback, so the callback must
  // outlive both checks.
  Check copy(check);
  EXPECT_EQ(copy.getCheckSubscriberCB(), &callback);
  Check::FailData data("too fast");
  // The default answer to a reported failure is to stop.
  EXPECT_EQ(callback.notifyCheckFailure(data), Check::CheckSubscriberCB::kStop);
  // The caller owns the clone, hence the unique_ptr.
  std::unique_ptr<Check::FailData> clone(data.clone());
  EXPECT_STREQ(clone->message, "too fast");
}

// Records its calls into a shared log; fails when told to.
struct Recording : Check {
  std::vector<int>* log = nullptr;
  // Written to the log as it is by the check before the update and with 10 added by the one after
  // it, so 2 and 12 are the two hooks of the same subscriber.
  int id = 0;
  bool pass = true;
  // -1 means that the hook before the update has not run yet.
  int rangeFirst = -1, rangeEnd = -1;
  // Only the two partition hooks are overridden, and the test calls those directly. In a full step
  // the remaining hooks would still fail as in the base class.
  bool subPreUpdateForceCheck(Ky::KyPartitionFilter* f) override {
    log->push_back(id);
    rangeFirst = f->getFirst();
    rangeEnd = f->getEnd();
    return pass;
  }
  bool subPostUpdateForceCheck(Ky::KyPartitionFilter* /*f*/) override {
    log->push_back(10 + id);
    return pass;
  }
};

TEST_F(StepperOption, PartitionChecksRunInOrderUntilOneFails) {
  std::vector<int> log;
  Recording a, b, c;
  // All three share one log, so it shows the order between subscribers and not only how often each
  // was called.
  a.log = b.log = c.log = &log;
  a.id = 1;
  b.id = 2;
  c.id = 3;
  for (Recording* r : {&a, &b, &c}) options->getCheckSubscriberArray().push_back(r);
  options->preUpdateForce(nullptr, 2, 5);
  EXPECT_TRUE(log.empty());  // the check action is off

  options->setUpdateActionCheck(true);
  options->preUpdateForce(nullptr, 2, 5);
  options->postUpdateForce(nullptr, 2, 5);
  // All subscribers run for one hook before the next hook starts, each time in the order of
  // registration.
  EXPECT_EQ(log, std::vector<int>({1, 2, 3, 11, 12, 13}));
  // The filter passes on the first index and the end given to preUpdateForce unchanged.
  EXPECT_EQ(a.rangeFirst, 2);
  EXPECT_EQ(a.rangeEnd, 5);
  EXPECT_FALSE(Ky::KyFrame::instance()->getStepAborted());

  log.clear();
  // The middle subscriber fails, so the walk must stop before the third: the log holds 1 and 2 but
  // no 3.
  b.pass = false;
  options->preUpdateForce(nullptr, 0, 1);
  EXPECT_EQ(log, std::vector<int>({1, 2}));
  EXPECT_TRUE(Ky::KyFrame::instance()->getStepAborted());
  // Once aborted, no check runs.
  options->postUpdateForce(nullptr, 0, 1);
  // A check after the update would have added 11, so the unchanged log shows that none ran.
  EXPECT_EQ(log, std::vector<int>({1, 2}));
}

// A hook that unregisters and deletes a later subscriber: the walk must not reach the deleted one.
struct Remover : Check {
  KyFrameStepperOption* options = nullptr;
  Check* victim = nullptr;
  int calls = 0;
  // Acts once: after the first call the victim is null, and later calls only count and pass.
  bool drop() {
    ++calls;
    if (!victim) return true;
    auto& array = options->getCheckSubscriberArray();
    // Takes the pointer out of the array before the object is deleted, so the array holds no
    // pointer to a dead object. The size is read again on each turn because erase shortens the
    // array.
    for (size_t i = 0; i < array.size(); ++i)
      if (array[i] == victim) array.erase(array.begin() + static_cast<std::ptrdiff_t>(i));
    delete victim;
    victim = nullptr;
    return true;
  }
  // Both hooks that come before the update call drop(), so the removal happens in whichever walk
  // gets there first, the universe-wide one or the one over a partition.
  bool preUpdateForceCheck() override { return drop(); }
  bool subPreUpdateForceCheck(Ky::KyPartitionFilter* /*f*/) override { return drop(); }
  // This hook and the two below only need to pass; inherited from the base they would return false
  // and abort the step.
  bool subPostUpdateForceCheck(Ky::KyPartitionFilter* /*f*/) override { return true; }
  bool postUpdateForceCheck() override { return true; }
  bool postStepCheck() override { return true; }
};

struct Counted : Check {
  // The counter lives outside the object, so it can still be read after the object has been
  // deleted. It must be set before the first hook runs.
  int* calls = nullptr;
  // The comma operator increments first and then yields true, so counting never makes the check
  // fail.
  bool count() { return ++*calls, true; }
  bool preUpdateForceCheck() override { return count(); }
  bool subPreUpdateForceCheck(Ky::KyPartitionFilter* /*f*/) override { return count(); }
  bool subPostUpdateForceCheck(Ky::KyPartitionFilter* /*f*/) override { return count(); }
  bool postUpdateForceCheck() override { return count(); }
  bool postStepCheck() override { return count(); }
};

// From the frame's own step (the universe-wide hooks) and from a partition hook.
TEST_F(StepperOption, ASubscriberRemovedInsideAHookIsNeverCalledAgain) {
  for (bool partitionHook : {false, true}) {
    SCOPED_TRACE(partitionHook);
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
    Ky::KyPart* part = new Ky::KyPart(1.0);
    universe->addPart(part);
    options->setUpdateActionCheck(true);
    int victimCalls = 0, afterCalls = 0;
    Remover remover;
    remover.options = options;
    // Allocated with new because the remover deletes it; the other two are locals and must be out
    // of the array before the round ends.
    auto* victim = new Counted;
    victim->calls = &victimCalls;
    remover.victim = victim;
    Counted after;
    after.calls = &afterCalls;
    // The remover comes first, so the victim's turn in the same walk is still ahead when it is
    // deleted, with one more subscriber behind it to show that the walk goes on.
    for (Check* s : std::initializer_list<Check*>{&remover, victim, &after})
      options->getCheckSubscriberArray().push_back(s);
    if (partitionHook) {
      options->preUpdateForce(nullptr, 0, 1);
      EXPECT_EQ(afterCalls, 1);  // the others still run
    } else {
      Ky::KyFrame::instance()->step();
      // At least the three universe-wide hooks: before the update, after it and after the step.
      // Hooks for partitions may add to this, so there is no exact number.
      EXPECT_GE(afterCalls, 3);
    }
    EXPECT_EQ(victimCalls, 0);
    ASSERT_EQ(options->getCheckSubscriberArray().size(), 2u);
    // One more step catches a list kept from the earlier walk that would still name the victim.
    Ky::KyFrame::instance()->step();
    EXPECT_EQ(victimCalls, 0);
    EXPECT_FALSE(Ky::KyFrame::instance()->getStepAborted());
    // Clears the array while the remover and the last subscriber are still alive, and before the
    // frame that the reset also touches is released.
    reset();
    Ky::KyFrame::release();
  }
}

}  // namespace

namespace {

using Ky::KyFrameStepperOption;

// Works on the same process-wide options as the fixture above, but on top of LogTest, because some
// of these tests look at logged messages or the log level.
class StepperOptionChecks : public KyTest::LogTest {
 protected:
  KyFrameStepperOption* options = KyFrameStepperOption::instance();
  void SetUp() override {
    options->resetStepperMode();
    options->getCheckSubscriberArray().clear();
  }
  void TearDown() override {
    options->resetStepperMode();
    // Put back by hand because a test below sets the count to 1, and that same test expects to
    // find 10 when it starts.
    options->setRecoverySubstepCount(10);
    options->getCheckSubscriberArray().clear();
  }
  size_t registered() { return options->getCheckSubscriberArray().size(); }
};

TEST_F(StepperOptionChecks, RecoverySubstepCountRefusesZero) {
  EXPECT_EQ(options->getRecoverySubstepCount(), 10u);
  // A refused value is logged and leaves the old one in place, so the count stays at 10; 1 is the
  // lowest value accepted.
  options->setRecoverySubstepCount(0);
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "KyFrameStepperOption::setRecoverySubstepCount: @cout must be superior to 1."));
  EXPECT_EQ(options->getRecoverySubstepCount(), 10u);
  options->setRecoverySubstepCount(1);
  EXPECT_EQ(options->getRecoverySubstepCount(), 1u);
}

TEST_F(StepperOptionChecks, ReadingTheLinearAccelerationThresholdRegistersTheCheck) {
  EXPECT_FALSE(options->getCheckAcceleration());
  // The default is the square root of 100000. Reading it is not free of effects: the check was off
  // on the line before and is on after this call.
  EXPECT_EQ(options->getCheckAccelerationLinearThreshold(), 316.22776601683796);
  EXPECT_TRUE(options->getCheckAcceleration());
  EXPECT_EQ(registered(), 1u);
  EXPECT_EQ(options->getCheckAccelerationAngularThreshold(), 100.0);
  options->setCheckAccelerationAngularThreshold(3.0);
  // The options hold no threshold of their own apart from the check's: the value set through them
  // is read back from the subscriber.
  EXPECT_DOUBLE_EQ(options->getAccelerationCheckSubscriber()->getAngularThreshold(), 3.0);
  options->setCheckAccelerationLinearThreshold(20.0);
  EXPECT_DOUBLE_EQ(options->getCheckAccelerationLinearThreshold(), 20.0);
  EXPECT_EQ(registered(), 1u);
  // Clearing the array does not delete the check, so a changed threshold would last into later
  // tests. The defaults are written back here.
  options->setCheckAccelerationLinearThreshold(std::sqrt(100000.0));
  options->setCheckAccelerationAngularThreshold(100.0);
}

TEST_F(StepperOptionChecks, SwitchesRegisterOnceAndUnregisterWithoutDeleting) {
  // A local copy of the pointer, so that the lambdas can capture it by value instead of the whole
  // fixture.
  KyFrameStepperOption* o = options;
  struct Switch {
    std::function<void(bool)> set;
    std::function<bool()> get;
  };
  const Switch switches[] = {
      {[o](bool on) { o->setCheckAcceleration(on); }, [o] { return o->getCheckAcceleration(); }},
      {[o](bool on) { o->setCheckContactPenetration(on); }, [o] { return o->getCheckContactPenetration(); }},
      {[o](bool on) { o->setCheckFastMoving(on); }, [o] { return o->getCheckFastMoving(); }},
      {[o](bool on) { o->setPartitionStatistics(on); }, [o] { return o->getPartitionStatistics(); }},
      {[o](bool on) { o->setCheckForceKinematicPart(on); }, [o] { return o->getCheckForceKinematicPart(); }},
      {[o](bool on) { o->setCheckForceFrictionless(on); }, [o] { return o->getCheckForceFrictionless(); }},
      {[o](bool on) { o->setSettle(on); }, [o] { return o->getSettle(); }},
  };
  size_t n = 0;
  for (const Switch& s : switches) {
    // Switching on twice must add one entry only: n goes up by one for each switch and reaches 7
    // at the end.
    s.set(true);
    s.set(true);
    EXPECT_TRUE(s.get());
    EXPECT_EQ(registered(), ++n);
  }
  EXPECT_EQ(Ky::LogGetLevel(), Ky::KY_LOG_WARN);  // the frictionless and settle switches set it
  // Taken before the removal: the entry at index 1 has to move to index 0 once the acceleration
  // check in front of it is gone.
  KyFrameStepperOption::CheckSubscriber* second = options->getCheckSubscriberArray()[1];
  options->setCheckAcceleration(false);
  EXPECT_FALSE(options->getCheckAcceleration());
  // Switching off only takes the check out of the array. The object stays, so pointers obtained
  // earlier remain usable and its threshold is kept.
  EXPECT_NE(options->getAccelerationCheckSubscriber(), nullptr);
  EXPECT_EQ(options->getCheckSubscriberArray()[0], second);  // the others keep their order
  EXPECT_NE(options->getContactCheckSubscriber(), nullptr);
  EXPECT_NE(options->getFastMovingCheckSubscriber(), nullptr);
  EXPECT_NE(options->getFrameSettleCheckSubscriber(), nullptr);
  EXPECT_NE(options->getForceFrictionlessCheckSubscriber(), nullptr);
  EXPECT_NE(options->getForceKinematicPartCheckSubscriber(), nullptr);
  EXPECT_NE(options->getPartitionStatisticsCheckSubscriber(), nullptr);
}

// Unlike the linear acceleration threshold, these three can be read and set without turning their
// checks on, so the array stays empty.
TEST_F(StepperOptionChecks, ThresholdsStoreWithoutRegistering) {
  EXPECT_EQ(options->getCheckContactPenetrationThreshold(), 0.1);
  EXPECT_EQ(options->getCheckForceKinematicPartMassThreshold(), 50.0);
  EXPECT_EQ(options->getSettlingFactor(), 0.5);
  options->setCheckContactPenetrationThreshold(0.2);
  options->setCheckForceKinematicPartMassThreshold(20.0);
  options->setSettlingFactor(0.25);
  EXPECT_EQ(options->getCheckContactPenetrationThreshold(), 0.2);
  EXPECT_EQ(options->getCheckForceKinematicPartMassThreshold(), 20.0);
  EXPECT_EQ(options->getSettlingFactor(), 0.25);
  EXPECT_EQ(registered(), 0u);
  // The values outlast the test in the shared options, so the defaults checked at the top are
  // restored.
  options->setCheckContactPenetrationThreshold(0.1);
  options->setCheckForceKinematicPartMassThreshold(50.0);
  options->setSettlingFactor(0.5);
}

TEST_F(StepperOptionChecks, ACopySharesTheChecksAndDeletesNone) {
  options->setCheckContactPenetration(true);
  {
    // The copy points to the same check objects, and the inner block ends its life early. If its
    // destructor deleted them, the read after the block would touch freed memory.
    KyFrameStepperOption copy(*options);
    EXPECT_EQ(copy.getContactCheckSubscriber(), options->getContactCheckSubscriber());
    EXPECT_TRUE(copy.getCheckContactPenetration());
  }
  // The copy is gone; the instance's check is still whole (ASan).
  EXPECT_EQ(options->getContactCheckSubscriber()->getContactPenetrationThreshold(), 0.1);
}

}  // namespace
