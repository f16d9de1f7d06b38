#include "universe/KyStepHistory.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyContactMaterial.h"
#include "ZancInteraction.h"
#include "broadphase/CxSmallSort.h"
#include "broadphase/CxSmallSortLinks.h"
#include "ZancModel.h"
#include "ZancSpace.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandContact.h"
#include "ZandWorld.h"
#include "ZandcTypeTable.h"
#include "ZandsConstraintFrames.h"

namespace Ky {

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

template <typename T, size_t N>
void copyArray(T (&to)[N], const T (&from)[N]) {
  std::memcpy(to, from, sizeof(to));
}

// Copies bytes [begin, end) of one record of type T onto another.
template <typename T>
void copyRange(T* to, const T* from, size_t begin, size_t end) {
  std::memcpy(reinterpret_cast<char*>(to) + begin, reinterpret_cast<const char*>(from) + begin, end - begin);
}

// The rows' results and kept states of any record: what the solvers and the builders start from.
void copyRowHistory(ZandBaseConstraint* to, const ZandBaseConstraint* from) {
  copyArray(to->bodyForces, from->bodyForces);
  copyArray(to->bodyTorques, from->bodyTorques);
  ZandcConstraint& d = to->core;
  const ZandcConstraint& s = from->core;
  copyArray(d.rowSolverIndices, s.rowSolverIndices);
  copyArray(d.rowBoundStates, s.rowBoundStates);
  copyArray(d.rowForces, s.rowForces);
  copyArray(d.rowVelocities, s.rowVelocities);
  copyArray(d.rowPivotCounts, s.rowPivotCounts);
  d.placements = s.placements;
  d.lastPartition = s.lastPartition;
  std::memcpy(d.geometricStiffnessScales, s.geometricStiffnessScales, sizeof(d.geometricStiffnessScales));
  for (int32_t k = 0; k < kZandConstraintFrictionCount; ++k) {
    Ky::KyConstraintFriction& to = d.friction[k];
    const Ky::KyConstraintFriction& from = s.friction[k];
    to.setLastStepRow(from.getLastStepRow());
    // A proportional bound is the last step's result, not a host setting: the next step brakes
    // with the bound the saved step left, as it did the first time.
    if (to.isProportional() && from.isProportional()) {
      const bool wake = to.isWakeUpOnChangeEnabled();
      to.enableWakeUpOnChange(false);
      to.setMaxForce(from.getMaxForce());
      to.enableWakeUpOnChange(wake);
    }
  }
}

// A joint's measured coordinates; the host's settings stay as its own state left them.
void copyCoordinateHistory(ZandBaseConstraint* to, const ZandBaseConstraint* from) {
  ZandcCoordinate* d = ZandConstraintGetCoordinates(to);
  const ZandcCoordinate* s = ZandConstraintGetCoordinates(const_cast<ZandBaseConstraint*>(from));
  const int32_t n = std::min<int32_t>(to->coordinateCount, kZandConstraintMaxCoordinates);
  for (int32_t i = 0; i < n && i < from->coordinateCount; ++i) {
    d[i].limitExcess = s[i].limitExcess;
    d[i].internalPosition = s[i].internalPosition;
    d[i].startPosition = s[i].startPosition;
    d[i].velocity = s[i].velocity;
    d[i].firstRow = s[i].firstRow;
    d[i].ownMotorRow = s[i].ownMotorRow;
    d[i].limitRowBefore = s[i].limitRowBefore;
    if (d[i].limitState != kZandcLimitOff && s[i].limitState != kZandcLimitOff) d[i].limitState = s[i].limitState;
  }
}

// A joint's attachment frames as they were: a constraint's own restore carries them from the
// part's frame into its body's centre-of-mass frame (the group's, when merged), which rounds.
// Only while each body is the saved one in the same frame, else the restore's frames stand.
template <typename Bodies>
void copyAttachmentFrames(ZandBaseConstraint* to, const ZandBaseConstraint* from, const Bodies& saved) {
  const int32_t n = std::min<int32_t>(to->core.bodyCount, kZandConstraintMaxBodies);
  if (n != from->core.bodyCount) return;
  for (int32_t s = 0; s < n; ++s) {
    const ZandBody* b = to->bodies[s];
    if (b != from->bodies[s]) return;
    if (!b) continue;
    auto at = saved.find(b);
    if (at == saved.end()) return;
    if (b->hasOffset != at->second->hasOffset ||
        (b->hasOffset && std::memcmp(b->comOffset, at->second->comOffset, sizeof(b->comOffset)) != 0))
      return;
  }
  std::memcpy(to->core.attachmentFrames, from->core.attachmentFrames, sizeof(to->core.attachmentFrames));
}

// Everything of a saved contact but its links, its nodes and its embedded material, which the
// pair's response fills again from the material table each step.
void copyContact(ZandBaseConstraint* to, const ZandBaseConstraint* from) {
  to->adaptationMark = from->adaptationMark;
  to->weak = from->weak;
  // A contact inside a merge group is not solved.
  to->merged = from->merged;
  copyArray(to->bodyForces, from->bodyForces);
  copyArray(to->bodyTorques, from->bodyTorques);
  copyRange(to, from, offsetof(ZandBaseConstraint, core), offsetof(ZandBaseConstraint, core.friction));
  copyRange(to, from, offsetof(ZandBaseConstraint, core.dominantBody), sizeof(ZandBaseConstraint));
  auto* d = ZandContactFromRecord(to);
  const auto* s = ZandContactFromRecord(const_cast<ZandBaseConstraint*>(from));
  copyRange(d, s, offsetof(ZandContactConstraint, position), offsetof(ZandContactConstraint, materialConstructed));
  copyRange(d, s, offsetof(ZandContactConstraint, materials), offsetof(ZandContactConstraint, nextContact));
}

#pragma GCC diagnostic pop

inline ZandBaseConstraint* headOf(const ZancModelPair* pair) {
  return static_cast<ZandBaseConstraint*>(pair->responseData);
}

inline ZandBaseConstraint* nextInChain(ZandBaseConstraint* record) {
  return ZandContactFromRecord(record)->nextContact;
}

// Calls f for every pair of the space's new and current lists whose response data is a chain of
// rigid contacts linked in the world (`linked`): particle pairs and other responses keep other
// records there.
template <typename F>
void forEachChainPair(ZancSpace* space, const std::unordered_set<const ZandBaseConstraint*>& linked, F f) {
  if (!space) return;
  for (ZancSpaceListNode* head : {space->getNewPairs(), space->getCurrentPairs()}) {
    if (!head) continue;
    for (ZancSpaceListNode* node = head->next; node != head; node = node->next) {
      ZancModelPair* pair = &ZancSpacePairRecordFromNode(node)->pair;
      ZandBaseConstraint* first = headOf(pair);
      if (!first || !pair->model[0] || !pair->model[1]) continue;
      if (pair->model[0]->particleSystem || pair->model[1]->particleSystem) continue;
      if (!linked.count(first) || first->core.innerType != kZandContact) continue;
      f(pair);
    }
  }
}

std::unordered_set<const ZandBaseConstraint*> linkedRecords(const ZandWorld* world) {
  std::unordered_set<const ZandBaseConstraint*> out;
  for (const ZandBaseConstraint* r = world->constraints; r; r = r->next) out.insert(r);
  return out;
}

// Out of the world and back to its pool, waking no one: the restore sets the sleep it saved.
void releaseQuietly(ZandBaseConstraint* record) {
  while (record) {
    ZandBaseConstraint* next = nextInChain(record);
    if (record->previousLink) ZandWorldRemoveConstraint(record);
    ZandContactDestroyMaterial(record);
    ZandConstraintDestroy(record);
    record = next;
  }
}

// A pair of two geometries of one type with no pair data: its routine is the same either way
// round, so its sides may be swapped.
bool swappable(const ZancModelPair* pair) {
  const ZancGeometry* a = pair->model[0]->geometry;
  const ZancGeometry* b = pair->model[1]->geometry;
  return a && b && a->typeId == b->typeId && !pair->pairData;
}

inline std::pair<ZancModel*, ZancModel*> keyOf(const ZancModelPair* pair) {
  ZancModel* a = pair->model[0];
  ZancModel* b = pair->model[1];
  return a < b ? std::make_pair(a, b) : std::make_pair(b, a);
}

struct PairKeyHash {
  size_t operator()(const std::pair<ZancModel*, ZancModel*>& k) const {
    return std::hash<const void*>()(k.first) * 31u ^ std::hash<const void*>()(k.second);
  }
};

// Puts the pairs of the current list that `rank` knows in its order, those it does not after
// them in their order.
void reorderPairs(ZancSpaceListNode* head,
                  const std::unordered_map<std::pair<ZancModel*, ZancModel*>, int32_t, PairKeyHash>& rank) {
  std::vector<std::pair<int32_t, ZancSpaceListNode*>> nodes;
  int32_t loose = static_cast<int32_t>(rank.size());
  for (ZancSpaceListNode* node = head->next; node != head; node = node->next) {
    auto at = rank.find(keyOf(&ZancSpacePairRecordFromNode(node)->pair));
    nodes.emplace_back(at == rank.end() ? loose++ : at->second, node);
  }
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const std::pair<int32_t, ZancSpaceListNode*>& a, const std::pair<int32_t, ZancSpaceListNode*>& b) {
                     return a.first < b.first;
                   });
  ZancSpaceListNode* previous = head;
  for (const auto& entry : nodes) {
    previous->next = entry.second;
    entry.second->previous = previous;
    previous = entry.second;
  }
  previous->next = head;
  head->previous = previous;
}

