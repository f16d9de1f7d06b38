// SPH particles against rigid parts: the contact response on the particle and on the part, the
// acceleration cap of light parts, the fluid state handed to a dynamic part's geometry, and a
// fluid poured onto a static floor through the whole pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsEventListener.h"
#include "Ky/particles/KyPsResponseModel.h"
#include "Ky/sph/KyPsSphForce.h"
#include "Ky/sph/KySphParticleSystem.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "../fixtures/ps_response_contact.h"

namespace {

using Ky::KyParticleSystem;
using Ky::KyPart;
using Ky::KySphParticleSystem;
using Vec = KyMath::Vector3T<double>;

// What the last fluid-force call saw.
struct FluidSeen {
  int calls = 0;
  Vec up;
  double gravity = -1.0, density = -1.0, minLevel = 0.0, maxLevel = 0.0;
};
FluidSeen gSeen;

bool recordFluid(Ky::KyCollisionGeometry*, const Ky::KyFluidState* state) {
  ++gSeen.calls;
  gSeen.up = state->getUpVector();
  gSeen.gravity = state->getGravityMagnitude();
  gSeen.density = state->getDensity(Vec(0, 0, 0));
  state->getMinMaxLevel(Vec(), Vec(), gSeen.minLevel, gSeen.maxLevel);
  return true;
}

class PsSphResponse : public ::testing::Test, protected KyTest::FrameWithUniverse {
 protected:
  void SetUp() override {
    startFrame(0.01);
    gSeen = FluidSeen();
  }
  void TearDown() override { Ky::KyFrame::release(); }

  KyPart* boxPart(KyPart::EntityControlTypeEnum control, double mass = 1.0) {
    auto* part = new KyPart(mass);
    auto* geometry = new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 0.2));
    geometry->setFluidInteractionForceFn(&recordFluid);
    part->addCollisionGeometry(geometry);
    part->setControl(control);
    universe->addPart(part);
    return part;
  }
  const Ky::KyResponseActive& sphBody() const { return *universe->getPsSphResponseModel()->getBodyResponse(); }
};

// One particle of radius 0.05 (boundary reach d0 = 0.1) touching a part through a hand-made
// result: normal +z from the part toward the particle.
template <class System>
using Contact = KyPsTest::ParticleContact<System>;

KySphParticleSystem* sph() {
  return new KySphParticleSystem(4, 0.05f, 0.1f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate);
}

// The repulsion and drag a particle gets at depth dd (already clamped) sliding at t along x; a
// positive maxPush bounds the repulsion.
struct Expected {
  float fx, fz;
};
Expected expectedForce(const Ky::KyPsSphForce& force, double dd, float t, double maxPush = 0.0) {
  const auto& rd = *force.getResponseData();
  const double gap = dd + rd.distance;
  const double g = rd.minDistance > gap ? rd.minDistance : gap;
  double a = rd.boundaryTable.getValue(g * g) * rd.boundaryConstant;
  if (maxPush > 0.0) a = std::min(a, maxPush);
  const float b = static_cast<float>(rd.viscosityTable.getValue(g) * rd.viscosity);
  return {-static_cast<float>(static_cast<double>(b * t)), static_cast<float>(a)};
}

