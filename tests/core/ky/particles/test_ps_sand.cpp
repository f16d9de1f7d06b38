// Sand as a host pours it, through the public header only: grains of 5 cm and 1 kg with the
// particle defaults (the simple contact force, the response to parts), at 1/60 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyTestSupport.h"

namespace {

constexpr double kStep = 1.0 / 60.0;
constexpr float kRadius = 0.05f;

class PouredSand : public ::testing::Test {
 protected:
  void SetUp() override {
    Ky::KyFrame::release();
    frame = Ky::KyFrame::instance();
    // A pour is chaotic and the grains' forces are summed in an order set by the thread count:
    // the same threads on every machine give every machine the same pour.
    frame->setMaxThreadCount(2);
    frame->setTimeStep(kStep);
    universe = new Ky::KyUniverse();
    frame->addUniverse(universe);
    universe->setEarthGravity();
  }
  void TearDown() override { Ky::KyFrame::release(); }

  void staticBox(double x, double y, double z, double lx, double ly, double lz) {
    auto* part = new Ky::KyPart(1.0);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(lx, ly, lz)));
    part->setControl(Ky::KyPart::kStatic);
    part->setPosition(x, y, z);
    universe->addPart(part);
  }
  // The four walls of a bin, `half` to the inside of each from the middle, `wall` thick.
  void binWalls(double half, double wall, double height) {
    staticBox(half + wall / 2, 0.0, height / 2, wall, 2 * (half + wall), height);
    staticBox(-half - wall / 2, 0.0, height / 2, wall, 2 * (half + wall), height);
    staticBox(0.0, half + wall / 2, height / 2, 2 * half, wall, height);
    staticBox(0.0, -half - wall / 2, height / 2, 2 * half, wall, height);
  }
  // A spout of 0.2 m radius at height z pouring `count` grains into ps at `rate` a second.
  static void pour(Ky::KyParticleSystem* ps, float z, float rate, int32_t count) {
    Ky::KySmartPtr<Ky::KyDiscEmitter> spout(new Ky::KyDiscEmitter);
    spout->setNormal(0.0, 0.0, 1.0);
    spout->setRadius(0.2);
    spout->setPosition(0.0f, 0.0f, z);
    spout->setRate(rate, 0.0f);
    spout->setMaxToGenerate(count);
    spout->setHistorySize(8, 4);
    spout->emitInto(ps);
  }
  Ky::KyParticleSystem* sand(int32_t count) {
    auto* ps = new Ky::KyParticleSystem(count, Ky::KyParticleSystem::kLayoutSeparate);
    ps->setParticleMass(1.0f, 0.0f, false);
    ps->setParticleRadius(kRadius, 0.0f, false);
    ps->build();
    const uint32_t cells[3] = {24, 24, 24};
    ps->setGrid(new Ky::KyPs3dGrid(KyMath::Vector3T<double>(0.0, 0.0, 1.0), cells, 0.1));
    auto* gravity = new Ky::KyPsGravityForce();
    gravity->setGravity(KyMath::Vector3T<double>(0.0, 0.0, -9.81));
    ps->addForce(gravity);
    ps->addForce(new Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>(kRadius));
    universe->addExtension(ps);
    return ps;
  }
  static const float* at(const Ky::KyParticleSystem* ps, int32_t property, int32_t i) {
    return reinterpret_cast<const float*>(ps->getPropertyValueAt(property, i));
  }
  static float speed(const Ky::KyParticleSystem* ps, int32_t i) {
    const float* v = at(ps, ps->getVelocityIndex(), i);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
};

// One grain set on a static box rests on it: the step's gravity is met by the contact within the
// step, so it neither moves nor sinks.
TEST_F(PouredSand, AGrainOnABoxRestsOnItsSurface) {
  staticBox(0.0, 0.0, -0.5, 2.0, 2.0, 1.0);
  Ky::KyParticleSystem* ps = sand(1);
  const double p[3] = {0.0, 0.0, kRadius}, v[3] = {0.0, 0.0, 0.0};
  ps->addParticle(p, v);
  for (int step = 0; step < 60; ++step) frame->step();
  EXPECT_LT(speed(ps, 0), 1e-6f);
  EXPECT_NEAR(at(ps, ps->getParticlePositionIndex(), 0)[2], kRadius, 1e-5);
}

