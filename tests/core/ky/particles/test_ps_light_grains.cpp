// Grains lighter than the contact's stiffness suits at the step (stiffness x step^2 / mass up to
// 3.3 with the defaults, 0.1 kg at 1/60 s), as a host builds them through the public header: a
// squeezed cluster in free space and piles poured into a bin on each ground. An explicit step
// carried their springs past the rest point further each step: the cluster flew apart at tens of
// metres a second and a pile threw its grains a kilometre high.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_light_grains {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;
constexpr float kStiffness = 1200.0f;  // the model's default

const float* at(const Ky::KyParticleSystem* ps, int32_t property, int32_t i) {
  return reinterpret_cast<const float*>(ps->getPropertyValueAt(property, i));
}

Ky::KyParticleSystem* grains(Ky::KyUniverse* u, int32_t count, float r, float m, float deviation, Vec centre,
                             uint32_t cellsPerAxis) {
  auto* ps = new Ky::KyParticleSystem(count, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(m, deviation, false);
  ps->setParticleRadius(r, 0.0f, false);
  ps->build();
  const uint32_t cells[3] = {cellsPerAxis, cellsPerAxis, cellsPerAxis};
  ps->setGrid(new Ky::KyPs3dGrid(centre, cells, 2.0 * r));
  ps->addForce(new Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>(r));
  u->addExtension(ps);
  return ps;
}

// 64 grains on a cube lattice 1.9 r apart (every neighbour pressed in by 0.1 r), drifting at
// 0.3 m/s, without gravity or ground: the contacts spend their springs' energy and never give
// more, and they keep the cluster's momentum. Of one mass, and drawn around it (30 %).
TEST(PsLightGrains, ASqueezedClusterKeepsItsMomentumAndGainsNoEnergy) {
  for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
    for (float r : {0.01f, 0.05f, 0.1f})
      for (float m : {0.1f, 0.3f, 1.0f, 10.0f})
        for (float deviation : {0.0f, 0.3f * m}) {
          SCOPED_TRACE("1/" + std::to_string(std::lround(1 / h)) + " s, r " + std::to_string(r) + " m, " +
                       std::to_string(m) + " kg, deviation " + std::to_string(deviation));
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          Ky::KyFrame::instance()->setMaxThreadCount(2);
          constexpr int kSide = 4;
          Ky::KyParticleSystem* ps = grains(u, kSide * kSide * kSide, r, m, deviation, Vec(0, 0, 0), 32);
          const double drift[3] = {0.3, -0.2, 0.1};
          for (int i = 0; i < kSide; ++i)
            for (int j = 0; j < kSide; ++j)
              for (int k = 0; k < kSide; ++k) {
                const double p[3] = {1.9 * r * (i - 1.5), 1.9 * r * (j - 1.5), 1.9 * r * (k - 1.5)};
                ps->addParticle(p, drift);
              }
          Ky::KyFrame::instance()->step();  // admitted, masses drawn, one step of contacts
          // What the cluster can give at most: its drift and the springs' energy at the start.
          const int32_t n = ps->getParticleCount();
          ASSERT_EQ(n, kSide * kSide * kSide);
          const double overlap = 0.1 * r;
          const int contacts = 3 * kSide * kSide * (kSide - 1);
          double total = 0.0;
          for (int32_t i = 0; i < n; ++i)
            total += *at(ps, ps->getMassPropIndex(), i);
          const double budget =
              0.5 * total * (0.09 + 0.04 + 0.01) + contacts * 0.5 * kStiffness * overlap * overlap;
          double p0[3] = {0, 0, 0};
          for (int32_t i = 0; i < n; ++i) {
            const float mi = *at(ps, ps->getMassPropIndex(), i);
            for (int a = 0; a < 3; ++a) p0[a] += mi * at(ps, ps->getVelocityIndex(), i)[a];
          }
          double most = 0.0, drifted = 0.0;
          for (int step = 0; step < std::lround(1.0 / h); ++step) {
            Ky::KyFrame::instance()->step();
            double kinetic = 0.0, p[3] = {0, 0, 0};
            for (int32_t i = 0; i < n; ++i) {
              const float mi = *at(ps, ps->getMassPropIndex(), i);
              const float* v = at(ps, ps->getVelocityIndex(), i);
              kinetic += 0.5 * mi * (double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
              for (int a = 0; a < 3; ++a) p[a] += mi * v[a];
            }
            most = std::max(most, kinetic);
            for (int a = 0; a < 3; ++a) drifted = std::max(drifted, std::fabs(p[a] - p0[a]));
          }
          EXPECT_LE(most, 1.01 * budget) << "kinetic energy beyond what the cluster held";
          EXPECT_LT(drifted, 1e-3 * total) << "momentum changed, kg m/s";
          Ky::KyFrame::release();
        }
}

// Two grains pressed into each other at rest, in free space: in one step each takes the spring's
// push, stiffness x overlap, the stiffness held to 0.35 mass / step^2 where the grains are lighter
// than the default suits (1200 N/m on 0.1 kg at 1/60 s: 126 N/m).
TEST(PsLightGrains, APairsSpringIsHeldToWhatTheGrainsMassHoldsAtTheStep) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (float m : {0.1f, 1.0f, 10.0f})
      for (float r : {0.01f, 0.1f}) {
        SCOPED_TRACE("1/" + std::to_string(std::lround(1 / h)) + " s, " + std::to_string(m) + " kg, r " +
                     std::to_string(r));
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        u->setGravity(0.0, 0.0, 0.0);
        Ky::KyParticleSystem* ps = grains(u, 2, r, m, 0.0f, Vec(0, 0, 0), 16);
        const double overlap = 0.1 * r, still[3] = {0, 0, 0};
        const double a[3] = {-(r - 0.5 * overlap), 0, 0}, b[3] = {r - 0.5 * overlap, 0, 0};
        ps->addParticle(a, still);
        ps->addParticle(b, still);
        Ky::KyFrame::instance()->step();
        ASSERT_EQ(ps->getParticleCount(), 2);
        const double k = std::min(static_cast<double>(kStiffness), 0.35 * m / (h * h));
        const double dv = k * overlap * h / m;
        EXPECT_NEAR(at(ps, ps->getVelocityIndex(), 0)[0], -dv, 1e-3 * dv);
        EXPECT_NEAR(at(ps, ps->getVelocityIndex(), 1)[0], dv, 1e-3 * dv);
        Ky::KyFrame::release();
      }
}

enum class Ground { kPlane, kBox, kField, kMesh };
const char* name(Ground g) {
  switch (g) {
    case Ground::kPlane: return "plane";
    case Ground::kBox: return "box";
    case Ground::kField: return "height field";
    case Ground::kMesh: return "mesh";
  }
  return "";
}

struct Pile {
  int32_t count = 0;
  double mean = 0.0;     // mean speed over the last half second, m/s
  double lowest = 0.0;   // lowest centre over the run, in radii above the ground
  double highest = 0.0;  // highest centre after the pour, m
  double gained = 0.0;   // largest rise of the energy in the last 3 s, J per kg
};

// `count` grains poured from a spout 12 r up into a bin of four static boxes 20 r wide inside,
// 40 r high, on the ground, for `seconds`.
Pile pour(Ground g, float r, float m, double h, int32_t count, double seconds) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame::instance()->setMaxThreadCount(2);
  const KyTest::Slope slope{0.0, -2.0, 2.0, 2.0};
  switch (g) {
    case Ground::kPlane: KyTest::addSlopedPlane(u, slope, nullptr); break;
    case Ground::kBox: KyTest::addSlopedBoxes(u, slope, slope.along(), nullptr); break;
    case Ground::kField: KyTest::addSlopedHeightField(u, slope, 0.5, nullptr); break;
    case Ground::kMesh: KyTest::addSlopedMesh(u, slope, 0.5, nullptr); break;
  }
  const double half = 10.0 * r, wall = 0.1, height = 40.0 * r;
  auto box = [&](double x, double y, double lx, double ly) {
    KyTest::addStaticShape(u, new Ky::KyBox(lx, ly, height), nullptr)->setPosition(x, y, height / 2);
  };
  box(half + wall / 2, 0.0, wall, 2 * (half + wall));
  box(-half - wall / 2, 0.0, wall, 2 * (half + wall));
  box(0.0, half + wall / 2, 2 * half, wall);
  box(0.0, -half - wall / 2, 2 * half, wall);

  Ky::KyParticleSystem* ps = grains(u, count, r, m, 0.0f, Vec(0, 0, 0), 48);
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0, 0, -kG));
  ps->addForce(gravity);
  const float spout = 12.0f * r;
  Ky::KySmartPtr<Ky::KyDiscEmitter> emitter(new Ky::KyDiscEmitter);
  emitter->setNormal(0.0, 0.0, 1.0);
  emitter->setRadius(4.0 * r);
  emitter->setPosition(0.0f, 0.0f, spout);
  emitter->setRate(300.0f, 0.0f);
  emitter->setMaxToGenerate(count);
  emitter->setHistorySize(8, 4);
  emitter->emitInto(ps);

  Pile pile;
  pile.lowest = 1e9;
  const int steps = static_cast<int>(std::lround(seconds / h));
  const int last = static_cast<int>(std::lround(0.5 / h));
  const int tail = static_cast<int>(std::lround(3.0 / h));
  double settled = 0.0;  // J per kg, 3 s before the end
  for (int step = 1; step <= steps; ++step) {
    Ky::KyFrame::instance()->step();
    const int32_t n = ps->getParticleCount();
    double energy = 0.0, speeds = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const float* p = at(ps, ps->getParticlePositionIndex(), i);
      const float* v = at(ps, ps->getVelocityIndex(), i);
      const double v2 = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
      pile.lowest = std::min(pile.lowest, double(p[2]) / r);
      energy += 0.5 * v2 + kG * p[2];
      speeds += std::sqrt(v2);
      if (step > steps / 2) pile.highest = std::max(pile.highest, double(p[2]));
    }
    if (step == steps - tail) settled = energy / n;
    if (step > steps - tail) pile.gained = std::max(pile.gained, energy / n - settled);
    if (step > steps - last) pile.mean += speeds / std::max(n, 1) / last;
    pile.count = n;
  }
  Ky::KyFrame::release();
  return pile;
}

