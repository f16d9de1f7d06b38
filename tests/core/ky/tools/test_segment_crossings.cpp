// Segments through the convex shapes, from outside and from inside, at rest, turned and far
// from the origin: the nearest hit and the list of every hit are exactly where the segment
// crosses the solid's surface, as a plain inside test finds those crossings by bisection.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/tools/KyLineSegIntersect.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyCollisionGeometry;
using Ky::KyLineSegIntersectResult;
using V3 = KyMath::Vector3T<double>;

// Checks segment hits against distances worked out without the engine's intersection code. Each
// Solid pairs a factory for an engine shape with a hand-written inside test in the same local
// frame, and for capsules an outward normal. The test places the shape with a random rotation,
// wraps its inside test to take world points, and gives the same random segments to crossings()
// and to the engine. The engine's nearest hit must match the first crossing, and its full list
// must match every crossing in order along the segment.
struct Solid {
  std::string name;
  std::function<Ky::KyGeometry*()> make;
  std::function<bool(const double*)> inside;           // in the shape's frame
  std::function<void(const double*, double*)> normal;  // outward normal at a surface point, or none
};

// Takes half extents, while KyBox takes whole edges, hence the doubling: box(0.7, 1.3, 0.4) makes
// edges of 1.4, 2.6 and 0.8.
Solid box(double x, double y, double z) {
  return {"box", [=] { return new Ky::KyBox(2 * x, 2 * y, 2 * z); },
          [=](const double* p) { return std::fabs(p[0]) <= x && std::fabs(p[1]) <= y && std::fabs(p[2]) <= z; },
          nullptr};
}

Solid capsule(double r, double h) {
  // Clamping z to [-h, h] gives the nearest point of the core segment. With r 0.5 and h 0.8, a
  // point at z = 1.1 is measured from z = 0.8, so dz is 0.3 and it is inside while x² + y² <=
  // 0.16.
  auto axisPoint = [h](const double* p) { return std::fmax(-h, std::fmin(h, p[2])); };
  return {"capsule r " + std::to_string(r) + " h " + std::to_string(h),
          [=] { return new Ky::KyCapsule(r, 2 * h); },
          [=](const double* p) {
            const double dz = p[2] - axisPoint(p);
            return p[0] * p[0] + p[1] * p[1] + dz * dz <= r * r;
          },
          [=](const double* p, double* n) {
            const double q[3] = {p[0], p[1], p[2] - axisPoint(p)};
            const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
            for (int k = 0; k < 3; ++k) n[k] = q[k] / l;
          }};
}

// Crossings of the segment a -> b with the solid's surface, as distances from a.
std::vector<double> crossings(const std::function<bool(const double*)>& in, const double a[3], const double b[3]) {
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  auto inAt = [&](double t) {
    const double p[3] = {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]};
    return in(p);
  };
  std::vector<double> out;
  const int samples = 2000;
  // A segment that starts inside has its way out as first crossing, so the engine must report
  // exits as well as entries.
  bool before = inAt(0.0);
  for (int i = 1; i <= samples; ++i) {
    const bool now = inAt(double(i) / samples);
    if (now == before) continue;
    double lo = double(i - 1) / samples, hi = double(i) / samples;
    // The bisection keeps lo on the side of the previous sample and hi on the other; 60 halvings
    // shrink the 1/2000 step below double precision.
    for (int k = 0; k < 60; ++k) {
      const double mid = 0.5 * (lo + hi);
      (inAt(mid) == before ? lo : hi) = mid;
    }
    out.push_back(0.5 * (lo + hi) * length);
    before = now;
  }
  return out;
}

