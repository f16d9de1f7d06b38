// Removals queued by a listener of the deletion itself (a particle taking its partners with it)
// take effect in the same deletion, and every listener reads the whole sorted list of the round
// it is told about, however many removals the first listener queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace ps_deletion_cascade {

using Ky::KyParticleSystem;
using Vec = KyMath::Vector3T<double>;
constexpr int32_t kDeleted = 10;
constexpr int32_t kDeath = 4;

uint32_t idOf(const KyParticleSystem& ps, int32_t i) {
  uint32_t id;
  std::memcpy(&id, ps.getPropertyValueAt(ps.getParticleIDIndex(), i), 4);
  return id;
}

// Records the lists it is told; on its first call it queues the removal of `extra` particles
// and, when `now`, asks for the deletion at once.
struct Recorder : Ky::KyPsEventListener {
  explicit Recorder(int32_t more = 0, bool deleteNow = false) : extra(more), now(deleteNow) {}
  void listen(int32_t, KyParticleSystem* ps, int32_t* list, int32_t count, int32_t, void*) override {
    rounds.emplace_back(list, list + count);
    if (extra > 0 && rounds.size() == 1) {
      std::vector<int32_t> more(static_cast<size_t>(extra));
      for (int32_t k = 0; k < extra; ++k) more[static_cast<size_t>(k)] = 2 * k;
      ps->removeParticle(more.data(), extra);
      if (now) ps->deleteParticles();
    }
  }
  int32_t extra;
  bool now;
  std::vector<std::vector<int32_t>> rounds;
};

TEST(PsDeletionCascade, RemovalsQueuedDuringTheDeletionTakeEffectAndEveryListenerReadsItsRound) {
  for (int32_t extra : {1, 2, 40})
    for (bool now : {false, true}) {
      SCOPED_TRACE("cascade of " + std::to_string(extra) + (now ? ", deleted at once" : ""));
      KyParticleSystem ps(100, KyParticleSystem::kLayoutSeparate);
      ps.build();
      for (int i = 0; i < 100; ++i) {
        const double p[3] = {static_cast<double>(i), 0, 0};
        ps.addParticle(p, nullptr);
      }
      ps.initAddedParticles();
      // The cascading listener and a plain one.
      auto* first = new Recorder(extra, now);
      auto* second = new Recorder();
      ps.addEventListener(kDeleted, first);
      ps.addEventListener(kDeleted, second);
      int32_t dying[2] = {95, 90};
      ps.removeParticle(dying, 2);
      ps.deleteParticles();
      EXPECT_EQ(ps.getParticleCount(), 100 - 2 - extra);
      EXPECT_TRUE(ps.getPendingRemovals().empty());
      ASSERT_EQ(first->rounds.size(), 2u);
      EXPECT_EQ(second->rounds, first->rounds);
      EXPECT_EQ(second->rounds[0], (std::vector<int32_t>{90, 95}));
      ASSERT_EQ(second->rounds[1].size(), static_cast<size_t>(extra));
      for (int32_t k = 0; k < extra; ++k) EXPECT_EQ(second->rounds[1][static_cast<size_t>(k)], 2 * k);
      // Every live particle is one that was not removed: the x it was written with tells it.
      std::set<int> xs;
      for (int32_t i = 0; i < ps.getParticleCount(); ++i)
        xs.insert(static_cast<int>(reinterpret_cast<const float*>(ps.getPropertyValueAt(0, i))[0]));
      EXPECT_EQ(xs.size(), static_cast<size_t>(ps.getParticleCount()));
      EXPECT_EQ(xs.count(90) + xs.count(95), 0u);
    }
}

