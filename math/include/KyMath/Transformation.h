#pragma once
// Builders, queries and decomposition of 4x4 matrices (layout of Matrix44T: column vectors,
// translation in values 12-14). Three angles (a, b, c) always mean R_x(a) R_y(b) R_z(c). Built
// matrices have bottom row (0, 0, 0, 1) and zero translation unless stated otherwise. "Column
// i" is the four values 4i to 4i + 3, bottom value included. The builders do not test their
// arguments: degenerate input gives infinities or NaN.
#include "KyMath/KyMathExport.h"
#include "KyMath/Matrix44T.h"
#include "KyMath/QuaternionT.h"
#include "KyMath/Vector3T.h"

namespace KyMath {
namespace Transformation {

// Builders.
template <typename T>
KY_MATH_API Matrix44T<T> createScaleT(T sx, T sy, T sz);
template <typename T>
KY_MATH_API Matrix44T<T> createScaleT(const Vector3T<T>& s);
template <typename T>
KY_MATH_API Matrix44T<T> createRotationT(T a, T b, T c);
// Rotation by angle about axis (the axis is normalised).
template <typename T>
KY_MATH_API Matrix44T<T> createRotationT(const Vector3T<T>& axis, T angle);
// Rotation of q/|q|; a zero q gives NaN.
template <typename T>
KY_MATH_API Matrix44T<T> createRotationT(const QuaternionT<T>& q);
template <typename T>
KY_MATH_API Matrix44T<T> createRotationFromAxesT(const Vector3T<T>& x, const Vector3T<T>& y, const Vector3T<T>& z);
// The block a b^T: value 4i + j = b_i a_j.
template <typename T>
KY_MATH_API Matrix44T<T> createRotationFromOuterProductT(const Vector3T<T>& a, const Vector3T<T>& b);
template <typename T>
KY_MATH_API Matrix44T<T> createTranslationT(T x, T y, T z);
template <typename T>
KY_MATH_API Matrix44T<T> createTranslationT(const Vector3T<T>& t);
// Frame at eye whose x axis points at target and whose z axis is up made perpendicular to x.
template <typename T>
KY_MATH_API Matrix44T<T> createObjectLookAtT(const Vector3T<T>& eye, const Vector3T<T>& target,
                                             const Vector3T<T>& up);
// Camera frame at eye: x right, y up, z pointing away from the target.
template <typename T>
KY_MATH_API Matrix44T<T> createCameraLookAtT(const Vector3T<T>& eye, const Vector3T<T>& target,
                                             const Vector3T<T>& up);
// Takes z = -zNear to depth +1 and z = -zFar to -1.
template <typename T>
KY_MATH_API Matrix44T<T> createOrthographicT(T left, T right, T bottom, T top, T zNear, T zFar);
// After division by w = -z, takes z = -zNear to depth 1 and z = -zFar to 0.
template <typename T>
KY_MATH_API Matrix44T<T> createFrustumT(T left, T right, T bottom, T top, T zNear, T zFar);
// fovy is the full vertical angle in radians.
template <typename T>
KY_MATH_API Matrix44T<T> createPerspectiveT(T fovy, T aspect, T zNear, T zFar);
// Rotation of angles, translation, and column i scaled by sign * scale_i.
template <typename T>
KY_MATH_API Matrix44T<T> composeT(const Vector3T<T>& scale, const Vector3T<T>& angles, const Vector3T<T>& translation,
                                  T sign);

// Queries.
template <typename T>
KY_MATH_API Vector3T<T> getTranslationT(const Matrix44T<T>& m);
// Four-value lengths of columns 0, 1, 2.
template <typename T>
KY_MATH_API Vector3T<T> getScaleT(const Matrix44T<T>& m);
// (a, b, c) of the rotation; normalize first divides copies of the columns by their lengths.
// Near b = +-pi/2 the angle c is 0 and a carries the turn, as in decomposeT. The asin argument
// is clamped to [-1, 1]: a block one rounding step past the unit sphere gives b = +-pi/2, not NaN.
template <typename T>
KY_MATH_API Vector3T<T> getRotationT(const Matrix44T<T>& m, bool normalize);
// normalize first removes the scale of a copy.
template <typename T>
KY_MATH_API QuaternionT<T> getRotationAsQuaternionT(const Matrix44T<T>& m, bool normalize);
// Scale (column lengths), angles, translation, and the sign of the determinant (+1 or -1),
// which is reported only: it is not folded into the scale or the angles. Near b = +-pi/2 the
// angle c is 0 and a carries the turn. The asin argument is clamped as in getRotationT.
template <typename T>
KY_MATH_API void decomposeT(const Matrix44T<T>& m, Vector3T<T>& scale, Vector3T<T>& angles, Vector3T<T>& translation,
                            T& sign);
template <typename T>
KY_MATH_API bool isPerspectiveProjectionT(const Matrix44T<T>& m);
// The bounds of an orthographic matrix; false (outputs untouched) when m is not one.
template <typename T>
KY_MATH_API bool getOrthographicT(const Matrix44T<T>& m, T& left, T& right, T& bottom, T& top, T& zNear, T& zFar);
// The bounds of a frustum matrix; false (outputs untouched) when m is not one.
template <typename T>
KY_MATH_API bool getFrustumT(const Matrix44T<T>& m, T& left, T& right, T& bottom, T& top, T& zNear, T& zFar);
// Unit columns, determinant 1 and a block equal to its inverse transpose, all within tol.
template <typename T>
KY_MATH_API bool isRotation(const Matrix44T<T>& m, T tol);

// Editing: the set forms change m in place, the To forms return a changed copy.
template <typename T>
KY_MATH_API void setTranslationT(Matrix44T<T>& m, const Vector3T<T>& t);
template <typename T>
KY_MATH_API Matrix44T<T> translateToT(const Matrix44T<T>& m, const Vector3T<T>& t);
// Keeps scale, translation and sign; replaces the angles.
template <typename T>
KY_MATH_API void setRotationT(Matrix44T<T>& m, const Vector3T<T>& angles);
template <typename T>
KY_MATH_API Matrix44T<T> rotateToT(const Matrix44T<T>& m, const Vector3T<T>& angles);
// Columns 0, 1, 2 get the lengths s; one zero column is rebuilt as the cross product of the two
// others, more from the decomposition.
template <typename T>
KY_MATH_API void setScaleT(Matrix44T<T>& m, const Vector3T<T>& s);
template <typename T>
KY_MATH_API Matrix44T<T> scaleToT(const Matrix44T<T>& m, const Vector3T<T>& s);

// Applying and differentiating.
// M (p, 1) divided by its w; a point with w = 0 gives infinities or NaN.
template <typename T>
KY_MATH_API Vector3T<T> transformPositionT(const Matrix44T<T>& m, const Vector3T<T>& p);
// M (d, 0): the translation does not enter.
template <typename T>
KY_MATH_API Vector3T<T> transformDirectionT(const Matrix44T<T>& m, const Vector3T<T>& d);
template <typename T>
KY_MATH_API Vector3T<T> linearVelocityT(const Matrix44T<T>& m0, const Matrix44T<T>& m1, T h);
// The vector part of 2 (q1 - q0) q0* / h, q0 and q1 the unscaled rotations of m0 and m1, q1
// taken on the side of q0.
template <typename T>
KY_MATH_API Vector3T<T> angularVelocityT(const Matrix44T<T>& m0, const Matrix44T<T>& m1, T h);

// The library compiles every function above for float and double.
#define KY_TRANSFORMATION_INSTANTIATIONS(KEYWORDS, T)                                                                \
  KEYWORDS Matrix44T<T> createScaleT<T>(T, T, T);                                                                    \
  KEYWORDS Matrix44T<T> createScaleT<T>(const Vector3T<T>&);                                                         \
  KEYWORDS Matrix44T<T> createRotationT<T>(T, T, T);                                                                 \
  KEYWORDS Matrix44T<T> createRotationT<T>(const Vector3T<T>&, T);                                                   \
  KEYWORDS Matrix44T<T> createRotationT<T>(const QuaternionT<T>&);                                                   \
  KEYWORDS Matrix44T<T> createRotationFromAxesT<T>(const Vector3T<T>&, const Vector3T<T>&, const Vector3T<T>&);      \
  KEYWORDS Matrix44T<T> createRotationFromOuterProductT<T>(const Vector3T<T>&, const Vector3T<T>&);                  \
  KEYWORDS Matrix44T<T> createTranslationT<T>(T, T, T);                                                              \
  KEYWORDS Matrix44T<T> createTranslationT<T>(const Vector3T<T>&);                                                   \
  KEYWORDS Matrix44T<T> createObjectLookAtT<T>(const Vector3T<T>&, const Vector3T<T>&, const Vector3T<T>&);          \
  KEYWORDS Matrix44T<T> createCameraLookAtT<T>(const Vector3T<T>&, const Vector3T<T>&, const Vector3T<T>&);          \
  KEYWORDS Matrix44T<T> createOrthographicT<T>(T, T, T, T, T, T);                                                    \
  KEYWORDS Matrix44T<T> createFrustumT<T>(T, T, T, T, T, T);                                                         \
  KEYWORDS Matrix44T<T> createPerspectiveT<T>(T, T, T, T);                                                           \
  KEYWORDS Matrix44T<T> composeT<T>(const Vector3T<T>&, const Vector3T<T>&, const Vector3T<T>&, T);                  \
  KEYWORDS Vector3T<T> getTranslationT<T>(const Matrix44T<T>&);                                                      \
  KEYWORDS Vector3T<T> getScaleT<T>(const Matrix44T<T>&);                                                            \
  KEYWORDS Vector3T<T> getRotationT<T>(const Matrix44T<T>&, bool);                                                   \
  KEYWORDS QuaternionT<T> getRotationAsQuaternionT<T>(const Matrix44T<T>&, bool);                                    \
  KEYWORDS void decomposeT<T>(const Matrix44T<T>&, Vector3T<T>&, Vector3T<T>&, Vector3T<T>&, T&);                    \
  KEYWORDS bool isPerspectiveProjectionT<T>(const Matrix44T<T>&);                                                    \
  KEYWORDS bool getOrthographicT<T>(const Matrix44T<T>&, T&, T&, T&, T&, T&, T&);                                    \
  KEYWORDS bool getFrustumT<T>(const Matrix44T<T>&, T&, T&, T&, T&, T&, T&);                                         \
  KEYWORDS bool isRotation<T>(const Matrix44T<T>&, T);                                                               \
  KEYWORDS void setTranslationT<T>(Matrix44T<T>&, const Vector3T<T>&);                                               \
  KEYWORDS Matrix44T<T> translateToT<T>(const Matrix44T<T>&, const Vector3T<T>&);                                    \
  KEYWORDS void setRotationT<T>(Matrix44T<T>&, const Vector3T<T>&);                                                  \
  KEYWORDS Matrix44T<T> rotateToT<T>(const Matrix44T<T>&, const Vector3T<T>&);                                       \
  KEYWORDS void setScaleT<T>(Matrix44T<T>&, const Vector3T<T>&);                                                     \
  KEYWORDS Matrix44T<T> scaleToT<T>(const Matrix44T<T>&, const Vector3T<T>&);                                        \
  KEYWORDS Vector3T<T> transformPositionT<T>(const Matrix44T<T>&, const Vector3T<T>&);                               \
  KEYWORDS Vector3T<T> transformDirectionT<T>(const Matrix44T<T>&, const Vector3T<T>&);                              \
  KEYWORDS Vector3T<T> linearVelocityT<T>(const Matrix44T<T>&, const Matrix44T<T>&, T);                              \
  KEYWORDS Vector3T<T> angularVelocityT<T>(const Matrix44T<T>&, const Matrix44T<T>&, T);

KY_TRANSFORMATION_INSTANTIATIONS(extern template, float)
KY_TRANSFORMATION_INSTANTIATIONS(extern template, double)

}  // namespace Transformation
}  // namespace KyMath
