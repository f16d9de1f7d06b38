// Plain grains (the rigid-body contact response) dropped onto two static boxes laid side by side,
// top faces flush, as a host builds them (public headers only): near the seam a grain rebounds as
// it would over a single box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_seam_drop {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81, kDrop = 0.3;

struct Rebound {
  double apex = -1.0;      // height of the grain's bottom over the top faces at its first rebound
  double sideways = 0.0;   // largest horizontal speed after the first impact
  double vx = 0.0, vy = 0.0;  // horizontal velocity at the apex
};

// A grain of radius r let go kDrop over the top faces, moving at vx along x, to land with its centre
// at (x, y) (`boxes` 1: one box; 2: two meeting at x = 0; 4: four meeting at the origin), its first
// rebound.
Rebound dropNearSeam(int boxes, double r, double x, double y, double e, double h, double vx = 0.0) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  if (boxes == 2) {
    for (double c : {-0.5, 0.5}) {
      Ky::KyPart* box = KyTest::addStaticShape(u, new Ky::KyBox(1.0, 1.0, 0.5), nullptr);
      box->setPosition(c, 0.0, -0.25);
    }
  } else if (boxes == 4) {
    for (double cx : {-0.5, 0.5})
      for (double cy : {-0.5, 0.5}) {
        Ky::KyPart* box = KyTest::addStaticShape(u, new Ky::KyBox(1.0, 1.0, 0.5), nullptr);
        box->setPosition(cx, cy, -0.25);
      }
  } else {
    Ky::KyPart* box = KyTest::addStaticShape(u, new Ky::KyBox(2.0, 1.0, 0.5), nullptr);
    box->setPosition(0.0, 0.0, -0.25);
  }
  auto* ps = new Ky::KyParticleSystem(1, Ky::KyParticleSystem::kLayoutSeparate);
  // Grains of one density: 0.125 g at 0.5 cm to 125 g at 5 cm.
  ps->setParticleMass(static_cast<float>(1000.0 * r * r * r), 0.0f, false);
  ps->setParticleRadius(static_cast<float>(r), 0.0f, false);
  ps->build();
  const double cell = 0.1;
  const uint32_t cells[3] = {30, 20, 20};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.5), cells, cell));
  u->addExtension(ps);
  ps->getResponseData()->setRestitution(e);
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0.0, 0.0, -kG));
  ps->addForce(gravity);
  const double p[3] = {x - vx * std::sqrt(2.0 * kDrop / kG), y, r + kDrop}, v[3] = {vx, 0.0, 0.0};
  ps->addParticle(p, v);
  Rebound out;
  double lastV = 0.0;
  bool hit = false, rising = false;
  const int steps = static_cast<int>(std::lround(3.0 * std::sqrt(2.0 * kDrop / kG) / h));
  for (int s = 0; s < steps; ++s) {
    Ky::KyFrame::instance()->step();
    if (ps->getParticleCount() != 1) break;
    const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), 0));
    const float* w = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), 0));
    if (w[2] >= 0.0f && lastV < 0.0) hit = rising = true;
    if (hit) out.sideways = std::max(out.sideways, std::hypot(static_cast<double>(w[0]), static_cast<double>(w[1])));
    if (rising) {
      out.apex = std::max(out.apex, static_cast<double>(x[2]) - r);
      out.vx = w[0];
      out.vy = w[1];
    }
    if (rising && w[2] < 0.0f) break;
    lastV = w[2];
  }
  Ky::KyFrame::release();
  return out;
}

// Over radii 0.5 to 5 cm (masses a thousandfold apart), centres up to a radius off the seam on
// either side, restitutions 0.3 to 0.9 and steps 1/60 to 1/240 s: the grain rebounds straight up,
// as high as over one box. The next box's edge used to be answered before the face it falls on,
// its normal tilted toward the grain: at 2 cm, 3 mm off the seam (e 0.9, 1/60 s), it went off 9
// degrees from the vertical and lost 5 % of the rebound's height; 1 cm off, 1.3 m/s sideways and
// more than half the height.
TEST(PsSeamDrop, AGrainDroppedBesideAFlushSeamReboundsStraightUp) {
  for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
    for (double e : {0.3, 0.6, 0.9})
      for (double r : {0.005, 0.02, 0.05}) {
        const Rebound one = dropNearSeam(1, r, 0.0, 0.1, e, h);
        ASSERT_GT(one.apex, 0.0) << "no rebound over one box";
        for (double side : {-1.0, 1.0})
          for (double share : {0.0, 0.15, 0.5, 1.0}) {
            const double offset = side * share * r;
            char label[160];
            std::snprintf(label, sizeof label, "1/%d s, e %g, r %g m, %+g m off the seam",
                          static_cast<int>(std::lround(1 / h)), e, r, offset);
            SCOPED_TRACE(label);
            const Rebound d = dropNearSeam(2, r, offset, 0.1, e, h);
            if (std::getenv("KY_SEAM_FIGURES"))
              std::printf("%s: apex %.5f (one box %.5f), sideways %.5f\n", label, d.apex, one.apex, d.sideways);
            const double v = e * std::sqrt(2.0 * kG * kDrop);  // the rebound's speed
            EXPECT_LT(d.sideways, 0.01 * v);
            EXPECT_NEAR(d.apex, one.apex, 0.01 * one.apex + 1e-4);
          }
      }
}

}  // namespace ps_seam_drop

