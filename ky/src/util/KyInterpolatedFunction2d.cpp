/*
 * Interpolates a value over scattered samples in the plane. Samples are collected with add, build
 * turns them into a triangulation, and get then blends the values at the corners of the triangle
 * found for a point. Once built, the table accepts no more samples. The triangulation works in
 * coordinates relative to m_origin, so queries are shifted the same way.
 */
#include "Ky/util/KyInterpolatedFunction2d.h"

#include <algorithm>
#include <limits>

#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {
constexpr double kLargest = std::numeric_limits<double>::max();

// Either bound may be the larger one.
inline bool between(double v, double a, double b) { return a <= b ? (v >= a && v <= b) : (v >= b && v <= a); }
// Into the interval of the two bounds, whichever is the larger.
inline double clampTo(double v, double a, double b) { return std::max(std::min(v, std::max(a, b)), std::min(a, b)); }
}  // namespace

// The default domain takes in each finite coordinate; infinities and NaN still fall outside.
KyInterpolatedFunction2d::KyInterpolatedFunction2d() : KyInterpolatedFunction2d(-kLargest, kLargest, -kLargest, kLargest) {}

KyInterpolatedFunction2d::KyInterpolatedFunction2d(double xmin, double xmax, double ymin, double ymax)
    : m_xmin(xmin), m_xmax(xmax), m_ymin(ymin), m_ymax(ymax), m_triangulation(new KyDelaunayTriangulation2d) {}

KyInterpolatedFunction2d::KyInterpolatedFunction2d(const KyInterpolatedFunction2d& other)
    : m_xmin(other.m_xmin),
      m_xmax(other.m_xmax),
      m_ymin(other.m_ymin),
      m_ymax(other.m_ymax),
      m_points(other.m_points),
      m_values(other.m_values),
      m_triangulation(new KyDelaunayTriangulation2d) {
  // The triangulation is owned through a raw pointer, so a copy gets its own and rebuilds it from
  // the copied samples.
  if (other.m_built) build();
}

KyInterpolatedFunction2d& KyInterpolatedFunction2d::operator=(const KyInterpolatedFunction2d& other) {
  if (this == &other) return *this;
  delete m_triangulation;
  m_triangulation = new KyDelaunayTriangulation2d;
  // Has to be reset before build below, which returns early on a table marked as built.
  m_built = false;
  m_xmin = other.m_xmin;
  m_xmax = other.m_xmax;
  m_ymin = other.m_ymin;
  m_ymax = other.m_ymax;
  m_points = other.m_points;
  m_values = other.m_values;
  if (other.m_built) build();
  return *this;
}

KyInterpolatedFunction2d::~KyInterpolatedFunction2d() { delete m_triangulation; }

bool KyInterpolatedFunction2d::inDomain(double x, double y) const {
  return between(x, m_xmin, m_xmax) && between(y, m_ymin, m_ymax);
}

void KyInterpolatedFunction2d::add(double x, double y, double value) {
  if (m_built) {
    LogDebug("KyInterpolatedFunction2d::add: table already built. Added data will not be considered.\n");
    return;
  }
  if (!inDomain(x, y)) {
    LogDebug("KyInterpolatedFunction2d::add: coordinates out of range.\n");
    return;
  }
  m_points.push_back(KyMath::Vector2T<double>(x, y));
  m_values.push_back(value);
}

bool KyInterpolatedFunction2d::build() {
  if (m_built) {
    LogDebug("KyInterpolatedFunction2d::build: table already built.\n");
    return true;
  }
  // Fewer than three samples make no triangle: refuse before qhull sees them.
  if (m_points.size() < 3) {
    LogDebug("KyInterpolatedFunction2d::build: at least 3 samples are needed to build the table.\n");
    return false;
  }
  double lower[2] = {m_points[0].x, m_points[0].y};
  double upper[2] = {lower[0], lower[1]};
  for (const KyMath::Vector2T<double>& p : m_points) {
    lower[0] = std::min(lower[0], p.x);
    upper[0] = std::max(upper[0], p.x);
    lower[1] = std::min(lower[1], p.y);
    upper[1] = std::max(upper[1], p.y);
  }
  // Halving before adding avoids overflow: bounds 1e308 and 1.6e308 would sum to infinity, while
  // the halves give 1.3e308.
  m_origin = KyMath::Vector2T<double>(0.5 * lower[0] + 0.5 * upper[0], 0.5 * lower[1] + 0.5 * upper[1]);
  m_localPoints.clear();
  // Small offsets keep more precision than coordinates far from zero. Indices match m_points and
  // m_values, which get relies on.
  for (const KyMath::Vector2T<double>& p : m_points) m_localPoints.push_back(p - m_origin);
  if (!m_triangulation->build(m_localPoints.size(), m_localPoints.data())) {
    LogDebug("KyInterpolatedFunction2d::build: an error occurred while trying to build the triangulation.\n");
    // m_built stays false here, so more samples can be added and build called again.
    return false;
  }
  m_built = true;
  return true;
}

double KyInterpolatedFunction2d::get(double x, double y) const {
  if (!m_built) {
    LogDebug("KyInterpolatedFunction2d::get: table not built.\n");
    return 0.0;
  }
  if (!inDomain(x, y)) {
    // Points outside the domain take the value at the nearest place on its border.
    x = clampTo(x, m_xmin, m_xmax);
    y = clampTo(y, m_ymin, m_ymax);
  }
  const KyMath::Vector2T<double> q = KyMath::Vector2T<double>(x, y) - m_origin;
  int index[3] = {0, 0, 0};
  m_triangulation->locatePointInTriangulation(q, index);
  const int n = static_cast<int>(m_localPoints.size());
  // An index outside the sample list means no usable triangle, and the result is 0.
  for (int k : index)
    if (k < 0 || k >= n) return 0.0;
  double w[3];
  computeBarycentricCoords(m_localPoints[index[0]], m_localPoints[index[1]], m_localPoints[index[2]], q, &w[0], &w[1],
                           &w[2]);
  // The weights say how near q is to each corner: 0.5, 0.25, 0.25 with values 10, 20, 40 give 5 +
  // 5 + 10 = 20.
  return w[0] * m_values[index[0]] + w[1] * m_values[index[1]] + w[2] * m_values[index[2]];
}

}  // namespace Ky
