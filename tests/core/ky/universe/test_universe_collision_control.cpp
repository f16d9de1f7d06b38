// The universe's collision control: rules applied lazily at the collision phase, pair switches,
// the part-part request table, contact buffers, threading switches and proximity queries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "universe/KyUniverseTestHooks.h"
#include "Ky/parts/KyAssembly.h"
#include "Ky/universe/KyCollisionRule.h"
#include "Ky/universe/KyCollisionRuleContainer.h"
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/contacts/KyDynamicsContactInput.h"
#include "KyHeapCount.h"
#include "../fixtures/contact_scene.h"

namespace {

using Ky::KyCollisionGeometry;
using Ky::KyCollisionRule;
using Ky::KyPart;
using Ky::KyUniverse;

class RuleScene : public KyTest::ContactScene {};

// Four boxes far apart in a weightless universe over the ground, so that every pair state is
// only what the switches and rules made it.
class CollisionControl : public KyTest::ContactScene {
 protected:
  KyPart* A = nullptr;
  KyPart* B = nullptr;
  KyPart* C = nullptr;
  KyPart* D = nullptr;
  KyCollisionGeometry* gA = nullptr;
  KyCollisionGeometry* gB = nullptr;
  KyCollisionGeometry* gC = nullptr;
  KyCollisionGeometry* gD = nullptr;

  void SetUp() override {
    ContactScene::SetUp();
    universe->setGravity(0.0, 0.0, 0.0);
    A = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 10.0, &gA);
    B = body(new Ky::KyBox(1, 1, 1), 1.0, 5.0, 0.0, 10.0, &gB);
    C = body(new Ky::KyBox(1, 1, 1), 1.0, 10.0, 0.0, 10.0, &gC);
    D = body(new Ky::KyBox(1, 1, 1), 1.0, 15.0, 0.0, 10.0, &gD);
  }
  static bool on(KyCollisionGeometry* a, KyCollisionGeometry* b) { return KyUniverse::getPairIntersectEnabled(a, b); }
};

TEST(KyUniverseCollisionRules, IdsCountFromOneAndRulesStayInPrecedenceOrder) {
  KyUniverse universe(20, 20, nullptr);
  // Real parts: the universe watches the parts its rules name.
  std::unique_ptr<KyPart> ownP(new KyPart(1.0)), ownQ(new KyPart(1.0));
  KyPart* p = ownP.get();
  KyPart* q = ownQ.get();
  const KyCollisionRule first(p, q, false, 10000);
  const KyCollisionRule second(p, q, true, 10000);  // equal in order to the first
  const KyCollisionRule high(p, true, 20000);
  const std::vector<unsigned> ids = universe.addCollisionRules({first, second, high});
  EXPECT_EQ(ids, (std::vector<unsigned>{1, 2, 3}));
  const std::vector<KyCollisionRule>& rules = universe.getCollisionRules();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].ID(), 3u);
  EXPECT_EQ(rules[1].ID(), 1u);
  EXPECT_EQ(rules[2].ID(), 2u);
  // The caller's rule keeps no id.
  EXPECT_EQ(first.ID(), 0u);
  EXPECT_EQ(universe.addCollisionRule(first), 4u);
  universe.removeCollisionRule(99);
  EXPECT_EQ(universe.getCollisionRules().size(), 4u);
  universe.removeCollisionRules({4, 1});
  ASSERT_EQ(universe.getCollisionRules().size(), 2u);
  EXPECT_EQ(universe.getCollisionRules()[1].ID(), 2u);
  // An id given as a reference into the rule list itself.
  universe.removeCollisionRule(universe.getCollisionRules()[0].ID());
  ASSERT_EQ(universe.getCollisionRules().size(), 1u);
  universe.removeCollisionRules();
  EXPECT_TRUE(universe.getCollisionRules().empty());
  ownP.reset();
  ownQ.reset();
  Ky::KyFrame::release();
}

