// A grain dropped on the ground rebounds with the speed its restitution gives (public headers
// only): the first rebound rises to e^2 of the drop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_host_bounce {

using Vec = KyMath::Vector3T<double>;

// A grain dropped 1 m onto a plane, a box, a height field and a mesh rebounds to e^2 of its drop
// (within the Euler step's drift), whatever its mass and step; with e = 0 it stays down. Met one
// step early across the gap the grain reaches within the step, it used to be slowed to the gap's
// closing speed first and rebound with e times that: at 1/60 s a restitution of 0.9 gave 0.30 m.
TEST(PsHostBounce, AGrainReboundsToTheHeightItsRestitutionGives) {
  const double g = 9.81, drop = 1.0;
  const float r = 0.05f;
  const KyTest::Slope flat{0.0, -2.0, 2.0, 1.0};
  const char* grounds[] = {"plane", "box", "height field", "mesh"};
  for (int ground = 0; ground < 4; ++ground)
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double e : {0.0, 0.5, 0.9})
        for (float m : {0.1f, 10.0f}) {
          SCOPED_TRACE(std::string(grounds[ground]) + " 1/" + std::to_string(std::lround(1 / h)) + " e " +
                       std::to_string(e) + " m " + std::to_string(m));
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setGravity(0.0, 0.0, -g);
          if (ground == 0) KyTest::addSlopedPlane(u, flat, nullptr);
          if (ground == 1) KyTest::addSlopedBoxes(u, flat, flat.along(), nullptr);
          if (ground == 2) KyTest::addSlopedHeightField(u, flat, 0.5, nullptr);
          if (ground == 3) KyTest::addSlopedMesh(u, flat, 0.5, nullptr);
          auto* ps = new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
          ps->setParticleMass(m, 0.0f, false);
          ps->setParticleRadius(r, 0.0f, false);
          ps->build();
          const uint32_t cells[3] = {40, 40, 40};
          ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 1.0), cells, 0.1));
          u->addExtension(ps);
          ps->getResponseData()->setRestitution(e);
          ps->getResponseData()->setFrictionCoefficient(0.0);
          auto* gravity = new Ky::KyPsGravityForce();
          gravity->setGravity(Vec(0, 0, -g));
          ps->addForce(gravity);
          const double p[3] = {0.13, 0.07, r + drop}, v[3] = {0, 0, 0};
          ps->addParticle(p, v);
          // The highest point after the first turn upwards, until it is back below half of it.
          double apex = 0.0, lastV = 0.0, lowest = 1e9;
          bool bounced = false;
          for (int s = 0; s < static_cast<int>(std::lround(2.5 / h)); ++s) {
            Ky::KyFrame::instance()->step();
            const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), 0));
            const float* w = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), 0));
            lowest = std::min(lowest, static_cast<double>(x[2]));
            bounced = bounced || (w[2] >= 0.0f && lastV < 0.0);
            if (bounced) apex = std::max(apex, static_cast<double>(x[2]) - r);
            lastV = w[2];
            if (bounced && w[2] < 0.0f && x[2] < r + 0.5 * apex) break;
          }
          EXPECT_TRUE(bounced);
          EXPECT_NEAR(apex, e * e * drop, 0.25 * e * e * g * h + 0.005);
          EXPECT_GT(lowest, r - 0.1 * r) << "never into the ground";
          Ky::KyFrame::release();
        }
}

}  // namespace ps_host_bounce
