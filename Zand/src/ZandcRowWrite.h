#pragma once
// The writes every row block makes into a row view: the budget check, a row's kind bits and one
// slot's Jacobian row. Shared by the row blocks (ZandcRowBlocks.cpp) and the coordinate rows
// (ZandcCoordinateRows.cpp).
#include <cstdint>

#include "KyPlatform/KyLog.h"
#include "ZancVec3.h"
#include "ZandcRowView.h"

namespace ZandcRowWrite {

constexpr uint32_t kKindMask = kZandcRowLinear | kZandcRowAngular | kZandcRowPosition | kZandcRowVelocity;

// Attachment point of slot 0 minus that of slot 1.
inline void separation(const double frames[][16], double d[3]) {
  for (int i = 0; i < 3; ++i) d[i] = frames[0][12 + i] - frames[1][12 + i];
}

// The budget check of every writer.
inline bool rowAllowed(const ZandcRowView* view, int32_t row, const char* function) {
  if (row >= 0 && row < view->rowBudget) return true;
  Ky::LogDebug("%s: row budget of %d reached, row not written.\n", function, view->rowBudget);
  return false;
}

inline void setKind(ZandcRowView* view, int32_t row, uint32_t kind) {
  view->rowMode[row] = (view->rowMode[row] & ~kKindMask) | kind;
}

// A row that carries no force: its values and bounds zeroed, its kind and Jacobian left.
inline void zeroRowValues(ZandcRowView* view, int32_t row) {
  view->phi[row] = 0.0;
  view->velocityTerm[row] = 0.0;
  view->lower[row] = 0.0;
  view->upper[row] = 0.0;
  view->epsilon[row] = 0.0;
  view->gamma[row] = 0.0;
}

// Jacobian row of one slot: linear part, then angular part; a null part writes zeros.
inline void writeJacobian(double** jacobians, int32_t slot, int32_t row, const double linear[3],
                          const double angular[3]) {
  double* j = jacobians[slot] + 6 * row;
  for (int i = 0; i < 3; ++i) {
    j[i] = linear ? linear[i] : 0.0;
    j[3 + i] = angular ? angular[i] : 0.0;
  }
}

// The Jacobian rows of a linear row along n acting at lever arms r0 and r1: slot 0 pushed along n,
// slot 1 against it.
inline void alongDirection(const double n[3], const double r0[3], const double r1[3], double j0[6], double j1[6]) {
  double a0[3], a1[3];
  ZancVec3::cross3(r0, n, a0);
  ZancVec3::cross3(r1, n, a1);
  for (int i = 0; i < 3; ++i) {
    j0[i] = n[i];
    j0[3 + i] = a0[i];
    j1[i] = -n[i];
    j1[3 + i] = -a1[i];
  }
}

}  // namespace ZandcRowWrite