// Physics: a box dropped on the ground rests, unless a rule between it and the ground is in
// force from the first step; the rule's removal lets the pair collide again at the next phase.
TEST_F(RuleScene, RuleBetweenPartsLetsABoxFallThroughTheGround) {
  KyCollisionGeometry* g = nullptr;
  KyPart* box = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 0.5, &g);
  const unsigned id = universe->addCollisionRule(KyCollisionRule(box, ground, false, KyCollisionRule::PriorityPart));
  EXPECT_TRUE(KyUniverse::getPairIntersectEnabled(g, groundGeometry));
  step();
  EXPECT_FALSE(KyUniverse::getPairIntersectEnabled(g, groundGeometry));
  step(29);
  // Free fall from rest over 30 steps of the semi-implicit integrator.
  const double t = 30 * kH;
  EXPECT_NEAR(box->getPosition().z, 0.5 - 0.5 * kG * t * (t + kH), 1e-9);
  universe->removeCollisionRule(id);
  EXPECT_FALSE(KyUniverse::getPairIntersectEnabled(g, groundGeometry));
  step();
  EXPECT_TRUE(KyUniverse::getPairIntersectEnabled(g, groundGeometry));
}

TEST_F(RuleScene, WithoutRulesTheBoxRestsOnTheGround) {
  KyPart* box = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 0.5);
  step(60);
  EXPECT_NEAR(box->getPosition().z, 0.5, 0.01);
}

TEST_F(CollisionControl, FirstStepOnlyDisables) {
  // Switched off by the host before the first step; a rule on everything re-applies to every
  // geometry but must not switch it back on then.
  KyUniverse::disablePairIntersect(gC, gD);
  universe->addCollisionRule(KyCollisionRule(A, B, false, 0));
  universe->addCollisionRule(KyCollisionRule(C, true, 0));
  step();
  EXPECT_FALSE(on(gA, gB));
  EXPECT_FALSE(on(gC, gD));
  EXPECT_TRUE(on(gA, gC));
  // After the first step a re-application enables what no rule forbids.
  universe->addCollisionRule(KyCollisionRule(D, true, 0));
  step();
  EXPECT_TRUE(on(gC, gD));
  EXPECT_FALSE(on(gA, gB));
}

TEST_F(CollisionControl, ChangedPairRulesReapplyOnlyTheirGeometries) {
  step();
  KyUniverse::disablePairIntersect(gC, gD);
  const unsigned id = universe->addCollisionRule(KyCollisionRule(A, B, false, 0));
  // Nothing before the collision phase.
  EXPECT_TRUE(on(gA, gB));
  step();
  EXPECT_FALSE(on(gA, gB));
  EXPECT_FALSE(on(gC, gD));  // not concerned: left as the host set it
  // A removed pair rule re-evaluates its geometries only.
  universe->removeCollisionRule(id);
  step();
  EXPECT_TRUE(on(gA, gB));
  EXPECT_FALSE(on(gC, gD));
  // A rule of one target concerns everything.
  universe->addCollisionRule(KyCollisionRule(A, true, 0));
  step();
  EXPECT_TRUE(on(gC, gD));
}

TEST_F(CollisionControl, DeletingAGeometryDropsTheRulesThatNameIt) {
  const unsigned named = universe->addCollisionRule(KyCollisionRule(gA, gB, false, 0));
  const unsigned other = universe->addCollisionRule(KyCollisionRule(gC, gD, false, 0));
  step();
  const unsigned queued = universe->addCollisionRule(KyCollisionRule(gB, gA, true, 5));
  delete A;  // and its geometry, which the rules name
  A = nullptr;
  ASSERT_EQ(universe->getCollisionRules().size(), 1u);
  EXPECT_EQ(universe->getCollisionRules()[0].ID(), other);
  universe->removeCollisionRule(named);  // gone already: nothing happens
  universe->removeCollisionRule(queued);
  step();
  EXPECT_FALSE(on(gC, gD));
  EXPECT_TRUE(on(gB, gC));
}

TEST_F(CollisionControl, AGeometryDeletedAfterLeavingTheUniverseTakesItsRulesAlong) {
  universe->addCollisionRule(KyCollisionRule(gC, gD, false, 0));
  const unsigned other = universe->addCollisionRule(KyCollisionRule(gA, gB, false, 0));
  step();
  universe->removePart(C);
  EXPECT_EQ(universe->getCollisionRules().size(), 2u) << "a geometry that only left keeps its rules";
  delete C;
  C = nullptr;
  ASSERT_EQ(universe->getCollisionRules().size(), 1u);
  EXPECT_EQ(universe->getCollisionRules()[0].ID(), other);
  step();
  EXPECT_FALSE(on(gA, gB));
}

