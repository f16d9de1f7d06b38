/*
 * Keeps a 6 by 6 matrix as three 3 by 3 blocks: upper left, upper right and lower right. The lower
 * left block isn't stored; element access maps it to the transpose of the upper right one.
 */
#include "Ky/parts/KyAddedMassTensor.h"

#include <cstring>

namespace Ky {

KyAddedMassTensor::KyAddedMassTensor() : m_translational{}, m_coupling{}, m_rotational{} {}

KyAddedMassTensor::KyAddedMassTensor(const Matrix3 translational, const Matrix3 rotational, const Matrix3 coupling) {
  set(translational, rotational, coupling);
}

void KyAddedMassTensor::set(const Matrix3 translational, const Matrix3 rotational, const Matrix3 coupling) {
  std::memcpy(m_translational, translational, sizeof(Matrix3));
  std::memcpy(m_rotational, rotational, sizeof(Matrix3));
  std::memcpy(m_coupling, coupling, sizeof(Matrix3));
}

// Reads row by row and ignores the lower left block, such as values[18].
void KyAddedMassTensor::set(const double values[36]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      m_translational[i][j] = values[6 * i + j];
      m_coupling[i][j] = values[6 * i + 3 + j];
      m_rotational[i][j] = values[6 * (3 + i) + 3 + j];
    }
}

void KyAddedMassTensor::get(double values[36]) const {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) values[6 * i + j] = (*this)(i, j);
}

double& KyAddedMassTensor::operator()(int i, int j) {
  if (i < 3) return j < 3 ? m_translational[i][j] : m_coupling[i][j - 3];
  // Elements (4, 1) and (1, 4) are both m_coupling[1][1], so writing one changes the other.
  return j < 3 ? m_coupling[j][i - 3] : m_rotational[i - 3][j - 3];
}

// The cast is harmless, since the other overload only picks an element.
double KyAddedMassTensor::operator()(int i, int j) const { return const_cast<KyAddedMassTensor&>(*this)(i, j); }

// Compares exactly, so a tensor holding a NaN differs even from itself.
bool KyAddedMassTensor::operator==(const KyAddedMassTensor& other) const {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (m_translational[i][j] != other.m_translational[i][j] || m_coupling[i][j] != other.m_coupling[i][j] ||
          m_rotational[i][j] != other.m_rotational[i][j])
        return false;
  return true;
}

}  // namespace Ky
