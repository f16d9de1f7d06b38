// Host-side checks of particle state, emitters and the simple collision law (public header only).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "../fixtures/ps_emitter_support.h"

namespace particles_audit {

using Vec = KyMath::Vector3T<double>;

const float* at(const Ky::KyParticleSystem& ps, int32_t property, int32_t i) {
  return reinterpret_cast<const float*>(ps.getPropertyValueAt(property, i));
}

// Every particle's position, velocity and mass, in storage order.
std::vector<float> snapshot(const Ky::KyParticleSystem& ps) {
  std::vector<float> out;
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    const float* p = at(ps, ps.getParticlePositionIndex(), i);
    const float* v = at(ps, ps.getVelocityIndex(), i);
    out.insert(out.end(), {p[0], p[1], p[2], v[0], v[1], v[2], ps.getParticleMassValue(i)});
  }
  return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Grains of drawn masses falling into a heap on a static floor, sorted by their grid every step.
struct Heap {
  explicit Heap(double h, float massSpread) {
    universe = KyTest::startFrameWithUniverse(h);
    Ky::KyFrame::instance()->setMaxThreadCount(1);
    universe->setGravity(0, 0, -9.81);
    auto* floor = new Ky::KyPart(1.0);
    floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(3, 3, 0.1)));
    floor->setControl(Ky::KyPart::kStatic);
    floor->setPosition(0, 0, -0.05);
    universe->addPart(floor);
    ps = new Ky::KyParticleSystem(200, Ky::KyParticleSystem::kLayoutSeparate);
    ps->setParticleMass(1.0f, massSpread, true);
    ps->setParticleRadius(r, 0.0f, false);
    ps->build();
    const uint32_t cells[3] = {16, 16, 16};
    ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0.5), cells, 0.1));
    auto* gravity = new Ky::KyPsGravityForce();
    gravity->setGravity(Vec(0, 0, -9.81));
    ps->addForce(gravity);
    ps->addForce(new Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>(r));
    universe->addExtension(ps);
    // Listed top first, so the grid's sort moves them.
    for (int k = 0; k < 120; ++k) {
      const double p[3] = {-0.2 + 0.065 * (k % 6), -0.2 + 0.065 * ((k / 6) % 6), 0.5 - 0.065 * (k / 36)};
      const double v[3] = {0.1 * (k % 3), 0.0, 0.0};
      ps->addParticle(p, v);
    }
  }
  ~Heap() { Ky::KyFrame::release(); }
  const float r = 0.03f;
  Ky::KyUniverse* universe = nullptr;
  Ky::KyParticleSystem* ps = nullptr;
};

// A saved state put back repeats the steps that followed it bit for bit, also when the grains'
// masses differ and the grid re-sorts them in between (a restore must not pair a saved position
// with another grain's mass).
TEST(PsStateAudit, ARestoredHeapOfDrawnMassesReplaysBitForBit) {
  for (float spread : {0.0f, 0.3f}) {
    SCOPED_TRACE("mass spread " + std::to_string(spread));
    Heap heap(1.0 / 120.0, spread);
    for (int n = 0; n < 20; ++n) Ky::KyFrame::instance()->step();
    ASSERT_EQ(heap.ps->getParticleCount(), 120);
    Ky::KyPsState state;
    state.loadState(heap.ps);
    const std::vector<float> saved = snapshot(*heap.ps);
    std::vector<std::vector<float>> first;
    for (int n = 0; n < 40; ++n) {
      Ky::KyFrame::instance()->step();
      first.push_back(snapshot(*heap.ps));
    }
    ASSERT_FALSE(sameBits(first.back(), saved)) << "the grains moved";
    state.restoreState();
    EXPECT_TRUE(sameBits(snapshot(*heap.ps), saved)) << "the restore gives the saved grains back";
    for (int n = 0; n < 40; ++n) {
      Ky::KyFrame::instance()->step();
      ASSERT_TRUE(sameBits(first[static_cast<size_t>(n)], snapshot(*heap.ps))) << "step " << n;
    }
  }
}

