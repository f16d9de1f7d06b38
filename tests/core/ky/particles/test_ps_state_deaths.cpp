// What a restore tells the death and birth listeners once the grid has re-sorted the particles:
// the deaths name the particles that go (read while still there), the births those that come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "Ky/Ky.h"

namespace psstatedeaths {

using Vec = KyMath::Vector3T<double>;

uint32_t idAt(const Ky::KyParticleSystem& ps, int32_t i) {
  return *reinterpret_cast<const uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i));
}

const float* positionAt(const Ky::KyParticleSystem& ps, int32_t i) {
  return reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i));
}

// Reads what it is told about while the particles are still in the arrays.
class DeathWatch : public Ky::KyPsEventListener {
 public:
  void listen(int32_t event, Ky::KyParticleSystem* ps, int32_t* particles, int32_t count, int32_t, void*) override {
    for (int32_t k = 0; k < count; ++k) {
      const int32_t i = particles[k];
      ASSERT_GE(i, 0);
      ASSERT_LT(i, ps->getParticleCount());
      if (event == Ky::KyParticleSystem::kEventDeath) {
        deadIds.insert(idAt(*ps, i));
        deadX.push_back(positionAt(*ps, i)[0]);
      } else {
        ++births;
      }
    }
  }
  std::set<uint32_t> deadIds;
  std::vector<float> deadX;
  int32_t births = 0;
};

struct Row {
  const char* what;
  int32_t born;         // born after the save, placed where the sort puts them first
  std::vector<int32_t> killed;  // slots of saved particles killed after the save
};

// Ten particles saved, then some born and some killed; the grid sorts the newcomers in front of
// the saved ones. The restore must announce the newcomers' deaths, not those of the last slots,
// and bring back the killed ones as births, so that a listener's tally ends at the saved count.
TEST(PsStateDeaths, ARestoreAnnouncesTheParticlesThatGoAfterTheGridsSort) {
  const std::vector<Row> rows = {
      {"births only", 5, {}},
      {"births and deaths, more born", 4, {2, 7}},
      {"as many born as killed", 3, {0, 4, 9}},
      {"deaths only", 0, {1, 5}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Ky::KyParticleSystem ps(40, Ky::KyParticleSystem::kLayoutSeparate);
    ps.build();
    const uint32_t cells[3] = {32, 4, 4};
    ps.setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.0), cells, 0.1));
    for (int k = 0; k < 10; ++k) {
      const double p[3] = {0.05 + 0.1 * k, 0.0, 0.0}, v[3] = {0.0, 0.0, 1.0 * k};
      ps.addParticle(p, v);
    }
    ps.initAddedParticles();
    ps.updateGrid(true);
    std::vector<uint32_t> savedIds;
    std::vector<float> savedX;
    for (int32_t i = 0; i < 10; ++i) {
      savedIds.push_back(idAt(ps, i));
      savedX.push_back(positionAt(ps, i)[0]);
    }
    Ky::KyPsState state;
    state.loadState(&ps);

    std::set<uint32_t> killedIds;
    if (!row.killed.empty()) {
      std::vector<int32_t> list = row.killed;
      for (int32_t i : list) killedIds.insert(idAt(ps, i));
      ps.removeParticle(list.data(), static_cast<int32_t>(list.size()));
      ps.deleteParticles();
    }
    for (int k = 0; k < row.born; ++k) {
      const double p[3] = {-1.55 + 0.1 * k, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
      ps.addParticle(p, v);
    }
    ps.initAddedParticles();
    ps.updateGrid(true);
    std::set<uint32_t> bornIds;
    for (int32_t i = 0; i < ps.getParticleCount(); ++i)
      if (std::find(savedIds.begin(), savedIds.end(), idAt(ps, i)) == savedIds.end()) bornIds.insert(idAt(ps, i));
    ASSERT_EQ(bornIds.size(), static_cast<size_t>(row.born));
    if (row.born > 0) {
      ASSERT_LT(positionAt(ps, 0)[0], 0.0f) << "the sort put a newcomer first";
    }

    Ky::KySmartPtr<DeathWatch> watch(new DeathWatch);
    ps.addEventListener(Ky::KyParticleSystem::kEventDeath, watch.get());
    ps.addEventListener(Ky::KyParticleSystem::kEventBirth, watch.get());
    const int32_t before = ps.getParticleCount();
    state.restoreState();

    EXPECT_EQ(watch->deadIds, bornIds);
    for (float x : watch->deadX) EXPECT_LT(x, 0.0f) << "a newcomer's data, read before it went";
    EXPECT_EQ(watch->births, static_cast<int32_t>(killedIds.size()));
    EXPECT_EQ(before - static_cast<int32_t>(watch->deadIds.size()) + watch->births, 10);
    ASSERT_EQ(ps.getParticleCount(), 10);
    for (int32_t i = 0; i < 10; ++i) {
      EXPECT_EQ(idAt(ps, i), savedIds[static_cast<size_t>(i)]) << i;
      EXPECT_EQ(positionAt(ps, i)[0], savedX[static_cast<size_t>(i)]) << i;
    }
  }
}

}  // namespace psstatedeaths
