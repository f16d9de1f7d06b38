// Point elevation as a host queries it with points off the map: a point that is not finite across
// the up axis has no vertical line, so every kind of ground answers the lowest double (never NaN)
// and leaves the normal untouched; the point's own height is not read, so a point whose up
// coordinate is not finite is still answered.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <Ky/Ky.h>

#include "KyTestSupport.h"

namespace elevation_points {

using V3 = KyMath::Vector3T<double>;

constexpr double kLowest = std::numeric_limits<double>::lowest();

class ElevationPoints : public KyTest::LogTest {};

TEST_F(ElevationPoints, APointNotFiniteAcrossTheUpAxisHasNoElevation) {
  auto* grid = new Ky::KyTriangleMeshUVGrid();
  grid->getMeshData()->addTriangle(V3(-5, -5, 2), V3(5, -5, 2), V3(5, 5, 2), 0.0);
  grid->getMeshData()->addTriangle(V3(-5, -5, 2), V3(5, 5, 2), V3(-5, 5, 2), 0.0);
  ASSERT_TRUE(grid->createTerrain());
  struct Ground {
    const char* name;
    Ky::KyGeometry* shape;
    double top;  // over (0.1, 0.2)
  } grounds[] = {{"box", new Ky::KyBox(1, 1, 1), 0.5},
                 {"sphere", new Ky::KySphere(1.0), std::sqrt(1.0 - 0.05)},
                 {"field", new Ky::KyHeightField(10, 10, 1.0, 1.0, 0.25), 0.25},
                 {"grid", grid, 2.0},
                 {"plane", new Ky::KyPlane(), 0.0}};
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const Ground& g : grounds) {
    std::unique_ptr<Ky::KyPart> part(new Ky::KyPart());
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(g.shape));
    part->setControl(Ky::KyPart::kStatic);
    Ky::KyPart* parts[1] = {part.get()};
    for (double bad : {nan, inf, -inf}) {
      for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(testing::Message() << g.name << " coordinate " << k << " " << bad);
        double point[3] = {0.1, 0.2, 5.0};
        point[k] = bad;
        double normal[3] = {9, 9, 9};
        log.clear();
        EXPECT_EQ(Ky::KyElevation::getObjectListPositionElevation(point, 2, parts, 1, normal), kLowest);
        EXPECT_EQ(normal[0], 9.0);
        EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 1u);
      }
      SCOPED_TRACE(testing::Message() << g.name << " height " << bad);
      const double high[3] = {0.1, 0.2, bad};
      EXPECT_NEAR(Ky::KyElevation::getObjectListPositionElevation(high, 2, parts, 1, nullptr), g.top, 1e-9);
    }
  }
}

}  // namespace elevation_points
