// Collision rules as values: target order, pair kinds, precedence, which pairs a rule decides,
// repeated rules, and the rule container's stamping.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyAssemblyContainer.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/universe/KyCollisionRule.h"
#include "Ky/universe/KyCollisionRuleContainer.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"

namespace Ky {
// Reaches the rule's private pair tests.
struct KyCollisionRuleTestAccess {
  static bool appliesTo(const KyCollisionRule& r, const KyCollisionRule::Target& a, const KyCollisionRule::Target& b) {
    return r.appliesTo(a, b);
  }
  static bool appliesToEverything(const std::vector<KyCollisionRule>& rules) {
    return KyCollisionRule::appliesToEverything(rules);
  }
};
}  // namespace Ky

namespace {

using Ky::KyAssembly;
using Ky::KyAssemblyContainer;
using Ky::KyCollisionGeometry;
using Ky::KyCollisionRule;
using Ky::KyPart;
using Access = Ky::KyCollisionRuleTestAccess;
using Target = KyCollisionRule::Target;

// Distinct addresses standing for objects: the typed constructors and the orders never look
// through them.
template <typename T>
T* fake(uintptr_t n) {
  return reinterpret_cast<T*>(n * 64);
}

TEST(KyCollisionRule, ConstructorsPutTheMoreSpecificTargetFirst) {
  auto* g = fake<KyCollisionGeometry>(7);
  auto* h = fake<KyCollisionGeometry>(3);
  auto* p = fake<KyPart>(5);
  auto* q = fake<KyPart>(2);
  auto* s = fake<KyAssembly>(9);
  auto* t = fake<KyAssembly>(4);
  auto* k = fake<KyAssemblyContainer>(11);
  auto* l = fake<KyAssemblyContainer>(1);

  struct Row {
    KyCollisionRule rule;
    int kind;
    Target first;
    Target second;
  };
  const Row rows[] = {
      {KyCollisionRule(g, false, 5), 4, Target(g, nullptr, nullptr), Target()},
      {KyCollisionRule(g, h, false, 5), 0, Target(h, nullptr, nullptr), Target(g, nullptr, nullptr)},
      {KyCollisionRule(g, p, false, 5), 1, Target(g, nullptr, nullptr), Target(nullptr, p, nullptr)},
      {KyCollisionRule(p, g, false, 5), 1, Target(g, nullptr, nullptr), Target(nullptr, p, nullptr)},
      {KyCollisionRule(g, s, false, 5), 2, Target(g, nullptr, nullptr), Target(nullptr, nullptr, s)},
      {KyCollisionRule(s, g, false, 5), 2, Target(g, nullptr, nullptr), Target(nullptr, nullptr, s)},
      {KyCollisionRule(g, k, false, 5), 3, Target(g, nullptr, nullptr), Target(nullptr, nullptr, nullptr, k)},
      {KyCollisionRule(k, g, false, 5), 3, Target(g, nullptr, nullptr), Target(nullptr, nullptr, nullptr, k)},
      {KyCollisionRule(p, false, 5), 8, Target(nullptr, p, nullptr), Target()},
      {KyCollisionRule(p, q, false, 5), 5, Target(nullptr, q, nullptr), Target(nullptr, p, nullptr)},
      {KyCollisionRule(p, s, false, 5), 6, Target(nullptr, p, nullptr), Target(nullptr, nullptr, s)},
      {KyCollisionRule(s, p, false, 5), 6, Target(nullptr, p, nullptr), Target(nullptr, nullptr, s)},
      {KyCollisionRule(p, k, false, 5), 7, Target(nullptr, p, nullptr), Target(nullptr, nullptr, nullptr, k)},
      {KyCollisionRule(k, p, false, 5), 7, Target(nullptr, p, nullptr), Target(nullptr, nullptr, nullptr, k)},
      {KyCollisionRule(s, false, 5), 11, Target(nullptr, nullptr, s), Target()},
      {KyCollisionRule(s, t, false, 5), 9, Target(nullptr, nullptr, t), Target(nullptr, nullptr, s)},
      {KyCollisionRule(t, s, false, 5), 9, Target(nullptr, nullptr, t), Target(nullptr, nullptr, s)},
      {KyCollisionRule(s, k, false, 5), 10, Target(nullptr, nullptr, s), Target(nullptr, nullptr, nullptr, k)},
      {KyCollisionRule(k, s, false, 5), 10, Target(nullptr, nullptr, s), Target(nullptr, nullptr, nullptr, k)},
      {KyCollisionRule(k, false, 5), 13, Target(nullptr, nullptr, nullptr, k), Target()},
      {KyCollisionRule(k, l, false, 5), 12, Target(nullptr, nullptr, nullptr, l), Target(nullptr, nullptr, nullptr, k)},
      {KyCollisionRule(), 14, Target(), Target()},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].rule.pairKind(), rows[i].kind);
    EXPECT_TRUE(rows[i].rule.first() == rows[i].first);
    EXPECT_TRUE(rows[i].rule.second() == rows[i].second);
    EXPECT_EQ(rows[i].rule.ID(), KyCollisionRule::InvalidID);
  }

  // The rule of the table: part and geometry in either order are one rule.
  const KyCollisionRule pg(p, g, false, 5);
  const KyCollisionRule gp(g, p, false, 5);
  EXPECT_TRUE(pg == gp);
  EXPECT_EQ(pg.first().geometry, g);
  EXPECT_EQ(pg.pairKind(), 1);
  EXPECT_FALSE(pg == KyCollisionRule(g, p, true, 5));
  EXPECT_FALSE(pg == KyCollisionRule(g, p, false, 6));
}

