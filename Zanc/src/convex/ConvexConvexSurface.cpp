// Hull surface queries of the contact walks.
#include "convex/ConvexConvexSurface.h"

#include <cfloat>
#include <cmath>

#include "KyMath/Vector3T.h"

namespace {

using V3 = KyMath::Vector3T<double>;

// Reads through the corner's vertex. The corner also carries its own position copy, which
// cnvSegmentSurfaceWalk reads, so the two must agree.
V3 cornerPosition(const cnvPolygon* f, int32_t k) { return V3(f->corners[k].vertex->position); }

// n . ((x - c_j) x (c_j+1 - c_j)): not negative on the inner side of edge j (corners run clockwise
// seen from outside).
double edgeMeasure(const cnvPolygon* f, const V3& n, const V3& x, int32_t j) {
  // The value is the distance from the edge line times the edge length (for a unit n), so its sign
  // is exact but its size favours long edges. With n = (0,0,1), c = (0,0,0), next = (0,1,0) and x
  // = (0.5,0.5,0) it is +0.5, the inner side.
  const V3 c = cornerPosition(f, j);
  const V3 next = cornerPosition(f, (j + 1) % f->cornerCount);
  return n.dot((x - c).cross(next - c));
}

// Only the sign counts, so u need not be unit length. A face exactly edge-on to u does not face
// along it.
bool facesAlong(const cnvPolygon* f, const V3& u) { return V3(f->normal).dot(u) > 0.0; }

// F is replaced at least `atLeast` times, then as long as it does not face along u.
const cnvPolygon* reselect(const cnvPolygon* f, const V3& u, bool atLeastOnce) {
  // The search leaves out the face it starts from, so this step is sure to move to another face or
  // to null.
  if (atLeastOnce) f = cnvBestFaceAroundFace(f, &u.x);
  while (f && !facesAlong(f, u)) f = cnvBestFaceAroundFace(f, &u.x);
  return f;
}

}  // namespace

const cnvPolygon* cnvBestFaceAtVertex(const cnvVertex* vertex, const double u[3]) {
  const V3 dir(u);
  const cnvPolygon* best = nullptr;
  // Starts below any real dot product, so a polygon is returned even when every normal points away
  // from u.
  double bestDot = -DBL_MAX;
  for (int32_t k = 0; k < vertex->polygonCount; ++k) {
    const double d = V3(vertex->polygons[k]->normal).dot(dir);
    if (d > bestDot) {
      bestDot = d;
      best = vertex->polygons[k];
    }
  }
  return best;
}

// The given face is left out, so the result can face u less than the face itself did, or point
// away from it; callers test the result again. A polygon sharing several corners is met more than
// once, which changes nothing under the strict comparison.
const cnvPolygon* cnvBestFaceAroundFace(const cnvPolygon* face, const double u[3]) {
  const V3 dir(u);
  const cnvPolygon* best = nullptr;
  double bestDot = -DBL_MAX;
  for (int32_t c = 0; c < face->cornerCount; ++c) {
    const cnvVertex* v = face->corners[c].vertex;
    for (int32_t k = 0; k < v->polygonCount; ++k) {
      const cnvPolygon* p = v->polygons[k];
      if (p == face) continue;
      const double d = V3(p->normal).dot(dir);
      if (d > bestDot) {
        bestDot = d;
        best = p;
      }
    }
  }
  return best;
}

// Takes the first other polygon around corner j's vertex that also uses the next corner's vertex.
// Vertices are compared by address, so neighbouring faces must share vertex objects and not just
// equal coordinates. An open edge, as on a one-face hull, gives null.
const cnvPolygon* cnvFaceAcrossEdge(const cnvPolygon* face, int32_t j) {
  const cnvVertex* a = face->corners[j].vertex;
  const cnvVertex* b = face->corners[(j + 1) % face->cornerCount].vertex;
  for (int32_t k = 0; k < a->polygonCount; ++k) {
    const cnvPolygon* p = a->polygons[k];
    if (p == face) continue;
    for (int32_t c = 0; c < p->cornerCount; ++c)
      if (p->corners[c].vertex == b) return p;
  }
  return nullptr;
}

// The height of x over the plane does not matter: its part along n drops out of n . (x cross
// edge). The test holds for convex faces only.
bool cnvFaceContainsPoint(const cnvPolygon* face, const double x[3]) {
  const V3 n(face->normal), p(x);
  for (int32_t j = 0; j < face->cornerCount; ++j)
    if (edgeMeasure(face, n, p, j) < 0.0) return false;
  return true;
}

