// Plain particles (the rigid-body contact response) sliding over a road of static boxes laid end to
// end, as a host builds it (public headers only), against the same particles on one long box: the
// seams give them no speed off the surface and take no speed from them; the edges of a step and of
// a box they fall beside still stop them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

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

// Over radii 2 to 20 cm, boxes 0.5 to 2 m, 1 to 8 m/s, both steps, on slopes of the given
// angles: no speed off the surface beyond the one box's, no speed lost beyond its, no hop, no
// sinking.
void crossSeams(std::initializer_list<double> angles) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double deg : angles)
      for (double r : {0.02, 0.05, 0.2})
        for (double v0 : {1.0, 3.0, 8.0}) {
          const double seconds = 0.6;
          const Slid one = slide(r, 0.0, deg, v0, h, seconds);
          for (double tile : {0.5, 1.0, 2.0}) {
            const Slid d = slide(r, tile, deg, v0, h, seconds);
            char label[160];
            std::snprintf(label, sizeof label, "1/%d s, %g degrees, r %g m, boxes %g m, %g m/s",
                          static_cast<int>(std::lround(1 / h)), deg, r, tile, v0);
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

// Over flush seams a sliding particle met the next box's side, or its edge, as a surface it was
// about to reach, and its response threw it up or stopped it (up to 1.7 m/s off the floor, 8 m/s
// slowed to nothing at 2 cm).
TEST(PsBoxSeams, PlainParticlesCrossFlushSeamsAsOverOneBoxFlatAndGentle) { crossSeams({0.0, 5.0}); }
TEST(PsBoxSeams, PlainParticlesCrossFlushSeamsAsOverOneBoxOnSlopes) { crossSeams({10.0, 20.0}); }

// A particle of radius r let go at p with velocity v over a ground plane (z = 0) and an upright
// box (centre c, sides d), alone: how near its centre came to the box, where it ended, and its
// largest energy over the start's (J/kg).
struct Met {
  double nearest = 1e9;
  Vec end;
  double gain = -1e9;
};

Met meet(double r, const Vec& c, const Vec& d, const Vec& p, const Vec& v, double h, double seconds) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  KyTest::addGround(u);
  Ky::KyPart* box = KyTest::addStaticShape(u, new Ky::KyBox(d.x, d.y, d.z), nullptr);
  box->setPosition(c.x, c.y, c.z);
  auto* ps = new Ky::KyParticleSystem(1, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(0.01f, 0.0f, false);
  ps->setParticleRadius(static_cast<float>(r), 0.0f, false);
  ps->build();
  const double cell = std::max(0.1, 2.0 * r);  // x -2 to 6 about the box, y -2 to 2, z -1.5 to 4.5
  const uint32_t cells[3] = {static_cast<uint32_t>(std::ceil(8.0 / cell)), static_cast<uint32_t>(std::ceil(4.0 / cell)),
                             static_cast<uint32_t>(std::ceil(6.0 / cell))};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(c.x, c.y, 1.5), cells, cell));
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0.0, 0.0, -kG));
  ps->addForce(gravity);
  const double pp[3] = {p.x, p.y, p.z}, vv[3] = {v.x, v.y, v.z};
  ps->addParticle(pp, vv);
  u->addExtension(ps);
  const double e0 = 0.5 * (v.x * v.x + v.y * v.y + v.z * v.z) + kG * p.z;
  Met out;
  const int steps = static_cast<int>(std::lround(seconds / h));
  for (int step = 1; step <= steps; ++step) {
    Ky::KyFrame::instance()->step();
    if (ps->getParticleCount() != 1) break;
    const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), 0));
    const float* w = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), 0));
    const double off[3] = {std::max(0.0, std::fabs(x[0] - c.x) - 0.5 * d.x), std::max(0.0, std::fabs(x[1] - c.y) - 0.5 * d.y),
                           std::max(0.0, std::fabs(x[2] - c.z) - 0.5 * d.z)};
    out.nearest = std::min(out.nearest, std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]));
    out.gain = std::max(out.gain, 0.5 * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) + kG * x[2] - e0);
    out.end = Vec(x[0], x[1], x[2]);
  }
  if (ps->getParticleCount() != 1) out.nearest = -1.0;
  Ky::KyFrame::release();
  return out;
}

// What a box answers a particle beside it is still met where the particle does come at it: a
// step up a fraction of its radius high, slid at, and a box's edge it falls on from beside (at 3 m
// over two radii a step at 1/60). It neither sinks into the box nor gains energy; off the edge it
// rolls down beside the box.
TEST(PsBoxSeams, PlainParticlesStillMeetTheEdgesTheyComeAt) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double r : {0.05, 0.2}) {
      // A 4 m box whose top is `rise` r over the ground ahead, slid at along the ground.
      for (double rise : {0.3, 0.7})
        for (double v0 : {1.0, 3.0, 8.0}) {
          char label[120];
          std::snprintf(label, sizeof label, "1/%d s, r %g m, step %g r, %g m/s", static_cast<int>(std::lround(1 / h)), r,
                        rise, v0);
          SCOPED_TRACE(label);
          const Met m = meet(r, Vec(2.0, 0.0, 0.5 * rise * r), Vec(4.0, 2.0, rise * r), Vec(-1.0, 0.0, r), Vec(v0, 0.0, 0.0),
                             h, 1.0);
          EXPECT_GT(m.nearest, 0.75 * r);
          EXPECT_LT(m.gain, 0.01);
        }
      // A metre cube on the ground, the particle's centre `beside` r past its edge.
      for (double beside : {0.3, 0.7})
        for (double height : {0.5, 3.0}) {
          char label[120];
          std::snprintf(label, sizeof label, "1/%d s, r %g m, %g r beside the edge, from %g m",
                        static_cast<int>(std::lround(1 / h)), r, beside, height);
          SCOPED_TRACE(label);
          const Met m = meet(r, Vec(0.0, 0.0, 0.5), Vec(1.0, 1.0, 1.0), Vec(0.5 + beside * r, 0.0, 1.0 + height), Vec(0.0, 0.0, 0.0),
                             h, 2.0);
          EXPECT_GT(m.nearest, 0.75 * r);
          EXPECT_LT(m.gain, 0.01);
          EXPECT_NEAR(m.end.z, r, 0.05 * r);  // on the ground, beside the box
          EXPECT_GT(m.end.x, 0.5 + r);
        }
    }
}

