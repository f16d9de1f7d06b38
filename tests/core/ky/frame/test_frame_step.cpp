// The frame's step: stepper order and phases, time steps, continuous-collision sub-steps, the
// reaction to a failed check, and the stepper and universe lists changing under a step.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "../fixtures/frame_test_steppers.h"

namespace {

using FrameTest::FrameFixture;
using FrameTest::Probe;
using FrameTest::ScriptedUniverse;
using Ky::KyFrame;
using Ky::KyFrameStepperOption;
using Ky::KyArray;
using Ky::KyUniverse;

// The frame, the options, the captured log and the probe helpers come from FrameFixture. This
// class adds only a scripted source of safe times, so that sub-stepping can be tested without
// moving parts.
class FrameStep : public FrameFixture {
 protected:
  // Safe times handed out in order, the last one repeated.
  std::deque<double> safeTimes;
  // Needs at least one time, because the source reads the front of the deque on every call. The
  // source captures the fixture and reads the deque when it is called, so a later call to this
  // method replaces the script.
  void useSafeTimes(std::initializer_list<double> times) {
    safeTimes.assign(times);
    Ky::KyFrameSetSafeTimeSourceForTest([this](const KyUniverse&) {
      const double t = safeTimes.front();
      // Pops only while another time remains: {0.004, 0.1} gives 0.004, then 0.1 for every later
      // call, however often the frame asks.
      if (safeTimes.size() > 1) safeTimes.pop_front();
      return t;
    });
    frame->addUniverse(new KyUniverse());
    frame->setContinuousCollisionDetection(true);
  }
};

// A lower number runs earlier: "c" is registered third with priority 1 and still comes before the
// probes that keep the default.
TEST_F(FrameStep, PhasesRunForEveryStepperByPriorityBeforeTheNextPhase) {
  addProbe("a");
  addProbe("b");
  addProbe("c", 1);
  addProbe("a2");  // equal priorities keep their registration order
  ASSERT_EQ(frame->getStepperCount(), 4);
  frame->step();
  std::vector<std::string> expected;
  // The phase is the outer loop, so the list holds all four steppers' "pre", then all four
  // "detect" and so on, 24 entries in total. A frame that ran each stepper through its phases in
  // turn would fail here.
  for (const char* phase : {"pre", "detect", "kinematics", "solve", "advance", "post"})
    for (const char* name : {"c", "a", "b", "a2"}) expected.push_back(std::string(name) + ":" + phase);
  EXPECT_EQ(phases(), expected);
  EXPECT_EQ(frame->getFrameNumber(), 1u);
}

TEST_F(FrameStep, ManyEqualPrioritiesKeepRegistrationOrder) {
  std::vector<Probe*> probes;
  // Even probes get priority 3 and odd ones 5, so the two groups arrive interleaved and the sort
  // has to separate them without reordering either.
  for (int i = 0; i < 40; ++i) probes.push_back(addProbe("p" + std::to_string(i), i % 2 ? 5 : 3));
  frame->addStepper(probes[0]);  // a second registration keeps one entry
  ASSERT_EQ(frame->getStepperCount(), 40);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(frame->getStepper(i), probes[static_cast<size_t>(2 * i)]) << i;
  // The second half holds the odd probes: index 21, for example, must be probes[3].
  for (int i = 0; i < 20; ++i) EXPECT_EQ(frame->getStepper(20 + i), probes[static_cast<size_t>(2 * i + 1)]) << i;
  // An index outside 0 to 39 yields null, so callers can probe the list without checking the count
  // first.
  EXPECT_EQ(frame->getStepper(-1), nullptr);
  EXPECT_EQ(frame->getStepper(40), nullptr);
}

TEST_F(FrameStep, TimeStepSettersUseTheSinglePrecisionDefaults) {
  EXPECT_DOUBLE_EQ(frame->getTimeStep(), 1.0 / 60.0);
  EXPECT_FALSE(frame->getAutomaticTimeStep());
  // A negative step is a request for the automatic mode. It also resets the bounds and the delta
  // to their defaults and starts from the minimum step.
  frame->setTimeStep(-1.0);
  EXPECT_TRUE(frame->getAutomaticTimeStep());
  // The defaults are the floats 0.0125f, 0.05f, 0.9f and 0.1f widened to double. The comparisons
  // are exact, so the plain double literal 0.0125 would not match.
  EXPECT_EQ(frame->getTimeStep(), 0.012500000186264515);
  EXPECT_EQ(frame->getMinTimeStep(), 0.012500000186264515);
  EXPECT_EQ(frame->getMaxTimeStep(), 0.05000000074505806);
  EXPECT_EQ(frame->getTimeStepDelta(), 0.8999999761581421);
  // A delta of 2.0 is replaced by 0.1f, and the -0.5 below ends at the same value. The step itself
  // restarts from the given minimum, 0.01.
  frame->setAutomaticTimeStep(true, 0.01, 0.02, 2.0);
  EXPECT_EQ(frame->getTimeStepDelta(), 0.10000000149011612);
  EXPECT_EQ(frame->getTimeStep(), 0.01);
  frame->setAutomaticTimeStep(false, 0.01, 0.02, -0.5);
  EXPECT_EQ(frame->getTimeStepDelta(), 0.10000000149011612);
  // Zero is kept as an ordinary fixed step and, unlike a negative value, does not turn the
  // automatic mode on.
  frame->setTimeStep(0.0);
  EXPECT_EQ(frame->getTimeStep(), 0.0);
}

TEST_F(FrameStep, AutomaticTimeStepFollowsTheHostsRateWithinItsBounds) {
  frame->setTimeStep(-1.0);
  frame->step();
  const double before = frame->getTimeStep();
  // A sleep may last longer than asked but not less, so the checks on the measured time can only
  // be lower bounds, plus the configured maximum.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  frame->step();
  // At least a tenth of the way from the previous step to 30 ms; never beyond the maximum.
  EXPECT_GE(frame->getTimeStep(), 0.9 * before + 0.1 * 0.030 - 1e-9);
  EXPECT_LE(frame->getTimeStep(), frame->getMaxTimeStep());
  // With the delta of 0.9 each step keeps nine tenths of the old value and adds a tenth of the
  // elapsed time. From at least 0.01425 the three rounds of 80 ms give about 0.0208, 0.0267 and
  // 0.0321, just over the limit checked below.
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    frame->step();
  }
  EXPECT_GT(frame->getTimeStep(), 0.03);
}