// Two grains meeting head on under the simple collision law, stepped by their system: the linear
// spring-damper gives back the relative speed times e = exp(-pi z / sqrt(1 - z^2)), with
// z = c / sqrt(2 k m) for two grains of mass m (reduced mass m / 2). The stiffness follows the
// mass so that a contact lasts 0.16 s, some ten steps at the longest step; the explicit damper's
// error, of the order of the drag it takes in one step, sets the tolerance.
TEST(PsCollisionAudit, AHeadOnPairReboundsWithTheRestitutionOfItsDamping) {
  for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
    for (float m : {0.1f, 1.0f, 10.0f})
      for (double zeta : {0.05, 0.2, 0.5}) {
        SCOPED_TRACE(testing::Message() << "h " << h << " m " << m << " zeta " << zeta);
        Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
        universe->setGravity(0, 0, 0);
        const float r = 0.05f;
        auto* ps = new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
        ps->setParticleMass(m, 0.0f, false);
        ps->setParticleRadius(r, 0.0f, false);
        ps->build();
        const uint32_t cells[3] = {16, 4, 4};
        ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), cells, 0.1));
        auto* force = new Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>(r);
        const float k = 200.0f * m;
        const float c = static_cast<float>(zeta * std::sqrt(2.0 * k * m));
        for (uint64_t t = 0; t < force->getForceModelCount(); ++t) {
          force->getForceModel(t)->stiffness = k;
          force->getForceModel(t)->damping = c;
          force->getForceModel(t)->friction = 0.0f;
        }
        ps->addForce(force);
        universe->addExtension(ps);
        const double v0 = 0.5;
        const double a[3] = {-0.2, 0.0, 0.0}, va[3] = {v0, 0.0, 0.0};
        const double b[3] = {0.2, 0.0, 0.0}, vb[3] = {-v0, 0.0, 0.0};
        ps->addParticle(a, va);
        ps->addParticle(b, vb);
        double closing = 0.0, apart = 0.0;
        for (int n = 0; n < static_cast<int>(0.8 / h); ++n) {
          Ky::KyFrame::instance()->step();
          ASSERT_EQ(ps->getParticleCount(), 2);
          const float* p0 = at(*ps, ps->getParticlePositionIndex(), 0);
          const float* p1 = at(*ps, ps->getParticlePositionIndex(), 1);
          const float* v0p = at(*ps, ps->getVelocityIndex(), 0);
          const float* v1p = at(*ps, ps->getVelocityIndex(), 1);
          const bool firstLeft = p0[0] < p1[0];
          const double gap = std::fabs(p1[0] - p0[0]) - 2.0 * r;
          const double separating = firstLeft ? v1p[0] - v0p[0] : v0p[0] - v1p[0];
          EXPECT_NEAR(v0p[0] + v1p[0], 0.0, 1e-5) << "momentum";
          if (gap > 0.0) apart = separating;
          closing = std::max(closing, -separating);
        }
        ASSERT_NEAR(closing, 2.0 * v0, 1e-6);
        const double e = std::exp(-M_PI * zeta / std::sqrt(1.0 - zeta * zeta));
        // The damper acts explicitly: its first-order error grows with the drag taken per step.
        const double dragPerStep = 2.0 * c * h / m;
        EXPECT_NEAR(apart / (2.0 * v0), e, 0.02 + 0.5 * dragPerStep) << "restitution";
        Ky::KyFrame::release();
      }
}

