// Parts that joints hold, in contact, under the hybrid solver, built as a host builds them through
// the public headers: a box lifted between two force-controlled fingers is held above the squeeze
// Coulomb needs and slides out below it, a grip holds from the step it closes, an arm lifts a box
// off the floor without slip, a gripper set down on the floor keeps its box, and a car braking
// straight stops straight. The hybrid solver must give the direct solver's answer for a machine
// and what it grips or rolls on.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/coulomb_scene.h"
#include "KyPlatform/KyLog.h"

namespace heldhybrid {
namespace {

using Vec = Ky::KyPart::Vector3;

constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;
const char* const kHybrid = "HybridDirectIterativeConstraintSolver";

using Scene = KyTest::CoulombScene;

struct Lift {
  double slip;      // how far the box slid down the fingers, m
  double sideways;  // the most the box moved along the finger faces across the lift, m
};

// A 0.1 m box of `payload` kg between two fingers of `finger` kg, friction 0.8, each finger on a
// prismatic joint to a base whose motor closes it with `fraction` of the squeeze Coulomb needs to
// lift the box at a = 2 m/s^2, m (g + a) / 2 mu. The base is driven up at a from rest for 1 s.
Lift lift(double finger, double payload, double fraction, double h) {
  const double mu = 0.8, a = 2.0, z0 = 1.0;
  Scene s(kHybrid, mu, h);
  Ky::KyPart* base = s.add(nullptr, 1.0, Vec(0.0, 0.0, z0 + 0.2), Ky::KyPart::kAnimated);
  Ky::KyPart* box = s.add(new Ky::KyBox(0.1, 0.1, 0.1), payload, Vec(0.0, 0.0, z0), Ky::KyPart::kDynamic);
  const double squeeze = fraction * payload * (kG + a) / (2.0 * mu);
  Ky::KyPart* left = nullptr;
  for (int side : {-1, 1}) {
    Ky::KyPart* f = s.add(new Ky::KyBox(0.08, 0.02, 0.12), finger, Vec(0.0, side * 0.06, z0), Ky::KyPart::kDynamic);
    if (!left) left = f;
    const double at[3] = {0.0, side * 0.06, z0}, axis[3] = {0.0, 1.0, 0.0};
    auto* slide = new Ky::KyPrismatic(f, base, at, axis);
    s.universe->addConstraint(slide);
    slide->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
    // Closing faster than it can: the motor pushes with its whole force.
    slide->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, -side * 0.1, squeeze, 0.0);
  }
  const int n = static_cast<int>(std::lround(1.0 / h));
  double v = 0.0, up = 0.0;
  Lift r{0.0, 0.0};
  for (int i = 0; i < n; ++i) {
    v += a * h;
    up += v * h;
    const double to[3] = {0.0, 0.0, z0 + 0.2 + up};
    base->setPositionKinematic(to, h);
    s.step();
    r.sideways = std::fmax(r.sideways, std::fabs(box->getPosition().x));
  }
  r.slip = left->getPosition().z - box->getPosition().z;
  return r;
}

// Over fingers of 0.3 and 20 kg, payloads of 1 and 50 kg and steps of 1/60 and 1/240 s: 5 % above
// the squeeze holds the box (it slides under 2 mm in the 1 s lift) and so does twenty times it;
// 5 % below lets it go (it slides down at 5 % of g + a, a quarter metre in the second). Nothing
// pushes the box along the finger faces: it stays within 1 mm. (The hybrid solver swept the
// fingers' contacts with the joints' forces held: at 1.05 times the squeeze a box slid 1.15 m.)
TEST(HybridHeldParts, GripHoldsAboveTheCoulombSqueezeAndLetsGoBelowIt) {
  for (double finger : {0.3, 20.0})
    for (double payload : {1.0, 50.0})
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (double fraction : {0.95, 1.05, 20.0}) {
          SCOPED_TRACE(::testing::Message() << "fingers " << finger << " kg, payload " << payload << " kg, step 1/"
                                            << std::lround(1.0 / h) << " s, " << fraction << " of the squeeze");
          const Lift r = lift(finger, payload, fraction, h);
          if (fraction < 1.0) {
            EXPECT_GT(r.slip, 0.1);
          } else {
            EXPECT_LT(std::fabs(r.slip), 2e-3);
          }
          EXPECT_LT(r.sideways, 1e-3);
        }
}

struct Catch {
  double firstSpeed;  // how fast the box moved down the fingers after the first step, m/s
  double slip;        // how far it slid down them, m
};

// A 0.1 m box of `payload` kg between two 0.2 kg fingers, friction 0.8, each finger on a
// prismatic joint to a static palm whose motor closes it with `fraction` of the squeeze Coulomb
// needs to hold the box and a 6 cm box of a quarter of its mass resting on it (something for the
// sweeps). Every contact is new in the first step. Steps for `seconds` under `solver`.
Catch catchBox(const char* solver, double payload, double fraction, double h, double seconds) {
  const double mu = 0.8, z0 = 1.0;
  Scene s(solver, mu, h);
  Ky::KyPart* palm = s.add(nullptr, 1.0, Vec(0.0, 0.0, z0 + 0.2), Ky::KyPart::kStatic);
  Ky::KyPart* box = s.add(new Ky::KyBox(0.1, 0.1, 0.1), payload, Vec(0.0, 0.0, z0), Ky::KyPart::kDynamic);
  const double top = 0.25 * payload;
  s.add(new Ky::KyBox(0.06, 0.06, 0.06), top, Vec(0.0, 0.0, z0 + 0.08), Ky::KyPart::kDynamic);
  const double squeeze = fraction * (payload + top) * kG / (2.0 * mu);
  Ky::KyPart* finger = nullptr;
  for (int side : {-1, 1}) {
    Ky::KyPart* f = s.add(new Ky::KyBox(0.08, 0.02, 0.16), 0.2, Vec(0.0, side * 0.06, z0 + 0.02), Ky::KyPart::kDynamic);
    if (!finger) finger = f;
    const double at[3] = {0.0, side * 0.06, z0 + 0.02}, axis[3] = {0.0, 1.0, 0.0};
    auto* slide = new Ky::KyPrismatic(f, palm, at, axis);
    s.universe->addConstraint(slide);
    slide->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
    slide->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, -side * 0.1, squeeze, 0.0);
  }
  const double start = finger->getPosition().z - box->getPosition().z;
  s.step();
  Catch r{finger->getLinearVelocity().z - box->getLinearVelocity().z, 0.0};
  s.step(static_cast<int>(std::lround(seconds / h)) - 1);
  r.slip = finger->getPosition().z - box->getPosition().z - start;
  return r;
}