// With a step of zero the kinematics phase still runs, with 0.0 as its time, while solving and
// integrating are left out.
TEST_F(FrameStep, ZeroTimeStepSkipsTheDynamics) {
  Probe* p = addProbe("p");
  frame->setTimeStep(0.0);
  frame->step();
  EXPECT_TRUE(p->steps("solve").empty());
  EXPECT_TRUE(p->steps("advance").empty());
  EXPECT_EQ(p->steps("kinematics"), std::vector<double>({0.0}));
}

TEST_F(FrameStep, SafeTimesCutTheStepIntoSubSteps) {
  Probe* p = addProbe("p");
  frame->setTimeStep(0.01);
  // The first safe time cuts 0.01 at 0.004. The second, 0.1, is longer than what is left, so the
  // last sub-step takes the remaining 0.006.
  useSafeTimes({0.004, 0.1});
  frame->step();
  const std::vector<double> advance = p->steps("advance");
  ASSERT_EQ(advance.size(), 2u);
  EXPECT_DOUBLE_EQ(advance[0], 0.004);
  EXPECT_DOUBLE_EQ(advance[1], 0.006);
  // Collisions are detected anew for each sub-step, since the parts have moved in between.
  EXPECT_EQ(p->steps("detect").size(), 2u);
  EXPECT_EQ(p->steps("restore").size(), 1u);  // before the second sub-step only
  // Sub-stepping changes the time step only while the step runs; the caller's value must be back
  // afterwards.
  EXPECT_EQ(frame->getTimeStep(), 0.01);
}

TEST_F(FrameStep, ARemainderOfAHundredthIsNotSimulated) {
  Probe* p = addProbe("p");
  frame->setTimeStep(0.01);
  // This leaves 0.00005 of 0.01, half a percent and so below the limit of one percent. The step
  // ends after one sub-step, and the simulated time falls short by that amount.
  useSafeTimes({0.00995});
  frame->step();
  EXPECT_EQ(p->steps("advance"), std::vector<double>({0.00995}));
  EXPECT_EQ(frame->getTimeStep(), 0.01);
}

