// What a host reads of a stream of grains: a vector property of one grain, and the momentum the
// grains carry under each stepper.
#pragma once

#include <cstdint>

#include "Ky/Ky.h"

namespace KyTest {

inline KyMath::Vector3T<double> psVector(const Ky::KyParticleSystem& ps, int32_t property, int32_t i) {
  const float* p = reinterpret_cast<const float*>(ps.getPropertyValueAt(property, i));
  return KyMath::Vector3T<double>(p[0], p[1], p[2]);
}

// The grains' momentum, each of mass m: a leap-frog grain moves by its half-step velocity (in
// `aux`), and a Verlet grain still owes the half kick it carries there.
inline KyMath::Vector3T<double> grainMomentum(const Ky::KyParticleSystem& ps, int32_t aux, bool leapFrog, bool verlet,
                                              double m) {
  KyMath::Vector3T<double> total(0.0, 0.0, 0.0);
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    KyMath::Vector3T<double> carried = psVector(ps, leapFrog ? aux : ps.getVelocityIndex(), i);
    if (verlet) carried += psVector(ps, aux, i);
    total += carried * m;
  }
  return total;
}

}  // namespace KyTest
