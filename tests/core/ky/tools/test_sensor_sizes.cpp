// The ray-cast sensor's far rectangle as a host sizes it in a universe: a width or height that is
// not finite is refused and the sensor keeps seeing the wall ahead at its closed-form distances;
// finite sizes reach the rays and the volume at once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <Ky/Ky.h>

#include "KyFrameFixture.h"
#include "KyTestSupport.h"

namespace sensor_sizes {

using Ky::KyRayCastSensor;
using V3 = KyMath::Vector3T<double>;

class SensorSizes : public KyTest::LogTest, protected KyTest::FrameWithUniverse {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }
};

// A wall across y = 6 (its near face at 5.5), a sensor at the origin looking along +y with 3 x 3
// rays, uniform or angular: every ray meets the wall at 5.5 over the cosine of its angle to y.
TEST_F(SensorSizes, ANonFiniteWidthOrHeightIsRefusedAndTheWallStaysInSight) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (auto distribution : {KyRayCastSensor::kRayDistributionUniform, KyRayCastSensor::kRayDistributionAngular})
    for (int which = 0; which < 2; ++which)
      for (double bad : {nan, inf, -inf}) {
        SCOPED_TRACE(testing::Message() << "distribution " << distribution << (which ? " height " : " width ") << bad);
        startFrame(1.0 / 60.0);
        universe->setGravity(0.0, 0.0, 0.0);
        auto* wall = new Ky::KyPart(1.0);
        wall->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(40, 1, 40)));
        wall->setControl(Ky::KyPart::kStatic);
        wall->setPosition(0, 6, 0);
        universe->addPart(wall);
        auto sensor = std::make_unique<KyRayCastSensor>(10.0, 0.5, 4.0, 2.0);
        sensor->setRayArrayDimensions(3, 3);
        sensor->setRayDistributionType(distribution);
        sensor->setUniverse(universe);
        log.clear();
        if (which == 0)
          sensor->setWidth(bad);
        else
          sensor->setHeight(bad);
        EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 1u);
        EXPECT_EQ(sensor->getWidth(), 4.0);
        EXPECT_EQ(sensor->getHeight(), 2.0);
        for (double width : {4.0, 6.0}) {
          if (width != 4.0) {
            if (which == 0)
              sensor->setWidth(width);
            else
              sensor->setHeight(width);
          }
          frame->step();
          sensor->scan();
          for (size_t k = 0; k < 9; ++k) {
            const auto& r = sensor->getResults()[k];
            const V3 ray = sensor->getRays()[k];
            ASSERT_TRUE(std::isfinite(ray.x) && std::isfinite(ray.z)) << k;
            ASSERT_TRUE(r.hit()) << "ray " << k;
            EXPECT_NEAR(r.distance, 5.5 * ray.norm() / ray.y, 1e-9) << "ray " << k;
          }
          // The corner ray reaches the far rectangle's corner.
          const V3 corner = sensor->getRays()[8];
          EXPECT_NEAR(corner.x, 0.5 * sensor->getWidth(), 1e-6);
          EXPECT_NEAR(corner.z, 0.5 * sensor->getHeight(), 1e-6);
        }
        sensor.reset();
        Ky::KyFrame::release();
      }
}

}  // namespace sensor_sizes
