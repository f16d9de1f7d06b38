// The rigid-body response's active and goodbye functors: each narrow-phase result of a pair
// becomes the pair's chain of dynamics contacts, reusing and matching the contacts of the
// previous step so their friction state carries over.
#include "responses/KyRigidBodyResponseChain.h"

#include <algorithm>
#include <cmath>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/responses/KyContactMaterial.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/responses/KyRigidBodyResponseFunctors.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "ZancContact.h"
#include "ZancFramework.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZandBody.h"
#include "ZandContact.h"
#include "parts/KyAutoMergeTolerance.h"
#include "Ky/parts/KyPart.h"

namespace Ky {

namespace {

// Old contacts carried over, and new contacts matched, per call.
constexpr int kMaxOldRecords = 99;
constexpr int kMaxMatchedContacts = 100;

using Model = KyMaterialBase::FrictionModel;

inline ZandBaseConstraint* head(const ZancModelPair* pair) { return static_cast<ZandBaseConstraint*>(pair->responseData); }
inline ZandContactConstraint* contactOf(ZandBaseConstraint* record) { return ZandContactFromRecord(record); }

inline ZandBody* simulatedBody(ZandBody* own) {
  if (!own) return nullptr;
  return own->rootBody ? own->rootBody : own;
}

// Moves under the solver: neither frozen nor kinematic.
inline bool isDynamic(const ZandBody* body) {
  return body && (body->controlFlags & (kZandBodyFrozen | kZandBodyKinematic)) == 0;
}

// A world point in the part frame of body; the point itself for the world.
inline void toBodyFrame(const ZandBody* body, const double p[3], double out[3]) {
  if (!body) {
    for (int i = 0; i < 3; ++i) out[i] = p[i];
    return;
  }
  const double* m = body->partTransform;
  const double d[3] = {p[0] - m[12], p[1] - m[13], p[2] - m[14]};
  for (int c = 0; c < 3; ++c) out[c] = m[4 * c] * d[0] + m[4 * c + 1] * d[1] + m[4 * c + 2] * d[2];
}

inline bool within(const double a[3], const double b[3], double epsilon) {
  return std::fabs(a[0] - b[0]) < epsilon && std::fabs(a[1] - b[1]) < epsilon && std::fabs(a[2] - b[2]) < epsilon;
}

inline double distance2(const double a[3], const double b[3]) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// What an old contact carries over to the contact that continues it.
struct ContactMatchRecord {
  double integratedDisplacement[3];
  int32_t rowStates[6];
  double normalForces[3];
  double frames[2][3];
  ZandBaseConstraint* contact;
  int32_t flags;
  bool matched;
  bool sliding;
};

// Pairs new contacts with old records: by frame positions within epsilon, else (when there are
// no more new contacts than old) by the one record nearest in both body frames.
void matchContacts(ContactMatchRecord* records, int oldCount, const double (*keys)[2][3], int keyCount, int newCount,
                   double epsilon, int* matchOf) {
  int matched = 0;
  for (int pass = 0; pass < newCount; ++pass) {
    bool progress = false;
    for (int i = 0; i < keyCount; ++i) {
      if (matchOf[i] >= 0) continue;
      int found = -1;
      for (int r = 0; r < oldCount && found < 0; ++r) {
        if (records[r].matched) continue;
        if (within(keys[i][0], records[r].frames[0], epsilon) || within(keys[i][1], records[r].frames[1], epsilon))
          found = r;
      }
      if (found < 0 && newCount <= oldCount) {
        int nearest[2] = {-1, -1};
        double best[2] = {0.0, 0.0};
        for (int r = 0; r < oldCount; ++r) {
          if (records[r].matched) continue;
          for (int s = 0; s < 2; ++s) {
            const double d = distance2(keys[i][s], records[r].frames[s]);
            if (nearest[s] < 0 || d < best[s]) {
              nearest[s] = r;
              best[s] = d;
            }
          }
        }
        if (nearest[0] >= 0 && nearest[0] == nearest[1]) found = nearest[0];
      }
      if (found >= 0) {
        records[found].matched = true;
        matchOf[i] = found;
        ++matched;
        progress = true;
      }
    }
    if (newCount > oldCount || !progress || matched == keyCount) break;
  }
}

// The two dynamic masses, smaller and larger; one mass stands for both when only one side moves.
void massRange(const ZandBody* const sim[2], double& low, double& high) {
  double m[2];
  int n = 0;
  for (int s = 0; s < 2; ++s)
    if (isDynamic(sim[s])) m[n++] = sim[s]->solver.mass;
  if (n == 0) {
    low = high = 0.0;
  } else if (n == 1) {
    low = high = m[0];
  } else {
    low = std::min(m[0], m[1]);
    high = std::max(m[0], m[1]);
  }
}

KyCollisionGeometry* geometryOf(const ZancModel* model) { return getCollisionGeometry(model); }

// Whether some axis of the material has a model the functor turns into one the world solves.
bool rewritesFrictionModels(const KyContactMaterial& material) {
  for (int a = 0; a < KyMaterialBase::kAxisCount; ++a) {
    const auto model = material.getFrictionModel(static_cast<KyMaterialBase::FrictionAxis>(a));
    if (KyMaterialBase::getFrictionModelTraits(model).resolvedPerContact) return true;
  }
  return false;
}

// The axes whose rows run along the primary direction: a friction-direction subscriber gives it
// whichever side is the first, so a surface speed along it keeps its sense only when the side
// that moves is known. Along the normal and the secondary direction (primary x normal) the
// normal's turn with the order of the sides already does that.
constexpr KyMaterialBase::FrictionAxis kPrimaryAxes[] = {KyMaterialBase::kFrictionAxisLinearPrimary,
                                                         KyMaterialBase::kFrictionAxisAngularPrimary};

// Axes whose slide is the first side's surface alone (bit per axis): the rows drive the first
// side's speed relative to the second's, which carries the other side along the first's surface
// backwards. Materials outside the table stand for its material 0, as in the lookup.
unsigned slidesOfTheFirstSide(const KyMaterialTable& table, const KyContactMaterial& contact,
                              const KyMaterial* const sides[2]) {
  const KyMaterial* m[2];
  for (int s = 0; s < 2; ++s) m[s] = table.isRegistered(sides[s]) ? sides[s] : table.getMaterial(size_t{0});
  if (!m[0] || !m[1] || m[0] == m[1]) return 0;
  unsigned axes = 0;
  for (const KyMaterialBase::FrictionAxis a : kPrimaryAxes) {
    const double slide = contact.getSlide(a);
    if (slide != 0.0 && slide == m[0]->getSlide(a) && slide != m[1]->getSlide(a)) axes |= 1u << a;
  }
  return axes;
}

// Wakes through, unlinks and returns to the world's pool a contact and every one after it.
void releaseContacts(ZandBaseConstraint* record) {
  while (record) {
    ZandBaseConstraint* next = contactOf(record)->nextContact;
    if (record->previousLink) {
      ZandConstraintPropagateWake(record);
      ZandWorldRemoveConstraint(record);
    }
    ZandContactDestroyMaterial(record);
    ZandConstraintDestroy(record);
    record = next;
  }
}

}  // namespace

namespace {

// Asks the sides of a continuing contact that no longer move together to unmerge.
void testContactAutoUnmerge(KyPart* const parts[2], const ZancIntersectResult* result) {
  bool candidate[2];
  for (int s = 0; s < 2; ++s) candidate[s] = parts[s]->isAutoMergeEnabled() && !parts[s]->shouldAutoUnmerge();
  if (!candidate[0] && !candidate[1]) return;
  const ZandBody* own[2] = {parts[0]->getZandBody(), parts[1]->getZandBody()};
  const ZandBody* root[2] = {parts[0]->getRootZandBody(), parts[1]->getRootZandBody()};
  const bool bothDynamic = parts[0]->getEffectiveControl() == KyPart::kDynamic &&
                           parts[1]->getEffectiveControl() == KyPart::kDynamic;
  double t[2][4];
  bool rotationFits[2];
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < 4; ++k) t[s][k] = parts[s]->getContactAutoUnmergeThresholdScale() * own[s]->sleepThresholds[k];
    rotationFits[s] = autoMergeAlmostEqual(own[0]->solver.velocity + 4, own[1]->solver.velocity + 4, t[s][1]) &&
                      (!bothDynamic || autoMergeAlmostEqual(root[0]->solver.acceleration + 4,
                                                            root[1]->solver.acceleration + 4, t[s][3]));
  }
  for (int i = 0; i < result->contactCount && (candidate[0] || candidate[1]); ++i) {
    const double* p = result->contacts[i].position;
    double v[2][3], a[2][3];
    for (int s = 0; s < 2; ++s) {
      ZandBodyGetVelocityAtPoint(own[s], p, v[s]);
      if (bothDynamic) ZandBodyGetAccelerationAtPoint(root[s], p, a[s]);
    }
    for (int s = 0; s < 2; ++s) {
      if (!candidate[s]) continue;
      const bool fits = rotationFits[s] && autoMergeAlmostEqual(v[0], v[1], t[s][0]) &&
                        (!bothDynamic || autoMergeAlmostEqual(a[0], a[1], t[s][2]));
      if (fits) continue;
      parts[s]->autoUnmerge();
      candidate[s] = false;
    }
  }
}

}  // namespace

