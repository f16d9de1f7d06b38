// Position-based grains on turning parts whose axis lies along their surface, as a host builds a
// roller conveyor (public headers only): friction carries a grain at the speed of the surface it
// rests on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "test_pb_drum.h"

namespace pb_rollers {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;

// A row of 13 rollers of radius 5 cm, 2.5 mm apart, axes along y, all turning at omega about y
// (their tops move along +x for omega > 0), and a grain of radius r and mass m let go on the
// middle one: the grain's mean speed along x from 0.3 s to 1 s, with either generation of the
// part-contact function.
double rideRollers(double h, double r, double m, double omega, double friction, bool firstGeneration) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  Ky::KyPsPBContactProperties law;
  law.setFrictionCoefficient(friction);
  law.toMaterial(u->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
  const double radius = 0.05;
  std::vector<Ky::KyPart*> rollers;
  for (int k = -6; k <= 6; ++k) {
    auto* roller = new Ky::KyPart(1.0);
    roller->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(radius, 0.4)));
    roller->setControl(Ky::KyPart::kAnimated);
    roller->setPosition(k * 2.05 * radius, 0.0, -radius);
    u->addPart(roller);
    rollers.push_back(roller);
  }
  auto* ps = new Ky::KyPsPBParticleSystem(2, static_cast<float>(r));
  ps->setParticleMass(static_cast<float>(m), 0.0f, true);
  ps->setParticleRadius(static_cast<float>(r), 0.0f, true);
  ps->build();
  const uint32_t cells[3] = {24, 8, 8};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.1), cells, 0.1));
  u->addExtension(ps);
  if (firstGeneration) ps->setConstraintFunction(0, Ky::Deprecated::KyPsPBPartContactConstraintFn_Version1(ps));
  const double p[3] = {0.0, 0.0, r + 0.005}, v[3] = {0.0, 0.0, 0.0};
  ps->addParticle(p, v);
  const double s45 = std::sqrt(0.5);
  double sum = 0.0;
  int samples = 0;
  const int steps = static_cast<int>(std::lround(1.0 / h));
  for (int s = 1; s <= steps; ++s) {
    // The cylinder's axis (its z) laid along y, then turned about y.
    const double c = std::cos(0.5 * omega * s * h), q = std::sin(0.5 * omega * s * h);
    for (Ky::KyPart* roller : rollers) {
      roller->setOrientationQuaternion(c * s45, c * s45, q * s45, -q * s45);
      roller->setAngularVelocity(Ky::KyPart::Vector3(0.0, omega, 0.0));
    }
    Ky::KyFrame::instance()->step();
    if (s * h < 0.3) continue;
    sum += reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), 0))[0];
    ++samples;
  }
  Ky::KyFrame::release();
  return sum / samples;
}

// Over grains of 3 and 5 cm, masses a tenth to ten times, steps 1/60 to 1/240 s, both ways of
// turning and either generation of the part-contact function: the grain rides over the rollers a
// little slower than their surface moves (its way over each roller's crown is longer than the
// conveyor's). Friction took the rollers' velocity where the grain's centre is, a radius beyond
// their surface, and carried it faster than the surface moves: 1.5 times at 3 cm, nearly twice at
// 5 cm.
TEST(PbRollers, AGrainRidesARollerConveyorAtItsSurfaceSpeed) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double r : {0.03, 0.05})
      for (double scale : {0.1, 1.0, 10.0})
        for (double omega : {2.0, -4.0})
          for (bool first : {false, true}) {
            if ((scale != 1.0 && h < 0.01) || (first && scale != 1.0)) continue;
            const double m = scale * 1000.0 * r * r * r;
            char text[120];
            std::snprintf(text, sizeof text, "%s, 1/%d s, r %g m, m %g kg, omega %g",
                          first ? "first generation" : "current", static_cast<int>(std::lround(1 / h)), r, m, omega);
            SCOPED_TRACE(text);
            const double surface = omega * 0.05;
            const double ratio = rideRollers(h, r, m, omega, 1.0, first) / surface;
            EXPECT_GT(ratio, 0.8);
            EXPECT_LT(ratio, 1.0);
          }
}

// A grain let go on the bottom of a drum of 0.5 m radius turning slowly about its horizontal axis
// goes up with the wall at the wall's speed, for grains of 2 and 5 cm and steps 1/60 to 1/240 s.
// It went at the speed the wall would have at its centre, slower by its radius over the drum's.
TEST(PbRollers, AGrainOnADrumsWallGoesWithTheWall) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double r : {0.02, 0.05}) {
      char text[80];
      std::snprintf(text, sizeof text, "1/%d s, r %g m", static_cast<int>(std::lround(1 / h)), r);
      SCOPED_TRACE(text);
      Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
      u->setGravity(0.0, 0.0, -kG);
      Ky::KyPsPBContactProperties law;
      law.setFrictionCoefficient(1.0);
      law.toMaterial(u->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
      const double radius = 0.5, omega = 0.5;
      Ky::KyPart* drum = KyTest::makeDrum(radius, 0.2, 0.05);
      u->addPart(drum);
      auto* ps = new Ky::KyPsPBParticleSystem(2, static_cast<float>(r));
      ps->setParticleMass(0.01f, 0.0f, true);
      ps->setParticleRadius(static_cast<float>(r), 0.0f, true);
      ps->build();
      const uint32_t cells[3] = {16, 16, 16};
      ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.0), cells, 0.1));
      u->addExtension(ps);
      const double p[3] = {0.0, 0.0, r - radius}, v[3] = {0.0, 0.0, 0.0};
      ps->addParticle(p, v);
      double slowest = 1e9, fastest = 0.0;
      for (int s = 1; s <= static_cast<int>(std::lround(0.4 / h)); ++s) {
        const double a = omega * s * h;
        drum->setOrientationQuaternion(std::cos(0.5 * a), 0.0, std::sin(0.5 * a), 0.0);
        drum->setAngularVelocity(Ky::KyPart::Vector3(0.0, omega, 0.0));
        Ky::KyFrame::instance()->step();
        if (s * h < 0.1) continue;
        const float* w = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), 0));
        const double speed = std::hypot(w[0], w[2]) / (omega * radius);
        slowest = std::min(slowest, speed);
        fastest = std::max(fastest, speed);
      }
      Ky::KyFrame::release();
      EXPECT_GT(slowest, 0.995) << "of the wall's speed";
      EXPECT_LT(fastest, 1.005) << "of the wall's speed";
    }
}

}  // namespace pb_rollers
