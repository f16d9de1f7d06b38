// The frame as a host meets it around the edges of a step: the settings it had before a failed or
// throwing step are the ones it finds after it, the checks it turns on follow its verbose switch,
// time steps that are not numbers are not stepped with, and an observer, a check or a check's
// callback that goes while registered is forgotten.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "../fixtures/frame_test_steppers.h"
#include "Ky/frame/KyStepChecks.h"
#include "Ky/parts/KyPart.h"

namespace {

using FrameTest::FrameFixture;
using FrameTest::Probe;
using Ky::KyFrameStepperOption;

class FrameAudit : public FrameFixture {};

// A failed step repeated in recovery sub-steps turns automatic time stepping off while it runs;
// the host's switch comes back whatever length the sub-steps had, one sub-step included.
TEST_F(FrameAudit, RecoveryGivesAutomaticTimeSteppingBack) {
  for (unsigned int subSteps : {1u, 2u, 10u}) {
    SCOPED_TRACE(subSteps);
    calls.clear();
    Probe* p = addProbe("p" + std::to_string(subSteps));
    options->setUpdateActionRecovery(true);
    options->setRecoverySubstepCount(subSteps);
    frame->setTimeStep(-1.0);  // automatic, with its defaults
    ASSERT_TRUE(frame->getAutomaticTimeStep());
    bool failed = false;
    p->onSolve = [&](double) {
      if (failed) return;
      failed = true;
      frame->setStepAborted(true);
    };
    frame->step();
    ASSERT_TRUE(failed);
    EXPECT_EQ(p->steps("revert").size(), 1u);
    EXPECT_EQ(p->steps("advance").size(), subSteps);
    EXPECT_TRUE(frame->getAutomaticTimeStep());
    const double stepped = frame->getTimeStep();
    EXPECT_GE(stepped, frame->getMinTimeStep());
    EXPECT_LE(stepped, frame->getMaxTimeStep());
    frame->removeStepper(p);
    delete p;
  }
}

// The same through continuous collision: a sub-step cut by a safe time fails and is repeated in
// one recovery sub-step as long as the whole step.
TEST_F(FrameAudit, ACutSubStepThatFailsGivesAutomaticTimeSteppingBack) {
  Ky::KyFrameSetSafeTimeSourceForTest([](const Ky::KyUniverse&) { return 0.004; });
  frame->addUniverse(new Ky::KyUniverse());
  frame->setContinuousCollisionDetection(true);
  Probe* p = addProbe("p");
  options->setUpdateActionRecovery(true);
  options->setRecoverySubstepCount(1);
  frame->setAutomaticTimeStep(true, 0.01, 0.05, 0.9);
  bool failed = false;
  p->onSolve = [&](double) {
    if (failed) return;
    failed = true;
    frame->setStepAborted(true);
  };
  frame->step();
  ASSERT_TRUE(failed);
  EXPECT_TRUE(frame->getAutomaticTimeStep());
  EXPECT_TRUE(frame->getContinuousCollisionDetection());
}

}  // namespace

namespace {

using FrameTest::ScriptedUniverse;

class FrameAuditThrow : public FrameFixture {};

// A step that throws gives back what it had changed for its own run: the solver groups it had
// forced to the iterative solver, and the check action a recovery had turned off.
TEST_F(FrameAuditThrow, AThrowingSolveLeavesNoGroupForced) {
  auto* universe = new ScriptedUniverse();
  frame->addUniverse(universe);
  Ky::KySolverParameters* group = universe->getSolverParameters(3);
  const int limit = group->getConstraintIterativeSolverMaxIteration();
  options->setForceIterativeSolver(true);
  options->setForceIterativeSolverIterationCount(2);
  unsigned int solvedWith = 99;
  universe->onSolve = [&](ScriptedUniverse& u, double) {
    solvedWith = u.getSolverParameters(3)->getConstraintSolver();
    throw std::runtime_error("solve failed");
  };
  EXPECT_THROW(frame->step(), std::runtime_error);
  EXPECT_EQ(solvedWith, 1u);
  EXPECT_EQ(group->getConstraintSolver(), 0u);
  EXPECT_EQ(group->getConstraintIterativeSolverMaxIteration(), limit);

  // With forcing off, the next step solves with the group's own solver.
  options->setForceIterativeSolver(false);
  universe->onSolve = [&](ScriptedUniverse& u, double) { solvedWith = u.getSolverParameters(3)->getConstraintSolver(); };
  frame->step();
  EXPECT_EQ(solvedWith, 0u);
}

TEST_F(FrameAuditThrow, AThrowInsideARecoveryGivesTheCheckActionBack) {
  Probe* p = addProbe("p");
  options->setStepperMode(KyFrameStepperOption::kModeStandardWithCheckAndRecovery);
  int solves = 0;
  p->onSolve = [&](double) {
    if (++solves == 1) {
      frame->setStepAborted(true);
      return;
    }
    EXPECT_FALSE(options->getUpdateActionCheck());  // off while the recovery runs
    throw std::runtime_error("recovery failed");
  };
  EXPECT_THROW(frame->step(), std::runtime_error);
  EXPECT_EQ(solves, 2);
  EXPECT_TRUE(options->getUpdateActionCheck());
  EXPECT_TRUE(options->getUpdateActionRecovery());
  EXPECT_TRUE(options->getUpdateActionIntegrate());
}

}  // namespace

