// Closest points of two segments against a brute-force reference: random, nearly parallel, exactly
// parallel, collinear and zero-length pairs at several scales.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ZancGeometryMath.h"

namespace {

using LD = long double;

// Projects x onto the line through a and b, then clamps u to the segment, so a point past an end
// is measured to that end. A zero-length segment has l = 0; u then stays 0 and the result is the
// distance to a, with no division by zero.
LD pointSegmentDistance(const LD x[3], const double a[3], const double b[3]) {
  LD ab[3], ax[3];
  for (int i = 0; i < 3; ++i) {
    ab[i] = LD(b[i]) - a[i];
    ax[i] = x[i] - a[i];
  }
  const LD l = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  LD u = l > 0 ? (ax[0] * ab[0] + ax[1] * ab[1] + ax[2] * ab[2]) / l : 0;
  u = u < 0 ? 0 : (u > 1 ? 1 : u);
  LD g = 0;
  for (int i = 0; i < 3; ++i) {
    const LD d = x[i] - (a[i] + u * ab[i]);
    g += d * d;
  }
  return std::sqrt(g);
}

// The distance from p0 + s (p1 - p0) to segment Q is convex in s: a golden-section search over s,
// with Q's point found exactly for each s, gives the minimum.
double referenceDistance(const double p0[3], const double p1[3], const double q0[3], const double q1[3]) {
  auto f = [&](LD s) {
    LD x[3];
    for (int i = 0; i < 3; ++i) x[i] = p0[i] + s * (LD(p1[i]) - p0[i]);
    return pointSegmentDistance(x, q0, q1);
  };
  // g is about 0.618 and satisfies g * g = 1 - g, so one inner point of each interval can be
  // reused in the next. From [0, 1] the inner points are 0.382 and 0.618; if the right part is
  // dropped, the new d is 0.618 * 0.618 = 0.382, the old c. Each round therefore costs one new
  // call of f.
  const LD g = (std::sqrt(LD(5)) - 1) / 2;
  LD a = 0, b = 1, c = b - g * (b - a), d = a + g * (b - a);
  LD fc = f(c), fd = f(d);
  // Each round keeps 0.618 of the interval, so 120 rounds leave about 1e-25 of P's length, far
  // below the test's tolerance.
  for (int k = 0; k < 120; ++k) {
    // Because f is convex, the minimum can't lie right of d when fc <= fd. On a tie it lies
    // between c and d, which both branches keep.
    if (fc <= fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - g * (b - a);
      fc = f(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + g * (b - a);
      fd = f(d);
    }
  }
  // The inner points approach s = 0 and s = 1 without being placed there, so a minimum at an end
  // of P is evaluated on its own.
  LD best = std::fmin(f(0), f(1));
  best = std::fmin(best, std::fmin(fc, fd));
  return double(best);
}

double dist(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
double segmentGap(const double x[3], const double a[3], const double b[3]) {
  const LD lx[3] = {x[0], x[1], x[2]};
  return double(pointSegmentDistance(lx, a, b));
}

// Tallies for one kind of pair. Each generated pair goes through check twice, once in each order,
// so it counts twice here.
struct Stats {
  long pairs = 0, parallel = 0, badDistance = 0, badPoints = 0;
};

// Independent normal components favour no direction, so the result is spread evenly over the
// sphere. Very short draws are repeated, as dividing by their length would magnify rounding.
void unitVector(std::mt19937_64& rng, double v[3]) {
  std::normal_distribution<double> n(0.0, 1.0);
  double l = 0;
  do {
    for (int i = 0; i < 3; ++i) v[i] = n(rng);
    l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  } while (l < 1e-3);
  for (int i = 0; i < 3; ++i) v[i] /= l;
}

// Q's direction is P's turned by `angle` about a random axis square to it.
void turned(std::mt19937_64& rng, const double d[3], double angle, double out[3]) {
  // Taking out the part of w along d leaves a vector square to d. With d of unit length, the
  // cosine and sine mix in the last line is again of unit length.
  double w[3];
  unitVector(rng, w);
  const double along = w[0] * d[0] + w[1] * d[1] + w[2] * d[2];
  double l = 0;
  for (int i = 0; i < 3; ++i) {
    w[i] -= along * d[i];
    l += w[i] * w[i];
  }
  l = std::sqrt(l);
  for (int i = 0; i < 3; ++i) out[i] = std::cos(angle) * d[i] + std::sin(angle) * w[i] / l;
}

// Compares one call with the reference and adds to the tallies. parallel and count start at -1, so
// if neither is written the pair fails: -1 reads as parallel, and the count is none of 0, 1 and 2.
void check(const double p0[3], const double p1[3], const double q0[3], const double q1[3], double scale, Stats& st) {
  double onP[3], onQ[3];
  int32_t parallel = -1, count = -1;
  const double d = ZancSegmentSegmentClosestPoints(p0, p1, q0, q1, onP, onQ, &parallel, &count);
  const double ref = referenceDistance(p0, p1, q0, q1);
  // The allowance grows with the coordinates: 1e-14 at scale 1e-3 and 1e-8 at scale 1e3.
  const double tol = 1e-11 * scale;
  ++st.pairs;
  st.parallel += parallel;
  const bool distanceOk = std::isfinite(d) && std::fabs(d - ref) <= tol;
  bool pointsOk = true;
  if (parallel && count != 1 && count != 2 && count != 0) pointsOk = false;
  // The overlap check below needs two segments with a direction, since it divides by P's squared
  // length. Zero-length segments and parallel pairs without overlap are therefore checked as a
  // single closest pair.
  if (!parallel || count == 0 || dist(p0, p1) == 0.0 || dist(q0, q1) == 0.0) {
    // One closest pair: onP on P, onQ on Q, as far apart as the distance.
    pointsOk = pointsOk && segmentGap(onP, p0, p1) <= tol && segmentGap(onQ, q0, q1) <= tol &&
               std::fabs(dist(onP, onQ) - ref) <= tol;
  } else {
    // The overlap's ends: each on one of the segments, at the overlap's ends along P.
    double d1[3], l = 0;
    for (int i = 0; i < 3; ++i) {
      d1[i] = p1[i] - p0[i];
      l += d1[i] * d1[i];
    }
    // Position along P as a fraction of its length: 0 at p0, 1 at p1. As a ratio it doesn't depend
    // on the scale, so the 1e-9 below is not multiplied by it.
    auto along = [&](const double* x) {
      return ((x[0] - p0[0]) * d1[0] + (x[1] - p0[1]) * d1[1] + (x[2] - p0[2]) * d1[2]) / l;
    };
    const double u0 = along(q0), u1 = along(q1);
    // Q may run either way along P, so its ends are sorted before clamping to P. Q from 0.4 to 1.4
    // gives lo = 0.4 and hi = 1.
    const double lo = std::fmax(0.0, std::fmin(u0, u1)), hi = std::fmin(1.0, std::fmax(u0, u1));
    pointsOk = pointsOk && hi >= lo && std::fabs(along(onP) - lo) <= 1e-9 && std::fabs(along(onQ) - hi) <= 1e-9;
    // Here onP and onQ hold the lower and upper end of the overlap, and either may come from
    // either segment, so the nearer segment decides.
    for (const double* e : {onP, onQ}) {
      pointsOk = pointsOk && std::fmin(segmentGap(e, p0, p1), segmentGap(e, q0, q1)) <= tol;
    }
  }
  if (!distanceOk) ++st.badDistance;
  if (!pointsOk) ++st.badPoints;
  // Stops printing once a kind has more than six recorded faults; a pair wrong in both distance
  // and points counts as two. The tallies go on regardless.
  if ((!distanceOk || !pointsOk) && st.badDistance + st.badPoints <= 6) {
    ADD_FAILURE() << "P (" << p0[0] << ", " << p0[1] << ", " << p0[2] << ") (" << p1[0] << ", " << p1[1] << ", "
                  << p1[2] << ") Q (" << q0[0] << ", " << q0[1] << ", " << q0[2] << ") (" << q1[0] << ", " << q1[1]
                  << ", " << q1[2] << "): distance " << d << " reference " << ref << " parallel " << parallel
                  << " count " << count << " |onP - onQ| " << dist(onP, onQ) << " onP off P "
                  << segmentGap(onP, p0, p1) << " onQ off Q " << segmentGap(onQ, q0, q1);
  }
}

// Parallel-flagged pairs where the line distance at P's middle is not the segments' distance.
TEST(ZancSegmentClosestPoints, ParallelFlaggedDistances) {
  // Q climbs by k for each unit of x, from -0.5 k at x = 0.4, so it meets y = 0 at x = 0.4 + 0.5 =
  // 0.9, inside P.
  const double k = std::tan(10.0 * M_PI / 180.0);
  struct Case {
    const char* name;
    double p0[3], p1[3], q0[3], q1[3];
    int32_t count;
    double distance;
  } cases[] = {
      {"10 degrees apart, crossing at x = 0.9", {0, 0, 0}, {1, 0, 0}, {0.4, -0.5 * k, 0}, {1.4, 0.5 * k, 0}, 2, 0.0},
      {"15 degrees apart, nearest at the ends", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1.27, 0}, 2, 1.0},
      {"parallel, 1 above, 1 beyond P's end", {0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}, 0, std::sqrt(2.0)},
      {"parallel, 1 above, 1 before P's start", {0, 0, 0}, {1, 0, 0}, {-1, 1, 0}, {-2, 1, 0}, 0, std::sqrt(2.0)},
      {"collinear, 0.5 apart", {0, 0, 0}, {1, 0, 0}, {1.5, 0, 0}, {3, 0, 0}, 0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double onP[3], onQ[3];
    int32_t parallel = -1, count = -1;
    const double d = ZancSegmentSegmentClosestPoints(c.p0, c.p1, c.q0, c.q1, onP, onQ, &parallel, &count);
    // The flag is expected for the pairs 10 and 15 degrees apart too, so it must not be read as
    // exactly parallel.
    EXPECT_EQ(parallel, 1);
    EXPECT_EQ(count, c.count);
    EXPECT_NEAR(d, c.distance, 1e-12);
    // With a count of 2 the outputs are the ends of the overlap, whose spacing is not the
    // distance, so only a count of 0 allows this check.
    if (c.count == 0) {
      // Without overlap the outputs are the closest pair, P's point first.
      EXPECT_NEAR(segmentGap(onP, c.p0, c.p1), 0.0, 1e-12);
      EXPECT_NEAR(segmentGap(onQ, c.q0, c.q1), 0.0, 1e-12);
      EXPECT_NEAR(dist(onP, onQ), c.distance, 1e-12);
    }
  }
}

TEST(ZancSegmentClosestPoints, AgreeWithBruteForce) {
  // A fixed seed makes a failing pair come up again on the next run.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> u(-1.0, 1.0), unit(0.0, 1.0);
  const double scales[] = {1e-3, 1.0, 1e3};
  for (int kind = 0; kind < 7; ++kind) {
    Stats st;
    for (int n = 0; n < 3000; ++n) {
      const double scale = scales[n % 3];
      double p0[3], p1[3], q0[3], q1[3], d[3], e[3];
      for (int i = 0; i < 3; ++i) p0[i] = u(rng);
      unitVector(rng, d);
      const double lp = 0.05 + 2.0 * unit(rng), lq = 0.05 + 2.0 * unit(rng);
      switch (kind) {
        case 0:  // any two segments
          for (int i = 0; i < 3; ++i) q0[i] = u(rng);
          unitVector(rng, e);
          break;
        case 1: {  // nearly parallel, up to 20 degrees
          // About half the angles range up to 0.35 radians, near 20 degrees, and the rest up to
          // 1e-6, where the lines are almost indistinguishable from parallel.
          turned(rng, d, (unit(rng) < 0.5 ? 0.35 : 1e-6) * unit(rng), e);
          for (int i = 0; i < 3; ++i) q0[i] = p0[i] + 0.6 * u(rng) + 0.5 * d[i] * lp;
          break;
        }
        case 2:  // exactly parallel, same or opposite sense
          for (int i = 0; i < 3; ++i) {
            e[i] = n % 2 ? d[i] : -d[i];
            q0[i] = p0[i] + 0.3 * u(rng) + 1.5 * u(rng) * d[i];
          }
          break;
        case 3: {  // collinear, overlapping or not
          // Lengths run from 0.05 to 2.05 and offsets from -2.5 to 2.5, so both cases occur: two
          // unit segments of the same sense overlap by half at 0.5 and lie 1 apart at 2.
          const double off = 2.5 * u(rng);
          for (int i = 0; i < 3; ++i) {
            e[i] = n % 2 ? d[i] : -d[i];
            q0[i] = p0[i] + off * d[i];
          }
          break;
        }
        case 4:  // nearly parallel and crossing near P's middle
          turned(rng, d, (n % 4 == 0 ? 1e-7 : 0.3) * unit(rng), e);
          for (int i = 0; i < 3; ++i) q0[i] = p0[i] + (0.2 + 0.6 * unit(rng)) * lp * d[i] - 0.5 * lq * e[i];
          break;
        case 5:  // zero-length P, Q or both
        case 6:
          for (int i = 0; i < 3; ++i) q0[i] = u(rng);
          unitVector(rng, e);
          break;
      }
      for (int i = 0; i < 3; ++i) {
        p1[i] = p0[i] + lp * d[i];
        q1[i] = q0[i] + lq * e[i];
      }
      if (kind == 5) {
        // Odd n collapses P to a point, even n collapses Q; kind 6 below collapses both.
        for (int i = 0; i < 3; ++i) (n % 2 ? p1[i] : q1[i]) = n % 2 ? p0[i] : q0[i];
      }
      if (kind == 6) {
        for (int i = 0; i < 3; ++i) {
          p1[i] = p0[i];
          q1[i] = q0[i];
        }
      }
      // Scaling comes last, so the ends of a collapsed segment are multiplied alike and stay
      // exactly equal.
      for (double* v : {p0, p1, q0, q1})
        for (int i = 0; i < 3; ++i) v[i] *= scale;
      check(p0, p1, q0, q1, scale, st);
      // The overlap is measured along the first segment, so exchanging the two exercises different
      // sums on the same geometry.
      check(q0, q1, p0, p1, scale, st);
    }
    // Guards the test itself: without a flagged pair the parallel results of this kind would go
    // unchecked.
    EXPECT_GT(st.parallel, 0) << "kind " << kind;
    EXPECT_EQ(st.badDistance, 0) << "kind " << kind;
    EXPECT_EQ(st.badPoints, 0) << "kind " << kind;
  }
}

}  // namespace