namespace {

inline const char* bytesOf(const void* p) { return static_cast<const char*>(p); }

inline void prefetchSpan(const void* first, const void* end) {
  for (const char* p = bytesOf(first); p < bytesOf(end); p += 64) ZanPrefetchLine(p);
  ZanPrefetchLine(bytesOf(end) - 1);
}

// The lines of a contact record the functor touches.
inline void prefetchContact(const ZandBaseConstraint* record) {
  const ZandContactConstraint* c = ZandContactFromRecord(const_cast<ZandBaseConstraint*>(record));
  ZanPrefetchLine(bytesOf(&c->nextContact));  // first: the walk to the next contact waits on it
  prefetchSpan(record, record->bodyNodes);
  prefetchSpan(&record->weak, &record->weak + 1);
  prefetchSpan(&record->core.dominantBody, &record->core.dominantBody + 1);
  prefetchSpan(record->core.rowSolverIndices, record->core.rowSolverIndices + 6);
  prefetchSpan(record->core.rowForces, record->core.rowForces + 3);
  prefetchSpan(c->position, &c->nextContact + 1);
}

}  // namespace

void KyRigidBodyResponsePrefetchModels(const ZancModelPair* pair) {
  // The lines with the geometry and transform pointers, the particle system, the body, and the
  // response ids.
  for (const ZancModel* model : pair->model) {
    ZanPrefetchLine(bytesOf(&model->geometry));
    ZanPrefetchLine(bytesOf(&model->particleSystem));
    ZanPrefetchLine(bytesOf(&model->body));
    ZanPrefetchLine(bytesOf(&model->responseIds));
  }
}

