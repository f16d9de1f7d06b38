// Position-based grains where boxes meet flush, as a host lays a floor of them (public headers
// only): a grain landing by a seam, or carried over one, goes on as over a single box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace pb_flush_seams {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81, kDrop = 0.3;

Ky::KyPart* addBox(Ky::KyUniverse* u, Ky::KyPart::EntityControlTypeEnum control, const Vec& at, const Vec& size) {
  auto* part = new Ky::KyPart(1.0);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(size.x, size.y, size.z)));
  part->setControl(control);
  part->setPosition(at.x, at.y, at.z);
  u->addPart(part);
  return part;
}

// One grain of radius r, of one density (0.125 g at 0.5 cm to 125 g at 5 cm).
Ky::KyPsPBParticleSystem* addGrain(Ky::KyUniverse* u, double r, const Vec& at, const Vec& v) {
  auto* ps = new Ky::KyPsPBParticleSystem(2, static_cast<float>(r));
  ps->setParticleMass(static_cast<float>(1000.0 * r * r * r), 0.0f, true);
  ps->setParticleRadius(static_cast<float>(r), 0.0f, true);
  ps->build();
  const uint32_t cells[3] = {24, 24, 12};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.3), cells, 0.1));
  u->addExtension(ps);
  const double p[3] = {at.x, at.y, at.z}, w[3] = {v.x, v.y, v.z};
  ps->addParticle(p, w);
  return ps;
}

Vec value(const Ky::KyParticleSystem* ps, int32_t property) {
  const float* p = reinterpret_cast<const float*>(ps->getPropertyValueAt(property, 0));
  return Vec(p[0], p[1], p[2]);
}

struct Landing {
  double sideways = 0.0;       // largest change of the horizontal velocity after touching down, m/s
  double lowest = 1e9;         // lowest bottom over the top faces, m
  double highest = -1e9;       // highest bottom after touching down, m
  Vec end, velocity;           // where the grain is and how it moves at the end
};

// A grain of radius r let go kDrop over the top faces, moving at vx along x, to land with its centre
// at (x, y) (`boxes` 1: one box; 2: two meeting at x = 0; 4: four meeting at the origin); followed
// for `after` seconds past the landing.
Landing drop(int boxes, double r, double x, double y, double h, double vx, double after) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  if (boxes == 1) addBox(u, Ky::KyPart::kStatic, Vec(0.0, 0.0, -0.25), Vec(2.0, 2.0, 0.5));
  for (double cx : {-0.5, 0.5})
    for (double cy : {-0.5, 0.5}) {
      if (boxes == 2 && cy > 0.0) addBox(u, Ky::KyPart::kStatic, Vec(cx, 0.0, -0.25), Vec(1.0, 2.0, 0.5));
      if (boxes == 4) addBox(u, Ky::KyPart::kStatic, Vec(cx, cy, -0.25), Vec(1.0, 1.0, 0.5));
    }
  const double fall = std::sqrt(2.0 * kDrop / kG);
  Ky::KyPsPBParticleSystem* ps = addGrain(u, r, Vec(x - vx * fall, y, r + kDrop), Vec(vx, 0.0, 0.0));
  Landing out;
  bool down = false;
  const int steps = static_cast<int>(std::lround((fall + after) / h));
  for (int s = 0; s < steps; ++s) {
    Ky::KyFrame::instance()->step();
    const Vec p = value(ps, ps->getParticlePositionIndex()), v = value(ps, ps->getVelocityIndex());
    out.lowest = std::min(out.lowest, p.z - r);
    down = down || p.z - r < 0.01 * kDrop;
    if (down) {
      out.sideways = std::max(out.sideways, std::hypot(v.x - vx, v.y));
      out.highest = std::max(out.highest, p.z - r);
    }
    out.end = p;
    out.velocity = v;
  }
  Ky::KyFrame::release();
  return out;
}

std::string label(double h, double r, double x, double y, double vx) {
  char text[160];
  std::snprintf(text, sizeof text, "1/%d s, r %g m, landing at (%+g, %+g) m from the seam at %g m/s",
                static_cast<int>(std::lround(1 / h)), r, x, y, vx);
  return text;
}

