// The geometric-stiffness terms, each called on 1,000 distinct blocks with loaded multipliers
// and again with multipliers below the threshold, against the block product on both 6x6 halves
// of a block (what the damping raise does per row and body).
//
// Counters: "ns_per_call"; "vs_product" a term's time against the product unit (run first);
// "skip_vs_full" the skip path against the same term's full path (run right after it);
// "table_calls" memory-table calls during the timed loop (must be 0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "KyBenchAllocationCount.h"
#include "ZandsBody.h"
#include "ZandsGeometricStiffness.h"

namespace {

// Many distinct blocks, so a call does not keep hitting the same few cache lines.
constexpr int kBlocks = 1000;

// Arguments for one block, enough for any of the six terms. The loaded and small multipliers sit
// side by side so that a full and a skip run differ in nothing else.
struct Inputs {
  double q[4][4];
  double n[3], r0[3], r1[3], d[3], a[3], b[3];
  double loaded[3], small[3];
  double frames[2][16];
};

struct Data {
  std::vector<ZandsGeometricStiffnessBlock> blocks = std::vector<ZandsGeometricStiffnessBlock>(kBlocks);
  std::vector<Inputs> in = std::vector<Inputs>(kBlocks);
  // Two bodies per block: block i uses entries 2 * i and 2 * i + 1.
  std::vector<ZandsBody> bodies = std::vector<ZandsBody>(2 * kBlocks);
  double j[6] = {0.3, -1.2, 0.7, 2.0, -0.4, 0.9};

  Data() {
    uint32_t seed = 2024u;
    // A linear congruential generator with a fixed seed, so each run sees the same data. The
    // unsigned product wraps by design. The upper 24 bits are scaled to [-1, 1): 0 gives -1 and
    // 2^23 gives 0.
    auto rnd = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
    };
    for (int i = 0; i < kBlocks; ++i) {
      Inputs& x = in[i];
      for (auto& q : x.q)
        for (double& v : q) v = rnd();
      for (double* v : {x.n, x.r0, x.r1, x.d, x.a, x.b})
        for (int k = 0; k < 3; ++k) v[k] = rnd();
      for (int k = 0; k < 3; ++k) {
        // Loaded multipliers lie between 2 and 5, small ones between 0 and 0.1, so the two sets
        // never overlap.
        x.loaded[k] = 2.0 + 3.0 * std::fabs(rnd());
        x.small[k] = 0.1 * std::fabs(rnd());
      }
      for (auto& f : x.frames) {
        for (double& v : f) v = 0.0;
        for (int k = 12; k < 15; ++k) f[k] = 0.2 * rnd();
      }
      for (int s = 0; s < 2; ++s) {
        ZandsBody& body = bodies[2 * i + s];
        for (double& v : body.transform) v = 0.0;
        // sn is the non-negative root of 1 - c * c, so the matrix below is a true rotation about
        // z. The sign of the angle is lost: -0.5 and 0.5 both give c = 0.878 and sn = 0.479.
        const double c = std::cos(rnd()), sn = std::sin(std::acos(c));
        const double t[16] = {c, sn, 0, 0, -sn, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int k = 0; k < 16; ++k) body.transform[k] = t[k];
      }
      for (double& v : blocks[i].values) v = rnd();
    }
  }
};

// Built on first use and shared by all benchmarks. measure() calls it before its loop, so the
// set-up is not timed. Nothing here resets the blocks between runs.
Data& data() {
  static Data d;
  return d;
}

// Outlives the single benchmarks, so a later one can divide by an earlier result. If the earlier
// one did not run, the ratio is left out.
std::map<std::string, double> gSecondsPerCall;

// Times `call(i, block)` over the blocks and reports per-call figures.
template <typename Call>
void measure(benchmark::State& state, const std::string& name, const std::string& full, Call call) {
  Data& d = data();
  double seconds = 0.0;
  int64_t calls = 0;
  // Counting starts here, after the data exists, so allocations of the set-up are not included.
  KyBench::TableCallCount tableCalls;
  for (auto _ : state) {
    // The clock is read once per 1,000 calls, which spreads its own cost thinly over them.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlocks; ++i) call(i, &d.blocks[i]);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    calls += kBlocks;
    benchmark::DoNotOptimize(d.blocks.data());
    benchmark::ClobberMemory();
  }
  state.counters["table_calls"] = static_cast<double>(tableCalls.stop());
  const double perCall = calls > 0 ? seconds / static_cast<double>(calls) : 0.0;
  // The library may run a benchmark several times while choosing the iteration count, and the last
  // run's figure stays. Storing it before the lookup makes the product report a vs_product of 1.
  gSecondsPerCall[name] = perCall;
  state.counters["ns_per_call"] = perCall * 1e9;
  const auto unit = gSecondsPerCall.find("product");
  if (unit != gSecondsPerCall.end() && unit->second > 0.0) state.counters["vs_product"] = perCall / unit->second;
  const auto f = gSecondsPerCall.find(full);
  if (!full.empty() && f != gSecondsPerCall.end() && f->second > 0.0) state.counters["skip_vs_full"] = perCall / f->second;
}

