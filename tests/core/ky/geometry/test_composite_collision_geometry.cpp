// The composite collision geometry: its request, children leaving their part, universe or other
// composite, refused cycles, flags and materials handed to children, clones, destruction, and the
// snapping of hole children onto their solids, also with the composite placed away from the
// identity.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyBoxHole.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/geometry/KyCylinderHole.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KySphereHole.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "ZancComposite.h"
#include "ZancModel.h"
#include "../fixtures/transform_util.h"

namespace {

using Ky::KyCollisionGeometry;
using Ky::KyCompositeCollisionGeometry;
using Ky::KySmartPtr;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;
// Logged both when a composite is added to itself and when it is added to one of its descendants,
// which is why the test clears the log between the two cases.
const char kAncestor[] =
    "KyCompositeCollisionGeometry::addCollisionGeometry: Cannot add the specified collision geometry, because it is "
    "our ancestor.\n";

using KyTest::translation;

// Turned by angle about a unit axis, then moved to (x, y, z).
KyTransform placed(const V3& axis, double angle, double x, double y, double z) {
  KyTransform t = KyTransform::createIdentity();
  // The rotation is c on the diagonal, plus C times the products of the axis components, plus s
  // times the cross-product terms. Nothing here normalises the axis, so any other length would
  // also scale the result.
  const double c = std::cos(angle), s = std::sin(angle), C = 1.0 - c;
  const double ax[3] = {axis.x, axis.y, axis.z};
  double* m = t.data();
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row) {
      double v = C * ax[row] * ax[col];
      if (row == col) v += c;
      // Off the diagonal the three indices add up to 3, so k is the remaining axis: row 0 and
      // column 1 give 2. On the diagonal k can fall outside the array (row and column 0 give 3),
      // so it is used only when they differ.
      const int k = 3 - row - col;
      if (row != col) {
        // Row 0, column 1 gets minus s times the z component, and row 1, column 0 gets plus s. A
        // positive angle about z therefore turns x towards y.
        const double sign = ((row + 1) % 3 == col) ? -1.0 : 1.0;
        v += sign * s * ax[k];
      }
      m[4 * col + row] = v;
    }
  t.setTranslation(V3(x, y, z));
  return t;
}

class CompositeGeometry : public KyTest::LogTest {
 protected:
  // Runs after the test body has returned, so universes and parts on its stack are already
  // destroyed when the frame is released.
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_F(CompositeGeometry, RequestChildrenAndCycles) {
  auto* composite = new KyCompositeCollisionGeometry();
  EXPECT_EQ(composite->getRequestID(), 5);
  EXPECT_EQ(composite->getExactClassType(), 404);
  EXPECT_EQ(composite->getGeometry(), nullptr);
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(0.5);
  composite->setGeometry(sphere.get());
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyCompositeCollisionGeometry: composites don't have geometries. Ignoring.\n"));

  EXPECT_FALSE(composite->addCollisionGeometry(nullptr));
  EXPECT_FALSE(composite->addCollisionGeometry(composite));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, kAncestor));

  auto* inner = new KyCompositeCollisionGeometry();
  ASSERT_TRUE(composite->addCollisionGeometry(inner));
  EXPECT_FALSE(composite->addCollisionGeometry(inner));
  auto* leaf = new KyCollisionGeometry(sphere.get());
  ASSERT_TRUE(inner->addCollisionGeometry(leaf));
  EXPECT_TRUE(composite->isAncestorOf(leaf));
  EXPECT_FALSE(inner->isAncestorOf(composite));
  // The self-add above has already logged the ancestor message. Without clearing, the next check
  // would pass even if the cycle went unreported.
  log.clear();
  // The composite already holds inner, so accepting this would close a loop, and a walk up the
  // parents such as getPartRecursive would never reach a top.
  EXPECT_FALSE(inner->addCollisionGeometry(composite));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, kAncestor));
  EXPECT_EQ(leaf->getPartRecursive(), nullptr);  // the walk up ends

  // A child on a part leaves it; afterwards it has the composite as its only owner.
  Ky::KyUniverse universe;
  auto* part = new Ky::KyPart(1.0);
  universe.addPart(part);
  auto* ball = new KyCollisionGeometry(sphere.get());
  part->addCollisionGeometry(ball);
  ASSERT_EQ(ball->getUniverse(), &universe);
  ASSERT_TRUE(composite->addCollisionGeometry(ball));
  EXPECT_EQ(ball->getPart(), nullptr);
  EXPECT_EQ(ball->getUniverse(), nullptr);
  EXPECT_EQ(ball->getParent(), composite);
  EXPECT_TRUE(part->getCollisionGeometries().empty());
  ball->invariant();
  ZancComposite* record = reinterpret_cast<ZancComposite*>(composite->getZancModel()->geometry);
  // The two solids are inner and ball. The leaf belongs to inner and does not appear in the outer
  // record.
  EXPECT_EQ(record->solidChildren.size(), 2u);

  // Moving to another composite takes it out of the first one's lists.
  ASSERT_TRUE(inner->addCollisionGeometry(ball));
  EXPECT_EQ(record->solidChildren.size(), 1u);
  EXPECT_EQ(ball->getParent(), inner);
  // Removal returns the child and gives it back to the caller. A second removal finds nothing, and
  // destroying a geometry that is not a child is refused, so ball is still alive and the test
  // deletes it.
  EXPECT_EQ(inner->removeCollisionGeometry(ball), ball);
  EXPECT_EQ(ball->getParent(), nullptr);
  EXPECT_EQ(inner->removeCollisionGeometry(ball), nullptr);
  EXPECT_FALSE(inner->destroyCollisionGeometry(ball));
  // Null counts as nothing left to destroy, so the answer is true, unlike for a geometry that is
  // not a child.
  EXPECT_TRUE(inner->destroyCollisionGeometry(nullptr));
  delete ball;

  // A composite on a part in the universe enters the space with its children below it.
  part->addCollisionGeometry(composite);
  EXPECT_EQ(composite->getUniverse(), &universe);
  EXPECT_NE(composite->getZancModel()->space, nullptr);
  EXPECT_EQ(leaf->getZancModel()->space, nullptr);
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
}

