// Wheels on the grounds a host builds first, through the public headers only: a plane, a height
// field, a triangle mesh and floors of static boxes (end to end, as one part of boxes, and in strips
// along the road whose seams the wheels straddle), flat and as a slope, under
// the default and the hybrid solver at 1/60 and 1/240 s. A free cylinder, a cart of four cylinders
// hinged to a chassis and a car on four car wheels roll over them without a jolt at seams or triangle
// edges, keep their speed when free and run down a slope at the rolling closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace wheel_on_grounds {

using Vec = KyMath::Vector3T<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kG = 9.81;
// A wheel's radius, mass and offset across the road: varied by the tests of the mends' neighbours.
double gRadius = 0.3;
double gWheelMass = 20.0;
double gY0 = 0.0;

enum class Ground { kPlane, kBoxes, kComposite, kStrips, kField, kMesh };
enum class Vehicle { kWheel, kCart, kCar };

const char* name(Ground g) {
  switch (g) {
    case Ground::kPlane: return "plane";
    case Ground::kBoxes: return "boxes";
    case Ground::kField: return "height field";
    case Ground::kMesh: return "mesh";
    case Ground::kStrips: return "strips";
    case Ground::kComposite: return "composite";
  }
  return "";
}
const char* name(Vehicle v) {
  switch (v) {
    case Vehicle::kWheel: return "wheel";
    case Vehicle::kCart: return "hinged cart";
    case Vehicle::kCar: return "car";
  }
  return "";
}

// The ground's surface falls along +x at angle theta: z = -x tan theta, over x -2 to 34, y -3 to 3.
using KyTest::Slope;
constexpr double kX0 = -2.0, kX1 = 34.0, kY = 3.0;
constexpr double kQuad = 0.5;  // field cells and mesh quads
constexpr double kTile = 1.0;  // box length along x

// Both the ground and the tyres: friction 0.8 (a new material has none).
Ky::KyMaterial* grip() {
  auto* m = new Ky::KyMaterial();
  m->setName("grip");
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.8);
  return m;
}

void addGround(Ky::KyUniverse* u, Ground g, const Slope& slope) {
  Ky::KyMaterial* m = grip();
  switch (g) {
    case Ground::kPlane:
      KyTest::addSlopedPlane(u, slope, m);
      break;
    case Ground::kBoxes:  // static boxes kTile long laid end to end, seams across the road
      KyTest::addSlopedBoxes(u, slope, kTile, m);
      break;
    case Ground::kStrips:  // boxes along x side by side across y, seams along x at y = 0, +-0.5, ...
      for (double y = -kY; y < kY - 1e-9; y += 0.5)
        KyTest::addOnSlope(u, slope, new Ky::KyBox(slope.along(), 0.5, 1.0), m,
                           slope.start() + slope.s() * (0.5 * slope.along()) - slope.n() * 0.5 + Vec(0.0, y + 0.25, 0.0));
      break;
    case Ground::kComposite: {  // one part of boxes kTile long
      auto* part = new Ky::KyPart(1.0);
      const int count = static_cast<int>(std::ceil(slope.along() / kTile - 1e-9));
      for (int i = 0; i < count; ++i) {
        Ky::KyTransform at;
        const double x = kX0 + (i + 0.5) * kTile;
        const double f[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, -0.5, 1};
        at.set(f);
        part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(kTile, 2 * kY, 1.0), m, at));
      }
      double q[4];
      slope.quaternion(q);
      part->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
      part->setControl(Ky::KyPart::kStatic);
      u->addPart(part);
      break;
    }
    case Ground::kField:
      KyTest::addSlopedHeightField(u, slope, kQuad, m);
      break;
    case Ground::kMesh:
      KyTest::addSlopedMesh(u, slope, kQuad, m);
      break;
  }
}

Ky::KyPart* addWheel(Ky::KyUniverse* u, const Vec& hub, const Vec& velocity) {
  auto* wheel = new Ky::KyPart(gWheelMass);
  wheel->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(gRadius, 0.2), grip()));
  wheel->setMass(gWheelMass);
  wheel->resetInertiaAndCOMFromCollisionGeometry();
  const double c = std::sqrt(0.5);
  wheel->setOrientationQuaternion(c, c, 0.0, 0.0);  // the cylinder's axis along world y
  wheel->setPosition(hub.x, hub.y, hub.z);
  wheel->setLinearVelocity(velocity);
  wheel->setAngularVelocity(Vec(0.0, velocity.norm() / gRadius, 0.0));
  u->addPart(wheel);
  return wheel;
}

struct Rolled {
  int stepsWithoutContact = 0;  // a wheel without contact, after the first step
  double fastestNormal = 0.0;   // hub speed along the ground's normal, after settling
  double acceleration = 0.0;    // along the slope, from settling to the end
  double drift = 0.0;           // |y| of the first hub at the end
};

