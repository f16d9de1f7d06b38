#pragma once
// An owner of collision rules (an assembly): keeps them in the user's order, stamps each with
// the owner's priority and hands them to the universe when they changed. A rule goes when the
// geometry, part or assembly it names is deleted, so it is never handed again.
#include <unordered_map>
#include <vector>

#include "Ky/universe/KyCollisionRule.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyAssembly;
class KyCollisionGeometry;
class KyPart;
class KyUniverse;

class KY_CORE_API KyCollisionRuleContainer {
 public:
  KyCollisionRuleContainer() = default;
  // The watches on the named objects are tied to this container.
  KyCollisionRuleContainer(const KyCollisionRuleContainer&) = delete;
  KyCollisionRuleContainer& operator=(const KyCollisionRuleContainer&) = delete;
  // Touches no universe: the owner takes its rules out before.
  virtual ~KyCollisionRuleContainer();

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
  void watchTargets(const KyCollisionRule& rule);
  template <typename T>
  void forgetRulesNaming(const T* object);

  std::vector<KyCollisionRule> m_rules;
  // Objects named by the rules, with the id of their destruction callback.
  std::unordered_map<KyCollisionGeometry*, int> m_geometryWatches;
  std::unordered_map<KyPart*, int> m_partWatches;
  std::unordered_map<KyAssembly*, int> m_assemblyWatches;
  std::vector<unsigned int> m_ids;  // of the universe's copies
  bool m_dirty = false;
};

}  // namespace Ky
