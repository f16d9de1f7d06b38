/*
 * Computes smoothed-particle fluid forces from a particle system's grid of cells. A step sums
 * kernel weights into densities, scales them by mass, adds gravity, then runs a second pass for
 * pressure and viscosity that divides by those densities. Both passes visit a pair once and write
 * to both particles, so when threads share the work, each unit but the last fills a buffer of its
 * own that is added in afterwards. The force pass reuses the cell runs stored by the density pass.
 * Surface and boundary terms come last.
 */
#include "Ky/sph/KyPsSphForce.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/sph/KyPsSphKernels.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

// Pair totals of the latest density pass, shared by every force object in the process. The force
// pass does not add to them; printStatistics reads them.
int32_t gPsSphPairsTested = 0;
int32_t gPsSphPairsInteracting = 0;

KY_DEFINE_CLASS_TYPE(KyPsSphForce, KyPsForce)

namespace {

using Cell = KyPsGrid::Cell;
using CellList = KyPsGrid::CellList;

// 315/(32 pi): twice the usual poly6 normalisation, for the density.
constexpr double kDensityNormalisation = 3.1333629421216895;
constexpr double kPoly6Normalisation = 1.5666814710608448;  // 315/(64 pi)
constexpr double kSpikyNormalisation = 14.32394487827058;   // 45/pi
constexpr double kSingle0p001 = 0.0010000000474974513;      // 0.001f
constexpr double kSingle0p02 = 0.019999999552965164;        // 0.02f

// Selects the bulk routines on first use. The constructor calls this, so the choice is made before
// a pass needs it.
const StructuredArrayKernels& kernels() {
  if (!KyStructuredArrays::kernelsSelected()) KyStructuredArrays::selectKernels();
  return KyStructuredArrays::kernels();
}

struct PairCounts {
  int32_t tested = 0;
  int32_t interacting = 0;
};

// Walks a run of cells; for each cell A, its neighbour cells N with an id not below A's, and every
// pair (i of A, j of N) once: j after i when N is A.
template <class PairFn>
void forEachPair(const Cell* firstCell, int32_t cellCount, CellList& list, const KyPsGrid& grid, float queryRadius,
                 PairFn pair) {
  const Cell* a = firstCell;
  // The count ends the run, because the links carry on into the cells of the next unit.
  for (int32_t c = 0; c < cellCount && a; ++c, a = a->next) {
    list.clear();
    grid.getProximityCell(a, queryRadius, list);
    for (size_t o = 0; o < list.size(); ++o) {
      const Cell* nb = list[o];
      // Cells 3 and 5 are paired when A is 3 and skipped when A is 5. Without this test their
      // particles would be counted twice.
      if (nb->id < a->id) continue;
      for (int32_t i = a->firstParticle; i < a->endParticle(); ++i) {
        // Starting at i + 1 within one cell leaves out the self pair: particles 4, 5 and 6 give
        // (4, 5), (4, 6) and (5, 6).
        const int32_t first = nb == a ? i + 1 : nb->firstParticle;
        for (int32_t j = first; j < nb->endParticle(); ++j) pair(i, j);
      }
    }
  }
}

// Adds the same kernel weight to both particles of a pair. The weights carry no mass and leave out
// the particle's own share; apply puts the latter in before the pass and multiplies by mass after
// it.
void sphAccumulateDensity(const Cell* firstCell, int32_t cellCount, CellList& list, const KyPsGrid& grid,
                          const VectorAccessor& positions, const FloatAccessor& densities, double radius,
                          const KyPsInteractionTable& table, PairCounts& counts) {
  const double r2 = radius * radius;
  int32_t tested = 0, interacting = 0;
  forEachPair(firstCell, cellCount, list, grid, static_cast<float>(radius), [&](int32_t i, int32_t j) {
    const float* pi = positions.at(i);
    const float* pj = positions.at(j);
    const float dx = pi[0] - pj[0], dy = pi[1] - pj[1], dz = pi[2] - pj[2];
    const float d2 = (dy * dy + dx * dx) + dz * dz;
    ++tested;
    if (static_cast<double>(d2) < r2) {
      ++interacting;
      // This table is looked up by squared distance, which saves a square root. The pressure and
      // viscosity tables of the force pass take the plain distance.
      const float w = static_cast<float>(table.getValue(static_cast<double>(d2)));
      densities[i] += w;
      densities[j] += w;
    }
  });
  counts.tested += tested;
  counts.interacting += interacting;
}

// Constants of one force pass, copied into each unit. Both scales already include the particle
// mass, and the two tables are borrowed, so they must outlive the pass.
struct ForceParameters {
  double cutoff;
  double pressureScale;
  double viscosityScale;
  double invRestDensity;
  int32_t exponent;
  double asymmetry;
  const KyPsInteractionTable* pressureTable;
  const KyPsInteractionTable* viscosityTable;
};

// Zero at rest density and, for a positive scale, negative below it and positive above. With
// exponent 2 and a scale of 10, a density 1.1 times rest gives 10 * (1.21 - 1) = 2.1.
double pressureOf(double density, const ForceParameters& k) {
  const double ratio = density * k.invRestDensity;
  const double power = k.exponent == 2 ? ratio * ratio : std::pow(ratio, static_cast<double>(k.exponent));
  return k.pressureScale * (power - 1.0);
}

// Needs finished densities that are not zero, since both pair terms divide by them. Adds to the
// forces and does not clear them first.
void sphAccumulateForce(const Cell* firstCell, int32_t cellCount, CellList& list, const KyPsGrid& grid,
                        const VectorAccessor& positions, const VectorAccessor& velocities,
                        const FloatAccessor& densities, const VectorAccessor& forces, const ForceParameters& k) {
  const double cutoff2 = k.cutoff * k.cutoff;
  // Stands in for the distance of coincident particles, so that the division by r is defined.
  // Pairs at any other distance keep their real one, however small.
  const double rmin = kSingle0p001 * k.cutoff;
  forEachPair(firstCell, cellCount, list, grid, static_cast<float>(k.cutoff), [&](int32_t i, int32_t j) {
    const float* pi = positions.at(i);
    const float* pj = positions.at(j);
    double d[3] = {static_cast<double>(pi[0]) - pj[0], static_cast<double>(pi[1]) - pj[1],
                   static_cast<double>(pi[2]) - pj[2]};
    const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Written as a negation so that a pair with a NaN distance is dropped too.
    if (!(d2 < cutoff2)) return;
    const double rhoI = densities[i];
    const double rhoJ = densities[j];
    const double s = pressureOf(rhoJ, k) + pressureOf(rhoI, k);
    double r = std::sqrt(d2);
    if (d2 == 0.0) {  // coincident: pushed apart along x
      r = rmin;
      d[0] = rmin;
    }
    // d points from j to i, so the sign of q decides the direction: a positive q pulls i towards
    // j, a negative one pushes it away.
    double q = s * k.pressureTable->getValue(r);
    if (q > 0.0) q *= k.asymmetry;  // attraction at a fraction of the repulsion's strength
    float* fi = forces.at(i);
    float* fj = forces.at(j);
    // Each side is divided by the other particle's density. The steppers divide again by the
    // particle's own density, so both accelerations end up with the size q / (rhoI * rhoJ) in
    // opposite directions.
    const double ci = -q / (rhoJ * r), cj = q / (rhoI * r);
    for (int c = 0; c < 3; ++c) {
      fi[c] += static_cast<float>(d[c] * ci);
      fj[c] += static_cast<float>(d[c] * cj);
    }
    const float* vi = velocities.at(i);
    const float* vj = velocities.at(j);
    // Acts on the velocity difference. With a positive w, if i moves 2 faster than j along x, i is
    // slowed and j is carried along, which draws their velocities together.
    const double w = k.viscosityScale * k.viscosityTable->getValue(r);
    const double wi = -w / rhoJ, wj = w / rhoI;
    for (int c = 0; c < 3; ++c) {
      const double dv = static_cast<double>(vi[c]) - vj[c];
      fi[c] += static_cast<float>(dv * wi);
      fj[c] += static_cast<float>(dv * wj);
    }
  });
}

// One unit's run of occupied cells, as both passes split them.
class CellRunWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  // Everything passed in is borrowed and must live until the pass ends. Each unit needs a cell
  // list of its own, because the walk clears and refills it for each cell.
  void setRun(const Cell* first, int32_t count, CellList* list, const KyPsGrid* onGrid, const VectorAccessor* at) {
    firstCell = first;
    cellCount = count;
    cellList = list;
    grid = onGrid;
    positions = at;
  }

