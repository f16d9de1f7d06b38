#include "Ky/drives/KyCatenary.h"

#include <cmath>
#include <limits>

namespace Ky {

namespace {

using Vec3 = KyMath::Vector3T<double>;

// The curve y = a (cosh(x / a) - 1) in the vertical plane through the ends, x running
// horizontally from A0 toward A1 and y up; A0 sits at (xs, ys).
struct Catenary {
  double a = 1.0;
  double xs = 0.0;
  double ys = 0.0;
  Vec3 origin;  // A0
  Vec3 xAxis;
  Vec3 yAxis;

  Vec3 toWorld(double x, double y) const { return origin + xAxis * (x - xs) + yAxis * (y - ys); }
};

// ln(sinh(u) / u) and its derivative coth(u) - 1/u, for u > 0, without overflow for large u or
// cancellation for small u.
double logSinhOverU(double u) {
  if (u < 1e-4) return u * u / 6.0;
  if (u > 20.0) return u - std::log(2.0 * u);
  return std::log(std::sinh(u) / u);
}
double logSinhOverUSlope(double u) {
  if (u < 1e-4) return u / 3.0;
  return 1.0 / std::tanh(u) - 1.0 / u;
}

// Finds a with f(a) = 2 a sinh(span / (2 a)) - target within tolerance. Newton's method on f
// itself flies off from a start above the root of a slack cable, where f is flat, and crawls
// from one far below it, where f grows like an exponential. In u = span / (2 a) the equation is
// ln(sinh(u) / u) = ln(target / span), whose left side is increasing and convex: Newton's method
// on it reaches the root from any start.
bool newton(double span, double target, double& a, size_t maxIterations, double tolerance) {
  if (!(target > 0.0) || !(span > 0.0)) return false;
  const double level = std::log(target / span);
  // f is the difference of two lengths near the target, so it cannot fall below their rounding:
  // a tolerance finer than that (1e-14 for a cable of 100 m) is met once f is down to it.
  const double rounding = 8.0 * std::numeric_limits<double>::epsilon() * target;
  double u = a != 0.0 ? span / (2.0 * std::fabs(a)) : span / 2.0;
  size_t iterations = 0;
  for (;;) {
    a = span / (2.0 * u);
    const double f = 2.0 * a * std::sinh(u) - target;
    if (std::fabs(f) < tolerance || std::fabs(f) <= rounding) return true;
    if (std::isnan(f) || !(u > 0.0)) return false;
    const double slope = logSinhOverUSlope(u);
    double next = slope > 0.0 ? u - (logSinhOverU(u) - level) / slope : 0.0;
    // No root (the cable no longer than the span): u falls toward 0, the cable straightens.
    if (!(next > 0.0) || !std::isfinite(next)) next = 0.5 * u;
    u = next;
    if (++iterations >= maxIterations) return false;
  }
}

// The parameter a and A0's abscissa xs for a cable of length L between A0 and A1; g is unit.
bool solveCatenaryParameter(const Vec3& A0, const Vec3& A1, const Vec3& g, double L, size_t maxIterations,
                            double tolerance, Catenary& c) {
  const bool swapped = (A0 - A1).dot(g) < 0.0;
  const Vec3 D = swapped ? A0 - A1 : A1 - A0;  // from the lower end up
  Vec3 along, across;
  D.project(g, &along, &across);
  if (across.x == 0.0 && across.y == 0.0 && across.z == 0.0) return false;
  if (maxIterations == 0) return false;
  const double v = along.norm();
  const double h = across.norm();
  if (v <= 1e-7) {
    const double s = D.norm();
    if (!newton(s, L, c.a, maxIterations, tolerance)) return false;
    c.xs = -s / 2.0;
  } else {
    const double q = std::log((1.0 + v / L) / (1.0 - v / L));
    const double target = v / std::sinh(q / 2.0);  // the chord sqrt(L^2 - v^2)
    if (!newton(h, target, c.a, maxIterations, tolerance)) return false;
    const double x0 = (h - q * c.a) / 2.0;  // the lower end lies at -x0
    c.xs = swapped ? -(h - x0) : -x0;
  }
  c.ys = c.a * (std::cosh(c.xs / c.a) - 1.0);
  return true;
}

void computeCatenaryFrame(const Vec3& A0, const Vec3& A1, const Vec3& g, Catenary& c) {
  Vec3 u = A1 - A0;
  u.normalize();
  Vec3 n = u.cross(g);
  n.normalize();
  c.origin = A0;
  c.xAxis = g.cross(n);
  c.yAxis = -g;
}

// m points from A0, arcLength / m apart along the cable.
void sampleCatenaryPoints(const Catenary& c, double arcLength, size_t m, KyArray<Vec3>& out) {
  const double step = arcLength / static_cast<double>(m);
  const double s0 = std::sinh(c.xs / c.a);
  for (size_t i = 0; i < m; ++i) {
    const double x = c.a * std::asinh(static_cast<double>(i) * step / c.a + s0);
    out.push_back(c.toWorld(x, c.a * (std::cosh(x / c.a) - 1.0)));
  }
}

bool unitGravity(const Vec3& g, Vec3& unit) {
  unit = g;
  return unit.normalize() > 0.0;
}

}  // namespace

bool CreateCatenary(const Vec3& p0, const Vec3& p1, const Vec3& g, double L, size_t n, KyArray<Vec3>& out, double* a,
                    Vec3* vertex, size_t maxIterations, double tolerance) {
  if (n < 2) return false;
  Vec3 down;
  if (!unitGravity(g, down)) return false;
  Catenary c;
  c.a = a ? *a : 1.0;
  if (!solveCatenaryParameter(p0, p1, down, L, maxIterations, tolerance, c)) return false;
  computeCatenaryFrame(p0, p1, down, c);
  out.reserve(out.size() + n);
  sampleCatenaryPoints(c, L, n - 1, out);
  out.push_back(p1);
  if (a) *a = c.a;
  if (vertex) *vertex = c.toWorld(0.0, 0.0);
  return true;
}

bool CreateHalfCatenary(const Vec3& p0, const Vec3& p1, const Vec3& g, double L, size_t n, KyArray<Vec3>& out,
                        double* a, Vec3* vertex, size_t maxIterations, double tolerance) {
  if (n < 2) return false;
  Vec3 down;
  if (!unitGravity(g, down)) return false;
  // p0 mirrored across the vertical through p1: the cable's other end, for any gravity.
  Vec3 along, across;
  (p1 - p0).project(down, &along, &across);
  const Vec3 q = p0 + across * 2.0;
  Catenary c;
  c.a = a ? *a : 1.0;
  if (!solveCatenaryParameter(p0, q, down, 2.0 * L, maxIterations, tolerance, c)) return false;
  computeCatenaryFrame(p0, q, down, c);
  out.reserve(out.size() + n);
  sampleCatenaryPoints(c, L, n, out);
  if (a) *a = c.a;
  if (vertex) *vertex = c.toWorld(0.0, 0.0);
  return true;
}

}  // namespace Ky
