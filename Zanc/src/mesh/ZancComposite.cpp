// The composite type: geometry methods over its children, mass properties, the pair registry and
// the pair routines that walk the children.
#include "ZancComposite.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/contacts/KyIntersectFilter.h"
#include "Ky/tools/KyLineSegIntersectSub.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "KyPlatform/Mutex.h"
#include "ZancContact.h"
#include "ZancContactSimplify.h"
#include "ZancDistance.h"
#include "ZancError.h"
#include "ZancInteraction.h"
#include "ZancLineSeg.h"
#include "ZancModel.h"
#include "ZancVec3.h"

// Lets a geometry made of child models behave as one shape, by running each query over the
// children and merging the answers. Solid children supply the shape, while hole children take part
// only in contact generation, where they remove contacts and add their own. Pair creation takes an
// array of sub-pairs from a mutex-guarded pool, one per child, intersection walks that array by
// index, and destruction gives it back. Several queries read the transforms cached in the children
// and the stored bounding sphere, so the update functions have to run after a move or a change of
// children. The type id stays 0xFFFF until ZancCompositeRegister runs, and the pair routines need
// the registry that ZancCompositeRegisterPairs builds.
uint16_t gZancCompositeTypeId = 0xFFFF;

namespace {

using ZancVec3::dot3;

// ---- Small helpers ----

ZancComposite* asComposite(ZancGeometry* g) { return reinterpret_cast<ZancComposite*>(g); }

inline bool isComposite(const ZancGeometry* g) { return g && g->typeId == kZancCompositeTypeId; }

inline Ky::KyCollisionGeometry* geometryOf(const ZancModel* m) {
  return static_cast<Ky::KyCollisionGeometry*>(m->collisionGeometry);
}

// A model takes part only when its state is zero. One without a collision geometry has no switch
// to consult and counts as enabled.
inline bool enabled(const ZancModel* m) {
  if (m->state != 0) return false;
  const Ky::KyCollisionGeometry* g = geometryOf(m);
  return !g || g->isCollisionEnabled();
}

void identity(double m[16]) {
  std::memset(m, 0, 16 * sizeof(double));
  m[0] = m[5] = m[10] = m[15] = 1.0;
}

// The child's world transform: its relative transform after the composite's, or the composite's.
void childTransform(const ZancModel* child, const double* t, double out[16]) {
  // Composition writes only the rotation and translation entries, so the remaining four are set
  // here to make out a full 4x4 matrix.
  if (child->relativeTransform) {
    ZancTransformCompose3x4(out, child->relativeTransform, t);
    out[3] = out[7] = out[11] = 0.0;
    out[15] = 1.0;
  } else {
    std::memcpy(out, t, 16 * sizeof(double));
  }
}

void boxOf(ZancModel* m, const double* t, double min[3], double max[3]) {
  double box[6];
  gZancGeometryTypeTable->getAABB[m->geometry->typeId](m->geometry, t, min, max, box);
}

// Replaces each off-diagonal pair by its mean, so entries 2 and 4 at I[1] and I[3] both become 3.
// The diagonal is left as it is.
void symmetrise(double I[9]) {
  const double a = 0.5 * (I[1] + I[3]), b = 0.5 * (I[2] + I[6]), c = 0.5 * (I[5] + I[7]);
  I[1] = I[3] = a;
  I[2] = I[6] = b;
  I[5] = I[7] = c;
}

// Mass of one child geometry: a composite's own computation, any other type's method with its
// off-diagonal pairs averaged.
bool childMass(ZancGeometry* g, double frame[16], double inertia[9], double* volume) {
  if (isComposite(g)) return ZancCompositeGetMassProperties(g, frame, inertia, volume) != 0;
  ZancGeometryGetMassPropertiesFn method = gZancGeometryTypeTable->getMassProperties[g->typeId];
  // A type without a mass method reports failure, which makes MassSum::add skip the child without
  // touching the sums.
  if (!method) return false;
  method(g, frame, inertia, volume);
  symmetrise(inertia);
  return true;
}

// Sums of volume-weighted inertia about the composite's origin and of the centres.
struct MassSum {
  // Holds volume times inertia, taken about the composite's origin rather than the centre of mass.
  // Only finish divides by the volume, so children can be added in any order.
  double inertia[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double centre[3] = {0, 0, 0};
  double volume = 0.0;

  // Places one child's mass frame in the composite, rotates its inertia by R I R^T, and shifts it
  // to the composite's origin with the parallel axis theorem. The child's inertia is per unit of
  // volume, hence the weighting by v.
  void add(ZancGeometry* g, const double* relative) {
    double frame[16], I[9], v = 0.0;
    identity(frame);
    std::memset(I, 0, sizeof(I));
    if (!childMass(g, frame, I, &v)) return;
    double placed[16];
    // The mass frame is relative to the child geometry, so it is applied first and the child's
    // relative transform second. A child without one already lies in the composite's frame.
    if (relative) {
      ZancTransformCompose3x4(placed, frame, relative);
    } else {
      std::memcpy(placed, frame, sizeof(placed));
    }
    // R(i, j) = placed[4j + i]; m = translation.
    const double m[3] = {placed[12], placed[13], placed[14]};
    double RI[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k) s += placed[4 * k + i] * I[3 * k + j];
        RI[3 * i + j] = s;
      }
    // The shift adds v * (|m|^2 - m[i]^2) on the diagonal and -v * m[i] * m[j] elsewhere. With v =
    // 2 and m = (3, 0, 0), inertia[4] and inertia[8] each gain 18 and inertia[0] gains nothing.
    const double m2 = dot3(m, m);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k) s += RI[3 * i + k] * placed[4 * k + j];
        inertia[3 * i + j] += v * (s + (i == j ? m2 : 0.0) - m[i] * m[j]);
      }
    for (int i = 0; i < 3; ++i) centre[i] += v * m[i];
    volume += v;
  }

  // Turns the sums into a mass frame, an inertia per unit of volume about the centre of mass, and
  // a total volume. The frame gets a translation only, so the inertia stays expressed along the
  // composite's axes and can keep off-diagonal terms.
  void finish(double frame[16], double I[9], double* v) const {
    identity(frame);
    std::memcpy(I, inertia, sizeof(inertia));
    *v = volume;
    // Without volume there is no centre to divide out, so the frame stays the identity and the
    // inertia stays the undivided sum.
    if (volume <= 0.0) return;
    double c[3];
    for (int i = 0; i < 3; ++i) c[i] = centre[i] / volume;
    // Undoes the shift to the origin, now for the common centre. Two children of volume 1 at x = 0
    // and x = 2 give a shift sum of 4 in I[4]; halved that is 2, and less c2 = 1 it leaves 1, the
    // squared distance of each child from the centre at x = 1.
    const double c2 = dot3(c, c);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) I[3 * i + j] = I[3 * i + j] / volume - ((i == j ? c2 : 0.0) - c[i] * c[j]);
    frame[12] = c[0];
    frame[13] = c[1];
    frame[14] = c[2];
  }
};

