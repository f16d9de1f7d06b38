// The tiled height field: tiles and their box, patches shared with one tile or copied over
// several, missing tiles as the lowest double, refreshes after edits, deferred deletion across
// frame steps, the vertex accessor, the debug dump, and queries from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CxRGHeightField.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyTiledHeightField.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "ZancHeightFieldQueryInterface.h"

namespace {

using Ky::KySmartPtr;
using Ky::KyTiledHeightField;
using Coords = KyTiledHeightField::Coords;
using V3 = KyMath::Vector3T<double>;
// The most negative finite double. DBL_MIN would not do, as it is the smallest positive normal
// value.
constexpr double kLowest = -DBL_MAX;

// Each test gets its own empty field of 4 x 4 vertex tiles with spacing 1.0, so tile (tx, ty)
// holds vertices 4 tx to 4 tx + 3 along x, and the cell from vertex 3 to 4 is a seam between two
// tiles.
class TiledHeightField : public KyTest::LogTest {
 protected:
  void SetUp() override {
    field = new KyTiledHeightField(KyMath::Vector2T<uint64_t>(4, 4), KyMath::Vector2T<double>(1.0, 1.0));
  }
  // The field goes first, then the frame whose steps retire the field's replaced patches.
  void TearDown() override {
    field = nullptr;
    Ky::KyFrame::release();
  }
  // For coordinates that have no tile yet: createTile returns false on a duplicate, which fails
  // the expectation here.
  KyTiledHeightField::Tile* tile(int64_t x, int64_t y, double h) {
    KyTiledHeightField::Tile* t = nullptr;
    EXPECT_TRUE(field->createTile(Coords(x, y), h, t));
    return t;
  }
  // Only x and y pick the region; both corners pass z = 0. The tests never free the patch they get
  // back.
  CxRGHeightField_* query(double x0, double y0, double x1, double y1) {
    return field->_heightPatchQueryFn(V3(x0, y0, 0.0), V3(x1, y1, 0.0));
  }
  std::string references() const {
    std::ostringstream out;
    field->debugCacheReferences(out);
    return out.str();
  }
  KySmartPtr<KyTiledHeightField> field;
};

// One field taken through a patch's whole life. Each stage builds on the state left by the one
// before, so the blocks cannot be reordered.
TEST_F(TiledHeightField, BoxSharedAndOwnedPatches) {
  KyTiledHeightField::Tile* a = tile(0, 0, 1.0);
  tile(1, 0, 2.0);
  KyTiledHeightField::Tile* again = nullptr;
  // A duplicate returns false but still hands out the existing tile. The height 9.0 is not
  // applied: the box below tops out at 2.5.
  EXPECT_FALSE(field->createTile(Coords(0, 0), 9.0, again));
  EXPECT_EQ(again, a);
  EXPECT_FALSE(field->isBoundingBoxUpToDate());
  // Before the first update the box is empty and no query finds ground.
  EXPECT_EQ(query(1.0, 1.0, 1.5, 1.5), nullptr);

  field->updateBoundingBox();
  EXPECT_TRUE(field->isBoundingBoxUpToDate());
  const KyMath::BoundingBoxT<double>& box = field->getBoundingBox();
  EXPECT_EQ(box.min.x, 0.0);
  // Two tiles of 4 vertices end at vertex 7, and the spacing is 1.0.
  EXPECT_EQ(box.max.x, 7.0);
  EXPECT_EQ(box.min.y, 0.0);
  EXPECT_EQ(box.max.y, 3.0);
  // The lowest height 1.0 less the default 10 below; the top is the highest height 2.0 plus the
  // default 0.5 above.
  EXPECT_EQ(box.min.z, 1.0 - 10.0);
  EXPECT_EQ(box.max.z, 2.5);
  // Both ends are inclusive: hi names the last vertex (7, 3), not one past it.
  Coords lo, hi;
  field->getBoundingBoxVertexCoords(lo, hi);
  EXPECT_EQ(lo.x, 0);
  EXPECT_EQ(lo.y, 0);
  EXPECT_EQ(hi.x, 7);
  EXPECT_EQ(hi.y, 3);
  EXPECT_EQ(field->getQueryInterface()->maximum[0], 7.0);

  // The region lies inside tile (0, 0), yet the patch covers the whole tile and points straight at
  // its heights, hence ownsHeights is false.
  CxRGHeightField_* single = query(1.0, 1.0, 1.5, 1.5);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->countX, 4);
  EXPECT_EQ(single->countY, 4);
  EXPECT_EQ(single->heights, a->getHeights().data());
  EXPECT_EQ(single->originX, 0.0);
  EXPECT_FALSE(single->ownsHeights);
  EXPECT_TRUE(single->flattenHeightFieldLimits);
  // The same region again reuses it.
  EXPECT_EQ(query(1.2, 1.0, 1.4, 1.5), single);

