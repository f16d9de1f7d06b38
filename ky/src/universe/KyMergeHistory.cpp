#include "universe/KyMergeHistory.h"

#include <algorithm>
#include <cstring>

#include "Ky/parts/KyPart.h"
#include "Ky/parts/KyPartMergeData.h"
#include "ZandBody.h"

namespace Ky {

namespace {

bool sameMassModel(const KyMassProperties& a, const KyMassProperties& b) {
  return a.getMass() == b.getMass() && a.getAddedMassTensorEnabled() == b.getAddedMassTensorEnabled() &&
         std::memcmp(a.getCOMTransformLocal().data(), b.getCOMTransformLocal().data(), 16 * sizeof(double)) == 0 &&
         std::memcmp(a.getInertiaTensorLocal(), b.getInertiaTensorLocal(), sizeof(KyMassProperties::Matrix3)) == 0 &&
         std::memcmp(a.getAddedMassTensor(), b.getAddedMassTensor(), sizeof(KyMassProperties::Matrix6)) == 0;
}

int32_t children(const KyPartMergeData* data) {
  int32_t n = 0;
  for (const KyPartMergeData* c = data->getFirstChild(); c; c = c->getNextSibling()) ++n;
  return n;
}

}  // namespace

void KyMergeHistory::save(const std::vector<KyPart*>& parts) {
  m_members.clear();
  m_links.clear();
  for (KyPart* p : parts) {
    if (!p) continue;
    m_members.emplace_back();
    Member& m = m_members.back();
    m.part = p;
    m.stepsSinceUnmerge = p->m_stepsSinceUnmerge;
    m.shouldAutoUnmerge = p->m_shouldAutoUnmerge;
    m.requestSticky = p->m_autoUnmergeRequestSticky;
    const KyPartMergeData* data = p->m_mergeData;
    m.merged = data && data->isMerged();
    if (m.merged) {
      m.rootRelative = data->m_rootRelativeTransform;
      m.mergedMass = data->m_mergedMassProperties;
      m.root = data->m_root->m_part;
      m.children = children(data);
    }
    const ZandBody* b = p->m_body;
    m.ownMass = p->getMassProperties();
    m.hadMergeData = data != nullptr;
    m.inAssembly = p->getAssembly() != nullptr;
    if (data && !m.merged) m.aloneMergedMass = data->m_mergedMassProperties;
    m.mass = b->solver.mass;
    m.inverseMass = b->solver.inverseMass;
    std::memcpy(m.bodyInertia, b->solver.bodyInertia, sizeof(m.bodyInertia));
    std::memcpy(m.bodyInverseInertia, b->solver.bodyInverseInertia, sizeof(m.bodyInverseInertia));
    m.hasOffset = b->hasOffset;
    std::memcpy(m.comOffset, b->comOffset, sizeof(m.comOffset));
    std::memcpy(m.partTransform, b->partTransform, sizeof(m.partTransform));
    std::memcpy(m.transform, b->solver.transform, sizeof(m.transform));
    std::memcpy(m.orientation, b->solver.orientation, sizeof(m.orientation));
    std::memcpy(m.velocity, b->solver.velocity, sizeof(m.velocity));
    for (const auto& entry : p->m_mergeLinks)
      if (entry.second.part1 == p) {
        m_links.emplace_back();
        m_links.back().id = entry.second.id;
        m_links.back().parts[0] = entry.second.part1;
        m_links.back().parts[1] = entry.second.part2;
        m_links.back().apart = entry.second.part1->getMergeRoot() != entry.second.part2->getMergeRoot();
      }
  }
  std::sort(m_links.begin(), m_links.end(), [](const Link& a, const Link& b) { return a.id < b.id; });
}

void KyMergeHistory::restoreGroups(const KyUniverse* universe) const {
  // The links again in the order they were made, so that each group has the root it had.
  for (const Link& saved : m_links) {
    KyPart* a = saved.parts[0].get();
    KyPart* b = saved.parts[1].get();
    if (!a || !b || a->getUniverse() != universe || b->getUniverse() != universe) continue;
    if (a->m_mergeLinks.count(b)) continue;
    const KyPartMerging::Link link = saved.apart ? KyPartMerging::keepLink(a, b) : KyPartMerging::addLink(a, b);
    if (link == KyPartMerging::kInvalidLink) continue;
    a->_addAutoMergeLink(b, link);
    b->_addAutoMergeLink(a, link);
  }
  // The links make each group again with the root their merge rules pick, which need not be the
  // one the group had: a group left by its root kept the member that took over. The saved root
  // takes the group back when the group's present root was one of its saved members.
  for (const Member& m : m_members) {
    KyPart* p = m.part.get();
    KyPartMergeData* data = p ? p->m_mergeData : nullptr;
    if (!m.merged || m.root.get() != p || !data || !data->isMerged() || data->isRoot()) continue;
    const KyPart* present = data->m_root->m_part;
    const bool sameGroup = std::any_of(m_members.begin(), m_members.end(), [&](const Member& o) {
      return o.part.get() == present && o.merged && o.root.get() == p;
    });
    if (sameGroup) data->becomeRoot();
  }
  // A group made again from the restored poses (by these links, or by a member's own restore,
  // which takes it out of its group and back) has its frame and mass within rounding of the
  // saved ones: the saved bits, and the bodies as the group left them, in each group that has
  // the root and the number of members it had.
  auto inSavedGroup = [](const Member& m) {
    const KyPart* p = m.part.get();
    const KyPartMergeData* data = p ? p->m_mergeData : nullptr;
    return m.merged && data && data->isMerged() && m.root.get() && data->m_root->m_part == m.root.get();
  };
  std::vector<const KyPart*> roots;
  for (const Member& m : m_members)
    if (inSavedGroup(m) && m.part.get() == m.root.get() && children(m.part->m_mergeData) == m.children)
      roots.push_back(m.part.get());
  auto intact = [&](const Member& m) {
    return inSavedGroup(m) && std::find(roots.begin(), roots.end(), m.root.get()) != roots.end();
  };
  for (const Member& m : m_members) {
    if (!intact(m)) continue;
    KyPartMergeData* data = m.part->m_mergeData;
    data->m_rootRelativeTransform = m.rootRelative;
    if (data->isRoot()) {
      data->m_mergedMassProperties = m.mergedMass;
      data->applyMergedMass();
    }
  }
  // A part that stood alone gets back the mass bits a split left it (its own mass less the rest
  // of its group, within rounding of its own), which the parts' restores do not carry.
  for (const Member& m : m_members) {
    const KyPart* p = m.part.get();
    if (m.merged || !p || p->getUniverse() != universe || (p->m_mergeData && p->m_mergeData->isMerged())) continue;
    // A part moved into an assembly since is not the state's to restore.
    if (p->getAssembly() && !m.inAssembly) continue;
    restoreAlone(m);
  }
  for (const Member& m : m_members) {
    if (!intact(m)) continue;
    restoreBody(m);
  }
}

void KyMergeHistory::restoreBody(const Member& m) {
  KyPart* p = m.part.get();
  ZandBody* b = p->m_body;
  std::memcpy(b->partTransform, m.partTransform, sizeof(m.partTransform));
  ZandBodyUpdateTransform(b);
  std::memcpy(b->solver.orientation, m.orientation, sizeof(m.orientation));
  std::memcpy(b->solver.transform, m.transform, sizeof(m.transform));
  std::memcpy(b->solver.velocity, m.velocity, sizeof(m.velocity));
  p->updateGeometryTransforms();
}

void KyMergeHistory::restoreAlone(const Member& m) {
  KyPart* p = m.part.get();
  KyPartMergeData* data = p->m_mergeData;
  // A mass the host set since stands.
  if (!sameMassModel(p->getMassProperties(), m.ownMass)) return;
  if (data) data->m_mergedMassProperties = m.hadMergeData ? m.aloneMergedMass : p->getMassProperties();
  ZandBody* b = p->m_body;
  b->solver.mass = m.mass;
  b->solver.inverseMass = m.inverseMass;
  std::memcpy(b->solver.bodyInertia, m.bodyInertia, sizeof(m.bodyInertia));
  std::memcpy(b->solver.bodyInverseInertia, m.bodyInverseInertia, sizeof(m.bodyInverseInertia));
  b->hasOffset = m.hasOffset;
  std::memcpy(b->comOffset, m.comOffset, sizeof(m.comOffset));
  restoreBody(m);
}

void KyMergeHistory::restoreRequests(const KyUniverse* universe) const {
  for (const Member& m : m_members) {
    KyPart* p = m.part.get();
    if (!p || p->getUniverse() != universe) continue;
    p->m_stepsSinceUnmerge = m.stepsSinceUnmerge;
    p->m_shouldAutoUnmerge = m.shouldAutoUnmerge;
    p->m_autoUnmergeRequestSticky = m.requestSticky;
  }
}

}  // namespace Ky