bool cnvFaceContainsPointNearestEdge(const cnvPolygon* face, const double x[3], double edge[3]) {
  const V3 n(face->normal), p(x);
  double nearest = DBL_MAX;
  for (int32_t j = 0; j < face->cornerCount; ++j) {
    const V3 c = cornerPosition(face, j);
    const V3 e = cornerPosition(face, (j + 1) % face->cornerCount) - c;
    // Edge cross normal points into the face. Once it is unit length, s is a true distance and
    // edges of different lengths compare fairly, unlike with edgeMeasure.
    V3 m = e.cross(n);
    const double len = std::sqrt(m.dot(m));
    // A zero-length edge keeps m at zero and yields s = 0 instead of a division by zero.
    if (len > 0.0) m /= len;
    const double s = (p - c).dot(m);
    if (s < nearest) {
      nearest = s;
      edge[0] = e.x;
      edge[1] = e.y;
      edge[2] = e.z;
      // Until here nearest was never negative, so a violated edge always passes the comparison
      // above and is stored before this return.
      if (s < 0.0) return false;
    }
  }
  return true;
}

int32_t cnvSegmentFaceIntersect(const cnvPolygon* face, const double p[3], const double q[3], double offset,
                                double x[3], int32_t* side) {
  const V3 n(face->normal), a(p), b(q);
  const double level = n.dot(cornerPosition(face, 0)) + offset;
  // Signed heights of both ends over the shifted plane. With hp = 3 and hq = -1, den is -4 and the
  // crossing lies at 3/4 of the way. The fraction is not clamped, so x may lie beyond the segment;
  // side tells the caller.
  const double hp = n.dot(a) - level, hq = n.dot(b) - level;
  *side = (hp > 0.0 && hq > 0.0) ? 1 : (hp < 0.0 && hq < 0.0) ? -1 : 0;
  const double den = n.dot(b - a);
  if (std::fabs(den) < 1e-14) return -2;
  const V3 c = a + (b - a) * (-hp / den);
  x[0] = c.x;
  x[1] = c.y;
  x[2] = c.z;
  int32_t code = -1;
  // Starting at zero lets only violated edges in, and the most negative measure names the edge to
  // step across.
  double worst = 0.0;
  for (int32_t j = 0; j < face->cornerCount; ++j) {
    const double s = edgeMeasure(face, n, c, j);
    if (s < worst) {
      worst = s;
      code = j;
    }
  }
  // A crossing outside the face still returns its edge when both ends are on one side, which lets
  // the walks move on to the neighbour.
  if (*side != 0 && code == -1) return -2;
  return code;
}

bool cnvSegmentSurfaceWalk(const double p[3], const double q[3], const double u[3], const cnvPolygon** face,
                           double x[3]) {
  const V3 start(p), dir(u);
  int32_t reselections = 0;
  // Each step to another face costs a pass, so the limit ends a walk that circles.
  for (int32_t pass = 0; pass < 101; ++pass) {
    const cnvPolygon* f = *face;
    if (!f) return false;
    // The start must lie on or below the plane of each face visited; otherwise it is not inside
    // the hull.
    if (V3(f->normal).dot(start - V3(f->corners[0].position)) > 0.0) return false;
    if (!facesAlong(f, dir)) {
      if (++reselections > 2) return false;
      *face = reselect(f, dir, false);
      continue;
    }
    int32_t side = 0;
    const int32_t code = cnvSegmentFaceIntersect(f, p, q, 0.0, x, &side);
    if (side == 1) return false;
    if (code == -1) return true;
    // The segment is parallel to this plane or ends before it, so the walk must leave this face
    // even though it faces along u.
    if (code == -2) {
      if (++reselections > 2) return false;
      *face = reselect(f, dir, true);
      continue;
    }
    const cnvPolygon* across = cnvFaceAcrossEdge(f, code);
    if (!across) return false;
    *face = across;
    // The face was stored before this test, so a failed walk still hands the caller the last face.
    if (!facesAlong(across, dir)) return false;
  }
  return false;
}

bool cnvEdgeSurfaceWalk(const double a[3], const double b[3], const cnvPolygon** face, double x[3]) {
  // Points from the inner end back to the outer one; a face can be entered only if its normal has
  // a positive part along it.
  const V3 m = V3(a) - V3(b);
  if (std::fabs(m.x) <= 1e-7 && std::fabs(m.y) <= 1e-7 && std::fabs(m.z) <= 1e-7) return false;
  const cnvPolygon* f = *face;
  const cnvPolygon* previous = nullptr;
  int32_t switches = 0;
  for (int32_t pass = 0; pass < 20; ++pass) {
    const cnvPolygon* g = f;
    while (g && !facesAlong(g, m)) g = cnvBestFaceAroundFace(g, &m.x);
    if (!g) return false;
    if (g != f) {
      // One change to a better facing polygon is allowed in the whole walk; a second one fails.
      if (++switches > 1) return false;
      f = g;
    }
    if (f == previous) return false;
    int32_t side = 0;
    const int32_t code = cnvSegmentFaceIntersect(f, a, b, 0.0, x, &side);
    if (code == -2 || side == 1) return false;
    if (code == -1) {
      *face = f;
      return true;
    }
    g = cnvFaceAcrossEdge(f, code);
    // Stepping straight back means the walk swings between two faces.
    if (!g || g == previous) return false;
    previous = f;
    f = g;
  }
  return false;
}

