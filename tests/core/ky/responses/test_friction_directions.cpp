// Friction directions from an axis of the part, from the slip and from a constraint attachment,
// the contact's call into its bodies' subscribers, and snapback forces.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/responses/KyConstraintFrictionDirectionSub.h"
#include "Ky/responses/KyContactMaterial.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/contacts/KyDynamicsContactInput.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/responses/KyFrictionDirectionAxisSub.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/responses/KySlipOrientedFrictionDirectionSubscriber.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/responses/Snapback.h"
#include "KyTestSupport.h"
#include "ZandContact.h"

namespace {

using Ky::KyMaterialBase;
using Vec = KyMath::Vector3T<double>;

// Calls friction-direction subscribers on handmade contacts, without stepping the universe, and
// reads the outcome straight from each contact's solver record. The fixture supplies two parts, a
// contact between them with a chosen normal, and readers for the primary direction and its "given"
// flag. Tests either call notify() themselves or let the contact find the subscriber through its
// bodies. The last tests apply snapback forces to the same parts and check the random generator on
// its own.
constexpr double kTol = 1e-12;

void expectVec(const Vec& v, const Vec& expected, double tol = kTol) {
  EXPECT_NEAR(v.x, expected.x, tol);
  EXPECT_NEAR(v.y, expected.y, tol);
  EXPECT_NEAR(v.z, expected.z, tol);
}

// Two parts in a universe and contacts between them made by hand.
class FrictionDirections : public KyTest::LogTest {
 protected:
  // The frame is released first so that nothing from an earlier test carries over. The log level
  // has to be trace, since the snapback test looks for a message logged at that level.
  void SetUp() override {
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_TRACE);
    first = new Ky::KyPart(1.0);
    second = new Ky::KyPart(1.0);
    first->setControl(Ky::KyPart::kDynamic);
    second->setControl(Ky::KyPart::kDynamic);
    second->setPosition(0, 0, 1);
    universe.addPart(first);
    universe.addPart(second);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  // The contact sits halfway between the parts, at z 0 and z 1, so only the normal differs from
  // call to call.
  Ky::KyDynamicsContact* contact(const Vec& normal) {
    const Vec position(0.0, 0.0, 0.5);
    Ky::KyContactMaterial* material = universe.getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(size_t{0}, size_t{0});
    return universe.createUserDynamicsContact(first, second, material, position, normal, 0.0);
  }
  // Goes from the contact's constraint handle to the record behind it, so the tests see exactly
  // what a subscriber wrote and can set fields by hand.
  static ZandContactConstraint* record(Ky::KyDynamicsContact* c) { return ZandContactFromRecord(c->getZandConstraint()); }
  static Vec primary(Ky::KyDynamicsContact* c) { return Vec(record(c)->primaryDirection); }
  // The direction alone can't show whether a subscriber acted: with normal z an untouched contact
  // already reads (1, 0, 0), which is also a valid result. This flag tells the two apart.
  static bool given(Ky::KyDynamicsContact* c) { return record(c)->primaryDirectionGiven != 0; }
  // Turns the first part a quarter round z.
  void turnFirst() {
    // The scalar part comes first. A turn of 90 degrees has the half angle 45 degrees, whose
    // cosine and sine are both sqrt(0.5).
    const double s = std::sqrt(0.5);
    first->setOrientationQuaternion(s, 0.0, 0.0, s);
  }

