// A ray-cast sensor as a host drives it: a sensor whose volume changes while it is in a universe.
#include <gtest/gtest.h>

#include <memory>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/parts/KyPart.h"
#include "Ky/tools/KyRayCastSensor.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"

namespace ray_cast_sensor_universe {

using Ky::KyRayCastSensor;
using Vector3 = KyMath::Vector3T<double>;

class RayCastSensorUniverse : public KyTest::LogTest {
 protected:
  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
  std::unique_ptr<KyRayCastSensor> sensor;

  void SetUp() override {
    Ky::KyFrame::release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    frame = Ky::KyFrame::instance();
    frame->setTimeStep(1.0 / 60.0);
    universe = new Ky::KyUniverse();
    frame->addUniverse(universe);
    universe->setGravity(0.0, 0.0, 0.0);
    sensor.reset(new KyRayCastSensor(10.0, 0.0, 4.0, 2.0));
    sensor->setRayArrayDimensions(3, 3);
    sensor->getOrCreateKyGeometry();
    sensor->setUniverse(universe);
  }
  void TearDown() override {
    sensor.reset();
    Ky::KyFrame::release();
  }
  Ky::KyCollisionGeometry* box(double x, double y, double z) {
    auto* part = new Ky::KyPart(1.0);
    auto* g = new Ky::KyCollisionGeometry(new Ky::KyBox(1, 1, 1));
    part->addCollisionGeometry(g);
    part->setControl(Ky::KyPart::kStatic);
    part->setPosition(x, y, z);
    universe->addPart(part);
    return g;
  }
  const KyRayCastSensor::RayIntersectResult& middle() const { return sensor->getResults()[4]; }
  void stepAndScan() {
    frame->step();
    sensor->scan();
  }
};

// Growing the range inside a universe brings a farther box into the volume and the rays; a near
// plane moved past a box takes it out again.
TEST_F(RayCastSensorUniverse, RangeAndNearPlaneChangesInAUniverseReachTheCandidates) {
  Ky::KyCollisionGeometry* far = box(0, 15, 0);
  stepAndScan();
  EXPECT_FALSE(middle().hit());
  ASSERT_TRUE(sensor->setRange(20.0));
  stepAndScan();
  ASSERT_TRUE(middle().hit());
  EXPECT_EQ(middle().collisionGeometry, far);
  EXPECT_NEAR(middle().distance, 14.5, 1e-9);
  stepAndScan();  // still there on the following steps
  ASSERT_TRUE(middle().hit());

  ASSERT_TRUE(sensor->setNearPlane(16.0));
  stepAndScan();
  EXPECT_FALSE(middle().hit());
  ASSERT_TRUE(sensor->setNearPlane(2.0));
  stepAndScan();
  ASSERT_TRUE(middle().hit());
  EXPECT_NEAR(middle().distance, 14.5, 1e-9);
}

}  // namespace ray_cast_sensor_universe
