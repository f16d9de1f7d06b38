// The box-triangle core as terrain surfaces call it: a vertex on the box's rim by rounding keeps
// its point, and across a gap a folded edge under a box resting face on gives points, all of them
// on the box.
#include <cmath>

#include "ZancBoxTriangle.h"
#include "../support/primitive_pair_util.h"

namespace box_terrain_surface {

using ZancTest::Tri;

const double kHalf[3] = {0.5, 0.5, 0.5};

bool onBox(const double p[3]) {
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(p[k]) <= kHalf[k])) return false;
  return true;
}

class BoxTerrainSurface : public ZancTest::Fixture {};

TEST_F(BoxTerrainSurface, AVertexOnTheRimByRoundingKeepsItsPointOnTheBox) {
  // An inner triangle of a terrain (flat edges) in the bottom face's plane, its apex on the rim
  // x = 0.5 but for a rounding outside: without the apex the box stands on one edge line.
  for (const double out : {0.0, 1e-15, 1e-13, 1e-10}) {
    SCOPED_TRACE(out);
    Tri t({0.5 + out, 0.2, -0.5, -2, 2, -0.5, -2, -2, -0.5}, 1.0, 0.0);
    double sep, n[3], offset;
    uint16_t features;
    ZancBoxTriangleCandidates c;
    ASSERT_TRUE(ZancBoxTriangleSurfaceContact(&sep, n, &offset, &c, &features, 0.002, kHalf, &t.t, 0, nullptr));
    bool apex = false;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_TRUE(onBox(c.point[i])) << c.point[i][0] << " " << c.point[i][1] << " " << c.point[i][2];
      apex = apex || (std::fabs(c.point[i][0] - 0.5) < 1e-12 && std::fabs(c.point[i][1] - 0.2) < 1e-12);
    }
    EXPECT_TRUE(apex);
  }
}

TEST_F(BoxTerrainSurface, AFoldedEdgeAcrossTheGapGivesPointsUnderTheBox) {
  // The far slope of a ridge along y at x = 0.1, `gap` below the bottom face, falling 12 degrees:
  // the box rests face on on the near slope, and the ridge is its support on this side. Its edge
  // data reads flat, as a height field's without edge data does; the fold bit names it.
  const double drop = 2.1 * std::tan(12.0 * M_PI / 180.0);
  for (const double gap : {0.0005, 0.0015}) {
    SCOPED_TRACE(gap);
    const double z = -0.5 - gap;
    Tri t({0.1, -2, z, 0.1, 2, z, -2, 0, z - drop}, 1.0, 0.0);
    double sep, n[3], offset;
    uint16_t features;
    ZancBoxTriangleCandidates c;
    ASSERT_TRUE(ZancBoxTriangleSurfaceContact(&sep, n, &offset, &c, &features, 0.002, kHalf, &t.t, 1, nullptr));
    EXPECT_NEAR(sep, gap, 1e-12);
    int ridge = 0;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_TRUE(onBox(c.point[i]));
      EXPECT_NEAR(c.depth[i], gap, 1e-12);
      ridge += std::fabs(c.point[i][0] - 0.1) < 1e-12 && std::fabs(std::fabs(c.point[i][1]) - 0.5) < 1e-12;
    }
    EXPECT_EQ(ridge, 2);
    // Not folded: the edge continues the surface, and the neighbour carries it.
    ZancBoxTriangleSurfaceContact(&sep, n, &offset, &c, &features, 0.002, kHalf, &t.t, 0, nullptr);
    for (int i = 0; i < c.count; ++i) EXPECT_GT(std::fabs(c.point[i][0] - 0.1), 1e-9);
  }
}

}  // namespace box_terrain_surface
