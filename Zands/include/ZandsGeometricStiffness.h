#pragma once
// Geometric stiffness of constraints: the per-constraint 12x12 block of the derivatives of its
// generalised forces with respect to the displacements and rotations of its two bodies, built
// from the last solve's multipliers for ball-and-socket, hinge, prismatic, universal, angular-3
// and cylindrical records.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZandsConstraints;
struct ZandsBody;
struct ZandBaseConstraint;

// Row-major; entry (row, column) at 12 row + column. Coordinate groups of three: displacement of
// body 0, rotation of body 0, displacement of body 1, rotation of body 1, all in world axes;
// body b is the body in the constraint's slot b, whether or not slot 0 registered a block.
struct ZandsGeometricStiffnessBlock {
  double values[144];
};

static_assert(sizeof(ZandsGeometricStiffnessBlock) == 1152, "144 doubles");

// The block of the record at `position` among the partition's built constraints, its rows'
// thresholds and its list entry; records of other types get none.
KY_CORE_C_API void ZandsConstraintsComputeGeometricStiffness(ZandsConstraints* c, const ZandBaseConstraint* record,
                                                             int32_t position);
KY_CORE_C_API double ZandsL1Norm2(const double* m);
KY_CORE_C_API double ZandsL1Norm3(const double* m);

// Terms, each adding into the block and nothing below its multiplier threshold of 1.0.
KY_CORE_C_API void ZandsGeometricStiffnessAddPointTerm(ZandsBody* const bodies[2], const double attachmentFrames[][16],
                                                       const double* m, ZandsGeometricStiffnessBlock* k);
KY_CORE_C_API void ZandsGeometricStiffnessAddLinearRowTerm(const double n[3], const double r0[3], const double r1[3],
                                                           const double d[3], double m,
                                                           ZandsGeometricStiffnessBlock* k);
KY_CORE_C_API void ZandsGeometricStiffnessAddAxisPairTerm(const double u[3], const double v[3], double m,
                                                          ZandsGeometricStiffnessBlock* k);
KY_CORE_C_API void ZandsGeometricStiffnessAddCoordinateTerm(const double v[3], double m, int32_t slot,
                                                            ZandsGeometricStiffnessBlock* k);
KY_CORE_C_API void ZandsGeometricStiffnessAddAngular2Term(const double qb0[4], const double qb1[4], const double qa0[4],
                                                          const double qa1[4], const double* m,
                                                          ZandsGeometricStiffnessBlock* k);
KY_CORE_C_API void ZandsGeometricStiffnessAddAngular3(const double qb0[4], const double qb1[4], const double qa0[4],
                                                      const double qa1[4], const double* m,
                                                      ZandsGeometricStiffnessBlock* k);
// K(offset .. offset + 5, columnOffset .. columnOffset + 5) J.
KY_CORE_C_API void ZandsGeometricStiffnessBlockMultiply(const ZandsGeometricStiffnessBlock* k, int32_t rowOffset,
                                                        int32_t columnOffset, const double j[6], double out[6]);
// The squared stiffness along J of body b from every listed block that names b.
KY_CORE_C_API double ZandsConstraintsGeometricStiffnessSquaredNorm(const ZandsConstraints* c, const double j[6],
                                                                   int32_t body);