// Relinks the world's list in `order`.
void relinkWorld(ZandWorld* world, const std::vector<ZandBaseConstraint*>& order) {
  ZandBaseConstraint** link = &world->constraints;
  for (ZandBaseConstraint* r : order) {
    *link = r;
    r->previousLink = link;
    link = &r->next;
  }
  *link = nullptr;
  ++world->linkVersion;
}

// Puts the body's ranked nodes in rank order after the unranked ones. By node, not by record: a
// contact inside a merge group has both its nodes on the group's body, and the order of the two
// is the order its sides move out when the group lets go of a member.
void reorderNodes(ZandBody* body, const std::unordered_map<const ZandConstraintNode*, int32_t>& rank) {
  std::vector<ZandConstraintNode*> loose, ranked;
  for (ZandConstraintNode* n = body->constraintNodes; n; n = n->next) (rank.count(n) ? ranked : loose).push_back(n);
  std::stable_sort(ranked.begin(), ranked.end(), [&](const ZandConstraintNode* a, const ZandConstraintNode* b) {
    return rank.at(a) < rank.at(b);
  });
  loose.insert(loose.end(), ranked.begin(), ranked.end());
  ZandConstraintNode** link = &body->constraintNodes;
  for (ZandConstraintNode* n : loose) {
    *link = n;
    n->previousLink = link;
    link = &n->next;
  }
  *link = nullptr;
}

