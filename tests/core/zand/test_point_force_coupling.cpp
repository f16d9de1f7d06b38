// Point-force coupling and frame setup on hand-built partitions. This program's counting global
// operator new lives here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Ky/frame/KyTimeline.h"
#include "KyTestServices.h"
#include "KyTestSupport.h"
#include "PointForceCoupling.h"
#include "ZandcRowView.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraintFrames.h"
#include "ZandsConstraints.h"
#include "ZanMemoryPool.h"

// This program's counting global operator new.
#include "KyHeapCount.h"

namespace {

// The time step handed to each frame in build(), 60 Hz.
constexpr double kStep = 1.0 / 60.0;
// The largest finite double, used as a bound that no row reaches. Negated as a lower bound it
// leaves a row open on that side too.
constexpr double kNone = 1.7976931348623157e308;

// One row of a constraint on one or two bodies (indices into the scene's bodies).
struct Row {
  // Six Jacobian entries per body, the three linear ones first and then the three angular ones.
  // j[k] belongs to the k-th entry of Constraint::bodies, and j[1] is not copied for a one-body
  // constraint.
  double j[2][6];
  // Limits on the row's lambda, which the solver reports as a force and not as an impulse.
  double lower, upper;
  double velocityTerm;
};

struct Constraint {
  // The order matters: position k here selects j[k] in each row.
  std::vector<int> bodies;
  std::vector<Row> rows;
};

struct Partition {
  std::vector<int> bodies;
  std::vector<Constraint> constraints;
  // The solve count comes out one higher, since work() leaves the frame's budget at this value
  // plus one: 0 gives one solve and 2 gives three.
  int32_t budget = 0;  // before setup
};

// Hand-built partitions on shared bodies, set up and solved the way the world step does it.
class Scene {
 public:
  // Flattens the partitions into the parallel arrays that setupFrames takes. pointers_ holds the
  // body lists end to end and starts_ says where each begins, so a body shared by two partitions
  // appears twice but points at the same object. In coupledScene() the six one-body primaries
  // start at 0 to 5 and the two secondaries at 6 and 9.
  Scene(std::vector<double> masses, std::vector<Partition> primaries, std::vector<Partition> secondaries)
      : masses_(std::move(masses)), coupling(&ZanMemoryAPI) {
    // Primaries go first and secondaries last, because without an order array setupFrames takes
    // the trailing secondaryCount_ partitions as the secondary ones.
    partitions_ = std::move(primaries);
    secondaryCount_ = static_cast<int32_t>(secondaries.size());
    for (Partition& p : secondaries) partitions_.push_back(std::move(p));
    // The bodies get their final size before any address is taken. Resizing later would leave
    // pointers_ and the table entries dangling.
    bodies_.resize(masses_.size());
    for (const Partition& p : partitions_) {
      starts_.push_back(static_cast<int32_t>(pointers_.size()));
      bodyCounts_.push_back(static_cast<int32_t>(p.bodies.size()));
      constraintCounts_.push_back(static_cast<int32_t>(p.constraints.size()));
      int32_t rows = 0;
      for (const Constraint& c : p.constraints) rows += static_cast<int32_t>(c.rows.size());
      maxRows_.push_back(rows);
      for (int b : p.bodies) pointers_.push_back(&bodies_[static_cast<size_t>(b)]);
    }
    ignore_.assign(partitions_.size(), 0);
    tables_.resize(partitions_.size());
    entries_.resize(partitions_.size());
    for (size_t p = 0; p < partitions_.size(); ++p) {
      for (size_t k = 0; k < partitions_[p].bodies.size(); ++k) {
        entries_[p].push_back({pointers_[static_cast<size_t>(starts_[p]) + k], static_cast<int32_t>(k)});
      }
      // Entries end up in address order while each keeps its index within the partition. Bodies
      // {2, 0} become (body 0, index 1), (body 2, index 0).
      std::sort(entries_[p].begin(), entries_[p].end(),
                [](const ZandsBodyTableEntry& a, const ZandsBodyTableEntry& b) { return a.body < b.body; });
      // The table keeps a raw pointer into entries_[p], so it is filled in after the last
      // push_back and the sort.
      tables_[p] = {static_cast<int32_t>(entries_[p].size()), entries_[p].data()};
      // Jacobian storage of every constraint, made once.
      for (const Constraint& c : partitions_[p].constraints) {
        // One block per constraint, holding all rows of its first body and then all rows of its
        // second. Two rows on two bodies make 24 doubles, with the second body's part starting at
        // 12. build() relies on this layout.
        jacobians_.emplace_back();
        std::vector<double>& rowsOf = jacobians_.back();
        for (size_t k = 0; k < c.bodies.size(); ++k)
          for (const Row& r : c.rows) rowsOf.insert(rowsOf.end(), r.j[k], r.j[k] + 6);
      }
    }
    resetBodies();
  }
  // The frames point into pointers_, so they are released here, before the member vectors go away.
  ~Scene() { coupling.destroyFrames(); }

