/*
 * Drives emitters by hand and checks what they share: the owed count, the budget, attachment,
 * initialisers, history, followed frames and emission around another system's particles. The usual
 * pattern is to attach an emitter with emitInto and send it the pre-step event through step.
 * Nothing integrates, so a new particle keeps the position and velocity it was born with. Several
 * tests compare an emitter with a twin, which works because each has its own generator and these
 * start in the same state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "Ky/particles/KyPsEmitter.h"
#include "Ky/particles/KyPsEvent.h"
#include "Ky/particles/KyPsEmitterShapes.h"
#include "Ky/particles/KyPsPropertyInitializer.h"
#include "../fixtures/ps_emitter_support.h"

using namespace Ky;
using KyPsTest::System;

namespace {

constexpr int32_t kPreStep = 5;

// Opens the protected steps of the base for the tests.
class OpenDisc : public KyDiscEmitter {
 public:
  using KyPsEmitter::getNewParticle;
  using KyPsEmitter::updatePending;
};

// Calls the emitter directly rather than notifying through the system, so no other listener runs.
// Emitted particles are counted as soon as listen returns, so the difference is what this step
// made.
int32_t step(KyPsEmitter* e, KyParticleSystem& ps, double dt) {
  const int32_t before = ps.getParticleCount();
  e->listen(kPreStep, &ps, dt, 0, nullptr);
  return ps.getParticleCount() - before;
}

// Keeps the default rate, which the expected counts below put at 100 a second: a step of 0.016 s
// owes 1.6 particles.
KySmartPtr<KyPointEmitter> pointEmitter(KyParticleSystem& ps) {
  KySmartPtr<KyPointEmitter> e(new KyPointEmitter);
  e->emitInto(&ps);
  return e;
}

}  // namespace

TEST(PsEmitter, RateBudgetAndCountPerStep) {
  {
    System s(100);
    auto e = pointEmitter(s.ps);
    // Whole particles are made and the fraction is carried over: 1.6 makes 1, 2.2 makes 2, 1.8
    // makes 1, 2.4 makes 2, 2.0 makes 2, 1.6 makes 1 and leaves 0.6.
    const int32_t expected[] = {1, 2, 1, 2, 2, 1};
    for (int32_t made : expected) EXPECT_EQ(step(e.get(), s.ps, 0.016), made);
    EXPECT_NEAR(e->getPendingValue(), 0.6, 1e-9);
    EXPECT_EQ(e->getPending(), 0);
  }
  {
    System s(100);
    auto e = pointEmitter(s.ps);
    // Caps the total still to be made, not the number per step: 1.6 owed makes 1 and leaves 2,
    // then 2.2 owed makes 2 and leaves 0.
    e->setMaxToGenerate(3);
    EXPECT_EQ(step(e.get(), s.ps, 0.016), 1);
    EXPECT_EQ(e->getMaxToGenerate(), 2);
    EXPECT_EQ(step(e.get(), s.ps, 0.016), 2);
    EXPECT_EQ(e->getMaxToGenerate(), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(step(e.get(), s.ps, 0.016), 0);
    // The fraction of 0.2 is dropped as well, so no debt builds up behind a spent budget.
    EXPECT_EQ(e->getPendingValue(), 0.0);
  }
  {
    System s(100);
    auto e = pointEmitter(s.ps);
    // A fixed number per step and a rate exclude each other: setting one zeroes the other.
    e->setNumToGenerate(5);
    EXPECT_EQ(e->getRate(), 0.0);
    e->setNumToGenerate(0);  // ignored
    EXPECT_EQ(e->getNumToGenerate(), 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(step(e.get(), s.ps, 0.016), 5);
    e->setRate(10.0f, 0.0f);
    EXPECT_EQ(e->getNumToGenerate(), 0);
  }
}

TEST(PsEmitter, AFullSystemOwesAndThenMakesWhatFits) {
  System s(10);
  KyPsTest::addParticles(s.ps, 10);
  auto e = pointEmitter(s.ps);
  // Without a free slot nothing is made but the debt grows, three times 1.6, unlike a disabled
  // emitter, whose owed count stays 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(step(e.get(), s.ps, 0.016), 0);
  EXPECT_NEAR(e->getPendingValue(), 4.8, 1e-9);
  // Three deaths free three slots: the next step owes 6.4 and makes 3.
  int32_t dead[] = {7, 8, 9};
  // Names the dying particles. deleteParticles takes no list, so it has to follow this
  // notification.
  s.ps.notifyEventListeners(4, dead, 3, 0, nullptr);
  s.ps.deleteParticles();
  EXPECT_EQ(step(e.get(), s.ps, 0.016), 3);
  EXPECT_NEAR(e->getPendingValue(), 3.4, 1e-9);
  EXPECT_EQ(s.ps.getParticleCount(), 10);
}

TEST(PsEmitter, DisabledOrDetachedEmittersDoNothing) {
  System s(10);
  auto e = pointEmitter(s.ps);
  e->setEnabled(false);
  EXPECT_EQ(step(e.get(), s.ps, 0.016), 0);
  EXPECT_EQ(e->getPendingValue(), 0.0);
  e->setEnabled(true);
  // The next step still passes s.ps as the sender, yet nothing is made: particles go to the system
  // the emitter is attached to.
  e->emitInto(nullptr);
  EXPECT_EQ(s.ps.getEmitterCount(), 0);
  EXPECT_EQ(step(e.get(), s.ps, 0.016), 0);
}

TEST(PsEmitter, EmitIntoAttachesOnceAndMovesBetweenSystems) {
  System a(10);
  System b(10);
  // The systems' lists hold the only references: moving must not delete the emitter mid-way.
  KyPointEmitter* e = new KyPointEmitter;
  // The raw pointer adds no reference, so the count of 2 below comes from the system alone, even
  // after a repeated call.
  e->emitInto(&a.ps);
  e->emitInto(&a.ps);
  EXPECT_EQ(a.ps.getEmitterCount(), 1);
  // The list's reference and the pre-step subscription's.
  EXPECT_TRUE(a.ps.getEvent(kPreStep)->hasListener(e));
  EXPECT_EQ(e->getRefCount(), 2);
  e->emitInto(&b.ps);
  EXPECT_EQ(a.ps.getEmitterCount(), 0);
  EXPECT_FALSE(a.ps.getEvent(kPreStep)->hasListener(e));
  ASSERT_EQ(b.ps.getEmitterCount(), 1);
  EXPECT_EQ(b.ps.getEmitter(0), e);
  EXPECT_TRUE(b.ps.getEvent(kPreStep)->hasListener(e));
  EXPECT_EQ(e->getParticleSystem(), &b.ps);
  EXPECT_EQ(e->getRefCount(), 2);
}

TEST(PsEmitter, ADestroyedSystemDetachesItsEmitters) {
  KySmartPtr<KyPointEmitter> e(new KyPointEmitter);
  {
    System s(10);
    e->emitInto(&s.ps);
    // emitInto has already subscribed the emitter to event 5, so this adds no reference: the three
    // are the local pointer, the list and one subscription.
    s.ps.addEventListener(5, e.get());
    EXPECT_EQ(e->getRefCount(), 3);
  }
  EXPECT_EQ(e->getParticleSystem(), nullptr);
  EXPECT_EQ(e->getRefCount(), 1);
}

TEST(PsEmitter, BirthsAreInitialisedCountedAndAnnounced) {
  System s(20);
  KyPsTest::Recorder* heard = s.listenAll();
  auto e = pointEmitter(s.ps);
  KySmartPtr<KyPsFloatGaussianPropertyInitializer> own(new KyPsFloatGaussianPropertyInitializer(7.0f, 0.0f));
  // Slot of the particle-identifier property: the emitter's initialiser wins over the system's.
  const int32_t idIndex = s.ps.getParticleIDIndex();
  e->setPropertyInitializer(own.get(), idIndex);
  EXPECT_EQ(own->getRefCount(), 2);
  e->setPropertyInitializer(own.get(), idIndex);
  EXPECT_EQ(own->getRefCount(), 2);
  e->setNumToGenerate(4);
  EXPECT_EQ(step(e.get(), s.ps, 0.01), 4);
  for (int32_t i = 0; i < 4; ++i)
    EXPECT_EQ(*reinterpret_cast<const float*>(s.ps.getPropertyValueAt(idIndex, i)), 7.0f);
  // Event 3 announces births: the four particles of one step arrive as a single notification.
  const auto births = heard->of(3);
  ASSERT_EQ(births.size(), 1u);
  EXPECT_EQ(births[0].count, 4);
  e->setPropertyInitializer(nullptr, idIndex);
  EXPECT_EQ(own->getRefCount(), 1);
}

TEST(PsEmitter, IdenticallyBuiltEmittersDrawIdenticalParticles) {
  System a(200);
  System b(200);
  KySmartPtr<KyDiscEmitter> e1(new KyDiscEmitter);
  KySmartPtr<KyDiscEmitter> e2(new KyDiscEmitter);
  for (KyDiscEmitter* e : {e1.get(), e2.get()}) {
    e->setSpeedMeanAndDev(3.0, 0.5);
    e->setVelocityAngularSpread(0.4);
    e->setRate(1000.0f, 200.0f);
  }
  e1->emitInto(&a.ps);
  e2->emitInto(&b.ps);
  // The emitters take turns, so a generator shared between them would hand each one different
  // numbers and the comparison would fail.
  for (int i = 0; i < 10; ++i) {
    step(e1.get(), a.ps, 0.01);
    step(e2.get(), b.ps, 0.01);
  }
  ASSERT_EQ(a.ps.getParticleCount(), b.ps.getParticleCount());
  ASSERT_GT(a.ps.getParticleCount(), 50);
  for (int32_t i = 0; i < a.ps.getParticleCount(); ++i) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(KyPsTest::position(a.ps, i)[k], KyPsTest::position(b.ps, i)[k]);
      EXPECT_EQ(KyPsTest::velocity(a.ps, i)[k], KyPsTest::velocity(b.ps, i)[k]);
    }
  }
}

TEST(PsEmitter, HistoryPicksTheCandidateFarthestFromTheLastPositions) {
  // A twin without history making 10 particles per step draws exactly the 10 candidates that
  // the history emitter draws for its one particle of the same step.
  constexpr int kSteps = 12;
  // Both systems end exactly full. Nothing dies, so candidate c of step t sits at index 10 * t + c
  // of the twin.
  System a(kSteps);
  System b(10 * kSteps);
  KySmartPtr<KyRectangleEmitter> spaced(new KyRectangleEmitter);
  KySmartPtr<KyRectangleEmitter> twin(new KyRectangleEmitter);
  for (KyRectangleEmitter* e : {spaced.get(), twin.get()}) {
    e->setSize(2.0, 3.0);
    e->setSpeedMeanAndDev(1.0, 0.2);
  }
  spaced->setHistorySize(4, 10);
  spaced->setNumToGenerate(1);
  twin->setNumToGenerate(10);
  spaced->emitInto(&a.ps);
  twin->emitInto(&b.ps);
  std::vector<std::array<float, 3>> emitted;
  for (int t = 0; t < kSteps; ++t) {
    ASSERT_EQ(step(spaced.get(), a.ps, 0.01), 1);
    ASSERT_EQ(step(twin.get(), b.ps, 0.01), 10);
    // Replays the choice: find each candidate's distance to its nearest remembered position, then
    // keep the candidate for which it is largest. Squared distances rank the same.
    int best = -1;
    float bestDistance = -std::numeric_limits<float>::max();
    for (int c = 0; c < 10; ++c) {
      const float* cp = KyPsTest::position(b.ps, 10 * t + c);
      float nearest = std::numeric_limits<float>::max();
      const size_t from = emitted.size() > 4 ? emitted.size() - 4 : 0;
      for (size_t h = from; h < emitted.size(); ++h) {
        const float dx = cp[0] - emitted[h][0], dy = cp[1] - emitted[h][1], dz = cp[2] - emitted[h][2];
        nearest = std::min(nearest, dx * dx + dy * dy + dz * dz);
      }
      // The strict comparison lets the first of equal candidates win. At step 0 nothing is
      // remembered, so each one ties at the float maximum and candidate 0 stays.
      if (nearest > bestDistance) {
        bestDistance = nearest;
        best = c;
      }
    }
    if (t == 0) {
      EXPECT_EQ(best, 0);
    }
    const float* chosen = KyPsTest::position(b.ps, 10 * t + best);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(KyPsTest::position(a.ps, t)[k], chosen[k]) << "step " << t;
      EXPECT_EQ(KyPsTest::velocity(a.ps, t)[k], KyPsTest::velocity(b.ps, 10 * t + best)[k]) << "step " << t;
    }
    emitted.push_back({chosen[0], chosen[1], chosen[2]});
  }
  // The same size with other tries changes nothing.
  spaced->setHistorySize(4, 2);
  EXPECT_EQ(spaced->getHistoryTries(), 10);
}

TEST(PsEmitter, HistoryWithNoTriesStillDrawsOneCandidate) {
  System a(4);
  System b(4);
  KySmartPtr<OpenDisc> spaced(new OpenDisc);
  KySmartPtr<OpenDisc> plain(new OpenDisc);
  // Zero tries must act as one. With an empty history that single candidate has to equal the plain
  // emitter's first draw.
  spaced->setHistorySize(3, 0);
  spaced->emitInto(&a.ps);
  plain->emitInto(&b.ps);
  float p[3] = {-99.0f, -99.0f, -99.0f}, v[3] = {-99.0f, -99.0f, -99.0f};
  float q[3], w[3];
  // Charging both with the same step keeps their owed counts and generators level before the draw.
  spaced->updatePending(0.05);
  plain->updatePending(0.05);
  ASSERT_TRUE(spaced->getNewParticle(p, v));
  ASSERT_TRUE(plain->getNewParticle(q, w));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], q[k]);
  EXPECT_NEAR(spaced->getPendingValue(), plain->getPendingValue(), 0.0);
}

TEST(PsEmitter, FollowedFrameAndInheritedVelocities) {
  // Turned 90 degrees about z and moved by (1, 2, 3), column by column.
  double frame[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
  System a(50);
  System b(50);
  KySmartPtr<KyDiscEmitter> moved(new KyDiscEmitter);
  KySmartPtr<KyDiscEmitter> twin(new KyDiscEmitter);
  for (KyDiscEmitter* e : {moved.get(), twin.get()}) {
    e->setPosition(0.5f, -0.25f, 1.0f);
    e->setVelocity(0.1f, 0.2f, 0.3f);
    e->setSpeedMeanAndDev(2.0, 0.3);
    e->setVelocityAngularSpread(0.5);
    e->setNumToGenerate(5);
  }
  moved->emitInto(&a.ps);
  twin->emitInto(&b.ps);
  moved->followTransform(frame);
  step(moved.get(), a.ps, 0.01);
  step(twin.get(), b.ps, 0.01);
  // The twin has no frame yet and serves as the untransformed reference. The matrix maps (x, y, z)
  // to (-y + 1, x + 2, z + 3), so the centre (0.5, -0.25, 1) goes to (1.25, 2.5, 4).
  for (int32_t i = 0; i < 5; ++i) {
    const float* p = KyPsTest::position(b.ps, i);
    const float* v = KyPsTest::velocity(b.ps, i);
    const float* q = KyPsTest::position(a.ps, i);
    const float* w = KyPsTest::velocity(a.ps, i);
    EXPECT_NEAR(q[0], -p[1] + 1.0, 1e-6);
    EXPECT_NEAR(q[1], p[0] + 2.0, 1e-6);
    EXPECT_NEAR(q[2], p[2] + 3.0, 1e-6);
    // Velocities are turned but not shifted; the emitter's own (0.1, 0.2, 0.3) becomes (-0.2, 0.1,
    // 0.3).
    EXPECT_NEAR(w[0], -v[1], 1e-6);
    EXPECT_NEAR(w[1], v[0], 1e-6);
    EXPECT_NEAR(w[2], v[2], 1e-6);
  }
  // A linear body velocity (0, 0, 2) at factor 0.5 adds (0, 0, 1).
  const double linear[3] = {0.0, 0.0, 2.0};
  moved->inheritVelocities(linear, nullptr, 0.5f);
  // From here on the twin follows the same frame, leaving the inherited velocity as the sole
  // difference.
  twin->followTransform(frame);
  const int32_t first = a.ps.getParticleCount();
  step(moved.get(), a.ps, 0.01);
  step(twin.get(), b.ps, 0.01);
  for (int32_t i = first; i < first + 5; ++i) {
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(KyPsTest::velocity(a.ps, i)[k], KyPsTest::velocity(b.ps, i)[k] + (k == 2 ? 1.0f : 0.0f), 1e-6);
  }
  // Spinning at (0, 0, 1) adds w x (p0 - t), taken at the step's first particle, to every particle.
  const double angular[3] = {0.0, 0.0, 1.0};
  moved->inheritVelocities(nullptr, angular, 1.0f);
  const int32_t next = a.ps.getParticleCount();
  step(moved.get(), a.ps, 0.01);
  step(twin.get(), b.ps, 0.01);
  const float* p0 = KyPsTest::position(a.ps, next);
  // The arm runs from the frame's origin (1, 2, 3) to the particle; crossing (0, 0, 1) with it
  // gives (-d[1], d[0], 0).
  const double d[3] = {p0[0] - 1.0, p0[1] - 2.0, p0[2] - 3.0};
  const double spin[3] = {-d[1], d[0], 0.0};
  for (int32_t i = next; i < next + 5; ++i) {
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(KyPsTest::velocity(a.ps, i)[k], KyPsTest::velocity(b.ps, i)[k] + spin[k], 1e-6);
  }
  // Factor 0 adds nothing at all.
  moved->inheritVelocities(linear, angular, 0.0f);
  const int32_t last = a.ps.getParticleCount();
  step(moved.get(), a.ps, 0.01);
  step(twin.get(), b.ps, 0.01);
  for (int32_t i = last; i < last + 5; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(KyPsTest::velocity(a.ps, i)[k], KyPsTest::velocity(b.ps, i)[k]);
}

TEST(PsEmitter, IndexListEmissionMakesPerParticleCountsAroundTheSources) {
  System source(10);
  KyPsTest::addParticles(source.ps, 5, 10.0, 4.0);
  System target(20);
  KySmartPtr<OpenDisc> e(new OpenDisc);
  e->setRadius(0.0);
  e->setNormal(0.0, 0.0, 1.0);
  e->setSpeedMeanAndDev(1.0, 0.0);
  e->emitInto(&target.ps);
  e->setNumToGenerate(2);
  int32_t listed[] = {4, 0, 2};
  // Nothing owed: nothing made.
  e->listen(0, &source.ps, listed, 3, 0, nullptr);
  EXPECT_EQ(target.ps.getParticleCount(), 0);
  e->updatePending(0.01);  // owes 2
  // An empty list uses up nothing: the 2 owed remain for the next call.
  e->listen(0, &source.ps, listed, 0, 0, nullptr);
  EXPECT_EQ(target.ps.getParticleCount(), 0);
  // The sender supplies positions and velocities, while the children go into the emitter's own
  // system. The 2 owed apply to each listed particle, so three entries give 6.
  e->listen(0, &source.ps, listed, 3, 0, nullptr);
  ASSERT_EQ(target.ps.getParticleCount(), 6);
  EXPECT_EQ(e->getPendingValue(), 0.0);
  for (int32_t j = 0; j < 6; ++j) {
    // Children are stored in list order, two per entry: j = 0, 1 belong to particle 4, j = 2, 3 to
    // particle 0 and j = 4, 5 to particle 2.
    const int32_t src = listed[j / 2];
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(KyPsTest::position(target.ps, j)[k], KyPsTest::position(source.ps, src)[k]);
      const float expected = KyPsTest::velocity(source.ps, src)[k] + (k == 2 ? 1.0f : 0.0f);
      EXPECT_EQ(KyPsTest::velocity(target.ps, j)[k], expected);
    }
  }
}

TEST(PsEmitter, ClassIdentity) {
  // Held through the base class, so the answers must come from the object's own type. The number
  // 328 belongs to the sphere emitter, a sibling.
  KySmartPtr<KyPsEmitter> disc(new KyDiscEmitter);
  EXPECT_TRUE(disc->isOfClassType(325));
  EXPECT_TRUE(disc->isOfClassType(326));
  EXPECT_TRUE(disc->isOfClassType(331));
  EXPECT_FALSE(disc->isOfClassType(328));
  EXPECT_EQ(disc->getExactClassType(), 331);
  EXPECT_STREQ(disc->getClassName(), "KyDiscEmitter");
  EXPECT_TRUE(disc->listensTo(5));
  EXPECT_FALSE(disc->listensTo(6));
  EXPECT_EQ(disc->getEmitterType(), KyPsEmitter::kDisc);
}