// ---- The pair registry ----

struct Registry {
  // Guards pooled. It is held only for the push, the pop or the size read, never while memory for
  // an array is allocated.
  KyPlatform::Mutex mutex;
  // Arrays not in use by a pair. The registry owns them together with the sub-pair records they
  // still hold, which the next user takes over instead of allocating.
  Ky::KyArray<ZancCompositeChildPairs*> pooled;

  ~Registry() {
    for (ZancCompositeChildPairs* a : pooled) destroyArray(a);
  }

  // Frees the records, then the array. Slots can be null when creating a pair ran out of memory.
  // The array was built by placement new in a ZanMemoryAPI block, so its destructor is called by
  // hand before the block goes back.
  static void destroyArray(ZancCompositeChildPairs* a) {
    for (ZancModelPair* p : a->pairs)
      if (p) ZanMemoryAPI.destroy(p);
    a->~ZancCompositeChildPairs();
    ZanMemoryAPI.destroy(a);
  }

  // Returns the array given back last, or a new one when the pool is empty, or null when memory
  // runs out. A reused array arrives with count 0 but with its old records in pairs, so callers
  // must initialise each record before use.
  ZancCompositeChildPairs* take() {
    mutex.lock();
    ZancCompositeChildPairs* a = nullptr;
    if (!pooled.empty()) {
      a = pooled.back();
      pooled.pop_back();
    }
    mutex.unlock();
    if (a) return a;
    void* block = ZanMemoryAPI.create(sizeof(ZancCompositeChildPairs));
    if (!block) return nullptr;
    return new (block) ZancCompositeChildPairs();
  }

  // Only count is reset; the records stay allocated for the next pair. Their own pair data must
  // already be destroyed, since the next user overwrites the records.
  void give(ZancCompositeChildPairs* a) {
    a->count = 0;
    mutex.lock();
    pooled.push_back(a);
    mutex.unlock();
  }
};

// Null until ZancCompositeRegisterPairs runs and again after framework cleanup. Creating a pair
// then reports an error, and destroying one frees its array directly.
Registry* sRegistry = nullptr;

// Clearing the pointer lets pairs destroyed later see that the pool is gone, and lets a later
// registration build a new one.
void destroyRegistry(ZancZancFramework*) {
  delete sRegistry;
  sRegistry = nullptr;
}

// The universe of a pair's models, found along the owner links.
Ky::KyUniverse* universeOf(const ZancModelPair* pair) {
  // Model 0's owner is preferred and model 1's is used only when model 0 has none. Once an owner
  // exists, the answer comes from the owner chain alone, and an owner without a collision geometry
  // ends the climb with null.
  const ZancModel* m = pair->model[0]->owner ? pair->model[0]->owner : pair->model[1]->owner;
  if (m) {
    for (; m; m = m->owner) {
      const Ky::KyCollisionGeometry* g = geometryOf(m);
      if (!g) return nullptr;
      if (Ky::KyUniverse* u = g->getUniverse()) return u;
    }
    return nullptr;
  }
  // Neither model has an owner, so the universe comes from the geometries themselves, the second
  // being asked only when the first model has none.
  const Ky::KyCollisionGeometry* g = geometryOf(pair->model[0]);
  if (!g) g = geometryOf(pair->model[1]);
  return g ? g->getUniverse() : nullptr;
}

// Looks up the request the universe keeps for the two models' request ids. Null means no universe
// or no entry, and the callers then fall back to the default request.
ZancRequest* universeRequest(const ZancModelPair* pair, const ZancModel* a, const ZancModel* b) {
  Ky::KyUniverse* u = universeOf(pair);
  if (!u) return nullptr;
  Ky::KyCollisionPairRequest* r =
      u->getPartPartCollisionPairRequest(static_cast<int>(a->requestId), static_cast<int>(b->requestId));
  return r ? r->getZancRequest() : nullptr;
}

inline ZancRequest* requestOf(const ZancModelPair* pair) { return pair->request ? pair->request : gZancDefaultRequest; }

// The composite pair's request when it asks for no contacts or either geometry is a composite.
bool usesPairRequest(const ZancModelPair* pair, const ZancModel* child, const ZancModel* other) {
  // A request for zero contacts has to reach the children, nested composites included, or they
  // would gather contacts that nobody reads.
  return requestOf(pair)->contactMaxCount == 0 || isComposite(child->geometry) || isComposite(other->geometry);
}

// Clears whatever an earlier user left in a pooled record before filling in the models and the
// default request. The pair setup that follows may exchange the two models, so later code compares
// pointers instead of relying on the slots.
void subPairInit(ZancModelPair* sub, ZancModel* other, ZancModel* child) {
  std::memset(sub, 0, sizeof(*sub));
  sub->model[0] = other;
  sub->model[1] = child;
  sub->request = gZancDefaultRequest;
}

// ---- Intersection ----

struct Walk {
  ZancModelPair* pair;
  ZancIntersectResult* result;
  ZancModel* other;
  const double* compositeT;
  const double* otherT;
  // One contact buffer shared by all children; each child's contacts are appended after the first
  // count entries.
  ZancContact* buffer;
  int32_t capacity;
  int32_t count = 0;
  // Sum of the normals reported by the children, with signs turned to the composite pair's order.
  // It is normalised before use.
  double normal[3] = {0.0, 0.0, 0.0};
  bool full = false;

