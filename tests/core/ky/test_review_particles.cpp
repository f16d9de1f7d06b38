// Review of the particle system, its grids, emitters and fillers: cases that the first tests did
// not reach, each showing a fault that was mended.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/KyParticleSystem.h"
#include "Ky/KyPs3dGrid.h"
#include "Ky/KyPsEmitterShapes.h"
#include "Ky/KyPsFiller.h"
#include "Ky/KySpawningEmitter.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyRefCount.h"

using namespace Ky;

namespace {

constexpr int32_t kPreStep = 5;

}  // namespace

// A position just below the grid's upper face can round onto the face in the cell computation; it
// is still inside, so it belongs to the last cell of that axis, never to a cell of the next row.
TEST(ReviewPsGrid, APositionJustBelowTheUpperFaceIsInTheLastCell) {
  const uint32_t counts[3] = {20, 20, 20};
  KyPs3dGrid grid(KyMath::Vector3T<double>(0, 0, 0), counts, 0.1);
  float gridMin[3], gridMax[3];
  grid.getGridBBox(gridMin, gridMax);
  for (int axis = 0; axis < 3; ++axis) {
    float p[3] = {0.05f, 0.05f, 0.05f};
    p[axis] = std::nextafter(gridMax[axis], 0.0f);
    ASSERT_LT(p[axis], gridMax[axis]);
    const KyPsGrid::Cell* cell = grid.getCellAtPos(p);
    ASSERT_NE(cell, nullptr) << axis;
    EXPECT_EQ(cell->coords[axis], 19) << axis;
    EXPECT_EQ(cell->coords[(axis + 1) % 3], 10) << axis;
    EXPECT_EQ(cell->coords[(axis + 2) % 3], 10) << axis;
    EXPECT_EQ(grid.computeCellIndex(p), cell->index) << axis;
  }
}

// The store exists only from the build on: emitters and fillers aimed at a system that was not
// built make nothing instead of writing through the missing arrays.
TEST(ReviewPsEmission, AnUnbuiltTargetGetsNothing) {
  KyParticleSystem ps(10, KyParticleSystem::kLayoutSeparate);
  KySmartPtr<KyPointEmitter> point(new KyPointEmitter);
  point->emitInto(&ps);
  point->setNumToGenerate(3);
  point->listen(kPreStep, &ps, 0.01, 0, nullptr);
  EXPECT_EQ(ps.getParticleCount(), 0);

  int32_t sources[1] = {0};
  point->listen(kPreStep, &ps, sources, 1, 0, nullptr);
  EXPECT_EQ(ps.getParticleCount(), 0);

  KySmartPtr<KySpawningEmitter> spawner(new KySpawningEmitter);
  spawner->emitInto(&ps);
  spawner->listen(kPreStep, &ps, 10.0, 0, nullptr);
  EXPECT_EQ(ps.getParticleCount(), 0);

  const float size[3] = {1.0f, 1.0f, 1.0f};
  KyPsBoxFiller box(size, nullptr, 8);
  box.fill(&ps);
  EXPECT_EQ(ps.getParticleCount(), 0);
  EXPECT_EQ(box.getFillCount(), 0);

  const float origin[3] = {0, 0, 0};
  float d1[3] = {1, 0, 0}, d2[3] = {0, 1, 0};
  KyPsSurfaceFiller surface(origin, d1, 1.0, d2, 1.0, 4);
  surface.fill(&ps);
  EXPECT_EQ(ps.getParticleCount(), 0);
  EXPECT_EQ(surface.getFillCount(), 0);
  point->emitInto(nullptr);
  spawner->emitInto(nullptr);
}