// kCount particles of radius r let go on a flat floor of boxes `tile` long (0: one box) that the
// host carries at velocity u, rising with it and at rest along it, for `seconds`: the largest speed off the floor beyond its
// own (m/s), the slowest particle's speed along x at the end, and the least height of a centre over
// the floor.
struct Carried {
  double leaving = 0.0;
  double speed = 1e9;
  double lowest = 1e9;
};

Carried carry(double r, double tile, const Vec& u0, double h, double seconds) {
  Ky::KyUniverse* w = KyTest::startFrameWithUniverse(h);
  w->setGravity(0.0, 0.0, -kG);
  const double length = 8.0;
  const int count = tile > 0.0 ? static_cast<int>(std::lround(length / tile)) : 1;
  const double each = length / count;
  std::vector<Ky::KyPart*> boxes;
  for (int i = 0; i < count; ++i) {
    Ky::KyPart* box = KyTest::addStaticShape(w, new Ky::KyBox(each, 2.0, 1.0), nullptr);
    box->setControl(Ky::KyPart::kAnimated);
    boxes.push_back(box);
  }
  auto place = [&](double t) {  // the floor's top at z = u.z t, from x = -1 + u.x t
    for (int i = 0; i < count; ++i) {
      boxes[static_cast<size_t>(i)]->setPosition(-1.0 + (i + 0.5) * each + u0.x * t, 0.0, -0.5 + u0.z * t);
      boxes[static_cast<size_t>(i)]->setLinearVelocity(Ky::KyPart::Vector3(u0.x, u0.y, u0.z));
    }
  };
  place(0.0);
  auto* ps = new Ky::KyParticleSystem(kCount, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(0.01f, 0.0f, false);
  ps->setParticleRadius(static_cast<float>(r), 0.0f, false);
  ps->build();
  const double cell = std::max(0.1, 2.0 * r);  // x -2 to 8, y -1.5 to 1.5, z -1.5 to 2.5
  const uint32_t cells[3] = {static_cast<uint32_t>(std::ceil(10.0 / cell)), static_cast<uint32_t>(std::ceil(3.0 / cell)),
                             static_cast<uint32_t>(std::ceil(4.0 / cell))};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(3.0, 0.0, 0.5), cells, cell));
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0.0, 0.0, -kG));
  ps->addForce(gravity);
  for (int k = 0; k < kCount; ++k) {
    // On the floor where the host has it for the first step.
    const double p[3] = {1.1 + 0.29 * k, -0.5 + 0.5 * k, r + u0.z * h}, v[3] = {0.0, 0.0, u0.z};
    ps->addParticle(p, v);
  }
  w->addExtension(ps);
  Carried out;
  const int steps = static_cast<int>(std::lround(seconds / h));
  for (int step = 1; step <= steps; ++step) {
    place(step * h);
    Ky::KyFrame::instance()->step();
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
      const float* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
      out.leaving = std::max(out.leaving, v[2] - u0.z);
      out.lowest = std::min(out.lowest, x[2] - u0.z * step * h);
    }
  }
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
    out.speed = std::min(out.speed, static_cast<double>(v[0]));
  }
  if (ps->getParticleCount() != kCount) out.speed = -1.0;
  Ky::KyFrame::release();
  return out;
}

// A floor of boxes the host carries along (its seams passing under particles it drags by friction)
// and up: the particles leave it no faster than over one carried box, and are dragged as fast.
TEST(PsBoxSeams, PlainParticlesRideACarriedFloorOfBoxesAsOneBox) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double r : {0.02, 0.2})
      for (const Vec& u0 : {Vec(3.0, 0.0, 0.0), Vec(0.0, 0.0, 0.5), Vec(-2.0, 0.0, 0.5)}) {
        const Carried one = carry(r, 0.0, u0, h, 0.6);
        for (double tile : {0.5, 2.0}) {
          char label[160];
          std::snprintf(label, sizeof label, "1/%d s, r %g m, boxes %g m, floor at (%g, %g) m/s",
                        static_cast<int>(std::lround(1 / h)), r, tile, u0.x, u0.z);
          SCOPED_TRACE(label);
          const Carried d = carry(r, tile, u0, h, 0.6);
          if (std::getenv("KY_SEAM_FIGURES"))
            std::printf("%s: leaving %.4f (one box %.4f), speed %.4f (one box %.4f), lowest %.4f (one box %.4f)\n", label,
                        d.leaving, one.leaving, d.speed, one.speed, d.lowest - r, one.lowest - r);
          EXPECT_LT(d.leaving, one.leaving + 0.01);
          EXPECT_NEAR(d.speed, one.speed, 0.01 * std::fabs(u0.x) + 0.01);
          EXPECT_GT(d.lowest, one.lowest - 0.1 * r);
        }
      }
}

}  // namespace ps_box_seams