 protected:
  const Cell* firstCell = nullptr;
  int32_t cellCount = 0;
  CellList* cellList = nullptr;
  const KyPsGrid* grid = nullptr;
  const VectorAccessor* positions = nullptr;
};

class AccumulateDensityWorkUnit : public CellRunWorkUnit {
 public:
  void execute() override {
    sphAccumulateDensity(firstCell, cellCount, *cellList, *grid, *positions, densities, radius, *table, counts);
  }

  // Points at the unit's own buffer or, for the last unit, at the particles' density property
  // itself.
  FloatAccessor densities;
  double radius = 0.0;
  const KyPsInteractionTable* table = nullptr;
  PairCounts counts;  // this unit's, added to the totals after the pass
};

class AccumulateForceWorkUnit : public CellRunWorkUnit {
 public:
  void execute() override {
    sphAccumulateForce(firstCell, cellCount, *cellList, *grid, *positions, *velocities, *densities, forces,
                       parameters);
  }

  // The units share these inputs and only read them, so no copies are needed.
  const VectorAccessor* velocities = nullptr;
  const FloatAccessor* densities = nullptr;
  // A private buffer except in the last unit, because a pair may reach into a cell that belongs to
  // another unit's run.
  VectorAccessor forces;
  ForceParameters parameters{};
};

}  // namespace

// ---- Response data ----

