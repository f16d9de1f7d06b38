// Shapes resting on a tiled terrain with their centre just inside its outer edge, part of them
// over the side: the edge holds them where they were put, at their resting height, as the edge of
// a single height field does.
#include <gtest/gtest.h>

#include <cmath>

#include "shape_grounds.h"

namespace tiled_terrain_borders {

using namespace shape_grounds;

// Four tiles of 4 x 4 vertices, 0.5 m apart: flat ground at z = 0 over x and y from 0 to 3.5.
void addTerrain(Ky::KyUniverse* u, Ky::KyMaterial* m) {
  auto* field = new Ky::KyTiledHeightField(KyMath::Vector2T<uint64_t>(4, 4), KyMath::Vector2T<double>(0.5, 0.5));
  Ky::KyTiledHeightField::Tile* tile = nullptr;
  for (int64_t ty = 0; ty < 2; ++ty)
    for (int64_t tx = 0; tx < 2; ++tx) field->createTile(Ky::KyTiledHeightField::Coords(tx, ty), 0.0, tile);
  field->updateBoundingBox();
  KyTest::addStaticShape(u, field, m);
}

TEST(TiledTerrainBorders, ShapesOverTheOuterEdgeStayWhereTheyRest) {
  const double kEdge = 3.5;
  for (Shape shape : {Shape::kBox, Shape::kSphere, Shape::kCapsule, Shape::kCylinderStanding, Shape::kHull})
    for (Solver solver : {Solver::kDirect, Solver::kIterative})
      for (double h : {1.0 / 60, 1.0 / 240})
        for (double a : {0.2, 0.6})
          for (double mass : {0.1, 1.0, 10.0})
            for (int side = 0; side < 4; ++side) {
              SCOPED_TRACE(testing::Message() << name(shape) << ", " << name(solver) << ", h " << h << ", size " << a
                                              << ", mass " << mass << ", side " << side);
              Ky::KyUniverse* u = start(h, solver);
              addTerrain(u, material("ground", 0.8));
              double rest = 0.0;
              Ky::KyPart* p = addShape(u, shape, a, mass, material("shape", 0.8), &rest);
              // The centre 0.3 a inside the edge: a third of the box or more hangs over it.
              const double in = 0.3 * a;
              const double at[4][2] = {{kEdge - in, 1.6}, {1.6, kEdge - in}, {in, 1.7}, {1.3, in}};
              p->setPosition(at[side][0], at[side][1], rest + 0.002);
              for (int i = 0; i < static_cast<int>(std::lround(1.0 / h)); ++i) Ky::KyFrame::instance()->step();
              const Vec q = p->getPosition();
              EXPECT_NEAR(q.z, rest, 2e-3);
              EXPECT_LT(std::hypot(q.x - at[side][0], q.y - at[side][1]), 0.02);
              Ky::KyFrame::release();
            }
}

}  // namespace tiled_terrain_borders
