// A host's day with a forklift: a chassis on four cylinder wheels held by wheel constraints, the
// front pair steered by locked angles, the rear pair driven through an open differential by an
// engine shaft on a motorised hinge, a fork carriage on a locked prismatic with limits and a
// pallet riding the fork by friction, on a plane, a height field or a triangle mesh. The host
// changes the step, the solver, the thread count, saves and restores, parks and wakes it, and
// upsets a wheel before driving off.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "../fixtures/cell_mesh.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/part_trajectory.h"
#include "KySlopedGround.h"
#include "Ky/Ky.h"

namespace hostday {
namespace {

using Vec = Ky::KyPart::Vector3;
enum class Ground { kPlane, kHeightField, kMesh };
const char* name(Ground g) { return g == Ground::kPlane ? "plane" : (g == Ground::kHeightField ? "height field" : "mesh"); }

struct Forklift {
  static constexpr double kR = 0.3, kG = 9.81, kMass = 800.0, kWheel = 20.0, kFork = 40.0, kPallet = 30.0;
  static constexpr double kForkZ = 0.3;

  Forklift(KyTest::HostSolver s, double h, Ground ground, int threads = 1, double palletMass = kPallet) {
    u = KyTest::startHostUniverse(s, h, kMass * kG, kG);
    Ky::KyFrame::instance()->setMaxThreadCount(threads);
    road = KyTest::roadMaterial(1.0);
    if (ground == Ground::kPlane) KyTest::addGround(u, road.get());
    if (ground == Ground::kHeightField) KyTest::addStaticShape(u, new Ky::KyHeightField(40, 40, 1.0, 1.0, 0.0), road.get());
    if (ground == Ground::kMesh)
      KyTest::addStaticShape(u, KyTest::cellMesh(20, 20, [](int i, int j) { return Vec(2.0 * i - 20, 2.0 * j - 20, 0); }),
                             road.get());
    const double ci[3] = {kMass * 0.2, kMass * 0.4, kMass * 0.5};
    chassis = body(kMass, ci, Vec(0, 0, 0.8));
    chassis->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2.0, 1.2, 0.3), road.get()));
    const double up[3] = {0, 0, 1}, y[3] = {0, 1, 0};
    for (double x : {0.8, -0.8})
      for (double side : {-0.7, 0.7}) {
        const double spin = 0.5 * kWheel * kR * kR, wi[3] = {0.6 * spin, spin, 0.6 * spin};
        Ky::KyPart* w = body(kWheel, wi, Vec(x, side, kR));
        w->addCollisionGeometry(KyTest::wheelCylinder(kR, 0.2, road.get()));
        const double at[3] = {x, side, kR};
        auto* joint = new Ky::KyWheelConstraint(chassis, w, at, up, y);
        u->addConstraint(joint);
        wheels.push_back(w);
        joints.emplace_back(joint);
      }
    const double si[3] = {0.5, 0.5, 0.5};
    shaft = body(5.0, si, Vec(-0.3, 0, 0.8));
    const double shaftAt[3] = {-0.3, 0, 0.8};
    engine = std::make_unique<Ky::KyHinge>(shaft, chassis, shaftAt, y);
    u->addConstraint(engine.get());
    engine->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
    differential.reset(new Ky::KyDifferential(shaft, wheels[2], wheels[3], chassis, chassis, chassis, y, y, y));
    differential->setGearRatios(1.0, 2.0, 2.0);
    u->addConstraint(differential.get());
    const double fi[3] = {5.0, 5.0, 8.0};
    fork = body(kFork, fi, Vec(1.5, 0, kForkZ));
    fork->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.8, 0.8, 0.05), road.get()));
    const double liftAt[3] = {1.5, 0, kForkZ};
    lift = std::make_unique<Ky::KyPrismatic>(fork, chassis, liftAt, up);
    u->addConstraint(lift.get());
    lift->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlLocked);
    lift->setLimitPositions(Ky::KyPrismatic::kLinearCoordinate, -0.2, 1.2);
    lift->setLimitsActive(Ky::KyPrismatic::kLinearCoordinate, true);
    const double pi[3] = {palletMass * 0.05, palletMass * 0.05, palletMass * 0.06};
    pallet = body(palletMass, pi, Vec(1.5, 0, kForkZ + 0.025 + 0.15));
    pallet->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.6, 0.6, 0.3), road.get()));
  }
  ~Forklift() {
    u->removeConstraint(differential.get());
    u->removeConstraint(engine.get());
    u->removeConstraint(lift.get());
    for (auto& j : joints) u->removeConstraint(j.get());
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }
  Forklift(const Forklift&) = delete;
  Forklift& operator=(const Forklift&) = delete;

  void steer(double angle) {
    for (size_t front : {0u, 1u}) joints[front]->setLockPosition(Ky::KyWheelConstraint::kSteeringCoordinate, angle);
  }
  // The engine's speed for the rear wheels' mean spin to be `wheelSpeed` (rad/s), at up to `torque`.
  void drive(double wheelSpeed, double torque = 2000.0) {
    engine->setMotorParameters(Ky::KyHinge::kAngularCoordinate, -4.0 * wheelSpeed, torque, 0.0);
  }
  // Moves the lift's lock towards z at 0.4 m/s: a jump of a rigid lock throws the pallet.
  void raise(double z, double h) {
    const double at = lift->getLockPosition(Ky::KyPrismatic::kLinearCoordinate);
    lift->setLockPosition(Ky::KyPrismatic::kLinearCoordinate, at + std::fmax(-0.4 * h, std::fmin(0.4 * h, z - at)));
  }
  double height() const { return lift->getCoordinateCurrentPosition(Ky::KyPrismatic::kLinearCoordinate); }
  std::vector<Ky::KyPart*> parts() const {
    std::vector<Ky::KyPart*> out{chassis, shaft, fork, pallet};
    out.insert(out.end(), wheels.begin(), wheels.end());
    return out;
  }
  // The pallet's place on the fork, in the fork's frame.
  Vec palletOnFork() const {
    const double* f = fork->getTransform().data();
    const Vec d = pallet->getPosition() - fork->getPosition();
    return Vec(d.x * f[0] + d.y * f[1] + d.z * f[2], d.x * f[4] + d.y * f[5] + d.z * f[6],
               d.x * f[8] + d.y * f[9] + d.z * f[10]);
  }

  Ky::KyUniverse* u;
  Ky::KySmartPtr<Ky::KyMaterial> road;
  Ky::KyPart* chassis;
  Ky::KyPart* shaft;
  Ky::KyPart* fork;
  Ky::KyPart* pallet;
  std::vector<Ky::KyPart*> wheels;
  std::vector<std::unique_ptr<Ky::KyWheelConstraint>> joints;
  std::unique_ptr<Ky::KyHinge> engine;
  std::unique_ptr<Ky::KyDifferential> differential;
  std::unique_ptr<Ky::KyPrismatic> lift;

 private:
  Ky::KyPart* body(double m, const double (&inertia)[3], const Vec& at) {
    return KyTest::addPartAt(u, m, inertia, at);
  }
};