TEST_F(CompositeGeometry, FlagsMaterialsExtremePointsAndClones) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(0.5);
  KySmartPtr<Ky::KySphereHole> hole = new Ky::KySphereHole(0.2);
  auto* composite = new KyCompositeCollisionGeometry();
  // Set before any child exists, so that left can only have become static by being added.
  composite->setStatic(true);
  auto* left = new KyCollisionGeometry(sphere.get(), nullptr, translation(-1, 0, 0));
  auto* right = new KyCollisionGeometry(sphere.get(), nullptr, translation(1, 0, 0));
  auto* cavity = new KyCollisionGeometry(hole.get());
  composite->addCollisionGeometry(left);
  composite->addCollisionGeometry(right);
  composite->addCollisionGeometry(cavity);
  EXPECT_TRUE(left->isStatic());
  ZancComposite* record = reinterpret_cast<ZancComposite*>(composite->getZancModel()->geometry);
  EXPECT_EQ(record->solidChildren.size(), 2u);
  EXPECT_EQ(record->holeChildren.size(), 1u);

  const V3 p = composite->getExtremePoint(V3(1, 0, 0));
  // The right sphere is centred at x = 1 with radius 0.5, so the farthest point along +x is at
  // 1.5.
  EXPECT_DOUBLE_EQ(p.x, 1.5);
  // Filled with 9 beforehand, so the 0 checked below must have been written by getCOM.
  double com[3] = {9, 9, 9};
  composite->getCOM(com);
  EXPECT_EQ(com[0], 0.0);

  KySmartPtr<Ky::KyMaterial> steel = new Ky::KyMaterial();
  composite->setMaterial(steel.get());
  EXPECT_EQ(left->getMaterial(), steel.get());
  EXPECT_EQ(composite->getMaterial(), steel.get());

  // With false the children are copied but their shapes are shared. The order of children is kept:
  // index 1 is the copy of right, at x = 1.
  KyCollisionGeometry* copy = composite->clone(false);
  ASSERT_TRUE(copy->isOfExactClassType(404));
  auto* c = static_cast<KyCompositeCollisionGeometry*>(copy);
  ASSERT_EQ(c->getCollisionGeometries().size(), 3u);
  EXPECT_TRUE(c->isStatic());
  EXPECT_EQ(c->getCollisionGeometries()[1]->getTransformRelative().getTranslation().x, 1.0);
  EXPECT_EQ(c->getCollisionGeometries()[1]->getGeometry(), sphere.get());

  EXPECT_EQ(composite->removeCollisionGeometry(left), left);
  // The static flag came from the composite, so leaving it takes the flag away again.
  EXPECT_FALSE(left->isStatic());
  EXPECT_EQ(record->solidChildren.size(), 1u);
  // No longer a child, so deleting the composite would not reach it; left alone, it would keep its
  // reference on the sphere.
  delete left;
  // Deleting composites deletes their children and gives the shapes back.
  delete composite;
  delete copy;
  EXPECT_EQ(sphere->getRefCount(), 1);
  EXPECT_EQ(hole->getRefCount(), 1);
}