namespace ps_seam_drop {

// The same where four boxes meet at a corner: dropped near it on any of them, the grain rebounds
// straight up.
TEST(PsSeamDrop, AGrainDroppedBesideAFlushCornerReboundsStraightUp) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double e : {0.3, 0.9})
      for (double r : {0.005, 0.05}) {
        const Rebound one = dropNearSeam(1, r, 0.0, 0.1, e, h);
        ASSERT_GT(one.apex, 0.0) << "no rebound over one box";
        for (double sx : {-1.0, 1.0})
          for (double sy : {-1.0, 1.0})
            for (const auto& share : {std::make_pair(0.15, 0.15), std::make_pair(0.5, 0.15), std::make_pair(0.15, 0.7)}) {
              const double x = sx * share.first * r, y = sy * share.second * r;
              char label[160];
              std::snprintf(label, sizeof label, "1/%d s, e %g, r %g m, at (%+g, %+g) m from the corner",
                            static_cast<int>(std::lround(1 / h)), e, r, x, y);
              SCOPED_TRACE(label);
              const Rebound d = dropNearSeam(4, r, x, y, e, h);
              const double v = e * std::sqrt(2.0 * kG * kDrop);
              EXPECT_LT(d.sideways, 0.01 * v);
              EXPECT_NEAR(d.apex, one.apex, 0.01 * one.apex + 1e-4);
            }
      }
}

}  // namespace ps_seam_drop

namespace ps_seam_drop {

// A grain landing near the seam while it moves across it, toward the next box or away from it,
// keeps its speed along the boxes and rebounds as high as over one box. The next box's side, met
// on the way the grain came in with, used to throw it back as off a wall (2 m/s became -1.2 m/s),
// with an apex four times the drop's share.
TEST(PsSeamDrop, AGrainLandingAcrossAFlushSeamKeepsItsWay) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double vx : {-2.0, -0.5, 0.5, 2.0})
      for (double r : {0.005, 0.02, 0.05}) {
        const Rebound one = dropNearSeam(1, r, 0.0, 0.1, 0.6, h, vx);
        ASSERT_GT(one.apex, 0.0) << "no rebound over one box";
        for (double share : {-1.0, -0.5, -0.15, 0.15, 0.5, 1.0}) {
          const double x = share * r;
          char label[160];
          std::snprintf(label, sizeof label, "1/%d s, r %g m, landing %+g m off the seam at %g m/s",
                        static_cast<int>(std::lround(1 / h)), r, x, vx);
          SCOPED_TRACE(label);
          const Rebound d = dropNearSeam(2, r, x, 0.1, 0.6, h, vx);
          const double v = 0.6 * std::sqrt(2.0 * kG * kDrop);
          EXPECT_NEAR(d.vx, one.vx, 0.01 * v);
          EXPECT_NEAR(d.vy, 0.0, 0.01 * v);
          EXPECT_NEAR(d.apex, one.apex, 0.01 * one.apex + 1e-4);
        }
      }
}

}  // namespace ps_seam_drop

namespace ps_seam_drop {

// A grain falling just beside the edge of a slab that lies on the ground meets both within a step:
// its edge, higher, first. It stays out of the slab and gains no energy. Met after the ground, the
// edge found the grain put on the ground inside the slab's side, up to 0.6 of its radius deep.
TEST(PsSeamDrop, AGrainFallingBesideASlabsEdgeStaysOutOfTheSlab) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double r : {0.02, 0.05})
      for (double thick : {0.01, 0.03})
        for (double beside : {0.1, 0.3, 0.7})
          for (double drop : {0.2, 0.213, 0.5}) {
            char label[160];
            std::snprintf(label, sizeof label, "1/%d s, r %g m, slab %g m, %g r beside its edge, from %g m",
                          static_cast<int>(std::lround(1 / h)), r, thick, beside, drop);
            SCOPED_TRACE(label);
            Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
            u->setGravity(0.0, 0.0, -kG);
            KyTest::addGround(u);
            Ky::KyPart* slab = KyTest::addStaticShape(u, new Ky::KyBox(1.0, 1.0, thick), nullptr);
            slab->setPosition(0.0, 0.0, 0.5 * thick);
            auto* ps = new Ky::KyParticleSystem(1, Ky::KyParticleSystem::kLayoutSeparate);
            ps->setParticleMass(0.01f, 0.0f, false);
            ps->setParticleRadius(static_cast<float>(r), 0.0f, false);
            ps->build();
            const uint32_t cells[3] = {20, 20, 20};
            ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.5), cells, 0.1));
            u->addExtension(ps);
            ps->getResponseData()->setRestitution(0.5);
            auto* gravity = new Ky::KyPsGravityForce();
            gravity->setGravity(Vec(0.0, 0.0, -kG));
            ps->addForce(gravity);
            const double p[3] = {0.5 + beside * r, 0.1, thick + r + drop}, v[3] = {0.0, 0.0, 0.0};
            ps->addParticle(p, v);
            double deepest = 0.0, gain = -1.0;
            for (int s = 0; s < static_cast<int>(std::lround(1.0 / h)); ++s) {
              Ky::KyFrame::instance()->step();
              ASSERT_EQ(ps->getParticleCount(), 1);
              const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), 0));
              const float* w = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), 0));
              const double off[3] = {std::max(0.0, std::fabs(x[0]) - 0.5), std::max(0.0, std::fabs(x[1]) - 0.5),
                                     std::max(0.0, std::fabs(x[2] - 0.5 * thick) - 0.5 * thick)};
              deepest = std::max(deepest, r - std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]));
              gain = std::max(gain, 0.5 * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) + kG * (x[2] - p[2]));
            }
            Ky::KyFrame::release();
            EXPECT_LT(deepest, 0.05 * r);
            EXPECT_LT(gain, 0.01);
          }
}

}  // namespace ps_seam_drop
