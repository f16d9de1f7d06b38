// The space against brute force: 200 boxes over 300 change phases of random insertions,
// removals, moves, inactivations, reactivations, disables and enables.
#include <array>
#include <map>
#include <random>
#include <set>
#include <string>

#include "KyTestServices.h"
#include "KyTestSupport.h"
#include "test_broad_util.h"

using namespace BroadTest;

namespace {

// Ground truth for one box, kept apart from the space's own records. A linked model is also
// inserted: insertion sets both flags, removal clears both, and inactivation clears linked alone.
struct OracleModel : BoxModel {
  bool inserted = false;
  bool linked = false;
  int insertGeneration = 0;  // a fresh id: disabled pairs are forgotten
  int linkEpoch = 0;         // a fresh link: its pairs are new pairs
};

using Lists = std::array<std::vector<IdPair>, 3>;

// Plays the same random changes on the space and on models_ with disabled_, then recomputes the
// expected pairs from those two and compares. A phase is changes, update, endChanges, check,
// beginChanges. Pairs are recognised from one phase to the next by keys that carry the models'
// counters, so an id used again is not mistaken for an old pair.
class Oracle {
 public:
  enum Mode { kHinted, kUnhinted };

  Oracle(Mode mode, bool threaded, uint32_t seed) : mode_(mode), rng_(seed), models_(200) {
    // Room for 16 models and 64 pairs is small on purpose: the 160 first insertions double the
    // model table up to 256 while pairs already exist.
    space_.reset(makeSpace(7, 16, 64));
    space_->multithreaded = threaded ? 1 : 0;
    for (size_t i = 0; i < models_.size(); ++i) {
      // The index is this model's place in models_ and goes into the pair keys. The vector keeps
      // its size from here on, since the space holds the addresses of its models.
      models_[i].index = int(i);
      placeAnywhere(models_[i]);
    }
  }

  // Runs every phase, checking each; returns the three lists of every phase.
  std::vector<Lists> run(int phases) {
    std::vector<Lists> history;
    // The other 40 models stay out, so that random insertions have something to pick from the
    // start.
    for (int i = 0; i < 160; ++i) insert(models_[i]);
    for (int phase = 0; phase < phases; ++phase) {
      // Phase 0 checks the first insertions alone. A new space is already changing, so
      // beginChanges comes at the end of the loop and not before it.
      if (phase > 0) randomChanges();
      space_->update(1.0 / 60);
      space_->endChanges();
      check(phase);
      // A failed ASSERT leaves just the function it stands in, so the loop has to look for it. The
      // short history then also fails the caller's size check.
      if (testing::Test::HasFatalFailure()) return history;
      // Copied as ids before beginChanges, which empties the removed list and gives its nodes
      // back.
      history.push_back({ids(space_->getNewPairs()), ids(space_->getCurrentPairs()), ids(space_->getRemovedPairs())});
      space_->beginChanges();
    }
    return history;
  }

  CxSmallSort* space() { return space_.get(); }

 private:
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  void placeAnywhere(OracleModel& m) {
    for (int k = 0; k < 3; ++k) {
      const double c = uniform(0, 9), h = uniform(0.25, 0.75);
      m.min[k] = c - h;
      m.max[k] = c + h;
    }
  }
  void nudge(OracleModel& m) {
    for (int k = 0; k < 3; ++k) {
      // c is worked out from the old bounds before they are overwritten. A side of 2..3 with d 0.3
      // and h 0.25 gets centre 2.8 and becomes 2.55..3.05.
      const double d = uniform(-0.4, 0.4), h = uniform(0.25, 0.75), c = 0.5 * (m.min[k] + m.max[k]) + d;
      m.min[k] = c - h;
      m.max[k] = c + h;
    }
  }

  void insert(OracleModel& m) {
    // Sorting the free ids also drops the insertion hint, so the new model is linked by a walk and
    // not from its predecessor's place.
    if (mode_ == kUnhinted) space_->sortFreeModelIds();
    ASSERT_EQ(ZancSpaceInsertModel(space_.get(), &m.model), 1);
    m.inserted = m.linked = true;
    // Insertion raises both counters: the model has a new id, so disabled pairs are forgotten, and
    // a new link, so its pairs count as new.
    ++m.insertGeneration;
    ++m.linkEpoch;
  }

