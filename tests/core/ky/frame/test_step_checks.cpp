// The ready-made step checks on inner records: contact penetration, forced kinematic parts,
// frictionless contacts, the per-batch acceleration check in a real step, and the statistics.
#include <gtest/gtest.h>

#include "Ky/responses/KyContactMaterial.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/frame/KyStepChecks.h"
#include "../fixtures/step_check_scene.h"

namespace {

using Answer = Ky::KyCheckSubscriber::CheckSubscriberCB::ReturnTypeEnum;
using FrameTest::CheckScene;

// Gives the same fixed answer to every failure, counts the calls and keeps the latest message, so
// a test can see both what was asked and what the answer led to.
struct Answering : Ky::KyCheckSubscriber::CheckSubscriberCB {
  Answer answer;
  int calls = 0;
  std::string message;
  explicit Answering(Answer a) : answer(a) {}
  Answer notifyCheckFailure(const Ky::KyCheckSubscriber::FailData& data) override {
    ++calls;
    message = data.message;
    return answer;
  }
};

class StepChecks : public CheckScene {};

TEST_F(StepChecks, ContactCheckClampsDeepContacts) {
  Ky::KyPart* a = part(1.0, 0.0, "box");
  Ky::KyDynamicsContact* deep = contact(a, nullptr, 0.3);
  Ky::KyDynamicsContact* shallow = contact(a, nullptr, 0.05);
  Ky::KyCheckContact check;
  check.setVerbose(true);
  // The verbose line is logged at trace level, so the level has to admit it before the check runs.
  Ky::LogSetLevel(Ky::KY_LOG_TRACE);
  log.clear();  // the process's first universe may have traced its kernel choice
  // A deep contact does not make the check report failure: it is corrected in place. With the
  // default threshold 0.3 comes down to 0.1, while 0.05 is below it and stays.
  EXPECT_TRUE(check.preUpdateForceCheck());
  EXPECT_EQ(deep->getPenetration(), 0.1);
  EXPECT_EQ(shallow->getPenetration(), 0.05);
  // Exactly one line is expected, as the shallow contact is not reported. The contact's missing
  // second part appears as the frozen part.
  EXPECT_EQ(log.texts(Ky::KY_LOG_TRACE),
            std::vector<std::string>({"part box and part frozen part are deeply inter-penetrated.\n"}));

  // Ignored by the callback: left as it is.
  deep->setPenetration(0.3);
  Answering ignore(Answering::kIgnore);
  check.setCheckSubscriberCB(&ignore);
  check.preUpdateForceCheck();
  EXPECT_EQ(deep->getPenetration(), 0.3);
  EXPECT_EQ(ignore.message, "check contact penetration failure");
  // A failure that stands is clamped.
  Answering go(Answering::kContinue);
  check.setCheckSubscriberCB(&go);
  // The ignored run left the depth at 0.3, so with the limit raised to 0.2 the clamp now gives 0.2
  // rather than 0.1.
  check.setContactPenetrationThreshold(0.2);
  check.preUpdateForceCheck();
  EXPECT_EQ(deep->getPenetration(), 0.2);
}

TEST_F(StepChecks, ContactCheckFailDataCarriesPenetrationAndPosition) {
  Ky::KyCheckContact::FailContactData data(0.3, KyMath::Vector3T<double>(1, 2, 3));
  // The clone is reached through the base type and is owned by the caller. The cast back succeeds
  // only if the copy kept its derived type, and with it the penetration and position.
  std::unique_ptr<Ky::KyCheckSubscriber::FailData> copy(data.clone());
  auto* contactData = dynamic_cast<Ky::KyCheckContact::FailContactData*>(copy.get());
  ASSERT_NE(contactData, nullptr);
  EXPECT_EQ(contactData->penetration, 0.3);
  EXPECT_EQ(contactData->position[2], 3.0);
}

// The heavier part becomes the contact's dominant body once the mass ratio passes the threshold.
// Here 1000 to 10 is 100 and passes by default, while 400 to 10 is 40 and does not.
TEST_F(StepChecks, ForceKinematicPartMakesTheMuchHeavierPartKinematic) {
  Ky::KyPart* heavy = part(1000.0);
  Ky::KyPart* light = part(10.0, 1.0);
  Ky::KyPart* medium = part(400.0, 2.0);
  // A part of mass 0 must not count as infinitely lighter: its contact with the heavy part gets no
  // dominant body.
  Ky::KyPart* animated = part(0.0, 3.0);
  ZandBaseConstraint* heavyOnLight = contact(heavy, light, 0.0)->getZandConstraint();
  // The same pair in the opposite order, to show that the choice follows the masses and not which
  // part comes first.
  ZandBaseConstraint* lightUnderHeavy = contact(light, heavy, 0.0)->getZandConstraint();
  ZandBaseConstraint* mediumOnLight = contact(medium, light, 0.0)->getZandConstraint();
  ZandBaseConstraint* withAnimated = contact(heavy, animated, 0.0)->getZandConstraint();
  Ky::KyCheckForceKinematicPart check;
  EXPECT_TRUE(check.preUpdateForceCheck());
  EXPECT_EQ(heavyOnLight->core.dominantBody, heavy->getZandBody());
  EXPECT_EQ(lightUnderHeavy->core.dominantBody, heavy->getZandBody());
  EXPECT_EQ(mediumOnLight->core.dominantBody, nullptr);  // ratio 40
  EXPECT_EQ(withAnimated->core.dominantBody, nullptr);
  // Lowered to 30, the threshold now lies under the ratio of 40, so the medium part dominates on
  // the second run.
  check.setMassRatioThreshold(30.0);
  check.preUpdateForceCheck();
  EXPECT_EQ(mediumOnLight->core.dominantBody, medium->getZandBody());
}

TEST_F(StepChecks, ForceFrictionlessTurnsTheLinearFrictionOff) {
  Ky::KyPart* a = part(1.0);
  Ky::KyDynamicsContact* c = contact(a, nullptr, 0.0);
  Ky::KyContactMaterial* material = c->getContactMaterial();
  ASSERT_NE(material, nullptr);
  // Read before the check runs, so the last comparison holds whatever model the material starts
  // with.
  const auto angular = material->getFrictionModel(Ky::KyMaterialBase::kFrictionAxisAngularNormal);
  Ky::KyCheckForceFrictionless check;
  EXPECT_TRUE(check.preUpdateForceCheck());
  EXPECT_EQ(material->getFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinearPrimary),
            Ky::KyMaterialBase::kFrictionModelNone);
  EXPECT_EQ(material->getFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinearSecondary),
            Ky::KyMaterialBase::kFrictionModelNone);
  EXPECT_EQ(material->getFrictionModel(Ky::KyMaterialBase::kFrictionAxisAngularNormal), angular);
}

