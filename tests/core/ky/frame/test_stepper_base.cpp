// The stepper base: priorities, the phase drivers and their timings.
#include <gtest/gtest.h>

#include "Ky/frame/KyStepperBase.h"

namespace {

using Timings = Ky::KyStepperBase::Timings;

// A minimal concrete stepper for the public phase drivers. Two phases burn a known minimum of time
// so that their timings can be bounded from below, and the phases that take a step size record it
// to show it was forwarded.
class Spinning : public Ky::KyStepperBase {
 public:
  Spinning() = default;
  explicit Spinning(int priority) : Ky::KyStepperBase(priority) {}
  const char* getClassName() const override { return "Spinning"; }
  double lastDt = 0.0;

 protected:
  void preUpdateImpl() override { spin(); }
  void detectCollisionsImpl(double dt) override { lastDt = dt, spin(); }
  void advanceKinematicsImpl(double dt) override { lastDt = dt; }
  void solveDynamicsImpl(double dt) override { lastDt = dt; }
  void revertDynamicsImpl() override {}
  void advanceDynamicsImpl(double dt) override { lastDt = dt; }
  void postUpdateImpl() override {}

 private:
  // Busy-waits on the same timer class, so each call lasts at least 1e-4 by that clock.
  static void spin() {
    const double start = Ky::KyTimer::now();
    while (Ky::KyTimer::now() - start < 1e-4) {
    }
  }
};

// Each field has its own value, so a field that is skipped or mixed up shows in the results;
// together they make 28.
Timings sample() {
  Timings t;
  t.preUpdateTime = 1;
  t.detectCollisionsTime = 2;
  t.advanceKinematicsTime = 3;
  t.solveDynamicsTime = 4;
  t.revertDynamicsTime = 5;
  t.advanceDynamicsTime = 6;
  t.postUpdateTime = 7;
  return t;
}

TEST(KyStepperBase, PriorityAndIdentity) {
  EXPECT_EQ(Spinning().getPriority(), 5);
  EXPECT_EQ(Spinning(1).getPriority(), 1);
  Spinning s;
  EXPECT_TRUE(s.isOfClassType(261));
  EXPECT_TRUE(s.isOfClassType(Ky::KyBase::getStaticClassType()));
  EXPECT_EQ(s.getExactClassType(), 261);
}

TEST(KyStepperBase, DriversForwardTheirStepAndAddUpTheirTime) {
  Spinning s;
  s.preUpdate();
  for (int i = 0; i < 3; ++i) s.detectCollisions(0.25);
  EXPECT_EQ(s.lastDt, 0.25);
  // A negative step must arrive unchanged, neither clamped nor made positive.
  s.solveDynamics(-0.5);
  EXPECT_EQ(s.lastDt, -0.5);
  const Timings& t = s.getTimings();
  EXPECT_GE(t.detectCollisionsTime, 3e-4);  // three runs add up
  EXPECT_GE(t.preUpdateTime, 1e-4);
  EXPECT_EQ(t.revertDynamicsTime, 0.0);
  s.preUpdate();  // a new step starts from zero
  EXPECT_EQ(s.getTimings().detectCollisionsTime, 0.0);
}

TEST(KyStepperBase, TimingsArithmetic) {
  Timings a = sample();
  EXPECT_EQ(a.getTotal(), 28.0);
  // Taken before the next line changes a. Adding a to itself must double each field just as the
  // product does: 7 becomes 14 and the total 56.
  const Timings doubled = a * 2.0;
  a += a;
  for (const Timings& t : {doubled, a}) {
    EXPECT_EQ(t.preUpdateTime, 2.0);
    EXPECT_EQ(t.postUpdateTime, 14.0);
    EXPECT_EQ(t.getTotal(), 56.0);
  }
  Timings b = sample();
  b *= 0.5;
  EXPECT_EQ(b.solveDynamicsTime, 2.0);
  // The fresh sample has 5 and the halved one 2.5, which makes 7.5; these values are exact in
  // binary, so equality can be tested.
  EXPECT_EQ((sample() + b).revertDynamicsTime, 7.5);
  EXPECT_EQ(Timings().getTotal(), 0.0);
}

}  // namespace
