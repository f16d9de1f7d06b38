// Particles whose mass and radius a host asks to be drawn per particle (public header only): the
// draws follow the asked mean and deviation, and none is at or below zero however wide the
// spread, so a heap of them rests on its floor like any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace ps_host_drawn_masses {

using Vec = KyMath::Vector3T<double>;

Ky::KyParticleSystem* makeSystem(bool pb, int32_t capacity, float radius) {
  if (pb) return new Ky::KyPsPBParticleSystem(capacity, radius);
  return new Ky::KyParticleSystem(capacity, Ky::KyParticleSystem::kLayoutSeparate);
}

// 2000 particles of mass 1 and radius 3 cm: with a narrow spread the draws have the asked mean and
// deviation; with a spread of half the value or more, every draw is still above zero. Draws below
// zero used to be kept: such particles fell straight through a floor, plain and position-based.
TEST(PsHostDrawnMasses, DrawsFollowTheAskedSpreadAndStayAboveZero) {
  for (bool pb : {false, true})
    for (double spread : {0.2, 0.6, 2.0}) {
      SCOPED_TRACE(std::string(pb ? "PB" : "plain") + ", spread " + std::to_string(spread));
      Ky::KyParticleSystem* ps = makeSystem(pb, 2000, 0.06f);
      ps->setParticleMass(1.0f, static_cast<float>(spread), true);
      ps->setParticleRadius(0.03f, static_cast<float>(0.03 * spread), true);
      ps->build();
      for (int k = 0; k < 2000; ++k) {
        const double p[3] = {0.1 * k, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
        ps->addParticle(p, v);
      }
      ps->initAddedParticles();
      ASSERT_EQ(ps->getParticleCount(), 2000);
      double sum = 0.0, squares = 0.0, lightest = 1.0, smallest = 1.0;
      for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
        const double m = ps->getParticleMassValue(i);
        sum += m;
        squares += m * m;
        lightest = std::min(lightest, m);
        smallest = std::min(smallest, static_cast<double>(ps->getParticleRadiusValue(i)));
      }
      EXPECT_GT(lightest, 0.0);
      EXPECT_GT(smallest, 0.0);
      if (spread < 0.3) {  // the positive side is all of it
        const double mean = sum / 2000.0;
        EXPECT_NEAR(mean, 1.0, 0.02);
        EXPECT_NEAR(std::sqrt(squares / 2000.0 - mean * mean), spread, 0.02);
      }
      delete ps;
    }
}

// 400 particles with masses drawn at mean 1 kg and deviation 0.25 kg let go on a floor: none
// passes through it and none is thrown off.
TEST(PsHostDrawnMasses, AHeapOfDrawnMassesRestsOnItsFloor) {
  // Over several draws of the masses: the process-wide generator's state is whatever the tests
  // before left it.
  for (unsigned seed : {666u, 1u, 2u, 3u, 4u, 5u, 6u, 7u})
    for (bool pb : {false, true}) {
      SCOPED_TRACE(std::string(pb ? "PB" : "plain") + ", seed " + std::to_string(seed));
      Ky::KyRandomStaticSeed(seed);
      Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
      Ky::KyFrame::instance()->setMaxThreadCount(2);
      universe->setGravity(0, 0, -9.81);
      auto* floor = new Ky::KyPart(1.0);
      floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(3, 3, 0.1)));
      floor->setControl(Ky::KyPart::kStatic);
      floor->setPosition(0, 0, -0.05);
      universe->addPart(floor);
      const float r = 0.03f;
      Ky::KyParticleSystem* ps = makeSystem(pb, 400, r);
      ps->setParticleMass(1.0f, 0.25f, true);
      ps->setParticleRadius(r, 0.0f, pb);
      ps->build();
      const uint32_t cells[3] = {32, 32, 32};
      ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0.5), cells, 0.1));
      if (!pb) {
        auto* gravity = new Ky::KyPsGravityForce();
        gravity->setGravity(Vec(0, 0, -9.81));
        ps->addForce(gravity);
        ps->addForce(new Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>(r));
      }
      universe->addExtension(ps);
      for (int k = 0; k < 400; ++k) {
        const double p[3] = {-0.3 + 0.065 * (k % 10), -0.3 + 0.065 * ((k / 10) % 10), r + 0.065 * (k / 100)};
        const double v[3] = {0.0, 0.0, 0.0};
        ps->addParticle(p, v);
      }
      double lowest = 1.0, highest = 0.0;
      for (int s = 0; s < 180; ++s) {
        Ky::KyFrame::instance()->step();
        for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
          const float z = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i))[2];
          lowest = std::min(lowest, static_cast<double>(z));
          highest = std::max(highest, static_cast<double>(z));
        }
      }
      EXPECT_EQ(ps->getParticleCount(), 400);
      EXPECT_GT(lowest, 0.5 * r) << "through the floor";
      // The plain particles' simple collision force is stiff for a light particle under heavier ones:
      // now and then one hops up to about 10 cm (the engine warns of that stiffness), but none flies.
      EXPECT_LT(highest, r + 0.065 * 3 + (pb ? 0.05 : 0.2)) << "thrown up";
      Ky::KyFrame::release();
    }
}

}  // namespace ps_host_drawn_masses
