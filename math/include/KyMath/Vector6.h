#pragma once
// Six doubles, typically a linear and an angular 3-vector side by side.
#include <cstddef>
#include <iosfwd>
#include <type_traits>

#include "KyMath/KyMathExport.h"
#include "KyMath/Vector3T.h"

namespace KyMath {

class KY_MATH_API Vector6 {
 public:
  // Leaves the components as they are.
  Vector6() {}
  Vector6(double a0, double a1, double a2, double a3, double a4, double a5);
  // Copies a[0..5]; a pointer to this object itself changes nothing.
  explicit Vector6(const double* a);
  // Components 0-2 from a[0..2], 3-5 from b[0..2].
  Vector6(const double* a, const double* b);
  Vector6(const Vector6& other) = default;
  Vector6& operator=(const Vector6& other) = default;

  double& operator[](size_t i) { return m_[i]; }
  const double& operator[](size_t i) const { return m_[i]; }
  double* data() { return m_; }
  const double* data() const { return m_; }

  // Components 0-2 and 3-5, in place.
  Vector3T<double>& getVector0() { return *reinterpret_cast<Vector3T<double>*>(m_); }
  const Vector3T<double>& getVector0() const { return *reinterpret_cast<const Vector3T<double>*>(m_); }
  Vector3T<double>& getVector1() { return *reinterpret_cast<Vector3T<double>*>(m_ + 3); }
  const Vector3T<double>& getVector1() const { return *reinterpret_cast<const Vector3T<double>*>(m_ + 3); }

  void set(const Vector3T<double>& first, const Vector3T<double>& second);
  // Summed in index order.
  double dot(const Vector6& b) const;
  void add(const Vector6& b);
  void sub(const Vector6& b);
  double norm() const;
  void scale(double s);

 private:
  double m_[6];
};

static_assert(sizeof(Vector6) == 6 * sizeof(double), "Vector6 is six doubles");
static_assert(std::is_trivially_copyable<Vector6>::value, "Vector6 is a plain value");

// The six values with the stream's formatting, separated by single blanks.
KY_MATH_API std::ostream& operator<<(std::ostream& out, const Vector6& v);

}  // namespace KyMath
