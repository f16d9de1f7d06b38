// The space against a reference sweep at scale: 20,000 boxes, each overlapping about two others,
// over 25 change phases of random insertions, removals, moves, disables and enables.
#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "KyTestSupport.h"
#include "test_broad_util.h"

using namespace BroadTest;

namespace {

// Must stay below 2^20, since key() keeps a box index in 20 bits.
constexpr int kBoxes = 20000;

// Drives the space through random phases and compares its new and current lists with pairs found
// by a separate hash grid, as testing each box against all others would be slow at this size. The
// same grid supplies neighbours for the disabling operation, so its cached result has to be
// dropped whenever a phase is checked.
class LargeOracle {
 public:
  explicit LargeOracle(uint32_t seed) : rng_(seed), boxes_(kBoxes), inserted_(kBoxes, false), generation_(kBoxes, 0) {
    // A cube sized for about two overlaps per box of mean side 1.
    side_ = std::cbrt(kBoxes / 2.0) * 1.6;
    for (int i = 0; i < kBoxes; ++i) {
      boxes_[i].index = i;
      place(boxes_[i]);
    }
    // 18,000 boxes go in first, so the model table doubles five times, from 1024 to 32768.
    space_.reset(makeSpace(7, 1024, 4096));
  }

  void run(int phases) {
    // Most boxes go in along a space-filling order, so each slides a short way from the last.
    std::vector<std::pair<uint64_t, int>> order;
    // Each tenth box stays out, which leaves 2,000 for the random insertions.
    for (int i = 0; i < kBoxes; ++i)
      if (i % 10 != 0) order.emplace_back(morton(boxes_[i]), i);
    std::sort(order.begin(), order.end());
    for (const auto& o : order) insert(o.second);
    for (int phase = 0; phase < phases; ++phase) {
      if (phase > 0) changes();
      space_->update(1.0 / 60);
      space_->endChanges();
      check(phase);
      if (testing::Test::HasFatalFailure()) return;
      space_->beginChanges();
    }
  }

 private:
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void place(BoxModel& b) {
    for (int k = 0; k < 3; ++k) {
      const double c = uniform(0, side_), h = uniform(0.3, 0.7);
      b.min[k] = c - h;
      b.max[k] = c + h;
    }
  }
  // Cuts each coordinate to 10 bits and interleaves them from the top bit down, x first, so boxes
  // close in space tend to be close in the order. Lowest bits of 1, 0 and 1 give 5. The clamp is
  // needed because a box centred near 0 has a negative lower bound.
  uint64_t morton(const BoxModel& b) const {
    uint32_t q[3];
    for (int k = 0; k < 3; ++k) q[k] = uint32_t(std::clamp(b.min[k] / side_, 0.0, 1.0) * 1023.0);
    uint64_t code = 0;
    for (int bit = 9; bit >= 0; --bit)
      for (int k = 0; k < 3; ++k) code = code << 1 | ((q[k] >> bit) & 1u);
    return code;
  }
  void insert(int i) {
    ASSERT_EQ(ZancSpaceInsertModel(space_.get(), &boxes_[i].model), 1);
    inserted_[i] = true;
    ++generation_[i];
  }
  // Draws until it hits an inserted box, so at least one must be in. With about nine in ten
  // inserted, a few draws are enough.
  int anyInserted() {
    for (;;) {
      const int i = pick(kBoxes);
      if (inserted_[i]) return i;
    }
  }
  // Each half is a 20-bit index above a 12-bit insertion count, lower index first. Box 2 inserted
  // once and box 5 inserted three times give 0x0000200100005003. The count changes at reinsertion,
  // so a pair disabled before that no longer matches.
  uint64_t key(int a, int b) const {
    const uint64_t x = uint64_t(a) << 12 | uint64_t(generation_[a] & 0xFFF);
    const uint64_t y = uint64_t(b) << 12 | uint64_t(generation_[b] & 0xFFF);
    return a < b ? (x << 32 | y) : (y << 32 | x);
  }

