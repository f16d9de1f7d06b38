// The box-triangle core and boxes on height fields and triangle lists.
#include <cmath>
#include <vector>

#include "KyHeapCount.h"
#include "ZancBoxHeightField.h"
#include "ZancBoxTriangle.h"
#include "ZancContactBuffer.h"
#include "ZancHeightFieldQueryInterface.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

using ZancTest::Tri;

class BoxTriangle : public ZancTest::Fixture {};

const double kHalf[3] = {0.5, 0.5, 0.5};

TEST_F(BoxTriangle, RestingOnALargeTriangle) {
  // The box 0.05 deep on a large triangle: normal and face z tie, the triangle normal wins.
  Tri big({-10, -10, -0.45, 30, -10, -0.45, -10, 30, -0.45});
  double sep, n[3], offset;
  uint16_t features;
  uint8_t code;
  ZancBoxTriangleCandidates c;
  ASSERT_TRUE(ZancBoxTriangleContact(&sep, n, &offset, &c, &features, 0.002, kHalf, &big.t, &code));
  EXPECT_EQ(code, 3);
  EXPECT_NEAR(sep, -0.05, 1e-15);
  EXPECT_EQ(n[2], 1.0);
  int faces = 0;
  for (int i = 0; i < c.count; ++i) {
    EXPECT_NEAR(c.depth[i], -0.05, 1e-15);
    if (c.label[i] == 0 && std::fabs(c.point[i][2] + 0.5) < 1e-15) ++faces;
  }
  EXPECT_EQ(faces, 4);

  // The box centre behind the triangle's plane: every depth of the call is 0.
  Tri behind({-10, -10, 0.1, 10, -10, 0.1, -10, 10, 0.1});
  ASSERT_TRUE(ZancBoxTriangleContact(&sep, n, &offset, &c, &features, 0.002, kHalf, &behind.t, &code));
  for (int i = 0; i < c.count; ++i) EXPECT_EQ(c.depth[i], 0.0);
}

TEST_F(BoxTriangle, SmallTrianglesAtASideFaceOfALargeBox) {
  // A small triangle of a floor 0.01 deep under the box, just crossing the face x = 0.5: the face
  // separates better (-0.005), but a floor pushes the box sideways only where its surface ends.
  const std::initializer_list<double> floor = {0.495, 0, -0.49, 0.595, 0, -0.49, 0.495, 0.1, -0.49};
  // A steep small triangle (70 degrees) poking 0.01 into the bottom face: the bottom face holds.
  const double tilt = 70.0 * 3.14159265358979323846 / 180.0;
  const double run = 0.1 * std::cos(tilt), drop = 0.1 * std::sin(tilt);
  const std::initializer_list<double> steep = {0, -0.05, -0.49, run, 0, -0.49 - drop, 0, 0.05, -0.49};
  struct Case {
    const char* what;
    std::initializer_list<double> corners;
    double cosine, scale;
    int code;
  };
  const Case cases[] = {
      {"floor, flat neighbours", floor, 1.0, 0.0, 3},
      {"floor, no neighbours", floor, -2.0, 0.0, 12},
      {"floor, convex edges whose cones hold the side", floor, -0.5, 1.0, 12},
      {"steep, flat neighbours", steep, 1.0, 0.0, 14},
  };
  for (const Case& c : cases) {
    Tri tri(c.corners, c.cosine, c.scale);
    double sep, n[3], offset;
    uint16_t features;
    uint8_t code;
    ZancBoxTriangleCandidates cand;
    ASSERT_TRUE(ZancBoxTriangleContact(&sep, n, &offset, &cand, &features, 0.002, kHalf, &tri.t, &code)) << c.what;
    EXPECT_EQ(code, c.code) << c.what;
    if (c.code == 3) {
      EXPECT_EQ(n[2], 1.0) << c.what;
      EXPECT_NEAR(sep, -0.01, 1e-12) << c.what;
    }
  }
}

TEST_F(BoxTriangle, EdgesAndOverlap) {
  // A triangle standing on its edge across the box's top edge: with no neighbour an edge axis may
  // win; with a flat interior neighbour (1, 0) never.
  for (const double a : {-2.0, 1.0}) {
    Tri ridge({-2, 0.45, 0.3, 2, 0.45, 0.3, 0, 2.0, 2.0}, a, 0.0);
    double sep, n[3], offset;
    uint16_t features;
    uint8_t code;
    ZancBoxTriangleCandidates c;
    if (!ZancBoxTriangleContact(&sep, n, &offset, &c, &features, 0.002, kHalf, &ridge.t, &code)) continue;
    if (a == 1.0) {
      EXPECT_TRUE(code == 3 || code >= 12) << int(code);
    }
  }
  // An edge crossing the box with no box behind its crossing along -normal: that crossing at depth
  // 0 and the edge's deepest point at -0.9999f times the box behind it.
  // Edge 2 runs from (0, 2, 0.5) to (0, -2, -1.5): in through the face y = 0.5, out through the bottom.
  Tri cut({0, -2, -1.5, 5, 0, -0.5, 0, 2, 0.5});
  double sep, n[3], offset;
  uint16_t features;
  ZancBoxTriangleCandidates c;
  ASSERT_TRUE(ZancBoxTriangleContact(&sep, n, &offset, &c, &features, 0.002, kHalf, &cut.t, nullptr));
  bool deepest = false;
  for (int i = 0; i < c.count; ++i) {
    if (c.label[i] != 1) continue;
    deepest = true;
    EXPECT_LT(c.depth[i], 0.0);
    // The probe length along -normal from the point through the box.
    const double L = 1.5;
    double u0 = -1, u1 = 1;
    for (int k = 0; k < 3; ++k) {
      const double d = -L * n[k];
      if (std::fabs(d) <= 1e-14) continue;
      double lo = (-0.5 - c.point[i][k]) / d, hi = (0.5 - c.point[i][k]) / d;
      if (lo > hi) std::swap(lo, hi);
      u0 = std::fmax(u0, lo);
      u1 = std::fmin(u1, hi);
    }
    EXPECT_NEAR(c.depth[i], -0.9998999834060669 * u1 * L, 1e-12);
  }
  EXPECT_TRUE(deepest);

  // Touching exactly at a vertex overlaps.
  Tri touch({0.5, 0.5, 0.5, 1, 2, 3, 2, 1, 3});
  EXPECT_TRUE(OverlapAABBTriangle(kHalf, &touch.t));
  Tri apart({0.6, 0.6, 0.6, 1, 2, 3, 2, 1, 3});
  EXPECT_FALSE(OverlapAABBTriangle(kHalf, &apart.t));
}

