// The frame's step on 1, 2, 4 and 8 threads, from many small machines to one large pile: 16, 64
// and 256 carts (a chassis on four motorised wheels carrying a box), 20 pyramids of 10 layers,
// one pyramid of 20 layers and 1,000 spheres in a bin. Each run builds its scene, lets it settle
// for a few steps and then times blocks of steps on its thread count, each paired with a block on
// one thread right after it or, in turn, right before it (the step gives the same bits on any
// count, so both step the same scene): the counter "speedup" is the median over the pairs of the
// one-thread block's time over its partner's. Pairing neighbouring blocks keeps a shared machine's
// swings (other loads, clock changes) out of the ratio, which a one-thread time taken in another
// run does not. Sleeping is off, so every step does the full work. The scenes named
// "..._pointforce" couple partitions by point forces instead of the default Schur complement:
// independent partitions then go from rows to results in one pool pass (the lanes).
//   build/release/bin/bench_threaded_step --benchmark_filter='carts64|pyramids20x10'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"

namespace {

using Ky::KyPart;

constexpr double kH = 1.0 / 60.0;
constexpr int kSettleSteps = 20;
constexpr int kTimedSteps = 30;
constexpr int kSwitchSteps = 3;

struct Builder {
  Ky::KyUniverse* universe;

  KyPart* body(double mass, Ky::KyGeometry* shape, double ix, double iy, double iz, double x, double y, double z) {
    auto* part = new KyPart(mass);
    const double inertia[3][3] = {{ix, 0, 0}, {0, iy, 0}, {0, 0, iz}};
    part->setMassAndInertia(mass, inertia);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape));
    part->setPosition(x, y, z);
    universe->addPart(part);
    return part;
  }
  KyPart* box(double mass, double dx, double dy, double dz, double x, double y, double z) {
    const double k = mass / 12.0;
    return body(mass, new Ky::KyBox(dx, dy, dz), k * (dy * dy + dz * dz), k * (dx * dx + dz * dz),
                k * (dx * dx + dy * dy), x, y, z);
  }
  void fixedBox(double dx, double dy, double dz, double x, double y, double z) {
    auto* part = new KyPart(1.0);
    part->setControl(KyPart::kStatic);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(dx, dy, dz)));
    part->setPosition(x, y, z);
    universe->addPart(part);
  }
};

// A chassis of 20 kg on four wheels of 2 kg, each on a hinge whose motor turns it slowly, and a
// box of 5 kg riding on the chassis. The chassis is narrower than the wheels' track: a hinge does
// not keep its two parts from colliding, and a wheel inside the chassis threw the carts apart.
void cart(Builder& b, double x, double y) {
  constexpr double r = 0.15;
  KyPart* chassis = b.box(20.0, 1.0, 0.44, 0.1, x, y, r + 0.05);
  for (int w = 0; w < 4; ++w) {
    const double wx = x + (w < 2 ? -0.4 : 0.4), wy = y + (w % 2 == 0 ? -0.4 : 0.4);
    const double j = 0.4 * 2.0 * r * r;
    KyPart* wheel = b.body(2.0, new Ky::KySphere(r), j, j, j, wx, wy, r);
    const double anchor[3] = {wx, wy, r}, axis[3] = {0, 1, 0};
    auto* hinge = new Ky::KyHinge(wheel, chassis, anchor, axis);
    hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
    hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 1.0, 50.0, 0.0);
    b.universe->addConstraint(hinge);
  }
  b.box(5.0, 0.3, 0.3, 0.3, x, y, r + 0.1 + 0.15 + 0.001);
}

// Unit cubes of 1000 kg in rows of n, n - 1, ... 1, 1 mm apart.
void pyramid(Builder& b, int layers, double y) {
  for (int level = 0; level < layers; ++level)
    for (int i = 0; i < layers - level; ++i)
      b.box(1000.0, 1.0, 1.0, 1.0, (i - 0.5 * (layers - level - 1)) * 1.001, y, 0.5 + level * 1.001);
}

