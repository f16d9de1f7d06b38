#pragma once
// The bodies, their table, the constraint record and the frame's parameters (with a solver set
// and a memory pool) of one hand-built partition: where the solver tests and benchmarks start.
// No test framework here, so benchmarks include it too.
#include <algorithm>
#include <vector>

#include "KyPlatform/KyMemory.h"
#include "ZandsBody.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"
#include "ZandsSolverSet.h"

namespace SolverTest {

class SolverScene {
 public:
  // Bodies of mass `mass` and a diagonal inertia (unit where `inertia` is null), at rest, at the
  // origin; room for `maxConstraints` constraints of `maxRows` rows in all.
  SolverScene(int bodyCount, int maxConstraints, int maxRows, double mass, const double inertia[3])
      : bodies_(bodyCount), pointers_(bodyCount), entries_(bodyCount) {
    for (int i = 0; i < bodyCount; ++i) {
      ZandsBody* b = &bodies_[i];
      ZandsBodyInit(b);
      b->mass = mass;
      b->inverseMass = 1.0 / mass;
      const double d[3] = {inertia ? inertia[0] : 1.0, inertia ? inertia[1] : 1.0, inertia ? inertia[2] : 1.0};
      const double tensor[9] = {d[0], 0, 0, 0, d[1], 0, 0, 0, d[2]};
      ZandsBodySetInertiaTensor(b, tensor);
      pointers_[i] = b;
      entries_[i] = {b, i};
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const ZandsBodyTableEntry& a, const ZandsBodyTableEntry& b) { return a.body < b.body; });
    table_ = {bodyCount, entries_.data()};
    c = static_cast<ZandsConstraints*>(ZanMemoryAPI.createZeroed(sizeof(ZandsConstraints)));
    c->memory = &ZanMemoryAPI;
    ZandsConstraintsReserve(c, maxConstraints, bodyCount, maxRows);
    ZandsConstraintsClear(c, c->rowCapacity, maxConstraints, bodyCount);
    c->bodyTable = &table_;
    ZandsParametersInit(&p);
    p.timeStep = 1.0 / 60.0;
    ZandsStepperDataCreate(&p);
  }
  ~SolverScene() {
    ZandsConstraintsDestroy(c);
    ZandsStepperDataDestroy(&p);
  }
  SolverScene(const SolverScene&) = delete;
  SolverScene& operator=(const SolverScene&) = delete;

  ZandsBody* body(int i) { return &bodies_[i]; }
  ZandsBody** bodies() { return pointers_.data(); }
  int bodyCount() const { return static_cast<int>(bodies_.size()); }
  ZandsSolverSet* set() { return p.lcp.solverSet; }
  ZanMemoryPool* pool() { return p.lcp.memoryPool; }

  ZandsConstraints* c = nullptr;
  ZandsParameters p{};

 private:
  std::vector<ZandsBody> bodies_;
  std::vector<ZandsBody*> pointers_;
  std::vector<ZandsBodyTableEntry> entries_;
  ZandsBodyTable table_{};
};

}  // namespace SolverTest
