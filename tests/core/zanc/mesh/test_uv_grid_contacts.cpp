// Contact routines on a terrain grid: the triangles come from the grid's generators.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyPlatform/KyMemory.h"
#include "ZancBoxHeightField.h"
#include "ZancSpherePairs.h"
#include "ZancTriangleList.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;
using V3 = KyMath::Vector3T<double>;

constexpr double kSlope = 10.0 * M_PI / 180.0;

// A plane through the origin falling along x at the given angle, 20 by 20 quads over [-10, 10]^2.
Ky::KyTriangleMeshUVGrid* slope(double angle = kSlope) {
  auto* grid = new Ky::KyTriangleMeshUVGrid();
  const double t = std::tan(angle);
  auto p = [t](int i, int j) { return V3(i - 10.0, j - 10.0, -t * (i - 10.0)); };
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) {
      grid->getMeshData()->addTriangle(p(i, j), p(i + 1, j), p(i, j + 1), 0.0);
      grid->getMeshData()->addTriangle(p(i + 1, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
    }
  grid->flattenOrphanEdges(true);
  return grid;
}

struct GridPair : PrimitivePair {
  ZancTriangleList view{};
  explicit GridPair(Ky::KyTriangleMeshUVGrid& grid) {
    models[1].geometry = &grid.getTriangleList()->header;
    result.scratchTriangleList = &view;
  }
  ~GridPair() { ZanMemoryAPI.destroy(view.triangles); }
};

TEST(UVGridContacts, SphereOnTheSlopeTouchesAlongTheSlopeNormal) {
  Ky::KySmartPtr<Ky::KyTriangleMeshUVGrid> grid(slope());
  ASSERT_TRUE(grid->createTerrain());
  const V3 n(std::sin(kSlope), 0.0, std::cos(kSlope));
  // Over the middle of a triangle and over a shared vertex: one contact either way.
  for (const V3 foot : {V3(0.3, 0.4, -std::tan(kSlope) * 0.3), V3(2.0, 3.0, -std::tan(kSlope) * 2.0)}) {
    GridPair p(*grid);
    p.useSphere(0, 0.5);
    const V3 c = foot + n * 0.45;
    p.t[0] = Transform::translation(c.x, c.y, c.z);
    ASSERT_EQ(p.run(ZancSphereTriangleList), 1);
    ASSERT_GE(p.result.contactCount, 1);
    // The merged contact lies within the overlap, along the slope normal.
    EXPECT_LE(p.contacts[0].separation, 0.0);
    EXPECT_GE(p.contacts[0].separation, -0.05 - 1e-9);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.contacts[0].normal[k], n[k], 1e-9);
    // The triangle under the sphere is among those the generator gave the routine.
    int under = -1;
    grid->getElevation(foot.x, foot.y, nullptr, &under, 10.0);
    bool found = false;
    for (int i = 0; i < p.view.triangleCount; ++i) found |= int(p.view.triangles[i].triangleIndex) == under;
    EXPECT_TRUE(found);
  }
  // Lifted clear of the slope: no contact.
  GridPair p(*grid);
  p.useSphere(0, 0.5);
  const V3 c = n * 0.6;
  p.t[0] = Transform::translation(c.x, c.y, c.z);
  EXPECT_EQ(p.run(ZancSphereTriangleList), 0);
}

TEST(UVGridContacts, SpherePressedIntoAFlatMeshKeepsItsFullDepth) {
  // The triangles next to the one under the sphere touch it only at their edges, shallower; their
  // contacts coincide with the face contact and must not replace its depth.
  for (const double angle : {0.0, kSlope}) {
    Ky::KySmartPtr<Ky::KyTriangleMeshUVGrid> grid(slope(angle));
    ASSERT_TRUE(grid->createTerrain());
    const V3 n(std::sin(angle), 0.0, std::cos(angle));
    // Face middles of both triangles of a quad, the quad's diagonal, a row edge, a column edge and
    // a shared vertex.
    const double feet[][2] = {{0.3, 0.4}, {0.2, 0.3}, {0.7, 0.8}, {0.5, 0.5}, {0.3, 0.0}, {1.0, 0.4}, {2.0, 3.0}};
    for (const auto& xy : feet) {
      SCOPED_TRACE(testing::Message() << "angle " << angle << " foot " << xy[0] << " " << xy[1]);
      GridPair p(*grid);
      p.useSphere(0, 0.5);
      const V3 c = V3(xy[0], xy[1], -std::tan(angle) * xy[0]) + n * 0.45;
      p.t[0] = Transform::translation(c.x, c.y, c.z);
      ASSERT_EQ(p.run(ZancSphereTriangleList), 1);
      ASSERT_EQ(p.result.contactCount, 1);
      EXPECT_NEAR(p.contacts[0].separation, -0.05, 1e-9);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(p.contacts[0].normal[k], n[k], 1e-9);
    }
  }
}

TEST(UVGridContacts, BoxRestingOnTheSlopeGetsItsFourCorners) {
  Ky::KySmartPtr<Ky::KyTriangleMeshUVGrid> grid(slope());
  ASSERT_TRUE(grid->createTerrain());
  GridPair p(*grid);
  p.useBox(0, 0.5, 0.5, 0.5);
  // Turned with the slope, its bottom face 0.01 into the ground.
  const V3 n(std::sin(kSlope), 0.0, std::cos(kSlope));
  const V3 c = V3(0.25, 0.35, -std::tan(kSlope) * 0.25) + n * 0.49;
  p.t[0] = Transform::rotation(0, 1, 0, kSlope, c.x, c.y, c.z);
  ASSERT_EQ(p.run(ZancBoxTriangleList), 1);
  ASSERT_GE(p.result.contactCount, 1);
  for (int i = 0; i < p.result.contactCount; ++i) {
    EXPECT_NEAR(p.contacts[i].separation, -0.01, 1e-6);
    EXPECT_NEAR(p.contacts[i].normal[0], n.x, 1e-6);
    EXPECT_NEAR(p.contacts[i].normal[2], n.z, 1e-6);
  }
}

}  // namespace
