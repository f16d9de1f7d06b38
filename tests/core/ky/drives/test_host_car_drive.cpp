// A car as a host builds it, through the public headers only: a chassis on four car wheels (or
// four wheel constraints), an engine geared to a drive shaft that turns the rear wheels through a
// differential, the front wheels steered, on a plane, a height field, a triangle mesh and a floor
// of static boxes, flat or sloped, under each solver at 1/60 and 1/240 s, its masses 0.1 to 10
// times a 1.2 t car's. Driven, braked, parked, turned, slowed by a rolling-resistance table,
// winched up a slope and woken from sleep, it moves by the closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/undamped_body.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"
#include "KySlopedGround.h"

namespace hostcardrive {
namespace {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;

enum class Solver { kDirect, kHybrid, kIterative };
const char* name(Solver s) { return s == Solver::kDirect ? "direct" : (s == Solver::kHybrid ? "hybrid" : "iterative"); }
const double kSteps[] = {1.0 / 60, 1.0 / 240};

enum class Ground { kPlane, kField, kMesh, kBoxes, kSplit };
const char* name(Ground g) {
  switch (g) {
    case Ground::kPlane: return "plane";
    case Ground::kField: return "height field";
    case Ground::kMesh: return "mesh";
    case Ground::kBoxes: return "boxes";
    case Ground::kSplit: return "ice on the right";
  }
  return "";
}
const Ground kGrounds[] = {Ground::kPlane, Ground::kField, Ground::kMesh, Ground::kBoxes};

Ky::KyMaterial* material(const char* label, double mu) {
  auto* m = new Ky::KyMaterial();
  m->setName(label);
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
  return m;
}


// A car of chassis mass M (and wheels, engine and shaft scaled with it), wheelbase 2.6 m, track
// 1.6 m, cylinder wheels of r 0.3 on sprung suspensions, heading down the slope (+x when flat) at
// v0 from x = 4. The engine (spin inertia Ie) is geared by `gear` to the drive shaft (Id), which
// drives the rear wheels through an open differential: engine speed = gear x shaft speed = gear x
// the mean of the rear wheels' spins. The front wheels steer by Ackermann to a circle of radius R
// (0: straight) about the rear axle's middle, to the left.
struct CarPlan {
  Solver solver = Solver::kDirect;
  double h = 1.0 / 60;
  Ground ground = Ground::kPlane;
  double theta = 0.0;  // the slope
  double mu = 1.0;
  double scale = 1.0;  // every mass and inertia
  double v0 = 0.0;
  double gear = 3.0;
  double R = 0.0;
  double flywheel = 0.15;        // the engine's spin inertia, at masses x1
  int sweeps = 0;                // the iterative solver's: 0 keeps the chain settings' 50
  bool wheelConstraint = false;  // wheel constraints in place of car wheels
};

struct Car {
  static constexpr double kBase = 2.6, kHalfTrack = 0.8, kR = 0.3, kX0 = 4.0;
  double chassisMass, wheelMass, engineMass, shaftMass;
  double wheelSpin, engineSpin, shaftSpin;  // spin inertias

