// Attached parts taken out of their universe and put back, as a host moving a machine does, under
// every solver, steps of 1/60 and 1/240 s, masses and sizes 0.1 to 10 times.
#include <gtest/gtest.h>

#include "Ky/Ky.h"
#include "KyPartsHostScene.h"

namespace {

using KyPartsHost::Case;
using KyPartsHost::Scene;
using KyPartsHost::Vec;
using Ky::KyPart;

class PartsAttachedReentry : public ::testing::TestWithParam<Case> {};

// A box attached beside an animated holder hangs on it. Taken out of the universe with it or
// alone and put back, the box let go (leaving a universe ends a part's merges) and falls by g
// until the host attaches again: then it hangs on the holder again. (Attaching again answered
// true and left the parts apart: the box went on falling.)
TEST_P(PartsAttachedReentry, AttachingAgainHoldsAPartThatLeftAndCameBack) {
  const Case c = GetParam();
  SCOPED_TRACE(KyPartsHost::describe(c));
  for (const bool wholeAssembly : {false, true}) {
    SCOPED_TRACE(wholeAssembly ? "assembly out and back" : "box out and back");
    Scene scene(c, false);
    const double s = c.size, z = 10 * s;
    KyPart* holder = scene.box(c.mass, Vec(s, s, s), Vec(0, 0, z), KyPart::kAnimated);
    KyPart* box = scene.unitBox(Vec(s, 0, z));
    auto* assembly = new Ky::KyAssembly();
    scene.universe->addAssembly(assembly);
    assembly->addPart(holder);
    assembly->addPart(box);
    auto* onHolder = new Ky::KyAttachmentPoint(holder);
    auto* onBox = new Ky::KyAttachmentPoint(box);
    assembly->addAttachmentPoint(onHolder);
    assembly->addAttachmentPoint(onBox);
    auto* attachment = new Ky::KyAttachment(onHolder, onBox, true);
    scene.universe->addAttachment(attachment);
    ASSERT_TRUE(box->isMerged());
    scene.step(10);
    EXPECT_NEAR(box->getPosition().z, z, 1e-9 * s);

    if (wholeAssembly) {
      ASSERT_EQ(scene.universe->removeAssembly(assembly), assembly);
      ASSERT_TRUE(scene.universe->addAssembly(assembly));
    } else {
      ASSERT_EQ(scene.universe->removePart(box), box);
      ASSERT_TRUE(scene.universe->addPart(box));
    }
    EXPECT_FALSE(box->isMerged());
    const int n = scene.steps(0.25);
    scene.step(n);
    const double dropped = box->getPosition().z;
    EXPECT_NEAR(dropped, KyPartsHost::fallen(z, 0.0, c.h, n), 1e-9 * s);

    EXPECT_TRUE(attachment->attach(true));
    EXPECT_TRUE(box->isMerged());
    EXPECT_EQ(box->getMergeRoot(), holder);
    scene.step(scene.steps(0.5));
    EXPECT_NEAR(box->getPosition().z, dropped, 1e-9 * s);
    EXPECT_NEAR(box->getLinearVelocity().z, 0.0, 1e-9 * s);
  }
}

INSTANTIATE_TEST_SUITE_P(Grid, PartsAttachedReentry, ::testing::ValuesIn(KyPartsHost::grid()));

}  // namespace
