// The ray-cast sensor over parts that move: each scan after a step answers the pose the host reads
// from the parts after that step, and the nearest of several parts along a ray.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <Ky/Ky.h>

#include "KyFrameFixture.h"
#include "KyTestSupport.h"

namespace probe_sensor_motion {

using Ky::KyRayCastSensor;
using V3 = KyMath::Vector3T<double>;

// A sensor at (0, 0, 2) looking along +y over a universe without gravity, stepped at h.
class SensorMotion : public KyTest::LogTest, protected KyTest::FrameWithUniverse {
 protected:
  std::unique_ptr<KyRayCastSensor> sensor;

  void start(double h) {
    startFrame(h);
    universe->setGravity(0.0, 0.0, 0.0);
    sensor.reset(new KyRayCastSensor(10.0, 0.0, 4.0, 2.0));
    sensor->setRayArrayDimensions(3, 3);
    sensor->setUniverse(universe);
    sensor->getPart()->setPosition(0.0, 0.0, 2.0);
  }
  void TearDown() override {
    sensor.reset();
    Ky::KyFrame::release();
  }
  Ky::KyPart* addPart(Ky::KyGeometry* shape, const V3& at, Ky::KyPart::EntityControlTypeEnum control) {
    auto* part = new Ky::KyPart(1.0);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape));
    part->setControl(control);
    part->setPosition(at.x, at.y, at.z);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    universe->addPart(part);
    return part;
  }
  const KyRayCastSensor::RayIntersectResult& middle() const { return sensor->getResults()[4]; }
};

// A box closing on the sensor and one spinning across its middle ray, over steps 1/60 to 1/240 s:
// each scan measures the box where the host reads it after the step.
TEST_F(SensorMotion, ScansAnswerThePoseOfTheStepJustTaken) {
  for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
    start(h);
    Ky::KyPart* closing = addPart(new Ky::KyBox(1, 1, 1), V3(0, 8, 2), Ky::KyPart::kDynamic);
    closing->setLinearVelocity(V3(0, -3, 0));
    for (int k = 0; k < 30; ++k) {
      frame->step();
      sensor->scan();
      ASSERT_TRUE(middle().hit()) << h << " step " << k;
      EXPECT_NEAR(middle().distance, closing->getPosition().y - 0.5, 1e-9) << h << " step " << k;
      EXPECT_NEAR(middle().velocity, -3.0, 1e-9);
    }
    sensor.reset();

    start(h);
    // A square 1 m post turning about z at 2 rad/s; the middle ray passes through its axis and
    // meets the near face at 0.5 / cos(angle) short of it, the angle folded into +-45 degrees.
    Ky::KyPart* post = addPart(new Ky::KyBox(1, 1, 4), V3(0, 5, 2), Ky::KyPart::kDynamic);
    post->setAngularVelocity(V3(0, 0, 2));
    for (int k = 0; k < 40; ++k) {
      frame->step();
      sensor->scan();
      const double* m = post->getTransform().data();
      const double angle = std::atan2(m[1], m[0]);
      const double folded = std::remainder(angle, M_PI / 2.0);
      ASSERT_TRUE(middle().hit());
      EXPECT_NEAR(middle().distance, 5.0 - 0.5 / std::cos(folded), 1e-9) << h << " step " << k;
    }
    sensor.reset();
  }
}

