#pragma once
// Whether the collision geometries of two targets may collide, with a priority. A target names
// a geometry, a part, an assembly or an assembly container; the universe keeps its rules ordered
// by operator< and the first rule that applies to a pair of geometries decides the pair. Rules
// hold plain pointers: the universe drops a rule when the geometry, part or assembly it names is
// deleted; a host deleting an assembly container a rule names removes that rule first.
#include <vector>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KyAssembly;
class KyAssemblyContainer;
class KyCollisionGeometry;
class KyPart;

class KY_CORE_API KyCollisionRule {
 public:
  static const int PriorityDefault;
  static const int PriorityPart;
  static const int PriorityAssembly;
  static const int PriorityMechanism;
  static const int PriorityScene;
  static const unsigned int InvalidID;

  // The first non-null field is the target's level; a more specific target orders first.
  struct KY_CORE_API Target {
    KyCollisionGeometry* geometry = nullptr;
    KyPart* part = nullptr;
    KyAssembly* assembly = nullptr;
    KyAssemblyContainer* container = nullptr;

    Target() = default;
    // The geometry with its whole owner chain.
    explicit Target(KyCollisionGeometry* g);
    Target(KyCollisionGeometry* g, KyPart* p, KyAssembly* a) : geometry(g), part(p), assembly(a) {}
    Target(KyCollisionGeometry* g, KyPart* p, KyAssembly* a, KyAssemblyContainer* c)
        : geometry(g), part(p), assembly(a), container(c) {}
    bool operator==(const Target& o) const {
      return geometry == o.geometry && part == o.part && assembly == o.assembly && container == o.container;
    }
    bool operator<(const Target& o) const;
  };

  KyCollisionRule() = default;
  KyCollisionRule(const Target& t, const Target& u, bool collide, int priority);
  KyCollisionRule(KyCollisionGeometry* g, bool collide, int priority);
  KyCollisionRule(KyCollisionGeometry* a, KyCollisionGeometry* b, bool collide, int priority);
  KyCollisionRule(KyCollisionGeometry* g, KyPart* p, bool collide, int priority);
  KyCollisionRule(KyCollisionGeometry* g, KyAssembly* s, bool collide, int priority);
  KyCollisionRule(KyCollisionGeometry* g, KyAssemblyContainer* k, bool collide, int priority);
  KyCollisionRule(KyPart* p, bool collide, int priority);
  KyCollisionRule(KyPart* p, KyCollisionGeometry* g, bool collide, int priority);
  KyCollisionRule(KyPart* a, KyPart* b, bool collide, int priority);
  KyCollisionRule(KyPart* p, KyAssembly* s, bool collide, int priority);
  KyCollisionRule(KyPart* p, KyAssemblyContainer* k, bool collide, int priority);
  KyCollisionRule(KyAssembly* s, bool collide, int priority);
  KyCollisionRule(KyAssembly* s, KyCollisionGeometry* g, bool collide, int priority);
  KyCollisionRule(KyAssembly* s, KyPart* p, bool collide, int priority);
  KyCollisionRule(KyAssembly* a, KyAssembly* b, bool collide, int priority);
  KyCollisionRule(KyAssembly* s, KyAssemblyContainer* k, bool collide, int priority);
  KyCollisionRule(KyAssemblyContainer* k, bool collide, int priority);
  KyCollisionRule(KyAssemblyContainer* k, KyCollisionGeometry* g, bool collide, int priority);
  KyCollisionRule(KyAssemblyContainer* k, KyPart* p, bool collide, int priority);
  KyCollisionRule(KyAssemblyContainer* k, KyAssembly* s, bool collide, int priority);
  KyCollisionRule(KyAssemblyContainer* a, KyAssemblyContainer* b, bool collide, int priority);

  // Targets, collide and priority (not the id nor the pair kind).
  bool operator==(const KyCollisionRule& o) const;
  // Precedence: higher priority first, then the more specific first targets, then second.
  bool operator<(const KyCollisionRule& o) const;

  bool collide() const { return m_collide; }
  int priority() const { return m_priority; }
  unsigned int ID() const { return m_id; }
  const Target& first() const { return m_first; }
  const Target& second() const { return m_second; }
  // 0 .. 14: the levels of the two targets (see the constructors); 14 is the rule on everything.
  int pairKind() const { return m_pairKind; }

  // Whether the rule may concern a pair in which t takes part.
  bool appliesTo(const Target& t) const;

  // Every rule that repeats the priority and targets of an earlier one, in list order.
  static std::vector<KyCollisionRule> detectContradictions(const std::vector<KyCollisionRule>& rules);

 private:
  friend class KyUniverse;
  friend class KyCollisionRuleContainer;
  friend struct KyCollisionRuleTestAccess;
  // Whether the rule decides the pair of geometries whose targets are a and b.
  bool appliesTo(const Target& a, const Target& b) const;
  // A rule with at most one target concerns every geometry.
  bool appliesToEverything() const;
  static bool appliesToEverything(const std::vector<KyCollisionRule>& rules);
  void setPairKind();

  bool m_collide = false;
  int m_priority = 0;
  unsigned int m_id = 0;
  Target m_first;
  Target m_second;
  int m_pairKind = 14;
};

}  // namespace Ky
