// The box pair routines per pair, and the box sweep per sub-step.
//
// Counters: "ns_per_pair" is one routine call; on the four Box x Box pose sets "vs_gjk_epa" is
// ZancBoxBox's time against a textbook GJK + EPA depth and normal of the same boxes, measured in
// the same run (should stay at or below 0.5 on every set); "ns_per_substep" is the sweep's time
// divided by its sub-step count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "KyContactOracle.h"
#include "Zanc.h"
#include "ZancBoxBox.h"
#include "ZancBoxCylinder.h"
#include "ZancBoxFirstContact.h"
#include "ZancBoxSphere.h"
#include "ZancContactSimplify.h"
#include "ZanMatrix.h"

namespace {

using Clock = std::chrono::steady_clock;

void identity(double* m) {
  std::memset(m, 0, 16 * sizeof(double));
  m[0] = m[5] = m[10] = m[15] = 1.0;
}

// Rows: the axes turned by `angle` about the unit axis (x, y, z); then the origin.
void rotation(double* m, double x, double y, double z, double angle, double ox, double oy, double oz) {
  identity(m);
  const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  const double r[3][3] = {{c + x * x * k, x * y * k - z * s, x * z * k + y * s},
                          {y * x * k + z * s, c + y * y * k, y * z * k - x * s},
                          {z * x * k - y * s, z * y * k + x * s, c + z * z * k}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[4 * j + i] = r[i][j];
  m[12] = ox;
  m[13] = oy;
  m[14] = oz;
}

struct Pose {
  double a[16], b[16];
};

// Two models, a pair with a request and a result with its own contacts, as the narrow phase has.
struct Bench {
  ZancBox boxA{}, boxB{};
  ZancSphere sphere{};
  ZancCapsule capsule{};
  ZancCylinder cylinder{};
  ZancModel models[2]{};
  ZancModelPair pair{};
  ZancRequest request{};
  ZancIntersectResult result{};
  ZancContact contacts[64]{};
  double t[2][16];
  double v[2][3]{}, w[2][3]{};

  Bench() {
    ZancInit();
    gZancContactMergeDistanceSquared = 1e-6;
    gZancContactCollinearTolerance = 1e-6;
    gZancContactMergeCosine = 0.9900000095367432;
    boxA.header.typeId = boxB.header.typeId = kZancBoxTypeId;
    sphere.header.typeId = kZancSphereTypeId;
    capsule.header.typeId = kZancCapsuleTypeId;
    cylinder.header.typeId = kZancCylinderTypeId;
    for (int k = 0; k < 3; ++k) boxA.halfExtents[k] = boxB.halfExtents[k] = 0.5;
    sphere.radius = 0.5;
    capsule.radius = 0.3;
    capsule.halfLength = 0.4;
    cylinder.radius = 0.4;
    cylinder.halfHeight = 0.4;
    request.contactMaxCount = 4;
    request.groupMaxCount = 4;
    request.collinearThreshold = 0.1;
    request.groupAngleCosineTolerance = 0.5;
    request.reductionMode = 2;
    for (int i = 0; i < 2; ++i) {
      identity(t[i]);
      models[i].contactTolerance = 0.001;
      models[i].transform = t[i];
      models[i].linearVelocity = v[i];
      models[i].angularVelocity = w[i];
    }
    models[0].geometry = &boxA.header;
    models[1].geometry = &boxB.header;
    pair.model[0] = &models[0];
    pair.model[1] = &models[1];
    pair.request = &request;
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 64;
  }

  KyTest::Oracle::Shape box(int i, const double* m) const {
    KyTest::Oracle::Shape s{};
    s.kind = KyTest::Oracle::Kind::Box;
    std::memcpy(s.size, (i == 0 ? boxA : boxB).halfExtents, sizeof(s.size));
    std::memcpy(s.t, m, sizeof(s.t));
    return s;
  }
};

enum PoseSet { kResting, kStacked45, kEdgeOnEdge, kRandom };

std::vector<Pose> poses(PoseSet set) {
  std::vector<Pose> out(64);
  std::mt19937_64 rng(7 + set);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (Pose& p : out) {
    identity(p.a);
    switch (set) {
      case kResting:
        rotation(p.b, 0, 0, 1, 0.0, 0.3 * u(rng), 0.3 * u(rng), 0.99);
        break;
      case kStacked45:
        rotation(p.b, 0, 0, 1, M_PI / 4, 0.1 * u(rng), 0.1 * u(rng), 0.99);
        break;
      case kEdgeOnEdge: {
        rotation(p.a, 1, 0, 0, M_PI / 4, 0, 0, 0);
        double turn[16], tilt[16];
        rotation(turn, 0, 0, 1, M_PI / 2 + 0.05 * u(rng), 0, 0, 0);
        rotation(tilt, 0, 1, 0, M_PI / 4, 0, 0, 0);
        ZanMatrix4TMMultiply(p.b, turn, tilt);
        p.b[12] = 0.1 * u(rng);
        p.b[14] = std::sqrt(2.0) - 0.02;
        break;
      }
      case kRandom: {
        const double n = std::sqrt(3.0);
        rotation(p.b, 1 / n, 1 / n, 1 / n, 3 * u(rng), 0.6 * u(rng), 0.6 * u(rng), 0.6 * u(rng));
        break;
      }
    }
  }
  return out;
}

void BM_BoxBox(benchmark::State& state) {
  Bench b;
  const std::vector<Pose> set = poses(static_cast<PoseSet>(state.range(0)));
  double box = 0, gjk = 0, sink = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const Pose& p : set) benchmark::DoNotOptimize(ZancBoxBox(&b.pair, &b.result, p.a, p.b));
    auto t1 = Clock::now();
    for (const Pose& p : set) {
      double depth = 0;
      KyTest::Oracle::V3 n{};
      benchmark::DoNotOptimize(KyTest::Oracle::gjkEpaBoxes(b.box(0, p.a), b.box(1, p.b), &depth, &n));
      sink += depth;
    }
    auto t2 = Clock::now();
    box += std::chrono::duration<double>(t1 - t0).count();
    gjk += std::chrono::duration<double>(t2 - t1).count();
  }
  benchmark::DoNotOptimize(sink);
  const double pairs = static_cast<double>(state.iterations()) * static_cast<double>(set.size());
  state.counters["ns_per_pair"] = box / pairs * 1e9;
  state.counters["vs_gjk_epa"] = box / gjk;
}
BENCHMARK(BM_BoxBox)->Arg(kResting)->Arg(kStacked45)->Arg(kEdgeOnEdge)->Arg(kRandom);

