// Grains falling through a sensor part, as a host builds it (public headers only).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace ps_host_sensors {

using Vec = KyMath::Vector3T<double>;
using Ky::KyParticleSystem;

class SensorCount : public Ky::KyPsEventListener {
 public:
  void listen(int32_t event, KyParticleSystem*, int32_t*, int32_t, int32_t, void*) override {
    if (event == KyParticleSystem::kEventSensorCollision) ++sensor;
    if (event == KyParticleSystem::kEventPartCollision) ++part;
  }
  int sensor = 0, part = 0;
};

// A grain dropped through a box made a touch or a contact sensor falls through it as through
// nothing (the free fall's Euler steps exactly), its system hears "ParticleSensorCollision" on
// the steps it overlaps the box, and it comes to rest on the ground below at its radius.
TEST(PsHostSensors, AGrainFallsThroughASensorAndIsHeard) {
  const double h = 1.0 / 60.0, g = 9.81, z0 = 1.5;
  for (bool touch : {true, false}) {
    SCOPED_TRACE(touch ? "touch sensor" : "contact sensor");
    Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
    u->setEarthGravity();
    KyTest::addGround(u);
    auto* sensor = new Ky::KyPart(1.0);
    auto* geometry = new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 0.2));
    sensor->addCollisionGeometry(geometry);
    sensor->setControl(Ky::KyPart::kStatic);
    sensor->setPosition(0.0, 0.0, 1.0);
    u->addPart(sensor);
    geometry->replaceAllResponseIDs(touch ? u->getTouchSensorResponseModel()->getResponseID()
                                          : u->getContactSensorResponseModel()->getResponseID());
    auto* ps = new KyParticleSystem(10, KyParticleSystem::kLayoutSeparate);
    const float r = 0.05f;
    ps->setParticleRadius(r, 0.0f, false);
    ps->build();
    const uint32_t cells[3] = {30, 30, 30};
    ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 1.0), cells, 0.1));
    u->addExtension(ps);
    auto* gravity = new Ky::KyPsGravityForce();
    gravity->setGravity(Vec(0, 0, -g));
    ps->addForce(gravity);
    auto* heard = new SensorCount();
    ps->addEventListener(KyParticleSystem::kEventSensorCollision, heard);
    ps->addEventListener(KyParticleSystem::kEventPartCollision, heard);
    const double p[3] = {0, 0, z0}, v[3] = {0, 0, 0};
    ps->addParticle(p, v);
    auto z = [ps] { return reinterpret_cast<const float*>(ps->getPropertyValueAt(0, 0))[2]; };
    int overlapping = 0;
    for (int n = 1; n <= 60; ++n) {
      const double before = z();
      Ky::KyFrame::instance()->step();
      if (n <= 28) {
        EXPECT_NEAR(z(), z0 - g * h * h * n * (n + 1) / 2, 1e-4) << n;
      }
      const double after = z();
      overlapping += std::min(before, after) < 1.1 + r && std::max(before, after) > 0.9 - r;
    }
    EXPECT_GE(heard->sensor, overlapping - 2);
    EXPECT_LE(heard->sensor, overlapping + 2);
    EXPECT_GT(heard->sensor, 2);
    EXPECT_NEAR(z(), r, 0.1 * r);
    EXPECT_GT(heard->part, 0);
    Ky::KyFrame::release();
  }
}

}  // namespace ps_host_sensors
