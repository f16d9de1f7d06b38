// Fitting the primitive shapes to point sets: the fits themselves come with the geometry tools;
// until then each shape answers as the base does.
#include "tools/KyPrimitiveFitDetail.h"

#include <cfloat>
#include <cmath>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/tools/KyGeometryTools.h"
#include "Ky/util/KyRandomNumberGenerator.h"
#include "Ky/geometry/KySphere.h"
#include "KyMath/QuaternionT.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "tools/KyPrimitiveFitDetail.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace Ky {

namespace PrimitiveFit {

namespace {

using Vec3 = MinSphere::Vec3;
using Sphere = MinSphere::Sphere;

// Squared radius that stands for "no such sphere". Being DBL_MAX, it is never less than the
// running best in bestCandidate, so a degenerate candidate drops out there without a test of its
// own.
constexpr double kImpossible = DBL_MAX;

double squaredLength(const Vec3& v) { return v.dot(v); }

// Compares squares, so no root is taken. A point exactly on the surface counts as inside, and
// there is no tolerance for rounding.
bool contains(const Sphere& s, const Vec3& p) { return squaredLength(p - s.centre) - s.radiusSquared <= 0.0; }

// The two points are the ends of a diameter, hence a quarter of their squared distance: (0,0,0)
// and (2,0,0) give centre (1,0,0) and squared radius 4 * 0.25 = 1.
Sphere sphere2(const Vec3& a, const Vec3& b) { return Sphere{(a + b) * 0.5, squaredLength(b - a) * 0.25}; }

}  // namespace

// Indexed by the number of support points. Entry 0 is never called, because the support starts
// with one point and no update leaves it with fewer than two.
const MinSphere::UpdateFn MinSphere::kUpdate[5] = {nullptr, &MinSphere::updateSupport1, &MinSphere::updateSupport2,
                                                   &MinSphere::updateSupport3, &MinSphere::updateSupport4};

// Grows the sphere point by point. It keeps the current sphere with the one to four support points
// that define it, and starts the scan over whenever a point outside enlarges it. The result is
// written only at the end, so with no points it keeps what the caller put there.
MinSphere::MinSphere(const Vec3* points, size_t n, Result* result, double epsilon) : m_epsilon(epsilon) {
  if (n == 0) {
    LogDebug("MinSphere::MinSphere: insufficient number of input points.\n");
    return;
  }
  // Only pointers are shuffled, so the caller's array keeps its order. Support indices refer to
  // positions in this array, not in points. It is released by hand below, so a return added in
  // between must free it too.
  const Vec3** permuted = static_cast<const Vec3**>(KyMemory::create(n * sizeof(const Vec3*)));
  for (size_t k = 0; k < n; ++k) permuted[k] = points + k;
  // Fisher-Yates shuffle; a random order makes long chains of restarts unlikely. Stopping at 1
  // keeps the unsigned k from wrapping below zero and leaves a single point alone. The order, and
  // with it the last digits of the result, depends on the state of std::rand.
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
  // The scan goes back to the start only after the squared radius has strictly grown, so no
  // earlier sphere can come back and the loop ends.
  while (i < count) {
    const Vec3& p = *permuted[i];
    // Inside, or one of the support points: skipped either way; the cheaper test first.
    bool skip = contains(sphere, p);
    // Epsilon is compared with a squared distance: with the 1e-14 that KySphere passes, a point
    // within 1e-7 of a support point is treated as its duplicate. Without this, a support point
    // that rounding puts just outside would be offered as a new one.
    for (int32_t s = 0; s < support.count && !skip; ++s)
      skip = squaredLength(p - *permuted[support.index[s]]) < m_epsilon;
    if (skip) {
      ++i;
      continue;
    }
    // The update functions rewrite the support in place before the sphere has been judged, so both
    // refusing branches below need this copy to go back to.
    const Support before = support;
    const Sphere candidate = (this->*kUpdate[support.count])(i, permuted, &support);
    if (candidate.radiusSquared >= kImpossible) {
      // A degenerate exact sphere must not become the sphere: every later point would fit it.
      support = before;
      ++i;
    } else if (candidate.radiusSquared > sphere.radiusSquared) {
      sphere = candidate;
      // The new support may have dropped points of the old one, and the larger sphere sits
      // elsewhere, so points that passed before may now lie outside. All of them are checked again
      // from the first.
      i = 0;
    } else {
      // No growth: the point lay on the sphere to rounding. The new support's own sphere may be
      // smaller than this one, so keeping it would lose points the sphere holds.
      support = before;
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

// Finds the circle through three points as a weighted sum of them, with the weights adding up to
// 1. The sphere returned has that circle as a great circle, which makes it the smallest one with
// all three points on its surface.
Sphere MinSphere::exactSphere3(const Vec3& p0, const Vec3& p1, const Vec3& p2) const {
  const Vec3 e0 = p0 - p2, e1 = p1 - p2;
  const double a00 = e0.dot(e0), a01 = e0.dot(e1), a11 = e1.dot(e1);
  const double det = a00 * a11 - a01 * a01;
  // det carries the set's size to the fourth power, and so does its rounding: the bound scales
  // with a00 a11 (det over it is the squared sine of the angle at p2). An absolute bound would
  // leave out every circle of a sub-millimetre set and, above unit size, take three points on a
  // line for a circle of any radius the rounding makes.
  if (!(std::fabs(det) > m_epsilon * a00 * a11)) return Sphere{Vec3(0.0, 0.0, 0.0), kImpossible};
  const double h = 0.5 / det;
  // For p0 = (2,0,0), p1 = (0,2,0) and p2 at the origin, a00 = a11 = 4, a01 = 0 and det = 16. Then
  // h = 1/32, u0 = u1 = 0.5 and u2 = 0, so the centre is (1,1,0) and the squared radius 2.
  const double u0 = h * a11 * (a00 - a01), u1 = h * a00 * (a11 - a01), u2 = 1.0 - u0 - u1;
  return Sphere{p0 * u0 + p1 * u1 + p2 * u2, squaredLength(e0 * u0 + e1 * u1)};
}

// The sphere through four points. Measured from p3, its centre c satisfies e[k].c = |e[k]|^2 / 2
// for each edge; writing c as a sum of the edges turns this into a symmetric 3x3 system for the
// weights.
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
  // As for three points, the bound follows the set's size: four points in a plane are no sphere
  // however large the rounding of their determinant.
  if (!(std::fabs(det) > m_epsilon * a[0][0] * a[1][1] * a[2][2]))
    return Sphere{Vec3(0.0, 0.0, 0.0), kImpossible};
  const double inv = 1.0 / det;
  // With p3 at the origin and the others at 2 on each axis, the matrix is 4 on the diagonal, b is
  // 2 and det is 64. Each weight is 16 * 2 / 64 = 0.5, u3 is -0.5, the centre (1,1,1) and the
  // squared radius 3. A negative weight only means that the centre lies outside the tetrahedron.
  const double u0 = (c00 * b[0] + c01 * b[1] + c02 * b[2]) * inv;
  const double u1 = (c01 * b[0] + c11 * b[1] + c12 * b[2]) * inv;
  const double u2 = (c02 * b[0] + c12 * b[1] + c22 * b[2]) * inv;
  const double u3 = 1.0 - u0 - u1 - u2;
  return Sphere{p0 * u0 + p1 * u1 + p2 * u2 + p3 * u3, squaredLength(e[0] * u0 + e[1] * u1 + e[2] * u2)};
}

// With a single support point there is nothing to choose: the old point and the new one span the
// sphere, and both become the support.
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
  // Entries of checks past this count are zero, and zero is also a valid slot, so loops must stop
  // at the count and not look for an end mark. The same holds for after with afterCount, and for
  // points with kind.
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
  // The new indices are gathered here first because the old ones are still being read. With
  // support {5, 8, 3}, new point 9 and after {2, -1}, the result is {3, 9} with a count of 2;
  // writing in place would lose indices that later entries need.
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
    // A candidate no smaller than the best one cannot win, so its containment checks are saved.
    // Among equal radii the earlier table row stays, and kImpossible ends here too.
    if (!(sphere.radiusSquared < bestRadius)) continue;
    double violation = 0.0;
    bool inside = true;
    for (int c = 0; c < table[k].checkCount && inside; ++c) {
      // The loop stops at the first support point left outside, so violation is the excess squared
      // distance of that point, not the largest over all checks.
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

// Rows for two support points. The first reads: take the sphere on the new point and slot 0,
// accept it if slot 1 is inside, and leave slot 0 and the new point as support. The three-point
// sphere is not listed, since updateSupport2 uses it when both rows fail.
constexpr Candidate kUpdate2[] = {
    {2, {-1, 0}, {1}, 1, {0, -1}, 2},
    {2, {-1, 1}, {0}, 1, {-1, 1}, 2},
};

// Each pair and each triple that includes the new point, for three support points. Sets without it
// are pointless, as the new point lies outside the current sphere. The sphere through all four
// points is left to updateSupport3.
constexpr Candidate kUpdate3[] = {
    {2, {-1, 0}, {1, 2}, 2, {0, -1}, 2},      {2, {-1, 1}, {0, 2}, 2, {-1, 1}, 2},
    {2, {-1, 2}, {0, 1}, 2, {2, -1}, 2},      {3, {0, 1, -1}, {2}, 1, {0, 1, -1}, 3},
    {3, {0, 2, -1}, {1}, 1, {0, -1, 2}, 3},   {3, {1, 2, -1}, {0}, 1, {-1, 1, 2}, 3},
};

// Four pairs, six triples and four quadruples with the new point. Five points have no common
// sphere in general, so no exact last resort exists here and updateSupport4 uses the fallback of
// bestCandidate. The number of rows is repeated by hand in that call.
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

Sphere MinSphere::updateSupport2(int32_t i, const Vec3* const* permuted, Support* support) const {
  // The null entries are never read, because kUpdate2 names only slots 0 and 1 and the new point.
  // A row naming a higher slot would dereference null.
  const Vec3* s[4] = {permuted[support->index[0]], permuted[support->index[1]], nullptr, nullptr};
  const Vec3& p = *permuted[i];
  Sphere best{Vec3(0.0, 0.0, 0.0), DBL_MAX};
  const int k = bestCandidate(*this, kUpdate2, 2, p, s, &best, nullptr, nullptr);
  if (k >= 0) {
    applySupport(kUpdate2[k], i, support);
    return best;
  }
  // No pair holds the remaining point, so all three must lie on the surface. Nothing is left to
  // check for containment.
  const Sphere three = exactSphere3(*s[0], *s[1], p);
  // Three points on a line give kImpossible, which equals DBL_MAX and passes this check. The
  // support is then already changed to three points, and the constructor puts the old one back.
  KY_ASSERT(three.radiusSquared <= DBL_MAX,
            "MinSphere::updateSupport2: radius resulting from exactSphere3() larger than current minimal radius.\n");
  support->count = 3;
  support->index[2] = i;
  return three;
}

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
  // Neither a pair nor a triple was enough, so the new point and the three old ones all define the
  // sphere. Four points in a plane give kImpossible, which the constructor refuses.
  const Sphere four = exactSphere4(*s[0], *s[1], *s[2], p);
  KY_ASSERT(four.radiusSquared <= DBL_MAX,
            "MinSphere::updateSupport3: radius resulting from exactSphere4() larger than current minimal radius.\n");
  support->count = 4;
  support->index[3] = i;
  return four;
}

Sphere MinSphere::updateSupport4(int32_t i, const Vec3* const* permuted, Support* support) const {
  const Vec3* s[4] = {permuted[support->index[0]], permuted[support->index[1]], permuted[support->index[2]],
                      permuted[support->index[3]]};
  const Vec3& p = *permuted[i];
  Sphere best{Vec3(0.0, 0.0, 0.0), DBL_MAX};
  int fallback = -1;
  Sphere fallbackSphere{Vec3(0.0, 0.0, 0.0), DBL_MAX};
  // In exact arithmetic some row always holds the remaining points; rounding can make each of them
  // fail by a little. The fallback then supplies the rejected candidate with the smallest recorded
  // violation.
  int k = bestCandidate(*this, kUpdate4, 14, p, s, &best, &fallback, &fallbackSphere);
  if (k < 0) {
    // The returned squared radius is still DBL_MAX, so the constructor treats this as a degenerate
    // sphere and moves on to the next point.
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

// A NaN or infinite coordinate would pass through the fits into the shape's size or place.
bool finitePoints(const KyMath::Vector3T<double>* points, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y) || !std::isfinite(points[i].z)) return false;
  return true;
}
}  // namespace

void KyBox::computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                     eSmallestEnclosingLockedAxes lockedAxes, bool fixedCenter) const {
  // Each refusal below returns before anything is written, so both the box and the transform keep
  // their old values.
  if (lockedAxes < kLockedAxesNone || lockedAxes > kLockedAxesAll) {
    LogDebug("KyBox::computeSmallestEnclosing: setting lockedAxes to %d is not allowed.\n", int(lockedAxes));
    return;
  }
  if (count == 0) {
    LogDebug("KyBox::computeSmallestEnclosing: insufficient number of points (%d) specified.\n", 0);
    return;
  }
  if (!finitePoints(points, count)) {
    LogDebug("KyBox::computeSmallestEnclosing: the points must be finite; nothing is fitted.\n");
    return;
  }
  double d[3];
  getDimensions(d);
  // The given transform supplies the starting frame. It stays the frame for locked axes and
  // supplies the centre when that is fixed; the old dimensions are replaced by the first fit.
  PrimitiveFit::OrientedBox box(*transform, d[0], d[1], d[2]);
  if (lockedAxes == kLockedAxesNone) {
    // The refinement only searches around the box it is handed, so the principal axes have to
    // provide a fitted start first.
    box.computeSmallestEnclosingPCA(points, count, fixedCenter);
    box.computeSmallestEnclosingIterative(points, count, kLockedAxesNone, fixedCenter);
  } else {
    PrimitiveFit::Point maxPoints[3], minPoints[3];
    // With locked axes the given frame must survive, so no principal axes are used. The fit has to
    // come before the refinement, which compares new boxes with the current extents. With all axes
    // locked this is the whole fit.
    box.computeExtents(points, count, fixedCenter, maxPoints, minPoints);
    if (lockedAxes != kLockedAxesAll) box.computeSmallestEnclosingIterative(points, count, lockedAxes, fixedCenter);
  }
  if (box.extents[0] < kMinimumExtent || box.extents[1] < kMinimumExtent || box.extents[2] < kMinimumExtent) {
    LogDebug("KyBox::computeSmallestEnclosing: computed box dimensions invalid. enforcing minimum dimensions.\n");
    // Points in a plane or on a line leave at least one extent at or near zero. Raising it keeps
    // the box solid, and the extents that are large enough stay as computed.
    for (double& e : box.extents) e = std::max(e, kMinimumExtent);
  }
  // The virtual form is const by its declaration, yet a fit resizes the shape.
  const_cast<KyBox*>(this)->setDimensions(box.extents[0], box.extents[1], box.extents[2]);
  *transform = box.transform;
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
  if (!finitePoints(points, count)) {
    LogDebug("KySphere::computeSmallestEnclosing: the points must be finite; nothing is fitted.\n");
    return;
  }
  PrimitiveFit::MinSphere::Result sphere{transform->getTranslation(), getRadius()};
  // With the centre fixed the radius is simply the distance to the farthest point, and no minimal
  // sphere is searched for.
  if (fixedCenter) {
    KyMath::Vector3T<double> farthest;
    sphere.radius = KyGeometryTools::computeMaxDistanceToOrigin(points, count, sphere.centre, &farthest);
    if (sphere.radius < kMinimumExtent) {
      LogDebug("KySphere::_computeSmallestEnclosingRadius: computed sphere radius invalid. enforcing minimum radius.\n");
      sphere.radius = kMinimumExtent;
    }
  } else {
    // The temporary object is used for its constructor alone, which does the whole fit and writes
    // into sphere. The last argument serves there as a squared distance for duplicates and as a
    // relative bound for degenerate determinants.
    PrimitiveFit::MinSphere(points, count, &sphere, kMinimumExtent);
    if (sphere.radius < kMinimumExtent) {
      LogDebug("KySphere::computeSmallestEnclosing: computed sphere radius invalid. enforcing minimum radius.\n");
      // A single point, or copies of one point, gives radius 0, which is raised to 1e-14 here.
      sphere.radius = kMinimumExtent;
    }
  }
  setRadius(sphere.radius);
  transform->setTranslation(sphere.centre);
}

namespace {
// The axial fits' common body: false when n = 0 (nothing fitted).
bool fitAxial(PrimitiveFit::OrientedAxialVolume* volume, const KyMath::Vector3T<double>* points, size_t count,
              bool lockAxis, bool fixedCenter) {
  // A locked axis allows just one fit in the given frame. Otherwise the principal axes give a
  // start and the refinement then turns it to reduce the volume.
  if (lockAxis) {
    PrimitiveFit::Point maxPoints[3], minPoints[3];
    volume->computeExtents(points, count, fixedCenter, maxPoints, minPoints);
  } else {
    volume->computeSmallestEnclosingPCA(points, count, fixedCenter);
    volume->computeSmallestEnclosingIterative(points, count, KyGeometry::kLockedAxesNone, fixedCenter);
  }
  // The return value tells whether a dimension had to be raised: false means both were large
  // enough as fitted, true makes the callers log the correction.
  if (volume->radius >= kMinimumExtent && volume->height >= kMinimumExtent) return false;
  volume->radius = std::max(volume->radius, kMinimumExtent);
  volume->height = std::max(volume->height, kMinimumExtent);
  return true;
}

// -1 frees the axis, 2 and 3 keep the given z; anything else is refused (false).
bool axialLock(KyGeometry::eSmallestEnclosingLockedAxes lockedAxes, bool* lockAxis) {
  if (lockedAxes == KyGeometry::kLockedAxesNone) *lockAxis = false;
  else if (lockedAxes == KyGeometry::kLockedAxisZ || lockedAxes == KyGeometry::kLockedAxesAll) *lockAxis = true;
  else return false;
  return true;
}
}  // namespace

void KyCapsule::computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                         eSmallestEnclosingLockedAxes lockedAxes, bool fixedCenter) const {
  bool lockAxis = false;
  if (!axialLock(lockedAxes, &lockAxis)) {
    LogDebug("KyCapsule::computeSmallestEnclosing: locking axis %d is not supported.\n", int(lockedAxes));
    return;
  }
  const_cast<KyCapsule*>(this)->computeSmallestEnclosing(points, count, transform, lockAxis, fixedCenter);
}