// A rule naming a part or an assembly goes with it: a new part at the freed address must not
// inherit it and fall through the ground.
TEST_F(RuleScene, DeletingAPartOrAnAssemblyDropsTheRulesThatNameIt) {
  for (const bool assembly : {false, true}) {
    SCOPED_TRACE(assembly ? "assembly" : "part");
    KyPart* p = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 5.0);
    Ky::KyAssembly* s = nullptr;
    if (assembly) {
      s = new Ky::KyAssembly;
      universe->addAssembly(s);
      s->addPart(p);
      universe->addCollisionRule(KyCollisionRule(s, ground, false, 5));
    } else {
      universe->addCollisionRule(KyCollisionRule(p, ground, false, 5));
    }
    step();
    if (assembly)
      delete s;  // and its part
    else
      delete p;
    EXPECT_TRUE(universe->getCollisionRules().empty());
    // The allocator hands freed blocks back: boxes over the ground, some at the freed address.
    std::vector<KyPart*> boxes;
    for (int i = 0; i < 4; ++i) {
      KyPart* b = body(new Ky::KyBox(1, 1, 1), 1.0, 3.0 * i, 10.0, 0.5);
      boxes.push_back(b);
      if (assembly) {
        auto* t = new Ky::KyAssembly;
        universe->addAssembly(t);
        t->addPart(b);
      }
    }
    step(60);
    for (KyPart* b : boxes) EXPECT_NEAR(b->getPosition().z, 0.5, 0.01);
    for (KyPart* b : boxes) {
      if (Ky::KyAssembly* t = b->getAssembly())
        delete t;
      else
        delete b;
    }
  }
}

// Only the object a target names at its own level counts: a geometry's rule records the
// geometry's assembly of the time, whose deletion leaves the rule (and the geometry) in place.
TEST_F(CollisionControl, AGeometryRuleOutlivesTheAssemblyItsPartLeft) {
  auto* s = new Ky::KyAssembly;
  universe->addAssembly(s);
  s->addPart(A);
  const unsigned id = universe->addCollisionRule(KyCollisionRule(gA, gB, false, 0));
  universe->addCollisionRule(KyCollisionRule(A, gC, false, 0));
  universe->addCollisionRule(KyCollisionRule(s, gD, false, 0));
  ASSERT_EQ(universe->getCollisionRules().size(), 3u);
  step();
  s->removePart(A);
  universe->addPart(A);
  delete s;
  ASSERT_EQ(universe->getCollisionRules().size(), 2u);
  step();
  EXPECT_FALSE(on(gA, gB));
  EXPECT_FALSE(on(gA, gC));
  delete A;
  A = nullptr;
  EXPECT_TRUE(universe->getCollisionRules().empty());
  universe->removeCollisionRule(id);  // gone already: nothing happens
  step();
  EXPECT_TRUE(on(gB, gC));
}

// An assembly's own rule naming a deleted part is not handed to the universe again when the
// assembly's rules change later.
TEST_F(CollisionControl, AnAssemblyRuleNamingADeletedPartIsNotHandedAgain) {
  auto* s = new Ky::KyAssembly;
  universe->addAssembly(s);
  s->appendCollisionRule(KyCollisionRule(A, gB, false, 0));
  step();
  ASSERT_EQ(universe->getCollisionRules().size(), 1u);
  delete A;
  A = nullptr;
  EXPECT_TRUE(universe->getCollisionRules().empty());
  EXPECT_TRUE(s->getCollisionRules().empty());
  s->appendCollisionRule(KyCollisionRule(gC, gD, false, 0));
  step();
  ASSERT_EQ(universe->getCollisionRules().size(), 1u);
  const KyCollisionRule& r = universe->getCollisionRules()[0];
  EXPECT_TRUE((r.first().geometry == gC && r.second().geometry == gD) ||
              (r.first().geometry == gD && r.second().geometry == gC));
  EXPECT_FALSE(on(gC, gD));
  EXPECT_TRUE(on(gB, gC));
  delete s;
}

TEST(KyUniverseCollisionRules, AUniverseDeletedFirstLeavesItsGeometriesUntouched) {
  Ky::KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  KyCollisionGeometry a(box.get()), b(box.get());
  {
    KyUniverse universe(20, 20, nullptr);
    universe.addCollisionRule(KyCollisionRule(&a, &b, false, 0));
  }
  SUCCEED();  // the geometries' deletion calls back into no universe
}

