/*
 * Implements the convex geometry type on top of a vertex-and-polygon hull, with an optional
 * fatness radius around it. Extents and support points turn a world direction into the hull's
 * frame and climb from vertex to vertex along the neighbour links, while mass and containment use
 * the polygons. Creation registers the type on first use, takes over the hull, and stores the
 * centroid and bounding radius that later queries read. The type's functions are reached through
 * the table filled at registration.
 */
#include "ZancConvex.h"

#include <cmath>
#include <cstring>

#include "KyPlatform/KyMemory.h"
#include "ZancGeometryMath.h"
#include "ZancVec3.h"

// 0xFFFF means not yet registered.
uint16_t gZancConvexTypeId = 0xFFFF;

namespace {
using ZancVec3::dot3;

// Valid only because the geometry header sits at the start of ZancConvex.
inline ZancConvex* asConvex(ZancGeometry* g) { return reinterpret_cast<ZancConvex*>(g); }

// World extents along -x, +x, -y, +y, -z, +z, interleaved as (min x, max x, min y, ...).
void sixExtents(const ZancConvex* c, const double* t, double out[6]) {
  static const double kTranslationZero[3] = {0.0, 0.0, 0.0};
  const double* origin = t ? t + 12 : kTranslationZero;
  for (int axis = 0; axis < 3; ++axis) {
    double e[3] = {0.0, 0.0, 0.0};
    for (int side = 0; side < 2; ++side) {
      e[axis] = side == 0 ? -1.0 : 1.0;
      double local[3];
      ZanMatrix4TMInverseRotateOrCopy(t, e, local);
      double h = 0.0;
      // Each of the six directions has its own starting vertex. The hints are only read here, so
      // they affect the length of the climb and not its result.
      ZancHullSupportHillClimb(c->hull, c->supportHint[2 * axis + side], local, &h);
      // h is the reach along the signed axis, so the minimum subtracts it. A hull spanning x from
      // -1 to 2, at origin 10 with fatness 0.1, gives 10 - 1 - 0.1 = 8.9 and 10 + 2 + 0.1 = 12.1.
      out[2 * axis + side] = side == 0 ? origin[axis] - h - c->fatnessRadius : origin[axis] + h + c->fatnessRadius;
    }
  }
}

}  // namespace

// Applies the transpose of the rotation, which is its inverse only while the axes are orthonormal.
// The result is built in a temporary because callers may pass the same array as v and out.
void ZanMatrix4TMInverseRotateOrCopy(const double* t, const double v[3], double out[3]) {
  if (!t) {
    std::memmove(out, v, 3 * sizeof(double));
    return;
  }
  const double r[3] = {dot3(t, v), dot3(t + 4, v), dot3(t + 8, v)};
  std::memcpy(out, r, sizeof(r));
}

void ZanMatrix4TMTransformPointOrCopy(const double* t, const double p[3], double out[3]) {
  if (!t) {
    std::memmove(out, p, 3 * sizeof(double));
    return;
  }
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = p[0] * t[i] + p[1] * t[4 + i] + p[2] * t[8 + i] + t[12 + i];
  std::memcpy(out, r, sizeof(r));
}

// Moves to the best neighbour until none is higher; on a convex hull with complete neighbour links
// that local maximum is the global one. The hull needs at least one vertex, and a null start means
// the first.
cnvVertex* ZancHullSupportHillClimb(const cnvHull* hull, const cnvVertex* start, const double d[3], double* value) {
  const cnvVertex* v = start ? start : hull->vertices;
  double best = dot3(v->position, d);
  const cnvVertex* previous = nullptr;
  for (;;) {
    const cnvVertex* candidate = nullptr;
    for (int k = 0; k < v->neighbourCount; ++k) {
      const cnvVertex* n = v->neighbours[k];
      // The vertex just left is lower than the current one, so it cannot win and its product is
      // saved.
      if (n == previous) continue;
      const double value = dot3(n->position, d);
      // The strict comparison makes every step climb, so the loop ends even where several vertices
      // tie.
      if (value > best) {
        best = value;
        candidate = n;
      }
    }
    if (!candidate) break;
    previous = v;
    v = candidate;
  }
  if (value) *value = best;
  return const_cast<cnvVertex*>(v);
}

