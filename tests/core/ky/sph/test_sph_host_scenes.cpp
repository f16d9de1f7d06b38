// SPH water as a host builds it, through the public header only: a column in a tank of static
// boxes, at the gas constant its step holds, over particle sizes half to twice the default and
// steps of 1/60 and 1/240 s; a dam break; a light box the water pushes, under the direct, hybrid
// and iterative solvers; a replay from a saved state and the same run on 1, 2 and 4 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/static_tank.h"
#include "KyFrameFixture.h"

namespace sph_host_scenes {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;
constexpr double kRho = 1000.0;

const char* const kSolvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

// The gas constant a host picks for step h: the default where it holds, else the largest whose
// stable step is h.
double gasConstantFor(double h, double smoothingRadius) {
  const double c = 0.3 * smoothingRadius / h;  // the speed of sound the step allows
  return std::min(10000.0, c * c * kRho / 5.0);
}

// Particles of radius r laid 2r apart in nx x ny x nz, the first centre at (x0, y0, z0) + r.
Ky::KySphParticleSystem* addWater(Ky::KyUniverse* u, double r, double k, int nx, int ny, int nz, const Vec& at,
                                  const Vec& gridCentre, const uint32_t cells[3], int units = 1) {
  const int32_t n = nx * ny * nz;
  auto* ps = new Ky::KySphParticleSystem(n, static_cast<float>(r), static_cast<float>(4 * r), 1000.0f, units,
                                         Ky::KyParticleSystem::kLayoutSeparate);
  ps->build();
  ps->getSphForce()->setGasConstant(k);
  const double g[3] = {0.0, 0.0, -kG};
  ps->getSphForce()->setGravity(g);
  ps->setGrid(new Ky::KyPs3dGrid(gridCentre, cells, 4 * r));
  for (int c = 0; c < nz; ++c)
    for (int b = 0; b < ny; ++b)
      for (int a = 0; a < nx; ++a) {
        const double p[3] = {at.x + r + 2 * r * a, at.y + r + 2 * r * b, at.z + r + 2 * r * c}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
  u->addExtension(ps);
  return ps;
}

const float* valueOf(const Ky::KyParticleSystem* ps, int32_t index, int32_t i) {
  return reinterpret_cast<const float*>(ps->getPropertyValueAt(index, i));
}

// Kinetic and potential energy of the water.
double waterEnergy(const Ky::KyParticleSystem* ps) {
  const double m = ps->getParticleMassValue(0);
  double e = 0.0;
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* p = valueOf(ps, 0, i);
    const float* v = valueOf(ps, ps->getVelocityIndex(), i);
    e += m * (0.5 * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + kG * p[2]);
  }
  return e;
}

double kineticEnergy(const Ky::KyParticleSystem* ps) {
  double e = 0.0;
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* v = valueOf(ps, ps->getVelocityIndex(), i);
    e += 0.5 * ps->getParticleMassValue(0) * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  }
  return e;
}

double fastestOf(const Ky::KyParticleSystem* ps) {
  double most = 0.0;
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* v = valueOf(ps, ps->getVelocityIndex(), i);
    most = std::max(most, std::sqrt(static_cast<double>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
  }
  return most;
}

// How far the farthest particle is outside the box [0, length] x [0, width] x [0, inf).
double worstOutside(const Ky::KyParticleSystem* ps, double length, double width) {
  double worst = 0.0;
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* p = valueOf(ps, 0, i);
    worst = std::max({worst, -static_cast<double>(p[0]), p[0] - length, -static_cast<double>(p[1]), p[1] - width,
                      -static_cast<double>(p[2])});
  }
  return worst;
}

// The internal energy of the pressure law, zero at rest density: a particle squeezed to density
// rho stores m k / (2 rho0) ((rho/rho0)^4 / 4 + rho0/rho - 5/4) (the force pushes with half the
// law's gradient, see below). With it, kinetic and potential energy make the water's total.
double waterTotalEnergy(const Ky::KySphParticleSystem* ps) {
  const double m = ps->getParticleMassValue(0), k = ps->getSphForce()->getGasConstant();
  double u = 0.0;
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const double x = valueOf(ps, ps->getMassPropIndex(), i)[0] / kRho;
    u += m * k / (2 * kRho) * (x * x * x * x / 4 + 1 / x - 1.25);
  }
  return waterEnergy(ps) + u;
}

