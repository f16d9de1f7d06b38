// A box face down on terrain keeps its corners among its contacts: a corner lifted a hair while
// another is in, and the far corners of a large box over many fine cells.
#include <cmath>
#include <vector>

#include "ZancBoxHeightField.h"
#include "ZancBoxTriangle.h"
#include "ZancContactBuffer.h"
#include "ZancHeightFieldQueryInterface.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;
using ZancTest::Tri;

class BoxTerrainOutline : public ZancTest::Fixture {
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

// A large flat triangle under a box (its frame), tilted so that the bottom corner (+h, +h) lies
// `gap` (round-off) above it and the corner (-h, -h) a little in: the lifted corner is a candidate
// across the gap, at its distance, as it is for a box wholly across one.
TEST_F(BoxTerrainOutline, CornerLiftedByRoundOffIsACandidate) {
  const double threshold = 0.002;
  for (double a : {0.05, 0.5, 5.0})
    for (double gap : {1e-12, 1e-9, 1e-7 * a})
      for (double twist : {1.0, 0.3}) {
        SCOPED_TRACE(::testing::Message() << "half " << a << ", gap " << gap << ", twist " << twist);
        // z = z0 + sx x + sy y, the corner (+h, +h) gap above and (-h, -h) gap + 2e-6 in.
        const double slope = -(gap + 1e-6) / (2.0 * a);
        const double sx = slope * 2.0 * twist / (1.0 + twist), sy = slope * 2.0 / (1.0 + twist);
        const double z0 = -a - gap - (sx + sy) * a;
        const auto z = [&](double x, double y) { return z0 + sx * x + sy * y; };
        const double r = 20.0 * a;
        Tri big({-r, -r, z(-r, -r), 2 * r, -r, z(2 * r, -r), -r, 2 * r, z(-r, 2 * r)}, 1.0, 0.0);
        const double h[3] = {a, a, a};
        double sep, n[3], offset;
        uint16_t features;
        ZancBoxTriangleCandidates c;
        ASSERT_TRUE(ZancBoxTriangleContact(&sep, n, &offset, &c, &features, threshold, h, &big.t, nullptr));
        const double distance = gap / std::sqrt(1.0 + sx * sx + sy * sy);
        int found = 0;
        for (int i = 0; i < c.count; ++i) {
          if (std::fabs(c.point[i][0] - a) > 1e-12 * a || std::fabs(c.point[i][1] - a) > 1e-12 * a ||
              std::fabs(c.point[i][2] + a) > 1e-12 * a)
            continue;
          ++found;
          EXPECT_NEAR(c.depth[i], distance, 1e-12 * a + 1e-9 * gap);
        }
        EXPECT_EQ(found, 1);
      }
}

// A flat grid of `cell` cells, n x n, at height 0.
struct FlatGrid {
  std::vector<double> heights;
  CxRGHeightField_* grid = nullptr;
  ZancHeightFieldQueryInterface* hf = nullptr;
  FlatGrid(int n, double cell) : heights(static_cast<size_t>((n + 1) * (n + 1)), 0.0) {
    grid = CxRGHeightFieldCreate(heights.data(), nullptr, n + 1, n + 1, cell, cell, 0.0, 0.0, false);
    CxRGHeightField_* g = grid;
    hf = ZancHeightFieldQueryInterfaceCreate(
        [g](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return g; });
  }
  ~FlatGrid() {
    ZancHeightFieldQueryInterfaceDestroy(&hf->header);
    CxRGHeightFieldDestroy(grid);
  }
  FlatGrid(const FlatGrid&) = delete;
  FlatGrid& operator=(const FlatGrid&) = delete;
};

// A box up to 5 m wide sunk 1 mm into a grid of 0.5 m cells, turned about the vertical, on buffers
// from a few triangles' worth to the default: its four bottom corners are among the reduced
// contacts on the first call, however many points the cells under its face give.
TEST_F(BoxTerrainOutline, LargeBoxOverFineCellsKeepsItsCorners) {
  FlatGrid land(28, 0.5);
  for (double a : {0.3, 1.0, 2.5})
    for (double turn : {0.0, 0.2, 0.785})
      for (int size : {128, 512}) {
        SCOPED_TRACE(::testing::Message() << "half " << a << ", turned " << turn << ", buffer " << size);
        gZancBoxHeightFieldQueryInterfaceContactBufferSize = size;
        PrimitivePair p;
        p.request.contactMaxCount = 4;
        p.useBox(0, a, a, a);
        p.models[1].geometry = &land.hf->header;
        p.t[0] = Transform::rotation(0, 0, 1, turn, 7.03, 6.96, a - 1e-3);
        ASSERT_EQ(p.run(ZancBoxHeightField), 1);
        for (int sx : {-1, 1})
          for (int sy : {-1, 1}) {
            const double lx = sx * a, ly = sy * a;
            const double cx = 7.03 + std::cos(turn) * lx - std::sin(turn) * ly;
            const double cy = 6.96 + std::sin(turn) * lx + std::cos(turn) * ly;
            bool kept = false;
            for (int i = 0; i < p.result.contactCount; ++i)
              kept = kept || (std::fabs(p.contacts[i].position[0] - cx) < 1e-9 &&
                              std::fabs(p.contacts[i].position[1] - cy) < 1e-9);
            EXPECT_TRUE(kept) << "corner " << sx << ", " << sy;
          }
        for (int i = 0; i < p.result.contactCount; ++i) EXPECT_NEAR(p.contacts[i].separation, -1e-3, 1e-9);
      }
}

}  // namespace
