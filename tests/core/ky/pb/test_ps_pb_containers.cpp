// Constraint containers: the projection kernels of each solver type with a fake function, the
// saturating constraint count, and persistent entries that follow a re-sort of the particles.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/pb/KyPsPBConstraintContainer.h"
#include "test_ps_pb_support.h"

namespace {

using namespace Ky;
using KyTest::PBSystem;

// Flat per-particle arrays behind the kernels' views.
struct Arrays {
  // Positions start at zero, masses at one and counts at zero. The views point into the vectors'
  // storage, so a test may assign new values of the same length but must not make a vector grow,
  // and a copied Arrays would still view the original's data.
  explicit Arrays(int n) : predicted(3 * n, 0.0f), projected(3 * n, 0.0f), masses(n, 1.0f), counts(n, 0) {
    predictedView.loadStream(predicted.data(), n);
    projectedView.loadStream(projected.data(), n);
    // Three floats per entry.
    predictedView.size = predictedView.stride = projectedView.size = projectedView.stride = 12;
    massView.loadStream(masses.data(), n);
    countView.loadStream(counts.data(), n);
  }
  std::vector<float> predicted, projected, masses;
  std::vector<unsigned char> counts;
  VectorAccessor predictedView, projectedView;
  FloatAccessor massView;
  KyPsPBConstraintCountAccessor countView;
};

// Writes a fixed correction and reports `n`; records the positions it was shown.
struct FakeFunction {
  // Reported to the kernel as the number of constraints handled; 0 means the entry did nothing.
  unsigned char n;
  float c1[3];
  // Optional, may be null. A pointer lets the const call operator record, and lets the test read
  // the record after the function was put into the registry.
  std::vector<std::vector<float>>* seen;
  unsigned char operator()(int, int, KyPsPBConstraint*, unsigned, double, float* x1, float* x2, float* out1,
                           float* out2) const {
    // One row per call: x1 in elements 0 to 2, x2 in 3 to 5. Without a second particle these are
    // NaN, which equals no expected value.
    if (seen) seen->push_back({x1[0], x1[1], x1[2], x2 ? x2[0] : NAN, x2 ? x2[1] : NAN, x2 ? x2[2] : NAN});
    for (int a = 0; a < 3; ++a) {
      out1[a] = c1[a];
      out2[a] = 100.0f;  // never used by the kernels
    }
    return n;
  }
};

// Builds an entry without a record. Type 0 selects the first function in the registry, so each
// test pushes its fake into an empty one; p2 is -1 for a one-particle entry.
ConstraintEntry entry(KyPsPBProjectionKernel kernel, int p1, int p2) {
  return ConstraintEntry{nullptr, 0, kernel, nullptr, p1, p2, {-1.0f, -1.0f, -1.0f, -1.0f}};
}

TEST(PsPBContainers, NewContainerIsJacobiWithRoomReserved) {
  ConstraintContainer c;
  EXPECT_EQ(c.getSolverType(), 0u);
  EXPECT_EQ(c.getProjectOne(), &ConstraintContainer::projectJacobiOne);
  EXPECT_EQ(c.getProjectTwo(), &ConstraintContainer::projectJacobiTwo);
  EXPECT_GE(c.capacity(), 10000u);
  EXPECT_EQ(c.size(), 0u);
}

TEST(PsPBContainers, SolverTypeChoosesKernelsAndEmptiesTheList) {
  struct Case {
    uint32_t type;
    KyPsPBProjectionKernel one, two;
  };
  // The order of the rows matters: type 3 has no kernels of its own and keeps those of type 2
  // before it, though it is reported as 3 and still empties the list. The last row shows the way
  // back to Jacobi.
  const Case cases[] = {
      {1, &ConstraintContainer::projectProjectedOne, &ConstraintContainer::projectProjectedTwo},
      {2, &ConstraintContainer::projectGaussSeidelOne, &ConstraintContainer::projectGaussSeidelTwo},
      {3, &ConstraintContainer::projectGaussSeidelOne, &ConstraintContainer::projectGaussSeidelTwo},  // kept
      {0, &ConstraintContainer::projectJacobiOne, &ConstraintContainer::projectJacobiTwo},
  };
  ConstraintContainer c;
  int deaths = 0;
  for (const Case& k : cases) {
    auto* record = new KyPsPBDistanceConstraint();
    // Holder count: new gives one, this call makes two, and add takes over one of them. Emptying
    // the list releases that one, so 1 remains for the destroy below.
    record->duplicate();  // the test keeps one holder to see the release
    c.add(3, 0, 1, record);
    c.setSolverType(k.type);
    EXPECT_EQ(c.size(), 0u) << k.type;
    EXPECT_EQ(record->refCount, 1) << k.type;
    EXPECT_EQ(c.getSolverType(), k.type);
    EXPECT_EQ(c.getProjectOne(), k.one) << k.type;
    EXPECT_EQ(c.getProjectTwo(), k.two) << k.type;
    record->destroy();
    ++deaths;
  }
  EXPECT_EQ(deaths, 4);
}

// Jacobi adds n times the predicted position plus the mass share of the correction to the
// accumulator, and n to the count. On the first axis that is 0.75 * 0.4 + 2 * 1 = 2.3; divided by
// the count 2 it is 1.15, the start 1 plus half of the 0.3 share. Position and count must
// therefore be weighted by the same n.
TEST(PsPBContainers, JacobiTwoAddsTheMassShareOfItsProposal) {
  Arrays arr(2);
  arr.masses = {1.0f, 3.0f};  // w1 / (w1 + w2) = 0.75
  for (int a = 0; a < 3; ++a) arr.predicted[a] = 1.0f + static_cast<float>(a);
  KyPsPBConstraintRegistry registry;
  registry.push_back(FakeFunction{2, {0.4f, -0.8f, 0.2f}, nullptr});
  ConstraintEntry e = entry(&ConstraintContainer::projectJacobiTwo, 0, 1);
  e.project(e, arr.projectedView, arr.predictedView, arr.countView, arr.massView, registry, 0, 0.01);
  EXPECT_FLOAT_EQ(arr.projected[0], 0.75f * 0.4f + 2.0f * 1.0f);
  EXPECT_FLOAT_EQ(arr.projected[1], 0.75f * -0.8f + 2.0f * 2.0f);
  EXPECT_FLOAT_EQ(arr.projected[2], 0.75f * 0.2f + 2.0f * 3.0f);
  EXPECT_EQ(arr.counts[0], 2);
  EXPECT_EQ(arr.counts[1], 0);  // only the first particle moves
  for (int a = 3; a < 6; ++a) EXPECT_EQ(arr.projected[a], 0.0f);
}

TEST(PsPBContainers, JacobiEntryThatDidNothingAddsNothing) {
  Arrays arr(1);
  // Not zero, so adding the position in spite of n = 0 would show in the accumulator.
  arr.predicted = {5.0f, 6.0f, 7.0f};
  KyPsPBConstraintRegistry registry;
  registry.push_back(FakeFunction{0, {0.0f, 0.0f, 0.0f}, nullptr});
  ConstraintEntry e = entry(&ConstraintContainer::projectJacobiOne, 0, -1);
  e.project(e, arr.projectedView, arr.predictedView, arr.countView, arr.massView, registry, 0, 0.01);
  EXPECT_EQ(arr.counts[0], 0);
  for (float v : arr.projected) EXPECT_EQ(v, 0.0f);
}

TEST(PsPBContainers, ConstraintCountSaturatesInsteadOfWrapping) {
  Arrays arr(1);
  KyPsPBConstraintRegistry registry;
  registry.push_back(FakeFunction{1, {0.0f, 0.0f, 0.0f}, nullptr});
  ConstraintEntry e = entry(&ConstraintContainer::projectJacobiOne, 0, -1);
  // The count is one byte: 300 additions would wrap to 44, and the sum would then be out of step
  // with it. It has to stop at 255.
  for (int i = 0; i < 300; ++i)
    e.project(e, arr.projectedView, arr.predictedView, arr.countView, arr.massView, registry, 0, 0.01);
  EXPECT_EQ(arr.counts[0], 255);
}

TEST(PsPBContainers, ProjectedInPlaceMovesTheAccumulatorOnly) {
  Arrays arr(2);
  arr.masses = {1.0f, 1.0f};
  std::vector<std::vector<float>> seen;
  KyPsPBConstraintRegistry registry;
  registry.push_back(FakeFunction{1, {0.2f, 0.0f, 0.0f}, &seen});
  // The two arrays differ at both particles, so the recorded inputs tell which array each position
  // was read from.
  arr.projected[0] = 1.0f;
  arr.predicted[3] = 4.0f;
  ConstraintEntry two = entry(&ConstraintContainer::projectProjectedTwo, 0, 1);
  two.project(two, arr.projectedView, arr.predictedView, arr.countView, arr.massView, registry, 0, 0.01);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0][0], 1.0f);  // particle 1 from the accumulator ...
  EXPECT_EQ(seen[0][3], 4.0f);  // ... particle 2 from the predicted positions
  // Equal masses give a share of one half: 1.0 + 0.5 * 0.2.
  EXPECT_FLOAT_EQ(arr.projected[0], 1.1f);
  EXPECT_EQ(arr.counts[0], 0);
  ConstraintEntry one = entry(&ConstraintContainer::projectProjectedOne, 0, -1);
  one.project(one, arr.projectedView, arr.predictedView, arr.countView, arr.massView, registry, 0, 0.01);
  // With one particle the whole correction applies, on top of the previous result: 1.1 + 0.2.
  EXPECT_FLOAT_EQ(arr.projected[0], 1.3f);
}