TEST_F(CollisionControl, HigherPriorityRuleDecides) {
  universe->addCollisionRule(KyCollisionRule(A, B, false, KyCollisionRule::PriorityPart));
  universe->addCollisionRule(KyCollisionRule(gA, gB, true, KyCollisionRule::PriorityAssembly));
  universe->addCollisionRule(KyCollisionRule(C, D, true, KyCollisionRule::PriorityPart));
  universe->addCollisionRule(KyCollisionRule(gC, gD, false, KyCollisionRule::PriorityPart));
  step();
  EXPECT_TRUE(on(gA, gB));
  // Equal priority: the geometry rule is the more specific.
  EXPECT_FALSE(on(gC, gD));
}

TEST_F(CollisionControl, SuspendChangeResumeReappliesAll) {
  step();
  universe->setCollisionRulesSuspended(true);
  EXPECT_TRUE(universe->isCollisionRulesSuspended());
  universe->addCollisionRule(KyCollisionRule(A, B, false, 0));
  step();
  EXPECT_TRUE(on(gA, gB));
  KyUniverse::disablePairIntersect(gC, gD);
  universe->setCollisionRulesSuspended(false);
  step();
  EXPECT_FALSE(on(gA, gB));
  EXPECT_TRUE(on(gC, gD));  // every geometry re-applied
}

TEST_F(CollisionControl, AGeometryThatChangesPartIsReapplied) {
  universe->addCollisionRule(KyCollisionRule(A, B, false, 0));
  step();
  EXPECT_FALSE(on(gA, gB));
  // gB moves to part C: the rule on A and B no longer decides its pair with gA.
  ASSERT_TRUE(C->addCollisionGeometry(gB));
  step();
  EXPECT_TRUE(on(gA, gB));
  // A geometry that no rule concerns loses its mark at once.
  universe->removeCollisionRules();
  step();
  gD->setDirtyFlag();
  EXPECT_FALSE(gD->hasDirtyFlag());
}

TEST_F(CollisionControl, APartAddedLaterFollowsTheRulesInForce) {
  auto* E = new KyPart(1.0);
  auto* gE = new KyCollisionGeometry(new Ky::KyBox(1, 1, 1));
  E->addCollisionGeometry(gE);
  E->setPosition(20.0, 0.0, 10.0);
  universe->addCollisionRule(KyCollisionRule(A, E, false, 0));
  step(2);
  universe->addPart(E);
  EXPECT_TRUE(on(gA, gE));
  step();
  EXPECT_FALSE(on(gA, gE));
  EXPECT_TRUE(on(gB, gE));
}

TEST_F(CollisionControl, RuleStepWithoutChangesAllocatesNothing) {
  universe->addCollisionRule(KyCollisionRule(A, B, false, 0));
  step(3);
  KyTest::MemoryApiCounter memory;
  EXPECT_EQ(KyTest::steadyHeapCalls([&] { step(5); }), 0u);
  EXPECT_EQ(memory.allocations(), 0u);
}

TEST_F(CollisionControl, PairSwitchesInEveryForm) {
  step();
  KyUniverse::disablePairIntersect(A, B);
  EXPECT_FALSE(on(gA, gB));
  KyUniverse::enablePairIntersect(A, B);
  EXPECT_TRUE(on(gA, gB));
  KyUniverse::disablePairIntersect(gA, C);
  EXPECT_FALSE(on(gA, gC));
  KyUniverse::enablePairIntersect(gA, C);
  EXPECT_TRUE(on(gA, gC));
  EXPECT_TRUE(KyUniverse::disablePairIntersect(gA, gD));
  EXPECT_FALSE(on(gA, gD));
  EXPECT_TRUE(KyUniverse::enablePairIntersect(gA, gD));
  // A part with itself, null and another universe's part do nothing.
  KyUniverse::disablePairIntersect(A, A);
  KyUniverse::disablePairIntersect(A, nullptr);
  KyPart loose(1.0);
  KyUniverse::disablePairIntersect(A, &loose);
  EXPECT_FALSE(KyUniverse::disablePairIntersect(gA, static_cast<KyCollisionGeometry*>(nullptr)));
  const int all = universe->getPairEnabledCount();
  EXPECT_GT(all, 0);
  KyUniverse::disablePairsWith(A);
  EXPECT_FALSE(on(gA, gB));
  EXPECT_FALSE(on(gA, groundGeometry));
  EXPECT_TRUE(on(gB, gC));
  KyUniverse::enablePairsWith(A);
  EXPECT_EQ(universe->getPairEnabledCount(), all);
  KyUniverse::disablePairsWith(gB);
  EXPECT_FALSE(on(gB, gC));
  KyUniverse::enablePairsWith(gB);
  // Non-dynamic parts: only pairs between them.
  C->setControl(KyPart::kStatic);
  universe->disableKinematicPairs();
  EXPECT_FALSE(on(gC, groundGeometry));
  EXPECT_TRUE(on(gA, gC));
  universe->enableKinematicPairs();
  EXPECT_TRUE(on(gC, groundGeometry));
  universe->disableAllPairs();
  EXPECT_EQ(universe->getPairEnabledCount(), 0);
  universe->enableAllPairs();
  EXPECT_EQ(universe->getPairEnabledCount(), all);
  // A geometry with collision off takes no part.
  gD->enableCollision(false);
  EXPECT_FALSE(KyUniverse::disablePairIntersect(gA, gD));
  EXPECT_FALSE(on(gA, gD));
}

