// The space against brute force where sweeps degenerate: boxes on a coarse lattice share their
// bounds with many others, points and flat boxes sit exactly on others' faces, coordinates are
// huge or tiny, and a box with a NaN is refused. Pairs that only touch are decided by the lists'
// order; every other pair must be reported exactly when the boxes overlap.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "KyTestServices.h"
#include "test_broad_util.h"

using namespace BroadTest;

namespace {

struct DegenerateScene {
  double scale = 1.0;
  double offset = 0.0;
};

enum class Relation { kApart, kTouching, kOverlapping };

bool refused(const BoxModel& b) { return std::isnan(b.min[0]) || std::isnan(b.max[2]); }

Relation relationOf(const BoxModel& a, const BoxModel& b) {
  // A box with a NaN is put far away, where it meets nothing, not even another such box.
  if (refused(a) || refused(b)) return Relation::kApart;
  bool touching = false;
  for (int k = 0; k < 3; ++k) {
    if (a.min[k] > b.max[k] || b.min[k] > a.max[k]) return Relation::kApart;
    if (a.min[k] == b.max[k] || b.min[k] == a.max[k]) touching = true;
  }
  return touching ? Relation::kTouching : Relation::kOverlapping;
}

std::string describeBoxes(const BoxModel& a, const BoxModel& b) {
  std::string out;
  for (const BoxModel* m : {&a, &b}) {
    out += "[";
    for (int k = 0; k < 3; ++k) {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g..%.17g%s", m->min[k], m->max[k], k < 2 ? ", " : "]");
      out += text;
    }
  }
  return out;
}

void runLattice(const DegenerateScene& scene, uint32_t seed, const ZanServices* threads, bool hinted) {
  std::mt19937 rng(seed);
  auto lattice = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
  std::vector<BoxModel> boxes(150);
  std::vector<bool> in(boxes.size(), false);
  std::vector<bool> linked(boxes.size(), false);
  auto place = [&](BoxModel& b) {
    // Half sizes of 0 (a point), 1 or 2 lattice steps, per axis: flat boxes and points too.
    for (int k = 0; k < 3; ++k) {
      const int c = lattice(6), h = lattice(2);
      b.min[k] = scene.offset + scene.scale * (c - h);
      b.max[k] = scene.offset + scene.scale * (c + h);
    }
    if (lattice(15) == 0) b.min[0] = std::nan("");
    if (lattice(15) == 0) b.max[2] = std::nan("");
  };
  // The second seed's space has room enough for the walks in memory order.
  SpacePtr space(makeSpace(7, seed == 2 ? 2048 : 32, 64));
  space->multithreaded = threads ? 1 : 0;
  space->services = threads;
  for (size_t i = 0; i < boxes.size(); ++i) {
    place(boxes[i]);
    if (i < 120) {
      ASSERT_EQ(ZancSpaceInsertModel(space.get(), &boxes[i].model), 1);
      in[i] = linked[i] = true;
    }
  }
  for (int phase = 0; phase < 80; ++phase) {
    for (int op = 0; op < 12; ++op) {
      const size_t i = size_t(lattice(int(boxes.size()) - 1));
      const int what = lattice(9);
      if (!in[i]) {
        place(boxes[i]);
        if (!hinted) space->sortFreeModelIds();
        ASSERT_EQ(ZancSpaceInsertModel(space.get(), &boxes[i].model), 1);
        in[i] = linked[i] = true;
      } else if (what == 0) {
        ASSERT_EQ(ZancSpaceRemoveModel(&boxes[i].model), 1);
        in[i] = linked[i] = false;
      } else if (what == 1) {
        space->setModelInactive(boxes[i].id(), linked[i]);
        linked[i] = !linked[i];
      } else {
        place(boxes[i]);
        if (what == 2) space->pathUpdateModel(boxes[i].id(), 0.0, false);
      }
    }
    space->update(1.0 / 60);
    space->endChanges();
    std::set<IdPair> reported;
    for (ZancSpaceListNode* head : {space->getNewPairs(), space->getCurrentPairs()})
      for (const IdPair& p : ids(head)) ASSERT_TRUE(reported.insert(p).second);
    for (size_t i = 0; i < boxes.size(); ++i)
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        if (!linked[i] || !linked[j]) continue;
        const Relation r = relationOf(boxes[i], boxes[j]);
        if (r == Relation::kTouching) continue;
        const IdPair p = pairOf(boxes[i], boxes[j]);
        const bool overlapping = r == Relation::kOverlapping;
        ASSERT_EQ(reported.count(p) == 1, overlapping) << "phase " << phase << " boxes " << i << " " << j << " " << describeBoxes(boxes[i], boxes[j]);
        ASSERT_EQ(space->isPairOverlapping(p.first, p.second), overlapping) << "phase " << phase;
      }
    for (const IdPair& p : reported) {
      const BoxModel* a = static_cast<const BoxModel*>(space->getModel(p.first)->collisionGeometry);
      const BoxModel* b = static_cast<const BoxModel*>(space->getModel(p.second)->collisionGeometry);
      ASSERT_NE(relationOf(*a, *b), Relation::kApart) << "phase " << phase;
    }
    space->beginChanges();
  }
}

}  // namespace

TEST(BroadDegenerate, LatticeBoxesAgreeWithBruteForce) {
  KyTest::PoolServices pool(4);
  const BoxesPerUnit few(16);
  // Unit steps, huge and tiny coordinates, and tiny steps far from the origin.
  const DegenerateScene scenes[] = {{1.0, 0.0}, {1e12, -3e12}, {1e-6, 0.0}, {1e-3, 1e6}, {1e300, 0.0}, {0.5, -1e300}};
  for (const DegenerateScene& s : scenes)
    for (uint32_t seed : {1u, 2u, 3u})
      for (bool threaded : {false, true}) {
        SCOPED_TRACE(testing::Message() << "scale " << s.scale << " offset " << s.offset << " seed " << seed
                                        << " threaded " << threaded);
        // The third seed links later insertions by a walk, without the previous one's place.
        runLattice(s, seed, threaded ? pool.get() : nullptr, seed != 3);
        if (testing::Test::HasFatalFailure()) return;
      }
}
