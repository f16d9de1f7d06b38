// The universe's step through the frame: parts fall, animated parts stay, extensions and
// assemblies run in phase order, hooks may change the content they are walked from, and every
// sub-phase is timed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "Ky/parts/KyAssembly.h"
#include "Ky/universe/KyDynamicsExtension.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyTimeline.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"
#include "ZandBody.h"

namespace {

using Ky::KyPart;
using Ky::KyUniverse;
using Vec = KyMath::Vector3T<double>;

// No test here sets gravity, so this must equal the downward pull a universe starts with; the fall
// test compares against it to 1e-9.
constexpr double kG = 9.80665;

// Records its hooks as "name:hook"; each hook may run an action once.
class Recording : public Ky::KyDynamicsExtension {
 public:
  // The log is borrowed, not owned, so it has to outlive the extension.
  Recording(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
  std::function<void()> onPreCollision;
  std::function<void()> onStep;

  void preStep() override { add("preStep"); }
  void preCollision() override {
    add("preCollision");
    runOnce(onPreCollision);
  }
  void step() override {
    add("step");
    runOnce(onStep);
  }
  void postStep() override { add("postStep"); }

 private:
  void add(const char* hook) { m_log->push_back(m_name + ":" + hook); }
  // Nothing is touched after the call returns, so an action may take its own extension out of the
  // universe.
  static void runOnce(std::function<void()>& f) {
    if (!f) return;
    // The action runs from a local, so the closure stays alive even if the member it came from is
    // replaced or destroyed meanwhile.
    std::function<void()> g = std::move(f);
    // A moved-from std::function may still hold something; clearing it explicitly is what makes
    // the action run a single time, and doing so before the call also covers re-entry.
    f = nullptr;
    g();
  }
  std::vector<std::string>* m_log;
  std::string m_name;
};

class CountingAssembly : public Ky::KyAssembly {
 public:
  // Must be set before the first step, because the hooks dereference it unchecked.
  std::vector<std::string>* log = nullptr;
  void preStep() override { log->push_back("assembly:preStep"); }
  void step() override { log->push_back("assembly:step"); }
  void postStep() override { log->push_back("assembly:postStep"); }
};

class UniverseStep : public KyTest::LogTest, protected KyTest::FrameWithUniverse {
 protected:
  std::vector<std::string> calls;

  void SetUp() override {
    // The insertion message is looked up at debug level, so that level has to be let through.
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
    // The closed-form fall and its divisors 60 and 7200 depend on this step length.
    startFrame(1.0 / 60.0);
  }
  // Runs before the fixture's members are destroyed, so `calls` still exists while the frame and
  // what it holds are taken down.
  void TearDown() override { Ky::KyFrame::release(); }

  // Damping is switched off because any loss of velocity would break the closed-form comparison.
  // Position is set before the part joins the universe, so its first step already starts from
  // there.
  KyPart* dynamicPart(double mass, const Vec& at = Vec(0, 0, 0)) {
    KyPart* p = new KyPart(mass);
    p->setControl(KyPart::kDynamic);
    p->setLinearVelocityDamping(0.0);
    p->setAngularVelocityDamping(0.0);
    p->setPosition(at.x, at.y, at.z);
    universe->addPart(p);
    return p;
  }
  // Hooks are expected in the order of these calls: tests that add e1, e2 and e3 rely on e1 being
  // walked first.
  Recording* extension(const std::string& name) {
    Recording* e = new Recording(&calls, name);
    universe->addExtension(e);
    return e;
  }
  // Matches by case-sensitive suffix and keeps the order of the log. The hook ":step" picks
  // "e1:step" but not "e1:preStep", whose last five characters are "eStep".
  std::vector<std::string> callsOf(const std::string& hook) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.size() > hook.size() && c.compare(c.size() - hook.size(), hook.size(), hook) == 0) out.push_back(c);
    return out;
  }
};

