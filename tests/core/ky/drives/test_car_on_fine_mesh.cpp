// A car as a host builds it, through the public headers only, on a flat ground of small
// triangles: a triangle mesh (with its box tree, or binned) of 2 to 50 cm cells laid at 0 to 45
// degrees to the car's heading, or a height field of 2 and 5 cm cells. A chassis on four cylinder
// wheels (car wheels or wheel constraints), an engine on a motorised hinge geared to a drive shaft
// that turns the rear wheels through an open differential. However the ground is cut, the car
// drives straight and speeds up as on a plane.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"
#include "Ky/Ky.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KySlopedGround.h"

namespace carfinemesh {
namespace {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81, kPi = 3.14159265358979323846;

// The plane z = 0 cut in square cells of `cell` whose rows run at `angle` to x, two triangles a
// cell; only the cells near the two wheel tracks (|y| 0.45 to 1.15, x -2 to 8) are laid, each
// triangle handed to `add` by its corners.
template <typename Add>
void trackTriangles(double cell, double angle, Add add) {
  const double c = std::cos(angle), s = std::sin(angle);
  auto at = [&](int i, int j) { return Vec(c * i * cell - s * j * cell, s * i * cell + c * j * cell, 0.0); };
  auto near = [&](const Vec& p) { return p.x > -2.0 && p.x < 8.0 && std::fabs(p.y) > 0.45 && std::fabs(p.y) < 1.15; };
  const int n = static_cast<int>(std::ceil(10.0 / cell)) + 2;
  for (int j = -n; j <= n; ++j)
    for (int i = -n; i <= n; ++i) {
      const Vec a = at(i, j), b = at(i + 1, j), cc = at(i + 1, j + 1), d = at(i, j + 1);
      if (!near(a) && !near(b) && !near(cc) && !near(d)) continue;
      add(a, b, cc);
      add(a, cc, d);
    }
}

// The cells as a triangle mesh with its box tree, vertices merged, or binned.
Ky::KyGeometry* turnedGrid(double cell, double angle, bool binned) {
  if (binned) {
    auto* grid = new Ky::KyTriangleMeshUVGrid();
    trackTriangles(cell, angle, [&](const Vec& a, const Vec& b, const Vec& c) {
      grid->getMeshData()->addTriangle(a, b, c, 0.0);
    });
    grid->createTerrain();
    return grid;
  }
  int count = 0;
  trackTriangles(cell, angle, [&](const Vec&, const Vec&, const Vec&) { ++count; });
  auto* mesh = new Ky::KyTriangleMeshBVTree(count);
  trackTriangles(cell, angle, [&](const Vec& a, const Vec& b, const Vec& c) {
    mesh->addMergedTriangleByVertexCopy(&a.x, &b.x, &c.x, 1e-9);
  });
  mesh->build();
  return mesh;
}

enum class Kind { kMesh, kBinned, kField };
struct Ground {
  double cell, degrees;  // a height field's rows run along x
  Kind kind;
};

struct Plan {
  KyTest::HostSolver solver = KyTest::HostSolver::kDirect;
  bool wheelConstraint = false;
  double h = 1.0 / 60;
  Ground ground{0.05, 30.0, Kind::kMesh};
  double scale = 1.0;  // every mass and inertia
  double v0 = 0.0;
};

testing::Message describe(const Plan& p) {
  testing::Message m;
  m << (p.wheelConstraint ? "wheel constraints, " : "car wheels, ") << KyTest::name(p.solver) << " 1/"
    << std::lround(1 / p.h) << " s, "
    << (p.ground.kind == Kind::kMesh ? "mesh" : (p.ground.kind == Kind::kBinned ? "binned mesh" : "height field"))
    << ", cells " << p.ground.cell << " m at "
    << p.ground.degrees << " deg, masses x" << p.scale << ", from " << p.v0 << " m/s";
  return m;
}

// A 1.2 t car (times the scale) heading +x from x = 0 at v0: wheelbase 2.6, track 1.6, cylinder
// wheels of r 0.3 and 0.2 wide on springs sagging 5 cm. An engine geared 2.5 : 1 to the drive shaft,
// whose speed is the mean of the rear wheels' spins: an engine torque T drives the car at
// a = (2.5 T / r) / (M + (4 I_wheel + I_shaft + 2.5^2 I_engine) / r^2).
struct Car {
  static constexpr double kBase = 2.6, kHalfTrack = 0.8, kR = 0.3;
  static constexpr double kGear = 2.5;
  double chassisMass, wheelMass, shaftMass, engineMass, wheelSpin, shaftSpin, engineSpin;

