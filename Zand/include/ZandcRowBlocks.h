#pragma once
// The pieces every row builder is made of: the world frames of the body slots, the row blocks
// (coincident points, perpendicular axes, point on a plane, distance, relative orientation,
// parallel axes) and the measurement of coordinates. The limit, lock and motor rows of a
// coordinate are in ZandcCoordinateRows.h, included here for the builders.
//
// Writers take a row index relative to the builder's first row and refuse any row at or past
// the view's budget (logged at debug level), so a build never reaches the next record's rows.
// Blocks return the number of rows they wrote.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"
#include "ZandStepConstants.h"
#include "ZandcCoordinate.h"
#include "ZandcCoordinateRows.h"
#include "ZandcRowView.h"

struct ZandsConstraints;

// The builder's Jacobian rows: per body slot, 16 rows of 6 doubles.
struct ZandcJacobianScratch {
  double rows[kZandConstraintMaxBodies][kZandConstraintMaxRows * 6];
  double* slots[kZandConstraintMaxBodies];
};

// Points the view at the partition's first free row, with a budget of the record's maximum rows
// (at most 16, and no more than the partition has room for), and zeroes the scratch rows within
// that budget of the first `slots` body slots (the commit reads no other).
KY_CORE_C_API void ZandcRowViewBegin(ZandcRowView* view, ZandcJacobianScratch* scratch, ZandsConstraints* rows,
                                     int32_t maximumRows, int32_t slots = kZandConstraintMaxBodies);

// Frames and measurement. Frames are column-major 4x4 (axes x, y, z, then the attachment point);
// only the record's used slots are written.
KY_CORE_C_API void ZandcComputeAttachmentFrames(const ZandcConstraint* core, double frames[][16],
                                                double leverArms[][3]);
KY_CORE_C_API void ZandcComputeWorldFrames(const ZandcConstraint* core, double frames[][16]);
// Rotation of frame 0 relative to frame 1 about the coordinate's axis, unwrapped to within pi of
// the last value; becomes the internal position and is returned.
KY_CORE_C_API double ZandcCoordinateMeasureAngle(ZandcCoordinate* coordinate, const double frames[][16]);
// The direction g along which the angle read by ZandcCoordinateMeasureAngle changes:
// d(angle)/dt = (w_0 - w_1) . g. The coordinate's axis where the record's type keeps the parts'
// axes together, or where the angle has no value.
KY_CORE_C_API void ZandcCoordinateAngleRateAxis(const ZandcConstraint* core, const ZandcCoordinate* coordinate,
                                                const double frames[][16], double g[3]);
KY_CORE_C_API double ZandcMeasureAngleAxes(ZandcCoordinate* coordinate, const double a[3], const double b[3],
                                           const double e[3]);
KY_CORE_C_API double ZandcUnwrapAngle(double reference, const double a[3], const double b[3], const double e[3]);
KY_CORE_C_API double ZandcLinearAxisVelocity(const ZandcConstraint* core, const double u[3],
                                             const double leverArms[][3]);
KY_CORE_C_API double ZandcAngularAxisVelocity(const ZandcConstraint* core, const double u[3]);
// Also stored as the coordinate's velocity.
KY_CORE_C_API double ZandcCoordinateGetVelocity(const ZandcConstraint* core, ZandcCoordinate* coordinate);
// Each also stored as the coordinate's internal position.
KY_CORE_C_API double ZandcCoordinateLinearValue(const ZandcConstraint* core, ZandcCoordinate* coordinate);
KY_CORE_C_API double ZandcCoordinateAngularValue(const ZandcConstraint* core, ZandcCoordinate* coordinate);
KY_CORE_C_API double ZandcCoordinateDistanceValue(const ZandcConstraint* core, ZandcCoordinate* coordinate);

// Row blocks.
// Points p0 and p1 together: along the world axes (referenceSlot < 0) or the axes of a slot.
KY_CORE_C_API int32_t ZandcAddSphericalRows(ZandcRowView* view, double** jacobians, int32_t row,
                                            const double frames[][16], const double leverArms[][3],
                                            int32_t referenceSlot);
// Axis a of slot 0 perpendicular to axis b of slot 1.
KY_CORE_C_API int32_t ZandcAddDot1Row(ZandcRowView* view, double** jacobians, int32_t row, const double a[3],
                                      const double b[3]);
// Separation d on the plane normal to u, u turning with the reference slot.
KY_CORE_C_API int32_t ZandcAddDot2Row(ZandcRowView* view, double** jacobians, int32_t row, const double d[3],
                                      const double u[3], const double leverArms[][3], int32_t referenceSlot);
// Along the separation; only with writeError are the error (|d| - target) and open bounds written.
KY_CORE_C_API int32_t ZandcAddDistanceRow(ZandcRowView* view, double** jacobians, int32_t row, const double d[3],
                                          const double leverArms[][3], double targetDistance, int32_t writeError);
// Holds the relative orientation of slots 0 and 1 at t, turning at s. Quaternions are
// (w, x, y, z); velocity and orientation pointers may be null.
KY_CORE_C_API int32_t ZandcAddSphericalLockRows(ZandcRowView* view, double** jacobians, int32_t row,
                                                const double* velocity0, const double* velocity1,
                                                const int32_t relative[2], const double relativeQuaternions[2][4],
                                                const double* orientation0, const double* orientation1,
                                                const double t[4], const double s[3]);
// Keeps the x axes of slots 0 and 1 parallel.
KY_CORE_C_API int32_t ZandcAddHingeAxisRows(const ZandcConstraint* core, ZandcRowView* view, double** jacobians,
                                            int32_t row, const double frames[][16]);
