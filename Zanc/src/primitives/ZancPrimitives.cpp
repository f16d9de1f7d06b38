// Primitive geometry types: records, registrars and the seven methods of each.
#include "ZancPrimitives.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZancVec3.h"
#include "cnv/cnvHull.h"

// 0xFFFF means not registered yet. The registrars store the real id, and the create functions
// register their type when they find this value.
uint16_t gZancPlaneTypeId = 0xFFFF;
uint16_t gZancSphereTypeId = 0xFFFF;
uint16_t gZancBoxTypeId = 0xFFFF;
uint16_t gZancCylinderTypeId = 0xFFFF;
uint16_t gZancConeTypeId = 0xFFFF;
uint16_t gZancCapsuleTypeId = 0xFFFF;
uint16_t gZancSphereHoleTypeId = 0xFFFF;
uint16_t gZancBoxHoleTypeId = 0xFFFF;
uint16_t gZancCylinderHoleTypeId = 0xFFFF;

namespace {

// Axis j of a frame is three doubles from 4 * j; the origin starts at 12.
inline const double* axis(const double* t, int j) { return t + 4 * j; }
using ZancVec3::dot3;
using ZancVec3::toLocal;
using ZancVec3::toWorld;

// Boxes are laid out as min x, max x, min y, max y, min z, max z, an order that corners and
// xyExtentOfAABB rely on.
inline void boundsAround(const double* t, const double e[3], double box[6]) {
  for (int i = 0; i < 3; ++i) {
    box[2 * i] = t[12 + i] - e[i];
    box[2 * i + 1] = t[12 + i] + e[i];
  }
}
inline void corners(const double box[6], double min[3], double max[3]) {
  for (int i = 0; i < 3; ++i) {
    min[i] = box[2 * i];
    max[i] = box[2 * i + 1];
  }
}
using ComputeAABBFn = void (*)(const ZancGeometry*, const double*, double*);

// Gives the same bounds in two layouts, the six-value box and separate min and max corners, from a
// single computation.
inline void aabbWithCorners(ComputeAABBFn compute, const ZancGeometry* g, const double* t, double min[3],
                            double max[3], double box[6]) {
  compute(g, t, box);
  corners(box, min, max);
}

// The x and y bounds: the first four entries of the box.
inline void xyExtentOfAABB(ComputeAABBFn compute, const ZancGeometry* g, const double* t, double extent[4]) {
  double box[6];
  compute(g, t, box);
  std::memcpy(extent, box, 4 * sizeof(double));
}

// Rounding can leave an axis component a hair above 1 and make 1 - a² negative; without the clamp
// the bounds would turn into NaN.
inline double rootOrZero(double x) { return x <= 0.0 ? 0.0 : std::sqrt(x); }

// The box of a cylinder along z of t: a disc of the radius swept over the half height each way.
inline void cylinderBounds(const double* t, double radius, double halfHeight, double box[6]) {
  const double* a = axis(t, 2);
  double e[3];
  // On each world axis the half height counts by the axis component, the disc by the sine of the
  // angle to it. An upright cylinder gets the radius in x and y and the half height in z.
  for (int i = 0; i < 3; ++i) e[i] = std::fabs(a[i]) * halfHeight + radius * rootOrZero(1.0 - a[i] * a[i]);
  boundsAround(t, e, box);
}

// Zero stays zero, so a box support direction perpendicular to an axis gives the middle along that
// axis and not an arbitrary corner.
inline double sign0(double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }

void identityFrame(double frame[16]) {
  std::memset(frame, 0, 16 * sizeof(double));
  frame[0] = frame[5] = frame[10] = frame[15] = 1.0;
}
// Writes a 3 by 3 matrix; 0, 4 and 8 are its diagonal.
void diagonal(double inertia[9], double xx, double yy, double zz) {
  std::memset(inertia, 0, 9 * sizeof(double));
  inertia[0] = xx;
  inertia[4] = yy;
  inertia[8] = zz;
}

// Allocates a zeroed record with its header set up, or returns null. The header has to be
// initialised after the clearing, which would wipe it. The type must be registered first, as its
// id goes into the header here.
template <typename T>
T* allocRecord(uint16_t typeId) {
  T* record = static_cast<T*>(ZanMemoryAPI.create(sizeof(T)));
  if (!record) return nullptr;
  std::memset(record, 0, sizeof(T));
  ZancGeometryInitObject(&record->header, static_cast<int16_t>(typeId));
  return record;
}

// These casts hold only while the header is the first member of each record.
const ZancBox* asBox(const ZancGeometry* g) { return reinterpret_cast<const ZancBox*>(g); }
const ZancSphere* asSphere(const ZancGeometry* g) { return reinterpret_cast<const ZancSphere*>(g); }
const ZancCylinder* asCylinder(const ZancGeometry* g) { return reinterpret_cast<const ZancCylinder*>(g); }
const ZancCapsule* asCapsule(const ZancGeometry* g) { return reinterpret_cast<const ZancCapsule*>(g); }
const ZancCone* asCone(const ZancGeometry* g) { return reinterpret_cast<const ZancCone*>(g); }

// The cosine of about 0.001 radians: normals or directions closer than that count as aligned.
const double kPlaneAxisCos = 0.9999995;

}  // namespace

