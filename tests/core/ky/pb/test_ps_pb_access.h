/*
 * Stateless static forwarders into a particle system that the caller passes in, so a test can run
 * one pass at a time, look at the work units in between, or put the scalar and lane corrections
 * over the same range of constraints; the order of the calls is the caller's to keep.
 */
#pragma once
// Reaches the position-based system's step passes, so tests can drive them on hand-made input.
#include <vector>

#include "Ky/pb/KyPsPBParticleSystem.h"
#include "Ky/pb/KyPsPBProjectionWorkUnit.h"

namespace Ky {

class KyPsPBParticleSystemTestAccess {
 public:
  using ParticleKeyView = KyStructuredArrays::SingleDataAccessor<KyPsPBParticleSystem::ParticleKey>;

  static void resizeUnits(KyPsPBParticleSystem& s) { s._resizeWorkUnitArrays(); }
  static void fill(KyPsPBParticleSystem& s) { s._fillProjectionWorkUnits(); }
  static void solve(KyPsPBParticleSystem& s) { s._solveConstraints(); }
  static void integrate(KyPsPBParticleSystem& s) { s._integrate(); }
  static void referenceDirection(KyPsPBParticleSystem& s) { s._calculateRefAccelerationDir(); }
  // Refers to the system's own list, not a copy: it shows later changes and must not be used after
  // the system is gone.
  static const std::vector<ProjectionWorkUnit*>& units(const KyPsPBParticleSystem& s) { return s.projectionUnits; }
  static const std::vector<MergeProjectionWorkUnit*>& mergeUnits(const KyPsPBParticleSystem& s) {
    return s.mergeUnits;
  }
  static void scalarPass(const KyPsPBParticleSystem& s, const ConstraintContainer& c, uint64_t first, uint64_t last,
                         int iteration) {
    s._applyConstraintCorrections(&c, first, last, iteration);
  }
  // Unlike scalarPass this needs a mutable container, because the pass sizes the lane arrays kept
  // in it.
  static void lanePass(const KyPsPBParticleSystem& s, ConstraintContainer& c, uint64_t first, uint64_t last,
                       int iteration, bool useExpLog) {
    s._applyConstraintCorrectionsSIMD(&c, first, last, iteration, useExpLog);
  }
  // The fill's own particle contacts, which share one contact law.
  static void contactLanes(const KyPsPBParticleSystem& s, ConstraintContainer& c, uint64_t first, uint64_t last,
                           int iteration, bool useExpLog) {
    s._applyContactLanes(&c, first, last, iteration, useExpLog);
  }
  static ParticleKeyView keys(const KyPsPBParticleSystem& s) {
    ParticleKeyView view;
    s._getParticleKey(&view, 0);
    return view;
  }
  // The rotation as preCollision leaves it, without predicting anything.
  static void startStep(KyPsPBParticleSystem& s) {
    // Saved before the next line overwrites it: with positions at index 4 and predictions at 7,
    // last becomes 4 and current 7. A second call straight after would make both 7 and lose the
    // step's starting positions.
    s.lastPositionIndex = s.getParticlePositionIndex();
    s.setParticlePositionIndex(s.predictedPositionIndex);
  }
};

}  // namespace Ky
