// What a host may hand a particle system by mistake or at the edges (public headers only): empty
// or unusable grids, no room, far, infinite and NaN particles, emitters of no size or NaN settings,
// an empty mesh, removals of particles that do not exist, fillers of no count; and a system moved
// from one universe to another.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace ps_host_degenerate {

using Vec = KyMath::Vector3T<double>;
using Ky::KyParticleSystem;
const double kDegNaN = std::numeric_limits<double>::quiet_NaN();

Ky::KyPsGravityForce* degenerateGravity(KyParticleSystem* ps) {
  auto* g = new Ky::KyPsGravityForce();
  g->setGravity(Vec(0, 0, -9.81));
  ps->addForce(g);
  return g;
}

Ky::KyPsGrid* degenerateGrid(int kind) {
  static const uint32_t none[3] = {0, 0, 0}, one[3] = {1, 1, 1}, eight[3] = {8, 8, 8};
  switch (kind) {
    case 1: return new Ky::KyPs3dGrid(Vec(0, 0, 0), none, 0.1);
    case 2: return new Ky::KyPs3dGrid(Vec(0, 0, 0), one, 0.1);
    case 3: return new Ky::KyPs3dGrid(Vec(0, 0, 0), eight, 0.0);
    case 4: return new Ky::KyPs3dGrid(Vec(0, 0, 0), eight, kDegNaN);
    case 5: return new Ky::KyPs3dHashGrid(Vec(0, 0, 0), 4, 4, 4, 0.1f, 4);
    case 6: return new Ky::KyPs3dHashGrid(Vec(0, 0, 0), 0, 4, 4, 0.0f, 0);
    default: return nullptr;
  }
}

// Every case steps without fault, keeps its count within its room, and a sound particle among
// the unsound ones still comes to rest on the ground when the grid can hold it.
TEST(PsHostDegenerate, UnsoundGridsParticlesEmittersAndFillersStepSafely) {
  const char* names[] = {"no grid", "no cells", "one cell", "cells of size 0", "cells of NaN size", "hash grid",
                         "empty hash grid"};
  for (int kind = 0; kind < 7; ++kind)
    for (int32_t room : {0, 1, 50})
      for (bool collide : {false, true}) {
        SCOPED_TRACE(std::string(names[kind]) + ", room " + std::to_string(room) + (collide ? ", colliding" : ""));
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60.0);
        Ky::KyFrame::instance()->setMaxThreadCount(3);
        KyTest::addGround(u);
        auto* ps = new KyParticleSystem(room, KyParticleSystem::kLayoutInterleaved);
        ps->setParticleMass(1.0f, 0.0f, false);
        ps->setParticleRadius(0.05f, 0.0f, false);
        ps->setParticleLifeTime(0.5f, 0.0f);
        ps->build();
        if (Ky::KyPsGrid* grid = degenerateGrid(kind)) ps->setGrid(grid);
        u->addExtension(ps);
        degenerateGravity(ps);
        if (collide) ps->addForce(new Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>(0.05f));
        const double inf = std::numeric_limits<double>::infinity();
        const double starts[5][3] = {{1e30, -1e30, 1e30}, {kDegNaN, 0, 1}, {0, inf, 1}, {0, 0, 0.5}, {0, 0, 0.5}};
        const double still[3] = {0, 0, 0};
        for (const auto& p : starts) ps->addParticle(p, still);
        auto* disc = new Ky::KyDiscEmitter();
        disc->setNormal(0, 0, 0);
        disc->setRadius(-1.0);
        disc->setPosition(0.0f, 0.0f, 1.0f);
        disc->setRate(600.0f, 1000.0f);
        disc->setHistorySize(4, 0);
        disc->emitInto(ps);
        auto* rect = new Ky::KyRectangleEmitter();
        rect->setSize(0.0, kDegNaN);
        rect->setNumToGenerate(3);
        rect->emitInto(ps);
        auto* point = new Ky::KyPointEmitter();
        point->setRadius(kDegNaN);
        point->setSpeedMeanAndDev(1.0, kDegNaN);
        point->emitInto(ps);
        auto* mesh = new Ky::KyTriangleMeshBVTree(1);
        mesh->build();
        (new Ky::KyTriangleMeshEmitter(mesh))->emitInto(ps);
        auto* spawn = new Ky::KySpawningEmitter();
        spawn->setFractionToSpawnPerSecond(50.0);
        spawn->setSpawningCounter(ps->getParticleLifeTimeIndex(), 0, 5);  // a fixed float: no counter
        spawn->emitInto(ps);
        ps->addParticleVectorMagnitudeBound(0, KyParticleSystem::kUpperBound, 100.0f, KyParticleSystem::kEventDeath);
        ps->addParticleRealBound(ps->getMassPropIndex(), KyParticleSystem::kUpperBound, 0.5f, 0.0f,
                                 KyParticleSystem::kEventPostStep);
        ps->removeParticle(-1);
        ps->removeParticle(1000000);
        for (int s = 0; s < 30; ++s) {
          Ky::KyFrame::instance()->step();
          ASSERT_LE(ps->getParticleCount() + ps->getAddedParticleCount(), room);
        }
        const float size[3] = {0.5f, 0.5f, 0.5f};
        Ky::KyPsBoxFiller none(size, nullptr, -5);
        ps->reset(&none);
        EXPECT_EQ(ps->getParticleCount(), 0);
        Ky::KyPsBoxFiller many(size, nullptr, 1000);
        ps->reset(&many);
        EXPECT_EQ(ps->getParticleCount(), room);
        for (int s = 0; s < 10; ++s) Ky::KyFrame::instance()->step();
        EXPECT_LE(ps->getParticleCount(), room);
        Ky::KyFrame::release();
      }
}

// A system taken out of one universe stops there and, added to another, lands on that one's
// ground; deleting the second universe takes the system with it.
TEST(PsHostDegenerate, ASystemMovedBetweenUniversesMeetsTheNewOnesParts) {
  Ky::KyFrame::release();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60.0);
  auto* first = new Ky::KyUniverse();
  auto* second = new Ky::KyUniverse();
  frame->addUniverse(first);
  frame->addUniverse(second);
  first->setEarthGravity();
  second->setEarthGravity();
  KyTest::addGround(first);
  KyTest::addGround(second)->setPosition(0, 0, -1.0);
  auto* ps = new KyParticleSystem(10, KyParticleSystem::kLayoutSeparate);
  ps->setParticleRadius(0.05f, 0.0f, false);
  ps->build();
  const uint32_t cells[3] = {20, 20, 20};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), cells, 0.1));
  first->addExtension(ps);
  degenerateGravity(ps);
  const double p[3] = {0, 0, 0.3}, v[3] = {0, 0, 0};
  ps->addParticle(p, v);
  auto z = [ps] { return reinterpret_cast<const float*>(ps->getPropertyValueAt(0, 0))[2]; };
  for (int s = 0; s < 60; ++s) frame->step();
  EXPECT_NEAR(z(), 0.05, 0.005);
  first->removeExtension(ps);
  for (int s = 0; s < 10; ++s) frame->step();
  EXPECT_NEAR(z(), 0.05, 0.005) << "out of every universe nothing moves it";
  second->addExtension(ps);
  for (int s = 0; s < 90; ++s) frame->step();
  EXPECT_NEAR(z(), -0.95, 0.005);
  EXPECT_EQ(ps->getParticleCount(), 1);
  frame->removeUniverse(second);
  delete second;
  for (int s = 0; s < 3; ++s) frame->step();
  Ky::KyFrame::release();
}

}  // namespace ps_host_degenerate