  explicit Car(const CarPlan& plan) : c(plan) {
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    chassisMass = 1200.0 * c.scale;
    wheelMass = 20.0 * c.scale;
    engineMass = 10.0 * c.scale;
    shaftMass = 5.0 * c.scale;
    wheelSpin = 0.5 * wheelMass * kR * kR;
    engineSpin = c.flywheel * c.scale;
    shaftSpin = 0.05 * c.scale;
    universe = KyTest::startFrameWithUniverse(c.h);
    Ky::KyFrame::instance()->setMaxThreadCount(1);
    universe->setGravity(0.0, 0.0, -kG);
    Ky::KySolverParameters* p = universe->getSolverParameters(0);
    if (c.solver == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
    if (c.solver == Solver::kIterative) KyTest::useChainSettings(p, chassisMass * kG);
    if (c.solver == Solver::kIterative && c.sweeps > 0) p->setConstraintIterativeSolverMaxIteration(c.sweeps);

    slope = KyTest::Slope{c.theta, -2.0, 40.0, c.R > 0 ? 14.0 : 4.0};
    Ky::KyMaterial* road = material("road", c.mu);
    switch (c.ground) {
      case Ground::kPlane: KyTest::addSlopedPlane(universe, slope, road); break;
      case Ground::kField: KyTest::addSlopedHeightField(universe, slope, 0.5, road); break;
      case Ground::kMesh: KyTest::addSlopedMesh(universe, slope, 0.5, road); break;
      case Ground::kBoxes: KyTest::addSlopedBoxes(universe, slope, 1.0, road); break;
      case Ground::kSplit:  // two flat boxes along the road, the right one (y < 0) of ice
        for (double side : {-1.0, 1.0})
          KyTest::addOnSlope(universe, slope, new Ky::KyBox(slope.along(), slope.halfWidth, 1.0),
                             side > 0 ? road : material("ice", 0.0),
                             slope.start() + slope.s() * (0.5 * slope.along()) - slope.n() * 0.5 +
                                 Vec(0.0, 0.5 * side * slope.halfWidth, 0.0));
        break;
    }
    const Vec s = slope.s(), n = slope.n(), y(0, 1, 0);
    double q[4];
    slope.quaternion(q);
    const Vec origin = s * kX0 + n * kR;  // the chassis's reference: between the axles at hub height
    const Vec v = s * c.v0;

    const double chassisInertia[3] = {chassisMass * 0.4, chassisMass * 1.5, chassisMass * 1.7};
    chassis = KyTest::addTurnedAwakeBody(universe, chassisMass, chassisInertia, origin + n * 0.3, q);
    chassis->setLinearVelocity(v);

    Ky::KyTransform across;  // the cylinder's axis along the wheel part's y
    const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    across.set(turn);
    Ky::KyMaterial* tyre = material("tyre", c.mu);
    const double k = chassisMass * kG / 4 / 0.05;  // sags 5 cm
    const double up[3] = {n.x, n.y, n.z}, axis[3] = {0, 1, 0};
    for (double x : {kBase / 2, -kBase / 2})
      for (double side : {-kHalfTrack, kHalfTrack}) {
        const double wi[3] = {0.6 * wheelSpin, wheelSpin, 0.6 * wheelSpin};
        const Vec hub = origin + s * x + y * side;
        Ky::KyPart* w = KyTest::addTurnedAwakeBody(universe, wheelMass, wi, hub, q);
        auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(kR, 0.2));
        g->setTransformRelative(across);
        g->setMaterial(tyre);
        w->addCollisionGeometry(g);
        w->setLinearVelocity(v);
        w->setAngularVelocity(y * (c.v0 / kR));
        const double at[3] = {hub.x, hub.y, hub.z};
        double angle = 0.0;
        if (x > 0 && c.R > 0) angle = -std::atan(kBase / (c.R - side));  // a positive angle steers right
        const double damping = 2.0 * std::sqrt(k * chassisMass / 4);
        // The springs preloaded by the chassis's share of the weight: the car starts at rest on them.
        Ky::KyConstraint* joint = nullptr;
        if (c.wheelConstraint) {
          auto* wc = new Ky::KyWheelConstraint(chassis, w, at, up, axis);
          wc->setLockParameters(Ky::KyWheelConstraint::kVerticalCoordinate, 0.05, std::numeric_limits<double>::max(), k,
                                damping, 0.0);
          wc->setLockPosition(Ky::KyWheelConstraint::kSteeringCoordinate, angle);
          // The tyre's friction along and across it, as a car wheel orients it: left to the contacts'
          // own directions, the rims' scrub in a turn wanders and the car yaws unevenly (R 6 driven
          // to 5.84 or 6.07).
          auto* across = new Ky::KyFrictionDirectionPerpendicularToAxisSub();
          across->setReferenceDirection(Vec(0, 1, 0));
          w->setFrictionDirectionSubscriber(across);
          joint = wc;
        } else {
          auto* cw = new Ky::KyCarWheel(chassis, w, at, up, axis);
          cw->setSuspensionParams(k, damping, 0.05);
          cw->setPowerSteeringParameters(1.0, 0.0, 1e9, 0.0, 1e6 * c.scale);
          cw->setPowerSteeringDesiredAngle(angle);
          joint = cw;
        }
        universe->addConstraint(joint);
        wheels.push_back(w);
        joints.emplace_back(joint);
      }

    // The engine and the drive shaft ride on the chassis, both spinning about its y axis.
    const double ei[3] = {engineSpin, engineSpin, engineSpin}, si[3] = {shaftSpin, shaftSpin, shaftSpin};
    const Vec ep = origin + n * 0.3 + s * 0.5, sp = origin + n * 0.3 - s * 0.5;
    engine = KyTest::addTurnedAwakeBody(universe, engineMass, ei, ep, q);
    shaft = KyTest::addTurnedAwakeBody(universe, shaftMass, si, sp, q);
    for (Ky::KyPart* part : {engine, shaft}) part->setLinearVelocity(v);
    engine->setAngularVelocity(y * (c.gear * c.v0 / kR));
    shaft->setAngularVelocity(y * (c.v0 / kR));
    const double eat[3] = {ep.x, ep.y, ep.z}, sat[3] = {sp.x, sp.y, sp.z};
    engineHinge.reset(new Ky::KyHinge(engine, chassis, eat, axis));
    shaftHinge.reset(new Ky::KyHinge(shaft, chassis, sat, axis));
    universe->addConstraint(engineHinge.get());
    universe->addConstraint(shaftHinge.get());
    // w_engine + ratio w_shaft = 0, both relative to the chassis.
    gearbox.reset(new Ky::KyGearRatio(engine, shaft, chassis, chassis, axis, axis, -c.gear));
    universe->addConstraint(gearbox.get());
    // w_shaft = (w_left + w_right) / 2, relative to the chassis.
    differential.reset(
        new Ky::KyDifferential(shaft, wheels[2], wheels[3], chassis, chassis, chassis, axis, axis, axis));
    differential->setGearRatios(1.0, -0.5, -0.5);
    universe->addConstraint(differential.get());
  }
  ~Car() {
    universe->removeConstraint(differential.get());
    universe->removeConstraint(gearbox.get());
    universe->removeConstraint(engineHinge.get());
    universe->removeConstraint(shaftHinge.get());
    for (auto& j : joints) universe->removeConstraint(j.get());
    Ky::KyFrame::release();
  }