  void changes() {
    for (int op = 0; op < 250; ++op) {
      const double r = uniform(0, 1);
      if (r < 0.05) {
        const int i = pick(kBoxes);
        if (inserted_[i]) continue;
        place(boxes_[i]);
        insert(i);
      } else if (r < 0.1) {
        const int i = anyInserted();
        ASSERT_EQ(ZancSpaceRemoveModel(&boxes_[i].model), 1);
        inserted_[i] = false;
      } else if (r < 0.85) {
        // A small move, now and then a long one; some are slid at once.
        BoxModel& b = boxes_[anyInserted()];
        const double far = uniform(0, 1) < 0.05 ? 4.0 : 0.2;
        for (int k = 0; k < 3; ++k) {
          // One shift for both bounds keeps the size of the box, on which the grid's cell size
          // relies. Boxes may drift out of the starting cube.
          const double d = uniform(-far, far);
          b.min[k] += d;
          b.max[k] += d;
        }
        if (uniform(0, 1) < 0.3) space_->pathUpdateModel(b.id(), 0.0, false);
      } else if (r < 0.95) {
        // Disable a pair that overlaps now or soon: a neighbour of a box.
        const int a = anyInserted();
        const int b = neighbour(a);
        if (b < 0) continue;
        ASSERT_TRUE(space_->setPairEnabled(boxes_[a].id(), boxes_[b].id(), false));
        disabled_.insert(key(a, b));
      } else if (!disabled_.empty()) {
        // Enable a disabled pair whose boxes are both still the ones disabled.
        for (int tries = 0; tries < 20; ++tries) {
          auto it = disabled_.begin();
          // A set's iterator moves one element at a time, so the pick is limited to the 50
          // smallest keys.
          std::advance(it, pick(int(std::min<size_t>(disabled_.size(), 50))));
          const int a = int(*it >> 44), b = int((*it >> 12) & 0xFFFFF);
          // A box that left, or came back under a new count, has lost its disabled pairs in the
          // space as well. The key is dropped without a call.
          if (!inserted_[a] || !inserted_[b] || key(a, b) != *it) {
            disabled_.erase(it);
            continue;
          }
          ASSERT_TRUE(space_->setPairEnabled(boxes_[b].id(), boxes_[a].id(), true));
          disabled_.erase(it);
          break;
        }
      }
    }
  }

  // Some box overlapping box a, or -1.
  int neighbour(int a) {
    for (const auto& [x, y] : reference())
      if (x == a || y == a) return x == a ? y : x;
    return -1;
  }

  static bool overlap(const BoxModel& a, const BoxModel& b) {
    for (int k = 0; k < 3; ++k)
      if (!(a.min[k] < b.max[k] && b.min[k] < a.max[k])) return false;
    return true;
  }