TEST_F(CollisionControl, QueriesAnswerFalseForNullGeometries) {
  step();
  EXPECT_FALSE(KyUniverse::getPairIntersectEnabled(nullptr, gA));
  EXPECT_FALSE(KyUniverse::getPairIntersectEnabled(gA, nullptr));
  EXPECT_FALSE(universe->isPairNearby(static_cast<KyCollisionGeometry*>(nullptr), gA));
  EXPECT_FALSE(universe->isPairNearby(gA, static_cast<KyCollisionGeometry*>(nullptr)));
  EXPECT_FALSE(universe->isPairNearby(static_cast<KyPart*>(nullptr), A));
  Ky::KyCollisionGeometryPair out(reinterpret_cast<ZancModelPair*>(&out));
  EXPECT_FALSE(universe->getCollisionGeometryPair(nullptr, gA, out));
  EXPECT_EQ(out.getZancModelPair(), reinterpret_cast<ZancModelPair*>(&out));
  EXPECT_EQ(universe->getDynamicsContactInputOnPair(nullptr, gA).getFirstContact(), nullptr);
  EXPECT_EQ(universe->getDynamicsContactInputOnPair(gA, nullptr).getFirstContact(), nullptr);
}

TEST_F(RuleScene, ProximityAndContactsOfARestingBox) {
  KyCollisionGeometry* g = nullptr;
  KyCollisionGeometry* far = nullptr;
  KyPart* box = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 0.5, &g);
  KyPart* high = body(new Ky::KyBox(1, 1, 1), 1.0, 0.0, 0.0, 30.0, &far);
  high->setControl(KyPart::kStatic);
  step(3);
  EXPECT_TRUE(universe->isPairNearby(g, groundGeometry));
  EXPECT_TRUE(universe->isPairNearby(box, ground));
  EXPECT_FALSE(universe->isPairNearby(g, far));
  EXPECT_FALSE(universe->isPairNearby(box, high));
  Ky::KyCollisionGeometryPair pair;
  ASSERT_TRUE(universe->getCollisionGeometryPair(g, groundGeometry, pair));
  ASSERT_NE(pair.getZancModelPair(), nullptr);
  EXPECT_EQ(pair.getZancModelPair(), pairOf(g, groundGeometry));
  const Ky::KyDynamicsContactInput input = universe->getDynamicsContactInputOnPair(g, groundGeometry);
  ASSERT_NE(input.getFirstContact(), nullptr);
  EXPECT_EQ(input.getFirstContact(), chain(g, groundGeometry).front());
  ASSERT_TRUE(universe->getCollisionGeometryPair(g, far, pair));
  EXPECT_EQ(universe->getDynamicsContactInputOnPair(g, far).getFirstContact(), nullptr);
}

// Requests: every field that decides contact generation.
void expectSameRequest(const Ky::KyCollisionPairRequest* a, const Ky::KyCollisionPairRequest* b) {
  const ZancRequest* x = a->getZancRequest();
  const ZancRequest* y = b->getZancRequest();
  EXPECT_EQ(x->contactMaxCount, y->contactMaxCount);
  EXPECT_EQ(x->faceNormalsFirst, y->faceNormalsFirst);
  EXPECT_EQ(x->collinearThreshold, y->collinearThreshold);
  EXPECT_EQ(x->maxPenetrationFactor, y->maxPenetrationFactor);
  EXPECT_EQ(x->groupMaxCount, y->groupMaxCount);
  EXPECT_EQ(x->groupAngleCosineTolerance, y->groupAngleCosineTolerance);
  EXPECT_EQ(x->groupNormalMethod, y->groupNormalMethod);
  EXPECT_EQ(x->contactMatchingEpsilon, y->contactMatchingEpsilon);
  EXPECT_EQ(x->normalizeVolume, y->normalizeVolume);
}