TEST_F(UniverseStep, PartsFallAsTheClosedFormSaysAndAnimatedPartsStay) {
  const double z0 = 10.0;
  KyPart* light = dynamicPart(0.5, Vec(0, 0, z0));
  KyPart* heavy = dynamicPart(200.0, Vec(3, 0, z0));
  KyPart* animated = new KyPart(1.0);
  animated->setControl(KyPart::kAnimated);
  animated->setPosition(-3, 0, z0);
  universe->addPart(animated);
  const int n = 60;
  for (int i = 0; i < n; ++i) frame->step();
  for (KyPart* p : {light, heavy}) {
    // Velocity grows by g/60 each step whatever the mass, so 0.5 and 200 must agree: after 60
    // steps both move at -9.80665.
    EXPECT_NEAR(p->getLinearVelocity().z, -kG * n / 60.0, 1e-9);
    // Each step updates velocity first and then moves with the new velocity, so the drop is
    // g·h²·n(n+1)/2 with h = 1/60, where h²/2 = 1/7200. For n = 60 that is 9.80665 · 3660 / 7200,
    // about 4.985; continuous fall would give 4.903, far outside the tolerance.
    EXPECT_NEAR(p->getPosition().z, z0 - kG * n * (n + 1) / 7200.0, 1e-9);
    EXPECT_EQ(p->getPosition().x, p == light ? 0.0 : 3.0);
  }
  // Exact equality is intended: an animated part that nobody moves must not be integrated at all,
  // not merely move very little.
  EXPECT_EQ(animated->getPosition(), Vec(-3, 0, z0));
  EXPECT_EQ(animated->getLinearVelocity(), Vec(0, 0, 0));
}

// The world's phases reach the engine's timeline through the services the universe hands its
// world: the step, each partition's pre- and post-processing with its attributes, the integration.
TEST_F(UniverseStep, TheWorldsPhasesAreIntervalsOnTheTimeline) {
  dynamicPart(1.0, Vec(0, 0, 5));
  dynamicPart(1.0, Vec(4, 0, 5));
  Ky::KyTimeline::Timeline* timeline = Ky::KyTimeline::Timeline::instance();
  // Events left from earlier work would spoil the exact counts below, so the timeline is emptied
  // and records just this one step.
  timeline->clear();
  timeline->setRecording(true);
  frame->step();
  timeline->setRecording(false);
  int steps = 0, pre = 0, post = 0, integrations = 0;
  for (Ky::KyTimeline::Event* e = timeline->first(); e; e = e->next()) {
    const Ky::KyTimeline::MetaData& data = e->getMetaData();
    const auto name = data.strings.find("name");
    // Events without a name are passed over; the timeline may hold other entries than the
    // solver's.
    if (name == data.strings.end()) continue;
    if (name->second == "solver:world_step") ++steps;
    if (name->second == "solver:world_integrate") {
      ++integrations;
      // Both parts are integrated in a single pass, although they are solved in separate
      // partitions.
      EXPECT_EQ(data.integers.at("bodies"), 2);
    }
    const bool isPre = name->second == "solver:pre_process_partition";
    if (isPre || name->second == "solver:post_process_partition") {
      ++(isPre ? pre : post);
      EXPECT_GE(data.integers.at("partitionID"), 0);
      // The parts are 4 apart and share no contact or constraint, so each forms its own partition
      // and the ids are 0 and 1. That is also why two pre and two post intervals are expected.
      EXPECT_LT(data.integers.at("partitionID"), 2);
      EXPECT_TRUE(data.booleans.at("partitionIsPrimary"));
      EXPECT_GE(e->asInterval()->getDuration(), 0.0f);
    }
  }
  timeline->clear();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(pre, 2);
  EXPECT_EQ(post, 2);
  EXPECT_EQ(integrations, 1);
}

TEST_F(UniverseStep, AnEmptyUniverseStepsWithEveryTimingAtLeastZero) {
  for (int i = 0; i < 3; ++i) frame->step();
  const KyUniverse::UniverseTimings& t = universe->getUniverseTimings();
  for (int i = 0; i < 32; ++i) EXPECT_GE(t[i], 0.0) << i;
  EXPECT_EQ(t[24], 0.0);
  // The stepping flag must be down again once the step returns, or later insertions would be taken
  // for calls made during a step.
  EXPECT_FALSE(universe->getStepping());
}

TEST_F(UniverseStep, HooksRunInPhaseOrder) {
  CountingAssembly* assembly = new CountingAssembly();
  assembly->log = &calls;
  universe->addAssembly(assembly);
  extension("e");
  frame->step();
  // Within each phase the assembly comes before the extension. Comparing the whole log also
  // catches a hook that runs twice or not at all.
  const std::vector<std::string> expected = {"assembly:preStep", "e:preStep",  "e:preCollision",
                                             "assembly:step",    "e:step",     "assembly:postStep",
                                             "e:postStep"};
  EXPECT_EQ(calls, expected);
}