KyPsSphForce::ResponseData::ResponseData(double particleRadius) {
  // Lengths follow from the particle diameter: a radius of 0.05 gives a distance of 0.1, a squared
  // distance of 0.01 and a minimum distance of about 0.002.
  const double d = particleRadius + particleRadius;
  distance = d;
  distanceSquared = d * d;
  boundaryConstant = 100.0;
  minDistance = d * kSingle0p02;
  viscosityRadius = d;
  boundaryTable = KyPsKernelLJnm(100, d * kSingle0p001, d, 1.0, 2, 1);
  viscosityTable = KyPsKernelViscosity(100, 0.0, viscosityRadius, kSpikyNormalisation);
  maxPartAcceleration = 98.0;
  // The square of the limit above, 98 * 98, written out; the two have to change together.
  maxPartAccelerationSquared = 9604.0;
  viscosity = kSingle0p001;
  forceScale = 1.0;
}

// ---- Construction ----

KyPsSphForce::KyPsSphForce(int32_t densityPropertyIndex, double particleRadius, double smoothingRadius,
                           double restDensity, int32_t workUnitCount, int32_t maxParticles)
    : densityRadius(smoothingRadius),
      pressureRadius(smoothingRadius),
      viscosityRadius(smoothingRadius),
      boundaryDistance(particleRadius + particleRadius),
      restDensity(restDensity),
      densityPropertyIndex(densityPropertyIndex),
      workUnitCount(workUnitCount < 1 ? 1 : workUnitCount),
      maxParticles(maxParticles > 0 ? maxParticles : 0),
      responseData(particleRadius) {
  type = 1;
  // The tables are built from the radii as they are now, so a later change to a radius member
  // would not reach them.
  densityKernelTable = KyPsKernelPoly6(100, 0.0, densityRadius, kDensityNormalisation);
  pressureKernelTable = KyPsKernelDSpiky(100, 0.0, pressureRadius, kSpikyNormalisation);
  viscosityKernelTable = KyPsKernelViscosity(100, 0.0, viscosityRadius, kSpikyNormalisation);
  boundaryKernelTable = KyPsKernelLJnm(100, kSingle0p001 * boundaryDistance, boundaryDistance, 1.0, 6, 2);
  densityGradientKernelTable = KyPsKernelPoly6Gradient(100, 0.0, densityRadius, kPoly6Normalisation);
  densityLaplacianKernelTable = KyPsKernelPoly6Laplacian(100, 0.0, densityRadius, kPoly6Normalisation);
  kernels();  // the bulk float operations of the passes

  // The plain name means the constructor's parameter, which may still be below 1; the member holds
  // the clamped count.
  if (this->workUnitCount > 1) {
    if (KyFrame* frame = KyFrame::currentInstance()) threadPool = frame->getThreadPool();
    KyAssertImplementation("ky/src/KyPsSphForce", 87, threadPool.get() != nullptr,
                           "KyPsSphForce::CONSTRUCTOR: thread pool not available.\n");
    // Under a handler that returns, the force still works: on the calling thread.
    if (!threadPool) this->workUnitCount = 1;
  }
  const size_t units = static_cast<size_t>(this->workUnitCount);
  const size_t n = static_cast<size_t>(this->maxParticles);
  // One buffer fewer than there are units, since the last unit writes straight to the particles.
  // Four units and 1000 particles need 3000 floats for densities and 9000 for forces.
  unitDensityBuffers.resize((units - 1) * n);
  unitForceBuffers.resize((units - 1) * 3 * n);
  unitCellLists.resize(units);
  unitFirstCell.resize(units);
  unitCellCount.resize(units);
  workUnits.reserve(units);
}

KyPsSphForce::~KyPsSphForce() {
  delete boundarySystem;
  boundarySystem = nullptr;
  boundaryNormalIndex = -1;
  clearWorkUnits();
}

// The vector owns its units through raw pointers, so they have to be deleted before it is emptied
// or refilled.
void KyPsSphForce::clearWorkUnits() {
  for (KyPlatform::ThreadPool::WorkUnit* unit : workUnits) delete unit;
  workUnits.clear();
}

// Takes ownership of the boundary system: it is deleted here when another replaces it, or by the
// destructor.
void KyPsSphForce::setBoundary(KyParticleSystem* boundary, int32_t normalIndex) {
  if (boundary == boundarySystem) return;  // deleting it would leave the force a dangling system
  delete boundarySystem;
  boundarySystem = boundary;
  boundaryNormalIndex = normalIndex;
  // The new boundary gets its own check for particles that start within its reach.
  boundaryStartChecked = false;
}

void KyPsSphForce::setColorField(int32_t valueIndex, int32_t laplacianIndex, int32_t spareIndex,
                                 int32_t gradientIndex, double threshold, double coefficient) {
  // The parameters list the spare index before the gradient index. A value index of -1 leaves the
  // colour field off.
  colorFieldIndices[kColorValue] = valueIndex;
  colorFieldIndices[kColorLaplacian] = laplacianIndex;
  colorFieldIndices[kColorGradient] = gradientIndex;
  colorFieldIndices[kColorSpare] = spareIndex;
  colorFieldThreshold = threshold;
  colorFieldCoefficient = coefficient;
}

// ---- The split ----

