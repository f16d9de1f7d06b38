// The universe's collision control: broad-phase pair switches, collision rules and their
// application at the start of each collision phase, the part-part request table, contact
// buffers, threading switches and proximity queries.
#include <algorithm>

#include "broadphase/CxSmallSort.h"
#include "Ky/parts/KyAssembly.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/contacts/KyDynamicsContactInput.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZancModel.h"
#include "ZancSpace.h"
#include "ZandWorld.h"
#include "ZandsConstraintFrames.h"
#include "frame/KyFrameServices.h"
#include "universe/KyCollisionRuleWatch.h"

namespace Ky {

namespace {

// The space and the two model ids of a switchable pair: both geometries with collision on and
// their models in one existing space.
bool pairSlot(const KyCollisionGeometry* a, const KyCollisionGeometry* b, ZancSpace** space, int32_t* ia,
              int32_t* ib) {
  // The outputs are written only when every test has passed, so a caller may read them only after
  // a true result.
  if (!a || !b || !a->isCollisionEnabled() || !b->isCollisionEnabled()) return false;
  const ZancModel* ma = a->getZancModel();
  const ZancModel* mb = b->getZancModel();
  // A missing space or a negative spaceId means the model can't be looked up by id. The ids are
  // only comparable within one space, hence the pointer comparison.
  if (!ma || !mb || !ma->space || ma->space != mb->space || ma->spaceId < 0 || mb->spaceId < 0) return false;
  *space = ma->space;
  *ia = ma->spaceId;
  *ib = mb->spaceId;
  return true;
}

// Every pairwise switch in this file ends here. A pair that pairSlot turns down is left alone and
// gives false; otherwise the result is whatever the space returns.
bool switchPair(const KyCollisionGeometry* a, const KyCollisionGeometry* b, bool enable) {
  ZancSpace* space = nullptr;
  int32_t ia = -1;
  int32_t ib = -1;
  if (!pairSlot(a, b, &space, &ia, &ib)) return false;
  return space->setPairEnabled(ia, ib, enable);
}

// Hands the whole job to the space by model id instead of looping over partners, so the partner's
// own state isn't looked at here. The guards mirror those of pairSlot for a single geometry.
void switchAllPairsOf(const KyCollisionGeometry* g, bool enable) {
  if (!g || !g->isCollisionEnabled()) return;
  const ZancModel* m = g->getZancModel();
  if (!m || !m->space || m->spaceId < 0) return;
  m->space->setPairsEnabledForModel(m->spaceId, enable);
}

// Switches the full cross product of the two parts' geometries. A part against itself is refused,
// so the pairs inside one part are not touched by this route.
void switchPartPart(const KyPart* a, const KyPart* b, bool enable) {
  if (!a || !b || a == b || a->getUniverse() != b->getUniverse()) return;
  for (KyCollisionGeometry* g : a->getCollisionGeometries())
    for (KyCollisionGeometry* h : b->getCollisionGeometries()) switchPair(g, h, enable);
}

void switchGeometryPart(const KyCollisionGeometry* g, const KyPart* p, bool enable) {
  if (!g || !p || g->getUniverse() != p->getUniverse()) return;
  for (KyCollisionGeometry* h : p->getCollisionGeometries()) switchPair(g, h, enable);
}

// Walks the assembly tree, own parts first and then each subassembly. Disabling additionally
// requires that the geometry belongs to a part, while enabling accepts a loose geometry.
void switchAssemblyGeometry(KyAssembly* a, const KyCollisionGeometry* g, bool enable) {
  if (!a || !g || (!enable && !g->getPart())) return;
  // An assembly without a universe is let through, because switchGeometryPart still compares
  // universes for each part.
  if (a->getUniverse() && a->getUniverse() != g->getUniverse()) return;
  for (KyPart* p : a->getParts()) switchGeometryPart(g, p, enable);
  for (KyAssembly* s : a->getSubAssemblies()) switchAssemblyGeometry(s, g, enable);
}

// Same tree walk as for a geometry, with switchPartPart rejecting the part itself when it is a
// member of the assembly.
void switchAssemblyPart(KyAssembly* a, const KyPart* p, bool enable) {
  if (!a || !p || (a->getUniverse() && a->getUniverse() != p->getUniverse())) return;
  for (KyPart* q : a->getParts()) switchPartPart(q, p, enable);
  for (KyAssembly* s : a->getSubAssemblies()) switchAssemblyPart(s, p, enable);
}

// Crosses two assembly trees: each direct part of a meets the whole tree of b, then each
// subassembly of a recurses against the same b. With one part and one subassembly on each side,
// the part of a meets b's part in the inner loop and b's subassembly through switchAssemblyPart,
// and the recursion does the same for a's subassembly.
void switchAssemblyAssembly(KyAssembly* a, KyAssembly* b, bool enable) {
  if (!a) return;
  // When a has a universe, b must be in the same one. When a has none, the walk goes on and the
  // check moves down to the single parts.
  if (a->getUniverse() && (!b || b->getUniverse() != a->getUniverse())) return;
  for (KyPart* p : a->getParts()) {
    if (!b || !p || (b->getUniverse() && b->getUniverse() != p->getUniverse())) continue;
    for (KyPart* q : b->getParts()) switchPartPart(q, p, enable);
    for (KyAssembly* s : b->getSubAssemblies()) switchAssemblyPart(s, p, enable);
  }
  for (KyAssembly* s : a->getSubAssemblies()) switchAssemblyAssembly(s, b, enable);
}

// The pair kinds for which stepCollisionRules re-evaluates all geometries when such a rule is
// added or removed, instead of searching for the geometries the rule applies to.
bool isAnyLevel(int pairKind) {
  return pairKind == 4 || pairKind == 8 || pairKind == 11 || pairKind == 13 || pairKind == 14;
}

// Geometries that take part in rule application.
bool takesRules(const KyCollisionGeometry* g) {
  return g->isCollisionEnabled() && g->getTemporaryDisabledStatus() == KyCollisionGeometry::kTemporaryDisabledNone;
}

}  // namespace

// Pair switches.

void KyUniverse::disableAllPairs() {
  // Starting j at i visits each unordered pair once, and also each geometry with itself: three
  // geometries give six calls. Those without a usable slot are skipped inside switchPair.
  const size_t n = m_collisionGeometries.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i; j < n; ++j) switchPair(m_collisionGeometries[i], m_collisionGeometries[j], false);
}

