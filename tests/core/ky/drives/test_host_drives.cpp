// Drives as a host builds them, through the public headers only, under each solver at 1/60 and
// 1/240 s: geared wheels and a gear chain driven by a motor or a moving lock, a car steered round a
// circle or straight, these scenes, a differential, a pulley line and locked joints rolled back
// mid-run, and loads asleep on lines the host winds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/undamped_body.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"
#include "../fixtures/host_solvers.h"

namespace hostdrives {
namespace {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

using Solver = KyTest::HostSolver;
using KyTest::name;
constexpr const auto& kSolvers = KyTest::kHostSolvers;
constexpr const auto& kSteps = KyTest::kHostSteps;

Ky::KyUniverse* startUniverse(Solver solver, double h, double weight) {
  return KyTest::startHostUniverse(solver, h, weight, kG);
}

Ky::KyPart* addPart(Ky::KyUniverse* universe, double m, const double (&inertia)[3], const Vec& at) {
  const double upright[4] = {1.0, 0.0, 0.0, 0.0};
  return KyTest::addTurnedAwakeBody(universe, m, inertia, at, upright);
}

std::vector<double> record(const std::vector<Ky::KyPart*>& parts) {
  std::vector<double> out;
  for (Ky::KyPart* b : parts) {
    const Vec x = b->getPosition(), v = b->getLinearVelocity(), w = b->getAngularVelocity();
    for (double d : {x.x, x.y, x.z, v.x, v.y, v.z, w.x, w.y, w.z}) out.push_back(d);
  }
  return out;
}

// ---- Geared wheels

// Wheels of radius 0.2 hinged to the world about z in a row, each pair meshed by a gear of its
// ratio: w[i] + r[i] w[i+1] = 0. The first is driven by its hinge's motor at `speed`, the last
// braked by its own at up to `brake` N m (a slipping brake: the load's torque is known).
struct GearTrain {
  GearTrain(Solver solver, double h, double m, const std::vector<double>& ratios, double speed, double brake) {
    universe = startUniverse(solver, h, m * kG);
    const double I = 0.5 * m * 0.04;
    const double z[3] = {0, 0, 1};
    for (size_t i = 0; i <= ratios.size(); ++i) {
      const double at[3] = {0.5 * i, 0, 0};
      const double inertia[3] = {0.5 * I, 0.5 * I, I};
      wheels.push_back(addPart(universe, m, inertia, Vec(at[0], at[1], at[2])));
      auto* hinge = new Ky::KyHinge(wheels.back(), nullptr, at, z);
      universe->addConstraint(hinge);
      hinges.emplace_back(hinge);
    }
    for (size_t i = 0; i < ratios.size(); ++i) {
      auto* gear = new Ky::KyGearRatio(wheels[i], wheels[i + 1], ratios[i], z);
      universe->addConstraint(gear);
      gears.emplace_back(gear);
    }
    const int a = Ky::KyHinge::kAngularCoordinate;
    hinges.front()->setControl(a, Ky::KyConstraint::kControlMotorized);
    hinges.front()->setMotorParameters(a, speed, 1e5, 0.0);
    hinges.back()->setControl(a, Ky::KyConstraint::kControlMotorized);
    hinges.back()->setMotorParameters(a, 0.0, brake, 0.0);
  }
  ~GearTrain() {
    for (auto& g : gears) universe->removeConstraint(g.get());
    for (auto& j : hinges) universe->removeConstraint(j.get());
    Ky::KyFrame::release();
  }
  Ky::KyUniverse* universe;
  std::vector<Ky::KyPart*> wheels;
  std::vector<std::unique_ptr<Ky::KyHinge>> hinges;
  std::vector<std::unique_ptr<Ky::KyGearRatio>> gears;
};


// The speeds keep the ratios and the torques balance by them: the brake on the last wheel slips at
// its bound b, so the driver carries b / (r0 r1 ...), its sign alternating along the train. The
// driver is the first hinge's motor, or its lock moved by a ramped lock velocity, which the
// coordinate follows to the step.
TEST(HostGears, SpeedsKeepTheRatiosAndTorquesBalanceByThemUnderEverySolver) {
  struct Case {
    std::vector<double> ratios;
    bool locked;
  };
  const Case cases[] = {{{2.0}, false}, {{0.5}, true}, {{-3.0}, false}, {{2.0, 0.5}, true}, {{-1.5, 3.0}, false}};
  const int a = Ky::KyHinge::kAngularCoordinate;
  const double speed = 2.0, brake = 5.0;
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 10.0})
        for (const Case& c : cases) {
          SCOPED_TRACE(testing::Message() << name(s) << " 1/" << std::lround(1 / h) << " s, " << m << " kg wheels, "
                                          << c.ratios.size() << " gears from ratio " << c.ratios[0]
                                          << (c.locked ? ", locked driver" : ""));
          GearTrain t(s, h, m, c.ratios, speed, brake);
          Ky::KyHinge* driver = t.hinges.front().get();
          if (c.locked) driver->setControl(a, Ky::KyConstraint::kControlLocked);
          const int n = static_cast<int>(std::lround(1.0 / h));
          double planned = 0.0, lockMiss = 0.0;
          for (int i = 0; i < n; ++i) {
            if (c.locked) {
              const double rate = std::fmin(speed, speed * i * h / 0.2);
              driver->setLockVelocity(a, rate);
              planned += rate * h;
            }
            Ky::KyFrame::instance()->step();
            if (c.locked) lockMiss = std::fmax(lockMiss, std::fabs(driver->getCoordinateCurrentPosition(a) - planned));
          }
          EXPECT_LT(lockMiss, 1e-6);
          double expected = speed, product = 1.0, sign = 1.0;
          for (size_t i = 0; i < t.wheels.size(); ++i) {
            if (i > 0) {
              expected = -expected / c.ratios[i - 1];
              product *= c.ratios[i - 1];
              sign = -sign;
            }
            EXPECT_NEAR(t.wheels[i]->getAngularVelocity().z, expected, 1e-4 * std::fabs(expected)) << "wheel " << i;
          }
          const double held = t.hinges.back()->getCoordinateForce(a);
          EXPECT_NEAR(std::fabs(held), brake, 1e-6 * brake);
          EXPECT_NEAR(driver->getCoordinateForce(a) * product, -sign * held, 1e-4 * brake);
        }
}