// Over radii 0.5 to 5 cm (masses a thousandfold apart), centres up to a radius off the seam (or the
// corner where four boxes meet) on either side and steps 1/60 to 1/240 s: the grain lands where it
// falls and stays there, on the top faces. The next box's edge, whose normal leans across the seam,
// and its side, met once the grain's centre went below the top, threw it along the floor (0.8 m/s
// at 5 cm, 1.2 m/s at 0.5 cm); one landing on the seam itself was held between the two sides and
// fell through.
TEST(PbFlushSeams, AGrainDroppedBesideASeamLandsWhereItFalls) {
  const double impact = std::sqrt(2.0 * kG * kDrop);
  for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
    for (double r : {0.005, 0.02, 0.05}) {
      std::vector<std::pair<int, Vec>> cases;
      for (double share : {-1.0, -0.5, -0.15, 0.0, 0.15, 0.5, 1.0}) cases.emplace_back(2, Vec(share * r, 0.1, 0));
      for (double sx : {-1.0, 1.0})
        for (double sy : {-1.0, 1.0})
          for (const auto& share : {std::make_pair(0.0, 0.0), std::make_pair(0.15, 0.15), std::make_pair(0.5, 0.15),
                                    std::make_pair(0.15, 0.7)})
            cases.emplace_back(4, Vec(sx * share.first * r, sy * share.second * r, 0));
      for (const auto& c : cases) {
        SCOPED_TRACE(label(h, r, c.second.x, c.second.y, 0.0) + (c.first == 4 ? ", four boxes" : ", two boxes"));
        const Landing d = drop(c.first, r, c.second.x, c.second.y, h, 0.0, 0.5);
        EXPECT_LT(d.sideways, 0.01 * impact) << "m/s";
        EXPECT_LT(std::hypot(d.end.x - c.second.x, d.end.y - c.second.y), 0.02 * r) << "m";
        EXPECT_GT(d.lowest, -0.05 * r) << "into the boxes, m";
        EXPECT_LT(d.velocity.norm(), 0.01) << "m/s at the end";
      }
    }
}

// A grain landing near the seam while it moves across it, toward the next box or away from it,
// keeps its speed along the boxes and neither hops nor sinks, as over one box. The next box's edge
// and side turned 0.5 m/s into 1.26 and 2 m/s into 2.86.
TEST(PbFlushSeams, AGrainLandingAcrossASeamKeepsItsWay) {
  const double impact = std::sqrt(2.0 * kG * kDrop);
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double vx : {-2.0, -0.5, 0.5, 2.0})
      for (double r : {0.005, 0.02, 0.05}) {
        const Landing one = drop(1, r, 0.0, 0.1, h, vx, 0.15);
        for (double share : {-1.0, -0.5, -0.15, 0.0, 0.15, 0.5, 1.0}) {
          const double x = share * r;
          SCOPED_TRACE(label(h, r, x, 0.1, vx));
          const Landing d = drop(2, r, x, 0.1, h, vx, 0.15);
          EXPECT_NEAR(d.velocity.x, one.velocity.x, 0.01 * impact);
          EXPECT_NEAR(d.velocity.y, 0.0, 0.01 * impact);
          EXPECT_LT(d.highest, 0.01 * r) << "a hop, m";
          EXPECT_GT(d.lowest, -0.05 * r) << "into the boxes, m";
        }
      }
}

// A grain resting on a conveyor's belt (an animated box the host holds in place at the belt's
// velocity) is carried to the static floor laid flush beyond it, goes over the seam at the belt's
// speed and slides to a stop on the floor a distance v^2 / (2 mu g) past the seam, neither hopping
// nor sinking. The floor's edge and side stopped it on the seam (5 mm past it instead of 4.2 cm,
// 1/60 s, 5 cm, mu 0.3) and made it hop.
TEST(PbFlushSeams, AGrainCarriedOffABeltSlidesOnOverTheSeam) {
  const double speed = 0.5;
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double r : {0.005, 0.02, 0.05})
      for (double friction : {0.3, 0.8}) {
        char text[120];
        std::snprintf(text, sizeof text, "1/%d s, r %g m, friction %g", static_cast<int>(std::lround(1 / h)), r,
                      friction);
        SCOPED_TRACE(text);
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        u->setGravity(0.0, 0.0, -kG);
        Ky::KyPsPBContactProperties law;
        law.setFrictionCoefficient(friction);
        law.toMaterial(u->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
        Ky::KyPart* belt = addBox(u, Ky::KyPart::kAnimated, Vec(-0.5, 0.0, -0.05), Vec(1.0, 1.0, 0.1));
        addBox(u, Ky::KyPart::kStatic, Vec(0.5, 0.0, -0.05), Vec(1.0, 1.0, 0.1));
        Ky::KyPsPBParticleSystem* ps = addGrain(u, r, Vec(-0.1, 0.05, r), Vec(0.0, 0.0, 0.0));
        double highest = -1e9, lowest = 1e9, climb = 0.0;
        for (int s = 0; s < static_cast<int>(std::lround(1.5 / h)); ++s) {
          belt->setPosition(-0.5, 0.0, -0.05);
          belt->setLinearVelocity(Ky::KyPart::Vector3(speed, 0.0, 0.0));
          Ky::KyFrame::instance()->step();
          const Vec p = value(ps, ps->getParticlePositionIndex()), v = value(ps, ps->getVelocityIndex());
          highest = std::max(highest, p.z - r);
          lowest = std::min(lowest, p.z - r);
          climb = std::max(climb, std::fabs(v.z));
        }
        const Vec end = value(ps, ps->getParticlePositionIndex());
        Ky::KyFrame::release();
        const double slide = speed * speed / (2.0 * friction * kG);
        EXPECT_NEAR(end.x, slide, 0.15 * slide + speed * h) << "m past the seam";
        EXPECT_NEAR(end.y, 0.05, 1e-4 * r);
        EXPECT_LT(highest, 0.005 * r) << "a hop, m";
        EXPECT_GT(lowest, -0.05 * r) << "into the belt or the floor, m";
        EXPECT_LT(climb, 0.005) << "m/s";
      }
}

}  // namespace pb_flush_seams
