// Broad phase: one step of the sweep-and-prune space (update, endChanges, beginChanges) for
// 1,000, 10,000 and 100,000 moving boxes, on one thread and on the frame's pool, against an
// all-pairs test and a uniform grid rebuilt each step on the same boxes.
//
// Counters: "per_box" is the time per box per step; "vs_sap" the time against the one-thread
// space at the same size (run earlier in the same process); "pairs" the overlapping pairs;
// "state_bytes" the pair-state table; "allocs" the allocations of the timed steps through the
// memory table and global operator new (expected 0 for the space).
// The first run at each size checks that the three methods find the same pairs.
//
// BM_MovingBoxes: boxes uniform in a cube, each overlapping about two others, each moved a
// little at random per update; the build time (in a space-filling order and in random order),
// the median of the updates on one thread, the space's bytes and the peak resident size of the
// process before any peer is built. Where Bullet's development package was found when building,
// its dbvt and axis sweep broad phases run the same boxes and moves in the same process, taking
// turns with Ky update by update ("dbvt_*", "sweep_*"; "vs_fastest" is Ky's update median over
// the faster peer's); otherwise Ky alone is reported. Bullet's axis sweep builds 100,000 boxes
// in minutes (each insertion sorts its endpoints in from the end), so it runs at that size only
// when the environment sets KY_BENCH_SLOW_PEERS.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "broadphase/CxSmallSort.h"
#include "Ky/frame/KyFrame.h"
#include "frame/KyFrameServices.h"
#include "KyPlatform/CPU.h"
#include "KyPlatform/KyMemory.h"
#include "ZancSpace.h"

#if KY_BENCH_BULLET
#include <btBulletCollisionCommon.h>
#endif

// Counts every allocation of the process; the space's steady-state step must make none.
#include "KyCountingNew.h"

namespace {

std::atomic<uint64_t> gTableAllocs{0};
ZanMemoryAPIType gSaved;

void* countCreate(uint64_t n) {
  gTableAllocs.fetch_add(1, std::memory_order_relaxed);
  return gSaved.create(n);
}
void* countCreateZeroed(uint64_t n) {
  gTableAllocs.fetch_add(1, std::memory_order_relaxed);
  return gSaved.createZeroed(n);
}
void* countCreateAligned(uint64_t n, uint64_t a) {
  gTableAllocs.fetch_add(1, std::memory_order_relaxed);
  return gSaved.createAligned(n, a);
}
void* countResize(void* p, uint64_t n) {
  gTableAllocs.fetch_add(1, std::memory_order_relaxed);
  return gSaved.resize(p, n);
}

struct InstallCounters {
  InstallCounters() {
    gSaved = ZanMemoryAPI;
    ZanMemoryAPI.create = countCreate;
    ZanMemoryAPI.createZeroed = countCreateZeroed;
    ZanMemoryAPI.createAligned = countCreateAligned;
    ZanMemoryAPI.resize = countResize;
  }
} gInstall;

uint64_t allocations() { return KyTest::heapAllocationCount() + gTableAllocs.load(); }

const double kDt = 1.0 / 60.0;

struct Box {
  ZancModel model{};
  double c[3], h[3], v[3];
};

void boxFunction(ZancModel* m, double min[3], double max[3], double) {
  const Box* b = static_cast<const Box*>(m->collisionGeometry);
  for (int k = 0; k < 3; ++k) {
    min[k] = b->c[k] - b->h[k];
    max[k] = b->c[k] + b->h[k];
  }
}

using Pair = std::pair<uint32_t, uint32_t>;

// n boxes of sizes 0.5 to 1.5 in a cube sized for about four overlaps per box, each moving at
// up to 1.5 per second and bouncing off the walls.
struct Scene {
  explicit Scene(uint32_t count) : n(count), boxes(count) {
    side = 2.0 * std::cbrt(count / 4.0);
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (uint32_t i = 0; i < n; ++i) {
      Box& b = boxes[i];
      b.model.spaceId = -1;
      b.model.collisionGeometry = &b;
      for (int k = 0; k < 3; ++k) {
        b.h[k] = 0.25 + 0.5 * u(rng);
        b.c[k] = side * u(rng);
        b.v[k] = 3.0 * (u(rng) - 0.5);
      }
    }
    space = static_cast<CxSmallSort*>(ZancAxisSortCreate(7, int32_t(n), int32_t(4 * n)));
    space->setAABBFunction(&boxFunction);
    space->services = Ky::getFrameServices();  // the frame's pool, as in a universe
    // Ids are handed out from the top (static models take every id and leave again, lowest
    // first), and boxes go in along a Morton curve; past the first few, the run of insertions is
    // linked as one batch at the first update.
    {
      std::vector<ZancModel> parked(n);
      for (ZancModel& m : parked) {
        m.spaceId = -1;
        m.state = 2;
        ZancSpaceInsertModel(space, &m);
      }
      for (ZancModel& m : parked) ZancSpaceRemoveModel(&m);
    }
    std::vector<std::pair<uint64_t, Box*>> order;
    for (Box& b : boxes) {
      uint64_t code = 0;
      uint32_t q[3];
      for (int k = 0; k < 3; ++k) q[k] = uint32_t(std::clamp(b.c[k] / side, 0.0, 1.0) * 1023.0);
      for (int bit = 9; bit >= 0; --bit)
        for (int k = 0; k < 3; ++k) code = code << 1 | ((q[k] >> bit) & 1u);
      order.emplace_back(code, &b);
    }
    std::sort(order.begin(), order.end());
    for (const auto& o : order) ZancSpaceInsertModel(space, &o.second->model);
    // Let the lists and the pair table settle.
    for (int i = 0; i < 3; ++i) sapStep();
  }
  ~Scene() { ZancSpaceDestroy(space); }