  // x from 3.0 to 4.5 crosses the seam, and no single tile stores both sides in one block, so the
  // patch owns a copy 8 vertices wide.
  CxRGHeightField_* both = query(3.0, 1.0, 4.5, 1.5);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->countX, 8);
  EXPECT_EQ(both->countY, 4);
  EXPECT_TRUE(both->ownsHeights);
  // In a row of 8, index 3 is the last vertex of tile (0, 0) and index 4 the first of tile (1, 0).
  EXPECT_EQ(both->heights[3], 1.0);
  EXPECT_EQ(both->heights[4], 2.0);
  EXPECT_EQ(both->maxHeight, 2.0);

  // The patch cached under tile (0, 0) was widened: the old one waits for the next frame step.
  EXPECT_NE(references().find("To be deleted: 1\n"), std::string::npos) << references();
  // A repeated query reuses the wide patch and retires nothing more, so the count stays at 1.
  EXPECT_EQ(query(3.0, 1.0, 4.5, 1.5), both);
  EXPECT_NE(references().find("To be deleted: 1\n"), std::string::npos);
  Ky::KyFrame::instance()->step();
  EXPECT_EQ(query(3.0, 1.0, 4.5, 1.5), both);
  EXPECT_NE(references().find("To be deleted: 0\n"), std::string::npos) << references();

  // An edit of tile (1, 0) reaches the copy after the update.
  Ky::KyTiledHeightField::VertexAccessor access = field->obtainVertexAccessor();
  // Coordinates count over the whole field: vertex (5, 2) is vertex (1, 2) within tile (1, 0). The
  // write also makes the box stale, so an update has to follow.
  EXPECT_TRUE(access.setVertexHeight(Coords(5, 2), 7.0));
  EXPECT_FALSE(field->isBoundingBoxUpToDate());
  field->updateBoundingBox();
  // The copy is refreshed in place: the address is the same, so a caller that kept the pointer
  // reads the new heights.
  EXPECT_EQ(query(3.0, 1.0, 4.5, 1.5), both);
  // Row 2 of 8 vertices, column 5: index 21.
  EXPECT_EQ(both->heights[2 * 8 + 5], 7.0);
  EXPECT_EQ(both->maxHeight, 7.0);
}

// A patch that reads one tile's own storage sees edits at once, and its height range follows at
// the next update.
TEST_F(TiledHeightField, SingleTilePatchBoundsFollowEdits) {
  tile(0, 0, 1.0);
  field->updateBoundingBox();
  CxRGHeightField_* p = query(1.0, 1.0, 1.5, 1.5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->maxHeight, 1.0);
  Ky::KyTiledHeightField::VertexAccessor access = field->obtainVertexAccessor();
  ASSERT_TRUE(access.setVertexHeight(Coords(1, 2), 4.0));
  field->updateBoundingBox();
  // Same patch, new range: maxHeight must rise from 1.0 to 4.0 although the heights themselves
  // were never copied.
  EXPECT_EQ(query(1.0, 1.0, 1.5, 1.5), p);
  EXPECT_EQ(p->maxHeight, 4.0);
  EXPECT_EQ(p->heights[2 * 4 + 1], 4.0);
}

// Two tiles on a diagonal, so a region around their common corner touches four tile places, two of
// them empty.
TEST_F(TiledHeightField, MissingTilesReadTheLowestDouble) {
  tile(0, 0, 1.0);
  tile(1, 1, 3.0);
  field->updateBoundingBox();
  CxRGHeightField_* p = query(3.5, 3.5, 4.5, 4.5);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->countX, 8);
  EXPECT_EQ(p->countY, 8);
  EXPECT_EQ(p->heights[0], 1.0);
  // Row 0, column 4. The next line reads row 4, column 0, and index 63 is the far corner, in tile
  // (1, 1).
  EXPECT_EQ(p->heights[4], kLowest);          // tile (1, 0)
  EXPECT_EQ(p->heights[4 * 8 + 0], kLowest);  // tile (0, 1)
  EXPECT_EQ(p->heights[7 * 8 + 7], 3.0);

  // A tile created after the patch was cached must fill its part of the same patch once the box is
  // updated.
  tile(1, 0, 2.0);
  field->updateBoundingBox();
  EXPECT_EQ(query(3.5, 3.5, 4.5, 4.5), p);
  EXPECT_EQ(p->heights[4], 2.0);
}