void step(int n) {
  for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
}

using Script = std::function<void(int)>;
std::vector<double> record(const Forklift& f, int from, int n, const Script& script) {
  std::vector<double> out;
  for (int k = from; k < from + n; ++k) {
    script(k);
    step(1);
    for (Ky::KyPart* p : f.parts()) KyTest::appendPartState(p, out);
  }
  return out;
}
// The largest difference of two runs, 0 only when they match bit for bit.
double mismatch(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return HUGE_VAL;
  double most = 0.0;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) most = std::fmax(most, std::fabs(a[i] - b[i]) + 1e-300);
  return most;
}
// The fork's height on the chassis as the bodies stand (the coordinate with limits on reads the
// step's start).
double forkRise(const Forklift& f) {
  return f.fork->getPosition().z - Forklift::kForkZ - (f.chassis->getPosition().z - 0.8);
}
int awake(const Forklift& f) {
  int n = 0;
  for (Ky::KyPart* p : f.parts()) n += p->isDynamicsAwake();
  return n;
}
double energy(const Forklift& f) {
  double e = 0.0;
  for (Ky::KyPart* p : f.parts()) {
    const Vec v = p->getLinearVelocity();
    e += p->getMass() * (0.5 * v.dot(v) + Forklift::kG * p->getPosition().z);
  }
  return e;
}
constexpr Ground kGrounds[] = {Ground::kPlane, Ground::kHeightField, Ground::kMesh};

