// SPH particles that can have no density, as a host may make them: a particle radius of 0 (no
// mass), a smoothing radius of 0 (no kernel), or both. They used to turn to NaN at the first step,
// every one of them (the density, 0, divided the pair terms and the steppers' forces); now they
// feel nothing of each other and fall freely onto a static floor, where they rest.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"

namespace sph_densityless_fluid {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;
constexpr double kStartHeight = 0.3;

const float* valueOf(const Ky::KyParticleSystem* ps, int32_t index, int32_t i) {
  return reinterpret_cast<const float*>(ps->getPropertyValueAt(index, i));
}

TEST(SphDensitylessFluid, ParticlesWithoutMassOrKernelFallFreelyAndRestOnTheFloor) {
  struct Case {
    float radius, smoothingRadius;
  };
  const Case cases[] = {{0.0f, 0.1f}, {0.025f, 0.0f}, {0.0f, 0.0f}};
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << KyTest::name(solver) << " h " << h << " radius " << c.radius
                                        << " smoothing radius " << c.smoothingRadius);
        Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 1.0, kG);
        Ky::KyPart* floor = new Ky::KyPart(1.0);
        floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2.0, 2.0, 0.1)));
        floor->setControl(Ky::KyPart::kStatic);
        floor->setPosition(0.0, 0.0, -0.05);
        u->addPart(floor);
        // A 3 x 3 x 3 block 2 cm apart, overlapping if the particles had any reach.
        auto* ps = new Ky::KySphParticleSystem(27, c.radius, c.smoothingRadius, 1000.0f, 1,
                                               Ky::KyParticleSystem::kLayoutSeparate);
        ps->build();
        const double g[3] = {0.0, 0.0, -kG};
        ps->getSphForce()->setGravity(g);
        const uint32_t cells[3] = {16, 16, 16};
        ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.2), cells, 0.05));
        std::vector<Vec> start;
        for (int k = 0; k < 27; ++k) {
          const double p[3] = {0.02 * (k % 3), 0.02 * (k / 3 % 3), kStartHeight + 0.02 * (k / 9)}, v[3] = {0, 0, 0};
          ps->addParticle(p, v);
          start.emplace_back(p[0], p[1], p[2]);
        }
        u->addExtension(ps);

        // Free fall, before the lowest particle reaches the floor: each falls by g h^2 n (n + 1) / 2,
        // the semi-implicit steps' closed form, and keeps its x and y (which identify it).
        const int fall = static_cast<int>(0.2 / h);
        for (int n = 1; n <= fall; ++n) Ky::KyFrame::instance()->step();
        const double drop = kG * h * h * fall * (fall + 1) / 2.0;
        ASSERT_EQ(ps->getParticleCount(), 27);
        for (int32_t i = 0; i < 27; ++i) {
          const float* p = valueOf(ps, 0, i);
          ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << "particle " << i;
          const Vec* from = nullptr;
          for (const Vec& s : start)
            if (std::fabs(s.x - p[0]) < 1e-6 && std::fabs(s.y - p[1]) < 1e-6 &&
                std::fabs(s.z - drop - p[2]) < 1e-4)
              from = &s;
          EXPECT_NE(from, nullptr) << "particle " << i << " at " << p[0] << " " << p[1] << " " << p[2]
                                   << ", expected a drop of " << drop;
        }
        // Then on the floor: none through it, all at rest on it.
        for (int n = 0; n < static_cast<int>(1.0 / h); ++n) Ky::KyFrame::instance()->step();
        for (int32_t i = 0; i < 27; ++i) {
          const float* p = valueOf(ps, 0, i);
          const float* v = valueOf(ps, ps->getVelocityIndex(), i);
          EXPECT_GT(p[2], c.radius - 0.005) << "particle " << i;
          EXPECT_LT(p[2], c.radius + 0.005) << "particle " << i;
          EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.05) << "particle " << i;
        }
        Ky::KyFrame::release();
      }
}

}  // namespace sph_densityless_fluid
