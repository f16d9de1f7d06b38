// Position-based grains resting on ground the host raises under them (public headers only): a
// ground moved up in one go leaves them on its new top without throwing them, and a lift moving
// up carries them at its own speed. The velocity came from the whole push-out over the step, so
// 3 cm raised under them threw them up at 1.8 m/s at 1/60 s and 7.2 m/s at 1/240 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace pb_host_raised_ground {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;

enum class Ground { kLevelSet, kBox, kHeightField };
const char* name(Ground g) {
  return g == Ground::kLevelSet ? "level set" : g == Ground::kBox ? "box" : "height field";
}

// Ground with its top at z = 0; a height field's heights are edited to raise it, the others moved.
Ky::KyPart* makeGround(Ky::KyUniverse* u, Ground g, Ky::KyHeightField** field) {
  auto* ground = new Ky::KyPart(1.0);
  if (g == Ground::kHeightField) {
    *field = new Ky::KyHeightField(10, 10, 0.1, 0.1, 0.0);
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(*field));
    ground->setControl(Ky::KyPart::kStatic);
    u->addPart(ground);
    return ground;
  }
  if (g == Ground::kBox) {
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 0.4)));
  } else {
    Ky::KySmartPtr<Ky::KyBox> slab(new Ky::KyBox(1.0, 1.0, 0.4));
    const uint32_t cells[3] = {8, 8, 8};
    const Ky::KyTransform at = Ky::KyTransform::createIdentity();
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(
        Ky::KyLevelSetSDF::createFromGeometry(slab.get(), at, 0.15f, cells, 0.05, 8, Vec(0, 0, 0))));
  }
  ground->setControl(Ky::KyPart::kStatic);
  ground->setPosition(0.0, 0.0, -0.2);  // top at z = 0
  u->addPart(ground);
  return ground;
}

struct Scene {
  // `sunk`: how far into the ground the grains are put.
  Scene(Ground g, double h, float r, Ky::KyPsPBParticleSystem::eSolverType solver, double sunk = 0.0) {
    universe = KyTest::startFrameWithUniverse(h);
    universe->setGravity(0.0, 0.0, -kG);
    ground = makeGround(universe, g, &field);
    ps = new Ky::KyPsPBParticleSystem(10, r);
    ps->setParticleMass(0.01f, 0.0f, false);
    ps->setParticleRadius(r, 0.0f, false);
    ps->setSolverType(solver);
    ps->build();
    const uint32_t cells[3] = {16, 16, 16};
    ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0.3), cells, std::max(0.05, 2.0 * static_cast<double>(r))));
    // A row of grains resting side by side, a hair apart.
    for (int i = 0; i < 5; ++i) {
      const double p[3] = {(i - 2) * 2.2 * r, 0.0, r - sunk}, v[3] = {0.0, 0.0, 0.0};
      ps->addParticle(p, v);
    }
    universe->addExtension(ps);
  }
  ~Scene() { Ky::KyFrame::release(); }
  void raise(double by) {
    if (!field) {
      ground->setPosition(0.0, 0.0, -0.2 + by);
      return;
    }
    Ky::KyArray<double> heights = field->getHeights();
    for (double& z : heights) z = by;
    field->setHeights(heights);
    field->update();
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const float* x(int32_t i) const {
    return reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
  }
  const float* v(int32_t i) const {
    return reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
  }
  double fastest() const {
    double most = 0.0;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float* u = v(i);
      most = std::max(most, std::sqrt(double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2]));
    }
    return most;
  }
  void run(double seconds) {
    for (int s = 0; s < static_cast<int>(std::lround(seconds / Ky::KyFrame::instance()->getTimeStep())); ++s)
      Ky::KyFrame::instance()->step();
  }

  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* ground = nullptr;
  Ky::KyHeightField* field = nullptr;
  Ky::KyPsPBParticleSystem* ps = nullptr;
};

const Ky::KyPsPBParticleSystem::eSolverType kSolvers[] = {Ky::KyPsPBParticleSystem::kSolverJacobi,
                                                          Ky::KyPsPBParticleSystem::kSolverGaussSeidel};
const char* name(Ky::KyPsPBParticleSystem::eSolverType s) {
  return s == Ky::KyPsPBParticleSystem::kSolverJacobi ? "averaging" : "sequential";
}

