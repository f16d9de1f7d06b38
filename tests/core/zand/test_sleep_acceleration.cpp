// What the sleep test reads as a body's acceleration, through the world step: a body that its
// forces turn one way a step and back the next, as contacts rock a resting box, goes nowhere
// and falls asleep; one under a steady force a little over the threshold, passing through rest,
// stays awake.
#include <gtest/gtest.h>

#include <cmath>

#include "test_step_fixture.h"

namespace {

using StepTest::StepWorld;

class SleepAcceleration : public StepWorld {};

struct Drive {
  const char* name;
  bool angular;
  bool alternating;  // the force's sign flips every step
  double scale;      // the acceleration, in thresholds
};

TEST_F(SleepAcceleration, RockingSleepsAndSteadyAccelerationThroughRestStaysAwake) {
  const Drive drives[] = {{"rocked", false, true, 3.0},
                          {"rocked about an axis", true, true, 3.0},
                          {"pushed", false, false, 1.2},
                          {"twisted", true, false, 1.2}};
  for (const Drive& d : drives) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const double mass : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(testing::Message() << d.name << ", h 1/" << std::lround(1.0 / h) << ", " << mass << " kg");
        ZandBody* b = makeMassBody(mass, 0.4 * mass, 0.0, 0.0, 0.0);
        const int axis = d.angular ? 4 : 0;
        const double threshold = b->sleepThresholds[d.angular ? 3 : 2];
        const double speedThreshold = b->sleepThresholds[d.angular ? 1 : 0];
        const double inertia = d.angular ? 0.4 * mass : mass;
        const double a = d.scale * threshold;
        // A steady drive starts against its force, so that over the run the body slows to rest
        // and speeds up again without ever reaching its speed threshold.
        const int rounds = 20;
        if (!d.alternating) b->solver.velocity[axis] = -0.5 * a * rounds * h;
        ASSERT_LT(a * (d.alternating ? 1 : rounds) * h, speedThreshold);
        int asleepAt = 0;
        for (int n = 1; n <= rounds && asleepAt == 0; ++n) {
          b->solver.externalForce[axis] += (d.alternating && n % 2 == 0 ? -1.0 : 1.0) * inertia * a;
          round(h);
          if (b->stillCounter == -1) asleepAt = n;
        }
        if (d.alternating) {
          // Woken bodies count as moving for ten preparations: asleep in the round after.
          EXPECT_GT(asleepAt, 0);
          EXPECT_LE(asleepAt, b->minimumAwakeSteps + 2);
        } else {
          EXPECT_EQ(asleepAt, 0);
        }
        ZandBodySleep(b, 0);
      }
    }
  }
}

}  // namespace