TEST_F(UniverseStep, AHookMayDestroyOrRemoveMembersOfTheSetItIsWalkedFrom) {
  Recording* e1 = extension("e1");
  Recording* e2 = extension("e2");
  extension("e3");
  // At this point e2 has had its preStep but not its preCollision, so the walk has to pass over
  // the destroyed member and still reach e3. The pointer is dead afterwards; since actions run
  // once, the second step does not destroy it again.
  e1->onPreCollision = [this, e2] { universe->destroyExtension(e2); };
  frame->step();
  EXPECT_EQ(callsOf("preCollision"), (std::vector<std::string>{"e1:preCollision", "e3:preCollision"}));
  EXPECT_EQ(callsOf(":step"), (std::vector<std::string>{"e1:step", "e3:step"}));

  calls.clear();
  // Here the member being walked removes itself. e3 must not be skipped when the set shrinks, and
  // e1 must get no postStep in that same step.
  e1->onStep = [this, e1] { universe->removeExtension(e1); };
  frame->step();
  EXPECT_EQ(callsOf(":step"), (std::vector<std::string>{"e1:step", "e3:step"}));
  EXPECT_EQ(callsOf("postStep"), (std::vector<std::string>{"e3:postStep"}));
  EXPECT_EQ(e1->getUniverse(), nullptr);
  // Removing an extension, unlike destroying it, hands it back to the caller, who has to delete
  // it.
  delete e1;
}

TEST_F(UniverseStep, APartAddedFromAStepHookLogsOnceAndFallsNextStep) {
  // The count below compares whole texts, so the literal has to match to the letter, trailing
  // newline included.
  const char* message = "KyUniverse insert part: cannot be called while stepping (check intersect subscribers).\n";
  Recording* e = extension("e");
  KyPart* late = new KyPart(1.0);
  late->setControl(KyPart::kDynamic);
  late->setLinearVelocityDamping(0.0);
  e->onStep = [this, late] { universe->addPart(late); };
  frame->step();
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, message));
  size_t found = 0;
  for (const std::string& text : log.texts(Ky::KY_LOG_DEBUG)) found += text == message ? 1 : 0;
  EXPECT_EQ(found, 1u);
  // Despite the wording of the message, the part does belong to the universe once the step is
  // over.
  ASSERT_EQ(late->getUniverse(), universe);
  frame->step();
  EXPECT_LT(late->getLinearVelocity().z, 0.0);
}

TEST_F(UniverseStep, SubStepsGetTheSavedExternalForcesBack) {
  KyPart* p = dynamicPart(1.0);
  ZandBody* body = p->getZandBody();
  body->solver.externalForce[0] = 4.0;
  body->solver.externalForce[5] = -2.0;
  universe->preUpdate();
  // Clearing the forces makes the test meaningful: without it the checks would pass even if the
  // restore did nothing.
  body->solver.externalForce[0] = 0.0;
  body->solver.externalForce[5] = 0.0;
  universe->restoreExternalForcesForSubstepping();
  EXPECT_EQ(body->solver.externalForce[0], 4.0);
  EXPECT_EQ(body->solver.externalForce[5], -2.0);
}

}  // namespace

#include "KyHeapCount.h"