// Box against the curved shape `kind` (1 sphere, 2 capsule, 3 cylinder) resting 0.05 deep on it.
void BM_BoxCurved(benchmark::State& state) {
  Bench b;
  ZancIntersectFn fn = ZancBoxSphere;
  double z = 0.95;
  switch (state.range(0)) {
    case 1:
      b.models[1].geometry = &b.sphere.header;
      break;
    case 2:
      b.models[1].geometry = &b.capsule.header;
      fn = ZancBoxCapsule;
      z = 0.75;
      break;
    default:
      b.models[1].geometry = &b.cylinder.header;
      fn = ZancBoxCylinder;
      z = 0.85;
      break;
  }
  rotation(b.t[1], 1, 0, 0, 0.3, 0.05, 0.02, z);
  for (auto _ : state) benchmark::DoNotOptimize(fn(&b.pair, &b.result, b.t[0], b.t[1]));
  state.counters["ns_per_pair"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BoxCurved)->Arg(1)->Arg(2)->Arg(3);

// The sweep through N sub-steps of boxes that never meet.
void BM_BoxSweep(benchmark::State& state) {
  Bench b;
  const double n = static_cast<double>(state.range(0));
  b.t[1][12] = 10.0;
  b.v[1][0] = -1.0;
  b.w[1][2] = (n - 1.0) * 0.2 + 0.1;  // over dt = 1: 1 + trunc(w / 0.2) = N sub-steps
  const double hA[3] = {0.5, 0.5, 0.5}, hB[3] = {0.5, 0.5, 0.5};
  ZancTimeOfFirstContact out{};
  for (auto _ : state) benchmark::DoNotOptimize(ZancBoxSweepFirstContact(&b.pair, 1.0, hA, hB, &out));
  state.counters["ns_per_substep"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BoxSweep)->Arg(1)->Arg(100);

}  // namespace