bool KyPsSphForce::splitCells(const KyPsGrid::CellList& cells, int32_t particleCount, int32_t units,
                              int32_t* firstCell, int32_t* cellCount) {
  const int32_t n = static_cast<int32_t>(cells.size());
  // Cleared before the check, so a failed split leaves empty runs rather than old ones.
  for (int32_t u = 0; u < units; ++u) firstCell[u] = cellCount[u] = 0;
  const bool enough = units >= 1 && n >= units;
  KyAssertImplementation("ky/src/KyPsSphForce", 626, enough, "KyPsSph thread problem.\n");
  if (!enough) return false;
  // Cells are dealt out in order as contiguous runs. Cells holding 5, 1, 1 and 5 particles for two
  // units give a quota of 6: the first unit takes two cells, firstCell[1] becomes 2, and the last
  // unit gets the other two.
  const int32_t quota = particleCount / units;
  int32_t sum = 0, k = 0, u = 0;
  while (u < units - 1) {
    ++cellCount[u];
    sum += cells[static_cast<size_t>(k)]->particleCount;
    ++k;
    // The second test keeps one cell for each later unit. With three cells and three units, the
    // first unit stops after one cell, since the 2 cells left are fewer than 3.
    if (sum >= quota || n - k < units - u) {
      ++u;
      firstCell[u] = k;
      sum = 0;
    }
  }
  // The last unit takes what remains, so rounding in the quota loses no cell.
  cellCount[units - 1] = n - k;
  return true;
}

// Both passes ask this with the same grid and count within a step, so they agree on whether stored
// runs exist. With fewer occupied cells than units, some unit would have no cell to start from.
bool KyPsSphForce::runsOnCaller(const KyPsGrid* grid, int32_t count) const {
  // More particles than the buffers hold (the force lent to a larger system) also run in one.
  return workUnitCount == 1 || grid->getOccupiedCellList().size() < static_cast<size_t>(workUnitCount) ||
         count > maxParticles;
}

// ---- The passes ----

void KyPsSphForce::densityPass(const KyPsGrid* grid, int32_t count, const VectorAccessor& positions,
                               FloatAccessor& densities) {
  const CellList& cells = grid->getOccupiedCellList();
  PairCounts total;
  if (runsOnCaller(grid, count)) {
    lastRunCount = 1;
    // The lone run writes straight into the densities, with no buffer to clear or add.
    sphAccumulateDensity(grid->getFirstCell(), static_cast<int32_t>(cells.size()), unitCellLists[0], *grid,
                         positions, densities, densityRadius, densityKernelTable, total);
    gPsSphPairsTested = total.tested;
    gPsSphPairsInteracting = total.interacting;
    return;
  }
  const size_t n = static_cast<size_t>(maxParticles);
  // Buffers lie maxParticles apart, but only the first count entries are used, so only those are
  // cleared.
  for (int32_t u = 0; u + 1 < workUnitCount; ++u) {
    float* buffer = unitDensityBuffers.data() + static_cast<size_t>(u) * n;
    for (int32_t i = 0; i < count; ++i) buffer[i] = 0.0f;
  }
  // runsOnCaller has already ruled out fewer cells than units. The runs stay in the two arrays for
  // forcePass to read.
  if (!splitCells(cells, count, workUnitCount, unitFirstCell.data(), unitCellCount.data())) return;
  lastRunCount = workUnitCount;
  clearWorkUnits();
  for (int32_t u = 0; u < workUnitCount; ++u) {
    auto* unit = new AccumulateDensityWorkUnit();
    const size_t i = static_cast<size_t>(u);
    // The run's start is taken from the occupied list, but the walk follows the next links, so
    // both must hold the cells in the same order.
    unit->setRun(cells[static_cast<size_t>(unitFirstCell[i])], unitCellCount[i], &unitCellLists[i], grid, &positions);
    if (u + 1 < workUnitCount)
      unit->densities.loadStream(unitDensityBuffers.data() + static_cast<size_t>(u) * n, count);
    else
      unit->densities = densities;
    unit->radius = densityRadius;
    unit->table = &densityKernelTable;
    workUnits.push_back(unit);
  }
  // The totals and buffers are read straight after this call, so it has to return only once the
  // units are done.
  threadPool->execute(workUnits);
  for (KyPlatform::ThreadPool::WorkUnit* unit : workUnits) {
    const PairCounts& c = static_cast<AccumulateDensityWorkUnit*>(unit)->counts;
    total.tested += c.tested;
    total.interacting += c.interacting;
  }
  clearWorkUnits();
  gPsSphPairsTested = total.tested;
  gPsSphPairsInteracting = total.interacting;
  // The buffers are added one after another on the calling thread. The last unit's share is
  // already in place.
  for (int32_t u = 0; u + 1 < workUnitCount; ++u) {
    const float* buffer = unitDensityBuffers.data() + static_cast<size_t>(u) * n;
    if (densities.dataContiguous())
      kernels().addFloats(reinterpret_cast<float*>(densities.data), buffer, count);
    else
      stridedAdd(densities.data, densities.stride, reinterpret_cast<const char*>(buffer), 4, count);
  }
}

