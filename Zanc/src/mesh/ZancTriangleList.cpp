// The triangle-list type: creation, views and the geometry methods of its centred box.
#include "ZancTriangleList.h"

#include <cmath>
#include <cstring>

#include "KyPlatform/KyMemory.h"
#include "ZancPrimitives.h"

// 0xFFFF means the type is not registered yet; ZancTriangleListCreate tests for it and registers
// on first use.
uint16_t gZancTriangleListTypeId = 0xFFFF;

namespace {

// The cast holds only while the geometry header stands at the start of the list record.
const ZancTriangleList* asList(const ZancGeometry* g) { return reinterpret_cast<const ZancTriangleList*>(g); }

}  // namespace

uint16_t ZancTriangleListGetTypeId(void) { return gZancTriangleListTypeId; }

void ZancTriangleListRegister(void) {
  // The framework has to exist before a type can be added to it.
  if (!gZancFramework) ZancInit();
  ZancGeometryRegisterType(kZancTriangleListTypeId, "TriangleList", ZancGeometryDestroyRecord, ZancTriangleListGetAABB,
                           ZancTriangleListGetXYExtent, ZancTriangleListGetBoundingSphere, ZancTriangleListGetSupport,
                           ZancTriangleListGetMassProperties, ZancTriangleListGetPointInVolume);
  gZancTriangleListTypeId = kZancTriangleListTypeId;
}

// The sizes are full edge lengths of a box centred on the local origin. Sizes 2, 4, 4 give half
// extents 1, 2, 2 and a bounding radius of sqrt(1 + 4 + 4) = 3. Returns null when the record
// cannot be allocated.
ZancTriangleList* ZancTriangleListCreate(double sizeX, double sizeY, double sizeZ,
                                         ZancTriangleListSphereFn sphereGenerator) {
  if (gZancTriangleListTypeId == 0xFFFF) ZancTriangleListRegister();
  ZancTriangleList* list = static_cast<ZancTriangleList*>(ZanMemoryAPI.create(sizeof(ZancTriangleList)));
  if (!list) return nullptr;
  // Clearing leaves the other callbacks null and cellSize zero, which the mass and line-segment
  // code test for before they use them.
  std::memset(list, 0, sizeof(*list));
  ZancGeometryInitObject(&list->header, static_cast<int16_t>(gZancTriangleListTypeId));
  const double sizes[3] = {sizeX, sizeY, sizeZ};
  double r2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    list->halfExtents[k] = 0.5 * sizes[k];
    list->localMin[k] = -list->halfExtents[k];
    list->localMax[k] = list->halfExtents[k];
    r2 += list->halfExtents[k] * list->halfExtents[k];
  }
  list->boundingRadius = std::sqrt(r2);
  list->threadIndex = -1;
  list->currentCell = -1;
  list->sphereGenerator = sphereGenerator;
  return list;
}

// Lets a query work on its own copy, so that generators write their results there and not into the
// shared list. The triangle buffer and its capacity are not copied: the view keeps those it
// already has.
void ZancTriangleListCopyView(ZancTriangleList* d, const ZancTriangleList* s) {
  d->header = s->header;
  for (int k = 0; k < 3; ++k) {
    d->halfExtents[k] = s->halfExtents[k];
    d->localMin[k] = s->localMin[k];
    d->localMax[k] = s->localMax[k];
  }
  d->boundingRadius = s->boundingRadius;
  d->cellSize = s->cellSize;
  d->userData = s->userData;
  d->currentCell = s->currentCell;
  d->sphereGenerator = s->sphereGenerator;
  d->aabbGenerator = s->aabbGenerator;
  d->lineSegGenerator = s->lineSegGenerator;
  d->byIndexGenerator = s->byIndexGenerator;
  d->massProperties = s->massProperties;
  d->triangleCount = 0;
}