// The function is called once for each side, with the particles exchanged, and both calls must see
// the starting positions. Had particle 1 moved first, the second call would see 0.25 in place of
// 0. The fake returns +0.5 both times, so with equal masses both particles move by +0.25, directly
// in the predicted positions.
TEST(PsPBContainers, GaussSeidelTwoEvaluatesBothSidesBeforeMoving) {
  Arrays arr(2);
  arr.masses = {1.0f, 1.0f};
  arr.predicted = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  std::vector<std::vector<float>> seen;
  KyPsPBConstraintRegistry registry;
  registry.push_back(FakeFunction{1, {0.5f, 0.0f, 0.0f}, &seen});
  ConstraintEntry e = entry(&ConstraintContainer::projectGaussSeidelTwo, 0, 1);
  e.project(e, arr.projectedView, arr.predictedView, arr.countView, arr.massView, registry, 0, 0.01);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0][0], 0.0f);  // (x1, x2)
  EXPECT_EQ(seen[0][3], 1.0f);
  EXPECT_EQ(seen[1][0], 1.0f);  // then (x2, x1), both unchanged
  EXPECT_EQ(seen[1][3], 0.0f);
  EXPECT_FLOAT_EQ(arr.predicted[0], 0.25f);
  EXPECT_FLOAT_EQ(arr.predicted[3], 1.25f);
  EXPECT_EQ(arr.counts[0], 0);
}