  // Bodies at rest under gravity and the given side forces.
  void resetBodies() {
    for (size_t i = 0; i < bodies_.size(); ++i) {
      ZandsBody* b = &bodies_[i];
      ZandsBodyInit(b);
      b->mass = masses_[i];
      // Masses must not be zero; the scene has no notion of a static body.
      b->inverseMass = 1.0 / masses_[i];
      // Each body gets a different isotropic inertia (0.5, 0.6, 0.7 and so on), so mixing up two
      // bodies changes the angular results.
      const double d = 0.5 + 0.1 * static_cast<double>(i);
      const double tensor[9] = {d, 0, 0, 0, d, 0, 0, 0, d};
      ZandsBodySetInertiaTensor(b, tensor);
      b->externalForce[1] = -9.81 * masses_[i];
      // The side force cycles through -0.5, 0 and 0.5 with the body index; bodies 1 and 4 get
      // none.
      b->externalForce[0] = 0.5 * static_cast<double>(i % 3) - 0.5;
    }
  }

  // Creates or reuses one frame per partition. The null arguments mean partitions in their given
  // order and no coupled groups. The arrays are passed by address and stay owned by the scene.
  void setup() {
    coupling.setupFrames(0, static_cast<int32_t>(partitions_.size()), constraintCounts_.data(), bodyCounts_.data(),
                         maxRows_.data(), pointers_.data(), starts_.data(), nullptr, secondaryCount_, ignore_.data(),
                         false, nullptr);
  }

  // Rows as the pre-processing leaves them.
  void build() {
    // Runs over all constraints of all partitions in the order in which the constructor stored
    // their blocks, so it has to advance exactly once per constraint.
    size_t jacobian = 0;
    for (size_t p = 0; p < partitions_.size(); ++p) {
      StepperData* frame = coupling.activeFrames[p];
      frame->parameters.timeStep = kStep;
      // The budget goes onto the frame after setup() and before work(), which counts it up from
      // here.
      frame->iterationBudget = partitions_[p].budget;
      ZandsConstraints* c = frame->constraints;
      ZandsConstraintsClear(c, maxRows_[p], constraintCounts_[p], bodyCounts_[p]);
      // The table is attached just while rows are being added and is taken off again after the
      // partition's last constraint.
      c->bodyTable = &tables_[p];
      for (const Constraint& k : partitions_[p].constraints) {
        // Read before the rows are added, so it is the index of the first new row. The bounds and
        // velocity terms below go to first through first + n - 1.
        const int32_t first = c->rowCount;
        const int32_t n = static_cast<int32_t>(k.rows.size());
        for (int32_t r = 0; r < n; ++r) {
          c->lower[first + r] = k.rows[static_cast<size_t>(r)].lower;
          c->upper[first + r] = k.rows[static_cast<size_t>(r)].upper;
          c->velocityTerm[first + r] = k.rows[static_cast<size_t>(r)].velocityTerm;
        }
        // Unused slots stay null. The arrays hold six entries, so a constraint here may have at
        // most six bodies.
        double* slots[6] = {};
        ZandsBody* on[6] = {};
        for (size_t b = 0; b < k.bodies.size(); ++b) {
          // Skips the blocks of the earlier bodies, n rows of six values each. With two rows, body
          // 1 starts at 12.
          slots[b] = jacobians_[jacobian].data() + 6 * n * static_cast<int32_t>(b);
          on[b] = &bodies_[static_cast<size_t>(k.bodies[b])];
        }
        ++jacobian;
        ZandcRowView view{};
        view.jacobian = slots;
        ZandsConstraintsAddConstraintRows(c, &view, on, static_cast<int32_t>(k.bodies.size()), n, 1);
      }
      c->bodyTable = nullptr;
    }
  }

  // The order is fixed: build() writes into the frames that setup() makes active, and work()
  // solves the rows that build() leaves. Bodies are reset first, so each step starts from the same
  // state and differs only in how warm the frames are.
  void step(bool threaded) {
    resetBodies();
    setup();
    build();
    coupling.work(threaded);
  }