// Pulled by an engine at its torque limit T from rest, the machine gains speed at 4 T / r over
// the mass it moves (its bodies, the wheels' spin and the engine shaft's, geared 4:1), the pallet
// riding the fork without slipping through the pull and the braking, and parked beforehand
// nothing gains energy; on each ground, solver and step, pallets of 3 to 300 kg.
TEST(HostDay, TheMachinePullsAtTheTorqueClosedFormAndThePalletRidesTheFork) {
  for (Ground g : kGrounds)
    for (KyTest::HostSolver s : KyTest::kHostSolvers)
      for (double h : KyTest::kHostSteps)
        for (double pallet : {3.0, 30.0, 300.0}) {
          SCOPED_TRACE(testing::Message() << name(g) << ", " << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, pallet "
                                          << pallet << " kg");
          Forklift f(s, h, g, 1, pallet);
          f.u->setAutoSleep(false);
          const int sec = static_cast<int>(std::lround(1 / h));
          for (int k = 0; k < sec; ++k) f.raise(0.4, h), step(1);
          f.drive(0.0, 200.0);
          step(2 * sec);  // the lock's last error relaxed
          const double e0 = energy(f);
          double gain = 0.0;
          for (int k = 0; k < 2 * sec; ++k) step(1), gain = std::fmax(gain, energy(f) - e0);
          EXPECT_LT(gain, 1e-6 * e0) << "parked";
          const double spin = 0.5 * Forklift::kWheel * Forklift::kR * Forklift::kR, r2 = Forklift::kR * Forklift::kR;
          const double moved = Forklift::kMass + 4 * Forklift::kWheel + 5.0 + Forklift::kFork + pallet + 4 * spin / r2 + 16 * 0.5 / r2;
          const double a = 2.0, T = a * moved * Forklift::kR / 4;  // well under the friction's g
          const Vec p0 = f.palletOnFork();
          f.drive(30.0, T);
          double slip = 0.0;
          for (int k = 0; k < sec; ++k) step(1), slip = std::fmax(slip, (f.palletOnFork() - p0).norm());
          EXPECT_NEAR(f.chassis->getLinearVelocity().x, a, 2e-3 * a);
          f.drive(0.0, T);
          for (int k = 0; k < 2 * sec; ++k) step(1), slip = std::fmax(slip, (f.palletOnFork() - p0).norm());
          EXPECT_LT(slip, 1e-4);
          EXPECT_NEAR(f.chassis->getLinearVelocity().x, 0.0, 0.02) << "braked";
          // The chain settings let the joints give under the load.
          EXPECT_NEAR(forkRise(f), 0.4, s == KyTest::HostSolver::kIterative ? 5e-4 : 1e-5);
        }
}

// The host's script: lift the fork, pull away, shorten the step, switch the solver, steer with
// yet another step, switch back, straighten up at the first step. Saved before the changes, the
// machine replays bit for bit, on one thread and on four alike, whatever the ground and solver;
// through it the lift held its lock and the pallet stayed where it sat on the fork.
TEST(HostDay, AScriptOfStepSolverAndThreadChangesReplaysBitForBit) {
  for (Ground g : kGrounds)
    for (size_t si = 0; si < 3; ++si) {
      const KyTest::HostSolver s = KyTest::kHostSolvers[si];
      std::vector<double> runs[2];
      for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << name(g) << ", " << KyTest::name(s) << ", " << threads << " threads");
        const double h = 1.0 / 60;
        Forklift f(s, h, g, threads);
        Ky::KyFrame* frame = Ky::KyFrame::instance();
        Ky::KySolverParameters* p = f.u->getSolverParameters(0);
        const Script script = [&](int k) {
          if (k < 200) f.raise(0.8, frame->getTimeStep());
          if (k == 150) f.drive(2.0, 200.0);
          if (k == 220) frame->setTimeStep(1.0 / 240);
          if (k == 300) p->setConstraintSolverByName(KyTest::kHostSolverNames[(si + 1) % 3]);
          if (k == 380) frame->setTimeStep(1.0 / 120), f.steer(0.2);
          if (k == 450) p->setConstraintSolverByName(KyTest::kHostSolverNames[si]);
          if (k == 500) frame->setTimeStep(h), f.steer(0.0), f.drive(0.0, 200.0);
        };
        record(f, 0, 120, script);
        const Vec seat = f.palletOnFork();
        std::unique_ptr<Ky::KyUniverseState> state(f.u->createState());
        runs[threads == 4] = record(f, 120, 500, script);
        EXPECT_NEAR(forkRise(f), 0.8, 1e-4);
        EXPECT_LT((f.palletOnFork() - seat).norm(), 1e-4);
        EXPECT_GT(f.chassis->getPosition().x, 1.5);
        for (double q : runs[threads == 4]) ASSERT_TRUE(std::isfinite(q));
        // The host puts its own settings back (a state holds the bodies and joints, not the frame's
        // step or the solver's name) and leaves the drive and steering as they ended.
        frame->setTimeStep(h);
        p->setConstraintSolverByName(KyTest::kHostSolverNames[si]);
        ASSERT_TRUE(f.u->restoreState(state.get()));
        EXPECT_EQ(mismatch(runs[threads == 4], record(f, 120, 500, script)), 0.0);
      }
      EXPECT_EQ(mismatch(runs[0], runs[1]), 0.0) << name(g) << ", " << KyTest::name(s) << ": four threads against one";
    }
}

