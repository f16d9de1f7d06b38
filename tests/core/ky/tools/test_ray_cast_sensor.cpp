// The ray-cast sensor: its rays and volume, its refusals, and scans in a universe stepped by the
// frame (nearest hit, terrain ties, range rate, rules, leaving and outliving the universe).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/parts/KyPart.h"
#include "Ky/tools/KyRayCastSensor.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyRayCastSensor;
using Vector3 = KyMath::Vector3T<double>;

constexpr double kLargestRange = std::numeric_limits<double>::max();

void expectNear(const Vector3& v, double x, double y, double z, double tolerance) {
  EXPECT_NEAR(v.x, x, tolerance);
  EXPECT_NEAR(v.y, y, tolerance);
  EXPECT_NEAR(v.z, z, tolerance);
}

// Range 10, width 4, height 2, as the sensor most hosts start from.
class RayCastSensor : public KyTest::LogTest {
 protected:
  KyRayCastSensor sensor{10.0, 0.0, 4.0, 2.0};
};

TEST_F(RayCastSensor, StartsWithOneUnbuiltRayAnAnimatedPartAndNoGeometry) {
  EXPECT_STREQ(sensor.getClassName(), "KyRayCastSensor");
  ASSERT_EQ(sensor.getRays().size(), 1u);
  expectNear(sensor.getRays()[0], 0, 0, 0, 0.0);
  ASSERT_NE(sensor.getPart(), nullptr);
  EXPECT_STREQ(sensor.getPart()->getName(), "SonarSensor");
  EXPECT_EQ(sensor.getPart()->getControl(), Ky::KyPart::kAnimated);
  EXPECT_EQ(sensor.getCollisionGeometry(), nullptr);
  const KyRayCastSensor::RayIntersectResult& r = sensor.getResults()[0];
  EXPECT_EQ(r.distance, kLargestRange);
  EXPECT_FALSE(r.hit());
  EXPECT_EQ(r.direction[0], 1.0);
  EXPECT_EQ(r.normal[0], 1.0);
}

TEST_F(RayCastSensor, OneRayRunsAlongYToTheRange) {
  sensor.setRayArrayDimensions(1, 1);
  expectNear(sensor.getRays()[0], 0, 10, 0, 0.0);
}

// Angular and uniform spacing put the corner rays on the far rectangle's corners; the middle
// column differs only between rows.
TEST_F(RayCastSensor, AThreeByTwoArrayReachesTheFarCorners) {
  for (auto type : {KyRayCastSensor::kRayDistributionAngular, KyRayCastSensor::kRayDistributionUniform}) {
    sensor.setRayDistributionType(type);
    sensor.setRayArrayDimensions(3, 2);
    ASSERT_EQ(sensor.getRays().size(), 6u);
    const double x[3] = {-2, 0, 2}, z[2] = {-1, 1};
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i) expectNear(sensor.getRays()[3 * j + i], x[i], 10, z[j], 1e-12);
  }
  // Angular rays between the corners are spaced evenly in angle, not on the rectangle.
  sensor.setRayDistributionType(KyRayCastSensor::kRayDistributionAngular);
  sensor.setRayArrayDimensions(5, 1);
  EXPECT_NEAR(sensor.getRays()[1].x, 10.0 * std::tan(-0.5 * std::atan(0.2)), 1e-12);
}

