// The primitive contact routines as the collision detector of a stepped world (h = 1/60, friction
// 0.5): each step a routine writes the contacts, which become contact records. A box dropped on a
// plane comes to rest on its weight, a solid sphere rolls down a height-field slope at 5/7 g sin,
// and a capsule lying on a triangle list carries half its weight on each end.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/responses/KyContactMaterial.h"
#include "ZancBoxPlane.h"
#include "ZancCapsulePairs.h"
#include "ZancContact.h"
#include "ZancContactSimplify.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZancSphereCapsuleHeightField.h"
#include "ZancTriangleList.h"
#include "ZandContact.h"
#include "contact_physics_fixture.h"
#include "test_step_fixture.h"

namespace {


constexpr double kPi = 3.14159265358979323846;

class PrimitiveContactPhysics : public ContactPhysics {};

TEST_F(PrimitiveContactPhysics, DroppedBoxRestsOnAPlane) {
  ZancBox box{};
  box.header.typeId = kZancBoxTypeId;
  box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = 0.5;
  ZancPlane plane{};
  plane.header.typeId = kZancPlaneTypeId;
  models[1].geometry = &plane.header;
  routine = ZancBoxPlane;
  makeBody(&box.header, 1.0, 1.0 / 6.0, 0.0, 0.0, 1.0);  // its bottom 0.5 m above the plane
  advance(120);
  double sum = 0.0;
  for (int i = 0; i < lastCount; ++i) sum += normalForce(i);
  EXPECT_EQ(lastCount, 4);
  EXPECT_NEAR(sum, 9.81, 9.81e-3);
  EXPECT_NEAR(body->solver.transform[14], 0.5, 1e-2);
}

TEST_F(PrimitiveContactPhysics, SphereRollsDownAHeightFieldSlope) {
  const double slope = 10.0 * kPi / 180.0, r = 0.5;
  // 60 x 8 cells of 0.5 m, falling along +x.
  const int nx = 61, ny = 9;
  std::vector<double> heights(static_cast<size_t>(nx * ny));
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) heights[static_cast<size_t>(i + nx * j)] = -0.5 * i * std::tan(slope);
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), nullptr, nx, ny, 0.5, 0.5, 0.0, -2.0, false);
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  models[1].geometry = &hf->header;
  ground = groundTransform;
  routine = ZancSphereHeightField;
  request.contactMaxCount = 1;
  ZancSphere sphere{};
  sphere.header.typeId = kZancSphereTypeId;
  sphere.radius = r;
  // Resting on the surface near the top: centre r along the surface normal from (2, 0).
  const double z0 = -2.0 * std::tan(slope);
  makeBody(&sphere.header, 1.0, 0.4 * r * r, 2.0 + r * std::sin(slope), 0.0, z0 + r * std::cos(slope));
  advance(30);
  const double v1 = body->solver.velocity[0] / std::cos(slope);
  advance(60);
  const double v2 = body->solver.velocity[0] / std::cos(slope);
  const double expected = 5.0 / 7.0 * 9.81 * std::sin(slope);
  EXPECT_NEAR(v2 - v1, expected, 0.03 * expected);
  ZancHeightFieldQueryInterfaceDestroy(&hf->header);
  CxRGHeightFieldDestroy(grid);
}

// Two large triangles of z = 0 handed out whatever the query.
struct Floor {
  double corners[12] = {-5, -5, 0, 5, -5, 0, 5, 5, 0, -5, 5, 0};
  double up[3] = {0, 0, 1};
  float flatCos = 1.0f, flatSin = 0.0f;  // every edge meets a coplanar neighbour
  ZancUserTriangle entries[2]{};
  ZancUserTriangle buffer[8]{};
  ZancTriangleList* list = nullptr;
  ZancTriangleList view{};
  static int32_t all(void*, const double*, const double*, ZancTriangleList* l) {
    const Floor* f = static_cast<const Floor*>(l->userData);
    l->triangles[0] = f->entries[0];
    l->triangles[1] = f->entries[1];
    return l->triangleCount = 2;
  }
  Floor() {
    const int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t) {
      for (int k = 0; k < 3; ++k) {
        entries[t].vertex[k] = &corners[3 * tri[t][k]];
        entries[t].edgeValue[k] = &flatCos;
        entries[t].edgeValue2[k] = &flatSin;
      }
      entries[t].normal = up;
      entries[t].triangleIndex = static_cast<uint32_t>(t);
    }
    ZancTriangleListRegister();
    list = ZancTriangleListCreate(10, 10, 1, nullptr);
    list->aabbGenerator = all;
    list->userData = this;
    view.triangles = buffer;
    view.triangleCapacity = 8;
  }
  ~Floor() { ZancGeometryDestroyRecord(&list->header); }
};

TEST_F(PrimitiveContactPhysics, CapsuleLyingOnATriangleListCarriesHalfItsWeightOnEachEnd) {
  Floor floor;
  models[1].geometry = &floor.list->header;
  result.scratchTriangleList = &floor.view;
  ground = groundTransform;
  routine = ZancCapsuleTriangleList;
  ZancCapsule capsule{};
  capsule.header.typeId = kZancCapsuleTypeId;
  capsule.radius = 0.25;
  capsule.halfLength = 1.0;
  makeBody(&capsule.header, 1.0, 0.3, 0.0, 0.0, 0.25);
  // Lying along x: its axis z turned onto x.
  double t[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0.249, 1};
  ZandBodySetTransform(body, t);
  advance(120);
  double ends[2] = {0.0, 0.0};
  for (int i = 0; i < lastCount; ++i) {
    ASSERT_NE(contacts[i].index1, 0);
    ends[contacts[i].index1 > 0 ? 1 : 0] += normalForce(i);
  }
  EXPECT_NEAR(ends[0], 0.5 * 9.81, 0.02 * 0.5 * 9.81);
  EXPECT_NEAR(ends[1], 0.5 * 9.81, 0.02 * 0.5 * 9.81);
}

}  // namespace