namespace {

// The fields of a side's body the functor reads: root, control flags, thresholds, part frame.
void prefetchBody(const ZandBody* body) {
  if (!body) return;
  ZanPrefetchLine(bytesOf(&body->rootBody));
  ZanPrefetchLine(bytesOf(&body->controlFlags));
  ZanPrefetchLine(bytesOf(&body->sleepThresholds));
  ZanPrefetchLine(bytesOf(&body->world));
  ZanPrefetchLine(bytesOf(&body->contactHook));
  prefetchSpan(body->partTransform, body->partTransform + 16);
}

// The lines of a geometry the functor reads, found from the addresses of members the accessors
// return (no load): its first, the shape and part just before the relative transform, the model and
// materials between the absolute transform (after the relative one) and the id.
void prefetchGeometry(const KyCollisionGeometry* g) {
  if (!g) return;
  const KyTransform* relative = &g->getTransformRelative();
  ZanPrefetchLine(bytesOf(g));  // the virtual table pointer: the material lookup is a virtual call
  ZanPrefetchLine(bytesOf(relative) - 1);
  prefetchSpan(relative + 2, &g->getCollisionGeometryID());
}

}  // namespace

void KyRigidBodyResponsePrefetchChain(const ZancModelPair* pair, int hops) {
  // Once per pair, with its models loaded: the sides' geometries and bodies.
  if (hops == 0)
    for (const ZancModel* model : pair->model) {
      prefetchGeometry(geometryOf(model));
      prefetchBody(model->body);
    }
  // With the geometries loaded, their shapes' material maps and the head of their parts, where
  // the control and merge state are.
  if (hops == 1)
    for (const ZancModel* model : pair->model)
      if (const KyCollisionGeometry* g = geometryOf(model)) {
        if (const KyGeometry* shape = g->getGeometry()) ZanPrefetchLine(bytesOf(&shape->getMaterialMap()));
        if (const KyPart* part = g->getPart()) prefetchSpan(part, bytesOf(part) + 192);
      }
  // Only a pair of rigid geometries holds a chain of contacts: a particle system's pair keeps
  // other records there, which are not walked. The head is only prefetched, never read.
  ZandBaseConstraint* record = head(pair);
  if (hops > 0 && (pair->model[0]->particleSystem || pair->model[1]->particleSystem)) return;
  for (; record && hops > 0; --hops) record = contactOf(record)->nextContact;
  if (record) prefetchContact(record);
}

