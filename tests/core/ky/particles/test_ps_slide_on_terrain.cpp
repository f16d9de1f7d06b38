// A grain sliding without friction down a sloped height field, as a host builds it (public headers
// only): it keeps to the surface and speeds up at g sin(theta), as on a plane, whatever its radius
// and step. The push of a height field met a grain at the surface point halfway between the one
// under its centre and the nearest: grains of a centimetre hopped down the slope (0.28 m/s off it)
// and were slowed by a third.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "../geometry/shape_grounds.h"

namespace ps_slide_on_terrain {

using namespace shape_grounds;

struct Slid {
  double acceleration = 0.0;   // down the slope, from settling to the end
  double fastestNormal = 0.0;  // off the surface, after settling
  double lowest = 0.0;         // least height of the centre over the surface, less r
};

// Set on the slope at rest, measured from 0.25 s to 1 s.
Slid slide(Ground g, double theta, double h, float r) {
  Ky::KyUniverse* u = start(h, Solver::kDirect);
  const Slope slope{theta, -3.0, 3.0, 1.5};
  addGround(u, g, slope, 0.5, nullptr);
  auto* ps = new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(0.1f, 0.0f, false);
  ps->setParticleRadius(r, 0.0f, false);
  ps->build();
  const uint32_t cells[3] = {80, 40, 80};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), cells, 0.1));
  u->addExtension(ps);
  ps->getResponseData()->setRestitution(0.0);
  ps->getResponseData()->setFrictionCoefficient(0.0);
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0, 0, -kG));
  ps->addForce(gravity);
  const Vec p0 = Vec(-1.63, 0.07, slope.z(-1.63)) + slope.n() * r;
  const double p[3] = {p0.x, p0.y, p0.z}, v[3] = {0, 0, 0};
  ps->addParticle(p, v);
  Slid out;
  out.lowest = 1e9;
  const int steps = static_cast<int>(std::lround(1.0 / h)), settled = steps / 4;
  double v0 = 0.0;
  for (int s = 1; s <= steps; ++s) {
    Ky::KyFrame::instance()->step();
    const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), 0));
    const float* w = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), 0));
    const Vec at(x[0], x[1], x[2]), vel(w[0], w[1], w[2]);
    out.lowest = std::min(out.lowest, (at - Vec(at.x, at.y, slope.z(at.x))).dot(slope.n()) - r);
    if (s == settled) v0 = vel.dot(slope.s());
    if (s > settled) out.fastestNormal = std::max(out.fastestNormal, std::fabs(vel.dot(slope.n())));
    if (s == steps) out.acceleration = (vel.dot(slope.s()) - v0) / (h * (steps - settled));
  }
  Ky::KyFrame::release();
  return out;
}

TEST(PsSlideOnTerrain, AGrainSlidesDownAHeightFieldAsDownAPlane) {
  for (Ground g : {Ground::kPlane, Ground::kField, Ground::kTiles})
    for (double theta : {0.1, 0.3, 0.5})
      for (double h : {1.0 / 60, 1.0 / 240})
        for (float r : {0.005f, 0.01f, 0.05f}) {
          SCOPED_TRACE(std::string(name(g)) + ", " + std::to_string(theta) + " rad, " + hName(h) + ", r " +
                       std::to_string(r));
          const Slid s = slide(g, theta, h, r);
          const double expected = kG * std::sin(theta);
          EXPECT_NEAR(s.acceleration, expected, 0.01 * expected);
          EXPECT_LT(s.fastestNormal, 0.01);
          EXPECT_GT(s.lowest, -0.1 * r);
        }
}

}  // namespace ps_slide_on_terrain