TEST_F(StepChecks, ContactRemovalWhenCollisionIsTurnedOff) {
  Ky::KyPart* a = part(1.0);
  for (int i = 0; i < 3; ++i) contact(a, nullptr, 0.0);
  ASSERT_NE(universe->dynamicsContactBegin(), universe->dynamicsContactEnd());
  // Turning collision off takes effect at once, without a step: the contact range becomes empty
  // and the records are unlinked. Changing a single action also turns the stepper mode into the
  // custom one.
  options->setUpdateActionCollision(false);
  EXPECT_EQ(universe->dynamicsContactBegin(), universe->dynamicsContactEnd());
  for (ZandBaseConstraint* r : records) EXPECT_EQ(r->previousLink, nullptr);
  EXPECT_EQ(options->getStepperMode(), Ky::KyFrameStepperOption::kModeCustom);
}

// A universe that steps its world for real.
class CheckedStep : public CheckScene {
 protected:
  int advances = 0;
  void SetUp() override {
    CheckScene::SetUp();
    // Solving and integrating are separate hooks, so a check that fails during the solve can stop
    // the step before positions move. The advance counter shows whether integration was reached.
    universe->onSolve = [](FrameTest::ScriptedUniverse& u, double dt) { ZandsStep(u.getZandWorld(), dt); };
    universe->onAdvance = [this](FrameTest::ScriptedUniverse& u, double) {
      ++advances;
      ZandWorldIntegrate(u.getZandWorld());
    };
  }
};

TEST_F(CheckedStep, AFailingAcceleration2AbortsTheSameStep) {
  Ky::KyPart* falling = part(1.0);
  Ky::KyCheckAcceleration2 check;
  check.setLinearThreshold(1.0);  // gravity is beyond it
  options->getCheckSubscriberArray().push_back(&check);
  options->setUpdateActionCheck(true);
  frame->step();
  EXPECT_TRUE(frame->getStepAborted());
  // The solve ran but the integration hook did not, so the abort took effect within the step whose
  // batch failed.
  EXPECT_EQ(advances, 0);
  // The frame also drops to a mode without integration, so later steps do not carry the bad state
  // forward.
  EXPECT_EQ(options->getStepperMode(), Ky::KyFrameStepperOption::kModeCollisionAndDynamics);
  // Squared so that the test does not depend on the sign of gravity along the axis; it also shows
  // that the acceleration was already available when the step was aborted.
  EXPECT_GT(falling->getLinearAcceleration()[2] * falling->getLinearAcceleration()[2], 1.0);
  // The array was given the address of a check on this stack frame, so it is emptied before the
  // check goes out of scope.
  options->getCheckSubscriberArray().clear();
}

