// Review of the SPH force: the passes over a hashed grid, whose cells span
// several macro cells.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPs3dHashGrid.h"
#include "Ky/sph/KyPsSphForce.h"
#include "Ky/sph/KySphParticleSystem.h"
#include "KyMath/Vector3T.h"

using namespace Ky;

namespace {

using Vec = KyMath::Vector3T<double>;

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

}  // namespace

// Every pair within reach is visited once over the hashed grid too: densities
// and forces match those of the regular grid.
TEST(ReviewSph, AHashedGridGivesTheDensitiesAndForcesOfTheRegularGrid) {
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
