// Collision settings of a height field or a tiled terrain changed while shapes use it: a ground
// whose box is widened downwards catches a ball that has sunk below its surface and sets it back
// on top, as a ground that had the setting from the start does.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "shape_grounds.h"

namespace height_field_host_settings {

using namespace shape_grounds;

TEST(HeightFieldHostSettings, ADeeperBoxSetInUseCatchesASunkenBall) {
  struct Widen {
    const char* what;
    std::function<void(Ky::KyHeightField*)> apply;
  };
  const Widen widen[] = {
      {"extended box", [](Ky::KyHeightField* f) {
         f->setUseExtendedBoundingBox(true);
         f->setBoundingBoxExtensionDepth(5.0);
       }},
      {"negative thickness", [](Ky::KyHeightField* f) {
         f->setBoundingBoxExtensionDepth(5.0);
         f->setSurfaceThickness(-1.0);
       }},
  };
  for (const Widen& w : widen)
    for (Solver solver : {Solver::kDirect, Solver::kIterative})
      for (double h : {1.0 / 60, 1.0 / 240})
        for (double r : {0.05, 0.1, 0.15})
          for (double mass : {0.1, 1.0, 10.0}) {
            SCOPED_TRACE(testing::Message() << w.what << ", " << name(solver) << ", h " << h << ", radius " << r
                                            << ", mass " << mass);
            Ky::KyUniverse* u = start(h, solver);
            Ky::KyArray<double> heights(81);
            for (double& z : heights) z = 0.25;
            Ky::KyHeightField* field = new Ky::KyHeightField(8, 8, 0.5, 0.5, -2.0, -2.0, heights);
            // A thin surface: the box ends 1 cm below it.
            field->setSurfaceThickness(0.01);
            KyTest::addStaticShape(u, field, material("ground", 0.8));
            double rest = 0.0;
            Ky::KyPart* ball = addShape(u, Shape::kSphere, r, mass, material("ball", 0.8), &rest);
            // Sunk just under the box, as after a fall through the surface.
            ball->setPosition(0.1, -0.2, 0.24 - r - 0.005);
            Ky::KyFrame::instance()->step();
            w.apply(field);
            for (int i = 0; i < static_cast<int>(std::lround(2.0 / h)); ++i) Ky::KyFrame::instance()->step();
            EXPECT_NEAR(ball->getPosition().z, 0.25 + rest, 2e-3);
            Ky::KyFrame::release();
          }
}

// The terrain's box takes a new extension at the update the host calls after it, even when no
// tile changed since the last one.
TEST(HeightFieldHostSettings, ATiledTerrainExtendedDownInUseCatchesASunkenBall) {
  for (Solver solver : {Solver::kDirect, Solver::kIterative})
    for (double h : {1.0 / 60, 1.0 / 240})
      for (double r : {0.05, 0.1, 0.15})
        for (double mass : {0.1, 1.0, 10.0}) {
          SCOPED_TRACE(testing::Message() << name(solver) << ", h " << h << ", radius " << r << ", mass " << mass);
          Ky::KyUniverse* u = start(h, solver);
          auto* field =
              new Ky::KyTiledHeightField(KyMath::Vector2T<uint64_t>(4, 4), KyMath::Vector2T<double>(0.5, 0.5));
          Ky::KyTiledHeightField::Tile* tile = nullptr;
          for (int64_t ty = -1; ty < 1; ++ty)
            for (int64_t tx = -1; tx < 1; ++tx)
              field->createTile(Ky::KyTiledHeightField::Coords(tx, ty), 0.25, tile);
          // A box that ends at the surface.
          field->setBoundingBoxExtensionDownSide(0.0);
          field->updateBoundingBox();
          KyTest::addStaticShape(u, field, material("ground", 0.8));
          double rest = 0.0;
          Ky::KyPart* ball = addShape(u, Shape::kSphere, r, mass, material("ball", 0.8), &rest);
          // Wholly below the box.
          ball->setPosition(0.1, -0.2, 0.25 - r - 0.005);
          Ky::KyFrame::instance()->step();
          field->setBoundingBoxExtensionDownSide(5.0);
          EXPECT_FALSE(field->isBoundingBoxUpToDate());
          field->updateBoundingBox();
          EXPECT_TRUE(field->isBoundingBoxUpToDate());
          EXPECT_EQ(field->getBoundingBox().min.z, 0.25 - 5.0);
          for (int i = 0; i < static_cast<int>(std::lround(2.0 / h)); ++i) Ky::KyFrame::instance()->step();
          EXPECT_NEAR(ball->getPosition().z, 0.25 + rest, 2e-3);
          Ky::KyFrame::release();
        }
}

}  // namespace height_field_host_settings
