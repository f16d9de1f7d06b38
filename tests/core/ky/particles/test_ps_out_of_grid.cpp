// Grains beyond the box of their grid (public headers only): they meet no other grain, but they
// still land on the ground, with a regular grid as with a bounded hash grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_out_of_grid {

using Vec = KyMath::Vector3T<double>;

// A flat triangle list over x -3 to 3, y -1 to 1.
Ky::KyTriangleMeshUVGrid* uvGrid() {
  auto* grid = new Ky::KyTriangleMeshUVGrid();
  auto* mesh = grid->getMeshData();
  auto at = [](int i, int j) { return Vec(-3.0 + 0.5 * i, -1.0 + 0.5 * j, 0.0); };
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 12; ++i) {
      mesh->addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1), 0.0);
      mesh->addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1), 0.0);
    }
  grid->createTerrain();
  return grid;
}

struct Landing {
  int32_t count = 0, outOfGrid = 0;
  double lowest[2] = {1e9, 1e9};  // inside, beyond
  double last[2] = {0.0, 0.0};
};

// One grain inside the grid box and one 1.5 m beyond it, dropped 0.3 m onto one of the grounds. The hash grid's box is given with the corners of the axes in `swap` (bits x,
// y, z) exchanged.
Landing dropInsideAndBeyond(bool hashed, int ground, double h, float m, int swap) {
  const double g = 9.81;
  const float r = 0.05f;
  const KyTest::Slope flat{0.0, -3.0, 3.0, 1.0};
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -g);
  if (ground == 0) KyTest::addSlopedPlane(u, flat, nullptr);
  if (ground == 1) KyTest::addSlopedBoxes(u, flat, 1.0, nullptr);
  if (ground == 2) KyTest::addSlopedHeightField(u, flat, 0.5, nullptr);
  if (ground == 3) KyTest::addSlopedMesh(u, flat, 0.5, nullptr);
  if (ground == 4) KyTest::addStaticShape(u, uvGrid(), nullptr);
  auto* ps = new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(m, 0.0f, false);
  ps->setParticleRadius(r, 0.0f, false);
  ps->build();
  if (hashed) {
    auto* grid = new Ky::KyPs3dHashGrid(Vec(0, 0, 0), 4, 4, 4, 0.1f, 8);
    double lo[3] = {-0.5, -0.5, -0.5}, hi[3] = {0.5, 0.5, 1.0};
    for (int a = 0; a < 3; ++a)
      if (swap & (1 << a)) std::swap(lo[a], hi[a]);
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
  Landing out;
  for (int s = 0; s < static_cast<int>(std::lround(1.5 / h)); ++s) {
    Ky::KyFrame::instance()->step();
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
      const int which = x[0] < -1.0f ? 1 : 0;
      out.lowest[which] = std::min(out.lowest[which], static_cast<double>(x[2]));
      out.last[which] = x[2];
    }
  }
  out.count = ps->getParticleCount();
  out.outOfGrid = ps->getGrid()->getOutOfGridCell()->particleCount;
  Ky::KyFrame::release();
  return out;
}

void expectBothAtRest(const Landing& l) {
  const double r = 0.05;
  ASSERT_EQ(l.count, 2);
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which ? "beyond" : "inside");
    EXPECT_NEAR(l.last[which], r, 0.02 * r) << "at rest on it";
    EXPECT_GT(l.lowest[which], 0.9 * r) << "never into the ground";
  }
}

const char* const grounds[] = {"plane", "boxes", "height field", "mesh", "triangle list"};

// The hash grid kept the grain beyond its box out of every pair: it fell through the ground
// (z -10.7 after 1.5 s at 1/60 s) while the regular grid's landed. Height fields, meshes and
// triangle lists sought the grains of the grid's cells only: under either grid the grain beyond
// went through them to z -10.8.
TEST(PsOutOfGrid, AGrainBeyondTheGridBoxLandsOnTheGround) {
  for (int hashed = 0; hashed < 2; ++hashed)
    for (int ground = 0; ground < 5; ++ground)
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (float m : {0.1f, 10.0f}) {
          SCOPED_TRACE(std::string(hashed ? "hash grid " : "grid ") + grounds[ground] + " 1/" +
                       std::to_string(std::lround(1 / h)) + " m " + std::to_string(m));
          const Landing l = dropInsideAndBeyond(hashed, ground, h, m, 0);
          if (hashed) {
            EXPECT_EQ(l.outOfGrid, 1);
          }
          expectBothAtRest(l);
        }
}

// A grid box is the same box whichever corner comes first. Given with its corners exchanged, the
// model's box was clipped to nothing on that axis and the grain inside sank to 0.0195 (radius
// 0.05) before the ground was met.
TEST(PsOutOfGrid, AGridBoxGivenWithItsCornersExchangedIsTheSameBox) {
  for (int swap : {1, 4, 7})
    for (int ground = 0; ground < 2; ++ground)
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (float m : {0.1f, 10.0f}) {
          SCOPED_TRACE("swapped axes " + std::to_string(swap) + (ground ? " boxes" : " plane") + " 1/" +
                       std::to_string(std::lround(1 / h)) + " m " + std::to_string(m));
          const Landing l = dropInsideAndBeyond(true, ground, h, m, swap);
          EXPECT_EQ(l.outOfGrid, 1);
          expectBothAtRest(l);
        }
  auto* grid = new Ky::KyPs3dHashGrid(Vec(0, 0, 0), 4, 4, 4, 0.1f, 1);
  const double lo[3] = {0.5, -0.5, 1.0}, hi[3] = {-0.5, 0.5, -0.5};
  grid->setGridBBox(lo, hi);
  float min[3], max[3];
  grid->getGridBBox(min, max);
  EXPECT_EQ(min[0], -0.5f);
  EXPECT_EQ(max[0], 0.5f);
  EXPECT_EQ(min[2], -0.5f);
  EXPECT_EQ(max[2], 1.0f);
  EXPECT_FALSE(grid->outOfBounds(0, 0, 0));
  delete grid;
}

}  // namespace ps_out_of_grid
