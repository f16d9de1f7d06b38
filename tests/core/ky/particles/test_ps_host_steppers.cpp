// The three motion steppers as a host meets them in a universe (public headers only): a free fall
// against its closed form, then grains dropped onto a box, a height field and a triangle mesh,
// which come to rest at the height their radius gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPsMomentum.h"
#include "KySlopedGround.h"

namespace ps_host_steppers {

using Vec = KyMath::Vector3T<double>;
using Ky::KyParticleSystem;

enum class Stepper { kEuler, kVerlet, kLeapFrog };
const char* stepperName(Stepper s) {
  return s == Stepper::kEuler ? "euler" : s == Stepper::kVerlet ? "verlet" : "leap-frog";
}

// A built system of `n` grains of radius r and mass m under gravity g, stepped by `stepper`.
KyParticleSystem* stepperSystem(Ky::KyUniverse* u, Stepper stepper, int32_t n, float m, float r, double g,
                                KyParticleSystem::MemoryLayoutEnum layout, bool perParticleMass, int32_t* auxOut = nullptr) {
  auto* ps = new KyParticleSystem(n, layout);
  ps->setParticleMass(m, 0.0f, perParticleMass);
  ps->setParticleRadius(r, 0.0f, false);
  if (stepper != Stepper::kEuler) {
    const int32_t aux = ps->addVariableProperty(12, true);
    if (auxOut) *auxOut = aux;
    if (stepper == Stepper::kVerlet) ps->setPropertyStepper(new Ky::KyPsVerletStepper(aux), 0);
    else ps->setPropertyStepper(new Ky::KyPsLeapFrogStepper(aux), 0);
    // The half-step velocity starts from the velocity a grain is given, not from rest.
    if (stepper == Stepper::kLeapFrog)
      ps->setPropertyInitializer(new Ky::KyPsPropertyInitializerCopyOtherProp(ps->getVelocityIndex()), aux);
  }
  ps->build();
  const uint32_t counts[3] = {40, 40, 40};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0.5), counts, 0.1));
  u->addExtension(ps);
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0, 0, g));
  ps->addForce(gravity);
  return ps;
}


// Free fall from rest for T = 1 s: every stepper ends within its first-order drift of
// v = g T and z = z0 + g T^2 / 2, for every step, mass and layout.
TEST(PsHostSteppers, AFreeFallFollowsTheClosedFormUnderEachStepper) {
  const double g = -9.81, z0 = 3.0;
  for (Stepper st : {Stepper::kEuler, Stepper::kVerlet, Stepper::kLeapFrog})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (float m : {0.1f, 10.0f})
        for (bool perParticle : {false, true}) {
          SCOPED_TRACE(std::string(stepperName(st)) + " 1/" + std::to_string(std::lround(1 / h)) + " m " +
                       std::to_string(m) + (perParticle ? " per particle" : " fixed"));
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setGravity(0.0, 0.0, 0.0);
          KyParticleSystem* ps = stepperSystem(u, st, 3, m, 0.05f, g,
                                               perParticle ? KyParticleSystem::kLayoutInterleaved
                                                           : KyParticleSystem::kLayoutSeparate,
                                               perParticle);
          for (int k = 0; k < 3; ++k) {
            const double p[3] = {0.3 * k, 0.0, z0}, v[3] = {0.0, 0.0, 0.0};
            ps->addParticle(p, v);
          }
          const int steps = static_cast<int>(std::lround(1.0 / h));
          for (int s = 0; s < steps; ++s) Ky::KyFrame::instance()->step();
          const double T = steps * h;
          ASSERT_EQ(ps->getParticleCount(), 3);
          for (int32_t i = 0; i < 3; ++i) {
            const Vec x = KyTest::psVector(*ps, ps->getParticlePositionIndex(), i);
            const Vec v = KyTest::psVector(*ps, ps->getVelocityIndex(), i);
            EXPECT_NEAR(v.z, g * T, std::fabs(g) * h + 1e-4);
            EXPECT_NEAR(x.z, z0 + 0.5 * g * T * T, std::fabs(g) * h * T + 1e-4);
          }
          Ky::KyFrame::release();
        }
}

enum class Ground { kBox, kField, kMesh };
const char* groundName(Ground g) { return g == Ground::kBox ? "box" : g == Ground::kField ? "height field" : "mesh"; }

