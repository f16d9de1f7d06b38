// Several particle systems over height fields and triangle terrains in one universe: the narrow
// phase answers their pairs on the pool side by side, and every pair must get the contacts it
// gets alone, so the bits on several threads are those of one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

using Vec = KyMath::Vector3T<double>;

Ky::KyGeometry* triangleTerrain(double x0, double y0) {
  auto* grid = new Ky::KyTriangleMeshUVGrid();
  auto* mesh = grid->getMeshData();
  auto p = [&](int i, int j) { return Vec(x0 + 0.5 * i, y0 + 0.5 * j, 0.02 * ((i * 7 + j * 3) % 5)); };
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      mesh->addTriangle(p(i, j), p(i + 1, j), p(i + 1, j + 1), 0.0);
      mesh->addTriangle(p(i, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
    }
  EXPECT_TRUE(grid->createTerrain());
  return grid;
}

Ky::KyArray<double> bumps() {
  Ky::KyArray<double> h;
  h.resize(81);
  for (int j = 0; j <= 8; ++j)
    for (int i = 0; i <= 8; ++i) h[static_cast<size_t>(j * 9 + i)] = 0.02 * ((i * 7 + j * 3) % 5);
  return h;
}

class PsSystemsSideBySide : public ::testing::Test, protected KyTest::FrameWithUniverse {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }

  // Six systems, each over a terrain of its own (three height fields, three triangle terrains),
  // plus two systems over the first height field: the pairs of one terrain meet in one step.
  std::vector<float> run(uint32_t threads, int steps) {
    startFrame(1.0 / 60.0);
    frame->setMaxThreadCount(threads);
    universe->setEarthGravity();
    std::vector<Ky::KyParticleSystem*> systems;
    for (int t = 0; t < 6; ++t) {
      const double x0 = 5.0 * t;
      auto* ground = new Ky::KyPart(1.0);
      Ky::KyGeometry* g = t % 2 == 0 ? static_cast<Ky::KyGeometry*>(new Ky::KyHeightField(8, 8, 0.5, 0.5, x0, 0.0, bumps()))
                                     : triangleTerrain(x0, 0.0);
      ground->addCollisionGeometry(new Ky::KyCollisionGeometry(g));
      ground->setControl(Ky::KyPart::kStatic);
      universe->addPart(ground);
      for (int s = 0; s < (t == 0 ? 3 : 1); ++s) {
        auto* ps = new Ky::KyParticleSystem(400, Ky::KyParticleSystem::kLayoutSeparate);
        ps->setParticleMass(0.01f, 0.0f, false);
        ps->setParticleRadius(0.03f, 0.0f, false);
        ps->build();
        const uint32_t cells[3] = {40, 40, 20};
        ps->setGrid(new Ky::KyPs3dGrid(Vec(x0 + 2.0, 2.0, 1.0), cells, 0.1));
        auto* gravity = new Ky::KyPsGravityForce();
        gravity->setGravity(Vec(0, 0, -9.81));
        ps->addForce(gravity);
        for (int i = 0; i < 20; ++i)
          for (int j = 0; j < 20; ++j) {
            const double p[3] = {x0 + 0.3 + 0.17 * i + 0.01 * s, 0.3 + 0.17 * j, 0.3 + 0.2 * s + 0.013 * ((i + j) % 7)};
            const double v[3] = {0.3 * (s - 1), 0.1, 0.0};
            ps->addParticle(p, v);
          }
        universe->addExtension(ps);
        systems.push_back(ps);
      }
    }
    for (int step = 0; step < steps; ++step) frame->step();
    std::vector<float> bits;
    for (Ky::KyParticleSystem* ps : systems)
      for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
        const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
        bits.insert(bits.end(), x, x + 3);
      }
    Ky::KyFrame::release();
    return bits;
  }
};

TEST_F(PsSystemsSideBySide, GiveTheBitsOfOneThreadOnSeveral) {
  const std::vector<float> one = run(1, 60);
  ASSERT_EQ(one.size(), 8u * 400u * 3u);
  for (float c : one) ASSERT_TRUE(std::isfinite(c));
  for (uint32_t threads : {2u, 4u, 8u})
    for (int repeat = 0; repeat < 3; ++repeat) {
      const std::vector<float> many = run(threads, 60);
      ASSERT_EQ(many.size(), one.size());
      EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(float)), 0)
          << threads << " threads, run " << repeat;
    }
}

}  // namespace