// The record slot a node of the record stands for; -1 when none.
int32_t slotOf(const ZandConstraintNode* node) {
  const ZandBaseConstraint* r = node->record;
  for (int32_t s = 0; s < kZandConstraintMaxBodies; ++s)
    if (r->bodyNodes[s] == node) return s;
  return -1;
}

}  // namespace

void KyStepHistory::save(ZandWorld* world, ZancSpace* space) {
  m_records.clear();
  m_chains.clear();
  m_chainContacts.clear();
  m_bodies.clear();
  m_activeOrder.clear();
  if (!world) return;
  const size_t size = static_cast<size_t>(gZandConstraintUnionSize);
  std::unordered_map<const ZandBaseConstraint*, int32_t> index;
  for (ZandBaseConstraint* r = world->constraints; r; r = r->next) {
    index[r] = static_cast<int32_t>(m_records.size());
    m_records.emplace_back();
    Record& saved = m_records.back();
    saved.record = r;
    saved.owner = r->owner;
    saved.hadOwner = r->owner != nullptr;
    saved.innerType = r->core.innerType;
    // What the restore reads: a contact's own fields, another record's header and coordinates.
    const int32_t coordinates = std::min<int32_t>(std::max<int32_t>(r->coordinateCount, 0), kZandConstraintMaxCoordinates);
    const size_t bytes = std::min(size, r->core.innerType == kZandContact
                                            ? sizeof(ZandContactConstraint)
                                            : sizeof(ZandBaseConstraint) + sizeof(ZandcCoordinate) * static_cast<size_t>(coordinates));
    saved.image.assign(reinterpret_cast<const unsigned char*>(r), reinterpret_cast<const unsigned char*>(r) + bytes);
    if (r->core.innerType == kZandContact)
      if (const KyContactMaterial* material = ZandContactGetMaterial(r))
        saved.material = std::make_shared<const KyContactMaterial>(*material);
  }
  std::unordered_set<const ZandBaseConstraint*> linked;
  for (const auto& entry : index) linked.insert(entry.first);
  forEachChainPair(space, linked, [&](ZancModelPair* pair) {
    const size_t first = m_chainContacts.size();
    for (ZandBaseConstraint* r = headOf(pair); r; r = nextInChain(r)) {
      auto at = index.find(r);
      if (at == index.end()) {  // a chain partly out of the world is not this class's to keep
        m_chainContacts.resize(first);
        return;
      }
      m_chainContacts.push_back(at->second);
    }
    m_chains.emplace_back();
    Chain& chain = m_chains.back();
    for (int s = 0; s < 2; ++s) {
      chain.models[s] = pair->model[s];
      chain.geometries[s] = getCollisionGeometry(pair->model[s]);
    }
    chain.first = static_cast<int32_t>(first);
    chain.count = static_cast<int32_t>(m_chainContacts.size() - first);
    for (size_t k = first; k < m_chainContacts.size(); ++k) m_records[m_chainContacts[k]].contact = 1;
  });
  for (ZandBody* b = world->bodies; b; b = b->next) {
    if (!b->ownerPart) continue;
    m_bodies.emplace_back();
    Body& saved = m_bodies.back();
    saved.body = b;
    saved.part = b->ownerPart;
    saved.active = b->stillCounter != -1;
    saved.stillCounter = b->stillCounter;
    saved.filledAfterDeferring = b->filledAfterDeferring;
    copyArray(saved.acceleration, b->solver.acceleration);
    copyArray(saved.previousAcceleration, b->previousAcceleration);
    copyArray(saved.momentum, b->solver.momentum);
    copyArray(saved.constraintForce, b->solver.constraintForce);
    std::memcpy(saved.worldInertia, b->solver.worldInertia, sizeof(saved.worldInertia));
    std::memcpy(saved.worldInverseInertia, b->solver.worldInverseInertia, sizeof(saved.worldInverseInertia));
    std::memcpy(saved.stabilizedInverseMass, b->solver.stabilizedInverseMass, sizeof(saved.stabilizedInverseMass));
    copyArray(saved.lastAppliedForce, b->lastAppliedForce);
    copyArray(saved.lastAppliedTorque, b->lastAppliedTorque);
    saved.hasOffset = b->hasOffset;
    std::memcpy(saved.comOffset, b->comOffset, sizeof(saved.comOffset));
    for (ZandConstraintNode* n = b->constraintNodes; n; n = n->next) {
      auto at = index.find(n->record);
      const int32_t slot = slotOf(n);
      if (at != index.end() && slot >= 0) saved.nodeOrder.push_back({at->second, slot});
    }
  }
  for (ZandBody* b = world->activeBodies; b; b = b->nextActive) m_activeOrder.push_back(b);
  m_pairs.clear();
  if (space)
    for (ZancSpaceListNode* head : {space->getCurrentPairs(), space->getNewPairs()})
      for (ZancSpaceListNode* node = head ? head->next : nullptr; node && node != head; node = node->next) {
        const ZancModelPair& pair = ZancSpacePairRecordFromNode(node)->pair;
        const bool fresh = head == space->getNewPairs() && !(pair.flags & kZancModelPairGreeted);
        m_pairs.push_back({{pair.model[0], pair.model[1]}, pair.flags & kZancModelPairTouching, fresh});
      }
  m_stepCounter = world->coupling ? world->coupling->stepCounter : -1;
  m_boxes.clear();
  if (space) {
    const CxSmallSort* sort = static_cast<const CxSmallSort*>(space);
    for (uint32_t id = 0; id < sort->modelTableCount; ++id) {
      const CxSmallSortModel* r = sort->models[id];
      if (!r || r->id < 0 || !r->model || !sort->isLinked(r)) continue;
      m_boxes.emplace_back();
      Box& box = m_boxes.back();
      box.model = r->model;
      box.geometry = getCollisionGeometry(r->model);
      box.id = r->id;
      for (int a = 0; a < 3; ++a) {
        if (!(sort->axisMask & (1 << a))) continue;
        box.min[a] = sort->endpointOf(r, 2 * a)->value;
        box.max[a] = sort->endpointOf(r, 2 * a + 1)->value;
      }
    }
  }
}