// 240 grains poured from 0.8 m into a bin of static boxes, 0.6 m square inside, by an emitter
// attached with emitInto alone: every grain arrives, stays in the bin, comes to rest (slower
// than 1 cm/s after 9 s) and sinks into no box by more than a tenth of its radius.
TEST_F(PouredSand, SandPouredIntoABinComesToRestInsideIt) {
  staticBox(0.0, 0.0, -0.5, 2.0, 2.0, 1.0);  // floor, top at 0
  const double half = 0.3, wall = 0.1, height = 0.9;
  binWalls(half, wall, height);
  constexpr int32_t kGrains = 240;
  Ky::KyParticleSystem* ps = sand(kGrains);
  pour(ps, 0.8f, 120.0f, kGrains);

  float fastest = 0.0f;
  for (int step = 1; step <= 10 * 60; ++step) {
    frame->step();
    if (step <= 9 * 60) continue;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) fastest = std::max(fastest, speed(ps, i));
  }
  ASSERT_EQ(ps->getParticleCount(), kGrains);
  EXPECT_LT(fastest, 0.01f) << "at rest in the last second";
  for (int32_t i = 0; i < kGrains; ++i) {
    const float* p = at(ps, ps->getParticlePositionIndex(), i);
    EXPECT_GE(p[2], 0.9f * kRadius) << "sunk into the floor, grain " << i;
    for (int k = 0; k < 2; ++k)
      EXPECT_LE(std::fabs(p[k]), static_cast<float>(half) - 0.9f * kRadius) << "in or beyond a wall, grain " << i;
  }
}

// Grains poured from 1.8 m onto a pedestal in a bin of five static boxes 10 cm thick, its walls
// higher than the spout. A grain lands at up to 6 m/s, 10 cm in a step at 1/60 s: more than the
// floor's half thickness, so a contact sought only where it touches comes when its centre is past
// the floor's middle, and it is put out below. None passes through the floor or a wall.
TEST_F(PouredSand, GrainsPouredFromHighOntoAPedestalNeverPassThroughTheBin) {
  const double half = 0.4, wall = 0.1, height = 2.0, pedestal = 0.3;
  staticBox(0.0, 0.0, -wall / 2, 2 * (half + wall), 2 * (half + wall), wall);  // floor, top at 0
  binWalls(half, wall, height);
  staticBox(0.0, 0.0, pedestal / 2, pedestal, pedestal, pedestal);
  constexpr int32_t kGrains = 150;
  Ky::KyParticleSystem* ps = sand(kGrains);
  pour(ps, 1.8f, 150.0f, kGrains);

  int32_t through = 0, firstStep = 0;
  float lowest = 1.0f;
  for (int step = 1; step <= 150; ++step) {
    frame->step();
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float* p = at(ps, ps->getParticlePositionIndex(), i);
      lowest = std::min(lowest, p[2]);
      if (p[2] < 0.0f || std::fabs(p[0]) > static_cast<float>(half) || std::fabs(p[1]) > static_cast<float>(half)) {
        ++through;
        if (firstStep == 0) firstStep = step;
      }
    }
  }
  EXPECT_EQ(ps->getParticleCount(), kGrains);
  EXPECT_EQ(through, 0) << "grain centres past a face of the bin, first at step " << firstStep;
  EXPECT_GE(lowest, 0.9f * kRadius) << "sunk into the floor";
}

// The grid box (2.4 m wide here) bounds where grains meet each other, not where they meet parts:
// grains dropped beside it, above it and below it onto a wide static floor land and rest on it.
TEST_F(PouredSand, GrainsBeyondTheGridBoxStillMeetParts) {
  staticBox(0.0, 0.0, -2.5, 8.0, 8.0, 1.0);  // top at -2, below the grid
  Ky::KyParticleSystem* ps = sand(3);
  const double v[3] = {0.0, 0.0, 0.0};
  for (double x : {0.0, 2.0, -3.0}) {
    const double p[3] = {x, 0.5, -1.5};
    ps->addParticle(p, v);
  }
  for (int step = 0; step < 90; ++step) frame->step();
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(at(ps, ps->getParticlePositionIndex(), i)[2], -2.0 + kRadius, 1e-3) << "grain " << i;
    EXPECT_LT(speed(ps, i), 1e-3f) << "grain " << i;
  }
}

// Ten times the default stiffness at 1/60 s on 1 kg grains (stiffness x step^2 / mass 3.3) is more
// than the step holds: the force says so once; the defaults pass without a word.
TEST_F(PouredSand, AStiffnessTheStepCannotHoldIsReportedOnce) {
  for (float scale : {1.0f, 10.0f}) {
    KyTest::LogCapture log;
    Ky::KyParticleSystem* ps = sand(2);
    auto* force = static_cast<Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>*>(ps->getForce(1));
    for (uint64_t m = 0; m < force->getForceModelCount(); ++m) force->getForceModel(m)->stiffness *= scale;
    const double p[3] = {0.0, 0.0, 1.0}, q[3] = {0.09, 0.0, 1.0}, v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(p, v);
    ps->addParticle(q, v);
    frame->step();
    frame->step();
    size_t reports = 0;
    for (const std::string& t : log.texts(Ky::KY_LOG_WARN))
      if (t.find("KyPsCollisionForce::apply: a stiffness of") != std::string::npos) ++reports;
    EXPECT_EQ(reports, scale > 1.0f ? 1u : 0u) << scale;
  }
}

}  // namespace
