// Fitting the primitive shapes to point sets: the fits themselves come with the geometry tools;
// until then each shape answers as the base does.
#include "Ky/KyBox.h"
#include "Ky/KyCapsule.h"
#include "Ky/KyCylinder.h"
#include "Ky/KySphere.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "KyPrimitiveFitDetail.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace Ky {

namespace PrimitiveFit {

namespace {

using Vec3 = MinSphere::Vec3;
using Sphere = MinSphere::Sphere;

constexpr double kImpossible = DBL_MAX;

double squaredLength(const Vec3& v) { return v.dot(v); }

bool contains(const Sphere& s, const Vec3& p) { return squaredLength(p - s.centre) - s.radiusSquared <= 0.0; }

// The segment is the diameter, so the squared radius is a quarter of its squared length: (0, 0, 0)
// and (2, 0, 0) give centre (1, 0, 0) and 4 * 0.25 = 1.
Sphere sphere2(const Vec3& a, const Vec3& b) { return Sphere{(a + b) * 0.5, squaredLength(b - a) * 0.25}; }

}  // namespace

// Indexed by the current support count. Slot 0 is empty because the support starts with one point
// and no update leaves fewer than two.
const MinSphere::UpdateFn MinSphere::kUpdate[5] = {nullptr, &MinSphere::updateSupport1, &MinSphere::updateSupport2,
                                                   &MinSphere::updateSupport3, &MinSphere::updateSupport4};

// Starts from a zero-radius sphere at the first shuffled point and walks the others. A point
// outside goes to the update routine for the current support size, which returns a sphere through
// that point and rewrites the support. A larger sphere is adopted and the walk restarts, because
// points passed earlier may now lie outside. Each restart needs a strictly larger squared radius,
// so the walk cannot cycle. With no points the result keeps what the caller put there.
MinSphere::MinSphere(const Vec3* points, size_t n, Result* result, double epsilon) : m_epsilon(epsilon) {
  if (n == 0) {
    LogDebug("MinSphere::MinSphere: insufficient number of input points.\n");
    return;
  }
  const Vec3** permuted = static_cast<const Vec3**>(KyMemory::create(n * sizeof(const Vec3*)));
  for (size_t k = 0; k < n; ++k) permuted[k] = points + k;
  // Shuffles from the end: entry k swaps with a random entry from 0 to k. Only pointers move, so
  // the caller's array keeps its order. std::rand ties the visiting order to the process-wide
  // seed.
  for (size_t k = n - 1; k >= 1; --k) {
    const size_t j = static_cast<size_t>(std::rand()) % (k + 1);
    if (j != k) {
      const Vec3* t = permuted[k];
      permuted[k] = permuted[j];
      permuted[j] = t;
    }
  }

  Sphere sphere{*permuted[0], 0.0};
  Support support{1, {0, 0, 0, 0}};
  const int32_t count = static_cast<int32_t>(n);
  int32_t i = 1;
  while (i < count) {
    const Vec3& p = *permuted[i];
    // Inside, or one of the support points: skipped either way; the cheaper test first.
    bool skip = contains(sphere, p);
    // These are squared lengths, so with an epsilon of 1e-14 a point within 1e-7 of a support
    // point is skipped. Rounding can put a support point just outside its own sphere, and an
    // update would then pair it with itself.
    for (int32_t s = 0; s < support.count && !skip; ++s)
      skip = squaredLength(p - *permuted[support.index[s]]) < m_epsilon;
    if (skip) {
      ++i;
      continue;
    }
    // An update can change the support even when its sphere turns out impossible, so a copy is
    // kept to undo that.
    const Support before = support;
    const Sphere candidate = (this->*kUpdate[support.count])(i, permuted, &support);
    if (candidate.radiusSquared >= kImpossible) {
      // A degenerate exact sphere must not become the sphere: every later point would fit it.
      support = before;
      ++i;
    } else if (candidate.radiusSquared > sphere.radiusSquared) {
      sphere = candidate;
      i = 0;
    } else {
      ++i;
    }
  }
  KyMemory::destroy(permuted);

  if (sphere.radiusSquared < kImpossible) {
    result->centre = sphere.centre;
    result->radius = std::sqrt(sphere.radiusSquared);
  } else {
    LogDebug("MinSphere::MinSphere: minimal sphere's computed squared radius is infinity.\n");
  }
}

// Circumsphere of a triangle. The centre is p2 + u0 * e0 + u1 * e1, and equal distance to the
// three corners gives a 2x2 system in the dot products. For (2, 0, 0), (0, 2, 0) and the origin,
// a00 = a11 = 4, a01 = 0, det = 16 and u0 = u1 = 0.5, so the centre is (1, 1, 0) and the squared
// radius 2.
Sphere MinSphere::exactSphere3(const Vec3& p0, const Vec3& p1, const Vec3& p2) const {
  const Vec3 e0 = p0 - p2, e1 = p1 - p2;
  const double a00 = e0.dot(e0), a01 = e0.dot(e1), a11 = e1.dot(e1);
  const double det = a00 * a11 - a01 * a01;
  // det is the square of twice the triangle's area, so it vanishes for collinear or repeated
  // points. The negated form also rejects a NaN, which fails every such comparison.
  if (!(std::fabs(det) > m_epsilon)) return Sphere{Vec3(0.0, 0.0, 0.0), kImpossible};
  const double h = 0.5 / det;
  const double u0 = h * a11 * (a00 - a01), u1 = h * a00 * (a11 - a01), u2 = 1.0 - u0 - u1;
  return Sphere{p0 * u0 + p1 * u1 + p2 * u2, squaredLength(e0 * u0 + e1 * u1)};
}

// The scheme of exactSphere3 with three edges from p3 and a 3x3 system. For (2, 0, 0), (0, 2, 0),
// (0, 0, 2) and the origin, a is 4 on the diagonal and 0 elsewhere, each b is 2, det is 64 and u0
// to u2 are 0.5. That leaves u3 = -0.5, centre (1, 1, 1) and squared radius 3; a negative weight
// only means the centre lies outside the tetrahedron.
Sphere MinSphere::exactSphere4(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3) const {
  const Vec3 e[3] = {p0 - p3, p1 - p3, p2 - p3};
  double a[3][3], b[3];
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 3; ++j) a[k][j] = e[k].dot(e[j]);
    b[k] = 0.5 * e[k].dot(e[k]);
  }
  // Cofactors of the symmetric system.
  const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const double c11 = a[0][0] * a[2][2] - a[0][2] * a[2][0];
  const double c12 = a[0][1] * a[2][0] - a[0][0] * a[2][1];
  const double c22 = a[0][0] * a[1][1] - a[0][1] * a[1][0];
  const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  if (!(std::fabs(det) > m_epsilon)) return Sphere{Vec3(0.0, 0.0, 0.0), kImpossible};
  const double inv = 1.0 / det;
  const double u0 = (c00 * b[0] + c01 * b[1] + c02 * b[2]) * inv;
  const double u1 = (c01 * b[0] + c11 * b[1] + c12 * b[2]) * inv;
  const double u2 = (c02 * b[0] + c12 * b[1] + c22 * b[2]) * inv;
  const double u3 = 1.0 - u0 - u1 - u2;
  return Sphere{p0 * u0 + p1 * u1 + p2 * u2 + p3 * u3, squaredLength(e[0] * u0 + e[1] * u1 + e[2] * u2)};
}