// The volume's hull: a pyramid from the origin, or a frustum from the near plane.
TEST_F(RayCastSensor, TheVolumeIsAPyramidForNearPlaneZeroAndAFrustumBeyond) {
  auto vertexCount = [](Ky::KyGeometry* shape) {
    auto* mesh = dynamic_cast<Ky::KyConvexMesh*>(shape);
    EXPECT_NE(mesh, nullptr);
    std::set<std::tuple<double, double, double>> corners;
    for (int p = 0; p < mesh->getPolygonCount(); ++p)
      for (int c = 0; c < mesh->getPolygonVertexCount(p); ++c) {
        double v[3];
        mesh->getPolygonVertex(p, c, v);
        corners.emplace(std::round(v[0] * 1e9), std::round(v[1] * 1e9), std::round(v[2] * 1e9));
      }
    return corners.size();
  };
  Ky::KyGeometry* pyramid = sensor.getOrCreateKyGeometry();
  EXPECT_EQ(vertexCount(pyramid), 5u);
  EXPECT_EQ(sensor.getOrCreateKyGeometry(), pyramid);
  Ky::KyCollisionGeometry* cg = sensor.getCollisionGeometry();
  ASSERT_NE(cg, nullptr);
  EXPECT_STREQ(cg->getName(), "SensorCG");
  EXPECT_EQ(cg->getPart(), sensor.getPart());
  EXPECT_EQ(cg->getRequestID(), 2);
  EXPECT_EQ(cg->getResponseID(0), Ky::KyUniverse::kResponseSensorTouch);

  EXPECT_TRUE(sensor.setNearPlane(1.0));
  EXPECT_EQ(sensor.getCollisionGeometry(), cg);  // the same geometry gets the new shape
  EXPECT_EQ(cg->getGeometry(), sensor.getOrCreateKyGeometry());
  EXPECT_EQ(vertexCount(cg->getGeometry()), 8u);
}

// A flat volume has no hull: the sensor keeps the shape it had, or stays without one.
TEST_F(RayCastSensor, AFlatVolumeIsRefusedAndTheShapeKept) {
  KyRayCastSensor flat(10.0, 0.0, 0.0, 2.0);
  EXPECT_EQ(flat.getOrCreateKyGeometry(), nullptr);
  EXPECT_EQ(flat.getCollisionGeometry(), nullptr);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyRayCastSensor::createKyGeometry: the sensor volume is degenerate; the shape is left "
                           "unchanged.\n"));
  Ky::KyGeometry* pyramid = sensor.getOrCreateKyGeometry();
  sensor.setWidth(0.0);
  EXPECT_EQ(sensor.getOrCreateKyGeometry(), pyramid);
  EXPECT_EQ(sensor.getCollisionGeometry()->getGeometry(), pyramid);
}

TEST_F(RayCastSensor, NearPlaneAndRangeRefuseToMeet) {
  sensor.setRayArrayDimensions(1, 1);
  const char* nearMessage =
      "KyRayCastSensor::setNearPlane: near plane can't be farther than mRange. mNearPlane is left unchanged. \n";
  for (double n : {10.0, 10.0 - 5e-8, 12.0}) {
    log.clear();
    EXPECT_FALSE(sensor.setNearPlane(n)) << n;
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, nearMessage));
    EXPECT_EQ(sensor.getNearPlane(), 0.0);
  }
  ASSERT_TRUE(sensor.setNearPlane(2.0));
  log.clear();
  EXPECT_FALSE(sensor.setRange(2.0));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyRayCastSensor::setRange: near plane can't be farther than mRange. mRange left unchanged. \n"));
  EXPECT_EQ(sensor.getRange(), 10.0);
  // Unchanged values are accepted and rebuild nothing; a new range rebuilds the rays.
  EXPECT_TRUE(sensor.setNearPlane(2.0));
  EXPECT_TRUE(sensor.setRange(10.0));
  EXPECT_TRUE(sensor.setRange(20.0));
  expectNear(sensor.getRays()[0], 0, 20, 0, 0.0);
}

TEST_F(RayCastSensor, ZeroRayCountsBecomeOneWithTheirMessages) {
  sensor.setRayArrayDimensions(0, 3);
  EXPECT_EQ(sensor.getRayCountX(), 1u);
  EXPECT_EQ(sensor.getRayCountY(), 3u);
  EXPECT_EQ(sensor.getRays().size(), 3u);
  EXPECT_TRUE(log.contains(
      Ky::KY_LOG_DEBUG,
      "KyRayCastSensor::setRayArrayDimensions: number of rays in X direction must be larger or equal to 1. \n"));
  sensor.setRayArrayDimensions(2, 0);
  EXPECT_EQ(sensor.getRayCountY(), 1u);
  EXPECT_TRUE(log.contains(
      Ky::KY_LOG_DEBUG,
      "KyRayCastSensor::setRayArrayDimensions: number of rays in Y direction must be larger or equal to 1. \n"));
}

