// Position-based particles as a host meets them: a rope restored from a saved state after the grid
// re-sorted its particles, link lengths and the share law of distance constraints over masses and
// steps, the vector logarithm against the library's, and the same bits on one, two and four threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/ps_pb_scene.h"
#include "KyTestSupport.h"
#include "pb/KyPsPBCpuFeatures.h"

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
// particles as before, so the rope replays its run from the saved moment, bit for bit.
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
      // Bit for bit: the restored run is the first one again.
      for (uint32_t id = 0; id < 8; ++id)
        ASSERT_EQ(norm(again.position.at(id) - first[static_cast<size_t>(s)].position.at(id)), 0.0)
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

// Two particles of any masses joined by a stretched link, no gravity: one step brings the link to
// its rest length, each particle moving by its inverse-mass share, so the centre of mass stays
// still and the momentum is nil; under each scheme that projects, over masses and steps.
TEST_F(PbAuditScene, LinkShareKeepsTheCentreOfMassAndReachesTheRestLength) {
  for (const auto solver : {KyPsPBParticleSystem::kSolverGaussSeidel, KyPsPBParticleSystem::kSolverJacobi}) {
    for (const float m2 : {0.1f, 1.0f, 10.0f}) {
      for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
        for (const float rest : {0.05f, 0.3f}) {
          SCOPED_TRACE(testing::Message() << "solver " << solver << " m2 " << m2 << " h " << h << " rest " << rest);
          start(1, 0.0);
          frame->setTimeStep(h);
          KyPsPBParticleSystem* ps = makeSystem(4, 0.01f, Vec(0.0, 0.0, 0.0));
          ps->setSolverType(solver);
          ps->setSolverIterationCount(1);
          const double a[3] = {-0.6 * rest, 0.0, 0.0}, b[3] = {0.7 * rest, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
          ps->addParticle(a, v);
          ps->addParticle(b, v);
          ps->initAddedParticles();
          *reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), 1)) = m2;
          auto* link = new Ky::KyPsPBDistanceConstraint();
          link->restLength = rest;
          ps->addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, 0, 1,
                            link);
          const double comBefore = (a[0] + m2 * b[0]) / (1.0 + m2);
          frame->step();
          const Snapshot after = byId(*ps);
          const Vec& x0 = after.position.at(0);
          const Vec& x1 = after.position.at(1);
          EXPECT_NEAR(norm(x1 - x0), rest, 1e-6 + 1e-5 * rest);
          EXPECT_NEAR((x0.x + m2 * x1.x) / (1.0 + m2), comBefore, 1e-6);
          const Vec p = after.velocity.at(0) + after.velocity.at(1) * static_cast<double>(m2);
          EXPECT_LT(norm(p), 2e-4 * (1.0 + m2) * rest / h) << "momentum";
        }
      }
    }
  }
}

