// The host edits a static part where parts sleep: a geometry added to the ground under a sleeping
// box, the ground moved up into it, a static wall put through it. Sleeping parts get no narrow
// phase against static ones, so only the edit can tell them: each must wake and be pushed out.
#include <gtest/gtest.h>

#include "Ky/Ky.h"
#include "sleep_scene.h"

namespace {

using sleep_scene::Case;
using sleep_scene::Scene;
using sleep_scene::Vec;

TEST(StaticEditsWake, AGeometryAddedToTheGroundUnderASleepingBoxLiftsIt) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    Scene s(c);
    Ky::KyPart* ground = s.ground();
    Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
    ASSERT_TRUE(s.sleepAll({box}));
    // A slab whose top is 1 cm above the floor, under the whole box.
    auto* slab = new Ky::KyCollisionGeometry(new Ky::KyBox(3 * c.size, 3 * c.size, 0.2), s.material.get());
    Ky::KyTransform at;
    at.setTranslation(Vec(0, 0, 0.01 - 0.1));
    slab->setTransformRelative(at);
    ground->addCollisionGeometry(slab);
    s.step(s.steps(1.0));
    EXPECT_NEAR(box->getPosition().z, 0.5 * c.size + 0.01, 2e-3);
  }
}

// The host asks what the slab touches before stepping: the query takes the broad phase's new
// pairs at once, and the sleeper must still wake.
TEST(StaticEditsWake, AQueryBetweenTheEditAndTheStepStillLetsTheSleeperWake) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    Scene s(c);
    Ky::KyPart* ground = s.ground();
    Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
    ASSERT_TRUE(s.sleepAll({box}));
    auto* slab = new Ky::KyCollisionGeometry(new Ky::KyBox(3 * c.size, 3 * c.size, 0.2), s.material.get());
    Ky::KyTransform at;
    at.setTranslation(Vec(0, 0, 0.01 - 0.1));
    slab->setTransformRelative(at);
    ground->addCollisionGeometry(slab);
    EXPECT_TRUE(Ky::KyIntersect::intersect(slab, nullptr, true));
    s.step(s.steps(1.0));
    EXPECT_NEAR(box->getPosition().z, 0.5 * c.size + 0.01, 2e-3);
  }
}

TEST(StaticEditsWake, AStaticPartMovedIntoASleepingBoxPushesItOut) {
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    Scene s(c);
    s.ground();
    Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
    // A static step beside the box, far from it, then put 1 cm under its corner.
    auto* step = new Ky::KyPart(1.0);
    step->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(c.size, c.size, 0.2), s.material.get()));
    step->setControl(Ky::KyPart::kStatic);
    step->setPosition(5 * c.size + 5, 0, 0.01 - 0.1);
    s.universe->addPart(step);
    ASSERT_TRUE(s.sleepAll({box}));
    step->setPosition(0, 0, 0.01 - 0.1);
    s.step(s.steps(1.0));
    EXPECT_NEAR(box->getPosition().z, 0.5 * c.size + 0.01, 2e-3);
  }
}

// The ground's slab moved by its own placement on the static part, not the part: lifted 1 cm into
// the sleeping box, it pushes it up; drawn 0.3 sizes down from under it, it lets the box fall.
TEST(StaticEditsWake, AGroundGeometryMovedOnItsPartMovesTheSleepingBoxOnIt) {
  for (const Case& c : sleep_scene::grid())
    for (double by : {0.01, -0.3 * c.size}) {
      SCOPED_TRACE(testing::PrintToString(c));
      SCOPED_TRACE(by);
      Scene s(c);
      auto* floor = new Ky::KyPart(1.0);
      auto* slab = new Ky::KyCollisionGeometry(new Ky::KyBox(3 * c.size, 3 * c.size, 0.2), s.material.get());
      floor->addCollisionGeometry(slab);
      floor->setControl(Ky::KyPart::kStatic);
      floor->setPosition(0, 0, -0.1);
      s.universe->addPart(floor);
      Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
      ASSERT_TRUE(s.sleepAll({box}));
      Ky::KyTransform at;
      at.setTranslation(Vec(0, 0, by));
      slab->setTransformRelative(at);
      s.step(s.steps(2.0));  // the 10 m box falls 3 m and settles
      EXPECT_NEAR(box->getPosition().z, 0.5 * c.size + by, 2e-3);
    }
}

// The ground's box resized under a sleeping box: shrunk away from under it, the box falls to the
// floor below; grown 1 cm up into it, it pushes the box up.
TEST(StaticEditsWake, AGroundBoxResizedUnderASleepingBoxMovesIt) {
  for (const Case& c : sleep_scene::grid())
    for (const bool shrink : {true, false}) {
      SCOPED_TRACE(testing::PrintToString(c));
      SCOPED_TRACE(shrink ? "shrunk" : "grown");
      Scene s(c);
      s.ground();
      // A static block 0.2 high on the floor, the box on it, off its centre so a shrunk block
      // leaves it over nothing.
      auto* shape = new Ky::KyBox(3 * c.size, 3 * c.size, 0.2);
      auto* block = new Ky::KyPart(1.0);
      block->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, s.material.get()));
      block->setControl(Ky::KyPart::kStatic);
      block->setPosition(0, 0, 0.1);
      s.universe->addPart(block);
      Ky::KyPart* box = s.box(Vec(c.size, 0, 0.2 + 0.5 * c.size));
      ASSERT_TRUE(s.sleepAll({box}));
      if (shrink) {
        shape->setDimensions(0.2 * c.size, 0.2 * c.size, 0.2);
      } else {
        shape->setDimensions(3 * c.size, 3 * c.size, 0.22);
      }
      s.step(s.steps(2.0));
      EXPECT_NEAR(box->getPosition().z, shrink ? 0.5 * c.size : 0.21 + 0.5 * c.size, 2e-3);
    }
}

}  // namespace
