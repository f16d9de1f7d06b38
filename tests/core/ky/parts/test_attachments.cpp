// Attachment points and attachments: the refusals, merging and unmerging of their parts,
// re-attachment when a point moves, saved states.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyAttachment.h"
#include "Ky/parts/KyAttachmentPoint.h"
#include "Ky/parts/KyPartMergeData.h"
#include "KyPlatform/KyLog.h"
#include "../fixtures/contact_scene.h"

using Ky::KyAttachment;
using Ky::KyAttachmentPoint;
using Ky::KyAttachmentState;
using Ky::KyPart;
using Ky::KyTransform;
using Vec3 = KyMath::Vector3T<double>;

namespace {

// Builds pairs of parts with named points on them and checks that an attachment between two points
// merges their parts, and that detaching, moving, deleting or restoring keeps points, attachments
// and merge state consistent. The helpers make the parts and points, the tests join them, and
// results are read from merge roots, use flags and the captured debug log. The log keeps its
// messages until it is cleared, so a stage that must not see earlier refusals clears it first. A
// point in no assembly is deleted by its test.
class Attachments : public KyTest::ContactScene {
 protected:
  KyTest::LogCapture log;

  // The part gets no geometry, so merging seen in these tests comes from attachments and not from
  // contact. A null universe leaves the part outside any universe.
  KyPart* part(double x, Ky::KyUniverse* u) {
    auto* p = new KyPart(1.0);
    p->setControl(KyPart::kDynamic);
    p->setPosition(x, 0.0, 5.0);
    if (u) u->addPart(p);
    return p;
  }
  // The part may be null, which gives a loose point. The caller owns the result until an assembly
  // takes it.
  KyAttachmentPoint* point(const char* name, KyPart* p) {
    auto* ap = new KyAttachmentPoint(p);
    ap->setName(name);
    return ap;
  }
  bool debugLogged(const char* text) const { return log.contains(Ky::KY_LOG_DEBUG, text); }
  // Compares all sixteen entries. A tolerance of 0.0 demands equal values, and a NaN entry fails
  // at any tolerance.
  static void expectNear(const KyTransform& a, const KyTransform& b, double tol) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.data()[i], b.data()[i], tol) << i;
  }
};

TEST_F(Attachments, RefusalsAreLoggedInTheirOrder) {
  // Parts in two universes whose points are in assemblies of two universes: the parts' test
  // speaks first.
  auto* other = new Ky::KyUniverse();
  frame->addUniverse(other);
  KyPart* a = part(0.0, universe);
  KyPart* b = part(1.0, other);
  Ky::KyAssembly assemblyA, assemblyB;
  universe->addAssembly(&assemblyA);
  other->addAssembly(&assemblyB);
  KyAttachmentPoint* pa = point("pa", a);
  KyAttachmentPoint* pb = point("pb", b);
  assemblyA.addAttachmentPoint(pa);
  assemblyB.addAttachmentPoint(pb);
  EXPECT_FALSE(KyAttachmentPoint::canBeAttached(pa, pb));
  EXPECT_TRUE(debugLogged("KyAttachment cannot attach because parts are not within the same universe\n"));
  // Both reasons for refusal hold at this moment, so the absence of the second message is what
  // proves the order of the tests.
  EXPECT_FALSE(debugLogged("KyAttachment cannot attach because points are not within the same universe\n"));

  // Parts in no universe, points in assemblies of two universes: the points' test.
  log.clear();
  // With both parts out of their universes only the assemblies still differ, which lets the next
  // test be reached. The parts are then no longer the universes' to delete, so this test deletes
  // them at its end.
  universe->removePart(a);
  other->removePart(b);
  EXPECT_FALSE(KyAttachmentPoint::canBeAttached(pa, pb));
  EXPECT_TRUE(debugLogged("KyAttachment cannot attach because points are not within the same universe\n"));

  // Two points on one part.
  log.clear();
  KyAttachmentPoint* pa2 = point("pa2", a);
  // A refused pair still gives a usable attachment object; it just starts out detached.
  KyAttachment same(pa, pa2, true);
  EXPECT_FALSE(same.isAttached());
  EXPECT_TRUE(debugLogged(
      "KyAttachment cannot attach two KyAttachmentPoint on the same KyPart. Can't attach a part to itself.\n"));

  // A point without a part, in no assembly.
  log.clear();
  KyAttachmentPoint* loose = point("loose", nullptr);
  EXPECT_FALSE(KyAttachmentPoint::canBeAttached(loose, pa));
  EXPECT_TRUE(debugLogged(
      "KyAttachment cannot use KyAttachmentPoint [loose] from assembly [null] because it has not part\n"));
  EXPECT_FALSE(KyAttachmentPoint::canBeAttached(nullptr, pa));
  EXPECT_TRUE(debugLogged("KyAttachment cannot attach NULL KyAttachmentPoint\n"));
  // Only points outside an assembly are deleted here. pa and pb are left to the local assemblies,
  // which delete their points when they go out of scope.
  delete loose;
  delete pa2;
  delete a;
  delete b;
}

