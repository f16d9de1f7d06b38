// The projection of position-based particles: the eight-lane logarithm, the fill of the work
// units from gathered pairs and registered constraints (keys, quotas, split index), the
// eight-lane contact pass against the scalar one, the feature switch and the merge unit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pb/KyPsPBCpuFeatures.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "Ky/pb/KyPsPBProjectionWorkUnit.h"
#include "test_ps_pb_access.h"
#include "test_ps_pb_support.h"

namespace {

using Ky::ConstraintContainer;
using Ky::KyPsPBParticleSystem;
using Access = Ky::KyPsPBParticleSystemTestAccess;
using PB = KyPsPBParticleSystem;

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

int64_t ulpDistance(float a, float b) {
  auto ordered = [](float f) {
    const int32_t i = static_cast<int32_t>(bits(f));
    return i < 0 ? static_cast<int64_t>(INT32_MIN) - i : static_cast<int64_t>(i);
  };
  return std::llabs(ordered(a) - ordered(b));
}

struct FeatureGuard {
  FeatureGuard(bool avx, bool avx2) { Ky::KyPsPBSetCpuFeaturesForTest(avx, avx2); }
  ~FeatureGuard() { Ky::KyPsPBResetCpuFeaturesForTest(); }
};

TEST(PsPBLanes, VectorLogarithmOfEightLanesOnEveryPath) {
  const float in[8] = {1.0f, static_cast<float>(M_E), 0.5f, 2.0f, 0.0f, -1.0f, 1e-40f, 1e38f};
  const double expected[8] = {0.0, 1.0, -std::log(2.0), std::log(2.0), 0.0, 0.0, std::log(double(FLT_MIN)),
                              std::log(1e38)};
  std::vector<std::vector<uint32_t>> results;
  for (const auto& path : {std::make_pair(true, true), std::make_pair(true, false), std::make_pair(false, false)}) {
    FeatureGuard guard(path.first, path.second);
    alignas(32) float v[8];
    std::memcpy(v, in, sizeof v);
    EXPECT_EQ(KyPsPBParticleSystem::vectorLog8(v), v) << "in place";
    std::vector<uint32_t> b;
    for (int l = 0; l < 8; ++l) {
      b.push_back(bits(v[l]));
      if (l == 4 || l == 5) {
        EXPECT_EQ(bits(v[l]), 0xffffffffu) << "lane " << l << ": all bits set";
        continue;
      }
      EXPECT_LE(ulpDistance(v[l], static_cast<float>(expected[l])), 2) << "lane " << l << " gives " << v[l];
    }
    EXPECT_NEAR(v[6], -87.336544f, 1e-5f);
    EXPECT_NEAR(v[7], 87.498f, 1e-3f);
    results.push_back(b);
  }
  EXPECT_EQ(results[0], results[1]) << "AVX2 and AVX agree bit for bit";
  EXPECT_EQ(results[0], results[2]) << "and so does the plain path";
}

// ---- Fill ----

class PsPBFill : public ::testing::Test {
 protected:
  void SetUp() override { Ky::KyFrame::release(); }
  void TearDown() override { Ky::KyFrame::release(); }