  explicit Car(const Plan& plan) : p(plan) {
    chassisMass = 1200.0 * p.scale;
    wheelMass = 20.0 * p.scale;
    shaftMass = 5.0 * p.scale;
    wheelSpin = 0.5 * wheelMass * kR * kR;
    shaftSpin = 0.05 * p.scale;
    engineMass = 10.0 * p.scale;
    engineSpin = 0.15 * p.scale;
    u = KyTest::startHostUniverse(p.solver, p.h, chassisMass * kG, kG);
    road = new Ky::KyMaterial();
    road->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    road->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 1.0);
    const double angle = p.ground.degrees * kPi / 180;
    if (p.ground.kind == Kind::kField) {
      KyTest::addSlopedHeightField(u, KyTest::Slope{0.0, -2.0, 8.0, 1.2}, p.ground.cell, road.get());
    } else {
      Ky::KyGeometry* shape = turnedGrid(p.ground.cell, angle, p.ground.kind == Kind::kBinned);
      KyTest::addStaticShape(u, shape, road.get());
    }

    const double ci[3] = {chassisMass * 0.4, chassisMass * 1.5, chassisMass * 1.7};
    chassis = body(chassisMass, ci, Vec(0, 0, kR + 0.3));
    Ky::KyTransform across;  // the cylinder's axis along the wheel part's y
    const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    across.set(turn);
    const double k = chassisMass * kG / 4 / 0.05, damping = 2.0 * std::sqrt(k * chassisMass / 4);
    const double up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
    for (double x : {kBase / 2, -kBase / 2})
      for (double side : {-kHalfTrack, kHalfTrack}) {
        const double wi[3] = {0.6 * wheelSpin, wheelSpin, 0.6 * wheelSpin};
        Ky::KyPart* w = body(wheelMass, wi, Vec(x, side, kR));
        auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(kR, 0.2), road.get());
        g->setTransformRelative(across);
        w->addCollisionGeometry(g);
        w->setAngularVelocity(Vec(0, p.v0 / kR, 0));
        const double at[3] = {x, side, kR};
        Ky::KyConstraint* joint = nullptr;
        if (p.wheelConstraint) {
          auto* wc = new Ky::KyWheelConstraint(chassis, w, at, up, axis);
          wc->setLockParameters(Ky::KyWheelConstraint::kVerticalCoordinate, 0.05, std::numeric_limits<double>::max(), k,
                                damping, 0.0);
          wc->setLockPosition(Ky::KyWheelConstraint::kSteeringCoordinate, 0.0);
          auto* sideways = new Ky::KyFrictionDirectionPerpendicularToAxisSub();
          sideways->setReferenceDirection(Vec(0, 1, 0));
          w->setFrictionDirectionSubscriber(sideways);
          joint = wc;
        } else {
          auto* cw = new Ky::KyCarWheel(chassis, w, at, up, axis);
          cw->setSuspensionParams(k, damping, 0.05);
          cw->setPowerSteeringParameters(1.0, 0.0, 1e9, 0.0, 1e6 * p.scale);
          cw->setPowerSteeringDesiredAngle(0.0);
          joint = cw;
        }
        u->addConstraint(joint);
        wheels.push_back(w);
        joints.emplace_back(joint);
      }
    // The engine and the drive shaft ride on the chassis, both spinning about its y axis.
    const double ei[3] = {engineSpin, engineSpin, engineSpin}, si[3] = {shaftSpin, shaftSpin, shaftSpin};
    engine = body(engineMass, ei, Vec(0.5, 0, kR + 0.3));
    engine->setAngularVelocity(Vec(0, kGear * p.v0 / kR, 0));
    shaft = body(shaftMass, si, Vec(-0.5, 0, kR + 0.3));
    shaft->setAngularVelocity(Vec(0, p.v0 / kR, 0));
    const double eat[3] = {0.5, 0, kR + 0.3}, sat[3] = {-0.5, 0, kR + 0.3};
    engineHinge.reset(new Ky::KyHinge(engine, chassis, eat, axis));
    shaftHinge.reset(new Ky::KyHinge(shaft, chassis, sat, axis));
    u->addConstraint(engineHinge.get());
    u->addConstraint(shaftHinge.get());
    // w_engine + ratio w_shaft = 0, both relative to the chassis.
    gearbox.reset(new Ky::KyGearRatio(engine, shaft, chassis, chassis, axis, axis, -kGear));
    u->addConstraint(gearbox.get());
    // w_shaft = (w_left + w_right) / 2, relative to the chassis.
    differential.reset(
        new Ky::KyDifferential(shaft, wheels[2], wheels[3], chassis, chassis, chassis, axis, axis, axis));
    differential->setGearRatios(1.0, -0.5, -0.5);
    u->addConstraint(differential.get());
    for (Ky::KyPart* part : parts()) part->setLinearVelocity(Vec(p.v0, 0, 0));
  }
  ~Car() {
    u->removeConstraint(differential.get());
    u->removeConstraint(gearbox.get());
    u->removeConstraint(engineHinge.get());
    u->removeConstraint(shaftHinge.get());
    for (auto& j : joints) u->removeConstraint(j.get());
    Ky::KyFrame::release();
  }
  Car(const Car&) = delete;
  Car& operator=(const Car&) = delete;

