// What the README says of SPH water's limits, as a host meets it: particles of radius 0.0125 m at
// 1/60 s hold at a gas constant of 20 and leave well above the one whose stable step that is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Ky/Ky.h"
#include "../fixtures/static_tank.h"
#include "KyFrameFixture.h"

namespace readme_sph_limits {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;

#define FIG(...)                                             \
  do {                                                       \
    if (std::getenv("KY_FIGURES")) std::printf(__VA_ARGS__); \
  } while (0)

const float* valueOf(const Ky::KyParticleSystem* ps, int32_t index, int32_t i) {
  return reinterpret_cast<const float*>(ps->getPropertyValueAt(index, i));
}

// Particles of radius r (smoothing radius 4 r, gas constant k) laid 2 r apart in a column of
// nx x ny x nz at the tank's corner, in a grid over a tank `length` long.
Ky::KySphParticleSystem* addColumn(Ky::KyUniverse* u, double r, double k, int nx, int ny, int nz, double length) {
  auto* ps = new Ky::KySphParticleSystem(nx * ny * nz, static_cast<float>(r), static_cast<float>(4 * r), 1000.0f, 1,
                                         Ky::KyParticleSystem::kLayoutSeparate);
  ps->build();
  ps->getSphForce()->setGasConstant(k);
  const double g[3] = {0.0, 0.0, -kG};
  ps->getSphForce()->setGravity(g);
  const uint32_t cells[3] = {static_cast<uint32_t>(length / (4 * r) + 3), static_cast<uint32_t>(ny / 2 + 3),
                             static_cast<uint32_t>(nz + 4)};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(length / 2, ny * r, nz * r), cells, 4 * r));
  for (int c = 0; c < nz; ++c)
    for (int b = 0; b < ny; ++b)
      for (int a = 0; a < nx; ++a) {
        const double p[3] = {r + 2 * r * a, r + 2 * r * b, r + 2 * r * c}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
  u->addExtension(ps);
  return ps;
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

// The host scenes' dam break at 1/60 s with particles of radius 0.0125 m: a column of 5 x 5 x 10
// at one end of a tank 20 x 10 radii, of static boxes. It stays in at gas constants of 10 and 20
// (no particle sinks half a radius into a wall over its settling), and leaves at 1000, some six
// times 162, the gas constant whose stable step is the 1/60 s it is stepped at. (At 162 itself it
// holds in this tank, but not always: the host scenes' run of the same column leaves.)
TEST(ReadmeSphLimits, SmallParticlesAtASixtiethHoldAtAGasConstantOf20) {
  const double h = 1.0 / 60, r = 0.0125, length = 20 * r, width = 10 * r;
  for (double k : {10.0, 20.0, 1000.0}) {
    SCOPED_TRACE(testing::Message() << "gas constant " << k);
    Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
    u->setGravity(0.0, 0.0, -kG);
    KyTest::addStaticTank(u, length, width, 40 * r, 8 * r);
    Ky::KySphParticleSystem* ps = addColumn(u, r, k, 5, 5, 10, length);
    if (k == 1000.0) {
      EXPECT_LT(ps->getSphForce()->getStableTimeStep(), h / 2);
    }
    double outside = 0.0;
    const int steps = static_cast<int>(std::lround(2.8 / h));
    for (int n = 0; n < steps && outside < 10 * r; ++n) {
      Ky::KyFrame::instance()->step();
      outside = std::max(outside, worstOutside(ps, length, width));
    }
    FIG("radius %.4f gas constant %5.0f at 1/60 s: farthest outside %.4g m\n", r, k, outside);
    if (k <= 20.0) {
      EXPECT_LT(outside, r / 2) << "left the tank";
    } else {
      EXPECT_GT(outside, 10 * r) << "stayed in";
    }
    Ky::KyFrame::release();
  }
}

}  // namespace readme_sph_limits
