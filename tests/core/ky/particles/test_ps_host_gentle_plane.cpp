// Grains on a plane tilted by a few degrees or less, as a plate a host tilts slowly (public
// headers only): plain and position-based grains lie on the plane where they are, at their radius
// from it, and slide down it at g sin(theta) without friction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_host_gentle_plane {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81, kPi = 3.14159265358979323846;

struct Slide {
  double offSurface = 0.0;  // largest |distance of a centre from the plane - r|, m
  double along = 0.0;       // smallest distance slid down the slope by the end, m
  double alongMax = 0.0;    // largest
};

// Two grains let go at rest on the plane at 1.9 m up and down the slope from its point, for
// `seconds`.
Slide slide(bool positionBased, double h, float r, double theta, double seconds) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  const KyTest::Slope slope{theta, -3.0, 3.0, 1.0};
  KyTest::addSlopedPlane(u, slope, nullptr);
  Ky::KyParticleSystem* ps = nullptr;
  if (positionBased) {
    Ky::KyPsPBContactProperties p;
    p.setFrictionCoefficient(0.0);
    p.toMaterial(u->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
    auto* pb = new Ky::KyPsPBParticleSystem(4, r);
    pb->setParticleMass(0.1f, 0.0f, true);
    pb->setParticleRadius(r, 0.0f, true);
    pb->build();
    ps = pb;
  } else {
    ps = new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
    ps->setParticleMass(0.1f, 0.0f, false);
    ps->setParticleRadius(r, 0.0f, false);
    ps->build();
    ps->getResponseData()->setFrictionCoefficient(0.0);
    auto* gravity = new Ky::KyPsGravityForce();
    gravity->setGravity(Vec(0.0, 0.0, -kG));
    ps->addForce(gravity);
  }
  const double cell = std::max(0.1, 2.0 * static_cast<double>(r));
  const uint32_t cells[3] = {static_cast<uint32_t>(std::ceil(6.0 / cell)), static_cast<uint32_t>(std::ceil(3.0 / cell)),
                             static_cast<uint32_t>(std::ceil(2.0 / cell))};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.0), cells, cell));
  u->addExtension(ps);
  const Vec s = slope.s(), n = slope.n();
  for (double at : {-1.9, 1.9}) {
    const Vec p = s * at + n * static_cast<double>(r);
    const double pp[3] = {p.x, p.y, p.z}, v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(pp, v);
  }
  Slide out;
  const int steps = static_cast<int>(std::lround(seconds / h));
  double ends[2] = {0.0, 0.0};  // along the slope; the grid keeps its own order of the grains
  for (int k = 1; k <= steps; ++k) {
    Ky::KyFrame::instance()->step();
    for (int32_t i = 0; i < ps->getParticleCount() && i < 2; ++i) {
      const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
      const Vec p(x[0], x[1], x[2]);
      out.offSurface = std::max(out.offSurface, std::fabs(p.dot(n) - r));
      ends[i] = p.dot(s);
    }
  }
  if (ends[1] < ends[0]) std::swap(ends[0], ends[1]);
  out.along = std::min(ends[0] + 1.9, ends[1] - 1.9);
  out.alongMax = std::max(ends[0] + 1.9, ends[1] - 1.9);
  if (ps->getParticleCount() != 2) out.along = -1.0;
  Ky::KyFrame::release();
  return out;
}

// Within 2.6 degrees of level the plane's particle routine took it as level, along the axis
// nearest its normal: grains did not slide, and 1.9 m from its point on a plane tilted 2 degrees
// they lay 6.6 cm off it.
TEST(PsHostGentlePlane, GrainsLieOnAGentlyTiltedPlaneAndSlideDownIt) {
  for (bool pb : {false, true})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (float r : {0.02f, 0.2f})
        for (double deg : {0.5, 2.0, 2.5, 4.0}) {
          char label[120];
          std::snprintf(label, sizeof label, "%s 1/%d r %g %g degrees", pb ? "position-based" : "plain",
                        static_cast<int>(std::lround(1 / h)), static_cast<double>(r), deg);
          SCOPED_TRACE(label);
          const double theta = deg * kPi / 180.0, seconds = 1.0;
          const Slide d = slide(pb, h, r, theta, seconds);
          const double expect = 0.5 * kG * std::sin(theta) * seconds * seconds;
          if (std::getenv("KY_PLANE_FIGURES"))
            std::printf("%s: off %.5f slid %.4f..%.4f for %.4f\n", label, d.offSurface, d.along, d.alongMax, expect);
          EXPECT_LT(d.offSurface, 0.02 * r + 1e-4);
          EXPECT_NEAR(d.along, expect, 0.03 * expect + kG * std::sin(theta) * seconds * h);
          EXPECT_NEAR(d.alongMax, expect, 0.03 * expect + kG * std::sin(theta) * seconds * h);
        }
}

}  // namespace ps_host_gentle_plane