// A grip closing in the step its load comes on holds from that step, under the hybrid solver as
// under the direct one: over boxes of 0.2 to 10 kg, 1.2 and 3 times the squeeze Coulomb needs and
// steps of 1/60 to 1/240 s the box does not move down the fingers in the first step (under 1 % of
// g h) and slides under 1 mm in 2 s. At 0.8 times it slides at (1 - 0.8) g, step for step, within
// 5 %. (The first solve of a new contact's friction, bounded by a normal force not yet found, left
// it pinned at zero for the rest of the step's passes: the box fell freely in the first step, the
// passes ending on an error that no longer changed.)
TEST(HybridHeldParts, AGripHoldsFromTheStepItClosesAndSlidesAtTheCoulombRateBelowIt) {
  for (const char* solver : {"", kHybrid})
    for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
      for (double payload : {0.2, 1.0, 10.0}) {
        SCOPED_TRACE(::testing::Message() << (*solver ? "hybrid" : "direct") << ", step 1/" << std::lround(1.0 / h)
                                          << " s, box " << payload << " kg");
        for (double fraction : {1.2, 3.0}) {
          const Catch held = catchBox(solver, payload, fraction, h, 2.0);
          EXPECT_LT(std::fabs(held.firstSpeed), 0.01 * kG * h) << fraction << " of the squeeze";
          EXPECT_LT(std::fabs(held.slip), 1e-3) << fraction << " of the squeeze";
        }
        const double seconds = 0.25;
        const int n = static_cast<int>(std::lround(seconds / h));
        const double expected = 0.2 * kG * h * h * n * (n + 1) / 2.0;
        EXPECT_NEAR(catchBox(solver, payload, 0.8, h, seconds).slip, expected, 0.05 * expected);
      }
}

struct ArmLift {
  double slip;  // how far the box slid down the fingers, along them, m
  double rise;  // how far the box rose, m
};