  std::vector<Ky::KyPart*> parts() const {
    std::vector<Ky::KyPart*> out{chassis, engine, shaft};
    out.insert(out.end(), wheels.begin(), wheels.end());
    return out;
  }
  double totalMass() const { return chassisMass + 4 * wheelMass + shaftMass + engineMass; }
  double rollingMass() const {
    return totalMass() + (4 * wheelSpin + shaftSpin + kGear * kGear * engineSpin) / (kR * kR);
  }
  // The engine's hinge motor: a bounded torque driving forward, towards a speed it does not reach.
  void drive(double torque) {
    const int a = Ky::KyHinge::kAngularCoordinate;
    engineHinge->setControl(a, Ky::KyConstraint::kControlMotorized);
    engineHinge->setMotorParameters(a, 1e4, torque, 0.0);
  }
  int spinCoordinate() const {
    return p.wheelConstraint ? Ky::KyWheelConstraint::kPitchCoordinate : Ky::KyCarWheel::kWheelCoordinate;
  }
  double spin(size_t k) const { return std::fabs(joints[k]->getCoordinateVelocity(spinCoordinate())); }
  // The wheels' mean of what `of` reads from each.
  template <typename Of>
  double wheelMean(Of of) const {
    double sum = 0.0;
    for (Ky::KyPart* w : wheels) sum += of(w);
    return sum / 4;
  }
  double speed() const { return wheelMean([](const Ky::KyPart* w) { return w->getLinearVelocity().x; }); }
  double travel() const { return wheelMean([](const Ky::KyPart* w) { return w->getPosition().x; }); }
  double lateral() const { return wheelMean([](const Ky::KyPart* w) { return w->getPosition().y; }); }
  int wheelsOffTheGround() const {
    int off = 0;
    for (Ky::KyPart* w : wheels) off += w->getContactCount() == 0;
    return off;
  }
  void step() { Ky::KyFrame::instance()->step(); }

