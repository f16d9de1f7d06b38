// First hits of line segments on the primitives and on height fields, with the mended capsule,
// cone and height-field walks.
#include <cfloat>
#include <cmath>
#include <vector>

#include "ZancHeightFieldQueryInterface.h"
#include "ZancPairRegistrars.h"
#include "ZancPrimitiveLineSeg.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

class PrimitiveLineSeg : public ZancTest::Fixture {};

struct Segment {
  double a[3], b[3];
};

TEST_F(PrimitiveLineSeg, Box) {
  PrimitivePair p;
  p.useBox(0, 1, 1, 1);
  ZancLineSegHit hit{};
  const Segment out{{0, 0, 0}, {0, 0, 5}};
  ASSERT_EQ(ZancBoxLineSegIntersect(&p.models[0], out.a, out.b, &hit, nullptr), 1);
  EXPECT_DOUBLE_EQ(hit.point[2], 1.0);
  EXPECT_EQ(hit.normal[2], 1.0);
  EXPECT_DOUBLE_EQ(hit.distance, 1.0);
  // From outside, onto the -x face of a moved box.
  p.t[0] = Transform::translation(3, 0, 0);
  const Segment side{{0, 0.5, 0}, {5, 0.5, 0}};
  ASSERT_EQ(ZancBoxLineSegIntersect(&p.models[0], side.a, side.b, &hit, nullptr), 1);
  EXPECT_DOUBLE_EQ(hit.point[0], 2.0);
  EXPECT_EQ(hit.normal[0], -1.0);
  EXPECT_DOUBLE_EQ(hit.distance, 2.0);
  p.t[0] = Transform();
  const Segment shortOne{{0, 0, 3}, {0, 0, 2.5}};
  EXPECT_EQ(ZancBoxLineSegIntersect(&p.models[0], shortOne.a, shortOne.b, &hit, nullptr), 0);

  const double lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1}, o[3] = {0, 0, 0}, zero[3] = {0, 0, 0};
  double point[3], t;
  uint16_t axis, minFace;
  EXPECT_FALSE(IxRayAABBIntersect(lo, hi, o, zero, point, &t, &axis, &minFace));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "IxRayAABBIntersect: ray origin lies inside aabb but no intersection could be found. Check "
                           "input parameters, e.g. ray direction vector and bounding box!\n"));
}

TEST_F(PrimitiveLineSeg, SpherePlaneAndCylinder) {
  PrimitivePair p;
  p.useSphere(0, 1.0);
  ZancLineSegHit hit{};
  const Segment inside{{0, 0, 0}, {3, 0, 0}};  // the exit point from inside
  ASSERT_EQ(ZancSphereLineSegIntersect(&p.models[0], inside.a, inside.b, &hit, nullptr), 1);
  EXPECT_DOUBLE_EQ(hit.point[0], 1.0);
  EXPECT_DOUBLE_EQ(hit.distance, 1.0);

  p.usePlane(0);
  const Segment up{{0, 0, -1}, {0, 0, 3}};
  ASSERT_EQ(ZancPlaneLineSegIntersect(&p.models[0], up.a, up.b, &hit, nullptr), 1);
  EXPECT_DOUBLE_EQ(hit.distance, -1.0);  // started below: inside the half space
  EXPECT_EQ(hit.normal[2], 1.0);

  p.useCylinder(0, 2.0, 1.0);
  const Segment sideways{{5, 1, 0.5}, {-5, 1, 0.5}};
  ASSERT_EQ(ZancCylinderLineSegIntersect(&p.models[0], sideways.a, sideways.b, &hit, nullptr), 1);
  EXPECT_NEAR(std::sqrt(hit.normal[0] * hit.normal[0] + hit.normal[1] * hit.normal[1] + hit.normal[2] * hit.normal[2]),
              1.0, 1e-15);
  EXPECT_NEAR(hit.point[0], std::sqrt(3.0), 1e-12);
  const Segment down{{0.5, 0, 5}, {0.5, 0, -5}};
  ASSERT_EQ(ZancCylinderLineSegIntersect(&p.models[0], down.a, down.b, &hit, nullptr), 1);
  EXPECT_DOUBLE_EQ(hit.point[2], 1.0);
  EXPECT_EQ(hit.normal[2], 1.0);
  EXPECT_DOUBLE_EQ(hit.distance, 4.0);
  // In through the top cap, out through the side, in the x-z plane: the cap entry.
  const Segment slant{{0, 0, 2}, {4, 0, -1}};
  ASSERT_EQ(ZancCylinderLineSegIntersect(&p.models[0], slant.a, slant.b, &hit, nullptr), 1);
  EXPECT_DOUBLE_EQ(hit.point[2], 1.0);
}

