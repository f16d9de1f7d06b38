// The SPH passes against a brute-force sum over every pair of particles: the grid's cells, the
// runs of the units and the once-per-pair visits must neither miss nor repeat a neighbour, and
// each pair's pressure and viscosity must follow the formulas with their signs. A hashed grid, whose
// cells span several macro cells, gives the densities and forces of the regular grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPs3dHashGrid.h"
#include "Ky/sph/KyPsSphForce.h"
#include "Ky/sph/KySphParticleSystem.h"
#include "KyMath/Vector3T.h"
#include "KyTestSupport.h"

namespace sph_force_passes {

using Ky::KyParticleSystem;
using Ky::KyPsSphForce;
using Ky::KySphParticleSystem;
using Vec = KyMath::Vector3T<double>;

struct SphFluid {
  std::unique_ptr<KySphParticleSystem> ps;
  SphFluid(int32_t max, int32_t units) {
    ps.reset(new KySphParticleSystem(max, 0.05f, 0.1f, 1000.0f, units, KyParticleSystem::kLayoutSeparate));
    ps->build();
    const uint32_t counts[3] = {12, 12, 12};
    ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, 0.1));
  }
  KyPsSphForce& force() const { return *ps->getSphForce(); }
  float density(int32_t i) const {
    return *reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), i));
  }
  const float* f(int32_t i) const {
    return reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getForceIndex(), i));
  }
  const float* p(int32_t i) const { return reinterpret_cast<const float*>(ps->getPropertyValueAt(0, i)); }
  const float* v(int32_t i) const {
    return reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
  }
};

class SphForcePasses : public KyTest::LogTest {
 protected:
  void SetUp() override { Ky::KyFrame::instance(); }
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_F(SphForcePasses, PassesMatchABruteForceSumOverEveryPair) {
  const int n = 700;
  for (int units : {1, 4}) {
    SCOPED_TRACE(units);
    SphFluid fluid(n, units);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> at(-0.28, 0.28), speed(-0.6, 0.6);
    for (int i = 0; i < n; ++i) {
      const double p[3] = {at(rng), at(rng), at(rng)}, v[3] = {speed(rng), speed(rng), speed(rng)};
      fluid.ps->addParticle(p, v);
    }
    fluid.ps->initAddedParticles();
    fluid.ps->updateGrid(true);
    fluid.ps->resetForces();
    fluid.force().apply(fluid.ps.get());
    if (units == 4) {
      EXPECT_EQ(4, fluid.force().getLastRunCount());
    }

    const KyPsSphForce& k = fluid.force();
    const double m = fluid.ps->getParticleMassValue(0), h = k.getDensityRadius();
    std::vector<double> rho(n, k.getDensityKernelTable().getValue(0.0));
    int interacting = 0;
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        const float* a = fluid.p(i);
        const float* b = fluid.p(j);
        const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        const float d2 = (dy * dy + dx * dx) + dz * dz;
        if (double(d2) >= h * h) continue;
        ++interacting;
        const double w = k.getDensityKernelTable().getValue(d2);
        rho[i] += w;
        rho[j] += w;
      }
    }
    EXPECT_EQ(interacting, Ky::gPsSphPairsInteracting);
    for (double& r : rho) r *= m;

    // Forces: gravity, then each pair's pressure and viscosity.
    std::vector<Vec> force(n);
    const double* g = fluid.force().getGravity();
    for (int i = 0; i < n; ++i) force[i] = Vec(g[0], g[1], g[2]) * double(fluid.density(i));
    auto pressure = [&](double r) {
      return m * k.getGasConstant() * (std::pow(r / k.getRestDensity(), k.getPressureExponent()) - 1.0);
    };
    double scale = 0.0;
    for (int i = 0; i < n; ++i) {
      for (int j = i + 1; j < n; ++j) {
        const float* a = fluid.p(i);
        const float* b = fluid.p(j);
        const Vec d(double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]);
        const double r = d.norm();
        if (!(r * r < h * h)) continue;
        const double ri = fluid.density(i), rj = fluid.density(j);
        double q = (pressure(ri) + pressure(rj)) * k.getPressureKernelTable().getValue(r);
        if (q > 0.0) q *= k.getPressureAssymetry();
        const Vec vi(fluid.v(i)[0], fluid.v(i)[1], fluid.v(i)[2]), vj(fluid.v(j)[0], fluid.v(j)[1], fluid.v(j)[2]);
        const double w = m * k.getViscosityConstant() * k.getViscosityKernelTable().getValue(r);
        force[i] += d * (-q / (rj * r)) + (vi - vj) * (-w / rj);
        force[j] += d * (q / (ri * r)) + (vi - vj) * (w / ri);
      }
      scale = std::max(scale, force[i].norm());
    }
    double worstDensity = 0.0, worstForce = 0.0;
    for (int i = 0; i < n; ++i) {
      worstDensity = std::max(worstDensity, std::fabs(fluid.density(i) - rho[i]) / rho[i]);
      const Vec got(fluid.f(i)[0], fluid.f(i)[1], fluid.f(i)[2]);
      worstForce = std::max(worstForce, (got - force[i]).norm() / scale);
    }
    EXPECT_LT(worstDensity, 1e-5);
    EXPECT_LT(worstForce, 1e-4);
  }
}