  // One child against the other model; true when it touched.
  bool intersectChild(ZancModel* child, ZancModelPair* sub) {
    if (!sub) return false;
    double t[16];
    childTransform(child, compositeT, t);
    // The boxes reject distant children before filters or the narrow routines are asked. Boxes
    // that merely touch still pass, because the comparison is strict.
    double cmin[3], cmax[3], omin[3], omax[3];
    boxOf(child, t, cmin, cmax);
    boxOf(other, otherT, omin, omax);
    for (int k = 0; k < 3; ++k)
      if (cmin[k] > omax[k] || omin[k] > cmax[k]) return false;
    Ky::KyCollisionGeometry* cg = geometryOf(child);
    Ky::KyCollisionGeometry* og = geometryOf(other);
    if (child->filter && !child->filter->isPairEnabled(cg, og)) return false;
    // A filter shared by both models is asked once, not twice.
    if (other->filter && other->filter != child->filter && !other->filter->isPairEnabled(cg, og)) return false;
    if (usesPairRequest(pair, child, other)) {
      sub->request = requestOf(pair);
    } else {
      // Without a universe, the request the pair's creation gives: one taken from the pair before
      // may have been a passing one (a safe-time search's, that asks for no contacts).
      ZancRequest* r = universeRequest(pair, pair->model[0], pair->model[1]);
      sub->request = r ? r : gZancDefaultRequest;
    }
    ZancIntersectResult scratch;
    std::memset(&scratch, 0, sizeof(scratch));
    // The child sees only the free tail of the buffer as its contact array, so it cannot overwrite
    // contacts gathered from earlier children.
    scratch.contacts = buffer + count;
    scratch.contactMaxCount = capacity - count;
    scratch.contactPool = result->contactPool;
    scratch.scratchTriangleList = result->scratchTriangleList;
    scratch.threadedData = result->threadedData;
    scratch.bridge = result->bridge;
    if (scratch.contactMaxCount <= 0) return false;
    // Transforms must follow the models, wherever the setup placed the child in the sub-pair.
    const double* t0 = sub->model[0] == child ? t : otherT;
    const double* t1 = sub->model[0] == child ? otherT : t;
    ZancModelPairIntersect(sub, &scratch, t0, t1);
    const bool touched = scratch.touching != 0 || scratch.contactCount > 0;
    const int32_t n = scratch.contactCount;
    // A touch without contacts adds nothing to the buffer, and with contactMaxCount 0 the touch
    // itself is the whole answer.
    if (n <= 0 || sub->request->contactMaxCount == 0) return touched;
    // Contacts have to leave here with the composite's side first. A sub-pair whose second model
    // is not the other model, nor one sharing its collision geometry, ran in reverse, so its
    // contacts are swapped and its normal is negated before being added.
    const bool sameOrder = sub->model[1] == pair->model[1] ||
                           (geometryOf(sub->model[1]) && geometryOf(sub->model[1]) == geometryOf(pair->model[1]));
    if (!sameOrder) {
      for (int32_t i = 0; i < n; ++i) ZancContactSwap(&buffer[count + i]);
      for (double& v : scratch.contactsNormal) v = -v;
    }
    count += n;
    for (int k = 0; k < 3; ++k) normal[k] += scratch.contactsNormal[k];
    if (capacity - count < 1) full = true;
    return touched;
  }

  // Removes the contacts from `start` on that lie inside the hole.
  void cull(ZancModel* hole, int32_t start) {
    double t[16];
    childTransform(hole, compositeT, t);
    // A hole whose type cannot answer point queries removes no contacts.
    ZancGeometryGetPointInVolumeFn inside = gZancGeometryTypeTable->getPointInVolume[hole->geometry->typeId];
    if (!inside) return;
    for (int32_t i = start; i < count;) {
      double p[3];
      const ZancContact& c = buffer[i];
      bool in = inside(hole->geometry, t, ZancContactGetPosition(&c, 0, p));
      // A surfaceIndex of -1 leaves just one position to test. Otherwise the contact goes as soon
      // as either of its two positions is inside the hole.
      if (!in && c.surfaceIndex != -1) in = inside(hole->geometry, t, ZancContactGetPosition(&c, 1, p));
      if (in) {
        // The last contact fills the gap and i stays put, so the moved contact is tested too.
        // Removing index 1 of 5 puts contact 4 there and leaves 4. The order of contacts is not
        // kept.
        buffer[i] = buffer[--count];
      } else {
        ++i;
      }
    }
  }
};

// Compares every position of one contact with every position of the other, one or two on each
// side. The test is strict, so a threshold of zero matches nothing, not even identical points.
bool positionsClose(const ZancContact& a, const ZancContact& b, double threshold) {
  double pa[2][3], pb[2][3];
  const int na = a.surfaceIndex != -1 ? 2 : 1, nb = b.surfaceIndex != -1 ? 2 : 1;
  for (int s = 0; s < na; ++s) ZancContactGetPosition(&a, s, pa[s]);
  for (int s = 0; s < nb; ++s) ZancContactGetPosition(&b, s, pb[s]);
  const double t2 = threshold * threshold;
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j) {
      const double d[3] = {pa[i][0] - pb[j][0], pa[i][1] - pb[j][1], pa[i][2] - pb[j][2]};
      if (dot3(d, d) < t2) return true;
    }
  return false;
}

inline double skinOf(const ZancModel* m) { return m && m->geometry ? m->geometry->skinThickness : 0.0; }

}  // namespace

// ---- Type and record ----

uint16_t ZancCompositeGetTypeId(void) { return gZancCompositeTypeId; }

void ZancCompositeRegister(void) {
  if (!gZancFramework) ZancInit();
  ZancGeometryRegisterType(kZancCompositeTypeId, "Composite", ZancCompositeDestroy, ZancCompositeGetAABB,
                           ZancCompositeGetXYExtent, ZancCompositeGetBoundingSphere, ZancCompositeGetSupport,
                           ZancCompositeGetMassProperties, ZancCompositeGetPointInVolume);
  // Set last, once the type table knows the methods, because ZancCompositeCreate takes any value
  // other than 0xFFFF to mean that registration is done.
  gZancCompositeTypeId = kZancCompositeTypeId;
}