  // linked is 0 or 1 to match that state, or negative to accept both. The result follows the order
  // of models_, so equal seeds lead to equal picks.
  std::vector<OracleModel*> select(bool inserted, int linked) {
    std::vector<OracleModel*> out;
    for (OracleModel& m : models_)
      if (m.inserted == inserted && (linked < 0 || m.linked == bool(linked))) out.push_back(&m);
    return out;
  }

  // Each half holds an index above a 16-bit counter, and the lower index goes in the upper half,
  // so argument order does not matter. Index 3 with counter 1 and index 7 with counter 2 give
  // 0x0003000100070002. A counter of 65536 would spill into the index.
  static uint64_t key(const OracleModel& a, int ga, const OracleModel& b, int gb) {
    const uint64_t x = uint64_t(a.index) << 16 | uint64_t(ga), y = uint64_t(b.index) << 16 | uint64_t(gb);
    return a.index < b.index ? (x << 32 | y) : (y << 32 | x);
  }
  static uint64_t identity(const OracleModel& a, const OracleModel& b) {
    return key(a, a.linkEpoch, b, b.linkEpoch);
  }
  // Uses the insertion counter, not the link counter: a disabled pair outlives inactivation and
  // reactivation but not removal. Old keys may stay in disabled_, as a reinserted model no longer
  // produces them.
  static uint64_t disabledKey(const OracleModel& a, const OracleModel& b) {
    return key(a, a.insertGeneration, b, b.insertGeneration);
  }
  static OracleModel* owner(ZancModel* m) {
    // Goes back through BoxModel, the type the geometry pointer stands for, before the downcast.
    // That downcast holds because this space is given OracleModels and nothing else.
    return static_cast<OracleModel*>(static_cast<BoxModel*>(m->collisionGeometry));
  }

  void randomChanges() {
    const int count = 4 + int(pick(12));
    for (int op = 0; op < count; ++op) {
      const double r = uniform(0, 1);
      if (r < 0.2) {
        std::vector<OracleModel*> out = select(false, -1);
        // Hinted: a run of insertions with nothing unlinked between them.
        const size_t run = mode_ == kHinted ? 1 + pick(4) : 1;
        for (size_t k = 0; k < run && !out.empty(); ++k) {
          const size_t i = pick(out.size());
          placeAnywhere(*out[i]);
          insert(*out[i]);
          // Erasing the pick keeps a run from inserting one model twice; the loop ends early when
          // no model is left outside.
          out.erase(out.begin() + long(i));
        }
      } else if (r < 0.35) {
        std::vector<OracleModel*> in = select(true, -1);
        if (in.empty()) continue;
        OracleModel& m = *in[pick(in.size())];
        ASSERT_EQ(ZancSpaceRemoveModel(&m.model), 1);
        m.inserted = m.linked = false;
      } else if (r < 0.6) {
        // Inactive models are moved too, so a later reactivation has to link them at their new
        // place.
        std::vector<OracleModel*> in = select(true, -1);
        if (in.empty()) continue;
        OracleModel& m = *in[pick(in.size())];
        if (uniform(0, 1) < 0.3)
          placeAnywhere(m);
        else
          nudge(m);
        // About half of the moves are applied at once, the others by the update that ends the
        // phase, so both paths mix within one phase.
        if (uniform(0, 1) < 0.5) space_->pathUpdateModel(m.id(), 0.0, false);
      } else if (r < 0.68) {
        std::vector<OracleModel*> in = select(true, 1);
        if (in.empty()) continue;
        OracleModel& m = *in[pick(in.size())];
        space_->setModelInactive(m.id(), true);
        m.linked = false;
      } else if (r < 0.76) {
        std::vector<OracleModel*> in = select(true, 0);
        if (in.empty()) continue;
        OracleModel& m = *in[pick(in.size())];
        space_->setModelInactive(m.id(), false);
        m.linked = true;
        // The id is unchanged, so only the link counter goes up: pairs come back as new, yet
        // disabled ones stay disabled.
        ++m.linkEpoch;
      } else if (r < 0.9) {
        std::vector<OracleModel*> in = select(true, -1);
        if (in.size() < 2) continue;
        OracleModel& a = *in[pick(in.size())];
        OracleModel& b = *in[pick(in.size())];
        if (&a == &b) continue;
        ASSERT_TRUE(space_->setPairEnabled(a.id(), b.id(), false));
        disabled_.insert(disabledKey(a, b));
      } else {
        // Enable a pair known to be disabled, when both models still hold their ids.
        std::vector<OracleModel*> in = select(true, -1);
        // Random tries may all miss, and then this operation does nothing. The ids are passed in
        // the opposite order to the disabling call, since a pair has no direction.
        for (int tries = 0; tries < 20 && in.size() >= 2; ++tries) {
          OracleModel& a = *in[pick(in.size())];
          OracleModel& b = *in[pick(in.size())];
          if (&a == &b || !disabled_.count(disabledKey(a, b))) continue;
          ASSERT_TRUE(space_->setPairEnabled(b.id(), a.id(), true));
          disabled_.erase(disabledKey(a, b));
          break;
        }
      }
    }
  }