// An arm lifting a box off the floor: a 2 kg link on a hinge about y at the shoulder, a 0.5 kg palm
// on a hinge at its end, both motorised, and two 0.2 kg fingers on prismatic joints to the palm
// whose motors close them on a 0.1 m box of `payload` kg with `fraction` of the squeeze Coulomb
// needs, a 6 cm box of a quarter of its mass resting on it; friction 0.8. After 0.5 s the shoulder
// turns up, speeding up at 2 rad/s^2 to 0.3 rad/s, for 1.5 s.
ArmLift liftWithArm(const char* solver, double payload, double fraction, double h) {
  const double mu = 0.8, b = 0.1, zb = b / 2, fz = zb + 0.04, pz = zb + 0.14;
  Scene s(solver, mu, h);
  auto add = [&](Ky::KyGeometry* shape, double mass, const Vec& at, Ky::KyPart::EntityControlTypeEnum control) {
    auto* part = new Ky::KyPart(mass);
    if (shape) part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, s.material.get()));
    part->setPosition(at.x, at.y, at.z);
    if (shape) part->resetInertiaAndCOMFromCollisionGeometry();
    part->setMass(mass);
    part->setControl(control);
    s.universe->addPart(part);
    return part;
  };
  add(new Ky::KyBox(4.0, 4.0, 1.0), 1.0, Vec(0.0, 0.0, -0.5), Ky::KyPart::kStatic);
  Ky::KyPart* box = add(new Ky::KyBox(b, b, b), payload, Vec(0.5, 0.0, zb), Ky::KyPart::kDynamic);
  const double top = 0.25 * payload;
  add(new Ky::KyBox(0.6 * b, 0.6 * b, 0.6 * b), top, Vec(0.5, 0.0, zb + 0.8 * b + 0.001), Ky::KyPart::kDynamic);
  const double alongY[3] = {0.0, 1.0, 0.0};
  Ky::KyPart* link = add(new Ky::KyBox(0.4, 0.05, 0.05), 2.0, Vec(0.25, 0.0, pz), Ky::KyPart::kDynamic);
  const double shoulderAt[3] = {0.0, 0.0, pz}, wristAt[3] = {0.45, 0.0, pz};
  auto* shoulder = new Ky::KyHinge(link, nullptr, shoulderAt, alongY);
  s.universe->addConstraint(shoulder);
  Ky::KyPart* palm = add(new Ky::KyBox(0.05, 0.16, 0.04), 0.5, Vec(0.5, 0.0, pz), Ky::KyPart::kDynamic);
  auto* wrist = new Ky::KyHinge(palm, link, wristAt, alongY);
  s.universe->addConstraint(wrist);
  for (Ky::KyHinge* hinge : {shoulder, wrist}) {
    hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
    hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 0.0, 1000.0, 0.0);
  }
  const double squeeze = fraction * (payload + top) * kG / (2.0 * mu);
  Ky::KyPart* finger = nullptr;
  for (int side : {-1, 1}) {
    const Vec at(0.5, side * (b / 2 + 0.01), fz);
    Ky::KyPart* f = add(new Ky::KyBox(0.04, 0.02, 0.16), 0.2, at, Ky::KyPart::kDynamic);
    if (!finger) finger = f;
    const double slideAt[3] = {at.x, at.y, at.z};
    auto* slide = new Ky::KyPrismatic(f, palm, slideAt, alongY);
    s.universe->addConstraint(slide);
    slide->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
    slide->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, -side * 0.1, squeeze, 0.0);
  }
  // The box's height above the finger's centre, along the finger.
  auto along = [&] {
    double q[4];
    finger->getOrientationQuaternion(q);
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const Vec up(2.0 * (x * z + w * y), 2.0 * (y * z - w * x), 1.0 - 2.0 * (x * x + y * y));
    const Vec d = box->getPosition() - finger->getPosition();
    return d.x * up.x + d.y * up.y + d.z * up.z;
  };
  const int closing = static_cast<int>(std::lround(0.5 / h)), lifting = static_cast<int>(std::lround(1.5 / h));
  s.step(closing);
  const double start = along(), floor = box->getPosition().z;
  double speed = 0.0;
  for (int i = 0; i < lifting; ++i) {
    speed = std::fmin(speed + 2.0 * h, 0.3);
    shoulder->setMotorParameters(Ky::KyHinge::kAngularCoordinate, -speed, 1000.0, 0.0);
    s.step();
  }
  return {start - along(), box->getPosition().z - floor};
}