void KyPsSphForce::forcePass(const KyPsGrid* grid, int32_t count, const VectorAccessor& positions,
                             const VectorAccessor& velocities, const FloatAccessor& densities,
                             VectorAccessor& forces, double cutoff, double pressureScale, double viscosityScale,
                             double invRestDensity) {
  // Holds pointers to this object's tables, so the tables must not be rebuilt during the pass.
  const ForceParameters parameters{cutoff,           pressureScale,     viscosityScale,       invRestDensity,
                                   pressureExponent, pressureAssymetry, &pressureKernelTable, &viscosityKernelTable};
  const CellList& cells = grid->getOccupiedCellList();
  if (runsOnCaller(grid, count)) {
    sphAccumulateForce(grid->getFirstCell(), static_cast<int32_t>(cells.size()), unitCellLists[0], *grid, positions,
                       velocities, densities, forces, parameters);
    return;
  }
  // Three floats per particle, so one unit's buffer starts 3 * maxParticles floats after the one
  // before.
  const size_t n3 = 3 * static_cast<size_t>(maxParticles);
  for (int32_t u = 0; u + 1 < workUnitCount; ++u) {
    float* buffer = unitForceBuffers.data() + static_cast<size_t>(u) * n3;
    for (size_t i = 0; i < 3 * static_cast<size_t>(count); ++i) buffer[i] = 0.0f;
  }
  // The runs of the density pass.
  clearWorkUnits();
  // unitFirstCell and unitCellCount are valid only if the density pass of this step took the split
  // path on the same grid.
  for (int32_t u = 0; u < workUnitCount; ++u) {
    auto* unit = new AccumulateForceWorkUnit();
    const size_t i = static_cast<size_t>(u);
    unit->setRun(cells[static_cast<size_t>(unitFirstCell[i])], unitCellCount[i], &unitCellLists[i], grid, &positions);
    unit->velocities = &velocities;
    unit->densities = &densities;
    if (u + 1 < workUnitCount) {
      unit->forces.loadStream(unitForceBuffers.data() + static_cast<size_t>(u) * n3, count);
      // Vectors are packed as three 4-byte floats. The stride has to match the cleared range of 3
      // * count floats above.
      unit->forces.size = unit->forces.stride = 12;
    } else {
      // The last unit adds onto forces that already hold gravity; the buffers started from zero,
      // so gravity is not added again.
      unit->forces = forces;
    }
    unit->parameters = parameters;
    workUnits.push_back(unit);
  }
  threadPool->execute(workUnits);
  clearWorkUnits();
  for (int32_t u = 0; u + 1 < workUnitCount; ++u) {
    VectorAccessor buffer;
    buffer.loadStream(unitForceBuffers.data() + static_cast<size_t>(u) * n3, count);
    // The same packing as the units wrote with; another stride would mix up components and
    // particles.
    buffer.size = buffer.stride = 12;
    forces.add(&buffer, count);
  }
}

// Time for sound to cross 0.3 of the smoothing radius. An exponent of 2, a gas constant of 500 and
// a rest density of 1000 give c2 = 1, so a radius of 0.1 allows 0.03 s. A c2 that is not positive
// gives infinity, and apply then has nothing to warn of.
double KyPsSphForce::getStableTimeStep() const {
  // The pressure law's speed of sound, with the density as this force sums it.
  const double c2 = pressureExponent * gasConstant / restDensity;
  return c2 > 0.0 ? 0.3 * densityRadius / std::sqrt(c2) : std::numeric_limits<double>::infinity();
}

