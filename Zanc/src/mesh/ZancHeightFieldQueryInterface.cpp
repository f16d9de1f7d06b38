// The height-field query interface type: record, registration and geometry methods.
#include "ZancHeightFieldQueryInterface.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

// 0xFFFF marks the type as not registered yet: Create compares against it and registers on first
// use, and GetTypeId hands it out as it is before then.
uint16_t gZancHeightFieldQueryInterfaceTypeId = 0xFFFF;

namespace {

ZancHeightFieldQueryInterface* asQuery(ZancGeometry* g) { return reinterpret_cast<ZancHeightFieldQueryInterface*>(g); }

void setIdentity(double frame[16]) {
  std::memset(frame, 0, 16 * sizeof(double));
  frame[0] = frame[5] = frame[10] = frame[15] = 1.0;
}

}  // namespace

uint16_t ZancHeightFieldQueryInterfaceGetTypeId(void) { return gZancHeightFieldQueryInterfaceTypeId; }

void ZancHeightFieldQueryInterfaceRegister(void) {
  if (!gZancFramework) ZancInit();
  ZancGeometryRegisterType(kZancHeightFieldQueryInterfaceTypeId, "HeightFieldQueryInterface",
                           ZancHeightFieldQueryInterfaceDestroy, ZancHeightFieldQueryInterfaceGetAABB,
                           ZancHeightFieldQueryInterfaceGetXYExtent, ZancHeightFieldQueryInterfaceGetBoundingSphere,
                           ZancHeightFieldQueryInterfaceGetSupport, ZancHeightFieldQueryInterfaceGetMassProperties,
                           ZancHeightFieldQueryInterfaceGetPointInVolume);
  gZancHeightFieldQueryInterfaceTypeId = kZancHeightFieldQueryInterfaceTypeId;
}

// Returns null when the allocation fails; the caller's query is then still intact, because it is
// moved only afterwards. Both bounds start at zero, which GetAABB accepts as a valid box: a single
// point at the transform's translation.
ZancHeightFieldQueryInterface* ZancHeightFieldQueryInterfaceCreate(
    ZancHeightFieldQueryInterface::Query&& heightPatchQuery) {
  if (gZancHeightFieldQueryInterfaceTypeId == 0xFFFF) ZancHeightFieldQueryInterfaceRegister();
  ZancHeightFieldQueryInterface* q = new (std::nothrow) ZancHeightFieldQueryInterface();
  if (!q) return nullptr;
  ZancGeometryInitObject(&q->header, static_cast<int16_t>(gZancHeightFieldQueryInterfaceTypeId));
  q->header.userWord = 0;
  q->heightPatchQuery = std::move(heightPatchQuery);
  // A move alone need not leave its source empty, so the caller's object is cleared explicitly.
  heightPatchQuery = nullptr;
  for (int k = 0; k < 3; ++k) q->minimum[k] = q->maximum[k] = 0.0;
  return q;
}

// Deletes through the full type, so that the stored query is destroyed along with the header.
void ZancHeightFieldQueryInterfaceDestroy(ZancGeometry* g) { delete asQuery(g); }

void ZancHeightFieldQueryInterfaceGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3],
                                          double box[6]) {
  const ZancHeightFieldQueryInterface* q = asQuery(g);
  // Written as a negated test so that NaN bounds also land here. The inverted result, DBL_MAX to
  // -DBL_MAX, adds nothing to a union taken by min and max.
  if (!(q->minimum[0] <= q->maximum[0] && q->minimum[1] <= q->maximum[1] && q->minimum[2] <= q->maximum[2])) {
    for (int i = 0; i < 3; ++i) {
      min[i] = box[2 * i] = DBL_MAX;
      max[i] = box[2 * i + 1] = -DBL_MAX;
    }
    return;
  }
  double m[3], h[3];
  for (int k = 0; k < 3; ++k) {
    m[k] = 0.5 * (q->minimum[k] + q->maximum[k]);
    h[k] = 0.5 * (q->maximum[k] - q->minimum[k]);
  }
  for (int i = 0; i < 3; ++i) {
    const double c = t[12 + i] + m[0] * t[i] + m[1] * t[4 + i] + m[2] * t[8 + i];
    // The absolute values give the reach of the rotated box along world axis i. Half sizes (3, 1,
    // 0) turned 90 degrees about z reach 1 in x and 3 in y.
    const double e = std::fabs(t[i]) * h[0] + std::fabs(t[4 + i]) * h[1] + std::fabs(t[8 + i]) * h[2];
    min[i] = box[2 * i] = c - e;
    max[i] = box[2 * i + 1] = c + e;
  }
}

void ZancHeightFieldQueryInterfaceGetXYExtent(ZancGeometry* g, const double* t, double extent[4]) {
  double min[3], max[3], box[6];
  ZancHeightFieldQueryInterfaceGetAABB(g, t, min, max, box);
  // The first four entries of box are min x, max x, min y and max y.
  for (int k = 0; k < 4; ++k) extent[k] = box[k];
}

// The centre stays in the geometry's own frame, as no transform is taken. The radius is half the
// diagonal: sides 2, 3 and 6 give 3.5.
void ZancHeightFieldQueryInterfaceGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius) {
  const ZancHeightFieldQueryInterface* q = asQuery(g);
  double s = 0.0;
  for (int k = 0; k < 3; ++k) {
    centre[k] = 0.5 * (q->minimum[k] + q->maximum[k]);
    const double d = q->maximum[k] - q->minimum[k];
    s += d * d;
  }
  *radius = 0.5 * std::sqrt(s);
}

void ZancHeightFieldQueryInterfaceGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]) {
  const ZancHeightFieldQueryInterface* q = asQuery(g);
  for (int i = 0; i < 3; ++i) p[i] = t[12 + i];
  for (int j = 0; j < 3; ++j) {
    const double* c = t + 4 * j;
    const double dc = d[0] * c[0] + d[1] * c[1] + d[2] * c[2];
    // Only the sign of the projection counts, so d need not be of unit length. For bounds -1 to 3,
    // a positive sign picks 3, a negative one -1, and zero the middle, 1.
    const double sign = dc > 0.0 ? 1.0 : (dc < 0.0 ? -1.0 : 0.0);
    const double s = 0.5 * (q->minimum[j] + q->maximum[j]) + sign * 0.5 * (q->maximum[j] - q->minimum[j]);
    for (int i = 0; i < 3; ++i) p[i] += s * c[i];
  }
}

// The results are fixed and do not depend on the bounds: identity frame, unit inertia and unit
// volume.
int32_t ZancHeightFieldQueryInterfaceGetMassProperties(ZancGeometry*, double frame[16], double inertia[9],
                                                       double* volume) {
  setIdentity(frame);
  std::memset(inertia, 0, 9 * sizeof(double));
  inertia[0] = inertia[4] = inertia[8] = 1.0;
  *volume = 1.0;
  return 1;
}

// No point counts as inside, whatever the bounds are.
bool ZancHeightFieldQueryInterfaceGetPointInVolume(ZancGeometry*, const double*, const double*) { return false; }
