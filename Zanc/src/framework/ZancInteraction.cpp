// Pair interaction table, model-pair set-up, overlap and intersect dispatch.
#include "ZancInteraction.h"

#include <cstring>

#include "ZancContact.h"
#include "ZancError.h"
#include "ZancModel.h"

// Until elements and dimension are filled in, validType refuses every id, so lookups and writes
// end in an error, not an access.
ZancInteractionTable gZancInteractionTable = {0, nullptr};

namespace {

// What a lookup with a type outside the table reads: every slot empty.
ZancInteractionElement sEmptyElement;

inline bool validType(int32_t t) { return t >= 0 && t < gZancInteractionTable.dimension; }

// Unchecked: callers test both ids with validType first. b picks the row and a the column, so with
// dimension 10 the pair (2, 3) sits at 32 and (3, 2) at 23.
inline ZancInteractionElement& elementAt(int32_t a, int32_t b) {
  return gZancInteractionTable.elements[gZancInteractionTable.dimension * b + a];
}

}  // namespace

// Doesn't return null: on failure the caller gets the shared sEmptyElement, which must stay
// unwritten because every later failed lookup reads it too.
ZancInteractionElement* ZancInteractionTableGetElementPtr(int32_t a, int32_t b) {
  if (!gZancInteractionTable.elements || !validType(a) || !validType(b)) {
    ZancError(gZancCoreErrorList, 33, "");
    return &sEmptyElement;
  }
  return &elementAt(a, b);
}

// Replaces the whole element in both orders, resolver included. The routines are copied, so the
// caller may pass a local.
void ZancInteractionTableSetElement(int32_t a, int32_t b, const ZancInteractionRoutines* routines,
                                    ZancInteractionResolverFn resolver) {
  // An unregistered type (0xFFFF) or any id outside the table writes nothing.
  if (!gZancInteractionTable.elements || !validType(a) || !validType(b)) {
    ZancError(gZancCoreErrorList, 35, "");
    return;
  }
  ZancInteractionElement& e = elementAt(a, b);
  e.swapped = 0;
  e.routines = *routines;
  e.resolver = resolver;
  // On the diagonal both orders are one element, and the mirror write would wrongly leave swapped
  // at 1.
  if (a != b) {
    ZancInteractionElement& m = elementAt(b, a);
    m.swapped = 1;
    m.routines = *routines;
    m.resolver = resolver;
  }
}

ZancInteractionRoutines* ZancModelPairGetInteraction(ZancModelPair* pair, uint32_t* swapped) {
  ZancGeometry* g0 = pair->model[0]->geometry;
  ZancGeometry* g1 = pair->model[1]->geometry;
  const int32_t A = g0 ? g0->typeId : -1;
  const int32_t B = g1 ? g1->typeId : -1;
  ZancInteractionElement* e = ZancInteractionTableGetElementPtr(A, B);
  *swapped = e->swapped;
  // Two models without geometry also compare equal, at -1. The sEmptyElement test keeps such ids
  // from indexing the bounding sphere table.
  if (A == B && A != kZancCompositeTypeId && e != &sEmptyElement) {
    // Same types: the routine gets the smaller geometry first.
    ZancGeometryGetBoundingSphereFn sphere = gZancGeometryTypeTable ? gZancGeometryTypeTable->getBoundingSphere[A]
                                                                    : nullptr;
    if (sphere) {
      // Only the radii count; the centre is scratch. Radii 2 and 1 give swapped 1, while equal
      // radii keep the order.
      double c[3], r0 = 0, r1 = 0;
      sphere(g0, c, &r0);
      sphere(g1, c, &r1);
      *swapped = r0 > r1 ? 1u : 0u;
    }
  }
  // The resolver sees the models in their original order, since the exchange comes later in
  // ZancModelPairSetup.
  if (e->resolver) return e->resolver(pair);
  return &e->routines;
}

int32_t ZancModelPairSetup(ZancModelPair* pair) {
  uint32_t swapped = 0;
  ZancInteractionRoutines* slots = ZancModelPairGetInteraction(pair, &swapped);
  pair->intersect = slots->intersect;
  pair->safeTime = slots->safeTime;
  pair->timeOfFirstContact = slots->timeOfFirstContact;
  pair->destroyPairData = slots->destroyPairData;
  pair->handleSerially = slots->handleSerially;
  pair->flags &= ~kZancModelPairGoodbyeDone;
  // Must precede createPairData, which then sees the models in the order the routines expect.
  // Setting the pair up again finds the opposite element, with swapped 0, and exchanges nothing.
  if (swapped) {
    ZancModel* m = pair->model[0];
    pair->model[0] = pair->model[1];
    pair->model[1] = m;
  }
  if (slots->createPairData) return slots->createPairData(pair, slots);
  return 0;
}

int32_t ZancModelPairSetupWithRequest(ZancModelPair* pair, ZancRequest* request) {
  // Stored before the set-up so that a resolver or createPairData can already read it from the
  // pair.
  pair->request = request;
  return ZancModelPairSetup(pair);
}

int32_t ZancModelPairAABBOverlap(ZancModelPair* pair) {
  double min[2][3], max[2][3];
  for (int i = 0; i < 2; ++i) {
    ZancModel* m = pair->model[i];
    if (m->updateCallback) m->updateCallback(m);
    // A model without a geometry has no box: it overlaps nothing.
    if (!m->geometry) return 0;
    double box[6];
    gZancGeometryTypeTable->getAABB[m->geometry->typeId](m->geometry, m->transform, min[i], max[i], box);
  }
  // A gap on one axis is enough to part the boxes. The comparisons are strict, so [0, 1] and [1,
  // 2] still overlap.
  for (int k = 0; k < 3; ++k)
    if (min[1][k] > max[0][k] || min[0][k] > max[1][k]) return 0;
  return 1;
}

// The return value tells whether a routine ran, not whether the models touch: that answer is in
// result->touching.
int32_t ZancModelPairIntersect(ZancModelPair* pair, ZancIntersectResult* result, const double* transform0,
                               const double* transform1) {
  result->pair = pair;
  result->safeTime = 0.0;
  if (!pair->intersect) {
    result->contactCount = 0;
    result->groupCount = 0;
    result->touching = 0;
    return 0;
  }
  result->touching = pair->intersect(pair, result, transform0, transform1);
  const ZancGeometry* g0 = pair->model[0]->geometry;
  const ZancGeometry* g1 = pair->model[1]->geometry;
  const bool composite = (g0 && g0->typeId == kZancCompositeTypeId) || (g1 && g1->typeId == kZancCompositeTypeId);
  // Contacts get the models in the pair's order after set-up. For a composite they stay as the
  // routine wrote them.
  if (result->contactCount > 0 && !composite) {
    for (int32_t i = 0; i < result->contactCount; ++i) {
      result->contacts[i].model0 = pair->model[0];
      result->contacts[i].model1 = pair->model[1];
    }
  }
  return 1;
}