  Ky::KyUniverse universe;
  Ky::KyPart* first = nullptr;
  Ky::KyPart* second = nullptr;
};

// Each case stores an axis in the part's frame, which notify() turns into world space with the
// part's orientation. The perpendicular kind crosses it with the normal, the parallel kind removes
// its normal component; both then normalise, unless too little is left.
TEST_F(FrictionDirections, AxisSubscribersSetTheDirectionUnlessTheAxisIsAlongTheNormal) {
  // Take axis (1, 0, 1) of the parallel kind: normalised it is (0.707, 0, 0.707), the turned part
  // makes it (0, 0.707, 0.707), removing the z component leaves (0, 0.707, 0), and normalising
  // gives (0, 1, 0). Cases with set false expect the contact's untouched direction.
  struct Case {
    bool parallel;
    Vec axis;  // part frame of the turned first part
    Vec normal;
    bool set;
    Vec expected;
  };
  // The part is turned a quarter round z: its x axis is world y.
  const Case cases[] = {
      {false, Vec(1, 0, 0), Vec(0, 0, 1), true, Vec(1, 0, 0)},   // y x z
      {false, Vec(0, 0, 2), Vec(0, 0, 1), false, Vec(1, 0, 0)},  // axis along the normal
      {false, Vec(0.05, 0, 1), Vec(0, 0, 1), false, Vec(1, 0, 0)},  // |d|^2 = 0.0025 too short
      {true, Vec(1, 0, 1), Vec(0, 0, 1), true, Vec(0, 1, 0)},    // projected: world y
      {true, Vec(0, 0, 1), Vec(0, 0, 1), false, Vec(1, 0, 0)},   // axis along the normal
      {true, Vec(0, 0, -3), Vec(0, 0, 1), false, Vec(1, 0, 0)},
  };
  turnFirst();
  for (const Case& c : cases) {
    Ky::KyDynamicsContact* dc = contact(c.normal);
    Ky::FrictionDirectionSubscriber* sub = c.parallel
                                               ? static_cast<Ky::FrictionDirectionSubscriber*>(
                                                     new Ky::KyFrictionDirectionParallelToAxisSub())
                                               : new Ky::KyFrictionDirectionPerpendicularToAxisSub();
    EXPECT_EQ(sub->getType(), c.parallel ? Ky::FrictionDirectionSubscriber::kParallelToAxis
                                         : Ky::FrictionDirectionSubscriber::kPerpendicularToAxis);
    sub->setReferenceDirection(c.axis);
    // The setter normalises, so (0, 0, 2) reads back as (0, 0, 1).
    expectVec(sub->getReferenceDirection(), c.axis * (1.0 / c.axis.norm()));
    Ky::KyDynamicsContactInput input(dc);
    sub->notify(first, &input);
    EXPECT_EQ(given(dc), c.set) << c.parallel << " " << c.axis.x << "," << c.axis.z;
    expectVec(primary(dc), c.expected);
    // This subscriber was never handed to a part, so the test frees it itself.
    delete sub;
    universe.deleteUserDynamicsContact(dc);
  }
}

TEST_F(FrictionDirections, EveryContactOfAChainGetsTheSameAxis) {
  // The two contacts are linked by hand through their records, and the input names only the first.
  // The world axis (1, 1, 0) is projected separately for each normal: z leaves (0.707, 0.707, 0),
  // while x takes away the x component and leaves (0, 1, 0).
  Ky::KyDynamicsContact* a = contact(Vec(0, 0, 1));
  Ky::KyDynamicsContact* b = contact(Vec(1, 0, 0));
  record(a)->nextContact = b->getZandConstraint();
  Ky::KyDynamicsContactInput input(a);
  Ky::KyFrictionDirectionParallelToAxisSub::updateContactDirection(Vec(1, 1, 0), &input);
  const double s = std::sqrt(0.5);
  expectVec(primary(a), Vec(s, s, 0));
  expectVec(primary(b), Vec(0, 1, 0));
  // The link was made by hand, so it is taken out again before teardown sees the contacts.
  record(a)->nextContact = nullptr;
}

TEST_F(FrictionDirections, TheContactCallsItsBodiesSubscriber) {
  auto* sub = new Ky::KyFrictionDirectionPerpendicularToAxisSub();
  sub->setReferenceDirection(Vec(0, 1, 0));
  second->setFrictionDirectionSubscriber(sub);  // only the second body has one
  Ky::KyDynamicsContact* dc = contact(Vec(0, 0, 1));
  // Neither part is turned, so the part's y axis is also world y.
  dc->applyFrictionDirectionSubscriber();
  EXPECT_TRUE(given(dc));
  expectVec(primary(dc), Vec(1, 0, 0));  // y x z

  // The first body's subscriber goes first.
  auto* firstSub = new Ky::KyFrictionDirectionParallelToAxisSub();
  firstSub->setReferenceDirection(Vec(0, 1, 0));
  // Both bodies now have a subscriber with axis y, but of different kinds: the first would give y
  // and the second x, so the result shows whose direction holds.
  first->setFrictionDirectionSubscriber(firstSub);
  dc->applyFrictionDirectionSubscriber();
  expectVec(primary(dc), Vec(0, 1, 0));

  // None at all: nothing changes.
  first->setFrictionDirectionSubscriber(nullptr);
  second->setFrictionDirectionSubscriber(nullptr);
  // The flag is still set from the calls above and must be cleared, or the check below could not
  // tell that nothing was written.
  record(dc)->primaryDirectionGiven = 0;
  dc->applyFrictionDirectionSubscriber();
  EXPECT_FALSE(given(dc));
}

TEST_F(FrictionDirections, SlipOrientedFollowsTheSlipFromTheThresholdOn) {
  Ky::KySlipOrientedFrictionDirectionSubscriber sub;
  EXPECT_EQ(sub.getSlipThreshold(), 0.05);
  EXPECT_EQ(sub.getSecondaryCoefficient(), 0.01);
  EXPECT_EQ(sub.getType(), Ky::FrictionDirectionSubscriber::kOther);
  sub.setSlipThreshold(0.5);
  // The slip is the second part's velocity relative to the first with the normal component
  // removed.
  sub.setSecondaryCoefficient(0.25);

  // The second part slides along -y at exactly the threshold (the normal part is ignored).
  second->setLinearVelocity(Vec(0, -0.5, 3.0));
  // With normal z the velocity (0, -0.5, 3) leaves the slip (0, -0.5, 0). Its length equals the
  // threshold 0.5, which already counts as sliding.
  Ky::KyDynamicsContact* dc = contact(Vec(0, 0, 1));
  Ky::KyContactMaterial* material = dc->getContactMaterial();
  ASSERT_NE(material, nullptr);
  // The secondary axis gets the primary's values times the secondary coefficient 0.25: 0.25 * 0.8
  // = 0.2 for the friction coefficient and 0.25 * 10 = 2.5 for the box force.
  material->setFrictionCoefficient(KyMaterialBase::kFrictionAxisLinearPrimary, 0.8);
  material->setBoxFrictionForce(KyMaterialBase::kFrictionAxisLinearPrimary, 10.0);
  sub.notify(first, dc);
  EXPECT_TRUE(given(dc));
  expectVec(primary(dc), Vec(0, -1, 0));
  EXPECT_DOUBLE_EQ(material->getFrictionCoefficient(KyMaterialBase::kFrictionAxisLinearSecondary), 0.2);
  EXPECT_DOUBLE_EQ(material->getBoxFrictionForce(KyMaterialBase::kFrictionAxisLinearSecondary), 2.5);

  // Secondary coefficient 0: no friction on the secondary axis.
  sub.setSecondaryCoefficient(0.0);
  sub.notify(first, dc);
  // A zero factor switches the secondary model off instead of leaving a model with zero friction;
  // the primary model keeps its value.
  EXPECT_EQ(material->getFrictionModel(KyMaterialBase::kFrictionAxisLinearSecondary), KyMaterialBase::kFrictionModelNone);
  EXPECT_EQ(material->getFrictionModel(KyMaterialBase::kFrictionAxisLinearPrimary),
            universe.getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(size_t{0}, size_t{0})->getFrictionModel(
                KyMaterialBase::kFrictionAxisLinearPrimary));
}

TEST_F(FrictionDirections, SlowContactsGoToTheFallBack) {
  // The reference direction belongs to the fall-back: the subscriber passes it on, normalised, and
  // reads it back from there.
  Ky::KySlipOrientedFrictionDirectionSubscriber sub(0.5, 0.1, Vec(0, 3, 0),
                                                    Ky::FrictionDirectionSubscriber::kPerpendicularToAxis);
  ASSERT_NE(sub.getFallBack(), nullptr);
  EXPECT_EQ(sub.getFallBack()->getType(), Ky::FrictionDirectionSubscriber::kPerpendicularToAxis);
  expectVec(sub.getReferenceDirection(), Vec(0, 1, 0));
  sub.setReferenceDirection(Vec(2, 0, 0));
  expectVec(sub.getReferenceDirection(), Vec(1, 0, 0));
  sub.setReferenceDirection(Vec(0, 1, 0));

  second->setLinearVelocity(Vec(0.4, 0, 0));  // below the threshold
  Ky::KyDynamicsContact* dc = contact(Vec(0, 0, 1));
  // Following the slip would rewrite the secondary coefficient, so its value is kept here to show
  // later that a slow contact leaves the material alone.
  const double before = dc->getContactMaterial()->getFrictionCoefficient(KyMaterialBase::kFrictionAxisLinearSecondary);
  Ky::KyDynamicsContactInput input(dc);
  sub.notify(first, &input);
  expectVec(primary(dc), Vec(1, 0, 0));  // the fall-back's y x z, not the slip's x
  EXPECT_EQ(dc->getContactMaterial()->getFrictionCoefficient(KyMaterialBase::kFrictionAxisLinearSecondary), before);
}

TEST_F(FrictionDirections, UnsupportedFallBackTypeLogsAndLeavesNone) {
  Ky::KySlipOrientedFrictionDirectionSubscriber sub(0.1, 0.2, Vec(1, 0, 0), Ky::FrictionDirectionSubscriber::kOther);
  EXPECT_EQ(sub.getFallBack(), nullptr);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KySlipOrientedFrictionDirectionSubscriber::KySlipOrientedFrictionDirectionSubscriber: type "
                           "of FrictionDirectionSubscriber not supported as the fall back.\n"));
  // With no fall-back there is nothing to hold the reference direction (1, 0, 0), so the getter
  // returns zero. The threshold and coefficient are kept all the same.
  expectVec(sub.getReferenceDirection(), Vec(0, 0, 0));
  EXPECT_EQ(sub.getSlipThreshold(), 0.1);
  EXPECT_EQ(sub.getSecondaryCoefficient(), 0.2);

  // Without a fall-back a still contact is left alone.
  Ky::KyDynamicsContact* dc = contact(Vec(0, 0, 1));
  // Both parts are at rest, so the slip 0 is below the threshold 0.1.
  sub.notify(first, dc);
  EXPECT_FALSE(given(dc));
}

