// Elevation queries over lists of parts: the highest surface on a vertical line and the height at
// which a box comes to rest, over boxes, height fields, UV-grid terrains and composites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/tools/KyElevation.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyElevation;

constexpr double kLowest = -1.7976931348623157e308;
const double kPoint[3] = {0.2, 0.3, 5.0};

class Elevation : public KyTest::LogTest {
 protected:
  std::vector<std::unique_ptr<Ky::KyPart>> owned;

  // A static part at (x, y, z) carrying the geometry.
  Ky::KyPart* part(Ky::KyCollisionGeometry* geometry, double x, double y, double z) {
    owned.emplace_back(new Ky::KyPart());
    Ky::KyPart* p = owned.back().get();
    p->addCollisionGeometry(geometry);
    p->setControl(Ky::KyPart::kStatic);
    p->setPosition(x, y, z);
    return p;
  }
  Ky::KyPart* box(double dx, double dy, double dz, double x, double y, double z) {
    return part(new Ky::KyCollisionGeometry(new Ky::KyBox(dx, dy, dz)), x, y, z);
  }
  // A flat field of 20 x 20 unit cells centred on the origin, at the given height.
  Ky::KyPart* field(double height) {
    return part(new Ky::KyCollisionGeometry(new Ky::KyHeightField(20, 20, 1.0, 1.0, height)), 0.0, 0.0, 0.0);
  }
  double pointElevation(std::vector<Ky::KyPart*> parts, double normal[3], const double* point = kPoint) {
    return KyElevation::getObjectListPositionElevation(point, 2, parts.data(), static_cast<int>(parts.size()), normal);
  }
};

void expectVector(const double v[3], double x, double y, double z, double tolerance = 1e-12) {
  EXPECT_NEAR(v[0], x, tolerance);
  EXPECT_NEAR(v[1], y, tolerance);
  EXPECT_NEAR(v[2], z, tolerance);
}

TEST_F(Elevation, APointOverABoxAndALowerFieldGetsTheBoxTopInEitherOrder) {
  Ky::KyPart* top = box(2, 2, 2, 0, 0, 0);  // top face at 1
  Ky::KyPart* ground = field(0.5);
  for (const std::vector<Ky::KyPart*>& parts : {std::vector<Ky::KyPart*>{top, ground}, {ground, top}}) {
    double normal[3] = {9, 9, 9};
    EXPECT_DOUBLE_EQ(pointElevation(parts, normal), 1.0);
    expectVector(normal, 0, 0, 1);
  }
  // The field alone answers its own height and upward normal.
  double normal[3];
  EXPECT_DOUBLE_EQ(pointElevation({ground}, normal), 0.5);
  expectVector(normal, 0, 0, 1);
}

TEST_F(Elevation, StackedBoxesGiveTheUpperTopInEitherOrder) {
  Ky::KyPart* lower = box(1, 1, 1, 0, 0, 0.5);
  Ky::KyPart* upper = box(1, 1, 1, 0, 0, 1.5);
  for (const std::vector<Ky::KyPart*>& parts : {std::vector<Ky::KyPart*>{lower, upper}, {upper, lower}})
    EXPECT_NEAR(pointElevation(parts, nullptr), 2.0, 1e-12);
}

TEST_F(Elevation, NothingOnTheLineGivesTheLowestDoubleAndAZeroNormal) {
  Ky::KyPart* far = box(1, 1, 1, 50, 0, 0);
  const double beside[3] = {0, 0, 3};
  double normal[3] = {9, 9, 9};
  EXPECT_EQ(pointElevation({far, field(0.0)}, normal, beside), 0.0);  // the field is there
  double outside[3] = {100, 100, 3};
  EXPECT_EQ(pointElevation({far, field(0.0)}, normal, outside), kLowest);
  expectVector(normal, 0, 0, 0, 0.0);
}