  double totalMass() const { return chassisMass + 4 * wheelMass + engineMass + shaftMass; }
  // The mass the car moves as when it rolls without slip: its spinning parts' inertias brought to
  // the road by r and the gears.
  double rollingMass() const {
    return totalMass() + (4 * wheelSpin + shaftSpin + c.gear * c.gear * engineSpin) / (kR * kR);
  }
  // Engine torque T (a positive one drives forward), a brake torque on each wheel, and the slope.
  double rollingAcceleration(double engineTorque, double brakeTorque) const {
    const double force = (c.gear * engineTorque - 4 * brakeTorque) / kR + totalMass() * kG * std::sin(c.theta);
    return force / rollingMass();
  }

  // The engine's hinge motor: a bounded torque towards a speed it does not reach.
  void driveEngine(double torque) {
    const int a = Ky::KyHinge::kAngularCoordinate;
    engineHinge->setControl(a, Ky::KyConstraint::kControlMotorized);
    engineHinge->setMotorParameters(a, torque > 0 ? 1e4 : -1e4, std::fabs(torque), 0.0);
  }
  // The engine's hinge motor holding the car's speed (a positive engine spin drives forward).
  void holdSpeed(double speed) {
    const int a = Ky::KyHinge::kAngularCoordinate;
    engineHinge->setControl(a, Ky::KyConstraint::kControlMotorized);
    engineHinge->setMotorParameters(a, c.gear * speed / kR, 1e6 * c.scale, 0.0);
  }
  // Each wheel's brake: a motor holding its spin still with at most `torque`.
  void brake(size_t k, double torque) {
    joints[k]->setControl(spinCoordinate(), Ky::KyConstraint::kControlMotorized);
    joints[k]->setMotorParameters(spinCoordinate(), 0.0, torque, 0.0);
  }
  void brake(double torque) {
    for (size_t k = 0; k < joints.size(); ++k) brake(k, torque);
  }
  int spinCoordinate() const {
    return c.wheelConstraint ? Ky::KyWheelConstraint::kPitchCoordinate : Ky::KyCarWheel::kWheelCoordinate;
  }
  double spin(size_t k) const { return joints[k]->getCoordinateVelocity(spinCoordinate()); }
  // What the suspension carries.
  double suspensionForce(size_t k) const {
    return joints[k]->getCoordinateForce(c.wheelConstraint ? Ky::KyWheelConstraint::kVerticalCoordinate
                                                           : Ky::KyCarWheel::kSuspensionCoordinate);
  }
  // The wheels' hubs along the slope, down it (the chassis pitches on its springs).
  double travel() const {
    double sum = 0.0;
    for (Ky::KyPart* w : wheels) sum += w->getPosition().dot(slope.s());
    return sum / 4;
  }
  double speed() const {
    double sum = 0.0;
    for (Ky::KyPart* w : wheels) sum += w->getLinearVelocity().dot(slope.s());
    return sum / 4;
  }
  int wheelsOffTheGround() const {
    int off = 0;
    for (Ky::KyPart* w : wheels) off += w->getContactCount() == 0;
    return off;
  }
  // The rear axle's middle, in the world.
  Vec rearAxle() const {
    const double* f = chassis->getTransform().data();
    return chassis->getPosition() - Vec(f[0], f[1], f[2]) * (kBase / 2);
  }
  void step(int n) {
    for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
  }
  int steps(double seconds) const { return static_cast<int>(std::lround(seconds / c.h)); }