  std::string describe(uint64_t k) {
    // Undoes key(): the top 16 bits are the lower index, and bits 16 to 31 the higher one.
    const OracleModel& a = models_[k >> 48];
    const OracleModel& b = models_[(k >> 16) & 0xFFFF];
    std::string axes;
    for (int q = 0; q < 3; ++q) axes += (a.min[q] < b.max[q] && b.min[q] < a.max[q]) ? '1' : '0';
    return "models " + std::to_string(a.index) + " " + std::to_string(b.index) + ", ids " + std::to_string(a.id()) +
           " " + std::to_string(b.id()) + ", state " + std::to_string(space_->getPairState(a.id(), b.id())) +
           ", overlap by axis " + axes + ", disabled " + std::to_string(disabled_.count(disabledKey(a, b)));
  }

  // The list is circular and its head is no record, so an empty list has the head as its own next.
  static std::vector<ZancSpacePairRecord*> records(ZancSpaceListNode* head) {
    std::vector<ZancSpacePairRecord*> out;
    for (ZancSpaceListNode* n = head->next; n != head; n = n->next) out.push_back(ZancSpacePairRecordFromNode(n));
    return out;
  }

  void check(int phase) {
    SCOPED_TRACE(testing::Message() << "phase " << phase);
    // Brute force: enabled overlapping pairs of linked models.
    std::set<uint64_t> expected;
    for (size_t i = 0; i < models_.size(); ++i)
      for (size_t j = i + 1; j < models_.size(); ++j) {
        const OracleModel& a = models_[i];
        const OracleModel& b = models_[j];
        if (!a.linked || !b.linked || disabled_.count(disabledKey(a, b))) continue;
        bool overlap = true;
        // Strict comparisons treat touching boxes as apart. The space decides such ties by list
        // order, but bounds drawn from continuous ranges make them very unlikely.
        for (int k = 0; k < 3; ++k) overlap = overlap && a.min[k] < b.max[k] && b.min[k] < a.max[k];
        if (overlap) expected.insert(identity(a, b));
      }

    std::set<uint64_t> reported;
    std::set<IdPair> listed;
    // Remembers which pair a record stood for, by address. In the next phase this is how a removed
    // record is identified after its lower id has become -1.
    std::map<const void*, uint64_t> byRecord;
    for (int list = 0; list < 2; ++list) {
      for (ZancSpacePairRecord* r : records(list == 0 ? space_->getNewPairs() : space_->getCurrentPairs())) {
        OracleModel* a = owner(r->pair.model[0]);
        OracleModel* b = owner(r->pair.model[1]);
        ASSERT_EQ(IdPair(r->lowerId, r->higherId), pairOf(*a, *b));
        const uint64_t id = identity(*a, *b);
        ASSERT_TRUE(reported.insert(id).second) << r->lowerId << " " << r->higherId;
        ASSERT_TRUE(listed.insert(IdPair(r->lowerId, r->higherId)).second);
        auto previous = previous_.find(r);
        if (list == 0) {
          ASSERT_FALSE(previousIds_.count(id)) << "reported again as new";
        } else {
          // A current pair must sit in the very record that held it last phase, not merely be
          // listed again.
          ASSERT_TRUE(previous != previous_.end() && previous->second == id) << "current but not reported before";
        }
        byRecord[r] = id;
      }
    }
    // Both differences are reported as non-fatal failures first, so the log names the pairs before
    // the assertion below stops the run.
    for (uint64_t k : reported)
      if (!expected.count(k)) ADD_FAILURE() << "listed but not an enabled overlapping pair: " << describe(k);
    for (uint64_t k : expected)
      if (!reported.count(k)) ADD_FAILURE() << "enabled overlapping pair not listed: " << describe(k);
    ASSERT_EQ(reported, expected);

    std::set<uint64_t> removed;
    bool losses = true;
    for (ZancSpacePairRecord* r : records(space_->getRemovedPairs())) {
      // A lower id of -1 marks a pair that ended because a model left the lists. Its models are
      // not read here.
      if (r->lowerId == -1) {
        ASSERT_TRUE(losses) << "model losses come first";
      } else {
        losses = false;
        ASSERT_TRUE(listed.insert(IdPair(r->lowerId, r->higherId)).second) << "in two lists";
      }
      auto previous = previous_.find(r);
      if (previous == previous_.end()) {
        ASSERT_EQ(r->lowerId, -1) << "removed but never reported";
        continue;
      }
      // The old key carries old link counters. A model taken out and linked again in one phase may
      // thus have its old pair removed and the same two boxes listed as new.
      ASSERT_FALSE(expected.count(previous->second)) << "removed but still overlapping";
      ASSERT_TRUE(removed.insert(previous->second).second) << "removed twice";
    }
    // The converse check: a pair reported last phase and no longer expected must be in the removed
    // list. With the duplicate check above, that means exactly once.
    for (const auto& [record, id] : previous_)
      if (!expected.count(id)) {
        ASSERT_TRUE(removed.count(id)) << "gone without being reported removed";
      }

    previous_ = byRecord;
    previousIds_ = reported;
  }

