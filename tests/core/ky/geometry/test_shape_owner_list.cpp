// Geometries sharing one shape: each enters the shape's owner list once, leaves it in any order
// (deleted, or given another shape), and the ones left are those a resize reaches. (What leaving
// costs is measured by the collision geometry benchmark.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "Ky/Ky.h"

namespace shape_owners {

using Geometries = std::vector<Ky::KyCollisionGeometry*>;

Geometries placeOn(Ky::KyGeometry* shape, size_t count) {
  Geometries out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(new Ky::KyCollisionGeometry(shape));
  return out;
}

// The owner list holds exactly `expected`, each once.
void expectOwners(const Ky::KyGeometry* shape, const Geometries& expected) {
  const auto& owners = shape->getOwners();
  ASSERT_EQ(owners.size(), expected.size());
  const std::set<Ky::KyCollisionGeometry*> listed(owners.begin(), owners.end());
  EXPECT_EQ(listed.size(), owners.size());
  for (Ky::KyCollisionGeometry* g : expected) EXPECT_TRUE(listed.count(g));
}

TEST(ShapeOwnerList, GeometriesLeaveInAnyOrderAndTheRestTakeAResize) {
  Ky::KySmartPtr<Ky::KyBox> shape = new Ky::KyBox(1, 1, 1);
  Ky::KySmartPtr<Ky::KyBox> other = new Ky::KyBox(2, 2, 2);
  Geometries kept = placeOn(shape.get(), 500);
  expectOwners(shape.get(), kept);
  // A fixed shuffle: the first, the last and the middle ones go among others.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  Geometries moved;
  for (int round = 0; round < 300; ++round) {
    const size_t at = round == 0 ? 0 : (round == 1 ? kept.size() - 1 : next() % kept.size());
    Ky::KyCollisionGeometry* g = kept[at];
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
    EXPECT_TRUE(shape->hasOwner(g));
    if (round % 2) {
      delete g;
    } else {
      g->setGeometry(other.get());
      EXPECT_FALSE(shape->hasOwner(g));
      EXPECT_TRUE(other->hasOwner(g));
      moved.push_back(g);
    }
  }
  expectOwners(shape.get(), kept);
  expectOwners(other.get(), moved);

  // Every geometry still on the shape, and only those, takes the new size in its box.
  shape->setDimensions(KyMath::Vector3T<double>(4, 4, 4));
  for (Ky::KyCollisionGeometry* g : kept) EXPECT_NEAR(g->getBoundingBox().max.x, 2.0, 0.1);
  for (Ky::KyCollisionGeometry* g : moved) EXPECT_NEAR(g->getBoundingBox().max.x, 1.0, 0.1);

  for (Ky::KyCollisionGeometry* g : kept) delete g;
  for (Ky::KyCollisionGeometry* g : moved) delete g;
  EXPECT_TRUE(shape->getOwners().empty());
  EXPECT_TRUE(other->getOwners().empty());
}

}  // namespace shape_owners