TEST_F(RayCastSensor, WithoutAGeometryScanResetsTheResultsAndAnswersNoSegments) {
  sensor.setRayArrayDimensions(2, 2);
  sensor.scan();
  double out[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(sensor.getRayCastedSegmentsPosition(out), 0u);
  EXPECT_EQ(out[0], 7.0);
  for (const auto& r : sensor.getResults()) EXPECT_FALSE(r.hit());
  expectNear(sensor.getScanningDirection(), 0, 0, 0, 0.0);
  sensor.disableCollisionWith(sensor.getCollisionGeometry());  // nothing to do
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyRayCastSensor::scan: the sensor has no volume, so nothing is scanned; setUniverse or "
                           "getOrCreateKyGeometry makes it.\n"));
}

// A universe stepped at 1/60 s without gravity; the sensor at (0, 0, 2) looks along +y.
class SensorScene : public KyTest::LogTest, protected KyTest::FrameWithUniverse {
 protected:
  std::unique_ptr<KyRayCastSensor> sensor;

  void SetUp() override {
    startFrame(1.0 / 60.0);
    universe->setGravity(0.0, 0.0, 0.0);
    sensor.reset(new KyRayCastSensor(10.0, 0.0, 4.0, 2.0));
    sensor->setRayArrayDimensions(3, 3);
    sensor->getOrCreateKyGeometry();
    sensor->getPart()->setPosition(0.0, 0.0, 2.0);
    sensor->setUniverse(universe);
  }
  void TearDown() override {
    sensor.reset();
    Ky::KyFrame::release();
  }

  // A part of the given control with one box, in the universe.
  Ky::KyPart* box(double dx, double dy, double dz, double x, double y, double z,
                  Ky::KyPart::EntityControlTypeEnum control = Ky::KyPart::kStatic,
                  Ky::KyCollisionGeometry** geometry = nullptr) {
    auto* part = new Ky::KyPart(1.0);
    auto* g = new Ky::KyCollisionGeometry(new Ky::KyBox(dx, dy, dz));
    part->addCollisionGeometry(g);
    part->setControl(control);
    part->setPosition(x, y, z);
    universe->addPart(part);
    if (geometry) *geometry = g;
    return part;
  }
  const KyRayCastSensor::RayIntersectResult& middle() const { return sensor->getResults()[4]; }
  void stepAndScan() {
    frame->step();
    sensor->scan();
  }
};

TEST_F(SensorScene, ABoxFiveMetresAheadIsHitByTheMiddleRayHeadOn) {
  Ky::KyCollisionGeometry* target = nullptr;
  box(1, 1, 1, 0, 5, 2, Ky::KyPart::kStatic, &target);
  auto* steel = new Ky::KyMaterial();
  steel->setName("steel");
  target->setMaterial(steel);
  stepAndScan();
  const auto& r = middle();
  ASSERT_TRUE(r.hit());
  EXPECT_EQ(r.collisionGeometry, target);
  EXPECT_NEAR(r.distance, 4.5, 1e-9);
  EXPECT_NEAR(r.cosine, -1.0, 1e-12);
  EXPECT_EQ(r.material, target->getMaterial());
  EXPECT_STREQ(r.material->getName(), "steel");
  EXPECT_NEAR(r.position[1], 4.5, 1e-9);
  EXPECT_NEAR(r.direction[1], 1.0, 1e-12);
  EXPECT_NEAR(r.normal[1], -1.0, 1e-12);
  // The corner rays pass beside the box.
  EXPECT_FALSE(sensor->getResults()[0].hit());
  // The candidates were used up; a scan without a new step finds nothing.
  EXPECT_TRUE(sensor->getIntersectHandler()->getOtherCandidates().empty());
  sensor->scan();
  EXPECT_FALSE(middle().hit());
}