// The order matters: gravity and the pair terms read densities that must already be summed and
// scaled by mass. Results are added to the forces the particles already hold.
void KyPsSphForce::apply(KyParticleSystem* ps) {
  const int32_t n = ps->getParticleCount();
  if (n <= 0) return;
  // A particle weighs at least its own kernel: without mass (a zero particle radius), kernel (a
  // zero smoothing radius) or rest density there is no density to divide by, and every pair term
  // and the steppers' division by the density would be 0 / 0. Such particles feel nothing of each
  // other, as the law has it in that limit: they fall freely.
  const double selfDensity =
      static_cast<double>(particleMass(ps)) * static_cast<float>(densityKernelTable.getValue(0.0));
  // The negated tests send NaN to free fall as well, along with zero, negative and infinite
  // values.
  if (!(selfDensity > 0.0 && std::isfinite(selfDensity)) || !(restDensity > 0.0 && std::isfinite(restDensity))) {
    applyFreeFall(ps, n);
    return;
  }
  if (!stepBoundWarned) {
    const KyFrame* frame = KyFrame::currentInstance();
    // Without a frame the step counts as 0, which is never beyond the bound, so no warning
    // appears.
    const double dt = frame ? frame->getTimeStep() : 0.0;
    const double stable = getStableTimeStep();
    if (dt > stable) {
      stepBoundWarned = true;
      LogWarn("KyPsSphForce::apply: a step of %g s is beyond this fluid's stable step of %g s (0.3 x smoothing radius "
              "/ speed of sound, from the gas constant %g): it will gain energy and leave its container. Use a "
              "smaller frame step or gas constant.\n",
              dt, stable, gasConstant);
    }
  }
  const KyPsGrid* grid = ps->getGrid();
  if (!grid) {
    LogDebug("KyPsSphForce::apply: particle system has no grid.\n");
    return;
  }
  VectorAccessor positions, forces, velocities;
  FloatAccessor densities;
  ps->getParticlePosition(&positions, 0);
  ps->getParticleForce(&forces, 0);
  ps->getParticleVelocity(&velocities, 0);
  densities.loadAt(*ps->getPropertyData(densityPropertyIndex), 0);
  gPsSphPairsTested = 0;
  gPsSphPairsInteracting = 0;

  // Every particle counts itself: W(0).
  const float self = static_cast<float>(densityKernelTable.getValue(0.0));
  // Replaces last step's densities. The pair walk never pairs a particle with itself, so its own
  // weight has to be put in here.
  for (int32_t i = 0; i < n; ++i) densities[i] = self;
  densityPass(grid, n, positions, densities);

  // Particle 0's mass stands for all of them, which lets the finished sums be scaled in one go: a
  // sum of 500 and a mass of 2 give 1000.
  const float m = ps->getParticleMassValue(0);
  if (densities.dataContiguous())
    kernels().scaleFloats(reinterpret_cast<float*>(densities.data), m, n);
  else
    for (int32_t i = 0; i < n; ++i) densities[i] *= m;

  // Forces are kept per unit of volume: gravity is multiplied by the density here, and the
  // steppers' division by it gives plain gravity back.
  for (int32_t i = 0; i < n; ++i) {
    float* f = forces.at(i);
    const double rho = densities[i];
    for (int c = 0; c < 3; ++c) f[c] = static_cast<float>(rho * gravity[c]) + f[c];
  }

  // One walk serves both pair terms, so it searches with the larger of the two radii.
  const double cutoff = viscosityRadius > pressureRadius ? viscosityRadius : pressureRadius;
  const double pressureScale = static_cast<double>(m) * gasConstant;
  const double viscosityScale = static_cast<double>(m) * viscosityConstant;

  const bool colorField = colorFieldIndices[kColorValue] != -1;
  auto validProperty = [&](int32_t index) { return index >= 0 && index < ps->getPropertyCount(); };
  if (colorField) {
    // Slots without a valid property are passed over. The others are cleared so that last step's
    // values cannot enter the surface term below.
    for (int slot = kColorValue; slot <= kColorGradient; ++slot)
      if (validProperty(colorFieldIndices[slot])) ps->getPropertyData(colorFieldIndices[slot])->setTo0(0, n);
  }

  // The check at the top has already ruled out a rest density of zero.
  const double invRestDensity = 1.0 / restDensity;
  forcePass(grid, n, positions, velocities, densities, forces, cutoff, pressureScale, viscosityScale,
            invRestDensity);

  // The surface term: nothing unless a host fills the colour field between the passes.
  if (colorField && validProperty(colorFieldIndices[kColorLaplacian]) &&
      validProperty(colorFieldIndices[kColorGradient])) {
    FloatAccessor laplacian;
    VectorAccessor gradient;
    laplacian.loadAt(*ps->getPropertyData(colorFieldIndices[kColorLaplacian]), 0);
    gradient.loadAt(*ps->getPropertyData(colorFieldIndices[kColorGradient]), 0);
    const double t2 = colorFieldThreshold * colorFieldThreshold;
    for (int32_t i = 0; i < n; ++i) {
      const float* g = gradient.at(i);
      const float g2 = (g[0] * g[0] + g[1] * g[1]) + g[2] * g[2];
      // Compares squares to save a root; a gradient at or below the threshold, or a NaN, gives no
      // force.
      if (!(static_cast<double>(g2) > t2)) continue;
      // Dividing by the gradient's length leaves only its direction. A gradient of (2, 0, 0), a
      // Laplacian of -3 and a coefficient of 0.5 give k = 0.75 and a force of 1.5 along x. The
      // small addend keeps the divisor away from zero.
      const double k = -static_cast<double>(laplacian[i]) * colorFieldCoefficient /
                       (std::sqrt(static_cast<double>(g2)) + 9.99999993922529e-09);
      float* f = forces.at(i);
      for (int c = 0; c < 3; ++c) f[c] += static_cast<float>(g[c] * k);
    }
  }

  if (boundarySystem) applyBoundaryForce(ps);
  if (printStats) printStatistics(ps, cutoff);
}

// Returning 0 makes the self density zero, which sends apply to free fall instead of using an old
// density as a mass.
float KyPsSphForce::particleMass(const KyParticleSystem* ps) const {
  // Without a constant mass the base reads the mass property, which here holds the densities.
  if (!ps->isParticleMassFixed() && ps->getMassPropIndex() == densityPropertyIndex) return 0.0f;
  return ps->getParticleMassValue(0);
}

