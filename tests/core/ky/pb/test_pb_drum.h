#pragma once
// A drum about the y axis for beds of particles: 24 box staves of thickness `wall` round an inner
// radius `radius`, closed by two end walls `halfLength` either side of the middle. Animated, not
// yet added to a universe.
#include <cmath>

#include "Ky/Ky.h"

namespace KyTest {

constexpr int kDrumStaves = 24;

inline Ky::KyPart* makeDrum(double radius, double halfLength, double wall) {
  using Vec = KyMath::Vector3T<double>;
  constexpr double kPi = 3.14159265358979323846;
  auto* drum = new Ky::KyPart(10.0);
  const int staves = kDrumStaves;
  const double chord = 2.0 * (radius + wall) * std::tan(kPi / staves) + 0.01;
  for (int k = 0; k < staves; ++k) {
    const double a = 2.0 * kPi * k / staves;
    auto* g = new Ky::KyCollisionGeometry(new Ky::KyBox(chord, 2.0 * halfLength + 2.0 * wall, wall));
    Ky::KyTransform t = Ky::KyTransform::createIdentity();
    t.setRotation(Vec(std::cos(a), 0.0, -std::sin(a)), Vec(0.0, 1.0, 0.0), Vec(std::sin(a), 0.0, std::cos(a)));
    t.setTranslation(Vec(std::sin(a), 0.0, std::cos(a)) * (radius + 0.5 * wall));
    g->setTransformRelative(t);
    drum->addCollisionGeometry(g);
  }
  for (double side : {-1.0, 1.0}) {
    auto* g = new Ky::KyCollisionGeometry(new Ky::KyBox(2.0 * radius + 2.0 * wall, wall, 2.0 * radius + 2.0 * wall));
    Ky::KyTransform t = Ky::KyTransform::createIdentity();
    t.setTranslation(Vec(0.0, side * (halfLength + 0.5 * wall), 0.0));
    g->setTransformRelative(t);
    drum->addCollisionGeometry(g);
  }
  drum->setControl(Ky::KyPart::kAnimated);
  return drum;
}

// A bed of 300 particles of radius r laid in the bottom of such a drum, rows from the bottom up,
// each as wide as the drum lets it be.
template <typename System>
void fillDrumBed(System* ps, double radius, double r) {
  for (int k = 0, row = 0; k < 300; ++row)
    for (int i = -7; i <= 7 && k < 300; ++i) {
      const double x = 0.065 * i + 0.01 * (row % 2), z = -0.46 + 0.065 * row;
      if (std::sqrt(x * x + z * z) > radius - r - 0.01) continue;
      for (int j = 0; j < 5 && k < 300; ++j, ++k) {
        const double p[3] = {x, -0.13 + 0.065 * j, z}, v[3] = {0.0, 0.0, 0.0};
        ps->addParticle(p, v);
      }
    }
}

}  // namespace KyTest