// ---- A car on four car wheels

Ky::KyMaterial* grippy(const char* name) {
  auto* m = new Ky::KyMaterial();
  m->setName(name);
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 1.0);
  return m;
}

// A 1.2 t car, wheelbase 2.6 m and track 1.6 m, on cylinder wheels of radius 0.3 and 20 kg on
// sprung suspensions, heading +x on a plane. Its rear wheels' motors drive it at `speed`; its front
// wheels steer left by Ackermann to a circle of radius R about the rear axle's middle (R 0: straight).
struct Car {
  static constexpr double kBase = 2.6, kHalfTrack = 0.8, kR = 0.3;
  Car(Solver solver, double h, double chassisMass, double R, double speed) {
    universe = startUniverse(solver, h, chassisMass * kG);
    Ky::KyMaterial* road = grippy("road");
    KyTest::addGround(universe, road);
    const double inertia[3] = {chassisMass * 0.4, chassisMass * 1.5, chassisMass * 1.7};
    chassis = addPart(universe, chassisMass, inertia, Vec(0, 0, 0.6));
    chassis->setLinearVelocity(Vec(speed, 0, 0));
    Ky::KyTransform across;  // the cylinder's axis along the wheel part's y
    const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    across.set(turn);
    const double up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
    const double k = chassisMass * kG / 4 / 0.05;  // sags 5 cm
    for (double x : {kBase / 2, -kBase / 2})
      for (double y : {-kHalfTrack, kHalfTrack}) {
        const double spin = 0.5 * 20.0 * kR * kR;
        const double wi[3] = {0.6 * spin, spin, 0.6 * spin};
        Ky::KyPart* w = addPart(universe, 20.0, wi, Vec(x, y, kR));
        auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(kR, 0.2));
        g->setTransformRelative(across);
        g->setMaterial(grippy("tyre"));
        w->addCollisionGeometry(g);
        w->setLinearVelocity(Vec(speed, 0, 0));
        w->setAngularVelocity(Vec(0, speed / kR, 0));
        const double at[3] = {x, y, kR};
        auto* joint = new Ky::KyCarWheel(chassis, w, at, up, axis);
        joint->setSuspensionParams(k, 2.0 * std::sqrt(k * chassisMass / 4), 0.0);
        joint->setPowerSteeringParameters(1.0, 0.0, 1e9, 0.0, 1e6);
        double angle = 0.0;
        if (x > 0 && R > 0) angle = -std::atan(kBase / (R - y));  // a positive angle steers right
        joint->setPowerSteeringDesiredAngle(angle);
        if (x < 0) {
          joint->setControl(Ky::KyCarWheel::kWheelCoordinate, Ky::KyConstraint::kControlMotorized);
          // A positive spin drives backwards; the inner wheel turns slower.
          const double radius = R > 0 ? R - y : 1.0;
          joint->setMotorParameters(Ky::KyCarWheel::kWheelCoordinate, -speed / kR * (R > 0 ? radius / R : 1.0), 2000.0, 0.0);
        }
        universe->addConstraint(joint);
        wheels.push_back(w);
        joints.emplace_back(joint);
      }
  }
  ~Car() {
    for (auto& j : joints) universe->removeConstraint(j.get());
    Ky::KyFrame::release();
  }
  // The rear axle's middle, in the world.
  Vec rearAxle() const {
    const double* f = chassis->getTransform().data();
    const Vec p = chassis->getPosition();
    return Vec(p.x - kBase / 2 * f[0], p.y - kBase / 2 * f[1], 0.0);
  }
  std::vector<Ky::KyPart*> parts() const {
    std::vector<Ky::KyPart*> out{chassis};
    out.insert(out.end(), wheels.begin(), wheels.end());
    return out;
  }
  Ky::KyUniverse* universe;
  Ky::KyPart* chassis;
  std::vector<Ky::KyPart*> wheels;
  std::vector<std::unique_ptr<Ky::KyCarWheel>> joints;
};