  // Overlapping pairs of inserted boxes, cached per phase: a hash grid with cells larger than
  // any box; a pair is tested in the cell holding the larger of its boxes' lowest corners.
  const std::vector<std::pair<int, int>>& reference() {
    if (!referenceValid_) {
      // Half sizes stay within 0.7, so a side is at most 1.4 and a box reaches into at most two
      // cells per axis, eight in total.
      const double cell = 1.5;
      // floor, not a plain cast: -0.3 belongs to cell -1, while truncation would merge the cells
      // on both sides of zero.
      auto cellOf = [&](double x) { return int64_t(std::floor(x / cell)); };
      auto cellKey = [](int64_t x, int64_t y, int64_t z) {
        // The offset makes slightly negative cell numbers positive before they are packed into 21
        // bits per axis.
        return uint64_t((x + 4096) & 0x1FFFFF) << 42 | uint64_t((y + 4096) & 0x1FFFFF) << 21 |
               uint64_t((z + 4096) & 0x1FFFFF);
      };
      std::vector<std::pair<uint64_t, int>> entries;
      for (int i = 0; i < kBoxes; ++i) {
        if (!inserted_[i]) continue;
        const BoxModel& b = boxes_[i];
        for (int64_t z = cellOf(b.min[2]); z <= cellOf(b.max[2]); ++z)
          for (int64_t y = cellOf(b.min[1]); y <= cellOf(b.max[1]); ++y)
            for (int64_t x = cellOf(b.min[0]); x <= cellOf(b.max[0]); ++x) entries.emplace_back(cellKey(x, y, z), i);
      }
      // Sorting puts the entries of one cell next to each other, so the loop below can take them
      // as runs s..e.
      std::sort(entries.begin(), entries.end());
      pairs_.clear();
      for (size_t s = 0; s < entries.size();) {
        size_t e = s;
        while (e < entries.size() && entries[e].first == entries[s].first) ++e;
        for (size_t p = s; p < e; ++p)
          for (size_t q = p + 1; q < e; ++q) {
            const BoxModel& a = boxes_[entries[p].second];
            const BoxModel& b = boxes_[entries[q].second];
            // Two boxes can share several cells, but the lowest corner of their intersection lies
            // in one, and the pair is counted there. With x ranges 1.0..2.0 and 1.2..2.2 both
            // boxes are in cells 0 and 1; the larger lower bound, 1.2, selects cell 0.
            const uint64_t home = cellKey(cellOf(std::max(a.min[0], b.min[0])), cellOf(std::max(a.min[1], b.min[1])),
                                          cellOf(std::max(a.min[2], b.min[2])));
            if (home == entries[s].first && overlap(a, b))
              pairs_.emplace_back(std::min(a.index, b.index), std::max(a.index, b.index));
          }
        s = e;
      }
      referenceValid_ = true;
    }
    return pairs_;
  }

  void check(int phase) {
    SCOPED_TRACE(testing::Message() << "phase " << phase);
    // The grid may have been built for a neighbour search in the middle of this phase's changes,
    // so it is computed afresh from the final boxes.
    referenceValid_ = false;
    std::set<std::pair<int, int>> expected;
    for (const auto& [a, b] : reference())
      if (!disabled_.count(key(a, b))) expected.insert({a, b});
    std::set<std::pair<int, int>> reported;
    for (ZancSpaceListNode* head : {space_->getNewPairs(), space_->getCurrentPairs()})
      for (ZancSpaceListNode* n = head->next; n != head; n = n->next) {
        const ZancSpacePairRecord* r = ZancSpacePairRecordFromNode(n);
        const int a = static_cast<const BoxModel*>(r->pair.model[0]->collisionGeometry)->index;
        const int b = static_cast<const BoxModel*>(r->pair.model[1]->collisionGeometry)->index;
        // Pairs are compared by box index, not by id, and a second listing in either list fails
        // here.
        ASSERT_TRUE(reported.insert({std::min(a, b), std::max(a, b)}).second) << "listed twice";
      }
    // Keeps the comparison meaningful: with 10,000 pairs or fewer the scene would have become too
    // sparse to test much.
    EXPECT_GT(expected.size(), size_t(kBoxes / 2));
    ASSERT_EQ(reported, expected);
    // The coming changes move boxes, so the next neighbour search must not use this phase's pairs.
    referenceValid_ = false;
  }

  KyTest::LogCapture log_;  // growth messages
  std::mt19937 rng_;
  std::vector<BoxModel> boxes_;
  std::vector<bool> inserted_;
  std::vector<int> generation_;
  // Edge of the cube: the cube root of 10,000 is about 21.5, and 1.6 times that is about 34.5.
  double side_ = 0;
  // Follows boxes_ in the declaration order, so the space is destroyed before the models it refers
  // to.
  SpacePtr space_;
  std::set<uint64_t> disabled_;
  std::vector<std::pair<int, int>> pairs_;
  bool referenceValid_ = false;
};

TEST(BroadOracleLarge, TwentyThousandBoxesAgreeWithAReferenceSweep) {
  LargeOracle oracle(2468);
  oracle.run(25);
}

}  // namespace