TEST_F(FrameStep, MaximumSubStepCountZeroStepsOnceWithoutContinuousCollision) {
  Probe* p = addProbe("p");
  std::vector<bool> seen;
  // The flag is read from inside the step because it is switched off only for that time; after the
  // step it reads true again.
  p->onDetect = [&](double) { seen.push_back(frame->getContinuousCollisionDetection()); };
  frame->setTimeStep(0.01);
  useSafeTimes({0.004});
  frame->setContinuousCollisionDetectionMaxSubStepCount(0);
  frame->step();
  EXPECT_EQ(seen, std::vector<bool>({false}));
  EXPECT_TRUE(frame->getContinuousCollisionDetection());
  // The safe time of 0.004 has no effect here: the single step covers the full 0.01.
  EXPECT_EQ(p->steps("advance"), std::vector<double>({0.01}));
}

// A count of 1 only draws a debug message and is stored all the same, so code that reads the count
// must cope with values below 2.
TEST_F(FrameStep, SubStepCountBelowTwoIsReportedAndStored) {
  frame->setContinuousCollisionDetectionMaxSubStepCount(1);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyFrame::setContinuousCollisionDetectionMaxSubStepCount: cound >= 2"));
  EXPECT_EQ(frame->getContinuousCollisionDetectionMaxSubStepCount(), 1);
  log.clear();
  frame->setContinuousCollisionDetectionMaxSubStepCount(2);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
}

TEST_F(FrameStep, AbortWithoutRecoverySwitchesToCollisionAndDynamics) {
  Probe* p = addProbe("p");
  // Raising the flag during the solve comes before the integration, so the failed step must not
  // move anything.
  p->onSolve = [&](double) { frame->setStepAborted(true); };
  frame->step();
  EXPECT_TRUE(log.contains(
      Ky::KY_LOG_DEBUG,
      "KyFrame::step: Stability problem detected in stepper mode switched to kModeCollisionAndDynamics\n"));
  EXPECT_EQ(options->getStepperMode(), KyFrameStepperOption::kModeCollisionAndDynamics);
  EXPECT_TRUE(p->steps("advance").empty());
  EXPECT_TRUE(frame->getStepAborted());

  // The flag holds until the next step's update begins.
  p->onSolve = nullptr;
  // One entry per step: in the first of the two steps the flag is still up at "pre" and already
  // down at "detect".
  std::vector<bool> atPre, atDetect;
  p->onPre = [&] { atPre.push_back(frame->getStepAborted()); };
  p->onDetect = [&](double) { atDetect.push_back(frame->getStepAborted()); };
  frame->step();
  frame->step();
  EXPECT_EQ(atPre, std::vector<bool>({true, false}));
  EXPECT_EQ(atDetect, std::vector<bool>({false, false}));
  // One solve from the failed step and one from each of the two that follow: the new mode still
  // solves.
  EXPECT_EQ(p->steps("solve").size(), 3u);
  EXPECT_TRUE(p->steps("advance").empty());  // integration stays off in mode 5
  EXPECT_FALSE(frame->getStepAborted());
}

TEST_F(FrameStep, RecoveryRevertsAndRepeatsTheStepInSubSteps) {
  Probe* p = addProbe("p");
  options->setStepperMode(KyFrameStepperOption::kModeStandardWithCheckAndRecovery);
  bool failed = false;
  // Fails only the first solve. If each retry failed too, the test would not show a recovery that
  // completes.
  p->onSolve = [&](double) {
    if (!failed) frame->setStepAborted(true);
    failed = true;
  };
  const double h = 1.0 / 60.0;
  frame->setTimeStep(h);
  frame->step();
  const std::vector<double> kinematics = p->steps("kinematics");
  // Twelve runs: the full step h, then -h to undo it, then ten sub-steps of h / 10.
  ASSERT_EQ(kinematics.size(), 12u);
  EXPECT_EQ(kinematics[0], h);
  EXPECT_EQ(kinematics[1], -h);
  EXPECT_EQ(p->steps("revert").size(), 1u);
  const std::vector<double> advance = p->steps("advance");
  ASSERT_EQ(advance.size(), 10u);
  for (double dt : advance) EXPECT_DOUBLE_EQ(dt, h / 10.0);
  // The failed solve plus one for each of the ten sub-steps. Only those ten reach the integration,
  // which is why "advance" counts ten.
  EXPECT_EQ(p->steps("solve").size(), 11u);
  EXPECT_EQ(p->steps("restore").size(), 10u);
  EXPECT_EQ(frame->getTimeStep(), h);
  EXPECT_FALSE(frame->getStepAborted());
  // The mode no longer reads as the preset after a recovery, though the check and recovery actions
  // are both still on. Code that needs to know whether recovery is active should ask for the
  // flags.
  EXPECT_EQ(options->getStepperMode(), KyFrameStepperOption::kModeCustom);
  EXPECT_TRUE(options->getUpdateActionCheck());
  EXPECT_TRUE(options->getUpdateActionRecovery());
  // The timings of the step add the runs of every phase.
  EXPECT_GT(p->getTimings().revertDynamicsTime, 0.0);
}

