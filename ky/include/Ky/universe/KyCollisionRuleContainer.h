#pragma once
// An owner of collision rules (an assembly): keeps them in the user's order, stamps each with
// the owner's priority and hands them to the universe when they changed.
#include <vector>

#include "Ky/universe/KyCollisionRule.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyUniverse;

class KY_CORE_API KyCollisionRuleContainer {
 public:
  KyCollisionRuleContainer() = default;
  // Touches no universe: the owner takes its rules out before.
  virtual ~KyCollisionRuleContainer() = default;

  const std::vector<KyCollisionRule>& getCollisionRules() const { return m_rules; }
  void appendCollisionRule(const KyCollisionRule& rule);
  // Before position index; appended when index is past the end.
  bool insertCollisionRule(unsigned int index, const KyCollisionRule& rule);
  // False (nothing changed) when index is past the end.
  bool removeCollisionRule(unsigned int index);
  void removeCollisionRules();

 protected:
  // Hands changed rules to the universe (not null) in place of their previous copies.
  void preStepCollisionRuleContainer(KyUniverse* universe);
  void onCollisionRuleContainerUniverseChanged(KyUniverse* previous, KyUniverse* current);
  virtual int getCollisionRulePriority() const = 0;

 private:
  KyCollisionRule stamped(const KyCollisionRule& rule) const;

  std::vector<KyCollisionRule> m_rules;
  std::vector<unsigned int> m_ids;  // of the universe's copies
  bool m_dirty = false;
};

}  // namespace Ky
