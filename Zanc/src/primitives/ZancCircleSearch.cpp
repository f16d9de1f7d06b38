/*
 * Searches a circle for the points nearest to or farthest from the z axis, at a given radius, or
 * on a coordinate plane. Each search states its goal as a value to make small and hands it to
 * walk, which steps along the angle and shortens its step as it overshoots. A second walk, where
 * one is made, starts half a turn away to look for a minimum on the other side. Callers give the
 * circle in the frame whose z axis is meant.
 */
#include "ZancCircleSearch.h"

#include <cmath>

namespace {

// Step sizes in radians: 20 and 10 degrees.
constexpr double kTwenty = 0.3490658503988659;
constexpr double kTen = 0.17453292519943295;
constexpr double kPi = 3.14159265358979323846;

struct Walk {
  double best;       // smallest value seen
  double bestAngle;  // its angle
  double endAngle;   // the angle the walk stopped at
};

// One pass: value(t) sampled from t0, the step reversed whenever a sample is worse than the one
// before it. The first reversal multiplies by `first`, later ones by -0.5; with firstOnlyAtStart
// the -1 applies only when the very first step worsens. `onSample` sees every sample after the first.
template <class Value, class Sample>
Walk walk(double t0, double step, int iterations, bool firstOnlyAtStart, Value value, Sample onSample) {
  double t = t0, prev = value(t);
  Walk w{prev, t, t};
  bool reversed = false;
  for (int i = 0; i < iterations; ++i) {
    t += step;
    const double f = value(t);
    onSample(t);
    if (f < w.best) {
      w.best = f;
      w.bestAngle = t;
    }
    // An equal sample keeps the direction. With firstOnlyAtStart false, a 20 degree step becomes
    // -20, then 10, then -5 as samples worsen; with it true and a good first step, the first
    // overshoot already gives -10.
    if (f > prev) {
      double factor = -0.5;
      if (firstOnlyAtStart) {
        if (i == 0) factor = -1.0;
      } else if (!reversed) {
        factor = -1.0;
      }
      step *= factor;
      reversed = true;
    }
    prev = f;
  }
  w.endAngle = t;
  return w;
}

inline double radius2(const double p[3]) { return p[0] * p[0] + p[1] * p[1]; }

}  // namespace

int32_t ZancCircleNearestToAxis(const double o[3], const double u[3], const double v[3], double rho0, double hLimit,
                                double rLimit, double out[2][3]) {
  auto value = [&](double t) {
    double p[3];
    ZancCircle::point(o, u, v, rho0, t, p);
    return radius2(p);
  };
  auto none = [](double) {};
  double start = 0.0, startValue = value(0.0);
  // Quarter-turn samples pick the start, so the walk begins near the lower minimum.
  for (int k = 1; k <= 4; ++k) {
    const double t = k * 0.5 * kPi, f = value(t);
    if (f < startValue) {
      startValue = f;
      start = t;
    }
  }
  int32_t n = 0;
  double firstEnd = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    const Walk w = walk(pass == 0 ? start : firstEnd + kPi, kTwenty, 25, true, value, none);
    double p[3];
    ZancCircle::point(o, u, v, rho0, w.bestAngle, p);
    const bool accepted = std::fabs(p[2]) < hLimit && radius2(p) < rLimit * rLimit;
    // Stored before the acceptance test, because the second walk starts from it even when the
    // first point is rejected.
    if (pass == 0) firstEnd = w.endAngle;
    if (!accepted) continue;
    // Both walks can settle in the same minimum; a second end angle within 0.01 rad of the first
    // is dropped.
    if (pass == 1 && n == 1 && !(std::fabs(w.endAngle - firstEnd) > 0.01)) continue;
    for (int k = 0; k < 3; ++k) out[n][k] = p[k];
    ++n;
  }
  return n;
}