// A host's "pairs die together" rule in a stepped universe whose hashed grid reorders the grains:
// grains past a wall die by a bound, and a listener of the deletion takes each one's partner
// (same pair tag) with it. No partner outlives its pair and no other grain is lost.
struct Partners : Ky::KyPsEventListener {
  Partners(int32_t tagIndex, std::set<uint32_t>* gone) : tag(tagIndex), removed(gone) {}
  void listen(int32_t event, KyParticleSystem* ps, int32_t* list, int32_t count, int32_t, void*) override {
    if (event == kDeath) {
      for (int32_t k = 0; k < count; ++k) {
        int32_t pair;
        std::memcpy(&pair, ps->getPropertyValueAt(tag, list[k]), 4);
        dyingPairs.insert(pair);
        removed->insert(idOf(*ps, list[k]));
      }
      return;
    }
    // After the compaction: the partners of the dead, wherever the deletion put them.
    std::vector<int32_t> partners;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      int32_t pair;
      std::memcpy(&pair, ps->getPropertyValueAt(tag, i), 4);
      if (dyingPairs.count(pair) && !removed->count(idOf(*ps, i))) {
        partners.push_back(i);
        removed->insert(idOf(*ps, i));
      }
    }
    if (!partners.empty()) ps->removeParticle(partners.data(), static_cast<int32_t>(partners.size()));
  }
  int32_t tag;
  std::set<int32_t> dyingPairs;
  std::set<uint32_t>* removed;
};

TEST(PsDeletionCascade, PartnersDieWithTheirPairInASteppedUniverse) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
    SCOPED_TRACE("h " + std::to_string(h));
    Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
    u->setGravity(0, 0, 0);
    auto* ps = new KyParticleSystem(200, KyParticleSystem::kLayoutInterleaved);
    const int32_t tag = ps->addVariableProperty(4, true);
    ps->setPropertyInitializer(nullptr, tag);
    ps->build();
    ps->setGrid(new Ky::KyPs3dHashGrid(Vec(0, 0, 0), 4, 4, 4, 0.1f, 4));
    u->addExtension(ps);
    // Pair p: one grain drifting toward the wall at x = 1, its partner at rest far behind it.
    for (int32_t p = 0; p < 60; ++p) {
      const double a[3] = {0.01 * p, 0.02 * p, 0.0}, va[3] = {1.0 + 0.05 * p, 0.0, 0.0};
      const double b[3] = {-0.5 - 0.01 * p, 0.02 * p, 0.3}, vb[3] = {0.0, 0.0, 0.0};
      ps->addParticle(a, va);
      ps->addParticle(b, vb);
    }
    ps->initAddedParticles();
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const int32_t pair = i / 2;
      std::memcpy(ps->getPropertyValueAt(tag, i), &pair, 4);
    }
    ASSERT_GE(ps->addParticleVectorComponentBound(ps->getParticlePositionIndex(), KyParticleSystem::kUpperBound, 1.0f,
                                                  0, kDeath),
              0);
    std::set<uint32_t> removed;
    auto* partners = new Partners(tag, &removed);
    ps->addEventListener(kDeath, partners);
    ps->addEventListener(kDeleted, partners);
    const int steps = static_cast<int>(0.6 / h);
    for (int s = 0; s < steps; ++s) Ky::KyFrame::instance()->step();
    // The deaths of the last step are carried out by the next one's first phase.
    ps->deleteParticles();
    ASSERT_GT(partners->dyingPairs.size(), 5u);
    ASSERT_LT(partners->dyingPairs.size(), 60u);
    std::set<int32_t> livePairs;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      int32_t pair;
      std::memcpy(&pair, ps->getPropertyValueAt(tag, i), 4);
      EXPECT_EQ(partners->dyingPairs.count(pair), 0u) << "grain of the dead pair " << pair << " still lives";
      EXPECT_EQ(removed.count(idOf(*ps, i)), 0u);
      livePairs.insert(pair);
    }
    EXPECT_EQ(livePairs.size() + partners->dyingPairs.size(), 60u);
    EXPECT_EQ(static_cast<size_t>(ps->getParticleCount()), 2 * livePairs.size());
  }
  Ky::KyFrame::release();
}

}  // namespace ps_deletion_cascade