// Builds a hull of two vertices and no polygons, which the caller owns.
cnvHull* cnvCreateSegmentHull(const double p0[3], const double p1[3]) {
  // Every block comes from the memory API, as cnvComputeHull's do, so cnvDestroyHull frees it.
  auto* hull = static_cast<cnvHull*>(ZanMemoryAPI.createZeroed(sizeof(cnvHull)));
  if (!hull) return nullptr;
  auto* vertices = static_cast<cnvVertex*>(ZanMemoryAPI.createZeroed(2 * sizeof(cnvVertex)));
  auto* n0 = static_cast<cnvVertex**>(ZanMemoryAPI.createZeroed(sizeof(cnvVertex*)));
  auto* n1 = static_cast<cnvVertex**>(ZanMemoryAPI.createZeroed(sizeof(cnvVertex*)));
  // If one allocation fails, whatever was obtained is released and the caller gets null.
  if (!vertices || !n0 || !n1) {
    if (n0) ZanMemoryAPI.destroy(n0);
    if (n1) ZanMemoryAPI.destroy(n1);
    if (vertices) ZanMemoryAPI.destroy(vertices);
    ZanMemoryAPI.destroy(hull);
    return nullptr;
  }
  std::memcpy(vertices[0].position, p0, 3 * sizeof(double));
  std::memcpy(vertices[1].position, p1, 3 * sizeof(double));
  // Each end is the other's only neighbour, which lets the support climb cross the segment.
  n0[0] = &vertices[1];
  n1[0] = &vertices[0];
  vertices[0].neighbourCount = vertices[1].neighbourCount = 1;
  vertices[0].neighbours = n0;
  vertices[1].neighbours = n1;
  hull->vertexCount = 2;
  hull->vertices = vertices;
  return hull;
}

void ZancConvexDestroy(ZancGeometry* g) {
  if (!g) return;
  // The convex owns its hull, so nobody else may destroy it after creation.
  cnvDestroyHull(asConvex(g)->hull);
  ZanMemoryAPI.destroy(g);
}

void ZancConvexGetAABB(ZancGeometry* g, const double* t, double min[3], double max[3], double box[6]) {
  sixExtents(asConvex(g), t, box);
  for (int i = 0; i < 3; ++i) {
    min[i] = box[2 * i];
    max[i] = box[2 * i + 1];
  }
}

void ZancConvexGetXYExtent(ZancGeometry* g, const double* t, double extent[4]) {
  double box[6];
  sixExtents(asConvex(g), t, box);
  // The first four of the six extents are min x, max x, min y and max y.
  std::memcpy(extent, box, 4 * sizeof(double));
}

void ZancConvexGetBoundingSphere(ZancGeometry* g, double centre[3], double* radius) {
  const ZancConvex* c = asConvex(g);
  std::memcpy(centre, c->centroid, sizeof(c->centroid));
  *radius = c->boundingRadius;
}

// The support point lies on the bare hull; the fatness radius is not added.
void ZancConvexGetSupport(ZancGeometry* g, const double* t, const double d[3], double p[3]) {
  double local[3];
  ZanMatrix4TMInverseRotateOrCopy(t, d, local);
  const cnvVertex* v = ZancHullSupportHillClimb(asConvex(g)->hull, nullptr, local, nullptr);
  ZanMatrix4TMTransformPointOrCopy(t, v->position, p);
}

// Splits each polygon into a fan of triangles from its first corner, joins each triangle to the
// centroid as a tetrahedron, and combines the records. The fatness radius plays no part.
int32_t ZancConvexGetMassProperties(ZancGeometry* g, double frame[16], double inertia[9], double* volume) {
  const ZancConvex* c = asConvex(g);
  const cnvHull* hull = c->hull;
  int32_t count = 0;
  // A polygon of n corners gives n - 2 triangles: a cube's six quads need 12 records. The fill
  // loop below must skip the same polygons, or it would overrun the array.
  for (int p = 0; p < hull->polygonCount; ++p)
    if (hull->polygons[p].cornerCount > 2) count += hull->polygons[p].cornerCount - 2;
  auto* records = static_cast<ZancMassRecord*>(
      ZanMemoryAPI.createZeroed(sizeof(ZancMassRecord) * static_cast<uint64_t>(count > 0 ? count : 1)));
  if (!records) return 0;
  const double* m = c->centroid;
  int32_t n = 0;
  for (int p = 0; p < hull->polygonCount; ++p) {
    const cnvPolygon& poly = hull->polygons[p];
    if (poly.cornerCount <= 2) continue;
    double q0[3];
    // Working relative to the centroid makes it the fourth corner of every tetrahedron; the offset
    // is added back when the frame is written.
    for (int i = 0; i < 3; ++i) q0[i] = poly.corners[0].position[i] - m[i];
    for (int j = 2; j < poly.cornerCount; ++j) {
      double qj[3], qk[3];
      for (int i = 0; i < 3; ++i) {
        qj[i] = poly.corners[j].position[i] - m[i];
        qk[i] = poly.corners[j - 1].position[i] - m[i];
      }
      ZancTetrahedronMassProperties(&records[n++], q0, qj, qk);
    }
  }
  ZancMassRecord total{};
  ZancCombineMassProperties(records, n, &total);
  ZanMemoryAPI.destroy(records);
  *volume = total.volume;
  std::memset(frame, 0, 16 * sizeof(double));
  frame[0] = frame[5] = frame[10] = frame[15] = 1.0;
  for (int i = 0; i < 3; ++i) frame[12 + i] = m[i] + total.centre[i];
  std::memcpy(inertia, total.inertia, sizeof(total.inertia));
  return 1;
}