  // A system of 10 particles made after the pool has `threads` threads (one gather model each).
  std::unique_ptr<KyTest::PBSystem> make(int threads) {
    Ky::KyFrame::instance()->setMaxThreadCount(threads);
    auto s = std::make_unique<KyTest::PBSystem>(10);
    for (int i = 0; i < 10; ++i) s->add(static_cast<float>(i), 0.0f, 0.0f);
    return s;
  }
  static void pairs(KyPsPBParticleSystem& ps, uint64_t model, std::initializer_list<std::pair<int, int>> list) {
    for (const auto& p : list) ps.getCollisionForce().getForceModel(model)->applyForceUnidirectional(p.first, p.second);
  }
  static std::vector<std::vector<int>> keys(const KyPsPBParticleSystem& ps) {
    std::vector<std::vector<int>> out;
    const Access::ParticleKeyView view = Access::keys(ps);
    for (int i = 0; i < ps.getParticleCount(); ++i) {
      const PB::ParticleKey& k = view[i];
      out.push_back({k.unitIndex, k.firstPairEntry, k.pairEntryCount, k.firstOtherEntry, k.otherEntryCount});
    }
    return out;
  }
  static std::vector<uint64_t> splits(const KyPsPBParticleSystem& ps) {
    std::vector<uint64_t> out;
    for (const Ky::ProjectionWorkUnit* u : Access::units(ps)) out.push_back(u->splitIndex);
    return out;
  }
};

TEST_F(PsPBFill, OneThreadGivesOneUnitEveryPair) {
  auto s = make(1);
  pairs(s->ps, 0, {{0, 1}, {1, 0}, {4, 5}, {5, 4}, {5, 6}});
  Access::resizeUnits(s->ps);
  ASSERT_EQ(Access::units(s->ps).size(), 1u);
  ASSERT_EQ(Access::mergeUnits(s->ps).size(), 1u);
  Access::fill(s->ps);
  EXPECT_EQ(splits(s->ps), std::vector<uint64_t>({5}));
  const auto k = keys(s->ps);
  EXPECT_EQ(k[0], std::vector<int>({0, 0, 1, -1, 0}));
  EXPECT_EQ(k[3], std::vector<int>({0, -1, 0, -1, 0}));
  EXPECT_EQ(k[5], std::vector<int>({0, 3, 2, -1, 0}));
  EXPECT_EQ(k[9], std::vector<int>({0, -1, 0, -1, 0}));
  const ConstraintContainer& c = Access::units(s->ps)[0]->container;
  EXPECT_EQ(c[4].particle1, 5);
  EXPECT_EQ(c[4].particle2, 6);
  EXPECT_EQ(c[4].type, PB::kUnidirectionalContactType);
  EXPECT_EQ(c[4].project, c.getProjectTwo());
  EXPECT_EQ(c[4].cache[0], -1.0f);
}

// Pairs kept from an earlier gathering may name particles deleted since: they make no entry.
TEST_F(PsPBFill, PairsBeyondTheParticleCountAreLeftOut) {
  auto s = make(1);
  pairs(s->ps, 0, {{2, 3}, {2, 14}, {11, 0}, {12, 1}});
  Access::resizeUnits(s->ps);
  Access::fill(s->ps);
  EXPECT_EQ(splits(s->ps), std::vector<uint64_t>({1}));
  EXPECT_EQ(keys(s->ps)[2], std::vector<int>({0, 0, 1, -1, 0}));
  EXPECT_EQ(keys(s->ps)[9], std::vector<int>({0, -1, 0, -1, 0}));
}

// Three units: the quota is pairs / 3; all pairs of a particle land in one unit, a unit stops once
// it has its quota, the overshoot is charged to the next unit and the last one takes the rest.
TEST_F(PsPBFill, ThreeUnitsFollowTheQuotaWalk) {
  struct Case {
    std::vector<std::pair<int, int>> model0, model2;  // model 1 stays empty: the walk skips it
    std::vector<std::vector<int>> keys;
    std::vector<uint64_t> splits;
  };
  const std::vector<int> last{2, -1, 0, -1, 0};
  const Case cases[] = {
      // 9 pairs, quota 3: unit 0 takes particles 0 and 1, unit 1 particle 3, unit 2 the rest.
      {{{0, 1}, {0, 2}, {1, 0}, {3, 4}, {3, 5}, {3, 6}, {4, 3}},
       {{7, 8}, {8, 7}},
       {{0, 0, 2, -1, 0}, {0, 2, 1, -1, 0}, {1, -1, 0, -1, 0}, {1, 0, 3, -1, 0}, {2, 0, 1, -1, 0}, last, last,
        {2, 1, 1, -1, 0}, {2, 2, 1, -1, 0}, last},
       {3, 3, 3}},
      // 8 pairs, quota 2: unit 0 overshoots by 2, so unit 1 starts with its quota used up.
      {{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {2, 0}, {3, 0}},
       {{5, 6}, {5, 7}},
       {{0, 0, 4, -1, 0}, last, {2, 0, 1, -1, 0}, {2, 1, 1, -1, 0}, last, {2, 2, 2, -1, 0}, last, last, last, last},
       {4, 0, 4}},
      // 9 pairs, quota 3: unit 0 takes 7, more than twice its quota, so the next unit starts afresh.
      {{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {2, 0}},
       {{6, 0}},
       {{0, 0, 7, -1, 0}, {1, -1, 0, -1, 0}, {1, 0, 1, -1, 0}, {1, -1, 0, -1, 0}, {1, -1, 0, -1, 0},
        {1, -1, 0, -1, 0}, {1, 1, 1, -1, 0}, last, last, last},
       {7, 2, 0}},
  };
  for (const Case& c : cases) {
    auto s = make(3);
    ASSERT_EQ(s->ps.getCollisionForce().getForceModelCount(), 3u);
    for (const auto& p : c.model0) pairs(s->ps, 0, {p});
    for (const auto& p : c.model2) pairs(s->ps, 2, {p});
    Access::resizeUnits(s->ps);
    ASSERT_EQ(Access::units(s->ps).size(), 3u);
    Access::fill(s->ps);
    EXPECT_EQ(keys(s->ps), c.keys);
    EXPECT_EQ(splits(s->ps), c.splits);
  }
}

TEST_F(PsPBFill, RegisteredConstraintsGoToBothSidesAndDisabledOnesNowhere) {
  auto s = make(3);
  Access::resizeUnits(s->ps);
  auto* link = new Ky::KyPsPBDistanceConstraint();
  auto* off = new Ky::KyPsPBDistanceConstraint();
  off->enable(false);
  s->ps.addConstraint(PB::kDistanceType, PB::kDurationPersistent, 0, 5, link);
  s->ps.addConstraint(PB::kDistanceType, PB::kDurationOneStep, 1, 2, off);
  auto* contact = static_cast<Ky::KyPsPBContactConstraint*>(s->ps.getContactPool().create());
  contact->properties.setFrictionCoefficient(0.25);
  s->ps.addConstraint(PB::kBidirectionalContactType, PB::kDurationPersistent, 3, 4, contact);
  auto* part = static_cast<Ky::KyPsPBPartContactConstraint*>(s->ps.getPartContactPool().create());
  s->ps.addConstraint(PB::kPartContactType, PB::kDurationOneStep, 7, part);
  Access::fill(s->ps);

  // No pairs: every key names the last unit, which holds every distributed entry.
  const auto k = keys(s->ps);
  for (const auto& key : k) EXPECT_EQ(key, std::vector<int>({2, -1, 0, -1, 0}));
  EXPECT_EQ(splits(s->ps), std::vector<uint64_t>({0, 0, 4}));
  const ConstraintContainer& c = Access::units(s->ps)[2]->container;
  ASSERT_EQ(c.size(), 5u);
  // Types in order: the two-sided contact (type 2), then the distance (type 3).
  EXPECT_EQ(c[0].constraint, contact);
  EXPECT_NE(c[1].constraint, contact) << "the second side of a contact gets its own record";
  EXPECT_EQ(static_cast<Ky::KyPsPBContactConstraint*>(c[1].constraint)->properties.getFrictionCoefficient(), 0.25);
  EXPECT_EQ(static_cast<Ky::KyPsPBContactConstraint*>(c[1].constraint)->positionFactor1, -1.0);
  EXPECT_EQ(c[1].particle1, 4);
  EXPECT_EQ(c[1].particle2, 3);
  EXPECT_EQ(c[2].constraint, link);
  EXPECT_EQ(c[3].constraint, link) << "distance records stay shared";
  EXPECT_EQ(c[3].particle1, 5);
  EXPECT_EQ(c[3].particle2, 0);
  EXPECT_EQ(link->getRefCount(), 3);
  EXPECT_EQ(off->getRefCount(), 1) << "a disabled record reaches no unit";
  EXPECT_EQ(c[4].constraint, part);
  EXPECT_EQ(c[4].project, &ConstraintContainer::projectGaussSeidelOne);
}

// ---- Eight-lane pass ----

// Overlapping pairs with their own tangential motion, on a system ready for a pass.
class PsPBLanePass : public ::testing::Test {
 protected:
  void SetUp() override {
    Ky::KyFrame::release();
    Ky::KyFrame::instance()->setTimeStep(1.0 / 60.0);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  // Particles 2k and 2k+1 overlap by a few mm with a random relative motion.
  void place(KyTest::PBSystem& s, int pairCount, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int k = 0; k < pairCount; ++k) {
      const float x = 0.5f * static_cast<float>(k);
      s.add(x, 0.0f, 0.0f);
      s.add(x + 0.15f + 0.01f * u(rng), 0.03f * u(rng), 0.03f * u(rng));
      for (int q = 0; q < 2; ++q) s.mass(2 * k + q) = 1.0f + 0.5f * (u(rng) + 1.0f);
    }
    // The step start lies a random 1 to 3 cm back.
    for (int i = 0; i < s.ps.getParticleCount(); ++i)
      for (int a = 0; a < 3; ++a) s.position(i)[a] -= 0.02f * u(rng);
    Access::startStep(s.ps);
  }
  static Ky::KyPsPBContactProperties soft() {
    Ky::KyPsPBContactProperties p;
    p.setStiffnessCoefficient(1e4);
    p.setDampingCoefficient(10.0);
    p.setFrictionCoefficient(0.4);
    return p;
  }
  // Both sides of every pair as one-sided contact entries with fresh records.
  static void contacts(KyTest::PBSystem& s, ConstraintContainer& c, int pairCount,
                       const Ky::KyPsPBContactProperties& props) {
    for (int k = 0; k < pairCount; ++k)
      for (int side = 0; side < 2; ++side) {
        auto* r = static_cast<Ky::KyPsPBContactConstraint*>(s.ps.getContactPool().create());
        r->properties = props;
        c.add(PB::kUnidirectionalContactType, 2 * k + side, 2 * k + 1 - side, r);
      }
  }
  // Each particle's correction (accumulated proposal less count times its position) and count.
  static void clearAccumulators(KyTest::PBSystem& s) {
    for (int i = 0; i < s.ps.getParticleCount(); ++i) {
      float* p = reinterpret_cast<float*>(s.ps.getPropertyValueAt(s.ps.getProjectedPositionIndex(), i));
      p[0] = p[1] = p[2] = 0.0f;
      *reinterpret_cast<unsigned char*>(s.ps.getPropertyValueAt(s.ps.getConstraintCountIndex(), i)) = 0;
    }
  }
  struct Result {
    std::vector<float> correction;
    std::vector<int> counts;
    std::vector<float> raw;
  };
  static Result read(KyTest::PBSystem& s) {
    Result r;
    for (int i = 0; i < s.ps.getParticleCount(); ++i) {
      const float* p = reinterpret_cast<const float*>(s.ps.getPropertyValueAt(s.ps.getProjectedPositionIndex(), i));
      const int n = *reinterpret_cast<const unsigned char*>(s.ps.getPropertyValueAt(s.ps.getConstraintCountIndex(), i));
      r.counts.push_back(n);
      for (int a = 0; a < 3; ++a) {
        r.correction.push_back(p[a] - static_cast<float>(n) * s.predicted(i)[a]);
        r.raw.push_back(p[a]);
      }
    }
    return r;
  }
};

TEST_F(PsPBLanePass, NineEntriesGrowTheLanesTo24) {
  KyTest::PBSystem s(32);
  place(s, 5, 1);
  ConstraintContainer c;
  contacts(s, c, 5, soft());
  Access::lanePass(s.ps, c, 0, 9, 0, true);
  EXPECT_EQ(c.getLaneCapacity(), 24u) << "16 lanes needed, 80 % more (truncated to a group)";
  Access::lanePass(s.ps, c, 0, 10, 1, true);
  EXPECT_EQ(c.getLaneCapacity(), 24u) << "only grows";
}

// Contacts with their tangential motion well above the lane pass's floor match the scalar
// function, each side and iteration, within the approximate reciprocals.
TEST_F(PsPBLanePass, ContactRangesMatchTheScalarPass) {
  const int pairs = 37;
  for (bool expLog : {true, false}) {
    KyTest::PBSystem s(2 * pairs);
    place(s, pairs, 7);
    ConstraintContainer scalar, lanes;
    contacts(s, scalar, pairs, soft());
    contacts(s, lanes, pairs, soft());
    for (int iteration = 0; iteration < 3; ++iteration) {
      clearAccumulators(s);
      Access::scalarPass(s.ps, scalar, 0, scalar.size(), iteration);
      const Result want = read(s);
      clearAccumulators(s);
      Access::lanePass(s.ps, lanes, 0, lanes.size(), iteration, expLog);
      const Result got = read(s);
      EXPECT_EQ(got.counts, want.counts);
      int active = 0;
      for (int c : want.counts) active += c;
      EXPECT_GT(active, pairs) << "the fixture overlaps";
      for (size_t i = 0; i < want.correction.size(); ++i)
        EXPECT_NEAR(got.correction[i], want.correction[i], 1e-3 * std::fabs(want.correction[i]) + 1e-7)
            << "component " << i << ", iteration " << iteration;
      // The caches hold the factors the scalar function keeps in its record.
      for (uint64_t e = 0; e < lanes.size(); ++e) {
        const auto* r = static_cast<const Ky::KyPsPBContactConstraint*>(scalar[e].constraint);
        if (r->positionFactor1 == -1.0) continue;
        EXPECT_NEAR(lanes[e].cache[0], r->positionFactor1, 1e-4 * r->positionFactor1);
        EXPECT_NEAR(lanes[e].cache[1], r->velocityFactor1, 1e-3 * r->velocityFactor1 + 1e-7);
      }
    }
  }
}

// With adhesion the lanes pull as the scalar function's water bridge does: separated pairs within
// reach pull while their budget lasts, penetrating ones are pushed apart.
TEST_F(PsPBLanePass, WaterBridgesMatchTheScalarPass) {
  const int pairs = 24;
  KyTest::PBSystem s(2 * pairs);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> gap(-0.004f, 0.009f);  // reach: 0.05 x (0.1 + 0.1) = 0.01
  for (int k = 0; k < pairs; ++k) {
    const float x = 0.5f * static_cast<float>(k);
    s.add(x, 0.0f, 0.0f);
    s.add(x + 0.2f + gap(rng), 0.0f, 0.0f);
  }
  Access::startStep(s.ps);
  Ky::KyPsPBContactProperties sticky = soft();
  sticky.setAdhesion(100.0);
  ConstraintContainer scalar, lanes;
  contacts(s, scalar, pairs, sticky);
  contacts(s, lanes, pairs, sticky);
  for (int iteration = 0; iteration < 3; ++iteration) {
    clearAccumulators(s);
    Access::scalarPass(s.ps, scalar, 0, scalar.size(), iteration);
    const Result want = read(s);
    clearAccumulators(s);
    Access::lanePass(s.ps, lanes, 0, lanes.size(), iteration, true);
    const Result got = read(s);
    EXPECT_EQ(got.counts, want.counts) << "iteration " << iteration;
    if (iteration == 0) {
      int pulled = 0, pushed = 0;
      for (size_t i = 0; i < want.counts.size(); i += 2) {
        const float c = want.correction[3 * i];  // particle 2k, along x toward its partner
        pulled += want.counts[i] == 1 && c > 0.0f;
        pushed += want.counts[i] == 1 && c < 0.0f;
      }
      EXPECT_GT(pulled, 0) << "bridges of separated pairs";
      EXPECT_GT(pushed, 0) << "penetrating pairs";
    }
    for (size_t i = 0; i < want.correction.size(); ++i)
      EXPECT_NEAR(got.correction[i], want.correction[i], 1e-3 * std::fabs(want.correction[i]) + 1e-9)
          << "component " << i << ", iteration " << iteration;
  }
  for (uint64_t e = 0; e < lanes.size(); ++e) {
    const auto* r = static_cast<const Ky::KyPsPBContactConstraint*>(scalar[e].constraint);
    if (r->bridgeBudget1 == -1.0) continue;
    EXPECT_NEAR(lanes[e].cache[2], r->bridgeBudget1, 1e-3 * r->bridgeBudget1 + 1e-12) << "budget left";
    EXPECT_NEAR(lanes[e].cache[3], r->bridgeEquilibrium, 1e-3 * std::fabs(r->bridgeEquilibrium)) << "equilibrium";
  }
}

// Distance entries in a pair range go through their own kernel, exactly as the scalar pass does;
// a contact with other properties starts a new run.
TEST_F(PsPBLanePass, OtherEntriesInTheRangeTakeTheirOwnKernels) {
  KyTest::PBSystem s(16);
  place(s, 3, 3);  // particles 0-5 in contact pairs
  const int a = s.add(5.0f, 0.0f, 0.0f), b = s.add(5.13f, 0.02f, 0.0f);
  ConstraintContainer scalar, lanes;
  for (ConstraintContainer* c : {&scalar, &lanes}) {
    contacts(s, *c, 2, soft());
    auto* link = new Ky::KyPsPBDistanceConstraint();
    link->restLength = 0.1f;
    c->add(PB::kDistanceType, a, b, link);
    c->add(PB::kDistanceType, b, a, link->duplicate());
    Ky::KyPsPBContactProperties other = soft();
    other.setFrictionCoefficient(0.1);
    auto* r = static_cast<Ky::KyPsPBContactConstraint*>(s.ps.getContactPool().create());
    r->properties = other;
    c->add(PB::kUnidirectionalContactType, 4, 5, r);
  }
  clearAccumulators(s);
  Access::scalarPass(s.ps, scalar, 0, scalar.size(), 0);
  const Result want = read(s);
  clearAccumulators(s);
  Access::lanePass(s.ps, lanes, 0, lanes.size(), 0, true);
  const Result got = read(s);
  for (int p : {a, b})
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got.raw[3 * p + k], want.raw[3 * p + k]) << "particle " << p;
  EXPECT_EQ(got.counts, want.counts);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(got.correction[12 + k], want.correction[12 + k], 1e-3 * std::fabs(want.correction[12 + k]) + 1e-7)
        << "particle 4 with its own friction";
  }
}