// Replaces both passes for the step: it writes one uniform density, adds gravity to match and
// still applies the boundary.
void KyPsSphForce::applyFreeFall(KyParticleSystem* ps, int32_t n) {
  if (!densityLessWarned) {
    densityLessWarned = true;
    LogWarn("KyPsSphForce::apply: particles of mass %g with a smoothing radius of %g and a rest density of %g have no "
            "density: they fall freely, without pressure or viscosity.\n",
            static_cast<double>(particleMass(ps)), densityRadius, restDensity);
  }
  VectorAccessor forces;
  FloatAccessor densities;
  ps->getParticleForce(&forces, 0);
  densities.loadAt(*ps->getPropertyData(densityPropertyIndex), 0);
  // The steppers divide the force by this density: any positive one gives gravity's acceleration.
  const float rho = restDensity > 0.0 && std::isfinite(restDensity) ? static_cast<float>(restDensity) : 1.0f;
  for (int32_t i = 0; i < n; ++i) {
    densities[i] = rho;
    float* f = forces.at(i);
    // With a density of 1000 and gravity of -10 this adds -10000, which the steppers' division
    // turns back into -10.
    for (int c = 0; c < 3; ++c) f[c] = static_cast<float>(static_cast<double>(rho) * gravity[c]) + f[c];
  }
  // No pairs were visited, so an earlier step's counts must not remain.
  gPsSphPairsTested = 0;
  gPsSphPairsInteracting = 0;
  if (boundarySystem) applyBoundaryForce(ps);
}

// ---- Boundary ----

template <class Visit>
void KyPsSphForce::visitBoundaryCells(KyParticleSystem* ps, Visit visit) {
  // Hands the visitor candidate pairs, boundary index first and fluid index second. Cells are only
  // roughly near each other, so the visitor has to test the distance itself.
  KyParticleSystem* boundary = boundarySystem;
  if (!boundary || ps->getParticleCount() <= 0) return;
  const KyPsGrid* grid = ps->getGrid();
  const KyPsGrid* boundaryGrid = boundary->getGrid();
  if (!grid || !boundaryGrid) {
    LogDebug("KyPsSphForce::apply: particle system has no grid.\n");
    return;
  }
  // Borrows the first unit's list as scratch space, so this must not overlap with a running pass.
  CellList& list = unitCellLists[0];
  // The search starts from one point per boundary cell and not from each particle, so the cell
  // size is added to the reach: 0.2 and 0.1 give 0.3.
  const float radius = static_cast<float>(static_cast<double>(boundaryGrid->getCellSize()) + boundaryDistance);
  for (const Cell* k = boundaryGrid->getFirstCell(); k; k = k->next) {
    list.clear();
    float centre[3];
    boundaryGrid->getCellPos(k, centre);
    grid->getProximityCell(centre, radius, list);
    for (size_t o = 0; o < list.size(); ++o) {
      const Cell* c = list[o];
      for (int32_t b = k->firstParticle; b < k->endParticle(); ++b)
        for (int32_t f = c->firstParticle; f < c->endParticle(); ++f) visit(b, f);
    }
  }
}

void KyPsSphForce::applyBoundaryForce(KyParticleSystem* ps) {
  if (!boundarySystem) return;
  // The normals are read from this property, so without it there is no direction to push in.
  if (boundaryNormalIndex < 0 || boundaryNormalIndex >= boundarySystem->getPropertyCount()) {
    LogDebug("KyPsSphForce::applyBoundaryForce: boundary normal property %d does not exist.\n", boundaryNormalIndex);
    return;
  }
  VectorAccessor boundaryPositions, normals, positions, velocities, forces;
  boundarySystem->getParticlePosition(&boundaryPositions, 0);
  normals.loadAt(*boundarySystem->getPropertyData(boundaryNormalIndex), 0);
  ps->getParticlePosition(&positions, 0);
  ps->getParticleVelocity(&velocities, 0);
  ps->getParticleForce(&forces, 0);
  const double s2 = boundaryDistance * boundaryDistance;
  // The law grows without bound at close range: a push that would carry a particle beyond the
  // boundary's reach within one step is cut to the largest that does not (per unit of mass).
  // The cut is per wall particle: bounding their sum as well lets the fluid's pressure push
  // particles through the wall.
  const KyFrame* frame = KyFrame::currentInstance();
  const double dt = frame ? frame->getTimeStep() : 0.0;
  // A reach of 0.1 and a step of 0.01 s give a limit of 1000 per unit of mass. With no step the
  // limit is infinite and the min below leaves the push as it is.
  const double limitPerMass = dt > 0.0 ? boundaryDistance / (dt * dt) : std::numeric_limits<double>::infinity();
  const int32_t n = ps->getParticleCount();
  bool inside = false;
  visitBoundaryCells(ps, [&](int32_t b, int32_t f) {
    const float* pb = boundaryPositions.at(b);
    const float* pf = positions.at(f);
    const double dx = static_cast<double>(pb[0]) - pf[0], dy = static_cast<double>(pb[1]) - pf[1],
                 dz = static_cast<double>(pb[2]) - pf[2];
    const double d2 = dx * dx + dy * dy + dz * dz;
    // Skips coincident pairs, pairs at or beyond the reach, and NaN distances.
    if (!(d2 > 0.0 && d2 < s2)) return;
    inside = true;
    // The push follows the wall particle's normal, not the line between the two particles.
    const float* nb = normals.at(b);
    const double limit = limitPerMass * static_cast<double>(ps->getParticleMassValue(f));
    const double k = std::min(boundaryKernelTable.getValue(d2) * boundaryConstant, limit);
    float* force = forces.at(f);
    for (int c = 0; c < 3; ++c) force[c] += static_cast<float>(nb[c] * k);
    // The motion along the normal goes, approaching or receding.
    float* v = velocities.at(f);
    // Needs a normal of unit length to remove exactly the normal part: v = (1, -2, 0) and nb = (0,
    // 1, 0) give e = -2 and leave (1, 0, 0). The velocity changes in place, so the next wall
    // particle sees the reduced one.
    const float e = (v[1] * nb[1] + v[0] * nb[0]) + v[2] * nb[2];
    for (int c = 0; c < 3; ++c) v[c] = v[c] - e * nb[c];
  });
  // Checked once per boundary, on the first call that gets here with particles; setBoundary arms
  // it again.
  if (!boundaryStartChecked && n > 0) {
    boundaryStartChecked = true;
    if (inside)
      LogWarn("KyPsSphForce::applyBoundaryForce: particles start within the boundary's reach (%g); their push is "
              "bounded.\n",
              boundaryDistance);
  }
}