// With one sub-step there is no run of -h to take the kinematics back and no second forward run,
// unlike the recovery in ten sub-steps above. The step still integrates once.
TEST_F(FrameStep, RecoveryWithOneSubStepDoesNotUndoTheKinematics) {
  Probe* p = addProbe("p");
  options->setUpdateActionRecovery(true);
  options->setRecoverySubstepCount(1);
  p->onSolve = [&](double) {
    if (p->steps("solve").size() == 1) frame->setStepAborted(true);
  };
  frame->step();
  EXPECT_EQ(p->steps("kinematics").size(), 1u);
  EXPECT_EQ(p->steps("advance").size(), 1u);
}

TEST_F(FrameStep, TimingsAreSummedOverSteppers) {
  Probe* a = addProbe("a");
  Probe* b = addProbe("b");
  frame->step();
  const Ky::KyStepperBase::Timings sum = a->getTimings() + b->getTimings();
  // The comparison is exact, so the frame's total has to come from adding the steppers' own
  // timings; a separate measurement of the whole step would differ.
  EXPECT_EQ(frame->getTimings().getTotal(), sum.getTotal());
  // Reverting belongs to recovery, so a step without a failure must leave this timing at zero.
  EXPECT_EQ(a->getTimings().revertDynamicsTime, 0.0);
  EXPECT_GT(frame->getAbsoluteTime(), 0.0);
  EXPECT_LE(frame->getAbsolutTimeOfCurrentStep(), frame->getAbsoluteTime());
}

TEST_F(FrameStep, SteppersRemovedDuringAStepAreSkippedAndNewOnesWaitForTheNextStep) {
  Probe* first = addProbe("first");
  Probe* doomed = addProbe("doomed");
  Probe* late = nullptr;
  first->onSolve = [&](double) {
    // The hook runs again in the second step. Without this guard it would delete "doomed" twice
    // and add another probe.
    if (late) return;
    delete doomed;  // leaves the frame as it goes
    late = new Probe(&calls, "late");
    frame->addStepper(late);
  };
  frame->step();
  EXPECT_EQ(frame->getStepperCount(), 2);
  EXPECT_EQ(frame->getStepper(1), late);
  for (const std::string& phase : phases()) {
    // "doomed" comes after "first", so it has already run the phases before the solve; only from
    // the solve on must it be missing.
    EXPECT_NE(phase, "doomed:solve");
    // rfind with position 0 returns 0 only when the text starts with "late:", so this is a test
    // for the prefix.
    EXPECT_NE(phase.rfind("late:", 0), 0u) << phase;
  }
  frame->step();
  EXPECT_EQ(late->steps("pre").size(), 1u);
  EXPECT_EQ(late->steps("post").size(), 1u);
}

// Replaces the whole subscriber array from its post-step hook.
struct Replacing : KyFrameStepperOption::CheckSubscriber {
  KyFrameStepperOption::CheckSubscriber* replacement = nullptr;
  int posts = 0;
  // Clearing and refilling the array invalidates any iterator or reference that the calling loop
  // still holds into it. Returning true keeps the hook from counting as a failed check.
  bool postStepCheck() override {
    ++posts;
    KyArray<CheckSubscriber*>& array = KyFrameStepperOption::instance()->getCheckSubscriberArray();
    array.clear();
    array.push_back(replacement);
    return true;
  }
};

TEST_F(FrameStep, SubscribersChangedByAHookRunFromTheNextHook) {
  Replacing first, second, third;
  // The first hands over to the third, while the other two put themselves back. So once the third
  // is in, the array keeps its content from step to step.
  first.replacement = &third;
  second.replacement = &second;
  third.replacement = &third;
  options->getCheckSubscriberArray().push_back(&first);
  options->getCheckSubscriberArray().push_back(&second);
  options->setUpdateActionCheck(true);
  frame->step();
  // The first emptied the array and put the third in: the second, no longer registered, is
  // skipped, and the third runs from the next hook on.
  EXPECT_EQ(first.posts, 1);
  EXPECT_EQ(second.posts, 0);
  EXPECT_EQ(third.posts, 0);
  frame->step();
  EXPECT_EQ(first.posts, 1);
  EXPECT_EQ(second.posts, 0);
  EXPECT_EQ(third.posts, 1);
  // The array belongs to a process-wide object and holds pointers to locals of this test, so it
  // has to be emptied before they go out of scope.
  options->getCheckSubscriberArray().clear();
}