void KyUniverse::enableAllPairs() {
  const size_t n = m_collisionGeometries.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i; j < n; ++j) switchPair(m_collisionGeometries[i], m_collisionGeometries[j], true);
}

namespace {

// Any control other than kDynamic counts as kinematic here. A geometry without a part does not, so
// its pairs are left alone by the kinematic switches.
bool isKinematic(const KyCollisionGeometry* g) {
  const KyPart* p = g->getPart();
  return p && p->getControl() != KyPart::kDynamic;
}

// Switches a pair only if both sides are kinematic, so kinematic against dynamic keeps its state.
// The outer test spares the inner loop for geometries that can't qualify.
template <typename Set>
void switchKinematicPairs(const Set& geometries, bool enable) {
  const size_t n = geometries.size();
  for (size_t i = 0; i < n; ++i) {
    if (!isKinematic(geometries[i])) continue;
    for (size_t j = i; j < n; ++j)
      if (isKinematic(geometries[j])) switchPair(geometries[i], geometries[j], enable);
  }
}

}  // namespace

void KyUniverse::disableKinematicPairs() { switchKinematicPairs(m_collisionGeometries, false); }
void KyUniverse::enableKinematicPairs() { switchKinematicPairs(m_collisionGeometries, true); }

int KyUniverse::getPairEnabledCount() const { return static_cast<int>(m_space->getEnabledPairCount()); }

void KyUniverse::disablePairsWith(const KyPart* part) {
  if (!part) return;
  for (KyCollisionGeometry* g : part->getCollisionGeometries()) switchAllPairsOf(g, false);
}

void KyUniverse::enablePairsWith(const KyPart* part) {
  if (!part) return;
  for (KyCollisionGeometry* g : part->getCollisionGeometries()) switchAllPairsOf(g, true);
}

void KyUniverse::disablePairsWith(const KyCollisionGeometry* geometry) { switchAllPairsOf(geometry, false); }
void KyUniverse::enablePairsWith(const KyCollisionGeometry* geometry) { switchAllPairsOf(geometry, true); }

