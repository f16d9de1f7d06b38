// Shapes resting on a tiled terrain with their centre just inside the edge of its ground, part of
// them over the side: the terrain's outer edge and the edge along a missing tile hold them where
// they were put, at their resting height, as the edge of a single height field does.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shape_grounds.h"

namespace tiled_terrain_borders {

using namespace shape_grounds;
using Coords = Ky::KyTiledHeightField::Coords;

// Tiles of 4 x 4 vertices 0.5 m apart, flat ground at z = 0: tile (tx, ty) spans x from 2 tx to
// 2 tx + 1.5, and the seam cell beyond it joins the next tile when there is one.
void addTerrain(Ky::KyUniverse* u, const std::vector<Coords>& tiles, Ky::KyMaterial* m) {
  auto* field = new Ky::KyTiledHeightField(KyMath::Vector2T<uint64_t>(4, 4), KyMath::Vector2T<double>(0.5, 0.5));
  Ky::KyTiledHeightField::Tile* tile = nullptr;
  for (const Coords& c : tiles) field->createTile(c, 0.0, tile);
  field->updateBoundingBox();
  KyTest::addStaticShape(u, field, m);
}

TEST(TiledTerrainBorders, ShapesOverTheEdgeOfTheGroundStayWhereTheyRest) {
  // The centre 0.3 a inside the edge (a: the box's and hull's half edge, the round shapes'
  // radius): a third of the box or more hangs over it. Edges given as a point on them and the
  // direction into the ground.
  struct Edge {
    const char* what;
    std::vector<Coords> tiles;
    double x, y, inX, inY;
  };
  const std::vector<Coords> square = {Coords(0, 0), Coords(1, 0), Coords(0, 1), Coords(1, 1)};
  const std::vector<Coords> ell = {Coords(0, 0), Coords(1, 0), Coords(0, 1)};
  const Edge edges[] = {
      {"outer +x", square, 3.5, 1.6, -1, 0}, {"outer +y", square, 1.6, 3.5, 0, -1},
      {"outer -x", square, 0.0, 1.7, 1, 0},  {"outer -y", square, 1.3, 0.0, 0, 1},
      {"missing tile, +y", ell, 2.8, 1.5, 0, -1}, {"missing tile, +x", ell, 1.5, 2.8, -1, 0},
  };
  for (const Edge& e : edges)
    for (Shape shape : {Shape::kBox, Shape::kSphere, Shape::kCapsule, Shape::kCylinderStanding, Shape::kHull})
      for (Solver solver : {Solver::kDirect, Solver::kIterative})
        for (double h : {1.0 / 60, 1.0 / 240})
          for (double a : {0.2, 0.6})
            for (double mass : {0.1, 1.0, 10.0}) {
              SCOPED_TRACE(testing::Message() << e.what << ", " << name(shape) << ", " << name(solver) << ", h " << h
                                              << ", size " << a << ", mass " << mass);
              Ky::KyUniverse* u = start(h, solver);
              addTerrain(u, e.tiles, material("ground", 0.8));
              double rest = 0.0;
              Ky::KyPart* p = addShape(u, shape, a, mass, material("shape", 0.8), &rest);
              const double x = e.x + 0.3 * a * e.inX, y = e.y + 0.3 * a * e.inY;
              p->setPosition(x, y, rest + 0.002);
              for (int i = 0; i < static_cast<int>(std::lround(1.0 / h)); ++i) Ky::KyFrame::instance()->step();
              const Vec q = p->getPosition();
              EXPECT_NEAR(q.z, rest, 2e-3);
              EXPECT_LT(std::hypot(q.x - x, q.y - y), 0.02);
              Ky::KyFrame::release();
            }
}

}  // namespace tiled_terrain_borders
