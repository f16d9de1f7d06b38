// Joints in a stepped universe: 1,000 pendulums on a host's generic constraint writing spherical
// rows against the same on the ball and socket (their ratio, measured interleaved in one run),
// the cost per row of every joint class on 1,000 parts, and 500 engaged gear pairs against the
// same hinged pairs without gears, and a hanging chain of compliant ball joints with their geometric
// stiffness on against off. Each scene's steady step is first run under the counting hooks of the
// memory table and of operator new ("allocations").
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "Ky/joints/KyAngular1Position3.h"
#include "Ky/joints/KyAngular2Position3.h"
#include "Ky/joints/KyAngular3.h"
#include "Ky/joints/KyBallAndSocket.h"
#include "Ky/joints/KyConeConstraint.h"
#include "Ky/drives/KyContactGear.h"
#include "Ky/joints/KyCylindrical.h"
#include "Ky/joints/KyDoubleHinge.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/constraints/KyGenericConstraint.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/joints/KyHomokinetic.h"
#include "Ky/joints/KyLinear1.h"
#include "Ky/joints/KyLinear2.h"
#include "Ky/joints/KyLinear3.h"
#include "Ky/constraints/KyMotorConstraint.h"
#include "Ky/parts/KyPart.h"
#include "Ky/joints/KyPrismatic.h"
#include "Ky/joints/KyRPRO.h"
#include "Ky/joints/KyScrewJoint.h"
#include "Ky/joints/KyUniversal.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/universe/KyUniverse.h"
#include "KyBenchAllocationCount.h"
#include "KyCountingNew.h"
#include "KyHeapCount.h"
#include "ZandBaseConstraint.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kH = 1.0 / 60.0;
constexpr int kCount = 1000;

// A host's ball and socket.
class Spherical : public Ky::KyGenericConstraint {
 public:
  Spherical() : KyGenericConstraint(2, 3) {}
  void update(ConstraintInternal* internal) override { internal->addSphericalConstraint(-1); }
};

enum Scene : int {
  kGeneric,
  kBallAndSocket,
  kHinge,
  kPrismatic,
  kCylindrical,
  kScrew,
  kCone,
  kMotor,
  kRPRO,
  kUniversal,
  kHomokinetic,
  kDoubleHinge,
  kAngular1Position3,
  kAngular2Position3,
  kAngular3,
  kLinear1,
  kLinear2,
  kLinear3,
  kHingedPairs,
  kGearPairs,
  kSceneCount
};
const char* const kNames[kSceneCount] = {
    "KyGenericConstraint", "KyBallAndSocket",     "KyHinge",          "KyPrismatic",         "KyCylindrical",
    "KyScrewJoint",        "KyConeConstraint",    "KyMotorConstraint", "KyRPRO",             "KyUniversal",
    "KyHomokinetic",       "KyDoubleHinge",       "KyAngular1Position3", "KyAngular2Position3", "KyAngular3",
    "KyLinear1",           "KyLinear2",           "KyLinear3",        "500 hinged pairs",    "500 gear pairs"};

Ky::KyPart* addPart(Ky::KyUniverse* u, double x, double y, double z) {
  Ky::KyPart* p = new Ky::KyPart(1.0);
  const double inertia[3][3] = {{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}};
  p->setMassAndInertia(1.0, inertia);
  p->setControl(Ky::KyPart::kDynamic);
  p->setPosition(x, y, z);
  u->addPart(p);
  return p;
}

