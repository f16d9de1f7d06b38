// The Ps geometry type: its registry entry, the record's methods, the pair registrations and the
// slot-7 predicate of (Ps, Composite).
#include "ZancPs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "KyPlatform/KyMemory.h"
#include "ZancComposite.h"
#include "ZancConvex.h"
#include "ZancError.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZancRegistrars.h"
#include "ZancTriangleList.h"
#include "ZancTriangleMesh.h"
#include "particles/ZancPsParticles.h"

// The value 0xFFFF means not registered. It makes ZancPsCreate register the type and
// registerIntersect do nothing.
uint16_t gZancPsTypeId = 0xFFFF;

namespace {

const ZancPs* ps(const ZancGeometry* g) { return reinterpret_cast<const ZancPs*>(g); }

// A fresh library has no Ps entry: the next ZancPsCreate registers it again.
void forgetPsType(ZancZancFramework*) { gZancPsTypeId = 0xFFFF; }

bool psPointInVolume(ZancGeometry*, const double*, const double*) { return false; }

// Fills only the intersect slot of the pair. A type not yet registered is skipped silently, so
// both types must have their ids before this runs.
void registerIntersect(int32_t other, ZancIntersectFn intersect) {
  if (other == 0xFFFF || gZancPsTypeId == 0xFFFF) return;
  const ZancInteractionRoutines routines{nullptr, nullptr, intersect, nullptr, nullptr, nullptr, nullptr, nullptr};
  ZancInteractionTableSetElement(gZancPsTypeId, other, &routines, nullptr);
}

}  // namespace

void ZancPsRegisterType(void) {
  if (!gZancFramework) ZancInit();
  ZancGeometryTypeTable* t = gZancGeometryTypeTable;
  const int32_t id = kZancPsTypeId;
  // The table must already have a slot for this id; otherwise the error is reported and
  // gZancPsTypeId stays as it was.
  if (!t || t->capacity < id + 1) {
    ZancError(gZancCoreErrorList, 21, " in ZancGeometryRegisterType.");
    return;
  }
  ZancGeometryRegisterType(id, "Ps", ZancPsDestroy, ZancPsComputeAABB, ZancPsGetXYExtent, ZancPsGetBoundingSphere,
                           ZancPsGetSupportPoint, ZancPsGetMassProperties, psPointInVolume);
  // The cleanup is added only when the id changes, so registering again does not add it twice.
  // Once forgetPsType has reset the id, the next registration adds it anew.
  if (gZancPsTypeId != id) ZancFrameworkAddCleanup(forgetPsType);
  gZancPsTypeId = static_cast<uint16_t>(id);
}

// Returns null when allocation fails. The grid pointer is only stored, and ZancPsDestroy frees the
// record without touching the grid. The box starts as a point at the origin.
ZancPs* ZancPsCreate(Ky::KyPsGrid* grid) {
  auto* record = static_cast<ZancPs*>(ZanMemoryAPI.create(sizeof(ZancPs)));
  if (!record) return nullptr;
  if (gZancPsTypeId > 65534) ZancPsRegisterType();
  record->header.typeId = static_cast<int16_t>(gZancPsTypeId);
  record->header.userWord = 0;
  for (int k = 0; k < 3; ++k) record->aabbMin[k] = record->aabbMax[k] = 0.0;
  record->contactTolerance = 0.0;
  record->grid = grid;
  return record;
}

void ZancPsDestroy(ZancGeometry* geometry) {
  if (geometry) ZanMemoryAPI.destroy(geometry);
}

void ZancPsComputeAABB(ZancGeometry* g, const double*, double min[3], double max[3], double box[6]) {
  const ZancPs* p = ps(g);
  // The pair routines seek a particle as far as it goes within the step, and the particles
  // beyond the grid box too.
  const double reach = ZancPsDetail::gridReach(p->grid, p->contactTolerance);
  float outMin[3], outMax[3];
  const bool outside = p->grid && p->grid->getOutOfGridBBox(outMin, outMax);
  // Both x bounds at -FLT_MAX mark a box without cells. Merging that marker with the outside
  // particles' box would stretch the lower bounds out to it, so their box is then taken alone.
  const bool cells = !(p->aabbMin[0] == -FLT_MAX && p->aabbMax[0] == -FLT_MAX);
  for (int k = 0; k < 3; ++k) {
    double lo = p->aabbMin[k], hi = p->aabbMax[k];
    if (outside) {
      lo = cells ? std::min(lo, static_cast<double>(outMin[k])) : outMin[k];
      hi = cells ? std::max(hi, static_cast<double>(outMax[k])) : outMax[k];
    }
    // The margin goes on both sides: bounds 0 and 10 with a reach of 0.5 become -0.5 and 10.5. The
    // box array holds the same values as min and max in turn for each axis.
    min[k] = lo - reach;
    max[k] = hi + reach;
    box[2 * k] = min[k];
    box[2 * k + 1] = max[k];
  }
}