// The same heap of linked particles on one, two and four pool threads: the same bits.
TEST_F(PbAuditScene, ThreadCountLeavesTheBitsAlone) {
  for (const auto solver : {KyPsPBParticleSystem::kSolverJacobi, KyPsPBParticleSystem::kSolverGaussSeidel}) {
    for (const bool lanes : {false, true}) {
      if (solver != KyPsPBParticleSystem::kSolverJacobi && lanes) continue;
      std::vector<std::vector<uint32_t>> runs;
      for (const int threads : {1, 2, 4}) {
        start(threads);
        box(Ky::KyPart::kStatic, Vec(0.0, 0.0, -0.1), Vec(2.0, 2.0, 0.2));
        Ky::KyPsPBContactProperties().toMaterial(
            universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
        const float r = 0.02f;
        KyPsPBParticleSystem* ps = makeSystem(200, r, Vec(0.0, 0.0, 0.5));
        ps->setSolverType(solver);
        ps->enableSIMD(lanes);
        for (int k = 0; k < 200; ++k) {
          const double p[3] = {-0.1 + 0.041 * (k % 5) + 0.003 * (k / 25), -0.1 + 0.041 * ((k / 5) % 5),
                               r + 0.041 * (k / 25)};
          const double v[3] = {0.0, 0.0, 0.0};
          ps->addParticle(p, v);
        }
        ps->initAddedParticles();
        for (int k = 0; k + 1 < 200; k += 2) {
          auto* link = new Ky::KyPsPBDistanceConstraint();
          link->restLength = 0.041f;
          ps->addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, k, k + 1,
                            link);
        }
        for (int step = 0; step < 60; ++step) frame->step();
        std::vector<uint32_t> bits;
        const Snapshot s = byId(*ps);
        for (const auto& e : s.position) {
          for (const double c : {e.second.x, e.second.y, e.second.z}) {
            const float f = static_cast<float>(c);
            uint32_t u = 0;
            std::memcpy(&u, &f, sizeof u);
            bits.push_back(u);
          }
        }
        runs.push_back(bits);
      }
      EXPECT_EQ(runs[0], runs[1]) << "solver " << solver << " lanes " << lanes << ": 1 and 2 threads";
      EXPECT_EQ(runs[0], runs[2]) << "solver " << solver << " lanes " << lanes << ": 1 and 4 threads";
    }
  }
}

// Links that name slots holding no live particle (the capacity's spare slots, or past it) do
// nothing until a particle is admitted there; then they pull.
TEST_F(PbAuditScene, LinksToSlotsWithoutAParticleWaitForOne) {
  for (const auto solver : {KyPsPBParticleSystem::kSolverGaussSeidel, KyPsPBParticleSystem::kSolverJacobi}) {
    SCOPED_TRACE(solver);
    start(2, 0.0);
    KyPsPBParticleSystem* ps = makeSystem(8, 0.01f, Vec(0.0, 0.0, 0.0));
    ps->setSolverType(solver);
    const double a[3] = {0.5, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(a, v);
    ps->initAddedParticles();
    for (const int other : {1, 5, 40, -7}) {
      auto* link = new Ky::KyPsPBDistanceConstraint();
      link->restLength = 0.1f;
      ps->addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, 0, other,
                        link);
    }
    for (int s = 0; s < 10; ++s) frame->step();
    EXPECT_EQ(norm(byId(*ps).position.at(0) - Vec(0.5, 0.0, 0.0)), 0.0);
    const double b[3] = {0.0, 0.0, 0.0};
    ps->addParticle(b, v);
    for (int s = 0; s < 10; ++s) frame->step();
    const Snapshot now = byId(*ps);
    EXPECT_NEAR(norm(now.position.at(1) - now.position.at(0)), 0.1, 1e-3) << "the admitted particle is linked";
  }
}