// A lift travelling on its lock's velocity stands on the lock at every step whatever the steps it
// is run at, and stops at its upper limit; a boom swung by a motor that stops at its lock ends on
// the lock, never past it, across a change of step.
TEST(HostDay, LocksHoldTheirTargetsWhateverTheStep) {
  const double orders[3][3] = {{1.0 / 60, 1.0 / 60, 1.0 / 60}, {1.0 / 60, 1.0 / 240, 1.0 / 120}, {1.0 / 120, 1.0 / 240, 1.0 / 60}};
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (const auto& steps : orders) {
      SCOPED_TRACE(testing::Message() << KyTest::name(s) << ", steps 1/" << std::lround(1 / steps[0]) << " 1/"
                                      << std::lround(1 / steps[1]) << " 1/" << std::lround(1 / steps[2]) << " s");
      Forklift f(s, steps[0], Ground::kPlane);
      const int L = Ky::KyPrismatic::kLinearCoordinate;
      f.lift->setLockVelocity(L, 0.2);
      double t = 0.0, off = 0.0;
      for (double h : steps) {
        Ky::KyFrame::instance()->setTimeStep(h);
        for (int k = 0, n = static_cast<int>(std::lround(1 / h)); k < n; ++k) {
          step(1);
          t += h;
          off = std::fmax(off, std::fabs(forkRise(f) - 0.2 * t));
        }
      }
      EXPECT_LT(off, 1e-4);
      step(400);
      EXPECT_NEAR(forkRise(f), 1.2, 1e-4) << "at the upper limit";
      EXPECT_NEAR(f.lift->getLockPosition(L), 1.2, 1e-6);

      auto* boom = new Ky::KyPart(100.0);
      const double bi[3][3] = {{3, 0, 0}, {0, 35, 0}, {0, 0, 35}};
      boom->setMassAndInertia(100.0, bi);
      boom->setPosition(1.0, 0, 1.2);
      f.u->addPart(boom);
      const double at[3] = {0, 0, 1.2}, y[3] = {0, 1, 0};
      Ky::KyHinge arm(boom, f.chassis, at, y);
      f.u->addConstraint(&arm);
      const int A = Ky::KyHinge::kAngularCoordinate;
      arm.setControl(A, Ky::KyConstraint::kControlLocked);
      step(1);
      // Negative angles lift the boom's tip.
      arm.setMotorStopAtLock(A, true);
      arm.setLockPosition(A, -0.5);
      arm.setMotorParameters(A, -0.5, 1e5, 0.0);
      arm.setControl(A, Ky::KyConstraint::kControlMotorized);
      double most = 0.0;
      for (double h : {steps[0], steps[1]}) {
        Ky::KyFrame::instance()->setTimeStep(h);
        for (int k = 0, n = static_cast<int>(std::lround(0.6 / h)); k < n; ++k)
          step(1), most = std::fmin(most, arm.recalculateCoordinateCurrentPosition(A));
      }
      Ky::KyFrame::instance()->setTimeStep(steps[2]);
      step(static_cast<int>(std::lround(1 / steps[2])));
      EXPECT_EQ(arm.getControl(A), Ky::KyConstraint::kControlLocked);
      EXPECT_NEAR(arm.recalculateCoordinateCurrentPosition(A), -0.5, 1e-5);
      EXPECT_GT(most, -0.5 - 1e-5) << "past the lock";
      f.u->removeConstraint(&arm);
    }
}