// ---- Plane ----

void ZancPlaneComputeAABB(const ZancGeometry*, const double* t, double box[6]) {
  // A plane bounds a half-space, so the box starts out unlimited on all axes and is cut on one
  // side at most.
  for (int i = 0; i < 3; ++i) {
    box[2 * i] = -DBL_MAX;
    box[2 * i + 1] = DBL_MAX;
  }
  // Without a transform the plane is z = 0 with the solid below it.
  if (!t) {
    box[5] = 0.0;
    return;
  }
  const double* n = axis(t, 2);
  for (int i = 0; i < 3; ++i) {
    // A normal along +x, +y or +z limits the maximum on that axis, since the solid lies behind the
    // normal; one along the negative axis limits the minimum. Only one axis can be aligned, hence
    // the early return. A tilted plane keeps the unlimited box.
    if (n[i] > kPlaneAxisCos) {
      box[2 * i + 1] = t[12 + i];
      return;
    }
    if (n[i] < -kPlaneAxisCos) {
      box[2 * i] = t[12 + i];
      return;
    }
  }
}

void ZancPlaneGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]) {
  aabbWithCorners(ZancPlaneComputeAABB, g, t, min, max, box);
}

void ZancPlaneGetXYExtent(ZancGeometry* g, const double* t, double extent[4]) {
  xyExtentOfAABB(ZancPlaneComputeAABB, g, t, extent);
}

// No finite sphere can hold a half-space.
void ZancPlaneGetBoundingSphere(ZancGeometry*, double centre[3], double* radius) {
  centre[0] = centre[1] = centre[2] = 0.0;
  *radius = DBL_MAX;
}

void ZancPlaneGetSupport(ZancGeometry*, const double* t, const double d[3], double p[3]) {
  static const double kZ[3] = {0, 0, 1};
  const double* n = t ? axis(t, 2) : kZ;
  // Only along the normal does the half-space have a farthest point, and the frame's origin is
  // given for it. Other directions get a point as far out as a double reaches, which stays finite
  // as long as no component of d exceeds 1.
  if (dot3(d, n) >= kPlaneAxisCos) {
    for (int i = 0; i < 3; ++i) p[i] = t ? t[12 + i] : 0.0;
    return;
  }
  for (int i = 0; i < 3; ++i) p[i] = DBL_MAX * d[i];
}

int32_t ZancPlaneGetMassProperties(ZancGeometry*, double frame[16], double inertia[9], double* volume) {
  // An endless solid has no finite mass properties, so volume and inertia are all set to 1.
  identityFrame(frame);
  diagonal(inertia, 1, 1, 1);
  *volume = 1.0;
  return 1;
}

// Positive on the side the normal points to, negative in the solid, and relies on a normal of unit
// length. Without a transform it is simply the height z.
double ZancPlaneSignedDistance(const ZancGeometry*, const double* t, const double p[3]) {
  if (!t) return p[2];
  const double d[3] = {p[0] - t[12], p[1] - t[13], p[2] - t[14]};
  return dot3(d, axis(t, 2));
}

// The solid lies opposite the normal; a point on the plane is not inside.
bool ZancPlaneGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]) {
  return ZancPlaneSignedDistance(g, t, p) < 0.0;
}

// ---- Sphere ----

void ZancSphereGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]) {
  const double r = asSphere(g)->radius;
  // Rotation does not change a sphere's bounds, so only the origin of the frame is read.
  const double e[3] = {r, r, r};
  boundsAround(t, e, box);
  corners(box, min, max);
}

void ZancSphereGetXYExtent(ZancGeometry* g, const double* t, double extent[4]) {
  const double r = asSphere(g)->radius;
  extent[0] = t[12] - r;
  extent[1] = t[12] + r;
  extent[2] = t[13] - r;
  extent[3] = t[13] + r;
}

void ZancSphereGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius) {
  centre[0] = centre[1] = centre[2] = 0.0;
  *radius = asSphere(g)->radius;
}

void ZancSphereGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]) {
  const double r = asSphere(g)->radius;
  // Needs a direction of unit length; a longer one would put the point outside the sphere.
  for (int i = 0; i < 3; ++i) p[i] = t[12 + i] + r * d[i];
}

int32_t ZancSphereGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* volume) {
  const double r = asSphere(g)->radius;
  identityFrame(frame);
  // Inertia is per unit of mass, as for the other solids here, and the volume comes separately.
  // Radius 2 gives 0.4 * 4 = 1.6 on the diagonal and a volume of about 33.5, the long constant
  // being 4π/3.
  diagonal(inertia, 0.4 * r * r, 0.4 * r * r, 0.4 * r * r);
  *volume = 4.1887902047863905 * r * r * r;
  return 1;
}

bool ZancSphereGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]) {
  const double d[3] = {p[0] - t[12], p[1] - t[13], p[2] - t[14]};
  const double r = asSphere(g)->radius;
  // Squared distances avoid a root. The comparison is strict, so a point on the surface is
  // outside.
  return r * r > dot3(d, d);
}

bool ZancSphereHoleGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]) {
  const double d[3] = {p[0] - t[12], p[1] - t[13], p[2] - t[14]};
  // A hole counts points up to skinThickness beyond its radius as inside. The record is read as a
  // ZancSphereHole here, while its other methods read it as a ZancSphere.
  const double r = reinterpret_cast<const ZancSphereHole*>(g)->radius + g->skinThickness;
  return r * r > dot3(d, d);
}

// ---- Box ----

void ZancBoxComputeAABB(const ZancGeometry* g, const double* t, double box[6]) {
  // Each box axis adds its half extent times the size of its component on the world axis. Half
  // extents (2, 1, 1) turned by 90 degrees about z give 1 in x and 2 in y.
  const double* h = asBox(g)->halfExtents;
  double e[3];
  for (int i = 0; i < 3; ++i)
    e[i] = std::fabs(t[i]) * h[0] + std::fabs(t[4 + i]) * h[1] + std::fabs(t[8 + i]) * h[2];
  boundsAround(t, e, box);
}

void ZancBoxGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]) {
  aabbWithCorners(ZancBoxComputeAABB, g, t, min, max, box);
}

// The same sum as in the full box, done for two world axes only.
void ZancBoxGetXYExtent(ZancGeometry* g, const double* t, double extent[4]) {
  const double* h = asBox(g)->halfExtents;
  for (int i = 0; i < 2; ++i) {
    const double e = std::fabs(t[i]) * h[0] + std::fabs(t[4 + i]) * h[1] + std::fabs(t[8 + i]) * h[2];
    extent[2 * i] = t[12 + i] - e;
    extent[2 * i + 1] = t[12 + i] + e;
  }
}

// The radius is stored at creation and not recomputed here, so code that changes halfExtents has
// to refresh it as well.
void ZancBoxGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius) {
  centre[0] = centre[1] = centre[2] = 0.0;
  *radius = asBox(g)->boundingRadius;
}

void ZancBoxGetSupportPoint(ZancGeometry* g, const double* t, const double d[3], double p[3]) {
  const double* h = asBox(g)->halfExtents;
  double s[3];
  // Picks the end of each axis that faces the direction; the length of d does not matter. For d =
  // (1, 0, 0), half extents (2, 1, 1) and an unrotated frame, the result is the face centre (2, 0,
  // 0).
  for (int j = 0; j < 3; ++j) s[j] = sign0(dot3(d, axis(t, j))) * h[j];
  toWorld(t, s, p);
}

int32_t ZancBoxGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* volume) {
  const double* h = asBox(g)->halfExtents;
  const double x2 = h[0] * h[0], y2 = h[1] * h[1], z2 = h[2] * h[2];
  identityFrame(frame);
  // The usual (width² + depth²) / 12 for full edges becomes a third with half extents. Half
  // extents (1, 2, 3) give (4 + 9) / 3 for x and a volume of 48.
  diagonal(inertia, (y2 + z2) / 3.0, (x2 + z2) / 3.0, (x2 + y2) / 3.0);
  *volume = 8.0 * h[0] * h[1] * h[2];
  return 1;
}

bool ZancBoxGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]) {
  const double* h = asBox(g)->halfExtents;
  double l[3];
  toLocal(t, p, l);
  // Points on the surface are inside here, unlike on the sphere or the side of a cylinder.
  return std::fabs(l[0]) <= h[0] && std::fabs(l[1]) <= h[1] && std::fabs(l[2]) <= h[2];
}