constexpr double kChassisMass = 200.0;

// The expected acceleration down a slope, rolling without slip: M g sin / (M + sum I / r^2).
double rollingAcceleration(Vehicle v, double theta) {
  const double wheels = v == Vehicle::kWheel ? 1.0 : 4.0;
  const double mass = wheels * gWheelMass + (v == Vehicle::kWheel ? 0.0 : kChassisMass);
  return kG * std::sin(theta) * mass / (mass + wheels * 0.5 * gWheelMass);
}

Rolled roll(Vehicle vehicle, Ground g, const char* solver, double h, double theta, double v0) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
  const Slope slope{theta, kX0, kX1, kY};
  addGround(u, g, slope);
  const Vec s = slope.s(), n = slope.n();
  const Vec origin = Vec(0.0, gY0, 0.0) + n * gRadius;  // the hub over x = 0
  std::vector<Ky::KyPart*> wheels;
  std::vector<Ky::KyConstraint*> joints;
  const double settle = vehicle == Vehicle::kCar ? 0.5 : 0.25, seconds = 1.0;
  if (vehicle == Vehicle::kWheel) {
    wheels.push_back(addWheel(u, origin, s * v0));
  } else {
    auto* chassis = new Ky::KyPart(kChassisMass);
    const double inertia[3][3] = {{20, 0, 0}, {0, 40, 0}, {0, 0, 50}};
    chassis->setMassAndInertia(kChassisMass, inertia);
    const Vec c = origin + n * 0.3;
    chassis->setPosition(c.x, c.y, c.z);
    const double q[4] = {std::cos(0.5 * theta), 0.0, std::sin(0.5 * theta), 0.0};
    chassis->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
    chassis->setLinearVelocity(s * v0);
    u->addPart(chassis);
    for (double x : {-0.7, 0.7})
      for (double y : {-0.6, 0.6}) {
        const Vec hub = origin + s * x + Vec(0.0, y, 0.0);
        Ky::KyPart* wheel = addWheel(u, hub, s * v0);
        const double at[3] = {hub.x, hub.y, hub.z}, axis[3] = {0.0, 1.0, 0.0}, up[3] = {n.x, n.y, n.z};
        Ky::KyConstraint* joint = nullptr;
        if (vehicle == Vehicle::kCart) {
          joint = new Ky::KyHinge(chassis, wheel, at, axis);
        } else {
          auto* car = new Ky::KyCarWheel(chassis, wheel, at, up, axis);
          car->setSuspensionParams(40000, 3000, 0);
          // Steering is free until set: free, unstable castors would shimmy.
          car->setControl(Ky::KyCarWheel::kSteeringCoordinate, Ky::KyConstraint::kControlLocked);
          joint = car;
        }
        u->addConstraint(joint);
        wheels.push_back(wheel);
        joints.push_back(joint);
      }
  }
  Rolled run;
  const int steps = static_cast<int>(std::lround(seconds / h)), settled = static_cast<int>(std::lround(settle / h));
  double vStart = 0.0;
  for (int i = 1; i <= steps; ++i) {
    Ky::KyFrame::instance()->step();
    for (Ky::KyPart* w : wheels) {
      if (i > 1 && w->getContactCount() == 0) ++run.stepsWithoutContact;
      if (i > settled) run.fastestNormal = std::max(run.fastestNormal, std::fabs(w->getLinearVelocity().dot(n)));
    }
    if (i == settled) vStart = wheels[0]->getLinearVelocity().dot(s);
  }
  run.acceleration = (wheels[0]->getLinearVelocity().dot(s) - vStart) / (seconds - settle);
  run.drift = std::fabs(wheels[0]->getPosition().y - gY0 - (vehicle == Vehicle::kWheel ? 0.0 : -0.6));
  for (Ky::KyConstraint* j : joints) {
    u->removeConstraint(j);
    delete j;
  }
  Ky::KyFrame::release();
  return run;
}