// Adds the wall particles' mass times W to the fluid densities. That fits densities already scaled
// by mass; added before the scaling, this share would be multiplied by a mass twice. apply
// overwrites the densities at its start, so the addition lasts no longer than that.
void KyPsSphForce::applyBoundaryDensity(KyParticleSystem* ps) {
  if (!boundarySystem) return;
  VectorAccessor boundaryPositions, positions;
  FloatAccessor densities;
  boundarySystem->getParticlePosition(&boundaryPositions, 0);
  ps->getParticlePosition(&positions, 0);
  densities.loadAt(*ps->getPropertyData(densityPropertyIndex), 0);
  const double s2 = boundaryDistance * boundaryDistance;
  // The first boundary particle's mass is used for the whole wall.
  const double mass = boundarySystem->getParticleMassValue(0);
  visitBoundaryCells(ps, [&](int32_t b, int32_t f) {
    const float* pb = boundaryPositions.at(b);
    const float* pf = positions.at(f);
    const float dx = pb[0] - pf[0], dy = pb[1] - pf[1], dz = pb[2] - pf[2];
    const float d2 = (dy * dy + dx * dx) + dz * dz;
    // A coincident pair counts here, unlike in applyBoundaryForce, because W(0) is defined and no
    // direction is needed.
    if (static_cast<double>(d2) < s2)
      densities[f] += static_cast<float>(mass * densityKernelTable.getValue(static_cast<double>(d2)));
  });
}

// ---- Diagnostics ----

void KyPsSphForce::printStatistics(KyParticleSystem* ps, double cutoff) const {
  // Must be above zero, as the averages and the per-particle count divide by it; apply returns
  // early for an empty system.
  const int32_t n = ps->getParticleCount();
  VectorAccessor forces, velocities;
  FloatAccessor densities;
  ps->getParticleForce(&forces, 0);
  ps->getParticleVelocity(&velocities, 0);
  densities.loadAt(*ps->getPropertyData(densityPropertyIndex), 0);
  double force = 0.0, velocity = 0.0, density = 0.0, minDensity = 1e10, maxDensity = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const float* f = forces.at(i);
    const float* v = velocities.at(i);
    force += std::sqrt((f[0] * f[0] + f[1] * f[1]) + f[2] * f[2]);
    velocity += std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    const double rho = densities[i];
    density += rho;
    if (rho < minDensity) minDensity = rho;
    if (rho > maxDensity) maxDensity = rho;
  }
  std::printf("force=%g, velocity=%g, density=%g (rest=%g)\n", force / n, velocity / n, density / n, restDensity);
  std::printf("mindensity=%g, maxdensity=%g\n", minDensity, maxDensity);
  // With no tested pairs the ratio is given as 0 instead of dividing by zero.
  const double ratio = gPsSphPairsTested > 0 ? static_cast<double>(gPsSphPairsInteracting) / gPsSphPairsTested : 0.0;
  // The per-particle figure is an integer division: 2500 pairs over 1000 particles print as 2. A
  // pair counts once although it acts on two particles.
  std::printf("pairs: tested=%d, interacting=%d (%g) perParticle=%d \ncutOff=%.2f, gridSize=%g\n", gPsSphPairsTested,
              gPsSphPairsInteracting, ratio, gPsSphPairsInteracting / n, cutoff,
              static_cast<double>(ps->getGrid()->getCellSize()));
}

void KyPsSphForce::printDensity(KyParticleSystem* ps) {
  FloatAccessor densities;
  densities.loadAt(*ps->getPropertyData(densityPropertyIndex), 0);
  const int32_t n = ps->getParticleCount();
  for (int32_t i = 0; i < n; ++i) {
    // Breaks the line before values 0, 9, 18 and so on, giving nine to a row after a leading blank
    // line.
    if (i % 9 == 0) std::printf("\n");
    std::printf("%.2f ", static_cast<double>(densities[i]));
  }
  std::printf("\n");
}

}  // namespace Ky