  Plan p;
  Ky::KyUniverse* u = nullptr;
  Ky::KySmartPtr<Ky::KyMaterial> road;
  Ky::KyPart* chassis = nullptr;
  Ky::KyPart* engine = nullptr;
  Ky::KyPart* shaft = nullptr;
  std::vector<Ky::KyPart*> wheels;  // front right, front left, rear right, rear left
  std::vector<std::unique_ptr<Ky::KyConstraint>> joints;
  std::unique_ptr<Ky::KyHinge> engineHinge, shaftHinge;
  std::unique_ptr<Ky::KyGearRatio> gearbox;
  std::unique_ptr<Ky::KyDifferential> differential;

 private:
  Ky::KyPart* body(double m, const double (&inertia)[3], const Vec& at) {
    const double tensor[3][3] = {{inertia[0], 0, 0}, {0, inertia[1], 0}, {0, 0, inertia[2]}};
    Ky::KyPart* part = KyTest::addUndampedBody(u, m, tensor, at);
    part->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
    return part;
  }
};

// The least-squares slope of evenly spaced samples, per sample.
double fittedSlope(const std::vector<double>& y) {
  const double n = static_cast<double>(y.size()), mid = 0.5 * (n - 1);
  double num = 0.0, den = 0.0;
  for (size_t i = 0; i < y.size(); ++i) {
    num += (static_cast<double>(i) - mid) * y[i];
    den += (static_cast<double>(i) - mid) * (static_cast<double>(i) - mid);
  }
  return num / den;
}

struct Setup {
  KyTest::HostSolver solver;
  bool wheelConstraint;
};
class CarOnFineMesh : public testing::TestWithParam<Setup> {};
// Driven over the grid: the wheels' joints (car wheels or wheel constraints) do not change what the
// ground gives, so the long runs take one kind and the contacts' test below takes both.
class CarDrivenOnFineMesh : public CarOnFineMesh {};

// Driven by the shaft's torque over 3.5 m, from 1 or 5 m/s, the car speeds up by the rolling
// closed form and goes straight: a rolling tyre's contacts on the flat triangles bear every step,
// so the rear wheels turn at the road's speed and alike, and the car keeps its line within 2 mm.
// A vertex of the flat mesh under a wheel gave it a contact of its own that came and went as the
// wheel rolled over the 5 cm triangles; each time the wheel's contacts started afresh, carried
// nothing for a step under the iterative solver, and the driven wheel spun up by 50 to 100 % of
// its speed (the open differential passing the shaft's torque to it).
TEST_P(CarDrivenOnFineMesh, StraightItSpeedsUpByTheRollingClosedFormAndKeepsItsLine) {
  const Ground grounds[] = {{0.02, 30.0, Kind::kMesh},  {0.05, 15.0, Kind::kMesh},  {0.05, 30.0, Kind::kMesh},
                            {0.05, 45.0, Kind::kBinned}, {0.1, 30.0, Kind::kBinned}, {0.2, 0.0, Kind::kMesh}};
  for (double h : KyTest::kHostSteps)
    for (const Ground& ground : grounds)
      // A light car from a crawl, a heavy one from speed.
      for (const auto& [scale, v0] : {std::pair<double, double>{0.1, 1.0}, std::pair<double, double>{10.0, 5.0}}) {
        Plan plan;
        plan.solver = GetParam().solver;
        plan.wheelConstraint = GetParam().wheelConstraint;
        plan.h = h;
        plan.ground = ground;
        plan.scale = scale;
        plan.v0 = v0;
        SCOPED_TRACE(describe(plan));
        Car car(plan);
        const double torque = 1.5 * car.rollingMass() * Car::kR / Car::kGear;
        const double a = Car::kGear * torque / Car::kR / car.rollingMass();
        car.drive(torque);
        // The chassis squats on its springs for a moment.
        for (int i = 0; i < std::lround(0.3 / h); ++i) car.step();
        const double x0 = car.travel(), y0 = car.lateral();
        std::vector<double> speeds;
        int off = 0;
        while (car.travel() < x0 + 3.5) {
          car.step();
          speeds.push_back(car.speed());
          off += car.wheelsOffTheGround();
        }
        EXPECT_NEAR(fittedSlope(speeds) / h, a, 5e-3 * a);
        EXPECT_EQ(off, 0);
        const double left = car.spin(3), right = car.spin(2);
        EXPECT_NEAR(left, right, 1e-3 * left);
        EXPECT_NEAR(left, car.speed() / Car::kR, 0.01 * left);
        EXPECT_LT(std::fabs(car.lateral() - y0), 2e-3);
      }
}