TEST(PsPBContainers, RemoveTakesTheFirstEntryOfTheRecordAndKeepsTheOrder) {
  ConstraintContainer c;
  KyPsPBDistanceConstraint* r[3] = {new KyPsPBDistanceConstraint(), new KyPsPBDistanceConstraint(),
                                    new KyPsPBDistanceConstraint()};
  c.add(3, 0, 1, r[0]);
  c.add(3, 1, 2, r[1]);
  c.add(3, 2, 3, r[2]);
  EXPECT_TRUE(c.remove(r[1]));
  EXPECT_FALSE(c.remove(r[1]));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].constraint, r[0]);
  EXPECT_EQ(c[1].constraint, r[2]);
  EXPECT_EQ(c[1].particle1, 2);
  // remove takes the entry out without releasing its holder, so the caller has to destroy the
  // record.
  EXPECT_EQ(r[1]->refCount, 1);  // the holder went back to the caller
  r[1]->destroy();
}

// ---- A chain that keeps its lengths through a re-sort ----

class PsPBChain : public ::testing::Test {
 protected:
  static constexpr int kCount = 10;
  static constexpr float kRest = 0.1f;

  PsPBChain() : s(32) {
    // Set before any link is added, because a container empties its list when its solver type is
    // set.
    s.ps.setSolverType(KyPsPBParticleSystem::kSolverGaussSeidel);
    for (int i = 0; i < kCount; ++i) s.add(0.13f * static_cast<float>(i), 0.0f, 0.0f);  // stretched links
    // IDs 100 to 109 never equal an index, so a mix-up of the two cannot pass unnoticed.
    for (int i = 0; i < kCount; ++i) s.id(i) = 100u + static_cast<uint32_t>(i);
    for (int i = 0; i + 1 < kCount; ++i) {
      auto* link = new KyPsPBDistanceConstraint();
      link->restLength = kRest;
      // The system takes over the record's only holder; the fixture keeps no pointer and must not
      // destroy it.
      s.ps.addConstraint(KyPsPBParticleSystem::kDistanceType, KyPsPBParticleSystem::kDurationPersistent, i, i + 1,
                         link);
    }
  }

