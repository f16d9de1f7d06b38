#include "ZandcRowCommit.h"

#include <cfloat>

#include "Ky/universe/KySolverParameters.h"
#include "KyPlatform/KyLog.h"
#include "ZandBits.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandcRowBlocks.h"
#include "ZandsConstraints.h"
#include "ZandcBuilder.h"
#include "ZandcTypeTable.h"
#include "lcp_problem_data.h"

namespace {

using ZandcBuild::column;

// The last step's state of a row as this step's start: a bound state only where this step's
// bound is finite (the rows of a record may have other boxes now), and a row held at zero or
// otherwise pinned last step starts free: the solvers pin it again while its box stays at zero,
// and a pin kept past that would hold a row with force at zero.
inline int32_t warmState(int32_t state, double lo, double hi) {
  if (state == kLcpStateLower && lo > kZandsNoLowerBound) return state;
  if (state == kLcpStateUpper && hi < kZandsNoUpperBound) return state;
  return kLcpStateFree;
}

// The slot whose frame carries a friction object's axes; a value outside the record's slots
// falls back to slot 0.
inline int32_t referenceSlot(const ZandcConstraint* core, const Ky::KyConstraintFriction& friction) {
  const int32_t s = friction.getPartReferenceIndex();
  return s >= 0 && s < core->bodyCount && s < kZandConstraintMaxBodies ? s : 0;
}

// 1, or the static friction scale when the object's row of the last step did not end at a bound
// (the joint was sticking). A last row of 0 stands for none.
inline double frictionScale(const ZandcConstraint* core, const Ky::KyConstraintFriction& friction) {
  const int32_t last = friction.getLastStepRow();
  if (last > 0 && last < kZandConstraintMaxRows && !(core->rowBoundStates[last] & kZandcBoundAtBound))
    return friction.getStaticFrictionScale();
  return 1.0;
}

void writeFrictionBounds(ZandcConstraint* core, Ky::KyConstraintFriction& friction, ZandcRowView* view,
                         const ZandStepConstants* k, int32_t row) {
  const double bound = frictionScale(core, friction) * friction.getMaxForce();
  view->lower[row] = -bound;
  view->upper[row] = bound;
  view->phi[row] = 0.0;
  view->velocityTerm[row] = 0.0;
  friction.setLastStepRow(row);
  view->rowMode[row] = (view->rowMode[row] & ~static_cast<uint32_t>(kZandcRowPosition)) | kZandcRowVelocity |
                       kZandcRowControlled;
  view->epsilon[row] = friction.getLoss() * k->invTimeStep;
  view->gamma[row] = 0.0;
}

inline bool wantsRow(const Ky::KyConstraintFriction& friction) {
  return friction.getEnabled() && friction.getMaxForce() > 0.0;
}

// Whether the slot's solver body is a frame the record must not push this step.
bool actsAsKinematicFrame(const ZandcConstraint* core, const ZandWorld* world, const ZandsBody* b) {
  const ZandBody* dominant = core->stepDominantBody;
  if (dominant) {
    const ZandBody* root = dominant->rootBody ? dominant->rootBody : dominant;
    if (b == &root->solver) return true;
  }
  const ZandBody* weaker = core->stepWeakerBody;
  if (weaker) {
    const ZandsBody* w = &weaker->solver;
    if (b->partitionIndex != w->partitionIndex &&
        ZandWorldGroupStrength(world, b->solverGroup) != ZandWorldGroupStrength(world, w->solverGroup))
      return true;
  }
  return false;
}

// Rows that are not registered go back to their cleared state, so that the next record built at
// the same place inherits nothing from them.
void clearRows(ZandcRowView* view) {
  for (int32_t r = 0; r < view->rowBudget; ++r) {
    view->phi[r] = 0.0;
    view->velocityTerm[r] = 0.0;
    view->lower[r] = 0.0;
    view->upper[r] = 0.0;
    view->epsilon[r] = 0.0;
    view->gamma[r] = 0.0;
    view->rowMode[r] = 0;
    view->lambda[r] = 0.0;
    view->indexSet[r] = 0;
  }
}

}  // namespace

extern "C" void ZandcSetFrictionRowBounds(ZandcConstraint* core, Ky::KyConstraintFriction* friction,
                                          ZandcRowView* view, const ZandStepConstants* constants, int32_t row) {
  if (row < 0 || row >= view->rowBudget) return;
  writeFrictionBounds(core, *friction, view, constants, row);
}

