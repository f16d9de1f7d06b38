#pragma once
// What the Ps pair routines read of a particle grid: positions and radii in place, and the
// contact record they write.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsGrid.h"
#include "ZancContact.h"
#include "ZancPs.h"

namespace ZancPsDetail {

// How far beyond touching a particle meets a shape, the one rule of every particle pair routine
// (the parts' is ZancModelGetReachAABB): the contact tolerance and the way the particle goes within
// the step (KyParticleSystem::travelInStep), so one that would cross a thin shape within the step
// has its contact before it does.
inline double reach(double tolerance, double travel) { return tolerance + travel; }

// The longest way one of the grid's particles goes within the step.
inline double travelOf(const Ky::KyPsGrid* grid) {
  const Ky::KyParticleSystem* system = grid ? grid->getParticleSystem() : nullptr;
  return system ? system->getCollisionTravel() : 0.0;
}

// The grid's reach, its particles' longest: the margin of their model's box and of the cells the
// pair routines visit.
inline double gridReach(const Ky::KyPsGrid* grid, double tolerance) { return reach(tolerance, travelOf(grid)); }

// How far past a cell's box the spheres of its particles reach, before the reach: a cell, which
// the searches give grains up to a cell across, or the largest radius of wider grains.
inline double cellSpan(const Ky::KyPsGrid* grid) {
  return std::max(static_cast<double>(grid->getCellSize()), static_cast<double>(grid->getLargestParticleRadius()));
}

// Positions (stride 0 for one shared value) and radii: the common radius, else the particle's
// entry; 0 when the system has neither. With the step the system is about to take, also how far
// each particle goes within it; for a system that has already moved them, the points it has them
// sought from and the way on from there.
struct Particles {
  Ky::VectorAccessor positions;
  Ky::FloatAccessor radii;
  Ky::VectorAccessor velocities, forces;
  Ky::FloatAccessor masses;
  float common = 0.0f;
  bool hasRadii = false;
  float step = 0.0f;  // 0: no travel counted
  bool hasForces = false;
  Ky::VectorAccessor searched;  // where a system that has already moved them has them sought
  bool fromSearch = false;

  explicit Particles(const Ky::KyParticleSystem* system) {
    common = system->getParticleRadiusCommon();
    hasRadii = common == 0.0f && system->containsParticleRadiusProp();
    if (hasRadii) system->getParticleRadius(&radii, 0);
    system->getParticlePosition(&positions, 0);
    if (system->getContactSearchPositionIndex() >= 0) {
      system->getContactSearchPosition(&searched, 0);
      fromSearch = searched.data != nullptr;
      return;
    }
    step = static_cast<float>(system->getCollisionStep());
    if (step > 0.0f) {
      system->getParticleVelocity(&velocities, 0);
      if (!velocities.data) step = 0.0f;
      system->getParticleForce(&forces, 0);
      system->getParticleMass(&masses, 0);
      hasForces = forces.data && masses.data;
    }
  }
  const float* position(int32_t i) const { return fromSearch ? searched.at(i) : positions.at(i); }
  float radius(int32_t i) const {
    if (common != 0.0f) return common;
    return hasRadii ? radii[i] : 0.0f;
  }
  double travel(int32_t i) const {
    if (fromSearch) {  // the way on from the search point
      const float* a = searched.at(i);
      const float* b = positions.at(i);
      const double d[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
      return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    if (step == 0.0f) return 0.0;
    return Ky::KyParticleSystem::travelInStep(velocities.at(i), hasForces ? forces.at(i) : nullptr,
                                              hasForces ? masses[i] : 0.0f, step);
  }
  // Particle i's reach beyond touching, by the rule above.
  double reach(int32_t i, double tolerance) const { return ZancPsDetail::reach(tolerance, travel(i)); }
};

inline Ky::KyPsGrid* gridOf(const ZancModelPair* pair) {
  return reinterpret_cast<const ZancPs*>(pair->model[0]->geometry)->grid;
}

inline void writeContact(ZancContact& c, const double position[3], const double normal[3], double depth,
                         uint16_t features, int32_t particle, int32_t second) {
  for (int k = 0; k < 3; ++k) {
    c.position[k] = position[k];
    c.normal[k] = normal[k];
  }
  c.separation = depth;
  c.volume = 0.0;
  c.dimension0 = static_cast<uint8_t>(features & 0xFF);
  c.dimension1 = static_cast<uint8_t>(features >> 8);
  c.surfaceIndex = 1;
  c.index1 = particle;
  c.index2 = second;
  c.model0 = c.model1 = nullptr;
  c.pair = nullptr;
}

inline void resetResult(ZancIntersectResult* result) {
  result->contactCount = 0;
  result->groupCount = 0;
  result->contactsNormal[0] = result->contactsNormal[1] = result->contactsNormal[2] = 0.0;
}

}  // namespace ZancPsDetail