// The eight-lane logarithm against the library's over the whole positive float range (both
// sides of the mantissa split at the square root of one half, denormals, the largest floats),
// on every processor path; zero and negatives of either sign give a NaN with every bit set.
TEST(PbAuditLog, VectorLogarithmFollowsTheLibraryAcrossTheRange) {
  std::vector<float> inputs;
  for (float x = 1e-37f; x < 3e38f; x *= 1.37f) inputs.push_back(x);
  for (int k = -40; k <= 40; ++k) inputs.push_back(static_cast<float>(std::sqrt(0.5)) * (1.0f + 1e-7f * k));
  for (int k = -40; k <= 40; ++k) inputs.push_back(1.0f + 1.2e-7f * k);
  for (const float x : {std::numeric_limits<float>::max(), std::numeric_limits<float>::min(), 1e-45f, 3e-39f})
    inputs.push_back(x);
  while (inputs.size() % 8) inputs.push_back(1.0f);
  const float smallestLog = std::log(std::numeric_limits<float>::min());
  for (const auto& path : {std::make_pair(true, true), std::make_pair(true, false), std::make_pair(false, false)}) {
    Ky::KyPsPBSetCpuFeaturesForTest(path.first, path.second);
    for (size_t i = 0; i < inputs.size(); i += 8) {
      alignas(32) float v[8];
      std::memcpy(v, &inputs[i], sizeof v);
      Ky::KyPsPBParticleSystem::vectorLog8(v);
      for (int l = 0; l < 8; ++l) {
        const float x = inputs[i + static_cast<size_t>(l)];
        const double want = x < std::numeric_limits<float>::min() ? smallestLog : std::log(static_cast<double>(x));
        // Relative near 1, where the logarithm passes through 0; absolute elsewhere.
        EXPECT_NEAR(v[l], want, 2.5e-7 * std::max(1.0, std::fabs(want)) + 3e-8 * std::fabs(want) + 1e-12)
            << "x " << x << " avx " << path.first << " avx2 " << path.second;
      }
    }
    alignas(32) float bad[8] = {0.0f, -0.0f, -1.0f, -1e-40f, -3e38f, 0.0f, -0.5f, -1e30f};
    Ky::KyPsPBParticleSystem::vectorLog8(bad);
    for (const float b : bad) {
      uint32_t u = 0;
      std::memcpy(&u, &b, sizeof u);
      EXPECT_EQ(u, 0xffffffffu);
    }
    Ky::KyPsPBResetCpuFeaturesForTest();
  }
}

class PbAuditArguments : public KyTest::LogTest {
 protected:
  KyPsPBParticleSystem ps{8, 0.1f};
};

// A duration, type or entry index that names no container or entry is refused, never reached
// past: nothing is added or taken, counts answer 0 and the caller keeps its holder.
TEST_F(PbAuditArguments, UnknownDurationsTypesAndIndicesAreRefused) {
  const auto bad = static_cast<KyPsPBParticleSystem::eConstraintDuration>(7);
  auto* record = new Ky::KyPsPBDistanceConstraint();
  ps.addConstraint(KyPsPBParticleSystem::kDistanceType, bad, 0, record);
  ps.addConstraint(KyPsPBParticleSystem::kDistanceType, bad, 0, 1, record);
  for (const char* line : {"2466", "2474"})
    EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, std::string("KyPsPBParticleSystem: ") + line +
                                                   ": KyPsPBParticleSystem::addConstraint: invalid constraint duration.\n"));
  EXPECT_EQ(record->refCount, 1);
  for (const auto d : {KyPsPBParticleSystem::kDurationOneStep, KyPsPBParticleSystem::kDurationPersistent, bad})
    EXPECT_EQ(ps.getConstraintCount(KyPsPBParticleSystem::kDistanceType, d), 0u);
  EXPECT_EQ(ps.getConstraintCount(99, KyPsPBParticleSystem::kDurationPersistent), 0u);
  ps.removeConstraint(99, KyPsPBParticleSystem::kDurationPersistent, record);
  ps.removeConstraint(KyPsPBParticleSystem::kDistanceType, bad, record);

  ps.addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, 0, 1, record);
  int p1 = 11, p2 = 12;
  Ky::KyPsPBConstraint* out = nullptr;
  for (const auto& c :
       {std::make_pair(uint64_t{1}, KyPsPBParticleSystem::kDurationPersistent), std::make_pair(uint64_t{0}, bad)})
    ps.getConstraint(c.first, KyPsPBParticleSystem::kDistanceType, c.second, p1, p2, out);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "KyPsPBParticleSystem: 2494: KyPsPBParticleSystem::getConstraint: invalid constraint index.\n"));
  EXPECT_EQ(p1, 11);
  EXPECT_EQ(p2, 12);
  EXPECT_EQ(out, nullptr);
  ps.getConstraint(0, KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, p1, p2, out);
  EXPECT_EQ(out, record);
  EXPECT_EQ(p1, 0);
  EXPECT_EQ(p2, 1);
}

}  // namespace pbaudit