// The default thresholds lie above free fall, so the same falling part that fails at a threshold
// of 1 passes here and the step integrates once.
TEST_F(CheckedStep, Acceleration2WithinItsThresholdsLetsTheStepRun) {
  part(1.0);
  Ky::KyCheckAcceleration2 check;
  options->getCheckSubscriberArray().push_back(&check);
  options->setUpdateActionCheck(true);
  frame->step();
  EXPECT_FALSE(frame->getStepAborted());
  EXPECT_EQ(advances, 1);
  options->getCheckSubscriberArray().clear();
}

TEST_F(CheckedStep, Acceleration2AsksItsCallbackForEveryFailingPartOfTheBatch) {
  part(1.0, 0.0);
  part(1.0, 5.0);
  Ky::KyCheckAcceleration2 check;
  check.setLinearThreshold(1.0);
  Answering ignore(Answering::kIgnore);
  check.setCheckSubscriberCB(&ignore);
  options->getCheckSubscriberArray().push_back(&check);
  options->setUpdateActionCheck(true);
  frame->step();
  // Ignoring the first failure does not end the scan: both parts fall under gravity, so the
  // callback is asked twice, and with both ignored the step is not aborted.
  EXPECT_EQ(ignore.calls, 2);
  EXPECT_EQ(ignore.message, "check acceleration failure");
  EXPECT_FALSE(frame->getStepAborted());
  options->getCheckSubscriberArray().clear();
}

TEST_F(CheckedStep, ReadyMadeChecksThatFindNothingLetTheStepRun) {
  part(1.0);
  // These checks are switched on through the options, so nothing is pushed into the subscriber
  // array and there is nothing to clear at the end.
  options->setCheckAcceleration(true);
  options->setCheckContactPenetration(true);
  options->setCheckFastMoving(true);
  options->setCheckForceKinematicPart(true);
  options->setCheckForceFrictionless(true);
  options->setSettle(true);
  options->setUpdateActionCheck(true);
  frame->step();
  EXPECT_FALSE(frame->getStepAborted());
  EXPECT_EQ(advances, 1);
}

TEST_F(CheckedStep, PartitionStatisticsLogTheBatchesAndCountGoodSteps) {
  part(1.0);
  options->setPartitionStatistics(true);
  options->setUpdateActionCheck(true);
  Ky::LogSetLevel(Ky::KY_LOG_TRACE);
  frame->step();
  frame->step();
  const std::vector<std::string> lines = log.texts(Ky::KY_LOG_TRACE);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "  pass 0, 1 partitions\n");
  // A match at position 0 means the line starts with this text; only the fixed parts are compared
  // because the solver name after it is left open.
  EXPECT_EQ(lines[1].rfind("  prim 0: solver=", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(", 1 parts, 0 constraints, 0 rows, 0 contacts, 0 position-based\n"), std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2].rfind("  time to solve: ", 0), 0u) << lines[2];
  // The count is logged before the current step is included: the first good step prints 0 and the
  // second prints 1.
  EXPECT_EQ(lines[3], "successiveValidStepCount=0 \n");
  EXPECT_EQ(lines.back(), "successiveValidStepCount=1 \n");
  options->setPartitionStatistics(false);
  frame->step();
  // Switched on again (twice: the second changes nothing), the count starts from 0.
  options->setPartitionStatistics(true);
  frame->step();
  options->setPartitionStatistics(true);
  frame->step();
  const std::vector<std::string> again = log.texts(Ky::KY_LOG_TRACE);
  std::vector<std::string> counts;
  // The log keeps growing, so the scan starts past the lines already checked. A count line from
  // the step taken with statistics off would show up as a third entry and fail the comparison.
  for (size_t i = lines.size(); i < again.size(); ++i)
    if (again[i].rfind("successiveValidStepCount=", 0) == 0) counts.push_back(again[i]);
  EXPECT_EQ(counts, (std::vector<std::string>{"successiveValidStepCount=0 \n", "successiveValidStepCount=1 \n"}));
  options->setPartitionStatistics(false);
}

}  // namespace
