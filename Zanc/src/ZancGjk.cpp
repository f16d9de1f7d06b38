/*
 * Decides whether two convex shapes overlap by searching their Minkowski difference for the
 * origin. ZancGjkRun adds one support point per round, and line, triangle or tetrahedron cuts the
 * simplex back and sets the next direction. ZancGjkOverlap picks the support functions by geometry
 * type.
 */
#include "ZancGjk.h"

#include <cmath>

namespace {

struct V {
  double x, y, z;
};
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator-(V a) { return {-a.x, -a.y, -a.z}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Equals b (a.a) - a (a.b): for a = (2, 0, 0) and b = (1, 3, 0) it gives (0, 12, 0).
V tripleAB(V a, V b) { return cross(cross(a, b), a); }  // the part of b across a, scaled

// The support functions take unit directions.
V support(const ZancGjkShapes& s, V d) {
  // d must not be zero; ZancGjkRun checks it with tiny before each call.
  const double l = std::sqrt(dot(d, d));
  const double da[3] = {d.x / l, d.y / l, d.z / l}, db[3] = {-da[0], -da[1], -da[2]};
  double pa[3], pb[3];
  s.supportA(s.geometryA, s.transformA, da, pa);
  s.supportB(s.geometryB, s.transformB, db, pb);
  return {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
}

bool tiny(V v) { return dot(v, v) < 1e-28; }

// The simplex (newest last) reduced to the feature nearest the origin; d the next direction.
// True when the origin is enclosed.
bool line(V* s, int& n, V& d) {
  const V a = s[1], b = s[0], ab = b - a, ao = -a;
  if (dot(ab, ao) > 0.0) {
    d = tripleAB(ab, ao);
    if (tiny(d)) return true;  // the origin on the segment
  } else {
    s[0] = a;
    // If a is the origin, d is zero here and ZancGjkRun's own tiny test ends the search.
    n = 1;
    d = ao;
  }
  return false;
}

bool triangle(V* s, int& n, V& d) {
  const V a = s[2], b = s[1], c = s[0];
  const V ab = b - a, ac = c - a, ao = -a, abc = cross(ab, ac);
  if (dot(cross(abc, ac), ao) > 0.0) {
    if (dot(ac, ao) > 0.0) {
      s[0] = c;
      s[1] = a;
      n = 2;
      d = tripleAB(ac, ao);
      return tiny(d);
    }
    s[0] = b;
    s[1] = a;
    n = 2;
    return line(s, n, d);
  }
  if (dot(cross(ab, abc), ao) > 0.0) {
    s[0] = b;
    s[1] = a;
    n = 2;
    return line(s, n, d);
  }
  const double side = dot(abc, ao);
  if (side == 0.0) return true;  // the origin in the triangle
  if (side > 0.0) {
    d = abc;
  } else {
    // Swapping b and c turns the stored winding, so its normal faces the origin again.
    s[0] = b;
    s[1] = c;
    d = -abc;
  }
  return false;
}

bool tetrahedron(V* s, int& n, V& d) {
  const V a = s[3], b = s[2], c = s[1], e = s[0];
  const V ao = -a;
  // Faces through the newest point, each with the point it leaves out.
  const V faces[3][3] = {{e, c, b}, {b, e, c}, {c, b, e}};
  for (const auto& f : faces) {
    const V p = f[0], q = f[1], other = f[2];
    V nrm = cross(p - a, q - a);
    // The left-out point fixes the outward side, whatever the winding.
    if (dot(nrm, other - a) > 0.0) nrm = -nrm;
    if (dot(nrm, ao) > 0.0) {
      s[0] = p;
      s[1] = q;
      s[2] = a;
      n = 3;
      return triangle(s, n, d);
    }
  }
  return true;
}

}  // namespace

bool ZancGjkRun(const ZancGjkShapes& shapes, int32_t maxIterations) {
  V s[4];
  V d = {1.0, 0.0, 0.0};
  s[0] = support(shapes, d);
  int n = 1;
  d = -s[0];
  if (tiny(d)) return true;
  for (int32_t it = 0; it < maxIterations; ++it) {
    const V a = support(shapes, d);
    // The farthest point along d falls short of the origin, so d separates the shapes. Unit
    // spheres at x = 0 and x = 4 give a = (-2, 0, 0) with d = (2, 0, 0), a product of -4.
    if (dot(a, d) < 0.0) return false;
    // The reductions leave at most three points unless they end the search, so s never overflows.
    s[n++] = a;
    bool enclosed = false;
    if (n == 2)
      enclosed = line(s, n, d);
    else if (n == 3)
      enclosed = triangle(s, n, d);
    else
      enclosed = tetrahedron(s, n, d);
    if (enclosed) return true;
    if (tiny(d)) return true;  // the origin on the simplex
  }
  // Running out of rounds counts as no overlap.
  return false;
}

bool ZancGjkOverlap(const ZancModel* a, const ZancModel* b, const double* TA, const double* TB) {
  const ZancGeometryTypeTable* table = gZancGeometryTypeTable;
  const int32_t ta = a->geometry->typeId, tb = b->geometry->typeId;
  // An unusable type also answers false, just like separated shapes.
  if (!table || ta < 0 || tb < 0 || ta >= table->count || tb >= table->count) return false;
  ZancGjkShapes shapes{table->getSupport[ta], a->geometry, TA, table->getSupport[tb], b->geometry, TB};
  if (!shapes.supportA || !shapes.supportB) return false;
  return ZancGjkRun(shapes, 40);
}