ZancComposite* ZancCompositeCreate(void) {
  if (gZancCompositeTypeId == 0xFFFF) ZancCompositeRegister();
  void* block = ZanMemoryAPI.create(sizeof(ZancComposite));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(ZancComposite));
  ZancComposite* c = new (block) ZancComposite();
  ZancGeometryInitObject(&c->header, static_cast<int16_t>(gZancCompositeTypeId));
  c->header.userWord = 0;
  c->boundingRadius = 0.0;
  for (double& v : c->boundingCentre) v = 0.0;
  return c;
}

void ZancCompositeDestroy(ZancGeometry* g) {
  if (!g) return;
  ZancComposite* c = asComposite(g);
  // The object was built by placement new in a ZanMemoryAPI block, so the destructor and the
  // release of the block are separate steps.
  c->~ZancComposite();
  ZanMemoryAPI.destroy(c);
}

// Applies a first and b second. Columns are stored four apart, with the translation in entries 12
// to 14. If a moves by (1, 0, 0) and b turns x onto y and moves by (0, 0, 5), the result moves by
// (0, 1, 5). Entries 3, 7, 11 and 15 of out are not written.
void ZancTransformCompose3x4(double* out, const double* a, const double* b) {
  // The rotation is built in r and a's translation is copied before being used, so out may be the
  // same array as a. It must not be b, whose rotation is still read for the translation after
  // out's rotation is stored.
  double r[12];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) r[4 * j + i] = b[i] * a[4 * j] + b[4 + i] * a[4 * j + 1] + b[8 + i] * a[4 * j + 2];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) out[4 * j + i] = r[4 * j + i];
  const double t[3] = {a[12], a[13], a[14]};
  for (int i = 0; i < 3; ++i) out[12 + i] = b[i] * t[0] + b[4 + i] * t[1] + b[8 + i] * t[2] + b[12 + i];
}

// Searches enabled solid children and, through nested composites, their enabled solid children.
// Holes and the composite's own type are not considered.
bool ZancCompositeGeometryContainsGeometryType(const ZancComposite* c, uint16_t type) {
  for (const ZancModel* child : c->solidChildren) {
    if (!enabled(child) || !child->geometry) continue;
    if (static_cast<uint16_t>(child->geometry->typeId) == type) return true;
    if (isComposite(child->geometry) && ZancCompositeGeometryContainsGeometryType(asComposite(child->geometry), type))
      return true;
  }
  return false;
}

// Grows one sphere in the composite's own frame over the solid children, disabled ones included.
// The result encloses them but depends on their order and need not be the smallest. With no solid
// children the stored centre and radius become zero.
void ZancCompositeUpdateBoundingSphere(ZancComposite* c) {
  double m[3] = {0.0, 0.0, 0.0}, r = 0.0;
  bool first = true;
  for (ZancModel* child : c->solidChildren) {
    // A nested composite's method only returns its stored sphere, so that sphere has to be
    // refreshed before it is read below.
    if (isComposite(child->geometry)) ZancCompositeUpdateBoundingSphere(asComposite(child->geometry));
    double m2[3], r2 = 0.0;
    gZancGeometryTypeTable->getBoundingSphere[child->geometry->typeId](child->geometry, m2, &r2);
    if (const double* rel = child->relativeTransform) {
      const double l[3] = {m2[0], m2[1], m2[2]};
      ZancVec3::toWorld(rel, l, m2);
    }
    if (first) {
      for (int k = 0; k < 3; ++k) m[k] = m2[k];
      r = r2;
      first = false;
      continue;
    }
    const double dv[3] = {m2[0] - m[0], m2[1] - m[1], m2[2] - m[2]};
    const double d = std::sqrt(dot3(dv, dv));
    // One sphere lies inside the other when the larger radius exceeds the smaller plus the
    // distance: radii 5 and 1 at distance 2 leave 2. The larger sphere is then kept whole.
    if (std::fmax(r, r2) - (std::fmin(r, r2) + d) > 0.0) {
      if (r2 > r) {
        for (int k = 0; k < 3; ++k) m[k] = m2[k];
        r = r2;
      }
    } else if (d < 1e-14) {
      // Coinciding centres leave no direction to move in, and the branch below would divide by d.
      r = std::fmax(r, r2);
    } else {
      // The new sphere spans both along the line of centres. Radii 1 and 1 at distance 4 give R =
      // 3 and f = 0.5, so the centre moves 2 and the sphere reaches from -1 to 5 on that line.
      const double R = 0.5 * (d + r + r2);
      const double f = (R - r) / d;
      for (int k = 0; k < 3; ++k) m[k] += f * dv[k];
      r = R;
    }
  }
  for (int k = 0; k < 3; ++k) c->boundingCentre[k] = m[k];
  c->boundingRadius = r;
}

// Refreshes the world transforms cached in solid and hole children, descending into nested
// composites. The XY extent and the point test read these caches, so they are stale after a move
// until this has run.
void ZancCompositeUpdateChildTransforms(ZancComposite* c, const double* t) {
  for (Ky::KyArray<ZancModel*>* list : {&c->solidChildren, &c->holeChildren})
    for (ZancModel* child : *list) {
      // A child without transform storage is skipped along with everything beneath it.
      if (!child->transform) continue;
      childTransform(child, t, child->transform);
      if (isComposite(child->geometry))
        ZancCompositeUpdateChildTransforms(asComposite(child->geometry), child->transform);
    }
}

// ---- Geometry methods ----

