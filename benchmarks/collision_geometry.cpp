// Collision geometries: the cost of their box queries and model updates against the bare model.
//
// Counters, measured in one run:
// - BM_BoundingBox: "vs_model_aabb" is KyCollisionGeometry::getBoundingBox of a box on a part
//   against ZancModelGetAABB on its model (should stay at or below 1.5).
// - BM_FilterBoxUpdate: "vs_no_boxes" is the model update with four filter boxes against the same
//   update without any (should stay at or below 3).
// - BM_ConvexQueries: "aabb_vs_box" and "support_vs_box" are the Convex type's bounding-box and
//   support functions on a 100-vertex hull against the Box type's (reported).
// - BM_SharedShapeOwnersLeave: deleting N geometries that share one shape, first-made first;
//   "ns_per_geometry" should stay about flat from 10,000 to 40,000 (each leaves the shape's owner
//   list without a walk of it).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/parts/KyPart.h"
#include "ZancFramework.h"
#include "ZancModel.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ky::KySmartPtr;

Ky::KyTransform translation(double x, double y, double z) {
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(KyMath::Vector3T<double>(x, y, z));
  return t;
}

constexpr int kInner = 256;

void BM_BoundingBox(benchmark::State& state) {
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 2, 3);
  Ky::KyPart part(1.0);
  auto* g = new Ky::KyCollisionGeometry(box.get());
  part.addCollisionGeometry(g);
  ZancModel* model = g->getZancModel();
  double ours = 0, bare = 0, sink = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kInner; ++i) sink += g->getBoundingBox().max.x;
    auto t1 = Clock::now();
    for (int i = 0; i < kInner; ++i) {
      double min[3], max[3];
      ZancModelGetAABB(model, min, max);
      sink += max[0];
    }
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    bare += std::chrono::duration<double>(t2 - t1).count();
  }
  benchmark::DoNotOptimize(sink);
  state.counters["vs_model_aabb"] = ours / bare;
}
BENCHMARK(BM_BoundingBox);

void BM_FilterBoxUpdate(benchmark::State& state) {
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  Ky::KyPart part(1.0);
  auto* plain = new Ky::KyCollisionGeometry(box.get());
  auto* boxed = new Ky::KyCollisionGeometry(box.get());
  part.addCollisionGeometry(plain);
  part.addCollisionGeometry(boxed);
  plain->setTransformRelative(translation(0, 0, 1));
  boxed->setTransformRelative(translation(0, 0, 1));
  for (int i = 0; i < 4; ++i) boxed->addFilterBox(Ky::KyOBB(1, 1, 1, translation(i, 0, 0)));
  double with = 0, without = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kInner; ++i) boxed->updateAbsoluteTransform();
    auto t1 = Clock::now();
    for (int i = 0; i < kInner; ++i) plain->updateAbsoluteTransform();
    auto t2 = Clock::now();
    with += std::chrono::duration<double>(t1 - t0).count();
    without += std::chrono::duration<double>(t2 - t1).count();
  }
  benchmark::DoNotOptimize(boxed->getFilterBoxesAbsolute().data());
  state.counters["vs_no_boxes"] = with / without;
}
BENCHMARK(BM_FilterBoxUpdate);

void BM_ConvexQueries(benchmark::State& state) {
  // 100 points on a sphere: every one is a hull vertex.
  std::vector<double> points;
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < 100; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / 100.0, r = std::sqrt(1.0 - z * z);
    points.insert(points.end(), {r * std::cos(golden * i), r * std::sin(golden * i), z});
  }
  KySmartPtr<Ky::KyConvexMesh> mesh =
      new Ky::KyConvexMesh(reinterpret_cast<const double(*)[3]>(points.data()), 100, 0.01);
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> directions(3 * kInner);
  for (double& d : directions) d = u(rng);
  double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, 0, 1};
  double convexBox = 0, boxBox = 0, convexSupport = 0, boxSupport = 0, sink = 0;
  for (auto _ : state) {
    double min[3], max[3], p[3];
    auto t0 = Clock::now();
    for (int i = 0; i < kInner; ++i) mesh->getBoundingBox(t, min, max), sink += max[0];
    auto t1 = Clock::now();
    for (int i = 0; i < kInner; ++i) box->getBoundingBox(t, min, max), sink += max[0];
    auto t2 = Clock::now();
    for (int i = 0; i < kInner; ++i) mesh->getExtremePoint(t, &directions[3 * i], p), sink += p[0];
    auto t3 = Clock::now();
    for (int i = 0; i < kInner; ++i) box->getExtremePoint(t, &directions[3 * i], p), sink += p[0];
    auto t4 = Clock::now();
    convexBox += std::chrono::duration<double>(t1 - t0).count();
    boxBox += std::chrono::duration<double>(t2 - t1).count();
    convexSupport += std::chrono::duration<double>(t3 - t2).count();
    boxSupport += std::chrono::duration<double>(t4 - t3).count();
  }
  benchmark::DoNotOptimize(sink);
  state.counters["aabb_vs_box"] = convexBox / boxBox;
  state.counters["support_vs_box"] = convexSupport / boxSupport;
}
BENCHMARK(BM_ConvexQueries);

void BM_SharedShapeOwnersLeave(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  std::vector<Ky::KyCollisionGeometry*> geometries;
  geometries.reserve(count);
  for (auto _ : state) {
    state.PauseTiming();
    KySmartPtr<Ky::KyBox> shape = new Ky::KyBox(1, 1, 1);
    for (size_t i = 0; i < count; ++i) geometries.push_back(new Ky::KyCollisionGeometry(shape.get()));
    state.ResumeTiming();
    for (Ky::KyCollisionGeometry* g : geometries) delete g;
    geometries.clear();
  }
  state.counters["ns_per_geometry"] =
      benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SharedShapeOwnersLeave)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
