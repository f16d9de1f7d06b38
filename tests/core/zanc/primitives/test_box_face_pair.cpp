// Closest features of two box faces: corner pairs, a corner over the other face, crossed edges.
#include <cmath>

#include "ZancBoxFacePair.h"
#include "../support/zanc_test_util.h"

namespace {

struct Case {
  ZancBoxFaceDescriptor a, b;
  uint32_t kind;
  double distance;
};

TEST(BoxFacePair, FirstLocallyClosestFeaturePair) {
  const Case cases[] = {
      // Side by side, one above the other's level: the corner pair.
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{3, 0, 1}, {1, 0, 0}, {0, 1, 0}}, kZancBoxFaceVertexVertex, std::sqrt(5.0)},
      // Parallel and overlapping in projection: crossing edges come before the face test.
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.5, 0.5, 2}, {1, 0, 0}, {0, 1, 0}}, kZancBoxFaceEdgeEdge, 2.0},
      // One face wholly over the other: only the face test answers.
      {{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{1, 1, 2}, {1, 0, 0}, {0, 1, 0}}, kZancBoxFaceFace, 2.0},
      // Tilted with one corner down over the middle.
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0.5, 0.5, 1}, {1, 0, 1}, {0, 1, 1}}, kZancBoxFaceFace, 1.0},
      // Thin strips crossing at right angles, one above the other: the edge pair.
      {{{0, -0.01, 0}, {2, 0, 0}, {0, 0.02, 0}}, {{1.0, -1, 1}, {0, 2, 0}, {0, 0, 0.5}}, kZancBoxFaceEdgeEdge, 1.0},
  };
  for (const Case& c : cases) {
    ZancBoxFacePair p{};
    p.face[0] = &c.a;
    p.face[1] = &c.b;
    ASSERT_EQ(ZancBoxFacePairDistance(&p), 1);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_NEAR(p.distance, c.distance, 1e-12);
    const double gap = std::sqrt(std::pow(p.point[1][0] - p.point[0][0], 2) + std::pow(p.point[1][1] - p.point[0][1], 2) +
                                 std::pow(p.point[1][2] - p.point[0][2], 2));
    EXPECT_NEAR(gap, c.distance, 1e-12);
    EXPECT_NEAR(p.point[0][2], c.a.origin[2], 1e-12);  // on face 0's plane (all face 0s lie flat)
  }
}

}  // namespace
