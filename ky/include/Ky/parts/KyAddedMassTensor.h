#pragma once
// A symmetric 6x6 added-mass tensor kept as its three distinct 3x3 blocks: translational
// (rows and columns 0-2), coupling (rows 0-2, columns 3-5; mirrored below) and rotational.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyAddedMassTensor {
 public:
  typedef double Matrix3[3][3];

  KyAddedMassTensor();
  KyAddedMassTensor(const Matrix3 translational, const Matrix3 rotational, const Matrix3 coupling);
  KyAddedMassTensor(const KyAddedMassTensor&) = default;
  KyAddedMassTensor& operator=(const KyAddedMassTensor&) = default;

  void set(const Matrix3 translational, const Matrix3 rotational, const Matrix3 coupling);
  // From a row-major 6x6 array; its lower-left block is ignored.
  void set(const double values[36]);
  // The full row-major 6x6 array.
  void get(double values[36]) const;

  // Element (i, j), 0 <= i, j < 6; the lower-left block is the coupling block's mirror.
  double& operator()(int i, int j);
  double operator()(int i, int j) const;
  // All 27 stored values equal (a NaN never is).
  bool operator==(const KyAddedMassTensor& other) const;
  bool operator!=(const KyAddedMassTensor& other) const { return !(*this == other); }

 private:
  Matrix3 m_translational;
  Matrix3 m_coupling;
  Matrix3 m_rotational;
};

}  // namespace Ky