void KyCapsule::computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                         bool lockAxis, bool fixedCenter) {
  if (count == 0) {
    LogDebug("KyCapsule::computeSmallestEnclosing: insufficient number of points (%d) specified.\n", 0);
    return;
  }
  if (!finitePoints(points, count)) {
    LogDebug("KyCapsule::computeSmallestEnclosing: the points must be finite; nothing is fitted.\n");
    return;
  }
  // The capsule's length is the distance between the centres of its end spheres, and the fit
  // carries it as height; setLength below takes the same measure back.
  PrimitiveFit::OrientedCapsule capsule(*transform, getLength(), getRadius());
  if (fitAxial(&capsule, points, count, lockAxis, fixedCenter))
    LogDebug("KyCapsule::computeSmallestEnclosing: computed capsule dimensions invalid. enforcing minimum "
             "dimensions.\n");
  setRadius(capsule.radius);
  setLength(capsule.height);
  *transform = capsule.transform;
}

void KyCapsule::computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                         bool lockAxis, bool fixedCenter) {
  computeSmallestEnclosing(points.data(), points.size(), transform, lockAxis, fixedCenter);
}

void KyCylinder::computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                          eSmallestEnclosingLockedAxes lockedAxes, bool fixedCenter) const {
  bool lockAxis = false;
  if (!axialLock(lockedAxes, &lockAxis)) {
    LogDebug("KyCylinder::computeSmallestEnclosing: locking axis %d is not supported.\n", int(lockedAxes));
    return;
  }
  const_cast<KyCylinder*>(this)->computeSmallestEnclosing(points, count, transform, lockAxis, fixedCenter);
}

