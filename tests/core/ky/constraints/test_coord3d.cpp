// Grid coordinates: packed keys, their FNV-1a hash, order, and the chained coordinate map.
#include <gtest/gtest.h>

#include <set>

#include "Ky/constraints/KyCoord3D.h"
#include "KyTestSupport.h"

using Ky::KyCoord3D;
using Ky::KyCoord3DMap;

// Each axis keeps its low ten bits: x in bits 0 to 9, y from bit 10, z from bit 20. So (1, 2, 3)
// gives 1 + 2 * 1024 + 3 * 1048576 = 3147777.
TEST(KyCoord3D, PacksTenBitsPerAxisWithTwoComplementResidues) {
  struct Case {
    int32_t x, y, z;
    int32_t key;
  };
  // Coordinates that differ by a multiple of 1024 on an axis share a key: 1025 and 1 - 7168 =
  // -7167 both leave 1. A coordinate of -1 leaves 1023, as masking a two's complement number does,
  // where the % operator would give -1.
  const Case cases[] = {
      {0, 0, 0, 0},
      {1023, 1023, 1023, 1073741823},
      {-1, 0, 0, 1023},
      {0, -1, 0, 1023 << 10},
      {1, 2, 3, 3147777},
      {1025, 2, 3, 3147777},
      {1 - 1024 * 7, 2 + 2048, 3 - 1024, 3147777},
  };
  for (const Case& c : cases) {
    const KyCoord3D coord(c.x, c.y, c.z);
    // The key is computed on demand: a new coordinate holds none until encode() stores it.
    EXPECT_FALSE(coord.isKeyValid());
    EXPECT_EQ(coord.encode(), c.key) << c.x << " " << c.y << " " << c.z;
    EXPECT_TRUE(coord.isKeyValid());
  }
}

TEST(KyCoord3D, HashIsFnv1aOverTheKeyBytes) {
  // A zero key still hashes to a nonzero value, because the hash starts from a nonzero basis and
  // multiplies by the prime for each of the four zero bytes.
  EXPECT_EQ(Ky::KyCoord3DKeyHash::hash(0), 5558979605539197941ull);
  EXPECT_EQ(Ky::KyCoord3DKeyHash::hash(3147777), 7469381022332366716ull);
  EXPECT_EQ(Ky::KyCoord3DKeyHash()(3147777), static_cast<size_t>(7469381022332366716ull));
}

TEST(KyCoord3D, SettersClearTheCachedKeyAndCopiesKeepIt) {
  KyCoord3D c(1, 2, 3);
  ASSERT_EQ(c.encode(), 3147777);
  c.setY(5);
  EXPECT_FALSE(c.isKeyValid());
  // The static pack() works from plain numbers, so it gives the expected key without touching the
  // one cached in c.
  EXPECT_EQ(c.encode(), static_cast<int32_t>(KyCoord3D::pack(1, 5, 3)));
  c.setX(-1);
  c.setZ(0);
  // x = -1 contributes 1023, y = 5 contributes 5120 and z = 0 nothing, 6143 in all. A setter that
  // left the old key valid would return the previous value here.
  EXPECT_EQ(c.encode(), 1023 + (5 << 10));

  const KyCoord3D copy(c);
  EXPECT_TRUE(copy.isKeyValid());
  KyCoord3D assigned;
  assigned = c;
  EXPECT_TRUE(assigned.isKeyValid());
  EXPECT_EQ(assigned.encode(), c.encode());
  // Indexing gives the full signed coordinate, not the residue 1023 that the key holds for it.
  EXPECT_EQ(assigned[0], -1);
  EXPECT_EQ(assigned[1], 5);
  EXPECT_EQ(assigned[2], 0);
}

TEST(KyCoord3D, EqualityIgnoresTheKeyAndOrderIsLexicographic) {
  KyCoord3D a(4, 5, 6);
  a.encode();
  // Only a has a cached key at this point, so a comparison that looked at the cache would tell the
  // two apart.
  const KyCoord3D b(4, 5, 6);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_TRUE(KyCoord3D(0, 5, 5) < KyCoord3D(1, 0, 0));
  // The order compares signed coordinates. Comparing keys would put -1 after 0, since its residue
  // is 1023.
  EXPECT_TRUE(KyCoord3D(-1, 0, 0) < KyCoord3D(0, 0, 0));
  EXPECT_TRUE(KyCoord3D(0, 0, -1) < KyCoord3D(0, 0, 0));
  EXPECT_TRUE(KyCoord3D(1, 0, 0) > KyCoord3D(0, 5, 5));
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(a > b);
}