// A point is inside when it is in front of no face plane, which relies on outward normals. Points
// exactly on a plane count as inside, and the fatness radius is ignored.
bool ZancConvexGetPointInVolume(ZancGeometry* g, const double* t, const double p[3]) {
  const cnvHull* hull = asConvex(g)->hull;
  double q[3] = {p[0], p[1], p[2]};
  if (t)
    for (int i = 0; i < 3; ++i) q[i] -= t[12 + i];
  // The translation was removed first, so only the rotation remains to be undone, in place.
  ZanMatrix4TMInverseRotateOrCopy(t, q, q);
  for (int k = 0; k < hull->polygonCount; ++k) {
    const cnvPolygon& poly = hull->polygons[k];
    if (poly.cornerCount == 0) continue;
    const double* c0 = poly.corners[0].position;
    const double off[3] = {q[0] - c0[0], q[1] - c0[1], q[2] - c0[2]};
    if (dot3(off, poly.normal) > 0.0) return false;
  }
  return true;
}

void ZancConvexRegisterType(void) {
  // The framework has to exist before a type can be registered with it.
  if (!gZancFramework) ZancInit();
  ZancGeometryRegisterType(kZancConvexTypeId, "Convex", ZancConvexDestroy, ZancConvexGetAABB, ZancConvexGetXYExtent,
                           ZancConvexGetBoundingSphere, ZancConvexGetSupport, ZancConvexGetMassProperties,
                           ZancConvexGetPointInVolume);
  gZancConvexTypeId = kZancConvexTypeId;
}

// The hull must not be null. On success the convex takes ownership of it; when null is returned
// the hull still belongs to the caller.
ZancConvex* ZancConvexCreate(cnvHull* hull, double fatnessRadius) {
  auto* c = static_cast<ZancConvex*>(ZanMemoryAPI.createZeroed(sizeof(ZancConvex)));
  if (!c) return nullptr;
  if (gZancConvexTypeId == 0xFFFF) ZancConvexRegisterType();
  ZancGeometryInitObject(&c->header, static_cast<int16_t>(gZancConvexTypeId));
  c->header.userWord = 0;
  c->hull = hull;
  c->fatnessRadius = fatnessRadius;
  double sum[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < hull->vertexCount; ++i)
    for (int k = 0; k < 3; ++k) sum[k] += hull->vertices[i].position[k];
  const double inv = hull->vertexCount > 0 ? 1.0 / hull->vertexCount : 0.0;
  // This is the mean of the vertices, not the centre of volume, so extra vertices on one side pull
  // it that way.
  for (int k = 0; k < 3; ++k) c->centroid[k] = sum[k] * inv;
  double far2 = 0.0;
  for (int i = 0; i < hull->vertexCount; ++i) {
    const double* p = hull->vertices[i].position;
    const double d[3] = {p[0] - c->centroid[0], p[1] - c->centroid[1], p[2] - c->centroid[2]};
    far2 = std::fmax(far2, dot3(d, d));
  }
  // The farthest vertex sets the radius: a cube of half extent 1 about the origin has far2 = 3,
  // giving about 1.732 plus the fatness.
  c->boundingRadius = std::sqrt(far2) + fatnessRadius;
  // The hints point into the hull's own vertex array and are valid only as long as the hull is.
  for (cnvVertex*& hint : c->supportHint) hint = hull->vertices;
  return c;
}
