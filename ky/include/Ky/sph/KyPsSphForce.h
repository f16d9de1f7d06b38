#pragma once
// The smoothed-particle-hydrodynamics force. Each apply computes every particle's density from
// its neighbours, then adds gravity, pressure, viscosity, an optional surface term and the
// repulsion of a boundary particle system. Both neighbour passes visit every unordered pair of
// nearby particles once, through the grid's occupied cells, and read tabulated kernels only. A
// pass may be split into runs of consecutive cells, one work unit each on the frame's pool; every
// unit but the last writes private buffers, merged after the pass, so no lock is needed.
#include <cstdint>
#include <vector>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/particles/KyPsAccessors.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/particles/KyPsGrid.h"
#include "Ky/particles/KyPsInteractionTable.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyRefCount.h"
#include "KyPlatform/ThreadPool.h"

namespace Ky {

class KyParticleSystem;

// Pairs tested and pairs within the density radius in the last density pass of any SPH force.
extern KY_CORE_API int32_t gPsSphPairsTested;
extern KY_CORE_API int32_t gPsSphPairsInteracting;

class KY_CORE_API KyPsSphForce : public KyPsForce {
  KY_DECLARE_CLASS_TYPE(KyPsSphForce, 347)

 public:
  // What SPH particles do against rigid parts: a repulsion read from a table over squared
  // distance, a viscous drag along the surface, both limited for light parts.
  class KY_CORE_API ResponseData {
   public:
    explicit ResponseData(double particleRadius);

    void setMaxPartAcceleration(double a) {
      maxPartAcceleration = a;
      maxPartAccelerationSquared = a * a;
    }
    void setViscosity(double v) { viscosity = v; }
    void setForceScale(double s) { forceScale = s; }

    double distance;  // twice the particle radius
    double distanceSquared;
    double boundaryConstant;
    double minDistance;
    double viscosityRadius;
    KyPsInteractionTable boundaryTable;   // over squared distance, up to distance^2
    KyPsInteractionTable viscosityTable;  // over distance, up to viscosityRadius
    double maxPartAcceleration;
    double maxPartAccelerationSquared;
    double viscosity;
    double forceScale;
  };

  void apply(KyParticleSystem* ps) override;
  // The boundary system's repulsion on the particles of ps; apply calls it when there is one.
  void applyBoundaryForce(KyParticleSystem* ps);
  // Adds the boundary particles' share to the densities of ps (not called by apply).
  void applyBoundaryDensity(KyParticleSystem* ps);
  // The densities of ps on stdout, nine to a line.
  void printDensity(KyParticleSystem* ps);

  // The fluid moves by explicit steps. A step is stable up to about 0.3 * smoothing radius / c,
  // with c = sqrt(pressureExponent * gasConstant / restDensity) the fluid's speed of sound: with
  // the defaults (c about 7 m/s), particle radius 0.025 m and smoothing radius 0.1 m, water stays
  // in a tank of boxes at 1/130 s and leaves it at 1/120 s. The gas constant trades step against
  // compression: the water compresses under its own weight by about g * depth / (0.7 c^2), 10 %
  // at the foot of a 0.35 m pool with the defaults, 5 % at 24,000 (stable step 1/365 s); at 1/60 s
  // it takes a gas constant of 10 to 30, and the water then sits at 2.5 to 3 times its rest density.
  // At rest density particles sit about two radii apart, but a pool stands lower than that
  // spacing gives, by about 1 cm per face at these radii: the layers at the floor, the walls of
  // parts and the surface lack neighbours on one side and pack closer (20 % lower in a
  // 0.5 x 0.25 m tank, 10 % in a 1 x 0.45 m one). The first apply at a step beyond the stable
  // one warns once.
  void setGasConstant(double k) { gasConstant = k; }
  // 0.3 * smoothing radius / c, c as above: the longest step this fluid holds.
  double getStableTimeStep() const;
  double getGasConstant() const { return gasConstant; }
  void setRestDensity(double rho) { restDensity = rho; }
  double getRestDensity() const { return restDensity; }
  void setViscosityConstant(double mu) { viscosityConstant = mu; }
  double getViscosityConstant() const { return viscosityConstant; }
  void setPressureAssymetry(double a) { pressureAssymetry = a; }
  double getPressureAssymetry() const { return pressureAssymetry; }
  // Also the response data's boundary constant.
  void setBoundaryConstant(double k) {
    boundaryConstant = k;
    responseData.boundaryConstant = k;
  }
  double getBoundaryConstant() const { return boundaryConstant; }
  void setGravity(const double* g) {
    for (int k = 0; k < 3; ++k) gravity[k] = g[k];
  }
  double* getGravity() { return gravity; }
  void setPrintStats(bool print) { printStats = print; }
  bool getPrintStats() const { return printStats; }