  ZandsBody& body(size_t i) { return bodies_[i]; }
  size_t bodyCount() const { return bodies_.size(); }
  // Indexed like partitions_, so the secondaries follow the primaries.
  StepperData* frame(size_t p) { return coupling.activeFrames[p]; }

 private:
  std::vector<double> masses_;
  std::vector<Partition> partitions_;
  int32_t secondaryCount_ = 0;
  std::vector<ZandsBody> bodies_;
  std::vector<ZandsBody*> pointers_;
  std::vector<int32_t> starts_, bodyCounts_, constraintCounts_, maxRows_;
  std::vector<uint8_t> ignore_;
  std::vector<ZandsBodyTable> tables_;
  std::vector<std::vector<ZandsBodyTableEntry>> entries_;
  std::vector<std::vector<double>> jacobians_;

 public:
  // Declared after the vectors, so it is destroyed before the storage its frames refer to.
  PointForceCoupling coupling;
};

// A unit push along +y that cannot pull, since lambda is held at or above zero. The second body's
// block is left zero.
Row ground() { return Row{{{0, 1, 0, 0, 0, 0}, {}}, 0.0, kNone, 0.0}; }

Partition resting(int body, int32_t budget = 0) {
  Partition p;
  p.bodies = {body};
  p.constraints = {{{body}, {ground()}}};
  p.budget = budget;
  return p;
}

// Takes bodies 0 to bodies - 1, so several loose partitions in one scene overlap. The tests using
// them stop at setup and unit forming and solve nothing.
Partition loose(int bodies) {
  Partition p;
  for (int i = 0; i < bodies; ++i) p.bodies.push_back(i);
  return p;
}

TEST(PointForceCoupling, RestingBodyCarriesItsWeight) {
  Scene scene({2.0}, {resting(0)}, {});
  scene.step(false);
  const ZandsConstraints* rows = scene.frame(0)->constraints;
  // The whole weight, 2.0 * 9.81, in newtons and not scaled by the time step.
  EXPECT_NEAR(rows->lambda[0], 19.62, 1e-9);
  // Acceleration includes the external force: -19.62 / 2 from gravity and +19.62 / 2 from the
  // ground cancel.
  EXPECT_NEAR(scene.body(0).acceleration[1], 0.0, 1e-9);
  EXPECT_NEAR(scene.body(0).constraintForce[1], 19.62, 1e-9);
  EXPECT_EQ(scene.coupling.couplingIterationCount, 1u);
  EXPECT_EQ(scene.coupling.converged, 1);
  EXPECT_EQ(scene.coupling.cycled, 0);
  EXPECT_EQ(scene.coupling.rowSum, 1);
  // Serial work leaves the phase timers at zero.
  for (double t : scene.coupling.phaseTimes) EXPECT_EQ(t, 0.0);
  EXPECT_EQ(scene.frame(0)->partitionNumber, 0);
  EXPECT_EQ(scene.body(0).partitionIndex, 0);
  EXPECT_EQ(scene.body(0).indexInPartition, 0);
}

TEST(PointForceCoupling, UnitsGroupSmallPartitionsAndIsolateLargeOnes) {
  struct Case {
    std::vector<int> bodyCounts;
    std::vector<int> units;
  };
  // Read in order, the first case puts the two 2-body partitions in one unit, and the 5-body one
  // opens the next, which the two single bodies then join. Twenty single bodies show the limit of
  // 16 partitions per unit. In the third case four bodies are already large enough to open a new
  // unit, so {4, 4, 1} gives 1 and 2.
  const Case cases[] = {
      {{2, 2, 5, 1, 1}, {2, 3}},
      {std::vector<int>(20, 1), {16, 4}},
      {{4, 4, 1}, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<Partition> primaries;
    int first = 0;
    for (int n : c.bodyCounts) {
      Partition p;
      // Consecutive indices give every partition bodies of its own.
      for (int i = 0; i < n; ++i) p.bodies.push_back(first + i);
      first += n;
      primaries.push_back(p);
    }
    Scene scene(std::vector<double>(static_cast<size_t>(first), 1.0), primaries, {});
    scene.setup();
    const uint32_t count = static_cast<uint32_t>(c.bodyCounts.size());
    const int32_t used = scene.coupling.formUnits(scene.coupling.setupUnits, count, 0, count, false);
    ASSERT_EQ(used, static_cast<int32_t>(c.units.size()));
    // The array keeps one slot per partition whatever the grouping; the return value says how many
    // are in use, and the rest must read as empty.
    EXPECT_EQ(scene.coupling.setupUnits.size(), count);
    for (size_t u = 0; u < c.units.size(); ++u) EXPECT_EQ(scene.coupling.setupUnits[u].partitionCount, c.units[u]);
    for (size_t u = c.units.size(); u < count; ++u) EXPECT_EQ(scene.coupling.setupUnits[u].partitionCount, 0);
  }
}

TEST(PointForceCoupling, FinishedLargePartitionStillClosesItsUnit) {
  Scene scene(std::vector<double>(7, 1.0), {loose(1), loose(4), loose(1), loose(1)}, {});
  scene.setup();
  // With the last argument of formUnits set, a partition whose budget is zero is left out of the
  // units.
  scene.frame(1)->iterationBudget = 0;  // done
  for (size_t p : {0u, 2u, 3u}) scene.frame(p)->iterationBudget = 1;
  const int32_t used = scene.coupling.formUnits(scene.coupling.primaryIterationUnits, 4, 0, 4, true);
  ASSERT_EQ(used, 2);
  // Partition 1 is skipped but still ends the unit before it. Otherwise partitions 0, 2 and 3, one
  // body each, would share a single unit of three.
  EXPECT_EQ(scene.coupling.primaryIterationUnits[0].partitionCount, 1);
  EXPECT_EQ(scene.coupling.primaryIterationUnits[1].partitionCount, 2);
  EXPECT_EQ(scene.coupling.primaryIterationUnits[1].partitions[0], 2u);
}

TEST(PointForceCoupling, BudgetsSetThePassesAndTheSolveCounts) {
  Scene scene({2.0, 3.0}, {resting(0, 0), resting(1, 2)}, {});
  scene.step(false);
  // The larger budget decides the passes: max(0, 2) + 1 = 3. The first partition is solved in one
  // of them and the second in all three.
  EXPECT_EQ(scene.coupling.couplingIterationCount, 3u);
  EXPECT_EQ(scene.frame(0)->iterationBudget, 1);
  EXPECT_EQ(scene.frame(1)->iterationBudget, 3);
  EXPECT_EQ(scene.frame(0)->constraints->statistics->solveCount, 1);
  EXPECT_EQ(scene.frame(1)->constraints->statistics->solveCount, 3);
  EXPECT_EQ(scene.frame(0)->constraints->statistics->converged, 1);
  EXPECT_EQ(scene.frame(1)->constraints->statistics->converged, 1);
  EXPECT_NEAR(scene.frame(1)->constraints->lambda[0], 3.0 * 9.81, 1e-9);
  scene.coupling.resetStatistics();
  EXPECT_EQ(scene.frame(1)->solvesDone, 0);
  EXPECT_EQ(scene.coupling.couplingIterationCount, 0u);
  EXPECT_EQ(scene.coupling.rowSum, 0);
}

TEST(PointForceCoupling, NoPrimaryTouchesNothing) {
  Scene scene({}, {}, {});
  Ky::KyTimeline::Timeline* timeline = Ky::KyTimeline::Timeline::instance();
  timeline->clear();
  timeline->setRecording(true);
  scene.setup();
  // A marker set after setup(). It survives only if work() returns before touching its statistics
  // when there is no primary partition.
  scene.coupling.couplingIterationCount = 7;
  scene.coupling.work(false);
  timeline->setRecording(false);
  EXPECT_EQ(timeline->first(), nullptr);
  EXPECT_EQ(scene.coupling.couplingIterationCount, 7u);
}

// Six one-body islands resting on the ground, coupled in threes by two secondary partitions.
Scene coupledScene() {
  std::vector<Partition> primaries;
  // A budget of 2 gives the coupling three passes.
  for (int i = 0; i < 6; ++i) primaries.push_back(resting(i, 2));
  auto link = [](int a, int b, double vt) {
    // Ties the vertical motion of both bodies with unlimited force in either direction. The
    // angular entries differ per body, so the inertias take part in the result.
    Row y{{{0, 1, 0, 0, 0, 0.3}, {0, -1, 0, 0, 0, -0.2}}, -kNone, kNone, vt};
    // A sideways link that can carry at most 5 either way. Body 1 has no side force of its own and
    // its ground row acts along y, so any x acceleration it shows has come through these rows.
    Row x{{{1, 0, 0, 0.1, 0, 0}, {-1, 0, 0, 0, 0.2, 0}}, -5.0, 5.0, 0.0};
    return Constraint{{a, b}, {y, x}};
  };
  Partition s0, s1;
  // The same bodies as primaries 0 to 2; sharing them is what couples the islands. Body 1 sits in
  // both links.
  s0.bodies = {0, 1, 2};
  s0.constraints = {link(0, 1, 0.1), link(1, 2, -0.2)};
  s0.budget = 4;  // more than the passes: solved once per pass
  s1.bodies = {3, 4, 5};
  s1.constraints = {link(3, 4, 0.05), link(4, 5, 0.0)};
  // Fewer than the passes: two solves, then this partition sits out the third pass.
  s1.budget = 1;
  // Built in place in the caller under C++17. A member-wise copy would keep pointers into the
  // source's bodies.
  return Scene({1.0, 2.0, 3.0, 1.5, 2.5, 0.5}, primaries, {s0, s1});
}

TEST(PointForceCoupling, ThreadedAndSerialWorkGiveTheSameBits) {
  Scene serial = coupledScene();
  Scene threaded = coupledScene();
  // The second step runs on frames that the first one has already set up, so reuse is compared as
  // well.
  for (int step = 0; step < 2; ++step) {
    serial.step(false);
    threaded.step(true);
  }
  EXPECT_EQ(threaded.coupling.couplingIterationCount, 3u);
  for (size_t p = 0; p < 8; ++p) {
    const ZandsConstraints* a = serial.frame(p)->constraints;
    const ZandsConstraints* b = threaded.frame(p)->constraints;
    // An assertion, because the comparison below reads a->rowCount values from both arrays.
    ASSERT_EQ(a->rowCount, b->rowCount);
    // Compares bits and not values, so even 0.0 against -0.0 counts as a difference.
    EXPECT_EQ(std::memcmp(a->lambda, b->lambda, sizeof(double) * static_cast<size_t>(a->rowCount)), 0) << p;
    EXPECT_EQ(a->statistics->solveCount, b->statistics->solveCount);
  }
  // A budget of 4 would allow five solves, but there are just three passes.
  EXPECT_EQ(serial.frame(6)->constraints->statistics->solveCount, 3);
  EXPECT_EQ(serial.frame(7)->constraints->statistics->solveCount, 2);
  for (size_t i = 0; i < serial.bodyCount(); ++i) {
    const ZandsBody& a = serial.body(i);
    const ZandsBody& b = threaded.body(i);
    EXPECT_EQ(std::memcmp(a.constraintForce, b.constraintForce, sizeof(ZandsBodyVector)), 0);
    EXPECT_EQ(std::memcmp(a.acceleration, b.acceleration, sizeof(ZandsBodyVector)), 0);
  }
  // The coupling did something: the linked bodies do not simply rest.
  EXPECT_NE(serial.body(1).acceleration[0], 0.0);
}

TEST(PointForceCoupling, SerialWorkOpensItsIntervals) {
  Scene scene({2.0}, {resting(0)}, {});
  Ky::KyTimeline::Timeline* timeline = Ky::KyTimeline::Timeline::instance();
  // The steps of step() are spelled out so that recording starts right before work() and catches
  // nothing from setup.
  scene.resetBodies();
  scene.setup();
  scene.build();
  timeline->clear();
  timeline->setRecording(true);
  scene.coupling.work(false);
  timeline->setRecording(false);
  std::vector<std::string> names;
  std::vector<float> durations;
  // Every event is taken to be an interval with a name: at() throws if the name is absent, and
  // asInterval() is used unchecked.
  for (Ky::KyTimeline::Event* e = timeline->first(); e; e = e->next()) {
    names.push_back(e->getMetaData().strings.at("name"));
    durations.push_back(e->asInterval()->getDuration());
  }
  // The list is in opening order, so an outer span stands before its partition spans. One
  // partition with a budget of 0 gives exactly one update. The cleanup span bears the work_multi
  // prefix in serial work too.
  const std::vector<std::string> expected = {
      "solver:work_single:setup",          "solver:work_single:setup:partition",
      "solver:work_single:update",         "solver:work_single:update:partition",
      "solver:work_single:acceleration:partition", "solver:work_multi:cleanup",
      "solver:work_single:cleanup:partition"};
  EXPECT_EQ(names, expected);
  for (float d : durations) EXPECT_GE(d, 0.0f);
  // The timeline is a shared instance, so its events are dropped before another test looks at it.
  timeline->clear();
}

// Threaded work records on the coupling's services, from the pool's threads too; nothing reaches
// the engine's timeline, though it records.
TEST(PointForceCoupling, ThreadedWorkRecordsThroughTheCouplingsServices) {
  // Declared before the recorder and the scene, so the pool outlives both of its users.
  KyTest::PoolServices pool(2);
  KyTest::IntervalRecorder recorder(pool.get());
  Scene scene = coupledScene();
  scene.coupling.services = recorder.get();
  Ky::KyTimeline::Timeline* timeline = Ky::KyTimeline::Timeline::instance();
  timeline->clear();
  timeline->setRecording(true);
  scene.step(true);
  timeline->setRecording(false);
  EXPECT_EQ(timeline->first(), nullptr);
  // Each interval that was opened has also been closed by the time step() returns.
  EXPECT_EQ(recorder.begun, static_cast<int>(recorder.ended.size()));
  EXPECT_EQ(recorder.foreign, 0);
  EXPECT_EQ(recorder.named("solver:work_multi:setup").size(), 1u);
  const std::vector<KyTest::IntervalRecorder::Ended> setups = recorder.named("solver:work_multi:setup:partition");
  // One per primary, although units may group them; the two secondaries do not appear under this
  // name.
  ASSERT_EQ(setups.size(), 6u);  // the primaries, in units
  for (const KyTest::IntervalRecorder::Ended& e : setups) {
    EXPECT_EQ(e.key, "partitionID");
    EXPECT_LT(e.value, 6);
    EXPECT_EQ(e.primary, 1);
  }
  EXPECT_FALSE(recorder.named("solver:work_multi:update:partition").empty());
}

TEST(ConstraintFrames, SetupSizesThePoolFromRowsAndOverflow) {
  Scene scene({2.0}, {Partition{{0}, {{{0}, {ground(), ground(), ground()}}}, 0}}, {});
  scene.setup();
  StepperData* frame = scene.frame(0);
  ZandsLCPSolverParameters& lcp = frame->parameters.lcp;
  EXPECT_GE(lcp.poolBlockSize, 1024u);
  EXPECT_NE(lcp.poolBlock, nullptr);
  EXPECT_GE(frame->rowChunk.usable, lcp.poolBlockSize);
  EXPECT_EQ(lcp.memoryPool->available(), lcp.poolBlockSize);
  const uint64_t before = lcp.poolBlockSize;
  // The next setup() must add this to the region and then clear it, so that the same spill is not
  // paid for again on every later step.
  lcp.poolOverflow = 5000;  // what the pool spilled in a step
  scene.setup();
  EXPECT_GE(lcp.poolBlockSize, before + 5000);
  EXPECT_EQ(lcp.poolOverflow, 0u);
  // The value a frame gets when no group array is passed.
  EXPECT_EQ(frame->coupledGroup, 2147483647);
  EXPECT_EQ(frame->bodyCount, 1);
  EXPECT_EQ(frame->constraints->rowCapacity, 12);
  EXPECT_EQ(frame->parameters.lcp.solverSet, frame->solverSet);
}

TEST(ConstraintFrames, ChunkFailureLeavesThePoolAnEmptyRegion) {
  Scene scene({2.0}, {resting(0)}, {});
  scene.setup();
  StepperData* frame = scene.frame(0);
  ZandsLCPSolverParameters& lcp = frame->parameters.lcp;
  // About a million bytes more than the chunk holds, so setup() cannot get by without an
  // allocation.
  lcp.poolOverflow = 1 << 20;  // the chunk must grow
  {
    KyTest::LogCapture log;
    KyTest::MemoryApiCounter counter;
    // Failure lasts until the end of this block. The spill and the second setup() below need a
    // working allocator again.
    counter.setFailing(true);
    scene.setup();
    EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
  }
  // The pool must not go on using its old region after a failed growth, so both the block and the
  // available size drop to nothing.
  EXPECT_EQ(lcp.poolBlock, nullptr);
  EXPECT_EQ(lcp.memoryPool->available(), 0u);
  // Requests spill to the heap and are counted for the next region.
  EXPECT_NE(lcp.memoryPool->create(64, "spill"), nullptr);
  lcp.memoryPool->cleanup();
  EXPECT_GT(lcp.memoryPool->extra_bytes_needed(), 0u);
  // A failed growth is not permanent: the next setup() tries again and gets a full region.
  scene.setup();
  EXPECT_NE(lcp.poolBlock, nullptr);
  EXPECT_EQ(lcp.memoryPool->available(), lcp.poolBlockSize);
}

// N initialised solver bodies and the pointer list a frame takes.
template <int N>
struct LooseBodies {
  ZandsBody bodies[N];
  // Points into this same object, so a copy would still refer to the original's bodies.
  ZandsBody* pointers[N];
  LooseBodies() {
    for (int i = 0; i < N; ++i) {
      ZandsBodyInit(&bodies[i]);
      pointers[i] = &bodies[i];
    }
  }
};

TEST(ConstraintFrames, RowsAreReservedOnlyWhenAPartitionOutgrowsThem) {
  LooseBodies<13> held;
  ZandsBody** pointers = held.pointers;
  PointForceCoupling coupling(&ZanMemoryAPI);
  const int32_t starts[1] = {0};
  const int32_t constraints[1] = {2};
  const int32_t rows[1] = {6};
  const uint8_t ignore[1] = {0};
  const int32_t groups[1] = {3};
  const int32_t twelve[1] = {12};
  coupling.setupFrames(0, 1, constraints, twelve, rows, pointers, starts, nullptr, 0, ignore, false, groups);
  EXPECT_EQ(coupling.activeFrames[0]->coupledGroup, 3);
  EXPECT_EQ(coupling.activeFrames[0]->constraints->bodyCapacity, 12);
  {
    KyTest::MemoryApiCounter counter;
    // The same sizes a second time must fit what is already reserved.
    coupling.setupFrames(0, 1, constraints, twelve, rows, pointers, starts, nullptr, 0, ignore, false, groups);
    EXPECT_EQ(counter.allocations(), 0u);
  }
  {
    KyTest::MemoryApiCounter counter;
    const int32_t thirteen[1] = {13};
    // One body more than the capacity of 12. The flag before groups also changes to true here,
    // which is what the index-set check below looks at.
    coupling.setupFrames(0, 1, constraints, thirteen, rows, pointers, starts, nullptr, 0, ignore, true, groups);
    EXPECT_GT(counter.allocations(), 0u);
    // Half as large again as the need: a partition growing by a body a step grows its frame now
    // and then.
    EXPECT_EQ(coupling.activeFrames[0]->constraints->bodyCapacity, 19);
    EXPECT_NE(coupling.activeFrames[0]->constraints->indexSetPivotCount, nullptr);
  }
  coupling.destroyFrames();
  EXPECT_EQ(coupling.primaryFrames.size(), 0u);
}

// A pile gains a few contacts each step: its frame's arrays are made again now and then, not in
// every step, and a partition of fewer rows carried in between gives back none of them.
TEST(ConstraintFrames, AGrowingPartitionRarelyRemakesItsFrame) {
  LooseBodies<4> held;
  ZandsBody** pointers = held.pointers;
  PointForceCoupling coupling(&ZanMemoryAPI);
  const int32_t starts[1] = {0}, bodyCount[1] = {4}, groups[1] = {0};
  const uint8_t ignore[1] = {0};
  int remade = 0;
  for (int n = 0; n < 40; ++n) {
    // Every fifth step drops to 12 rows while the record count keeps rising, to show that a small
    // step does not shrink the frame.
    const int32_t records[1] = {100 + 2 * n}, rows[1] = {n % 5 == 4 ? 12 : 300 + 6 * n};
    KyTest::MemoryApiCounter counter;
    coupling.setupFrames(0, 1, records, bodyCount, rows, pointers, starts, nullptr, 0, ignore, false, groups);
    // Step 0 has to allocate and is not counted.
    if (n > 0 && counter.allocations() > 0) ++remade;
  }
  EXPECT_LE(remade, 3);
  // The largest need is at n = 38, 528 rows; the last step, n = 39, is one of the small ones.
  EXPECT_GE(coupling.activeFrames[0]->constraints->rowCapacity, 300 + 6 * 38);
  coupling.destroyFrames();
}

// A pile the ball wakes gains two fifths more rows each step: its frame is made again at most
// every other step, not in each of them.
TEST(ConstraintFrames, AFastGrowingPartitionRemakesItsFrameEveryOtherStepAtMost) {
  LooseBodies<4> held;
  PointForceCoupling coupling(&ZanMemoryAPI);
  const int32_t starts[1] = {0}, bodyCount[1] = {4}, groups[1] = {0};
  const uint8_t ignore[1] = {0};
  int remade = 0;
  double rows = 300.0;
  // Rows run 300, 420, 588, 823 and so on. A reserve of half the need covers one further step of
  // 1.4 but not two, as 1.4 * 1.4 = 1.96.
  for (int n = 0; n < 12; ++n, rows *= 1.4) {
    const int32_t need[1] = {static_cast<int32_t>(rows)}, records[1] = {need[0] / 3};
    KyTest::MemoryApiCounter counter;
    coupling.setupFrames(0, 1, records, bodyCount, need, held.pointers, starts, nullptr, 0, ignore, false, groups);
    EXPECT_GE(coupling.activeFrames[0]->constraints->rowCapacity, need[0]);
    if (n > 0 && counter.allocations() > 0) ++remade;
  }
  // Eleven steps are counted, so remaking on every other one, starting with the first, gives 6.
  EXPECT_LE(remade, 6);
  coupling.destroyFrames();
}

TEST(ConstraintFrames, OrderAndSecondariesPickTheFrames) {
  Scene scene(std::vector<double>(6, 1.0), {loose(1), loose(2), loose(3)}, {});
  const int32_t starts[3] = {0, 1, 3};
  const int32_t bodies[3] = {1, 2, 3};
  const int32_t zero[3] = {0, 0, 0};
  const uint8_t ignore[3] = {0, 1, 0};
  // Frame k takes partition order[k]. With one secondary, the last in this order, partition 1,
  // becomes the secondary frame.
  const int32_t order[3] = {2, 0, 1};
  ZandsBody pool[6];
  ZandsBody* pointers[6];
  for (int i = 0; i < 6; ++i) pointers[i] = &pool[i];
  PointForceCoupling& c = scene.coupling;
  c.setupFrames(0, 3, zero, bodies, zero, pointers, starts, order, 1, ignore, false, nullptr);
  EXPECT_EQ(c.primaryCount, 2u);
  EXPECT_EQ(c.secondaryCount, 1u);
  ASSERT_EQ(c.activeFrames.size(), 3u);
  EXPECT_EQ(c.activeFrames[0], c.primaryFrames[0]);
  EXPECT_EQ(c.activeFrames[2], c.secondaryFrames[0]);
  EXPECT_EQ(c.activeFrames[0]->bodyCount, 3);  // partition 2
  // The frame refers to the caller's list at the partition's start and makes no copy, so the list
  // must stay valid while the frame is in use.
  EXPECT_EQ(c.activeFrames[0]->bodies, pointers + 3);
  // The ignore flags are indexed by partition number and not by position in the order.
  EXPECT_EQ(c.activeFrames[2]->ignoreAddedMass, 1);  // partition 1
  // Without secondaries every frame is primary.
  c.setupFrames(0, 3, zero, bodies, zero, pointers, starts, nullptr, 0, ignore, false, nullptr);
  EXPECT_EQ(c.primaryCount, 3u);
  EXPECT_EQ(c.activeFrames[2], c.primaryFrames[2]);

  KyTest::LogCapture log;
  ZandsConstraintFramesPrintMemoryUsage(&c);
  const std::vector<std::string> lines = log.texts(Ky::KY_LOG_DEBUG);
  ASSERT_EQ(lines.size(), 3u);
  // With no order array, frame 2 is partition 2 again, and partCount is its body count.
  EXPECT_EQ(lines[2], "Frame 2: partCount=3, constraintCount=0, maxRows=0\n");
}

void countingStep(ZandsConstraintFrames* coupling, bool threaded) {
  // Different amounts for the two modes, so a counter of 10 shows both that the function ran once
  // and that the flag reached it.
  coupling->stepCounter += threaded ? 10 : 1;
}

TEST(ConstraintFrames, StepFunctionIsStored) {
  ZandsConstraintFrames* coupling = ZandsConstraintFramesCreate(&ZanMemoryAPI, 0);
  ASSERT_NE(coupling, nullptr);
  EXPECT_EQ(coupling->stepFunction, nullptr);
  ZandsConstraintFramesSetStepFunc(coupling, countingStep);
  coupling->stepFunction(coupling, true);
  EXPECT_EQ(coupling->stepCounter, 10);
  ZandsConstraintFramesDelete(coupling);
}

TEST(ConstraintFrames, WarmStepsAllocateNothing) {
  Scene scene = coupledScene();
  // Lets every array reach its working size first; growth in these steps is expected.
  for (int i = 0; i < 3; ++i) scene.step(false);
  scene.resetBodies();
  // The heap count is process-wide: a pool worker of an earlier test still starting may add to one
  // try, an allocation of the step itself shows in every try.
  {
    KyTest::MemoryApiCounter api;
    // The lambda may run several times, which setup() allows because it just prepares the same
    // frames again.
    EXPECT_EQ(KyTest::steadyHeapCalls([&] { scene.setup(); }), 0u);
    // Calls through the memory API are counted apart from global operator new, so both counts have
    // to be zero.
    EXPECT_EQ(api.allocations() + api.destroys(), 0u);
  }
  scene.build();
  {
    KyTest::MemoryApiCounter api;
    EXPECT_EQ(KyTest::steadyHeapCalls([&] { scene.coupling.work(false); }), 0u);
    EXPECT_EQ(api.allocations() + api.destroys(), 0u);
  }
  EXPECT_NEAR(scene.frame(0)->constraints->lambda[0] + scene.frame(0)->constraints->lambda[0], 2.0 * 9.81, 30.0);
}

}  // namespace
