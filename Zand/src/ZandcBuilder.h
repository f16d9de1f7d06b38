#pragma once
// A row builder's working set, shared by every builder: the view on the partition's rows, the
// Jacobian scratch, the world frames and lever arms of the used slots, and the usual ending
// (friction rows, then the commit). Lives on the builder's stack: no allocation.
#include <cstdint>
#include <cstring>

#include "ZandBaseConstraint.h"
#include "ZandStepConstants.h"
#include "ZandcCoordinate.h"
#include "ZandcRowBlocks.h"
#include "ZandcRowCommit.h"
#include "ZandcRowView.h"

namespace ZandcBuild {

// Kind, axis index and reference slot of one coordinate.
struct CoordinateSetup {
  int32_t kind;
  int32_t axisIndex;
  int32_t referenceSlot;
};

// Restarts the coordinates (ZandcCoordinateInit) while their kind, axis and reference slot stay.
inline void reinitCoordinates(ZandBaseConstraint* record) {
  ZandcCoordinate* c = ZandConstraintGetCoordinates(record);
  for (int32_t i = 0; i < record->coordinateCount; ++i) {
    const CoordinateSetup keep = {c[i].kind, c[i].axisIndex, c[i].referenceSlot};
    ZandcCoordinateInit(&c[i]);
    c[i].kind = keep.kind;
    c[i].axisIndex = keep.axisIndex;
    c[i].referenceSlot = keep.referenceSlot;
  }
}

// A record from the pool with the type's builder, counts and default callbacks, its coordinates
// set up; the caller runs the type's reset. Null when the pool gives none.
inline ZandBaseConstraint* createRecord(ZanPool* pool, int32_t type, ZandcRowBuilder builder, int32_t maximumRows,
                                        int32_t bodyCount, const CoordinateSetup* coordinates,
                                        int32_t coordinateCount) {
  ZandBaseConstraint* record = ZandConstraintInit(pool);
  if (!record) return nullptr;
  record->setBodies = ZandConstraintSetBodies;
  record->setAxis = ZandConstraintSetCommonAxis;
  record->rowBuilder = builder;
  record->core.innerType = type;
  record->core.bodyCount = bodyCount;
  record->core.maximumRows = maximumRows;
  record->coordinateCount = coordinateCount;
  ZandcCoordinate* c = ZandConstraintGetCoordinates(record);
  for (int32_t i = 0; i < coordinateCount; ++i) {
    ZandcCoordinateInit(&c[i]);
    c[i].kind = coordinates[i].kind;
    c[i].axisIndex = coordinates[i].axisIndex;
    c[i].referenceSlot = coordinates[i].referenceSlot;
  }
  return record;
}

// Column c of a column-major 4x4 frame.
inline const double* column(const double frame[16], int32_t c) { return frame + 4 * c; }
inline double* column(double frame[16], int32_t c) { return frame + 4 * c; }

struct Build {
  ZandcRowView view;
  ZandcJacobianScratch scratch;
  double frames[kZandConstraintMaxBodies][16];
  double leverArms[kZandConstraintMaxBodies][3];

  Build(ZandsConstraints* rows, const ZandcConstraint* core) {
    ZandcRowViewBegin(&view, &scratch, rows, core->maximumRows, core->bodyCount);
    ZandcComputeAttachmentFrames(core, frames, leverArms);
  }
  Build(const Build&) = delete;
  Build& operator=(const Build&) = delete;

  double** jacobians() { return view.jacobian; }
  // p_0 - p_1.
  void separation(double d[3]) const {
    for (int i = 0; i < 3; ++i) d[i] = frames[0][12 + i] - frames[1][12 + i];
  }
  bool allowed(int32_t row) const { return row >= 0 && row < view.rowBudget; }
  void warmStart(int32_t first, int32_t end) {
    for (int32_t r = first; r < end && r < view.rowBudget; ++r) view.rowMode[r] |= kZandcRowWarmStart;
  }
  // Replaces the kind bits (linear, angular, position, velocity) of a row.
  void setKind(int32_t row, uint32_t kind) {
    constexpr uint32_t mask = kZandcRowLinear | kZandcRowAngular | kZandcRowPosition | kZandcRowVelocity;
    view.rowMode[row] = (view.rowMode[row] & ~mask) | kind;
  }
  // Slot s's Jacobian row r, 6 doubles (linear, angular).
  double* jacobian(int32_t slot, int32_t row) { return view.jacobian[slot] + 6 * row; }
  // Warm-starts rows 0 .. n - 1, then adds the rows of the first `count` coordinates after them.
  int32_t addCoordinates(ZandcConstraint* core, int32_t n, int32_t count, const ZandStepConstants* k) {
    warmStart(0, n);
    ZandcCoordinate* c = ZandcConstraintGetCoordinates(core);
    for (int32_t i = 0; i < count; ++i)
      n += ZandcAddCoordinateRows(core, &view, jacobians(), n, &c[i], k, frames, leverArms);
    return n;
  }
  int32_t finish(ZandsConstraints* rows, ZandcConstraint* core, int32_t n, const ZandStepConstants* k) {
    n += ZandcAddFrictionRows(core, &view, jacobians(), n, frames, leverArms, k);
    return ZandcCommitRows(rows, core, &view, n, k);
  }
};

}  // namespace ZandcBuild