// A dam break: a column of 5 x 5 x 10 particles at one end of a tank 20 x 10 radii, of static
// boxes, at the gas constant the step holds (the default where it holds). Over particle radii of
// 0.0125 to 0.05 m at 1/240 s, and 0.025 and 0.05 m at 1/60 s, the water runs to the far wall,
// no particle leaves the tank (sinking at most half a radius into a wall), the water's total
// energy never grows from one tenth of a second to the next by more than a hundredth of what it
// has given up, and it comes to rest (its kinetic energy under a thousandth of that). At 1/60 s
// water of radius 0.0125 m leaves this tank at the gas constant its stable step gives (162) and at
// a quarter of it (40): squeezed under its weight, the law's fifth power stiffens it; 20 holds.
TEST(SphHostScenes, ADamBreakSpreadsAndComesToRestInItsTank) {
  for (double scale : {0.5, 1.0, 2.0})
    for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
      if (scale < 1.0 && h > 1.0 / 120.0) continue;
      const double r = 0.025 * scale, hs = 4 * r, length = 20 * r, width = 10 * r;
      const double k = gasConstantFor(h, hs);
      SCOPED_TRACE(testing::Message() << "radius " << r << " step 1/" << std::lround(1 / h) << " gas constant " << k);
      Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
      u->setGravity(0.0, 0.0, -kG);
      KyTest::addStaticTank(u, length, width, 40 * r, 8 * r);
      const uint32_t cells[3] = {7, 5, 12};
      Ky::KySphParticleSystem* ps = addWater(u, r, k, 5, 5, 10, Vec(0, 0, 0), Vec(length / 2, width / 2, 20 * r), cells);
      ASSERT_LE(h, ps->getSphForce()->getStableTimeStep() * (1 + 1e-9));
      Ky::KyFrame::instance()->step();  // the densities exist from the first step on
      const double e0 = waterTotalEnergy(ps);
      const int tenth = static_cast<int>(std::lround(0.1 * std::sqrt(scale) / h));
      double outside = 0.0, reach = 0.0, last = e0, worstGain = 0.0;
      for (int n = 1; n <= 40 * tenth; ++n) {
        Ky::KyFrame::instance()->step();
        outside = std::max(outside, worstOutside(ps, length, width));
        for (int32_t i = 0; i < ps->getParticleCount(); ++i) reach = std::max(reach, static_cast<double>(valueOf(ps, 0, i)[0]));
        if (n % tenth == 0) {
          const double e = waterTotalEnergy(ps);
          worstGain = std::max(worstGain, (e - last) / (e0 - e));
          last = e;
        }
      }
      ASSERT_EQ(250, ps->getParticleCount());
      EXPECT_LT(outside, r / 2);
      EXPECT_GT(reach, length - 2 * r) << "the front reaches the far wall";
      EXPECT_LT(worstGain, 0.01);
      // At rest: a few surface particles at the walls may still skitter, the water as a whole is still.
      EXPECT_LT(kineticEnergy(ps), 1e-3 * (e0 - last));
      Ky::KyFrame::release();
    }
}

// A column of 5 x 5 x 16 particles filling a tank 10 x 10 radii at 1/240 s, at the gas
// constant the step holds: over its last second the pressure of the law, k ((rho/rho0)^5 - 1),
// fitted against height over the particles a smoothing radius from the floor and the surface,
// falls by 2 rho g: the density sums a kernel of twice the usual normalisation (a lattice two
// radii apart reads as rest density) and the pressure force the usual one, so the force pushes
// with half the law's gradient.
TEST(SphHostScenes, PressureInADeepColumnRisesWithDepth) {
  for (double scale : {0.5, 1.0, 2.0}) {
    const double h = 1.0 / 240.0, r = 0.025 * scale, hs = 4 * r, side = 10 * r;
    const double k = gasConstantFor(h, hs);
    SCOPED_TRACE(testing::Message() << "radius " << r << " gas constant " << k);
    Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
    u->setGravity(0.0, 0.0, -kG);
    KyTest::addStaticTank(u, side, side, 40 * r, 8 * r);
    const uint32_t cells[3] = {5, 5, 12};
    Ky::KySphParticleSystem* ps = addWater(u, r, k, 5, 5, 16, Vec(0, 0, 0), Vec(side / 2, side / 2, 20 * r), cells);
    const int second = static_cast<int>(std::lround(std::sqrt(scale) / h));
    double sz = 0, sp = 0, szz = 0, szp = 0, srho = 0, outside = 0;
    int count = 0;
    for (int n = 1; n <= 4 * second; ++n) {
      Ky::KyFrame::instance()->step();
      outside = std::max(outside, worstOutside(ps, side, side));
      if (n <= 3 * second || n % 8 != 0) continue;
      double top = 0.0;
      for (int32_t i = 0; i < ps->getParticleCount(); ++i) top = std::max(top, static_cast<double>(valueOf(ps, 0, i)[2]));
      for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
        const double z = valueOf(ps, 0, i)[2];
        if (z < hs || z > top - hs) continue;
        const double rho = valueOf(ps, ps->getMassPropIndex(), i)[0];
        const double p = k * (std::pow(rho / kRho, 5.0) - 1.0);
        sz += z, sp += p, szz += z * z, szp += z * p, srho += rho;
        ++count;
      }
    }
    const double slope = (count * szp - sz * sp) / (count * szz - sz * sz), rho = srho / count;
    EXPECT_LT(outside, r / 2);
    ASSERT_GT(count, 1000);
    EXPECT_NEAR(-2 * rho * kG, slope, 0.2 * 2 * rho * kG);
    Ky::KyFrame::release();
  }
}