// The work unit reads the features when it is made: with AVX switched off it runs the scalar pass
// although SIMD is enabled.
TEST_F(PsPBLanePass, WithoutAVXTheUnitRunsTheScalarPass) {
  const int pairs = 5;
  KyTest::PBSystem s(2 * pairs);
  place(s, pairs, 11);
  ASSERT_TRUE(s.ps.isSIMDEnabled());
  ConstraintContainer scalar;
  contacts(s, scalar, pairs, soft());
  clearAccumulators(s);
  Access::scalarPass(s.ps, scalar, 0, scalar.size(), 0);
  const Result want = read(s);
  for (bool avx : {false, true}) {
    if (avx && !Ky::KyPsPBGetCpuFeatures().avx) continue;
    FeatureGuard guard(avx, avx);
    Ky::ProjectionWorkUnit unit(&s.ps);
    EXPECT_EQ(unit.hasAVX, avx);
    contacts(s, unit.container, pairs, soft());
    unit.splitIndex = unit.container.size();
    clearAccumulators(s);
    unit.execute();
    const Result got = read(s);
    EXPECT_EQ(got.raw == want.raw, !avx) << (avx ? "the lanes' reciprocals differ a little" : "exactly scalar");
  }
}

// ---- Units ----

TEST_F(PsPBLanePass, MergeAveragesCountedParticlesAndSortingKeysPartContacts) {
  KyTest::PBSystem s(8);
  for (int i = 0; i < 4; ++i) s.add(static_cast<float>(i), 1.0f, 2.0f);
  Access::startStep(s.ps);
  clearAccumulators(s);
  float* p1 = reinterpret_cast<float*>(s.ps.getPropertyValueAt(s.ps.getProjectedPositionIndex(), 1));
  p1[0] = 3.0f;
  p1[1] = 6.0f;
  p1[2] = 9.0f;
  *reinterpret_cast<unsigned char*>(s.ps.getPropertyValueAt(s.ps.getConstraintCountIndex(), 1)) = 3;
  Ky::MergeProjectionWorkUnit merge(&s.ps);
  merge.firstParticle = 0;
  merge.particleCount = 4;
  merge.execute();
  EXPECT_EQ(s.predicted(1)[0], 1.0f);
  EXPECT_EQ(s.predicted(1)[1], 2.0f);
  EXPECT_EQ(s.predicted(1)[2], 3.0f);
  EXPECT_EQ(s.predicted(2)[0], 2.0f) << "a particle without count keeps its position";

  Ky::ProjectionWorkUnit unit(&s.ps);
  unit.sortOtherEntries = true;
  unit.splitIndex = 0;
  unit.execute();  // nothing after the split: no key touched
  Access::ParticleKeyView keys = Access::keys(s.ps);
  for (int i = 0; i < 4; ++i) keys[i] = PB::ParticleKey{0, -1, 0, -1, 0};
  for (int p : {3, 1, 3}) {
    auto* r = static_cast<Ky::KyPsPBPartContactConstraint*>(s.ps.getPartContactPool().create());
    r->normal[2] = 1.0;
    r->position[2] = -10.0;  // far below: nothing to correct
    unit.container.add(PB::kPartContactType, p, r, &ConstraintContainer::projectGaussSeidelOne);
  }
  unit.execute();
  EXPECT_EQ(unit.container[0].particle1, 1);
  EXPECT_EQ(keys[1].firstOtherEntry, 0);
  EXPECT_EQ(keys[1].otherEntryCount, 1);
  EXPECT_EQ(keys[3].firstOtherEntry, 1);
  EXPECT_EQ(keys[3].otherEntryCount, 2);
  EXPECT_EQ(keys[0].firstOtherEntry, -1);
}

}  // namespace