extern "C" int32_t ZandcAddFrictionRows(ZandcConstraint* core, ZandcRowView* view, double** jacobians,
                                        int32_t firstRow, const double frames[][16], const double leverArms[][3],
                                        const ZandStepConstants* k) {
  int32_t row = firstRow;
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = frames[0][12 + i] - frames[1][12 + i];
  for (int32_t j = 0; j < 3; ++j) {
    Ky::KyConstraintFriction& friction = core->friction[j];
    if (!wantsRow(friction)) {
      friction.setLastStepRow(0);
      continue;
    }
    const int32_t s = referenceSlot(core, friction);
    if (!ZandcAddDot2Row(view, jacobians, row, d, column(frames[s], j), leverArms, s)) {
      friction.setLastStepRow(0);
      continue;
    }
    writeFrictionBounds(core, friction, view, k, row);
    ++row;
  }
  for (int32_t j = 3; j < 6; ++j) {
    Ky::KyConstraintFriction& friction = core->friction[j];
    if (!wantsRow(friction)) {
      friction.setLastStepRow(0);
      continue;
    }
    if (row < 0 || row >= view->rowBudget) {
      Ky::LogDebug("ZandcAddFrictionRows: row budget of %d reached, row not written.\n", view->rowBudget);
      friction.setLastStepRow(0);
      continue;
    }
    const double* u = column(frames[referenceSlot(core, friction)], j - 3);
    double* j0 = jacobians[0] + 6 * row;
    double* j1 = jacobians[1] + 6 * row;
    for (int i = 0; i < 3; ++i) {
      j0[i] = 0.0;
      j1[i] = 0.0;
      j0[3 + i] = u[i];
      j1[3 + i] = -u[i];
    }
    view->rowMode[row] = (view->rowMode[row] & ~static_cast<uint32_t>(kZandcRowLinear)) | kZandcRowAngular;
    writeFrictionBounds(core, friction, view, k, row);
    ++row;
  }
  return row - firstRow;
}

