// Host-side checks of particle state, emitters and the simple collision law (public header only).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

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

}  // namespace particles_audit