class UniverseRequests : public KyTest::LogTest {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_F(UniverseRequests, NewIdCollidesWithEveryIdAsItsSource) {
  KyUniverse universe(20, 20, nullptr);
  const size_t n = universe.getPartPartCollisionRequestCount();
  ASSERT_GT(n, 1u);
  for (size_t i = 0; i < n; ++i) {
    Ky::KyCollisionPairRequest* r = universe.getPartPartCollisionPairRequest(static_cast<int>(i), 0);
    r->setContactMaxCount(static_cast<int32_t>(10 + i));
    r->setCollinearThreshold(0.01 * static_cast<double>(i + 1));
  }
  const int id = universe.getNewPartPartCollisionRequestID(0);
  EXPECT_EQ(id, static_cast<int>(n));
  EXPECT_EQ(universe.getPartPartCollisionRequestCount(), n + 1);
  for (int i = 0; i <= id; ++i) {
    SCOPED_TRACE(i);
    expectSameRequest(universe.getPartPartCollisionPairRequest(i, id), universe.getPartPartCollisionPairRequest(i, 0));
  }
  // Copies, not shared records.
  universe.getPartPartCollisionPairRequest(1, id)->setContactMaxCount(99);
  EXPECT_EQ(universe.getPartPartCollisionPairRequest(1, 0)->getContactMaxCount(), 11);
  // From an id beyond the table: the table grows to hold it.
  const int next = universe.getNewPartPartCollisionRequestID(id + 3);
  EXPECT_EQ(next, id + 1);
  EXPECT_GE(universe.getPartPartCollisionRequestCount(), static_cast<size_t>(id + 4));
}

TEST_F(UniverseRequests, NegativeSourceIdIsRefused) {
  KyUniverse universe(20, 20, nullptr);
  const size_t n = universe.getPartPartCollisionRequestCount();
  EXPECT_EQ(universe.getNewPartPartCollisionRequestID(-1), -1);
  EXPECT_EQ(universe.getPartPartCollisionRequestCount(), n);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyUniverse::getNewPartPartCollisionRequestID: invalid request id -1.\n"));
  EXPECT_FALSE(universe.setPartPartCollisionRequestCount(n));
  EXPECT_TRUE(universe.setPartPartCollisionRequestCount(n + 2));
  EXPECT_EQ(universe.getPartPartCollisionRequestCount(), n + 2);
}

TEST_F(UniverseRequests, ContactLimitOfAPairOfResponseIds) {
  KyUniverse universe(20, 20, nullptr);
  universe.getPartPartCollisionPairRequest(2, 7)->setContactMaxCount(9);
  EXPECT_EQ(KyUniverse::getPairContactMaxCount(&universe, 7, 2), 9);
  // Without a universe, or with a model that has no response id, the plain limit.
  EXPECT_EQ(KyUniverse::getPairContactMaxCount(nullptr, 7, 2), 4);
  const size_t n = universe.getPartPartCollisionRequestCount();
  EXPECT_EQ(KyUniverse::getPairContactMaxCount(&universe, -1, 2), 4);
  EXPECT_EQ(KyUniverse::getPairContactMaxCount(&universe, 2, -5), 4);
  EXPECT_EQ(universe.getPartPartCollisionRequestCount(), n);
}

TEST_F(UniverseRequests, ContactBufferSizeRefusesZeroAndSteps) {
  KyUniverse universe(20, 20, nullptr);
  const std::string message =
      "KyUniverse::setContactBufferSize: this should not be called during an update step with positive values.\n";
  unsigned size = 0;
  unsigned count = 0;
  universe.getContactBufferSize(size, count);
  universe.setContactBufferSize(0, 100);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, message));
  unsigned size2 = 0;
  unsigned count2 = 0;
  universe.getContactBufferSize(size2, count2);
  EXPECT_EQ(size2, size);
  EXPECT_EQ(count2, count);
  log.clear();
  Ky::KyUniverseSetSteppingForTest(&universe, true);
  universe.setContactBufferSize(64, 3);
  Ky::KyUniverseSetSteppingForTest(&universe, false);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, message));
  universe.getContactBufferSize(size2, count2);
  EXPECT_EQ(size2, size);
  universe.setContactBufferSize(64, 3);
  universe.getContactBufferSize(size2, count2);
  EXPECT_EQ(size2, 64u);
  EXPECT_EQ(count2, 3u);
}

