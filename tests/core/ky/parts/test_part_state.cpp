// Part snapshots: what a state puts back, what it refuses, and a rollback of a scene stepped by
// the frame that repeats itself bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/parts/KyPartState.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/universe/KyUniverseState.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyPart;
using Ky::KyPartState;
using Ky::KyTransform;
using Vec = KyMath::Vector3T<double>;

// Compares the bytes of all 16 matrix entries, so a difference in the last bit, or between 0.0 and
// -0.0, counts, which a comparison with a tolerance or with == would let pass.
bool sameBits(const KyTransform& a, const KyTransform& b) {
  return std::memcmp(a.data(), b.data(), 16 * sizeof(double)) == 0;
}
bool sameBits(const Vec& a, const Vec& b) { return std::memcmp(&a, &b, sizeof(Vec)) == 0; }

class PartState : public KyTest::LogTest, protected KyTest::FrameWithUniverse {
 protected:
  void SetUp() override {
    startFrame(1.0 / 60.0);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  // Adds the new part to the universe at once, so that frame->step() moves it; tests keep only the
  // raw pointer.
  KyPart* part(double mass) {
    KyPart* p = new KyPart(mass);
    universe->addPart(p);
    return p;
  }
};

TEST_F(PartState, RestoresPoseVelocitiesControlFreezeAndSleep) {
  KyPart* p = part(2.0);
  p->setPosition(1, 2, 3);
  p->setLinearVelocity(Vec(0.5, 0, 1));
  p->setAngularVelocity(Vec(0, 0.25, 0));
  std::unique_ptr<KyPartState> state(p->createState());
  ASSERT_EQ(state->getPart(), p);
  EXPECT_TRUE(state->isDynamicsAwake());
  const KyTransform saved = p->getTransform();

  // Ten steps carry the part away from the saved pose, then the freeze changes its effective
  // control, so the restore has both motion and freeze to undo.
  for (int i = 0; i < 10; ++i) frame->step();
  p->freeze(true);
  frame->step();
  ASSERT_TRUE(p->restoreState(state.get()));
  frame->step();
  EXPECT_FALSE(p->isFrozen());
  EXPECT_EQ(p->getEffectiveControl(), KyPart::kDynamic);
  // The step after the first restore moved the part on again, so the state is applied a second
  // time, with no step after it, before the bits are compared. This also shows that one state can
  // be restored more than once.
  p->restoreState(state.get());
  EXPECT_TRUE(sameBits(p->getTransform(), saved));
  EXPECT_TRUE(sameBits(p->getLinearVelocity(), Vec(0.5, 0, 1)));
  EXPECT_TRUE(sameBits(p->getAngularVelocity(), Vec(0, 0.25, 0)));
  EXPECT_TRUE(p->isDynamicsAwake());

  // Asleep when taken: asleep when restored.
  p->wakeDynamics(false);
  ASSERT_FALSE(p->isDynamicsAwake());
  std::unique_ptr<KyPartState> asleep(p->createState());
  // Waking the part and making it animated ensures that both the sleep flag and the control differ
  // from the state before it is restored.
  p->wakeDynamics(true);
  p->setControl(KyPart::kAnimated);
  frame->step();
  p->restoreState(asleep.get());
  // Stepping before the checks shows that the restored part stays asleep through a step instead of
  // being woken by the change of control.
  frame->step();
  EXPECT_EQ(p->getControl(), KyPart::kDynamic);
  EXPECT_FALSE(p->isDynamicsAwake());
}

TEST_F(PartState, APoseWithinRoundingIsStillPutBackExactly) {
  KyPart* p = part(1.0);
  p->setPosition(1.0, 0, 0);
  std::unique_ptr<KyPartState> state(p->createState());
  const KyTransform saved = p->getTransform();
  // Doubles just above 1 are about 2.2e-16 apart, so this lands two representable values away from
  // 1.0. A restore that skipped poses equal within a tolerance would leave it there and fail the
  // bit comparison.
  p->setPosition(1.0 + 4e-16, 0, 0);
  p->restoreState(state.get());
  EXPECT_TRUE(sameBits(p->getTransform(), saved));
}

TEST_F(PartState, RefusesNullAndOtherPartsStatesAndOutlivesItsPart) {
  KyPart* a = part(1.0);
  KyPart* b = part(1.0);
  b->setPosition(5, 0, 0);
  std::unique_ptr<KyPartState> ofA(a->createState());
  EXPECT_FALSE(b->restoreState(nullptr));
  EXPECT_FALSE(b->restoreState(ofA.get()));
  EXPECT_EQ(b->getPosition(), Vec(5, 0, 0));
  // The state is owned by the test and survives the part. Its part pointer must become null by
  // then, or restore() below would write into a destroyed part.
  universe->destroyPart(a);
  EXPECT_EQ(ofA->getPart(), nullptr);
  ofA->restore();  // nothing to restore into
  EXPECT_EQ(b->getPosition(), Vec(5, 0, 0));
}

// 40 dynamic parts (10 asleep), 5 animated moved kinematically every step and 5 static: a
// rollback puts every saved value back bit for bit, and the steps after it repeat the
// recorded ones bit for bit.
class Rollback : public PartState, public ::testing::WithParamInterface<bool> {};

TEST_P(Rollback, RepeatsTheRecordedStepsBitForBit) {
  const bool wholeUniverse = GetParam();
  // The fixed seed gives both parameter runs the same starting scene.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<KyPart*> parts;
  for (int i = 0; i < 40; ++i) {
    KyPart* p = part(0.5 + 0.1 * i);
    double q[4] = {1.0 + u(random), u(random), u(random), u(random)};
    p->setOrientationQuaternion(q);
    p->setPosition(10 * u(random), 10 * u(random), 10 * u(random));
    p->setLinearVelocity(Vec(u(random), u(random), u(random)));
    p->setAngularVelocity(Vec(u(random), u(random), u(random)));
    // True for i = 0, 4, ... 36, which makes the ten sleeping parts.
    if (i % 4 == 0) p->wakeDynamics(false);
    parts.push_back(p);
  }
  std::vector<KyPart*> animated;
  for (int i = 0; i < 5; ++i) {
    KyPart* p = part(0.0);
    p->setPosition(i, 20, 0);
    animated.push_back(p);
    parts.push_back(p);
  }
  for (int i = 0; i < 5; ++i) {
    KyPart* p = part(1.0);
    // A positive mass makes a part dynamic, so static has to be asked for.
    p->setControl(KyPart::kStatic);
    p->setPosition(i, -20, 0);
    parts.push_back(p);
  }
  const double h = 1.0 / 60.0;
  // The target pose depends only on n and the part's index, not on where the part is now.
  // Replaying the same n therefore gives the same input: for n = 30 and i = 0 the target is y =
  // 20.3 and z = 0.5 sin 3, about 0.071. Any state kept between calls would break the comparison.
  auto step = [&](int n) {
    for (size_t i = 0; i < animated.size(); ++i) {
      KyTransform t = animated[i]->getTransform();
      t.setTranslation(Vec(static_cast<double>(i), 20 + 0.01 * n, 0.5 * std::sin(0.1 * n + static_cast<double>(i))));
      animated[i]->setTransformKinematic(t, h);
    }
    frame->step();
  };
  struct Snapshot {
    KyTransform transform;
    Vec v, w;
  };
  auto snapshot = [&] {
    std::vector<Snapshot> out;
    for (KyPart* p : parts) out.push_back({p->getTransform(), p->getLinearVelocity(), p->getAngularVelocity()});
    return out;
  };

  // The states are taken after 30 steps, from a scene already in motion rather than from its
  // initial setup.
  for (int n = 0; n < 30; ++n) step(n);
  std::vector<std::unique_ptr<KyPartState>> states;
  for (KyPart* p : parts) states.emplace_back(p->createState());
  // Both kinds of state are taken in both runs, because the per-part ones also supply the expected
  // control and freeze flags when the whole universe is restored.
  std::unique_ptr<Ky::KyUniverseState> universeState(universe->createState());
  const std::vector<Snapshot> saved = snapshot();
  std::vector<bool> awake;
  for (KyPart* p : parts) awake.push_back(p->isDynamicsAwake());
  std::vector<std::vector<Snapshot>> recorded;
  // Entry n - 30 of recorded holds the scene after step n, so the 60 entries run from n = 30 to
  // 89.
  for (int n = 30; n < 90; ++n) {
    step(n);
    recorded.push_back(snapshot());
  }

  if (wholeUniverse)
    ASSERT_TRUE(universe->restoreState(universeState.get()));
  else
    for (auto& s : states) s->restore();
  // Taken before any step, so these checks judge the restore alone, and a failure here is told
  // apart from one in the replay.
  const std::vector<Snapshot> back = snapshot();
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_TRUE(sameBits(back[i].transform, saved[i].transform)) << i;
    EXPECT_TRUE(sameBits(back[i].v, saved[i].v)) << i;
    EXPECT_TRUE(sameBits(back[i].w, saved[i].w)) << i;
    EXPECT_EQ(parts[i]->isDynamicsAwake(), awake[i]) << i;
    EXPECT_EQ(parts[i]->getControl(), states[i]->getControl()) << i;
    EXPECT_EQ(parts[i]->isFrozen(), states[i]->isFrozen()) << i;
  }
  for (int n = 30; n < 90; ++n) {
    step(n);
    const std::vector<Snapshot> now = snapshot();
    for (size_t i = 0; i < parts.size(); ++i) {
      // Stops at the first part that differs, since once one value is off the later steps may
      // differ merely as a consequence.
      ASSERT_TRUE(sameBits(now[i].transform, recorded[n - 30][i].transform)) << "step " << n << " part " << i;
      ASSERT_TRUE(sameBits(now[i].v, recorded[n - 30][i].v)) << "step " << n << " part " << i;
      ASSERT_TRUE(sameBits(now[i].w, recorded[n - 30][i].w)) << "step " << n << " part " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PartsOrUniverse, Rollback, ::testing::Bool());

}  // namespace