  void move() {
    for (Box& b : boxes)
      for (int k = 0; k < 3; ++k) {
        b.c[k] += b.v[k] * kDt;
        if (b.c[k] < 0.0 || b.c[k] > side) b.v[k] = -b.v[k];
      }
  }
  void sapStep() {
    move();
    space->update(kDt);
    space->endChanges();
    space->beginChanges();
  }

  std::set<Pair> sapPairs() {
    std::set<Pair> out;
    space->endChanges();
    for (ZancSpaceListNode* head : {space->getNewPairs(), space->getCurrentPairs()})
      for (ZancSpaceListNode* l = head->next; l != head; l = l->next) {
        const ZancSpacePairRecord* r = ZancSpacePairRecordFromNode(l);
        const uint32_t a = uint32_t(static_cast<Box*>(r->pair.model[0]->collisionGeometry) - boxes.data());
        const uint32_t b = uint32_t(static_cast<Box*>(r->pair.model[1]->collisionGeometry) - boxes.data());
        out.emplace(std::min(a, b), std::max(a, b));
      }
    space->beginChanges();
    return out;
  }

  static bool overlap(const Box& a, const Box& b) {
    for (int k = 0; k < 3; ++k)
      if (std::fabs(a.c[k] - b.c[k]) > a.h[k] + b.h[k]) return false;
    return true;
  }

  // All pairs; returns the count and, when asked, the pairs.
  uint64_t bruteForce(std::vector<Pair>* out) {
    uint64_t count = 0;
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = i + 1; j < n; ++j)
        if (overlap(boxes[i], boxes[j])) {
          ++count;
          if (out) out->emplace_back(i, j);
        }
    return count;
  }

