// Particles dropped fast onto terrain, as a host builds it (public headers only): a thin triangle
// terrain (one layer of triangles) and a height field, both flat at z = 0, at 1/60 s. Dropped from
// 5 m a particle lands at 10 m/s, 16 cm in a step: more than its radius. It must stop on the
// surface, its centre never below it, on one thread as on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

using Vec = KyMath::Vector3T<double>;

enum class Terrain { kTriangles, kHeightField };

// 6 x 6 m at z = 0 in 0.5 m quads of two triangles, centred on the origin.
Ky::KyGeometry* thinTriangles() {
  auto* grid = new Ky::KyTriangleMeshUVGrid();
  auto* mesh = grid->getMeshData();
  auto p = [](int i, int j) { return Vec(-3.0 + 0.5 * i, -3.0 + 0.5 * j, 0.0); };
  for (int j = 0; j < 12; ++j)
    for (int i = 0; i < 12; ++i) {
      mesh->addTriangle(p(i, j), p(i + 1, j), p(i + 1, j + 1), 0.0);
      mesh->addTriangle(p(i, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
    }
  EXPECT_TRUE(grid->createTerrain());
  return grid;
}

struct Drop {
  Terrain terrain;
  double height;  // of the particles' centres above the surface
  float radius;
  int threads;
};

void PrintTo(const Drop& d, std::ostream* out) {
  *out << (d.terrain == Terrain::kTriangles ? "triangles" : "height field") << ", from " << d.height << " m, radius "
       << d.radius << " m, " << d.threads << " thread(s)";
}

class PsFastOntoTerrain : public ::testing::TestWithParam<Drop>, protected KyTest::FrameWithUniverse {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_P(PsFastOntoTerrain, EveryParticleStopsOnTheSurface) {
  const Drop d = GetParam();
  startFrame(1.0 / 60.0);
  frame->setMaxThreadCount(d.threads);
  universe->setEarthGravity();
  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(
      d.terrain == Terrain::kTriangles ? thinTriangles()
                                       : static_cast<Ky::KyGeometry*>(new Ky::KyHeightField(12, 12, 0.5, 0.5, 0.0))));
  ground->setControl(Ky::KyPart::kStatic);
  universe->addPart(ground);

  // 5 x 5 particles 0.4 m apart, in a grid of 0.1 m cells that holds the whole fall.
  constexpr int kSide = 5;
  auto* ps = new Ky::KyParticleSystem(kSide * kSide, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(0.01f, 0.0f, false);
  ps->setParticleRadius(d.radius, 0.0f, false);
  ps->build();
  const uint32_t cells[3] = {40, 40, 60};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 2.9), cells, 0.1));
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0, 0, -9.81));
  ps->addForce(gravity);
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      // Off the quads' edges and diagonals: the surface under each is one triangle's inside.
      const double p[3] = {-0.77 + 0.4 * i, -0.83 + 0.4 * j, d.height}, v[3] = {0, 0, 0};
      ps->addParticle(p, v);
    }
  universe->addExtension(ps);

  // Until a second after the fall's end.
  const int steps = static_cast<int>(std::sqrt(2.0 * d.height / 9.81) * 60.0) + 60;
  float lowest = 1.0f;
  int through = 0, firstStep = 0;
  for (int step = 1; step <= steps; ++step) {
    frame->step();
    ASSERT_EQ(ps->getParticleCount(), kSide * kSide) << "step " << step;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float z = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i))[2];
      lowest = std::min(lowest, z);
      if (z < 0.0f && firstStep == 0) firstStep = step;
      through += z < 0.0f ? 1 : 0;
    }
  }
  EXPECT_EQ(through, 0) << "particle centres below the surface, first at step " << firstStep;
  EXPECT_GE(lowest, 0.5f * d.radius) << "sunk into the surface";
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
    const float z = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i))[2];
    EXPECT_NEAR(z, d.radius, 0.2f * d.radius) << "particle " << i << " not resting on the surface";
    EXPECT_LT(std::fabs(v[2]), 0.05f) << "particle " << i;
  }
}

std::vector<Drop> drops() {
  std::vector<Drop> all;
  for (Terrain terrain : {Terrain::kTriangles, Terrain::kHeightField})
    for (double height : {0.5, 2.0, 5.0})
      for (float radius : {0.01f, 0.03f, 0.05f})
        for (int threads : {1, 4}) all.push_back(Drop{terrain, height, radius, threads});
  return all;
}

INSTANTIATE_TEST_SUITE_P(HeightsRadiiThreads, PsFastOntoTerrain, ::testing::ValuesIn(drops()));

}  // namespace
