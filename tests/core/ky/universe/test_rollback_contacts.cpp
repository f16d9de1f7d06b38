// Contacts after a rollback: restoring a saved universe leaves the contacts of the restored
// positions, so the steps after a restore follow those after the save.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/universe/KyUniverseState.h"
#include "KyFrameFixture.h"

namespace {

using Vec = KyMath::Vector3T<double>;

// A 0.5 m box of 1 kg dropped from z 1 onto a static slab whose top is at z 0.
class RollbackContacts : public ::testing::Test {
 protected:
  void SetUp() override {
    universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
    frame = Ky::KyFrame::instance();
    universe->setEarthGravity();
    auto* ground = new Ky::KyPart(1.0);
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(10.0, 10.0, 1.0)));
    ground->setControl(Ky::KyPart::kStatic);
    ground->setPosition(0, 0, -0.5);
    universe->addPart(ground);
    box = new Ky::KyPart(1.0);
    box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
    box->resetInertiaAndCOMFromCollisionGeometry();
    box->setPosition(0, 0, 1.0);
    universe->addPart(box);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  void steps(int n) {
    for (int k = 0; k < n; ++k) frame->step();
  }
  std::vector<double> heights(int n) {
    std::vector<double> z;
    for (int k = 0; k < n; ++k) {
      frame->step();
      z.push_back(box->getPosition().z);
    }
    return z;
  }
  // Saves, records the heights that follow, runs `away` steps more (after `move`), restores and
  // checks the same heights follow again.
  enum Wake { kAsleep, kAwake };
  // Saves, records the heights of the next `recorded` steps, runs `away` steps more after `move`,
  // restores, and checks the same heights follow again and the box then rests on the ground.
  template <typename Move>
  void rollBack(int recorded, int away, Wake atRestore, Move move) {
    std::unique_ptr<Ky::KyUniverseState> state(universe->createState());
    const std::vector<double> expected = heights(recorded);
    move();
    steps(away);
    ASSERT_EQ(box->isDynamicsAwake(), atRestore == kAwake);
    ASSERT_TRUE(universe->restoreState(state.get()));
    const std::vector<double> again = heights(recorded);
    for (size_t k = 0; k < expected.size(); ++k) ASSERT_NEAR(again[k], expected[k], 1e-3) << "step " << k;
    steps(90);
    EXPECT_NEAR(box->getPosition().z, 0.25, 0.01);
  }

  Ky::KyUniverse* universe = nullptr;
  Ky::KyFrame* frame = nullptr;
  Ky::KyPart* box = nullptr;
};

// Saved while falling, restored after it landed and fell asleep: it falls again and lands.
TEST_F(RollbackContacts, ABoxRestoredAboveTheGroundFromSleepFallsAgain) {
  steps(10);
  rollBack(90, 600, kAsleep, [&] {});
}

TEST_F(RollbackContacts, ABoxRestoredAboveTheGroundWhileAwakeFallsAgain) {
  steps(10);
  rollBack(25, 0, kAwake, [&] {});  // restored right after it landed, still awake
}

// Saved at rest on the ground, restored while lifted clear of it: it rests again at once.
TEST_F(RollbackContacts, ABoxRestoredOntoTheGroundFromTheAirRestsThere) {
  steps(120);
  rollBack(60, 3, kAwake, [&] {
    box->setPosition(0, 0, 3.0);
    box->setLinearVelocity(Vec(0, 0, 0));
  });
}

}  // namespace
