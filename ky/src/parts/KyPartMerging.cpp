// Merge links: adding one merges two parts; removing one splits the group when it was the last
// connection between its two sides, found by a breadth-first search from both ends at once.
#include <algorithm>
#include <atomic>
#include <iterator>

#include "Ky/parts/KyPart.h"
#include "Ky/parts/KyPartMergeData.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZandBody.h"

namespace Ky {

namespace {

using Vec3 = KyMath::Vector3T<double>;
using Link = KyPartMerging::Link;

// Shared by addLink and keepLink. Relaxed order is enough, as only the uniqueness of each number
// matters and no other data is published through it.
std::atomic<uint64_t> nextLinkId{1};

// The control the part would have by itself, whatever its group imposes: a frozen part counts as
// static even if its control type says otherwise.
int ownControl(const KyPart* p) { return p->isFrozen() ? KyPart::kStatic : p->getControl(); }

Vec3 linearVelocity(const KyPart* p) {
  const double* v = p->getZandBody()->solver.velocity;
  return Vec3(v[0], v[1], v[2]);
}
// The angular part starts at index 4 of the solver record, not 3; restoring or copying velocities
// must keep that gap.
Vec3 angularVelocity(const KyPart* p) {
  const double* v = p->getZandBody()->solver.velocity;
  return Vec3(v[4], v[5], v[6]);
}

// A link holds a group together only while both its parts are in it: a part unmerged with
// force keeps its links to the group it left, and those lead into another group.
bool insideGroup(const Link& link) {
  return link.part1->getMergeData()->getRoot() == link.part2->getMergeData()->getRoot();
}

size_t countInsideGroup(const std::vector<Link>& edges) {
  return static_cast<size_t>(std::count_if(edges.begin(), edges.end(), insideGroup));
}

// The result points into the given vector, so it holds only until that edge list is next changed.
const Link* firstInsideGroup(const std::vector<Link>& edges) {
  auto it = std::find_if(edges.begin(), edges.end(), insideGroup);
  return it == edges.end() ? nullptr : &*it;
}

bool eraseLink(std::vector<Link>& edges, const Link& link) {
  auto it = std::find(edges.begin(), edges.end(), link);
  if (it == edges.end()) return false;
  edges.erase(it);
  return true;
}

// Does nothing unless the part's group is dynamic and its root body has no control flags set. The
// geometries are told only when the group slept before the split, since otherwise nothing changed
// for them.
void wakeAfterSplit(KyPart* part, bool wasAsleep) {
  if (part->getEffectiveControl() != KyPart::kDynamic) return;
  ZandBody* body = part->getRootZandBody();
  if (body->controlFlags != 0) return;
  ZandBodyWake(body, 0);
  if (wasAsleep) ZandBodyNotifyGeometries(body, 0);
}

}  // namespace

const KyPartMerging::Link KyPartMerging::kInvalidLink;

// The merge comes first because the edge lists are reached through the merge data without a null
// check, and a refused merge must leave no edge behind. The link is stored with both parts, so a
// search can cross it from either end.
KyPartMerging::Link KyPartMerging::addLink(KyPart* p1, KyPart* p2) {
  if (!p1 || !p2 || p1 == p2) return kInvalidLink;
  if (!KyPart::merge(p1, p2)) return kInvalidLink;
  const Link link(nextLinkId.fetch_add(1, std::memory_order_relaxed), p1, p2);
  p1->getMergeData()->m_edges.push_back(link);
  p2->getMergeData()->m_edges.push_back(link);
  return link;
}

// Records a link without merging anything, creating merge data where a part has none. The two
// parts may therefore stand in different groups, which is why the searches filter links with
// insideGroup.
KyPartMerging::Link KyPartMerging::keepLink(KyPart* p1, KyPart* p2) {
  if (!p1 || !p2 || p1 == p2) return kInvalidLink;
  for (KyPart* p : {p1, p2}) {
    if (!p->m_mergeData) p->m_mergeData = new KyPartMergeData(p);
    if (KyUniverse* universe = p->getUniverse()) universe->_autoMergeInputsChanged();
  }
  const Link link(nextLinkId.fetch_add(1, std::memory_order_relaxed), p1, p2);
  p1->m_mergeData->m_edges.push_back(link);
  p2->m_mergeData->m_edges.push_back(link);
  return link;
}

// Returns true once the link is erased, whether or not the group came apart; false means that
// nothing was erased.
bool KyPartMerging::removeLink(const Link& link) {
  if (link.id == kInvalidLink.id) return false;
  KyPartMergeData* m1 = link.part1 ? link.part1->getMergeData() : nullptr;
  KyPartMergeData* m2 = link.part2 ? link.part2->getMergeData() : nullptr;
  const bool present = m1 && m2;
  KyAssertImplementation("KyPartMergeData", __LINE__, present,
                         "KyPartMerging::removeLink: internal error: merge data is NULL.\n");
  if (!present) return false;
  for (KyPart* p : {link.part1, link.part2})
    if (KyUniverse* universe = p->getUniverse()) universe->_autoMergeInputsChanged();
  auto& e1 = m1->m_edges;
  auto& e2 = m2->m_edges;
  // Both lists are checked before either is changed, so a link known to one side only is not half
  // removed.
  if (std::find(e1.begin(), e1.end(), link) == e1.end() || std::find(e2.begin(), e2.end(), link) == e2.end())
    return false;
  eraseLink(e1, link);
  eraseLink(e2, link);
  // A link between two groups held neither of them together, so erasing the record is all there is
  // to do.
  if (m1->m_root != m2->m_root) return true;

  KyPartMergeData* r = m1->m_root;
  KyPart* rp = r->m_part;
  // Read before the split, which changes both the control and the root body this depends on.
  const bool wasAsleep = rp->getEffectiveControl() == KyPart::kDynamic && !rp->isDynamicsAwake();
  // Counted after the erase, so 0 means the part has no other link into the group. That picks the
  // case: both 0 frees both parts, one 0 detaches that part without a search, and otherwise
  // splitSearch must tell whether another path remains.
  const size_t count1 = countInsideGroup(e1), count2 = countInsideGroup(e2);

  if (count1 == 0 && count2 == 0) {
    // The group's centre of mass and motion are taken while it is still whole, then given to both
    // parts so that each carries on with the group's rigid motion.
    const Vec3 g = r->m_mergedMassProperties.getCOMPositionAbsolute();
    const Vec3 v = linearVelocity(rp), w = angularVelocity(rp);
    // Through the full unmerge, so members merged without links stay in the remaining group.
    m2->unMerge(true);
    m1->unMerge(true);
    KyPartMergeData::applyRigidMotionVelocity(link.part1, g, v, w);
    KyPartMergeData::applyRigidMotionVelocity(link.part2, g, v, w);
  } else if (count1 == 0 || count2 == 0) {
    splitOff(count1 == 0 ? m1 : m2, m1, m2);
  } else {
    const int s = splitSearch(m1, m2);
    if (s == 0) return true;
    KyPartMergeData* moved = s == 1 ? m1 : m2;
    KyPartMergeData* other = s == 1 ? m2 : m1;
    // The search left label s on every member of the side that ran dry. A root with that label has
    // to leave with it; a root labelled otherwise, or still 0 because no link reached it, stays.
    moveComponent(moved, other, r->m_label == s);
  }
  if (m1->m_root != m2->m_root) {
    wakeAfterSplit(link.part1, wasAsleep);
    wakeAfterSplit(link.part2, wasAsleep);
  }
  return true;
}

// One step of the two-sided search: the next frontier, or false when the other side was met.
bool KyPartMerging::expand(const std::vector<Link>& frontier, int32_t label, std::vector<Link>& next) {
  next.clear();
  for (const Link& link : frontier) {
    KyPartMergeData* a = link.part1->getMergeData();
    KyPartMergeData* b = link.part2->getMergeData();
    // The end with fewer edges first, part2's on a tie.
    KyPartMergeData* ends[2] = {b, a};
    if (a->m_edges.size() < b->m_edges.size()) std::swap(ends[0], ends[1]);
    for (KyPartMergeData* d : ends) {
      if (d->m_label == label) continue;
      // A label that is neither 0 nor this side's belongs to the other search: the two have met,
      // so the group is still connected.
      if (d->m_label != 0) return false;
      d->m_label = label;
      // A member is expanded only when it is first labelled, so loops of links end. The link just
      // crossed is left out, as both its ends are handled here.
      for (const Link& e : d->m_edges)
        if (e != link && insideGroup(e)) next.push_back(e);
    }
  }
  return true;
}

// Returns 0 while the two parts are still connected, else the side (1 for m1, 2 for m2) whose
// members are all found and labelled. For the chain A-B-C-D with B-C removed, f1 holds A-B and f2
// holds C-D; one round labels both pairs and empties both frontiers, and the next returns 2, so C
// and D move.
int KyPartMerging::splitSearch(KyPartMergeData* m1, KyPartMergeData* m2) {
  KyPartMergeData* r = m1->m_root;
  // Labels left by an earlier split would look like a visit by one of the two searches, so the
  // whole group is cleared first.
  r->m_label = 0;
  for (KyPartMergeData* c = r->m_firstChild; c; c = c->m_nextSibling) c->m_label = 0;
  std::vector<Link> f1, f2, n1, n2;
  std::copy_if(m1->m_edges.begin(), m1->m_edges.end(), std::back_inserter(f1), insideGroup);
  std::copy_if(m2->m_edges.begin(), m2->m_edges.end(), std::back_inserter(f2), insideGroup);
  for (;;) {
    // The smaller frontier goes first. An empty one is never the larger, so testing only the
    // smaller is enough to notice that a side has run dry.
    if (f1.size() >= f2.size()) {
      if (f2.empty()) return 2;
      if (!expand(f2, 2, n2) || !expand(f1, 1, n1)) return 0;
    } else {
      if (f1.empty()) return 1;
      if (!expand(f1, 1, n1) || !expand(f2, 2, n2)) return 0;
    }
    f1.swap(n1);
    f2.swap(n2);
  }
}

namespace {

// The remaining root loses the member's mass model; rebuilt from the members when the member is
// negligible against the group on some axis, where subtraction would only leave rounding.
void subtractMember(KyPartMergeData* root, const KyMassProperties& member, double tolerance,
                    KyMassProperties& merged) {
  const auto& ri = merged.getInertiaTensorLocal();
  const auto& mi = member.getInertiaTensorLocal();
  bool subtract = true;
  // With tolerance 0.0001, a member inertia of 0.5 on an axis allows subtraction up to a group
  // inertia of 5000. One axis over its limit is enough to force the rebuild.
  for (int i = 0; i < 3; ++i) subtract = subtract && ri[i][i] <= mi[i][i] / tolerance;
  if (subtract) {
    merged -= member;
    return;
  }
  // The member must already be out of the root's child list, or the rebuilt sum would include it
  // again.
  merged = root->getPart()->getMassProperties();
  for (KyPartMergeData* c = root->getFirstChild(); c; c = c->getNextSibling()) merged += c->getPart()->getMassProperties();
}

}  // namespace

// Detaches x, which has no link left inside the group. If x was the root, another member first
// takes over the rest; then x gets back its own state and its mass is taken out of the remaining
// group.
void KyPartMerging::splitOff(KyPartMergeData* x, KyPartMergeData* m1, KyPartMergeData* m2) {
  KyPartMergeData* r = x->m_root;
  KyPart* rp = r->m_part;
  const int oldControl = rp->getEffectiveControl();
  const Vec3 g = (r->m_firstChild ? r->m_mergedMassProperties : rp->getMassProperties()).getCOMPositionAbsolute();
  const Vec3 v = linearVelocity(rp), w = angularVelocity(rp);
  const bool xWasRoot = x == r;

  KyPartMergeData* remaining = r;
  if (xWasRoot) {
    const Link* first = firstInsideGroup(m1->m_edges);
    if (!first) first = firstInsideGroup(m2->m_edges);
    // Just one of the two parts has run out of links, so a link is found, and neither of its ends
    // is x. Either end could be the new root.
    KyPartMergeData* n = first->part2->getMergeData();
    // n has to leave r's child list before it takes that list over, or it would become its own
    // child.
    n->isolate();
    // n takes over the rest of the group, with its whole mass model in n's frame.
    n->m_firstChild = r->m_firstChild;
    r->m_firstChild = nullptr;
    for (KyPartMergeData* c = n->m_firstChild; c; c = c->m_nextSibling) c->m_root = n;
    n->m_mergedMassProperties = KyMassProperties(*n->m_part);
    // This sum still contains x; subtractMember takes it out further down.
    n->m_mergedMassProperties += r->m_mergedMassProperties;
    n->updateToNewRootParent();
    remaining = n;
  }

  KyPart* xp = x->m_part;
  const int xc = ownControl(xp);
  x->isolate();
  xp->_applyControl(static_cast<KyPart::EntityControlTypeEnum>(xc));
  xp->getZandBody()->solver.solverGroup = xp->getSolverGroup();
  x->applyOwnMass();
  x->updateToNewRootParent();

  subtractMember(remaining, xp->getMassProperties(), 0.0001, remaining->m_mergedMassProperties);
  remaining->applyMergedMass();

  // Only a part whose own control ranks at least as high as the group's can have decided it, so
  // the recompute is otherwise skipped, as it is when both are dynamic.
  if (KyPartMergeData::controlPriority(xc) >= KyPartMergeData::controlPriority(oldControl) &&
      !(xc == KyPart::kDynamic && oldControl == KyPart::kDynamic))
    remaining->recomputeMergeControlState();
  // The group's value can hang on x only if x's own is not above it: with 2 for the group, an x of
  // 5 changes nothing but an x of 2 may. A new root's body has not carried the group's value yet,
  // so it is recomputed regardless.
  if (xWasRoot || xp->getSolverGroup() <= remaining->m_part->getZandBody()->solver.solverGroup)
    remaining->recomputeMergeSolverGroup();

  KyPartMergeData::applyRigidMotionVelocity(xp, g, v, w);
  KyPartMergeData::applyRigidMotionVelocity(remaining->m_part, g, v, w);
}

// Gathers the labelled side under a new root k and leaves the rest under remaining. It relies on
// the labels of a splitSearch that has just returned a side, and uses them up as it goes.
void KyPartMerging::moveComponent(KyPartMergeData* moved, KyPartMergeData* other, bool rootOnMovedSide) {
  KyPartMergeData* r = moved->m_root;
  KyPart* rp = r->m_part;
  const int oldControl = rp->getEffectiveControl();
  const int oldGroup = rp->getZandBody()->solver.solverGroup;
  const Vec3 g = r->m_mergedMassProperties.getCOMPositionAbsolute();
  const Vec3 v = linearVelocity(rp), w = angularVelocity(rp);

  // Both sides still hold a link inside the group, or they would not have been searched.
  const Link* firstMoved = firstInsideGroup(moved->m_edges);
  const Link* firstOther = firstInsideGroup(other->m_edges);
  KyPartMergeData* remaining = r;
  KyPartMergeData* k;
  if (rootOnMovedSide) {
    // The removed link is already erased, so a link of other inside the group lies wholly on the
    // other side, and either end can be its root.
    KyPartMergeData* n = firstOther->part1->getMergeData();
    n->isolate();
    // n takes over the rest of the group, with its whole mass model in n's frame.
    n->m_firstChild = r->m_firstChild;
    r->m_firstChild = nullptr;
    for (KyPartMergeData* c = n->m_firstChild; c; c = c->m_nextSibling) c->m_root = n;
    n->m_mergedMassProperties = KyMassProperties(*n->m_part);
    n->m_mergedMassProperties += r->m_mergedMassProperties;
    remaining = n;
    // The old root has handed all its children to n, so it can root the moved side; the walk below
    // fetches that side's members back from n.
    k = r;
  } else {
    k = firstMoved->part1->getMergeData();
  }
  k->isolate();
  k->m_label = 0;
  int kc = ownControl(k->m_part);

  // Walk the moved side from its links; a moved member's label drops to 0. A part of another
  // group keeps whatever label its own last split left it, and is not walked into.
  const auto ofThisGroup = [r, k, &remaining](const KyPartMergeData* d) {
    // Midway through the walk members hang under the old root, the remaining root or k. Comparing
    // the two roots, as insideGroup does, would drop links between a moved member and one still to
    // be moved.
    return d->m_root == r || d->m_root == remaining || d->m_root == k;
  };
  const auto walked = [&ofThisGroup](const Link& link) {
    return ofThisGroup(link.part1->getMergeData()) && ofThisGroup(link.part2->getMergeData());
  };
  std::vector<Link> frontier, next;
  std::copy_if(moved->m_edges.begin(), moved->m_edges.end(), std::back_inserter(frontier), walked);
  while (!frontier.empty()) {
    next.clear();
    for (const Link& link : frontier) {
      KyPartMergeData* ends[2] = {link.part1->getMergeData(), link.part2->getMergeData()};
      for (KyPartMergeData* p : ends) {
        if (p->m_label == 0 || p == k) continue;
        if (p->m_root != p) p->m_root->removeChild(p);
        k->addChild(p);
        p->m_mergedMassProperties = p->m_part->getMassProperties();
        k->m_mergedMassProperties += p->m_part->getMassProperties();
        const int pc = ownControl(p->m_part);
        // Ends as the highest ranking control on the moved side, which k takes on after the walk.
        if (KyPartMergeData::controlPriority(pc) > KyPartMergeData::controlPriority(kc)) kc = pc;
        p->m_label = 0;
      }
      // A link is followed only while one of its ends still has a label. Moving a member clears
      // its label, so the frontier runs dry even in a loop.
      for (KyPartMergeData* p : ends)
        for (const Link& e : p->m_edges)
          if (e != link && walked(e) &&
              (e.part1->getMergeData()->m_label != 0 || e.part2->getMergeData()->m_label != 0))
            next.push_back(e);
    }
    frontier.swap(next);
  }

  if (rootOnMovedSide) remaining->updateToNewRootParent();
  k->updateToNewRootParent();
  k->applyMergedMass();

  // Needs k's sum complete, so it follows the walk. The whole moved side is subtracted as one
  // member.
  subtractMember(remaining, k->m_mergedMassProperties, 1e-8, remaining->m_mergedMassProperties);
  remaining->applyMergedMass();

  if (KyPartMergeData::controlPriority(kc) >= KyPartMergeData::controlPriority(oldControl) &&
      !(kc == KyPart::kDynamic && oldControl == KyPart::kDynamic))
    remaining->recomputeMergeControlState();
  if (kc != oldControl) k->setMergeControlState(kc);

  k->recomputeMergeSolverGroup();
  // A higher value on the moved side means the old one came from the members that stay, so it is
  // carried over: old 1 and moved 3 leave 1. Otherwise the moved side may have set it, and the
  // rest is recomputed.
  if (k->m_part->getZandBody()->solver.solverGroup > oldGroup)
    remaining->m_part->getZandBody()->solver.solverGroup = oldGroup;
  else
    remaining->recomputeMergeSolverGroup();

  KyPartMergeData::applyRigidMotionVelocity(remaining->m_part, g, v, w);
  KyPartMergeData::applyRigidMotionVelocity(k->m_part, g, v, w);
}

}  // namespace Ky