void KyUniverse::disablePairIntersect(const KyPart* a, const KyPart* b) { switchPartPart(a, b, false); }
void KyUniverse::enablePairIntersect(const KyPart* a, const KyPart* b) { switchPartPart(a, b, true); }
void KyUniverse::disablePairIntersect(const KyCollisionGeometry* g, const KyPart* p) { switchGeometryPart(g, p, false); }
void KyUniverse::enablePairIntersect(const KyCollisionGeometry* g, const KyPart* p) { switchGeometryPart(g, p, true); }
// Unlike the part and assembly overloads, which drop the individual results, this one passes the
// result of switchPair on to the caller.
bool KyUniverse::disablePairIntersect(const KyCollisionGeometry* a, const KyCollisionGeometry* b) {
  return switchPair(a, b, false);
}
bool KyUniverse::enablePairIntersect(const KyCollisionGeometry* a, const KyCollisionGeometry* b) {
  return switchPair(a, b, true);
}

void KyUniverse::disablePairIntersect(KyAssembly* a, const KyCollisionGeometry* g) { switchAssemblyGeometry(a, g, false); }
void KyUniverse::enablePairIntersect(KyAssembly* a, const KyCollisionGeometry* g) { switchAssemblyGeometry(a, g, true); }
void KyUniverse::disablePairIntersect(KyAssembly* a, const KyPart* p) { switchAssemblyPart(a, p, false); }
void KyUniverse::enablePairIntersect(KyAssembly* a, const KyPart* p) { switchAssemblyPart(a, p, true); }
void KyUniverse::disablePairIntersect(KyAssembly* a, KyAssembly* b) { switchAssemblyAssembly(a, b, false); }
void KyUniverse::enablePairIntersect(KyAssembly* a, KyAssembly* b) { switchAssemblyAssembly(a, b, true); }

// False can mean either that the pair is switched off or that it has no slot at all, for instance
// because one geometry has collision turned off.
bool KyUniverse::getPairIntersectEnabled(const KyCollisionGeometry* a, const KyCollisionGeometry* b) {
  ZancSpace* space = nullptr;
  int32_t ia = -1;
  int32_t ib = -1;
  return pairSlot(a, b, &space, &ia, &ib) && space->isPairEnabled(ia, ib);
}

// Collision rules.

unsigned int KyUniverse::addCollisionRule(const KyCollisionRule& rule) {
  // The id is assigned to a copy, so the caller's rule is unchanged and the returned value is the
  // only handle for removing the rule later.
  KyCollisionRule copy = rule;
  copy.m_id = m_nextCollisionRuleID++;
  watchRuleTarget(copy.m_first);
  watchRuleTarget(copy.m_second);
  // After the rules equal to it, so that equal rules keep their insertion order.
  m_collisionRules.insert(std::upper_bound(m_collisionRules.begin(), m_collisionRules.end(), copy), copy);
  // Adding a rule switches no pair by itself. The queued copy tells the next stepCollisionRules
  // which geometries to look at again.
  m_changedCollisionRules.push_back(copy);
  return copy.m_id;
}

std::vector<unsigned int> KyUniverse::addCollisionRules(const std::vector<KyCollisionRule>& rules) {
  std::vector<unsigned int> ids;
  ids.reserve(rules.size());
  // The ids come back in the order of the input, whatever position each rule takes in the sorted
  // list.
  for (const KyCollisionRule& r : rules) ids.push_back(addCollisionRule(r));
  return ids;
}

void KyUniverse::removeCollisionRule(const unsigned int& id) {
  const unsigned int key = id;  // id may name a field of a rule erased below
  auto kept = m_collisionRules.begin();
  // Compacts in place: survivors are moved forward in their existing order, which keeps the list
  // sorted, and a removed rule is queued before its slot can be overwritten. Removing id 5 from 3,
  // 5, 7 copies 7 into the second slot, and the erase below cuts the third. An unknown id changes
  // nothing.
  for (auto it = m_collisionRules.begin(); it != m_collisionRules.end(); ++it) {
    if (it->m_id == key)
      m_changedCollisionRules.push_back(*it);
    else
      *kept++ = *it;
  }
  m_collisionRules.erase(kept, m_collisionRules.end());
}