TEST_F(FrictionDirections, ConstraintSubscriberUsesTheSlotsAttachmentAxes) {
  const double at[3] = {0.0, 0.0, 0.5};
  const double axis[3] = {1.0, 0.0, 0.0};
  // The part is turned before the hinge is made, so that axes across z differ between the world
  // and the part frame and a mix-up of the two would show.
  turnFirst();
  Ky::KyHinge hinge(first, second, at, axis);
  double worldPrimary[3], worldSecondary[3], relPrimary[3], relSecondary[3];
  hinge.getPartAttachmentAxes(0, worldPrimary, worldSecondary);
  hinge.getPartAttachmentAxesRel(0, relPrimary, relSecondary);
  const Vec n(0, 0, 1);

  struct Case {
    bool secondary;
    bool parallel;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    Ky::KyConstraintFrictionDirectionSub sub(&hinge, 0, c.secondary, c.parallel);
    const Vec chosen(c.secondary ? worldSecondary : worldPrimary);
    expectVec(sub.getReferenceDirection(), Vec(c.secondary ? relSecondary : relPrimary));
    Ky::KyDynamicsContact* dc = contact(n);
    Ky::KyDynamicsContactInput input(dc);
    sub.notify(first, &input);
    // Works out the expected direction independently from the hinge's world axis. If the chosen
    // axis lies along the normal, nothing above the squared length 0.01 remains and the contact
    // has to stay untouched.
    Vec d = c.parallel ? chosen - n * chosen.dot(n) : chosen.cross(n);
    if (d.normSquared() > 0.01) {
      d.normalize();
      EXPECT_TRUE(given(dc));
      expectVec(primary(dc), d, 1e-9);
    } else {
      EXPECT_FALSE(given(dc));
    }
    universe.deleteUserDynamicsContact(dc);
  }

  // A part that is not in the slot: a message and no change.
  Ky::KyConstraintFrictionDirectionSub sub(&hinge, 0, false, true);
  Ky::KyDynamicsContact* dc = contact(n);
  // Clearing the log ties the message checked below to this call. Slot 0 holds the first part, so
  // notifying with the second one is refused.
  log.clear();
  sub.notify(second, dc);
  EXPECT_FALSE(given(dc));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyConstraintFrictionDirectionSub::notify: invalid argument\n"));
}