// rLimit comes before hLimit here, the reverse of ZancCircleNearestToAxis.
int32_t ZancCircleRadiusCrossings(const double o[3], const double u[3], const double v[3], double rho0, double R,
                                  double rLimit, double hLimit, double out[2][3]) {
  auto value = [&](double t) {
    double p[3];
    ZancCircle::point(o, u, v, rho0, t, p);
    return std::fabs(R * R - radius2(p));
  };
  auto none = [](double) {};
  int32_t n = 0;
  double start = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    const Walk w = walk(start, kTwenty, 50, false, value, none);
    start = w.endAngle + kPi;
    double p[3];
    ZancCircle::point(o, u, v, rho0, w.bestAngle, p);
    // The tolerance applies to squared radii: with rLimit = 0.02 R the point may be off by about
    // 0.0002 R.
    if (std::fabs(p[2]) < hLimit && w.best < rLimit * rLimit) {
      for (int k = 0; k < 3; ++k) out[n][k] = p[k];
      ++n;
    }
  }
  return n;
}

// out and angle are filled even when false is returned; they then describe the second walk. angle
// is where the walk stopped, which can differ slightly from the angle of out.
bool ZancCircleFarthestFromAxis(const double o[3], const double u[3], const double v[3], double rho0, double hLimit,
                                double out[3], double* angle) {
  auto value = [&](double t) {
    double p[3];
    ZancCircle::point(o, u, v, rho0, t, p);
    return -radius2(p);
  };
  auto none = [](double) {};
  double start = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    const Walk w = walk(start, kTwenty, 25, false, value, none);
    ZancCircle::point(o, u, v, rho0, w.bestAngle, out);
    *angle = w.endAngle;
    if (std::fabs(out[2]) < hLimit) return true;
    start = w.endAngle + kPi;
  }
  return false;
}

bool ZancCircleRadiusCrossingFrom(const double o[3], const double u[3], const double v[3], double rho0, double R,
                                  double hLimit, double out[3], double theta0) {
  auto value = [&](double t) {
    double p[3];
    ZancCircle::point(o, u, v, rho0, t, p);
    return std::fabs(R * R - radius2(p));
  };
  auto none = [](double) {};
  for (int pass = 0; pass < 2; ++pass) {
    const Walk w = walk(theta0 + pass * kPi, kTen, 30, true, value, none);
    ZancCircle::point(o, u, v, rho0, w.bestAngle, out);
    // Height alone decides success; the remaining distance from R is not tested here.
    if (std::fabs(out[2]) < hLimit) return true;
  }
  return false;
}

int32_t ZancCirclePlaneCrossings(const double o[3], const double u[3], const double v[3], double rho0, int32_t axis,
                                 double plane, double tol, double angles[2]) {
  auto coordinate = [&](double t) {
    double p[3];
    ZancCircle::point(o, u, v, rho0, t, p);
    return p[axis];
  };
  auto value = [&](double t) { return std::fabs(coordinate(t) - plane); };
  bool passed = false;
  auto sample = [&](double t) {
    const double c = coordinate(t);
    // A crossing counts only if some sample lies beyond the plane on the side away from zero, so
    // plane = 0 gives no crossings.
    if ((plane > 0.0 && c > plane) || (plane < 0.0 && c < plane)) passed = true;
  };
  int32_t n = 0;
  double start = 0.0;
  for (int pass = 0; pass < 2; ++pass) {
    const Walk w = walk(start, kTwenty, 25, false, value, sample);
    start = w.endAngle + kPi;
    if (w.best < tol) angles[n++] = w.bestAngle;
  }
  if (!passed) return 0;
  if (n == 2) {
    // Negative angles gain whole turns before the comparison: -0.1 becomes about 6.18.
    for (int i = 0; i < 2; ++i)
      while (angles[i] < 0.0) angles[i] += 2.0 * kPi;
    if (std::fabs(angles[0] - angles[1]) < 0.01) n = 1;
  }
  return n;
}
