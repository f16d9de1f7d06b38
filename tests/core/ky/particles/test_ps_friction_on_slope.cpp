// A plain particle on a slope, as a host builds it (public headers only), on a plane and on a box:
// the friction of its contact response is Coulomb's, mu times the normal force, while it slides
// faster than 1 m/s, and below that the cap shrinks with the sliding speed (mu N times the speed in
// m/s), so that a particle never sticks on a slope: it creeps down at the speed where that drag
// balances gravity, whatever mu.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace ps_friction_on_slope {

using Vec = KyMath::Vector3T<double>;
constexpr double kPi = 3.14159265358979323846, kG = 9.81;

// The particle's speed down the slope at the given times, launched down it at v0 from x = -4.
struct Speeds {
  double speed[2] = {0.0, 0.0};
};

Speeds slide(bool box, double h, double theta, double mu, double v0, const double (&at)[2]) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  const Vec n(std::sin(theta), 0.0, std::cos(theta)), s(std::cos(theta), 0.0, -std::sin(theta));
  auto* part = new Ky::KyPart(1.0);
  part->addCollisionGeometry(
      new Ky::KyCollisionGeometry(box ? static_cast<Ky::KyGeometry*>(new Ky::KyBox(12.0, 2.0, 1.0)) : new Ky::KyPlane()));
  part->setControl(Ky::KyPart::kStatic);
  part->setOrientationQuaternion(std::cos(0.5 * theta), 0.0, std::sin(0.5 * theta), 0.0);
  if (box) part->setPosition(-0.5 * n.x, 0.0, -0.5 * n.z);
  u->addPart(part);
  auto* ps = new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(0.01f, 0.0f, false);
  ps->setParticleRadius(0.05f, 0.0f, false);
  ps->build();
  ps->getResponseData()->setFrictionCoefficient(mu);
  const uint32_t cells[3] = {120, 10, 60};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.0), cells, 0.1));
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0.0, 0.0, -kG));
  ps->addForce(gravity);
  const Vec p0 = s * -4.0 + n * 0.05, w0 = s * v0;
  const double p[3] = {p0.x, p0.y, p0.z}, v[3] = {w0.x, w0.y, w0.z};
  ps->addParticle(p, v);
  u->addExtension(ps);
  Speeds run;
  int k = 0;
  for (int step = 1; k < 2; ++step) {
    Ky::KyFrame::instance()->step();
    if (step == static_cast<int>(std::lround(at[k] / h))) {
      const float* w = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), 0));
      run.speed[k++] = w[0] * s.x + w[1] * s.y + w[2] * s.z;
    }
  }
  Ky::KyFrame::release();
  return run;
}

TEST(PsFrictionOnSlope, CoulombAboveOneMetrePerSecondAndACreepBelow) {
  for (bool box : {false, true})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double deg : {5.0, 10.0, 20.0})
        for (double ratio : {0.5, 2.0}) {  // mu over tan(theta): below and above
          const double theta = deg * kPi / 180.0, mu = ratio * std::tan(theta);
          SCOPED_TRACE(std::string(box ? "box" : "plane") + ", 1/" + std::to_string(std::lround(1 / h)) + " s, " +
                       std::to_string(deg) + " degrees, mu " + std::to_string(mu));
          // Launched at 3 m/s it keeps above 1 m/s for half a second: the speed changes at
          // g (sin - mu cos), down or up.
          const double a = kG * (std::sin(theta) - mu * std::cos(theta));
          const double times[2] = {0.1, 0.5};
          const Speeds fast = slide(box, h, theta, mu, 3.0, times);
          ASSERT_GT(fast.speed[1], 1.0);
          EXPECT_NEAR((fast.speed[1] - fast.speed[0]) / 0.4, a, 0.002 * kG);
          if (ratio < 1.0) continue;
          // Let go at rest where Coulomb would hold it, it creeps: each step takes the share
          // h mu g cos of its speed, which balances gravity's h g sin at tan / mu (1 - h mu g cos).
          const double c = h * mu * kG * std::cos(theta), creep = (1.0 - c) * std::tan(theta) / mu;
          const double late[2] = {4.0, 5.0};
          const Speeds rest = slide(box, h, theta, mu, 0.0, late);
          EXPECT_NEAR(rest.speed[0], creep, 0.01 * creep);
          EXPECT_NEAR(rest.speed[1], creep, 0.01 * creep);
        }
}

}  // namespace ps_friction_on_slope
