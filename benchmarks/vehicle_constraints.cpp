// One universe step of 100 four-wheel vehicles rolling on the ground, their wheels on car wheels
// (suspension and power steering active) against the same on hinges, both stepped by one frame
// in one run, with the ratio of their step times as a counter; and the 1-D table lookup against a
// linear scan. The counters "new" and "table" count operator new and memory-table calls of a
// steady step or lookup (both must be 0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <vector>

#include "Ky/drives/KyCarWheel.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/constraints/KyTable.h"
#include "Ky/universe/KyUniverse.h"
#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kVehicles = 100;
constexpr double kRadius = 0.3;

Ky::KyMaterial* grippy(const char* name) {
  auto* m = new Ky::KyMaterial();
  m->setName(name);
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 1.0);
  return m;
}

Ky::KyPart* dynamicPart(Ky::KyUniverse* u, double mass, double x, double y, double z, Ky::KyGeometry* shape) {
  auto* p = new Ky::KyPart(mass);
  if (shape) {
    auto* g = new Ky::KyCollisionGeometry(shape);
    g->setMaterial(grippy("tyre"));
    p->addCollisionGeometry(g);
  }
  const double i = shape ? 0.4 * mass * kRadius * kRadius : mass;
  const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
  p->setMassAndInertia(mass, inertia);
  p->setControl(Ky::KyPart::kDynamic);
  p->setPosition(x, y, z);
  u->addPart(p);
  p->setLinearVelocity(Ky::KyPart::Vector3(2.0, 0.0, 0.0));
  return p;
}

// 100 vehicles of a chassis and four sphere wheels on a ground plane; the universe owns parts
// and constraints' bookkeeping, the caller owns the constraints.
Ky::KyUniverse* fleet(Ky::KyFrame* frame, bool carWheels, std::vector<Ky::KyConstraint*>& joints) {
  auto* u = new Ky::KyUniverse();
  frame->addUniverse(u);
  u->setGravity(0.0, 0.0, -9.81);
  u->setAutoSleep(false);
  auto* ground = new Ky::KyPart(1.0);
  auto* g = new Ky::KyCollisionGeometry(new Ky::KyPlane());
  g->setMaterial(grippy("road"));
  ground->addCollisionGeometry(g);
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);
  const double up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
  for (int v = 0; v < kVehicles; ++v) {
    const double cx = 6.0 * (v % 10), cy = 4.0 * (v / 10);
    Ky::KyPart* chassis = dynamicPart(u, 100.0, cx, cy, kRadius, nullptr);
    int k = 0;
    for (double dx : {-1.0, 1.0})
      for (double dy : {-0.8, 0.8}) {
        const double at[3] = {cx + dx, cy + dy, kRadius};
        Ky::KyPart* wheel = dynamicPart(u, 10.0, at[0], at[1], at[2], new Ky::KySphere(kRadius));
        Ky::KyConstraint* joint;
        if (carWheels) {
          auto* car = new Ky::KyCarWheel(chassis, wheel, at, up, axis);
          car->setSuspensionParams(40000, 2000, 0);
          car->setPowerSteeringMaxForce(1000);
          car->setPowerSteeringVelocity(0.5);
          car->setPowerSteeringDesiredAngle(k < 2 ? 0.0 : 0.1);  // front wheels steer
          joint = car;
        } else {
          joint = new Ky::KyHinge(chassis, wheel, at, axis);
        }
        u->addConstraint(joint);
        joints.push_back(joint);
        ++k;
      }
  }
  return u;
}

void BM_VehicleStep(benchmark::State& state) {
  Ky::KyFrame::release();
  Ky::KyFrameStepperOption::instance()->resetStepperMode();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60.0);
  std::vector<Ky::KyConstraint*> joints;
  Ky::KyUniverse* cars = fleet(frame, true, joints);
  Ky::KyUniverse* hinges = fleet(frame, false, joints);
  for (int i = 0; i < 60; ++i) frame->step();  // pools and lists reach their size

  double carTime = 0.0, hingeTime = 0.0;
  const size_t heapBefore = KyTest::heapAllocationCount();
  KyBench::TableCallCount table;
  for (auto _ : state) {
    frame->step();
    carTime += cars->getTimings().getTotal();
    hingeTime += hinges->getTimings().getTotal();
  }
  const uint64_t tableCalls = table.stop();
  state.counters["new"] = static_cast<double>(KyTest::heapAllocationCount() - heapBefore);
  state.counters["table"] = static_cast<double>(tableCalls);
  state.counters["carwheel/hinge"] = hingeTime > 0.0 ? carTime / hingeTime : 0.0;
  for (Ky::KyConstraint* j : joints) delete j;
  Ky::KyFrame::release();
}
BENCHMARK(BM_VehicleStep)->Unit(benchmark::kMillisecond);

// interp_y on a 1,000-point table against a scan for the bracketing segment.
void BM_Table1DLookup(benchmark::State& state) {
  constexpr int n = 1000;
  std::vector<double> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[static_cast<size_t>(i)] = 0.5 * i;
    y[static_cast<size_t>(i)] = 0.001 * i * i;
  }
  const Ky::KyTable1D table(n, x.data(), y.data());
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pick(-1.0, 0.5 * n + 1.0);
  std::vector<double> queries(4096);
  for (double& q : queries) q = pick(rng);

  auto scan = [&](double q) {
    if (q <= x[0]) return y[0];
    for (size_t i = 1; i < x.size(); ++i)
      if (q < x[i]) return y[i - 1] + (y[i] - y[i - 1]) * (q - x[i - 1]) / (x[i] - x[i - 1]);
    return y.back();
  };
  double tableTime = 0.0, scanTime = 0.0, sum = 0.0;
  const size_t heapBefore = KyTest::heapAllocationCount();
  KyBench::TableCallCount calls;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (double q : queries) sum += table.interp_y(q);
    const auto t1 = Clock::now();
    for (double q : queries) sum -= scan(q);
    const auto t2 = Clock::now();
    tableTime += std::chrono::duration<double>(t1 - t0).count();
    scanTime += std::chrono::duration<double>(t2 - t1).count();
  }
  const uint64_t tableCalls = calls.stop();
  benchmark::DoNotOptimize(sum);
  state.counters["new"] = static_cast<double>(KyTest::heapAllocationCount() - heapBefore);
  state.counters["table"] = static_cast<double>(tableCalls);
  state.counters["scan/table"] = tableTime > 0.0 ? scanTime / tableTime : 0.0;
}
BENCHMARK(BM_Table1DLookup);

}  // namespace