// The arm lifts its box off the floor and the grip holds it, under the hybrid solver as under the
// direct one: over boxes of 0.2 to 10 kg, 1.2 and 3 times the squeeze Coulomb needs and steps of
// 1/60 to 1/240 s, the box rises over 10 cm and slides under 1 mm down the fingers. (The friction
// of a grip contact new in a step stayed pinned at zero through that step: at 1.2 times the
// squeeze a 2 kg box slid 19.7 cm at 1/60 s and a 0.2 kg one 20 cm at 1/240 s.)
TEST(HybridHeldParts, AnArmLiftsItsBoxOffTheFloorWithoutSlip) {
  for (const char* solver : {"", kHybrid})
    for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
      for (double payload : {0.2, 2.0, 10.0})
        for (double fraction : {1.2, 3.0}) {
          SCOPED_TRACE(::testing::Message() << (*solver ? "hybrid" : "direct") << ", step 1/" << std::lround(1.0 / h)
                                            << " s, box " << payload << " kg, " << fraction << " of the squeeze");
          const ArmLift r = liftWithArm(solver, payload, fraction, h);
          EXPECT_GT(r.rise, 0.1);
          EXPECT_LT(std::fabs(r.slip), 1e-3);
        }
}

// A car of `mass` kg (wheels 2 % of it each) rolling straight at 15 m/s on a flat floor, friction
// 0.9, brakes with its four wheels' motors held at zero speed and a force far above what the tyres
// carry. Returns how far sideways it ends, m.
double brakingDrift(double mass, double h) {
  Scene s(kHybrid, 0.9, h);
  s.add(new Ky::KyBox(400.0, 40.0, 1.0), 1.0, Vec(150.0, 0.0, -0.5), Ky::KyPart::kStatic);
  const double radius = 0.35, speed = 15.0;
  Ky::KyPart* body = s.add(new Ky::KyBox(3.6, 1.6, 0.4), mass, Vec(0.0, 0.0, radius + 0.2), Ky::KyPart::kDynamic);
  body->setLinearVelocity(Vec(speed, 0.0, 0.0));
  std::vector<Ky::KyHinge*> hubs;
  for (int i = 0; i < 4; ++i) {
    const double x = i < 2 ? 1.3 : -1.3, y = i % 2 ? 0.9 : -0.9;
    Ky::KyPart* wheel = s.add(new Ky::KyCylinder(radius, 0.22), 0.02 * mass, Vec(x, y, radius), Ky::KyPart::kDynamic);
    wheel->setOrientationQuaternion(std::cos(kPi / 4.0), std::sin(kPi / 4.0), 0.0, 0.0);  // axle along y
    wheel->setLinearVelocity(Vec(speed, 0.0, 0.0));
    wheel->setAngularVelocity(Vec(0.0, speed / radius, 0.0));
    const double at[3] = {x, y, radius}, axis[3] = {0.0, 1.0, 0.0};
    auto* hub = new Ky::KyHinge(wheel, body, at, axis);
    s.universe->addConstraint(hub);
    hubs.push_back(hub);
  }
  s.step(static_cast<int>(std::lround(0.3 / h)));
  for (Ky::KyHinge* hub : hubs) {
    hub->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
    hub->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 0.0, 100.0 * mass * kG, 0.0);
  }
  s.step(static_cast<int>(std::lround(2.5 / h)));
  EXPECT_LT(body->getLinearVelocity().x, 0.05) << "stopped";
  return body->getPosition().y;
}

// Nothing pushes a car braking straight sideways: over cars of 600 and 2,400 kg and steps of 1/60
// and 1/240 s it ends within 1 cm of its line. (With the wheels' contacts swept apart from their
// hubs a 1.2 t car drifted 3 cm; the car 1.57 m.)
TEST(HybridHeldParts, CarBrakingStraightStaysOnItsLine) {
  for (double mass : {600.0, 2400.0})
    for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
      SCOPED_TRACE(::testing::Message() << mass << " kg, step 1/" << std::lround(1.0 / h) << " s");
      EXPECT_LT(std::fabs(brakingDrift(mass, h)), 0.01);
    }
}

