// Box elevation over infinite planes as a host meets them: ground planes tilted any way, alone or
// with a block, with up along z or y. The box comes to rest on the plane's highest point under its
// footprint (one of its corners), within one fine step; a plane on edge or facing down offers
// nothing to rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <Ky/Ky.h>

#include "KyTestRandom.h"

namespace elevation_planes {

using Ky::KyElevation;
using V3 = KyMath::Vector3T<double>;

constexpr double kLowest = std::numeric_limits<double>::lowest();

// A static part holding a plane through `origin` with the given unit normal (its local z).
std::unique_ptr<Ky::KyPart> planePart(const V3& origin, const V3& normal) {
  std::unique_ptr<Ky::KyPart> part(new Ky::KyPart());
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
  part->setControl(Ky::KyPart::kStatic);
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.makeFromRotatedVector(V3(0, 0, 1), normal);
  t.setTranslation(origin);
  part->setTransform(t);
  return part;
}

// The plane's height along `up` over the footprint's corners: the highest is where the box rests.
double highestUnder(const V3& origin, const V3& normal, const double lo[3], const double hi[3], int up) {
  const int a = (up + 1) % 3, b = (up + 2) % 3;
  double top = kLowest;
  for (double x : {lo[a], hi[a]})
    for (double y : {lo[b], hi[b]}) top = std::max(top, origin[up] - (normal[a] * (x - origin[a]) + normal[b] * (y - origin[b])) / normal[up]);
  return top;
}

TEST(ElevationPlanes, ABoxRestsOnATiltedPlanesHighestPointUnderIt) {
  KyTest::Lcg g{808};
  int checked = 0;
  for (int up : {2, 1})
    for (int k = 0; k < 40; ++k) {
      // A normal within 70 degrees of up, every eighth one level.
      V3 normal = g.direction() * (k % 8 == 0 ? 0.0 : g.in(0.0, std::tan(70.0 * M_PI / 180.0)));
      normal[up] = 1.0;
      normal = normal * (1.0 / normal.norm());
      const V3 origin(g.in(-3, 3), g.in(-3, 3), g.in(-3, 3));
      auto plane = planePart(origin, normal);
      double lo[3], hi[3];
      for (int i = 0; i < 3; ++i) {
        const double half = g.in(0.1, 1.5);
        const double centre = g.in(-4, 4) + (i == up ? 20.0 : 0.0);
        lo[i] = centre - half;
        hi[i] = centre + half;
      }
      const std::string where = "up " + std::to_string(up) + " plane " + std::to_string(k);
      const double fine = (hi[up] - lo[up]) / 200.0;
      Ky::KyPart* parts[2] = {plane.get(), nullptr};
      const double rest = highestUnder(origin, normal, lo, hi, up);
      const double z = KyElevation::getObjectListBBoxElevation(lo, hi, up, parts, 1);
      EXPECT_GE(z, rest - 1e-9) << where;
      EXPECT_LE(z, rest + fine + 1e-9) << where;

      // A block standing on the plane under one corner of the footprint, its top 0.3 above the
      // plane's highest point there: the box rests on the block.
      std::unique_ptr<Ky::KyPart> block(new Ky::KyPart());
      block->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.1, 0.1, 0.1)));
      block->setControl(Ky::KyPart::kStatic);
      V3 at;
      for (int i = 0; i < 3; ++i) at[i] = lo[i] + 0.05;
      at[up] = rest + 0.25;
      Ky::KyTransform onTop = Ky::KyTransform::createIdentity();
      if (up == 1) onTop.setRotation(KyMath::QuaternionT<double>(V3(1, 0, 0), -M_PI / 2));  // the block's z along y
      onTop.setTranslation(at);
      block->setTransform(onTop);
      parts[1] = block.get();
      const double onBlock = KyElevation::getObjectListBBoxElevation(lo, hi, up, parts, 2);
      EXPECT_GE(onBlock, rest + 0.3 - 1e-9) << where << " with a block";
      EXPECT_LE(onBlock, rest + 0.3 + fine + 1e-9) << where << " with a block";
      checked += 2;
    }
  EXPECT_EQ(checked, 160);
}

// A plane standing on edge, or facing down (its solid above it), gives no surface to rest on: the
// lowest double, as nothing at all would; with a level ground plane beside it, that ground.
TEST(ElevationPlanes, APlaneOnEdgeOrFacingDownOffersNothing) {
  const double lo[3] = {-0.5, -0.5, 10.0}, hi[3] = {0.5, 0.5, 11.0};
  auto wall = planePart(V3(0.2, 0, 0), V3(1, 0, 0));
  auto ceiling = planePart(V3(0, 0, 30), V3(0, 0, -1));
  auto ground = planePart(V3(0, 0, -2), V3(0, 0, 1));
  for (Ky::KyPart* nothing : {wall.get(), ceiling.get()}) {
    EXPECT_EQ(KyElevation::getObjectListBBoxElevation(lo, hi, 2, &nothing, 1), kLowest);
    Ky::KyPart* parts[2] = {nothing, ground.get()};
    const double z = KyElevation::getObjectListBBoxElevation(lo, hi, 2, parts, 2);
    // The ceiling lies far above: the box comes down onto the ground. The wall crosses the
    // footprint and touches the box wherever it starts: it stays where the ground's top put it.
    EXPECT_GE(z, -2.0 - 1e-9);
    EXPECT_LE(z, -2.0 + 0.005 + 1e-9);
  }
}

}  // namespace elevation_planes