void KyCylinder::computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                          bool lockAxis, bool fixedCenter) {
  if (count == 0) {
    LogDebug("KyCylinder::computeSmallestEnclosing: insufficient number of points (%d) specified.\n", 0);
    return;
  }
  if (!finitePoints(points, count)) {
    LogDebug("KyCylinder::computeSmallestEnclosing: the points must be finite; nothing is fitted.\n");
    return;
  }
  PrimitiveFit::OrientedCylinder cylinder(*transform, getHeight(), getRadius());
  if (fitAxial(&cylinder, points, count, lockAxis, fixedCenter))
    LogDebug("KyCylinder::computeSmallestEnclosing: computed cylinder dimensions invalid. enforcing minimum "
             "dimensions.\n");
  setRadius(cylinder.radius);
  setHeight(cylinder.height);
  *transform = cylinder.transform;
}

void KyCylinder::computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                          bool lockAxis, bool fixedCenter) {
  computeSmallestEnclosing(points.data(), points.size(), transform, lockAxis, fixedCenter);
}

}  // namespace Ky

namespace Ky {
namespace PrimitiveFit {

namespace {
const double kPi = 3.141592653589793;
const double kTiny = 1e-14;

void clearExtremal(Point maxPoints[3], Point minPoints[3]) {
  for (int k = 0; k < 3; ++k) maxPoints[k] = minPoints[k] = Point(0.0, 0.0, 0.0);
}

// Covariance from zero and its sorted eigenvectors; false when the decomposition failed.
bool principalAxes(const Point* points, size_t count, double vectors[3][3], double values[3]) {
  double covariance[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  Point mean;
  KyGeometryTools::generateCovarianceMatrix(points, count, covariance, &mean);
  return KyGeometryTools::computeSortedEigenvectors(covariance, vectors, values);
}

// Eigenvectors are stored by column, so the first index is the world coordinate and the second
// selects the vector.
Point column(const double vectors[3][3], int k) { return Point(vectors[0][k], vectors[1][k], vectors[2][k]); }

// The ending of every principal-axes start: an unusable frame falls back to the identity, and the
// extents are always fitted.
void finishPCA(OrientedVolume* volume, const char* invalidMessage, const Point* points, size_t count,
               bool fixedCenter) {
  if (!volume->transform.isValid()) {
    LogDebug("%s", invalidMessage);
    volume->transform = KyTransform::kIdentity;
  }
  Point maxPoints[3], minPoints[3];
  volume->computeExtents(points, count, fixedCenter, maxPoints, minPoints);
}
}  // namespace

// Do-nothing defaults for the steps that a shape does not need. OrientedCylinder, for example, is
// the shape here that gives centerAxis a body.
void OrientedVolume::centerAxis(const Point*, size_t) {}
void OrientedVolume::computeExtents(const Point*, size_t, bool, Point[3], Point[3]) {}
void OrientedVolume::computeSmallestEnclosingPCA(const Point*, size_t, bool) {}
void OrientedVolume::computeSmallestEnclosingIterative(const Point*, size_t, KyGeometry::eSmallestEnclosingLockedAxes,
                                                       bool) {}
Point OrientedVolume::computeRotationAxis(const Point[3], const Point[3], double*) const { return Point(); }

void OrientedVolume::setAxis(int k, const Point& a) {
  // The transform keeps four doubles per axis, so axis 2 starts at element 8. The fourth double of
  // the group is left alone, as is the translation.
  double* c = transform.data() + 4 * k;
  c[0] = a.x;
  c[1] = a.y;
  c[2] = a.z;
}

// Turns the three axes about w and leaves the centre and the dimensions as they were. The
// dimensions no longer fit afterwards, so computeExtents has to follow before a volume or surface
// is read.
void OrientedVolume::rotate(const Point& w, double angle) {
  const KyMath::QuaternionT<double> q(w, angle);
  for (int k = 0; k < 3; ++k) setAxis(k, q.rotate(axis(k)));
}

void OrientedVolume::scanAxis(int k, const Point* points, size_t count, Point maxPoints[3],
                              Point minPoints[3]) const {
  double hi, lo;
  KyGeometryTools::computeExtremalVertices(points, count, axis(k), &maxPoints[k], &minPoints[k], &hi, &lo);
}

// --- box ---

void OrientedBox::computeExtents(const Point* points, size_t count, bool fixedCenter, Point maxPoints[3],
                                 Point minPoints[3]) {
  // The projections hi and lo are measured from the world origin, not from the box centre, so the
  // centre has to be projected as well before they can be compared.
  const Point ctr = transform.getTranslation();
  Point center(0.0, 0.0, 0.0);
  for (int k = 0; k < 3; ++k) {
    const Point a = axis(k);
    double hi, lo;
    KyGeometryTools::computeExtremalVertices(points, count, a, &maxPoints[k], &minPoints[k], &hi, &lo);
    if (fixedCenter) {
      const double t = ctr.dot(a);
      // A box with a fixed centre must reach its farther side in both directions. With lo = 1, hi
      // = 4 and the centre at 2, the extent is 2 * max(2, 1) = 4; a free box would have extent 3
      // and its middle at 2.5.
      extents[k] = 2.0 * std::fmax(std::fabs(hi - t), std::fabs(lo - t));
    } else {
      extents[k] = std::fabs(hi - lo);
      center += a * (lo + 0.5 * extents[k]);
    }
  }
  // The middles along the three axes add up to the new centre only because the axes are
  // orthonormal, and only once all three are summed.
  if (!fixedCenter) transform.setTranslation(center);
}

void OrientedBox::computeSmallestEnclosingPCA(const Point* points, size_t count, bool fixedCenter) {
  double vectors[3][3], values[3];
  if (!principalAxes(points, count, vectors, values)) {
    LogDebug("OrientedBox::computeSmallestEnclosingPCA: could not perform eigenvector decomposition of covariance "
             "matrix.\n");
    Point maxPoints[3], minPoints[3];
    computeExtents(points, count, fixedCenter, maxPoints, minPoints);
    return;
  }
  // Keep the frame close to the world axes: the eigenvector best aligned with some world axis
  // takes that axis' place, the next one the following axis.
  double best = -DBL_MAX;
  int bi = 0, be = 0;
  for (int i = 0; i < 3; ++i)
    for (int e = 0; e < 3; ++e) {
      // The sign is ignored, since an eigenvector and its opposite describe the same axis. In the
      // indices kept, bi is a world axis and be an eigenvector.
      const double c = std::fabs(vectors[i][e]);
      if (c > best) {
        best = c;
        bi = i;
        be = e;
      }
    }
  setAxis(bi, column(vectors, be));
  // If vectors[1][2] is the largest entry, box axis 1 takes eigenvector 2. Box axis 2 then takes
  // the better aligned of eigenvectors 0 and 1, and box axis 0 is the cross product of axes 1 and
  // 2.
  const int i1 = (bi + 1) % 3, e1 = (be + 1) % 3, e2 = (be + 2) % 3;
  setAxis(i1, std::fabs(vectors[i1][e1]) > std::fabs(vectors[i1][e2]) ? column(vectors, e1) : column(vectors, e2));
  // Using the cross product and not the last eigenvector keeps the frame right-handed whatever
  // signs the decomposition returned.
  setAxis((i1 + 1) % 3, axis(bi).cross(axis(i1)));
  finishPCA(this, "OrientedBox::computeSmallestEnclosingPCA: computed transformation matrix is invalid. Falling back "
                  "to identity.\n",
            points, count, fixedCenter);
}

Point OrientedBox::computeRotationAxis(const Point minPoints[3], const Point maxPoints[3], double* length) const {
  // Each extremal point pushes its face outwards with the surface area's derivative by that edge.
  const double a[3] = {extents[1] + extents[2], extents[0] + extents[2], extents[0] + extents[1]};
  const Point ctr = transform.getTranslation();
  Point w(0.0, 0.0, 0.0);
  for (int k = 0; k < 3; ++k) {
    const Point f = axis(k) * a[k];
    w += f.cross(maxPoints[k] - ctr);
    w += (-f).cross(minPoints[k] - ctr);
  }
  *length = std::sqrt(w.dot(w));
  // The direction is scaled to unit length only when its length is usable. Callers must look at
  // *length first, because a balanced box returns a vector near zero that is no axis to turn
  // about.
  return *length > kTiny ? w * (1.0 / *length) : w;
}

// --- cylinder ---

double OrientedCylinder::getVolume() const { return kPi * radius * radius * height; }

void OrientedCylinder::computeExtents(const Point* points, size_t count, bool fixedCenter, Point maxPoints[3],
                                      Point minPoints[3]) {
  if (fixedCenter) {
    const Point ctr = transform.getTranslation();
    const Point z = axis(2);
    double hi, lo;
    // With a fixed centre only the z pair of extremal points is filled. A caller that needs the x
    // and y pairs has to scan for them itself, as the refinement does.
    KyGeometryTools::computeExtremalVertices(points, count, z, &maxPoints[2], &minPoints[2], &hi, &lo);
    const double t = ctr.dot(z);
    height = 2.0 * std::fmax(std::fabs(hi - t), std::fabs(lo - t));
    Point far, foot;
    radius = KyGeometryTools::computeMaxDistanceToLine(points, count, ctr, z, &far, &foot);
    return;
  }
  double half[2], middle[3];
  for (int k = 0; k < 3; ++k) {
    double hi, lo;
    KyGeometryTools::computeExtremalVertices(points, count, axis(k), &maxPoints[k], &minPoints[k], &hi, &lo);
    const double width = std::fabs(hi - lo);
    if (k < 2) half[k] = 0.5 * width;
    else height = width;
    middle[k] = lo + 0.5 * width;
  }
  transform.setTranslation(axis(0) * middle[0] + axis(1) * middle[1] + axis(2) * middle[2]);
  // Half the larger width is only a lower bound for the radius: for corners at (1,1), (1,-1),
  // (-1,1) and (-1,-1) it gives 1, while the corners are about 1.414 from the axis. centerAxis
  // turns it into a radius that encloses the points.
  radius = std::fmax(half[0], half[1]);
  // Has to come last, because centerAxis starts from the translation and the radius set just
  // above.
  centerAxis(points, count);
}

void OrientedCylinder::centerAxis(const Point* points, size_t count) {
  // Walk the axis towards the farthest point until the points fit the radius of the box hull,
  // halving the step whenever a move made things worse.
  const double r0 = radius;
  const Point z = axis(2);
  double best = DBL_MAX, step = 0.5;
  Point ctr = transform.getTranslation(), saved = ctr;
  for (int pass = 0; pass < 35; ++pass) {
    Point far, foot;
    const double r = KyGeometryTools::computeMaxDistanceToLine(points, count, ctr, z, &far, &foot);
    const double e = r - r0;
    // Leaving here also protects the division below: past this line r exceeds r0 by at least
    // kTiny, so it cannot be zero.
    if (e < kTiny) break;
    if (e <= best) {
      saved = ctr;
      // The vector far - foot has length r and is perpendicular to the axis, so the move is e *
      // step long and does not disturb the height. With r = 3, r0 = 2 and step 0.5, the axis moves
      // 0.5 towards the farthest point.
      ctr += (far - foot) * (e * step / r);
      if (e < best) step = 0.5;
      best = e;
    } else {
      // Returns to the last position that was no worse and tries a shorter move from there. The
      // step goes back to 0.5 as soon as a move improves the fit.
      ctr = saved;
      step *= 0.5;
    }
  }
  Point far, foot;
  // The last pass may have moved the axis without measuring the result, so it is measured here and
  // undone if it was worse.
  if (KyGeometryTools::computeMaxDistanceToLine(points, count, ctr, z, &far, &foot) - r0 > best) ctr = saved;
  // Taken anew from the final axis, so the radius reaches the farthest point even when the walk
  // never got down to r0.
  radius = KyGeometryTools::computeMaxDistanceToLine(points, count, ctr, z, &far, &foot);
  transform.setTranslation(ctr);
}

void OrientedCylinder::computeSmallestEnclosingPCA(const Point* points, size_t count, bool fixedCenter) {
  double vectors[3][3], values[3];
  if (!principalAxes(points, count, vectors, values)) {
    LogDebug("OrientedCylinder::computeSmallestEnclosingPCA: could not perform eigenvector decomposition of "
             "covariance matrix.\n");
    Point maxPoints[3], minPoints[3];
    computeExtents(points, count, fixedCenter, maxPoints, minPoints);
    return;
  }
  // The axis is the principal direction set apart from the other two: a rod's longest, a disc's
  // shortest.
  const double d01 = std::fabs(values[0] - values[1]), d02 = std::fabs(values[0] - values[2]),
               d12 = std::fabs(values[1] - values[2]);
  int a;
  // Picks the direction left over once the two closest values are paired. Values 9, 1, 1 give
  // differences 8, 8, 0 and choose 0, the rod; values 9, 9, 1 give 0, 8, 8 and choose 2, the disc.
  if (d02 > d01) a = d12 > d01 ? 2 : 0;
  else a = d12 > d02 ? 1 : 0;
  setAxis(2, column(vectors, a));
  setAxis(0, column(vectors, (a + 1) % 3));
  setAxis(1, axis(2).cross(axis(0)));
  finishPCA(this, "OrientedCylinder::computeSmallestEnclosingPCA: computed transformation matrix is invalid. Falling "
                  "back to identity.\n",
            points, count, fixedCenter);
}

Point OrientedCylinder::computeRotationAxis(const Point minPoints[3], const Point maxPoints[3],
                                            double* length) const {
  const Point ctr = transform.getTranslation(), z = axis(2);
  Point w(0.0, 0.0, 0.0);
  for (int i = 0; i < 3; ++i) {
    const Point* ends[2] = {&minPoints[i], &maxPoints[i]};
    for (const Point* p : ends) {
      const Point l = *p - ctr;
      const Point f = l - z * l.dot(z);
      // Only the radial part f pushes, so a point on the axis or at the height of the centre adds
      // nothing. With z along the third axis, l = (2,0,3) gives f = (2,0,0) and adds (0,-6,0).
      // Each term is perpendicular to z, so the turn tilts the cylinder and never spins it.
      w += f.cross(l);
    }
  }
  *length = std::sqrt(w.dot(w));
  return *length > kTiny ? w * (1.0 / *length) : w;
}

// --- capsule ---

double OrientedCapsule::getVolume() const { return (4.0 / 3.0 * radius + height) * kPi * radius * radius; }

void OrientedCapsule::computeExtents(const Point* points, size_t count, bool fixedCenter, Point[3], Point[3]) {
  // A free capsule has its axis run through the mean of the points. The fit later shifts the
  // centre along that axis only, never sideways.
  const Point ctr = fixedCenter ? transform.getTranslation() : KyGeometryTools::computeMean(points, count);
  const Point x = axis(0), y = axis(1), z = axis(2);
  Point far, foot;
  const double r = KyGeometryTools::computeMaxDistanceToLine(points, count, ctr, z, &far, &foot);
  // Each point bounds where the end spheres' centres may sit; the farthest from the axis pins both.
  double hi = -DBL_MAX, lo = DBL_MAX;
  for (size_t i = 0; i < count; ++i) {
    const Point d = points[i] - ctr;
    const double t = d.dot(z), dx = d.dot(x), dy = d.dot(y);
    // A sphere of radius r centred on the axis reaches the point if its centre is within s of t.
    // With r = 5 and a point 3 off the axis at t = 10, s is 4, so the upper centre must be at 6 or
    // above. The absolute value keeps rounding from putting a negative number under the root.
    const double s = std::sqrt(std::fabs(r * r - (dx * dx + dy * dy)));
    hi = std::fmax(hi, t - s);
    lo = std::fmin(lo, t + s);
  }
  radius = r;
  if (fixedCenter) {
    // Here hi and lo are measured from the centre itself, so the larger magnitude, doubled, gives
    // a length that covers both ends symmetrically.
    height = 2.0 * std::fmax(std::fabs(hi), std::fabs(lo));
  } else {
    transform.setTranslation(ctr + z * (0.5 * (hi + lo)));
    // Not negative, apart from rounding: the point farthest from the axis has s = 0, so hi is at
    // least its t and lo at most.
    height = hi - lo;
  }
}

void OrientedCapsule::computeSmallestEnclosingPCA(const Point* points, size_t count, bool fixedCenter) {
  double vectors[3][3], values[3];
  if (!principalAxes(points, count, vectors, values)) {
    LogDebug("OrientedCapsule::computeSmallestEnclosingPCA: could not perform eigenvector decomposition of "
             "covariance matrix.\n");
    Point maxPoints[3], minPoints[3];
    computeExtents(points, count, fixedCenter, maxPoints, minPoints);
    return;
  }
  setAxis(2, column(vectors, 0));
  setAxis(0, column(vectors, 1));
  setAxis(1, axis(2).cross(axis(0)));
  finishPCA(this, "OrientedCapsule::computeSmallestEnclosingPCA: computed transformation matrix is invalid. Falling "
                  "back to identity.\n",
            points, count, fixedCenter);
}

Point OrientedCapsule::computeRotationAxis(const Point minPoints[3], const Point maxPoints[3],
                                           double* length) const {
  const Point ctr = transform.getTranslation(), z = axis(2);
  const Point a = ctr - z * height, b = ctr + z * height;
  Point w(0.0, 0.0, 0.0);
  for (int i = 0; i < 3; ++i) {
    const Point* ends[2] = {&minPoints[i], &maxPoints[i]};
    for (const Point* p : ends) {
      Point q;
      KyGeometryTools::computeDistanceToLineSegment(*p, a, b, &q);
      // The push runs from the nearest point of the segment a-b to the extremal point. A point on
      // the segment pushes nowhere and adds nothing.
      w += (*p - q).cross(*p - ctr);
    }
  }
  *length = std::sqrt(w.dot(w));
  return *length > kTiny ? w * (1.0 / *length) : w;
}

// --- refinement ---

void OrientedAxialVolume::computeSmallestEnclosingIterative(const Point* points, size_t count,
                                                            KyGeometry::eSmallestEnclosingLockedAxes lockedAxes,
                                                            bool fixedCenter) {
  if (lockedAxes != KyGeometry::kLockedAxesNone) {
    LogDebug("OrientedAxialVolume::computeSmallestEnclosingIterative: locking axes is not supported.\n");
    return;
  }
  // The volume has to be fitted already, since its size is the mark that each turn is compared
  // with.
  double bestV = getVolume();
  // A volume this small can hardly shrink further, so the fit stays as it is and fitAxial raises
  // the dimensions where needed.
  if (bestV < kTiny) return;
  Point maxPoints[3], minPoints[3];
  // The principal-axes start keeps its extremal points to itself, so the first turn needs them
  // collected again in the current frame.
  for (int k = 0; k < 3; ++k) scanAxis(k, points, count, maxPoints, minPoints);
  KyTransform bestTransform = transform;
  double bestHeight = height, bestRadius = radius;
  // Follow the torque of the extremal points; the volume keeps turning from where it is, and the
  // smallest volume met wins.
  for (int step = 0; step < 35; ++step) {
    double length;
    const Point w = computeRotationAxis(minPoints, maxPoints, &length);
    // No torque is left, so further turns would have no direction to follow.
    if (length < kTiny) break;
    // w is the sum of F x l, the reverse of the torque the extremal points exert, so the volume
    // turns against it; turning with it would only ever grow the volume.
    rotate(w, -0.1 * length);
    computeExtents(points, count, fixedCenter, maxPoints, minPoints);
    // The cylinder's refit with a fixed centre renews only the z pair, so the other two pairs are
    // scanned again in the turned frame.
    if (fixedCenter) {
      scanAxis(0, points, count, maxPoints, minPoints);
      scanAxis(1, points, count, maxPoints, minPoints);
    }
    const double v = getVolume();
    if (v < bestV) {
      bestV = v;
      bestTransform = transform;
      bestHeight = height;
      bestRadius = radius;
    }
  }
  // The last turn may have made the volume larger. Transform, height and radius go back together,
  // as they fit the points only as a set, and the result is never larger than the start.
  transform = bestTransform;
  height = bestHeight;
  radius = bestRadius;
}

namespace {
// The box turned by angle about w from base, refitted; returns its half surface.
// The axis turned about is kept exactly, so a box locked about an axis never moves it.
double refitTurned(const OrientedBox& base, int a, double angle, const Point* points, size_t count,
                   bool fixedCenter, OrientedBox* trial, Point maxPoints[3], Point minPoints[3]) {
  *trial = base;
  // Each trial starts from base, so angle is counted from there and rounding from earlier trials
  // does not build up.
  trial->rotate(base.axis(a), angle);
  trial->setAxis(a, base.axis(a));
  clearExtremal(maxPoints, minPoints);
  trial->computeExtents(points, count, fixedCenter, maxPoints, minPoints);
  return trial->getHalfSurface();
}
}  // namespace

void OrientedBox::computeSmallestEnclosingIterative(const Point* points, size_t count,
                                                    KyGeometry::eSmallestEnclosingLockedAxes lockedAxes,
                                                    bool fixedCenter) {
  if (lockedAxes >= KyGeometry::kLockedAxesAll) {
    LogDebug("OrientedBox::computeSmallestEnclosingIterative: locking all axes is not supported.\n");
    return;
  }
  // A flat or empty box is left as fitted; KyBox then raises its small extents.
  if (getVolume() < kTiny) return;
  const bool locked = lockedAxes >= KyGeometry::kLockedAxisX;
  double bestS = getHalfSurface();
  Point maxPoints[3], minPoints[3];
  for (int k = 0; k < 3; ++k) scanAxis(k, points, count, maxPoints, minPoints);
  OrientedBox trial = *this, best = *this;
  double prevS = bestS, angle = -0.1;
  Point w(0.0, 0.0, 0.0);

  // Phase one: turn by the surface's torque with a step that shrinks whenever the surface grew.
  for (int step = 0; step < 35; ++step) {
    if (locked) {
      // A locked axis is read from this box, which stays unchanged until the end, so each turn
      // uses the same exact direction. The lock value serves directly as the axis index.
      w = axis(lockedAxes);
    } else {
      double length;
      w = trial.computeRotationAxis(minPoints, maxPoints, &length);
      // A balanced box offers no direction, yet it need not be the smallest one. A full-sized turn
      // about a random direction gets the search moving again.
      if (length < kTiny) {
        angle = -0.1;
        w = randomUnitDirection();
      }
    }
    trial.rotate(w, angle);
    if (locked) trial.setAxis(lockedAxes, w);  // exactly, not as rounded by the turn
    trial.computeExtents(points, count, fixedCenter, maxPoints, minPoints);
    const double s = trial.getHalfSurface();
    if (s < bestS) {
      best = trial;
      bestS = s;
    }
    // The comparison is with the previous step, not with the best box. After one growth the turn
    // goes from 0.1 to about 0.067 radians, and it does not recover until a balanced box resets
    // it.
    if (s > prevS) angle *= 0.6666666666666666;
    prevS = s;
  }

  // Phase two: about each box axis, sample a half turn, then narrow the best bracket by section.
  const double kSample = kPi / 10.0;
  OrientedBox base = best;
  for (int a = 0; a < 3; ++a) {
    if (locked && a != lockedAxes) continue;
    int iBest = 0;
    for (int i = 0; i < 5; ++i) {
      const double s = refitTurned(base, a, i * kSample, points, count, fixedCenter, &trial, maxPoints, minPoints);
      if (s < bestS) {
        best = trial;
        bestS = s;
        iBest = i;
      }
    }
    // The neighbours of the best sample enclose the search: iBest = 1 gives 0 to 36 degrees. If no
    // sample beat the best box, iBest is 0 and the range is 18 degrees to either side.
    double lo = (iBest - 1) * kSample, hi = (iBest + 1) * kSample;
    // No refit is needed for f1: bestS belongs either to the sample just chosen or to base itself
    // at angle 0.
    double x1 = iBest * kSample, f1 = bestS;
    // The offset is 0.32 * kSample, so x2 lies 0.32 of the way from x1 to hi, the same division as
    // in the loop.
    double x2 = x1 + 0.10053096491487339;
    double f2 = refitTurned(base, a, x2, points, count, fixedCenter, &trial, maxPoints, minPoints);
    // Each pass cuts one end off the range and reuses one known surface, so it costs a single
    // refit. It ends once the range is 0.05 radians or less, or after 15 refits.
    for (int evaluations = 0; std::fabs(hi - lo) > 0.05 && evaluations < 15; ++evaluations) {
      if (f1 > f2) {
        // The surface is lower at x2, so the part below x1 is dropped and the old x2 becomes the
        // new x1. The other branch mirrors this at the upper end.
        lo = x1;
        x1 = x2;
        f1 = f2;
        x2 = 0.32 * hi + 0.68 * x1;
        f2 = refitTurned(base, a, x2, points, count, fixedCenter, &trial, maxPoints, minPoints);
      } else {
        hi = x2;
        x2 = x1;
        f2 = f1;
        x1 = 0.32 * lo + 0.68 * x2;
        f1 = refitTurned(base, a, x1, points, count, fixedCenter, &trial, maxPoints, minPoints);
      }
    }
    const double finalAngle = f2 > f1 ? x1 : x2;
    // trial holds whichever angle was evaluated last, which need not be the better one, so the
    // chosen angle is fitted once more before it is compared.
    const double s = refitTurned(base, a, finalAngle, points, count, fixedCenter, &trial, maxPoints, minPoints);
    if (s < bestS) {
      best = trial;
      bestS = s;
      base = trial;
    } else {
      // The next axis starts from the best box so far, which may come from the samples above. This
      // keeps base and bestS in step, as f1 relies on.
      base = best;
    }
  }
  // Only the best box is copied back, and it started as this one, so the half surface never ends
  // up larger than it was.
  transform = best.transform;
  for (int k = 0; k < 3; ++k) extents[k] = best.extents[k];
}

Point randomUnitDirection() {
  // Drawn in separate statements because the order in which function arguments are evaluated is
  // not fixed; this way the same generator state gives the same direction with any compiler.
  const double x = KyRandomSym(1.0);
  const double y = KyRandomSym(1.0);
  const double z = KyRandomSym(1.0);
  Point d(x, y, z);
  d.normalize();
  return d;
}

}  // namespace PrimitiveFit
}  // namespace Ky