void KyUniverse::removeCollisionRules(const std::vector<unsigned int>& ids) {
  std::vector<unsigned int> sorted = ids;
  // Sorting a copy allows a binary search per rule, so the rule list is passed over once however
  // many ids are given. Duplicate or unknown ids have no effect.
  std::sort(sorted.begin(), sorted.end());
  auto kept = m_collisionRules.begin();
  for (auto it = m_collisionRules.begin(); it != m_collisionRules.end(); ++it) {
    if (std::binary_search(sorted.begin(), sorted.end(), it->m_id))
      m_changedCollisionRules.push_back(*it);
    else
      *kept++ = *it;
  }
  m_collisionRules.erase(kept, m_collisionRules.end());
}

void KyUniverse::removeCollisionRules() {
  // The rules must be queued before the clear, because the next step needs them to find the pairs
  // they had decided.
  m_changedCollisionRules.insert(m_changedCollisionRules.end(), m_collisionRules.begin(), m_collisionRules.end());
  m_collisionRules.clear();
}

namespace {

using rule_watch::namesAtItsLevel;
using rule_watch::watch;

// Drops a rule if either of its two targets names the object, and keeps the order of the rest so
// the list stays sorted.
template <typename T>
void dropRulesNaming(const T* object, std::vector<KyCollisionRule>& rules) {
  const auto names = [object](const KyCollisionRule& r) {
    return namesAtItsLevel(r.first(), object) || namesAtItsLevel(r.second(), object);
  };
  rules.erase(std::remove_if(rules.begin(), rules.end(), names), rules.end());
}

}  // namespace

// The object's pairs leave with it (a part or an assembly takes its geometries along), so nothing
// needs re-evaluating for the rules dropped here.
void KyUniverse::forgetCollisionRules(const KyCollisionGeometry* geometry) {
  dropRulesNaming(geometry, m_collisionRules);
  // The queue of changed rules holds its own copies, so it has to be purged as well; otherwise the
  // next step would still match geometries against a rule naming this object.
  dropRulesNaming(geometry, m_changedCollisionRules);
}

void KyUniverse::forgetCollisionRules(const KyPart* part) {
  dropRulesNaming(part, m_collisionRules);
  dropRulesNaming(part, m_changedCollisionRules);
}

void KyUniverse::forgetCollisionRules(const KyAssembly* assembly) {
  dropRulesNaming(assembly, m_collisionRules);
  dropRulesNaming(assembly, m_changedCollisionRules);
}

// Registers a callback that drops the rules naming the target. The tests run from geometry to part
// to assembly and stop at the first one set; a target with none of them needs no watch. The
// callbacks capture this universe.
void KyUniverse::watchRuleTarget(const KyCollisionRule::Target& target) {
  // Only the target's level object decides what the rule concerns.
  if (target.geometry) {
    watch(m_ruleGeometryWatches, target.geometry, [this](KyCollisionGeometry* g) { forgetCollisionRules(g); });
  } else if (target.part) {
    watch(m_rulePartWatches, target.part, [this](KyPart* p) { forgetCollisionRules(p); });
  } else if (target.assembly) {
    watch(m_ruleAssemblyWatches, target.assembly, [this](KyAssembly* a) { forgetCollisionRules(a); });
  }
}

void KyUniverse::setCollisionRulesSuspended(bool suspended) {
  if (suspended == m_collisionRulesSuspended) return;
  m_collisionRulesSuspended = suspended;
  // Set on suspending, not on resuming: stepCollisionRules returns early while suspended, so the
  // flag survives until the first step after resuming and then forces a complete pass.
  if (suspended) m_collisionRulesReapplyAll = true;
}

// Decides whether a changed geometry matters to the rules. If a rule applies, the geometry keeps
// its own dirty flag and the universe's flag is raised, so that the next step finds it. If none
// does, its flag is cleared at once and no pass is triggered.
void KyUniverse::collisionGeometryDirty(KyCollisionGeometry* geometry) {
  if (!geometry) return;
  const KyCollisionRule::Target target(geometry);
  for (const KyCollisionRule& r : m_collisionRules) {
    if (r.appliesTo(target)) {
      m_collisionRulesDirty = true;
      return;
    }
  }
  geometry->clearDirtyFlag();
}