TEST_F(PsSphResponse, AStaticPartStopsTheApproachAndFeelsNothing) {
  KyPart* floor = boxPart(KyPart::kStatic);
  struct Row {
    Vec velocity;
    double depth, clamped;
    bool acts;
  };
  const Row rows[] = {
      {Vec(2, 0, -1), -0.01, -0.01, true},   // approaching and sliding
      {Vec(0, 0, -30), -0.2, -0.05, true},   // deeper than the radius: as deep as the radius
      {Vec(0, 0, -10), -0.05, -0.05, true},  //
      {Vec(0, 0, -1), -0.05, 0.0, true},     // deeper than its approach over the step: as on the surface
      {Vec(0, 0, -1), 0.01, 0.0, false},     // within reach, not touching
      {Vec(2, 0, 1), -0.01, 0.0, false},     // separating
  };
  for (const Row& row : rows) {
    Contact<KySphParticleSystem> c(universe, floor, sph(), row.velocity, row.depth);
    c.respond(sphBody());
    const float* f = c.at(c.ps->getForceIndex());
    const float* v = c.at(c.ps->getVelocityIndex());
    if (!row.acts) {
      EXPECT_EQ(f[0], 0.0f);
      EXPECT_EQ(f[2], 0.0f);
      EXPECT_EQ(v[2], static_cast<float>(row.velocity.z));
      continue;
    }
    // The push is at most what carries the particle through the part's reach (d0) in one step.
    const double h = Ky::KyFrame::instance()->getTimeStep();
    const double rho = c.at(c.ps->getMassPropIndex())[0];
    const double maxPush = c.ps->getSphForce()->getResponseData()->distance / (h * (h / rho));
    const Expected e =
        expectedForce(*c.ps->getSphForce(), row.clamped, static_cast<float>(row.velocity.x), maxPush);
    if (row.clamped < 0.0) {
      EXPECT_GT(e.fz, 0.0f);
    }
    EXPECT_EQ(f[2], e.fz) << row.depth;
    EXPECT_EQ(f[0], e.fx) << row.depth;
    if (row.clamped == -0.05) {
      EXPECT_EQ(f[2], static_cast<float>(maxPush)) << "as deep as the radius: bounded";
    }
    // The approach goes by the end of the step: what the push leaves of it, the response takes.
    EXPECT_NEAR(std::max(0.0, -(v[2] + h * f[2] / rho)), 0.0, 1e-6) << "the approach speed goes";
    EXPECT_EQ(v[0], static_cast<float>(row.velocity.x));
  }
  EXPECT_EQ(floor->getForce().z, 0.0);
  EXPECT_EQ(gSeen.calls, 0) << "no fluid forces on a static part";
}

TEST_F(PsSphResponse, ALightDynamicPartIsPushedAtTheAccelerationCap) {
  KyPart* box = boxPart(KyPart::kDynamic, 0.01);
  box->wakeDynamics(false);
  Contact<KySphParticleSystem> c(universe, box, sph(), Vec(0, 0, -1), -0.01);
  c.respond(sphBody());
  const Ky::KyPsSphForce::ResponseData& rd = *c.ps->getSphForce()->getResponseData();
  const Vec force = box->getForce();
  EXPECT_NEAR(force.norm() / 0.01, rd.maxPartAcceleration, 1e-9 * rd.maxPartAcceleration);
  EXPECT_LT(force.z, 0.0) << "pushed into the part";
  // The particle's normal force is scaled with it; its velocity stays (the part moves instead).
  const Expected unscaled = expectedForce(*c.ps->getSphForce(), -0.01, 0.0f);
  const double volume = std::pow(rd.distance, 3.0) * 12.566370614359172 / 3.0;
  EXPECT_NEAR(c.at(c.ps->getForceIndex())[2], -force.z / volume, 1e-5 * unscaled.fz);
  EXPECT_LT(c.at(c.ps->getForceIndex())[2], unscaled.fz);
  EXPECT_EQ(c.at(c.ps->getVelocityIndex())[2], -1.0f);
  EXPECT_TRUE(box->isDynamicsAwake());
  // The geometry got the fluid of the touching particles.
  EXPECT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.density, 1000.0);
  EXPECT_NEAR(gSeen.gravity, universe->getGravity().norm(), 1e-12);
  EXPECT_EQ(gSeen.up.z, 1.0);
  EXPECT_EQ(gSeen.minLevel, 0.1);
  EXPECT_EQ(gSeen.maxLevel, 0.1);
}

