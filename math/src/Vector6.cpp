/*
 * Stores six doubles in one array and works on them component by component; the two-part forms put
 * the first triple in places 0 to 2 and the second in 3 to 5.
 */
#include "KyMath/Vector6.h"

#include <cmath>
#include <ostream>

namespace KyMath {

Vector6::Vector6(double a0, double a1, double a2, double a3, double a4, double a5) : m_{a0, a1, a2, a3, a4, a5} {}

Vector6::Vector6(const double* a) {
  if (a != m_) {
    for (int i = 0; i < 6; ++i) m_[i] = a[i];
  }
}

Vector6::Vector6(const double* a, const double* b) : m_{a[0], a[1], a[2], b[0], b[1], b[2]} {}

void Vector6::set(const Vector3T<double>& first, const Vector3T<double>& second) {
  m_[0] = first.x;
  m_[1] = first.y;
  m_[2] = first.z;
  m_[3] = second.x;
  m_[4] = second.y;
  m_[5] = second.z;
}

double Vector6::dot(const Vector6& b) const {
  double s = 0;
  for (int i = 0; i < 6; ++i) s += m_[i] * b.m_[i];
  return s;
}

void Vector6::add(const Vector6& b) {
  for (int i = 0; i < 6; ++i) m_[i] += b.m_[i];
}

void Vector6::sub(const Vector6& b) {
  for (int i = 0; i < 6; ++i) m_[i] -= b.m_[i];
}

// The square root of the vector's dot product with itself: two components of 3 and 4, the rest 0,
// give 5.
double Vector6::norm() const { return std::sqrt(dot(*this)); }

void Vector6::scale(double s) {
  for (double& v : m_) v *= s;
}

std::ostream& operator<<(std::ostream& out, const Vector6& v) {
  // The first component goes out alone so that no space leads or trails.
  out << v[0];
  for (size_t i = 1; i < 6; ++i) out << ' ' << v[i];
  return out;
}

}  // namespace KyMath
