/*
 * Describes whether two targets may collide, at which priority, and decides which pairs a rule
 * covers. A target's level is its first non-null field, from geometry through part and assembly to
 * container. Constructors store the two targets in a fixed order and reduce their levels to a pair
 * kind from 0 to 14, which the matching methods switch on. The ordering of rules puts higher
 * priorities first and leaves out the collide flag, which is what detectContradictions builds on.
 */
#include "Ky/universe/KyCollisionRule.h"

#include <functional>
#include <set>

#include "Ky/parts/KyAssembly.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/parts/KyPart.h"

namespace Ky {

// Larger values sort earlier under operator<, so a scene rule at 40000 comes ahead of a part rule
// at 10000.
const int KyCollisionRule::PriorityDefault = 0;
const int KyCollisionRule::PriorityPart = 10000;
const int KyCollisionRule::PriorityAssembly = 20000;
const int KyCollisionRule::PriorityMechanism = 30000;
const int KyCollisionRule::PriorityScene = 40000;
const unsigned int KyCollisionRule::InvalidID = 0;

namespace {

using Target = KyCollisionRule::Target;

// The order of one level: a target holding the level goes before one that does not; two that
// hold it go by address. Returns -1 (a first), 1 (b first) or 0 (undecided at this level, which
// includes "both hold the same object": later levels are then not looked at).
template <typename T>
int levelOrder(const T* a, const T* b, bool* decided) {
  if (a) {
    *decided = true;
    if (!b) return -1;
    // std::less gives a total order even for pointers to unrelated objects, which the built-in <
    // does not guarantee.
    if (std::less<const T*>()(a, b)) return -1;
    if (std::less<const T*>()(b, a)) return 1;
    return 0;
  }
  if (b) {
    *decided = true;
    return 1;
  }
  return 0;
}

// The first level that either target holds settles the result. Two targets with the same geometry
// therefore rank as equal even if their recorded parts differ, as happens when the geometry
// changed owner between the making of the two.
int targetOrder(const Target& a, const Target& b) {
  bool decided = false;
  int r = levelOrder(a.geometry, b.geometry, &decided);
  if (decided) return r;
  r = levelOrder(a.part, b.part, &decided);
  if (decided) return r;
  r = levelOrder(a.assembly, b.assembly, &decided);
  if (decided) return r;
  return levelOrder(a.container, b.container, &decided);
}

}  // namespace

// Fills in the owners as they are at this moment, stopping at the first one missing. The filled
// chain is what lets a target made from a geometry match rules that name its part, assembly or
// container; it does not follow later changes of owner.
KyCollisionRule::Target::Target(KyCollisionGeometry* g) : geometry(g) {
  part = g ? g->getPart() : nullptr;
  assembly = part ? part->getAssembly() : nullptr;
  container = assembly ? assembly->getContainer() : nullptr;
}

bool KyCollisionRule::Target::operator<(const Target& o) const { return targetOrder(*this, o) < 0; }

KyCollisionRule::KyCollisionRule(const Target& t, const Target& u, bool collide, int priority)
    : m_collide(collide), m_priority(priority) {
  // Sorting the pair makes (t, u) and (u, t) the same rule and puts the deeper level first, which
  // setPairKind depends on. For targets that rank as equal, u becomes the first.
  const bool tFirst = t < u;
  m_first = tFirst ? t : u;
  m_second = tFirst ? u : t;
  setPairKind();
}

// Numbers the pairs by the first target's level, then the second's: 0 to 4 for geometry, 5 to 8
// for part, 9 to 11 for assembly, 12 and 13 for container, 14 when both are empty. The last number
// of each run means an empty second target. A part in first place needs no check for a geometry in
// second, since the ordering would have swapped them.
void KyCollisionRule::setPairKind() {
  const Target& f = m_first;
  const Target& s = m_second;
  if (f.geometry) {
    m_pairKind = s.geometry ? 0 : s.part ? 1 : s.assembly ? 2 : s.container ? 3 : 4;
  } else if (f.part) {
    m_pairKind = s.part ? 5 : s.assembly ? 6 : s.container ? 7 : 8;
  } else if (f.assembly) {
    m_pairKind = s.assembly ? 9 : s.container ? 10 : 11;
  } else if (f.container) {
    m_pairKind = s.container ? 12 : 13;
  } else {
    m_pairKind = 14;
  }
}

namespace {

template <typename T>
T* lower(T* a, T* b) {
  // Uses the same pointer order as levelOrder, so the typed constructors sort a pair of one type
  // as the general constructor does. For equal pointers both lower and higher return a.
  return std::less<T*>()(b, a) ? b : a;
}
template <typename T>
T* higher(T* a, T* b) {
  return std::less<T*>()(b, a) ? a : b;
}

Target atGeometry(KyCollisionGeometry* g) { return Target(g, nullptr, nullptr, nullptr); }
Target atPart(KyPart* p) { return Target(nullptr, p, nullptr, nullptr); }
Target atAssembly(KyAssembly* s) { return Target(nullptr, nullptr, s, nullptr); }
Target atContainer(KyAssemblyContainer* k) { return Target(nullptr, nullptr, nullptr, k); }

}  // namespace

// The typed forms store exactly the named pointers, without the owner chain.
#define KY_RULE_ONE(Type, at, kind)                                                              \
  KyCollisionRule::KyCollisionRule(Type* x, bool collide, int priority)                        \
      : m_collide(collide), m_priority(priority), m_first(at(x)), m_pairKind(kind) {}
// The kind is written out by hand and must agree with the table in setPairKind. Mixed types are
// accepted in either argument order: part then geometry still stores the geometry first, as kind
// 1.
#define KY_RULE_TWO(TypeA, TypeB, firstExpr, secondExpr, kind)                                   \
  KyCollisionRule::KyCollisionRule(TypeA* a, TypeB* b, bool collide, int priority)             \
      : m_collide(collide), m_priority(priority), m_first(firstExpr), m_second(secondExpr), m_pairKind(kind) {}

// Single-target rules leave m_second at its default, and their kinds are those that apply against
// any partner.
KY_RULE_ONE(KyCollisionGeometry, atGeometry, 4)
KY_RULE_ONE(KyPart, atPart, 8)
KY_RULE_ONE(KyAssembly, atAssembly, 11)
KY_RULE_ONE(KyAssemblyContainer, atContainer, 13)

KY_RULE_TWO(KyCollisionGeometry, KyCollisionGeometry, atGeometry(lower(a, b)), atGeometry(higher(a, b)), 0)
KY_RULE_TWO(KyCollisionGeometry, KyPart, atGeometry(a), atPart(b), 1)
KY_RULE_TWO(KyCollisionGeometry, KyAssembly, atGeometry(a), atAssembly(b), 2)
KY_RULE_TWO(KyCollisionGeometry, KyAssemblyContainer, atGeometry(a), atContainer(b), 3)
KY_RULE_TWO(KyPart, KyCollisionGeometry, atGeometry(b), atPart(a), 1)
KY_RULE_TWO(KyPart, KyPart, atPart(lower(a, b)), atPart(higher(a, b)), 5)
KY_RULE_TWO(KyPart, KyAssembly, atPart(a), atAssembly(b), 6)
KY_RULE_TWO(KyPart, KyAssemblyContainer, atPart(a), atContainer(b), 7)
KY_RULE_TWO(KyAssembly, KyCollisionGeometry, atGeometry(b), atAssembly(a), 2)
KY_RULE_TWO(KyAssembly, KyPart, atPart(b), atAssembly(a), 6)
KY_RULE_TWO(KyAssembly, KyAssembly, atAssembly(lower(a, b)), atAssembly(higher(a, b)), 9)
KY_RULE_TWO(KyAssembly, KyAssemblyContainer, atAssembly(a), atContainer(b), 10)
KY_RULE_TWO(KyAssemblyContainer, KyCollisionGeometry, atGeometry(b), atContainer(a), 3)
KY_RULE_TWO(KyAssemblyContainer, KyPart, atPart(b), atContainer(a), 7)
KY_RULE_TWO(KyAssemblyContainer, KyAssembly, atAssembly(b), atContainer(a), 10)
KY_RULE_TWO(KyAssemblyContainer, KyAssemblyContainer, atContainer(lower(a, b)), atContainer(higher(a, b)), 12)

#undef KY_RULE_ONE
#undef KY_RULE_TWO

bool KyCollisionRule::operator==(const KyCollisionRule& o) const {
  // Unlike operator<, this also compares the collide flag, so two rules can be unequal while
  // neither sorts before the other.
  return m_first == o.m_first && m_second == o.m_second && m_collide == o.m_collide && m_priority == o.m_priority;
}

bool KyCollisionRule::operator<(const KyCollisionRule& o) const {
  if (m_priority != o.m_priority) return m_priority > o.m_priority;
  const int r = targetOrder(m_first, o.m_first);
  if (r != 0) return r < 0;
  return targetOrder(m_second, o.m_second) < 0;
}

// Each side is tried as the first target, so the order of a and b does not matter. Both should
// carry their owner chain, because a rule is compared at its own level: a part rule looks at the
// part field even for a geometry.
bool KyCollisionRule::appliesTo(const Target& a, const Target& b) const {
  const Target& f = m_first;
  const Target& s = m_second;
  // Whether t matches the second target at the level of the pair kind.
  auto secondMatches = [&](const Target& t, int level) {
    switch (level) {
      case 0: return t.geometry == s.geometry;
      case 1: return t.part == s.part;
      case 2: return t.assembly == s.assembly;
      default: return t.container == s.container;
    }
  };
  switch (m_pairKind) {
    case 0:
    case 1:
    case 2:
    case 3:
      return (a.geometry == f.geometry && secondMatches(b, m_pairKind)) ||
             (b.geometry == f.geometry && secondMatches(a, m_pairKind));
    case 4:
      return a.geometry == f.geometry || b.geometry == f.geometry;
    case 5:
    case 6:
    case 7:
      // Subtracting 4 turns kinds 5 to 7 into levels 1 to 3: kind 6, part with assembly, gives 2
      // and compares assemblies. Kinds 9 and 10 subtract 7 to reach levels 2 and 3.
      return (a.part == f.part && secondMatches(b, m_pairKind - 4)) ||
             (b.part == f.part && secondMatches(a, m_pairKind - 4));
    case 8:
      return a.part == f.part || b.part == f.part;
    case 9:
    case 10:
      return (a.assembly == f.assembly && secondMatches(b, m_pairKind - 7)) ||
             (b.assembly == f.assembly && secondMatches(a, m_pairKind - 7));
    case 11:
      return a.assembly == f.assembly || b.assembly == f.assembly;
    case 12:
      return (a.container == f.container && b.container == s.container) ||
             (b.container == f.container && a.container == s.container);
    case 13:
      return a.container == f.container || b.container == f.container;
    case 14:
      return true;
    default:
      return false;
  }
}

// Tells whether the rule could matter to t with some partner. Kinds with an empty second target
// return true at once, since t may itself be the partner of the named object.
bool KyCollisionRule::appliesTo(const Target& t) const {
  const Target& f = m_first;
  const Target& s = m_second;
  switch (m_pairKind) {
    case 4:
    case 8:
    case 11:
    case 13:
    case 14:
      return true;
    case 0:
      return t.geometry == f.geometry || t.geometry == s.geometry;
    case 1:
      return t.geometry == f.geometry || t.part == s.part;
    case 2:
      return t.geometry == f.geometry || t.assembly == s.assembly;
    case 3:
      return t.geometry == f.geometry || t.container == s.container;
    case 5:
      return t.part == f.part || t.part == s.part;
    case 6:
      return t.part == f.part || t.assembly == s.assembly;
    case 7:
      return t.part == f.part || t.container == s.container;
    case 9:
      return t.assembly == f.assembly || t.assembly == s.assembly;
    case 10:
      return t.assembly == f.assembly || t.container == s.container;
    case 12:
      return t.container == f.container || t.container == s.container;
    default:
      return false;
  }
}

bool KyCollisionRule::appliesToEverything() const {
  return m_pairKind == 4 || m_pairKind == 8 || m_pairKind == 11 || m_pairKind == 13 || m_pairKind == 14;
}

bool KyCollisionRule::appliesToEverything(const std::vector<KyCollisionRule>& rules) {
  for (const KyCollisionRule& r : rules)
    if (r.appliesToEverything()) return true;
  return false;
}

std::vector<KyCollisionRule> KyCollisionRule::detectContradictions(const std::vector<KyCollisionRule>& rules) {
  std::vector<KyCollisionRule> repeated;
  std::set<KyCollisionRule> seen;
  // An insertion fails when a rule with the same targets and priority is already in the set,
  // whatever the two collide flags say. Exact repeats are thus returned along with opposites,
  // while the first of each group is not. The same pair at priorities 0 and 10000 does not count
  // as a clash.
  for (const KyCollisionRule& r : rules)
    if (!seen.insert(r).second) repeated.push_back(r);
  return repeated;
}

}  // namespace Ky