  // Uniform grid with cells of the largest box size, rebuilt by counting sort each step. A pair
  // is tested in the cell holding the larger of the two boxes' minimum cells on every axis, so
  // it is found once.
  uint64_t grid(std::vector<Pair>* out) {
    const double cell = 1.5;
    const double lo = -2.0;
    const int32_t dim = int32_t(std::ceil((side + 4.0) / cell)) + 1;
    const size_t cells = size_t(dim) * dim * dim;
    cellStart.assign(cells + 1, 0);
    auto cellOf = [&](double x) { return std::clamp(int32_t((x - lo) / cell), 0, dim - 1); };
    minCell.resize(size_t(n) * 3);
    maxCell.resize(size_t(n) * 3);
    for (uint32_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) {
        minCell[3 * i + k] = cellOf(boxes[i].c[k] - boxes[i].h[k]);
        maxCell[3 * i + k] = cellOf(boxes[i].c[k] + boxes[i].h[k]);
      }
    auto forCells = [&](uint32_t i, auto&& f) {
      for (int32_t z = minCell[3 * i + 2]; z <= maxCell[3 * i + 2]; ++z)
        for (int32_t y = minCell[3 * i + 1]; y <= maxCell[3 * i + 1]; ++y)
          for (int32_t x = minCell[3 * i]; x <= maxCell[3 * i]; ++x) f((size_t(z) * dim + y) * dim + x);
    };
    for (uint32_t i = 0; i < n; ++i) forCells(i, [&](size_t c) { ++cellStart[c + 1]; });
    for (size_t c = 0; c < cells; ++c) cellStart[c + 1] += cellStart[c];
    cellFill.assign(cellStart.begin(), cellStart.end() - 1);
    cellItems.resize(cellStart[cells]);
    for (uint32_t i = 0; i < n; ++i) forCells(i, [&](size_t c) { cellItems[cellFill[c]++] = i; });
    uint64_t count = 0;
    for (size_t c = 0; c < cells; ++c) {
      const int32_t cx = int32_t(c % dim), cy = int32_t((c / dim) % dim), cz = int32_t(c / (size_t(dim) * dim));
      for (uint32_t p = cellStart[c]; p < cellStart[c + 1]; ++p)
        for (uint32_t q = p + 1; q < cellStart[c + 1]; ++q) {
          const uint32_t a = cellItems[p], b = cellItems[q];
          if (std::max(minCell[3 * a], minCell[3 * b]) != cx || std::max(minCell[3 * a + 1], minCell[3 * b + 1]) != cy ||
              std::max(minCell[3 * a + 2], minCell[3 * b + 2]) != cz)
            continue;
          if (overlap(boxes[a], boxes[b])) {
            ++count;
            if (out) out->emplace_back(std::min(a, b), std::max(a, b));
          }
        }
    }
    return count;
  }

  uint32_t n;
  double side = 0;
  std::vector<Box> boxes;
  CxSmallSort* space = nullptr;
  std::vector<uint32_t> cellStart, cellFill, cellItems;
  std::vector<int32_t> minCell, maxCell;
  bool checked = false;
};

std::unique_ptr<Scene> gScene;
std::map<uint32_t, double> gSapSeconds;  // one-thread space, per step

Scene& scene(uint32_t n) {
  if (!gScene || gScene->n != n) {
    gScene.reset();
    gScene.reset(new Scene(n));
  }
  Scene& s = *gScene;
  if (!s.checked) {
    s.checked = true;
    // Once per size: the three methods agree (at the largest size the grid stands in for the
    // all-pairs test, which it matched at the smaller ones).
    {
      const std::set<Pair> sap = s.sapPairs();
      std::vector<Pair> brute, grid;
      s.grid(&grid);
      const std::set<Pair> g(grid.begin(), grid.end());
      if (n <= 10000)
        s.bruteForce(&brute);
      else
        brute = grid;
      const std::set<Pair> b(brute.begin(), brute.end());
      if (sap != b || g != b || grid.size() != g.size()) {
        std::fprintf(stderr, "broad_phase: methods disagree at %u boxes (%zu, %zu, %zu pairs)\n", n, sap.size(),
                     b.size(), g.size());
        std::abort();
      }
    }
  }
  return s;
}