TEST(KyCoord3DMap, CoordinatesSharingAKeyKeepTheirOwnValues) {
  KyCoord3DMap map;
  int a = 0, b = 0, c = 0;
  map.assign(KyCoord3D(1, 2, 3), &a);
  map.assign(KyCoord3D(1025, 2, 3), &b);
  map.assign(KyCoord3D(1, 2, 3 + 1024), &c);
  // All three coordinates pack to 3147777, so they hang in one chain under a single hash node,
  // while size() counts the entries.
  EXPECT_EQ(map.getNodeCount(), 1u);
  EXPECT_EQ(map.size(), 3u);

  int* found = nullptr;
  ASSERT_TRUE(map.find(KyCoord3D(1, 2, 3), found));
  EXPECT_EQ(found, &a);
  ASSERT_TRUE(map.find(KyCoord3D(1025, 2, 3), found));
  EXPECT_EQ(found, &b);
  ASSERT_TRUE(map.find(KyCoord3D(1, 2, 1027), found));
  EXPECT_EQ(found, &c);
  // 2049 also leaves 1, so the lookup reaches the existing chain and must reject each entry by its
  // full coordinate. A failed find leaves the output argument as it was.
  int* untouched = &a;
  EXPECT_FALSE(map.find(KyCoord3D(2049, 2, 3), untouched));
  EXPECT_EQ(untouched, &a);
  EXPECT_TRUE(map.findEntry(KyCoord3D(2049, 2, 3)) == map.end());

  // The last inserted is the chain's head; erasing it keeps the rest findable.
  KyCoord3DMap::iterator head = map.findEntry(KyCoord3D(1, 2, 1027));
  ASSERT_TRUE(head != map.end());
  // The head has no predecessor entry, which a null backLink marks.
  EXPECT_EQ(head->backLink, nullptr);
  map.erase(head);
  EXPECT_FALSE(map.find(KyCoord3D(1, 2, 1027), found));
  ASSERT_TRUE(map.find(KyCoord3D(1, 2, 3), found));
  EXPECT_EQ(found, &a);
  ASSERT_TRUE(map.find(KyCoord3D(1025, 2, 3), found));
  EXPECT_EQ(found, &b);

  // Erasing the last of a key removes its node.
  map.erase(map.findEntry(KyCoord3D(1, 2, 3)));
  map.erase(map.findEntry(KyCoord3D(1025, 2, 3)));
  // The node had to survive the first of these two erases, as the other entry still hung from it.
  EXPECT_EQ(map.getNodeCount(), 0u);
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(map.begin() == map.end());
}

TEST(KyCoord3DMap, ErasingInTheMiddleOfAChainKeepsItLinked) {
  KyCoord3DMap map;
  int values[3];
  const KyCoord3D coords[3] = {KyCoord3D(7, 0, 0), KyCoord3D(7 + 1024, 0, 0), KyCoord3D(7 + 2048, 0, 0)};
  for (int i = 0; i < 3; ++i) map.assign(coords[i], &values[i]);
  // Chain order is newest first: coords[2], coords[1], coords[0].
  KyCoord3DMap::iterator middle = map.findEntry(coords[1]);
  ASSERT_TRUE(middle != map.end());
  ASSERT_NE(middle->backLink, nullptr);
  // Erasing inside a chain returns the next entry of that same chain, here the oldest one.
  KyCoord3DMap::iterator following = map.erase(middle);
  ASSERT_TRUE(following != map.end());
  EXPECT_EQ(following.coord(), coords[0]);

  KyCoord3DMap::iterator head = map.findEntry(coords[2]);
  ASSERT_TRUE(head != map.end());
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->coord, coords[0]);
  // backLink holds the address of the predecessor's next pointer, so an entry can be unlinked
  // without walking the chain. After an erase the follower's backLink must be moved to the new
  // predecessor, or a later erase would write into the removed entry.
  EXPECT_EQ(head->next->backLink, &head->next);
  EXPECT_EQ(KyCoord3DMap::findInChain(head.getEntry(), coords[0]), head->next);
  EXPECT_EQ(KyCoord3DMap::findInChain(head.getEntry(), coords[1]), nullptr);
}

TEST(KyCoord3DMap, FindOrInsertAssignAndIterationCoverEveryEntry) {
  KyCoord3DMap map;
  // A new entry starts with a null value, and the returned reference is the stored slot itself:
  // writing through it is what the following find sees.
  void*& slot = map.findOrInsert(KyCoord3D(-3, 4, 5));
  EXPECT_EQ(slot, nullptr);
  int x = 0, y = 0;
  slot = &x;
  void* value = nullptr;
  ASSERT_TRUE(map.find(KyCoord3D(-3, 4, 5), value));
  EXPECT_EQ(value, &x);
  // Assigning to a coordinate already present replaces its value and adds no second entry, so the
  // size stays 1.
  map.assign(KyCoord3D(-3, 4, 5), &y);
  ASSERT_TRUE(map.find(KyCoord3D(-3, 4, 5), value));
  EXPECT_EQ(value, &y);
  EXPECT_EQ(map.size(), 1u);

  std::set<KyCoord3D> inserted;
  for (int i = -40; i < 40; ++i) {
    // The step of 37 makes every x differ, so all 80 coordinates are distinct, and negative i
    // covers negative axes.
    const KyCoord3D c(i * 37, (i * 1024) % 5000, i & 3);
    if (inserted.insert(c).second) map.assign(c, nullptr);
  }
  inserted.insert(KyCoord3D(-3, 4, 5));
  EXPECT_EQ(map.size(), inserted.size());

  std::set<KyCoord3D> visited;
  // A failed insert into the set would mean the iteration met an entry twice. The comparison after
  // the loop catches entries it missed.
  for (KyCoord3DMap::iterator it = map.begin(); it != map.end(); ++it) EXPECT_TRUE(visited.insert(it.coord()).second);
  EXPECT_EQ(visited, inserted);

  // Erase returns the following position, so erasing from the start empties the map.
  size_t erased = 0;
  for (KyCoord3DMap::iterator it = map.begin(); it != map.end();) {
    it = map.erase(it);
    ++erased;
  }
  EXPECT_EQ(erased, inserted.size());
  EXPECT_TRUE(map.empty());
}

TEST(KyCoord3DMap, EntriesComeFromTheMemoryTable) {
  KyCoord3DMap map;
  map.assign(KyCoord3D(1, 2, 3), nullptr);
  // Counting starts after the first insert, so what that one created for its node and entry stays
  // out of the numbers below.
  KyTest::MemoryApiCounter counter;
  // Chained under an existing key: one entry, no new hash node.
  map.assign(KyCoord3D(1025, 2, 3), nullptr);
  EXPECT_EQ(counter.creates(), 1u);
  map.erase(map.findEntry(KyCoord3D(1025, 2, 3)));
  EXPECT_EQ(counter.destroys(), 1u);
}