namespace {

class FrameAuditVerbose : public FrameFixture {};

// Verbose stepping options make every check they register log its failures, also a check turned
// on after verbose was; turning a check on never silences one the host made verbose itself.
TEST_F(FrameAuditVerbose, ACheckTurnedOnAfterVerboseIsVerboseToo) {
  using Options = KyFrameStepperOption;
  using Check = Options::CheckSubscriber;
  const struct {
    const char* name;
    void (Options::*turn)(bool);
    Check* (*check)(Options&);
  } switches[] = {
      {"acceleration", &Options::setCheckAcceleration, [](Options& o) -> Check* { return o.getAccelerationCheckSubscriber(); }},
      {"contact", &Options::setCheckContactPenetration, [](Options& o) -> Check* { return o.getContactCheckSubscriber(); }},
      {"fast moving", &Options::setCheckFastMoving, [](Options& o) -> Check* { return o.getFastMovingCheckSubscriber(); }},
      {"statistics", &Options::setPartitionStatistics,
       [](Options& o) -> Check* { return o.getPartitionStatisticsCheckSubscriber(); }},
      {"kinematic part", &Options::setCheckForceKinematicPart,
       [](Options& o) -> Check* { return o.getForceKinematicPartCheckSubscriber(); }},
      {"frictionless", &Options::setCheckForceFrictionless,
       [](Options& o) -> Check* { return o.getForceFrictionlessCheckSubscriber(); }},
      {"settle", &Options::setSettle, [](Options& o) -> Check* { return o.getFrameSettleCheckSubscriber(); }},
  };
  for (const auto& s : switches) {
    SCOPED_TRACE(s.name);
    options->setVerbose(false);
    (options->*s.turn)(false);
    options->setVerbose(true);
    (options->*s.turn)(true);
    ASSERT_NE(s.check(*options), nullptr);
    EXPECT_TRUE(s.check(*options)->getVerbose());
    (options->*s.turn)(false);
    // A check the host made verbose on its own stays so when the options are not.
    options->setVerbose(false);
    s.check(*options)->setVerbose(true);
    (options->*s.turn)(true);
    EXPECT_TRUE(s.check(*options)->getVerbose());
    (options->*s.turn)(false);
    s.check(*options)->setVerbose(false);
  }
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
}

}  // namespace

namespace {

class FrameAuditTimeStep : public FrameFixture {};

// A time step or a delta that is not a number would make every body's state not a number at
// the next step: the frame keeps its time step, and a delta out of [0, 1] of any kind falls back.
TEST_F(FrameAuditTimeStep, ATimeStepThatIsNotANumberIsRefused) {
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  auto* part = new Ky::KyPart(1.0);
  universe->addPart(part);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  frame->setTimeStep(0.01);
  for (const double bad : {nan, inf}) {
    log.clear();
    frame->setTimeStep(bad);
    EXPECT_EQ(frame->getTimeStep(), 0.01);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyFrame::setTimeStep: a time step must be a finite number.\n"));
  }
  frame->step();
  // One step of free fall from rest: v = g h.
  EXPECT_NEAR(part->getLinearVelocity().z, -9.80665 * 0.01, 1e-9);

  for (const double bad : {nan, -nan}) {
    frame->setAutomaticTimeStep(true, 0.01, 0.02, bad);
    EXPECT_EQ(frame->getTimeStepDelta(), 0.10000000149011612);
  }
  frame->step();
  EXPECT_GE(frame->getTimeStep(), 0.01);
  EXPECT_LE(frame->getTimeStep(), 0.02);
  // A minimum that is not a number is stored but not stepped with.
  frame->setAutomaticTimeStep(true, nan, 0.02, 0.9);
  EXPECT_TRUE(std::isfinite(frame->getTimeStep()));
  frame->step();
  EXPECT_TRUE(std::isfinite(frame->getTimeStep()));
  EXPECT_TRUE(std::isfinite(part->getPosition().z));
}

}  // namespace

