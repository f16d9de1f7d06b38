// A rope of position-based particles saved, one of its particles killed (by the host or by its life
// time), then restored: the killed particle comes back with its links, and the run from the saved
// moment replays bit for bit, the death included, on one and several threads. Also the holders a
// saved state keeps on the records, and the deaths a restore announces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/ps_pb_scene.h"

namespace pbrestorelinks {

using Ky::KyPsPBParticleSystem;
using Vec = KyMath::Vector3T<double>;

uint32_t idOf(const KyPsPBParticleSystem& ps, int32_t i) {
  return *reinterpret_cast<const uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i));
}

int32_t slotOf(const KyPsPBParticleSystem& ps, uint32_t id) {
  for (int32_t i = 0; i < ps.getParticleCount(); ++i)
    if (idOf(ps, i) == id) return i;
  return -1;
}

// Every particle's position and velocity bits, by identifier.
std::map<uint32_t, std::vector<uint32_t>> bitsById(const KyPsPBParticleSystem& ps) {
  std::map<uint32_t, std::vector<uint32_t>> out;
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    std::vector<uint32_t>& bits = out[idOf(ps, i)];
    for (const int32_t property : {ps.getParticlePositionIndex(), ps.getVelocityIndex()}) {
      uint32_t u[3];
      std::memcpy(u, ps.getPropertyValueAt(property, i), sizeof u);
      bits.insert(bits.end(), u, u + 3);
    }
  }
  return out;
}

// The persistent links as pairs of identifiers.
std::multimap<uint32_t, uint32_t> links(const KyPsPBParticleSystem& ps) {
  std::multimap<uint32_t, uint32_t> out;
  const auto n = ps.getConstraintCount(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent);
  for (uint64_t k = 0; k < n; ++k) {
    int a = -1, b = -1;
    Ky::KyPsPBConstraint* c = nullptr;
    ps.getConstraint(k, KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, a, b, c);
    out.emplace(idOf(ps, a), idOf(ps, b));
  }
  return out;
}

enum class Death { kHostKill, kLifeTime };

class PbRestoreLinks : public KyPsTest::PBUniverse {
 protected:
  static constexpr int kCount = 8;
  static constexpr uint32_t kVictim = 3;  // a middle particle: two links
  static constexpr int kDeathStep = 12;   // steps after the save

  // A free rope crossing grid cells (so the grid re-sorts it); with `lifeTime`, every particle
  // lives long but the victim, which dies kDeathStep steps after the save.
  KyPsPBParticleSystem* rope(KyPsPBParticleSystem::eSolverType solver, bool lifeTime) {
    auto* ps = new KyPsPBParticleSystem(kCount + 2, 0.02f);
    ps->setParticleMass(1.0f, 0.0f, true);
    ps->setParticleRadius(0.02f, 0.0f, true);
    if (lifeTime) ps->setParticleLifeTime(100.0f, 1.0f);
    ps->build();
    const uint32_t cells[3] = {32, 32, 32};
    ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.0), cells, 0.1));
    universe->addExtension(ps);
    ps->setSolverType(solver);
    ps->setSolverIterationCount(10);
    for (int k = 0; k < kCount; ++k) {
      const double p[3] = {0.1 * k - 0.35, 0.013 * k, 0.0}, v[3] = {0.3, -0.2 * k, 0.1 * k};
      ps->addParticle(p, v);
    }
    ps->initAddedParticles();
    for (int k = 0; k + 1 < kCount; ++k) {
      auto* link = new Ky::KyPsPBDistanceConstraint();
      link->restLength = 0.1f;
      ps->addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, k, k + 1,
                        link);
    }
    if (lifeTime) {
      for (int32_t i = 0; i < kCount; ++i)
        *reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getParticleLifeTimeIndex(), i)) =
            idOf(*ps, i) == kVictim ? static_cast<float>((kSaveStep + kDeathStep - 0.5) * kStep) : 100.0f;
    }
    return ps;
  }

  static constexpr int kSaveStep = 10;
};

TEST_F(PbRestoreLinks, AKilledParticleComesBackWithItsLinksAndTheRunReplays) {
  for (const Death death : {Death::kHostKill, Death::kLifeTime})
    for (const auto solver : {KyPsPBParticleSystem::kSolverJacobi, KyPsPBParticleSystem::kSolverGaussSeidel})
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(testing::Message() << (death == Death::kHostKill ? "host kill" : "life time") << ", solver "
                                        << solver << ", " << threads << " threads");
        start(threads, 0.0);
        KyPsPBParticleSystem* ps = rope(solver, death == Death::kLifeTime);
        for (int s = 0; s < kSaveStep; ++s) frame->step();
        const auto savedLinks = links(*ps);
        ASSERT_EQ(savedLinks.size(), 7u);
        Ky::KyPsState saved;
        saved.loadState(ps);
        const auto savedBits = bitsById(*ps);

        auto run = [&] {
          std::vector<std::map<uint32_t, std::vector<uint32_t>>> out;
          for (int s = 0; s < 30; ++s) {
            if (death == Death::kHostKill && s == kDeathStep) ps->removeParticle(slotOf(*ps, kVictim));
            frame->step();
            out.push_back(bitsById(*ps));
          }
          return out;
        };
        const auto first = run();
        ASSERT_EQ(first.back().count(kVictim), 0u) << "the victim died";
        ASSERT_EQ(first[kDeathStep - 1].count(kVictim), 1u) << "not before its time";
        ASSERT_EQ(links(*ps).size(), 5u) << "its links went with it";

        saved.restoreState();
        EXPECT_EQ(bitsById(*ps), savedBits);
        EXPECT_EQ(links(*ps), savedLinks) << "the links of the saved moment";
        const auto again = run();
        for (size_t s = 0; s < first.size(); ++s) ASSERT_EQ(again[s], first[s]) << "step " << s;

        // A state restores any number of times.
        saved.restoreState();
        EXPECT_EQ(links(*ps), savedLinks);
        EXPECT_EQ(run(), first);
      }
}

