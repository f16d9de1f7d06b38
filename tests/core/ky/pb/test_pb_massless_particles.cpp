// Position-based particles whose mass a host set to 0, in a heap on a floor. Their force over
// their mass (0 / 0), their contacts' stiffness factors (h / 0) and the mass shares of their pairs
// (1 / 0 against 1 / 0) used to turn them to NaN within a step; now they take gravity's
// acceleration, the whole of their pairs' corrections, and rest in the heap like the others.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace pb_massless_particles {

using Vec = KyMath::Vector3T<double>;
using Ky::KyPsPBParticleSystem;

struct MasslessScheme {
  KyPsPBParticleSystem::eSolverType solver;
  bool lanes;
  const char* name;
};
const MasslessScheme kMasslessSchemes[] = {{KyPsPBParticleSystem::kSolverJacobi, true, "averaging, eight lanes"},
                                           {KyPsPBParticleSystem::kSolverJacobi, false, "averaging"},
                                           {KyPsPBParticleSystem::kSolverGaussSeidel, false, "sequential"}};

// A 3 x 3 x 3 heap of touching particles of radius 0.05 m on a floor, the bottom and the middle
// centre particles without mass, the others of `mass`: after 2 s every particle is finite, above
// the floor and below where it started, nearly at rest, and no two overlap by more than the
// averaging scheme lets a heap's lower layers overlap at 1/60 s, massless or not (some 0.12 radii).
TEST(PbMasslessParticles, MasslessParticlesRestInAHeapOnTheFloor) {
  const float r = 0.05f;
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (const MasslessScheme& scheme : kMasslessSchemes)
        for (float mass : {0.1f, 10.0f}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(solver) << " h " << h << " " << scheme.name << " mass "
                                          << mass);
          Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 1.0, 9.81);
          Ky::KyPsPBContactProperties law;
          law.setFrictionCoefficient(0.5);
          law.toMaterial(u->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
          auto* floor = new Ky::KyPart(1.0);
          floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2.0, 2.0, 0.1)));
          floor->setControl(Ky::KyPart::kStatic);
          floor->setPosition(0.0, 0.0, -0.05);
          u->addPart(floor);
          auto* ps = new KyPsPBParticleSystem(27, r);
          ps->setParticleMass(mass, 0.0f, true);
          ps->setParticleRadius(r, 0.0f, true);
          ps->build();
          ps->setSolverType(scheme.solver);
          ps->enableSIMD(scheme.lanes);
          const uint32_t cells[3] = {16, 16, 16};
          ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.3), cells, 0.1));
          u->addExtension(ps);
          for (int k = 0; k < 27; ++k) {
            const double p[3] = {0.1 * (k % 3), 0.1 * (k / 3 % 3), r + 0.1 * (k / 9)}, v[3] = {0, 0, 0};
            ps->addParticle(p, v);
          }
          ps->initAddedParticles();
          for (int32_t k : {4, 13}) *reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), k)) = 0.0f;

          for (int n = 0; n < static_cast<int>(2.0 / h); ++n) Ky::KyFrame::instance()->step();
          int massless = 0;
          for (int32_t i = 0; i < 27; ++i) {
            const auto* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
            const auto* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
            if (*reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), i)) == 0.0f) ++massless;
            ASSERT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2])) << "particle " << i;
            EXPECT_GT(x[2], r - 0.005) << "particle " << i;
            EXPECT_LT(x[2], r + 0.2 + 0.005) << "particle " << i;
            EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.05) << "particle " << i;
            for (int32_t j = i + 1; j < 27; ++j) {
              const auto* y =
                  reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), j));
              const double d = std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) +
                                         (x[2] - y[2]) * (x[2] - y[2]));
              EXPECT_GT(d, 1.85 * r) << "particles " << i << " and " << j;
            }
          }
          EXPECT_EQ(massless, 2);
          Ky::KyFrame::release();
        }
}

}  // namespace pb_massless_particles