// The circle through three points: its radius.
double circleRadius(const Vec& a, const Vec& b, const Vec& c) {
  const double ab = std::hypot(a.x - b.x, a.y - b.y), bc = std::hypot(b.x - c.x, b.y - c.y),
               ca = std::hypot(c.x - a.x, c.y - a.y);
  const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  return ab * bc * ca / (2.0 * std::fabs(cross));
}

// Steered by Ackermann to a circle of radius R about the rear axle's middle, the rear axle runs an
// eighth of a turn on that circle, every wheel on the road every step; steered straight, the car keeps
// its line.
TEST(HostCar, SteeredToACircleDrivesItsRadiusAndStraightKeepsItsLineUnderEverySolver) {
  struct Case {
    double R;  // 0: straight
    double mass;
  };
  const Case cases[] = {{0.0, 1200.0}, {8.0, 1200.0}, {8.0, 600.0}, {20.0, 4000.0}};
  const double speed = 3.0;
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << name(s) << " 1/" << std::lround(1 / h) << " s, " << c.mass << " kg, R "
                                        << c.R);
        Car car(s, h, c.mass, c.R, speed);
        const double seconds = c.R > 0 ? 0.25 * M_PI * c.R / speed : 3.0;
        const int n = static_cast<int>(std::lround(seconds / h));
        std::vector<Vec> track;
        int lost = 0;
        for (int i = 1; i <= n; ++i) {
          Ky::KyFrame::instance()->step();
          for (Ky::KyPart* w : car.wheels) lost += w->getContactCount() == 0;
          if (i == n / 3 || i == 2 * n / 3 || i == n) track.push_back(car.rearAxle());
        }
        EXPECT_EQ(lost, 0);
        const Vec v = car.chassis->getLinearVelocity();
        EXPECT_NEAR(std::hypot(v.x, v.y), speed, 0.05 * speed);
        if (c.R > 0) {
          EXPECT_NEAR(circleRadius(track[0], track[1], track[2]), c.R, 0.01 * c.R);
          // The iterative solver's compliance lets the steering lock give a few tenths of a milliradian.
          EXPECT_NEAR(car.joints[0]->getPowerSteeringCurrentAngle(), -std::atan(Car::kBase / (c.R + Car::kHalfTrack)),
                      s == Solver::kIterative ? 1e-3 : 1e-4);
        } else {
          EXPECT_LT(std::fabs(car.chassis->getPosition().y), 5e-3);
          EXPECT_NEAR(car.chassis->getPosition().x, speed * seconds, 0.05);
        }
      }
}