// Parked until it sleeps, the machine wakes to the host's commands and keeps its load: a drive,
// a steering angle and a lift's lock velocity each move it; a lift disabled drops the fork and
// enabled takes it back onto its lock; the pallet taken off and put back rests on the fork; the
// whole machine turned a quarter turn and moved by setTransform stands still, then drives along
// its new heading. Saved asleep, with the lift disabled or with the pallet put back, it replays
// bit for bit.
TEST(HostDay, AParkedMachineWakesToCommandsKeepsItsLoadAndReplays) {
  for (Ground g : kGrounds)
    for (KyTest::HostSolver s : KyTest::kHostSolvers) {
      SCOPED_TRACE(testing::Message() << name(g) << ", " << KyTest::name(s));
      const double h = 1.0 / 60;
      const int L = Ky::KyPrismatic::kLinearCoordinate, S = Ky::KyWheelConstraint::kSteeringCoordinate;
      for (int command = 0; command < 3; ++command) {
        Forklift f(s, h, g);
        f.u->setAutoSleep(true);
        for (int k = 0; k < 120; ++k) f.raise(0.5, h), step(1);
        step(600);
        ASSERT_EQ(awake(f), 0) << "parked";
        if (command == 0) f.drive(2.0, 200.0);
        if (command == 1) f.steer(0.3);
        if (command == 2) f.lift->setLockVelocity(L, 0.1);
        step(60);
        const double moved[3] = {f.chassis->getLinearVelocity().x, f.joints[0]->recalculateCoordinateCurrentPosition(S),
                                 forkRise(f)};
        const double wanted[3] = {0.6, 0.3, 0.6};
        EXPECT_NEAR(moved[command], wanted[command], 1e-4) << "command " << command;
      }
      for (int saved = 0; saved < 3; ++saved) {
        SCOPED_TRACE(saved == 0 ? "saved asleep" : (saved == 1 ? "saved with the lift disabled" : "saved with the pallet put back"));
        Forklift f(s, h, g);
        f.u->setAutoSleep(true);
        for (int k = 0; k < 120; ++k) f.raise(0.5, h), step(1);
        step(600);
        const Vec seat = f.palletOnFork();
        if (saved == 1) {
          f.lift->enable(false);
          step(3);
          EXPECT_LT(forkRise(f), 0.49) << "dropped";
        }
        if (saved == 2) {
          f.u->removePart(f.pallet);
          step(10);
          const Vec at = f.fork->getPosition();
          f.pallet->setPosition(at.x, at.y, at.z + 0.175);
          f.u->addPart(f.pallet);
        }
        std::unique_ptr<Ky::KyUniverseState> state(f.u->createState());
        // Steering and lift ramped: a rigid lock's jump jolts the machine and throws the pallet.
        const Script script = [&](int k) {
          if (k == 0 && !f.lift->isEnabled())
            f.lift->setLockPosition(L, f.lift->recalculateCoordinateCurrentPosition(L)), f.lift->enable(true);
          if (k == 0) f.drive(2.0, 200.0);
          f.raise(0.5, h);
          if (k >= 30 && k < 60) f.steer(0.2 * (k - 29) / 30);
          if (k >= 90 && k < 120) f.steer(0.2 * (119 - k) / 30);
          if (k == 120) f.drive(0.0, 200.0);
        };
        const std::vector<double> first = record(f, 0, 180, script);
        EXPECT_NEAR(forkRise(f), 0.5, 2e-4);
        EXPECT_LT((f.palletOnFork() - seat).norm(), 2e-3);
        ASSERT_TRUE(f.u->restoreState(state.get()));
        EXPECT_EQ(mismatch(first, record(f, 0, 180, script)), 0.0);
        if (saved > 0) continue;
        // A quarter turn about z through the origin, then 2 m along x and 3 m along y, for every
        // part (transforms are row-major with the translation in the last row).
        step(600);
        const double turn[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 2, 3, 0, 1};
        for (Ky::KyPart* p : f.parts()) {
          const double* m = p->getTransform().data();
          double out[16] = {};
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
              for (int k = 0; k < 4; ++k) out[4 * r + c] += m[4 * r + k] * turn[4 * k + c];
          Ky::KyTransform t;
          t.set(out);
          p->setTransform(t);
        }
        const Vec placed = f.chassis->getPosition();
        EXPECT_LT(f.chassis->getTransform().data()[0], 0.5) << "turned";
        step(60);
        EXPECT_LT((f.chassis->getPosition() - placed).norm(), 1e-3);
        EXPECT_NEAR(forkRise(f), 0.5, 1e-4);
        const double* heading = f.chassis->getTransform().data();  // its first row: the chassis' x axis
        const Vec ahead(heading[0], heading[1], heading[2]);
        f.drive(2.0, 200.0);
        step(60);
        const Vec v = f.chassis->getLinearVelocity();
        EXPECT_NEAR(v.dot(ahead), 0.6, 1e-3);
        EXPECT_LT((v - ahead * v.dot(ahead)).norm(), 1e-3);
        EXPECT_LT((f.palletOnFork() - seat).norm(), 2e-3);
      }
    }
}