bool KyStepHistory::restoreBoxes(ZancSpace* space) const {
  if (!space || m_boxes.empty()) return false;
  CxSmallSort* sort = static_cast<CxSmallSort*>(space);
  sort->linkPending();
  if (!sort->aabbFunction) return false;
  // The saved box of a model still in its place, by id; -1 for the others.
  std::vector<int32_t> saved(sort->modelTableCount, -1);
  for (size_t k = 0; k < m_boxes.size(); ++k) {
    const Box& box = m_boxes[k];
    if (box.id < 0 || static_cast<uint32_t>(box.id) >= sort->modelTableCount) continue;
    const CxSmallSortModel* r = sort->models[box.id];
    if (!r || r->id != box.id || r->model != box.model || !box.geometry.get() ||
        getCollisionGeometry(r->model) != box.geometry.get())
      continue;
    saved[static_cast<size_t>(box.id)] = static_cast<int32_t>(k);
  }
  // The models an update slides, in its order.
  for (uint32_t id = 0; id < sort->modelTableCount && id < sort->updatedModels.bitCount; ++id) {
    CxSmallSortModel* r = sort->models[id];
    if (!r || r->id < 0 || !sort->updatedModels.test(id)) continue;
    if (saved[id] >= 0) {
      const Box& box = m_boxes[static_cast<size_t>(saved[id])];
      sort->slideModel(r, box.min, box.max);
    } else {
      double min[3], max[3];
      sort->boxOf(r, min, max, 0.0);
      sort->slideModel(r, min, max);
    }
  }
  sort->reorderIfWalked();
  return true;
}

