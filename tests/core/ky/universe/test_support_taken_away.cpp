// The host takes away what a resting part stands on: the ground's collision turned off, the ground
// or its geometry removed, a rule against the pair, or the part's own contacts turned into a touch
// sensor. Whether it happens the step before the part would have fallen asleep or after it slept,
// the part falls freely from there.
#include <gtest/gtest.h>

#include "Ky/Ky.h"
#include "sleep_scene.h"

namespace {

using sleep_scene::Case;
using sleep_scene::Scene;
using sleep_scene::Vec;

enum class Way { kGroundCollisionOff, kGroundRemoved, kGroundGeometryRemoved, kRuleAgainstThePair, kPartBecomesASensor };
constexpr Way kWays[] = {Way::kGroundCollisionOff, Way::kGroundRemoved, Way::kGroundGeometryRemoved,
                         Way::kRuleAgainstThePair, Way::kPartBecomesASensor};

const char* name(Way w) {
  switch (w) {
    case Way::kGroundCollisionOff: return "ground collision off";
    case Way::kGroundRemoved: return "ground removed";
    case Way::kGroundGeometryRemoved: return "ground geometry removed";
    case Way::kRuleAgainstThePair: return "rule against the pair";
    case Way::kPartBecomesASensor: return "part becomes a sensor";
  }
  return "";
}

Ky::KyCollisionGeometry* geometryOf(Ky::KyPart* part) { return *part->getCollisionGeometries().begin(); }

// A box or a ball resting on the ground; -1 when it does not sleep within 3 s.
struct Rest {
  Scene scene;
  Ky::KyPart* ground;
  Ky::KyPart* part;
  Rest(const Case& c, bool ball) : scene(c), ground(scene.ground()) {
    const Vec at(0, 0, 0.5 * c.size);
    part = ball ? scene.ball(at) : scene.box(at);
  }
};

int stepsToSleep(const Case& c, bool ball) {
  Rest r(c, ball);
  for (int k = 0; k < r.scene.steps(3.0); ++k) {
    if (!r.part->isDynamicsAwake()) return k;
    r.scene.step();
  }
  return -1;
}

TEST(SupportTakenAway, ARestingPartFallsFreelyWhateverStepTheSupportGoes) {
  for (const Case& c : sleep_scene::grid())
    for (const bool ball : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(c) + (ball ? " ball" : " box"));
      const int sleeps = stepsToSleep(c, ball);
      ASSERT_GT(sleeps, 2);
      for (int settle = sleeps - 1; settle <= sleeps; ++settle)
        for (const Way way : kWays) {
          SCOPED_TRACE(std::string(name(way)) + " after " + std::to_string(settle) + " steps, asleep at " +
                       std::to_string(sleeps));
          Rest r(c, ball);
          r.scene.step(settle);
          const double z0 = r.part->getPosition().z;
          if (way == Way::kGroundCollisionOff) geometryOf(r.ground)->enableCollision(false);
          if (way == Way::kGroundRemoved) delete r.scene.universe->removePart(r.ground);
          if (way == Way::kGroundGeometryRemoved) delete r.ground->removeCollisionGeometry(geometryOf(r.ground));
          if (way == Way::kRuleAgainstThePair)
            r.scene.universe->addCollisionRule(Ky::KyCollisionRule(geometryOf(r.part), geometryOf(r.ground), false, 0));
          if (way == Way::kPartBecomesASensor) {
            ASSERT_TRUE(geometryOf(r.part)->replaceResponseID(0, Ky::KyUniverse::kResponseSensorTouch));
          }
          const int n = r.scene.steps(0.25);
          r.scene.step(n);
          // Explicit in velocity, implicit in position: g h^2 n (n + 1) / 2 over n steps.
          const double fall = sleep_scene::kG * c.h * c.h * n * (n + 1) / 2;
          EXPECT_NEAR(z0 - r.part->getPosition().z, fall, 0.02 * fall);
          EXPECT_TRUE(r.part->isDynamicsAwake());
        }
    }
}

}  // namespace