// Three parts of different kinds along the middle ray, added farthest first or nearest first:
// the nearest answers, and once it is taken out, the next.
TEST_F(SensorMotion, TheNearestOfSeveralPartsAnswers) {
  for (bool farFirst : {true, false}) {
    start(1.0 / 60.0);
    Ky::KyPart* parts[3];
    auto add = [&](int k) {
      if (k == 0) parts[0] = addPart(new Ky::KySphere(0.5), V3(0, 3, 2), Ky::KyPart::kStatic);
      if (k == 1) parts[1] = addPart(new Ky::KyCylinder(0.5, 3.0), V3(0, 5, 2), Ky::KyPart::kStatic);
      if (k == 2) parts[2] = addPart(new Ky::KyCapsule(0.5, 1.0), V3(0, 7, 2), Ky::KyPart::kStatic);
    };
    for (int k = 0; k < 3; ++k) add(farFirst ? 2 - k : k);
    const double expected[3] = {2.5, 4.5, 6.5};
    for (int k = 0; k < 3; ++k) {
      frame->step();
      sensor->scan();
      ASSERT_TRUE(middle().hit()) << farFirst << " " << k;
      EXPECT_EQ(middle().collisionGeometry, parts[k]->getCollisionGeometries()[0]);
      EXPECT_NEAR(middle().distance, expected[k], 1e-9) << farFirst << " " << k;
      EXPECT_NEAR(middle().normal[1], -1.0, 1e-9);
      universe->removePart(parts[k]);
      delete parts[k];
    }
    frame->step();
    sensor->scan();
    EXPECT_FALSE(middle().hit());
    sensor.reset();
  }
}

// A level set of a ball of radius 1 five metres ahead: the middle ray meets it about 4 m out (the
// cells' chords lie up to about a centimetre inside the ball), with a normal facing back.
TEST_F(SensorMotion, ALevelSetIsSeen) {
  start(1.0 / 60.0);
  const uint32_t cells[3] = {8, 8, 8};
  Ky::KySmartPtr<Ky::KySphere> ball = new Ky::KySphere(1.0);
  Ky::KySmartPtr<Ky::KyLevelSetSDF> levelSet(Ky::KyLevelSetSDF::createFromGeometry(
      ball.get(), Ky::KyTransform::createIdentity(), 0.4f, cells, 0.1, 8, V3()));
  addPart(levelSet.get(), V3(0, 5, 2), Ky::KyPart::kStatic);
  frame->step();
  sensor->scan();
  ASSERT_TRUE(middle().hit());
  EXPECT_NEAR(middle().distance, 4.0, 0.015);
  EXPECT_LT(middle().normal[1], -0.99);
}

// The host moves a static and an animated box in and out of view and turns the sensor a quarter
// turn before each step: each scan after the step sees the box now ahead, turned, at its closed-form
// distance, and not the one moved away.
TEST_F(SensorMotion, PartsAndTheSensorPlacedByTheHostAreSeenWhereTheyWereSet) {
  start(1.0 / 60.0);
  sensor->getPart()->setPosition(0.0, 0.0, 0.0);
  Ky::KyPart* still = addPart(new Ky::KyBox(1, 1, 1), V3(20, 20, 20), Ky::KyPart::kStatic);
  Ky::KyPart* animated = addPart(new Ky::KyBox(1, 1, 1), V3(-20, 20, 20), Ky::KyPart::kAnimated);
  for (int k = 0; k < 24; ++k) {
    Ky::KyTransform look = Ky::KyTransform::createIdentity();
    look.setRotation(KyMath::QuaternionT<double>(V3(0, 0, 1), k * M_PI / 2));
    sensor->getPart()->setTransform(look);
    const V3 ahead(look.data()[4], look.data()[5], look.data()[6]);
    Ky::KyPart* target = k % 2 ? still : animated;
    Ky::KyPart* away = k % 2 ? animated : still;
    const double centre = 3.5 + 0.25 * (k % 5);
    Ky::KyTransform placed = Ky::KyTransform::createIdentity();
    placed.setRotation(KyMath::QuaternionT<double>(V3(0, 0, 1), 0.3 * k));
    placed.setTranslation(ahead * centre);
    target->setTransform(placed);
    away->setPosition(50, 50, 50 + k);
    frame->step();
    sensor->scan();
    ASSERT_TRUE(middle().hit()) << k;
    EXPECT_EQ(middle().collisionGeometry, target->getCollisionGeometries()[0]) << k;
    EXPECT_NEAR(middle().distance, centre - 0.5 / std::cos(std::remainder(0.3 * k, M_PI / 2.0)), 1e-9) << k;
  }
}

}  // namespace probe_sensor_motion