// One joint (or one gear pair) per part on a grid, each on the world.
Ky::KyUniverse* build(Scene scene) {
  Ky::KyUniverse* u = new Ky::KyUniverse();
  Ky::KyFrame::instance()->addUniverse(u);
  u->setAutoSleep(false);
  u->setGravity(0.0, -9.81, 0.0);
  const double z[3] = {0, 0, 1}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, slope[3] = {0.8, -0.6, 0};
  const int count = scene >= kHingedPairs ? kCount / 2 : kCount;
  for (int i = 0; i < count; ++i) {
    const double gx = 6.0 * (i % 32), gy = 6.0 * (i / 32);
    const double pivot[3] = {gx, gy, 0.0};
    Ky::KyPart* p = addPart(u, gx + 1.0, gy, 0.3);
    Ky::KyConstraint* c = nullptr;
    switch (scene) {
      case kGeneric: {
        Spherical* s = new Spherical();
        s->setPart(0, p);
        s->setPartAttachmentPosition(0, pivot);
        s->setPartAttachmentPosition(1, pivot);
        c = s;
        break;
      }
      case kBallAndSocket:
        c = new Ky::KyBallAndSocket(p, nullptr, pivot, z);
        break;
      case kHinge:
        c = new Ky::KyHinge(p, nullptr, pivot, z);
        break;
      case kPrismatic:
        c = new Ky::KyPrismatic(p, nullptr, pivot, slope);
        break;
      case kCylindrical:
        c = new Ky::KyCylindrical(p, nullptr, pivot, slope);
        break;
      case kScrew:
        c = new Ky::KyScrewJoint(p, nullptr, 2.0, slope);
        break;
      case kCone: {
        p->setOrientationQuaternion(std::cos(0.25), 0.0, std::sin(0.25), 0.0);
        Ky::KyConeConstraint* cone = new Ky::KyConeConstraint(nullptr, p, x, x);
        cone->setHalfAngle(0.1);
        c = cone;
        break;
      }
      case kMotor: {
        Ky::KyMotorConstraint* motor = new Ky::KyMotorConstraint(p, nullptr, pivot, x, y);
        motor->setMotorParameters(0, 1.0, 100.0, 0.0);
        motor->setControl(0, Ky::KyConstraint::kControlMotorized);
        c = motor;
        break;
      }
      case kRPRO:
        c = new Ky::KyRPRO(p, nullptr, pivot[0], pivot[1], pivot[2]);
        break;
      case kUniversal:
        c = new Ky::KyUniversal(p, nullptr, pivot, z, y);
        break;
      case kHomokinetic:
        c = new Ky::KyHomokinetic(p, nullptr, pivot, x);
        break;
      case kDoubleHinge: {
        // A link of fixed length from the pivot to the part's centre, both ends turning about z.
        const double hub[3] = {gx + 1.0, gy, 0.3};
        c = new Ky::KyDoubleHinge(nullptr, p, pivot, hub, z, nullptr);
        c->setControl(Ky::KyDoubleHinge::kDistanceCoordinate, Ky::KyConstraint::kControlLocked);
        break;
      }
      case kAngular1Position3:
        c = new Ky::KyAngular1Position3(p, nullptr, pivot, slope, z);
        break;
      case kAngular2Position3:
        c = new Ky::KyAngular2Position3(p, nullptr, pivot, x, y);
        break;
      case kAngular3:
        c = new Ky::KyAngular3(p, nullptr, slope);
        break;
      case kLinear1:
        c = new Ky::KyLinear1(p, nullptr, pivot, slope);
        break;
      case kLinear2:
        c = new Ky::KyLinear2(p, nullptr, pivot, slope);
        break;
      case kLinear3:
        c = new Ky::KyLinear3(p, nullptr, pivot, slope);
        break;
      case kHingedPairs:
      case kGearPairs: {
        // Gear 0 driven at 2 rad/s; gear 1 three apart.
        Ky::KyPart* q = addPart(u, gx + 4.0, gy, 0.3);
        const double at0[3] = {gx + 1.0, gy, 0.3}, at1[3] = {gx + 4.0, gy, 0.3};
        Ky::KyHinge* drive = new Ky::KyHinge(p, nullptr, at0, z);
        drive->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 2.0, 1000.0, 0.0);
        drive->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
        u->addConstraint(drive);
        u->addConstraint(new Ky::KyHinge(q, nullptr, at1, z));
        if (scene == kGearPairs) c = new Ky::KyContactGear(p, q, 1.0, 2.0, 0, 0, 1, 0, 0, 1);
        break;
      }
      default:
        break;
    }
    if (c) u->addConstraint(c);
  }
  return u;
}

// One step of one universe through its phase drivers, as the frame runs them.
void stepUniverse(Ky::KyUniverse* u) {
  u->preUpdate();
  u->detectCollisions(kH);
  u->advanceKinematics(kH);
  u->solveDynamics(kH);
  u->advanceDynamics(kH);
  u->postUpdate();
}

