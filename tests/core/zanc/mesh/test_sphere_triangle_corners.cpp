// A sphere against one triangle near its corners: the distance is the one to the triangle's
// nearest point, and where that point is a corner shared with a flat diagonal, the normal points
// from the corner to the centre whenever the other edge at that corner allows it.
#include <gtest/gtest.h>

#include <cmath>

#include "ZancTriangle.h"
#include "ZancTriangleCores.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Corners given in world coordinates, stored relative to the sphere centre c; the edge values per
// edge (cosine, sine).
struct Placed {
  double v[3][3];
  ZancTriangle t{};
  Placed(const double w[3][3], const double c[3], const double a[3], const double b[3], int first) {
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) v[k][j] = w[(first + k) % 3][j] - c[j];
    for (int k = 0; k < 3; ++k) t.vertex[k] = v[k];
    ZancTriangleComputeEdges(&t);
    ZancTriangleComputeNormal(&t);
    for (int k = 0; k < 3; ++k) {
      t.edgeData[k] = a[(first + k) % 3];
      t.edgeData[k + 3] = b[(first + k) % 3];
    }
  }
};

// A bevel falling along -x at angle `slope` below a flat top z = 0 that begins at x = 0: the
// bevel's half square of one cell (side s), from its foot at y = 0 up to the top corner (0, s, 0).
// Edge 0 runs up the side, edge 1 along the top (convex by the slope), edge 2 is the square's
// diagonal, flat with the other half.
struct Bevel {
  double w[3][3];
  double a[3], b[3];
  Bevel(double slope, double s) {
    const double run = s * std::cos(slope), rise = s * std::sin(slope);
    const double p[3][3] = {{-run, 0, -rise}, {0, 0, 0}, {0, s, 0}};
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) w[k][j] = p[k][j];
    a[0] = 1.0, b[0] = 0.0;
    a[1] = std::cos(slope), b[1] = std::sin(slope);
    a[2] = 1.0, b[2] = 0.0;
  }
};

// A ball over the flat top next to the bevel's top corner, past the corner along y: the nearest
// point of the bevel half is its top corner, and the centre lies outside both the top edge and the
// diagonal. Where the top edge's cone holds it, the normal is the corner's direction to the centre;
// a ball apart from the corner while tangent to the top gets no contact from it.
TEST(SphereTriangleCorners, ATopCornerBesideAFlatDiagonalGivesTheCornersDirection) {
  for (double slope : {30.0, 45.0, 60.0, 90.0})
    for (double s : {0.05, 0.1})
      for (double r : {0.05, 0.1, 0.3})
        for (double back : {0.1, 0.2, 0.35})  // how far before the corner, in radii
          for (double past : {0.05, 0.3})    // how far past it along y, in cells
            for (double gap : {-0.002, 0.0014})
              for (int first = 0; first < 3; ++first) {
                SCOPED_TRACE(testing::Message() << "slope " << slope << " cell " << s << " r " << r << " back "
                                                << back << " past " << past << " gap " << gap << " first " << first);
                const Bevel bevel(slope * kPi / 180.0, s);
                const double dx = -back * r, dy = past * s;
                const double dz = std::sqrt((r + gap) * (r + gap) - dx * dx - dy * dy);
                const double c[3] = {dx, s + dy, dz};
                const Placed tri(bevel.w, c, bevel.a, bevel.b, first);
                double dist = 0, n[3], p[3];
                uint16_t features = 0;
                // Apart from the corner and tangent, within the tolerance, to a plane holding it (the
                // top's or the bevel's), the ball rolls over the corner along that plane: the corner's
                // slanted direction would lift it.
                const double face[3] = {-std::sin(slope * kPi / 180.0), 0.0, std::cos(slope * kPi / 180.0)};
                if (gap > 0.0 && (std::fabs(dz - r) <= 0.01 || std::fabs(dot(c, face) - r) <= 0.01)) {
                  EXPECT_FALSE(ZancSphereTriangleContact(&dist, n, p, &features, 0.01, r, &tri.t));
                  continue;
                }
                ASSERT_TRUE(ZancSphereTriangleContact(&dist, n, p, &features, 0.01, r, &tri.t));
                EXPECT_NEAR(dist, gap, 1e-12);
                const double m[3] = {dx / (r + gap), dy / (r + gap), dz / (r + gap)};
                // Far enough past the corner along the ridge, the direction leaves the ridge's cone.
                if (dot(m, face) < bevel.a[1]) continue;
                EXPECT_GT(dot(n, m), 1.0 - 1e-9) << n[0] << " " << n[1] << " " << n[2];
                for (int j = 0; j < 3; ++j) EXPECT_NEAR(p[j], -r * n[j], 1e-12);
              }
}