// A link that counts its deletion.
int gDeletedLinks = 0;
struct CountedLink : Ky::KyPsPBDistanceConstraint {
  ~CountedLink() override { ++gDeletedLinks; }
};

// The links come back as they were at the save: one the host took out (and let go) since returns,
// one it made since goes. A state holds each saved record once, for as long as it lives; a system
// deleted first takes those holders back with it, so the state goes later without touching it.
TEST(PbRestoreLinkHolders, TheSavedLinksAreHeldByTheStateAndGivenBackWithTheSystem) {
  gDeletedLinks = 0;
  auto* ps = new KyPsPBParticleSystem(8, 0.1f);
  ps->build();
  for (int k = 0; k < 6; ++k) {
    const double p[3] = {0.1 * k, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(p, v);
  }
  ps->initAddedParticles();
  std::vector<CountedLink*> rope;
  for (int k = 0; k + 1 < 6; ++k) {
    rope.push_back(new CountedLink());
    ps->addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, k, k + 1,
                      rope.back());
  }
  const auto savedLinks = links(*ps);
  {
    Ky::KyPsState saved;
    saved.loadState(ps);
    for (const CountedLink* link : rope) EXPECT_EQ(link->getRefCount(), 2);
    ps->removeConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, rope[0]);
    rope[0]->destroy();  // the host lets its holder go
    auto* later = new CountedLink();
    ps->addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, 1, 4, later);
    EXPECT_EQ(gDeletedLinks, 0) << "the state keeps the removed link alive";
    saved.restoreState();
    EXPECT_EQ(links(*ps), savedLinks);
    EXPECT_EQ(gDeletedLinks, 1) << "the link made since went";
    EXPECT_EQ(rope[0]->getRefCount(), 2);
  }
  for (const CountedLink* link : rope) EXPECT_EQ(link->getRefCount(), 1) << "only the system holds it";

  Ky::KyPsState outliving;
  outliving.loadState(ps);
  delete ps;
  EXPECT_EQ(gDeletedLinks, 6) << "every link went with the system, the state's holders included";
  outliving.loadState(nullptr);
  EXPECT_EQ(gDeletedLinks, 6);
}

// Hears the deaths and reads the x of each dying particle while it is still there.
class DyingX : public Ky::KyPsEventListener {
 public:
  void listen(int32_t, Ky::KyParticleSystem* ps, int32_t* particles, int32_t count, int32_t, void*) override {
    for (int32_t k = 0; k < count; ++k) {
      const char* p = ps->getPropertyValueAt(ps->getParticlePositionIndex(), particles[k]);
      xs.push_back(reinterpret_cast<const float*>(p)[0]);
    }
  }
  std::vector<float> xs;
};

// The host may write the particle IDs for its own use: a restore still tells the particles born
// since the save from the saved ones, after the grid sorted the newcomers in front.
TEST(PbRestoreDeaths, TheDeathsOfARestoreNameTheNewcomersWhateverTheHostWroteInTheIds) {
  KyPsPBParticleSystem ps(12, 0.02f);
  ps.build();
  const uint32_t cells[3] = {32, 4, 4};
  ps.setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.0), cells, 0.1));
  for (int k = 0; k < 6; ++k) {
    const double p[3] = {0.05 + 0.1 * k, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
    ps.addParticle(p, v);
  }
  ps.initAddedParticles();
  ps.updateGrid(true);
  Ky::KyPsState saved;
  saved.loadState(&ps);
  for (int k = 0; k < 3; ++k) {
    const double p[3] = {-1.45 + 0.1 * k, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
    ps.addParticle(p, v);
  }
  ps.initAddedParticles();
  for (int32_t i = 0; i < ps.getParticleCount(); ++i)
    *reinterpret_cast<uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i)) = 7;
  ps.updateGrid(true);
  Ky::KySmartPtr<DyingX> dying(new DyingX);
  ps.addEventListener(Ky::KyParticleSystem::kEventDeath, dying.get());
  saved.restoreState();
  ASSERT_EQ(dying->xs.size(), 3u);
  for (float x : dying->xs) EXPECT_LT(x, 0.0f);
  ASSERT_EQ(ps.getParticleCount(), 6);
  for (int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i))[0],
              static_cast<float>(0.05 + 0.1 * i));
}

}  // namespace pbrestorelinks
