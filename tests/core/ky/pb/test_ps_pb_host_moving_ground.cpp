// Position-based grains on ground the host turns (public headers only): friction carries them
// round with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace pb_host_moving_ground {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81, kPi = 3.14159265358979323846;
constexpr int kGrains = 3;

struct World {
  World(double h, double friction) {
    universe = KyTest::startFrameWithUniverse(h);
    universe->setGravity(0.0, 0.0, -kG);
    Ky::KyPsPBContactProperties p;
    p.setFrictionCoefficient(friction);
    p.toMaterial(universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
  }
  ~World() { Ky::KyFrame::release(); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  Ky::KyPsPBParticleSystem* grains(float r, float m, const Vec& centre, const uint32_t (&cells)[3]) {
    auto* ps = new Ky::KyPsPBParticleSystem(kGrains + 1, r);
    ps->setParticleMass(m, 0.0f, true);
    ps->setParticleRadius(r, 0.0f, true);
    ps->build();
    ps->setGrid(new Ky::KyPs3dGrid(centre, cells, std::max(0.1, 2.0 * static_cast<double>(r))));
    universe->addExtension(ps);
    return ps;
  }
  Ky::KyUniverse* universe = nullptr;
};

Vec value(const Ky::KyParticleSystem& ps, int32_t property, int32_t i) {
  const float* p = reinterpret_cast<const float*>(ps.getPropertyValueAt(property, i));
  return Vec(p[0], p[1], p[2]);
}

// Grains let go at rest on a turntable (a flat cylinder the host turns about its upright axis):
// friction carries them round at the table's speed, at the radius they were let go at, with either
// generation of the part-contact function. Moved along the table's velocity where their way in
// the step ended, they spiralled outward at omega^2 r h / 2 (4.5 cm in 3 s at 2 rad/s, 0.5 m and
// 1/60 s).
struct Carried {
  double ratio = 0.0;  // the grains' speed over the table's under them, at the end
  double drift = 0.0;  // largest change of a grain's distance from the axis, m
  double lowest = 1e9, highest = -1e9;
};

Carried turntable(bool firstGeneration, double h, float r, float m, double omega, double rho) {
  World w(h, 0.8);
  auto* table = new Ky::KyPart(1.0);
  table->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(2.0, 0.2)));
  table->setControl(Ky::KyPart::kAnimated);
  table->setPosition(0.0, 0.0, -0.1);
  w.universe->addPart(table);
  const uint32_t cells[3] = {24, 24, 8};
  Ky::KyPsPBParticleSystem* ps = w.grains(r, m, Vec(0, 0, 0), cells);
  if (firstGeneration) ps->setConstraintFunction(0, Ky::Deprecated::KyPsPBPartContactConstraintFn_Version1(ps));
  for (int k = 0; k < kGrains; ++k) {
    const double a = 2.0 * kPi * k / kGrains;
    const double p[3] = {rho * std::cos(a), rho * std::sin(a), r}, v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(p, v);
  }
  Carried out;
  const int steps = static_cast<int>(std::lround(3.0 / h));
  for (int s = 1; s <= steps; ++s) {
    const double angle = omega * s * h;
    table->setOrientationQuaternion(std::cos(0.5 * angle), 0.0, 0.0, std::sin(0.5 * angle));
    table->setAngularVelocity(Ky::KyPart::Vector3(0.0, 0.0, omega));
    Ky::KyFrame::instance()->step();
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const Vec x = value(*ps, ps->getParticlePositionIndex(), i), v = value(*ps, ps->getVelocityIndex(), i);
      const double d = std::hypot(x.x, x.y);
      out.drift = std::max(out.drift, std::fabs(d - rho));
      out.lowest = std::min(out.lowest, x.z - r);
      out.highest = std::max(out.highest, x.z - r);
      if (s == steps) out.ratio += std::hypot(v.x, v.y) / (std::fabs(omega) * d) / kGrains;
    }
  }
  return out;
}

TEST(PbHostMovingGround, GrainsRideATurntable) {
  for (bool first : {false, true})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (float r : {0.02f, 0.1f})
        for (float m : {0.01f, 1.0f})
          for (double omega : {1.0, -2.0}) {
            if (first && (m != 1.0f || r != 0.02f)) continue;
            const double rho = 0.5;
            char label[160];
            std::snprintf(label, sizeof label, "%s 1/%d r %g m %g omega %g", first ? "first generation" : "current",
                          static_cast<int>(std::lround(1 / h)), static_cast<double>(r), static_cast<double>(m), omega);
            SCOPED_TRACE(label);
            const Carried c = turntable(first, h, r, m, omega, rho);
            if (std::getenv("KY_TURNTABLE_FIGURES"))
              std::printf("%s: speed ratio %.4f drift %.4f height %.5f..%.5f\n", label, c.ratio, c.drift, c.lowest,
                          c.highest);
            EXPECT_NEAR(c.ratio, 1.0, 0.02);
            EXPECT_LT(c.drift, 0.005 * rho) << "off the circle, m";
            EXPECT_GT(c.lowest, -0.05 * r);
            EXPECT_LT(c.highest, 0.05 * r);
          }
}

}  // namespace pb_host_moving_ground
