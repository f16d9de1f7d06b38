#pragma once
// Rigid transform of doubles in the memory of Matrix44T<double>: value 4c + r is row r,
// column c; the rotation block's columns are the images of the x, y and z axes, the
// translation is values 12-14, and a valid transform has values 3, 7, 11 = 0 and value 15 = 1.
// A point p maps to R p + t.
#include <type_traits>

#include "KyMath/KyEulerAngles.h"
#include "KyMath/KyMathExport.h"
#include "KyMath/Matrix44T.h"
#include "KyMath/QuaternionT.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KY_MATH_API KyTransform : public KyMath::Matrix44T<double> {
 public:
  typedef KyMath::Vector3T<double> Vector3;
  typedef KyMath::QuaternionT<double> Quaternion;

  static const KyTransform kIdentity;

  // The identity.
  KyTransform() {}
  KyTransform(const KyTransform&) = default;
  KyTransform& operator=(const KyTransform&) = default;
  // Values in storage order, as Matrix44T<double>.
  KyTransform(double v0, double v1, double v2, double v3, double v4, double v5, double v6, double v7, double v8,
              double v9, double v10, double v11, double v12, double v13, double v14, double v15)
      : KyMath::Matrix44T<double>(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15) {}
  KyTransform(const KyMath::Matrix44T<double>& m) : KyMath::Matrix44T<double>(m) {}
  // Rotation of the angles, translation position.
  KyTransform(const Vector3& position, const KyEulerAngles& e);

  static KyTransform createIdentity() { return kIdentity; }
  // Rotation of the angles, zero translation.
  static KyTransform createRotation(const KyEulerAngles& e);
  // The identity with column i of the rotation block <- a_i b (value 4i + j = a_i b_j).
  static KyTransform outerProduct3x3(const Vector3& a, const Vector3& b);

  void set(const double* v);
  void set(const double v[4][4]);
  void set(const float* v);
  // Values 3, 7, 11 <- 0, value 15 <- 1.
  void resetUnused();

  Vector3 getTranslation() const { return Vector3(data()[12], data()[13], data()[14]); }
  void setTranslation(const Vector3& t) {
    data()[12] = t.x;
    data()[13] = t.y;
    data()[14] = t.z;
  }

  // Rotation columns <- x, y, z; nothing else changes.
  KyTransform& setRotation(const Vector3& x, const Vector3& y, const Vector3& z);
  // Rotation block <- the rotation of q (of q/|q| when q is not unit); nothing else changes.
  KyTransform& setRotation(const Quaternion& q);
  KyTransform& makeRotationFromQuaternion(const Quaternion& q) { return setRotation(q); }
  // The rotation of q with zero translation and bottom row (0, 0, 0, 1).
  KyTransform& makeRotation(const Quaternion& q);
  // Column 0 <- the unit axis and columns 1, 2 rebuilt around it. False (nothing changed,
  // except that column 1 may have been rescaled to unit length) when the axis or column 1 is
  // within tol of zero length, the axis has a NaN or infinite component, or the axis is parallel
  // to column 1.
  bool setRotation(Vector3 axis, double tol);
  // setRotation (axis, tol), then zero translation when it succeeded.
  bool makeRotation(Vector3 axis, double tol);
  // The shortest-arc rotation taking the unit vector from to the unit vector to; zero translation.
  KyTransform& makeFromRotatedVector(const Vector3& from, const Vector3& to);

  // Two-argument forms write the rotation and translation only; values 3, 7, 11, 15 keep what
  // they held. this may be a or b. One-argument forms set the bottom row to (0, 0, 0, 1).
  //
  // a applied first, then b: R = Rb Ra, t = Rb ta + tb.
  const KyTransform& compound(const KyTransform& a, const KyTransform& b);
  // a, then the inverse of b (a expressed in b's frame): R = Rb^T Ra, t = Rb^T (ta - tb).
  const KyTransform& compoundFirstThenInverseSecond(const KyTransform& a, const KyTransform& b);
  // The inverse of a, then b: R = Rb Ra^T, t = tb - R ta.
  const KyTransform& compoundInverseFirstThenSecond(const KyTransform& a, const KyTransform& b);
  // this, then b.
  const KyTransform& postCompound(const KyTransform& b);
  // this, then the inverse of b.
  const KyTransform& postCompoundWithInverse(const KyTransform& b);
  // b, then this.
  const KyTransform& preCompound(const KyTransform& b);
  // The inverse of b, then this.
  const KyTransform& preCompoundWithInverse(const KyTransform& b);

  // The quaternion of the rotation block; a uniformly scaled block still gives a unit result.
  void toQuaternion(Quaternion& q) const;
  // Translation and rotation within tol of the identity; values 3, 7, 11, 15 are not examined.
  bool isIdentity(double tol) const;
  // Bottom row (0, 0, 0, 1) and a proper orthonormal rotation, all within 1e-7.
  bool isValid() const;
  // Rebuilds a right-handed orthonormal rotation that keeps the direction of column i (0..2;
  // any other i is taken modulo 3).
  void makeOrthonormal(int i);
  // Turns the rotation by the angular velocity w over the time h; translation unchanged.
  void rotateSelf(const Vector3& w, double h);
  // Rotation <- slerp from a's (u = 0) to b's (u = 1); bottom row reset; translation unchanged.
  void interpolateRotation(const KyTransform& a, const KyTransform& b, double u);
  // interpolateRotation, then the translation interpolated linearly.
  void interpolate(const KyTransform& a, const KyTransform& b, double u);
};

static_assert(sizeof(KyTransform) == 16 * sizeof(double), "KyTransform is sixteen doubles");
static_assert(std::is_standard_layout<KyTransform>::value, "KyTransform is read as plain memory");

}  // namespace Ky