// Built as a host reads the header (constructor, ray counts, universe, step, scan): entering the
// universe makes the volume, so the first scan sees the box.
TEST_F(SensorScene, ASensorNeverAskedForItsVolumeStillScans) {
  sensor.reset(new KyRayCastSensor(10.0, 0.0, 4.0, 2.0));
  sensor->setRayArrayDimensions(9, 9);
  sensor->setUniverse(universe);
  sensor->getPart()->setPosition(0.0, 0.0, 2.0);
  box(10, 1, 10, 0, 5, 2);  // a wall across every ray
  stepAndScan();
  int hits = 0;
  for (const auto& r : sensor->getResults()) hits += r.hit() ? 1 : 0;
  EXPECT_EQ(hits, 81);
  EXPECT_NEAR(sensor->getResults()[40].distance, 4.5, 1e-9);
}

TEST_F(SensorScene, SegmentsRunFromTheSensorOriginToEachHit) {
  box(10, 1, 10, 0, 5, 2);  // a wall across every ray
  ASSERT_TRUE(sensor->setNearPlane(1.0));
  stepAndScan();
  std::vector<double> out(6 * 9, 0.0);
  ASSERT_EQ(sensor->getRayCastedSegmentsPosition(out.data()), 9u);
  for (int k = 0; k < 9; ++k) {
    const auto& r = sensor->getResults()[static_cast<size_t>(k)];
    expectNear(Vector3(out[6 * k], out[6 * k + 1], out[6 * k + 2]), 0, 0, 2, 1e-12);
    expectNear(Vector3(out[6 * k + 3], out[6 * k + 4], out[6 * k + 5]), r.position[0], r.position[1], r.position[2],
               0.0);
    EXPECT_NEAR(r.position[1], 4.5, 1e-9);
  }
  EXPECT_NEAR(middle().distance, 4.5, 1e-9);  // the near plane is part of the distance
}

// A box whose top is level with a flat height field, seen from straight above: both are hit at 2,
// and the terrain, cast later, wins the tie.
TEST_F(SensorScene, ATerrainWinsATieWithABox) {
  Ky::KyCollisionGeometry* block = nullptr;
  box(1, 1, 1, 0, 0, -0.5, Ky::KyPart::kStatic, &block);
  auto* fieldPart = new Ky::KyPart(1.0);
  auto* field = new Ky::KyCollisionGeometry(new Ky::KyHeightField(10, 10, 1.0, 1.0, 0.0));
  fieldPart->addCollisionGeometry(field);
  fieldPart->setControl(Ky::KyPart::kStatic);
  universe->addPart(fieldPart);
  ASSERT_TRUE(sensor->setRange(4.0));
  Ky::KyTransform down;  // y to -z
  down.setRotation(Vector3(1, 0, 0), Vector3(0, 0, -1), Vector3(0, 1, 0));
  down.setTranslation(Vector3(0, 0, 2));
  sensor->getPart()->setTransform(down);
  frame->step();
  ASSERT_EQ(sensor->getIntersectHandler()->getOtherCandidates().size(), 1u);
  ASSERT_EQ(sensor->getIntersectHandler()->getTerrainCandidates().size(), 1u);
  sensor->scan();
  const auto& r = middle();
  ASSERT_TRUE(r.hit());
  EXPECT_EQ(r.distance, 2.0);
  EXPECT_EQ(r.collisionGeometry, field);
  EXPECT_NEAR(r.normal[2], 1.0, 1e-12);
  EXPECT_NEAR(r.cosine, -1.0, 1e-12);
  expectNear(sensor->getScanningDirection(), 1, 0, 0, 0.0);
  // Without the field the box answers the same distance: the tie was exact.
  sensor->disableCollisionWith(field);
  stepAndScan();
  EXPECT_EQ(middle().collisionGeometry, block);
  EXPECT_EQ(middle().distance, 2.0);
}