// A row of grains dropped from 0.3 m onto a flat ground whose top is z = 0: after 2 s each rests
// with its centre at its radius above the top (within a tenth of the radius and one step's fall)
// and hardly moves, under each stepper, step and mass.
TEST(PsHostSteppers, DroppedGrainsRestAtTheirRadiusOnEachGround) {
  const double g = -9.81;
  const float r = 0.05f;
  const KyTest::Slope flat{0.0, -2.0, 2.0, 1.0};
  for (Ground ground : {Ground::kBox, Ground::kField, Ground::kMesh})
    for (Stepper st : {Stepper::kEuler, Stepper::kVerlet, Stepper::kLeapFrog})
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (float m : {0.1f, 10.0f}) {
          SCOPED_TRACE(std::string(groundName(ground)) + ", " + stepperName(st) + " 1/" +
                       std::to_string(std::lround(1 / h)) + " m " + std::to_string(m));
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setGravity(0.0, 0.0, g);
          if (ground == Ground::kBox) KyTest::addSlopedBoxes(u, flat, flat.along(), nullptr);
          if (ground == Ground::kField) KyTest::addSlopedHeightField(u, flat, 0.5, nullptr);
          if (ground == Ground::kMesh) KyTest::addSlopedMesh(u, flat, 0.5, nullptr);
          KyParticleSystem* ps = stepperSystem(u, st, 8, m, r, g, KyParticleSystem::kLayoutSeparate, false);
          for (int k = 0; k < 8; ++k) {
            const double p[3] = {-1.4 + 0.37 * k, 0.1 * (k % 3) - 0.1, 0.3}, v[3] = {0.0, 0.0, 0.0};
            ps->addParticle(p, v);
          }
          for (int s = 0; s < static_cast<int>(std::lround(2.0 / h)); ++s) Ky::KyFrame::instance()->step();
          ASSERT_EQ(ps->getParticleCount(), 8);
          double low = 1e9, high = -1e9, fastest = 0.0;
          for (int32_t i = 0; i < 8; ++i) {
            const Vec x = KyTest::psVector(*ps, ps->getParticlePositionIndex(), i);
            const Vec v = KyTest::psVector(*ps, ps->getVelocityIndex(), i);
            low = std::min(low, x.z);
            high = std::max(high, x.z);
            fastest = std::max(fastest, v.norm());
          }
          EXPECT_GT(low, r - 0.1 * r - std::fabs(g) * h * h);
          EXPECT_LT(high, r + 0.1 * r + std::fabs(g) * h * h);
          EXPECT_LT(fastest, 2.0 * std::fabs(g) * h);
          Ky::KyFrame::release();
        }
}


// A stream of grains shot at a free box in empty space under each stepper: the momentum the
// grains bring is the momentum the box and the grains hold together, at every step.
TEST(PsHostSteppers, AStreamOnAFreeBoxKeepsItsMomentumUnderEachStepper) {
  for (Stepper st : {Stepper::kEuler, Stepper::kVerlet, Stepper::kLeapFrog})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double boxMass : {0.5, 50.0}) {
        SCOPED_TRACE(std::string(stepperName(st)) + " 1/" + std::to_string(std::lround(1 / h)) + " box " +
                     std::to_string(boxMass));
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        u->setGravity(0.0, 0.0, 0.0);
        auto* box = new Ky::KyPart(boxMass);
        box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.4, 0.4, 0.4)));
        box->setPosition(1.0, 0.0, 0.5);
        box->setLinearVelocityDamping(0.0);
        box->setAngularVelocityDamping(0.0);
        u->addPart(box);
        const float m = 0.002f;
        int32_t aux = -1;
        KyParticleSystem* ps = stepperSystem(u, st, 2000, m, 0.02f, 0.0, KyParticleSystem::kLayoutSeparate, false, &aux);
        auto* disc = new Ky::KyDiscEmitter();
        disc->setNormal(1.0, 0.0, 0.0);
        disc->setRadius(0.05);
        disc->setPosition(0.0f, 0.0f, 0.5f);
        const double v = 5.0, rate = 300.0;
        disc->setSpeedMeanAndDev(v, 0.0);
        disc->setRate(static_cast<float>(rate), 0.0f);
        disc->emitInto(ps);
        double worst = 0.0;
        for (int s = 0; s < static_cast<int>(std::lround(1.0 / h)); ++s) {
          Ky::KyFrame::instance()->step();
          const Vec total = box->getLinearVelocity() * boxMass +
                            KyTest::grainMomentum(*ps, aux, st == Stepper::kLeapFrog, st == Stepper::kVerlet, m);
          worst = std::max(worst, (total - Vec(ps->getParticleCount() * m * v, 0, 0)).norm());
        }
        EXPECT_GT(box->getLinearVelocity().x * boxMass, 0.5 * rate * m * v * 0.5);
        EXPECT_LT(worst, 0.01 * rate * m * v) << "momentum made or lost, kg m/s";
        Ky::KyFrame::release();
      }
}

}  // namespace ps_host_steppers