namespace {

class FrameAuditObserver : public FrameFixture {};

struct Listening : Ky::KyFrame::Observer {
  explicit Listening(int* heard) : heard(heard) {}
  void universeAdded(Ky::KyUniverse&) override { ++*heard; }
  void universeRemoved(Ky::KyUniverse&) override { ++*heard; }
  int* heard;
};

// An observer that goes while registered leaves the frame: the frame does not call into it
// afterwards (here its storage is wiped, as a freed block's may be).
TEST_F(FrameAuditObserver, AnObserverThatGoesIsNotToldAnyMore) {
  int heard = 0;
  Listening kept(&heard);
  frame->registerObserver(&kept);
  alignas(Listening) unsigned char storage[sizeof(Listening)];
  int goneHeard = 0;
  auto* gone = new (storage) Listening(&goneHeard);
  frame->registerObserver(gone);
  gone->~Listening();
  std::memset(storage, 0, sizeof storage);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  EXPECT_TRUE(frame->removeUniverse(universe));
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(goneHeard, 0);

  // One deleted by another inside a notification is not told afterwards either.
  struct Deleting : Ky::KyFrame::Observer {
    Ky::KyFrame::Observer* victim = nullptr;
    void universeAboutToBeAdded(Ky::KyUniverse&) override {
      delete victim;
      victim = nullptr;
    }
  };
  int victimHeard = 0;
  auto* victim = new Listening(&victimHeard);
  Deleting deleting;
  deleting.victim = victim;  // deleted while the frame tells of the coming universe
  frame->registerObserver(&deleting);
  frame->registerObserver(victim);
  frame->addUniverse(universe);
  EXPECT_EQ(victimHeard, 0);
  EXPECT_EQ(heard, 3);
  frame->unregisterObserver(&deleting);
  frame->unregisterObserver(&kept);
}

}  // namespace

namespace {

class FrameAuditSubscriber : public FrameFixture {};

struct Counting : KyFrameStepperOption::CheckSubscriber {
  explicit Counting(int* posts) : posts(posts) {}
  bool postStepCheck() override {
    ++*posts;
    return true;
  }
  int* posts;
};

// A host's check that goes while registered leaves the stepping options: later steps do not call
// into it (its storage is wiped, as a freed block's may be), the others still run.
TEST_F(FrameAuditSubscriber, ACheckThatGoesIsNotCalledAnyMore) {
  addProbe("p");
  int keptPosts = 0;
  Counting kept(&keptPosts);
  alignas(Counting) unsigned char storage[sizeof(Counting)];
  int gonePosts = 0;
  auto* gone = new (storage) Counting(&gonePosts);
  auto& array = options->getCheckSubscriberArray();
  array.push_back(gone);
  array.push_back(&kept);
  array.push_back(gone);  // registered twice
  options->setUpdateActionCheck(true);
  frame->step();
  EXPECT_EQ(gonePosts, 2);
  EXPECT_EQ(keptPosts, 1);
  gone->~Counting();
  std::memset(storage, 0, sizeof storage);
  ASSERT_EQ(array.size(), 1u);
  frame->step();
  EXPECT_EQ(keptPosts, 2);
  EXPECT_EQ(gonePosts, 2);
}

struct Asking : KyFrameStepperOption::CheckSubscriber {
  bool postStepCheck() override {
    if (m_callback) m_callback->notifyCheckFailure(FailData("asked"));
    return true;
  }
};

struct Answering : KyFrameStepperOption::CheckSubscriber::CheckSubscriberCB {
  explicit Answering(int* asked) : asked(asked) {}
  ReturnTypeEnum notifyCheckFailure(const KyFrameStepperOption::CheckSubscriber::FailData&) override {
    ++*asked;
    return kContinue;
  }
  int* asked;
};

// The same for a callback that goes while checks hold it: registered or not, they drop it.
TEST_F(FrameAuditSubscriber, ACallbackThatGoesIsNotAskedAnyMore) {
  addProbe("p");
  Asking asking;
  options->getCheckSubscriberArray().push_back(&asking);
  options->setCheckAcceleration(false);  // made, not registered
  KyFrameStepperOption::CheckSubscriber* idle = options->getAccelerationCheckSubscriber();
  alignas(Answering) unsigned char storage[sizeof(Answering)];
  int asked = 0;
  auto* gone = new (storage) Answering(&asked);
  asking.setCheckSubscriberCB(gone);
  idle->setCheckSubscriberCB(gone);
  options->setUpdateActionCheck(true);
  frame->step();
  EXPECT_EQ(asked, 1);
  gone->~Answering();
  std::memset(storage, 0, sizeof storage);
  EXPECT_EQ(asking.getCheckSubscriberCB(), nullptr);
  EXPECT_EQ(idle->getCheckSubscriberCB(), nullptr);
  frame->step();
  EXPECT_EQ(asked, 1);
}

}  // namespace