TEST_F(Elevation, NoPartsOrAnUpAxisOutOfRangeLeaveTheNormalUntouched) {
  Ky::KyPart* ground = box(10, 10, 1, 0, 0, -0.5);
  for (int up : {-1, 3}) {
    double normal[3] = {9, 9, 9};
    EXPECT_EQ(KyElevation::getObjectListPositionElevation(kPoint, up, &ground, 1, normal), kLowest);
    expectVector(normal, 9, 9, 9, 0.0);
    EXPECT_EQ(KyElevation::getObjectListBBoxElevation(kPoint, kPoint, up, &ground, 1), kLowest);
  }
  double normal[3] = {9, 9, 9};
  EXPECT_EQ(KyElevation::getObjectListPositionElevation(kPoint, 2, &ground, 0, normal), kLowest);
  expectVector(normal, 9, 9, 9, 0.0);
  EXPECT_EQ(KyElevation::getObjectListBBoxElevation(kPoint, kPoint, 2, &ground, 0), kLowest);
}

// Tilted by more than the alignment tolerance, the field is probed by segment: the answer lies on
// the vertical line through the point, not beside it as its own elevation query would put it.
TEST_F(Elevation, AFieldTiltedFiveDegreesIsProbedBySegment) {
  const double a = 5.0 * M_PI / 180.0;
  Ky::KyPart* tilted = field(0.0);
  Ky::KyTransform t;
  t.setRotation(Ky::KyTransform::Vector3(1, 0, 0), Ky::KyTransform::Vector3(0, std::cos(a), std::sin(a)),
                Ky::KyTransform::Vector3(0, -std::sin(a), std::cos(a)));
  tilted->setTransform(t);
  const double point[3] = {0.25, 5.0, 0.0};
  double normal[3];
  EXPECT_NEAR(pointElevation({tilted}, normal, point), 5.0 * std::tan(a), 1e-9);
  expectVector(normal, 0, -std::sin(a), std::cos(a), 1e-9);
}

// Terrains that answer the lowest double (off the field, or not yet created) have no surface
// there: they neither win nor move the probe's end to minus infinity.
TEST_F(Elevation, ATerrainWithoutSurfaceUnderThePointCountsAsNothing) {
  Ky::KyPart* shifted = part(new Ky::KyCollisionGeometry(new Ky::KyHeightField(4, 4, 1.0, 1.0, 3.0)), 40, 0, 0);
  auto* grid = new Ky::KyTriangleMeshUVGrid();
  using V = KyMath::Vector3T<double>;
  grid->getMeshData()->addTriangle(V(-5, -5, 2), V(5, -5, 2), V(5, 5, 2), 0.0);
  grid->getMeshData()->addTriangle(V(-5, -5, 2), V(5, 5, 2), V(-5, 5, 2), 0.0);
  Ky::KyPart* uncreated = part(new Ky::KyCollisionGeometry(grid), 0, 0, 0);
  Ky::KyPart* ground = box(10, 10, 1, 0, 0, -0.5);
  for (Ky::KyPart* terrain : {shifted, uncreated}) {
    double normal[3];
    EXPECT_DOUBLE_EQ(pointElevation({terrain, ground}, normal), 0.0);
    expectVector(normal, 0, 0, 1);
    EXPECT_EQ(pointElevation({terrain}, normal), kLowest);
  }
  // Once created, the grid answers its own height.
  ASSERT_TRUE(grid->createTerrain());
  double normal[3];
  EXPECT_NEAR(pointElevation({uncreated, ground}, normal), 2.0, 1e-12);
  expectVector(normal, 0, 0, 1);
}