// Gives the stored box's x range and then its y range, without the margin ZancPsComputeAABB adds.
void ZancPsGetXYExtent(ZancGeometry* g, const double*, double extent[4]) {
  const ZancPs* p = ps(g);
  extent[0] = p->aabbMin[0];
  extent[1] = p->aabbMax[0];
  extent[2] = p->aabbMin[1];
  extent[3] = p->aabbMax[1];
}

// The sphere around the stored box, with half its diagonal as radius: sides 2, 4 and 4 give a
// radius of 3.
void ZancPsGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius) {
  const ZancPs* p = ps(g);
  double s = 0.0;
  for (int k = 0; k < 3; ++k) {
    centre[k] = (p->aabbMin[k] + p->aabbMax[k]) * 0.5;
    const double d = p->aabbMax[k] - p->aabbMin[k];
    s += d * d;
  }
  *radius = 0.5 * std::sqrt(s);
}

// A particle cloud has no support mapping: no generic convex routine may take it.
void ZancPsGetSupportPoint(ZancGeometry*, const double*, const double*, double point[3]) {
  point[0] = point[1] = point[2] = 0.0;
}

// Treats the cloud as a solid box filling its stored bounds, with inertia per unit mass about the
// box's centre. Half sides 1, 2 and 3 give inertia[0] = 13/3 and a volume of 48. The frame has no
// rotation, and its elements 12 to 14 hold the centre.
int32_t ZancPsGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* volume) {
  const ZancPs* p = ps(g);
  double h[3];
  for (int k = 0; k < 3; ++k) h[k] = (p->aabbMax[k] - p->aabbMin[k]) * 0.5;
  std::memset(inertia, 0, 9 * sizeof(double));
  inertia[0] = (h[1] * h[1] + h[2] * h[2]) / 3.0;
  inertia[4] = (h[0] * h[0] + h[2] * h[2]) / 3.0;
  inertia[8] = (h[0] * h[0] + h[1] * h[1]) / 3.0;
  std::memset(frame, 0, 16 * sizeof(double));
  frame[0] = frame[5] = frame[10] = frame[15] = 1.0;
  for (int k = 0; k < 3; ++k) frame[12 + k] = (p->aabbMin[k] + p->aabbMax[k]) * 0.5;
  *volume = 8.0 * h[0] * h[1] * h[2];
  return 1;
}

// Returns 1 only for a Ps and a composite, in either order, where the composite holds a height
// field or triangle list and the matching thread count is not zero.
int32_t ZancPsCompositeThreadedPredicate(ZancModelPair* pair) {
  const ZancModel* a = pair->model[0];
  const ZancModel* b = pair->model[1];
  auto isPs = [](const ZancModel* m) {
    return m && m->geometry && m->geometry->typeId == static_cast<int16_t>(gZancPsTypeId);
  };
  const ZancModel* other = nullptr;
  if (isPs(a))
    other = b;
  else if (isPs(b))
    other = a;
  else
    return 0;
  if (!other || !other->geometry || other->geometry->typeId != static_cast<int16_t>(gZancCompositeTypeId)) return 0;
  const auto* composite = reinterpret_cast<const ZancComposite*>(other->geometry);
  // A height field match settles the answer at once; without one, the triangle list check still
  // gets its turn.
  if (ZancPsHeightFieldQueryInterfaceGetThreadCount() != 0 &&
      ZancCompositeGeometryContainsGeometryType(composite, gZancHeightFieldQueryInterfaceTypeId))
    return 1;
  if (ZancPsTriangleListGetThreadCount() != 0)
    return ZancCompositeGeometryContainsGeometryType(composite, gZancTriangleListTypeId) ? 1 : 0;
  return 0;
}

// Run this after the Ps type and the other shapes are registered, since registerIntersect drops
// pairs with a missing id. The thread count goes to the height field and triangle list routines,
// the two kinds the predicate above asks about.
void ZancPsRegisterPairs(int32_t threadCount) {
  registerIntersect(gZancBoxTypeId, ZancPsBox);
  registerIntersect(gZancCapsuleTypeId, ZancPsCapsule);
  registerIntersect(gZancConvexTypeId, ZancPsConvex);
  registerIntersect(gZancCylinderTypeId, ZancPsCylinder);
  registerIntersect(gZancPlaneTypeId, ZancPsPlane);
  registerIntersect(gZancHeightFieldQueryInterfaceTypeId, ZancPsHeightFieldIntersect);
  ZancPsHeightFieldQueryInterfaceInit(threadCount);
  registerIntersect(gZancSphereTypeId, ZancPsSphere);
  registerIntersect(gZancTriangleListTypeId, PsTriangleListIntersect);
  ZancPsTriangleListInit(threadCount);
  registerIntersect(gZancTriangleMeshTypeId, PsTriangleMeshIntersect);
}
