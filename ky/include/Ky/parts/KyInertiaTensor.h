#pragma once
// A 3x3 inertia tensor (row-major): built from six values, a matrix or principal moments and
// axes; checked for symmetry, positive definiteness and the triangle inequality of its principal
// moments; repaired; rotated; and split into principal moments with a frame kept close to a
// reference frame.
#include "Ky/KyCoreExport.h"
#include "KyMath/KyTransform.h"

namespace Ky {

class KY_CORE_API KyInertiaTensor {
 public:
  typedef double Matrix3[3][3];
  typedef double Row[3];

  static constexpr double kDefaultValidationEpsilon = 2.8e-17;

  // The zero tensor.
  KyInertiaTensor();
  // Diagonal xx, yy, zz and the products of inertia; validation epsilon 0.
  KyInertiaTensor(double xx, double yy, double zz, double yz, double xz, double xy);
  explicit KyInertiaTensor(const Matrix3 values);
  // Nine values, row by row.
  explicit KyInertiaTensor(const double* values);
  // R diag(moments) R^T with R the frame's rotation (its columns are the axes).
  KyInertiaTensor(const double moments[3], const KyTransform& frame);
  // R^T diag(moments) R: the rows of `axes` are the axes.
  KyInertiaTensor(const double moments[3], const Matrix3 axes);
  // Copies the values; the epsilon starts at its default.
  KyInertiaTensor(const KyInertiaTensor& other);
  // Assignment and the set and get forms move the values only: the epsilon stays.
  KyInertiaTensor& operator=(const KyInertiaTensor& other);
  KyInertiaTensor& operator=(const Matrix3 values);

  void set(double xx, double yy, double zz, double yz, double xz, double xy);
  void set(const Matrix3 values);
  void set(const double* values);
  void set(const double moments[3], const KyTransform& frame);
  void set(const double moments[3], const Matrix3 axes);
  void get(Matrix3 out) const;

  double& operator()(int i, int j) { return m_values[i][j]; }
  double operator()(int i, int j) const { return m_values[i][j]; }
  operator Row*() { return m_values; }
  operator const Row*() const { return m_values; }

  KyInertiaTensor& setIdentity();

  // Negative values and NaN give 0.
  void setValidationEpsilon(double e);
  double getValidationEpsilon() const { return m_validationEpsilon; }

  bool isSymmetric() const;
  bool isPositiveDefinite() const;
  // No principal moment exceeds the sum of the other two (within the epsilon).
  bool isPhysical() const;
  bool isValid() const { return isSymmetric() && isPhysical(); }
  void makeSymmetric();
  // Raises the diagonal until the triangle inequality holds, keeping the largest moment. True
  // when nothing had to change (a zero tensor stays as it is).
  bool makePhysical();
  bool makeValid();

  // I := M I M^T with M the transform's rotation.
  void rotateBy(const KyTransform& t);
  // I := R^T I R.
  void rotateBy(const Matrix3 r);

  // Principal moments and the rotation of their frame, arranged to stay close to `reference`
  // (the identity when null). The tensor is made symmetric and physical on the way.
  void get(double moments[3], KyTransform& frame, const KyTransform* reference);

  // Sides of the unit-mass box with these principal moments; false (dimensions untouched) when
  // none exists.
  static bool momentsOfInertiaToUnitMassBoxDimensions(const double moments[3], double dimensions[3]);
  static void unitMassBoxDimensionsToMomentsOfInertia(const double dimensions[3], double moments[3]);

 private:
  double trace() const { return m_values[0][0] + m_values[1][1] + m_values[2][2]; }
  bool isZero() const;

  Matrix3 m_values;
  double m_validationEpsilon;
};

}  // namespace Ky
