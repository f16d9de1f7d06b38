// Coordinate arguments that would reach the row builders as garbage: a reference slot the
// constraint does not have, and NaN targets. They are refused and the joint keeps stepping finite.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "Ky/joints/KyHinge.h"
#include "Ky/joints/KyPrismatic.h"
#include "KyTestSupport.h"
#include "../fixtures/joint_test_scene.h"

namespace constraint_part_audit {

using JointTest::Vec;

const double kNotANumber = std::numeric_limits<double>::quiet_NaN();

class ConstraintPartAudit : public KyTest::LogTest {
 protected:
  ConstraintPartAudit() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }

  bool debugHas(const std::string& text) const {
    for (const std::string& t : log.texts(Ky::KY_LOG_DEBUG))
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  static bool finite(const Ky::KyPart* p) {
    double x[3];
    p->getPosition(x);
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
  }

  JointTest::Scene scene;
};

// A prismatic along x between two parts: its one coordinate is linear.
TEST_F(ConstraintPartAudit, AReferenceSlotOutsideTheConstraintIsRefused) {
  Ky::KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  Ky::KyPart* b = scene.part(1.0, Vec(1, 0, 0));
  const double at[3] = {0.5, 0, 0}, axis[3] = {1, 0, 0};
  Ky::KyPrismatic* slider = scene.add(new Ky::KyPrismatic(a, b, at, axis));
  ASSERT_EQ(slider->getCoordinateType(0), Ky::KyConstraint::kCoordinateLinear);
  slider->setCoordinateReferencePartIndex(0, 1);
  ASSERT_EQ(slider->getCoordinateReferencePartIndex(0), 1);

  for (int slot : {-1, 2, 6, 1000}) {
    SCOPED_TRACE(slot);
    log.clear();
    slider->setCoordinateReferencePartIndex(0, slot);
    EXPECT_EQ(slider->getCoordinateReferencePartIndex(0), 1);
    EXPECT_TRUE(debugHas("setCoordinateReferencePartIndex: invalid part index"));
  }
  slider->setCoordinateReferencePartIndex(0, 0);
  EXPECT_EQ(slider->getCoordinateReferencePartIndex(0), 0);

  slider->setLimitsActive(0, true);
  slider->setLimitPositions(0, -0.1, 0.1);
  scene.step(5);
  EXPECT_TRUE(finite(a));
  EXPECT_TRUE(finite(b));
}

}  // namespace constraint_part_audit

namespace constraint_part_audit {

// A stored attachment bound to a part that leaves its slot keeps the world frame it gave, and
// never the part: the part may be deleted while the description lives on.
TEST_F(ConstraintPartAudit, AStoredAttachmentLetsGoOfAPartThatLeavesItsSlot) {
  Ky::KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  Ky::KyPart* b = scene.part(1.0, Vec(1, 0, 0));
  Ky::KyPart* c = scene.part(1.0, Vec(1, 2, 0));
  Ky::KyPart* d = scene.part(1.0, Vec(1, 4, 0));
  const double at[3] = {0.5, 0, 0}, axis[3] = {0, 0, 1};
  Ky::KyHinge* hinge = scene.add(new Ky::KyHinge(a, b, at, axis));
  hinge->setPart(0, nullptr);  // slot 1's frame is all that changes below

  Ky::KyConstraintAttachment onB;
  onB.setPart(b);
  onB.setPosition(Ky::KyConstraintAttachment::Vector3(-0.5, 0.25, 0));
  onB.setAxis(Ky::KyConstraintAttachment::Vector3(0, 0, 1), Ky::KyConstraintAttachment::Vector3(1, 0, 0));
  hinge->setAttachment(1, onB);
  double before[3];
  hinge->getPartAttachmentPosition(1, before);
  EXPECT_NEAR(before[0], 0.5, 1e-12);
  EXPECT_NEAR(before[1], 0.25, 1e-12);

  for (bool deleteWhileHeld : {false, true}) {
    SCOPED_TRACE(deleteWhileHeld);
    if (deleteWhileHeld) {
      hinge->setAttachment(1, onB);
      hinge->getPartAttachmentPosition(1, before);
    } else {
      hinge->setPart(1, c);  // b leaves the slot, then is deleted
    }
    delete b;
    b = nullptr;

    Ky::KyConstraintAttachment stored;
    hinge->getAttachment(1, &stored);
    EXPECT_NE(stored.getType(), Ky::KyConstraintAttachment::kAttachmentPart);
    EXPECT_EQ(stored.getPart(), nullptr);

    // The next body change rebuilds the frame from the stored description: where it was.
    hinge->setPart(1, d);
    double after[3];
    hinge->getPartAttachmentPosition(1, after);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(after[k], before[k], 1e-12);
    scene.step(2);
    EXPECT_TRUE(finite(d));

    b = scene.part(1.0, Vec(1, 0, 0));
    onB.setPart(b);
  }
}

}  // namespace constraint_part_audit