Sphere MinSphere::updateSupport1(int32_t i, const Vec3* const* permuted, Support* support) const {
  const Sphere s = sphere2(*permuted[support->index[0]], *permuted[i]);
  support->count = 2;
  support->index[1] = i;
  return s;
}

namespace {

// One candidate of the update tables: its sphere, the support points it must contain and the
// support it leaves (entry indices; -1 stands for the new point).
struct Candidate {
  int kind;        // 2, 3 or 4 points
  int points[4];   // support slots, -1 the new point
  int checks[3];   // support slots to contain
  int checkCount;
  int after[4];    // the support afterwards: slots, -1 the new point
  int afterCount;
};

Sphere candidateSphere(const MinSphere& m, const Candidate& c, const Vec3& p, const Vec3* s[4]) {
  auto at = [&](int slot) -> const Vec3& { return slot < 0 ? p : *s[slot]; };
  if (c.kind == 2) return sphere2(at(c.points[0]), at(c.points[1]));
  if (c.kind == 3) return m.exactSphere3(at(c.points[0]), at(c.points[1]), at(c.points[2]));
  return m.exactSphere4(at(c.points[0]), at(c.points[1]), at(c.points[2]), at(c.points[3]));
}

void applySupport(const Candidate& c, int32_t i, MinSphere::Support* support) {
  // The new support is assembled apart because table entries name slots of the old one: {2, -1}
  // moves slot 2 to slot 0 and puts point i in slot 1. Unused slots become 0.
  int32_t next[4] = {0, 0, 0, 0};
  for (int k = 0; k < c.afterCount; ++k) next[k] = c.after[k] < 0 ? i : support->index[c.after[k]];
  support->count = c.afterCount;
  for (int k = 0; k < 4; ++k) support->index[k] = next[k];
}

// Tries the candidates in order; returns the accepted one with the smallest squared radius, or -1.
// With a fallback, a rejected candidate with the smallest violation is remembered there.
int bestCandidate(const MinSphere& m, const Candidate* table, int count, const Vec3& p, const Vec3* s[4],
                  Sphere* best, int* fallback, Sphere* fallbackSphere) {
  int chosen = -1;
  double bestRadius = DBL_MAX;
  double smallestViolation = DBL_MAX;
  for (int k = 0; k < count; ++k) {
    const Sphere sphere = candidateSphere(m, table[k], p, s);
    // Skips candidates no smaller than the best so far, and impossible ones too, whose DBL_MAX is
    // not below the starting bound.
    if (!(sphere.radiusSquared < bestRadius)) continue;
    double violation = 0.0;
    bool inside = true;
    // Stops at the first point left outside, so a rejected candidate's violation is that point's,
    // in squared length.
    for (int c = 0; c < table[k].checkCount && inside; ++c) {
      violation = squaredLength(*s[table[k].checks[c]] - sphere.centre) - sphere.radiusSquared;
      inside = violation <= 0.0;
    }
    if (inside) {
      bestRadius = sphere.radiusSquared;
      *best = sphere;
      chosen = k;
    } else if (fallback && violation < smallestViolation) {
      smallestViolation = violation;
      *fallback = k;
      *fallbackSphere = sphere;
    }
  }
  return chosen;
}

constexpr Candidate kUpdate2[] = {
    {2, {-1, 0}, {1}, 1, {0, -1}, 2},
    {2, {-1, 1}, {0}, 1, {-1, 1}, 2},
};

// Three pairs, then three triples. Every row includes the new point: it lies outside the current
// sphere, so it must be on the surface of the next one.
constexpr Candidate kUpdate3[] = {
    {2, {-1, 0}, {1, 2}, 2, {0, -1}, 2},      {2, {-1, 1}, {0, 2}, 2, {-1, 1}, 2},
    {2, {-1, 2}, {0, 1}, 2, {2, -1}, 2},      {3, {0, 1, -1}, {2}, 1, {0, 1, -1}, 3},
    {3, {0, 2, -1}, {1}, 1, {0, -1, 2}, 3},   {3, {1, 2, -1}, {0}, 1, {-1, 1, 2}, 3},
};

// A support of four cannot grow, so the rows cover the replacements: four pairs, six triples, and
// four quadruples that each swap out one old point.
constexpr Candidate kUpdate4[] = {
    {2, {-1, 0}, {1, 2, 3}, 3, {0, -1}, 2},
    {2, {-1, 1}, {0, 2, 3}, 3, {-1, 1}, 2},
    {2, {-1, 2}, {0, 1, 3}, 3, {2, -1}, 2},
    {2, {-1, 3}, {0, 1, 2}, 3, {3, -1}, 2},
    {3, {0, 1, -1}, {2, 3}, 2, {0, 1, -1}, 3},
    {3, {0, 2, -1}, {1, 3}, 2, {0, -1, 2}, 3},
    {3, {0, 3, -1}, {1, 2}, 2, {0, 3, -1}, 3},
    {3, {1, 2, -1}, {0, 3}, 2, {-1, 1, 2}, 3},
    {3, {1, 3, -1}, {0, 2}, 2, {3, 1, -1}, 3},
    {3, {2, 3, -1}, {0, 1}, 2, {3, -1, 2}, 3},
    {4, {0, 1, 2, -1}, {3}, 1, {0, 1, 2, -1}, 4},
    {4, {0, 1, 3, -1}, {2}, 1, {0, 1, -1, 3}, 4},
    {4, {0, 2, 3, -1}, {1}, 1, {0, -1, 2, 3}, 4},
    {4, {1, 2, 3, -1}, {0}, 1, {-1, 1, 2, 3}, 4},
};

}  // namespace