namespace {

// Widens min and max by the solid children's boxes; false when no child has one. A child
// composite without solid children has no box: its empty corners would stretch the union.
bool unionBox(const ZancComposite* c, const double* t, double min[3], double max[3]) {
  bool any = false;
  for (ZancModel* child : c->solidChildren) {
    double ct[16], lo[3], hi[3];
    childTransform(child, t, ct);
    if (isComposite(child->geometry)) {
      if (!unionBox(asComposite(child->geometry), ct, min, max)) continue;
      any = true;
      continue;
    }
    boxOf(child, ct, lo, hi);
    for (int i = 0; i < 3; ++i) {
      if (lo[i] < min[i]) min[i] = lo[i];
      if (hi[i] > max[i]) max[i] = hi[i];
    }
    any = true;
  }
  return any;
}

}  // namespace

void ZancCompositeGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]) {
  const ZancComposite* c = asComposite(g);
  // Inverted limits make the first child's box replace them, whatever its position.
  for (int i = 0; i < 3; ++i) {
    min[i] = DBL_MAX;
    max[i] = -DBL_MAX;
  }
  // An empty composite gets both corners at DBL_MAX, so the box test in Walk::intersectChild
  // rejects it against a finite box.
  if (!unionBox(c, t, min, max)) {
    for (int i = 0; i < 3; ++i) {
      min[i] = max[i] = DBL_MAX;
      box[2 * i] = DBL_MAX;
      box[2 * i + 1] = -DBL_MAX;
    }
    return;
  }
  for (int i = 0; i < 3; ++i) {
    box[2 * i] = min[i];
    box[2 * i + 1] = max[i];
  }
}

namespace {

// Merges the extents of enabled solid children, using their cached transforms. Entries 0 and 2 are
// minima, 1 and 3 maxima. A nested composite starts from inverted limits, so one that contributes
// nothing leaves the union unchanged.
void unionXY(const ZancComposite* c, double extent[4]) {
  for (ZancModel* child : c->solidChildren) {
    if (!enabled(child) || !child->transform) continue;
    double e[4];
    if (isComposite(child->geometry)) {
      e[0] = e[2] = DBL_MAX;
      e[1] = e[3] = -DBL_MAX;
      unionXY(asComposite(child->geometry), e);
    } else {
      gZancGeometryTypeTable->getXYExtent[child->geometry->typeId](child->geometry, child->transform, e);
    }
    extent[0] = std::fmin(extent[0], e[0]);
    extent[1] = std::fmax(extent[1], e[1]);
    extent[2] = std::fmin(extent[2], e[2]);
    extent[3] = std::fmax(extent[3], e[3]);
  }
}

}  // namespace

void ZancCompositeGetXYExtent(ZancGeometry* g, const double* t, double extent[4]) {
  ZancComposite* c = asComposite(g);
  // Must come before unionXY, which reads the transforms written here. The call therefore moves
  // the children's cached transforms to t as a side effect.
  ZancCompositeUpdateChildTransforms(c, t);
  extent[0] = extent[2] = DBL_MAX;
  extent[1] = extent[3] = -DBL_MAX;
  unionXY(c, extent);
}

// Returns the stored sphere without looking at the children, so ZancCompositeUpdateBoundingSphere
// must have run since they last changed.
void ZancCompositeGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius) {
  const ZancComposite* c = asComposite(g);
  for (int k = 0; k < 3; ++k) centre[k] = c->boundingCentre[k];
  *radius = c->boundingRadius;
}

namespace {

struct Support {
  // These values are also the final answer when no child offers a support point.
  double point[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
  double along = -DBL_MAX;
  bool found = false;
};

// The farthest point along d among the enabled solid children. A child composite is searched in
// place, so one with nothing to give is passed over instead of giving its empty answer.
void supportOf(const ZancComposite* c, const double* t, const double d[3], Support& best) {
  for (ZancModel* child : c->solidChildren) {
    if (!enabled(child)) continue;
    double ct[16], q[3];
    childTransform(child, t, ct);
    if (isComposite(child->geometry)) {
      supportOf(asComposite(child->geometry), ct, d, best);
      continue;
    }
    ZancGeometryGetSupportFn support = gZancGeometryTypeTable->getSupport[child->geometry->typeId];
    if (!support) continue;
    support(child->geometry, ct, d, q);
    const double s = dot3(d, q);
    // Equal distances keep the earlier child, so the choice among ties follows the order of the
    // children.
    if (!best.found || s > best.along) {
      best.along = s;
      for (int k = 0; k < 3; ++k) best.point[k] = q[k];
      best.found = true;
    }
  }
}

}  // namespace

void ZancCompositeGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]) {
  Support best;
  supportOf(asComposite(g), t, d, best);
  for (int k = 0; k < 3; ++k) p[k] = best.point[k];
}

int32_t ZancCompositeGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* volume) {
  const ZancComposite* c = asComposite(g);
  if (c->solidChildren.empty()) {
    // A composite without solid children is weighed as a solid sphere of its stored radius, with
    // inertia per unit of volume like the sums elsewhere. Radius 2 gives 1.6 on the diagonal and a
    // volume of about 33.5.
    const double r = c->boundingRadius;
    identity(frame);
    std::memset(inertia, 0, 9 * sizeof(double));
    inertia[0] = inertia[4] = inertia[8] = 0.4 * r * r;
    *volume = 4.1887902047863905 * r * r * r;
    return 1;
  }
  MassSum sum;
  for (ZancModel* child : c->solidChildren) {
    // A child whose mass the host switched off weighs nothing in its part, like a part's own.
    const Ky::KyCollisionGeometry* g = geometryOf(child);
    if (g && !g->isMassEnabled()) continue;
    sum.add(child->geometry, child->relativeTransform);
  }
  sum.finish(frame, inertia, volume);
  return 1;
}

// The passed transform is ignored: children are tested where their cached transforms place them,
// so those must be current. A child without a cached transform or a point method is skipped, and
// the first child containing p ends the search.
bool ZancCompositeGetPointInVolume(ZancGeometry* g, const double*, const double p[3]) {
  const ZancComposite* c = asComposite(g);
  for (ZancModel* child : c->solidChildren) {
    ZancGeometryGetPointInVolumeFn inside = gZancGeometryTypeTable->getPointInVolume[child->geometry->typeId];
    if (inside && child->transform && inside(child->geometry, child->transform, p)) return true;
  }
  return false;
}

