// The pair's warm-started signed distance answers as a fresh one does. A shape set down at rest on
// a tilted slab (its core exactly its margin from the slab) and then sunk a little, as a step of
// gravity sinks it: a segment (a capsule's core), a cube and a cylinder, of sizes a hundred times
// apart, on slabs at 0 to 30 degrees. A capsule of 2.5 m lying on a 30 degree hull used to be
// taken, warm, for sunk by its whole radius and was thrown off the slope.
#include <cmath>

#include "../support/distance_test_util.h"

using namespace ZancTest;

namespace {

class GjkWarmStart : public DistanceFixture {};

// The 4 x 4 transform of rotation r (columns) and origin t.
Transform frame(const double r[3][3], const double t[3]) {
  Transform f = Transform::translation(t[0], t[1], t[2]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) f.m[4 * j + i] = r[i][j];
  return f;
}

TEST_F(GjkWarmStart, ASunkShapeGetsTheFreshAnswerAfterRestingOnATiltedSlab) {
  enum Kind { kSegment, kCube, kCylinder };
  const char* const names[] = {"segment", "cube", "cylinder"};
  int wrong = 0, total = 0;
  for (int kind = kSegment; kind <= kCylinder; ++kind)
    for (double a : {0.025, 0.25, 2.5})
      for (double deg : {0.0, 10.0, 30.0})
        for (double sink : {1e-4, 2.36e-3})
          for (double slide : {0.0, 7e-4, 1.4e-3, 2.1e-3}) {
            const double th = deg * M_PI / 180.0, c = std::cos(th), s = std::sin(th);
            // The slab: 32 m along the slope, 20 m across, 1 m deep, its top face through the origin.
            double corners[8][3];
            for (int i = 0; i < 8; ++i) {
              corners[i][0] = i & 1 ? (10.0 + 4 * a) / c : (-2.0 - 4 * a) / c;
              corners[i][1] = i & 2 ? 10.0 : -10.0;
              corners[i][2] = i & 4 ? 0.0 : -1.0;
            }
            cnvHull* slab = cnvComputeHull(8, &corners[0][0]);
            ASSERT_NE(slab, nullptr);
            const Transform tB = Transform::rotation(0, 1, 0, th);
            const ZancGjkShape b{slab, tB, 0.0};
            // A lies along y, turned as a host turns it: on its side about x, then with the slope.
            const Transform side = Transform::rotation(1, 0, 0, M_PI / 2), slope = Transform::rotation(0, 1, 0, th);
            double lying[3][3];
            for (int i = 0; i < 3; ++i)
              for (int j = 0; j < 3; ++j) {
                lying[i][j] = 0.0;
                for (int k = 0; k < 3; ++k) lying[i][j] += slope.m[4 * k + i] * side.m[4 * j + k];
              }
            cnvHull* hullA = nullptr;
            ZancGeometry* cylinder = nullptr;
            double margin = 0.0, rest = a;
            if (kind == kSegment) {
              const double p0[3] = {0, 0, 2 * a}, p1[3] = {0, 0, -2 * a};
              hullA = cnvCreateSegmentHull(p0, p1);
              margin = a;
            } else if (kind == kCube) {
              hullA = cubeHull(a);
            } else {
              cylinder = ZancTest::DistanceFixture::cylinder(a, 4 * a);
            }
            const double normal[3] = {s, 0, c}, along[3] = {c, 0, -s};
            double poseAt[2][3];
            for (int k = 0; k < 3; ++k) {
              poseAt[0][k] = normal[k] * rest + (k == 1 ? 0.13 : 0.0);
              poseAt[1][k] = normal[k] * (rest - sink) + along[k] * slide + (k == 1 ? 0.13 : 0.0);
            }
            const Transform rested = frame(lying, poseAt[0]), sunk = frame(lying, poseAt[1]);
            const void* shapeA = cylinder ? static_cast<const void*>(cylinder) : hullA;
            ZancConvexPairData warm{};
            ZancCylinderSupportBuffer* warmBuffer = cylinder ? &warm.cylinder : nullptr;
            const ZancGjkShape atRest{shapeA, rested, margin}, down{shapeA, sunk, margin};
            double direction[3];
            uint8_t retry = 0;
            ZancGjkInitSimplex(&warm.simplex, warmBuffer, warm.direction, &atRest, &b);
            ZancGjkSignedDistance(&atRest, &b, &warm.simplex, warmBuffer, direction, &retry);
            const double warmAnswer =
                ZancGjkSignedDistance(&down, &b, &warm.simplex, warmBuffer, direction, &retry);
            ZancConvexPairData fresh{};
            ZancCylinderSupportBuffer* freshBuffer = cylinder ? &fresh.cylinder : nullptr;
            ZancGjkInitSimplex(&fresh.simplex, freshBuffer, fresh.direction, &down, &b);
            const double freshAnswer =
                ZancGjkSignedDistance(&down, &b, &fresh.simplex, freshBuffer, direction, &retry);
            // A margin holds the cores apart by it less the sink; without one they overlap by the sink.
            const double expected = margin > 0.0 ? margin - sink : -sink;
            ++total;
            // The expansion stops within 1e-7 of the surface.
            const double tolerance = 1e-7 + 1e-6 * a;
            if (std::fabs(warmAnswer - expected) > tolerance || std::fabs(freshAnswer - expected) > tolerance) {
              ++wrong;
              ADD_FAILURE() << names[kind] << " of " << a << " m on " << deg << " degrees sunk " << sink << ": warm "
                            << warmAnswer << ", fresh " << freshAnswer << " for " << expected;
            }
            cnvDestroyHull(slab);
            if (hullA) cnvDestroyHull(hullA);
          }
  EXPECT_EQ(wrong, 0) << "of " << total;
}

}  // namespace