// Prefers the smallest two-point sphere that holds all three points; failing that, the support
// grows to three and their circumsphere is used.
Sphere MinSphere::updateSupport2(int32_t i, const Vec3* const* permuted, Support* support) const {
  const Vec3* s[4] = {permuted[support->index[0]], permuted[support->index[1]], nullptr, nullptr};
  const Vec3& p = *permuted[i];
  Sphere best{Vec3(0.0, 0.0, 0.0), DBL_MAX};
  const int k = bestCandidate(*this, kUpdate2, 2, p, s, &best, nullptr, nullptr);
  if (k >= 0) {
    applySupport(kUpdate2[k], i, support);
    return best;
  }
  const Sphere three = exactSphere3(*s[0], *s[1], p);
  // An impossible sphere has exactly DBL_MAX and passes this check; the constructor then restores
  // the support.
  KY_ASSERT(three.radiusSquared <= DBL_MAX,
            "MinSphere::updateSupport2: radius resulting from exactSphere3() larger than current minimal radius.\n");
  support->count = 3;
  support->index[2] = i;
  return three;
}

// Works like updateSupport2 one size up: a pair or triple that holds the remaining points wins,
// otherwise all four points carry the sphere.
Sphere MinSphere::updateSupport3(int32_t i, const Vec3* const* permuted, Support* support) const {
  const Vec3* s[4] = {permuted[support->index[0]], permuted[support->index[1]], permuted[support->index[2]],
                      nullptr};
  const Vec3& p = *permuted[i];
  Sphere best{Vec3(0.0, 0.0, 0.0), DBL_MAX};
  const int k = bestCandidate(*this, kUpdate3, 6, p, s, &best, nullptr, nullptr);
  if (k >= 0) {
    applySupport(kUpdate3[k], i, support);
    return best;
  }
  const Sphere four = exactSphere4(*s[0], *s[1], *s[2], p);
  KY_ASSERT(four.radiusSquared <= DBL_MAX,
            "MinSphere::updateSupport3: radius resulting from exactSphere4() larger than current minimal radius.\n");
  support->count = 4;
  support->index[3] = i;
  return four;
}

