#include "Ky/universe/KyCollisionRuleContainer.h"

#include "Ky/universe/KyUniverse.h"

namespace Ky {

KyCollisionRule KyCollisionRuleContainer::stamped(const KyCollisionRule& rule) const {
  KyCollisionRule copy = rule;
  copy.m_priority = getCollisionRulePriority();
  return copy;
}

void KyCollisionRuleContainer::appendCollisionRule(const KyCollisionRule& rule) {
  m_rules.push_back(stamped(rule));
  m_dirty = true;
}

bool KyCollisionRuleContainer::insertCollisionRule(unsigned int index, const KyCollisionRule& rule) {
  const size_t at = index < m_rules.size() ? index : m_rules.size();
  m_rules.insert(m_rules.begin() + static_cast<std::ptrdiff_t>(at), stamped(rule));
  m_dirty = true;
  return true;
}

bool KyCollisionRuleContainer::removeCollisionRule(unsigned int index) {
  if (index >= m_rules.size()) return false;
  m_rules.erase(m_rules.begin() + static_cast<std::ptrdiff_t>(index));
  m_dirty = true;
  return true;
}

void KyCollisionRuleContainer::removeCollisionRules() {
  if (m_rules.empty()) return;
  m_rules.clear();
  m_dirty = true;
}

void KyCollisionRuleContainer::preStepCollisionRuleContainer(KyUniverse* universe) {
  if (!m_dirty) return;
  universe->removeCollisionRules(m_ids);
  m_ids = universe->addCollisionRules(m_rules);
  m_dirty = false;
}

void KyCollisionRuleContainer::onCollisionRuleContainerUniverseChanged(KyUniverse* previous, KyUniverse* current) {
  if (previous) {
    previous->removeCollisionRules(m_ids);
    m_ids.clear();
  }
  if (current) {
    m_ids = current->addCollisionRules(m_rules);
    m_dirty = false;
  }
}

}  // namespace Ky