TEST(KyCollisionRule, PrecedenceByPriorityThenSpecificity) {
  auto* g = fake<KyCollisionGeometry>(7);
  auto* h = fake<KyCollisionGeometry>(3);
  auto* p = fake<KyPart>(5);
  auto* q = fake<KyPart>(2);
  const KyCollisionRule low(p, q, false, KyCollisionRule::PriorityPart);
  const KyCollisionRule high(p, q, false, KyCollisionRule::PriorityAssembly);
  EXPECT_TRUE(high < low);
  EXPECT_FALSE(low < high);
  const KyCollisionRule geometries(g, h, false, 10000);
  EXPECT_TRUE(geometries < low);
  EXPECT_FALSE(low < geometries);
  // Same level: by address of the first targets, then of the second.
  EXPECT_TRUE(KyCollisionRule(q, true, 0) < KyCollisionRule(p, true, 0));
  EXPECT_TRUE(KyCollisionRule(q, q, true, 0) < KyCollisionRule(q, p, true, 0));
  // Collide is no part of the order.
  EXPECT_FALSE(KyCollisionRule(p, q, true, 0) < KyCollisionRule(p, q, false, 0));
  EXPECT_FALSE(KyCollisionRule(p, q, false, 0) < KyCollisionRule(p, q, true, 0));
  EXPECT_EQ(KyCollisionRule::PriorityDefault, 0);
  EXPECT_EQ(KyCollisionRule::PriorityMechanism, 30000);
  EXPECT_EQ(KyCollisionRule::PriorityScene, 40000);
}

TEST(KyCollisionRule, TargetOrderStopsAtTheDecidingLevel) {
  auto* g = fake<KyCollisionGeometry>(7);
  auto* p = fake<KyPart>(5);
  auto* q = fake<KyPart>(2);
  // The same geometry with different parts: not ordered, whatever the later fields hold.
  EXPECT_FALSE(Target(g, p, nullptr) < Target(g, q, nullptr));
  EXPECT_FALSE(Target(g, q, nullptr) < Target(g, p, nullptr));
  EXPECT_TRUE(Target(g, nullptr, nullptr) < Target(nullptr, q, nullptr));
  EXPECT_FALSE(Target() < Target());
  // Built from two such targets, the first argument goes second ("t when neither is smaller").
  const KyCollisionRule r(Target(g, p, nullptr), Target(g, q, nullptr), true, 0);
  EXPECT_EQ(r.first().part, q);
  EXPECT_EQ(r.second().part, p);
  EXPECT_EQ(r.pairKind(), 0);
}

