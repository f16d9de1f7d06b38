#pragma once
// Two-body joints whose rows come and go: the cone limit (type 15) adds its one-sided row only
// while the x axes are farther apart than the half angle or would be by the end of the step,
// the distance joint (23) only while the points
// are farther apart than its distance, and then only pulls (a rope); the double hinge (24)
// keeps a link between two parallel hinge axes and exposes the link length and the two hinge
// angles as coordinates. Its row 0 is always the link's, what it does following the length's
// control and limits: free, it carries nothing.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandBaseConstraint.h"
#include "ZandcCoordinate.h"
#include "ZandcRowView.h"

struct ZanPool;

struct ZandConeConstraint {
  ZandBaseConstraint base;
  double halfAngle;     // pi after reset: never exceeded
  double cosHalfAngle;  // -1 after reset
};

struct ZandDistanceJointConstraint {
  ZandBaseConstraint base;
  ZandcCoordinate unused;  // kept for the record's layout; the coordinate count is 0
  double distance;
};

// Coordinate numbers of the double hinge.
enum : int32_t {
  kZandDoubleHingeDistance = 0,
  kZandDoubleHingeTorsion = 1,
  kZandDoubleHingeWheel = 2,
};

struct ZandDoubleHingeConstraint {
  ZandBaseConstraint base;
  ZandcCoordinate coordinates[3];  // link length, link angle about x_0, link angle about x_1
};

KY_CORE_C_API ZandBaseConstraint* ZandConeConstraintCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandDistanceJointCreate(ZanPool* pool);
KY_CORE_C_API ZandBaseConstraint* ZandDoubleHingeCreate(ZanPool* pool);
// Out of the world when linked, half angle pi, then the common reset.
KY_CORE_C_API void ZandConeConstraintReset(ZandBaseConstraint* record);
// Stores theta and its cosine.
KY_CORE_C_API void ZandConeConstraintSetHalfAngle(ZandBaseConstraint* record, double theta);

// The rate of the link angle about u for a link of length L along the unit n (p_1 to p_0), from
// the slots' centre-of-mass velocities only: exact only for hinge points at the centres of mass
// (ZandcLinkAngleRate is the rate wherever they sit).
KY_CORE_C_API double ZandcLinkAngleVelocity(const ZandcConstraint* core, const double u[3], double L,
                                            const double n[3]);
// The rate of phi = atan2(d . a, d . b), a and b fixed in the reference slot, from the slots'
// velocities: the row below times them.
KY_CORE_C_API double ZandcLinkAngleRate(const ZandcConstraint* core, int32_t referenceSlot, const double a[3],
                                        const double b[3], const double leverArms[][3], const double d[3]);
// The row of phi = atan2(d . a, d . b), a and b fixed in the reference slot: writes slot 0's and
// slot 1's Jacobian rows (a zero row when d lies along the axis a x b). Returns 1.
KY_CORE_C_API int32_t ZandcAddLinkAngleRow(ZandcRowView* view, double** jacobians, int32_t row,
                                           int32_t referenceSlot, const double a[3], const double b[3],
                                           const double leverArms[][3], const double d[3]);