// There is no fifth support slot, so when rounding makes every candidate miss a point, the one
// with the smallest recorded violation is taken instead.
Sphere MinSphere::updateSupport4(int32_t i, const Vec3* const* permuted, Support* support) const {
  const Vec3* s[4] = {permuted[support->index[0]], permuted[support->index[1]], permuted[support->index[2]],
                      permuted[support->index[3]]};
  const Vec3& p = *permuted[i];
  Sphere best{Vec3(0.0, 0.0, 0.0), DBL_MAX};
  int fallback = -1;
  Sphere fallbackSphere{Vec3(0.0, 0.0, 0.0), DBL_MAX};
  int k = bestCandidate(*this, kUpdate4, 14, p, s, &best, &fallback, &fallbackSphere);
  if (k < 0) {
    if (fallback < 0) return fallbackSphere;  // every candidate degenerate: the support stays
    k = fallback;
    best = fallbackSphere;
  }
  applySupport(kUpdate4[k], i, support);
  return best;
}

}  // namespace PrimitiveFit

namespace {
// Smallest edge, radius or length a fit leaves.
constexpr double kMinimumExtent = 1e-14;
void notImplemented() { LogDebug("KyGeometry::computeSmallestEnclosing: not implemented.\n"); }
}  // namespace

void KyBox::computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*,
                                     eSmallestEnclosingLockedAxes, bool) const {
  notImplemented();
}

void KySphere::computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                        eSmallestEnclosingLockedAxes lockedAxes, bool fixedCenter) const {
  if (lockedAxes != kLockedAxesNone) {
    LogDebug("KySphere::computeSmallestEnclosing: locking axes is not supported.\n");
    return;
  }
  // The virtual form is const by its declaration, yet a fit resizes the shape.
  const_cast<KySphere*>(this)->computeSmallestEnclosing(points, count, transform, fixedCenter);
}

void KySphere::computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                        bool fixedCenter) {
  if (count == 0) {
    LogDebug("KySphere::computeSmallestEnclosing: insufficient number of points (%d) specified.\n", 0);
    return;
  }
  // Preset with the present centre and radius, because MinSphere writes the result only on
  // success. With fixedCenter this is also the centre measured from.
  PrimitiveFit::MinSphere::Result sphere{transform->getTranslation(), getRadius()};
  if (fixedCenter) {
    // The largest distance from the fixed centre.
    double largest = 0.0;
    for (size_t k = 0; k < count; ++k) {
      const KyMath::Vector3T<double> d = points[k] - sphere.centre;
      // Squares are compared and one root is taken at the end: (3, 4, 0) seen from the origin
      // gives 25, then radius 5.
      largest = std::max(largest, d.dot(d));
    }
    sphere.radius = std::sqrt(largest);
    if (sphere.radius < kMinimumExtent) {
      LogDebug("KySphere::_computeSmallestEnclosingRadius: computed sphere radius invalid. enforcing minimum radius.\n");
      sphere.radius = kMinimumExtent;
    }
  } else {
    PrimitiveFit::MinSphere(points, count, &sphere, kMinimumExtent);
    // A single point, or points that all coincide, give radius 0, which is raised so the sphere
    // keeps a positive size.
    if (sphere.radius < kMinimumExtent) {
      LogDebug("KySphere::computeSmallestEnclosing: computed sphere radius invalid. enforcing minimum radius.\n");
      sphere.radius = kMinimumExtent;
    }
  }
  setRadius(sphere.radius);
  transform->setTranslation(sphere.centre);
}

void KyCapsule::computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*,
                                         eSmallestEnclosingLockedAxes, bool) const {
  notImplemented();
}

void KyCylinder::computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*,
                                          eSmallestEnclosingLockedAxes, bool) const {
  notImplemented();
}

}  // namespace Ky
