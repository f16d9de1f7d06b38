// All hits of a segment on a model through the per-type line-segment tables.
#include <cmath>
#include <vector>

#include "../support/zanc_test_util.h"

namespace {

// Puts made-up routines into the per-type tables and checks how ZancLineSegIntersectList gathers
// their hits. A first-hit routine is called again from just past its last hit, while a hit-list
// routine answers in one call. The fixture keeps one hit list, which queries add to and leave
// sorted by distance. This counter shows which path ran.
int gFirstHitCalls = 0;

// Planes x = 1, 2, 3: the nearest one ahead of the start, up to the end.
int32_t planesAtOneTwoThree(ZancModel*, const double start[3], const double end[3], ZancLineSegHit* hit, void*) {
  ++gFirstHitCalls;
  for (double x : {1.0, 2.0, 3.0}) {
    // Both ends count as inside, so a restart must lie beyond the last hit: from 1 + 1e-7, plane 1
    // is skipped and plane 2 found.
    if (x < start[0] || x > end[0]) continue;
    hit->point[0] = x;
    hit->point[1] = start[1];
    hit->point[2] = start[2];
    hit->normal[0] = -1.0;
    hit->distance = x - start[0];
    hit->featureIndex = static_cast<int32_t>(x);
    return 1;
  }
  return 0;
}

// Answers with the start itself on every call, so only the caller's limit ends the restarts.
int32_t alwaysHits(ZancModel*, const double start[3], const double*, ZancLineSegHit* hit, void*) {
  for (int i = 0; i < 3; ++i) hit->point[i] = start[i];
  hit->distance = 0.0;
  return 1;
}

int32_t twoUnsortedHits(ZancModel* model, const double*, const double*, ZancLineSegHitList* list, void*) {
  ZancLineSegHit hit{};
  hit.model = model;
  hit.distance = 4.0;
  list->hits->push_back(hit);
  hit.distance = 0.5;
  list->hits->push_back(hit);
  // The farther hit went in first, so the caller has to do the ordering.
  list->sorted = 0;
  return 2;
}

class LineSeg : public ZancTest::Fixture {
 protected:
  void SetUp() override {
    ZancTest::Fixture::SetUp();
    geometry.typeId = kZancBoxTypeId;
    model.geometry = &geometry;
    list.hits = &hits;
    // Only the address matters: it is compared with each hit's scratch pointer and not read
    // through here.
    list.scratch = reinterpret_cast<ZancTriangleList*>(&scratchWord);
    gFirstHitCalls = 0;
  }
  int32_t query(double x0, double x1) {
    const double start[3] = {x0, 0, 0}, end[3] = {x1, 0, 0};
    return ZancLineSegIntersectList(&model, start, end, &list, nullptr);
  }

  ZancGeometry geometry{};
  ZancModel model{};
  Ky::KyArray<ZancLineSegHit> hits;
  ZancLineSegHitList list{};
  int scratchWord = 0;
};

TEST_F(LineSeg, RestartsPastEachHit) {
  gZancLineSegFirstHitTable[kZancBoxTypeId] = &planesAtOneTwoThree;
  EXPECT_EQ(query(0, 5), 3);
  ASSERT_EQ(hits.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The routine measures from each restart, about 1 - 1e-7 for plane 2, so the way already
    // covered must be added back to give 2.
    EXPECT_NEAR(hits[i].distance, i + 1.0, 1e-12);
    EXPECT_EQ(hits[i].point[0], i + 1.0);
    EXPECT_EQ(hits[i].model, &model);
    EXPECT_EQ(hits[i].subModel, nullptr);
    EXPECT_EQ(hits[i].featureIndex, i + 1);
    EXPECT_EQ(hits[i].anyHit, 0);
    EXPECT_EQ(hits[i].scratch, list.scratch);
  }
  EXPECT_EQ(list.sorted, 1);

  // A second query on the same list counts and sorts both.
  EXPECT_EQ(query(0.5, 5), 6);
  const double expected[] = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(hits[i].distance, expected[i], 1e-12);
}

TEST_F(LineSeg, StopsAfterAHundredHits) {
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  gZancLineSegFirstHitTable[kZancBoxTypeId] = &alwaysHits;
  EXPECT_EQ(query(0, 1), 100);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "ZancLineSegIntersectList: maximum number of hits reached (100). Ray is probably coplanar "
                           "with a side of the geometry.\n"));
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_LE(hits[i - 1].distance, hits[i].distance);
  // Each restart adds 1e-7, so the hundredth hit lies 99 steps on.
  EXPECT_NEAR(hits[99].distance, 99 * 1e-7, 1e-12);
}

TEST_F(LineSeg, HitListRoutineWinsAndMissingRoutinesGiveNothing) {
  gZancLineSegFirstHitTable[kZancBoxTypeId] = &planesAtOneTwoThree;
  gZancLineSegHitListTable[kZancBoxTypeId] = &twoUnsortedHits;
  EXPECT_EQ(query(0, 5), 2);
  EXPECT_EQ(gFirstHitCalls, 0);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].distance, 0.5);
  EXPECT_EQ(hits[1].distance, 4.0);

  geometry.typeId = kZancSphereTypeId;
  // With no routine for the type the query returns 0, not the list's size, and the two earlier
  // hits stay.
  EXPECT_EQ(query(0, 5), 0);
  EXPECT_EQ(hits.size(), 2u);
  EXPECT_EQ(list.sorted, 1);
}

TEST_F(LineSeg, ZeroLengthSegmentSearchesAlongX) {
  // The restart point moves 1e-7 along +x: the next call starts past the first hit.
  static std::vector<double> starts;
  // Static so that the captureless lambda can reach it and still convert to a plain function
  // pointer.
  starts.clear();
  gZancLineSegFirstHitTable[kZancBoxTypeId] = [](ZancModel*, const double s[3], const double*, ZancLineSegHit* hit,
                                                  void*) -> int32_t {
    starts.push_back(s[0]);
    if (starts.size() > 1) return 0;
    for (int i = 0; i < 3; ++i) hit->point[i] = s[i];
    return 1;
  };
  EXPECT_EQ(query(2, 2), 1);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NEAR(starts[1] - starts[0], 1e-7, 1e-15);
}

}  // namespace