// The pose is column-major: axes at 0, 4 and 8, translation at 12. The centre is transformed as a
// point, and the half extents go through the absolute values of the axes, which gives the tightest
// world box around the rotated one.
void ZancTriangleListGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]) {
  const ZancTriangleList* l = asList(g);
  double m[3];
  for (int k = 0; k < 3; ++k) m[k] = l->localMin[k] + l->halfExtents[k];
  for (int i = 0; i < 3; ++i) {
    const double c = t[12 + i] + m[0] * t[i] + m[1] * t[4 + i] + m[2] * t[8 + i];
    const double e = std::fabs(t[i]) * l->halfExtents[0] + std::fabs(t[4 + i]) * l->halfExtents[1] +
                     std::fabs(t[8 + i]) * l->halfExtents[2];
    min[i] = box[2 * i] = c - e;
    max[i] = box[2 * i + 1] = c + e;
  }
}

void ZancTriangleListGetXYExtent(ZancGeometry* g, const double* t, double extent[4]) {
  const ZancTriangleList* l = asList(g);
  for (int i = 0; i < 2; ++i) {
    // Weighting both ends by absolute values is right only because localMin is the negative of
    // localMax.
    double lo = t[12 + i], hi = t[12 + i];
    for (int j = 0; j < 3; ++j) {
      const double a = std::fabs(t[4 * j + i]);
      lo += a * l->localMin[j];
      hi += a * l->localMax[j];
    }
    extent[2 * i] = lo;
    extent[2 * i + 1] = hi;
  }
}

void ZancTriangleListGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius) {
  const ZancTriangleList* l = asList(g);
  for (int k = 0; k < 3; ++k) centre[k] = 0.5 * (l->localMin[k] + l->localMax[k]);
  *radius = l->boundingRadius;
}

void ZancTriangleListGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]) {
  const ZancTriangleList* l = asList(g);
  for (int i = 0; i < 3; ++i) p[i] = t[12 + i];
  for (int j = 0; j < 3; ++j) {
    const double* c = t + 4 * j;
    const double dc = d[0] * c[0] + d[1] * c[1] + d[2] * c[2];
    // A box axis at right angles to the direction adds nothing, so a tie yields the middle of an
    // edge or face instead of an arbitrary corner.
    const double s = dc > 0.0 ? l->localMax[j] : (dc < 0.0 ? -l->localMax[j] : 0.0);
    for (int i = 0; i < 3; ++i) p[i] += s * c[i];
  }
}

int32_t ZancTriangleListGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* volume) {
  ZancTriangleList* l = reinterpret_cast<ZancTriangleList*>(g);
  std::memset(frame, 0, 16 * sizeof(double));
  frame[0] = frame[5] = frame[10] = frame[15] = 1.0;
  // A user callback takes precedence and fills inertia and volume itself; its centre of mass
  // becomes the frame's translation.
  if (l->massProperties) {
    double com[3] = {0.0, 0.0, 0.0};
    l->massProperties(com, inertia, volume, l);
    frame[12] = com[0];
    frame[13] = com[1];
    frame[14] = com[2];
    return 1;
  }
  const double hx = l->halfExtents[0], hy = l->halfExtents[1], hz = l->halfExtents[2];
  std::memset(inertia, 0, 9 * sizeof(double));
  // Moments about the centre of a solid box of unit mass: half extents 1, 2, 2 give 8/3, 5/3 and
  // 5/3.
  inertia[0] = (hy * hy + hz * hz) / 3.0;
  inertia[4] = (hx * hx + hz * hz) / 3.0;
  inertia[8] = (hx * hx + hy * hy) / 3.0;
  *volume = hx * hy * hz;
  return 1;
}

// Tests the world-aligned box, borders included, so a point outside a rotated list box can still
// be accepted near its corners.
bool ZancTriangleListGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]) {
  double min[3], max[3], box[6];
  ZancTriangleListGetAABB(g, t, min, max, box);
  for (int i = 0; i < 3; ++i)
    if (p[i] < min[i] || p[i] > max[i]) return false;
  return true;
}
