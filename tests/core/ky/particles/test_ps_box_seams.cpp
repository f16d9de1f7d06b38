// Plain particles (the rigid-body contact response) sliding over a road of static boxes laid end to
// end, as a host builds it (public headers only), against the same particles on one long box: the
// seams give them no speed off the surface and take no speed from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_box_seams {

using Vec = KyMath::Vector3T<double>;
using KyTest::Slope;
constexpr double kPi = 3.14159265358979323846, kG = 9.81;
constexpr double kX0 = -1.0, kX1 = 9.0, kHalfWidth = 1.0;
constexpr int kCount = 3;

struct Slid {
  double leaving = 0.0;   // largest speed off the surface, along its normal, m/s
  double lowest = 1e9;    // smallest and largest height of a centre over the surface, m
  double highest = 0.0;
  double speed = 0.0;     // slowest speed down the slope at the end, m/s
};

// kCount particles of radius r let go on the surface at v0 down the slope, over boxes `tile` long
// (0: one box the slope's length), for `seconds`.
Slid slide(double r, double tile, double deg, double v0, double h, double seconds) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  const Slope slope{deg * kPi / 180.0, kX0, kX1, kHalfWidth};
  KyTest::addSlopedBoxes(u, slope, tile > 0.0 ? tile : slope.along(), nullptr);
  auto* ps = new Ky::KyParticleSystem(kCount, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(0.01f, 0.0f, false);
  ps->setParticleRadius(static_cast<float>(r), 0.0f, false);
  ps->build();
  const double cell = std::max(0.1, 2.0 * r);
  const double zLow = slope.z(kX1) - 1.0, zHigh = 1.0;
  const uint32_t cells[3] = {static_cast<uint32_t>(std::ceil((kX1 - kX0 + 1.0) / cell)),
                             static_cast<uint32_t>(std::ceil((2.0 * kHalfWidth + 0.4) / cell)),
                             static_cast<uint32_t>(std::ceil((zHigh - zLow) / cell))};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.5 * (kX0 + kX1), 0.0, 0.5 * (zLow + zHigh)), cells, cell));
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0.0, 0.0, -kG));
  ps->addForce(gravity);
  const Vec s = slope.s(), n = slope.n();
  for (int k = 0; k < kCount; ++k) {
    // Each meets the seams at its own phase.
    const Vec p = slope.start() + s * (0.6 + 0.29 * k) + n * r + Vec(0.0, -0.5 + 0.5 * k, 0.0), w = s * v0;
    const double pp[3] = {p.x, p.y, p.z}, vv[3] = {w.x, w.y, w.z};
    ps->addParticle(pp, vv);
  }
  u->addExtension(ps);
  auto at = [&](int32_t i, int index) {
    const float* f = reinterpret_cast<const float*>(ps->getPropertyValueAt(index, i));
    return Vec(f[0], f[1], f[2]);
  };
  Slid out;
  const int steps = static_cast<int>(std::lround(seconds / h));
  for (int step = 1; step <= steps; ++step) {
    Ky::KyFrame::instance()->step();
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const Vec p = at(i, ps->getParticlePositionIndex()), v = at(i, ps->getVelocityIndex());
      const double above = p.x * n.x + p.y * n.y + p.z * n.z;
      out.leaving = std::max(out.leaving, v.x * n.x + v.y * n.y + v.z * n.z);
      out.lowest = std::min(out.lowest, above);
      out.highest = std::max(out.highest, above);
    }
  }
  out.speed = 1e9;
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const Vec v = at(i, ps->getVelocityIndex());
    out.speed = std::min(out.speed, v.x * s.x + v.y * s.y + v.z * s.z);
  }
  if (ps->getParticleCount() != kCount) out.speed = -1.0;
  Ky::KyFrame::release();
  return out;
}

// Over flush seams a sliding particle met the next box's side, or its edge, as a surface it was
// about to reach, and its response threw it up or stopped it (0.6 m/s off the floor, 8 m/s slowed
// to 1.6). Over radii 2 to 20 cm, boxes 0.5 to 2 m, flat and 5 to 20 degrees, 1 to 8 m/s: no speed
// off the surface beyond the one box's, no speed lost beyond its, no hop, no sinking.
TEST(PsBoxSeams, PlainParticlesCrossFlushSeamsAsOverOneBox) {
  std::map<std::tuple<double, double, double, double>, Slid> oneBox;
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double deg : {0.0, 5.0, 10.0, 20.0})
      for (double r : {0.02, 0.05, 0.2})
        for (double v0 : {1.0, 3.0, 8.0}) {
          const double seconds = 0.6;
          const Slid one = slide(r, 0.0, deg, v0, h, seconds);
          for (double tile : {0.5, 1.0, 2.0}) {
            const Slid d = slide(r, tile, deg, v0, h, seconds);
            char label[160];
            std::snprintf(label, sizeof label, "1/%d s, %g degrees, r %g m, boxes %g m, %g m/s", static_cast<int>(std::lround(1 / h)),
                          deg, r, tile, v0);
            SCOPED_TRACE(label);
            if (std::getenv("KY_SEAM_FIGURES"))
              std::printf("%s: leaving %.4f (one box %.4f), speed %.4f (one box %.4f), height %.4f..%.4f\n", label,
                          d.leaving, one.leaving, d.speed, one.speed, d.lowest - r, d.highest - r);
            EXPECT_LT(d.leaving, one.leaving + 0.01);
            EXPECT_GT(d.speed, one.speed - 0.01 * v0 - 0.01);
            EXPECT_GT(d.lowest, one.lowest - 0.1 * r);
            EXPECT_LT(d.highest, one.highest + 0.1 * r);
          }
        }
}

}  // namespace ps_box_seams