TEST(SegmentCrossings, NearestAndEveryHitAreTheSurfaceCrossings) {
  static const double cube[8][3] = {{-0.7, -1.3, -0.4}, {0.7, -1.3, -0.4}, {-0.7, 1.3, -0.4}, {0.7, 1.3, -0.4},
                                    {-0.7, -1.3, 0.4},  {0.7, -1.3, 0.4},  {-0.7, 1.3, 0.4},  {0.7, 1.3, 0.4}};
  // The hull borrows the box's inside test and replaces only the name and the shape, so both must
  // give the same crossings.
  Solid hull = box(0.7, 1.3, 0.4);
  hull.name = "convex";
  hull.make = [] { return new Ky::KyConvexMesh(cube, 8, 0.0); };
  const std::vector<Solid> solids = {
      box(0.7, 1.3, 0.4),
      hull,
      {"sphere", [] { return new Ky::KySphere(0.9); },
       [](const double* p) { return p[0] * p[0] + p[1] * p[1] + p[2] * p[2] <= 0.81; }, nullptr},
      {"cylinder", [] { return new Ky::KyCylinder(0.6, 1.8); },
       [](const double* p) { return std::fabs(p[2]) <= 0.9 && p[0] * p[0] + p[1] * p[1] <= 0.36; }, nullptr},
      capsule(0.5, 0.8),
      capsule(1.0, 0.1),
      capsule(0.05, 1.5),
      capsule(5.0, 10.0),
  };
  // One generator with a fixed seed serves all solids, so adding a solid or a draw changes every
  // later segment.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> U(-1.0, 1.0);
  for (const Solid& solid : solids)
    for (double far : {0.0, 1e5}) {
      SCOPED_TRACE(solid.name + (far > 0.0 ? " far" : ""));
      Ky::KyUniverse universe;
      auto* g = new KyCollisionGeometry(solid.make());
      Ky::KyTransform T;
      T.setRotation(KyMath::QuaternionT<double>(U(rng), U(rng), U(rng), U(rng)));
      T.setTranslation(V3(far, -0.3 * far, 0.02 * far));
      g->setTransformAbsolute(T);
      universe.addCollisionGeometry(g);
      const double* M = T.data();
      // Each local coordinate is the dot product of the offset from the centre with one column of
      // the rotation, which undoes the turn.
      auto toLocal = [M](const double* w, double* l) {
        for (int i = 0; i < 3; ++i) {
          l[i] = 0.0;
          for (int k = 0; k < 3; ++k) l[i] += M[4 * i + k] * (w[k] - M[12 + k]);
        }
      };
      auto in = [&](const double* w) {
        double l[3];
        toLocal(w, l);
        return solid.inside(l);
      };
      // Scaled to the solid: the largest shape reaches 15 from its centre.
      double reach = 2.0;
      // Walks out along the local z axis, the long axis of the capsules. For capsule(5.0, 10.0)
      // the last inside point is near 15, so reach becomes about 22.5; small shapes keep 2.0.
      for (double x = 0.1; x < 20.0; x += 0.1) {
        const double p[3] = {M[12] + x * M[8], M[13] + x * M[9], M[14] + x * M[10]};
        if (in(p)) reach = std::fmax(reach, 1.5 * x);
      }
      for (int n = 0; n < 200; ++n) {
        double a[3], b[3];
        // One in five starts inside.
        const double spread = n % 5 == 0 ? 0.15 * reach : reach;
        for (int k = 0; k < 3; ++k) {
          a[k] = M[12 + k] + spread * U(rng);
          b[k] = M[12 + k] + reach * U(rng);
        }
        const std::vector<double> expected = crossings(in, a, b);
        KyLineSegIntersectResult nearest;
        ASSERT_EQ(Ky::KyLineSegIntersectWithCollisionGeometry(g, a, b, false, &nearest, nullptr), !expected.empty())
            << n;
        Ky::KyArray<KyLineSegIntersectResult> every;
        Ky::KyLineSegIntersectWithCollisionGeometry(g, a, b, every, nullptr);
        // The sizes must agree before every[k] is read below.
        ASSERT_EQ(every.size(), expected.size()) << n;
        if (expected.empty()) continue;
        EXPECT_NEAR(nearest.distance, expected[0], 1e-6) << n;
        for (size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(every[k].distance, expected[k], 1e-6) << n;
        if (solid.normal) {
          double local[3], want[3], got[3];
          toLocal(nearest.position, local);
          solid.normal(local, want);
          // toLocal subtracts the centre, so the normal is added to the centre first and only the
          // rotation is left to act on it.
          const double zero[3] = {M[12], M[13], M[14]};
          const double tip[3] = {zero[0] + nearest.normal[0], zero[1] + nearest.normal[1],
                                 zero[2] + nearest.normal[2]};
          toLocal(tip, got);
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << n;
        }
      }
    }
}

}  // namespace