bool cnvQuadraticRoot(double k2, double k1, double k0, double* t) {
  const double disc = k1 * k1 - 4.0 * k2 * k0;
  if (disc < 0.0) return false;
  const double root = std::sqrt(disc);
  // With a negative k2 this is the larger root, so the order is compared below. For 1, -5, 6 the
  // roots 2 and 3 give 2; for 1, -1, -6 the roots -2 and 3 give 3.
  const double t1 = (-k1 - root) / (2.0 * k2);
  const double t2 = (root - k1) / (2.0 * k2);
  if (t1 * t2 > 0.0)
    *t = t1 < t2 ? t1 : t2;
  else
    *t = t1 > t2 ? t1 : t2;
  return true;
}

// A start outside the sphere gives the entry point, a start inside the exit. t is also written
// when the root falls outside the segment.
bool cnvSegmentSphereIntersect(const double p[3], const double d[3], double r, double* t) {
  const V3 a(p), e(d);
  if (!cnvQuadraticRoot(e.dot(e), 2.0 * a.dot(e), a.dot(a) - r * r, t)) return false;
  return *t >= 0.0 && *t <= 1.0;
}

bool cnvSegmentCapsuleIntersect(const double p[3], const double d[3], double r, double h, double* t,
                                int32_t* part) {
  const double k2 = d[0] * d[0] + d[1] * d[1];
  const double k1 = 2.0 * (p[0] * d[0] + p[1] * d[1]);
  const double k0 = p[0] * p[0] + p[1] * p[1] - r * r;
  // A segment along the axis has k2 = 0: its root is not a number and fails the range test.
  if (!cnvQuadraticRoot(k2, k1, k0, t) || !(*t > 0.0 && *t < 1.0)) return false;
  const double z = p[2] + *t * d[2];
  if (!(std::fabs(z) < r + h)) return false;
  if (std::fabs(z) <= h) {
    *part = 0;
    return true;
  }
  *part = z > 0.0 ? 1 : -1;
  // Height of the start over the centre of the cap's sphere. Adding the z terms turns the
  // cylinder's coefficients into the sphere's: with h = 2, part = 1 and p[2] = 5, pz is 3.
  const double pz = p[2] - *part * h;
  if (!cnvQuadraticRoot(k2 + d[2] * d[2], k1 + 2.0 * d[2] * pz, k0 + pz * pz, t)) return false;
  return *t > 0.0 && *t < 1.0;
}

bool cnvSegmentCylinderIntersect(const double p[3], const double d[3], double r, double h, double* t,
                                 int32_t* part) {
  *t = 1.0;
  bool hit = false;
  if (std::fabs(d[2]) > 1e-7) {
    // Outside the slab and moving away from it, so neither cap nor side can be reached.
    if (std::fabs(p[2]) > h && d[2] * p[2] > 0.0) return false;
    // A segment from outside the slab meets the cap it comes from; one from inside, the cap it
    // heads for.
    double cap;
    if (p[2] > h)
      cap = h;
    else if (p[2] < -h)
      cap = -h;
    else
      cap = d[2] < 0.0 ? -h : h;
    // With h = 1, p[2] = 3 and d[2] = -4 the cap is at 1 and tc = 0.5.
    const double tc = (cap - p[2]) / d[2];
    const double x = p[0] + tc * d[0], y = p[1] + tc * d[1];
    // The slack here and in the side test keeps a hit on the rim from slipping between the two.
    if (tc >= 0.0 && tc <= 1.0 && x * x + y * y <= r * r + 1e-7) {
      *t = tc;
      *part = cap > 0.0 ? 1 : -1;
      hit = true;
    }
  }
  const double k2 = d[0] * d[0] + d[1] * d[1];
  const double k1 = 2.0 * (p[0] * d[0] + p[1] * d[1]);
  const double k0 = p[0] * p[0] + p[1] * p[1] - r * r;
  double ts = 0.0;
  if (!cnvQuadraticRoot(k2, k1, k0, &ts)) return hit;
  // The side wins only when it is met before the cap. A segment along the axis has a root that is
  // not a number, fails here and keeps the cap's answer.
  if (ts > 0.0 && ts < *t && std::fabs(p[2] + ts * d[2]) <= h + 1e-7) {
    *t = ts;
    *part = 0;
    return true;
  }
  return hit;
}