// The bevel's other half holds the top corner only between two edges whose neighbours lie in its
// plane (the diagonal and the side). A ball over the top beside that corner gets nothing from it:
// the half with the top edge gives the contact, pointing from the edge to the centre. It gave the
// bevel's normal, pushing along the hidden face.
TEST(SphereTriangleCorners, ACornerBetweenTwoFlatEdgesIsLeftToTheHalfWithTheRidge) {
  for (double slope : {30.0, 45.0, 90.0})
    for (double r : {0.05, 0.1, 0.3})
      for (double back : {0.1, 0.3})
        for (int first = 0; first < 3; ++first) {
          SCOPED_TRACE(testing::Message() << "slope " << slope << " r " << r << " back " << back << " first " << first);
          const double s = 0.05, th = slope * kPi / 180.0;
          const double run = s * std::cos(th), rise = s * std::sin(th);
          // The other half: foot (0), top corner (0, s, 0), foot at y = s; the bottom edge meets
          // the tile's vertical side.
          const double w[3][3] = {{-run, 0, -rise}, {0, s, 0}, {-run, s, -rise}};
          const double a[3] = {1.0, 1.0, std::cos(kPi / 2 - th)}, b[3] = {0.0, 0.0, std::sin(kPi / 2 - th)};
          const double dx = -back * r, dy = -0.1 * s;
          // A millimetre into the ridge: apart from it, tangent to the top, the ball gets nothing.
          const double c[3] = {dx, s + dy, std::sqrt(r * r - dx * dx - dy * dy) - 0.001};
          const Placed half(w, c, a, b, first);
          double dist = 0, n[3], p[3];
          uint16_t features = 0;
          EXPECT_FALSE(ZancSphereTriangleContact(&dist, n, p, &features, 0.01, r, &half.t));
          // The half with the top edge answers from the edge.
          const Bevel bevel(th, s);
          const Placed ridge(bevel.w, c, bevel.a, bevel.b, first);
          ASSERT_TRUE(ZancSphereTriangleContact(&dist, n, p, &features, 0.01, r, &ridge.t));
          const double L = std::hypot(dx, c[2]);
          EXPECT_NEAR(dist, L - r, 1e-12);
          EXPECT_NEAR(n[0], dx / L, 1e-9);
          EXPECT_NEAR(n[2], c[2] / L, 1e-9);
        }
}

// The distance is the one to the triangle's nearest point over thin and obtuse triangles and
// centres all round them, without edge values: the normal is then the direction from that point.
TEST(SphereTriangleCorners, TheDistanceIsToTheNearestPointOfObtuseTriangles) {
  const double shapes[][3][3] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                 {{0, 0, 0}, {1, 0, 0}, {-0.8, 0.3, 0}},
                                 {{0, 0, 0}, {2, 0, 0}, {1, 0.05, 0}},
                                 {{0, 0, 0}, {1, 0, 0.2}, {-1.5, 0.4, -0.1}}};
  const double none[3] = {-2, -2, -2}, zero[3] = {0, 0, 0};
  for (const auto& w : shapes)
    for (int ix = -6; ix <= 8; ++ix)
      for (int iy = -6; iy <= 6; ++iy)
        for (double z : {0.05, 0.2}) {
          const double c[3] = {0.25 * ix, 0.25 * iy, z};
          double q[3];
          ZancTriangleClosestPoint(c, w[0], w[1], w[2], q, nullptr);
          const double d[3] = {c[0] - q[0], c[1] - q[1], c[2] - q[2]};
          const double L = std::sqrt(dot(d, d));
          const double r = L + 0.001;
          for (int first = 0; first < 3; ++first) {
            SCOPED_TRACE(testing::Message() << "centre " << c[0] << " " << c[1] << " " << z << " first " << first);
            const Placed tri(w, c, none, zero, first);
            double dist = 0, n[3], p[3];
            uint16_t features = 0;
            EXPECT_TRUE(ZancSphereTriangleContact(&dist, n, p, &features, 0.0, r, &tri.t));
            EXPECT_NEAR(dist, -0.001, 1e-9);
            if ((features >> 8) != 2) {
              EXPECT_GT(dot(n, d) / L, 1.0 - 1e-9);
            }
          }
        }
}

}  // namespace