// An emitter stepped by its system makes, over many steps, the particles its rate owes: the
// fraction owed carries from step to step (none lost, none made twice), and a rate spread evenly
// about its mean keeps the mean; every particle is born on the rectangle and moves along its normal.
TEST(PsEmitterAudit, ARateOverManyStepsMakesWhatItOwes) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double rate : {7.3, 37.3, 250.0})
      for (double spread : {0.0, 0.5}) {
        SCOPED_TRACE(testing::Message() << "h " << h << " rate " << rate << " spread " << spread);
        Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
        universe->setGravity(0, 0, 0);
        auto* ps = new Ky::KyParticleSystem(4000, Ky::KyParticleSystem::kLayoutSeparate);
        ps->build();
        universe->addExtension(ps);
        Ky::KySmartPtr<Ky::KyRectangleEmitter> emitter(new Ky::KyRectangleEmitter);
        emitter->setRate(static_cast<float>(rate), static_cast<float>(spread * rate));
        emitter->setSize(0.4, 0.2);
        const double a1[3] = {1, 1, 0}, a2[3] = {-1, 1, 0};
        emitter->setAxes(a1, a2);
        emitter->setPosition(1.0f, 2.0f, 3.0f);
        emitter->setSpeedMeanAndDev(2.0, 0.0);
        emitter->emitInto(ps);
        const int steps = static_cast<int>(std::lround(10.0 / h));
        for (int n = 0; n < steps; ++n) Ky::KyFrame::instance()->step();
        const double owed = rate * steps * h;
        if (spread == 0.0)
          EXPECT_NEAR(ps->getParticleCount(), owed, 1.0 + 1e-6 * owed);
        else  // the mean of uniform draws: within a few standard errors
          EXPECT_NEAR(ps->getParticleCount(), owed, 1.0 + 4.0 * spread * rate * h * std::sqrt(steps / 3.0));
        // Stepped after its birth: the position less the distance flown, on the rectangle.
        const double c = std::sqrt(0.5);
        for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
          const float* p = at(*ps, ps->getParticlePositionIndex(), i);
          const float* v = at(*ps, ps->getVelocityIndex(), i);
          ASSERT_NEAR(v[0], 0.0, 1e-6);
          ASSERT_NEAR(v[1], 0.0, 1e-6);
          ASSERT_NEAR(v[2], 2.0, 1e-6);
          const double x = p[0] - 1.0, y = p[1] - 2.0;
          ASSERT_LE(std::fabs(c * x + c * y), 0.2 + 1e-5) << i;
          ASSERT_LE(std::fabs(-c * x + c * y), 0.1 + 1e-5) << i;
          ASSERT_GE(p[2], 3.0 - 1e-5) << i;
        }
        emitter->emitInto(nullptr);
        Ky::KyFrame::release();
      }
}

// A budget counts particles, not owed counts: steps spent while the system is full owe the same
// particles again and again, and must not use the budget up before any is made.
TEST(PsEmitterAudit, ABudgetOutlastsAFullSystem) {
  for (int32_t budget : {3, 10, 25})
    for (int fullSteps : {0, 1, 4, 12}) {
      SCOPED_TRACE(testing::Message() << "budget " << budget << " full for " << fullSteps << " steps");
      KyPsTest::System s(40);
      KyPsTest::addParticles(s.ps, 40);
      Ky::KySmartPtr<Ky::KyPointEmitter> e(new Ky::KyPointEmitter);
      e->emitInto(&s.ps);
      e->setRate(100.0f, 0.0f);
      e->setMaxToGenerate(budget);
      for (int n = 0; n < fullSteps; ++n) e->listen(5, &s.ps, 0.016, 0, nullptr);
      EXPECT_EQ(s.ps.getParticleCount(), 40);
      std::vector<int32_t> all(40);
      for (int32_t i = 0; i < 40; ++i) all[static_cast<size_t>(i)] = i;
      s.ps.notifyEventListeners(4, all.data(), 40, 0, nullptr);
      s.ps.deleteParticles();
      ASSERT_EQ(s.ps.getParticleCount(), 0);
      for (int n = 0; n < 40; ++n) e->listen(5, &s.ps, 0.016, 0, nullptr);
      EXPECT_EQ(s.ps.getParticleCount(), budget);
      EXPECT_EQ(e->getMaxToGenerate(), 0);
      e->emitInto(nullptr);
    }
}