  KyTest::LogCapture log_;  // growth messages
  Mode mode_;
  std::mt19937 rng_;
  std::vector<OracleModel> models_;
  // Declared after models_, so it is destroyed first, while the models it points to still exist.
  SpacePtr space_;
  std::set<uint64_t> disabled_;
  std::map<const void*, uint64_t> previous_;
  std::set<uint64_t> previousIds_;
};

TEST(BroadOracle, HintedInsertions) {
  Oracle oracle(Oracle::kHinted, false, 1234);
  const std::vector<Lists> history = oracle.run(300);
  EXPECT_EQ(history.size(), 300u);
}

TEST(BroadOracle, UnhintedInsertionsBetweenRemovals) {
  Oracle oracle(Oracle::kUnhinted, false, 4321);
  const std::vector<Lists> history = oracle.run(300);
  EXPECT_EQ(history.size(), 300u);
}

// The threaded update gives the same lists as one thread, in four work units.
TEST(BroadOracle, ThreadedUpdateMatchesOneThread) {
  KyTest::PoolServices services(4);
  const BoxesPerUnit few(32);
  // Equal seeds give both runs the same changes, because choices depend on the generator and the
  // models' state alone.
  Oracle single(Oracle::kHinted, false, 777);
  Oracle threaded(Oracle::kHinted, true, 777);
  single.space()->services = services.get();
  threaded.space()->services = services.get();
  const std::vector<Lists> a = single.run(300);
  const std::vector<Lists> b = threaded.run(300);
  ASSERT_EQ(a.size(), 300u);
  EXPECT_TRUE(a == b);
  // With more than 128 ids in use and 32 boxes a unit there is work for at least four units, and
  // the pool's four threads cap it there.
  EXPECT_EQ(threaded.space()->workUnits.size(), 4u);
  EXPECT_TRUE(single.space()->workUnits.empty());
}

}  // namespace