// Gives the combined mass of a range of geometries, without needing a composite. Entries that are
// null, have mass switched off or lack a model geometry are passed over; if that leaves none of a
// non-empty range, the result is zero mass in an identity frame.
int32_t ZancCompositeComputeMassProperties(Ky::KyCollisionGeometry* const* first, Ky::KyCollisionGeometry* const* last,
                                           double frame[16], double inertia[9], double* volume) {
  bool any = false;
  MassSum sum;
  for (Ky::KyCollisionGeometry* const* it = first; it != last; ++it) {
    Ky::KyCollisionGeometry* g = *it;
    if (!g || !g->isMassEnabled()) continue;
    const ZancModel* model = g->getZancModel();
    if (!model || !model->geometry) continue;
    any = true;
    sum.add(model->geometry, model->relativeTransform);
  }
  if (any) {
    sum.finish(frame, inertia, volume);
  } else if (first != last) {
    identity(frame);
    std::memset(inertia, 0, 9 * sizeof(double));
    *volume = 0.0;
  }
  symmetrise(inertia);
  return 1;
}

// ---- Pair routines ----

int32_t ZancCompositePairCreate(ZancModelPair* pair, ZancInteractionRoutines*) {
  ZancGeometry* g0 = pair->model[0]->geometry;
  ZancGeometry* g1 = pair->model[1]->geometry;
  // When both are composites and only the first has holes, they change places, so this pair walks
  // the one without holes. The one with holes becomes the other model, and its holes are handled
  // inside the sub-pairs.
  if (isComposite(g0) && isComposite(g1) && !asComposite(g0)->holeChildren.empty() &&
      asComposite(g1)->holeChildren.empty()) {
    ZancModel* m = pair->model[0];
    pair->model[0] = pair->model[1];
    pair->model[1] = m;
  }
  ZancComposite* c = asComposite(pair->model[0]->geometry);
  ZancModel* other = pair->model[1];
  pair->pairData = nullptr;
  // Without an array pairData stays null, and intersection then finds no sub-pair for any child
  // and reports no touch.
  ZancCompositeChildPairs* array = sRegistry ? sRegistry->take() : nullptr;
  if (!array) {
    ZancError(gZancCoreErrorList, 5, " in ZancCompositePairCreate.");
    return 1;
  }
  const size_t solid = c->solidChildren.size();
  const size_t n = solid + c->holeChildren.size();
  size_t room = n;
  // A reused array may be longer than needed and is not shrunk: with 8 records and 3 children, the
  // first 3 are used and count becomes 3. If growing fails, the slots already there serve as many
  // children as they can.
  if (array->pairs.size() < n) {
    try {
      array->pairs.resize(n, nullptr);
    } catch (const std::bad_alloc&) {
      room = array->pairs.size();
      ZancError(gZancCoreErrorList, 5, " in ZancCompositePairCreate.");
    }
  }
  uint32_t made = 0;
  for (size_t k = 0; k < room; ++k) {
    if (!array->pairs[k]) {
      array->pairs[k] = static_cast<ZancModelPair*>(ZanMemoryAPI.createZeroed(sizeof(ZancModelPair)));
      if (!array->pairs[k]) {
        // The pair keeps the sub-pairs it got; the children past them give no contact.
        ZancError(gZancCoreErrorList, 5, " in ZancCompositePairCreate.");
        break;
      }
    }
    ++made;
  }
  array->count = made;
  pair->pairData = array;
  for (uint32_t k = 0; k < made; ++k) {
    // Solid children come first, then holes, so with 3 solids index 3 is the first hole.
    // ZancCompositeGenericIntersect uses the same numbering, so neither child list may change size
    // or order while the pair exists.
    ZancModel* child = k < solid ? c->solidChildren[k] : c->holeChildren[k - solid];
    ZancModelPair* sub = array->pairs[k];
    subPairInit(sub, other, child);
    if (usesPairRequest(pair, child, other)) {
      ZancModelPairSetupWithRequest(sub, requestOf(pair));
    } else if (ZancRequest* r = universeRequest(pair, other, child)) {
      ZancModelPairSetupWithRequest(sub, r);
    } else {
      ZancModelPairSetup(sub);
    }
  }
  return 1;
}

void ZancCompositePairDestroy(ZancModelPair* pair) {
  ZancCompositeChildPairs* array = static_cast<ZancCompositeChildPairs*>(pair->pairData);
  if (!array) return;
  // Only the first count records belong to this pair; any past them are left over from earlier use
  // and hold no live data.
  for (uint32_t k = 0; k < array->count; ++k) {
    ZancModelPair* sub = array->pairs[k];
    // Set before the sub-pair's own destroy routine runs, so that the routine already sees the
    // flag.
    sub->flags |= kZancModelPairGoodbyeDone;
    if (sub->destroyPairData) sub->destroyPairData(sub);
  }
  if (sRegistry) {
    sRegistry->give(array);
  } else {
    Registry::destroyArray(array);
  }
  pair->pairData = nullptr;
}