  // One sweep over the persistent distance entries with the entries' own kernel.
  void sweep() {
    VectorAccessor projected, predicted;
    s.ps.getProjectedParticlePosition(&projected, 0);
    s.ps.getPredictedParticlePosition(&predicted, 0);
    KyPsPBConstraintCountAccessor counts;
    s.ps.getParticleConstraintCount(&counts, 0);
    FloatAccessor masses;
    s.ps.getParticleMass(&masses, 0);
    const uint64_t type = KyPsPBParticleSystem::kDistanceType;
    const auto duration = KyPsPBParticleSystem::kDurationPersistent;
    for (uint64_t k = 0; k < s.ps.getConstraintCount(type, duration); ++k) {
      int p1 = 0, p2 = 0;
      KyPsPBConstraint* record = nullptr;
      // Indices are read from the container on every sweep, so the loop follows a re-sort without
      // any state of its own.
      s.ps.getConstraint(k, type, duration, p1, p2, record);
      ConstraintEntry e{record, type, &ConstraintContainer::projectGaussSeidelTwo, nullptr, p1, p2, {}};
      // Moves the predicted positions in place, so each link already sees the moves of the links
      // before it. Fixing one link disturbs its neighbours, which is why the tests need many
      // sweeps.
      e.project(e, projected, predicted, counts, masses, s.ps.getConstraintFunctions(), 0, 0.01);
    }
  }

  // Every link's length, by the entries' current indices.
  std::vector<float> lengths() {
    std::vector<float> out;
    for (uint64_t k = 0; k < s.ps.getConstraintCount(3, KyPsPBParticleSystem::kDurationPersistent); ++k) {
      int p1 = 0, p2 = 0;
      KyPsPBConstraint* record = nullptr;
      s.ps.getConstraint(k, 3, KyPsPBParticleSystem::kDurationPersistent, p1, p2, record);
      const float* a = s.predicted(p1);
      const float* b = s.predicted(p2);
      out.push_back(std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                              (a[2] - b[2]) * (a[2] - b[2])));
    }
    return out;
  }

  // What a grid update that reverses the particles does between its two events.
  void reverseParticles() {
    // The swaps must lie between these two events, so that the system can carry its persistent
    // entries over to the new indices.
    s.ps.notifyEventListeners(KyParticleSystem::kEventPreGridUpdate, 0.01, 0, nullptr);
    // Half the range is enough: 0 changes with 9, up to 4 with 5. Going through all ten would undo
    // the reversal.
    for (int i = 0; i < kCount / 2; ++i) s.ps.swap(i, kCount - 1 - i);
    s.ps.notifyEventListeners(KyParticleSystem::kEventPostGridUpdate, 0.01, 0, nullptr);
  }

  PBSystem s;
};

TEST_F(PsPBChain, StretchedChainReachesItsRestLengths) {
  for (int i = 0; i < 100; ++i) sweep();
  for (float l : lengths()) EXPECT_NEAR(l, kRest, 1e-5f);
}

TEST_F(PsPBChain, EntriesFollowAReversalAndTheChainStillConverges) {
  reverseParticles();
  int p1 = 0, p2 = 0;
  KyPsPBConstraint* record = nullptr;
  s.ps.getConstraint(0, 3, KyPsPBParticleSystem::kDurationPersistent, p1, p2, record);
  // Entry 0 linked particles 0 and 1, now at 9 and 8. This direct check is needed because a
  // reversal puts neighbours next to neighbours: old indices would still describe a chain, and
  // that chain would converge too.
  EXPECT_EQ(p1, kCount - 1);
  EXPECT_EQ(p2, kCount - 2);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(s.id(i), 100u + static_cast<uint32_t>(kCount - 1 - i)) << i;  // the IDs travelled, untouched
    // Positions travel with the IDs: slot 0 now holds ID 109 at 0.13 * 9 = 1.17.
    EXPECT_FLOAT_EQ(s.predicted(i)[0], 0.13f * static_cast<float>(kCount - 1 - i));
  }
  for (int i = 0; i < 100; ++i) sweep();
  for (float l : lengths()) EXPECT_NEAR(l, kRest, 1e-5f);
}

}  // namespace
