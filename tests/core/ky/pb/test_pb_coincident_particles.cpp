// Two position-based particles born at the very same point, as a host may add them: they part as
// any deeply overlapping pair does. They used to have no line of centres, so no contact pushed
// them: they fell, slid and rested as one, forever, under every scheme.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace pb_coincident_particles {

using Vec = KyMath::Vector3T<double>;
using Ky::KyPsPBParticleSystem;
constexpr float kRadius = 0.05f;

struct Scheme {
  KyPsPBParticleSystem::eSolverType solver;
  bool lanes;
  const char* name;
};
const Scheme kCoincidentSchemes[] = {{KyPsPBParticleSystem::kSolverJacobi, true, "averaging, eight lanes"},
                                     {KyPsPBParticleSystem::kSolverJacobi, false, "averaging"},
                                     {KyPsPBParticleSystem::kSolverGaussSeidel, false, "sequential"}};

// Two particles of masses m1 and m2 at `at`, at rest.
KyPsPBParticleSystem* addPair(Ky::KyUniverse* u, const Scheme& scheme, const Vec& at, float m1, float m2) {
  auto* ps = new KyPsPBParticleSystem(2, kRadius);
  ps->setParticleMass(1.0f, 0.0f, true);
  ps->setParticleRadius(kRadius, 0.0f, true);
  ps->build();
  ps->setSolverType(scheme.solver);
  ps->enableSIMD(scheme.lanes);
  const uint32_t cells[3] = {64, 64, 32};
  ps->setGrid(new Ky::KyPs3dGrid(at, cells, 0.1));
  u->addExtension(ps);
  const double p[3] = {at.x, at.y, at.z}, v[3] = {0.0, 0.0, 0.0};
  ps->addParticle(p, v);
  ps->addParticle(p, v);
  ps->initAddedParticles();
  *reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), 0)) = m1;
  *reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), 1)) = m2;
  return ps;
}

Vec at(const KyPsPBParticleSystem* ps, int32_t index, int32_t i) {
  const auto* p = reinterpret_cast<const float*>(ps->getPropertyValueAt(index, i));
  return Vec(p[0], p[1], p[2]);
}
float massOf(const KyPsPBParticleSystem* ps, int32_t i) {
  return *reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), i));
}
double distanceOf(const KyPsPBParticleSystem* ps) {
  const Vec d = at(ps, ps->getParticlePositionIndex(), 0) - at(ps, ps->getParticlePositionIndex(), 1);
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// In empty space, for masses a tenth to ten times each other: the pair parts to its contact
// distance, and the contact, internal to the pair, keeps its momentum at 0 and its centre of mass
// where it was born.
TEST(PbCoincidentParticles, APairBornAtOnePointPartsKeepingItsMomentum) {
  for (const Scheme& scheme : kCoincidentSchemes)
    for (double h : KyTest::kHostSteps)
      for (float ratio : {0.1f, 1.0f, 10.0f}) {
        SCOPED_TRACE(testing::Message() << scheme.name << " h " << h << " m2/m1 " << ratio);
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        Ky::KyFrame::instance()->setMaxThreadCount(2);
        u->setGravity(0.0, 0.0, 0.0);
        const Vec born(0.3, -0.2, 1.0);
        KyPsPBParticleSystem* ps = addPair(u, scheme, born, 1.0f, ratio);
        for (int n = 0; n < static_cast<int>(0.1 / h); ++n) {
          Ky::KyFrame::instance()->step();
          Vec momentum(0, 0, 0), centre(0, 0, 0);
          double mass = 0.0;
          for (int32_t i = 0; i < 2; ++i) {
            const double m = massOf(ps, i);
            momentum += at(ps, ps->getVelocityIndex(), i) * m;
            centre += at(ps, ps->getParticlePositionIndex(), i) * m;
            mass += m;
          }
          const Vec off = centre / mass - born;
          ASSERT_LT(std::sqrt(momentum.x * momentum.x + momentum.y * momentum.y + momentum.z * momentum.z),
                    1e-4 * mass)
              << "step " << n;
          ASSERT_LT(std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z), 1e-4) << "step " << n;
        }
        EXPECT_GT(distanceOf(ps), 2.0 * kRadius - 1e-4);
        Ky::KyFrame::release();
      }
}

// Dropped onto a floor with the particle law's friction, under every rigid-body solver: the pair
// ends side by side on the floor, not one in the other.
TEST(PbCoincidentParticles, APairBornAtOnePointRestsSideBySideOnTheFloor) {
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (const Scheme& scheme : kCoincidentSchemes) {
        SCOPED_TRACE(testing::Message() << KyTest::name(solver) << " h " << h << " " << scheme.name);
        Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 1.0, 9.81);
        Ky::KyPsPBContactProperties().toMaterial(
            u->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
        auto* floor = new Ky::KyPart(1.0);
        floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(4.0, 4.0, 0.1)));
        floor->setControl(Ky::KyPart::kStatic);
        floor->setPosition(0.0, 0.0, -0.05);
        u->addPart(floor);
        KyPsPBParticleSystem* ps = addPair(u, scheme, Vec(0.0, 0.0, 0.2), 1.0f, 1.0f);
        for (int n = 0; n < static_cast<int>(1.0 / h); ++n) Ky::KyFrame::instance()->step();
        EXPECT_GT(distanceOf(ps), 2.0 * kRadius - 2e-3);
        for (int32_t i = 0; i < 2; ++i) {
          const Vec x = at(ps, ps->getParticlePositionIndex(), i);
          const Vec v = at(ps, ps->getVelocityIndex(), i);
          EXPECT_NEAR(x.z, kRadius, 2e-3) << "particle " << i;
          EXPECT_LT(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 0.02) << "particle " << i;
        }
        Ky::KyFrame::release();
      }
}

}  // namespace pb_coincident_particles
