// An assembly that keeps its members apart does so for sub-assemblies at every depth, also for
// those that join or leave a sub-assembly after its rules reached the universe: two overlapping
// boxes in free space stay put while the rules hold them apart and are pushed apart otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

using Ky::KyAssembly;
using Ky::KyPart;

class NestedRules : public ::testing::Test {
 protected:
  void SetUp() override {
    universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
    universe->setGravity(0.0, 0.0, 0.0);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  // A unit box at x, not yet in the universe.
  static KyPart* box(double x) {
    auto* p = new KyPart(1.0);
    p->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0)));
    p->resetInertiaAndCOMFromCollisionGeometry();
    p->setLinearVelocityDamping(0.0);
    p->setAngularVelocityDamping(0.0);
    p->setPosition(x, 0.0, 5.0);
    return p;
  }
  // A chain of `depth` assemblies below top, each the only sub-assembly of the one above; the
  // deepest is returned.
  static KyAssembly* chainBelow(KyAssembly* top, int depth) {
    KyAssembly* a = top;
    for (int i = 0; i < depth; ++i) {
      auto* s = new KyAssembly();
      a->addSubAssembly(s);
      a = s;
    }
    return a;
  }
  void step(int n) { KyTest::runSteps(n); }
  // Whether the two boxes, overlapping by half a box at the start, pushed each other apart.
  static bool pushedApart(const KyPart* a, const KyPart* b) {
    return std::fabs(b->getPosition().x - a->getPosition().x) > 0.5 + 1e-3;
  }

  Ky::KyUniverse* universe = nullptr;
};

// A machine of self-collide off; its own box and a box of an assembly `depth` levels below it
// overlap. The lower assembly joins its parent after the machine's rules were made.
TEST_F(NestedRules, AMemberThatJoinsBelowLaterIsKeptApart) {
  for (int depth : {2, 3}) {
    SCOPED_TRACE(::testing::Message() << "depth " << depth);
    auto* machine = new KyAssembly();
    KyAssembly* parent = chainBelow(machine, depth - 1);
    machine->setSelfCollide(false);
    KyPart* a = box(0.0);
    machine->addPart(a);
    universe->addAssembly(machine);
    step(2);
    auto* late = new KyAssembly();
    KyPart* b = box(0.5);
    late->addPart(b);
    parent->addSubAssembly(late);
    step(20);
    EXPECT_FALSE(pushedApart(a, b)) << "b at " << b->getPosition().x;
    universe->removeAssembly(machine);
    delete machine;
  }
}

// The same two boxes, first both in the machine; then the lower assembly leaves its parent and
// stands alone in the universe: from then on the boxes collide.
TEST_F(NestedRules, AMemberThatLeavesFromBelowCollidesAgain) {
  for (int depth : {2, 3}) {
    SCOPED_TRACE(::testing::Message() << "depth " << depth);
    auto* machine = new KyAssembly();
    KyAssembly* lower = chainBelow(machine, depth);
    machine->setSelfCollide(false);
    KyPart* a = box(0.0);
    KyPart* b = box(0.5);
    machine->addPart(a);
    lower->addPart(b);
    universe->addAssembly(machine);
    step(5);
    ASSERT_FALSE(pushedApart(a, b));
    KyAssembly* parent = lower->getParentAssembly();
    parent->removeSubAssembly(lower);
    universe->addAssembly(lower);
    step(20);
    EXPECT_TRUE(pushedApart(a, b)) << "b at " << b->getPosition().x;
    universe->removeAssembly(lower);
    delete lower;
    universe->removeAssembly(machine);
    delete machine;
  }
}

}  // namespace