// Brings the pair switches in line with the rules and returns true if a pass was made. Work
// arrives from three sources: queued rule changes, a request to reapply everything, and dirty
// geometries. While suspended, all three simply accumulate.
bool KyUniverse::stepCollisionRules() {
  if (m_collisionRulesSuspended) return false;
  if (m_changedCollisionRules.empty() && !m_collisionRulesReapplyAll && !m_collisionRulesDirty) return false;
  // The changed rules are only needed to narrow the work down, so they are not examined when a
  // complete pass is already due.
  if (!m_collisionRulesReapplyAll && !m_changedCollisionRules.empty()) {
    bool everything = false;
    for (const KyCollisionRule& r : m_changedCollisionRules) {
      if (isAnyLevel(r.m_pairKind)) {
        everything = true;
        break;
      }
    }
    if (everything) {
      m_collisionRulesReapplyAll = true;
    } else {
      // Re-evaluates just the geometries that some changed rule applies to. Removed rules are in
      // the queue too, which is how a pair they had switched off gets enabled again.
      for (KyCollisionGeometry* g : m_collisionGeometries) {
        if (!takesRules(g)) continue;
        const KyCollisionRule::Target target(g);
        for (const KyCollisionRule& r : m_changedCollisionRules) {
          if (r.appliesTo(target)) {
            // Clearing the flag here keeps the dirty pass below from applying the rules to the
            // same geometry a second time.
            g->clearDirtyFlag();
            // The changed rule only selects the geometry; the outcome is decided by the full
            // current list, where another rule may come first.
            applyCollisionRules(g, m_collisionGeometries, m_collisionRules, m_ruleScratch, m_firstStep);
            break;
          }
        }
      }
    }
  }
  // Emptied only after the narrowing above, which reads it. From here on, the two flags alone
  // decide what is left to do.
  m_changedCollisionRules.clear();
  if (m_collisionRulesReapplyAll || m_collisionRulesDirty) {
    // With a complete pass due, each geometry that takes rules is handled; otherwise only those
    // still flagged dirty.
    for (KyCollisionGeometry* g : m_collisionGeometries) {
      if (takesRules(g) && (m_collisionRulesReapplyAll || g->hasDirtyFlag()))
        applyCollisionRules(g, m_collisionGeometries, m_collisionRules, m_ruleScratch, m_firstStep);
    }
  }
  m_collisionRulesReapplyAll = false;
  if (m_collisionRulesDirty) {
    // Clears the flag on all geometries, including those skipped because they take no rules at the
    // moment, so no flag outlives this pass.
    for (KyCollisionGeometry* g : m_collisionGeometries) g->clearDirtyFlag();
    m_collisionRulesDirty = false;
  }
  return true;
}

// Sets the pair state of one geometry against all others. For each partner the first matching rule
// in list order decides, and a pair without a match is treated as colliding. If a colliding rule
// precedes a non-colliding one and both match, the pair is enabled.
void KyUniverse::applyCollisionRules(KyCollisionGeometry* g, const ContentSet<KyCollisionGeometry>& geometries,
                                     const std::vector<KyCollisionRule>& rules,
                                     std::vector<KyCollisionRule>& scratch, bool firstStep) {
  if (!g->getZancModel()) return;
  const KyCollisionRule::Target gt(g);
  // The caller's buffer is reused, so its capacity carries over between geometries. It is filled
  // with the rules that can concern g at all, in list order, which preserves their precedence and
  // shortens the search per partner.
  scratch.clear();
  for (const KyCollisionRule& r : rules)
    if (r.appliesTo(gt)) scratch.push_back(r);
  const KyPart* part = g->getPart();
  for (KyCollisionGeometry* h : geometries) {
    if (!takesRules(h) || !h->getZancModel()) continue;
    // Geometries of the same part are left as they are, so the rules neither enable nor disable
    // pairs within a part.
    if (part && h->getPart() == part) continue;
    // Points into scratch, which must therefore stay unchanged until the partner loop is done.
    const KyCollisionRule* decider = nullptr;
    if (!scratch.empty()) {
      const KyCollisionRule::Target ht(h);
      for (const KyCollisionRule& r : scratch) {
        if (r.appliesTo(gt, ht)) {
          decider = &r;
          break;
        }
      }
    }
    ZancSpace* space = nullptr;
    int32_t ig = -1;
    int32_t ih = -1;
    if (!pairSlot(g, h, &space, &ig, &ih)) continue;
    if (decider && !decider->m_collide) {
      // The space is written to only if the state differs, so repeated passes over unchanged rules
      // cause no switching.
      if (space->isPairEnabled(ig, ih)) space->setPairEnabled(ig, ih, false);
    } else if (!firstStep && !space->isPairEnabled(ig, ih)) {
      // The first step only disables: pairs switched off by the host before it stay off.
      space->setPairEnabled(ig, ih, true);
    }
  }
}

