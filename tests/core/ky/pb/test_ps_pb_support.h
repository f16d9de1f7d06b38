#pragma once
// A built position-based particle system with particles placed by hand, for the tests that drive
// its constraint functions and containers directly.
#include <gtest/gtest.h>

#include "Ky/pb/KyPsPBParticleSystem.h"

namespace KyTest {

class PBSystem {
 public:
  explicit PBSystem(int capacity = 16, float mass = 1.0f, float radius = 0.1f) : ps(capacity, radius) {
    // Exact values: the tests compare with closed forms.
    ps.setParticleMass(mass, 0.0f, true);
    ps.setParticleRadius(radius, 0.0f, true);
    ps.build();
  }

  // A particle at rest at (x, y, z): its step start and its predicted position.
  int add(float x, float y, float z) {
    const double p[3] = {x, y, z};
    const double v[3] = {0.0, 0.0, 0.0};
    ps.addParticle(p, v);
    ps.initAddedParticles();
    const int i = ps.getParticleCount() - 1;
    for (int a = 0; a < 3; ++a) predicted(i)[a] = position(i)[a];
    return i;
  }

  float* position(int i) { return reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i)); }
  float* predicted(int i) {
    return reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getPredictedPositionIndex(), i));
  }
  float& mass(int i) { return *reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getMassPropIndex(), i)); }
  uint32_t& id(int i) { return *reinterpret_cast<uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i)); }

  Ky::KyPsPBParticleSystem ps;
};

}  // namespace KyTest