// A box filler keeps every particle it places inside its box, each at its own place, for cubes,
// slabs and rods alike: a single-cell axis of a box thinner than half the spacing used to get
// points a quarter step from its lower face, beyond the box.
TEST(PsFillerAudit, EveryFilledParticleLiesInItsBox) {
  const float sizes[][3] = {{1, 1, 1}, {2, 1, 0.5f}, {0.3f, 3, 1}, {0.01f, 1, 1}, {5, 0.2f, 0.2f}, {1, 1, 0}};
  for (const auto& size : sizes)
    for (int32_t n : {1, 2, 5, 8, 27, 50, 333}) {
      SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1] << " x " << size[2] << ", " << n);
      KyPsTest::System s(400);
      Ky::KyPsBoxFiller filler(size, nullptr, n);
      filler.fill(&s.ps);
      ASSERT_EQ(s.ps.getParticleCount(), n);
      for (int32_t i = 0; i < n; ++i) {
        const float* p = KyPsTest::position(s.ps, i);
        for (int k = 0; k < 3; ++k) ASSERT_LE(std::fabs(p[k]), 0.5 * size[k] + 1e-6) << i;
        for (int32_t j = 0; j < i; ++j) {
          const float* q = KyPsTest::position(s.ps, j);
          ASSERT_FALSE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << i << " on " << j;
        }
      }
    }
}

// Particles written with addParticle and not yet admitted: those written since the save belong
// to the abandoned future and go; those written before it come back, still waiting. Restoring
// used to keep the later ones, which the next admission then counted, and after deaths re-added
// the lost particles behind them: particles left over at the origin, more than were saved.
TEST(PsStateAudit, ARestoreKeepsOnlyTheParticlesWrittenBeforeTheSave) {
  enum Change { kNone, kBirths, kDeaths };
  for (int writtenBefore : {0, 2})
    for (Change change : {kNone, kBirths, kDeaths}) {
      SCOPED_TRACE(testing::Message() << writtenBefore << " written before the save, change " << change);
      KyPsTest::System s(40);
      KyPsTest::addParticles(s.ps, 10, 1.0, 0.5);
      for (int k = 0; k < writtenBefore; ++k) {
        const double p[3] = {-5.0 - k, 1.0, 2.0}, v[3] = {0.0, 0.0, 3.0};
        s.ps.addParticle(p, v);
      }
      const std::vector<float> saved = snapshot(s.ps);
      Ky::KyPsState state;
      state.loadState(&s.ps);
      s.ps.initAddedParticles();
      if (change == kBirths) KyPsTest::addParticles(s.ps, 5);
      if (change == kDeaths) {
        int32_t dead[] = {1, 4, 7};
        s.ps.notifyEventListeners(4, dead, 3, 0, nullptr);
        s.ps.deleteParticles();
      }
      for (int k = 0; k < 3; ++k) {
        const double p[3] = {50.0, 50.0, 50.0}, v[3] = {0.0, 0.0, 0.0};
        s.ps.addParticle(p, v);
      }
      state.restoreState();
      EXPECT_EQ(s.ps.getParticleCount(), 10);
      EXPECT_TRUE(sameBits(snapshot(s.ps), saved));
      s.ps.initAddedParticles();
      ASSERT_EQ(s.ps.getParticleCount(), 10 + writtenBefore);
      for (int k = 0; k < writtenBefore; ++k) {
        const float* p = at(s.ps, s.ps.getParticlePositionIndex(), 10 + k);
        EXPECT_EQ(p[0], -5.0f - k);
        EXPECT_EQ(at(s.ps, s.ps.getVelocityIndex(), 10 + k)[2], 3.0f);
      }
    }
}