// The box test with all half extents grown by skinThickness, so points just beyond the walls still
// count as in the hole.
bool ZancBoxHoleGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]) {
  const double* h = reinterpret_cast<const ZancBoxHole*>(g)->halfExtents;
  const double s = g->skinThickness;
  double l[3];
  toLocal(t, p, l);
  return std::fabs(l[0]) <= h[0] + s && std::fabs(l[1]) <= h[1] + s && std::fabs(l[2]) <= h[2] + s;
}

// ---- Cylinder ----

void ZancCylinderComputeAABB(const ZancGeometry* g, const double* t, double box[6]) {
  const ZancCylinder* c = asCylinder(g);
  cylinderBounds(t, c->radius, c->halfHeight, box);
}

void ZancCylinderGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]) {
  aabbWithCorners(ZancCylinderComputeAABB, g, t, min, max, box);
}

void ZancCylinderGetXYExtent(ZancGeometry* g, const double* t, double extent[4]) {
  xyExtentOfAABB(ZancCylinderComputeAABB, g, t, extent);
}

void ZancCylinderGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius) {
  centre[0] = centre[1] = centre[2] = 0.0;
  *radius = asCylinder(g)->boundingRadius;
}

// Takes the cap that the direction leans to and the rim point on its side. d must have unit
// length, since the radial part is found as 1 - k². For d = (0.6, 0, 0.8), radius 2 and half
// height 3 in an unrotated frame, k = 0.8, s = 0.36 and f = 3.33, which gives (2, 0, 3). A
// direction straight along the axis yields the cap's centre, a level one the upper cap.
void ZancCylinderGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]) {
  const ZancCylinder* c = asCylinder(g);
  const double k = dot3(d, axis(t, 2));
  const double ax = k >= 0 ? c->halfHeight : -c->halfHeight;
  double l[3] = {0.0, 0.0, ax};
  const double s = 1.0 - k * k;
  if (s > 0) {
    const double f = c->radius / std::sqrt(s);
    l[0] = f * dot3(d, axis(t, 0));
    l[1] = f * dot3(d, axis(t, 1));
  }
  toWorld(t, l, p);
}

// The same support in the cylinder's own frame, without a transform. The radial length is measured
// directly, so d need not be a unit vector.
void ZancCylinderLocalSupportPoint(const ZancGeometry* g, const double d[3], double p[3]) {
  const ZancCylinder* c = asCylinder(g);
  p[2] = d[2] < 0 ? -c->halfHeight : c->halfHeight;
  const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  // A smaller radial part counts as straight along the axis and gives the cap's centre; it also
  // keeps the division away from zero.
  if (rho > static_cast<double>(1e-4f)) {
    p[0] = c->radius * d[0] / rho;
    p[1] = c->radius * d[1] / rho;
  } else {
    p[0] = p[1] = 0.0;
  }
}

int32_t ZancCylinderGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* volume) {
  const ZancCylinder* c = asCylinder(g);
  const double L = 2.0 * c->halfHeight, r2 = c->radius * c->radius;
  identityFrame(frame);
  // Per unit of mass, with the axis along z. Radius 1 and half height 1 make L = 2: 4 / 12 + 1 / 4
  // = 0.583 across the axis and 0.5 about it.
  diagonal(inertia, L * L / 12.0 + r2 / 4.0, L * L / 12.0 + r2 / 4.0, r2 / 2.0);
  *volume = M_PI * r2 * L;
  return 1;
}

bool ZancCylinderGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]) {
  const ZancCylinder* c = asCylinder(g);
  double l[3];
  toLocal(t, p, l);
  // The caps belong to the solid, the curved side does not, as the strict comparison below shows.
  if (std::fabs(l[2]) > c->halfHeight) return false;
  return c->radius > std::sqrt(l[0] * l[0] + l[1] * l[1]);
}

// Radius and half height are both widened by skinThickness; otherwise this is the cylinder test.
bool ZancCylinderHoleGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]) {
  const ZancCylinderHole* c = reinterpret_cast<const ZancCylinderHole*>(g);
  const double s = g->skinThickness;
  double l[3];
  toLocal(t, p, l);
  if (std::fabs(l[2]) > c->halfHeight + s) return false;
  return c->radius + s > std::sqrt(l[0] * l[0] + l[1] * l[1]);
}

// ---- Cone ----

