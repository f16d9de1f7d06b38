// The cylinder-triangle core and Cylinder x TriangleList.
#include <cmath>

#include <vector>

#include "ZancCylinderTriangle.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancPairRegistrars.h"
#include "ZancTriangleList.h"
#include "../support/list_floor_util.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

class CylinderTriangle : public ZancTest::Fixture {};

using ZancTest::Tri;

struct Call {
  double sep = 0, n[3] = {}, offset = 0, points[24][3] = {}, depths[24] = {};
  uint32_t marks[24] = {};
  uint16_t features = 0;
  int count = 0;
  bool run(const ZancTriangle& t, double r, double h, double thr = 1e-6) {
    double(*pc)[3] = points;
    double* dc = depths;
    uint32_t* mc = marks;
    const bool ok = ZancCylinderTriangleContact(&sep, n, &offset, &pc, &features, thr, r, h, &t, 0.9, 0, &dc, &mc, 1.0);
    count = static_cast<int>(pc - points);
    return ok;
  }
};

TEST_F(CylinderTriangle, UprightInALargeTriangle) {
  // The plane z = -0.9 in the cylinder's frame: the bottom cap 0.1 deep.
  Tri tri({-50, -50, -0.9, 50, -50, -0.9, 0, 50, -0.9});
  Call c;
  ASSERT_TRUE(c.run(tri.t, 1.0, 1.0));
  EXPECT_EQ(c.features, 0x0202);
  EXPECT_EQ(c.n[2], 1.0);
  ASSERT_EQ(c.count, 5);
  EXPECT_EQ(c.marks[0], 0u);
  EXPECT_DOUBLE_EQ(c.points[0][0], -1.0);
  EXPECT_DOUBLE_EQ(c.points[0][2], -1.0);
  int generators = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(c.depths[i], -0.1, 1e-12);
    if (i > 0) {
      EXPECT_EQ(c.marks[i], 1u);
      EXPECT_NEAR(std::hypot(c.points[i][0], c.points[i][1]), 1.0, 1e-12);
      EXPECT_NEAR(c.points[i][2], -0.9, 1e-12);
      ++generators;
    }
  }
  EXPECT_EQ(generators, 4);
  // The same triangle facing down, away from the cylinder: the normal stays +z.
  Tri down({-50, -50, -0.9, 0, 50, -0.9, 50, -50, -0.9});
  Call d;
  ASSERT_TRUE(d.run(down.t, 1.0, 1.0));
  EXPECT_EQ(d.n[2], 1.0);
  // Wholly above the cylinder: apart by the axis test.
  Tri above({-5, -5, 1.5, 5, -5, 1.5, 0, 5, 1.6});
  Call e;
  EXPECT_FALSE(e.run(above.t, 1.0, 1.0));
}

TEST_F(CylinderTriangle, PointDepth) {
  const double up[3] = {0, 0, 1}, X[3] = {0.2, 0, -0.9}, out[3] = {3, 0, 0};
  EXPECT_NEAR(ZancCylinderPointDepth(X, up, -5.0, 1.0, 1.0), -0.1, 1e-12);
  EXPECT_NEAR(ZancCylinderPointDepth(X, up, -0.05, 1.0, 1.0), -0.05, 1e-12);  // the floor
  EXPECT_EQ(ZancCylinderPointDepth(out, up, -5.0, 1.0, 1.0), 0.0);
}

TEST_F(CylinderTriangle, StandingOnATriangleList) {
  ZancTriangleListRegister();
  ZancTest::ListFloor floor;
  PrimitivePair p;
  p.useCylinder(0, 0.5, 0.25);
  p.models[1].geometry = &floor.list->header;
  p.result.scratchTriangleList = &floor.view;
  p.t[0] = Transform::translation(0.3, 0.2, 0.2);  // 0.05 deep
  ASSERT_EQ(p.run(ZancCylinderTriangleList), 1);
  ASSERT_GT(p.result.contactCount, 0);
  for (int i = 0; i < p.result.contactCount; ++i) {
    EXPECT_NEAR(p.contacts[i].normal[2], 1.0, 1e-12);
    EXPECT_NEAR(p.contacts[i].separation, -0.05, 1e-5);  // edge points carry 0.9999 of their depth
    EXPECT_TRUE(p.contacts[i].index2 == 10 || p.contacts[i].index2 == 11);
  }
  // Touch sensors: touching, nothing stored.
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.run(ZancCylinderTriangleList), 1);
  EXPECT_EQ(p.result.contactCount, 0);
  // Lifted clear.
  p.request.contactMaxCount = 48;
  p.t[0] = Transform::translation(0.3, 0.2, 0.5);
  EXPECT_EQ(p.run(ZancCylinderTriangleList), 0);
}