// Requests.

size_t KyUniverse::getPartPartCollisionRequestCount() const { return m_bridge->getCollisionPairRequestCount(); }

bool KyUniverse::setPartPartCollisionRequestCount(size_t count) {
  return m_bridge->setCollisionPairRequestCount(count);
}

// Adds one id to the request table and fills its entries from those of copyFrom. With three ids
// and copyFrom 1, the table grows to four and the new id is 3; entries (0,1), (1,1), (2,1) and
// (3,1) are copied in turn to (0,3), (1,3), (2,3) and (3,3).
int KyUniverse::getNewPartPartCollisionRequestID(int copyFrom) {
  if (copyFrom < 0) {
    // The copy would read outside the table.
    LogDebug("KyUniverse::getNewPartPartCollisionRequestID: invalid request id %d.\n", copyFrom);
    return -1;
  }
  // Read before growing, because the old count is also the new id.
  const size_t n = m_bridge->getCollisionPairRequestCount();
  const bool grown = m_bridge->setCollisionPairRequestCount(n + 1);
  KyAssertImplementation(__FILE__, __LINE__, grown, "KyUniverse::getNewPartPartCollisionRequestID: internal error occurred while resizing collision "
                  "request table.\n");
  const int id = static_cast<int>(n);
  for (int i = 0; i <= id; ++i) {
    // Copied out by value first, so the write to the new entry doesn't depend on a reference into
    // the same table.
    const KyCollisionPairRequest source = *getPartPartCollisionPairRequest(i, copyFrom);
    *getPartPartCollisionPairRequest(i, id) = source;
  }
  return id;
}

int KyUniverse::getPairContactMaxCount(KyUniverse* universe, int id1, int id2) {
  // A model without a response id has no entry: the limit of a pair outside any universe.
  if (!universe || id1 < 0 || id2 < 0) return 4;
  return universe->getPartPartCollisionPairRequest(id1, id2)->getContactMaxCount();
}

// Buffers.

void KyUniverse::setContactBufferSize(unsigned contactCount, unsigned bufferCount) {
  // A zero for either value is refused just like a call during a step, and the buffers then keep
  // their present sizes.
  if (m_stepping || contactCount == 0 || bufferCount == 0) {
    LogDebug("KyUniverse::setContactBufferSize: this should not be called during an update step with positive "
             "values.\n");
    return;
  }
  m_bridge->setContactBufferSize(contactCount, bufferCount);
}

void KyUniverse::getContactBufferSize(unsigned& contactCount, unsigned& bufferCount) const {
  contactCount = m_bridge->getContactBufferSize();
  bufferCount = m_bridge->getContactBufferCount();
}

// Switches.

void KyUniverse::setCollisionMultithreaded(bool on) {
  m_bridge->setMultithreaded(on);
  m_bridge->setBroadPhaseMultithreaded(on);
}
bool KyUniverse::getCollisionMultithreaded() const {
  return m_bridge->getMultithreaded() && m_bridge->getBroadPhaseMultithreaded();
}
void KyUniverse::setCollisionIntersectMultithreaded(bool on) { m_bridge->setMultithreaded(on); }
bool KyUniverse::getCollisionIntersectMultithreaded() const { return m_bridge->getMultithreaded(); }
void KyUniverse::setCollisionBroadPhaseMultithreaded(bool on) { m_bridge->setBroadPhaseMultithreaded(on); }
bool KyUniverse::getCollisionBroadPhaseMultithreaded() const { return m_bridge->getBroadPhaseMultithreaded(); }
void KyUniverse::setFluidInteractionMultithreaded(bool on) { fluidInteractionStepper()->setMultithreaded(on); }
bool KyUniverse::getFluidInteractionMultithreaded() { return fluidInteractionStepper()->getMultithreaded(); }