TEST_F(Elevation, CompositeChildrenAreProbedAndADisabledChildIsIgnored) {
  auto* composite = new Ky::KyCompositeCollisionGeometry();
  auto* low = new Ky::KyCollisionGeometry(new Ky::KyBox(1, 1, 1));
  auto* high = new Ky::KyCollisionGeometry(new Ky::KyBox(1, 1, 1));
  ASSERT_TRUE(composite->addCollisionGeometry(low));
  ASSERT_TRUE(composite->addCollisionGeometry(high));
  Ky::KyTransform t;
  t.setTranslation(Ky::KyTransform::Vector3(0, 0, 3));
  high->setTransformRelative(t);
  Ky::KyPart* p = part(composite, 0, 0, 0);
  EXPECT_NEAR(pointElevation({p}, nullptr), 3.5, 1e-12);
  high->enableCollision(false);
  EXPECT_NEAR(pointElevation({p}, nullptr), 0.5, 1e-12);
}

struct RestCase {
  const char* name;
  double expected;
};

// A unit box lowered onto: flat ground of top 0, a field at 0.5, and a block of top 0.3 under one
// corner of the box standing on that ground.
TEST_F(Elevation, ABoxComesToRestOnTheHighestSurfaceUnderIt) {
  const double boxMin[3] = {-0.5, -0.5, 10.0}, boxMax[3] = {0.5, 0.5, 11.0};
  Ky::KyPart* ground = box(10, 10, 1, 0, 0, -0.5);
  Ky::KyPart* raised = field(0.5);
  Ky::KyPart* block = box(0.2, 0.2, 0.3, 0.45, 0.45, 0.15);
  const RestCase cases[] = {{"ground", 0.0}, {"field", 0.5}, {"block on ground", 0.3}};
  const std::vector<Ky::KyPart*> lists[] = {{ground}, {raised}, {ground, block}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    const double z = KyElevation::getObjectListBBoxElevation(boxMin, boxMax, 2, lists[i].data(),
                                                             static_cast<int>(lists[i].size()));
    EXPECT_LE(z, cases[i].expected + 1e-9);
    EXPECT_NEAR(z, cases[i].expected, 0.005);
  }
}

TEST_F(Elevation, ABoxOverASlopeRestsOnItsHighestPointWithinOneFineStep) {
  // A ramp rising along x at 0.2: under the unit box its highest point is at x = 0.5.
  const double a = std::atan(0.2);
  Ky::KyPart* ramp = box(20, 20, 1, 0, 0, 0);
  Ky::KyTransform t;
  t.setRotation(Ky::KyTransform::Vector3(std::cos(a), 0, std::sin(a)), Ky::KyTransform::Vector3(0, 1, 0),
                Ky::KyTransform::Vector3(-std::sin(a), 0, std::cos(a)));
  t.setTranslation(Ky::KyTransform::Vector3(0, 0, -0.5 / std::cos(a)));  // surface z = 0.2 x
  ramp->setTransform(t);
  const double boxMin[3] = {-0.5, -0.5, 5.0}, boxMax[3] = {0.5, 0.5, 6.0};
  const double z = KyElevation::getObjectListBBoxElevation(boxMin, boxMax, 2, &ramp, 1);
  // The last extension that touched nothing leaves the box above the corner it first touches.
  EXPECT_GE(z, 0.1 - 1e-9);
  EXPECT_LT(z, 0.1 + 1.0 / 200.0 + 0.002);
}

