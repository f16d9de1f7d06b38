/*
 * Keeps an ordered list of collision rules and mirrors it into a universe. Edits change the local
 * list and set m_dirty; preStepCollisionRuleContainer later swaps the registered set for the
 * current one through the ids in m_ids. Destruction callbacks on the named objects drop their
 * rules before a dangling pointer could be registered again.
 */
#include "Ky/universe/KyCollisionRuleContainer.h"

#include <algorithm>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "universe/KyCollisionRuleWatch.h"

namespace Ky {

namespace {

using rule_watch::namesAtItsLevel;
using rule_watch::watch;

template <typename T>
void unwatchAll(std::unordered_map<T*, int>& watches) {
  // The callbacks capture the container and its watch map, so an object that outlives the
  // container must not keep them.
  for (const auto& w : watches) w.first->unregisterDestructionCallback(w.second);
  watches.clear();
}

}  // namespace

KyCollisionRuleContainer::~KyCollisionRuleContainer() {
  unwatchAll(m_geometryWatches);
  unwatchAll(m_partWatches);
  unwatchAll(m_assemblyWatches);
}

void KyCollisionRuleContainer::watchTargets(const KyCollisionRule& rule) {
  for (const KyCollisionRule::Target* t : {&rule.m_first, &rule.m_second}) {
    if (t->geometry)
      watch(m_geometryWatches, t->geometry, [this](KyCollisionGeometry* g) { forgetRulesNaming(g); });
    else if (t->part)
      watch(m_partWatches, t->part, [this](KyPart* p) { forgetRulesNaming(p); });
    else if (t->assembly)
      watch(m_assemblyWatches, t->assembly, [this](KyAssembly* a) { forgetRulesNaming(a); });
  }
}

// The universe drops its copies itself; these must not be handed to it again.
template <typename T>
void KyCollisionRuleContainer::forgetRulesNaming(const T* object) {
  m_rules.erase(std::remove_if(m_rules.begin(), m_rules.end(),
                               [object](const KyCollisionRule& r) {
                                 return namesAtItsLevel(r.first(), object) || namesAtItsLevel(r.second(), object);
                               }),
                m_rules.end());
}

// The container's own priority replaces whatever the caller's rule carried.
KyCollisionRule KyCollisionRuleContainer::stamped(const KyCollisionRule& rule) const {
  KyCollisionRule copy = rule;
  copy.m_priority = getCollisionRulePriority();
  return copy;
}

void KyCollisionRuleContainer::appendCollisionRule(const KyCollisionRule& rule) {
  watchTargets(rule);
  m_rules.push_back(stamped(rule));
  m_dirty = true;
}

bool KyCollisionRuleContainer::insertCollisionRule(unsigned int index, const KyCollisionRule& rule) {
  watchTargets(rule);
  // An index past the end appends: with 3 rules, index 10 inserts at 3.
  const size_t at = index < m_rules.size() ? index : m_rules.size();
  m_rules.insert(m_rules.begin() + static_cast<std::ptrdiff_t>(at), stamped(rule));
  m_dirty = true;
  return true;
}

bool KyCollisionRuleContainer::removeCollisionRule(unsigned int index) {
  if (index >= m_rules.size()) return false;
  // The watch on the rule's objects stays; if it fires later it simply finds no rule to erase.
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
  // The old ids must be used before the next line overwrites them. The whole list is registered
  // anew, even for a single edit.
  universe->removeCollisionRules(m_ids);
  m_ids = universe->addCollisionRules(m_rules);
  m_dirty = false;
}

void KyCollisionRuleContainer::onCollisionRuleContainerUniverseChanged(KyUniverse* previous, KyUniverse* current) {
  if (previous) {
    // Ids belong to the universe that issued them, so they are given back and cleared before the
    // new one adds the rules.
    previous->removeCollisionRules(m_ids);
    m_ids.clear();
  }
  if (current) {
    m_ids = current->addCollisionRules(m_rules);
    // Everything was just registered, so the next pre-step has nothing to redo.
    m_dirty = false;
  }
}

}  // namespace Ky