TEST_F(Attachments, PointsRefuseFramesThatAreNotFiniteOrFlat) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  KyPart* a = part(0.0, universe);
  KyAttachmentPoint* pa = point("pa", a);
  // An offset other than the default makes a setter that wrongly resets the frame show up in the
  // comparison.
  pa->setRelPosition(Vec3(1, 2, 3));
  const KyTransform before = pa->getRelativeTransform();
  KyTransform nanFrame = KyTransform::createIdentity();
  nanFrame.data()[12] = nan;
  KyTransform flat = KyTransform::createIdentity();
  // Entry 5 is the y component of the second axis. In the identity that axis is (0, 1, 0), so
  // clearing it leaves (0, 0, 0), an axis without a direction.
  flat.data()[5] = 0.0;
  struct Case {
    const char* message;
    std::function<void()> call;
  };
  // Each message carries the name of the setter that was called. The NaN angle is reported as a
  // bad axis, because the check is on the axes that result from the angles.
  const Case cases[] = {
      {"KyAttachmentPoint::setRelPosition: position not finite.\n", [&] { pa->setRelPosition(Vec3(0, nan, 0)); }},
      {"KyAttachmentPoint::setTransform: position not finite.\n", [&] { pa->setTransform(nanFrame); }},
      {"KyAttachmentPoint::setRelativeTransform: secondary axis not finite or of zero length.\n",
       [&] { pa->setRelativeTransform(flat); }},
      {"KyAttachmentPoint::setRelOrientationEulerAngles: primary axis not finite or of zero length.\n",
       [&] { pa->setRelOrientationEulerAngles(Vec3(nan, 0, 0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    log.clear();
    c.call();
    EXPECT_TRUE(debugLogged(c.message));
    // The reference frame is taken once before the loop, so a refused call that changes even one
    // entry fails here.
    expectNear(pa->getRelativeTransform(), before, 0.0);
  }
  delete pa;
}

TEST_F(Attachments, AttachMergesAndDetachUnmerges) {
  KyPart* a = part(0.0, universe);
  KyPart* b = part(2.0, universe);
  KyAttachmentPoint* pa = point("A", a);
  KyAttachmentPoint* pb = point("B", b);
  auto* attachment = new KyAttachment(pa, pb, true);
  universe->addAttachment(attachment);
  EXPECT_EQ(attachment->getName(), std::string("A+B"));
  EXPECT_TRUE(attachment->isAttached());
  EXPECT_TRUE(a->isMerged());
  // Comparing the two roots leaves open which of the parts becomes the root.
  EXPECT_EQ(b->getMergeRoot(), a->getMergeRoot());
  EXPECT_TRUE(pa->isInUse());
  EXPECT_TRUE(pa->isAttached(pb));
  EXPECT_TRUE(pb->isAttached(pa));

  // A second attachment of the same points attaches at once and keeps the pair joined when
  // the first lets go.
  KyAttachment second(pa, pb, true);
  EXPECT_TRUE(second.isAttached());
  // The result tells whether the points are still joined, not whether the call worked: true while
  // the second attachment holds them, false once the last one lets go.
  EXPECT_TRUE(attachment->detach() == true);  // still joined through the second
  EXPECT_TRUE(a->isMerged());
  EXPECT_FALSE(second.detach());
  EXPECT_FALSE(a->isMerged());
  EXPECT_FALSE(b->isMerged());
  EXPECT_FALSE(pa->isInUse());

  // Changing points is refused while attached.
  EXPECT_TRUE(attachment->attach(true));
  EXPECT_FALSE(attachment->setAttachmentPoints(pb, pa));
  EXPECT_TRUE(debugLogged(
      "KyAttachmentPoint: [A+B] Cannot change attachment points while they are attached. Detach first.\n"));

  // Deleting the attachment unmerges and leaves the universe.
  delete attachment;
  EXPECT_FALSE(a->isMerged());
  EXPECT_TRUE(universe->getAttachments().empty());
  EXPECT_FALSE(pa->isInUse());
  delete pa;
  delete pb;
}

TEST_F(Attachments, MovingAPointRebuildsTheMergeAndANullPartReleasesIt) {
  KyPart* a = part(0.0, universe);
  KyPart* b = part(2.0, universe);
  KyAttachmentPoint* pa = point("A", a);
  KyAttachmentPoint* pb = point("B", b);
  // This attachment is never added to a universe; merging depends only on its points and their
  // parts.
  KyAttachment attachment(pa, pb, true);
  ASSERT_TRUE(a->isMerged());

  pb->setRelPosition(Vec3(0.5, 0.25, 0.0));
  EXPECT_TRUE(attachment.isAttached());
  EXPECT_TRUE(b->isMerged());
  EXPECT_EQ(b->getMergeRoot(), a->getMergeRoot());
  KyTransform expected;
  expected.setTranslation(Vec3(0.5, 0.25, 0.0));
  expectNear(pb->getRelativeTransform(), expected, 0.0);
  // The world frame follows the part.
  const Vec3 world = pb->getTransform().getTranslation();
  // Part b still stands at x = 2, so the offset of 0.5 gives 2.5. Rebuilding the merge must not
  // shift the part.
  EXPECT_NEAR(world.x, 2.5, 1e-12);
  EXPECT_NEAR(world.z, 5.0, 1e-12);

  // Moving to another part keeps the world frame.
  KyPart* c = part(-3.0, universe);
  const KyTransform before = pb->getTransform();
  pb->setPart(c);
  // The relative frame is recomputed for the new part: world x 2.5 on a part at x = -3 becomes an
  // offset of 5.5.
  expectNear(pb->getTransform(), before, 1e-12);
  EXPECT_TRUE(attachment.isAttached());
  EXPECT_EQ(c->getMergeRoot(), a->getMergeRoot());
  EXPECT_FALSE(b->isMerged());

  // No part: everything detached and nothing attached again.
  pb->setPart(nullptr);
  EXPECT_FALSE(attachment.isAttached());
  EXPECT_FALSE(pa->isInUse());
  EXPECT_FALSE(a->isMerged());
  EXPECT_FALSE(c->isMerged());
  expectNear(pb->getTransform(), before, 1e-12);

  // A point given its first part starts at the part's frame.
  pb->setPart(b);
  // Unlike a move between parts, this does not keep the world frame: the point goes from x = 2.5
  // to b's own x = 2.
  expectNear(pb->getRelativeTransform(), KyTransform::kIdentity, 0.0);
  EXPECT_FALSE(attachment.isAttached());
  delete pa;
  delete pb;
}

TEST_F(Attachments, StatesRestoreAndAGonePointRestoresDetached) {
  KyPart* a = part(0.0, universe);
  KyPart* b = part(2.0, universe);
  KyAttachmentPoint* pa = point("A", a);
  KyAttachmentPoint* pb = point("B", b);
  KyAttachment attachment(pa, pb, true);
  // The state belongs to the caller, who deletes it, and it remembers both the points and that
  // they were attached.
  KyAttachmentState* attached = attachment.createState();
  EXPECT_TRUE(attached->isAttached());
  attachment.detach();
  ASSERT_FALSE(a->isMerged());
  attached->restore();
  EXPECT_TRUE(attachment.isAttached());
  EXPECT_TRUE(a->isMerged());

  // A copy is a state of the same attachment.
  KyAttachmentState copy(*attached);
  EXPECT_EQ(copy.getAttachment(), &attachment);
  EXPECT_EQ(copy.getParentPoint(), pa);

  // The child point is deleted: the saved point falls to null and the restore leaves the
  // attachment detached, without touching freed memory.
  delete pb;
  // Deleting a point clears it in the attachment and in saved states alike, so neither keeps a
  // dangling pointer.
  EXPECT_EQ(attached->getChildPoint(), nullptr);
  EXPECT_EQ(attachment.getChildPoint(), nullptr);
  EXPECT_FALSE(a->isMerged());
  // True means that the state was accepted, even though the attachment ends up detached. Only a
  // null state gives false.
  EXPECT_TRUE(attachment.restoreState(attached));
  EXPECT_FALSE(attachment.isAttached());
  EXPECT_FALSE(pa->isInUse());
  EXPECT_FALSE(a->isMerged());

  EXPECT_FALSE(attachment.restoreState(nullptr));
  delete attached;
  delete pa;
}

TEST_F(Attachments, PointsOfAnAssemblyLeaveItAndDieWithIt) {
  KyPart* a = part(0.0, universe);
  auto* assembly = new Ky::KyAssembly();
  assembly->setName("rig");
  KyAttachmentPoint* pa = point("A", a);
  KyAttachmentPoint* pb = point("B", a);
  EXPECT_TRUE(assembly->addAttachmentPoint(pa));
  // Adding a point twice is refused. The count of 1 after pa is deleted also shows that no second
  // entry was kept.
  EXPECT_FALSE(assembly->addAttachmentPoint(pa));
  EXPECT_TRUE(assembly->addAttachmentPoint(pb));
  EXPECT_EQ(pa->getAssembly(), assembly);
  delete pa;
  EXPECT_EQ(assembly->getAttachmentPoints().size(), 1u);
  delete assembly;  // deletes pb
}

}  // namespace

namespace {

TEST_F(Attachments, DeletingAnAttachedPartLeavesTheRestSafe) {
  KyPart* a = part(0.0, universe);
  KyPart* b = part(2.0, universe);
  KyAttachmentPoint* pa = point("A", a);
  KyAttachmentPoint* pb = point("B", b);
  auto* attachment = new KyAttachment(pa, pb, true);
  ASSERT_TRUE(a->isMerged());
  // The part is deleted while merged and attached. Its point survives with a null part, and the
  // partner leaves the merge.
  delete b;
  EXPECT_EQ(pb->getPart(), nullptr);
  EXPECT_FALSE(a->isMerged());
  attachment->detach();
  // Attaching again must fail, since pb no longer has a part.
  EXPECT_FALSE(attachment->attach(true));
  delete attachment;
  delete pa;
  delete pb;
}

}  // namespace

namespace {

TEST_F(Attachments, AUniverseDeletesItsAttachmentsAndFreesThePoints) {
  auto* own = new Ky::KyUniverse();
  KyPart* a = part(0.0, own);
  KyPart* b = part(2.0, own);
  KyAttachmentPoint* pa = point("A", a);
  KyAttachmentPoint* pb = point("B", b);
  // The universe takes over the attachment, so the test keeps no pointer to delete.
  ASSERT_TRUE(own->addAttachment(new KyAttachment(pa, pb, true)));
  ASSERT_TRUE(pa->isInUse());
  // The points are in no assembly and outlive the universe, so they must be released and must
  // forget their deleted parts.
  delete own;
  EXPECT_FALSE(pa->isInUse());
  EXPECT_FALSE(pb->isInUse());
  EXPECT_EQ(pa->getPart(), nullptr);
  delete pa;
  delete pb;
}

}  // namespace