extern "C" int32_t ZandcCommitRows(ZandsConstraints* rows, ZandcConstraint* core, ZandcRowView* view, int32_t n,
                                   const ZandStepConstants* k) {
  if (view->rowBudget <= 0) return 0;
  if (n > view->rowBudget) n = view->rowBudget;
  if (n <= 0) {
    // The bodies still join the partition, through a row that carries no force.
    view->lower[0] = 0.0;
    view->upper[0] = 0.0;
    n = 1;
  }
  for (int32_t r = 0; r < kZandConstraintMaxRows; ++r) core->rowBoundStates[r] = 0;

  const double invH = k->invTimeStep;
  for (int32_t r = 0; r < n; ++r) {
    const uint32_t kind = view->rowMode[r];
    double& epsilon = view->epsilon[r];
    double& gamma = view->gamma[r];
    const bool relaxed = core->relaxationEnabled[r] != 0;
    if (!(kind & kZandcRowControlled)) {
      if (relaxed) {
        if (kind & kZandcRowPosition) {
          const double cp = core->relaxationCompliance[r];
          const double b = core->relaxationDamping[r];
          if (b == DBL_MAX) {
            epsilon = 0.0;
            gamma = 0.0;
          } else {
            gamma = 1.0 / (cp * b * invH + 1.0);
            epsilon = invH * invH * cp * gamma;
          }
        } else {
          epsilon = core->relaxationLoss[r] * invH;
          gamma = 0.0;
        }
        if (core->relaxationMinimumForce[r] > view->lower[r]) view->lower[r] = core->relaxationMinimumForce[r];
        if (core->relaxationMaximumForce[r] < view->upper[r]) view->upper[r] = core->relaxationMaximumForce[r];
      } else {
        switch (kind) {
          case kZandcRowLinear | kZandcRowPosition:
            epsilon = k->linearComplianceFactor;
            gamma = k->linearDampingFactor;
            break;
          case kZandcRowAngular | kZandcRowPosition:
            epsilon = k->angularComplianceFactor;
            gamma = k->angularDampingFactor;
            break;
          case kZandcRowLinear | kZandcRowVelocity:
            epsilon = k->linearLossFactor;
            gamma = 0.0;
            break;
          case kZandcRowAngular | kZandcRowVelocity:
            epsilon = k->angularLossFactor;
            gamma = 0.0;
            break;
          default:
            break;
        }
      }
    }
    if (!relaxed) {
      // The group's floor: no row is stiffer than the group allows.
      double floor, floorGamma;
      if (kind & kZandcRowPosition) {
        const bool angular = (kind & kZandcRowAngular) != 0;
        floor = angular ? k->angularComplianceFactor : k->linearComplianceFactor;
        floorGamma = angular ? k->angularDampingFactor : k->linearDampingFactor;
      } else {
        floor = (kind & kZandcRowAngular) ? k->angularLossFactor : k->linearLossFactor;
        floorGamma = 0.0;
      }
      if (floor > epsilon) {
        epsilon = floor;
        gamma = floorGamma;
        core->rowBoundStates[r] |= kZandcBoundFloored;
      } else if (floor == 0.0 && epsilon == 0.0 && (kind & kZandcRowPosition) && !(kind & kZandcRowControlled)) {
        // A rigid group: the row keeps epsilon 0 but takes the group's error correction, as it
        // does through the floor for any compliance above 0 (with gamma 0 a joint drifts apart).
        gamma = floorGamma;
      }
    }
    // A gap is no error to relax: however soft the row, the bodies may close all of it.
    if (kind & kZandcRowGap) gamma = 1.0;
  }

  // Only the record's last placement of the step registers rows.
  if (core->placements != 0) {
    clearRows(view);
    return 0;
  }

  const ZandWorld* world = ZandcConstraintGetRecord(core)->world;
  ZandsBody* registered[kZandConstraintMaxBodies] = {};
  const int32_t slots = core->bodyCount < kZandConstraintMaxBodies ? core->bodyCount : kZandConstraintMaxBodies;
  int32_t withBody = 0;
  for (int32_t i = 0; i < slots; ++i) {
    ZandsBody* b = core->solverBodies[i];
    const double* v = core->bodyVelocities[i];
    double* ji = view->jacobian[i];
    const bool kinematic = b ? actsAsKinematicFrame(core, world, b) : v != nullptr;
    if (kinematic) {
      // The record cannot push this body: its motion becomes part of every row's target.
      double motion[6] = {};
      if (v) {
        for (int c = 0; c < 3; ++c) {
          motion[c] = v[c];
          motion[3 + c] = v[4 + c];
        }
      }
      if (b) {
        for (int c = 0; c < 3; ++c) {
          motion[c] += k->timeStep * b->acceleration[c];
          motion[3 + c] += k->timeStep * b->acceleration[4 + c];
        }
      }
      // A kinematic body stands at its step's target already, so a joint's error to it, read
      // there, holds the body's move a second time beside its velocity: the joint would end each
      // step a step's travel ahead of it. The error is taken back to where the body began the
      // step. A dominant or other group's body has not moved yet; a contact's builder takes its
      // depth back itself.
      const bool aheadOfRows = b == nullptr && core->innerType != kZandContact;
      for (int32_t r = 0; r < n; ++r) {
        const double* j = ji + 6 * r;
        double jv = 0.0;
        for (int c = 0; c < 6; ++c) jv += j[c] * motion[c];
        view->velocityTerm[r] -= jv;
        if (aheadOfRows && (view->rowMode[r] & kZandcRowPosition)) view->phi[r] -= k->timeStep * jv;
      }
      continue;
    }
    if (b) {
      for (int32_t e = 0; e < i; ++e) {
        if (core->solverBodies[e] != b || !registered[e]) continue;
        // One body in two slots: its rows act through the earlier slot only.
        double* je = view->jacobian[e];
        for (int32_t c = 0; c < 6 * n; ++c) {
          je[c] += ji[c];
          ji[c] = 0.0;
        }
        break;
      }
      ++withBody;
    }
    registered[i] = b;
  }

  const bool states = (k->warmStart & ~kZandWarmStartCouplingForces) != 0;
  const bool forces = (k->warmStart & (kZandWarmStartForces | kZandWarmStartLastForces)) != 0 ||
                      ((k->warmStart & kZandWarmStartCouplingForces) && rows->secondary);
  if (states || forces) {
    for (int32_t r = 0; r < n; ++r) {
      if (!(view->rowMode[r] & kZandcRowWarmStart)) continue;
      if (forces) view->lambda[r] = core->rowForces[r];
      if (states) view->indexSet[r] = warmState(core->rowSolverIndices[r], view->lower[r], view->upper[r]);
    }
  }
  // Rows without a body to act on are not registered; the record then sits out the step.
  if (withBody == 0) {
    clearRows(view);
    return 0;
  }
  ZandsConstraintsAddConstraintRows(rows, view, registered, slots, n, core->innerType);
  return n;
}