  // The force owns its boundary system: a new one (or null) deletes the one held; the one held
  // changes nothing. normalIndex is the boundary's three-float property of inward normals.
  void setBoundary(KyParticleSystem* boundary, int32_t normalIndex);
  KyParticleSystem* getBoundary() const { return boundarySystem; }
  int32_t getBoundaryNormalIndex() const { return boundaryNormalIndex; }

  // Property indices of the colour value, its Laplacian, the spare slot and the gradient; a value
  // index of -1 switches the surface term off.
  void setColorField(int32_t valueIndex, int32_t laplacianIndex, int32_t spareIndex, int32_t gradientIndex,
                     double threshold, double coefficient);
  enum ColorFieldSlot { kColorValue = 0, kColorLaplacian = 1, kColorGradient = 2, kColorSpare = 3 };
  int32_t getColorFieldIndex(ColorFieldSlot slot) const { return colorFieldIndices[slot]; }
  double getColorFieldThreshold() const { return colorFieldThreshold; }
  double getColorFieldCoefficient() const { return colorFieldCoefficient; }

  // Copies of another table; the radii (cut-offs) stay.
  void setDensityKernelTable(const KyPsInteractionTable* table) { densityKernelTable.copyFrom(table); }
  void setPressureKernelTable(const KyPsInteractionTable* table) { pressureKernelTable.copyFrom(table); }
  void setViscosityKernelTable(const KyPsInteractionTable* table) { viscosityKernelTable.copyFrom(table); }
  void setDensityGradientKernelTable(const KyPsInteractionTable* table) { densityGradientKernelTable.copyFrom(table); }
  void setDensityLaplacianKernelTable(const KyPsInteractionTable* table) {
    densityLaplacianKernelTable.copyFrom(table);
  }
  const KyPsInteractionTable& getDensityKernelTable() const { return densityKernelTable; }
  const KyPsInteractionTable& getPressureKernelTable() const { return pressureKernelTable; }
  const KyPsInteractionTable& getViscosityKernelTable() const { return viscosityKernelTable; }
  const KyPsInteractionTable& getBoundaryKernelTable() const { return boundaryKernelTable; }
  const KyPsInteractionTable& getDensityGradientKernelTable() const { return densityGradientKernelTable; }
  const KyPsInteractionTable& getDensityLaplacianKernelTable() const { return densityLaplacianKernelTable; }

  ResponseData* getResponseData() { return &responseData; }
  const ResponseData* getResponseData() const { return &responseData; }

  double getDensityRadius() const { return densityRadius; }
  double getPressureRadius() const { return pressureRadius; }
  double getViscosityRadius() const { return viscosityRadius; }
  double getBoundaryDistance() const { return boundaryDistance; }
  int32_t getPressureExponent() const { return pressureExponent; }
  int32_t getDensityPropertyIndex() const { return densityPropertyIndex; }
  int32_t getWorkUnitCount() const { return workUnitCount; }
  int32_t getMaxParticles() const { return maxParticles; }
  KyPlatform::ThreadPool* getThreadPool() const { return threadPool.get(); }
  // The runs of the last split pass, and how many runs the last pass used (1: on the caller).
  int32_t getUnitFirstCell(int32_t u) const { return unitFirstCell[static_cast<size_t>(u)]; }
  int32_t getUnitCellCount(int32_t u) const { return unitCellCount[static_cast<size_t>(u)]; }
  int32_t getLastRunCount() const { return lastRunCount; }