TEST(KyCollisionRule, TargetOfAGeometryCarriesItsOwners) {
  KyPart part(1.0);
  auto* geometry = new KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0));
  ASSERT_TRUE(part.addCollisionGeometry(geometry));
  const Target t(geometry);
  EXPECT_EQ(t.geometry, geometry);
  EXPECT_EQ(t.part, &part);
  EXPECT_EQ(t.assembly, nullptr);
  EXPECT_EQ(t.container, nullptr);
  const Target none(static_cast<KyCollisionGeometry*>(nullptr));
  EXPECT_TRUE(none == Target());
  // Two geometry chains make a geometry-geometry rule.
  auto* other = new KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0));
  ASSERT_TRUE(part.addCollisionGeometry(other));
  EXPECT_EQ(KyCollisionRule(Target(geometry), Target(other), false, 0).pairKind(), 0);
  Ky::KyFrame::release();
}

TEST(KyCollisionRule, DecidesTheRightPairs) {
  // Geometries a1, a2 on part A, b1 on part B, c1 on part C; A and B in assembly S, C in T;
  // S in container K.
  auto* a1 = fake<KyCollisionGeometry>(1);
  auto* a2 = fake<KyCollisionGeometry>(2);
  auto* b1 = fake<KyCollisionGeometry>(3);
  auto* c1 = fake<KyCollisionGeometry>(4);
  auto* A = fake<KyPart>(5);
  auto* B = fake<KyPart>(6);
  auto* C = fake<KyPart>(7);
  auto* S = fake<KyAssembly>(8);
  auto* T = fake<KyAssembly>(9);
  auto* K = fake<KyAssemblyContainer>(10);
  const Target ta1(a1, A, S, K), ta2(a2, A, S, K), tb1(b1, B, S, K), tc1(c1, C, T, nullptr);

  struct Row {
    KyCollisionRule rule;
    bool a1a2, a1b1, a1c1, b1c1;
  };
  const Row rows[] = {
      {KyCollisionRule(a1, b1, false, 0), false, true, false, false},
      {KyCollisionRule(a1, B, false, 0), false, true, false, false},
      {KyCollisionRule(a1, T, false, 0), false, false, true, false},
      {KyCollisionRule(c1, K, false, 0), false, false, true, true},
      {KyCollisionRule(a1, false, 0), true, true, true, false},
      {KyCollisionRule(A, C, false, 0), false, false, true, false},
      {KyCollisionRule(A, S, false, 0), true, true, false, false},
      {KyCollisionRule(C, K, false, 0), false, false, true, true},
      {KyCollisionRule(B, false, 0), false, true, false, true},
      // An assembly with itself: every pair of its own parts' geometries.
      {KyCollisionRule(S, S, false, 0), true, true, false, false},
      {KyCollisionRule(S, T, false, 0), false, false, true, true},
      {KyCollisionRule(T, K, false, 0), false, false, true, true},
      {KyCollisionRule(T, false, 0), false, false, true, true},
      {KyCollisionRule(K, K, false, 0), true, true, false, false},
      {KyCollisionRule(K, false, 0), true, true, true, true},
      {KyCollisionRule(), true, true, true, true},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    SCOPED_TRACE(i);
    const KyCollisionRule& r = rows[i].rule;
    EXPECT_EQ(Access::appliesTo(r, ta1, ta2), rows[i].a1a2);
    EXPECT_EQ(Access::appliesTo(r, ta1, tb1), rows[i].a1b1);
    EXPECT_EQ(Access::appliesTo(r, tb1, ta1), rows[i].a1b1);
    EXPECT_EQ(Access::appliesTo(r, ta1, tc1), rows[i].a1c1);
    EXPECT_EQ(Access::appliesTo(r, tc1, tb1), rows[i].b1c1);
    // A rule that decides a pair concerns both of its geometries.
    if (rows[i].a1c1) {
      EXPECT_TRUE(r.appliesTo(ta1));
      EXPECT_TRUE(r.appliesTo(tc1));
    }
  }
  // The one-target test of a one-target rule is true even for a target without its geometry.
  EXPECT_TRUE(KyCollisionRule(a1, false, 0).appliesTo(tc1));
  EXPECT_FALSE(KyCollisionRule(A, B, false, 0).appliesTo(tc1));
  EXPECT_FALSE(KyCollisionRule(a1, b1, false, 0).appliesTo(ta2));

  EXPECT_TRUE(Access::appliesToEverything({KyCollisionRule(A, B, true, 0), KyCollisionRule()}));
  EXPECT_FALSE(Access::appliesToEverything({KyCollisionRule(A, B, true, 0)}));
  EXPECT_FALSE(Access::appliesToEverything({}));
}

