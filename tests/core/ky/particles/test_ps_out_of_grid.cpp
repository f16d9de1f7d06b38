// Grains beyond the box of their grid (public headers only): they meet no other grain, but they
// still land on the ground, with a regular grid as with a bounded hash grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_out_of_grid {

using Vec = KyMath::Vector3T<double>;

// One grain inside the grid box and one 1.5 m beyond it, dropped 0.3 m onto a plane or a floor of
// boxes. The hash grid kept the one beyond its box out of every pair: it fell through the ground
// (z -10.7 after 1.5 s at 1/60 s) while the regular grid's landed.
TEST(PsOutOfGrid, AGrainBeyondTheGridBoxLandsOnTheGround) {
  const double g = 9.81;
  const float r = 0.05f;
  const KyTest::Slope flat{0.0, -3.0, 3.0, 1.0};
  for (int hashed = 0; hashed < 2; ++hashed)
    for (int ground = 0; ground < 2; ++ground)
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (float m : {0.1f, 10.0f}) {
          SCOPED_TRACE(std::string(hashed ? "hash grid" : "grid") + (ground ? " boxes" : " plane") + " 1/" +
                       std::to_string(std::lround(1 / h)) + " m " + std::to_string(m));
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setGravity(0.0, 0.0, -g);
          if (ground == 0) KyTest::addSlopedPlane(u, flat, nullptr);
          if (ground == 1) KyTest::addSlopedBoxes(u, flat, 1.0, nullptr);
          auto* ps = new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
          ps->setParticleMass(m, 0.0f, false);
          ps->setParticleRadius(r, 0.0f, false);
          ps->build();
          if (hashed) {
            auto* grid = new Ky::KyPs3dHashGrid(Vec(0, 0, 0), 4, 4, 4, 0.1f, 8);
            const double lo[3] = {-0.5, -0.5, -0.5}, hi[3] = {0.5, 0.5, 1.0};
            grid->setGridBBox(lo, hi);
            ps->setGrid(grid);
          } else {
            const uint32_t counts[3] = {10, 10, 15};
            ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0.25), counts, 0.1));
          }
          u->addExtension(ps);
          ps->getResponseData()->setRestitution(0.0);
          auto* gravity = new Ky::KyPsGravityForce();
          gravity->setGravity(Vec(0, 0, -g));
          ps->addForce(gravity);
          const double inside[3] = {0.13, 0.07, r + 0.3}, beyond[3] = {-2.0, 0.07, r + 0.3}, still[3] = {0, 0, 0};
          ps->addParticle(inside, still);
          ps->addParticle(beyond, still);
          double lowest[2] = {1e9, 1e9};
          for (int s = 0; s < static_cast<int>(std::lround(1.5 / h)); ++s) {
            Ky::KyFrame::instance()->step();
            for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
              const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
              lowest[x[0] < -1.0f ? 1 : 0] = std::min(lowest[x[0] < -1.0f ? 1 : 0], static_cast<double>(x[2]));
            }
          }
          ASSERT_EQ(ps->getParticleCount(), 2);
          EXPECT_EQ(hashed ? ps->getGrid()->getOutOfGridCell()->particleCount : 1, 1);
          for (int32_t i = 0; i < 2; ++i) {
            const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
            EXPECT_NEAR(x[2], r, 0.02 * r) << (x[0] < -1.0f ? "beyond" : "inside") << " at rest on it";
          }
          EXPECT_GT(lowest[0], 0.9 * r);
          EXPECT_GT(lowest[1], 0.9 * r) << "beyond: never into the ground";
          Ky::KyFrame::release();
        }
}

}  // namespace ps_out_of_grid
