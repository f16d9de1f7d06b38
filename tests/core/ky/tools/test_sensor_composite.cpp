// The ray-cast sensor over a part built of a composite whose children are of different materials
// (a cart of wood on steel posts, a terrain tile with a rubber mat on it): each ray reports the
// composite as the geometry hit and the material of the child it met, at the child's closed-form
// distance, with the child's part velocity.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <Ky/Ky.h>

#include "KyFrameFixture.h"

namespace sensor_composite {

using Ky::KyRayCastSensor;
using V3 = KyMath::Vector3T<double>;

Ky::KyMaterial* named(const char* name) {
  auto* m = new Ky::KyMaterial();
  m->setName(name);
  return m;
}

// A sensor at the origin looking along +y with five rays across x at x = -2, -1, 0, 1, 2 on the
// far rectangle; a composite of three children, one in each of the left, middle and right rays,
// at different depths.
TEST(SensorComposite, EachRayReportsTheMaterialOfTheChildItMeets) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
    universe->setGravity(0.0, 0.0, 0.0);
    auto sensor = std::make_unique<KyRayCastSensor>(10.0, 0.0, 4.0, 0.2);
    sensor->setRayArrayDimensions(5, 1);
    sensor->setUniverse(universe);

    const char* names[3] = {"wood", "steel", "rubber"};
    const double depth[3] = {3.0, 5.0, 7.0};
    auto* part = new Ky::KyPart(1.0);
    auto* composite = new Ky::KyCompositeCollisionGeometry();
    Ky::KyCollisionGeometry* children[3];
    for (int k = 0; k < 3; ++k) {
      children[k] = new Ky::KyCollisionGeometry(new Ky::KyBox(0.3, 0.5, 0.5), named(names[k]));
      Ky::KyTransform at = Ky::KyTransform::createIdentity();
      at.setTranslation(V3(0.1 * (k - 1) * depth[k], depth[k] - 4.0, 0.0));  // on ray 1 + k
      children[k]->setTransformRelative(at);
      ASSERT_TRUE(composite->addCollisionGeometry(children[k]));
    }
    part->addCollisionGeometry(composite);
    part->setControl(Ky::KyPart::kDynamic);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    part->setPosition(0.0, 4.0, 0.0);
    part->setLinearVelocity(V3(0.0, -0.5, 0.0));
    universe->addPart(part);

    for (int step = 0; step < 10; ++step) {
      Ky::KyFrame::instance()->step();
      sensor->scan();
      const double shift = part->getPosition().y - 4.0;
      for (int k = 0; k < 3; ++k) {
        const auto& r = sensor->getResults()[static_cast<size_t>(1 + k)];  // rays x = -1, 0, 1 at y = 10
        const std::string where = std::string(names[k]) + " step " + std::to_string(step);
        ASSERT_TRUE(r.hit()) << where;
        EXPECT_EQ(r.collisionGeometry, composite) << where;
        ASSERT_NE(r.material, nullptr) << where;
        EXPECT_STREQ(r.material->getName(), names[k]) << where;
        // The near face at depth - 0.25 along y, on a ray running at x / y = -0.1, 0, 0.1.
        const double y = depth[k] + shift - 0.25;
        const double slope = 0.1 * (k - 1);
        EXPECT_NEAR(r.distance, y * std::sqrt(1.0 + slope * slope), 1e-9) << where;
        EXPECT_NEAR(r.velocity, -0.5 / std::sqrt(1.0 + slope * slope), 1e-9) << where;
      }
    }
    sensor.reset();
    Ky::KyFrame::release();
  }
}

}  // namespace sensor_composite
