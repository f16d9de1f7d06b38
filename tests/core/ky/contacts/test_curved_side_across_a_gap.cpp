// Across a gap, within the contact tolerances, a cylinder's curved side meets only what faces it
// flat: a box face over the side or under the cap gets contacts, a box's edge along the side gets
// none until they touch, and two cylinders side by side touch at one point until they meet.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace curved_side_gap {

using Vec = Ky::KyPart::Vector3;

enum Pair { kFaceUnderSide, kFaceUnderCap, kEdgeUnderSide, kTwoSides };
const char* const kPairNames[] = {"a box face under the side", "a box face under the cap", "a box edge under the side",
                                  "two cylinders side by side"};

// Contact points of the pair after one step without gravity: a static shape below, a free
// cylinder (radius r, length 4 r) above it, `gap` apart (below 0, in by that much).
int pointsAcross(Pair pair, double r, double mass, double gap, double h) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, 0.0);
  const double s = std::sqrt(0.5);
  auto* below = new Ky::KyPart(1.0);
  double top = 0.0;  // the static shape's highest point, at x = y = 0
  if (pair == kTwoSides) {
    below->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(r, 4.0 * r)));
    below->setOrientationQuaternion(s, s, 0.0, 0.0);  // the axis along y
    top = r;
  } else {
    const double side = 4.0 * r;
    below->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(side, side, side)));
    if (pair == kEdgeUnderSide) {
      below->setOrientationQuaternion(std::cos(3.14159265358979323846 / 8.0), 0.0, std::sin(3.14159265358979323846 / 8.0),
                                      0.0);  // 45 degrees about y: an edge along y on top
      top = side * s;
    } else {
      top = 0.5 * side;
    }
  }
  below->setControl(Ky::KyPart::kStatic);
  u->addPart(below);
  auto* cylinder = new Ky::KyPart(mass);
  cylinder->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(r, 4.0 * r)));
  const bool standing = pair == kFaceUnderCap;
  if (!standing) cylinder->setOrientationQuaternion(s, s, 0.0, 0.0);
  cylinder->setPosition(0.0, 0.0, top + (standing ? 2.0 * r : r) + gap);
  u->addPart(cylinder);
  Ky::KyFrame::instance()->step();
  int points = 0;
  for (auto c = u->dynamicsContactBegin(); c != u->dynamicsContactEnd(); ++c) ++points;
  Ky::KyFrame::release();
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  return points;
}

// Across gaps of 0.5 and 1.5 mm and once in by 0.1 and 1 mm, over radii and masses: a face holds
// the side along a line (its two ends) and the cap on its rim either way; the edge gets nothing
// until they touch; two sides get one point across the gap and the line once in.
TEST(CurvedSideAcrossAGap, OnlyAFaceMeetsTheSideAcrossAGapAndTwoSidesAtOnePoint) {
  for (Pair pair : {kFaceUnderSide, kFaceUnderCap, kEdgeUnderSide, kTwoSides})
    for (double r : {0.05, 0.3, 1.0})
      for (double mass : {0.1, 10.0})
        for (double gap : {0.0005, 0.0015, -0.0001, -0.001}) {
          SCOPED_TRACE(::testing::Message() << kPairNames[pair] << ", r " << r << ", " << mass << " kg, gap " << gap);
          const int n = pointsAcross(pair, r, mass, gap, 1.0 / 60.0);
          const bool in = gap < 0.0;
          switch (pair) {
            case kFaceUnderSide: EXPECT_GE(n, 2); break;
            case kFaceUnderCap: EXPECT_GE(n, 3); break;
            case kEdgeUnderSide: EXPECT_EQ(n > 0, in) << n; break;
            case kTwoSides: EXPECT_EQ(n, in ? 2 : 1); break;
          }
        }
}

}  // namespace curved_side_gap