namespace constraint_part_audit {

// A hinge holding a pendulum: a state taken mid-swing, disabled and with inactive limits.
TEST_F(ConstraintPartAudit, RestoringAStateClearsForcesAndKeepsWhatItDidNotHold) {
  Ky::KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  a->setControl(Ky::KyPart::kStatic);
  Ky::KyPart* b = scene.part(2.0, Vec(1, 0, 0));
  const double at[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  Ky::KyHinge* hinge = scene.add(new Ky::KyHinge(a, b, at, axis));
  hinge->enable(false);
  Ky::KyConstraintState* state = hinge->createState();
  ASSERT_NE(state, nullptr);

  hinge->enable(true);
  hinge->setLimitPositions(0, -0.3, 0.4);  // set while inactive: the state holds no limits
  scene.step(3);
  double f[3];
  hinge->getPartForce(1, f);
  EXPECT_GT(std::fabs(f[1]), 1.0);

  EXPECT_TRUE(hinge->restoreState(state));
  EXPECT_FALSE(hinge->isEnabled());
  EXPECT_FALSE(hinge->getLimitsActive(0));
  EXPECT_EQ(hinge->getLimitPosition(0, Ky::KyConstraint::kLimitLower), -0.3);
  EXPECT_EQ(hinge->getLimitPosition(0, Ky::KyConstraint::kLimitUpper), 0.4);
  for (int s = 0; s < 2; ++s) {
    hinge->getPartForce(s, f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f[k], 0.0);
  }
  EXPECT_FALSE(hinge->restoreState(nullptr));
  delete state;

  // Bad slots and a null result array are reported, not written through.
  for (int slot : {-1, 2}) {
    double out[3] = {7, 7, 7};
    hinge->getPartForce(slot, out);
    hinge->getPartTorque(slot, out);
    EXPECT_EQ(out[0], 7.0);
  }
  log.clear();
  hinge->getPartForce(0, nullptr);
  hinge->getPartTorque(0, nullptr);
  EXPECT_TRUE(debugHas("getPartForce: null output"));
  EXPECT_TRUE(debugHas("getPartTorque: null output"));
}

}  // namespace constraint_part_audit

namespace constraint_part_audit {

// A constraint only joins parts of its own universe: a part in another universe leaves it
// internally disabled, as a part in none does.
TEST_F(ConstraintPartAudit, APartInAnotherUniverseKeepsTheConstraintOut) {
  Ky::KyUniverse* other = new Ky::KyUniverse();
  other->setGravity(0, -9.81, 0);
  scene.frame->addUniverse(other);
  Ky::KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  a->setControl(Ky::KyPart::kStatic);
  Ky::KyPart* b = scene.part(1.0, Vec(1, 0, 0), Vec(1, 1, 1), other);
  const double at[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  Ky::KyHinge* hinge = scene.add(new Ky::KyHinge(a, b, at, axis));
  EXPECT_TRUE(hinge->isEnabled());
  EXPECT_FALSE(hinge->isEnabledInternal());
  scene.step(30);
  double p[3];
  b->getPosition(p);
  EXPECT_NEAR(p[1], -0.5 * 9.81 * 0.25, 0.05);  // falls freely for half a second
  EXPECT_TRUE(finite(b));

  // Moved into the constraint's universe, the part is held again.
  other->removePart(b);
  scene.universe->addPart(b);
  EXPECT_TRUE(hinge->isEnabledInternal());
}

}  // namespace constraint_part_audit
