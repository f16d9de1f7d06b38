// One Schur-complement coupling `work` over two 50-body chains joined by one ball joint (two
// primaries and one secondary), against the direct solve of the same rows merged into one
// partition. The ratio of the two lines is the price of the coupling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "SchurComplementCoupling.h"
#include "ZandcRowView.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraintFrames.h"
#include "ZandsConstraints.h"

namespace {

// Both benchmarks drive one Scene, which flattens hand-written Parts into the arrays setupFrames
// takes and then fills one constraint set per partition. A timed pass runs prepare with the clock
// paused, to rebuild bodies and rows, and then times work alone, so prepare has to come before
// each work. In the coupled case the joint between the chains is a secondary partition that shares
// its two bodies with the primaries; in the direct case the same joints sit in a single primary. A
// Scene owns the coupling handed to it and deletes it.
constexpr double kNone = 1.7976931348623157e308;
// Group of the merged partition, the largest int32_t; the partitions meant to be coupled share
// group 0 instead.
constexpr int32_t kUncoupled = 2147483647;

// a and b index the whole scene's bodies, not the part's list, so constraints can move between
// parts without renumbering. ra and rb are the offsets from each body to the joint, used
// unrotated.
struct Constraint {
  int a, b;  // b < 0: the world
  double ra[3], rb[3];
};

// A body may be listed in several parts, which is how a secondary touches its primaries. Each body
// named by a constraint must also be in bodies, because the part's lookup table is built from that
// list.
struct Part {
  std::vector<int> bodies;
  std::vector<Constraint> constraints;
  int32_t group;
};

// out must not overlap a or b, since its first components are written before the inputs are last
// read.
void cross(const double a[3], const double b[3], double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Gives as many joints as bodies: one to the world, then count - 1 between neighbours. chain(50,
// 50, 0) holds bodies 50 to 99, and its last joint is 98 to 99.
Part chain(int first, int count, int32_t group) {
  Part p{{}, {}, group};
  for (int i = 0; i < count; ++i) p.bodies.push_back(first + i);
  p.constraints.push_back({first, -1, {-0.5, 0.2, 0.0}, {0, 0, 0}});
  for (int i = 0; i + 1 < count; ++i)
    p.constraints.push_back({first + i, first + i + 1, {0.5, 0.1, 0}, {-0.5, 0.1, 0}});
  return p;
}

// Ball joints (three rows each) on hand-built partitions, prepared as the world does before work.
class Scene {
 public:
  // Primaries go before secondaries, since setupFrames is told just how many secondaries there
  // are. bodyCount must exceed every body index in the parts.
  Scene(ZandsConstraintFrames* coupling, int bodyCount, std::vector<Part> primaries, std::vector<Part> secondaries)
      : coupling_(coupling), bodies_(static_cast<size_t>(bodyCount)) {
    secondaryCount_ = static_cast<int32_t>(secondaries.size());
    parts_ = std::move(primaries);
    for (Part& p : secondaries) parts_.push_back(std::move(p));
    for (const Part& p : parts_) {
      // Taken before this part's pointers are appended, so it is the offset of its first one: two
      // 50-body chains and the link start at 0, 50 and 100.
      starts_.push_back(static_cast<int32_t>(pointers_.size()));
      bodyCounts_.push_back(static_cast<int32_t>(p.bodies.size()));
      constraintCounts_.push_back(static_cast<int32_t>(p.constraints.size()));
      rows_.push_back(3 * static_cast<int32_t>(p.constraints.size()));
      groups_.push_back(p.group);
      for (int b : p.bodies) pointers_.push_back(&bodies_[static_cast<size_t>(b)]);
      entries_.emplace_back();
      // The index is the body's place within this part. Body 99 is 49 in the second chain but 1 in
      // the link.
      for (size_t k = 0; k < p.bodies.size(); ++k)
        entries_.back().push_back({&bodies_[static_cast<size_t>(p.bodies[k])], static_cast<int32_t>(k)});
      std::sort(entries_.back().begin(), entries_.back().end(),
                [](const ZandsBodyTableEntry& x, const ZandsBodyTableEntry& y) { return x.body < y.body; });
    }
    // The tables keep raw pointers to the entries, so no entry list may grow after this.
    for (auto& e : entries_) tables_.push_back({static_cast<int32_t>(e.size()), e.data()});
    ignore_.assign(parts_.size(), 0);
    // Two bodies, three rows each, six columns per row.
    jacobian_.resize(36);
  }
  ~Scene() { ZandsConstraintFramesDelete(coupling_); }

  // Reinitialises the bodies as well as the rows, so that each timed solve begins with the same
  // masses, forces and joints.
  void prepare() {
    for (size_t i = 0; i < bodies_.size(); ++i) {
      ZandsBody* b = &bodies_[i];
      ZandsBodyInit(b);
      // Masses cycle through 1.00 to 1.06 and sideways forces through 0 to 0.4, so neighbours
      // differ: body 8 gets mass 1.01 and force 0.3.
      b->mass = 1.0 + 0.01 * static_cast<double>(i % 7);
      b->inverseMass = 1.0 / b->mass;
      const double tensor[9] = {0.4, 0, 0, 0, 0.5, 0, 0, 0, 0.3};
      ZandsBodySetInertiaTensor(b, tensor);
      b->externalForce[1] = -9.81 * b->mass;
      b->externalForce[0] = 0.1 * static_cast<double>(i % 5);
    }
    const int32_t n = static_cast<int32_t>(parts_.size());
    coupling_->setupFrames(0, n, constraintCounts_.data(), bodyCounts_.data(), rows_.data(), pointers_.data(),
                           starts_.data(), nullptr, secondaryCount_, ignore_.data(), false, groups_.data());
    for (int32_t p = 0; p < n; ++p) {
      const size_t q = static_cast<size_t>(p);
      StepperData* frame = coupling_->activeFrames[q];
      frame->parameters.timeStep = 1.0 / 60.0;
      frame->iterationBudget = 5;
      ZandsConstraints* c = frame->constraints;
      ZandsConstraintsClear(c, rows_[q], constraintCounts_[q], bodyCounts_[q]);
      // The table is lent just while rows are added, and is taken back before the solve.
      c->bodyTable = &tables_[q];
      for (const Constraint& k : parts_[q].constraints) add(c, k);
      c->bodyTable = nullptr;
    }
  }

  void work() { coupling_->work(false); }
  ZandsConstraintFrames* coupling() const { return coupling_; }

 private:
  // Builds one row per world axis e. The joint point's velocity along e has the angular part
  // e·(w×r) = w·(r×e), hence cross(r, e); body b gets the negated row. For ra = (0.3, 0, 0.5) and
  // the x axis, body a's row is 1 0 0 0 0.5 0.
  void add(ZandsConstraints* c, const Constraint& k) {
    double* J[2] = {jacobian_.data(), jacobian_.data() + 18};
    for (int axis = 0; axis < 3; ++axis) {
      const double e[3] = {axis == 0 ? 1.0 : 0.0, axis == 1 ? 1.0 : 0.0, axis == 2 ? 1.0 : 0.0};
      double m[3];
      std::copy(e, e + 3, J[0] + 6 * axis);
      cross(k.ra, e, J[0] + 6 * axis + 3);
      cross(k.rb, e, m);
      for (int i = 0; i < 3; ++i) J[1][6 * axis + i] = -e[i], J[1][6 * axis + 3 + i] = -m[i];
      // Read before the rows are added below, so the second joint of a part sets limits for rows 3
      // to 5.
      const int32_t r = c->rowCount + axis;
      c->lower[r] = -kNone;
      c->upper[r] = kNone;
      c->epsilon[r] = 1e-9;
    }
    // For a joint to the world the second slot is null and the body count passed is 1, which
    // leaves out the block computed for b.
    ZandsBody* on[6] = {&bodies_[static_cast<size_t>(k.a)], k.b >= 0 ? &bodies_[static_cast<size_t>(k.b)] : nullptr};
    ZandcRowView view{};
    view.jacobian = J;
    ZandsConstraintsAddConstraintRows(c, &view, on, k.b >= 0 ? 2 : 1, 3, 1);
  }

  ZandsConstraintFrames* coupling_;
  std::vector<ZandsBody> bodies_;
  std::vector<Part> parts_;
  int32_t secondaryCount_ = 0;
  std::vector<ZandsBody*> pointers_;
  std::vector<int32_t> starts_, bodyCounts_, constraintCounts_, rows_, groups_;
  std::vector<uint8_t> ignore_;
  std::vector<std::vector<ZandsBodyTableEntry>> entries_;
  std::vector<ZandsBodyTable> tables_;
  std::vector<double> jacobian_;
};

constexpr int kChain = 50;

// Ties the last bodies of the two chains, 49 and 99, with the anchor between them along z.
Part link() { return {{kChain - 1, 2 * kChain - 1}, {{kChain - 1, 2 * kChain - 1, {0.3, 0, 0.5}, {0.3, 0, -0.5}}}, 0}; }

void run(benchmark::State& state, Scene& scene) {
  scene.prepare();
  scene.work();  // the warm-up grows frames, units and pools
  for (auto _ : state) {
    state.PauseTiming();
    scene.prepare();
    state.ResumeTiming();
    scene.work();
  }
  state.counters["iterations"] = static_cast<double>(scene.coupling()->couplingIterationCount);
}

void BM_SchurWorkTwoChainsOneJoint(benchmark::State& state) {
  Ky::KyFrame::instance();
  Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 2 * kChain,
              {chain(0, kChain, 0), chain(kChain, kChain, 0)}, {link()});
  run(state, scene);
}
BENCHMARK(BM_SchurWorkTwoChainsOneJoint)->Unit(benchmark::kMicrosecond);

// Scene-wide indices let the second chain and the link be appended as they are, giving 101 joints
// and 303 rows, as many as the coupled case has over its three partitions.
void BM_DirectSolveMergedChains(benchmark::State& state) {
  Ky::KyFrame::instance();
  Part all = chain(0, kChain, kUncoupled);
  const Part second = chain(kChain, kChain, kUncoupled);
  all.bodies.insert(all.bodies.end(), second.bodies.begin(), second.bodies.end());
  all.constraints.insert(all.constraints.end(), second.constraints.begin(), second.constraints.end());
  all.constraints.push_back(link().constraints[0]);
  Scene scene(ZandsConstraintFramesCreate(&ZanMemoryAPI, 1), 2 * kChain, {all}, {});
  run(state, scene);
}
BENCHMARK(BM_DirectSolveMergedChains)->Unit(benchmark::kMicrosecond);

}  // namespace