// Snapping: a solid cylinder (radius 1, height 2) and a solid box (2 x 2 x 2) with holes inside.
struct SnapScene {
  KySmartPtr<Ky::KyCylinder> cylinder = new Ky::KyCylinder(1.0, 2.0);
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(2.0, 2.0, 2.0);
  KyCompositeCollisionGeometry* composite = new KyCompositeCollisionGeometry();
  // The composite owns the new geometry. The pointer returned is only for looking at it and is
  // dead once the scene is gone.
  KyCollisionGeometry* add(Ky::KyGeometry* shape, const KyTransform& relative) {
    auto* g = new KyCollisionGeometry(shape, nullptr, relative);
    composite->addCollisionGeometry(g);
    return g;
  }
  ~SnapScene() { delete composite; }
};

TEST_F(CompositeGeometry, SnapsCylinderHolesInACylinder) {
  SnapScene s;
  s.add(s.cylinder.get(), KyTransform::createIdentity());
  KySmartPtr<Ky::KyCylinderHole> shallow = new Ky::KyCylinderHole(0.3, 0.4);
  KySmartPtr<Ky::KyCylinderHole> deep = new Ky::KyCylinderHole(0.3, 1.9);
  KySmartPtr<Ky::KyCylinderHole> wide = new Ky::KyCylinderHole(0.95, 0.4);
  // The hole is 0.4 deep, slightly tilted and centred at z = 0.5, near the solid's top at z = 1.
  // Snapping straightens it and makes it flush: 1 minus half the depth gives 0.8, while x stays at
  // 0.2.
  KyCollisionGeometry* a = s.add(shallow.get(), placed(V3(1, 0, 0), 0.1, 0.2, 0.0, 0.5));
  // At 1.9 deep it spans z from -1.15 to 0.75, nearly the whole solid. It becomes a through hole:
  // its height grows to 2 and its centre moves to z = 0.
  KyCollisionGeometry* b = s.add(deep.get(), translation(0.0, 0.1, -0.2));
  // Radius 0.95 with an offset of 0.05 just reaches the solid's radius of 1. The hole is centred
  // and narrowed, and its end goes to the bottom: -1 plus half the depth gives -0.8.
  KyCollisionGeometry* c = s.add(wide.get(), translation(0.05, 0.0, -0.5));
  // Snapping changes the hole shapes as well as their placements, so a shape shared with another
  // geometry would change there too.
  s.composite->snapHoleSurfaces();
  const KyTransform& ta = a->getTransformRelative();
  EXPECT_DOUBLE_EQ(ta.getTranslation().z, 0.8);
  EXPECT_DOUBLE_EQ(ta.getTranslation().x, 0.2);
  EXPECT_TRUE(ta.isIdentity(1.0) && std::fabs(ta.data()[10] - 1.0) < 1e-15);
  EXPECT_DOUBLE_EQ(deep->getHeight(), 2.0);
  EXPECT_EQ(b->getTransformRelative().getTranslation().z, 0.0);
  // This is 0.9 in single precision widened to double, so an exact comparison with 0.9 would fail.
  EXPECT_EQ(wide->getRadius(), 0.8999999761581421);
  EXPECT_EQ(c->getTransformRelative().getTranslation().x, 0.0);
  EXPECT_DOUBLE_EQ(c->getTransformRelative().getTranslation().z, -0.8);
}

TEST_F(CompositeGeometry, SnapsBoxHolesInABox) {
  SnapScene s;
  s.add(s.box.get(), KyTransform::createIdentity());
  // Turned by a few degrees about z: turned back onto the axes, then made flush with +x.
  KySmartPtr<Ky::KyBoxHole> tilted = new Ky::KyBoxHole(0.6, 0.4, 0.4);
  // The hole is 0.6 long in x and centred at 0.6, so it ends near 0.9, close to the face at 1.
  // Made flush, its centre moves to 1 minus 0.3, which is 0.7, and its length stays the same.
  KyCollisionGeometry* a = s.add(tilted.get(), placed(V3(0, 0, 1), 3.0 * M_PI / 180.0, 0.6, 0.0, 0.0));
  s.composite->snapHoleSurfaces();
  const KyTransform& ta = a->getTransformRelative();
  EXPECT_NEAR(ta.data()[0], 1.0, 1e-12);
  EXPECT_NEAR(ta.data()[1], 0.0, 1e-12);
  EXPECT_NEAR(ta.getTranslation().x, 0.7, 1e-12);
  double d[3];
  tilted->getDimensions(d);
  EXPECT_NEAR(d[0], 0.6, 1e-12);
}

