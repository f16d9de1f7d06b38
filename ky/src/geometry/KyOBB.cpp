/*
 * Tests points against an oriented box and compares two boxes exactly, reading the axes and centre
 * straight from the columns of the transform.
 */
#include "Ky/geometry/KyOBB.h"

#include <cmath>

namespace Ky {

bool KyOBB::contains(const double* point) const {
  const double* t = m_transform.data();
  const double d[3] = {point[0] - t[12], point[1] - t[13], point[2] - t[14]};
  for (int axis = 0; axis < 3; ++axis) {
    const double* a = t + 4 * axis;
    const double s = d[0] * a[0] + d[1] * a[1] + d[2] * a[2];
    // Dimensions are full edge lengths and the faces are excluded: with a dimension of 2, s = 1
    // fails. The negated comparison also rejects NaN.
    if (!(std::fabs(s) < 0.5 * m_dimensions[axis])) return false;
  }
  return true;
}

bool KyOBB::operator==(const KyOBB& other) const {
  for (int i = 0; i < 3; ++i)
    if (m_dimensions[i] != other.m_dimensions[i]) return false;
  const double* a = m_transform.data();
  const double* b = other.m_transform.data();
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 3; ++row)
      if (a[4 * column + row] != b[4 * column + row]) return false;
  return true;
}

}  // namespace Ky