int32_t ZancCompositeGenericIntersect(ZancModelPair* pair, ZancIntersectResult* result, const double* transform0,
                                      const double* transform1) {
  result->contactCount = 0;
  result->groupCount = 0;
  result->contactsNormal[0] = result->contactsNormal[1] = result->contactsNormal[2] = 0.0;
  ZancModel* composite = pair->model[0];
  ZancModel* other = pair->model[1];
  const ZancComposite* c = asComposite(composite->geometry);
  if (other->state != 0) return 0;
  if (const Ky::KyCollisionGeometry* og = geometryOf(other))
    if (!og->isCollisionEnabled()) return 0;
  // Holes alone make no shape, so without solid children there is nothing to hit.
  if (c->solidChildren.empty() || !result->contactPool) return 0;
  ZancScopedContactBuffer scoped(result->contactPool);
  if (!scoped.get()) return 0;
  ZancCompositeChildPairs* array = static_cast<ZancCompositeChildPairs*>(pair->pairData);
  // Gives null for a child that got no record when the pair was created, and intersectChild treats
  // null as no touch.
  auto subPair = [&](size_t k) -> ZancModelPair* { return array && k < array->count ? array->pairs[k] : nullptr; };
  Walk walk{pair,
            result,
            other,
            transform0,
            transform1,
            scoped.get(),
            static_cast<int32_t>(result->contactPool->record_size / static_cast<int32_t>(sizeof(ZancContact)))};
  const ZancRequest* request = requestOf(pair);
  const bool particles = composite->particleSystem || other->particleSystem;
  bool touched = false;
  const size_t solid = c->solidChildren.size();
  for (size_t k = 0; k < solid; ++k) {
    ZancModel* child = c->solidChildren[k];
    if (!enabled(child)) continue;
    const int32_t before = walk.count;
    if (!walk.intersectChild(child, subPair(k))) continue;
    touched = true;
    // With no contacts wanted the first touch settles the answer, and with a full buffer further
    // children could add nothing.
    if (request->contactMaxCount == 0 || walk.full) break;
    // Thins the buffer during the walk to make room for the remaining children. With a capacity of
    // 64 and a contactMaxCount of 8, 33 contacts trigger it and 32 do not. Contacts of particle
    // systems are not thinned.
    if (!particles && walk.count > before && walk.count > walk.capacity / 2 && walk.count > request->contactMaxCount) {
      ZancVec3Normalize(walk.normal);
      // A copy aimed at the walk's own buffer lets the simplifier work on the gathered contacts
      // while the caller's result stays untouched.
      ZancIntersectResult view = *result;
      view.contacts = walk.buffer;
      view.contactCount = walk.count;
      view.contactMaxCount = walk.capacity;
      for (int i = 0; i < 3; ++i) view.contactsNormal[i] = walk.normal[i];
      ZancContactSimplifyResult(&view, request);
      walk.count = view.contactCount;
    }
  }
  if (request->contactMaxCount != 0) {
    const int32_t solidCount = walk.count;
    // Contacts found on solids are dropped where an enabled hole has cut the material away.
    if (solidCount > 0)
      for (ZancModel* hole : c->holeChildren)
        if (enabled(hole)) walk.cull(hole, 0);
    // Taken after the culling, so entries below it are surviving solid contacts and those from it
    // on come from holes.
    const int32_t holeStart = walk.count;
    for (size_t k = 0; k < c->holeChildren.size(); ++k) {
      ZancModel* hole = c->holeChildren[k];
      if (!enabled(hole)) continue;
      const int32_t start = walk.count;
      if (walk.intersectChild(hole, subPair(solid + k))) touched = true;
      // A hole's surface does not exist where another hole overlaps it. Only the contacts this
      // hole just added are tested, from start on.
      for (ZancModel* otherHole : c->holeChildren)
        if (otherHole != hole && enabled(otherHole)) walk.cull(otherHole, start);
    }
    if (holeStart > 0 && walk.count > holeStart) {
      for (int32_t i = 0; i < holeStart; ++i) {
        ZancContact& s = walk.buffer[i];
        for (int32_t j = holeStart; j < walk.count; ++j) {
          const ZancContact& h = walk.buffer[j];
          // The reach grows with the contact's own separation and both skins of the hole contact:
          // a separation of -0.02 with skins of 0.01 each gives 0.04. A solid contact that close
          // to a hole contact keeps its place but has its separation set to zero.
          const double threshold = std::fabs(s.separation) + skinOf(h.model0) + skinOf(h.model1);
          if (positionsClose(s, h, threshold)) {
            s.separation = 0.0;
            break;
          }
        }
      }
    }
  }
  if (walk.count > 0) {
    double n[3] = {walk.normal[0], walk.normal[1], walk.normal[2]};
    // Opposing children can cancel out, as (0, 0, 1) and (0, 0, -1) do. Such a sum has no usable
    // direction, so the first contact's normal stands in.
    if (std::sqrt(dot3(n, n)) < 1e-7) {
      for (int k = 0; k < 3; ++k) n[k] = walk.buffer[0].normal[k];
    } else {
      ZancVec3Normalize(n);
    }
    for (int k = 0; k < 3; ++k) result->contactsNormal[k] = n[k];
    if (!particles) {
      ZancContactSimplify(n, walk.buffer, walk.count, result, request, 0);
    } else {
      int32_t keep = walk.count;
      // Particle contacts are copied unreduced, so the list is cut at the caller's capacity and
      // the rest is dropped with a log message.
      if (keep > result->contactMaxCount) {
        keep = result->contactMaxCount;
        Ky::LogDebug("ZancCompositeGenericIntersect: pool contact count too small. Some contacts may be lost.\n");
      }
      std::memcpy(result->contacts, walk.buffer, sizeof(ZancContact) * static_cast<size_t>(keep));
      result->contactCount = keep;
    }
  }
  return touched ? 1 : 0;
}

// Runs a temporary pair for each enabled solid child and keeps the result with the smallest lower
// bound. Children without a distance routine are skipped, and if none has one the caller's result
// stays as it came.
void ZancCompositeDistance(ZancModelPair* pair, const ZancDistanceRequest* request, ZancDistanceResult* result) {
  const ZancComposite* c = asComposite(pair->model[0]->geometry);
  ZancModel* other = pair->model[1];
  bool have = false;
  for (ZancModel* child : c->solidChildren) {
    if (!enabled(child)) continue;
    ZancModelPair sub;
    subPairInit(&sub, child, other);
    uint32_t swapped = 0;
    ZancInteractionRoutines* routines = ZancModelPairGetInteraction(&sub, &swapped);
    ZancModelPairSetup(&sub);
    if (routines->distanceWithRequest) {
      // Starts from the best result so far, so the child's routine also receives whatever the
      // caller put there.
      ZancDistanceResult r = *result;
      r.modelA = sub.model[0];
      r.modelB = sub.model[1];
      routines->distanceWithRequest(&sub, request, &r);
      if (!have || r.lower < result->lower) {
        // The setup may have exchanged the models. The points are swapped back so that pointA
        // stays on the composite's side.
        if (sub.model[0] != child) {
          for (int k = 0; k < 3; ++k) {
            const double v = r.pointA[k];
            r.pointA[k] = r.pointB[k];
            r.pointB[k] = v;
          }
        }
        // The caller's models are restored, since r named the child and the other model of the
        // temporary pair.
        r.modelA = result->modelA;
        r.modelB = result->modelB;
        *result = r;
        have = true;
      } else if (r.upper < result->upper) {
        // A child that loses on the lower bound can still tighten the upper one.
        result->upper = r.upper;
      }
    }
    if (sub.destroyPairData) sub.destroyPairData(&sub);
  }
}

