// The part layer's costs.
//
// Inertia/Get and Inertia/Jacobi: principal moments and axes of the same random tensors by the
// closed form of KyInertiaTensor::get and by ZancJacobiEigen3x3.
// Parts/StepHooks: preStep, _forwardForces and postStep over 1,000 parts, with a force added to
// each; counter "vs_body_ops" is that time against the body operations the hooks wrap (the
// accumulator copies and clears done straight on the bodies), measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Ky/parts/KyInertiaTensor.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "ZancGeometryMath.h"
#include "ZandBody.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<Ky::KyInertiaTensor> randomTensors(size_t n) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), moment(0.5, 1.0);
  std::vector<Ky::KyInertiaTensor> tensors;
  for (size_t i = 0; i < n; ++i) {
    Ky::KyTransform rotation;
    rotation.makeRotation(Ky::KyTransform::Quaternion(unit(random), unit(random), unit(random), unit(random)));
    const double m[3] = {moment(random), moment(random), moment(random)};
    tensors.emplace_back(m, rotation);
  }
  return tensors;
}

void InertiaGet(benchmark::State& state) {
  const auto tensors = randomTensors(256);
  double moments[3];
  Ky::KyTransform frame;
  size_t i = 0;
  for (auto _ : state) {
    Ky::KyInertiaTensor t(tensors[i++ & 255]);
    t.get(moments, frame, nullptr);
    benchmark::DoNotOptimize(moments);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(InertiaGet)->Name("Inertia/Get");

void InertiaJacobi(benchmark::State& state) {
  const auto tensors = randomTensors(256);
  size_t i = 0;
  for (auto _ : state) {
    double a[9], v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    tensors[i++ & 255].get(reinterpret_cast<double(*)[3]>(a));
    ZancJacobiEigen3x3(a, v, 10);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(InertiaJacobi)->Name("Inertia/Jacobi");

void PartStepHooks(benchmark::State& state) {
  Ky::KyUniverse universe;
  std::vector<Ky::KyPart*> parts;
  for (int i = 0; i < 1000; ++i) {
    auto* p = new Ky::KyPart(1.0);
    universe.addPart(p);
    parts.push_back(p);
  }
  const KyMath::Vector3T<double> f(0, 0, 1);
  double partTime = 0.0, bodyTime = 0.0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (Ky::KyPart* p : parts) p->addForce(f);
    for (Ky::KyPart* p : parts) p->preStep();
    for (Ky::KyPart* p : parts) p->_forwardForces();
    for (Ky::KyPart* p : parts) p->postStep();
    auto t1 = Clock::now();
    // The same work straight on the bodies.
    for (Ky::KyPart* p : parts) {
      ZandBody* b = p->getZandBody();
      b->solver.externalForce[2] += 1.0;
      std::memcpy(b->externalForceCopy, b->solver.externalForce, 3 * sizeof(double));
      std::memcpy(b->externalTorqueCopy, b->solver.externalForce + 4, 3 * sizeof(double));
    }
    for (Ky::KyPart* p : parts) {
      ZandBody* b = p->getZandBody();
      std::memset(b->solver.externalForce, 0, 3 * sizeof(double));
      std::memset(b->solver.externalForce + 4, 0, 3 * sizeof(double));
    }
    auto t2 = Clock::now();
    partTime += std::chrono::duration<double>(t1 - t0).count();
    bodyTime += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["vs_body_ops"] = bodyTime > 0.0 ? partTime / bodyTime : 0.0;
}
BENCHMARK(PartStepHooks)->Name("Parts/StepHooks");

}  // namespace