TEST_F(PrimitiveLineSeg, CapsuleMends) {
  PrimitivePair p;
  p.useCapsule(0, 1.0, 0.25);
  ZancLineSegHit hit{};
  const Segment axis{{0, 0, -5}, {0, 0, 5}};
  ASSERT_EQ(ZancCapsuleLineSegIntersect(&p.models[0], axis.a, axis.b, &hit, nullptr), 1);
  EXPECT_DOUBLE_EQ(hit.point[2], -1.25);
  EXPECT_EQ(hit.normal[2], -1.0);
  const Segment reverse{{0, 0, 5}, {0, 0, -5}};
  ASSERT_EQ(ZancCapsuleLineSegIntersect(&p.models[0], reverse.a, reverse.b, &hit, nullptr), 1);
  EXPECT_DOUBLE_EQ(hit.point[2], 1.25);
  // The side between the ends.
  const Segment across{{5, 0, 0.1}, {-5, 0, 0.1}};
  ASSERT_EQ(ZancCapsuleLineSegIntersect(&p.models[0], across.a, across.b, &hit, nullptr), 1);
  EXPECT_DOUBLE_EQ(hit.point[0], 1.0);
  // No length: a sphere.
  p.useCapsule(0, 1.0, 0.0);
  ASSERT_EQ(ZancCapsuleLineSegIntersect(&p.models[0], axis.a, axis.b, &hit, nullptr), 1);
  EXPECT_DOUBLE_EQ(hit.point[2], -1.0);
}