namespace {

// Hooks that count without allocating.
class QuietExtension : public Ky::KyDynamicsExtension {
 public:
  int calls = 0;
  void preStep() override { ++calls; }
  void preCollision() override { ++calls; }
  void step() override { ++calls; }
  void postStep() override { ++calls; }
};

class QuietAssembly : public Ky::KyAssembly {
 public:
  int calls = 0;
  void preStep() override { ++calls; }
  void step() override { ++calls; }
  void postStep() override { ++calls; }
};

// Each phase's time holds its sub-phases (seconds against milliseconds), and the world step's
// solve holds the coupling's phases: the readings they share never make a part exceed its whole.
TEST_F(UniverseStep, PhaseTimesHoldTheirSubPhases) {
  dynamicPart(1.0, Vec(0, 0, 1));
  dynamicPart(2.0, Vec(3, 0, 1));
  extension("e");
  CountingAssembly* assembly = new CountingAssembly();
  assembly->log = &calls;
  universe->addAssembly(assembly);
  for (int i = 0; i < 3; ++i) frame->step();
  const KyUniverse::UniverseTimings& t = universe->getUniverseTimings();
  const Ky::KyStepperBase::Timings& phases = universe->getTimings();
  // Adds up slots of the millisecond table, which the callers compare with phase times converted
  // from seconds.
  const auto sum = [&t](std::initializer_list<int> indexes) {
    double ms = 0.0;
    for (int i : indexes) ms += t[i];
    return ms;
  };
  // Adding several doubles and scaling by 1000 can push a sum slightly past its whole, so each
  // comparison allows this much.
  constexpr double kRounding = 1e-9;  // ms
  for (int i = 0; i < 32; ++i) EXPECT_GE(t[i], 0.0) << i;
  EXPECT_GE(1000.0 * phases.preUpdateTime + kRounding, sum({22, 23, 25}));
  EXPECT_GE(1000.0 * phases.detectCollisionsTime + kRounding, sum({19, 26, 0, 1, 27, 28}));
  EXPECT_GE(1000.0 * phases.advanceKinematicsTime + kRounding, t[2]);
  EXPECT_GE(1000.0 * phases.solveDynamicsTime + kRounding, t[3]);
  // Slot 10 counts here as one part of slot 3; its own parts, 11 to 16, are checked against it
  // next and so are not added here a second time.
  EXPECT_GE(t[3] + kRounding, sum({4, 5, 6, 7, 8, 9, 10, 17}));
  EXPECT_GE(t[10] + kRounding, sum({11, 12, 13, 14, 15, 16}));
  // A strictly positive reading shows the solve was really timed; with all zeros the comparisons
  // above would hold trivially.
  EXPECT_GT(t[10], 0.0);
  EXPECT_GE(1000.0 * phases.advanceDynamicsTime + kRounding, t[18]);
  EXPECT_GE(1000.0 * phases.postUpdateTime + kRounding, sum({29, 30, 31}));
  // No collision rule to apply and no kinematic update: like empty walks, not timed.
  EXPECT_EQ(t[19], 0.0);
  EXPECT_EQ(t[2], 0.0);
  EXPECT_EQ(phases.advanceKinematicsTime, 0.0);
}

// A universe whose phases do more after the universe's own part.
class SlowPhases : public KyUniverse {
 protected:
  // The sleep comes after the base call, so a timer that stopped at the end of the base
  // implementation would miss it.
  void preUpdateImpl() override {
    KyUniverse::preUpdateImpl();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  void solveDynamicsImpl(double dt) override {
    KyUniverse::solveDynamicsImpl(dt);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
};

// The subclass's work after the universe's part still counts in the phase.
TEST_F(UniverseStep, ASubclassPhaseIsTimedToItsEnd) {
  // SetUp has already started a frame with a plain universe; it is released and rebuilt around the
  // subclass.
  Ky::KyFrame::release();
  frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60.0);
  SlowPhases* slow = new SlowPhases();
  frame->addUniverse(slow);
  // dynamicPart adds to this member, so it must point at the new universe before the part is made.
  universe = slow;
  dynamicPart(1.0);
  frame->step();
  // sleep_for blocks for at least the time asked, so 3 ms is a firm lower bound; an upper bound
  // would depend on the scheduler.
  EXPECT_GE(slow->getTimings().preUpdateTime, 0.003);
  EXPECT_GE(slow->getTimings().solveDynamicsTime, 0.003);
}

// With an extension and an assembly present, a steady step allocates nothing.
TEST_F(UniverseStep, ASteadyStepAllocatesNothing) {
  for (int i = 0; i < 20; ++i) dynamicPart(1.0 + i, Vec(2.0 * i, 0, 0));
  // Recording builds strings in every hook and would allocate by itself, hence the counters.
  QuietExtension* e = new QuietExtension();
  universe->addExtension(e);
  QuietAssembly* a = new QuietAssembly();
  universe->addAssembly(a);
  // Warm-up: buffers may grow during these steps, before the counting starts.
  for (int i = 0; i < 5; ++i) frame->step();
  int steps = 5;
  EXPECT_EQ(KyTest::steadyHeapCalls([&] {
              for (int i = 0; i < 10; ++i) frame->step();
              // Counted inside the lambda so the totals hold however often the helper runs it. One
              // run makes 15 steps: 60 extension calls and 45 assembly calls.
              steps += 10;
            }),
            0u);
  EXPECT_EQ(e->calls, steps * 4);
  EXPECT_EQ(a->calls, steps * 3);
}

}  // namespace