// A wall of `columns` x `rows` boxes of 0.5 m and `mass` kg, the columns `gap` apart, friction 0.5,
// built at rest on a static floor with auto sleep on: returns how many boxes are awake after 3 s.
int awakeInAWall(int columns, int rows, double mass, double h, double gap = 0.001) {
  Scene s(kHybrid, 0.5, h);
  s.universe->setAutoSleep(true);
  s.add(new Ky::KyBox(20.0, 20.0, 1.0), 1.0, Vec(0.0, 0.0, -0.5), Ky::KyPart::kStatic);
  std::vector<Ky::KyPart*> boxes;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c)
      boxes.push_back(s.add(new Ky::KyBox(0.5, 0.5, 0.5), mass, Vec(c * (0.5 + gap), 0.0, 0.25 + 0.5 * r), Ky::KyPart::kDynamic));
  s.step(static_cast<int>(std::lround(3.0 / h)));
  int awake = 0;
  for (const Ky::KyPart* b : boxes) awake += b->isDynamicsAwake() ? 1 : 0;
  return awake;
}

// Boxes at rest under the hybrid solver settle exactly enough to sleep: walls of 10 x 6 boxes of
// 10 and 100 kg at 1/60 s, and of 5 x 3 at 1/240 s, are all asleep within 3 s, with their columns
// 1 mm apart or exactly in touch. (In touch, the sweeps' last bits of rotation turned which points
// the side faces touch at from step to step, and each point made restarted a box's still count:
// a wall of 10 x 6 never slept.)
TEST(HybridHeldParts, ARestingWallFallsAsleep) {
  for (double gap : {0.001, 0.0})
    for (double mass : {10.0, 100.0}) {
      SCOPED_TRACE(::testing::Message() << mass << " kg, columns " << gap * 1000.0 << " mm apart");
      EXPECT_EQ(awakeInAWall(10, 6, mass, 1.0 / 60.0, gap), 0);
      EXPECT_EQ(awakeInAWall(5, 3, mass, 1.0 / 240.0, gap), 0);
    }
}

struct Landing {
  double fastestFall;  // the box's fastest fall along the fingers once they stood on the floor, m/s
  double fastestRise;  // its fastest rise along them, m/s
  double slip;         // how far it slid down them from the step they stopped, m
  double energyGain;   // the most the box and the box on it gained in a step, kinetic and potential, J
  double fingerRise;   // the fastest a finger rose, m/s
};