TEST_F(PrimitiveLineSeg, ConeMends) {
  PrimitivePair p;
  p.useCone(0, 1.0, 1.0, 1.0);
  ZancLineSegHit hit{};
  // Straight up through the base (no y component): the base is hit first.
  const Segment up{{0.2, 0, -3}, {0.2, 0, 3}};
  ASSERT_EQ(ZancConeLineSegIntersect(&p.models[0], up.a, up.b, &hit, nullptr), 1);
  EXPECT_DOUBLE_EQ(hit.point[2], -1.0);
  EXPECT_EQ(hit.normal[2], -1.0);
  EXPECT_DOUBLE_EQ(hit.distance, 2.0);
  // From above: the side, with its outward normal.
  const Segment down{{0.2, 0, 3}, {0.2, 0, -3}};
  ASSERT_EQ(ZancConeLineSegIntersect(&p.models[0], down.a, down.b, &hit, nullptr), 1);
  EXPECT_NEAR(hit.point[2], 0.6, 1e-12);  // radius 0.2 at z = 1 - 2 * 0.2
  EXPECT_NEAR(hit.normal[0], 2.0 / std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(hit.normal[2], 1.0 / std::sqrt(5.0), 1e-12);
}

TEST_F(PrimitiveLineSeg, HeightFieldWalksThroughHoles) {
  // 6 x 4 cells of 1 m at height 0, cell (2, 1) a hole; a slanted segment passes over the hole
  // and comes down in cell (3, 1).
  const int nx = 7, ny = 5;
  std::vector<double> heights(nx * ny, 0.0);
  std::vector<uint8_t> holes(6 * 4, 0);
  holes[1 * 6 + 2] = 1;
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), holes.data(), nx, ny, 1.0, 1.0, 0.0, 0.0, false);
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  ZancModel model{};
  model.geometry = &hf->header;
  Transform t;
  model.transform = t.m;
  ZancLineSegHit hit{};
  hit.featureIndex = -1;
  // Straight down onto the hole: nothing.
  const Segment ontoHole{{2.5, 1.5, 1}, {2.5, 1.5, -1}};
  EXPECT_EQ(ZancHeightFieldLineSegIntersect(&model, ontoHole.a, ontoHole.b, &hit, nullptr), 0);
  // Starting over the hole, reaching the ground in cell (3, 1).
  const Segment beyond{{2.2, 1.5, 0.5}, {3.8, 1.5, -0.3}};
  ASSERT_EQ(ZancHeightFieldLineSegIntersect(&model, beyond.a, beyond.b, &hit, nullptr), 1);
  EXPECT_NEAR(hit.point[0], 3.2, 1e-12);
  const int cell = 6 * 1 + 3;
  EXPECT_TRUE(hit.featureIndex == 2 * cell || hit.featureIndex == 2 * cell + 1) << hit.featureIndex;
  EXPECT_EQ(hit.model, &model);
  // Entering from the side of the grid, crossing the hole on the way.
  const Segment across{{-1, 1.5, 0.4}, {5, 1.5, -0.2}};
  ASSERT_EQ(ZancHeightFieldLineSegIntersect(&model, across.a, across.b, &hit, nullptr), 1);
  EXPECT_NEAR(hit.point[0], 3.0, 1e-12);
  ZancHeightFieldQueryInterfaceDestroy(&hf->header);
  CxRGHeightFieldDestroy(grid);
}

TEST_F(PrimitiveLineSeg, MissingTileCountsAsAHole) {
  // Vertex (2, 2) at the lowest double: the triangles touching it have no ground.
  const int nx = 5, ny = 5;
  std::vector<double> heights(nx * ny, 0.0);
  heights[2 * nx + 2] = -DBL_MAX;
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), nullptr, nx, ny, 1.0, 1.0, 0.0, 0.0, false);
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  ZancModel model{};
  model.geometry = &hf->header;
  Transform t;
  model.transform = t.m;
  ZancLineSegHit hit{};
  // Cell (2, 2)'s lower triangle holds the missing vertex; a drop there finds nothing.
  const Segment drop{{2.2, 2.2, 1}, {2.2, 2.2, -1}};
  EXPECT_EQ(ZancHeightFieldLineSegIntersect(&model, drop.a, drop.b, &hit, nullptr), 0);
  // Cell (3, 3) touches no missing vertex.
  const Segment ground{{3.5, 3.5, 1}, {3.5, 3.5, -1}};
  ASSERT_EQ(ZancHeightFieldLineSegIntersect(&model, ground.a, ground.b, &hit, nullptr), 1);
  EXPECT_NEAR(hit.point[2], 0.0, 1e-12);
  ZancHeightFieldQueryInterfaceDestroy(&hf->header);
  CxRGHeightFieldDestroy(grid);
}

TEST_F(PrimitiveLineSeg, TableEntries) {
  ZancPrimitiveRegisterPairs();
  ZancCapsuleRegisterPairs();
  EXPECT_EQ(gZancLineSegFirstHitTable[gZancBoxTypeId], ZancBoxLineSegIntersect);
  EXPECT_EQ(gZancLineSegFirstHitTable[gZancCylinderTypeId], ZancCylinderLineSegIntersect);
  EXPECT_EQ(gZancLineSegFirstHitTable[gZancCapsuleTypeId], ZancCapsuleLineSegIntersect);
  EXPECT_EQ(gZancLineSegFirstHitTable[gZancConeTypeId], ZancConeLineSegIntersect);
}

}  // namespace