KyRigidBodyResponseReach KyRigidBodyResponseReachOf(const ZancModelPair* pair, const ZancIntersectResult* result) {
  ZandBody* own[2] = {pair->model[0]->body, pair->model[1]->body};
  for (int s = 0; s < 2; ++s) {
    const KyPart* part = autoMergePartOf(geometryOf(pair->model[s]));
    if ((part && part->isAutoMergeEnabled()) || (own[s] && own[s]->contactHook)) return kReachBeyond;
  }
  const int count = result->contacts ? result->contactCount : 0;
  if (count <= 0) return kReachWorld;
  // Every contact refills a record of the chain, linked and on the same bodies, and none is left
  // over: nothing is made, relinked, woken through or freed.
  ZandBody* const sim[2] = {simulatedBody(own[0]), simulatedBody(own[1])};
  int n = 0;
  for (const ZandBaseConstraint* r = head(pair); r; r = contactOf(const_cast<ZandBaseConstraint*>(r))->nextContact) {
    if (++n > count || !r->previousLink || r->bodies[0] != sim[0] || r->bodies[1] != sim[1]) return kReachWorld;
  }
  return n == count ? kReachChain : kReachWorld;
}

void KyRigidBodyResponseDestroyChain(ZancModelPair* pair) {
  if (!pair) return;
  ZandBaseConstraint* first = head(pair);
  pair->responseData = nullptr;
  releaseContacts(first);
}

void KyResponseEndBody_Body::operator()(KyBridge*, KyCollisionGeometryPair* pairView, const KyResponsePair*) const {
  ZancModelPair* pair = pairView ? pairView->getZancModelPair() : nullptr;
  const ZandBaseConstraint* first = pair ? head(pair) : nullptr;
  ZandBody* const bodies[2] = {first ? first->bodies[0] : nullptr, first ? first->bodies[1] : nullptr};
  KyRigidBodyResponseDestroyChain(pair);
  // The pair is over, not a point that comes and goes: what it held counts its rest again, or a
  // body whose support went the step it would have slept would sleep where it stood.
  for (ZandBody* body : bodies)
    if (body && body->world && body->controlFlags == 0 && body->previousActiveLink) ZandBodyWake(body, 0);
}