enum class Upset { kLifted, kRemoved };
enum class Remedy { kNone, kTightTolerance, kSprungWheels };
struct Rolled {
  double speed;    // the chassis' along x
  double spin[2];  // the rear wheels'
};
// The machine at rest for a second, then upset: its front left wheel lifted 1 cm for one step, or
// taken out of the universe for two steps and put back. Half a second later it is driven at
// 0.6 m/s (2 rad/s at the rear wheels) for a second.
Rolled driveAfterUpset(KyTest::HostSolver s, double h, double palletMass, Upset upset, Remedy remedy) {
  Forklift f(s, h, Ground::kPlane, 1, palletMass);
  f.u->setAutoSleep(false);
  if (remedy == Remedy::kTightTolerance) f.u->getSolverParameters(0)->setConstraintStdSolverTolerance(1e-6);
  if (remedy == Remedy::kSprungWheels) {
    // 5 cm of travel under a quarter of the sprung mass, critically damped.
    const double m = Forklift::kMass + Forklift::kFork + 5.0 + palletMass, k = m * Forklift::kG / 4 / 0.05;
    for (auto& j : f.joints)
      j->setLockStiffnessAndDamping(Ky::KyWheelConstraint::kVerticalCoordinate, k, 2.0 * std::sqrt(k * m / 4));
  }
  const int sec = static_cast<int>(std::lround(1 / h));
  step(sec);
  if (upset == Upset::kLifted) {
    const Vec p = f.wheels[0]->getPosition();
    f.wheels[0]->setPosition(p.x, p.y, p.z + 0.01);
    step(1);
  } else {
    f.u->removePart(f.wheels[0]);
    step(2);
    f.u->addPart(f.wheels[0]);
  }
  step(sec / 2);
  f.drive(2.0, 200.0);
  step(sec);
  return {f.chassis->getLinearVelocity().x, {f.wheels[2]->getAngularVelocity().y, f.wheels[3]->getAngularVelocity().y}};
}

// Four rigid wheels on flat ground stand on three: after a small upset the direct and the hybrid
// solvers can leave a rear wheel resting a micrometre into the ground with no load, its push-out
// under the solver's default tolerance, and the open differential sends it all the torque: at
// 1/60 s it spins at 4 rad/s and the machine crawls at 0.012 m/s. A tolerance of 1e-6 or sprung
// wheels drive the machine at 0.6 m/s after either upset, whatever the step and the pallet.
TEST(HostDay, AfterAnUpsetATightToleranceOrSprungWheelsDriveTheMachineAtItsSpeed) {
  for (KyTest::HostSolver s : {KyTest::HostSolver::kDirect, KyTest::HostSolver::kHybrid})
    for (Upset upset : {Upset::kLifted, Upset::kRemoved}) {
      const char* how = upset == Upset::kLifted ? "a wheel lifted" : "a wheel removed";
      for (double h : {1.0 / 60, 1.0 / 120, 1.0 / 240})
        for (double pallet : {3.0, 30.0, 300.0})
          for (Remedy remedy : {Remedy::kTightTolerance, Remedy::kSprungWheels}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << ", " << how << ", 1/" << std::lround(1 / h) << " s, pallet "
                                            << pallet << " kg, " << (remedy == Remedy::kSprungWheels ? "sprung" : "tolerance 1e-6"));
            const Rolled r = driveAfterUpset(s, h, pallet, upset, remedy);
            // Springs leave the chassis pitching a little.
            EXPECT_NEAR(r.speed, 0.6, remedy == Remedy::kSprungWheels ? 3e-3 : 1e-4);
            EXPECT_NEAR(r.spin[0], 2.0, 0.01);
            EXPECT_NEAR(r.spin[1], 2.0, 0.01);
          }
      SCOPED_TRACE(testing::Message() << KyTest::name(s) << ", " << how << ", default tolerance");
      const Rolled stuck = driveAfterUpset(s, 1.0 / 60, Forklift::kPallet, upset, Remedy::kNone);
      EXPECT_LT(stuck.speed, 0.05);
      EXPECT_GT(std::fmax(stuck.spin[0], stuck.spin[1]), 3.5);
    }
}

}  // namespace
}  // namespace hostday
