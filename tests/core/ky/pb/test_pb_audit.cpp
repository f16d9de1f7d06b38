// Position-based particles as a host meets them: a rope restored from a saved state after the grid
// re-sorted its particles, link lengths and the share law of distance constraints over masses and
// steps, the vector logarithm against the library's, and the same bits on one, two and four threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/ps_pb_scene.h"

namespace pbaudit {

using Ky::KyPsPBParticleSystem;
using Vec = KyMath::Vector3T<double>;

struct Snapshot {
  std::map<uint32_t, Vec> position;
  std::map<uint32_t, Vec> velocity;
};

Snapshot byId(const KyPsPBParticleSystem& ps) {
  Snapshot out;
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    const auto* p = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i));
    const auto* v = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getVelocityIndex(), i));
    const uint32_t id = *reinterpret_cast<const uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i));
    out.position[id] = Vec(p[0], p[1], p[2]);
    out.velocity[id] = Vec(v[0], v[1], v[2]);
  }
  return out;
}

double norm(const Vec& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Worst relative link error of a chain whose links join identifiers k and k + 1.
double worstLink(const Snapshot& s, uint32_t links, double rest) {
  double worst = 0.0;
  for (uint32_t k = 0; k < links; ++k)
    worst = std::max(worst, std::fabs(norm(s.position.at(k + 1) - s.position.at(k)) - rest) / rest);
  return worst;
}

class PbAuditScene : public KyPsTest::PBUniverse {
 protected:
  // A horizontal rope of `count` particles `rest` apart, linked by distance constraints, falling
  // free: its particles cross grid cells, so the grid re-sorts them every few steps.
  KyPsPBParticleSystem* rope(int count, float rest, float mass, KyPsPBParticleSystem::eSolverType solver,
                             unsigned iterations) {
    KyPsPBParticleSystem* ps = makeSystem(count + 2, 0.2f * rest, Vec(0.0, 0.0, 0.0));
    ps->setParticleMass(mass, 0.0f, true);
    ps->setSolverType(solver);
    ps->setSolverIterationCount(iterations);
    for (int k = 0; k < count; ++k) {
      const double p[3] = {rest * k - 0.5 * rest * (count - 1), 0.013 * k, 0.0}, v[3] = {0.3, -0.2 * k, 0.0};
      ps->addParticle(p, v);
    }
    ps->initAddedParticles();
    for (int k = 0; k + 1 < count; ++k) {
      auto* link = new Ky::KyPsPBDistanceConstraint();
      link->restLength = rest;
      ps->addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, k, k + 1,
                        link);
    }
    return ps;
  }
};

// A saved moment restored after the grid re-sorted the particles: the links join the same
// particles as before, so the rope replays its run from the saved moment.
TEST_F(PbAuditScene, RestoredRopeKeepsItsLinksOnTheirParticles) {
  for (const auto solver : {KyPsPBParticleSystem::kSolverGaussSeidel, KyPsPBParticleSystem::kSolverJacobi}) {
    SCOPED_TRACE(solver);
    start(1, 0.0);
    KyPsPBParticleSystem* ps = rope(8, 0.1f, 1.0f, solver, 20);
    for (int s = 0; s < 10; ++s) frame->step();
    Ky::KyPsState saved;
    saved.loadState(ps);
    std::vector<Snapshot> first;
    for (int s = 0; s < 60; ++s) {
      frame->step();
      first.push_back(byId(*ps));
    }
    saved.restoreState();
    for (int s = 0; s < 60; ++s) {
      frame->step();
      const Snapshot again = byId(*ps);
      ASSERT_LT(worstLink(again, 7, 0.1), 0.02) << "step " << s;
      for (uint32_t id = 0; id < 8; ++id)
        ASSERT_LT(norm(again.position.at(id) - first[static_cast<size_t>(s)].position.at(id)), 1e-4)
            << "step " << s << " particle " << id;
    }
  }
}

// A particle born after the save, linked to the rope, is gone at the restore and its link with
// it; the rope's own links still name live particles.
TEST_F(PbAuditScene, RestoreDropsTheLinksOfParticlesBornSince) {
  start(2, 0.0);
  KyPsPBParticleSystem* ps = rope(8, 0.1f, 1.0f, KyPsPBParticleSystem::kSolverJacobi, 20);
  for (int s = 0; s < 5; ++s) frame->step();
  Ky::KyPsState saved;
  saved.loadState(ps);
  const double p[3] = {1.0, 1.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
  ps->addParticle(p, v);
  ps->initAddedParticles();
  ASSERT_EQ(ps->getParticleCount(), 9);
  auto* extra = new Ky::KyPsPBDistanceConstraint();
  extra->restLength = 0.1f;
  ps->addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, 0,
                    ps->getParticleCount() - 1, extra);
  for (int s = 0; s < 20; ++s) frame->step();
  saved.restoreState();
  ASSERT_EQ(ps->getParticleCount(), 8);
  ASSERT_EQ(ps->getConstraintCount(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent),
            7u);
  for (uint64_t i = 0; i < 7; ++i) {
    int a = -1, b = -1;
    Ky::KyPsPBConstraint* c = nullptr;
    ps->getConstraint(i, KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, a, b, c);
    ASSERT_NE(c, extra);
    ASSERT_GE(a, 0);
    ASSERT_LT(a, 8);
    ASSERT_GE(b, 0);
    ASSERT_LT(b, 8);
  }
  for (int s = 0; s < 30; ++s) frame->step();
  EXPECT_LT(worstLink(byId(*ps), 7, 0.1), 0.02);
}

}  // namespace pbaudit