TEST_F(PsSphResponse, AHeavyDynamicPartTakesTheVolumeScaledForce) {
  KyPart* box = boxPart(KyPart::kDynamic, 1000.0);
  Contact<KySphParticleSystem> c(universe, box, sph(), Vec(0, 0, -1), -0.01);
  c.respond(sphBody());
  const Ky::KyPsSphForce::ResponseData& rd = *c.ps->getSphForce()->getResponseData();
  const Expected e = expectedForce(*c.ps->getSphForce(), -0.01, 0.0f);
  const double volume = std::pow(rd.distance, 3.0) * 12.566370614359172 / 3.0;
  EXPECT_NEAR(box->getForce().z, -volume * e.fz, 1e-6 * volume * e.fz);
  EXPECT_EQ(c.at(c.ps->getForceIndex())[2], e.fz);
}

// With no gravity the fluid state keeps up (0, 0, 1) and a magnitude of 0: nothing non-finite
// reaches the part.
TEST_F(PsSphResponse, ZeroGravityGivesAFiniteFluidState) {
  universe->setGravity(0.0, 0.0, 0.0);
  KyPart* box = boxPart(KyPart::kDynamic, 1.0);
  Contact<KySphParticleSystem> c(universe, box, sph(), Vec(0, 0, -1), -0.01);
  c.respond(sphBody());
  EXPECT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.gravity, 0.0);
  EXPECT_EQ(gSeen.up.x, 0.0);
  EXPECT_EQ(gSeen.up.z, 1.0);
  EXPECT_TRUE(std::isfinite(box->getForce().z));

  // Levels span the contacts; a contact on a surface (index neither 0 nor -1) moves by its depth.
  Ky::KyIntersectResult two(2);
  ZancIntersectResult* zr = two.getZancIntersectResult();
  zr->contactCount = 2;
  zr->contacts[0] = ZancContact{};
  zr->contacts[0].position[2] = 0.3;
  zr->contacts[0].normal[2] = 1.0;
  zr->contacts[0].separation = -0.1;
  zr->contacts[0].surfaceIndex = 1;
  zr->contacts[1] = ZancContact{};
  zr->contacts[1].position[2] = 0.5;
  zr->contacts[1].surfaceIndex = 0;
  universe->setGravity(0.0, 0.0, -9.81);
  const Ky::SphFluidState state(c.ps, &two, universe);
  EXPECT_NEAR(state.getMinLevel(), 0.2, 1e-15);
  EXPECT_EQ(state.getMaxLevel(), 0.5);
  EXPECT_EQ(state.getLevel(Vec(7, 7, 7)), 0.5);
  EXPECT_EQ(state.getGravityMagnitude(), 9.81);
  EXPECT_EQ(state.getDefaultDensity(), 1000.0);
}

class EventCount : public Ky::KyPsEventListener {
 public:
  void listen(int32_t, KyParticleSystem*, int32_t*, int32_t, int32_t, void* data) override {
    ++count;
    seen = *static_cast<Ky::KyIntersectResult**>(data);
  }
  int count = 0;
  Ky::KyIntersectResult* seen = nullptr;
};

TEST_F(PsSphResponse, OnlySphSystemsAnswerAndRaiseTheEvent) {
  KyPart* floor = boxPart(KyPart::kStatic);
  Contact<KySphParticleSystem> fluid(universe, floor, sph(), Vec(0, 0, -1), -0.01);
  auto* probe = new EventCount();
  fluid.ps->addEventListener(KyParticleSystem::kEventPartCollision, probe);
  fluid.respond(sphBody());
  EXPECT_EQ(probe->count, 1);
  EXPECT_EQ(probe->seen, &fluid.result);

  Contact<KyParticleSystem> plain(universe, floor, new KyParticleSystem(4, KyParticleSystem::kLayoutSeparate),
                                  Vec(0, 0, -1), -0.01);
  auto* other = new EventCount();
  plain.ps->addEventListener(KyParticleSystem::kEventPartCollision, other);
  plain.respond(sphBody());
  EXPECT_EQ(other->count, 0);
  EXPECT_EQ(plain.at(plain.ps->getVelocityIndex())[2], -1.0f);
  EXPECT_EQ(plain.at(plain.ps->getForceIndex())[2], 0.0f);
}