// The diagonal tiles stretch the box over x and y from 0 to 7, so a region wholly in the missing
// tile (1, 0) is still inside the box and gets a patch rather than null.
TEST_F(TiledHeightField, PatchOverAMissingTileAloneIsRefreshed) {
  tile(0, 0, 1.0);
  tile(1, 1, 3.0);
  field->updateBoundingBox();
  CxRGHeightField_* alone = query(5.5, 1.5, 5.6, 1.6);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->countX, 4);
  // Tile 1 times 4 vertices times spacing 1.0.
  EXPECT_EQ(alone->originX, 4.0);
  EXPECT_EQ(alone->heights[0], kLowest);
  tile(1, 0, 2.0);
  field->updateBoundingBox();
  EXPECT_EQ(query(5.5, 1.5, 5.6, 1.6), alone);
  EXPECT_EQ(alone->heights[0], 2.0);
  EXPECT_EQ(alone->maxHeight, 2.0);
}

// Negative coordinates need rounding down: vertex -1 belongs to tile -1, while C++ integer
// division gives -1 / 4 = 0.
TEST_F(TiledHeightField, AccessorSettingsAndRequest) {
  tile(-1, -1, 0.0);
  KyTiledHeightField::VertexAccessor access = field->obtainVertexAccessor();
  ASSERT_TRUE(access.setVertexHeight(Coords(-1, -1), 5.0));
  // Vertex -1 less the tile's first vertex -4 gives 3 on both axes, so index 4 * 3 + 3 = 15.
  EXPECT_EQ(field->getTile(Coords(-1, -1))->getHeights()[4 * 3 + 3], 5.0);
  double h = 0.0;
  EXPECT_TRUE(access.getVertexHeight(Coords(-4, -4), h));
  EXPECT_EQ(h, 0.0);
  V3 p;
  EXPECT_TRUE(access.getVertexPosition(Coords(-1, -1), p));
  EXPECT_EQ(p.x, -1.0);
  EXPECT_EQ(p.z, 5.0);
  // The accessor returns false where no tile exists, for reads and writes alike.
  EXPECT_FALSE(access.getVertexHeight(Coords(0, 0), h));
  EXPECT_FALSE(access.setVertexHeight(Coords(0, -1), 1.0));
  EXPECT_EQ(field->getTile(Coords(-1, -1))->getOrigin().x, -4.0);
  EXPECT_EQ(field->getTile(Coords(-1, -1))->getOriginVertexCoord().y, -4);

  // A negative extension is clamped to zero.
  field->setBoundingBoxExtensionUpSide(-3.0);
  EXPECT_EQ(field->getBoundingBoxExtensionUpSide(), 0.0);
  field->setBoundingBoxExtensionDownSide(2.0);
  field->updateBoundingBox();
  EXPECT_EQ(field->getBoundingBox().min.z, -2.0);
  EXPECT_EQ(field->getBoundingBox().max.z, 5.0);

  Coords vmin, vmax;
  // The region is rounded outwards to vertices and cut to the box: x -2.5 goes to -3 and 0.0 is
  // cut to -1; y -10 is cut to -4 and -3.5 goes to -3.
  EXPECT_TRUE(field->getVerticesOfInterest(V3(-2.5, -10.0, 0.0), V3(0.0, -3.5, 0.0), vmin, vmax));
  EXPECT_EQ(vmin.x, -3);
  EXPECT_EQ(vmin.y, -4);
  EXPECT_EQ(vmax.x, -1);
  EXPECT_EQ(vmax.y, -3);
  EXPECT_FALSE(field->getVerticesOfInterest(V3(5.0, 5.0, 0.0), V3(6.0, 6.0, 0.0), vmin, vmax));

  Ky::KyCollisionGeometry g(field.get());
  EXPECT_EQ(g.getRequestID(), 1);
  EXPECT_EQ(field->clone(), field.get());
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyTiledHeightField::clone(): cloning of KyTiledHeightField is not implemented, it will "
                           "be shared.\n"));
}

