// A piece of one part's composite geometry given by the host to another part, under every solver,
// steps of 1/60 and 1/240 s, masses and sizes 0.1 to 10 times.
#include <gtest/gtest.h>

#include "Ky/Ky.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "KyPartsHostScene.h"

namespace {

using KyPartsHost::Case;
using KyPartsHost::Scene;
using KyPartsHost::Vec;
using Ky::KyPart;

class PartsCompositePiece : public ::testing::TestWithParam<Case> {};

// Box A carries a composite whose one piece, a box of its size, sits under it. The host gives the
// piece to box B: it leaves the composite, and the two land, A on its own box and B on the
// piece. (The piece stayed in A's composite as well: one geometry held by two owners, part of
// both shapes.)
TEST_P(PartsCompositePiece, APieceGivenToAnotherPartLeavesItsComposite) {
  const Case c = GetParam();
  SCOPED_TRACE(KyPartsHost::describe(c));
  Scene scene(c);
  const double s = c.size;
  KyPart* a = scene.unitBox(Vec(0, 0, 3 * s));
  KyPart* b = scene.unitBox(Vec(4 * s, 0, 3 * s));
  auto* composite = new Ky::KyCompositeCollisionGeometry();
  auto* piece = new Ky::KyCollisionGeometry(new Ky::KyBox(s, s, s), scene.material.get());
  Ky::KyTransform below;
  below.setTranslation(Vec(0, 0, -s));
  piece->setTransformRelative(below);
  ASSERT_TRUE(composite->addCollisionGeometry(piece));
  ASSERT_TRUE(a->addCollisionGeometry(composite));
  scene.step();

  ASSERT_TRUE(b->addCollisionGeometry(piece));
  EXPECT_EQ(piece->getPart(), b);
  EXPECT_EQ(piece->getParent(), nullptr);
  EXPECT_TRUE(composite->getCollisionGeometries().empty());
  scene.step(scene.steps(3.0));
  EXPECT_NEAR(a->getPosition().z, s / 2, 0.02 * s);
  EXPECT_NEAR(b->getPosition().z, 1.5 * s, 0.02 * s);
}

INSTANTIATE_TEST_SUITE_P(Grid, PartsCompositePiece, ::testing::ValuesIn(KyPartsHost::grid()));

}  // namespace