  CarPlan c;
  KyTest::Slope slope{};
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* chassis = nullptr;
  Ky::KyPart* engine = nullptr;
  Ky::KyPart* shaft = nullptr;
  std::vector<Ky::KyPart*> wheels;  // front right, front left, rear right, rear left
  std::vector<std::unique_ptr<Ky::KyConstraint>> joints;
  std::unique_ptr<Ky::KyHinge> engineHinge, shaftHinge;
  std::unique_ptr<Ky::KyGearRatio> gearbox;
  std::unique_ptr<Ky::KyDifferential> differential;
};

// The least-squares slope of evenly spaced samples, per sample: a single step's wobble where a
// wheel crosses a triangle's edge moves it little.
double fittedSlope(const std::vector<double>& y) {
  const double n = static_cast<double>(y.size()), mid = 0.5 * (n - 1);
  double num = 0.0, den = 0.0;
  for (size_t i = 0; i < y.size(); ++i) {
    num += (static_cast<double>(i) - mid) * y[i];
    den += (static_cast<double>(i) - mid) * (static_cast<double>(i) - mid);
  }
  return num / den;
}

testing::Message describe(const CarPlan& c) {
  testing::Message m;
  m << (c.wheelConstraint ? "wheel constraints, " : "car wheels, ") << name(c.solver) << " 1/" << std::lround(1 / c.h)
    << " s, " << name(c.ground) << ", slope " << std::lround(c.theta * 180 / M_PI) << " deg, masses x" << c.scale
    << ", gear " << c.gear;
  return m;
}

struct Setup {
  Solver solver;
  bool wheelConstraint;
};
class HostCarDrive : public testing::TestWithParam<Setup> {};

// What every test's car starts from: the setup's solver and wheels, the step, the ground, the scale.
CarPlan basePlan(const Setup& setup, double h, Ground ground, double scale) {
  CarPlan plan;
  plan.solver = setup.solver;
  plan.wheelConstraint = setup.wheelConstraint;
  plan.h = h;
  plan.ground = ground;
  plan.scale = scale;
  return plan;
}

// ---- Driving

// From rest, the engine's torque through the gearbox and the differential accelerates the car by
// the rolling closed form, a = (gear T / r + M g sin) / (M + (sum I_wheel + I_shaft + gear^2
// I_engine) / r^2), forward on the flat or backward up a slope, on every ground; the rear wheels turn
// alike and every wheel keeps the road.
TEST_P(HostCarDrive, EngineTorqueAcceleratesTheCarByTheRollingClosedFormOnEveryGround) {
  const Solver s = GetParam().solver;
  for (double h : kSteps)
    for (Ground g : kGrounds)
      for (double theta : {0.0, 0.1})
        for (double scale : {0.1, 10.0}) {
          CarPlan plan;
          plan.solver = s;
          plan.wheelConstraint = GetParam().wheelConstraint;
          plan.h = h;
          plan.ground = g;
          plan.theta = theta;
          plan.scale = scale;
          plan.gear = theta > 0 ? 4.0 : 2.5;
          SCOPED_TRACE(describe(plan));
          Car car(plan);
          car.step(car.steps(0.2));
          // Forward on the flat, backward up the slope, at about 1.5 m/s^2.
          const double torque =
              theta > 0 ? -(1.5 * car.rollingMass() + car.totalMass() * kG * std::sin(theta)) * Car::kR / plan.gear
                        : 1.5 * car.rollingMass() * Car::kR / plan.gear;
          car.driveEngine(torque);
          car.step(car.steps(0.3));
          int off = 0;
          const int n = car.steps(1.0);
          std::vector<double> speeds;
          for (int i = 0; i < n; ++i) {
            car.step(1);
            off += car.wheelsOffTheGround();
            speeds.push_back(car.speed());
          }
          const double a = fittedSlope(speeds) / h;
          EXPECT_NEAR(a, car.rollingAcceleration(torque, 0.0), 5e-3 * 1.5);
          EXPECT_EQ(off, 0);
          const double left = car.spin(3), right = car.spin(2);
          EXPECT_NEAR(left, right, 1e-3 * std::fabs(left));
          EXPECT_NEAR(std::fabs(left), std::fabs(car.speed()) / Car::kR, 0.01 * std::fabs(left));
          // The gearbox carries the engine's torque less what spins the engine up (a step's reading
          // on the iterative solver within 3 %).
          const double carried = torque - car.engineSpin * plan.gear * a / Car::kR;
          EXPECT_NEAR(std::fabs(car.gearbox->getConstraintEquationForce(0)), std::fabs(carried),
                      (s == Solver::kIterative ? 0.03 : 0.01) * std::fabs(carried));
        }
}

// ---- Braking

// Set going at 6 m/s and braked at once on every wheel, at `share` of what each wheel's grip allows
// (above 1: locked), it stops in v^2 / (2 a), a the rolling closed form or, locked, mu g. Within a
// step's travel and 1 %, and it stays stopped. On the chain settings' 50 sweeps at 1/60 s a 12 t
// car's wheel hops 2 mm where it crosses a seam of the boxes braking (the contacts of both boxes
// left unsettled) and loses the road for a step: the iterative solver runs 200 on them.
void expectStopsInTheClosedFormDistance(const Setup& setup, double share) {
  const double v0 = 6.0, mu = 0.8;
  for (double h : kSteps)
    for (Ground g : kGrounds)
      for (double scale : {0.1, 10.0}) {
        CarPlan plan;
        plan.solver = setup.solver;
        plan.wheelConstraint = setup.wheelConstraint;
        plan.h = h;
        plan.ground = g;
        plan.scale = scale;
        plan.mu = mu;
        plan.v0 = v0;
        plan.sweeps = h > 0.01 && g == Ground::kBoxes ? 200 : 0;
        SCOPED_TRACE(describe(plan) << ", braked at " << share << " of the grip");
        Car car(plan);
        const double torque = share * mu * car.totalMass() * kG / 4 * Car::kR;
        car.brake(torque);
        const double a = share > 1 ? -mu * kG : car.rollingAcceleration(0.0, torque);
        const double x0 = car.travel();
        const int n = car.steps(1.2 * v0 / -a + 0.5);  // and the chassis rocks to rest on its springs
        int off = 0;
        for (int i = 0; i < n; ++i) {
          car.step(1);
          off += car.wheelsOffTheGround();
        }
        const double stop = v0 * v0 / (-2 * a);
        EXPECT_NEAR(car.travel() - x0, stop, v0 * h + 0.01 * stop);
        EXPECT_EQ(off, 0);
        const double x1 = car.travel();
        car.step(car.steps(0.5));
        EXPECT_LT(std::fabs(car.travel() - x1), 1e-3);
        EXPECT_LT(std::fabs(car.speed()), 1e-3);
      }
}

TEST_P(HostCarDrive, BrakesLockingTheWheelsSkidTheCarToAStopInTheFrictionDistance) {
  expectStopsInTheClosedFormDistance(GetParam(), 1e3);
}

TEST_P(HostCarDrive, BrakesWithinTheGripRollTheCarToAStopInTheClosedFormDistance) {
  expectStopsInTheClosedFormDistance(GetParam(), 0.5);
}

// Parked with every wheel braked on a slope of tan = 0.7 mu the car stays put; on tan = 1.3 mu it
// skids down at g (sin - mu cos). On the chain settings' 50 sweeps at 1/60 s the held car's tyres
// creep 2 to 4 mm a second (75 sweeps 1 to 2.6, 100 up to 1.8): the iterative solver runs 200, and
// even so a heavy car on boxes slips a few tenths of a millimetre now and then where the sweeps
// stop short (150 to 300 sweeps: up to 1.4 mm a second in one case or another), so it is held to
// 2 mm there.
TEST_P(HostCarDrive, ParkedOnASlopeTheBrakesHoldBelowTheFrictionAngleAndSlideAbove) {
  const double mu = 0.5;
  for (double h : kSteps)
    for (Ground g : kGrounds)
      for (double scale : {0.1, 10.0})
        for (double tangent : {0.7 * mu, 1.3 * mu}) {
          CarPlan plan = basePlan(GetParam(), h, g, scale);
          plan.mu = mu;
          plan.theta = std::atan(tangent);
          plan.sweeps = h > 0.01 ? 200 : 0;
          SCOPED_TRACE(describe(plan));
          Car car(plan);
          car.brake(1e6 * scale);
          const double x0 = car.travel();
          car.step(car.steps(0.5));
          const double x1 = car.travel(), v1 = car.speed();
          const int n = car.steps(1.0);
          int off = 0;
          for (int i = 0; i < n; ++i) {
            car.step(1);
            off += car.wheelsOffTheGround();
          }
          EXPECT_EQ(off, 0);
          if (tangent < mu) {
            EXPECT_LT(std::fabs(car.travel() - x0), 5e-3);  // settling on its springs
            EXPECT_LT(std::fabs(car.travel() - x1), plan.solver == Solver::kIterative && h > 0.01 ? 2e-3 : 1e-3);
          } else {
            const double a = kG * (std::sin(plan.theta) - mu * std::cos(plan.theta));
            EXPECT_NEAR((car.speed() - v1) / (n * h), a, 0.01 * a);
          }
        }
}

// ---- Rolling resistance

// The host reads each wheel's rolling-resistance coefficient from a speed table every step and
// brakes the wheel by it, c N r, with N the wheel's weight and its suspension's force: the car
// slows as v' = -c(v) M g / M_rolling says.
TEST_P(HostCarDrive, RollingResistanceFromATableSlowsTheCarAsTheTableSays) {
  const double speeds[] = {0.0, 4.0, 8.0, 16.0}, coefficients[] = {0.05, 0.06, 0.09, 0.15};
  Ky::KyRollingResistanceCoeffParams tyre;
  auto* table = new Ky::KyRollingResistanceTable();
  table->setRollingResistanceCoeffTable(4, speeds, coefficients);
  tyre.setRollingResistanceModel(table);
  ASSERT_EQ(tyre.getRollingResistanceModel(), Ky::KyRollingResistanceCoeffParams::kRollingResistanceTable);
  const double v0 = 12.0, seconds = 3.0;
  for (double h : kSteps)
    for (Ground g : {Ground::kPlane, Ground::kMesh})
      for (double scale : {0.1, 10.0}) {
        CarPlan plan = basePlan(GetParam(), h, g, scale);
        plan.v0 = v0;
        SCOPED_TRACE(describe(plan));
        Car car(plan);
        const double load = car.totalMass() * kG / 4;  // the table's coefficient does not depend on it
        // The same law, integrated finely.
        double v = v0, x = 0.0;
        const int fine = 100;
        for (int i = 0; i < fine * car.steps(seconds); ++i) {
          const double dv =
              -tyre.getRollingResistanceCoefficient(v, 0.0, load) * car.totalMass() * kG / car.rollingMass() * h / fine;
          x += (v + 0.5 * dv) * h / fine;
          v += dv;
        }
        const double x0 = car.travel();
        for (int i = 0; i < car.steps(seconds); ++i) {
          for (size_t k = 0; k < 4; ++k) {
            const double n = std::fabs(car.suspensionForce(k)) + car.wheelMass * kG;
            const double speed = car.wheels[k]->getLinearVelocity().norm();
            car.brake(k, tyre.getRollingResistanceCoefficient(speed, 0.0, n) * n * Car::kR);
          }
          car.step(1);
        }
        EXPECT_NEAR(car.speed(), v, 0.01 * (v0 - v));
        EXPECT_NEAR(car.travel() - x0, x, v0 * h);
      }
}

// ---- Shifting

// Coasting at 5 m/s behind a heavy flywheel, the gearbox shifted from g1 to g2 and back: the gear
// brings the flywheel to its new speed, the rear tyres slipping a few steps while they pass the
// impulse it needs, and the car then coasts on at v' = v (M' + g1 g2 I / r^2) / (M' + g2^2 I / r^2),
// M' the car's rolling mass without the flywheel. A gear that keeps its teeth in phase is re-phased
// at the shift: its ratio alone would leave it the turns of the drive shaft since it was phased
// times the change of ratio to catch up, and it jerks the car by them (shifted down after half a
// second at 5 m/s the car surged 7 %, shifted back half a second later it dropped 15 %; the longer
// it ran, the more).
TEST_P(HostCarDrive, AGearShiftWhileCoastingTradesTheFlywheelsSpinForTheCarsSpeed) {
  const double v0 = 5.0, g1 = 3.0, g2 = 1.5;
  const Solver s = GetParam().solver;
  for (double h : kSteps)
    for (Ground g : {Ground::kPlane, Ground::kMesh})
      for (double scale : {0.1, 10.0})
        for (Ky::KyGearRatio::UpdateMode mode :
             {Ky::KyGearRatio::kVelocityOnly, Ky::KyGearRatio::kPositionRelaxation}) {
          CarPlan plan = basePlan(GetParam(), h, g, scale);
          plan.v0 = v0;
          plan.gear = g1;
          plan.flywheel = 3.0;
          SCOPED_TRACE(describe(plan) << ", gear mode " << mode);
          Car car(plan);
          car.gearbox->setUpdateMode(mode);
          const double I = car.engineSpin / (Car::kR * Car::kR);
          const double M = car.rollingMass() - g1 * g1 * I;
          double v = v0;
          for (double from : {g1, g2}) {
            const double to = from == g1 ? g2 : g1;
            car.step(car.steps(0.6));
            EXPECT_NEAR(car.speed(), v, 1e-3 * v);
            car.gearbox->setGearRatio(-to);
            if (mode != Ky::KyGearRatio::kVelocityOnly) car.gearbox->resetPositions();
            v *= (M + from * to * I) / (M + to * to * I);
            car.step(car.steps(0.6));
            EXPECT_NEAR(car.speed(), v, 1e-3 * v);
            const double engine = (car.engine->getAngularVelocity() - car.chassis->getAngularVelocity()).y;
            // On the iterative solver the flywheel rattles on the compliant gears by a few tenths of a percent.
            EXPECT_NEAR(engine, to * v / Car::kR, (s == Solver::kIterative ? 5e-3 : 1e-3) * to * v / Car::kR);
          }
        }
}

// One side on ice, the open differential splits the engine's torque evenly: the rear wheel on the
// ice spins up and the car creeps off by what the other wheel gets. With tau the torque on each
// rear wheel, J = I_shaft + gear^2 I_engine and M'' the car with its two rolling wheels' inertias,
// gear T = 2 tau + J (tau / I_wheel + tau / (r^2 M'')) / 2; the car accelerates at tau / (r M'') and
// the wheel on the ice at tau / I_wheel.
TEST_P(HostCarDrive, OneSideOnIceTheOpenDifferentialSpinsThatWheelAndTheCarCreeps) {
  for (double h : kSteps)
    for (double scale : {0.1, 10.0}) {
      CarPlan plan = basePlan(GetParam(), h, Ground::kSplit, scale);
      SCOPED_TRACE(describe(plan));
      Car car(plan);
      car.step(car.steps(0.2));
      const double torque = 20.0 * scale;
      car.driveEngine(torque);
      const double Iw = car.wheelSpin, J = car.shaftSpin + plan.gear * plan.gear * car.engineSpin;
      const double M = car.totalMass() + 2 * Iw / (Car::kR * Car::kR);
      const double tau = plan.gear * torque / (2 + 0.5 * J * (1 / Iw + 1 / (Car::kR * Car::kR * M)));
      const int n = car.steps(1.0);
      std::vector<double> speeds, spins;
      for (int i = 0; i < n; ++i) {
        car.step(1);
        speeds.push_back(car.speed());
        spins.push_back(std::fabs(car.spin(2)));
      }
      const double a = tau / (Car::kR * M), alpha = tau / Iw;
      EXPECT_NEAR(fittedSlope(speeds) / h, a, 0.01 * a);
      EXPECT_NEAR(fittedSlope(spins) / h, alpha, 0.01 * alpha);
    }
}

// ---- Turning

// At walking pace, the engine holding the speed and the front wheels steered by Ackermann, the
// rear axle's middle drives a circle of radius wheelbase / tan of the mean steering angle, and the
// open differential lets the inner rear wheel turn slower than the outer by (R - t/2) / (R + t/2).
TEST_P(HostCarDrive, TurningTheDifferentialSplitsTheRearWheelsByTheCircleTheySteerTo) {
  const double speed = 2.0;
  const struct { double R, scale; } turns[] = {{6.0, 0.1}, {6.0, 10.0}, {15.0, 1.0}};
  const Solver s = GetParam().solver;
  for (double h : kSteps)
    for (Ground g : kGrounds)
      for (const auto& turn : turns) {
        const double R = turn.R, scale = turn.scale;
        CarPlan plan = basePlan(GetParam(), h, g, scale);
        plan.v0 = speed;
        plan.R = R;
        plan.theta = 0.0;
        SCOPED_TRACE(describe(plan) << ", R " << R);
        Car car(plan);
        car.holdSpeed(speed);
        car.step(car.steps(0.6));  // steered
        // Four metres of the circle, sampled at three points.
        const int n = car.steps(4.0 / speed);
        std::vector<Vec> track;
        int off = 0;
        for (int i = 1; i <= n; ++i) {
          car.step(1);
          off += car.wheelsOffTheGround();
          if (i == 1 || i == n / 2 || i == n) track.push_back(car.rearAxle());
        }
        EXPECT_EQ(off, 0);
        const Vec& a = track[0];
        const Vec& b = track[1];
        const Vec& c = track[2];
        const double ab = std::hypot(a.x - b.x, a.y - b.y), bc = std::hypot(b.x - c.x, b.y - c.y),
                     ca = std::hypot(c.x - a.x, c.y - a.y);
        const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        EXPECT_GT(cross, 0.0);  // to the left
        // On the iterative solver the wheel constraints' steering locks, set at once, give by up to 3 mrad.
        EXPECT_NEAR(ab * bc * ca / (2.0 * std::fabs(cross)), R,
                    (s == Solver::kIterative && plan.wheelConstraint ? 0.02 : 0.01) * R);
        // The hubs run the circle's inner and outer lanes; each wheel turns by its hub's speed, but
        // for the scrub of a tyre of width 0.2 turning at the yaw rate W: its rims touch the road
        // 0.1 to either side and roll apart by up to W 0.1.
        const double yaw = speed / R;
        const Vec inner = car.wheels[3]->getLinearVelocity(), outer = car.wheels[2]->getLinearVelocity();
        EXPECT_NEAR(inner.norm() / outer.norm(), (R - Car::kHalfTrack) / (R + Car::kHalfTrack), 5e-3);
        for (int k : {2, 3}) {
          const double spin = car.spin(static_cast<size_t>(k));
          const double hub = car.wheels[static_cast<size_t>(k)]->getLinearVelocity().norm();
          EXPECT_NEAR(std::fabs(spin) * Car::kR, hub, yaw * 0.1 + 0.01 * hub) << "wheel " << k;
        }
        // The engine holds the shaft at the rear wheels' mean spin.
        const Vec axle = (inner + outer) * 0.5;
        EXPECT_NEAR(axle.norm(), speed, yaw * 0.1 + 0.01 * speed);
      }
}

// ---- Winching

// A car on free wheels on a slope hangs on a winch line from a drum up the slope, the drum held by
// a locked hinge: held, the car stays and the line pulls by M g sin; wound at w, by the drum's lock
// turning or by the winch's differential, it reels the car up at w r; stopped, the line goes slack
// while the car coasts on, and it holds the car again where the winding stopped. The drum is a
// thirteenth of the car: the iterative solver on the chain settings converges no further than
// that, with a drum of a hundredth of the car's mass and of 1 kg m^2 the car bounces on the line
// (its pull drops to 0 and peaks at 3 M g sin) and is reeled in at up to four times the line's speed.
void expectTheWinchHoldsReelsInAndHolds(const Setup& setup, bool byDifferential) {
  const double drumRadius = 0.25, w = 2.0;
  const Solver s = setup.solver;
  for (double h : kSteps)
    for (Ground g : kGrounds)
      for (double scale : {0.1, 10.0}) {
        CarPlan plan = basePlan(setup, h, g, scale);
        plan.theta = 0.15;
        SCOPED_TRACE(describe(plan) << (byDifferential ? ", wound by the differential" : ", wound by the drum"));
        Car car(plan);
        const Vec at = car.slope.s() * -1.0 + car.slope.n() * (Car::kR + 0.3);
        const double inertia[3] = {scale, scale, scale}, q[4] = {1, 0, 0, 0}, y[3] = {0, 1, 0},
                     p[3] = {at.x, at.y, at.z};
        Ky::KyPart* drum = KyTest::addTurnedAwakeBody(car.universe, 100.0 * scale, inertia, at, q);
        Ky::KyHinge hinge(drum, nullptr, p, y);
        car.universe->addConstraint(&hinge);
        const int a = Ky::KyHinge::kAngularCoordinate;
        hinge.setControl(a, Ky::KyConstraint::kControlLocked);
        Ky::KyWinch line(drum, drum, car.chassis, drumRadius, 0, 1, 0, nullptr);
        car.universe->addConstraint(&line);
        const double pull = car.totalMass() * kG * std::sin(plan.theta);
        const double x0 = car.travel();
        car.step(car.steps(1.0));
        EXPECT_LT(std::fabs(car.travel() - x0), 1e-3);
        EXPECT_NEAR(line.getConstraintEquationForce(0), -pull, 0.01 * pull);
        // The drum turning positively, or a negative differential, winds the line in.
        if (byDifferential)
          line.setDifferential(-w);
        else
          hinge.setLockVelocity(a, w);
        car.step(car.steps(0.5));
        const double x1 = car.travel();
        car.step(car.steps(1.0));
        EXPECT_NEAR(car.travel() - x1, -w * drumRadius, 0.01 * w * drumRadius);
        EXPECT_NEAR(car.speed(), -w * drumRadius, 0.01 * w * drumRadius);
        // Rolling over the boxes' seams, the iterative solver's pull wavers by 1 %.
        EXPECT_NEAR(line.getConstraintEquationForce(0), -pull, (s == Solver::kIterative ? 0.02 : 0.01) * pull);
        // Stopped, the line goes slack while the car coasts on up by v^2 / (2 a), a the rolling
        // closed form; it rolls back, and the line catches it where the drum stopped.
        const double x2 = car.travel(), v2 = car.speed();
        if (byDifferential)
          line.setDifferential(0.0);
        else
          hinge.setLockVelocity(a, 0.0);
        double highest = x2;
        for (int i = 0; i < car.steps(2.5); ++i) {
          car.step(1);
          highest = std::fmin(highest, car.travel());
        }
        const double coast = v2 * v2 / (2 * car.rollingAcceleration(0.0, 0.0));
        EXPECT_NEAR(x2 - highest, coast, 0.02 * coast + std::fabs(v2) * h);
        EXPECT_NEAR(car.travel(), x2, 1e-3);
        EXPECT_NEAR(line.getConstraintEquationForce(0), -pull, 0.01 * pull);
        car.universe->removeConstraint(&line);
        car.universe->removeConstraint(&hinge);
      }
}

TEST_P(HostCarDrive, AWinchUpTheSlopeWoundByItsDrumHoldsTheCarReelsItInAtItsSpeedAndHoldsItAgain) {
  expectTheWinchHoldsReelsInAndHolds(GetParam(), false);
}

TEST_P(HostCarDrive, AWinchUpTheSlopeWoundByItsDifferentialHoldsTheCarReelsItInAtItsSpeedAndHoldsItAgain) {
  expectTheWinchHoldsReelsInAndHolds(GetParam(), true);
}

// ---- Asleep

// Parked until every part sleeps (on a slope, braked), the car wakes to what the host does to its
// drives alone: the engine's torque sent through the gearbox and the differential drives it off by
// the rolling closed form; on a slope, its brakes let go, it rolls down by it.
TEST_P(HostCarDrive, AParkedCarAsleepWakesToItsEngineAndToItsBrakesLettingGo) {
  for (double h : kSteps)
    for (Ground g : kGrounds)
      for (double scale : {0.1, 10.0})
        for (bool slope : {false, true}) {
          CarPlan plan = basePlan(GetParam(), h, g, scale);
          plan.theta = slope ? 0.1 : 0.0;
          plan.sweeps = h > 0.01 ? 200 : 0;
          SCOPED_TRACE(describe(plan));
          Car car(plan);
          std::vector<Ky::KyPart*> parts{car.chassis, car.engine, car.shaft};
          parts.insert(parts.end(), car.wheels.begin(), car.wheels.end());
          for (Ky::KyPart* p : parts) p->setAutoSleepThreshold(0.01, 0.1, 0.01, 0.1, 10);
          if (slope) car.brake(1e6 * scale);
          int asleep = 0;
          for (int i = 0; i < car.steps(3.0) && asleep < 7; ++i) {
            car.step(1);
            asleep = 0;
            for (Ky::KyPart* p : parts) asleep += !p->isDynamicsAwake();
          }
          ASSERT_EQ(asleep, 7);
          double torque = 0.0;
          if (slope) {
            car.brake(0.0);
          } else {
            torque = 1.5 * car.rollingMass() * Car::kR / plan.gear;
            car.driveEngine(torque);
          }
          const double x0 = car.travel();
          const int n = car.steps(1.0);
          car.step(n);
          const double a = car.rollingAcceleration(torque, 0.0);
          EXPECT_NEAR(car.travel() - x0, 0.5 * a * (n * h) * (n * h), 0.02 * a + 0.5 * a * h);
          for (Ky::KyPart* p : parts) EXPECT_TRUE(p->isDynamicsAwake());
        }
}

INSTANTIATE_TEST_SUITE_P(EverySolver, HostCarDrive,
                         testing::Values(Setup{Solver::kDirect, false}, Setup{Solver::kHybrid, false},
                                         Setup{Solver::kIterative, false}, Setup{Solver::kDirect, true},
                                         Setup{Solver::kHybrid, true}, Setup{Solver::kIterative, true}),
                         [](const testing::TestParamInfo<Setup>& info) {
                           return std::string(name(info.param.solver)) +
                                  (info.param.wheelConstraint ? "WheelConstraints" : "CarWheels");
                         });

}  // namespace
}  // namespace hostcardrive