int32_t ZancCompositeLineSegIntersect(ZancModel* model, const double start[3], const double end[3], ZancLineSegHit* hit,
                                      void* filter) {
  const ZancComposite* c = asComposite(model->geometry);
  Ky::KyLineSegIntersectSub* sub = static_cast<Ky::KyLineSegIntersectSub*>(filter);
  // Serves as the mark for no hit: the final return compares against it, and a child's hit has to
  // be nearer to count.
  hit->distance = 1e25;
  for (ZancModel* child : c->solidChildren) {
    if (sub) {
      const int answer = sub->collisionFilter(geometryOf(child));
      // Answer 0 tests the child, 2 ends the whole search, and other values skip the child. The
      // early return reads hit->subModel, which is not reset here, so the caller must clear it
      // beforehand.
      if (answer == 2) return hit->subModel != nullptr;
      if (answer != 0) continue;
    }
    const int type = child->geometry->typeId;
    ZancLineSegFirstHitFn firstHit = gZancLineSegFirstHitTable ? gZancLineSegFirstHitTable[type] : nullptr;
    if (!firstHit) continue;
    ZancLineSegHit local;
    std::memset(&local, 0, sizeof(local));
    local.model = child;
    local.featureIndex = -1;
    local.anyHit = hit->anyHit;
    local.scratch = hit->scratch;
    local.distance = 1e25;
    if (!firstHit(child, start, end, &local, filter)) continue;
    if (local.distance < hit->distance) {
      hit->model = child;
      for (int k = 0; k < 3; ++k) {
        hit->point[k] = local.point[k];
        hit->normal[k] = local.normal[k];
      }
      hit->distance = local.distance;
      hit->featureIndex = local.featureIndex;
      // A nested composite has already named the model that was hit, and that name is kept, so
      // subModel points at the innermost one.
      hit->subModel = local.subModel ? local.subModel : child;
      // When any hit will do, the first one found is enough, even if a later child lies nearer.
      if (hit->anyHit) break;
    }
  }
  return hit->distance < 1e25;
}

// Places the model from its relative and parent transforms, both of which must be set, and then
// its children from the result. The order matters because the children are composed with the new
// transform.
void ZancCompositeUpdateTransform(ZancModel* model) {
  ZancTransformCompose3x4(model->transform, model->relativeTransform, model->parentTransform);
  ZancCompositeUpdateChildTransforms(asComposite(model->geometry), model->transform);
}

void ZancCompositeUpdateTransformAndFilterBoxes(ZancModel* model) {
  ZancCompositeUpdateTransform(model);
  // Runs after the transforms so that the boxes are updated for the new position.
  if (Ky::KyCollisionGeometry* g = geometryOf(model)) g->updateFilterBoxes();
}

void ZancCompositeSetMotionPointers(ZancModel* model, double* linearVelocity, double* angularVelocity,
                                    double* linearAcceleration) {
  // The pointers are stored, not the values behind them, so the arrays must outlive their use by
  // the model and its children, which all share them.
  model->linearVelocity = linearVelocity;
  model->angularVelocity = angularVelocity;
  model->linearAcceleration = linearAcceleration;
  ZancComposite* c = asComposite(model->geometry);
  for (Ky::KyArray<ZancModel*>* list : {&c->solidChildren, &c->holeChildren})
    for (ZancModel* child : *list)
      if (child->setMotionPointers)
        child->setMotionPointers(child, linearVelocity, angularVelocity, linearAcceleration);
}

// ---- Registrars ----

int32_t ZancCompositeRegisterPairs(void) {
  // Repeated calls keep the existing registry and add its cleanup only once.
  if (!sRegistry) {
    sRegistry = new Registry();
    ZancFrameworkAddCleanup(destroyRegistry);
  }
  ZancInteractionRoutines slots;
  std::memset(&slots, 0, sizeof(slots));
  slots.createPairData = ZancCompositePairCreate;
  slots.destroyPairData = ZancCompositePairDestroy;
  slots.intersect = ZancCompositeGenericIntersect;
  // Enters the same three routines against every type id. The distance slot is left empty here and
  // is filled by ZancCompositeRegisterDistance.
  for (int32_t t = 0; t < kZancGeometryTypeCapacity; ++t)
    ZancInteractionTableSetElement(gZancCompositeTypeId, t, &slots, nullptr);
  if (gZancLineSegFirstHitTable && gZancCompositeTypeId < kZancGeometryTypeCapacity)
    gZancLineSegFirstHitTable[gZancCompositeTypeId] = ZancCompositeLineSegIntersect;
  return 1;
}

void ZancCompositeRegisterDistance(void) {
  // An unregistered id would address the shared empty element that failed lookups return.
  if (gZancCompositeTypeId >= kZancGeometryTypeCapacity || !gZancInteractionTable.elements) return;
  // Fills both orders of each type combination, so a lookup finds the routine whichever model
  // comes first.
  for (int32_t t = 0; t < kZancGeometryTypeCapacity; ++t) {
    ZancInteractionTableGetElementPtr(gZancCompositeTypeId, t)->routines.distanceWithRequest = ZancCompositeDistance;
    ZancInteractionTableGetElementPtr(t, gZancCompositeTypeId)->routines.distanceWithRequest = ZancCompositeDistance;
  }
}

// Counts only idle arrays, not those held by live pairs. Without a registry it is zero.
size_t ZancCompositeRegistryPooledCount(void) {
  if (!sRegistry) return 0;
  sRegistry->mutex.lock();
  const size_t n = sRegistry->pooled.size();
  sRegistry->mutex.unlock();
  return n;
}