// Grains larger than the collision force's set radius (0.1 by default) meet when they touch:
// the neighbour search used to cover only the set radius and found such a pair once it was deep
// in, some 0.2 m for grains of 0.3 m, where the spring threw it back far too hard.
TEST(PsCollisionAudit, GrainsLargerThanTheSetRadiusMeetWhenTheyTouch) {
  for (double h : {1.0 / 120.0, 1.0 / 240.0})
    for (float r : {0.15f, 0.3f})
      for (bool perParticle : {false, true}) {
        SCOPED_TRACE(testing::Message() << "h " << h << " r " << r << (perParticle ? " per particle" : ""));
        Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
        universe->setGravity(0, 0, 0);
        auto* ps = new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
        ps->setParticleRadius(r, 0.0f, perParticle);
        ps->build();
        const uint32_t cells[3] = {40, 8, 8};
        ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), cells, 0.1));
        ps->addForce(new Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>());
        universe->addExtension(ps);
        const double a[3] = {-1.0, 0.0, 0.0}, va[3] = {0.5, 0.0, 0.0};
        const double b[3] = {1.0, 0.0, 0.0}, vb[3] = {-0.5, 0.0, 0.0};
        ps->addParticle(a, va);
        ps->addParticle(b, vb);
        double closest = 1e9;
        for (int n = 0; n < static_cast<int>(3.0 / h); ++n) {
          Ky::KyFrame::instance()->step();
          const float* p0 = at(*ps, ps->getParticlePositionIndex(), 0);
          const float* p1 = at(*ps, ps->getParticlePositionIndex(), 1);
          closest = std::min(closest, std::fabs(static_cast<double>(p1[0] - p0[0])));
        }
        // The spring (1200 N/m) stops 1 m/s of closing between 1 kg grains within 2 cm.
        EXPECT_GT(closest, 2.0 * r - 0.03);
        EXPECT_LT(closest, 2.0 * r);
        const float* v0 = at(*ps, ps->getVelocityIndex(), 0);
        const float* p0 = at(*ps, ps->getParticlePositionIndex(), 0);
        const float* p1 = at(*ps, ps->getParticlePositionIndex(), 1);
        EXPECT_LT((p0[0] < p1[0] ? v0[0] : -v0[0]), 0.0f) << "rebounded";
        EXPECT_LE(std::fabs(v0[0]), 0.5f + 1e-6f) << "no energy gained";
        Ky::KyFrame::release();
      }
}

}  // namespace particles_audit

namespace particles_audit {

// A rate, spread, time step or spawn fraction that is not a number owes nothing: it used to make
// the owed count NaN, which no comparison stops, and the emitter filled the system in one step and
// every step after, whatever rate it was given later.
TEST(PsEmitterAudit, ANaNRateOrStepMakesNothingAndLaterRatesStillWork) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float rate, deviation;
    double step;
  };
  for (const Case& c : {Case{nan, 0.0f, 0.016}, Case{100.0f, nan, 0.016}, Case{100.0f, 0.0f, std::nan("")}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.deviation << " " << c.step);
    KyPsTest::System s(100);
    Ky::KySmartPtr<Ky::KyPointEmitter> e(new Ky::KyPointEmitter);
    e->emitInto(&s.ps);
    e->setRate(c.rate, c.deviation);
    for (int n = 0; n < 3; ++n) e->listen(5, &s.ps, c.step, 0, nullptr);
    EXPECT_EQ(s.ps.getParticleCount(), 0);
    e->setRate(100.0f, 0.0f);
    for (int n = 0; n < 6; ++n) e->listen(5, &s.ps, 0.016, 0, nullptr);
    EXPECT_EQ(s.ps.getParticleCount(), 9);
    e->emitInto(nullptr);
  }
  KyPsTest::System s(100);
  KyPsTest::addParticles(s.ps, 10);
  Ky::KySmartPtr<Ky::KySpawningEmitter> spawner(new Ky::KySpawningEmitter);
  spawner->emitInto(&s.ps);
  spawner->setFractionToSpawnPerSecond(std::nan(""));
  for (int n = 0; n < 3; ++n) spawner->listen(5, &s.ps, 0.1, 0, nullptr);
  EXPECT_EQ(s.ps.getParticleCount(), 10);
  spawner->setFractionToSpawnPerSecond(1.0);
  for (int n = 0; n < 3; ++n) spawner->listen(5, &s.ps, 0.1, 0, nullptr);
  EXPECT_EQ(s.ps.getParticleCount(), 13) << "owed 1, then 1.1, then 1.3: one spawn a step";
  spawner->emitInto(nullptr);
}

}  // namespace particles_audit