void ZancConeGetSupportPoint(ZancGeometry* g, const double* t, const double d[3], double p[3]) {
  const ZancCone* c = asCone(g);
  // The direction is split along the cone's axes. The choice between apex and base rim compares dz
  // with the sine of the half angle, so d must be a unit vector and sinHalfAngle must fit the
  // cone's dimensions.
  const double dx = dot3(d, axis(t, 0)), dy = dot3(d, axis(t, 1)), dz = dot3(d, axis(t, 2));
  double l[3];
  // The apex wins once the direction is steeper than the normal of the side. With a base radius of
  // 3 and a total height of 4 the sine is 0.6: (0.6, 0, 0.8) gives the apex, while (0.8, 0, 0.6)
  // still gives the rim.
  if (dz > c->sinHalfAngle) {
    l[0] = l[1] = 0.0;
    // When dx and dy both vanish and the apex was not chosen, any base point is as far out as
    // another; the centre is used, which avoids dividing by zero below.
    l[2] = c->apexHeight;
  } else if (std::fabs(dx) < 1e-14 && std::fabs(dy) < 1e-14) {
    l[0] = l[1] = 0.0;
    l[2] = -c->baseDepth;
  } else {
    const double n = std::sqrt(dx * dx + dy * dy);
    l[0] = c->baseRadius * dx / n;
    l[1] = c->baseRadius * dy / n;
    l[2] = -c->baseDepth;
  }
  toWorld(t, l, p);
}

void ZancConeComputeAABB(const ZancGeometry* g, const double* t, double box[6]) {
  // The cone has no bounds formula of its own: the support point is asked for along both
  // directions of each world axis, and its coordinate there is the exact bound.
  for (int i = 0; i < 3; ++i) {
    double d[3] = {0, 0, 0}, p[3];
    d[i] = -1.0;
    // The cast only satisfies the support method's signature; that method reads the record and
    // does not change it.
    ZancConeGetSupportPoint(const_cast<ZancGeometry*>(g), t, d, p);
    box[2 * i] = p[i];
    d[i] = 1.0;
    ZancConeGetSupportPoint(const_cast<ZancGeometry*>(g), t, d, p);
    box[2 * i + 1] = p[i];
  }
}

void ZancConeGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]) {
  aabbWithCorners(ZancConeComputeAABB, g, t, min, max, box);
}

void ZancConeGetXYExtent(ZancGeometry* g, const double* t, double extent[4]) {
  xyExtentOfAABB(ZancConeComputeAABB, g, t, extent);
}

void ZancConeGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius) {
  const ZancCone* c = asCone(g);
  const double a = c->apexHeight, b = c->baseDepth, R = c->baseRadius;
  // Centre of the sphere that passes through the apex and the base rim, found from a - d being the
  // distance to the rim. With a = 3, b = 1 and R = 2, d = (9 - 1 - 4) / 8 = 0.5 and the radius is
  // 2.5, which is also the distance to the rim, √(4 + 2.25). The total height must not be 0.
  const double d = (a * a - b * b - R * R) / (2.0 * (a + b));
  centre[0] = centre[1] = 0.0;
  centre[2] = d;
  *radius = a - d;
}

int32_t ZancConeGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* volume) {
  const ZancCone* c = asCone(g);
  const double H = c->apexHeight + c->baseDepth, R2 = c->baseRadius * c->baseRadius;
  identityFrame(frame);
  // 0.0375 is 3/80, the factor for axes through the centre of mass. That point is the frame's
  // origin only when apexHeight is three times baseDepth.
  diagonal(inertia, 0.0375 * (4.0 * R2 + H * H), 0.0375 * (4.0 * R2 + H * H), 0.3 * R2);
  *volume = M_PI * R2 * H / 3.0;
  return 1;
}

bool ZancConeGetPointInVolume(ZancGeometry*, const double*, const double*) {
  Ky::LogDebug("ZancConeGetPointInVolume: Not implemented.\n");
  return false;
}

// ---- Capsule ----

void ZancCapsuleComputeAABB(const ZancGeometry* g, const double* t, double box[6]) {
  // Example of the looseness: radius 1 and halfLength 1 with the axis at 45 degrees give 0.707 * 2
  // + 0.707 = 2.12 per side, where 1.71 would be exact.
  const ZancCapsule* c = asCapsule(g);
  // The cylinder over both caps holds the capsule (loosely when tilted).
  cylinderBounds(t, c->radius, c->radius + c->halfLength, box);
}

void ZancCapsuleGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]) {
  aabbWithCorners(ZancCapsuleComputeAABB, g, t, min, max, box);
}

void ZancCapsuleGetXYExtent(ZancGeometry* g, const double* t, double extent[4]) {
  xyExtentOfAABB(ZancCapsuleComputeAABB, g, t, extent);
}

void ZancCapsuleGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius) {
  centre[0] = centre[1] = centre[2] = 0.0;
  *radius = asCapsule(g)->radius + asCapsule(g)->halfLength;
}

void ZancCapsuleGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]) {
  const ZancCapsule* c = asCapsule(g);
  const double* a = axis(t, 2);
  // The farthest point is that of the end sphere on the side the direction leans to, so the radius
  // is simply added along d, which must have unit length. A level direction uses the upper end.
  const double h = dot3(d, a) >= 0 ? c->halfLength : -c->halfLength;
  for (int i = 0; i < 3; ++i) p[i] = t[12 + i] + h * a[i] + c->radius * d[i];
}

int32_t ZancCapsuleGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* volume) {
  const ZancCapsule* c = asCapsule(g);
  const double r = c->radius, L = 2.0 * c->halfLength;
  const double Vc = M_PI * r * r * L, Vs = 4.1887902047863905 * r * r * r, V = Vc + Vs;
  // Cylinder and end spheres share the mass by volume. The guard gives zeros instead of a division
  // by zero for a capsule of radius 0.
  const double fc = V > 0 ? Vc / V : 0.0, fs = V > 0 ? Vs / V : 0.0;
  // The sphere term moves each half sphere from the middle of the capsule out to its end: a half
  // sphere has its centre of mass 3/8 r from its flat side, which after the shift by L / 2 leaves
  // 0.375 * r * L and 0.25 * L * L.
  const double ixx = fs * (0.4 * r * r + 0.375 * r * L + 0.25 * L * L) + fc * (L * L / 12.0 + 0.25 * r * r);
  identityFrame(frame);
  diagonal(inertia, ixx, ixx, (0.4 * fs + 0.5 * fc) * r * r);
  *volume = V;
  return 1;
}

bool ZancCapsuleGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]) {
  const ZancCapsule* c = asCapsule(g);
  double l[3];
  toLocal(t, p, l);
  const double r2 = c->radius * c->radius, rho2 = l[0] * l[0] + l[1] * l[1];
  const double z = std::fabs(l[2]);
  // Past the end circle the distance to the end centre counts, otherwise the distance to the axis.
  // With radius 1 and halfLength 2, the point (0, 0, 2.5) is inside, as 0.25 < 1. The surface
  // itself is outside.
  if (z > c->halfLength) return r2 > rho2 + (z - c->halfLength) * (z - c->halfLength);
  return r2 > rho2;
}

// ---- Destroy ----

void ZancGeometryDestroyRecord(ZancGeometry* geometry) {
  // Enough for records that own nothing else; null is accepted.
  if (geometry) ZanMemoryAPI.destroy(geometry);
}

// A box owns its hull. The hull goes first, because the only pointer to it used here is in the
// record.
void ZancBoxDestroy(ZancGeometry* geometry) {
  if (!geometry) return;
  cnvDestroyHull(reinterpret_cast<ZancBox*>(geometry)->hull);
  ZanMemoryAPI.destroy(geometry);
}

// ---- Registrars ----

#define ZANC_REGISTER(var, id, name, destroy, aabb, xy, sphere, support, mass, inside)                   \
  do {                                                                                                    \
    if (!gZancFramework) ZancInit();                                                                      \
    ZancGeometryRegisterType(id, name, destroy, aabb, xy, sphere, support, mass, inside);                 \
    var = id;                                                                                             \
  } while (0)

