// The contact reduction among contacts of (nearly) equal depth: a box's face lying flat on terrain
// gives its four corners and the terrain's vertices under the face, all at one depth up to
// round-off. The four kept are the face's corners whichever comes first and whichever the
// round-off makes deepest; a vertex under the face that is really deeper is still kept first.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../support/reduction_util.h"
#include "../support/zanc_test_util.h"

namespace reduction_depth_ties {

struct Face {
  double half, turn, cx, cy;
};

// The corners of the face and the points of a 0.5 m lattice under it, at depth `depth`.
struct Patch {
  std::vector<ZancContact> corners, inside;
};

ZancContact at(double x, double y, double separation) {
  ZancContact c{};
  c.position[0] = x;
  c.position[1] = y;
  c.normal[2] = 1.0;
  c.separation = separation;
  c.surfaceIndex = 0;
  c.dimension0 = c.dimension1 = 2;
  c.index1 = -1;
  return c;
}

Patch patchOf(const Face& f, double depth) {
  Patch p;
  const double c = std::cos(f.turn), s = std::sin(f.turn);
  for (int k = 0; k < 4; ++k) {
    const double u = (k == 0 || k == 3) ? -f.half : f.half, v = k < 2 ? -f.half : f.half;
    p.corners.push_back(at(f.cx + c * u - s * v, f.cy + s * u + c * v, depth));
  }
  const double cell = 0.5;
  for (int i = -20; i <= 20; ++i)
    for (int j = -20; j <= 20; ++j) {
      const double x = i * cell - f.cx, y = j * cell - f.cy;
      const double u = c * x + s * y, v = -s * x + c * y;  // in the face's frame
      if (std::fabs(u) < f.half && std::fabs(v) < f.half) p.inside.push_back(at(i * cell, j * cell, depth));
    }
  return p;
}

class ReductionDepthTies : public KyTest::LogTest {
 protected:
  void SetUp() override {
    request = ZancTest::defaultReductionRequest();
  }
  std::vector<ZancContact> reduce(std::vector<ZancContact> in) {
    const double n[3] = {0, 0, 1};
    ZancContact out[16];
    ZancRequest r = request;
    const int32_t kept =
        ZancContactReduce(n, in.data(), static_cast<int32_t>(in.size()), out, 16, &r, nullptr, 0);
    return std::vector<ZancContact>(out, out + kept);
  }

  ZancRequest request{};

 private:
  ZancTest::ReductionTuning tuning_;
};

bool same(const ZancContact& a, const ZancContact& b) {
  return std::fabs(a.position[0] - b.position[0]) < 1e-12 && std::fabs(a.position[1] - b.position[1]) < 1e-12;
}
int cornersKept(const std::vector<ZancContact>& kept, const Patch& p) {
  int n = 0;
  for (const ZancContact& c : p.corners)
    n += std::any_of(kept.begin(), kept.end(), [&](const ZancContact& k) { return same(k, c); });
  return n;
}

const Face kFaces[] = {{0.3, 0.2, 0.37, -0.222}, {0.3, 0.785, 0.37, -0.222}, {0.05, 0.4, 0.51, -0.49},
                       {1.0, 0.785, 0.37, -0.222}, {0.6, 1.1, -0.8, 0.3}};

// The lattice points under the face come before the corners, after them or mixed with them, each at
// one depth with a round-off of a nanometre or less that may make any of them the deepest.
TEST_F(ReductionDepthTies, AFaceFlatOnTerrainKeepsItsFourCorners) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> roundOff(-1e-9, 1e-9);
  for (const Face& f : kFaces)
    for (double depth : {-2e-11, -7e-5, 3e-4})
      for (int order = 0; order < 3; ++order)
        for (int trial = 0; trial < 8; ++trial) {
          SCOPED_TRACE(::testing::Message() << "half " << f.half << ", turn " << f.turn << ", depth " << depth
                                            << ", order " << order << ", trial " << trial);
          Patch p = patchOf(f, depth);
          ASSERT_FALSE(p.inside.empty());
          std::vector<ZancContact> in;
          if (order == 0) in = p.inside, in.insert(in.end(), p.corners.begin(), p.corners.end());
          if (order == 1) in = p.corners, in.insert(in.end(), p.inside.begin(), p.inside.end());
          if (order == 2) {
            in = p.inside;
            in.insert(in.end(), p.corners.begin(), p.corners.end());
            std::shuffle(in.begin(), in.end(), rng);
          }
          for (ZancContact& c : in) c.separation += roundOff(rng);
          // One point under the face the deepest by its round-off.
          for (ZancContact& c : in)
            if (same(c, p.inside[trial % p.inside.size()])) c.separation = depth - 2e-9;
          const std::vector<ZancContact> kept = reduce(in);
          EXPECT_EQ(kept.size(), 4u);
          EXPECT_EQ(cornersKept(kept, p), 4);
        }
}

// A point under the face sunk a fifth deeper than the corners or more (a bump of the terrain) is
// written first, in place of the corner nearest to it.
TEST_F(ReductionDepthTies, AReallyDeeperPointUnderTheFaceIsKeptFirst) {
  for (const Face& f : kFaces)
    for (double extra : {2e-5, 1e-3}) {
      SCOPED_TRACE(::testing::Message() << "half " << f.half << ", turn " << f.turn << ", deeper by " << extra);
      Patch p = patchOf(f, -1e-4);
      std::vector<ZancContact> in = p.corners;
      in.insert(in.end(), p.inside.begin(), p.inside.end());
      ZancContact& bump = in[4 + p.inside.size() / 2];
      bump.separation -= extra;
      const ZancContact deepest = bump;
      const std::vector<ZancContact> kept = reduce(in);
      ASSERT_EQ(kept.size(), 4u);
      EXPECT_TRUE(same(kept[0], deepest));
      EXPECT_EQ(cornersKept(kept, p), 3);
    }
}

}  // namespace reduction_depth_ties
