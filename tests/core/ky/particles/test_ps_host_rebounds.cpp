// Grains bouncing on the ground again and again (public headers only): each rebound rises to e^2
// of the one before, so a grain of restitution 1 keeps its height bounce after bounce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_host_rebounds {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;

// The apexes (heights of the grain's bottom) of its first `count` rebounds after a drop from
// `drop` over the ground kind `ground` (0 plane, 1 boxes, 2 height field, 3 mesh).
std::vector<double> apexes(int ground, double h, double e, float m, float r, double drop, int count) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  const KyTest::Slope flat{0.0, -2.0, 2.0, 1.0};
  if (ground == 0) KyTest::addSlopedPlane(u, flat, nullptr);
  if (ground == 1) KyTest::addSlopedBoxes(u, flat, 1.0, nullptr);
  if (ground == 2) KyTest::addSlopedHeightField(u, flat, 0.5, nullptr);
  if (ground == 3) KyTest::addSlopedMesh(u, flat, 0.5, nullptr);
  auto* ps = new Ky::KyParticleSystem(2, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(m, 0.0f, false);
  ps->setParticleRadius(r, 0.0f, false);
  ps->build();
  const double cell = std::max(0.1, 2.0 * static_cast<double>(r));
  const uint32_t cells[3] = {static_cast<uint32_t>(std::ceil(3.0 / cell)), static_cast<uint32_t>(std::ceil(3.0 / cell)),
                             static_cast<uint32_t>(std::ceil(4.0 / cell))};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 1.5), cells, cell));
  u->addExtension(ps);
  ps->getResponseData()->setRestitution(e);
  ps->getResponseData()->setFrictionCoefficient(0.0);
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0, 0, -kG));
  ps->addForce(gravity);
  const double p[3] = {0.13, 0.07, r + drop}, v[3] = {0, 0, 0};
  ps->addParticle(p, v);
  std::vector<double> out;
  double apex = -1.0, lastV = 0.0;
  const int steps = static_cast<int>(std::lround((count + 1) * 2.0 * std::sqrt(2.0 * drop / kG) / h));
  for (int s = 0; s < steps && static_cast<int>(out.size()) < count; ++s) {
    Ky::KyFrame::instance()->step();
    const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), 0));
    const float* w = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), 0));
    if (w[2] >= 0.0f && lastV < 0.0) apex = 0.0;  // turned upwards
    if (apex >= 0.0) apex = std::max(apex, static_cast<double>(x[2]) - r);
    if (apex >= 0.0 && w[2] < 0.0f && lastV >= 0.0) {
      out.push_back(apex);
      apex = -1.0;
    }
    lastV = w[2];
  }
  Ky::KyFrame::release();
  return out;
}

// Over drops that meet the ground at every phase of a step, steps 1/60 to 1/240, masses and radii
// 0.1 to 10 times, restitutions 0.5 to 1 and four grounds: the k-th rebound rises to e^2k of the
// drop. Met within a step, the grain used to rebound with e times its speed at the step's start,
// not the speed it reached the ground with: at e = 1 and 1/60 s it lost up to 7 cm a bounce.
TEST(PsHostRebounds, EachReboundRisesToTheShareOfTheLastItsRestitutionGives) {
  const char* grounds[] = {"plane", "boxes", "height field", "mesh"};
  double worst = 0.0;
  for (int ground = 0; ground < 4; ++ground)
    for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
      for (double e : {0.5, 0.9, 1.0})
        for (float m : {0.1f, 10.0f})
          for (float r : {0.02f, 0.2f})
            for (double drop : {0.6, 0.617, 0.634, 0.651}) {
              char label[160];
              std::snprintf(label, sizeof label, "%s 1/%d e %g m %g r %g drop %g", grounds[ground],
                            static_cast<int>(std::lround(1 / h)), e, static_cast<double>(m), static_cast<double>(r),
                            drop);
              SCOPED_TRACE(label);
              const int count = 3;
              const std::vector<double> a = apexes(ground, h, e, m, r, drop, count);
              ASSERT_EQ(static_cast<int>(a.size()), count);
              double expect = drop;
              for (int k = 0; k < count; ++k) {
                expect *= e * e;
                // Within the step's drift: an apex is found to within half a step's travel.
                const double v = std::sqrt(2.0 * kG * expect);
                const double off = a[static_cast<size_t>(k)] - expect;
                worst = std::max(worst, std::fabs(off) / (v * h));
                if (std::getenv("KY_REBOUND_FIGURES")) std::printf("%s #%d: %.4f for %.4f\n", label, k, a[k], expect);
                EXPECT_NEAR(a[static_cast<size_t>(k)], expect, 0.3 * v * h + 0.002) << "rebound " << k;
              }
            }
  if (std::getenv("KY_REBOUND_FIGURES")) std::printf("worst %.3f v h\n", worst);
}

}  // namespace ps_host_rebounds