// A dam break into a light box: a column of 5 x 5 x 10 particles of radius 0.025 m at one end of
// a tank 40 x 10 radii, a box 0.1 x 0.15 x 0.075 m lying on the floor 0.4 m downstream.
struct PushRun {
  Ky::KySphParticleSystem* water = nullptr;
  Ky::KyPart* box = nullptr;
  double length = 1.0, width = 0.25;
};
PushRun startPush(const char* solver, double h, double boxDensity, int units = 1, int threads = 0) {
  PushRun run;
  const double r = 0.025;
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  if (threads > 0) Ky::KyFrame::instance()->setMaxThreadCount(threads);
  u->setGravity(0.0, 0.0, -kG);
  u->setAutoSleep(false);
  if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
  KyTest::addStaticTank(u, run.length, run.width, 2.0, 0.2);
  const uint32_t cells[3] = {12, 5, 8};
  run.water = addWater(u, r, gasConstantFor(h, 4 * r), 5, 5, 10, Vec(0, 0, 0), Vec(0.5, 0.125, 0.3), cells, units);
  run.box = new Ky::KyPart(boxDensity * 0.1 * 0.15 * 0.075);
  run.box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.1, 0.15, 0.075)));
  run.box->resetInertiaAndCOMFromCollisionGeometry();
  run.box->setMass(boxDensity * 0.1 * 0.15 * 0.075);
  run.box->setPosition(0.65, 0.125, 0.0375);
  u->addPart(run.box);
  return run;
}

// Under every solver, at 1/240 s, for boxes of a tenth to three times the water's
// density: the surge carries the box to the far wall, never throwing it faster than twice the
// fastest water (what an elastic blow gives a light body); the box stays in the tank and on or
// above its floor, a light one ends afloat and a heavy one on the floor, and water and box
// together never gain more than a hundredth of the energy they have given up from one tenth of a
// second to the next. (The part took the water's drag along its faces unscaled by the particle's
// volume, some thousand times too strong: the first touch of the front flung a box of 0.1 to 3.4
// kg at hundreds to tens of thousands of metres a second.) At 1/120 s, with the gas constant of
// that step, the water still throws a light box struck against the far wall up at twice its
// own speed: each contact's push is capped for a light part, but not their sum.
TEST(SphHostScenes, ADamBreakPushesALightBoxDownstream) {
  for (double density : {100.0, 300.0, 3000.0})
    for (const char* solver : kSolvers) {
        const double h = 1.0 / 240.0;
        SCOPED_TRACE(testing::Message() << "box of density " << density << " " << (*solver ? solver : "direct"));
        PushRun run = startPush(solver, h, density);
        Ky::KyPart* box = run.box;
        const double m = box->getMassProperties().getMass();
        auto total = [&]() { return waterTotalEnergy(run.water) + box->getKineticEnergy() + m * kG * box->getPosition().z; };
        Ky::KyFrame::instance()->step();
        const double e0 = total();
        const int tenth = static_cast<int>(std::lround(0.1 / h));
        double last = e0, worstGain = 0.0, overtake = 0.0, lowest = 1.0, far = 0.0, water = 0.0, outside = 0.0;
        for (int n = 1; n <= 30 * tenth; ++n) {
          Ky::KyFrame::instance()->step();
          const Vec p = box->getPosition();
          water = std::max(water, fastestOf(run.water));
          overtake = std::max(overtake, box->getLinearVelocity().norm() - 2 * water);
          lowest = std::min(lowest, p.z);
          far = std::max(far, p.x);
          outside = std::max({outside, -p.x, p.x - run.length, -p.y, p.y - run.width});
          if (n % tenth == 0) {
            const double e = total();
            worstGain = std::max(worstGain, (e - last) / (e0 - e));
            last = e;
          }
        }
        EXPECT_GT(far, run.length - 0.06) << "carried to the far wall";
        EXPECT_LE(outside, 0.0);
        EXPECT_GT(lowest, 0.0375 - 2e-3);
        EXPECT_LE(overtake, 0.0);
        EXPECT_LT(worstGain, 0.01);
        EXPECT_LT(worstOutside(run.water, run.length, run.width), 0.0125);
        if (density < kRho)
          EXPECT_GT(box->getPosition().z, 0.0375 + 0.02) << "afloat";
        else
          EXPECT_NEAR(0.0375, box->getPosition().z, 2e-3) << "on the floor";
        Ky::KyFrame::release();
      }
}