namespace particles_audit {

// A proximity query of the regular grid whose box has a NaN corner lists no cell, rather than
// cells clamped onto the occupied range from an undefined corner on.
TEST(PsGridAudit, ABoxWithANaNCornerListsNoCell) {
  KyPsTest::System s(8);
  const uint32_t counts[3] = {8, 8, 8};
  auto* grid = new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, 1.0);
  s.ps.setGrid(grid);
  for (double x : {-2.5, 0.5, 2.5}) {
    const double p[3] = {x, x, x}, v[3] = {0, 0, 0};
    s.ps.addParticle(p, v);
  }
  s.ps.initAddedParticles();
  grid->updateCells(true);
  ASSERT_EQ(grid->getOccupiedCellList().size(), 3u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int axis = 0; axis < 3; ++axis)
    for (bool inMin : {true, false}) {
      float lo[3] = {-4, -4, -4}, hi[3] = {4, 4, 4};
      (inMin ? lo : hi)[axis] = nan;
      Ky::KyPsGrid::CellList list;
      grid->getProximityCell(lo, hi, list);
      EXPECT_TRUE(list.empty()) << axis << (inMin ? " min" : " max");
      const float centre[3] = {0.0f, 0.0f, 0.0f};
      grid->getProximityCell(centre, nan, list);
      EXPECT_TRUE(list.empty());
    }
  Ky::KyPsGrid::CellList all;
  const float lo[3] = {-4, -4, -4}, hi[3] = {4, 4, 4};
  grid->getProximityCell(lo, hi, all);
  EXPECT_EQ(all.size(), 3u);
}

}  // namespace particles_audit

namespace particles_audit {

// A triangle-mesh emitter draws from every triangle alike: a strip of four equal triangles gets a
// quarter of the particles each. The draw used to pick among the first n - 1 only, so the last
// triangle (half of a two-triangle quad) got none.
TEST(PsEmitterAudit, EveryTriangleOfAMeshEmits) {
  for (int triangles : {2, 3, 4}) {
    SCOPED_TRACE(triangles);
    Ky::KySmartPtr<Ky::KyTriangleMeshBVTree> mesh(new Ky::KyTriangleMeshBVTree);
    // Triangle t spans x in [t, t + 1], in the plane z = 0.
    for (int t = 0; t < triangles; ++t) {
      const double a[3] = {double(t), 0, 0}, b[3] = {t + 1.0, 0, 0}, c[3] = {t + 0.5, 1, 0};
      mesh->addTriangleByVertexCopy(a, b, c);
    }
    mesh->build();
    Ky::KySmartPtr<Ky::KyTriangleMeshEmitter> e(new Ky::KyTriangleMeshEmitter(mesh.get()));
    const int32_t n = 4000;
    KyPsTest::System s(n);
    e->emitInto(&s.ps);
    e->setNumToGenerate(n);
    e->listen(5, &s.ps, 0.01, 0, nullptr);
    ASSERT_EQ(s.ps.getParticleCount(), n);
    std::vector<int> hits(static_cast<size_t>(triangles), 0);
    for (int32_t i = 0; i < n; ++i) {
      const float* p = KyPsTest::position(s.ps, i);
      const int t = std::min(triangles - 1, std::max(0, static_cast<int>(std::floor(p[0]))));
      ++hits[static_cast<size_t>(t)];
    }
    const double share = double(n) / triangles;
    for (int t = 0; t < triangles; ++t) EXPECT_NEAR(hits[static_cast<size_t>(t)], share, 4.0 * std::sqrt(share)) << t;
    e->emitInto(nullptr);
  }
}

}  // namespace particles_audit
