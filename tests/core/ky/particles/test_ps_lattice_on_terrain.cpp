// A lattice of particles dropped onto a terrain of triangles: particles right over the diagonals
// two triangles share must settle like every other one (one push per surface point, not two).
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"

namespace {

using Vec = KyMath::Vector3T<double>;

// 8 x 8 unit quads at z = 0, each split along its (i, j)-(i + 1, j + 1) diagonal.
Ky::KyTriangleMeshUVGrid* flatTerrain() {
  auto* grid = new Ky::KyTriangleMeshUVGrid();
  auto* mesh = grid->getMeshData();
  auto p = [](int i, int j) { return Vec(i, j, 0.0); };
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      mesh->addTriangle(p(i, j), p(i + 1, j), p(i + 1, j + 1), 0.0);
      mesh->addTriangle(p(i, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
    }
  EXPECT_TRUE(grid->createTerrain());
  return grid;
}

class PsLatticeOnTerrain : public ::testing::TestWithParam<uint32_t>, protected KyTest::FrameWithUniverse {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_P(PsLatticeOnTerrain, EveryParticleComesToRest) {
  startFrame(0.01);
  frame->setMaxThreadCount(GetParam());
  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(flatTerrain()));
  ground->setControl(Ky::KyPart::kStatic);
  universe->addPart(ground);

  auto* ps = new Ky::KyParticleSystem(400, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(0.01f, 0.0f, false);
  ps->setParticleRadius(0.02f, 0.0f, false);
  ps->build();
  const uint32_t counts[3] = {40, 40, 8};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(4.0, 4.0, 0.2), counts, 0.1));
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0, 0, -9.81));
  ps->addForce(gravity);
  // x - y is whole on the lattice's diagonal and 1 off it.
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      const double p[3] = {3.0 + 0.1 * i, 3.0 + 0.1 * j, 0.12}, v[3] = {0, 0, 0};
      ps->addParticle(p, v);
    }
  universe->addExtension(ps);
  for (int step = 0; step < 150; ++step) frame->step();
  ASSERT_EQ(ps->getParticleCount(), 400);
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(0, i));
    const float* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
    EXPECT_GT(x[2], 0.01f) << "particle " << i << " at (" << x[0] << ", " << x[1] << ")";
    EXPECT_LT(x[2], 0.05f) << "particle " << i << " at (" << x[0] << ", " << x[1] << ")";
    EXPECT_LT(std::fabs(v[2]), 0.1f) << "particle " << i << " at (" << x[0] << ", " << x[1] << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(OneAndFourThreads, PsLatticeOnTerrain, ::testing::Values(1u, 4u));

}  // namespace
