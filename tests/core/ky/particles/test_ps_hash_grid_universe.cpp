// The particle hash grid in a stepping universe: the system re-sorts it every step and the
// collision routines find the particles through it.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "../fixtures/ps_hash_grid_fixture.h"

namespace {

using namespace KyHashGridTest;
using Vec = KyMath::Vector3T<double>;

class PsHashGridUniverse : public ::testing::Test, protected KyTest::FrameWithUniverse {
 protected:
  void SetUp() override {
    startFrame(0.01);
  }
  void TearDown() override { Ky::KyFrame::release(); }
};

// A hundred particles over nine macro cells fall 0.4 m onto a static box and rest on its top.
TEST_F(PsHashGridUniverse, ParticlesLandOnAStaticBoxAcrossMacroCells) {
  auto* floor = new Ky::KyPart(1.0);
  floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2.0, 2.0, 0.2)));
  floor->setControl(Ky::KyPart::kStatic);
  universe->addPart(floor);  // top at z = 0.1

  auto* ps = new KyParticleSystem(100, KyParticleSystem::kLayoutSeparate);
  ps->setParticleRadius(0.05f, 0.0f, false);
  ps->build();
  auto* grid = new KyPs3dHashGrid(Vec(0, 0, 0), 4, 4, 4, 0.1f, 4);
  ps->setGrid(grid);
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0, 0, -9.81));
  ps->addForce(gravity);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      const double p[3] = {-0.9 + 0.2 * i, -0.9 + 0.2 * j, 0.5}, v[3] = {0, 0, 0};
      ps->addParticle(p, v);
    }
  universe->addExtension(ps);
  for (int step = 0; step < 150; ++step) frame->step();
  EXPECT_EQ(grid->getUniverse(), universe);
  EXPECT_GE(grid->getOccupiedMacroCellCoords().size(), 9u);
  ASSERT_EQ(ps->getParticleCount(), 100);
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* p = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
    const float* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
    EXPECT_GT(p[2], 0.1f) << "on the box, " << i;
    EXPECT_LT(p[2], 0.2f) << i;
    EXPECT_LT(std::fabs(v[2]), 0.2f) << "at rest, " << i;
  }
  // Storage in grid order after the last step's update.
  float lo[3], hi[3];
  ASSERT_TRUE(grid->getBBox(lo, hi));
  EXPECT_LT(lo[2], 0.15f);
  int32_t next = 0;
  for (const KyPsGrid::Cell* c = grid->getFirstCell(); c; c = c->next) {
    EXPECT_EQ(c->firstParticle, next);
    next += c->particleCount;
  }
  EXPECT_EQ(next, 100);
}

}  // namespace