// Snapback.

TEST_F(FrictionDirections, SnapbackForces) {
  Ky::Snapback snapback;
  // A zero tension line: the z axis with a message, and no force.
  Vec f = snapback.applySnapback(Ky::Snapback::kSnapbackRandom, 3.0, Vec(), Vec(), first, second);
  // The force is the magnitude times the length of the tension line, here 3 * 0, so the
  // substituted z axis adds nothing.
  expectVec(f, Vec(0, 0, 0));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE,
                           "Snapback::setTensionLineAxis:Invalid axis. Using world space z axis instead.\n"));

  expectVec(first->getForce(), Vec());
  expectVec(second->getForce(), Vec());

  // |L| = 2: twice the magnitude, radially from the parts' midpoint (0, 0, 0.5); the first part
  // is pushed along it, the second the other way.
  f = snapback.applySnapback(Ky::Snapback::kSnapbackRadial, 3.0, Vec(0, 0, 2), Vec(1, 0, 1.5), first, second);
  // From the midpoint to the point (1, 0, 1.5) is (1, 0, 1), normalised (s, 0, s); times 3 * 2
  // this gives (6s, 0, 6s).
  const double s = std::sqrt(0.5);
  expectVec(f, Vec(6 * s, 0, 6 * s));
  // Both parts had zero force before this call, so their totals equal this one snapback.
  expectVec(first->getForce(), f);
  expectVec(second->getForce(), -f);
  f = snapback.applySnapback(Ky::Snapback::kSnapbackRadialPerpendicular, 3.0, Vec(0, 0, 2), Vec(1, 0, 1.5), first,
                             second);
  // Removing the part of (1, 0, 1) along the z line leaves (1, 0, 0), scaled by 6.
  expectVec(f, Vec(6, 0, 0));
  // A point on the line leaves no perpendicular direction: y is taken.
  f = snapback.applySnapback(Ky::Snapback::kSnapbackRadialPerpendicular, 1.0, Vec(0, 0, 1), Vec(0, 0, 7), first,
                             second);
  expectVec(f, Vec(0, 1, 0));
  f = snapback.applySnapback(Ky::Snapback::kSnapbackRandom, 1.5, Vec(0, 0, 2), Vec(), first, second);
  // The direction is random, so only its length, 1.5 * 2, and its being perpendicular to the line
  // can be checked.
  EXPECT_NEAR(f.norm(), 3.0, 1e-12);
  EXPECT_NEAR(f.z, 0.0, 1e-12);  // perpendicular to the line
  // A missing part: nothing.
  expectVec(snapback.applySnapback(Ky::Snapback::kSnapbackRadial, 1.0, Vec(0, 0, 1), Vec(1, 0, 0), first, nullptr),
            Vec());
}