TEST_F(UniverseRequests, SwitchesReadBackWhatWasSet) {
  KyUniverse universe(20, 20, nullptr);
  for (bool v : {true, false}) {
    SCOPED_TRACE(v);
    universe.setCollisionMultithreaded(v);
    EXPECT_EQ(universe.getCollisionMultithreaded(), v);
    EXPECT_EQ(universe.getCollisionIntersectMultithreaded(), v);
    EXPECT_EQ(universe.getCollisionBroadPhaseMultithreaded(), v);
    universe.setFluidInteractionMultithreaded(v);
    EXPECT_EQ(universe.getFluidInteractionMultithreaded(), v);
    universe.setDynamicsMultithreaded(v);
    EXPECT_EQ(universe.getDynamicsMultithreaded(), v);
    universe.enableContactSurfaceNormalization(v);
    EXPECT_EQ(universe.isContactSurfaceNormalizationEnabled(), v);
  }
  // Both threading flags make the collision switch.
  universe.setCollisionIntersectMultithreaded(true);
  EXPECT_FALSE(universe.getCollisionMultithreaded());
  universe.setCollisionBroadPhaseMultithreaded(true);
  EXPECT_TRUE(universe.getCollisionMultithreaded());
  EXPECT_NE(universe.getFluidInteractionStepper(), nullptr);
  universe.setAnimatedCollisionEnabledFlags(KyUniverse::kAnimatedCollisionAnimatedDynamic);
  EXPECT_EQ(universe.getAnimatedCollisionEnabledFlags(), KyUniverse::kAnimatedCollisionAnimatedDynamic);
  EXPECT_EQ(universe.getBridge()->getAnimatedCollisionEnabledFlags(), 2u);
}

}  // namespace

namespace {

// An owner of rules that hands them to a universe as an assembly does.
class RuleOwner : public Ky::KyCollisionRuleContainer {
 public:
  using KyCollisionRuleContainer::onCollisionRuleContainerUniverseChanged;
  using KyCollisionRuleContainer::preStepCollisionRuleContainer;

 protected:
  int getCollisionRulePriority() const override { return KyCollisionRule::PriorityAssembly; }
};

TEST(KyCollisionRuleContainerUniverse, HandsChangedRulesToTheUniverse) {
  KyUniverse universe(20, 20, nullptr);
  // Real parts: the universe watches the parts its rules name.
  std::unique_ptr<KyPart> ownP(new KyPart(1.0)), ownQ(new KyPart(1.0));
  KyPart* p = ownP.get();
  KyPart* q = ownQ.get();
  universe.addCollisionRule(KyCollisionRule(p, true, 0));  // the host's own rule stays throughout
  RuleOwner owner;
  owner.appendCollisionRule(KyCollisionRule(p, q, false, 3));
  owner.onCollisionRuleContainerUniverseChanged(nullptr, &universe);
  ASSERT_EQ(universe.getCollisionRules().size(), 2u);
  EXPECT_EQ(universe.getCollisionRules()[0].priority(), 20000);
  // Unchanged rules are not handed again.
  owner.preStepCollisionRuleContainer(&universe);
  EXPECT_EQ(universe.getCollisionRules()[0].ID(), 2u);
  owner.appendCollisionRule(KyCollisionRule(q, false, 3));
  owner.preStepCollisionRuleContainer(&universe);
  ASSERT_EQ(universe.getCollisionRules().size(), 3u);
  EXPECT_EQ(universe.getCollisionRules()[0].ID(), 3u);
  EXPECT_EQ(universe.getCollisionRules()[1].ID(), 4u);
  owner.onCollisionRuleContainerUniverseChanged(&universe, nullptr);
  ASSERT_EQ(universe.getCollisionRules().size(), 1u);
  EXPECT_EQ(universe.getCollisionRules()[0].ID(), 1u);
  ownP.reset();
  ownQ.reset();
  Ky::KyFrame::release();
}

}  // namespace