// The registrars share one macro: it starts the framework if needed, registers the methods in the
// fixed argument order, and stores the id last, so a type id other than 0xFFFF means registration
// was carried out.
void ZancPlaneRegister(void) {
  ZANC_REGISTER(gZancPlaneTypeId, kZancPlaneTypeId, "Plane", ZancGeometryDestroyRecord, ZancPlaneGetAABB,
                ZancPlaneGetXYExtent, ZancPlaneGetBoundingSphere, ZancPlaneGetSupport, ZancPlaneGetMassProperties,
                ZancPlaneGetPointInVolume);
}
void ZancSphereRegister(void) {
  ZANC_REGISTER(gZancSphereTypeId, kZancSphereTypeId, "Sphere", ZancGeometryDestroyRecord, ZancSphereGetAABB,
                ZancSphereGetXYExtent, ZancSphereGetBoundingSphere, ZancSphereGetSupport,
                ZancSphereGetMassProperties, ZancSphereGetPointInVolume);
}
// Needs its own destroy function because of the hull; the plain one would leak it.
void ZancBoxRegister(void) {
  ZANC_REGISTER(gZancBoxTypeId, kZancBoxTypeId, "Box", ZancBoxDestroy, ZancBoxGetAABB, ZancBoxGetXYExtent,
                ZancBoxGetBoundingSphere, ZancBoxGetSupportPoint, ZancBoxGetMassProperties,
                ZancBoxGetPointInVolume);
}
void ZancCylinderRegister(void) {
  ZANC_REGISTER(gZancCylinderTypeId, kZancCylinderTypeId, "Cylinder", ZancGeometryDestroyRecord,
                ZancCylinderGetAABB, ZancCylinderGetXYExtent, ZancCylinderGetBoundingSphere, ZancCylinderGetSupport,
                ZancCylinderGetMassProperties, ZancCylinderGetPointInVolume);
}
void ZancConeRegister(void) {
  ZANC_REGISTER(gZancConeTypeId, kZancConeTypeId, "Cone", ZancGeometryDestroyRecord, ZancConeGetAABB,
                ZancConeGetXYExtent, ZancConeGetBoundingSphere, ZancConeGetSupportPoint, ZancConeGetMassProperties,
                ZancConeGetPointInVolume);
}
void ZancCapsuleRegister(void) {
  ZANC_REGISTER(gZancCapsuleTypeId, kZancCapsuleTypeId, "Capsule", ZancGeometryDestroyRecord, ZancCapsuleGetAABB,
                ZancCapsuleGetXYExtent, ZancCapsuleGetBoundingSphere, ZancCapsuleGetSupport,
                ZancCapsuleGetMassProperties, ZancCapsuleGetPointInVolume);
}
// Only the inside test differs from the solid's. The other methods read a ZancSphereHole as a
// ZancSphere, so the radius must stay at the same place in both records.
void ZancSphereHoleRegister(void) {
  ZANC_REGISTER(gZancSphereHoleTypeId, kZancSphereHoleTypeId, "SphereHole", ZancGeometryDestroyRecord,
                ZancSphereGetAABB, ZancSphereGetXYExtent, ZancSphereGetBoundingSphere, ZancSphereGetSupport,
                ZancSphereGetMassProperties, ZancSphereHoleGetPointInVolume);
}
// Reuses the box methods, so halfExtents and boundingRadius must sit where ZancBox has them. It
// gets the plain destroy function, as ZancBoxHoleCreate makes no hull.
void ZancBoxHoleRegister(void) {
  ZANC_REGISTER(gZancBoxHoleTypeId, kZancBoxHoleTypeId, "BoxHole", ZancGeometryDestroyRecord, ZancBoxGetAABB,
                ZancBoxGetXYExtent, ZancBoxGetBoundingSphere, ZancBoxGetSupportPoint, ZancBoxGetMassProperties,
                ZancBoxHoleGetPointInVolume);
}
// Shares radius, halfHeight and boundingRadius with ZancCylinder by position, so a change to one
// record's layout has to be made in the other.
void ZancCylinderHoleRegister(void) {
  ZANC_REGISTER(gZancCylinderHoleTypeId, kZancCylinderHoleTypeId, "CylinderHole", ZancGeometryDestroyRecord,
                ZancCylinderGetAABB, ZancCylinderGetXYExtent, ZancCylinderGetBoundingSphere, ZancCylinderGetSupport,
                ZancCylinderGetMassProperties, ZancCylinderHoleGetPointInVolume);
}

// These return 0xFFFF until the type has been registered.
uint16_t ZancPlaneGetTypeId(void) { return gZancPlaneTypeId; }
uint16_t ZancSphereGetTypeId(void) { return gZancSphereTypeId; }
uint16_t ZancBoxGetTypeId(void) { return gZancBoxTypeId; }
uint16_t ZancCylinderGetTypeId(void) { return gZancCylinderTypeId; }
uint16_t ZancCapsuleGetTypeId(void) { return gZancCapsuleTypeId; }

// ---- Create operations ----

ZancBox* ZancBoxCreate(double sizeX, double sizeY, double sizeZ) {
  // Registration happens on the first creation, and it must come before allocRecord reads the id.
  if (gZancBoxTypeId == 0xFFFF) ZancBoxRegister();
  ZancBox* box = allocRecord<ZancBox>(gZancBoxTypeId);
  if (!box) return nullptr;
  // Callers pass full edge lengths; the record keeps halves, so an edge of 4 is stored as 2.
  box->halfExtents[0] = 0.5 * sizeX;
  box->halfExtents[1] = 0.5 * sizeY;
  box->halfExtents[2] = 0.5 * sizeZ;
  const double* h = box->halfExtents;
  box->boundingRadius = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
  // Made eagerly: the contact code reads and resizes the hull directly.
  box->hull = cnvCreateUnitCubeHull();
  if (!box->hull) {
    // There is no hull to release yet, so the record is freed directly and the caller gets null,
    // never a box without a hull.
    ZanMemoryAPI.destroy(box);
    return nullptr;
  }
  // The hull starts as a unit cube and is brought to the box's size, so the half extents must be
  // set before this.
  cnvSetBoxHullHalfExtents(box->hull, box->halfExtents);
  return box;
}