TEST_F(CylinderTriangle, OnAHeightField) {
  ZancHeightFieldQueryInterfaceRegister();
  const int n = 9;
  std::vector<double> heights(n * n, 0.0);
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), nullptr, n, n, 1.0, 1.0, 0.0, 0.0, false);
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  PrimitivePair p;
  p.useCylinder(0, 0.3, 0.25);
  p.models[1].geometry = &hf->header;
  p.t[0] = Transform::translation(3.5, 3.4, 0.2);  // 0.05 deep inside cell (3, 3)
  ASSERT_EQ(p.run(ZancCylinderHeightField), 1);
  ASSERT_GT(p.result.contactCount, 0);
  for (int i = 0; i < p.result.contactCount; ++i) {
    EXPECT_NEAR(p.contacts[i].normal[2], 1.0, 1e-12);
    EXPECT_NEAR(p.contacts[i].separation, -0.05, 1e-5);
    EXPECT_TRUE(p.contacts[i].index2 == 2 * (8 * 3 + 3) || p.contacts[i].index2 == 2 * (8 * 3 + 3) + 1);
  }
  EXPECT_NEAR(p.result.contactsNormal[2], 1.0, 1e-12);
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.run(ZancCylinderHeightField), 1);
  EXPECT_EQ(p.result.contactCount, 0);
  p.request.contactMaxCount = 48;
  p.t[0] = Transform::translation(3.5, 3.4, 0.5);
  EXPECT_EQ(p.run(ZancCylinderHeightField), 0);
  // Beside the grid: nothing.
  p.t[0] = Transform::translation(30, 3.4, 0.2);
  EXPECT_EQ(p.run(ZancCylinderHeightField), 0);
  ZancHeightFieldQueryInterfaceDestroy(&hf->header);
  CxRGHeightFieldDestroy(grid);
}

TEST_F(CylinderTriangle, MeshLeafWithAFullResult) {
  // The large triangle of the upright case, the cylinder 0.9 above it; a result holding two.
  Tri tri({-50, -50, 0, 50, -50, 0, 0, 50, 0});
  tri.t.id = 7;
  PrimitivePair p;
  p.result.contactMaxCount = 2;
  const Transform t = Transform::translation(0.5, 0.5, 0.9);
  ASSERT_TRUE(ZancTriangleMeshCylinderLeafContact(&p.result, &tri.t, 1.0, 1.0, t.m, 1e-6, 0.9, 0, 0.0));
  EXPECT_EQ(p.result.contactCount, 2);
  EXPECT_EQ(p.contacts[0].index1, 7);
  EXPECT_EQ(p.contacts[0].surfaceIndex, 1);  // the deepest point lies on the cylinder
  EXPECT_NEAR(p.contacts[0].position[2], -0.1, 1e-12);
  EXPECT_NEAR(p.result.contactsNormal[2], 1.0, 1e-12);
}

// A wheel (r 0.3, half width 0.1) lying along y on a flat mesh of triangles. Lifted 1 mm, the rims
// over the face are contacts across the gap, at their separation (none with no gap). Sunk 1 mm
// across a flat inner edge of a triangle whose other edges are open, every point lies on the
// wheel's lowest line: points where the flat edge enters the wheel lie ahead of or behind that line,
// where a rolling wheel's surface moves fast along the normal.
TEST_F(CylinderTriangle, ALyingWheelOnAFlatMeshTouchesOnlyAlongItsLowestLine) {
  const double r = 0.3, h = 0.1, pi = 3.14159265358979323846;
  Tri face({-50, -50, 0, 50, -50, 0, 0, 50, 0}, 1.0, 0.0, 3);
  {
    PrimitivePair p;
    p.result.contactMaxCount = 8;
    const Transform lifted = Transform::rotation(1, 0, 0, -pi / 2, 0.2, 0.1, r + 0.001);
    ASSERT_TRUE(ZancTriangleMeshCylinderLeafContact(&p.result, &face.t, r, h, lifted.m, 1e-14, 0.997, 1, 0.002));
    ASSERT_EQ(p.result.contactCount, 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(p.contacts[i].separation, 0.001, 1e-9);
      EXPECT_NEAR(p.contacts[i].normal[2], 1.0, 1e-12);
      EXPECT_NEAR(std::fabs(p.contacts[i].position[1] - 0.1), h, 1e-9);
    }
    PrimitivePair none;
    none.result.contactMaxCount = 8;
    EXPECT_FALSE(ZancTriangleMeshCylinderLeafContact(&none.result, &face.t, r, h, lifted.m, 1e-14, 0.997, 1, 0.0));
  }
  // The flat edge runs from (5, -5) to (-5, 5) and crosses the lowest line x = 0.09 at y = -0.09,
  // near a rim; the triangle mirrored in y too, whichever rim the deepest point is taken at.
  Tri lower({-5, -5, 0, 5, -5, 0, -5, 5, 0}), upper({-5, 5, 0, -5, -5, 0, 5, 5, 0});
  for (double mirror : {1.0, -1.0}) {
    SCOPED_TRACE(mirror);
    Tri& half = mirror > 0 ? lower : upper;
    // The edge from (5, -5 mirror) to (-5, 5 mirror) has a flat neighbour.
    for (int k = 0; k < 3; ++k) {
      const double* a = half.t.vertex[k];
      const double* b = half.t.vertex[(k + 1) % 3];
      if (std::fabs(a[0] + mirror * a[1]) < 1e-12 && std::fabs(b[0] + mirror * b[1]) < 1e-12) {
        half.t.edgeData[k] = 1.0;
        half.t.edgeData[k + 3] = 0.0;
      }
    }
    PrimitivePair p;
    p.result.contactMaxCount = 16;
    const Transform sunk = Transform::rotation(1, 0, 0, -pi / 2, 0.09, 0.0, r - 0.001);
    ZancTriangleMeshCylinderLeafContact(&p.result, &half.t, r, h, sunk.m, 1e-14, 0.997, 1, 0.002);
    for (int i = 0; i < p.result.contactCount; ++i) EXPECT_NEAR(p.contacts[i].position[0], 0.09, 1e-3) << i;
  }
}

}  // namespace
