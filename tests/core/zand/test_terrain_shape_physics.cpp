// The terrain shapes as ground of a stepped world (h = 1/60, friction 0.5): a solid sphere
// (r 0.5) on a 10 degree slope made as a height field and as a tiled height field of 2 x 2 tiles
// rolls down at 5/7 g sin 10 degrees, the two within 1 % of each other.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/geometry/KyTiledHeightField.h"
#include "ZancPrimitives.h"
#include "ZancSphereCapsuleHeightField.h"
#include "contact_physics_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kSlope = 10.0 * kPi / 180.0;
constexpr double kRadius = 0.5;
// The first test's result, which the second compares with (tests run in declaration order).
double heightFieldAcceleration = 0.0;

class TerrainShapePhysics : public ContactPhysics {
 protected:
  void TearDown() override {
    ContactPhysics::TearDown();
    Ky::KyFrame::release();
  }
  // The acceleration along the slope over one second, after half a second of rolling.
  double rollOn(Ky::KyGeometry* terrain) {
    models[1].geometry = terrain->getZancGeometry();
    ground = groundTransform;
    routine = ZancSphereHeightField;
    request.contactMaxCount = 1;
    sphere.header.typeId = kZancSphereTypeId;
    sphere.radius = kRadius;
    const double z0 = -2.0 * std::tan(kSlope);
    makeBody(&sphere.header, 1.0, 0.4 * kRadius * kRadius, 2.0 + kRadius * std::sin(kSlope), 0.0,
             z0 + kRadius * std::cos(kSlope));
    advance(30);
    const double v1 = body->solver.velocity[0] / std::cos(kSlope);
    advance(60);
    const double v2 = body->solver.velocity[0] / std::cos(kSlope);
    return v2 - v1;
  }
  static double heightAt(int64_t i) { return -0.5 * static_cast<double>(i) * std::tan(kSlope); }
  ZancSphere sphere{};
};

const double kExpected = 5.0 / 7.0 * 9.81 * std::sin(kSlope);

TEST_F(TerrainShapePhysics, SphereRollsDownAHeightField) {
  // 60 x 8 cells of 0.5 m, falling along +x.
  Ky::KyArray<double> heights;
  heights.resize(61 * 9);
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 61; ++i) heights[static_cast<size_t>(j * 61 + i)] = heightAt(i);
  Ky::KySmartPtr<Ky::KyHeightField> field = new Ky::KyHeightField(60, 8, 0.5, 0.5, 0.0, -2.0, heights);
  const double a = rollOn(field.get());
  EXPECT_NEAR(a, kExpected, 0.03 * kExpected);
  heightFieldAcceleration = a;
}

TEST_F(TerrainShapePhysics, SphereRollsDownATiledHeightFieldLikeTheHeightField) {
  // Tiles of 31 x 5 vertices: (0, -1) to (1, 0) span x 0 to 30.5 m and y -2.5 to 2 m.
  Ky::KySmartPtr<Ky::KyTiledHeightField> field = new Ky::KyTiledHeightField(
      KyMath::Vector2T<uint64_t>(31, 5), KyMath::Vector2T<double>(0.5, 0.5));
  for (int64_t ty = -1; ty <= 0; ++ty)
    for (int64_t tx = 0; tx <= 1; ++tx) {
      std::vector<double> h(31 * 5);
      for (int64_t lj = 0; lj < 5; ++lj)
        for (int64_t li = 0; li < 31; ++li) h[static_cast<size_t>(lj * 31 + li)] = heightAt(tx * 31 + li);
      Ky::KyTiledHeightField::Tile* tile = nullptr;
      ASSERT_TRUE(field->createTile(Ky::KyTiledHeightField::Coords(tx, ty), h.data(), tile));
    }
  field->updateBoundingBox();
  const double a = rollOn(field.get());
  EXPECT_NEAR(a, kExpected, 0.03 * kExpected);
  if (heightFieldAcceleration > 0.0) {
    EXPECT_NEAR(a, heightFieldAcceleration, 0.01 * heightFieldAcceleration);
  }
}

}  // namespace
