/*
 * Builds a particle system on a hash grid for tests and checks that an update leaves its storage
 * sorted by cell. A test adds particles, admits them and calls update() before it hands the scene
 * to expectGridOrder. That check walks the occupied cells once as an array and as a linked chain,
 * carrying the storage index at which the next cell has to begin. PoolSize changes the frame's
 * thread count for one scope, so the same scene can run with different pool sizes.
 */
#pragma once
// A built particle system with a hash grid, and an oracle that checks the grid order.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <tuple>

#include "Ky/KyFrame.h"
#include "Ky/KyParticleSystem.h"
#include "Ky/KyPs3dHashGrid.h"

namespace KyHashGridTest {

using Ky::KyCoord3D;
using Ky::KyParticleSystem;
using Ky::KyPs3dHashGrid;
using Ky::KyPsGrid;

// The old count is read in the initializer, before the body sets the new one, and the destructor
// puts it back. Copying is deleted because each copy would restore the count again.
struct PoolSize {
  int saved;
  explicit PoolSize(int threads) : saved(Ky::KyFrame::instance()->getMaxThreadCount()) {
    Ky::KyFrame::instance()->setMaxThreadCount(threads);
  }
  ~PoolSize() { Ky::KyFrame::instance()->setMaxThreadCount(saved); }
  PoolSize(const PoolSize&) = delete;
  PoolSize& operator=(const PoolSize&) = delete;
};

// Macro cells of 4 x 4 x 4 cells of 0.5 around the origin: macro (0, 0, 0) spans [-1, 1].
struct HashScene {
  KyParticleSystem ps;
  KyPs3dHashGrid* grid;
  explicit HashScene(int32_t n, uint32_t cells = 4, float size = 0.5f, int pool = 4)
      : ps(n, KyParticleSystem::kLayoutSeparate) {
    ps.build();
    grid = new KyPs3dHashGrid(KyMath::Vector3T<double>(0, 0, 0), cells, cells, cells, size, pool);
    ps.setGrid(grid);
  }
  void add(double x, double y, double z) {
    const double p[3] = {x, y, z}, v[3] = {0, 0, 0};
    ps.addParticle(p, v);
  }
  void admit() { ps.initAddedParticles(); }
  void update() { grid->updateCells(true); }
  float* position(int i) { return reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i)); }
  uint32_t id(int i) { return *reinterpret_cast<uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i)); }
  KyCoord3D macroOf(int i) {
    int32_t m[3], u[3];
    grid->computeMacroMicroCellCoords(position(i), m[0], m[1], m[2], u[0], u[1], u[2]);
    return KyCoord3D(m[0], m[1], m[2]);
  }
  // (ID -> position) of every particle.
  std::map<uint32_t, std::tuple<float, float, float>> snapshot() {
    // Keyed by ID because sorting may move a particle to another index; a repeated ID would leave
    // fewer entries than particles.
    std::map<uint32_t, std::tuple<float, float, float>> out;
    for (int i = 0; i < ps.getParticleCount(); ++i) out[id(i)] = std::make_tuple(position(i)[0], position(i)[1], position(i)[2]);
    return out;
  }
};

// Every occupied cell's range holds exactly its particles, cells ascend in (macro, local index),
// the chain and the array agree, and the out-of-grid particles close the storage.
inline void expectGridOrder(HashScene& s) {
  const int32_t n = s.ps.getParticleCount();
  const KyPsGrid::CellList& cells = s.grid->getOccupiedCellList();
  const KyPsGrid::Cell* chain = s.grid->getFirstCell();
  // Cells holding 3 and 2 particles must start at 0 and 3, and the out-of-grid ones at 5.
  int32_t next = 0;
  KyCoord3D previousMacro;
  int32_t previousLocal = -1;
  for (size_t c = 0; c < cells.size(); ++c) {
    const KyPsGrid::Cell* cell = cells[c];
    // A chain that is too short stops here, before its null pointer is followed.
    ASSERT_EQ(chain, cell) << c;
    chain = chain->next;
    ASSERT_GT(cell->particleCount, 0);
    ASSERT_EQ(cell->firstParticle, next);
    next += cell->particleCount;
    float centre[3];
    s.grid->getCellPos(cell, centre);
    const KyCoord3D macro = s.grid->computeCoord3D(centre);
    const int32_t local = s.grid->computeLocalMicroCellIndex(cell->coords[0], cell->coords[1], cell->coords[2]);
    if (c > 0) {
      // The strict comparison also rejects the same cell listed twice.
      ASSERT_TRUE(previousMacro < macro || (previousMacro == macro && previousLocal < local)) << c;
    }
    previousMacro = macro;
    previousLocal = local;
    for (int32_t i = cell->firstParticle; i < cell->endParticle(); ++i) {
      int32_t m[3], u[3];
      s.grid->computeMacroMicroCellCoords(s.position(i), m[0], m[1], m[2], u[0], u[1], u[2]);
      ASSERT_EQ(KyCoord3D(m[0], m[1], m[2]), macro) << i;
      ASSERT_EQ(s.grid->computeLocalMicroCellIndex(u[0], u[1], u[2]), local) << i;
    }
  }
  ASSERT_EQ(chain, nullptr);
  const KyPsGrid::Cell* out = s.grid->getOutOfGridCell();
  if (out->particleCount > 0) {
    ASSERT_EQ(out->firstParticle, next);
  }
  // Catches particles that belong to no range.
  ASSERT_EQ(next + out->particleCount, n);
}

}  // namespace KyHashGridTest