TEST(KyCollisionRule, DetectContradictionsListsTheRepeats) {
  auto* p = fake<KyPart>(5);
  auto* q = fake<KyPart>(2);
  const KyCollisionRule a(p, q, true, 10);
  const KyCollisionRule b(p, q, true, 11);
  const KyCollisionRule a1(q, p, false, 10);
  const KyCollisionRule a2(p, q, false, 10);
  const std::vector<KyCollisionRule> found = KyCollisionRule::detectContradictions({a, b, a1, a2});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0] == a1);
  EXPECT_TRUE(found[1] == a2);
  EXPECT_TRUE(KyCollisionRule::detectContradictions({a, b}).empty());
}

class StampingContainer : public Ky::KyCollisionRuleContainer {
 protected:
  int getCollisionRulePriority() const override { return KyCollisionRule::PriorityAssembly; }
};

TEST(KyCollisionRuleContainer, StampsItsPriorityAndKeepsTheUserOrder) {
  // Real parts: the container watches the objects its rules name.
  KyPart parts[3];  // ascending addresses: q, r, p as the rules order them
  KyPart* q = &parts[0];
  KyPart* r = &parts[1];
  KyPart* p = &parts[2];
  StampingContainer c;
  c.appendCollisionRule(KyCollisionRule(p, q, false, 7));
  c.appendCollisionRule(KyCollisionRule(p, r, false, 7));
  EXPECT_TRUE(c.insertCollisionRule(0, KyCollisionRule(q, r, true, 1)));
  EXPECT_TRUE(c.insertCollisionRule(99, KyCollisionRule(p, false, 1)));
  const std::vector<KyCollisionRule>& rules = c.getCollisionRules();
  ASSERT_EQ(rules.size(), 4u);
  for (const KyCollisionRule& rule : rules) EXPECT_EQ(rule.priority(), 20000);
  EXPECT_EQ(rules[0].pairKind(), 5);
  EXPECT_TRUE(rules[0].collide());
  EXPECT_EQ(rules[3].pairKind(), 8);
  EXPECT_FALSE(c.removeCollisionRule(4));
  EXPECT_EQ(rules.size(), 4u);
  EXPECT_TRUE(c.removeCollisionRule(0));
  EXPECT_FALSE(rules[0].collide());
  EXPECT_EQ(rules[0].second().part, p);
  c.removeCollisionRules();
  EXPECT_TRUE(c.getCollisionRules().empty());
}

// A rule naming a deleted object leaves the container, so a later change never hands it to a
// universe again; a rule whose object outlives the container leaves that object no callback.
TEST(KyCollisionRuleContainer, ForgetsTheRulesOfDeletedObjects) {
  Ky::KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  auto* p = new KyPart(1.0);
  auto* q = new KyPart(1.0);
  auto* g = new KyCollisionGeometry(box.get());
  auto* s = new KyAssembly;
  {
    StampingContainer c;
    c.appendCollisionRule(KyCollisionRule(p, q, false, 1));
    c.appendCollisionRule(KyCollisionRule(g, q, false, 1));
    EXPECT_TRUE(c.insertCollisionRule(0, KyCollisionRule(s, false, 1)));
    c.appendCollisionRule(KyCollisionRule(q, true, 1));
    ASSERT_EQ(c.getCollisionRules().size(), 4u);
    delete p;
    ASSERT_EQ(c.getCollisionRules().size(), 3u);
    delete g;
    ASSERT_EQ(c.getCollisionRules().size(), 2u);
    delete s;
    ASSERT_EQ(c.getCollisionRules().size(), 1u);
    EXPECT_EQ(c.getCollisionRules()[0].first().part, q);
  }
  delete q;  // calls back into no container
  Ky::KyFrame::release();
}

}  // namespace
