// Fitting the primitive shapes to point sets: the fits themselves come with the geometry tools;
// until then each shape answers as the base does.
#include "KyPrimitiveFitDetail.h"

#include <cfloat>
#include <cmath>

#include "Ky/KyBox.h"
#include "Ky/KyCapsule.h"
#include "Ky/KyCylinder.h"
#include "Ky/KyGeometryTools.h"
#include "Ky/KyRandomNumberGenerator.h"
#include "Ky/KySphere.h"
#include "KyMath/QuaternionT.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {
void notImplemented() { LogDebug("KyGeometry::computeSmallestEnclosing: not implemented.\n"); }
}  // namespace

void KyBox::computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*,
                                     eSmallestEnclosingLockedAxes, bool) const {
  notImplemented();
}

void KySphere::computeSmallestEnclosing(const KyMath::Vector3T<double>*, size_t, KyTransform*,
                                        eSmallestEnclosingLockedAxes, bool) const {
  notImplemented();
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

void OrientedVolume::centerAxis(const Point*, size_t) {}
void OrientedVolume::computeExtents(const Point*, size_t, bool, Point[3], Point[3]) {}
void OrientedVolume::computeSmallestEnclosingPCA(const Point*, size_t, bool) {}
void OrientedVolume::computeSmallestEnclosingIterative(const Point*, size_t, KyGeometry::eSmallestEnclosingLockedAxes,
                                                       bool) {}
Point OrientedVolume::computeRotationAxis(const Point[3], const Point[3], double*) const { return Point(); }

void OrientedVolume::setAxis(int k, const Point& a) {
  double* c = transform.data() + 4 * k;
  c[0] = a.x;
  c[1] = a.y;
  c[2] = a.z;
}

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
  const Point ctr = transform.getTranslation();
  Point center(0.0, 0.0, 0.0);
  for (int k = 0; k < 3; ++k) {
    const Point a = axis(k);
    double hi, lo;
    KyGeometryTools::computeExtremalVertices(points, count, a, &maxPoints[k], &minPoints[k], &hi, &lo);
    if (fixedCenter) {
      const double t = ctr.dot(a);
      extents[k] = 2.0 * std::fmax(std::fabs(hi - t), std::fabs(lo - t));
    } else {
      extents[k] = std::fabs(hi - lo);
      center += a * (lo + 0.5 * extents[k]);
    }
  }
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
      const double c = std::fabs(vectors[i][e]);
      if (c > best) {
        best = c;
        bi = i;
        be = e;
      }
    }
  setAxis(bi, column(vectors, be));
  const int i1 = (bi + 1) % 3, e1 = (be + 1) % 3, e2 = (be + 2) % 3;
  setAxis(i1, std::fabs(vectors[i1][e1]) > std::fabs(vectors[i1][e2]) ? column(vectors, e1) : column(vectors, e2));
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
  radius = std::fmax(half[0], half[1]);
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
    if (e < kTiny) break;
    if (e <= best) {
      saved = ctr;
      ctr += (far - foot) * (e * step / r);
      if (e < best) step = 0.5;
      best = e;
    } else {
      ctr = saved;
      step *= 0.5;
    }
  }
  Point far, foot;
  if (KyGeometryTools::computeMaxDistanceToLine(points, count, ctr, z, &far, &foot) - r0 > best) ctr = saved;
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
      w += f.cross(l);
    }
  }
  *length = std::sqrt(w.dot(w));
  return *length > kTiny ? w * (1.0 / *length) : w;
}

// --- capsule ---

double OrientedCapsule::getVolume() const { return (4.0 / 3.0 * radius + height) * kPi * radius * radius; }

void OrientedCapsule::computeExtents(const Point* points, size_t count, bool fixedCenter, Point[3], Point[3]) {
  const Point ctr = fixedCenter ? transform.getTranslation() : KyGeometryTools::computeMean(points, count);
  const Point x = axis(0), y = axis(1), z = axis(2);
  Point far, foot;
  const double r = KyGeometryTools::computeMaxDistanceToLine(points, count, ctr, z, &far, &foot);
  // Each point bounds where the end spheres' centres may sit; the farthest from the axis pins both.
  double hi = -DBL_MAX, lo = DBL_MAX;
  for (size_t i = 0; i < count; ++i) {
    const Point d = points[i] - ctr;
    const double t = d.dot(z), dx = d.dot(x), dy = d.dot(y);
    const double s = std::sqrt(std::fabs(r * r - (dx * dx + dy * dy)));
    hi = std::fmax(hi, t - s);
    lo = std::fmin(lo, t + s);
  }
  radius = r;
  if (fixedCenter) {
    height = 2.0 * std::fmax(std::fabs(hi), std::fabs(lo));
  } else {
    transform.setTranslation(ctr + z * (0.5 * (hi + lo)));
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
  double bestV = getVolume();
  if (bestV < kTiny) return;
  Point maxPoints[3], minPoints[3];
  for (int k = 0; k < 3; ++k) scanAxis(k, points, count, maxPoints, minPoints);
  KyTransform bestTransform = transform;
  double bestHeight = height, bestRadius = radius;
  // Follow the torque of the extremal points; the volume keeps turning from where it is, and the
  // smallest volume met wins.
  for (int step = 0; step < 35; ++step) {
    double length;
    const Point w = computeRotationAxis(minPoints, maxPoints, &length);
    if (length < kTiny) break;
    // w is the sum of F x l, the reverse of the torque the extremal points exert, so the volume
    // turns against it; turning with it would only ever grow the volume.
    rotate(w, -0.1 * length);
    computeExtents(points, count, fixedCenter, maxPoints, minPoints);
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
      w = axis(lockedAxes);
    } else {
      double length;
      w = trial.computeRotationAxis(minPoints, maxPoints, &length);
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
    double lo = (iBest - 1) * kSample, hi = (iBest + 1) * kSample;
    double x1 = iBest * kSample, f1 = bestS;
    double x2 = x1 + 0.10053096491487339;
    double f2 = refitTurned(base, a, x2, points, count, fixedCenter, &trial, maxPoints, minPoints);
    for (int evaluations = 0; std::fabs(hi - lo) > 0.05 && evaluations < 15; ++evaluations) {
      if (f1 > f2) {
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
    const double s = refitTurned(base, a, finalAngle, points, count, fixedCenter, &trial, maxPoints, minPoints);
    if (s < bestS) {
      best = trial;
      bestS = s;
      base = trial;
    } else {
      base = best;
    }
  }
  transform = best.transform;
  for (int k = 0; k < 3; ++k) extents[k] = best.extents[k];
}

Point randomUnitDirection() {
  const double x = KyRandomSym(1.0);
  const double y = KyRandomSym(1.0);
  const double z = KyRandomSym(1.0);
  Point d(x, y, z);
  d.normalize();
  return d;
}

}  // namespace PrimitiveFit
}  // namespace Ky