struct CountingObserver : KyFrame::Observer {
  std::vector<std::string> events;
  void universeAboutToBeAdded(KyUniverse&) override { events.push_back("adding"); }
  void universeAdded(KyUniverse&) override { events.push_back("added"); }
  void universeAboutToBeRemoved(KyUniverse&) override { events.push_back("removing"); }
  void universeRemoved(KyUniverse&) override { events.push_back("removed"); }
};

TEST_F(FrameStep, UniversesAndObservers) {
  CountingObserver observer;
  // Registering the same observer twice must still give one call per event, and null must be
  // ignored: the single "adding", "added" pair below shows both.
  frame->registerObserver(&observer);
  frame->registerObserver(&observer);
  frame->registerObserver(nullptr);
  // With no universe present, this call creates one and adds it through the usual path, so
  // observers hear of it. Later calls return the same one.
  KyUniverse& made = frame->getUniverse();
  EXPECT_EQ(&frame->getUniverse(), &made);
  EXPECT_EQ(frame->getUniverseCount(), 1u);
  EXPECT_EQ(frame->getUniverse(size_t{0}), &made);
  EXPECT_EQ(frame->getUniverse(size_t{1}), nullptr);
  // A universe is a stepper too, so adding or removing one changes both lists.
  EXPECT_TRUE(frame->hasStepper(&made));
  EXPECT_EQ(observer.events, std::vector<std::string>({"adding", "added"}));

  KyUniverse* second = new KyUniverse();
  frame->addUniverse(second);
  frame->addUniverse(second);  // observers hear it again; one entry
  EXPECT_EQ(frame->getUniverseCount(), 2u);
  observer.events.clear();

  // Deleting a registered universe takes it out of the frame and tells the observers.
  delete second;
  EXPECT_EQ(frame->getUniverseCount(), 1u);
  EXPECT_EQ(frame->getStepperCount(), 1);
  EXPECT_EQ(observer.events, std::vector<std::string>({"removing", "removed"}));
  frame->step();

  // The result tells whether the universe was registered, so the second call returns false. After
  // the removal the caller deletes it, as the next lines do.
  EXPECT_TRUE(frame->removeUniverse(&made));
  EXPECT_FALSE(frame->removeUniverse(&made));
  delete &made;
  frame->unregisterObserver(&observer);
  // A frame without universes must still be able to step.
  frame->step();
  EXPECT_EQ(frame->getUniverseCount(), 0u);
}

TEST_F(FrameStep, AUniverseDeletedInAnotherSteppersSolveIsSkipped) {
  // Priority 1 puts the probe's solve ahead of the universe's, so the universe is deleted while
  // its own turn in the same phase is still to come.
  Probe* p = addProbe("p", 1);
  ScriptedUniverse* u = new ScriptedUniverse();
  frame->addUniverse(u);
  int solves = 0;
  u->onSolve = [&](ScriptedUniverse&, double) { ++solves; };
  // Deletes on every solve, so this test can step only once.
  p->onSolve = [&](double) { delete u; };
  frame->step();
  EXPECT_EQ(solves, 0);
  EXPECT_EQ(frame->getUniverseCount(), 0u);
}

TEST_F(FrameStep, MiscellaneousSettings) {
  // Asking for 3 reserves 1 to 3 and returns the first of them, so the next request gets 4.
  EXPECT_EQ(frame->getNewInternalID(3), 1);
  EXPECT_EQ(frame->getNewInternalID(), 4);
  frame->setEnableHideFloatingPointException(true);
  EXPECT_TRUE(frame->getEnableHideFloatingPointException());
  frame->setWarningLevel(2);
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_WARN, "KyFrame::setWarningLevel has been deprecated. Use Ky::LogSetLevel instead.\n"));
  // Validity can be confirmed only while memory tracking is on; with tracking off the check passes
  // whatever the first call returns.
  EXPECT_TRUE(frame->isKyBaseValid(frame) || !Ky::KyBase::getEnableMemoryTracking());
}

TEST(KyFrameCrash, CrashAbortsTheProcess) {
  // The death test runs the call in a child process, so the abort does not end the test run
  // itself.
  EXPECT_DEATH(KyFrame::crash(), "");
}

}  // namespace