void KyStepHistory::restore(ZandWorld* world, ZancSpace* space) const {
  if (!world) return;
  std::unordered_set<const ZandBaseConstraint*> linked = linkedRecords(world);

  // The chains of today's pairs go back to the pool; the saved chains come back on the pairs of
  // the same two models, in new records with the saved contents.
  std::vector<ZancModelPair*> pairs;
  forEachChainPair(space, linked, [&](ZancModelPair* pair) { pairs.push_back(pair); });
  for (ZancModelPair* pair : pairs) {
    ZandBaseConstraint* first = headOf(pair);
    pair->responseData = nullptr;
    releaseQuietly(first);
  }
  std::vector<ZandBaseConstraint*> now(m_records.size(), nullptr);
  if (space) {
    for (const Chain& chain : m_chains) {
      if (!chain.geometries[0].get() || !chain.geometries[1].get()) continue;
      ZancModelPair* target = nullptr;
      for (ZancSpaceListNode* head : {space->getNewPairs(), space->getCurrentPairs()}) {
        for (ZancSpaceListNode* node = head ? head->next : nullptr; node && node != head && !target; node = node->next) {
          ZancModelPair* pair = &ZancSpacePairRecordFromNode(node)->pair;
          if (pair->responseData) continue;
          if (pair->model[0] == chain.models[0] && pair->model[1] == chain.models[1]) target = pair;
          if (pair->model[1] == chain.models[0] && pair->model[0] == chain.models[1] && swappable(pair)) target = pair;
        }
      }
      if (!target) continue;
      // The saved contacts act on the bodies the pair's sides have now (a part merged or moved
      // since is not this state's to mend).
      bool sameBodies = true;
      for (int32_t k = 0; k < chain.count && sameBodies; ++k) {
        const Record& saved = m_records[static_cast<size_t>(m_chainContacts[static_cast<size_t>(chain.first + k)])];
        const auto* image = reinterpret_cast<const ZandContactConstraint*>(saved.image.data());
        for (int s = 0; s < 2; ++s) {
          ZandBody* own = chain.models[s]->body;
          ZandBody* simulated = own && own->rootBody ? own->rootBody : own;
          sameBodies = sameBodies && image->base.bodies[s] == simulated && image->originalBodies[s] == own;
        }
      }
      if (!sameBodies) continue;
      if (target->model[0] != chain.models[0]) {
        // Made again since the save with its sides the other way: the chain's anchors, normals
        // and rows are those of the saved order.
        std::swap(target->model[0], target->model[1]);
      }
      ZandContactConstraint* previous = nullptr;
      for (int32_t k = 0; k < chain.count; ++k) {
        const int32_t i = m_chainContacts[static_cast<size_t>(chain.first + k)];
        const Record& saved = m_records[static_cast<size_t>(i)];
        const auto* image = reinterpret_cast<const ZandBaseConstraint*>(saved.image.data());
        ZandBaseConstraint* record = ZandContactCreate(world);
        if (!record) break;
        record->setBodies(record, image->bodies[0], image->bodies[1]);
        ZandWorldInsertConstraint(record);
        copyContact(record, image);
        if (saved.material) {
          const ZandContactConstraint* c = ZandContactFromRecord(record);
          ZandContactSetMaterial(record, saved.material.get(), c->materials[0], c->materials[1], c->geometries[0],
                                 c->geometries[1]);
        }
        if (previous)
          previous->nextContact = record;
        else
          target->responseData = record;
        previous = ZandContactFromRecord(record);
        now[static_cast<size_t>(i)] = record;
      }
    }
  }

  // The other records: the same record of the same owner, still in the world.
  std::unordered_map<const ZandBody*, const Body*> bodies;
  for (const Body& saved : m_bodies)
    if (saved.part.get() && saved.part->getZandBody() == saved.body) bodies[saved.body] = &saved;
  for (size_t i = 0; i < m_records.size(); ++i) {
    const Record& saved = m_records[i];
    if (saved.contact >= 0 || !linked.count(saved.record)) continue;
    if (saved.hadOwner && saved.owner.get() != saved.record->owner) continue;
    if (!saved.hadOwner && saved.record->owner) continue;
    if (saved.record->core.innerType != saved.innerType) continue;
    const auto* image = reinterpret_cast<const ZandBaseConstraint*>(saved.image.data());
    copyRowHistory(saved.record, image);
    copyCoordinateHistory(saved.record, image);
    copyAttachmentFrames(saved.record, image, bodies);
    now[i] = saved.record;
  }

  // The saved order of the world's list and of each body's records; records the state does not
  // know stay first, in their order.
  std::unordered_map<const ZandBaseConstraint*, int32_t> rank;
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i]) rank[now[i]] = static_cast<int32_t>(i);
  std::vector<ZandBaseConstraint*> order;
  for (ZandBaseConstraint* r = world->constraints; r; r = r->next)
    if (!rank.count(r)) order.push_back(r);
  for (ZandBaseConstraint* r : now)
    if (r) order.push_back(r);
  relinkWorld(world, order);

  for (const Body& saved : m_bodies) {
    KyPart* part = saved.part.get();
    ZandBody* b = saved.body;
    if (!part || part->getZandBody() != b) continue;
    std::unordered_map<const ZandConstraintNode*, int32_t> bodyRank;
    for (size_t k = 0; k < saved.nodeOrder.size(); ++k) {
      const NodeRef& ref = saved.nodeOrder[k];
      const ZandBaseConstraint* r = now[static_cast<size_t>(ref.record)];
      if (r && r->bodies[ref.slot] == b && r->bodyNodes[ref.slot]) bodyRank[r->bodyNodes[ref.slot]] = static_cast<int32_t>(k);
    }
    reorderNodes(b, bodyRank);
    copyArray(b->solver.acceleration, saved.acceleration);
    copyArray(b->previousAcceleration, saved.previousAcceleration);
    copyArray(b->solver.momentum, saved.momentum);
    copyArray(b->solver.constraintForce, saved.constraintForce);
    std::memcpy(b->solver.worldInertia, saved.worldInertia, sizeof(saved.worldInertia));
    std::memcpy(b->solver.worldInverseInertia, saved.worldInverseInertia, sizeof(saved.worldInverseInertia));
    std::memcpy(b->solver.stabilizedInverseMass, saved.stabilizedInverseMass, sizeof(saved.stabilizedInverseMass));
    copyArray(b->lastAppliedForce, saved.lastAppliedForce);
    copyArray(b->lastAppliedTorque, saved.lastAppliedTorque);
    b->filledAfterDeferring = saved.filledAfterDeferring;
    // The sleep it had: the constraints' own restores wake the bodies they join.
    if ((b->stillCounter != -1) != saved.active && part->getRootZandBody() == b &&
        part->getEffectiveControl() == KyPart::kDynamic)
      part->wakeDynamics(saved.active);
    if ((b->stillCounter != -1) == saved.active) b->stillCounter = saved.stillCounter;
  }

  // The current pairs in the order they had, the new ones after them as the next step's update
  // puts them, and after those the pairs the restored positions made, untouched as the next
  // step's update would make them; each known pair with its saved sides and touch.
  if (space && space->getCurrentPairs()) {
    std::unordered_map<std::pair<ZancModel*, ZancModel*>, int32_t, PairKeyHash> rank;
    for (size_t k = 0; k < m_pairs.size(); ++k) {
      const Pair& saved = m_pairs[k];
      ZancModel* a = saved.models[0];
      ZancModel* b = saved.models[1];
      rank.emplace(a < b ? std::make_pair(a, b) : std::make_pair(b, a), static_cast<int32_t>(k));
    }
    std::vector<std::pair<int32_t, ZancSpaceListNode*>> fresh;
    for (ZancSpaceListNode* head : {space->getCurrentPairs(), space->getNewPairs()}) {
      for (ZancSpaceListNode* node = head ? head->next : nullptr; node && node != head; node = node->next) {
        ZancModelPair* pair = &ZancSpacePairRecordFromNode(node)->pair;
        auto at = rank.find(keyOf(pair));
        uint32_t touching = 0;
        if (at != rank.end()) {
          const Pair& saved = m_pairs[static_cast<size_t>(at->second)];
          if (pair->model[0] != saved.models[0] && !pair->responseData && swappable(pair))
            std::swap(pair->model[0], pair->model[1]);
          touching = saved.touching;
          // Met by the bridge since the save: it goes back to the pairs the next step sets up
          // and walks first. Data of its own (a composite's children) stays where it is.
          if (saved.fresh && head == space->getCurrentPairs() && (pair->flags & kZancModelPairGreeted) &&
              !pair->pairData && !pair->responseData)
            fresh.emplace_back(at->second, node);
        }
        pair->flags = (pair->flags & ~static_cast<uint32_t>(kZancModelPairTouching)) | touching;
      }
    }
    reorderPairs(space->getCurrentPairs(), rank);
    std::sort(fresh.begin(), fresh.end());
    CxSmallSort* sort = static_cast<CxSmallSort*>(space);
    if (!sort->changing) fresh.clear();  // new pairs are only taken between steps
    for (const auto& entry : fresh) {
      ZancSpaceListNode* node = entry.second;
      ZancSpacePairRecord* record = ZancSpacePairRecordFromNode(node);
      record->pair.flags &= ~static_cast<uint32_t>(kZancModelPairGreeted);
      CxSmallSortLinks::listMove(space->getNewPairs(), node);
      const uint32_t a = static_cast<uint32_t>(record->lowerId), b = static_cast<uint32_t>(record->higherId);
      sort->states.set(a, b, static_cast<uint8_t>(sort->states.get(a, b) | CxSmallSort::kPending));
    }
  }

  if (world->coupling) world->coupling->stepCounter = m_stepCounter > 0 ? m_stepCounter : 0;

  // The active bodies in their saved order when they are the same bodies.
  int32_t active = 0;
  for (ZandBody* b = world->activeBodies; b; b = b->nextActive) ++active;
  bool same = active == static_cast<int32_t>(m_activeOrder.size());
  std::unordered_set<const ZandBody*> saved(m_activeOrder.begin(), m_activeOrder.end());
  for (ZandBody* b = world->activeBodies; b && same; b = b->nextActive) same = saved.count(b) != 0;
  if (same && active > 0) {
    ZandBody** link = &world->activeBodies;
    for (ZandBody* b : m_activeOrder) {
      *link = b;
      b->previousActiveLink = link;
      link = &b->nextActive;
    }
    *link = nullptr;
    ++world->activeVersion;
  }
}

}  // namespace Ky
