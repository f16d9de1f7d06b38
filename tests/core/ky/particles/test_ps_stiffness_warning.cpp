// Grains lighter than the collision force's stiffness suits at the step (stiffness x step^2 / mass
// above 0.35) get a softer spring, and the force says so once, however long it runs; grains the
// stiffness suits hear nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"

namespace ps_stiffness_warning {

using Vec = KyMath::Vector3T<double>;

size_t warningsOver(double h, float m, int steps) {
  KyTest::LogCapture log;
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, 0.0);
  const float r = 0.05f;
  auto* ps = new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(m, 0.0f, false);
  ps->setParticleRadius(r, 0.0f, false);
  ps->build();
  const uint32_t cells[3] = {8, 8, 8};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), cells, 2.0 * r));
  ps->addForce(new Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>(r));
  u->addExtension(ps);
  const double still[3] = {0, 0, 0}, a[3] = {-0.9 * r, 0, 0}, b[3] = {0.9 * r, 0, 0};
  ps->addParticle(a, still);
  ps->addParticle(b, still);
  for (int i = 0; i < steps; ++i) Ky::KyFrame::instance()->step();
  size_t n = 0;
  for (const std::string& text : log.texts(Ky::KY_LOG_WARN))
    if (text.find("KyPsCollisionForce::apply: a stiffness of") == 0) ++n;
  Ky::KyFrame::release();
  return n;
}

TEST(PsStiffnessWarning, TheForceWarnsOnceWhereTheGrainsAreTooLightForItsStiffness) {
  const double kStiffness = 1200.0;  // the model's default
  for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
    for (float m : {0.1f, 1.0f, 10.0f}) {
      SCOPED_TRACE("1/" + std::to_string(std::lround(1.0 / h)) + " s, " + std::to_string(m) + " kg");
      const bool tooLight = kStiffness * h * h / m > 0.35;
      EXPECT_EQ(warningsOver(h, m, 60), tooLight ? 1u : 0u);
    }
}

}  // namespace ps_stiffness_warning