// Tiles 10 and 11 are chosen because a stream left in hexadecimal would print them as a and b.
TEST_F(TiledHeightField, DebugViews) {
  tile(10, 0, 1.0);
  tile(11, 0, 1.0);
  field->updateBoundingBox();
  ASSERT_NE(query(43.0, 1.0, 44.5, 1.5), nullptr);
  const std::string text = references();
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(text.rfind("Cached: 1\nTo be deleted: 0\nBy tile caches:\n", 0), 0u) << text;
  // Tile coordinates stay decimal after the hexadecimal names of the line before.
  EXPECT_NE(text.find("(10,0): "), std::string::npos) << text;
  EXPECT_NE(text.find("(11,0): "), std::string::npos) << text;
  std::vector<KyMath::Matrix44T<double>> transforms;
  field->debugCacheTransforms(transforms);
  ASSERT_EQ(transforms.size(), 1u);
  // Two tiles are 8.0 wide, from 40 to 48, with centre 44. The footprint ends at 48, one cell past
  // the last vertex 47.
  EXPECT_EQ(transforms[0](0, 0), 8.0);
  EXPECT_EQ(transforms[0](0, 3), 44.0);
  EXPECT_EQ(transforms[0](2, 3), 0.5);
  std::vector<KyTiledHeightField::DebugCacheEntry> entries;
  field->debugCacheEntries(entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].footprintMaxX, 48.0);
  EXPECT_EQ(entries[0].firstTile.x, 10);
  // One patch, listed once, but held by the caches of both tiles it covers.
  EXPECT_EQ(entries[0].referencesInAll, 2u);
}

// One vertex along an axis spans no cell. The constructor reports this in the log and does not
// throw.
TEST_F(TiledHeightField, RefusesATooSmallResolution) {
  KySmartPtr<KyTiledHeightField> bad =
      new KyTiledHeightField(KyMath::Vector2T<uint64_t>(1, 4), KyMath::Vector2T<double>(1.0, 1.0));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "KyTiledHeightField:   77: KyTiledHeightField::KyTiledHeightField: Given tile resolution "
                           "(1 x 4) is invalid. Resolution must be at least 2 x 2.\n"))
      << (log.texts(Ky::KY_LOG_ERROR).empty() ? "" : log.texts(Ky::KY_LOG_ERROR)[0]);
}

TEST_F(TiledHeightField, ReusedQueriesAllocateNothing) {
  for (int64_t ty = 0; ty < 2; ++ty)
    for (int64_t tx = 0; tx < 2; ++tx) tile(tx, ty, 0.5 * static_cast<double>(tx + ty));
  field->updateBoundingBox();
  // This region touches all four tiles, so later regions inside them need no wider patch.
  CxRGHeightField_* p = query(1.0, 1.0, 6.0, 6.0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(query(2.0, 2.0, 5.0, 5.0), p);
  const size_t before = KyTest::threadHeapAllocationCount();
  KyTest::MemoryApiCounter memory;
  // x runs from 1.0 to 1.999, so the coordinates differ on each pass while the tiles stay the
  // same. The passing assertions are inside the measured span and must not allocate either.
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(query(1.0 + 0.001 * k, 2.0, 5.0, 5.0), p);
  EXPECT_EQ(KyTest::threadHeapAllocationCount(), before);
  EXPECT_EQ(memory.allocations(), 0u);
}

// Queries from many threads at once, over patches that grow and are reused.
TEST_F(TiledHeightField, SixteenThreadsQuery) {
  for (int64_t ty = 0; ty < 4; ++ty)
    for (int64_t tx = 0; tx < 4; ++tx) tile(tx, ty, static_cast<double>(tx));
  field->updateBoundingBox();
  // The workers only count failures; the check runs once, after the join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 300; ++k) {
        // x + w reaches at most 14 and y + w at most 14.5, inside the field's last vertex at 15.
        const double x = static_cast<double>((t * 7 + k) % 12);
        const double y = static_cast<double>((t * 3 + k * 5) % 12) + 0.5;
        const double w = static_cast<double>(k % 4);
        // Differing widths make patches grow while other threads still read the old ones. No frame
        // step runs meanwhile, so replaced patches stay alive.
        CxRGHeightField_* p = query(x, y, x + w, y + w);
        double h = 0.0;
        // Heights equal the tile's x index, and x is a whole vertex, so the result is exact: x = 3
        // gives 0 and x = 4 gives 1. A point between them would lie on the slope of the seam.
        if (!p || !CxRGHeightFieldGetInterpolatedHeight(p, x, y, &h) || h != std::floor(x / 4.0)) ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