// The unit for vs_product: two multiplications, one at row offset 0 and one at 6, each filling six
// values.
void BM_Product(benchmark::State& state) {
  Data& d = data();
  double sink = 0.0;
  measure(state, "product", "", [&](int, ZandsGeometricStiffnessBlock* k) {
    double top[6], bottom[6];
    ZandsGeometricStiffnessBlockMultiply(k, 0, 0, d.j, top);
    ZandsGeometricStiffnessBlockMultiply(k, 6, 0, d.j, bottom);
    sink += top[0] + bottom[5];
  });
  benchmark::DoNotOptimize(sink);
}

// One term, full path (loaded multipliers) when `skip` is false, else the skip path.
template <int Term>
void term(int i, ZandsGeometricStiffnessBlock* k, bool skip) {
  Data& d = data();
  const Inputs& x = d.in[i];
  // The only difference between the two paths; all other arguments stay the same.
  const double* m = skip ? x.small : x.loaded;
  // Term is a template argument, so the compiler can settle the switch and leave only the call.
  // The first three cases pass one multiplier, the others all three.
  switch (Term) {
    case 0:
      ZandsGeometricStiffnessAddCoordinateTerm(x.a, m[0], 1, k);
      break;
    case 1:
      ZandsGeometricStiffnessAddAxisPairTerm(x.a, x.b, m[0], k);
      break;
    case 2:
      ZandsGeometricStiffnessAddLinearRowTerm(x.n, x.r0, x.r1, x.d, m[0], k);
      break;
    case 3: {
      ZandsBody* const slots[2] = {&d.bodies[2 * i], &d.bodies[2 * i + 1]};
      ZandsGeometricStiffnessAddPointTerm(slots, x.frames, m, k);
      break;
    }
    case 4:
      ZandsGeometricStiffnessAddAngular2Term(x.q[0], x.q[1], x.q[2], x.q[3], m, k);
      break;
    default:
      ZandsGeometricStiffnessAddAngular3(x.q[0], x.q[1], x.q[2], x.q[3], m, k);
      break;
  }
}

// Indexed by Term, so the order must match the cases in term().
const char* const kNames[] = {"coordinate", "axis_pair", "linear_row", "point", "angular2", "angular3"};

template <int Term>
void BM_Full(benchmark::State& state) {
  measure(state, kNames[Term], "", [](int i, ZandsGeometricStiffnessBlock* k) { term<Term>(i, k, false); });
}

template <int Term>
void BM_Skip(benchmark::State& state) {
  // The suffix keeps the skip time from replacing the full one, and the third argument names the
  // full run to divide by.
  measure(state, std::string(kNames[Term]) + "_skip", kNames[Term],
          [](int i, ZandsGeometricStiffnessBlock* k) { term<Term>(i, k, true); });
}

}  // namespace

// Benchmarks run in the order registered here, and the ratios depend on it: the product comes
// first, and each skip follows its full path.
BENCHMARK(BM_Product);
BENCHMARK_TEMPLATE(BM_Full, 0)->Name("Coordinate");
BENCHMARK_TEMPLATE(BM_Skip, 0)->Name("CoordinateSkip");
BENCHMARK_TEMPLATE(BM_Full, 1)->Name("AxisPair");
BENCHMARK_TEMPLATE(BM_Skip, 1)->Name("AxisPairSkip");
BENCHMARK_TEMPLATE(BM_Full, 2)->Name("LinearRow");
BENCHMARK_TEMPLATE(BM_Skip, 2)->Name("LinearRowSkip");
BENCHMARK_TEMPLATE(BM_Full, 3)->Name("Point");
BENCHMARK_TEMPLATE(BM_Skip, 3)->Name("PointSkip");
BENCHMARK_TEMPLATE(BM_Full, 4)->Name("Angular2");
BENCHMARK_TEMPLATE(BM_Skip, 4)->Name("Angular2Skip");
BENCHMARK_TEMPLATE(BM_Full, 5)->Name("Angular3");
BENCHMARK_TEMPLATE(BM_Skip, 5)->Name("Angular3Skip");