// The range rate is the same whichever side moves: the sensor at 1 m/s towards a fixed wall, or
// the wall at 1 m/s towards a fixed sensor.
TEST_F(SensorScene, ClosingAtOneMetrePerSecondGivesMinusOne) {
  Ky::KyPart* wall = box(10, 1, 10, 0, 5, 2, Ky::KyPart::kDynamic);
  wall->setLinearVelocityDamping(0.0);
  sensor->getPart()->setLinearVelocity(Vector3(0, 1, 0));
  stepAndScan();
  ASSERT_TRUE(middle().hit());
  EXPECT_NEAR(middle().velocity, -1.0, 1e-9);

  sensor->getPart()->setLinearVelocity(Vector3(0, 0, 0));
  wall->setLinearVelocity(Vector3(0, -1, 0));
  stepAndScan();
  ASSERT_TRUE(middle().hit());
  EXPECT_NEAR(middle().velocity, -1.0, 1e-9);
  // Moving apart reads positive.
  wall->setLinearVelocity(Vector3(0, 2, 0));
  stepAndScan();
  EXPECT_NEAR(middle().velocity, 2.0, 1e-9);
}

TEST_F(SensorScene, ACollisionRuleHidesAGeometryUntilTheSensorLeavesTheUniverse) {
  Ky::KyCollisionGeometry* target = nullptr;
  box(1, 1, 1, 0, 5, 2, Ky::KyPart::kStatic, &target);
  const size_t rulesBefore = universe->getCollisionRules().size();
  sensor->disableCollisionWith(target);
  EXPECT_EQ(universe->getCollisionRules().size(), rulesBefore + 1);
  stepAndScan();
  EXPECT_FALSE(middle().hit());
  double out[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(sensor->getRayCastedSegmentsPosition(out), 0u);
  EXPECT_EQ(out[0], 7.0);

  sensor->setUniverse(nullptr);
  EXPECT_EQ(universe->getCollisionRules().size(), rulesBefore);
  EXPECT_EQ(sensor->getPart()->getUniverse(), nullptr);
  sensor->setUniverse(universe);
  stepAndScan();
  EXPECT_TRUE(middle().hit());
}

// The host takes a part out after the step and before the scan: removed from the universe and
// deleted, deleted in it, or only removed. The scan casts against what is still there, the box
// behind, and reads nothing of the part that is gone.
TEST_F(SensorScene, APartTakenOutAfterTheStepIsNotScanned) {
  enum Way { kRemoveAndDelete, kDelete, kRemove };
  for (Way way : {kRemoveAndDelete, kDelete, kRemove}) {
    SCOPED_TRACE(testing::Message() << "way " << way);
    Ky::KyCollisionGeometry* far = nullptr;
    Ky::KyPart* nearPart = box(1, 1, 1, 0, 5, 2);
    Ky::KyPart* farPart = box(1, 1, 1, 0, 8, 2, Ky::KyPart::kStatic, &far);
    frame->step();
    if (way != kDelete) universe->removePart(nearPart);
    if (way != kRemove) delete nearPart;
    sensor->scan();
    ASSERT_TRUE(middle().hit());
    EXPECT_EQ(middle().collisionGeometry, far);
    EXPECT_NEAR(middle().distance, 7.5, 1e-9);
    if (way == kRemove) delete nearPart;
    universe->removePart(farPart);
    delete farPart;
  }
}

// The universe deletes the sensor's part with its content; the sensor forgets it and its own
// destruction later touches nothing that is gone.
TEST_F(SensorScene, ASensorOutlivesItsUniverse) {
  box(1, 1, 1, 0, 5, 2);
  stepAndScan();
  ASSERT_TRUE(middle().hit());
  Ky::KyFrame::release();
  universe = nullptr;
  EXPECT_EQ(sensor->getPart(), nullptr);
  EXPECT_EQ(sensor->getCollisionGeometry(), nullptr);
  EXPECT_EQ(sensor->getUniverse(), nullptr);
  sensor->scan();
  EXPECT_FALSE(middle().hit());
}

}  // namespace