// A gripper set down on the floor: a 1 kg hand on a vertical slide whose motor holds it, then lowers
// it at 0.2 m/s pressing with three times the weight it carries, two 0.2 kg fingers on prismatic
// joints to it whose motors close them on a 0.1 m box of `payload` kg with `fraction` of the squeeze
// Coulomb needs, a 6 cm box of a quarter of its mass resting on it (something for the sweeps);
// friction 0.8. The fingers reach 2 cm below the box: they meet the floor first. The grip closes in
// the air for 0.3 s and the hand comes down 5 cm onto the floor; or, `pressed`, the fingers start
// 3 mm into the floor and the hand presses from the first step. Steps for 0.8 s after that.
Landing setDown(const char* solver, double payload, double fraction, double h, bool pressed) {
  const double mu = 0.8, speed = 0.2;
  Scene s(solver, mu, h);
  s.add(new Ky::KyBox(4.0, 4.0, 1.0), 1.0, Vec(0.0, 0.0, -0.5), Ky::KyPart::kStatic);
  const double zb = pressed ? 0.067 : 0.12, zf = zb + 0.01, zh = zf + 0.12;
  Ky::KyPart* box = s.add(new Ky::KyBox(0.1, 0.1, 0.1), payload, Vec(0.0, 0.0, zb), Ky::KyPart::kDynamic);
  const double top = 0.25 * payload;
  Ky::KyPart* onTop = s.add(new Ky::KyBox(0.06, 0.06, 0.06), top, Vec(0.0, 0.0, zb + 0.08), Ky::KyPart::kDynamic);
  Ky::KyPart* hand = s.add(nullptr, 1.0, Vec(0.0, 0.0, zh), Ky::KyPart::kDynamic);
  const double up[3] = {0.0, 0.0, 1.0}, handAt[3] = {0.0, 0.0, zh};
  auto* lift = new Ky::KyPrismatic(hand, nullptr, handAt, up);
  s.universe->addConstraint(lift);
  const double press = 3.0 * (1.4 + payload + top) * kG;
  lift->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
  lift->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, 0.0, press, 0.0);
  const double squeeze = fraction * (payload + top) * kG / (2.0 * mu);
  Ky::KyPart* finger = nullptr;
  for (int side : {-1, 1}) {
    Ky::KyPart* f = s.add(new Ky::KyBox(0.08, 0.02, 0.16), 0.2, Vec(0.0, side * 0.06, zf), Ky::KyPart::kDynamic);
    if (!finger) finger = f;
    const double at[3] = {0.0, side * 0.06, zf}, axis[3] = {0.0, 1.0, 0.0};
    auto* slide = new Ky::KyPrismatic(f, hand, at, axis);
    s.universe->addConstraint(slide);
    slide->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
    slide->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, -side * 0.1, squeeze, 0.0);
  }
  if (!pressed) s.step(static_cast<int>(std::lround(0.3 / h)));
  lift->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, -speed, press, 0.0);
  auto energy = [&] {
    double e = 0.0;
    for (Ky::KyPart* p : {box, onTop}) {
      const Vec v = p->getLinearVelocity();
      e += p->getMass() * (0.5 * (v.x * v.x + v.y * v.y + v.z * v.z) + kG * p->getPosition().z);
    }
    return e;
  };
  Landing r{0.0, 0.0, 0.0, 0.0, 0.0};
  bool standing = false;
  double start = 0.0;
  const int n = static_cast<int>(std::lround(0.8 / h));
  for (int i = 0; i < n; ++i) {
    const double before = energy();
    s.step();
    if (!standing && finger->getLinearVelocity().z > -0.5 * speed) {
      standing = true;
      start = finger->getPosition().z - box->getPosition().z;
    }
    if (!standing) continue;
    const double along = box->getLinearVelocity().z - finger->getLinearVelocity().z;
    r.fastestFall = std::fmax(r.fastestFall, -along);
    r.fastestRise = std::fmax(r.fastestRise, along);
    r.energyGain = std::fmax(r.energyGain, energy() - before);
    r.fingerRise = std::fmax(r.fingerRise, finger->getLinearVelocity().z);
  }
  r.slip = finger->getPosition().z - box->getPosition().z - start;
  EXPECT_TRUE(standing) << "the fingers never met the floor";
  return r;
}

// A gripper set down on the floor holds its box: over boxes of 0.1 to 10 kg, 1.5 and 5 times the
// squeeze Coulomb needs and steps of 1/60 to 1/240 s, once the fingers stand on the floor the box,
// under the direct and the hybrid solver, slides down them no faster than it came down (the grip's
// friction exceeds its weight) and no further than that friction stops it, v^2 / 2 (f - 1) g and a
// step, never rises along them (1 % of g h), gains no energy in any step (the work of lifting it
// 0.1 mm) and the fingers do not rise. With the fingers pressed 3 mm into the floor they rise out of
// it and the box goes with them. (The hybrid solver started the fingers' motors free each step: the squeeze
// went through one corner of each face and, once a finger stood, through the floor's friction; the
// grip let go, the box fell 2 cm onto the floor at up to 0.69 m/s and, at 1/60 s, rose out of it at
// up to 7 cm/s.)
TEST(HybridHeldParts, AGripperSetDownOnTheFloorHoldsItsBox) {
  const double speed = 0.2;
  for (const char* solver : {"", kHybrid})
    for (bool pressed : {false, true})
      for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
        for (double payload : {0.1, 1.0, 10.0})
          for (double fraction : {1.5, 5.0}) {
            SCOPED_TRACE(::testing::Message() << (*solver ? "hybrid" : "direct") << (pressed ? ", pressed in" : "")
                                              << ", step 1/" << std::lround(1.0 / h) << " s, box " << payload
                                              << " kg, " << fraction << " of the squeeze");
            const Landing r = setDown(solver, payload, fraction, h, pressed);
            EXPECT_LT(r.fastestFall, speed);
            EXPECT_LT(r.slip, speed * speed / (2.0 * (fraction - 1.0) * kG) + speed * h);
            EXPECT_LT(r.fastestRise, 0.01 * kG * h);
            if (!pressed) {
              EXPECT_LT(r.energyGain, 1.25 * payload * kG * 1e-4);
              EXPECT_LT(r.fingerRise, 0.01 * kG * h);
            }
          }
}

}  // namespace
}  // namespace heldhybrid
