// A listener of "ParticleBirth" that writes and admits particles of its own raises a birth inside
// the one it hears: every listener still reads the indices of the round it is told about, the
// outer round's as much as the inner one's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ky/Ky.h"

namespace ps_nested_births {

using Ky::KyParticleSystem;
constexpr int32_t kBirth = 3;
using Rounds = std::vector<std::vector<int32_t>>;

// On the first birth it hears, a trail of `trail` particles is written and admitted at once.
struct Trail : Ky::KyPsEventListener {
  explicit Trail(int32_t n) : trail(n) {}
  void listen(int32_t, KyParticleSystem* ps, int32_t* list, int32_t count, int32_t, void*) override {
    rounds.emplace_back(list, list + count);
    if (rounds.size() != 1) return;
    for (int32_t k = 0; k < trail; ++k) {
      const double p[3] = {100.0 + k, 0.0, 0.0};
      ps->addParticle(p, nullptr);
    }
    ps->initAddedParticles();
  }
  int32_t trail;
  Rounds rounds;
};
struct Births : Ky::KyPsEventListener {
  void listen(int32_t, KyParticleSystem*, int32_t* list, int32_t count, int32_t, void*) override {
    rounds.emplace_back(list, list + count);
  }
  Rounds rounds;
};

std::vector<int32_t> run(int32_t from, int32_t n) {
  std::vector<int32_t> out;
  for (int32_t k = 0; k < n; ++k) out.push_back(from + k);
  return out;
}

TEST(PsNestedBirths, EveryListenerReadsTheIndicesOfItsOwnRound) {
  for (int32_t trail : {1, 3, 60})
    for (bool trailFirst : {true, false}) {
      SCOPED_TRACE("trail " + std::to_string(trail) + (trailFirst ? ", trail heard first" : ", trail heard last"));
      KyParticleSystem ps(100, KyParticleSystem::kLayoutSeparate);
      ps.build();
      // The event's set is ordered by address: the two listeners are made in either order.
      Ky::KyPsEventListener* made[2] = {nullptr, nullptr};
      Trail* spawner = nullptr;
      Births* watcher = nullptr;
      if (trailFirst) {
        made[0] = spawner = new Trail(trail);
        made[1] = watcher = new Births();
      } else {
        made[0] = watcher = new Births();
        made[1] = spawner = new Trail(trail);
      }
      ps.addEventListener(kBirth, made[0]);
      ps.addEventListener(kBirth, made[1]);
      for (int i = 0; i < 3; ++i) {
        const double p[3] = {static_cast<double>(i), 0.0, 0.0};
        ps.addParticle(p, nullptr);
      }
      ps.initAddedParticles();
      ASSERT_EQ(ps.getParticleCount(), 3 + trail);
      const std::vector<int32_t> outer = run(0, 3), inner = run(3, trail);
      // Each listener hears both rounds; whichever it hears first, the outer one reads 0, 1, 2.
      ASSERT_EQ(watcher->rounds.size(), 2u);
      ASSERT_EQ(spawner->rounds.size(), 2u);
      EXPECT_EQ(spawner->rounds[0], outer);
      EXPECT_EQ(spawner->rounds[1], inner);
      const bool innerFirst = (static_cast<void*>(spawner) < static_cast<void*>(watcher));
      EXPECT_EQ(watcher->rounds[innerFirst ? 0 : 1], inner);
      EXPECT_EQ(watcher->rounds[innerFirst ? 1 : 0], outer);
    }
}

}  // namespace ps_nested_births