  // Splits the occupied cells into `units` runs of consecutive cells balancing particles: a run
  // closes once it holds particleCount / units particles, or when the cells left are just enough
  // for one per unit still to start; the last takes the rest. False (with the assertion) when the
  // split fails, which needs fewer cells than units.
  static bool splitCells(const KyPsGrid::CellList& cells, int32_t particleCount, int32_t units, int32_t* firstCell,
                         int32_t* cellCount);

 protected:
  // maxParticles sizes the private buffers: apply never runs on more particles. More than one
  // unit needs the frame's pool; without a frame the force asserts and runs on one unit.
  KyPsSphForce(int32_t densityPropertyIndex, double particleRadius, double smoothingRadius, double restDensity,
               int32_t workUnitCount, int32_t maxParticles);
  ~KyPsSphForce() override;
  KyPsSphForce(const KyPsSphForce&) = delete;
  KyPsSphForce& operator=(const KyPsSphForce&) = delete;
  friend class KySphParticleSystem;

 private:
  void clearWorkUnits();
  // One run on the caller's thread, or false when the pass is to be split.
  bool runsOnCaller(const KyPsGrid* grid, int32_t count) const;
  void densityPass(const KyPsGrid* grid, int32_t count, const VectorAccessor& positions, FloatAccessor& densities);
  void forcePass(const KyPsGrid* grid, int32_t count, const VectorAccessor& positions,
                 const VectorAccessor& velocities, const FloatAccessor& densities, VectorAccessor& forces,
                 double cutoff, double pressureScale, double viscosityScale, double invRestDensity);
  void printStatistics(KyParticleSystem* ps, double cutoff) const;
  // The particles' constant mass; 0 when the system has none.
  float particleMass(const KyParticleSystem* ps) const;
  // Gravity alone, for particles that have no density.
  void applyFreeFall(KyParticleSystem* ps, int32_t n);
  // The occupied cells of the boundary's grid with the cells of ps's grid near each.
  template <class Visit>
  void visitBoundaryCells(KyParticleSystem* ps, Visit visit);

  KyPsInteractionTable densityKernelTable;
  KyPsInteractionTable pressureKernelTable;
  KyPsInteractionTable viscosityKernelTable;
  KyPsInteractionTable boundaryKernelTable;
  double densityRadius;
  KyPsInteractionTable densityGradientKernelTable;
  KyPsInteractionTable densityLaplacianKernelTable;
  double pressureRadius;
  double viscosityRadius;
  double boundaryDistance;
  double gasConstant = 10000.0;
  double restDensity;
  double viscosityConstant = 40.0;
  double boundaryConstant = 100.0;
  int32_t pressureExponent = 5;
  double pressureAssymetry = 0.5;
  double gravity[3] = {0.0, 0.0, static_cast<double>(-9.8f)};
  int32_t densityPropertyIndex;
  // Held, so a frame that replaces its pool leaves this one alive.
  KySmartPtr<KyPlatform::ThreadPool> threadPool;
  int32_t workUnitCount;
  int32_t maxParticles;
  KyArray<KyPsGrid::CellList> unitCellLists;
  KyArray<float> unitDensityBuffers;  // units - 1 blocks of maxParticles floats
  KyArray<float> unitForceBuffers;    // units - 1 blocks of 3 maxParticles floats
  KyParticleSystem* boundarySystem = nullptr;
  int32_t boundaryNormalIndex = -1;
  bool boundaryStartChecked = false;  // the first boundary pass looked for particles within reach
  bool stepBoundWarned = false;       // a step beyond the stable one was reported
  bool densityLessWarned = false;     // particles without density were reported
  bool printStats = false;
  int32_t colorFieldIndices[4] = {-1, -1, -1, -1};
  double colorFieldThreshold = 0.0;
  double colorFieldCoefficient = 0.0;
  ResponseData responseData;
  std::vector<KyPlatform::ThreadPool::WorkUnit*> workUnits;
  KyArray<int32_t> unitFirstCell;
  KyArray<int32_t> unitCellCount;
  int32_t lastRunCount = 0;
};

}  // namespace Ky