// Two snapbacks start from the same seed and each advances its own generator, so equal numbers of
// draws give equal directions. Any extra draw on one side would break the pairing.
TEST_F(FrictionDirections, SnapbacksDrawTheSameDirectionsUntilReseeded) {
  Ky::Snapback a;
  Ky::Snapback b;
  const Vec line(0, 0, 1);
  for (int i = 0; i < 3; ++i) {
    const Vec fa = a.applySnapback(Ky::Snapback::kSnapbackRandom, 1.0, line, Vec(), first, second);
    const Vec fb = b.applySnapback(Ky::Snapback::kSnapbackRandom, 1.0, line, Vec(), first, second);
    EXPECT_EQ(fa, fb) << i;
  }
  b.setSeed(7);
  const Vec fa = a.applySnapback(Ky::Snapback::kSnapbackRandom, 1.0, line, Vec(), first, second);
  const Vec fb = b.applySnapback(Ky::Snapback::kSnapbackRandom, 1.0, line, Vec(), first, second);
  EXPECT_NE(fa, fb);
  // Reseeding both with one value brings them together again.
  a.setSeed(7);
  b.setSeed(7);
  EXPECT_EQ(a.applySnapback(Ky::Snapback::kSnapbackRandom, 1.0, line, Vec(), first, second),
            b.applySnapback(Ky::Snapback::kSnapbackRandom, 1.0, line, Vec(), first, second));
}

TEST(RandomNumberGenerator, MatchesTheReferenceTwister) {
  Ky::KyRandomNumberGenerator generator;
  generator.seed(5489u);
  // The 10000th output of MT19937 with its default seed 5489.
  for (int i = 0; i < 9999; ++i) generator.next();
  EXPECT_EQ(generator.next(), 4123659995u);
  Ky::KyRandomNumberGenerator fresh, other;
  // Each unseeded generator makes one draw here, which shows that they start alike; the range
  // check then uses the second draw of one of them.
  EXPECT_EQ(fresh.generateSym(2.0), other.generateSym(2.0));
  const double v = fresh.generateSym(2.0);
  EXPECT_GE(v, -2.0);
  EXPECT_LE(v, 2.0);
}

}  // namespace
