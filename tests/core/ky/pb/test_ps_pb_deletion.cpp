// Deleting position-based particles: the compaction moves the last particles into the holes, so
// the constraints of a deleted particle go (their holders released) and those of a moved particle
// follow it, in the persistent and the one-step containers; a rope cut in a universe falls apart
// and keeps its links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "Ky/universe/KyUniverse.h"
#include "test_ps_pb_support.h"

namespace {

using namespace Ky;
using KyTest::PBSystem;
using Pair = std::pair<uint32_t, uint32_t>;

constexpr auto kPersistent = KyPsPBParticleSystem::kDurationPersistent;
constexpr auto kOneStep = KyPsPBParticleSystem::kDurationOneStep;
constexpr uint64_t kDistance = KyPsPBParticleSystem::kDistanceType;

// A chain of 10 particles (IDs 100..109) linked by persistent distance records held also by the
// test, each particle pinned by a persistent pool record, and one one-step link per neighbour pair.
constexpr int kCount = 10;

struct Chain {
  Chain() : s(32) {
    s.ps.setSolverType(KyPsPBParticleSystem::kSolverGaussSeidel);
    for (int i = 0; i < kCount; ++i) s.add(0.13f * static_cast<float>(i), 0.0f, 0.0f);
    for (int i = 0; i < kCount; ++i) s.id(i) = 100u + static_cast<uint32_t>(i);
    for (int i = 0; i + 1 < kCount; ++i) {
      auto* link = new KyPsPBDistanceConstraint();
      link->restLength = 0.1f;
      links.push_back(link->duplicate());  // the test's own holder shows what the system let go
      s.ps.addConstraint(kDistance, kPersistent, i, i + 1, link);
      auto* once = new KyPsPBDistanceConstraint();
      onceLinks.push_back(once->duplicate());
      s.ps.addConstraint(kDistance, kOneStep, i, i + 1, once);
    }
    for (int i = 0; i < kCount; ++i) {
      KyPsPBConstraint* pin = s.ps.getPartContactPool().create();
      pins.push_back(pin->duplicate());
      s.ps.addConstraint(KyPsPBParticleSystem::kPartContactType, kPersistent, i, pin);
    }
  }

  ~Chain() {
    for (auto* list : {&links, &onceLinks, &pins})
      for (KyPsPBConstraint* record : *list) record->destroy();
  }

  void remove(std::vector<int> indices) {
    s.ps.removeParticle(indices.data(), static_cast<int32_t>(indices.size()));
    s.ps.deleteParticles();
  }

  // The entries of one container as particle-ID pairs (second ID 0 for one-particle entries);
  // every index must lie below the count.
  std::vector<Pair> idPairs(uint64_t type, KyPsPBParticleSystem::eConstraintDuration duration) {
    std::vector<Pair> out;
    for (uint64_t k = 0; k < s.ps.getConstraintCount(type, duration); ++k) {
      int p1 = -1, p2 = -1;
      KyPsPBConstraint* record = nullptr;
      s.ps.getConstraint(k, type, duration, p1, p2, record);
      EXPECT_GE(p1, 0);
      EXPECT_LT(p1, s.ps.getParticleCount());
      EXPECT_LT(p2, s.ps.getParticleCount());
      out.emplace_back(s.id(p1), p2 >= 0 ? s.id(p2) : 0u);
    }
    return out;
  }

  std::set<uint32_t> liveIds() {
    std::set<uint32_t> out;
    for (int i = 0; i < s.ps.getParticleCount(); ++i) out.insert(s.id(i));
    return out;
  }