// Piles of 150 grains 1 to 10 cm across, of 0.1 and 1 kg, poured on each ground at 1/60 s (and
// at 1/240 s): after 8 s they rest (mean speed under 2 cm/s; the friction lets a pile creep a
// while), none sinks into the ground by a tenth of its radius, none rises out of the bin, and in
// the last 3 s the pile gains no energy. With 0.1 kg grains at 1/60 s the pile flew apart (grains
// 1 km up at 400 m/s).
TEST(PsLightGrains, PouredPilesComeToRestOnEveryGround) {
  for (Ground g : {Ground::kPlane, Ground::kBox, Ground::kField, Ground::kMesh})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (float r : {0.01f, 0.05f, 0.1f})
        for (float m : {0.1f, 1.0f}) {
          if (h < 0.01 && (r != 0.05f || g == Ground::kBox || g == Ground::kMesh)) continue;  // samples
          SCOPED_TRACE(std::string(name(g)) + ", 1/" + std::to_string(std::lround(1 / h)) + " s, r " +
                       std::to_string(r) + " m, " + std::to_string(m) + " kg");
          constexpr int32_t kGrains = 150;
          const Pile pile = pour(g, r, m, h, kGrains, 8.0);
          EXPECT_EQ(pile.count, kGrains);
          EXPECT_LT(pile.mean, 0.02);
          EXPECT_GT(pile.lowest, 0.9);
          EXPECT_LT(pile.highest, 40.0 * r) << "out of the bin";
          EXPECT_LT(pile.gained, 0.01);
        }
}

}  // namespace ps_light_grains