// Rolling over the flat triangles of a mesh or a height field, each wheel touches the ground along
// its lowest line as on a plane: its contacts stay the same few from step to step and each
// continues one of the step before, so the solver carries their forces on. (A vertex within the
// wheel's sunk sliver, or its lowest line crossing the face a hair off it, added a contact for a
// step or two; every such step the wheel's contacts all started afresh.)
TEST_P(CarOnFineMesh, EachWheelKeepsOneSteadySetOfContactsRollingOverTheTriangles) {
  const Ground grounds[] = {{0.02, 30.0, Kind::kMesh}, {0.05, 15.0, Kind::kMesh}, {0.05, 45.0, Kind::kBinned},
                            {0.5, 30.0, Kind::kMesh},  {0.02, 0.0, Kind::kField}, {0.05, 0.0, Kind::kField}};
  for (double h : KyTest::kHostSteps)
    for (const Ground& ground : grounds) {
      Plan plan;
      plan.solver = GetParam().solver;
      plan.wheelConstraint = GetParam().wheelConstraint;
      plan.h = h;
      plan.ground = ground;
      plan.scale = 0.1;
      plan.v0 = 2.0;
      SCOPED_TRACE(describe(plan));
      Car car(plan);
      car.drive(1.5 * car.rollingMass() * Car::kR / Car::kGear);
      for (int i = 0; i < std::lround(0.3 / h); ++i) car.step();
      int changed = 0, fresh = 0;
      std::vector<int> before(4, -1);
      while (car.travel() < 2.0) {
        car.step();
        std::vector<int> count(4, 0);
        for (auto c = car.u->dynamicsContactBegin(); c != car.u->dynamicsContactEnd(); ++c) {
          Ky::KyPart *a = nullptr, *b = nullptr;
          (*c)->getPartPair(a, b);
          for (size_t k = 0; k < 4; ++k)
            if (a == car.wheels[k] || b == car.wheels[k]) {
              ++count[k];
              fresh += !(*c)->getMatched();
            }
        }
        for (size_t k = 0; k < 4; ++k) {
          changed += before[k] >= 0 && count[k] != before[k];
          before[k] = count[k];
        }
      }
      EXPECT_EQ(changed, 0);
      EXPECT_EQ(fresh, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EverySolver, CarDrivenOnFineMesh,
                         testing::Values(Setup{KyTest::HostSolver::kDirect, false},
                                         Setup{KyTest::HostSolver::kHybrid, false},
                                         Setup{KyTest::HostSolver::kIterative, false}),
                         [](const testing::TestParamInfo<Setup>& info) {
                           return std::string(KyTest::name(info.param.solver)) +
                                  (info.param.wheelConstraint ? "WheelConstraints" : "CarWheels");
                         });

INSTANTIATE_TEST_SUITE_P(EverySolver, CarOnFineMesh,
                         testing::Values(Setup{KyTest::HostSolver::kDirect, false},
                                         Setup{KyTest::HostSolver::kHybrid, false},
                                         Setup{KyTest::HostSolver::kIterative, false},
                                         Setup{KyTest::HostSolver::kDirect, true},
                                         Setup{KyTest::HostSolver::kHybrid, true},
                                         Setup{KyTest::HostSolver::kIterative, true}),
                         [](const testing::TestParamInfo<Setup>& info) {
                           return std::string(KyTest::name(info.param.solver)) +
                                  (info.param.wheelConstraint ? "WheelConstraints" : "CarWheels");
                         });

}  // namespace
}  // namespace carfinemesh