  PBSystem s;
  std::vector<KyPsPBConstraint*> links, onceLinks, pins;
};

TEST(PsPBDeletion, EntriesOfDeletedParticlesGoAndTheRestFollowTheirParticles) {
  const std::vector<std::vector<int>> cases = {
      {4},           // a middle particle: the last one moves into its place
      {9},           // the last particle: nothing moves
      {1, 3, 9},     // the last one is deleted too; two move
      {8, 1},        // particle 9 moves to 8, then on to 1
      {5, 0, 5, 2},  // a repeated index counts once
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
  };
  for (const std::vector<int>& deleted : cases) {
    SCOPED_TRACE(::testing::PrintToString(deleted));
    Chain fresh;
    fresh.remove(deleted);
    const std::set<uint32_t> gone = [&] {
      std::set<uint32_t> ids;
      for (int i : deleted) ids.insert(100u + static_cast<uint32_t>(i));
      return ids;
    }();
    ASSERT_EQ(fresh.s.ps.getParticleCount(), kCount - static_cast<int>(gone.size()));
    for (uint32_t id : fresh.liveIds()) EXPECT_EQ(gone.count(id), 0u);

    std::vector<Pair> expectedLinks;
    for (uint32_t a = 100; a + 1 < 100 + kCount; ++a)
      if (!gone.count(a) && !gone.count(a + 1)) expectedLinks.emplace_back(a, a + 1);
    std::vector<Pair> expectedPins;
    for (uint32_t a = 100; a < 100 + kCount; ++a)
      if (!gone.count(a)) expectedPins.emplace_back(a, 0u);
    // Entries keep their order.
    EXPECT_EQ(fresh.idPairs(kDistance, kPersistent), expectedLinks);
    EXPECT_EQ(fresh.idPairs(kDistance, kOneStep), expectedLinks);
    EXPECT_EQ(fresh.idPairs(KyPsPBParticleSystem::kPartContactType, kPersistent), expectedPins);

    // Exactly the released entries gave their holder back, once.
    for (uint32_t k = 0; k + 1 < kCount; ++k) {
      const bool kept = !gone.count(100 + k) && !gone.count(101 + k);
      EXPECT_EQ(fresh.links[k]->refCount, kept ? 2 : 1) << k;
      EXPECT_EQ(fresh.onceLinks[k]->refCount, kept ? 2 : 1) << k;
    }
    for (uint32_t k = 0; k < kCount; ++k) EXPECT_EQ(fresh.pins[k]->refCount, gone.count(100 + k) ? 1 : 2) << k;
  }
}

TEST(PsPBDeletion, ReleasedPoolRecordGoesBackToItsPool) {
  Chain c;
  PBSystem& s = c.s;
  auto& pool = s.ps.getPartContactPool();
  KyPsPBConstraint* own = pool.create();
  s.ps.addConstraint(KyPsPBParticleSystem::kPartContactType, kPersistent, 6, own);  // the system's only holder
  c.remove({6});
  KyPsPBConstraint* next = pool.create();
  EXPECT_EQ(next, own);  // the freed slot is handed out first
  next->destroy();
}

TEST(PsPBDeletion, WrittenParticleFollowsTheLiveOnesDown) {
  Chain c;
  PBSystem& s = c.s;
  const double p[3] = {5.0, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
  s.ps.addParticle(p, v);  // written at index 10, not admitted
  s.ps.addConstraint(kDistance, kPersistent, 9, kCount, new KyPsPBDistanceConstraint());
  c.remove({2, 3});  // three links go: the new entry is the last of seven
  ASSERT_EQ(s.ps.getConstraintCount(kDistance, kPersistent), 7u);
  int p1 = -1, p2 = -1;
  KyPsPBConstraint* record = nullptr;
  s.ps.getConstraint(6, kDistance, kPersistent, p1, p2, record);
  EXPECT_EQ(s.id(p1), 109u);
  EXPECT_EQ(p2, s.ps.getParticleCount());  // where the written particle went
  EXPECT_FLOAT_EQ(s.position(p2)[0], 5.0f);
}

TEST(PsPBDeletion, CutChainConvergesInTwoHalvesOfRestLength) {
  Chain c;
  PBSystem& s = c.s;
  c.remove({4});
  // One sweep: every persistent link with the Gauss-Seidel kernel.
  VectorAccessor projected, predicted;
  s.ps.getProjectedParticlePosition(&projected, 0);
  s.ps.getPredictedParticlePosition(&predicted, 0);
  KyPsPBConstraintCountAccessor counts;
  s.ps.getParticleConstraintCount(&counts, 0);
  FloatAccessor masses;
  s.ps.getParticleMass(&masses, 0);
  for (int sweep = 0; sweep < 100; ++sweep) {
    for (uint64_t k = 0; k < s.ps.getConstraintCount(kDistance, kPersistent); ++k) {
      int p1 = 0, p2 = 0;
      KyPsPBConstraint* record = nullptr;
      s.ps.getConstraint(k, kDistance, kPersistent, p1, p2, record);
      ConstraintEntry e{record, kDistance, &ConstraintContainer::projectGaussSeidelTwo, nullptr, p1, p2, {}};
      e.project(e, projected, predicted, counts, masses, s.ps.getConstraintFunctions(), 0, 0.01);
    }
  }
  std::map<uint32_t, float> x;
  for (int i = 0; i < s.ps.getParticleCount(); ++i) x[s.id(i)] = s.predicted(i)[0];
  for (uint32_t a = 100; a + 1 < 110; ++a) {
    if (a != 103 && a != 104) {
      EXPECT_NEAR(x[a + 1] - x[a], 0.1f, 1e-5f) << a;
    }
  }
  // Nothing pulls the halves together: each contracted about its own middle.
  EXPECT_NEAR(x[105] - x[103], 0.13f * 2.0f + 0.03f * 1.5f + 0.03f * 2.0f, 1e-4f);
}

// ---- A hanging rope cut in a universe ----

constexpr double kH = 1.0 / 60.0;

// Holds particle 1 at an anchor.
struct Anchor {
  float at[3];
  unsigned char operator()(int, int, KyPsPBConstraint*, unsigned, double, float* x, float*, float* c1, float*) const {
    for (int a = 0; a < 3; ++a) c1[a] = at[a] - x[a];
    return 1;
  }
};

TEST(PsPBDeletionRope, CutRopeFallsApartAndKeepsItsLinks) {
  KyFrame::release();
  KyFrameStepperOption::instance()->resetStepperMode();
  KyFrame* frame = KyFrame::instance();
  frame->setMaxThreadCount(2);
  frame->setTimeStep(kH);
  auto* universe = new KyUniverse();
  universe->setGravity(0.0, 0.0, -9.81);
  frame->addUniverse(universe);
  auto* ps = new KyPsPBParticleSystem(10, 0.03f);
  ps->setParticleMass(1.0f, 0.0f, true);
  ps->setParticleRadius(0.03f, 0.0f, true);
  ps->build();
  const uint32_t cells[3] = {32, 32, 32};
  ps->setGrid(new KyPs3dGrid(KyMath::Vector3T<double>(0.0, 0.0, 1.0), cells, 0.1));
  universe->addExtension(ps);
  const uint64_t anchor = ps->registerConstraintType(Anchor{{0.0f, 0.0f, 1.0f}});
  ps->setSolverType(KyPsPBParticleSystem::kSolverGaussSeidel);  // after the registration: all containers
  ps->setSolverIterationCount(30);
  for (int k = 0; k < 10; ++k) {
    const double p[3] = {0.0, 0.0, 1.0 - 0.1 * k}, v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(p, v);
  }
  ps->initAddedParticles();
  ps->addConstraint(anchor, kPersistent, 0, new KyPsPBConstraint());
  for (int k = 0; k + 1 < 10; ++k) {
    auto* link = new KyPsPBDistanceConstraint();
    link->restLength = 0.1f;
    ps->addConstraint(kDistance, kPersistent, k, k + 1, link);
  }
  auto byId = [ps] {
    std::map<uint32_t, KyMath::Vector3T<double>> out;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const auto* p = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
      out[*reinterpret_cast<const uint32_t*>(ps->getPropertyValueAt(ps->getParticleIDIndex(), i))] =
          KyMath::Vector3T<double>(p[0], p[1], p[2]);
    }
    return out;
  };
  for (int step = 0; step < 30; ++step) frame->step();  // settle hanging
  for (int32_t i = 0; i < ps->getParticleCount(); ++i)
    if (*reinterpret_cast<const uint32_t*>(ps->getPropertyValueAt(ps->getParticleIDIndex(), i)) == 4u)
      ps->removeParticle(i);
  const auto before = byId();
  constexpr int kSteps = 15;  // a quarter second of fall, inside the grid
  for (int step = 0; step < kSteps; ++step) {
    frame->step();
    ASSERT_EQ(ps->getParticleCount(), 9);
    const auto at = byId();
    for (uint32_t k = 0; k + 1 < 10; ++k) {
      if (k == 3 || k == 4) continue;
      const KyMath::Vector3T<double> d = at.at(k + 1) - at.at(k);
      EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 0.1, 0.0015) << "step " << step << " link " << k;
    }
    for (int d = 0; d < 2; ++d) {
      const auto duration = static_cast<KyPsPBParticleSystem::eConstraintDuration>(d);
      for (uint64_t type = 0; type < ps->getConstraintTypeCount(); ++type)
        for (uint64_t k = 0; k < ps->getConstraintCount(type, duration); ++k) {
          int p1 = -1, p2 = -1;
          KyPsPBConstraint* record = nullptr;
          ps->getConstraint(k, type, duration, p1, p2, record);
          EXPECT_LT(std::max(p1, p2), ps->getParticleCount());
        }
    }
  }
  const auto after = byId();
  // The upper half still hangs from its anchor; the lower half falls freely as one piece.
  for (uint32_t k = 0; k < 4; ++k) EXPECT_NEAR(after.at(k).z, 1.0 - 0.1 * k, 0.01) << k;
  const double t = kSteps * kH;
  double drop = 0.0;
  for (uint32_t k = 5; k < 10; ++k) drop += (before.at(k).z - after.at(k).z) / 5.0;
  // Semi-implicit Euler from rest: g h^2 n(n+1)/2.
  EXPECT_NEAR(drop, 9.81 * kH * kH * kSteps * (kSteps + 1) / 2.0, 0.02) << "closed form " << 0.5 * 9.81 * t * t;
  EXPECT_EQ(ps->getConstraintCount(kDistance, kPersistent), 7u);
  EXPECT_EQ(ps->getConstraintCount(anchor, kPersistent), 1u);
  KyFrame::release();
}

}  // namespace
