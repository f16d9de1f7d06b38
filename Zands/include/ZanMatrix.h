#pragma once
// Small dense matrices of doubles stored row by row, and rigid 4x4 transforms in the row-vector
// convention: rotation R in rows and columns 0 to 2 (element (i, j) at 4i + j), translation t in
// row 3 (elements 12 to 14), last column (0, 0, 0, 1). A point p maps to p R + t and A*B applies A
// first. This is the memory layout of a column-major, column-vector Matrix44T<double>.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZanQuaternion.h"

typedef double ZanMatrix4TM[16];

// |a - b| relative to both values when both exceed the tolerance, else absolute.
KY_CORE_C_API bool ZanIsEqualWithinTolerance(double a, double b, double tolerance);

// In place, by 3x3 blocks (the upper-right block is taken as the transpose of the lower-left).
// 1 on success; 0 when a block is singular, the matrix then unchanged.
KY_CORE_C_API int32_t ZanMatrix6x6SymmetricInvert(double m[36]);
// In place, Gauss-Jordan with partial pivoting; false on an exactly zero pivot.
KY_CORE_C_API bool ZanMatrix6x6Invert(double m[36]);
// inverse = a^-1 for an n x n matrix; 1 on success, 0 on an exactly zero pivot.
KY_CORE_C_API int32_t ZanMatrixNxNInvert(const double* a, double* inverse, int32_t n);

KY_CORE_C_API bool ZanMatrix3x3IsRotation(const double m[9], double tolerance);
KY_CORE_C_API void ZanMatrix3x3FromEulerAngles(double out[9], double a1, double a2, double a3);
KY_CORE_C_API bool ZanMatrix4x4IsIdentity(const double m[16], double tolerance);
KY_CORE_C_API bool ZanMatrix4TMIsValid(const double m[16], double tolerance);

// The output of the products and updates must not be one of their inputs.
KY_CORE_C_API void ZanMatrix4TMMultiply(double out[16], const double a[16], const double b[16]);
// Rotation block of a*b; the translation row of out keeps its content.
KY_CORE_C_API void ZanMatrix4TMMultiplyRotation(double out[16], const double a[16], const double b[16]);
// out = a * b^-1; the last column of out keeps its content.
KY_CORE_C_API void ZanMatrix4TMMultiplyByInverse(double out[16], const double a[16], const double b[16]);
// out = p R + t. out may be p.
KY_CORE_C_API void ZanMatrix4TMTransformPoint(const double m[16], const double p[3], double out[3]);
// All 16 values.
KY_CORE_C_API void ZanMatrix4TMCopy(double out[16], const double m[16]);

// out = t advanced over h by the linear velocity v and the world angular velocity omega. q is the
// orientation of t, or null to have it taken from t.
KY_CORE_C_API void ZanMatrix4TMUpdateFromVelocities(double out[16], double h, const double v[3],
                                                    const double omega[3], const double t[16],
                                                    const double q[4]);
// The same, turning about the centre of mass. comOffset is the centre of mass's position in the
// frame's own coordinates, negated (as collision models keep it): the point at -comOffset moves by
// h v and the frame turns about it.
KY_CORE_C_API void ZanMatrix4TMUpdateFromVelocitiesAroundCOM(double out[16], double h, const double v[3],
                                                             const double omega[3], const double t[16],
                                                             const double q[4], const double comOffset[3]);
// The same with the linear velocity taken at mid-step: v + (h/2) a.
KY_CORE_C_API void ZanMatrix4TMUpdateFromVelocitiesAndLinearAccelAroundCOM(
    double out[16], double h, const double v[3], const double a[3], const double omega[3], const double t[16],
    const double q[4], const double comOffset[3]);
// Rotation block from q scaled by 1/|q|^2, so any non-zero quaternion gives a rotation; the
// translation is left unchanged.
KY_CORE_C_API void ZanMatrix4TMSetRotationFromQuaternion(double m[16], const double q[4]);

// 3x3 helpers.
// Symmetric inverse in place from the lower triangle; 1, or 0 (unchanged) when singular.
KY_CORE_C_API int32_t ZanMatrix3x3SymmetricInvert(double m[9]);
// The same inverse without the singularity test, as three rows.
KY_CORE_C_API void ZanMatrix3x3SymmetricInvertToRows(const double m[9], double row0[3], double row1[3],
                                                     double row2[3]);
// General inverse in place; 1, or 0 (unchanged) when singular.
KY_CORE_C_API int32_t ZanMatrix3x3Invert(double m[9]);
KY_CORE_C_API int32_t ZanMatrix3x3IsIdentity(const double m[9], double tolerance);
// Column of the largest magnitude in row i from column j on; the first of equal ones wins.
KY_CORE_C_API int32_t ZanMatrix6x6FindPivot(int32_t i, int32_t j, const double m[36]);
// c = alpha a b + beta c with a of 3 rows at a row stride of `stride` values; c is not read when
// beta is 0. `count` is not used. Returns 0.
KY_CORE_C_API int32_t ZanMatrix3x3BlockMultiplyAdd(double alpha, const double* a, int32_t stride, const double b[9],
                                                   int32_t count, double beta, double c[9]);