// Flat, set rolling at v0: no jolt at seams or triangle edges (the hub's speed along the normal stays
// small), every wheel touches every step and none loses speed (no rolling resistance is set). Down a
// slope from rest: the rolling closed form, M g sin / (M + sum I / r^2), 2/3 g sin for the wheel.
// On a height field a wheel used to lose the contact of its floating rim and drop at cell edges.
TEST(WheelOnGrounds, WheelsRollWithoutJoltsAndByTheClosedFormOnEveryGround) {
  const Ground grounds[] = {Ground::kPlane, Ground::kBoxes, Ground::kComposite,
                            Ground::kStrips, Ground::kField, Ground::kMesh};
  for (Vehicle vehicle : {Vehicle::kWheel, Vehicle::kCart, Vehicle::kCar})
    for (Ground g : grounds)
      for (const char* solver : {"", "HybridDirectIterativeConstraintSolver"})
        for (double h : {1.0 / 60.0, 1.0 / 240.0})
          for (double deg : {0.0, 10.0}) {
            const double theta = deg * kPi / 180.0;
            const Rolled r = roll(vehicle, g, solver, h, theta, deg == 0.0 ? 5.0 : 0.0);
            SCOPED_TRACE(std::string(name(vehicle)) + " on " + name(g) + ", " + (*solver ? solver : "direct") + ", 1/" +
                         std::to_string(std::lround(1 / h)) + " s, " + std::to_string(deg) + " degrees");
            EXPECT_EQ(r.stepsWithoutContact, 0);
            EXPECT_LT(r.fastestNormal, 0.005);
            EXPECT_LT(r.drift, 1e-3);
            const double expected = rollingAcceleration(vehicle, theta);
            EXPECT_NEAR(r.acceleration, expected, 0.005 + 0.005 * expected);
          }
}

// The mends' neighbours: wheels of 2 to 200 kg and 0.1 or 0.3 m radius, on and off the cells' and
// quads' edges, at 1 and 30 m/s, on a height field and on a mesh, under both solvers. A heavy wheel
// on a mesh used to lose both rims' contacts and drop under the hybrid solver, which leaves its axis
// a hair (1e-8 rad) off the ground's plane.
TEST(WheelOnGrounds, AWheelOfAnySizeRollsOnAHeightFieldAndAMeshWithoutDropping) {
  for (Ground g : {Ground::kField, Ground::kMesh})
    for (double mass : {2.0, 20.0, 200.0})
      for (double radius : {0.1, 0.3})
        for (double y0 : {0.0, 0.13})
          for (double v0 : {1.0, 30.0})
            for (const char* solver : {"", "HybridDirectIterativeConstraintSolver"})
              for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
                gWheelMass = mass;
                gRadius = radius;
                gY0 = y0;
                const Rolled r = roll(Vehicle::kWheel, g, solver, h, 0.0, v0);
                SCOPED_TRACE(std::string(name(g)) + ", " + std::to_string(mass) + " kg, r " + std::to_string(radius) +
                             ", y " + std::to_string(y0) + ", " + std::to_string(v0) + " m/s, " +
                             (*solver ? solver : "direct") + ", 1/" + std::to_string(std::lround(1 / h)) + " s");
                EXPECT_EQ(r.stepsWithoutContact, 0);
                EXPECT_LT(r.fastestNormal, 0.02);
                EXPECT_NEAR(r.acceleration, 0.0, 0.005 * v0);
              }
  gWheelMass = 20.0;
  gRadius = 0.3;
  gY0 = 0.0;
}

// Down slopes of 5 and 20 degrees from rest, wheels of 2 and 200 kg and 0.1 or 0.3 m radius on every
// ground and both solvers run at 2/3 g sin without rocking onto one rim. On a plane a light wheel
// used to: the hybrid solver leaves its axis tilted by 1e-8 rad, the shallower rim sank less than a
// hundredth as deep as the other and was no contact, and the wheel rocked onto the deeper and sank.
TEST(WheelOnGrounds, AWheelOfAnySizeRollsDownEverySlopeByTheClosedForm) {
  for (Ground g : {Ground::kPlane, Ground::kBoxes, Ground::kField, Ground::kMesh})
    for (double mass : {2.0, 200.0})
      for (double radius : {0.1, 0.3})
        for (const char* solver : {"", "HybridDirectIterativeConstraintSolver"})
          for (double h : {1.0 / 60.0, 1.0 / 240.0})
            for (double deg : {5.0, 20.0}) {
              gWheelMass = mass;
              gRadius = radius;
              const double theta = deg * kPi / 180.0;
              const Rolled r = roll(Vehicle::kWheel, g, solver, h, theta, 0.0);
              SCOPED_TRACE(std::string(name(g)) + ", " + std::to_string(mass) + " kg, r " + std::to_string(radius) + ", " +
                           (*solver ? solver : "direct") + ", 1/" + std::to_string(std::lround(1 / h)) + " s, " +
                           std::to_string(deg) + " degrees");
              EXPECT_EQ(r.stepsWithoutContact, 0);
              EXPECT_LT(r.fastestNormal, 0.005);
              EXPECT_NEAR(r.acceleration, 2.0 / 3.0 * kG * std::sin(theta), 0.005 * kG * std::sin(theta));
            }
  gWheelMass = 20.0;
  gRadius = 0.3;
}

}  // namespace wheel_on_grounds