// Rows written in one step: every record's row builder is wrapped for that step.
std::atomic<int64_t> gRows{0};
ZandcRowBuilder gBuilders[16];
template <int Slot>
int32_t countingBuilder(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const int32_t n = gBuilders[Slot](rows, core, step);
  gRows.fetch_add(n, std::memory_order_relaxed);
  return n;
}
const ZandcRowBuilder kWrappers[16] = {countingBuilder<0>,  countingBuilder<1>,  countingBuilder<2>,  countingBuilder<3>,
                                       countingBuilder<4>,  countingBuilder<5>,  countingBuilder<6>,  countingBuilder<7>,
                                       countingBuilder<8>,  countingBuilder<9>,  countingBuilder<10>, countingBuilder<11>,
                                       countingBuilder<12>, countingBuilder<13>, countingBuilder<14>, countingBuilder<15>};

int64_t rowsOfOneStep(Ky::KyUniverse* u) {
  int used = 0;
  for (Ky::KyConstraint* c : u->getConstraints()) {
    ZandBaseConstraint* r = c->getZanConstraint();
    int k = 0;
    while (k < used && gBuilders[k] != r->rowBuilder) ++k;
    if (k == used && used < 16) gBuilders[used++] = r->rowBuilder;
    if (k < 16) r->rowBuilder = kWrappers[k];
  }
  gRows = 0;
  stepUniverse(u);
  for (Ky::KyConstraint* c : u->getConstraints()) {
    ZandBaseConstraint* r = c->getZanConstraint();
    for (int k = 0; k < used; ++k)
      if (r->rowBuilder == kWrappers[k]) r->rowBuilder = gBuilders[k];
  }
  return gRows.load();
}

// Steps a warmed scene under the counting hooks.
double allocationsOfSteps(Ky::KyUniverse* u, int steps) {
  KyBench::TableCallCount table;
  KyTest::HeapCounter heap;
  for (int i = 0; i < steps; ++i) stepUniverse(u);
  return static_cast<double>(heap.stop() + table.stop());
}

