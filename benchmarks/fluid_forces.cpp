// Fluid forces, in one run:
// - FluidStep/mixed: one fluid update step of 2,000 partly submerged parts (spheres, boxes and
//   1,280-triangle BV-tree meshes in turn) on 4 threads against 1. Counters: "serial_ms",
//   "threaded_ms" and "thread_ratio" (threaded over serial; expected at most 0.6 where 4 cores
//   exist), "cores". FluidStep/spheres: the same with 2,000 spheres, where the calls are cheap
//   and the threaded step's own cost shows.
// - ForceCall/<shape>: the time of one call of each force function on a partly submerged,
//   moving and turning geometry in water.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/CPU.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vec = KyMath::Vector3T<double>;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A sphere of radius r as an icosahedron subdivided three times: 1,280 triangles wound
// counter-clockwise seen from outside.
struct Icosphere {
  std::vector<Vec> vertices;
  std::vector<std::array<int, 3>> triangles;

  explicit Icosphere(double r) {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    const double v[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& p : v) vertices.push_back(Vec(p[0], p[1], p[2]) * (1.0 / Vec(p[0], p[1], p[2]).norm()));
    triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                 {11, 10, 2}, {10, 7, 6}, {7, 1, 8},   {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                 {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int level = 0; level < 3; ++level) {
      std::map<std::pair<int, int>, int> midpoints;
      auto mid = [&](int a, int b) {
        const auto key = std::minmax(a, b);
        auto found = midpoints.find(key);
        if (found != midpoints.end()) return found->second;
        const Vec m = (vertices[a] + vertices[b]) * 0.5;
        vertices.push_back(m * (1.0 / m.norm()));
        return midpoints[key] = static_cast<int>(vertices.size()) - 1;
      };
      std::vector<std::array<int, 3>> finer;
      for (const auto& f : triangles) {
        const int a = mid(f[0], f[1]), b = mid(f[1], f[2]), c = mid(f[2], f[0]);
        finer.push_back({f[0], a, c});
        finer.push_back({f[1], b, a});
        finer.push_back({f[2], c, b});
        finer.push_back({a, b, c});
      }
      triangles.swap(finer);
    }
    for (Vec& p : vertices) p = p * r;
  }

  Ky::KyGeometry* mesh() const {
    auto* m = new Ky::KyTriangleMeshBVTree();
    for (const auto& f : triangles) {
      const Vec& a = vertices[f[0]];
      const Vec& b = vertices[f[1]];
      const Vec& c = vertices[f[2]];
      const double pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pc[3] = {c.x, c.y, c.z};
      m->addMergedTriangleByVertexCopy(pa, pb, pc, 1e-9);
    }
    m->build();
    return m;
  }
  Ky::KyGeometry* hull() const {
    std::vector<std::array<double, 3>> points;
    for (const Vec& p : vertices) points.push_back({p.x, p.y, p.z});
    return new Ky::KyConvexMesh(reinterpret_cast<const double(*)[3]>(points.data()), points.size(), 0.0);
  }
};

const Icosphere& icosphere() {
  static const Icosphere sphere(0.5);
  return sphere;
}

// 2,000 heavy parts on a grid, each 0.2 m above to 0.2 m below the level, moving and turning;
// spheres, boxes and meshes in turn, or spheres only.
struct Scene {
  Ky::KyUniverse* universe = new Ky::KyUniverse();
  Ky::KySmartPtr<Ky::KyGeometry> mesh = icosphere().mesh();  // one shape for every mesh part