ZancBoxHole* ZancBoxHoleCreate(double sizeX, double sizeY, double sizeZ) {
  if (gZancBoxHoleTypeId == 0xFFFF) ZancBoxHoleRegister();
  ZancBoxHole* box = allocRecord<ZancBoxHole>(gZancBoxHoleTypeId);
  if (!box) return nullptr;
  // Set by hand because the inside test of a hole adds it to the extents.
  box->header.skinThickness = 1e-5;
  box->halfExtents[0] = 0.5 * sizeX;
  box->halfExtents[1] = 0.5 * sizeY;
  box->halfExtents[2] = 0.5 * sizeZ;
  const double* h = box->halfExtents;
  box->boundingRadius = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
  box->removedFaceMask = 0;
  return box;
}

// The length is that of the straight part between the two end centres; the caps add one radius at
// each end.
ZancCapsule* ZancCapsuleCreate(double radius, double length) {
  if (gZancCapsuleTypeId == 0xFFFF) ZancCapsuleRegister();
  ZancCapsule* c = allocRecord<ZancCapsule>(gZancCapsuleTypeId);
  if (!c) return nullptr;
  // Negative and NaN sizes become 0.
  c->radius = radius > 0.0 ? radius : 0.0;
  const double half = 0.5 * length;
  c->halfLength = half > 0.0 ? half : 0.0;
  return c;
}

ZancCylinder* ZancCylinderCreate(double radius, double height) {
  if (gZancCylinderTypeId == 0xFFFF) ZancCylinderRegister();
  ZancCylinder* c = allocRecord<ZancCylinder>(gZancCylinderTypeId);
  if (!c) return nullptr;
  c->radius = radius;
  c->halfHeight = 0.5 * height;
  // Distance from the centre to the rim: radius 3 and height 8 give √(16 + 9) = 5. It is stored
  // here for the bounding sphere method.
  c->boundingRadius = std::sqrt(c->halfHeight * c->halfHeight + radius * radius);
  // The record starts zeroed, so contact settings that must not be 0 have to be given here.
  c->maxEdgeCosForEdgeContact = 0.9999999;
  c->cullContactAtFlatEdge = 1;
  return c;
}

ZancCylinderHole* ZancCylinderHoleCreate(double radius, double height) {
  if (gZancCylinderHoleTypeId == 0xFFFF) ZancCylinderHoleRegister();
  ZancCylinderHole* c = allocRecord<ZancCylinderHole>(gZancCylinderHoleTypeId);
  if (!c) return nullptr;
  c->header.skinThickness = 1e-5;
  c->radius = radius;
  c->halfHeight = 0.5 * height;
  c->boundingRadius = std::sqrt(c->halfHeight * c->halfHeight + radius * radius);
  c->removedEndMask = 0;
  return c;
}

// No bounding radius is stored, since the sphere methods use the radius itself.
ZancSphereHole* ZancSphereHoleCreate(double radius) {
  if (gZancSphereHoleTypeId == 0xFFFF) ZancSphereHoleRegister();
  ZancSphereHole* s = allocRecord<ZancSphereHole>(gZancSphereHoleTypeId);
  if (!s) return nullptr;
  s->header.skinThickness = 1e-5;
  s->radius = radius;
  return s;
}

// ---- Accessors ----

double* ZancBoxGetRadii(ZancGeometry* geometry) { return reinterpret_cast<ZancBox*>(geometry)->halfExtents; }
// Reads the first double after the header without naming the record type, so the radius has to
// stay the first field behind the header in these three records.
double ZancSphereGetRadius(const ZancGeometry* g) { return reinterpret_cast<const double*>(g + 1)[0]; }
double ZancCapsuleGetRadius(const ZancGeometry* g) { return reinterpret_cast<const double*>(g + 1)[0]; }
double ZancCylinderGetRadius(const ZancGeometry* g) { return reinterpret_cast<const double*>(g + 1)[0]; }
// The second double after the header: the half length or half height must directly follow the
// radius.
double ZancCapsuleGetHalfLength(const ZancGeometry* g) { return reinterpret_cast<const double*>(g + 1)[1]; }
double ZancCylinderGetHalfHeight(const ZancGeometry* g) { return reinterpret_cast<const double*>(g + 1)[1]; }