// Pressure and viscosity act along the line of each pair: over a lattice symmetric under
// inversion through its centre, with no gravity and no motion, the forces cancel in pairs of
// mirror particles and the centre particle feels nothing.
TEST_F(SphForcePasses, ASymmetricBlockAtRestFeelsNoNetForce) {
  const int side = 7, n = side * side * side;
  for (int units : {1, 4}) {
    SCOPED_TRACE(units);
    SphFluid fluid(n, units);
    const double zero[3] = {0.0, 0.0, 0.0};
    fluid.force().setGravity(zero);
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j)
        for (int l = 0; l < side; ++l) {
          const double p[3] = {0.07 * (i - 3), 0.07 * (j - 3), 0.07 * (l - 3)}, v[3] = {0, 0, 0};
          fluid.ps->addParticle(p, v);
        }
    fluid.ps->initAddedParticles();
    fluid.ps->updateGrid(true);
    fluid.ps->resetForces();
    fluid.force().apply(fluid.ps.get());
    Vec total, centre;
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
      const Vec f(fluid.f(i)[0], fluid.f(i)[1], fluid.f(i)[2]);
      const float* p = fluid.p(i);
      if (std::fabs(p[0]) < 1e-6 && std::fabs(p[1]) < 1e-6 && std::fabs(p[2]) < 1e-6) centre = f;
      total += f;
      largest = std::max(largest, f.norm());
    }
    ASSERT_GT(largest, 1.0);
    EXPECT_LT(total.norm(), 1e-4 * largest * n);
    EXPECT_LT(centre.norm(), 1e-4 * largest);
  }
}

// A wall of boundary particles pushes every fluid particle within reach along the wall's normal
// by the sum of its neighbours' repulsions, stops its motion along the normal and adds their
// mass to its density: as a sum over every pair. (Closer than a tenth of the reach to a wall
// particle the first sample of the repulsion table, taken at a thousandth of the reach, does not
// fit in single precision: the particles keep 1.2 cm off the wall's plane.)
TEST_F(SphForcePasses, AWallActsOnEveryParticleWithinReachAsABruteForceSum) {
  const int n = 400;
  auto* wall = new KyParticleSystem(1000, KyParticleSystem::kLayoutSeparate);
  const int32_t normals = wall->addVariableProperty(12, true);
  wall->build();
  {
    const uint32_t counts[3] = {12, 12, 12};
    wall->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, 0.1));
  }
  for (int i = 0; i < 25; ++i)
    for (int j = 0; j < 25; ++j) {
      const double p[3] = {-0.3 + 0.025 * i, -0.3 + 0.025 * j, -0.2}, v[3] = {0, 0, 0};
      wall->addParticle(p, v);
    }
  wall->initAddedParticles();
  for (int32_t b = 0; b < wall->getParticleCount(); ++b) {
    float* nb = reinterpret_cast<float*>(wall->getPropertyValueAt(normals, b));
    nb[0] = 0.0f, nb[1] = 0.0f, nb[2] = 1.0f;
  }
  wall->updateGrid(true);

  SphFluid free(n, 4), walled(n, 4);
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> across(-0.3, 0.3), height(-0.188, -0.05), speed(-1.0, 1.0);
  for (int i = 0; i < n; ++i) {
    const double p[3] = {across(rng), across(rng), height(rng)}, v[3] = {speed(rng), speed(rng), speed(rng)};
    free.ps->addParticle(p, v);
    walled.ps->addParticle(p, v);
  }
  for (SphFluid* f : {&free, &walled}) {
    f->ps->initAddedParticles();
    f->ps->updateGrid(true);
    f->ps->resetForces();
  }
  walled.force().setBoundary(wall, normals);
  free.force().apply(free.ps.get());
  walled.force().apply(walled.ps.get());

  const KyPsSphForce& k = walled.force();
  const double s = k.getBoundaryDistance();
  int reached = 0;
  for (int f = 0; f < n; ++f) {
    double push = 0.0, density = 0.0;
    bool near = false;
    for (int32_t b = 0; b < wall->getParticleCount(); ++b) {
      const float* pb = reinterpret_cast<const float*>(wall->getPropertyValueAt(0, b));
      const float* pf = walled.p(f);
      const double d2 = (double(pb[0]) - pf[0]) * (double(pb[0]) - pf[0]) +
                        (double(pb[1]) - pf[1]) * (double(pb[1]) - pf[1]) +
                        (double(pb[2]) - pf[2]) * (double(pb[2]) - pf[2]);
      if (d2 > 0.0 && d2 < s * s) {
        near = true;
        // Each wall particle's push is bounded to what one step can take across the reach.
        const double dt = Ky::KyFrame::instance()->getTimeStep();
        const double limit = s / (dt * dt) * walled.ps->getParticleMassValue(f);
        push += std::min(k.getBoundaryKernelTable().getValue(d2) * k.getBoundaryConstant(), limit);
        density += wall->getParticleMassValue(0) * k.getDensityKernelTable().getValue(d2);
      }
    }
    reached += near;
    SCOPED_TRACE(f);
    EXPECT_EQ(free.f(f)[0], walled.f(f)[0]);
    EXPECT_EQ(free.f(f)[1], walled.f(f)[1]);
    EXPECT_NEAR(free.f(f)[2] + push, walled.f(f)[2], 1e-5 * (std::fabs(free.f(f)[2]) + push));
    EXPECT_EQ(near ? 0.0f : free.v(f)[2], walled.v(f)[2]);
    EXPECT_EQ(free.v(f)[0], walled.v(f)[0]);
    const float before = walled.density(f);
    walled.force().applyBoundaryDensity(walled.ps.get());
    EXPECT_NEAR(before + density, walled.density(f), 1e-5 * (before + density));
    // Undo for the next particle's check.
    *reinterpret_cast<float*>(walled.ps->getPropertyValueAt(walled.ps->getMassPropIndex(), f)) = before;
  }
  EXPECT_GT(reached, n / 10);
}