void build(Builder& b, const std::string& scene) {
  auto* ground = new KyPart(1.0);
  ground->setControl(KyPart::kStatic);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
  b.universe->addPart(ground);
  if (scene.rfind("carts", 0) == 0) {
    const int n = std::stoi(scene.substr(5));
    for (int i = 0; i < n; ++i) cart(b, 3.0 * (i % 16), 3.0 * (i / 16));
  } else if (scene == "pyramids20x10") {
    for (int p = 0; p < 20; ++p) pyramid(b, 10, 3.0 * p);
  } else if (scene == "pyramid20") {
    pyramid(b, 20, 0.0);
  } else if (scene == "spheres1000") {
    // An open bin 2 m wide with walls 2.5 m high, the spheres on a grid above its floor.
    b.fixedBox(0.1, 2.2, 2.5, -1.05, 0.0, 1.25);
    b.fixedBox(0.1, 2.2, 2.5, 1.05, 0.0, 1.25);
    b.fixedBox(2.0, 0.1, 2.5, 0.0, -1.05, 1.25);
    b.fixedBox(2.0, 0.1, 2.5, 0.0, 1.05, 1.25);
    for (int i = 0; i < 1000; ++i) {
      const double j = 0.4 * 0.01;
      b.body(1.0, new Ky::KySphere(0.1), j, j, j, -0.81 + 0.21 * (i % 8) + 0.01 * ((i / 64) % 2),
             -0.81 + 0.21 * ((i / 8) % 8), 0.15 + 0.21 * (i / 64));
    }
  }
}

void BM_ThreadedStep(benchmark::State& state, const std::string& scene) {
  const int threads = static_cast<int>(state.range(0));
  Ky::KyFrame::release();
  Ky::KyFrameStepperOption::instance()->resetStepperMode();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setMaxThreadCount(threads);
  frame->setTimeStep(kH);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  universe->setAutoSleep(false);
  const std::string suffix = "_pointforce";
  std::string base = scene;
  if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
    base.resize(base.size() - suffix.size());
    universe->setPartitionCouplingMethod(Ky::KyUniverse::kPartitionCouplingPointForce);
  }
  Builder builder{universe};
  build(builder, base);
  for (int s = 0; s < kSettleSteps; ++s) frame->step();
  // Where the step goes, in milliseconds a step: the universe's sub-phases, summed.
  struct Phase {
    const char* name;
    std::vector<int> indexes;
    double sum = 0.0;
  };
  std::vector<Phase> phases = {{"ms_broad", {0}},         {"ms_narrow", {1}},        {"ms_response", {20, 21}}, {"ms_prepare", {6}},
                               {"ms_partition", {7}},     {"ms_order", {8}},         {"ms_solve", {9, 10, 17}},
                               {"ms_integrate", {18}},    {"ms_parts", {4, 5, 22, 29}}};
  // A block of steps timed, in seconds a step; with `sums`, its sub-phases added to them.
  const auto timeBlock = [&](std::vector<Phase>* sums) {
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < kTimedSteps; ++s) {
      frame->step();
      if (!sums) continue;
      const Ky::KyUniverse::UniverseTimings& t = universe->getUniverseTimings();
      for (Phase& phase : *sums)
        for (int i : phase.indexes) phase.sum += t[i];
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count() / kTimedSteps;
  };
  // A new thread count makes a new pool: its first steps are not timed.
  const auto switchTo = [&](int count) {
    frame->setMaxThreadCount(count);
    for (int s = 0; s < kSwitchSteps; ++s) frame->step();
  };
  // A scene that settles or piles up changes its work from block to block: the one-thread block
  // goes after the timed one and before it in turn, so that such a trend cancels in the median.
  std::vector<double> ratios;
  const auto oneThreadBlock = [&] {
    switchTo(1);
    const double perStep = timeBlock(nullptr);
    switchTo(threads);
    return perStep;
  };
  for (auto _ : state) {
    const bool before = threads > 1 && ratios.size() % 2 == 1;
    const double one = before ? oneThreadBlock() : 0.0;
    const double perStep = timeBlock(&phases);
    state.SetIterationTime(perStep);
    if (threads == 1) continue;
    ratios.push_back((before ? one : oneThreadBlock()) / perStep);
  }
  if (ratios.empty()) {
    state.counters["speedup"] = 1.0;
  } else {
    std::sort(ratios.begin(), ratios.end());
    const size_t m = ratios.size();
    state.counters["speedup"] = m % 2 ? ratios[m / 2] : 0.5 * (ratios[m / 2 - 1] + ratios[m / 2]);
  }
  state.counters["partitions"] = universe->getLastPartitionCount();
  for (const Phase& phase : phases)
    state.counters[phase.name] = phase.sum / (static_cast<double>(state.iterations()) * kTimedSteps);
  Ky::KyFrame::release();
}

const bool kRegistered = [] {
  for (const char* scene : {"carts16", "carts64", "carts256", "pyramids20x10", "pyramid20", "spheres1000",
                            "carts64_pointforce", "pyramids20x10_pointforce"}) {
    const std::string name = scene;
    benchmark::RegisterBenchmark(("ThreadedStep/" + name).c_str(),
                                 [name](benchmark::State& state) { BM_ThreadedStep(state, name); })
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->UseManualTime()
        ->Iterations(7)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