struct Terrain {
  std::vector<double> heights = std::vector<double>(25, 0.0);
  std::vector<uint8_t> holes = std::vector<uint8_t>(16, 0);
  CxRGHeightField_* grid = nullptr;
  ZancHeightFieldQueryInterface* hf = nullptr;
  Terrain() {
    holes[1 + 4 * 1] = 1;
    grid = CxRGHeightFieldCreate(heights.data(), holes.data(), 5, 5, 1.0, 1.0, 0.0, 0.0, false);
    CxRGHeightField_* g = grid;
    hf = ZancHeightFieldQueryInterfaceCreate(
        [g](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return g; });
  }
  ~Terrain() {
    ZancHeightFieldQueryInterfaceDestroy(&hf->header);
    CxRGHeightFieldDestroy(grid);
  }
  Terrain(const Terrain&) = delete;
  Terrain& operator=(const Terrain&) = delete;
};

class BoxHeightField : public ZancTest::Fixture {
 protected:
  void SetUp() override {
    ZancTest::Fixture::SetUp();
    saved_ = gZancBoxHeightFieldQueryInterfaceContactBufferSize;
  }
  void TearDown() override {
    gZancBoxHeightFieldQueryInterfaceContactBufferSize = saved_;
    ZancTest::Fixture::TearDown();
  }
  int saved_ = 0;
};

TEST_F(BoxHeightField, FlatGridWithAHole) {
  Terrain land;
  PrimitivePair p;
  p.useBox(0, 0.5, 0.5, 0.5);
  p.models[1].geometry = &land.hf->header;
  // Reaching a little into the hole cell (1, 1), clear of the cell lines at x, y = 3.
  p.t[0] = Transform::translation(2.45, 2.45, 0.4);
  ASSERT_EQ(p.run(ZancBoxHeightField), 1);
  ASSERT_GT(p.result.contactCount, 0);
  double deepest = 0.0;
  for (int i = 0; i < p.result.contactCount; ++i) {
    EXPECT_NE(p.contacts[i].index2, 10);  // the hole cell (1, 1)'s triangles
    EXPECT_NE(p.contacts[i].index2, 11);
    EXPECT_NEAR(p.contacts[i].normal[2], 1.0, 1e-12);
    deepest = std::fmin(deepest, p.contacts[i].separation);
  }
  EXPECT_NEAR(deepest, -0.1, 1e-12);
  EXPECT_EQ(p.result.contacts, p.contacts);

  // Over the hole cell (1, 1) alone: nothing from its triangles.
  p.useBox(0, 0.3, 0.3, 0.3);
  p.t[0] = Transform::translation(1.5, 1.5, 0.2);
  EXPECT_EQ(p.run(ZancBoxHeightField), 0);
  EXPECT_EQ(p.result.contactCount, 0);

  // A buffer of 1 fills at once: 2, then 4, each time with the message.
  p.useBox(0, 1.0, 1.0, 0.5);
  p.t[0] = Transform::translation(2.6, 2.6, 0.4);
  gZancBoxHeightFieldQueryInterfaceContactBufferSize = 1;
  ASSERT_EQ(p.run(ZancBoxHeightField), 1);
  EXPECT_EQ(gZancBoxHeightFieldQueryInterfaceContactBufferSize, 2);
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "Contact buffer full in BoxHeightField. Buffer size was increased to 2\n"));
  ASSERT_EQ(p.run(ZancBoxHeightField), 1);
  EXPECT_EQ(gZancBoxHeightFieldQueryInterfaceContactBufferSize, 4);
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "Contact buffer full in BoxHeightField. Buffer size was increased to 4\n"));
}

// The default box buffer (512 + 20) passes the inline storage: its block is kept per thread, so a
// second call allocates nothing.
TEST_F(BoxHeightField, LargeBufferIsKeptPerThread) {
  Terrain land;
  PrimitivePair p;
  p.useBox(0, 0.5, 0.5, 0.5);
  p.models[1].geometry = &land.hf->header;
  p.t[0] = Transform::translation(2.45, 2.45, 0.4);
  ASSERT_EQ(gZancBoxHeightFieldQueryInterfaceContactBufferSize, 512);
  ASSERT_EQ(p.run(ZancBoxHeightField), 1);
  const size_t before = KyTest::threadHeapAllocationCount();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(p.run(ZancBoxHeightField), 1);
  EXPECT_EQ(KyTest::threadHeapAllocationCount(), before);
}

}  // namespace
