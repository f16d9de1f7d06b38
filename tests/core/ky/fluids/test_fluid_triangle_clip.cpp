// Face triangles cut by a fluid plane: the wet pieces of a closed cube enclose its submerged
// volume, and the fan of a hull polygon winds about the polygon's normal.
#include <gtest/gtest.h>

#include <vector>

#include "fluids/KyFluidTriangleClip.h"

namespace {

using namespace Ky::FluidTriangleClip;

// The unit cube centred at c, counter-clockwise about outward normals.
std::vector<Vector3> cube(const Vector3& c) {
  const Vector3 v[8] = {{-.5, -.5, -.5}, {.5, -.5, -.5}, {.5, .5, -.5}, {-.5, .5, -.5},
                        {-.5, -.5, .5},  {.5, -.5, .5},  {.5, .5, .5},  {-.5, .5, .5}};
  // Two triangles a face, in the order bottom, top, -y, +x, +y, -x. The winding matters:
  // submerged() sums signed volumes, and a reversed triangle would subtract its share.
  const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<Vector3> out;
  for (const auto& t : f)
    for (int k = 0; k < 3; ++k) out.push_back(v[t[k]] + c);
  return out;
}

// moment sums each piece's volume times its centroid, so moment / v is the centroid of the whole,
// defined only while v is not zero.
struct Volume {
  double v = 0.0;
  Vector3 moment{0, 0, 0};
};

// Tetrahedra of every wet piece against a point of the plane: the cut face adds nothing.
Volume submerged(const std::vector<Vector3>& tris, double level, bool strict) {
  Volume out;
  const Vector3 apex(0, 0, level);
  for (size_t i = 0; i < tris.size(); i += 3) {
    const double s[3] = {tris[i].z - level, tris[i + 1].z - level, tris[i + 2].z - level};
    clipTriangle(&tris[i], s, strict, [&](const Vector3 p[3], const double d[3]) {
      for (int k = 0; k < 3; ++k) EXPECT_GE(d[k], 0.0);
      // A face turned towards the apex counts negative. For the cube at 0 and level 2 the bottom
      // gives 2.5/3, the four sides 2/3 together and the top -1.5/3, which add up to 1.
      const double v = (p[0] - apex).dot((p[1] - apex).cross(p[2] - apex)) / 6.0;
      out.v += v;
      out.moment += (p[0] + p[1] + p[2] + apex) * (v / 4.0);
    });
  }
  return out;
}

TEST(FluidTriangleClip, ClosedCubePiecesEncloseTheSubmergedVolume) {
  // In the last case the cube spans z from 0.5 to 1.5, so level 0.75 wets a volume of 0.25 with
  // its centroid at 0.625.
  struct Case {
    double center, level, volume, centroidZ;
  } cases[] = {{0.0, 0.0, 0.5, -0.25}, {0.0, 0.3, 0.8, -0.1}, {0.0, 2.0, 1.0, 0.0},
               {0.0, -0.5, 0.0, 0.0},  {1.0, 0.75, 0.25, 0.625}};
  for (const bool strict : {false, true}) {
    for (const Case& c : cases) {
      const Volume v = submerged(cube(Vector3(0, 0, c.center)), c.level, strict);
      EXPECT_NEAR(c.volume, v.v, 1e-12) << c.level;
      if (c.volume > 0.0) {
        EXPECT_NEAR(c.centroidZ, v.moment.z / v.v, 1e-12);
        EXPECT_NEAR(0.0, v.moment.x / v.v, 1e-12);
      }
    }
  }
}

TEST(FluidTriangleClip, PiecesKeepTheWindingOfTheirTriangle) {
  const Vector3 q[3] = {{0, 0, -1}, {1, 0, 1}, {0, 1, 1}};
  const Vector3 n = (q[1] - q[0]).cross(q[2] - q[0]);
  // These distances are set by hand, not measured from q, so one triangle serves for one wet
  // corner (negative) and for each pair of wet corners.
  const double cases[][3] = {{-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {1, -1, -1}, {-1, 1, -1}};
  for (const auto& s : cases) {
    double area = 0.0;
    clipTriangle(q, s, false, [&](const Vector3 p[3], const double*) {
      const double a = (p[1] - p[0]).cross(p[2] - p[0]).dot(n);
      EXPECT_GT(a, 0.0);
      area += a;
    });
    // Without this a clip that emitted no piece would pass, since the check inside the callback
    // would not run.
    EXPECT_GT(area, 0.0);
  }
}

TEST(FluidTriangleClip, ACornerOnTheLevelIsWetForMeshesAndDryForHulls) {
  const Vector3 q[3] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}};
  const double s[3] = {0.0, 1.0, 1.0};
  int pieces = 0;
  const auto count = [&](const Vector3*, const double*) { ++pieces; };
  EXPECT_EQ(1, clipTriangle(q, s, false, count));
  EXPECT_EQ(0, clipTriangle(q, s, true, count));
  // The tally runs over both calls, so the strict one must not have invoked the callback.
  EXPECT_EQ(1, pieces);
}

TEST(FluidTriangleClip, HullFanWindsAboutTheNormal) {
  // A square listed clockwise about +z.
  const Vector3 square[4] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  int n = 0;
  // In listed order the first three corners have a cross product of z = -1, so a positive z shows
  // that the fan reverses them. Four corners make 4 - 2 = 2 triangles.
  fanPolygon(square, 4, [&](const Vector3 t[3]) {
    ++n;
    EXPECT_GT((t[1] - t[0]).cross(t[2] - t[0]).z, 0.0);
  });
  EXPECT_EQ(2, n);
  // Two corners span no triangle, so n stays at 2.
  fanPolygon(square, 2, [&](const Vector3*) { ++n; });
  EXPECT_EQ(2, n);
}

}  // namespace