namespace ps_host_rebounds {

// The least height of the grain's bottom over a slab `thick` high lying on the ground, and its
// height at the end, for a grain dropped from `drop` over the slab's top.
struct OnSlab {
  double lowest = 1e9;
  double end = 0.0;
};

OnSlab dropOnSlab(double h, double e, float r, double thick, double drop) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  KyTest::addGround(u);
  Ky::KyPart* slab = KyTest::addStaticShape(u, new Ky::KyBox(2.0, 2.0, thick), nullptr);
  slab->setPosition(0.0, 0.0, 0.5 * thick);
  auto* ps = new Ky::KyParticleSystem(2, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(0.05f, 0.0f, false);
  ps->setParticleRadius(r, 0.0f, false);
  ps->build();
  const double cell = std::max(0.1, 2.0 * static_cast<double>(r));
  const uint32_t cells[3] = {static_cast<uint32_t>(std::ceil(3.0 / cell)), static_cast<uint32_t>(std::ceil(3.0 / cell)),
                             static_cast<uint32_t>(std::ceil(3.0 / cell))};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 1.0), cells, cell));
  u->addExtension(ps);
  ps->getResponseData()->setRestitution(e);
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0, 0, -kG));
  ps->addForce(gravity);
  const double p[3] = {0.13, 0.07, thick + r + drop}, v[3] = {0, 0, 0};
  ps->addParticle(p, v);
  OnSlab out;
  for (int s = 0; s < static_cast<int>(std::lround(1.5 / h)); ++s) {
    Ky::KyFrame::instance()->step();
    const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), 0));
    out.end = static_cast<double>(x[2]) - r - thick;
    out.lowest = std::min(out.lowest, out.end);
  }
  Ky::KyFrame::release();
  return out;
}

// A grain falling on a slab that lies on the ground meets both within the step when the slab is
// thinner than the step's fall. Put on the ground first, it was then left inside the slab (at
// 1/60 s a 20 cm grain dropped 0.21 m onto a 3 cm slab sank 2.6 cm into it).
TEST(PsHostRebounds, AGrainFallingOnASlabOnTheGroundStaysOnTheSlab) {
  for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
    for (double e : {0.1, 0.6})
      for (float r : {0.02f, 0.05f, 0.2f})
        for (double thick : {0.005, 0.015, 0.03})
          for (double drop : {0.2, 0.213, 0.226, 0.239}) {
            char label[160];
            std::snprintf(label, sizeof label, "1/%d e %g r %g slab %g drop %g", static_cast<int>(std::lround(1 / h)), e,
                          static_cast<double>(r), thick, drop);
            SCOPED_TRACE(label);
            const OnSlab o = dropOnSlab(h, e, r, thick, drop);
            if (std::getenv("KY_REBOUND_FIGURES")) std::printf("%s: lowest %.5f end %.5f\n", label, o.lowest, o.end);
            EXPECT_GT(o.lowest, -0.05 * thick) << "into the slab";
            EXPECT_NEAR(o.end, 0.0, 0.01 * r) << "at rest on the slab";
          }
}

}  // namespace ps_host_rebounds
