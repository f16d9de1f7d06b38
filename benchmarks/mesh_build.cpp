// Building a triangle-mesh road as a host does (corners copied, then build): 2k to 2M triangles,
// with coincident corners merged under a tolerance, merged exactly, or kept apart; and one step of
// a car (a chassis on four car wheels) driving on each. The build counters give the vertex and
// triangle counts, so a merge that found nothing shows; the step's, where the car ended (its
// chassis height above the road and its way along it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "Ky/drives/KyCarWheel.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"

namespace {

// How the corners of neighbouring triangles are joined.
enum Merge : int64_t { kApart = 0, kExact = 1, kWithin = 2 };

constexpr int kAcross = 16;        // quads across the road
constexpr double kQuad = 0.5;      // quad side (m)
constexpr double kTolerance = 1e-6;  // the merge distance (m)
constexpr double kSpeed = 10.0;      // the car's (m/s)
constexpr int kSteps = 120;          // the car's steps measured, 2 s at 1/60 s

double mergeTolerance(Merge merge) {
  return merge == kApart ? double(Ky::KyTriangleMeshData::kNoMerge) : merge == kExact ? 0.0 : kTolerance;
}

// A road 8 m wide along x, `triangles` triangles long, rising and falling 0.3 m over 50 m.
Ky::KyTriangleMeshBVTree* road(int64_t triangles, Merge merge) {
  const int64_t along = triangles / (2 * kAcross);
  auto* mesh = new Ky::KyTriangleMeshBVTree(static_cast<int>(2 * kAcross * along));
  const double tolerance = mergeTolerance(merge);
  auto point = [](int64_t i, int64_t j, double* p) {
    p[0] = i * kQuad - 10.0;
    p[1] = (j - kAcross / 2) * kQuad;
    p[2] = 0.3 * std::sin(0.12566370614359174 * p[0]);
  };
  for (int64_t i = 0; i < along; ++i)
    for (int64_t j = 0; j < kAcross; ++j) {
      double a[3], b[3], c[3], d[3];
      point(i, j, a);
      point(i + 1, j, b);
      point(i + 1, j + 1, c);
      point(i, j + 1, d);
      mesh->addMergedTriangleByVertexCopy(a, b, c, tolerance);
      mesh->addMergedTriangleByVertexCopy(a, c, d, tolerance);
    }
  mesh->build();
  return mesh;
}

void quiet() { Ky::LogSetLevel(Ky::KY_LOG_WARN); }

void BM_MeshBuild(benchmark::State& state) {
  quiet();
  const int64_t triangles = state.range(0);
  const auto merge = static_cast<Merge>(state.range(1));
  int vertices = 0, built = 0;
  for (auto _ : state) {
    Ky::KySmartPtr<Ky::KyTriangleMeshBVTree> mesh(road(triangles, merge));
    vertices = mesh->getMeshData()->getVerticesCount();
    built = mesh->getTriangleCount();
  }
  state.counters["vertices"] = vertices;
  state.counters["triangles"] = built;
}

Ky::KyMaterial* grippy(const char* name) {
  auto* m = new Ky::KyMaterial();
  m->setName(name);
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.9);
  return m;
}

// A 1.2 t car on four cylinder wheels, driving along the road at 10 m/s from x = 0 (the shortest
// road ends at x = 21 m). Returns the chassis.
Ky::KyPart* addCar(Ky::KyUniverse* u) {
  const double radius = 0.35, z = 0.3 + radius + 0.05;
  auto* chassis = new Ky::KyPart(1200.0);
  chassis->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(4.0, 1.6, 0.4)));
  const double body[3][3] = {{400.0, 0, 0}, {0, 1500.0, 0}, {0, 0, 1700.0}};
  chassis->setMassAndInertia(1200.0, body);
  chassis->setPosition(0.0, 0.0, z + 0.4);
  chassis->setControl(Ky::KyPart::kDynamic);
  u->addPart(chassis);
  chassis->setLinearVelocity(Ky::KyPart::Vector3(kSpeed, 0.0, 0.0));
  const double up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
  for (double dx : {-1.3, 1.3})
    for (double dy : {-0.8, 0.8}) {
      auto* wheel = new Ky::KyPart(20.0);
      auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(radius, 0.25));
      g->setMaterial(grippy("tyre"));
      // The cylinder's axis (local z) along the wheel axis.
      Ky::KyTransform turned = Ky::KyTransform::createIdentity();
      turned.setRotation(Ky::KyTransform::Vector3(1, 0, 0), Ky::KyTransform::Vector3(0, 0, -1),
                         Ky::KyTransform::Vector3(0, 1, 0));
      g->setTransformRelative(turned);
      wheel->addCollisionGeometry(g);
      const double i = 0.5 * 20.0 * radius * radius;
      const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
      wheel->setMassAndInertia(20.0, inertia);
      const double at[3] = {dx, dy, z};
      wheel->setPosition(at[0], at[1], at[2]);
      wheel->setControl(Ky::KyPart::kDynamic);
      u->addPart(wheel);
      wheel->setLinearVelocity(Ky::KyPart::Vector3(kSpeed, 0.0, 0.0));
      wheel->setAngularVelocity(Ky::KyPart::Vector3(0.0, kSpeed / radius, 0.0));
      auto* car = new Ky::KyCarWheel(chassis, wheel, at, up, axis);
      car->setSuspensionParams(60000, 4000, 0);
      u->addConstraint(car);
    }
  return chassis;
}

void BM_CarStepOnMesh(benchmark::State& state) {
  quiet();
  Ky::KyFrame::release();
  Ky::KyFrameStepperOption::instance()->resetStepperMode();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60.0);
  auto* u = new Ky::KyUniverse();
  frame->addUniverse(u);
  u->setGravity(0.0, 0.0, -9.81);
  u->setAutoSleep(false);
  auto* ground = new Ky::KyPart(1.0);
  auto* g = new Ky::KyCollisionGeometry(road(state.range(0), static_cast<Merge>(state.range(1))));
  g->setMaterial(grippy("road"));
  ground->addCollisionGeometry(g);
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);
  Ky::KyPart* chassis = addCar(u);
  for (int i = 0; i < 30; ++i) frame->step();  // the car settles on its wheels
  for (auto _ : state) frame->step();
  // Where the car ended: still on the road, moving along it.
  const Ky::KyPart::Vector3 at = chassis->getPosition();
  state.counters["x"] = at.x;
  state.counters["height"] = at.z - 0.3 * std::sin(0.12566370614359174 * at.x);
  Ky::KyFrame::release();
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t triangles : {2000, 20000, 200000, 2000000})
    for (int64_t merge : {kApart, kExact, kWithin}) b->Args({triangles, merge});
  b->ArgNames({"triangles", "merge"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_MeshBuild)->Apply(sizes)->Iterations(1);
BENCHMARK(BM_CarStepOnMesh)->Apply(sizes)->Iterations(kSteps);

}  // namespace