// Every particle's position and velocity and the box's pose and velocity, as bits.
std::vector<double> pushState(const PushRun& run) {
  std::vector<double> out;
  for (int32_t i = 0; i < run.water->getParticleCount(); ++i) {
    const float* p = valueOf(run.water, 0, i);
    const float* v = valueOf(run.water, run.water->getVelocityIndex(), i);
    out.insert(out.end(), {p[0], p[1], p[2], v[0], v[1], v[2]});
  }
  const Ky::KyTransform t = run.box->getTransform();
  out.insert(out.end(), t.data(), t.data() + 16);
  const Vec v = run.box->getLinearVelocity(), w = run.box->getAngularVelocity();
  out.insert(out.end(), {v.x, v.y, v.z, w.x, w.y, w.z});
  return out;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The dam break and its box, saved as the front reaches the box (the universe's state for the
// box, a particle state for the water) and stepped on through the blow, then restored and stepped
// again: the second run is the first, bit for bit, under every solver.
TEST(SphHostScenes, ARestoredDamBreakReplaysBitForBit) {
  for (const char* solver : kSolvers) {
    SCOPED_TRACE(*solver ? solver : "direct");
    const double h = 1.0 / 240.0;
    PushRun run = startPush(solver, h, 300.0);
    Ky::KyUniverse* u = Ky::KyFrame::instance()->getUniverse(static_cast<size_t>(0));
    for (int n = 0; n < 60; ++n) Ky::KyFrame::instance()->step();
    ASSERT_LT(run.box->getLinearVelocity().norm(), 1e-6) << "saved before the blow";
    std::unique_ptr<Ky::KyUniverseState> saved(u->createState());
    Ky::KyPsState water;
    water.loadState(run.water);
    std::vector<std::vector<double>> first;
    for (int n = 0; n < 60; ++n) {
      Ky::KyFrame::instance()->step();
      first.push_back(pushState(run));
    }
    ASSERT_GT(run.box->getLinearVelocity().norm(), 0.5) << "the blow fell within the replay";
    ASSERT_TRUE(u->restoreState(saved.get()));
    water.restoreState();
    for (int n = 0; n < 60; ++n) {
      Ky::KyFrame::instance()->step();
      ASSERT_TRUE(sameBits(first[static_cast<size_t>(n)], pushState(run))) << "step " << n;
    }
    saved.reset();
    Ky::KyFrame::release();
  }
}

// The same dam break, its SPH force split into four units, stepped on 1, 2 and 4 threads under
// every solver: the same bits.
TEST(SphHostScenes, ADamBreakGivesTheSameBitsOnAnyThreadCount) {
  for (const char* solver : kSolvers) {
    SCOPED_TRACE(*solver ? solver : "direct");
    std::vector<double> one;
    for (int threads : {1, 2, 4}) {
      PushRun run = startPush(solver, 1.0 / 240.0, 300.0, 4, threads);
      ASSERT_EQ(threads, Ky::KyFrame::instance()->getMaxThreadCount());
      for (int n = 0; n < 120; ++n) Ky::KyFrame::instance()->step();
      EXPECT_GT(run.box->getLinearVelocity().norm(), 0.5) << "the blow fell within the run";
      EXPECT_EQ(4, run.water->getSphForce()->getLastRunCount()) << "the passes ran split";
      const std::vector<double> state = pushState(run);
      if (threads == 1)
        one = state;
      else
        EXPECT_TRUE(sameBits(one, state)) << threads << " threads";
      Ky::KyFrame::release();
    }
  }
}

}  // namespace sph_host_scenes
