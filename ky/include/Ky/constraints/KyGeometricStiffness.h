#pragma once
// How KyConstraint::setGeometricStiffnessParams turns its values into per-row parameters.

namespace Ky {
namespace GeometricStiffness {

enum ScalingType : int {
  kScalingConstant = 0,     // every row takes the threshold and the scale as given
  kScalingLogarithmic = 1,  // each row's scale follows from its last multiplier
};

}  // namespace GeometricStiffness
}  // namespace Ky
