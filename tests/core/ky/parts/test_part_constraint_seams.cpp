// What parts, constraints and collision geometries answer so far for the frame and its checks.
#include <gtest/gtest.h>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/parts/KyPart.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"

namespace {

using Ky::KyPart;

// The sign of the mass does not pick the control: exactly 0 gives an animated part, while 2, -1
// and NaN all give dynamic ones. A mass that is not positive is replaced by 1.0, so getMass()
// answers 1.0 for 0, -1 and NaN alike.
TEST(KyPartSeam, ControlAndMassFromTheConstructor) {
  struct Case {
    double mass;
    KyPart::EntityControlTypeEnum control;
    double expectedMass;
  };
  for (const Case& c : {Case{0.0, KyPart::kAnimated, 1.0}, Case{2.0, KyPart::kDynamic, 2.0},
                        Case{-1.0, KyPart::kDynamic, 1.0}, Case{std::nan(""), KyPart::kDynamic, 1.0}}) {
    KyPart part(c.mass);
    EXPECT_EQ(part.getControl(), c.control) << c.mass;
    EXPECT_EQ(part.getEffectiveControl(), c.control) << c.mass;
    EXPECT_EQ(part.getMass(), c.expectedMass) << c.mass;
    EXPECT_EQ(part.getUniverse(), nullptr);
  }
  // Without an argument the part comes out as it does for a mass of 0.
  KyPart animated;
  EXPECT_EQ(animated.getControl(), KyPart::kAnimated);
  EXPECT_EQ(animated.getMass(), 1.0);
}

TEST(KyPartSeam, MotionIsReadFromTheBody) {
  KyPart part(1.0);
  double* v = part.getZandBody()->solver.velocity;
  double* a = part.getZandBody()->solver.acceleration;
  // Each slot gets its own value, so a getter reading the wrong offset fails. Linear parts start
  // at index 0 and angular ones at index 4: angular velocity [0] is v[4] = 5, and angular
  // acceleration [2] is a[6] = 70.
  for (int i = 0; i < 8; ++i) v[i] = i + 1, a[i] = 10 * (i + 1);
  EXPECT_EQ(part.getLinearVelocity()[2], 3.0);
  EXPECT_EQ(part.getAngularVelocity()[0], 5.0);
  EXPECT_EQ(part.getAngularAcceleration()[2], 70.0);
  EXPECT_EQ(part.getLinearAcceleration()[1], 20.0);
}

class TwoSlots : public Ky::KyConstraint {
 public:
  explicit TwoSlots(ZandBaseConstraint* record) : KyConstraint(record, 2) {}
  // The pool a constraint gives its record back to.
  static ZanPool* pool() { return getConstraintPool(); }
  const char* getClassName() const override { return "TwoSlots"; }
};

TEST(KyConstraintSeam, SlotsAndTheForcedKinematicSlot) {
  ZandWorld* world = ZandWorldCreate();
  {
    // The inner block ends the constraint's life before the world is destroyed below.
    TwoSlots constraint(ZandConstraintInit(TwoSlots::pool()));
    EXPECT_EQ(constraint.getMaxPartCount(), 2);
    EXPECT_EQ(constraint.getPart(0), nullptr);
    EXPECT_EQ(constraint.getPart(1), nullptr);
    EXPECT_EQ(constraint.getUniverse(), nullptr);
    EXPECT_TRUE(constraint.isEnabled());
    // -1 stands for no forced slot, both at the start and when set again later.
    EXPECT_EQ(constraint.getForcePartKinematicResponseIndex(), -1);
    constraint.setForcePartKinematicResponseIndex(1);
    EXPECT_EQ(constraint.getForcePartKinematicResponseIndex(), 1);
    EXPECT_EQ(constraint.getZanConstraint()->core.dominantBody, nullptr);  // an empty slot
    constraint.setForcePartKinematicResponseIndex(2);  // beyond the slots: ignored
    EXPECT_EQ(constraint.getForcePartKinematicResponseIndex(), 1);
    // A made-up non-null address, only compared and not dereferenced here. The field was already
    // null, so without it the last check could not show that setting -1 clears the dominant body.
    constraint.getZanConstraint()->core.dominantBody = reinterpret_cast<ZandBody*>(0x10);
    constraint.setForcePartKinematicResponseIndex(-1);
    EXPECT_EQ(constraint.getForcePartKinematicResponseIndex(), -1);
    EXPECT_EQ(constraint.getZanConstraint()->core.dominantBody, nullptr);
  }
  ZandWorldDestroy(world);
}

// Built with no shape or material, which is why the test expects a null model.
class Shapeless : public Ky::KyCollisionGeometry {};

TEST(KyCollisionGeometrySeam, FastMovingIsStored) {
  Shapeless geometry;
  EXPECT_FALSE(geometry.isFastMovingEnabled());
  geometry.enableFastMoving(true);
  EXPECT_TRUE(geometry.isFastMovingEnabled());
  EXPECT_EQ(geometry.getZancModel(), nullptr);
}

}  // namespace
