// A constraint slot's attachment edited relative to a reference frame.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/constraints/ConstraintPartAttachmentWithReference.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/parts/KyPart.h"

using Ky::ConstraintPartAttachmentWithReference;
using Ky::KyTransform;
using Vec3 = KyMath::Vector3T<double>;

namespace {

class ReferenceAttachment : public ::testing::Test {
 protected:
  // The part is both moved and turned, so world and part-frame values differ and a mix-up of the
  // two frames fails the tests.
  void SetUp() override {
    part = new Ky::KyPart(1.0);
    part->setPosition(1.0, 2.0, 3.0);
    part->setOrientationEulerAngles(0.3, -0.2, 0.7, Ky::KyEulerAngles::kEulerOrderDefault);
    const double at[3] = {1.5, 2.0, 3.0};
    const double axis[3] = {0.0, 0.0, 1.0};
    // With no second part the hinge ties slot 0's part to the world.
    hinge = new Ky::KyHinge(part, nullptr, at, axis);
  }
  void TearDown() override {
    // The hinge refers to the part, so it is deleted first.
    delete hinge;
    delete part;
  }
  struct Slot {
    Vec3 position, primary, secondary;
  };
  // Reads the attachment back from the hinge itself, in the part's frame, so the tests see what
  // was really pushed and not what the editor object holds.
  Slot slot(int i) const {
    double p[3], a[3], b[3];
    hinge->getPartAttachmentPositionRel(i, p);
    hinge->getPartAttachmentAxesRel(i, a, b);
    return {Vec3(p[0], p[1], p[2]), Vec3(a[0], a[1], a[2]), Vec3(b[0], b[1], b[2])};
  }
  static void expectNear(const Vec3& a, const Vec3& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
  }
  Ky::KyPart* part = nullptr;
  Ky::KyHinge* hinge = nullptr;
};

TEST_F(ReferenceAttachment, BuiltFromTheConstraintReproducesItsAttachment) {
  const Slot before = slot(0);
  ConstraintPartAttachmentWithReference ref(hinge, 0);
  EXPECT_EQ(ref.getConstraint(), hinge);
  EXPECT_EQ(ref.getPart(), part);
  expectNear(ref.getPositionRel(), before.position, 1e-12);
  expectNear(ref.getPrimaryAxisRel(), before.primary, 1e-12);
  expectNear(ref.getSecondaryAxisRel(), before.secondary, 1e-12);
  // Nothing was edited, so pushing the attachment back must leave the slot as it was.
  ref.refreshConstraintAttachment();
  const Slot after = slot(0);
  expectNear(after.position, before.position, 1e-12);
  expectNear(after.primary, before.primary, 1e-12);
  expectNear(after.secondary, before.secondary, 1e-12);
  // The world frame is the hinge's own.
  double world[3];
  hinge->getPartAttachmentPosition(0, world);
  expectNear(ref.getPosition(), Vec3(world[0], world[1], world[2]), 1e-12);
}

TEST_F(ReferenceAttachment, AReferenceAtThePartPushesTheOffset) {
  KyTransform offset(Vec3(0.25, -0.5, 0.75), Ky::KyEulerAngles(0.1, 0.2, 0.3, 0));
  ConstraintPartAttachmentWithReference ref(hinge, 0);
  ref.setReferenceOffset(offset);
  // With the part's own transform as the reference, the offset is the part-frame attachment, so
  // slot 0 can be compared with it directly.
  ref.setReferenceObject(part->getTransform(), false);
  const Slot s = slot(0);
  expectNear(s.position, offset.getTranslation(), 1e-12);
  // The first row of the matrix, elements 0 to 2, is the primary axis; the next row, elements 4 to
  // 6, is the secondary.
  expectNear(s.primary, Vec3(offset.data()[0], offset.data()[1], offset.data()[2]), 1e-12);
  expectNear(s.secondary, Vec3(offset.data()[4], offset.data()[5], offset.data()[6]), 1e-12);

  // A fixture elsewhere: the world frame is the offset followed by the fixture.
  KyTransform fixture(Vec3(-4.0, 1.0, 0.0), Ky::KyEulerAngles(0.0, 0.0, 1.2, 0));
  ConstraintPartAttachmentWithReference fixed(hinge, 0, fixture, offset);
  KyTransform expectedWorld;
  // The first argument is applied first: offset, then fixture. Swapping them would rotate the
  // fixture's translation by the offset.
  expectedWorld.compound(offset, fixture);
  double world[3];
  hinge->getPartAttachmentPosition(0, world);
  expectNear(Vec3(world[0], world[1], world[2]), expectedWorld.getTranslation(), 1e-12);
  expectNear(fixed.getPosition(), expectedWorld.getTranslation(), 1e-12);
}

TEST_F(ReferenceAttachment, AxisSettersKeepAnOrthonormalFrame) {
  ConstraintPartAttachmentWithReference ref(hinge, 0);
  ref.setReferenceObject(KyTransform(Vec3(0, 0, 1), Ky::KyEulerAngles(0.4, 0.0, 0.0, 0)), false);
  const Vec3 secondary = ref.getSecondaryAxisRel();
  // Perpendicular to the present secondary axis: that one stays, the offset's third column is zero.
  const Vec3 primary = ref.getPrimaryAxisRel().cross(secondary);
  // The factor 3 shows that the setter normalizes: the axis read back must be the unit vector, not
  // the scaled one.
  ref.setPrimaryAxisRel(primary * 3.0);
  expectNear(ref.getSecondaryAxisRel(), secondary, 1e-12);
  expectNear(ref.getPrimaryAxisRel(), primary * (1.0 / std::sqrt(primary.dot(primary))), 1e-12);
  EXPECT_EQ(ref.getReferenceOffset().data()[8], 0.0);

  // Has length sqrt(2) and need not be perpendicular to the primary axis, so the setter has to
  // correct it; the checks below ask for a unit third axis and right angles.
  ref.setSecondaryAxisRel(Vec3(1.0, 1.0, 0.0));
  // A list of one, used only to name the axis t.
  for (const Vec3& t : {ref.getTertiaryAxis()}) {
    EXPECT_NEAR(std::sqrt(t.dot(t)), 1.0, 1e-12);
    EXPECT_NEAR(t.dot(ref.getPrimaryAxis()), 0.0, 1e-12);
    EXPECT_NEAR(t.dot(ref.getSecondaryAxis()), 0.0, 1e-12);
  }
  EXPECT_NEAR(ref.getPrimaryAxisRel().dot(ref.getSecondaryAxisRel()), 0.0, 1e-12);
  // The pushed axes are the offset's, seen from the part.
  KyTransform relative;
  KyTransform world;
  world.compound(ref.getReferenceOffset(), ref.getReferenceObject());
  // Takes the world frame back through the inverse of the part's transform, which gives the
  // part-frame axes that the hinge stores.
  relative.compoundFirstThenInverseSecond(world, part->getTransform());
  expectNear(slot(0).secondary, Vec3(relative.data()[4], relative.data()[5], relative.data()[6]), 1e-12);
}

}  // namespace