// Through the bridge: a fluid poured onto a static floor stays on it and spreads.
TEST_F(PsSphResponse, AFluidPouredOnAStaticFloorStaysOnIt) {
  frame->setTimeStep(0.002);
  auto* floor = new KyPart(1.0);
  floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
  floor->setControl(KyPart::kStatic);
  universe->addPart(floor);
  auto* ps = new KySphParticleSystem(200, 0.025f, 0.1f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate);
  ps->build();
  const uint32_t counts[3] = {16, 16, 10};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0.4), counts, 0.1));
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i) {
        const double p[3] = {0.05 * (i - 2), 0.05 * (j - 2), 0.1 + 0.05 * k}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
  universe->addExtension(ps);
  auto* touches = new EventCount();
  ps->addEventListener(KyParticleSystem::kEventPartCollision, touches);
  double spread = 0.0;
  for (int s = 0; s < 500; ++s) frame->step();
  EXPECT_GT(touches->count, 100) << "the floor's contacts went through the SPH response";
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* p = reinterpret_cast<const float*>(ps->getPropertyValueAt(0, i));
    EXPECT_GT(p[2], -0.025f) << "particle " << i << " sank through the floor";
    spread = std::max(spread, std::fabs(static_cast<double>(p[0])));
  }
  EXPECT_GT(spread, 0.15) << "the column flows out";
}

// A light box dropped onto a fluid lying on the floor: the fluid stops its fall above the floor
// and throws it back up, and over the last second the box rides on the fluid where it fell, now
// thinned to a layer one particle deep (the response has no damping of its own, so it keeps
// bobbing). The part used to take the drag along its faces unscaled by the particle's volume:
// the box left the fluid sideways at some 190 m/s and bounced along the bare floor.
TEST_F(PsSphResponse, AFluidStopsAndCarriesALightBox) {
  frame->setTimeStep(0.002);
  auto* floor = new KyPart(1.0);
  floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
  floor->setControl(KyPart::kStatic);
  universe->addPart(floor);
  auto* ps = new KySphParticleSystem(2000, 0.025f, 0.1f, 1000.0f, 4, KyParticleSystem::kLayoutSeparate);
  ps->build();
  const uint32_t counts[3] = {12, 12, 10};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0.4), counts, 0.1));
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 10; ++j)
      for (int i = 0; i < 10; ++i) {
        const double p[3] = {0.05 * (i - 4.5), 0.05 * (j - 4.5), 0.03 + 0.05 * k}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
  universe->addExtension(ps);
  auto* box = new KyPart(0.2);
  box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.3, 0.3, 0.05)));
  box->setPosition(0.0, 0.0, 0.4);
  universe->addPart(box);
  double lowestOfFirstFall = 1.0, highestRise = -1.0, meanHeight = 0.0, lowest = 1.0, farthest = 0.0;
  for (int s = 0; s < 750; ++s) {
    frame->step();
    const double z = box->getPosition().z;
    if (s < 150) lowestOfFirstFall = std::min(lowestOfFirstFall, z);
    highestRise = std::max(highestRise, box->getLinearVelocity().z);
    if (s >= 250) {
      meanHeight += z / 500.0;
      lowest = std::min(lowest, z);
    }
    farthest = std::max(farthest, std::hypot(box->getPosition().x, box->getPosition().y));
  }
  EXPECT_GT(lowestOfFirstFall, 0.06) << "stopped above the floor (0.025 when lying on it)";
  EXPECT_GT(highestRise, 0.5) << "thrown back up";
  EXPECT_GT(lowest, 0.045) << "on the layer of fluid, 2 cm above the floor";
  EXPECT_GT(meanHeight, 0.06);
  EXPECT_LT(farthest, 0.1) << "over the fluid it fell on";
}

}  // namespace
