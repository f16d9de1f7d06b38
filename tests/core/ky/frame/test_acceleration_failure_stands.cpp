// A failure that an acceleration check's callback lets stand aborts the step, also when the
// callback ignores a later failure of the same pass: the ignored one took the standing one with
// it, and the step went on as if nothing had failed. Through the public headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace acceleration_failure_stands {

using Vec = Ky::KyPart::Vector3;
using Answer = Ky::KyCheckSubscriber::CheckSubscriberCB::ReturnTypeEnum;
using Ky::KyFrameStepperOption;

// Answers the failures of a step in turn.
struct Answers : Ky::KyCheckSubscriber::CheckSubscriberCB {
  std::vector<Answer> script;
  size_t calls = 0;
  ReturnTypeEnum notifyCheckFailure(const Ky::KyCheckSubscriber::FailData&) override {
    return calls < script.size() ? script[calls++] : kContinue;
  }
};

TEST(AccelerationFailureStands, AStandingFailureAbortsTheStepWhateverIsIgnoredAfterIt) {
  const Answer C = Answers::kContinue, I = Answers::kIgnore;
  struct Case {
    std::vector<Answer> answers;
    bool aborted;
  };
  const Case cases[] = {{{C, I}, true}, {{I, C}, true}, {{C, I, I}, true}, {{I, I}, false}, {{I, I, I}, false}};
  for (const bool perBatch : {false, true}) {
    for (const Case& c : cases) {
      for (const double h : {1.0 / 60, 1.0 / 240}) {
        for (const double m : {0.1, 10.0}) {
          SCOPED_TRACE(std::string(perBatch ? "per batch" : "after the solve") + ", " +
                       std::to_string(c.answers.size()) + " failing parts, answers " +
                       std::to_string(c.answers[0]) + std::to_string(c.answers[1]) + ", step 1/" +
                       std::to_string(static_cast<int>(1.0 / h + 0.5)) + ", m " + std::to_string(m));
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          Ky::KyFrame* frame = Ky::KyFrame::instance();
          KyFrameStepperOption* options = KyFrameStepperOption::instance();
          options->setStepperMode(KyFrameStepperOption::kModeStandardWithCheck);
          u->setGravity(0.0, 0.0, 0.0);
          Ky::KyCheckAcceleration after;
          Ky::KyCheckAcceleration2 batch;
          Ky::KyCheckAcceleration& check = perBatch ? batch : after;
          Answers callback;
          callback.script = c.answers;
          check.setCheckSubscriberCB(&callback);
          check.setLinearThreshold(300.0);
          options->getCheckSubscriberArray().push_back(&check);
          // Apart, so that each is a partition of its own.
          std::vector<Ky::KyPart*> parts;
          for (size_t i = 0; i < c.answers.size(); ++i) {
            auto* p = new Ky::KyPart(m);
            p->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
            p->setPosition(3.0 * static_cast<double>(i), 0.0, 0.0);
            p->setLinearVelocityDamping(0.0);
            u->addPart(p);
            p->addForce(Vec(400.0 * m, 0.0, 0.0));
            parts.push_back(p);
          }

          frame->step();
          EXPECT_EQ(callback.calls, c.answers.size());
          EXPECT_EQ(frame->getStepAborted(), c.aborted);
          // An aborted step moves nothing and leaves the options integrating no more; one that
          // passed moves every part by a h^2.
          EXPECT_EQ(options->getStepperMode(), c.aborted ? KyFrameStepperOption::kModeCollisionAndDynamics
                                                         : KyFrameStepperOption::kModeStandardWithCheck);
          for (size_t i = 0; i < parts.size(); ++i) {
            const double moved = parts[i]->getPosition().x - 3.0 * static_cast<double>(i);
            EXPECT_NEAR(moved, c.aborted ? 0.0 : 400.0 * h * h, 1e-12) << "part " << i;
          }
          options->getCheckSubscriberArray().clear();
          Ky::KyFrame::release();
          options->resetStepperMode();
        }
      }
    }
  }
}

}  // namespace acceleration_failure_stands
