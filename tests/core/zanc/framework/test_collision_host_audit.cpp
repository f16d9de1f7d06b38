// The collision framework as a host meets it: composite collision geometries built through the
// public classes.
#include <gtest/gtest.h>

#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KySphereHole.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyCollisionGeometry;
using Ky::KyCompositeCollisionGeometry;
using Ky::KySmartPtr;
using V3 = KyMath::Vector3T<double>;

Ky::KyTransform at(double x, double y, double z) {
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(V3(x, y, z));
  return t;
}

class CollisionHostAudit : public KyTest::LogTest {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }
};

// A composite holding a sphere beside an empty composite and one of holes only: its box is the
// sphere's, wherever the empty ones sit.
TEST_F(CollisionHostAudit, EmptyChildCompositesLeaveTheBoxToTheSolids) {
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(0.5);
  KySmartPtr<Ky::KySphereHole> hole = new Ky::KySphereHole(0.2);
  auto* outer = new KyCompositeCollisionGeometry();
  auto* empty = new KyCompositeCollisionGeometry();
  auto* holesOnly = new KyCompositeCollisionGeometry();
  holesOnly->addCollisionGeometry(new KyCollisionGeometry(hole.get()));
  empty->setTransformRelative(at(0, 4, 0));
  holesOnly->setTransformRelative(at(0, 0, -6));
  ASSERT_TRUE(outer->addCollisionGeometry(empty));
  ASSERT_TRUE(outer->addCollisionGeometry(new KyCollisionGeometry(sphere.get(), nullptr, at(1, 0, 0))));
  ASSERT_TRUE(outer->addCollisionGeometry(holesOnly));
  outer->setTransformAbsolute(at(0, 0, 2));

  const KyMath::BoundingBoxT<double> box = outer->getBoundingBox();
  EXPECT_DOUBLE_EQ(box.min.x, 0.5);
  EXPECT_DOUBLE_EQ(box.max.x, 1.5);
  EXPECT_DOUBLE_EQ(box.min.y, -0.5);
  EXPECT_DOUBLE_EQ(box.max.y, 0.5);
  EXPECT_DOUBLE_EQ(box.min.z, 1.5);
  EXPECT_DOUBLE_EQ(box.max.z, 2.5);
  delete outer;
}

}  // namespace