// On the iterative solver's chain settings (W the body's weight) a car keeps its line at 1/60 s
// while its body weighs up to about a hundred times a wheel: over 18 m a 2 t body on 20 kg wheels
// strays 3 mm, an 8 t one yaws off by tenths of a metre (the sweeps leave a steady yaw that builds).
// The direct and hybrid solvers keep it on its line whatever it weighs.
TEST(HostCar, OnTheIterativeSolverAHeavyBodyYawsOffItsLine) {
  const double speed = 3.0, seconds = 6.0, h = 1.0 / 60;
  const auto stray = [&](Solver s, double mass) {
    Car car(s, h, mass, 0.0, speed);
    for (int i = 0; i < static_cast<int>(std::lround(seconds / h)); ++i) Ky::KyFrame::instance()->step();
    return std::fabs(car.chassis->getPosition().y);
  };
  EXPECT_LT(stray(Solver::kIterative, 2000.0), 0.01);
  EXPECT_GT(stray(Solver::kIterative, 8000.0), 0.1);
  for (Solver s : {Solver::kDirect, Solver::kHybrid}) EXPECT_LT(stray(s, 8000.0), 1e-3) << name(s);
}

// ---- Rollback

// Steps from `from` to `to`, the host's inputs given by `input(i)` before step i, and records
// every part after each step.
template <class Input>
std::vector<double> run(const std::vector<Ky::KyPart*>& parts, int from, int to, Input input) {
  std::vector<double> out;
  for (int i = from; i < to; ++i) {
    input(i);
    Ky::KyFrame::instance()->step();
    const std::vector<double> r = record(parts);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Saved at `saveAt`, run 60 steps, restored and run again three times: each replay gives the
// first run's bits and the restore reports success.
template <class Input>
void expectReplays(Ky::KyUniverse* u, const std::vector<Ky::KyPart*>& parts, int saveAt, Input input) {
  run(parts, 0, saveAt, input);
  std::unique_ptr<Ky::KyUniverseState> state(u->createState());
  const std::vector<double> first = run(parts, saveAt, saveAt + 60, input);
  for (int replay = 1; replay <= 3; ++replay) {
    ASSERT_TRUE(u->restoreState(state.get()));
    const std::vector<double> again = run(parts, saveAt, saveAt + 60, input);
    ASSERT_EQ(again.size(), first.size());
    double largest = 0.0;
    for (size_t i = 0; i < first.size(); ++i) largest = std::fmax(largest, std::fabs(first[i] - again[i]));
    EXPECT_EQ(std::memcmp(first.data(), again.data(), first.size() * sizeof(double)), 0)
        << "replay " << replay << ": largest difference " << largest;
  }
}

// The host changes a drive once after the save (a gear shifted, a differential target set, the
// steering turned, a lock set moving) and again at the same step of each replay: what it changed
// goes back with the restore, as a joint's motor and lock targets do. Before the differential kept
// its running positions, a positional differential replayed up to 25 rad/s off its first run, and
// a gear replayed its shifted ratio from the restore on, and a pulley line the speed set after the
// save (0.6 m/s off). A parked car saved asleep and woken by its
// motors replayed up to 0.3 m/s off: its recreated contacts solved the waking step with a blank
// material, which a sleeping pair's response does not fill.
TEST(HostRollback, DrivesChangedMidRunReplayBitForBitUnderEverySolver) {
  const int a = Ky::KyHinge::kAngularCoordinate;
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (int saveAt : {7, 40}) {
        SCOPED_TRACE(testing::Message() << name(s) << " 1/" << std::lround(1 / h) << " s, saved at step " << saveAt);
        for (Ky::KyGearRatio::UpdateMode mode : {Ky::KyGearRatio::kVelocityOnly, Ky::KyGearRatio::kPositionRelaxation}) {
          SCOPED_TRACE(testing::Message() << "gear chain, mode " << mode);
          GearTrain t(s, h, 1.0, {2.0, -0.5}, 2.0, 5.0);
          for (auto& g : t.gears) g->setUpdateMode(mode);
          expectReplays(t.universe, t.wheels, saveAt, [&](int i) {
            if (i == saveAt + 10) t.hinges.front()->setMotorDesiredVelocity(a, -1.0);
            if (i == saveAt + 20) t.gears.front()->setGearRatio(3.0);
            if (i == saveAt + 30) t.gears.back()->setDifferential(0.5);
          });
        }
        for (bool positional : {false, true}) {
          SCOPED_TRACE(positional ? "positional differential" : "differential");
          // The input driven, one axle braked, one free.
          GearTrain t(s, h, 1.0, {2.0, 2.0}, 2.0, 5.0);
          for (auto& g : t.gears) t.universe->removeConstraint(g.get());
          t.gears.clear();
          const double z[3] = {0, 0, 1};
          Ky::KyDifferential diff(t.wheels[0], t.wheels[1], t.wheels[2], nullptr, nullptr, nullptr, z, z, z);
          diff.setGearRatios(1.0, -0.5, -0.5);
          diff.setPositional(positional);
          t.universe->addConstraint(&diff);
          expectReplays(t.universe, t.wheels, saveAt, [&](int i) {
            if (i == saveAt + 20) diff.setGearRatios(1.0, -0.4, -0.6);
          });
          t.universe->removeConstraint(&diff);
        }
        {
          SCOPED_TRACE("car");
          Car car(s, h, 1200.0, 8.0, 3.0);
          expectReplays(car.universe, car.parts(), saveAt, [&](int i) {
            if (i == saveAt + 10)
              for (int k = 0; k < 2; ++k) car.joints[static_cast<size_t>(k)]->setPowerSteeringDesiredAngle(0.2);
          });
        }
        {
          // Parked: the car falls asleep on its wheels, is saved asleep, and its rear motors wake it.
          SCOPED_TRACE("parked car");
          Car car(s, h, 1200.0, 0.0, 0.0);
          for (Ky::KyPart* p : car.parts()) p->setAutoSleepThreshold(0.01, 0.1, 0.01, 0.1, 10);
          for (int i = 0; i < 600 && car.chassis->isDynamicsAwake(); ++i) Ky::KyFrame::instance()->step();
          ASSERT_FALSE(car.chassis->isDynamicsAwake());
          expectReplays(car.universe, car.parts(), 0, [&](int i) {
            if (i == saveAt / 4 + 1)
              for (size_t k = 2; k < 4; ++k) car.joints[k]->setMotorDesiredVelocity(Ky::KyCarWheel::kWheelCoordinate, -3.0);
          });
        }
        {
          // A 100 kg load on a pulley line whose speed the host sets after the save.
          SCOPED_TRACE("pulley line");
          Ky::KyUniverse* u = startUniverse(s, h, 100.0 * kG);
          const double inertia[3] = {10, 10, 10};
          Ky::KyPart* tip = addPart(u, 100.0, inertia, Vec(0, 0, 0));
          tip->setControl(Ky::KyPart::kStatic);
          Ky::KyPart* load = addPart(u, 100.0, inertia, Vec(0, 0, -5));
          const double top[3] = {0, 0, 0}, bottom[3] = {0, 0, -5}, y[3] = {0, 1, 0}, x[3] = {1, 0, 0};
          Ky::KyDoubleWinch line(tip, load, 1e-4, 1e-4, top, bottom, y, y, x, x);
          u->addConstraint(&line);
          expectReplays(u, {load}, saveAt, [&](int i) {
            if (i == saveAt + 10) line.setLineLengthVelocity(0.5);
          });
          u->removeConstraint(&line);
          Ky::KyFrame::release();
        }
        {
          SCOPED_TRACE("locks");
          // A 3 kg arm on a locked hinge about y and a 10 kg block on a locked vertical slide.
          Ky::KyUniverse* u = startUniverse(s, h, 10.0 * kG);
          const double inertia[3] = {1.0, 1.0, 1.0};
          Ky::KyPart* arm = addPart(u, 3.0, inertia, Vec(0.5, 0, 0));
          Ky::KyPart* block = addPart(u, 10.0, inertia, Vec(3, 0, 0));
          const double o[3] = {0, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1}, at[3] = {3, 0, 0};
          Ky::KyHinge hinge(arm, nullptr, o, y);
          Ky::KyPrismatic slide(block, nullptr, at, z);
          u->addConstraint(&hinge);
          u->addConstraint(&slide);
          hinge.setControl(a, Ky::KyConstraint::kControlLocked);
          slide.setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlLocked);
          expectReplays(u, {arm, block}, saveAt, [&](int i) {
            if (i == saveAt + 10) hinge.setLockVelocity(a, 0.5);
            if (i == saveAt + 20) slide.setLockVelocity(Ky::KyPrismatic::kLinearCoordinate, 0.3);
          });
          u->removeConstraint(&hinge);
          u->removeConstraint(&slide);
          Ky::KyFrame::release();
        }
      }
}


// A pinion of radius 0.05 driven meshed with a braked gear of radius 0.4, saved after 7 steps:
// each replay gives the first run's bits, however far the pinion turned (a quarter turn to a turn
// and a quarter) in the 60 steps before the restore.
// Before the state kept the turns the gears are tracked at, a pinion that had turned more than
// half a turn since the save was counted a whole turn off after the restore, 2 pi r0 of teeth:
// the tooth row snapped the gears by it (a mate turning at -0.6 rad/s kicked to -8.5 by a 95 N
// tooth force), and the replays ran up to 7.9 off at 1/60 s, 31 at 1/240 s.
TEST(HostRollback, AMeshedPairReplaysBitForBitWhateverItsPinionTurnedSinceTheSave) {
  const int a = Ky::KyHinge::kAngularCoordinate;
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (double m : {0.2, 5.0})
        for (double turns : {0.25, 0.75, 1.25}) {
          SCOPED_TRACE(testing::Message() << name(s) << " 1/" << std::lround(1 / h) << " s, " << m << " kg, " << turns
                                          << " turns");
          const double w = 2.0 * M_PI * turns / (60 * h);
          Ky::KyUniverse* u = startUniverse(s, h, m * kG);
          u->setGravity(0.0, 0.0, 0.0);
          const double r0 = 0.05, r1 = 0.4;
          const double i0[3] = {0.5 * m * r0 * r0, 0.5 * m * r0 * r0, 0.5 * m * r0 * r0};
          const double i1[3] = {0.5 * m * r1 * r1, 0.5 * m * r1 * r1, 0.5 * m * r1 * r1};
          Ky::KyPart* pinion = addPart(u, m, i0, Vec(0, 0, 0));
          Ky::KyPart* mate = addPart(u, m, i1, Vec(r0 + r1, 0, 0));
          const double z[3] = {0, 0, 1}, at0[3] = {0, 0, 0}, at1[3] = {r0 + r1, 0, 0};
          Ky::KyHinge drive(pinion, nullptr, at0, z), held(mate, nullptr, at1, z);
          Ky::KyContactGear gear(pinion, mate, r0, r1, 0, 0, 1, 0, 0, 1);
          if (s == Solver::kIterative) gear.setContactTolerance(1e-4);
          for (Ky::KyConstraint* c : {static_cast<Ky::KyConstraint*>(&drive), static_cast<Ky::KyConstraint*>(&held),
                                      static_cast<Ky::KyConstraint*>(&gear)})
            u->addConstraint(c);
          drive.setMotorParameters(a, w, 1e4 * m, 0.0);
          drive.setControl(a, Ky::KyConstraint::kControlMotorized);
          held.setMotorParameters(a, 0.0, 0.5 * m, 0.0);
          held.setControl(a, Ky::KyConstraint::kControlMotorized);
          expectReplays(u, {pinion, mate}, 7, [](int) {});
          u->removeConstraint(&gear);
          u->removeConstraint(&held);
          u->removeConstraint(&drive);
          Ky::KyFrame::release();
        }
}

// A 100 kg load on a cable from a fixed point and another on a winch from a drum locked to the
// world, both paying out; after the save the host changes how they wind (the cable's speed, the
// winch's ratio and mode) and again at the same step of each replay: the restore takes those
// changes back, and each replay gives the first run's bits. Before the states kept the cable's
// speed and the winch's ratio and mode, the replays ran on with those set after the save, up to
// 23 (1/60 s) and 100 (1/240 s) off their first runs.
TEST(HostRollback, LinesWoundOtherwiseAfterTheSaveReplayBitForBitUnderEverySolver) {
  struct Cable : Ky::KySumDistance {
    Cable(Ky::KyPart* a, Ky::KyPart* b) : Ky::KySumDistance(0.0, a, b, nullptr) { _setLineCount(1, 0.0); }
  };
  for (Solver s : kSolvers)
    for (double h : kSteps) {
      SCOPED_TRACE(testing::Message() << name(s) << " 1/" << std::lround(1 / h) << " s");
      Ky::KyUniverse* u = startUniverse(s, h, 100.0 * kG);
      const double inertia[3] = {10, 10, 10};
      Ky::KyPart* top = addPart(u, 100.0, inertia, Vec(0, 0, 0));
      top->setControl(Ky::KyPart::kStatic);
      Ky::KyPart* hung = addPart(u, 100.0, inertia, Vec(0, 0, -3));
      Ky::KyPart* drum = addPart(u, 100.0, inertia, Vec(5, 0, 0));
      Ky::KyPart* load = addPart(u, 100.0, inertia, Vec(5, 0, -3));
      Cable cable(top, hung);
      cable.setDistance(cable.getCurrentDistance());
      cable.setDistanceVelocity(0.2);
      const double at[3] = {5, 0, 0}, y[3] = {0, 1, 0};
      Ky::KyHinge hinge(drum, nullptr, at, y);
      Ky::KyWinch winch(drum, nullptr, load, 0.5, 0, 1, 0, nullptr);
      for (Ky::KyConstraint* c : {static_cast<Ky::KyConstraint*>(&cable), static_cast<Ky::KyConstraint*>(&hinge),
                                  static_cast<Ky::KyConstraint*>(&winch)})
        u->addConstraint(c);
      hinge.setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
      winch.setDifferential(0.4);
      expectReplays(u, {hung, load}, 7, [&](int i) {
        if (i == 17) cable.setDistanceVelocity(-0.3);
        if (i == 27) winch.setWinchJointRatio(0.25);
        if (i == 37) winch.setPositional(false);
      });
      for (Ky::KyConstraint* c : {static_cast<Ky::KyConstraint*>(&winch), static_cast<Ky::KyConstraint*>(&hinge),
                                  static_cast<Ky::KyConstraint*>(&cable)})
        u->removeConstraint(c);
      Ky::KyFrame::release();
    }
}

// ---- Lines

// A load asleep on a line wakes and follows it when the host winds it: a pulley line paid out or
// reeled in at a set speed, a winch wound by its differential, or its drum turned by its lock's
// velocity. Each moves the load by the line's travel, 0.5 m in a second. Before the lines woke
// what they carry, the load hung still on a line paid out or reeled in by its speed (or paid out
// by a winch's differential), then dropped or was snatched up by the whole travel, at up to
// 5 m/s, when anything woke it.
TEST(HostLines, ALoadAsleepOnALineFollowsItWhenTheHostWindsIt) {
  enum Drive { kPulleyLine, kWinchDifferential, kDrumLock };
  for (Solver s : kSolvers)
    for (double h : kSteps)
      for (double m : {10.0, 1000.0})
        for (Drive drive : {kPulleyLine, kWinchDifferential, kDrumLock})
          for (double sign : {1.0, -1.0}) {  // paying out, reeling in
            SCOPED_TRACE(testing::Message() << name(s) << " 1/" << std::lround(1 / h) << " s, " << m << " kg, drive "
                                            << drive << (sign > 0 ? ", paying out" : ", reeling in"));
            Ky::KyUniverse* u = startUniverse(s, h, m * kG);
            const double inertia[3] = {0.1 * m, 0.1 * m, 0.1 * m};
            Ky::KyPart* tip = addPart(u, m, inertia, Vec(0, 0, 0));
            Ky::KyPart* load = addPart(u, m, inertia, Vec(0, 0, -5));
            const double top[3] = {0, 0, 0}, bottom[3] = {0, 0, -5}, y[3] = {0, 1, 0}, x[3] = {1, 0, 0};
            std::unique_ptr<Ky::KyConstraint> line;
            std::unique_ptr<Ky::KyHinge> hinge;
            if (drive == kPulleyLine) {
              tip->setControl(Ky::KyPart::kStatic);
              line.reset(new Ky::KyDoubleWinch(tip, load, 1e-4, 1e-4, top, bottom, y, y, x, x));
            } else {
              // A drum of radius 0.5 on a locked hinge; the winch's positive differential pays out.
              hinge.reset(new Ky::KyHinge(tip, nullptr, top, y));
              u->addConstraint(hinge.get());
              hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
              line.reset(new Ky::KyWinch(tip, nullptr, load, 0.5, 0, 1, 0, nullptr));
            }
            u->addConstraint(line.get());
            for (Ky::KyPart* p : {tip, load}) p->setAutoSleepThreshold(0.01, 0.1, 0.01, 0.1, 10);
            for (int i = 0; i < 300 && load->isDynamicsAwake(); ++i) Ky::KyFrame::instance()->step();
            ASSERT_FALSE(load->isDynamicsAwake());
            const double z0 = load->getPosition().z;
            if (drive == kPulleyLine) static_cast<Ky::KyDoubleWinch*>(line.get())->setLineLengthVelocity(0.5 * sign);
            if (drive == kWinchDifferential) static_cast<Ky::KyWinch*>(line.get())->setDifferential(1.0 * sign);
            // The drum's lock turning positively winds the line in.
            if (drive == kDrumLock) hinge->setLockVelocity(Ky::KyHinge::kAngularCoordinate, -1.0 * sign);
            const int n = static_cast<int>(std::lround(1.0 / h));
            for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
            EXPECT_NEAR(load->getPosition().z - z0, -0.5 * sign, s == Solver::kIterative ? 2e-3 : 1e-4);
            u->removeConstraint(line.get());
            if (hinge) u->removeConstraint(hinge.get());
            Ky::KyFrame::release();
          }
}

}  // namespace
}  // namespace hostdrives
