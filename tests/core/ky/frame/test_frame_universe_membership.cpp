// Universes joining and leaving the frame as a host moves them: one the host made before releasing
// the frame, and then adds to the next frame, answers to that frame as one made under it; one that
// leaves in the middle of a step is not left stepping, and the frame's timings are those of the
// universes that ran the step. Through the public headers, under every solver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "Ky/frame/KyStepChecks.h"

namespace universe_membership {

using Vec = Ky::KyPart::Vector3;
using Options = Ky::KyFrameStepperOption;

const char* const kRejoinSolvers[] = {"std_constraint_solver", "HybridDirectIterativeConstraintSolver",
                                      "itr_constraint_solver"};

Ky::KyPart* rejoinCube(Ky::KyUniverse* u, double m, double z, double x) {
  auto* part = new Ky::KyPart(m);
  const double i = m * 0.5 * 0.5 / 6.0;
  const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
  part->setMassAndInertia(m, inertia);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
  part->setPosition(x, 0, z);
  part->setLinearVelocityDamping(0.0);
  u->addPart(part);
  return part;
}

struct RejoinReports : Ky::KyCheckSubscriber::CheckSubscriberCB {
  ReturnTypeEnum notifyCheckFailure(const Ky::KyCheckSubscriber::FailData& data) override {
    messages.push_back(data.message);
    return kContinue;
  }
  std::vector<std::string> messages;
};

class FrameUniverseMembership : public ::testing::Test {
 protected:
  void TearDown() override {
    Options::instance()->getCheckSubscriberArray().clear();
    Options::instance()->resetStepperMode();
    Ky::KyFrame::release();
  }
};

// A failing per-batch check aborts the step and the frame repeats it in recovery sub-steps.
TEST_F(FrameUniverseMembership, AUniverseMadeUnderAReleasedFrameAnswersToTheNextOne) {
  constexpr int kRecoverySubSteps = 10;
  for (const char* solver : kRejoinSolvers) {
    for (const double h : {1.0 / 60, 1.0 / 240}) {
      for (const double m : {0.1, 10.0}) {
        SCOPED_TRACE(std::string(solver) + ", step " + std::to_string(h) + ", m " + std::to_string(m));
        Ky::KyFrame::release();
        Options::instance()->resetStepperMode();
        // Made under one frame, not registered, so it outlives that frame's release.
        auto* u = new Ky::KyUniverse();
        Ky::KyFrame::release();
        Ky::KyFrame* frame = Ky::KyFrame::instance();
        frame->setTimeStep(h);
        frame->addUniverse(u);
        u->getSolverParameters(0)->setConstraintSolverByName(solver);
        auto* ground = new Ky::KyPart(1.0);
        ground->setControl(Ky::KyPart::kStatic);
        ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
        u->addPart(ground);
        Ky::KyPart* resting = rejoinCube(u, m, 0.25, 0.0);
        Ky::KyPart* pushed = rejoinCube(u, m, 5.0, 3.0);
        for (int i = 0; i < 10; ++i) frame->step();

        Options* options = Options::instance();
        options->setStepperMode(Options::kModeStandardWithCheckAndRecovery);
        options->setRecoverySubstepCount(kRecoverySubSteps);
        Ky::KyCheckAcceleration2 check;
        RejoinReports reports;
        check.setCheckSubscriberCB(&reports);
        options->getCheckSubscriberArray().push_back(&check);
        const double g = -u->getGravity().z;
        const double a = 100.0 * g - g;  // beyond the check's 316 m/s^2
        const double v0 = pushed->getLinearVelocity().z, z0 = pushed->getPosition().z;
        const Vec restAt = resting->getPosition();
        pushed->addForce(Vec(0, 0, 100.0 * m * g));
        frame->step();
        // Taken again in ten sub-steps of h / 10: v0 h + a h^2 (1 + 1/10) / 2, not (v0 + a h) h.
        EXPECT_EQ(reports.messages, std::vector<std::string>{"check acceleration failure"});
        EXPECT_NEAR(pushed->getLinearVelocity().z, v0 + a * h, 1e-9);
        EXPECT_NEAR(pushed->getPosition().z - z0, v0 * h + a * h * h * 0.55, 1e-9);
        EXPECT_LT((resting->getPosition() - restAt).norm(), 1e-5);

        // Without recovery the frame stops integrating, as for any universe of its own.
        options->setStepperMode(Options::kModeStandardWithCheck);
        const Vec pushedAt = pushed->getPosition();
        pushed->addForce(Vec(0, 0, 100.0 * m * g));
        frame->step();
        EXPECT_EQ(reports.messages.size(), 2u);
        EXPECT_EQ(options->getStepperMode(), Options::kModeCollisionAndDynamics);
        EXPECT_EQ(pushed->getPosition(), pushedAt);
        options->getCheckSubscriberArray().clear();
      }
    }
  }
}

// Removed by its own extension in each of the hooks of its step, the universe is no longer stepping
// once the step is over: the host may set it up again, and when added back it steps on by the law.
struct LeaveInHook : Ky::KyDynamicsExtension {
  explicit LeaveInHook(int hook) : leaveIn(hook) {}
  void leave(int hook) {
    if (hook != leaveIn || !getUniverse()) return;
    Ky::KyFrame::instance()->removeUniverse(getUniverse());
    // A second removal changes nothing.
    EXPECT_FALSE(Ky::KyFrame::instance()->removeUniverse(getUniverse()));
  }
  void preStep() override { leave(0); }
  void preCollision() override { leave(1); }
  void step() override { leave(2); }
  void postStep() override { leave(3); }
  int leaveIn;
};

TEST_F(FrameUniverseMembership, AUniverseThatLeavesInsideAStepIsNotLeftStepping) {
  const char* const hooks[] = {"preStep", "preCollision", "step", "postStep"};
  for (const char* solver : kRejoinSolvers) {
    for (int hook = 0; hook < 4; ++hook) {
      SCOPED_TRACE(std::string(solver) + ", leaves in " + hooks[hook]);
      Ky::KyFrame::release();
      Options::instance()->resetStepperMode();
      Ky::KyFrame* frame = Ky::KyFrame::instance();
      const double h = 1.0 / 60;
      frame->setTimeStep(h);
      auto* stays = new Ky::KyUniverse();
      auto* u = new Ky::KyUniverse();
      frame->addUniverse(stays);
      frame->addUniverse(u);
      u->getSolverParameters(0)->setConstraintSolverByName(solver);
      Ky::KyPart* falling = rejoinCube(u, 1.0, 10.0, 0.0);
      LeaveInHook leaver(hook);
      u->addExtension(&leaver);
      frame->step();
      EXPECT_FALSE(frame->hasStepper(u));
      EXPECT_FALSE(u->getStepping());
      u->setContactBufferSize(64, 3);
      unsigned contacts = 0, buffers = 0;
      u->getContactBufferSize(contacts, buffers);
      EXPECT_EQ(contacts, 64u);
      u->removeExtension(&leaver);

      frame->addUniverse(u);
      const double g = -u->getGravity().z;
      for (int i = 0; i < 5; ++i) {
        const double v = falling->getLinearVelocity().z, z = falling->getPosition().z;
        frame->step();
        EXPECT_NEAR(falling->getLinearVelocity().z, v - g * h, 1e-9);
        EXPECT_NEAR(falling->getPosition().z, z + (v - g * h) * h, 1e-9);
      }
    }
  }
}

// One universe leaves the step in its collision phase, and joins again in the middle of a later
// step, from the other's hook: the frame's timings of each step are the sum of the timings of the
// universes that ran it, the part that left on the way included, the one that joined excluded.
struct JoinInStep : Ky::KyDynamicsExtension {
  void step() override {
    if (other) Ky::KyFrame::instance()->addUniverse(other);
    other = nullptr;
  }
  Ky::KyUniverse* other = nullptr;
};

TEST_F(FrameUniverseMembership, TheFramesTimingsAreThoseOfTheUniversesThatRanTheStep) {
  using Timings = Ky::KyStepperBase::Timings;
  const auto fields = [](const Timings& t) {
    return std::vector<double>{t.preUpdateTime,       t.detectCollisionsTime, t.advanceKinematicsTime,
                               t.solveDynamicsTime,   t.revertDynamicsTime,   t.advanceDynamicsTime,
                               t.postUpdateTime};
  };
  Ky::KyFrame::release();
  Options::instance()->resetStepperMode();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60);
  auto* a = new Ky::KyUniverse();
  auto* b = new Ky::KyUniverse();
  frame->addUniverse(a);
  frame->addUniverse(b);
  for (Ky::KyUniverse* u : {a, b})
    for (int i = 0; i < 20; ++i) rejoinCube(u, 1.0, 0.25 + 0.6 * i, 0.0);
  for (int i = 0; i < 3; ++i) frame->step();

  LeaveInHook leaver(2);
  b->addExtension(&leaver);
  frame->step();
  ASSERT_FALSE(frame->hasStepper(b));
  EXPECT_EQ(fields(frame->getTimings()), fields(Timings() + a->getTimings() + b->getTimings()));
  EXPECT_GT(b->getTimings().detectCollisionsTime, 0.0);
  b->removeExtension(&leaver);

  JoinInStep joiner;
  joiner.other = b;
  a->addExtension(&joiner);
  frame->step();
  ASSERT_TRUE(frame->hasStepper(b));
  EXPECT_EQ(fields(frame->getTimings()), fields(Timings() + a->getTimings()));
  a->removeExtension(&joiner);
  frame->step();
  EXPECT_EQ(fields(frame->getTimings()), fields(Timings() + a->getTimings() + b->getTimings()));
}

}  // namespace universe_membership
