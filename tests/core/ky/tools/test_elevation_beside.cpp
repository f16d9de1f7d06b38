// Box elevation beside round and square grounds: a box whose footprint reaches over a ball rests on
// the ball's surface under its nearest point; one whose footprint passes beside the ball, or beside
// a block, has nothing under it and gets the lowest double, however near it is, rather than an
// elevation somewhere below everything; with a level ground plane far below, it rests there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <Ky/Ky.h>

namespace elevation_beside {

constexpr double kLowest = std::numeric_limits<double>::lowest();

std::unique_ptr<Ky::KyPart> ground(Ky::KyGeometry* shape, double x, double y, double z) {
  std::unique_ptr<Ky::KyPart> part(new Ky::KyPart());
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape));
  part->setControl(Ky::KyPart::kStatic);
  part->setPosition(x, y, z);
  return part;
}

TEST(ElevationBeside, ABoxBesideTheGroundHasNothingUnderIt) {
  auto ball = ground(new Ky::KySphere(1.0), 0, 0, 0);
  auto block = ground(new Ky::KyBox(1, 1, 1), 0, 0, 0);
  auto floor = ground(new Ky::KyPlane(), 0, 0, -50);
  for (double width : {0.2, 0.4, 1.0})
    for (double height : {0.1, 0.5, 2.0})
      for (double offset : {0.0, 0.3, 0.6, 0.9, 1.05, 1.2, 1.5}) {
        const std::string where = "width " + std::to_string(width) + " height " + std::to_string(height) +
                                  " offset " + std::to_string(offset);
        // The footprint's nearest edge is `offset` from the ball's axis (and from the block's middle).
        const double lo[3] = {offset, -0.5 * width, 10.0}, hi[3] = {offset + width, 0.5 * width, 10.0 + height};
        const double fine = std::max(height / 4.0, 2.0 / 1000.0) / 50.0;
        Ky::KyPart* onBall[1] = {ball.get()};
        const double z = Ky::KyElevation::getObjectListBBoxElevation(lo, hi, 2, onBall, 1);
        if (offset < 1.0) {
          // The contact test of the probe reports a touch within a few millimetres of the surface.
          const double rest = std::sqrt(1.0 - offset * offset);
          EXPECT_GE(z, rest - 1e-9) << where;
          EXPECT_LE(z, rest + fine + 0.01) << where;
        } else {
          EXPECT_EQ(z, kLowest) << where;
        }
        Ky::KyPart* onBlock[1] = {block.get()};
        const double b = Ky::KyElevation::getObjectListBBoxElevation(lo, hi, 2, onBlock, 1);
        if (offset < 0.5) {
          EXPECT_GE(b, 0.5 - 1e-9) << where << " block";
          EXPECT_LE(b, 0.5 + fine + 1e-9) << where << " block";
        } else if (offset > 0.5) {
          EXPECT_EQ(b, kLowest) << where << " block";
        }
        // A level floor far below bears whatever nothing else does (within the descent's thousand
        // steps of a quarter box height each).
        Ky::KyPart* withFloor[2] = {ball.get(), floor.get()};
        const double f = Ky::KyElevation::getObjectListBBoxElevation(lo, hi, 2, withFloor, 2);
        if (offset > 1.0 && height >= 0.5) {
          EXPECT_GE(f, -50.0 - 1e-9) << where << " floor";
          EXPECT_LE(f, -50.0 + height / 200.0 + 1e-9) << where << " floor";
        }
      }
}

}  // namespace elevation_beside
