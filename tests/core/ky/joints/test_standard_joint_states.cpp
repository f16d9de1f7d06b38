// The shaft and subset joints save and restore what a host changes on them: attachments and each
// coordinate's control and targets.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Ky/joints/KyAngular1Position3.h"
#include "Ky/joints/KyAngular2Position3.h"
#include "Ky/joints/KyAngular3.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/joints/KyDoubleHinge.h"
#include "Ky/joints/KyHomokinetic.h"
#include "Ky/joints/KyLinear1.h"
#include "Ky/joints/KyLinear2.h"
#include "Ky/joints/KyLinear3.h"
#include "Ky/parts/KyPart.h"
#include "Ky/joints/KyUniversal.h"
#include "Ky/universe/KyUniverse.h"

namespace {

using Ky::KyConstraint;
using Ky::KyPart;

// Runs nine kinds of joint through the same round trip: build it between two shared parts, lock
// its last coordinate, save a state, change the attachment and the coordinate, restore, and
// compare with what was saved. The joints are made through a list of factories, so one loop body
// serves them all and a new kind needs one more entry. The universe and the parts live through the
// whole loop, while each joint is removed and destroyed before the next is made.
TEST(StandardJointStates, EveryJointRestoresItsAttachmentsAndCoordinates) {
  const double at[3] = {0.5, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, far[3] = {0.5, 0, 2};
  using Make = std::function<KyConstraint*(KyPart*, KyPart*)>;
  const std::vector<Make> makers = {
      [&](KyPart* a, KyPart* b) { return new Ky::KyUniversal(a, b, at, y, x); },
      [&](KyPart* a, KyPart* b) { return new Ky::KyHomokinetic(a, b, at, x); },
      [&](KyPart* a, KyPart* b) { return new Ky::KyDoubleHinge(a, b, at, far, x, nullptr); },
      [&](KyPart* a, KyPart* b) { return new Ky::KyAngular1Position3(a, b, at, x, y); },
      [&](KyPart* a, KyPart* b) { return new Ky::KyAngular2Position3(a, b, at, x, y); },
      [&](KyPart* a, KyPart* b) { return new Ky::KyAngular3(a, b, x); },
      [&](KyPart* a, KyPart* b) { return new Ky::KyLinear1(a, b, at, x); },
      [&](KyPart* a, KyPart* b) { return new Ky::KyLinear2(a, b, at, x); },
      [&](KyPart* a, KyPart* b) { return new Ky::KyLinear3(a, b, at, x); },
  };
  Ky::KyUniverse universe;
  KyPart* a = new KyPart(1.0);
  KyPart* b = new KyPart(1.0);
  b->setPosition(1, 0, 0);
  universe.addPart(a);
  universe.addPart(b);
  for (const Make& make : makers) {
    std::unique_ptr<KyConstraint> joint(make(a, b));
    SCOPED_TRACE(joint->getClassName());
    universe.addConstraint(joint.get());
    // A joint without coordinates gives -1 here; the coordinate steps are then skipped and its
    // attachments alone are checked.
    const int last = joint->getCoordinateCount() - 1;
    if (last >= 0) {
      joint->setLockPosition(last, 0.25);
      ASSERT_TRUE(joint->setControl(last, KyConstraint::kControlLocked));
    }
    // Read back from the joint instead of assumed to be the point passed in, because the double
    // hinge puts its second attachment at the far point.
    double saved[3];
    joint->getPartAttachmentPosition(1, saved);
    std::unique_ptr<Ky::KyConstraintState> state(joint->createState());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->attachments.size(), 2u);
    EXPECT_EQ(state->coordinates.size(), static_cast<size_t>(joint->getCoordinateCount()));

    // Position, lock target and control all differ from the saved ones, so a restore that skipped
    // one of them would fail below.
    const double moved[3] = {3, 3, 3};
    joint->setPartAttachmentPosition(1, moved);
    if (last >= 0) {
      joint->setLockPosition(last, 0.75);
      joint->setControl(last, KyConstraint::kControlFree);
    }
    EXPECT_TRUE(joint->restoreState(state.get()));
    double restored[3];
    joint->getPartAttachmentPosition(1, restored);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(restored[k], saved[k], 1e-12) << k;
    if (last >= 0) {
      EXPECT_EQ(joint->getControl(last), KyConstraint::kControlLocked);
      EXPECT_EQ(joint->getLockPosition(last), 0.25);
    }
    // Must come before the unique_ptr deletes the joint at the end of this pass, or the universe
    // would be left holding a destroyed constraint.
    universe.removeConstraint(joint.get());
  }
  for (KyPart* p : {a, b}) {
    universe.removePart(p);
    delete p;
  }
}

}  // namespace