// Raised (moved, or a height field edited) by 1 mm to 3 cm in one step under resting grains, over
// both schemes, grains of 1 to 5 cm and steps of 1/60 to 1/240 s: no grain moves faster than the
// step's own fall g h plus the raise over a tenth of a second, and they end at rest on the new top.
TEST(PsPBRaisedGround, GrainsOnGroundRaisedUnderThemEndOnItsTopUnthrown) {
  for (Ground g : {Ground::kLevelSet, Ground::kBox, Ground::kHeightField})
    for (auto solver : kSolvers)
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (float r : {0.01f, 0.05f})
          for (double raise : {0.001, 0.003, 0.01, 0.03}) {
            SCOPED_TRACE(testing::Message() << name(g) << ", " << name(solver) << ", 1/" << std::lround(1.0 / h)
                                            << " s, r " << r << ", raised " << raise);
            Scene s(g, h, r, solver);
            s.run(0.2);
            ASSERT_LT(s.fastest(), 0.05);
            s.raise(raise);
            const double bound = kG * h + raise / 0.1;
            double fastest = 0.0;
            for (int k = 0; k < static_cast<int>(std::lround(0.3 / h)); ++k) {
              Ky::KyFrame::instance()->step();
              fastest = std::max(fastest, s.fastest());
            }
            EXPECT_LT(fastest, bound);
            EXPECT_LT(s.fastest(), 0.05);
            for (int32_t i = 0; i < s.ps->getParticleCount(); ++i) EXPECT_NEAR(s.x(i)[2], raise + r, 0.1 * r);
          }
}

// Grains put 3 mm to 1 cm into the ground come out onto its top no faster than the step's fall
// plus the overlap over a tenth of a second.
TEST(PsPBRaisedGround, GrainsPutInsideTheGroundComeOutUnthrown) {
  for (Ground g : {Ground::kLevelSet, Ground::kBox, Ground::kHeightField})
    for (auto solver : kSolvers)
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (double sunk : {0.003, 0.01}) {
          const float r = 0.02f;
          SCOPED_TRACE(testing::Message() << name(g) << ", " << name(solver) << ", 1/" << std::lround(1.0 / h)
                                          << " s, sunk " << sunk);
          Scene s(g, h, r, solver, sunk);
          double fastest = 0.0;
          for (int k = 0; k < static_cast<int>(std::lround(0.3 / h)); ++k) {
            Ky::KyFrame::instance()->step();
            fastest = std::max(fastest, s.fastest());
          }
          EXPECT_LT(fastest, kG * h + sunk / 0.1);
          for (int32_t i = 0; i < s.ps->getParticleCount(); ++i) EXPECT_NEAR(s.x(i)[2], r, 0.1 * r);
        }
}

// A kinematic lift moving up at 0.5 m/s under resting grains carries them at its speed, also when
// the host starts it from a centimetre above where they rest: the jump throws them no faster than
// the lift's speed, the step's fall g h and the jump over a tenth of a second.
TEST(PsPBRaisedGround, GrainsOnALiftMoveWithItThoughItStartsWithAJump) {
  constexpr double kSpeed = 0.5;
  for (auto solver : kSolvers)
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (float r : {0.01f, 0.05f})
        for (double jump : {0.0, 0.01}) {
          SCOPED_TRACE(testing::Message() << name(solver) << ", 1/" << std::lround(1.0 / h) << " s, r " << r
                                          << ", jump " << jump);
          Scene s(Ground::kBox, h, r, solver);
          s.run(0.2);
          s.ground->setControl(Ky::KyPart::kAnimated);
          const int steps = static_cast<int>(std::lround(0.3 / h));
          double fastest = 0.0;
          for (int k = 1; k <= steps; ++k) {
            s.ground->setPosition(0.0, 0.0, -0.2 + jump + kSpeed * k * h);
            s.ground->setLinearVelocity(Ky::KyPart::Vector3(0.0, 0.0, kSpeed));
            Ky::KyFrame::instance()->step();
            fastest = std::max(fastest, s.fastest());
          }
          EXPECT_LT(fastest, kSpeed + kG * h + jump / 0.1);
          for (int32_t i = 0; i < s.ps->getParticleCount(); ++i) {
            EXPECT_NEAR(s.v(i)[2], kSpeed, 0.05);
            EXPECT_NEAR(s.x(i)[2], jump + kSpeed * steps * h + r, 0.1 * r);
          }
        }
}

}  // namespace pb_host_raised_ground