using namespace Ky;

// A jittered lattice of SPH particles, the same cloud whatever the grid, with
// densities and forces after one apply, keyed by particle ID.
struct Cloud {
  std::vector<float> density, force;
};

Cloud applyOnce(KyPsGrid *grid, int32_t units) {
  KySphParticleSystem ps(1000, 0.05f, 0.2f, 1000.0f, units, KyParticleSystem::kLayoutSeparate);
  ps.build();
  ps.setGrid(grid);
  std::mt19937 rng(59);
  std::uniform_real_distribution<double> jitter(-0.02, 0.02);
  for (int k = 0; k < 9; ++k)
    for (int j = 0; j < 9; ++j)
      for (int i = 0; i < 9; ++i) {
        const double p[3] = {0.1 * (i - 4) + jitter(rng), 0.1 * (j - 4) + jitter(rng), 0.1 * (k - 4) + jitter(rng)};
        const double v[3] = {jitter(rng), jitter(rng), jitter(rng)};
        ps.addParticle(p, v);
      }
  ps.initAddedParticles();
  ps.updateGrid(true);
  ps.resetForces();
  ps.getSphForce()->apply(&ps);
  Cloud c;
  const int32_t n = ps.getParticleCount();
  c.density.resize(static_cast<size_t>(n));
  c.force.resize(3 * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t id = *reinterpret_cast<const uint32_t *>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i));
    c.density[id] = *reinterpret_cast<const float *>(ps.getPropertyValueAt(ps.getMassPropIndex(), i));
    const float *f = reinterpret_cast<const float *>(ps.getPropertyValueAt(ps.getForceIndex(), i));
    for (int a = 0; a < 3; ++a) c.force[3 * id + a] = f[a];
  }
  return c;
}


// Every pair within reach is visited once over the hashed grid too: densities
// and forces match those of the regular grid.
TEST(SphHashedGridPasses, AHashedGridGivesTheDensitiesAndForcesOfTheRegularGrid) {
  KyFrame::instance();
  const uint32_t counts[3] = {8, 8, 8};
  const Cloud regular = applyOnce(new KyPs3dGrid(Vec(0, 0, 0), counts, 0.2), 1);
  for (int32_t units : {1, 4}) {
    const Cloud hashed = applyOnce(new KyPs3dHashGrid(Vec(0.05, 0.05, 0.05), 2, 2, 2, 0.2f, 4), units);
    ASSERT_EQ(regular.density.size(), hashed.density.size());
    for (size_t i = 0; i < regular.density.size(); ++i) {
      EXPECT_NEAR(hashed.density[i], regular.density[i], 1e-3 * regular.density[i]) << i;
      for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(hashed.force[3 * i + a], regular.force[3 * i + a],
                    1e-3 * (1.0 + std::fabs(regular.force[3 * i + a])))
            << i;
    }
  }
}

}  // namespace sph_force_passes