void KyResponseBody_Body::operator()(KyBridge*, KyCollisionGeometryPair* pairView, KyIntersectEventType event,
                                     KyIntersectResult* resultView, const KyResponsePair*) const {
  ZancModelPair* pair = pairView ? pairView->getZancModelPair() : nullptr;
  ZancIntersectResult* result = resultView ? resultView->getZancIntersectResult() : nullptr;
  if (!pair || !result) return;

  // Automatic merging: a contact that starts or ends, or sides that stop moving together.
  KyPart* const parts[2] = {autoMergePartOf(geometryOf(pair->model[0])), autoMergePartOf(geometryOf(pair->model[1]))};
  if (event == kIntersectEventBegin || event == kIntersectEventEnd) {
    for (KyPart* part : parts)
      if (part && part->isAutoMergeEnabled() && part->getControl() == KyPart::kDynamic) part->autoUnmerge();
  } else if (event == kIntersectEventContinue && parts[0] && parts[1] &&
             (parts[0]->isAutoMergeEnabled() || parts[1]->isAutoMergeEnabled())) {
    testContactAutoUnmerge(parts, result);
  }
  const int count = result->contactCount;
  if (count <= 0 || !result->contacts) {
    KyRigidBodyResponseDestroyChain(pair);
    return;
  }

  // Bodies: each side's own body and the body the world simulates for it.
  ZandBody* own[2] = {pair->model[0]->body, pair->model[1]->body};
  ZandBody* sim[2] = {simulatedBody(own[0]), simulatedBody(own[1])};
  ZandWorld* world = isDynamic(sim[0]) ? sim[0]->world : (isDynamic(sim[1]) ? sim[1]->world : nullptr);
  if (!world) return;  // nothing moves: the chain stays as it was

  double speed = 0.0;
  for (const ZandBody* b : sim)
    if (isDynamic(b)) speed = std::max(speed, std::max(b->sleepThresholds[0], 1e-14));
  const double threshold = KyDynamicsContact::getSlidingVelocityThresholdScale() * speed;
  const bool acrossTravel = KyBridge::reachesTravel(pair->model[0], pair->model[1]);

  // The old contacts.
  ContactMatchRecord records[kMaxOldRecords];
  int oldCount = 0;
  for (ZandBaseConstraint* r = head(pair); r && oldCount < kMaxOldRecords; r = contactOf(r)->nextContact) {
    const ZandContactConstraint* c = contactOf(r);
    ContactMatchRecord& m = records[oldCount++];
    for (int i = 0; i < 3; ++i) {
      m.integratedDisplacement[i] = c->integratedDisplacement[i];
      m.normalForces[i] = r->core.rowForces[i];
      m.frames[0][i] = c->anchorA[i];
      m.frames[1][i] = c->anchorB[i];
    }
    for (int k = 0; k < 6; ++k) m.rowStates[k] = r->core.rowSolverIndices[k];
    m.contact = r;
    m.flags = c->contactFlags;
    m.matched = false;
    m.sliding = c->sliding != 0;
  }

  // Match the new contacts.
  const int keyCount = std::min(count, kMaxMatchedContacts);
  int matchOf[kMaxMatchedContacts];
  for (int i = 0; i < keyCount; ++i) matchOf[i] = -1;
  if (oldCount > 0) {
    double keys[kMaxMatchedContacts][2][3];
    for (int i = 0; i < keyCount; ++i) {
      double p[3];
      ZancContactGetPosition(&result->contacts[i], 0, p);
      toBodyFrame(sim[0], p, keys[i][0]);
      toBodyFrame(sim[1], p, keys[i][1]);
    }
    const double epsilon = pair->request ? pair->request->contactMatchingEpsilon : 0.001;
    matchContacts(records, oldCount, keys, keyCount, count, epsilon, matchOf);
  }

  KyCollisionGeometry* geometry[2] = {geometryOf(pair->model[0]), geometryOf(pair->model[1])};
  const KyMaterialTable* table = m_model ? m_model->getMaterialTable() : nullptr;
  bool massesKnown = false;
  double lowMass = 0.0, highMass = 0.0;

  KyMaterial* material[2] = {nullptr, nullptr};
  const KyContactMaterial* contactMaterial = nullptr;
  bool rewritesModels = true;  // the copy's models may need rewriting for the world
  unsigned reversedSlides = 0;  // axes whose slide the copy takes with its sign turned
  decltype(ZancContact::index1) surfaceIndex[2] = {};

  ZandBaseConstraint* reuse = head(pair);
  ZandContactConstraint* previous = nullptr;  // the last contact of the new chain
  int group = 0, inGroup = 0;
  for (int i = 0; i < count; ++i) {
    const ZancContact& z = result->contacts[i];

    // a. Group.
    int groupIndex = -1;
    double area = 1.0;
    if (result->groupCount > 0) {
      while (group < result->groupCount - 1 && inGroup >= result->groups[group].contactCount) {
        ++group;
        inGroup = 0;
      }
      ++inGroup;
      groupIndex = group;
      area = result->groups[group].surface;
    }

    // b. Materials of the two touching surfaces and their contact material; the contacts of a
    // pair mostly share their surfaces, and then the lookups of the one before.
    if (i == 0 || z.index1 != surfaceIndex[0] || z.index2 != surfaceIndex[1]) {
      surfaceIndex[0] = z.index1;
      surfaceIndex[1] = z.index2;
      material[0] = geometry[0] ? geometry[0]->getMaterial(z.index1) : nullptr;
      material[1] = geometry[1] ? geometry[1]->getMaterial(z.index2) : nullptr;
      contactMaterial =
          table && table->getMaterialCount() > 0 ? table->getContactMaterial(material[0], material[1]) : nullptr;
      rewritesModels = !contactMaterial || rewritesFrictionModels(*contactMaterial);
      reversedSlides = contactMaterial ? slidesOfTheFirstSide(*table, *contactMaterial, material) : 0;
    }

    // c. A record: the chain's next, else a new one from the pool.
    ZandBaseConstraint* record;
    const bool created = reuse == nullptr;
    if (!created) {
      record = reuse;
      reuse = contactOf(reuse)->nextContact;
      if (record->bodies[0] != sim[0] || record->bodies[1] != sim[1]) {
        if (record->previousLink) ZandWorldRemoveConstraint(record);
        record->setBodies(record, sim[0], sim[1]);
        ZandConstraintPropagateWake(record);
      }
    } else {
      record = ZandContactCreate(world);
      if (!record) break;  // the pool is exhausted: the rest of the result is dropped
      record->setBodies(record, sim[0], sim[1]);
      ZandConstraintPropagateWake(record);
    }
    if (previous)
      previous->nextContact = record;
    else
      pair->responseData = record;
    ZandContactConstraint* c = contactOf(record);
    previous = c;
    ZandWorldInsertConstraint(record);

    // d. Fill from the collision contact.
    ZandContactSetNormal(record, z.normal[0], z.normal[1], z.normal[2]);
    ZancContactGetPosition(&z, 0, c->position);
    c->penetration = -z.separation;
    c->surface = area;
    c->groupIndex = groupIndex;
    record->weak = 0;
    if (contactMaterial) {
      ZandContactSetMaterial(record, contactMaterial, material[0], material[1], geometry[0], geometry[1]);
    } else {
      c->materials[0] = material[0];
      c->materials[1] = material[1];
      c->geometries[0] = geometry[0];
      c->geometries[1] = geometry[1];
    }
    record->core.dominantBody = nullptr;
    c->anchorBodyA = sim[0];
    c->anchorBodyB = sim[1];
    c->slidingVelocityThreshold = threshold;
    if (created)
      c->contactFlags |= kZandContactNew;
    else
      c->contactFlags &= ~kZandContactNew;
    if (acrossTravel)
      c->contactFlags |= kZandContactAcrossTravel;
    else
      c->contactFlags &= ~kZandContactAcrossTravel;

    // e. Continuity with the old contact it continues.
    const int matchIndex = i < kMaxMatchedContacts ? matchOf[i] : -1;
    if (matchIndex >= 0) {
      c->contactFlags |= kZandContactMatched;
      const ContactMatchRecord& m = records[matchIndex];
      if (m.contact != record) {
        const bool carry = (m.flags & kZandContactMatched) != 0;
        for (int k = 0; k < 3; ++k) {
          c->anchorA[k] = m.frames[0][k];
          c->anchorB[k] = m.frames[1][k];
          c->integratedDisplacement[k] = carry ? m.integratedDisplacement[k] : 0.0;
          // The old contact's forces were solved last step, whether or not it was new then: the
          // record that stays in its slot keeps them too.
          record->core.rowForces[k] = m.normalForces[k];
        }
        for (int k = 0; k < 6; ++k) record->core.rowSolverIndices[k] = m.rowStates[k];
        c->sliding = carry && m.sliding ? 1 : 0;
      }
    } else {
      c->contactFlags &= ~kZandContactMatched;
      for (int k = 0; k < 3; ++k) {
        c->integratedDisplacement[k] = 0.0;
        record->core.rowForces[k] = 0.0;
      }
      c->sliding = 0;
      // Fresh frame positions, so the next step can match this contact.
      ZandcContactUpdateAnchors(&record->core);
    }

    // f. Friction models the world solves.
    c->normalForceEstimate = matchIndex >= 0 ? std::fabs(record->core.rowForces[0]) : 0.0;
    // A copy just taken from a contact material without such models needs none.
    KyContactMaterial* copy = rewritesModels ? ZandContactGetMaterial(record) : nullptr;
    if (copy) {
      for (int a = 0; a < 5; ++a) {
        const auto axis = static_cast<KyMaterialBase::FrictionAxis>(a);
        const Model model = copy->getFrictionModel(axis);
        switch (model) {
          case KyMaterialBase::kFrictionModelBoxProportionalLow:
          case KyMaterialBase::kFrictionModelBoxProportionalHigh:
            if (!massesKnown) {
              massRange(sim, lowMass, highMass);
              massesKnown = true;
            }
            copy->setBoxFrictionForce(axis, copy->getBoxFrictionForce(axis) *
                                               (model == KyMaterialBase::kFrictionModelBoxProportionalLow ? lowMass
                                                                                                          : highMass));
            copy->setFrictionModel(axis, KyMaterialBase::kFrictionModelBox);
            break;
          case KyMaterialBase::kFrictionModelScaledBoxFast:
            if (matchIndex < 0 || c->normalForceEstimate == 0.0)
              copy->setFrictionModel(axis, KyMaterialBase::kFrictionModelScaledBox);
            break;
          case KyMaterialBase::kFrictionModelNeutral:
            copy->setFrictionModel(axis, KyMaterialBase::kFrictionModelNone);
            break;
          default:
            break;
        }
      }
    }

    if (reversedSlides) {
      if (KyContactMaterial* own = ZandContactGetMaterial(record)) {
        for (const KyMaterialBase::FrictionAxis a : kPrimaryAxes)
          if (reversedSlides & (1u << a)) own->setSlide(a, -own->getSlide(a));
      }
    }

    // g. The sides' own bodies.
    c->originalBodies[0] = own[0];
    c->originalBodies[1] = own[1];
  }

  // Cut the chain after the last contact used; the rest goes back to the pool.
  if (previous)
    previous->nextContact = nullptr;
  else
    pair->responseData = nullptr;
  releaseContacts(reuse);

  // Friction directions from a subscriber of side A's part, else side B's.
  if (ZandBaseConstraint* first = head(pair)) {
    for (ZandBody* body : own) {
      if (body && body->contactHook) {
        body->contactHook(body, first);
        break;
      }
    }
  }
}

}  // namespace Ky