double secondsOfStep(Ky::KyUniverse* u) {
  const auto t0 = Clock::now();
  stepUniverse(u);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The generic pendulums against the ball and socket, interleaved step by step.
void BM_GenericAgainstBallAndSocket(benchmark::State& state) {
  Ky::KyFrame::instance()->setTimeStep(kH);
  Ky::KyUniverse* generic = build(kGeneric);
  Ky::KyUniverse* ball = build(kBallAndSocket);
  for (int i = 0; i < 30; ++i) stepUniverse(generic), stepUniverse(ball);
  const double allocations = allocationsOfSteps(generic, 10) + allocationsOfSteps(ball, 10);
  double tGeneric = 0.0, tBall = 0.0;
  for (auto _ : state) {
    tGeneric += secondsOfStep(generic);
    tBall += secondsOfStep(ball);
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["generic_us"] = tGeneric / steps * 1e6;
  state.counters["ball_us"] = tBall / steps * 1e6;
  state.counters["generic/ball"] = tBall > 0.0 ? tGeneric / tBall : 0.0;
  state.counters["allocations"] = allocations;
  Ky::KyFrame::release();
}
BENCHMARK(BM_GenericAgainstBallAndSocket)->Unit(benchmark::kMillisecond);

// ns per row of one step of each joint class on 1,000 parts.
void BM_JointStepPerRow(benchmark::State& state) {
  const Scene scene = static_cast<Scene>(state.range(0));
  Ky::KyFrame::instance()->setTimeStep(kH);
  Ky::KyUniverse* u = build(scene);
  for (int i = 0; i < 30; ++i) stepUniverse(u);
  const double allocations = allocationsOfSteps(u, 10);
  const int64_t rows = rowsOfOneStep(u);
  double seconds = 0.0;
  for (auto _ : state) seconds += secondsOfStep(u);
  const double perStep = seconds / static_cast<double>(state.iterations());
  state.SetLabel(kNames[scene]);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["ns_per_row"] = rows > 0 ? perStep * 1e9 / static_cast<double>(rows) : 0.0;
  state.counters["allocations"] = allocations;
  Ky::KyFrame::release();
}
BENCHMARK(BM_JointStepPerRow)->DenseRange(kGeneric, kLinear3)->Unit(benchmark::kMillisecond);

// 500 engaged gear pairs against the same hinged pairs without gears, interleaved: the
// difference per gear row.
void BM_GearPairs(benchmark::State& state) {
  Ky::KyFrame::instance()->setTimeStep(kH);
  Ky::KyUniverse* gears = build(kGearPairs);
  Ky::KyUniverse* hinges = build(kHingedPairs);
  for (int i = 0; i < 30; ++i) stepUniverse(gears), stepUniverse(hinges);
  const double allocations = allocationsOfSteps(gears, 10);
  const int64_t gearRows = rowsOfOneStep(gears) - rowsOfOneStep(hinges);
  int engaged = 0;
  for (Ky::KyConstraint* c : gears->getConstraints())
    if (c->isOfExactClassType(Ky::KyContactGear::getStaticClassType()))
      engaged += static_cast<Ky::KyContactGear*>(c)->getGearsConnected() ? 1 : 0;
  double tGears = 0.0, tHinges = 0.0;
  for (auto _ : state) {
    tGears += secondsOfStep(gears);
    tHinges += secondsOfStep(hinges);
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["engaged"] = engaged;
  state.counters["gear_rows"] = static_cast<double>(gearRows);
  state.counters["gears_us"] = tGears / steps * 1e6;
  state.counters["hinges_us"] = tHinges / steps * 1e6;
  state.counters["ns_per_gear_row"] = gearRows > 0 ? (tGears - tHinges) / steps * 1e9 / static_cast<double>(gearRows) : 0.0;
  state.counters["allocations"] = allocations;
  Ky::KyFrame::release();
}
BENCHMARK(BM_GearPairs)->Unit(benchmark::kMillisecond);

// A load of 100 kg on a chain of `links` 0.1 m links of 1 kg on ball joints, hanging 0.3 rad out
// from a world point, the joints compliant (1e-6) and undamped so that the stiffness has rows to
// raise; with each joint's geometric stiffness on or off.
Ky::KyUniverse* buildChain(int links, bool stiffness) {
  Ky::KyUniverse* u = new Ky::KyUniverse();
  Ky::KyFrame::instance()->addUniverse(u);
  u->setAutoSleep(false);
  u->setGravity(0.0, 0.0, -9.81);
  Ky::KySolverParameters* p = u->getSolverParameters(0);
  p->setConstraintLinearCompliance(1e-6);
  p->setConstraintLinearDamping(0.0);
  const double dx = 0.1 * std::sin(0.3), dz = -0.1 * std::cos(0.3);
  Ky::KyPart* above = nullptr;
  for (int k = 0; k <= links; ++k) {
    const double along = k == links ? k : k + 0.5;
    Ky::KyPart* part = addPart(u, along * dx, 0.0, along * dz);
    if (k == links) {
      const double ball[3][3] = {{0.4, 0, 0}, {0, 0.4, 0}, {0, 0, 0.4}};
      part->setMassAndInertia(100.0, ball);
    }
    const double at[3] = {k * dx, 0.0, k * dz};
    Ky::KyConstraint* joint = new Ky::KyBallAndSocket(part, above, at, nullptr);
    u->addConstraint(joint);
    joint->enableGeometricStiffness(stiffness);
    above = part;
  }
  return u;
}

// The chain's step with the stiffness on and off, interleaved: what the stiffness costs per link.
void BM_ChainGeometricStiffness(benchmark::State& state) {
  const int links = static_cast<int>(state.range(0));
  Ky::KyFrame::instance()->setTimeStep(kH);
  Ky::KyUniverse* on = buildChain(links, true);
  Ky::KyUniverse* off = buildChain(links, false);
  for (int i = 0; i < 30; ++i) stepUniverse(on), stepUniverse(off);
  const double allocations = allocationsOfSteps(on, 10);
  double tOn = 0.0, tOff = 0.0;
  for (auto _ : state) {
    tOn += secondsOfStep(on);
    tOff += secondsOfStep(off);
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["on_us"] = tOn / steps * 1e6;
  state.counters["off_us"] = tOff / steps * 1e6;
  state.counters["ns_per_link"] = (tOn - tOff) / steps * 1e9 / links;
  state.counters["allocations"] = allocations;
  Ky::KyFrame::release();
}
BENCHMARK(BM_ChainGeometricStiffness)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