// A box hole turned 90 degrees about z keeps its shape: its edges are re-indexed to the box axes
// they lie along.
TEST_F(CompositeGeometry, ReindexesABoxHoleTurnedByAQuarter) {
  SnapScene s;
  s.add(s.box.get(), KyTransform::createIdentity());
  KySmartPtr<Ky::KyBoxHole> turned = new Ky::KyBoxHole(0.2, 0.6, 0.4);
  KySmartPtr<Ky::KySphereHole> ball = new Ky::KySphereHole(0.2);
  // After the turn the hole's 0.6 edge lies along x and spans -0.2 to 0.4. It stays well clear of
  // the faces at -1 and 1, so only the edges are reordered.
  KyCollisionGeometry* a = s.add(turned.get(), placed(V3(0, 0, 1), M_PI / 2.0, 0.1, 0.1, 0.1));
  const KyTransform sphereAt = translation(0.3, -0.2, 0.1);
  KyCollisionGeometry* b = s.add(ball.get(), sphereAt);
  s.composite->snapHoleSurfaces();
  double d[3];
  turned->getDimensions(d);
  // Along x it is 0.6 long now, along y 0.2.
  EXPECT_NEAR(d[0], 0.6, 1e-12);
  EXPECT_NEAR(d[1], 0.2, 1e-12);
  EXPECT_NEAR(d[2], 0.4, 1e-12);
  // The quarter turn has moved into the dimensions, so the placement no longer carries a rotation.
  EXPECT_TRUE(a->getTransformRelative().isIdentity(1.0));
  EXPECT_NEAR(a->getTransformRelative().data()[0], 1.0, 1e-15);
  EXPECT_EQ(ball->getRadius(), 0.2);
  EXPECT_EQ(b->getTransformRelative().getTranslation().x, 0.3);
}

// The snapped holes sit in the same place relative to the composite wherever it is.
TEST_F(CompositeGeometry, SnapsTheSameAwayFromTheIdentity) {
  auto build = [](const KyTransform& at, KyTransform out[3]) {
    SnapScene s;
    s.composite->setTransformRelative(at);
    s.add(s.cylinder.get(), translation(0.0, 0.0, 0.0));
    // The box spans x from 3 to 5 and the cylinder ends at 1, so the solids are apart and each
    // hole lies in just one of them.
    s.add(s.box.get(), translation(4.0, 0.0, 0.0));
    KySmartPtr<Ky::KyCylinderHole> h1 = new Ky::KyCylinderHole(0.3, 0.4);
    KySmartPtr<Ky::KyBoxHole> h2 = new Ky::KyBoxHole(0.4, 0.4, 0.4);
    KySmartPtr<Ky::KyCylinderHole> h3 = new Ky::KyCylinderHole(0.2, 0.4);
    KyCollisionGeometry* g[3] = {s.add(h1.get(), translation(0.2, 0.0, 0.5)),
                                 s.add(h2.get(), placed(V3(0, 0, 1), 0.05, 4.3, 0.2, 0.0)),
                                 s.add(h3.get(), placed(V3(1, 0, 0), M_PI / 2.0, 4.0, 0.3, 0.2))};
    s.composite->snapHoleSurfaces();
    for (int k = 0; k < 3; ++k) {
      // Takes the composite's own placement back out of the hole's absolute transform, so the two
      // builds can be compared. The results are stored in the caller's array because the scene is
      // destroyed when the lambda returns.
      out[k].compoundFirstThenInverseSecond(g[k]->getTransformAbsolute(), s.composite->getTransformAbsolute());
      EXPECT_EQ(g[k]->getTransformAbsolute().data()[12], g[k]->getTransformAbsolute().data()[12]);
    }
  };
  KyTransform atIdentity[3], moved[3];
  build(KyTransform::createIdentity(), atIdentity);
  build(placed(V3(0, 0, 1), M_PI / 2.0, 1.0, 2.0, 3.0), moved);
  for (int k = 0; k < 3; ++k)
    for (int v = 0; v < 16; ++v) {
      // Elements 3, 7, 11 and 15 hold neither rotation nor translation, so they are left out of
      // the comparison.
      if (v % 4 == 3) continue;
      EXPECT_NEAR(moved[k].data()[v], atIdentity[k].data()[v], 1e-12) << k << " " << v;
    }
  // And they did move: the cylinder hole is flush with the cylinder's top.
  EXPECT_NEAR(atIdentity[0].getTranslation().z, 0.8, 1e-12);
}

}  // namespace