// Small and flat boxes beside a tall post, whose top is where the descent starts: the box still
// comes down onto the ground under it (top 0) to within one fine step, however many of its own
// heights the ground lies below the post's top.
TEST_F(Elevation, SmallBoxesBesideATallPostComeDownToTheGround) {
  struct Case {
    double height, width, post;
  } cases[] = {{1.0, 1.0, 5.0},   {0.1, 0.2, 20.0},   {0.01, 0.05, 20.0}, {1e-3, 0.5, 5.0},
               {0.05, 0.05, 300.0}, {2.0, 0.01, 600.0}, {0.2, 1.0, 1e4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "box " << c.width << " x " << c.height << ", post " << c.post);
    owned.clear();
    std::vector<Ky::KyPart*> parts = {box(40, 40, 1, 0, 0, -0.5), box(1, 1, c.post, 1.5, 0, 0.5 * c.post)};
    // A plane below bounds nothing; it must not stretch the steps.
    auto* plane = new Ky::KyCollisionGeometry(new Ky::KyPlane());
    parts.push_back(part(plane, 0, 0, -3));
    const double boxMin[3] = {-0.5 * c.width, -0.5 * c.width, 2.0};
    const double boxMax[3] = {0.5 * c.width, 0.5 * c.width, 2.0 + c.height};
    const double fine = std::max(c.height / 4, c.post / 1000) / 50;
    for (int order = 0; order < 2; ++order) {
      const double z = KyElevation::getObjectListBBoxElevation(boxMin, boxMax, 2, parts.data(),
                                                               static_cast<int>(parts.size()));
      // The last extension that touched nothing: at most one fine step above the ground.
      EXPECT_GE(z, -1e-9);
      EXPECT_LE(z, fine + 1e-9);
      std::reverse(parts.begin(), parts.end());
    }
  }
}

// A box with a side of zero length, corners given the wrong way round, or a corner that is not
// finite has no probe to lower: it is refused instead of answered from where the descent gave up.
TEST_F(Elevation, ABoxWithoutVolumeIsRefused) {
  Ky::KyPart* parts[2] = {box(40, 40, 1, 0, 0, -0.5), box(1, 1, 5, 1.5, 0, 2.5)};
  const double nan = std::nan("");
  struct Case {
    const char* name;
    double min[3], max[3];
  } cases[] = {{"flat", {-0.5, -0.5, 3}, {0.5, 0.5, 3}},      {"no width", {0, -0.5, 3}, {0, 0.5, 4}},
               {"inverted", {0.5, 0.5, 4}, {-0.5, -0.5, 3}}, {"not finite", {-0.5, nan, 3}, {0.5, 0.5, 4}},
               {"infinite", {-0.5, -0.5, 3}, {0.5, 0.5, HUGE_VAL}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    EXPECT_EQ(KyElevation::getObjectListBBoxElevation(c.min, c.max, 2, parts, 2), kLowest);
    EXPECT_TRUE(log.contains(
        Ky::KY_LOG_DEBUG, "KyElevation::getObjectListBBoxElevation: the box must have finite sizes larger than 0.\n"));
  }
}

TEST_F(Elevation, ABoxWithNothingUnderItGetsTheLowestDouble) {
  Ky::KyPart* far = box(1, 1, 1, 30, 0, 0);
  const double boxMin[3] = {-0.5, -0.5, 0.0}, boxMax[3] = {0.5, 0.5, 1.0};
  EXPECT_EQ(KyElevation::getObjectListBBoxElevation(boxMin, boxMax, 2, &far, 1), kLowest);
  // A part without geometry gives nothing to gather.
  owned.emplace_back(new Ky::KyPart());
  Ky::KyPart* empty = owned.back().get();
  EXPECT_EQ(KyElevation::getObjectListBBoxElevation(boxMin, boxMax, 2, &empty, 1), kLowest);
}

// The up axis may be any world axis: y up over a box whose top (along y) is at 2.
TEST_F(Elevation, UpAlongYFindsTheTopAlongY) {
  Ky::KyPart* b = box(1, 4, 1, 0, 0, 0);
  const double point[3] = {0.1, 7.0, 0.2};
  double normal[3];
  EXPECT_NEAR(KyElevation::getObjectListPositionElevation(point, 1, &b, 1, normal), 2.0, 1e-12);
  expectVector(normal, 0, 1, 0);
  const double boxMin[3] = {-0.5, 5.0, -0.5}, boxMax[3] = {0.5, 6.0, 0.5};
  EXPECT_NEAR(KyElevation::getObjectListBBoxElevation(boxMin, boxMax, 1, &b, 1), 2.0, 0.005);
}

}  // namespace