// The setting is stored in the world's coupling. Without one the call has no effect, and the
// getter reports false even after a request to turn it on.
void KyUniverse::setDynamicsMultithreaded(bool on) {
  if (m_world->coupling) m_world->coupling->multithreaded = on ? 1 : 0;
}
bool KyUniverse::getDynamicsMultithreaded() const {
  return m_world->coupling && m_world->coupling->multithreaded != 0;
}
void KyUniverse::setThreadPool(const KySmartPtr<KyPlatform::ThreadPool>& pool) {
  // The pool can't be exchanged during a step; the call then logs a warning and the current pool
  // stays in place.
  if (m_stepping) {
    LogWarn("KyUniverse::setThreadPool: not while stepping");
    return;
  }
  m_services->setThreadPool(pool);
}

void KyUniverse::setAnimatedCollisionEnabledFlags(eAnimatedCollisionFlags flags) {
  m_bridge->setAnimatedCollisionEnabledFlags(flags);
}
KyUniverse::eAnimatedCollisionFlags KyUniverse::getAnimatedCollisionEnabledFlags() const {
  return static_cast<eAnimatedCollisionFlags>(m_bridge->getAnimatedCollisionEnabledFlags());
}
void KyUniverse::enableContactSurfaceNormalization(bool on) { m_bridge->enableContactSurfaceNormalization(on); }
bool KyUniverse::isContactSurfaceNormalizationEnabled() const { return m_bridge->isContactSurfaceNormalizationEnabled(); }

// Queries.

bool KyUniverse::isPairNearby(const KyCollisionGeometry* a, const KyCollisionGeometry* b) const {
  ZancSpace* space = nullptr;
  int32_t ia = -1;
  int32_t ib = -1;
  return pairSlot(a, b, &space, &ia, &ib) && space->isPairOverlapping(ia, ib);
}

// Stops at the first overlapping geometry pair. No universe check is needed, since pairSlot
// rejects models in different spaces.
bool KyUniverse::isPairNearby(const KyPart* a, const KyPart* b) const {
  if (!a || !b) return false;
  for (KyCollisionGeometry* g : a->getCollisionGeometries())
    for (KyCollisionGeometry* h : b->getCollisionGeometries())
      if (isPairNearby(g, h)) return true;
  return false;
}

namespace {
// Appends to out without clearing it: the assembly's own parts first, then those of each
// subassembly, depth first.
void collectAssemblyParts(const KyAssembly* a, std::vector<const KyPart*>& out) {
  out.insert(out.end(), a->getParts().begin(), a->getParts().end());
  for (const KyAssembly* s : a->getSubAssemblies()) collectAssemblyParts(s, out);
}
}  // namespace

bool KyUniverse::isPairNearby(const KyAssembly* a, const KyPart* p) const {
  if (!a || !p) return false;
  std::vector<const KyPart*> parts;
  collectAssemblyParts(a, parts);
  for (const KyPart* q : parts)
    if (isPairNearby(p, q)) return true;
  return false;
}

// Reduces the query to part against part: the parts of b are gathered once, then each is passed to
// the overload above, which gathers those of a. Three parts in a and two in b give at most six
// part tests, fewer once one succeeds.
bool KyUniverse::isPairNearby(const KyAssembly* a, const KyAssembly* b) const {
  if (!a || !b) return false;
  std::vector<const KyPart*> parts;
  collectAssemblyParts(b, parts);
  for (const KyPart* p : parts)
    if (isPairNearby(a, p)) return true;
  return false;
}

// True says only that the pair has a slot in a common space, not that the geometries touch. On
// false, out keeps its previous value.
bool KyUniverse::getCollisionGeometryPair(const KyCollisionGeometry* a, const KyCollisionGeometry* b,
                                          KyCollisionGeometryPair& out) const {
  ZancSpace* space = nullptr;
  int32_t ia = -1;
  int32_t ib = -1;
  if (!pairSlot(a, b, &space, &ia, &ib)) return false;
  out = KyCollisionGeometryPair(space->getPairData(ia, ib));
  return true;
}

KyDynamicsContactInput KyUniverse::getDynamicsContactInputOnPair(KyCollisionGeometry* a, KyCollisionGeometry* b) const {
  KyCollisionGeometryPair pair;
  // Without a slot the caller gets a default-constructed input instead of an error.
  if (!getCollisionGeometryPair(a, b, pair)) return KyDynamicsContactInput();
  return pair.getDynamicsContactInput();
}

}  // namespace Ky
