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

// Each scene over depths 2 and 3, boxes and balls, steps of 1/60 and 1/240 s.
struct Case {
  int depth;
  bool balls;
  double h;
};
std::vector<Case> cases() {
  std::vector<Case> out;
  for (int depth : {2, 3})
    for (bool balls : {false, true})
      for (double h : {1.0 / 60.0, 1.0 / 240.0}) out.push_back({depth, balls, h});
  return out;
}

class NestedRules : public ::testing::Test {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }
  void start(const Case& c) {
    universe = KyTest::startFrameWithUniverse(c.h);
    universe->setGravity(0.0, 0.0, 0.0);
    balls = c.balls;
    h = c.h;
  }

  // A unit box (or a ball of unit diameter) at x, not yet in the universe.
  KyPart* box(double x) const {
    auto* p = new KyPart(1.0);
    p->addCollisionGeometry(new Ky::KyCollisionGeometry(balls ? static_cast<Ky::KyGeometry*>(new Ky::KySphere(0.5))
                                                              : new Ky::KyBox(1.0, 1.0, 1.0)));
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
  // Steps for that many seconds.
  void run(double seconds) { KyTest::runSteps(static_cast<int>(std::lround(seconds / h))); }
  // Whether the two shapes, overlapping by half their size at the start, pushed each other apart.
  static bool pushedApart(const KyPart* a, const KyPart* b) {
    return std::fabs(b->getPosition().x - a->getPosition().x) > 0.5 + 1e-3;
  }

  Ky::KyUniverse* universe = nullptr;
  bool balls = false;
  double h = 1.0 / 60.0;
};

::testing::Message describe(const Case& c) {
  return ::testing::Message() << "depth " << c.depth << (c.balls ? ", balls" : ", boxes") << ", step 1/"
                              << std::lround(1.0 / c.h);
}

// A machine of self-collide off; its own box and a box of an assembly `depth` levels below it
// overlap. The lower assembly joins its parent after the machine's rules were made.
TEST_F(NestedRules, AMemberThatJoinsBelowLaterIsKeptApart) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(describe(c));
    start(c);
    auto* machine = new KyAssembly();
    KyAssembly* parent = chainBelow(machine, c.depth - 1);
    machine->setSelfCollide(false);
    KyPart* a = box(0.0);
    machine->addPart(a);
    universe->addAssembly(machine);
    run(0.05);
    auto* late = new KyAssembly();
    KyPart* b = box(0.5);
    late->addPart(b);
    parent->addSubAssembly(late);
    run(0.35);
    EXPECT_FALSE(pushedApart(a, b)) << "b at " << b->getPosition().x;
  }
}

// The same two boxes, first both in the machine; then the lower assembly leaves its parent and
// stands alone in the universe: from then on the boxes collide.
TEST_F(NestedRules, AMemberThatLeavesFromBelowCollidesAgain) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(describe(c));
    start(c);
    auto* machine = new KyAssembly();
    KyAssembly* lower = chainBelow(machine, c.depth);
    machine->setSelfCollide(false);
    KyPart* a = box(0.0);
    KyPart* b = box(0.5);
    machine->addPart(a);
    lower->addPart(b);
    universe->addAssembly(machine);
    run(0.1);
    ASSERT_FALSE(pushedApart(a, b));
    KyAssembly* parent = lower->getParentAssembly();
    parent->removeSubAssembly(lower);
    universe->addAssembly(lower);
    run(0.35);
    EXPECT_TRUE(pushedApart(a, b)) << "b at " << b->getPosition().x;
  }
}

}  // namespace