// Times the space's steps and reports the time per box and the allocations they made; returns
// the seconds per step.
double timeSapSteps(benchmark::State& state, Scene& s, uint32_t n) {
  const uint64_t before = allocations();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    s.sapStep();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["allocs"] = double(allocations() - before);
  state.counters["per_box"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
  return seconds / double(state.iterations());
}

// The time per step against the one-thread space at the same size, once that has run.
void reportVsSap(benchmark::State& state, uint32_t n, double secondsPerStep) {
  auto sap = gSapSeconds.find(n);
  if (sap != gSapSeconds.end() && sap->second > 0.0) state.counters["vs_sap"] = secondsPerStep / sap->second;
}

void BM_SweepAndPruneTimed(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  Scene& s = scene(n);
  s.space->multithreaded = 0;
  s.sapStep();
  gSapSeconds[n] = timeSapSteps(state, s, n);
  state.counters["state_bytes"] = double(s.space->states.bytes());
  state.counters["pairs"] = double(s.sapPairs().size());
}

template <typename Method>
void runOther(benchmark::State& state, Method method) {
  const uint32_t n = uint32_t(state.range(0));
  Scene& s = scene(n);
  uint64_t pairs = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    s.move();
    pairs = method(s);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["per_box"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
  state.counters["pairs"] = double(pairs);
  reportVsSap(state, n, seconds / double(state.iterations()));
}

void BM_BruteForce(benchmark::State& state) {
  runOther(state, [](Scene& s) { return s.bruteForce(nullptr); });
}
void BM_UniformGrid(benchmark::State& state) {
  runOther(state, [](Scene& s) { return s.grid(nullptr); });
}

void BM_SweepAndPruneThreaded(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  Scene& s = scene(n);
  Ky::KyFrame::instance()->setMaxThreadCount(KyPlatform::CPU::getCoreCount());
  s.space->multithreaded = 1;
  s.sapStep();  // work units and the box buffer are made here
  const double seconds = timeSapSteps(state, s, n);
  s.space->multithreaded = 0;
  state.counters["units"] = double(s.space->workUnits.size());
  reportVsSap(state, n, seconds);
}

// ---------------------------------------------------------------------------------------------
// Moving boxes

struct MovingBoxes {
  explicit MovingBoxes(uint32_t count, uint32_t seed) : n(count), boxes(count), rng(seed) {
    // Sides 0.5 to 1.5 (mean 1): a box meets about 8 n / side^3 others, so side^3 = 4 n.
    side = std::cbrt(4.0 * count);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (Box& b : boxes) {
      b.model.spaceId = -1;
      b.model.collisionGeometry = &b;
      for (int k = 0; k < 3; ++k) {
        b.h[k] = 0.25 + 0.5 * u(rng);
        b.c[k] = side * u(rng);
        b.v[k] = 0.0;
      }
    }
  }
  ~MovingBoxes() {
    if (space) ZancSpaceDestroy(space);
  }

  // Seconds to insert every box, in a space-filling order or as made.
  double build(bool spaceFilling) {
    // Room for a pair per box: about what the scene holds.
    space = static_cast<CxSmallSort*>(ZancAxisSortCreate(7, int32_t(n), int32_t(n)));
    space->setAABBFunction(&boxFunction);
    space->services = Ky::getFrameServices();  // the frame's pool, as in a universe
    std::vector<std::pair<uint64_t, Box*>> order;
    for (Box& b : boxes) {
      uint64_t code = 0;
      if (spaceFilling) {
        uint32_t q[3];
        for (int k = 0; k < 3; ++k) q[k] = uint32_t(std::clamp(b.c[k] / side, 0.0, 1.0) * 1023.0);
        for (int bit = 9; bit >= 0; --bit)
          for (int k = 0; k < 3; ++k) code = code << 1 | ((q[k] >> bit) & 1u);
      }
      order.emplace_back(code, &b);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& o : order) ZancSpaceInsertModel(space, &o.second->model);
    space->endChanges();
    space->beginChanges();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  // Moves every box by up to 0.05 per axis and updates; returns the seconds of the update.
  double update() {
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    for (Box& b : boxes)
      for (int k = 0; k < 3; ++k) b.c[k] = std::clamp(b.c[k] + u(rng), 0.0, side);
    const auto t0 = std::chrono::steady_clock::now();
    space->update(kDt);
    space->endChanges();
    space->beginChanges();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  // The space's tables: records, endpoints and their slots, pair nodes and buckets, states.
  uint64_t spaceBytes() const {
    const uint64_t ids = space->getModelCapacity();
    return ids * (sizeof(CxSmallSortModel) + sizeof(void*) + sizeof(uint32_t)) +
           ids * (6 * sizeof(CxSmallSortEndpoint) + 8 * sizeof(uint32_t)) +
           space->pairHash.nodeCount * (sizeof(CxSmallSortPairNode) + sizeof(void*)) +
           (space->pairHash.modulus + 1) * sizeof(CxSmallSortPairLink) + space->states.bytes();
  }

  uint32_t n;
  double side = 0;
  std::vector<Box> boxes;
  std::mt19937 rng;
  CxSmallSort* space = nullptr;
};

#if KY_BENCH_BULLET
// A Bullet broad phase over the same boxes: every box's bounds are set, then the pairs found.
struct BulletPeer {
  enum Kind { kDbvt, kSweep };

  BulletPeer(Kind k, uint32_t count, uint32_t seed) : kind(k), boxes(count, seed) {
    configuration.reset(new btDefaultCollisionConfiguration());
    dispatcher.reset(new btCollisionDispatcher(configuration.get()));
    if (kind == kDbvt) {
      broadphase.reset(new btDbvtBroadphase());
    } else {
      const btVector3 lo(-2, -2, -2), hi(btScalar(boxes.side + 2), btScalar(boxes.side + 2), btScalar(boxes.side + 2));
      // Rays are not cast here: no second tree beside the sweep.
      broadphase.reset(new bt32BitAxisSweep3(lo, hi, count + 1, nullptr, true));
    }
  }
  ~BulletPeer() {
    for (btBroadphaseProxy* p : proxies) broadphase->destroyProxy(p, dispatcher.get());
  }

  static void bounds(const Box& b, btVector3& lo, btVector3& hi) {
    lo.setValue(btScalar(b.c[0] - b.h[0]), btScalar(b.c[1] - b.h[1]), btScalar(b.c[2] - b.h[2]));
    hi.setValue(btScalar(b.c[0] + b.h[0]), btScalar(b.c[1] + b.h[1]), btScalar(b.c[2] + b.h[2]));
  }

  double build() {
    const auto t0 = std::chrono::steady_clock::now();
    for (Box& b : boxes.boxes) {
      btVector3 lo, hi;
      bounds(b, lo, hi);
      proxies.push_back(broadphase->createProxy(lo, hi, BOX_SHAPE_PROXYTYPE, &b, btBroadphaseProxy::DefaultFilter,
                                                btBroadphaseProxy::AllFilter, dispatcher.get()));
    }
    broadphase->calculateOverlappingPairs(dispatcher.get());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  // The same moves as MovingBoxes::update.
  double update() {
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    for (Box& b : boxes.boxes)
      for (int k = 0; k < 3; ++k) b.c[k] = std::clamp(b.c[k] + u(boxes.rng), 0.0, boxes.side);
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < proxies.size(); ++i) {
      btVector3 lo, hi;
      bounds(boxes.boxes[i], lo, hi);
      broadphase->setAabb(proxies[i], lo, hi, dispatcher.get());
    }
    broadphase->calculateOverlappingPairs(dispatcher.get());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  uint64_t pairs() { return uint64_t(broadphase->getOverlappingPairCache()->getNumOverlappingPairs()); }

  Kind kind;
  MovingBoxes boxes;
  std::unique_ptr<btDefaultCollisionConfiguration> configuration;
  std::unique_ptr<btCollisionDispatcher> dispatcher;
  std::unique_ptr<btBroadphaseInterface> broadphase;
  std::vector<btBroadphaseProxy*> proxies;
};
#endif

double peakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

void BM_MovingBoxes(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  const int updates = n >= 100000 ? 20 : 100;
  double buildSeconds = 0.0, randomBuildSeconds = 0.0, median = 0.0, peak = 0.0;
  uint64_t bytes = 0, pairs = 0;
  for (auto _ : state) {
    {
      MovingBoxes random(n, 7);
      randomBuildSeconds = random.build(false);
    }
    MovingBoxes scene(n, 7);
    buildSeconds = scene.build(true);
    std::vector<double> times;
    times.push_back(scene.update());
    // Ky's peak, before any peer is built.
    peak = peakResidentMegabytes();
#if KY_BENCH_BULLET
    // The peers take turns with Ky update by update, so the machine's load falls on all alike.
    std::vector<std::unique_ptr<BulletPeer>> peers;
    std::vector<std::vector<double>> peerTimes;
    for (BulletPeer::Kind kind : {BulletPeer::kDbvt, BulletPeer::kSweep}) {
      // The sweep links each box by sorting it in from the end: minutes at 100,000 boxes.
      if (kind == BulletPeer::kSweep && n > 10000 && !std::getenv("KY_BENCH_SLOW_PEERS")) continue;
      const std::string name = kind == BulletPeer::kDbvt ? "dbvt_" : "sweep_";
      peers.emplace_back(new BulletPeer(kind, n, 7));
      state.counters[name + "build_s"] = peers.back()->build();
      peers.back()->update();  // the first update, as Ky's above
      peerTimes.emplace_back();
    }
#endif
    for (int i = 1; i < updates; ++i) {
      times.push_back(scene.update());
#if KY_BENCH_BULLET
      for (size_t p = 0; p < peers.size(); ++p) peerTimes[p].push_back(peers[p]->update());
#endif
    }
    std::sort(times.begin(), times.end());
    median = times[times.size() / 2];
    bytes = scene.spaceBytes();
    scene.space->endChanges();
    pairs = 0;
    for (ZancSpaceListNode* head : {scene.space->getNewPairs(), scene.space->getCurrentPairs()})
      for (ZancSpaceListNode* l = head->next; l != head; l = l->next) ++pairs;
    scene.space->beginChanges();
#if KY_BENCH_BULLET
    double fastest = 0.0;
    for (size_t p = 0; p < peers.size(); ++p) {
      const std::string name = peers[p]->kind == BulletPeer::kDbvt ? "dbvt_" : "sweep_";
      std::sort(peerTimes[p].begin(), peerTimes[p].end());
      const double peerMedian = peerTimes[p][peerTimes[p].size() / 2];
      state.counters[name + "update_median_ms"] = peerMedian * 1e3;
      // Bullet keeps touching boxes, and its tree's fattened bounds may report more.
      state.counters[name + "pairs_per_box"] = double(peers[p]->pairs()) / n;
      if (fastest == 0.0 || peerMedian < fastest) fastest = peerMedian;
    }
    if (fastest > 0.0) state.counters["vs_fastest"] = median / fastest;
#endif
  }
  state.counters["build_s"] = buildSeconds;
  state.counters["build_random_s"] = randomBuildSeconds;
  state.counters["update_median_ms"] = median * 1e3;
  state.counters["space_MB"] = double(bytes) / 1e6;
  state.counters["peak_rss_MB"] = peak;
  state.counters["pairs_per_box"] = double(pairs) / n;
}

void registerAll() {
  for (int64_t n : {1000, 10000, 100000})
    benchmark::RegisterBenchmark(("BM_MovingBoxes/" + std::to_string(n)).c_str(), BM_MovingBoxes)
        ->Arg(n)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  for (int64_t n : {1000, 10000, 100000}) {
    auto* sap = benchmark::RegisterBenchmark(("BM_SweepAndPrune/" + std::to_string(n)).c_str(), BM_SweepAndPruneTimed)
                    ->Arg(n)
                    ->UseRealTime()
                    ->Unit(benchmark::kMicrosecond);
    auto* threaded = benchmark::RegisterBenchmark(("BM_SweepAndPruneThreaded/" + std::to_string(n)).c_str(),
                                                  BM_SweepAndPruneThreaded)
                         ->Arg(n)
                         ->UseRealTime()
                         ->Unit(benchmark::kMicrosecond);
    // Seconds per step at the largest size.
    if (n >= 100000) {
      sap->Iterations(5);
      threaded->Iterations(5);
    }
    auto* brute = benchmark::RegisterBenchmark(("BM_BruteForce/" + std::to_string(n)).c_str(), BM_BruteForce)
                      ->Arg(n)
                      ->UseRealTime()
                      ->Unit(benchmark::kMicrosecond);
    if (n >= 100000) brute->Iterations(1);
    benchmark::RegisterBenchmark(("BM_UniformGrid/" + std::to_string(n)).c_str(), BM_UniformGrid)
        ->Arg(n)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

struct Register {
  Register() { registerAll(); }
} gRegister;

}  // namespace
