// Grains larger than the cells of their grid (public headers only): the grid's model box holds
// every grain whole, so a grain wider than a cell lands on the ground at its radius, whatever its
// grid, its mass, its step or how its radius is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_large_grains {

using Vec = KyMath::Vector3T<double>;

// A grain of radius 1.5 to 6 cells dropped 0.3 m onto a plane, a floor of boxes or a height
// field. The model's box reached only a cell and a half past the centres of the outer cells, so
// the broad phase paired the grid with the ground only once the grain was already in it: a grain
// of two cells (r 0.1, cells 0.05) went down to 0.073 before it was met, one of four cells to
// 0.077. Then the pair routines sought the grain's cell only a cell and the reach from the ground:
// on the hash grid a grain of four cells settled at 0.124 instead of 0.2.
TEST(PsLargeGrains, AGrainWiderThanACellLandsAtItsRadius) {
  const double g = 9.81;
  const float cell = 0.05f;
  const KyTest::Slope flat{0.0, -2.0, 2.0, 1.0};
  const char* radii[] = {"common", "drawn per grain"};
  const char* grounds[] = {" plane ", " boxes ", " height field "};
  for (int hashed = 0; hashed < 2; ++hashed)
    for (int ground = 0; ground < 3; ++ground)
      for (int drawn = 0; drawn < 2; ++drawn)
        for (float cells : {1.5f, 2.0f, 3.0f, 4.0f, 6.0f})
          for (double h : {1.0 / 60.0, 1.0 / 240.0})
            for (float m : {0.1f, 10.0f}) {
              const float r = cells * cell;
              SCOPED_TRACE(std::string(hashed ? "hash grid" : "grid") + grounds[ground] +
                           radii[drawn] + " r/cell " + std::to_string(cells) + " 1/" +
                           std::to_string(std::lround(1 / h)) + " m " + std::to_string(m));
              Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
              u->setGravity(0.0, 0.0, -g);
              if (ground == 0) KyTest::addSlopedPlane(u, flat, nullptr);
              if (ground == 1) KyTest::addSlopedBoxes(u, flat, 1.0, nullptr);
              if (ground == 2) KyTest::addSlopedHeightField(u, flat, 0.5, nullptr);
              auto* ps = new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
              ps->setParticleMass(m, 0.0f, false);
              // Drawn radii scatter by a thousandth: the largest one is read from the grains.
              ps->setParticleRadius(r, drawn ? 0.001f * r : 0.0f, false);
              ps->build();
              ASSERT_EQ(ps->containsParticleRadiusProp(), true);
              if (hashed) {
                ps->setGrid(new Ky::KyPs3dHashGrid(Vec(0.01, 0.02, 0.03), 4, 4, 4, cell, 8));
              } else {
                const uint32_t counts[3] = {40, 40, 40};
                ps->setGrid(new Ky::KyPs3dGrid(Vec(-0.4, 0.0, 0.5), counts, cell));
              }
              u->addExtension(ps);
              ps->getResponseData()->setRestitution(0.0);
              ps->getResponseData()->setFrictionCoefficient(0.0);
              auto* gravity = new Ky::KyPsGravityForce();
              gravity->setGravity(Vec(0, 0, -g));
              ps->addForce(gravity);
              const double p[3] = {-0.37, 0.07, r + 0.3}, v[3] = {0, 0, 0};
              ps->addParticle(p, v);
              double lowest = 1e9;
              float z = 0.0f;
              for (int s = 0; s < static_cast<int>(std::lround(1.0 / h)); ++s) {
                Ky::KyFrame::instance()->step();
                z = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), 0))[2];
                lowest = std::min(lowest, static_cast<double>(z));
              }
              const double radius = ps->getParticleRadiusValue(0);
              EXPECT_GT(lowest, 0.9 * radius) << "never into the ground";
              EXPECT_NEAR(z, radius, 0.02 * radius) << "at rest on it";
              Ky::KyFrame::release();
            }
}

}  // namespace ps_large_grains
