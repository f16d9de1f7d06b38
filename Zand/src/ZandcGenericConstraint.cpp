/*
 * Lets an outside owner object write a constraint's rows straight into the solver's row arrays,
 * and separately builds the six rows that lock two frames together. A generic record starts with
 * no owner, and until one is set its kinematic update does nothing and its builder returns no
 * rows. During a step, the builder lends the owner views of the frames, lever arms and row arrays,
 * then commits as many rows as the owner reports.
 */
#include "ZandcGenericConstraint.h"

#include "Ky/constraints/KyGenericConstraint.h"
#include "ZandcBuilder.h"
#include "ZandcTypeTable.h"

static_assert(sizeof(ZandGenericConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "generic constraint fits the pool");
// The row builder casts plain double arrays to these types in place, so a size mismatch would make
// the owner read the wrong elements.
static_assert(sizeof(Ky::KyTransform) == 16 * sizeof(double), "a world frame is viewed as a Ky::KyTransform");
static_assert(sizeof(KyMath::Vector3T<double>) == 3 * sizeof(double), "a lever arm is viewed as a Vector3");

namespace {

using ZandcBuild::Build;
using ZandcBuild::column;

}  // namespace

extern "C" ZandBaseConstraint* ZandGenericConstraintCreate(ZanPool* pool) {
  ZandBaseConstraint* record = ZandcBuild::createRecord(pool, kZandGenericConstraint, ZandcBuildGenericConstraintRows,
                                                        13, kZandConstraintMaxBodies, nullptr, 0);
  if (!record) return nullptr;
  record->kinematicUpdate = ZandGenericConstraintUpdateKinematics;
  // Both callbacks test this pointer before using it, so it must be null before the record can be
  // stepped.
  reinterpret_cast<ZandGenericConstraint*>(record)->ownerObject = nullptr;
  ZandConstraintResetState(record);
  return record;
}

// Stores the pointer without taking ownership: the owner must stay alive while it is set, and
// passing null detaches it.
extern "C" void ZandGenericConstraintSetOwner(ZandBaseConstraint* record, Ky::KyGenericConstraint* owner) {
  reinterpret_cast<ZandGenericConstraint*>(record)->ownerObject = owner;
}

extern "C" void ZandGenericConstraintUpdateKinematics(ZandBaseConstraint* record, double h) {
  Ky::KyGenericConstraint* owner = reinterpret_cast<ZandGenericConstraint*>(record)->ownerObject;
  if (owner) owner->updateKinematic(h);
}

extern "C" int32_t ZandcBuildGenericConstraintRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  ZandBaseConstraint* record = ZandcConstraintGetRecord(core);
  Ky::KyGenericConstraint* owner = reinterpret_cast<ZandGenericConstraint*>(record)->ownerObject;
  if (!owner) return 0;
  Build b(rows, core);
  const int32_t parts = ZandConstraintUsedSlots(record);
  // The public object sees the rows it may write: the record's maximum, or less when the
  // partition has less room.
  Ky::KyGenericConstraint::ConstraintInternal internal(record, parts, b.view.rowBudget, k->invTimeStep);
  // These pointers lead into the local Build, so the owner must not keep them after update
  // returns.
  for (int32_t i = 0; i < parts; ++i) {
    internal.attachments[i] = reinterpret_cast<Ky::KyTransform*>(b.frames[i]);
    internal.attachmentPosRel[i] = reinterpret_cast<KyMath::Vector3T<double>*>(b.leverArms[i]);
  }
  Ky::KyGenericConstraint::ConstraintInternalFactors& f = internal.factors;
  // The factors alias the view's arrays, so what the owner writes needs no copying back.
  f.phi = b.view.phi;
  f.v0 = b.view.velocityTerm;
  f.min = b.view.lower;
  f.max = b.view.upper;
  f.epsilon = b.view.epsilon;
  f.gamma = b.view.gamma;
  f.jacobian = b.view.jacobian;
  f.flags = b.view.rowMode;
  owner->update(&internal);
  int32_t n = internal.rowAdded;
  // The owner's count is clamped to the budget: with room for 6 rows, 9 becomes 6 and -1 becomes
  // 0.
  if (n < 0) n = 0;
  if (n > b.view.rowBudget) n = b.view.rowBudget;
  return b.finish(rows, core, n, k);
}

extern "C" int32_t ZandcBuildLockedRows(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  Build b(rows, core);
  double d[3];
  b.separation(d);
  const double* f0 = b.frames[0];
  const double* f1 = b.frames[1];
  // Same origin (rows 0, 2, 4, along the axes of frame 0), z_0 parallel to z_1 and y_0
  // perpendicular to x_1 (rows 1, 3, 5).
  const double* a[3] = {column(f0, 2), column(f0, 2), column(f0, 1)};
  // The pairs are z_0 with x_1, z_0 with y_1, and y_0 with x_1: the first two align the z axes,
  // the third stops the twist about them.
  const double* c[3] = {column(f1, 0), column(f1, 1), column(f1, 0)};
  int32_t n = 0;
  for (int32_t i = 0; i < 3; ++i) {
    // For i = 1 this fills row 2 along y_0 and row 3 from z_0 and y_1.
    n += ZandcAddDot2Row(&b.view, b.jacobians(), 2 * i, d, column(f0, i), b.leverArms, 0);
    n += ZandcAddDot1Row(&b.view, b.jacobians(), 2 * i + 1, a[i], c[i]);
  }
  b.warmStart(0, n);
  return ZandcCommitRows(rows, core, &b.view, n, k);
}