  explicit Scene(bool spheresOnly) {
    Ky::KyFrame::instance()->addUniverse(universe);
    universe->addFluidState(new Ky::KyPlanarFluidState(0.0));
    for (int i = 0; i < 2000; ++i) {
      auto* part = new Ky::KyPart(1000.0);
      Ky::KyGeometry* shape = nullptr;
      switch (spheresOnly ? 0 : i % 3) {
        case 0: shape = new Ky::KySphere(0.5); break;
        case 1: shape = new Ky::KyBox(1.0, 1.0, 1.0); break;
        default: shape = mesh.get(); break;
      }
      auto* g = new Ky::KyCollisionGeometry(shape);
      part->addCollisionGeometry(g);
      part->setPosition(2.0 * (i % 50), 2.0 * (i / 50), 0.1 * ((i % 5) - 2));
      part->setLinearVelocity(Vec(0.5, 0.2, 0.1));
      part->setAngularVelocity(Vec(0.0, 0.0, 0.3));
      universe->addPart(part);
      g->enableFluidInteraction(true);
    }
  }
  ~Scene() { Ky::KyFrame::release(); }
};

double stepTime(Scene& scene, bool threaded, int reps) {
  Ky::KyFluidInteractionUniverseUpdate* update = scene.universe->fluidInteractionStepper();
  update->setMultithreaded(threaded);
  update->step();
  const auto a = Clock::now();
  for (int i = 0; i < reps; ++i) update->step();
  return seconds(a, Clock::now()) / reps;
}

void FluidStep(benchmark::State& state, bool spheresOnly) {
  Ky::KyFrame::instance()->setMaxThreadCount(4);
  Scene scene(spheresOnly);
  double serial = 0, threaded = 0;
  for (auto _ : state) {
    // Alternate so that a change of load on a shared machine touches both about equally.
    for (int round = 0; round < 5; ++round) {
      serial += stepTime(scene, false, spheresOnly ? 40 : 4);
      threaded += stepTime(scene, true, spheresOnly ? 40 : 4);
    }
  }
  state.counters["serial_ms"] = serial / 5 * 1e3;
  state.counters["threaded_ms"] = threaded / 5 * 1e3;
  state.counters["thread_ratio"] = threaded / serial;
  state.counters["cores"] = KyPlatform::CPU::getCoreCount();
}
BENCHMARK_CAPTURE(FluidStep, mixed, false)->Iterations(1)->Unit(benchmark::kMillisecond);
// Cheap calls only: what the threaded step costs beyond the calls shows here.
BENCHMARK_CAPTURE(FluidStep, spheres, true)->Iterations(1)->Unit(benchmark::kMillisecond);

using ForceFn = bool (*)(Ky::KyCollisionGeometry*, const Ky::KyFluidState*);

// One force function on one geometry, its centre 0.1 m below the level, moving and turning.
void ForceCall(benchmark::State& state, Ky::KyGeometry* (*make)(), ForceFn fn) {
  Ky::KyPlanarFluidState water(0.0);
  Ky::KySmartPtr<Ky::KyGeometry> shape = make();
  Ky::KyPart part(1000.0);
  auto* g = new Ky::KyCollisionGeometry(shape.get());
  part.addCollisionGeometry(g);
  // Tilted so that no shape meets the level face on.
  part.setTransform(Ky::KyTransform(0.96, 0.0, -0.28, 0, 0.0, 1.0, 0.0, 0, 0.28, 0.0, 0.96, 0, 0.0, 0.0, -0.1, 1));
  part.setLinearVelocity(Vec(0.5, 0.2, 0.1));
  part.setAngularVelocity(Vec(0.1, 0.0, 0.3));
  for (auto _ : state) benchmark::DoNotOptimize(fn(g, &water));
}

Ky::KyGeometry* sphere() { return new Ky::KySphere(0.5); }
Ky::KyGeometry* cylinder() { return new Ky::KyCylinder(0.5, 2.0); }
Ky::KyGeometry* capsule() { return new Ky::KyCapsule(0.5, 2.0); }
Ky::KyGeometry* box() { return new Ky::KyBox(1.0, 1.0, 1.0); }
// Built once: every call of the benchmark body shares them.
Ky::KyGeometry* mesh() {
  static const Ky::KySmartPtr<Ky::KyGeometry> made = icosphere().mesh();
  return made.get();
}
Ky::KyGeometry* hull() {
  static const Ky::KySmartPtr<Ky::KyGeometry> made = icosphere().hull();
  return made.get();
}

BENCHMARK_CAPTURE(ForceCall, sphere, sphere, Ky::KyAddSphereFluidInteractionForce);
BENCHMARK_CAPTURE(ForceCall, cylinder, cylinder, Ky::KyAddCylinderFluidInteractionForce);
BENCHMARK_CAPTURE(ForceCall, capsule, capsule, Ky::KyAddCapsuleFluidInteractionForce);
BENCHMARK_CAPTURE(ForceCall, cable_segment, cylinder, Ky::KyAddCableSegmentFluidInteractionForce);
BENCHMARK_CAPTURE(ForceCall, box, box, Ky::KyAddBoxFluidInteractionForceNoAddedMass);
BENCHMARK_CAPTURE(ForceCall, bv_tree_mesh_1280, mesh, Ky::KyAddTriangleMeshDataFluidInteractionForce);
BENCHMARK_CAPTURE(ForceCall, planar_mesh_1280, mesh, Ky::KyAddTriangleMeshFluidInteractionForcePlanar);
BENCHMARK_CAPTURE(ForceCall, convex_mesh_1280, hull, Ky::KyAddConvexMeshFluidInteractionForce);

}  // namespace
