// Machines that carry a heavy body on light parts, built as a host builds them: a boom held up
// by a cylinder of parts (a closed loop of joints), an excavator's arm of three such loops in
// series following its cylinders' commands, a rope of light links holding a 1 t ball,
// still and driven, and two motorised fingers gripping a box. The iterative solver's sweeps
// start cold and stop short on them; with the settings the README names for chains and loops
// (warm start, more sweeps, joints that give 0.3 mm under the load) they hold within a
// centimetre. Light links under a heavy load also need a step short enough for them, under any
// solver: ten 10 kg links under a tonne open at 1/60 s and hold at 1/120 s, and a chain under a
// pull holds below the tension its step allows and parts above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/undamped_body.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace {

using Vec = Ky::KyPart::Vector3;

struct Settings {
  const char* solver;  // "" for the universe's default (the direct solver)
  bool warmStart;
  int sweeps;                // 0: the default
  double jointCompliance;    // m/N, damped over 0.03 s; 0: the default
  double step;               // s
};

constexpr double kStep = 1.0 / 60.0;
constexpr Settings kDirect = {"", false, 0, 0.0, kStep};
// The iterative solver's settings for chains and loops of joints the README names, for a load of
// `mass` kg: the compliance lets a joint give 0.3 mm under its weight.
Settings chainSettings(double mass) { return {"itr_constraint_solver", true, 50, 3e-4 / (mass * 9.81), kStep}; }

Settings atStep(Settings s, double step) {
  s.step = step;
  return s;
}

Ky::KyUniverse* startUniverse(const Settings& s) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(s.step);
  universe->setEarthGravity();
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (*s.solver) p->setConstraintSolverByName(s.solver);
  if (s.warmStart) p->enableWarmStarting(true);
  if (s.sweeps > 0) p->setConstraintIterativeSolverMaxIteration(s.sweeps);
  if (s.jointCompliance > 0.0) {
    p->setConstraintLinearCompliance(s.jointCompliance);
    p->setConstraintLinearDamping(0.03 / s.jointCompliance);
  }
  return universe;
}

// A slender body of mass m and length len along the unit axis u (in the x-z plane), centred at c,
// its frame aligned with the world's; about its length it turns as a solid bar of the given radius.
Ky::KyPart* addRod(Ky::KyUniverse* universe, double m, double len, const Vec& u, const Vec& c,
                   double radius = 0.01) {
  const double across = m * len * len / 12.0, along = m * radius * radius / 2.0;
  const double uu[3] = {u.x, u.y, u.z};
  double inertia[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) inertia[i][j] = (i == j ? across : 0.0) + (along - across) * uu[i] * uu[j];
  }
  return KyTest::addUndampedBody(universe, m, inertia, c);
}

double distance(const Vec& a, const Vec& b) {
  const Vec d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

// A joint's point as each of its two parts carries it (the second null for the world).
struct JointPoint {
  const Ky::KyPart* a;
  Vec onA;
  const Ky::KyPart* b;
  Vec onB;
  double error() const { return distance(KyTest::worldPoint(a, onA), b ? KyTest::worldPoint(b, onB) : onB); }
};

JointPoint jointPoint(const Ky::KyPart* a, const Ky::KyPart* b, const Vec& p) {
  return {a, p - a->getPosition(), b, b ? p - b->getPosition() : p};
}

// A hydraulic cylinder of parts from `foot` on one part to `head` on another: a barrel hinged at
// the foot, a rod hinged at the head, each `len` long, and a prismatic between them whose motor
// (up to 100 kN) drives the length, starting still.
struct Cylinder {
  Ky::KyPart* barrel;
  Ky::KyPart* rod;
  Ky::KyPrismatic* slide;
  JointPoint foot, head;
  Vec footOnBarrel, headOnRod;
  double length() const { return distance(KyTest::worldPoint(barrel, footOnBarrel), KyTest::worldPoint(rod, headOnRod)); }
};

Cylinder addCylinder(Ky::KyUniverse* universe, Ky::KyPart* footPart, const Vec& foot, Ky::KyPart* headPart,
                     const Vec& head, double len) {
  const double axis[3] = {0.0, 1.0, 0.0};
  Vec u = head - foot;
  const double stroke = distance(head, foot);
  u = u * (1.0 / stroke);
  const Vec middle = foot + u * (0.5 * stroke);
  Ky::KyPart* barrel = addRod(universe, 20.0, len, u, foot + u * (0.5 * len));
  Ky::KyPart* rod = addRod(universe, 10.0, len, u, head - u * (0.5 * len));
  const double p1[3] = {foot.x, foot.y, foot.z}, p2[3] = {head.x, head.y, head.z};
  const double p3[3] = {middle.x, middle.y, middle.z}, along[3] = {u.x, u.y, u.z};
  universe->addConstraint(new Ky::KyHinge(barrel, footPart, p1, axis));
  universe->addConstraint(new Ky::KyHinge(rod, headPart, p2, axis));
  auto* slide = new Ky::KyPrismatic(rod, barrel, p3, along);
  universe->addConstraint(slide);
  slide->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
  slide->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, 0.0, 1e5, 0.0);
  return {barrel, rod, slide, jointPoint(barrel, footPart, foot), jointPoint(rod, headPart, head),
          foot - barrel->getPosition(), head - rod->getPosition()};
}

// One step of the three cylinders driven at `rates` (held when not moving): their commands move
// on, and each keeps its largest miss of its command in lengthError.
void stepCylinders(const Cylinder* cylinders, const double* rates, bool moving, double step, double* command,
                   double* lengthError) {
  for (int k = 0; k < 3; ++k) {
    const double rate = moving ? rates[k] : 0.0;
    cylinders[k].slide->setMotorDesiredVelocity(Ky::KyPrismatic::kLinearCoordinate, rate);
    command[k] += rate * step;
  }
  Ky::KyFrame::instance()->step();
  for (int k = 0; k < 3; ++k) {
    const double e = std::fabs(cylinders[k].length() - command[k]);
    lengthError[k] = std::isfinite(e) ? std::max(lengthError[k], e) : INFINITY;
  }
}

struct BoomMotion {
  double tipDrop = 0.0;    // the largest fall of the boom's tip below where it was built
  double jointError = 0.0; // the largest parting of any of the loop's hinges
};

// A 150 kg, 4 m boom hinged at the origin to a static base about y, level along +x, held by a
// cylinder from the base (0.5, 0, -1.5) to the boom at 2 m (a 20 kg barrel and a 10 kg rod, each
// 1.2 m) whose motor holds the length. The cylinder carries about 2.1 kN.
BoomMotion holdBoom(const Settings& s, double seconds) {
  Ky::KyUniverse* universe = startUniverse(s);
  auto* base = new Ky::KyPart(1.0);
  base->setControl(Ky::KyPart::kStatic);
  universe->addPart(base);

  const double axis[3] = {0.0, 1.0, 0.0};
  const Vec pivot(0.0, 0.0, 0.0), tip(4.0, 0.0, 0.0);
  Ky::KyPart* boom = addRod(universe, 150.0, 4.0, Vec(1.0, 0.0, 0.0), Vec(2.0, 0.0, 0.0));
  const double p0[3] = {pivot.x, pivot.y, pivot.z};
  universe->addConstraint(new Ky::KyHinge(boom, base, p0, axis));
  const Cylinder cylinder = addCylinder(universe, base, Vec(0.5, 0.0, -1.5), boom, Vec(2.0, 0.0, 0.0), 1.2);

  const JointPoint points[3] = {jointPoint(boom, base, pivot), cylinder.foot, cylinder.head};
  const Vec tipOnBoom = tip - boom->getPosition();
  BoomMotion motion;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(seconds / kStep));
  for (int i = 0; i < steps; ++i) {
    frame->step();
    const double z = KyTest::worldPoint(boom, tipOnBoom).z;
    motion.tipDrop = std::isfinite(z) ? std::max(motion.tipDrop, tip.z - z) : INFINITY;
    for (const JointPoint& p : points) motion.jointError = std::max(motion.jointError, p.error());
  }
  Ky::KyFrame::release();
  return motion;
}

TEST(MachineLoads, ACylinderHeldBoomHoldsUnderTheIterativeSolverWithTheChainSettings) {
  const BoomMotion iterative = holdBoom(chainSettings(150.0), 5.0);
  EXPECT_LT(iterative.tipDrop, 0.01);
  EXPECT_LT(iterative.jointError, 0.01);
  // The direct solver holds it as well.
  const BoomMotion direct = holdBoom(kDirect, 5.0);
  EXPECT_LT(direct.tipDrop, 0.01);
  EXPECT_LT(direct.jointError, 0.01);
}

struct DigMotion {
  double lengthError[3] = {0.0, 0.0, 0.0}; // each cylinder's largest distance from its command
  double jointError = 0.0;                  // the largest parting of any hinge
  double speed = 0.0;                       // the fastest any part moved
  double parkedEnergy = 0.0;                // the arm's largest kinetic energy over its last second parked
  double settledEnergy = 0.0;               // the same over its third second, its second parked
};

// An excavator's arm, three cylinder loops in series in the x-z plane, hinged about y: a 150 kg,
// 4 m boom hinged at the origin to a static base, level along +x; an 80 kg, 2.5 m stick hinged to
// the boom's end, hanging from 0.5 m above it; a 50 kg, 1 m bucket hinged to the stick's foot,
// along +x. Each is moved by its own cylinder (20 kg barrel, 10 kg rod): base to boom, boom to the
// stick's top, stick to a lug on the bucket. Each cylinder's motor is driven at its command's rate
// (no correction towards it): held for half a second as built, then moved at 0.1 m/s (the boom's
// and the bucket's out, the stick's in) for half a second, then held again, parked, up to
// `seconds` in all. The bucket then swings at 0.6 m/s. A bucket of another mass stays the same
// bar; the boom turns about its length as a bar of `boomRadius`.
DigMotion dig(const Settings& s, double bucketMass = 50.0, double boomRadius = 0.01, double seconds = 1.5) {
  Ky::KyUniverse* universe = startUniverse(s);
  auto* base = new Ky::KyPart(1.0);
  base->setControl(Ky::KyPart::kStatic);
  universe->addPart(base);

  const double axis[3] = {0.0, 1.0, 0.0};
  const Vec shoulder(0.0, 0.0, 0.0), elbow(4.0, 0.0, 0.0), wrist(4.0, 0.0, -2.0);
  Ky::KyPart* boom = addRod(universe, 150.0, 4.0, Vec(1.0, 0.0, 0.0), Vec(2.0, 0.0, 0.0), boomRadius);
  Ky::KyPart* stick = addRod(universe, 80.0, 2.5, Vec(0.0, 0.0, -1.0), Vec(4.0, 0.0, -0.75));
  Ky::KyPart* bucket = addRod(universe, bucketMass, 1.0, Vec(1.0, 0.0, 0.0), Vec(4.5, 0.0, -2.0));
  std::vector<JointPoint> points;
  const Vec pivots[3] = {shoulder, elbow, wrist};
  Ky::KyPart* const carried[3] = {boom, stick, bucket};
  Ky::KyPart* const carriers[3] = {base, boom, stick};
  for (int k = 0; k < 3; ++k) {
    const double p[3] = {pivots[k].x, pivots[k].y, pivots[k].z};
    universe->addConstraint(new Ky::KyHinge(carried[k], carriers[k], p, axis));
    points.push_back(jointPoint(carried[k], carriers[k], pivots[k]));
  }
  const Cylinder cylinders[3] = {
      addCylinder(universe, base, Vec(0.5, 0.0, -1.5), boom, Vec(2.0, 0.0, 0.0), 1.2),
      addCylinder(universe, boom, Vec(2.2, 0.0, 0.5), stick, Vec(4.0, 0.0, 0.5), 1.0),
      addCylinder(universe, stick, Vec(4.3, 0.0, -0.2), bucket, Vec(4.3, 0.0, -1.8), 0.9)};
  const double rates[3] = {0.1, -0.1, 0.1};
  double command[3];
  for (int k = 0; k < 3; ++k) {
    command[k] = cylinders[k].length();
    points.push_back(cylinders[k].foot);
    points.push_back(cylinders[k].head);
  }
  const Ky::KyPart* const parts[] = {boom, stick, bucket, cylinders[0].barrel, cylinders[0].rod,
                                     cylinders[1].barrel, cylinders[1].rod, cylinders[2].barrel,
                                     cylinders[2].rod};
  DigMotion motion;
  const int steps = static_cast<int>(std::lround(seconds / s.step));
  const int hold = static_cast<int>(std::lround(0.5 / s.step)), second = 2 * hold;
  for (int i = 0; i < steps; ++i) {
    stepCylinders(cylinders, rates, i >= hold && i < 2 * hold, s.step, command, motion.lengthError);
    for (const JointPoint& p : points) motion.jointError = std::max(motion.jointError, p.error());
    double energy = 0.0;
    for (const Ky::KyPart* part : parts) {
      const Vec v = part->getLinearVelocity();
      motion.speed = std::max(motion.speed, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
      energy += part->getKineticEnergy();
    }
    if (!std::isfinite(energy)) energy = INFINITY;
    if (i >= 2 * hold + second && i < 2 * hold + 2 * second) motion.settledEnergy = std::max(motion.settledEnergy, energy);
    if (i >= steps - second) motion.parkedEnergy = std::max(motion.parkedEnergy, energy);
  }
  Ky::KyFrame::release();
  return motion;
}

TEST(MachineLoads, AnExcavatorsCylindersFollowTheirCommands) {
  // The chain settings for the boom's weight, as for the boom alone. The sweeps leave the boom's
  // cylinder lagging most: 8.4 mm here, 5.6 mm set for the bucket's 50 kg, 1.01 cm for the whole
  // arm's 370 kg, 4.1 mm for 370 kg with 100 sweeps.
  for (const Settings& s : {chainSettings(150.0), kDirect}) {
    const DigMotion arm = dig(s);
    for (int k = 0; k < 3; ++k) EXPECT_LT(arm.lengthError[k], 0.01) << s.solver << " cylinder " << k;
    EXPECT_LT(arm.jointError, 0.01) << s.solver;
    EXPECT_LT(arm.speed, 2.0) << s.solver;
  }
}

struct RopeMotion {
  double stretch = 0.0;    // the largest reach of the ball's joint from the anchor over the rope's length, less 1
  double jointError = 0.0; // the largest parting of any of the rope's joints
  double travel = 0.0;     // how far the ball moved along x
};

// Ten 10 kg links of 0.3 m jointed end to end, the first hinged about y to an anchor at 3 m,
// hanging a 1000 kg ball (0.5 m radius) by ball joints, its centre 0.5 m below the last joint.
// The rope starts leaning 0.2 m aside at the ball, so that it swings. Driven, the anchor is a
// crane's 200 kg trolley on a rail along x whose motor runs it up to 1 m/s over a second; else it
// is static.
RopeMotion hangBall(const Settings& s, double seconds, bool driven = false, double linkMass = 10.0) {
  Ky::KyUniverse* universe = startUniverse(s);
  auto* anchor = new Ky::KyPart(driven ? 200.0 : 1.0);
  anchor->setControl(driven ? Ky::KyPart::kDynamic : Ky::KyPart::kStatic);
  anchor->setPosition(0.0, 0.0, 3.0);
  universe->addPart(anchor);
  Ky::KyPrismatic* rail = nullptr;
  if (driven) {
    const double at[3] = {0.0, 0.0, 3.0}, along[3] = {1.0, 0.0, 0.0};
    rail = new Ky::KyPrismatic(anchor, nullptr, at, along);
    universe->addConstraint(rail);
    rail->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
    rail->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, 0.0, 1e5, 0.0);
  }

  const int links = 10;
  const double len = 0.3, lean = 0.2 / (links * len);
  const Vec down = Vec(lean, 0.0, -1.0) * (1.0 / std::sqrt(1.0 + lean * lean));
  const double axis[3] = {0.0, 1.0, 0.0};
  std::vector<JointPoint> points;
  Ky::KyPart* above = anchor;
  Vec joint(0.0, 0.0, 3.0);
  for (int k = 0; k <= links; ++k) {
    Ky::KyPart* part = nullptr;
    if (k < links) {
      part = addRod(universe, linkMass, len, down, joint + down * (0.5 * len));
    } else {
      part = new Ky::KyPart(1000.0);
      const double i = 0.4 * 1000.0 * 0.25;
      const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
      part->setMassAndInertia(1000.0, inertia);
      part->setLinearVelocityDamping(0.0);
      part->setAngularVelocityDamping(0.0);
      const Vec c = joint + down * 0.5;
      part->setPosition(c.x, c.y, c.z);
      universe->addPart(part);
    }
    const double p[3] = {joint.x, joint.y, joint.z};
    if (k == 0) {
      universe->addConstraint(new Ky::KyHinge(part, above, p, axis));
    } else {
      universe->addConstraint(new Ky::KyBallAndSocket(part, above, p, axis));
    }
    points.push_back(jointPoint(part, above, joint));
    above = part;
    joint = joint + down * len;
  }
  const double ropeLength = links * len;
  const Vec ballJoint = points.back().onA;
  const Ky::KyPart* ball = points.back().a;
  const double x0 = ball->getPosition().x;
  RopeMotion motion;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(seconds / s.step));
  for (int i = 0; i < steps; ++i) {
    if (rail) rail->setMotorDesiredVelocity(Ky::KyPrismatic::kLinearCoordinate, std::min((i + 1) * s.step, 1.0));
    frame->step();
    const double reach = distance(KyTest::worldPoint(ball, ballJoint), anchor->getPosition());
    motion.stretch = std::isfinite(reach) ? std::max(motion.stretch, reach / ropeLength - 1.0) : INFINITY;
    for (const JointPoint& p : points) motion.jointError = std::max(motion.jointError, p.error());
  }
  motion.travel = ball->getPosition().x - x0;
  Ky::KyFrame::release();
  return motion;
}

// The links turn across the rope at sqrt(12 T / (m L)), about 200 rad/s under the ball's weight:
// a step must stay under 2 / that, 1/100 s.
constexpr double kRopeStep = 1.0 / 120.0;

TEST(MachineLoads, ARopeOfLightLinksHoldsATonneUnderTheIterativeSolverWithTheChainSettings) {
  const RopeMotion rope = hangBall(atStep(chainSettings(1000.0), kRopeStep), 3.0);
  EXPECT_LT(rope.jointError, 0.01);
  EXPECT_LT(rope.stretch, 0.01);
  // Carried by a trolley, swinging behind it.
  const RopeMotion carried = hangBall(atStep(chainSettings(1000.0), kRopeStep), 3.0, true);
  EXPECT_GT(carried.travel, 1.0);
  EXPECT_LT(carried.jointError, 0.01);
}

TEST(MachineLoads, ARopeOfLightLinksCarriesATonneUnderTheDirectSolverWhileDriven) {
  const RopeMotion rope = hangBall(atStep(kDirect, kRopeStep), 3.0, true);
  // The trolley runs 2.5 m; the ball follows, swinging behind.
  EXPECT_GT(rope.travel, 1.0);
  EXPECT_LT(rope.jointError, 0.01);
  EXPECT_LT(rope.stretch, 0.01);
}

struct GripMotion {
  double squeeze = 0.0;  // the fingers' largest motor force over the second second
  double drop = 0.0;     // how far the box fell
};

// A 2 kg, 20 cm box held in the air by two 1 kg fingers on either side, each a prismatic from a
// static palm along x whose motor closes at 5 cm/s with at most `force`; friction 0.8 (scaled
// box). It takes 12.3 N a finger to hold the box. Two seconds.
GripMotion gripBox(const Settings& s, double force) {
  Ky::KyUniverse* universe = startUniverse(s);
  Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
  material->setName("grip");
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.8);
  auto* palm = new Ky::KyPart(1.0);
  palm->setControl(Ky::KyPart::kStatic);
  palm->setPosition(0.0, 0.0, 1.3);
  universe->addPart(palm);
  auto* box = new Ky::KyPart(2.0);
  box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.2, 0.2, 0.2), material.get()));
  box->resetInertiaAndCOMFromCollisionGeometry();
  box->setPosition(0.0, 0.0, 1.0);
  universe->addPart(box);
  Ky::KyPrismatic* finger = nullptr;
  for (const double side : {1.0, -1.0}) {
    auto* f = new Ky::KyPart(1.0);
    f->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.05, 0.2, 0.2), material.get()));
    f->resetInertiaAndCOMFromCollisionGeometry();
    f->setPosition(side * 0.125, 0.0, 1.0);
    universe->addPart(f);
    const double at[3] = {side * 0.125, 0.0, 1.0}, along[3] = {side, 0.0, 0.0};
    finger = new Ky::KyPrismatic(f, palm, at, along);
    universe->addConstraint(finger);
    finger->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
    finger->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, -0.05, force, 0.0);
  }
  GripMotion motion;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(2.0 / s.step));
  for (int i = 0; i < steps; ++i) {
    frame->step();
    const double squeeze = std::fabs(finger->getCoordinateForce(Ky::KyPrismatic::kLinearCoordinate));
    if (i >= steps / 2) motion.squeeze = std::max(motion.squeeze, squeeze);
  }
  motion.drop = 1.0 - box->getPosition().z;
  Ky::KyFrame::release();
  return motion;
}

TEST(MachineLoads, AGripHoldsItsBoxUnderTheIterativeSolverWithTheChainSettings) {
  // On the defaults the grip holds as well since box pairs apart by a hair keep the face's normal
  // (0.05 mm at 270 N; before, the box slid 7.4 mm in the 2 s).
  for (const double force : {20.0, 67.5, 270.0}) {
    const GripMotion grip = gripBox(chainSettings(2.0), force);
    EXPECT_NEAR(grip.squeeze, force, 0.01 * force) << force;
    EXPECT_LT(grip.drop, 0.005) << force;
  }
}

struct HeapDig {
  double deepest = 0.0;               // the most a box reached into a plate of the bucket
  int crossed = 0;                    // times a box's centre passed a plate's middle within its span
  double lengthError[3] = {0, 0, 0};  // each cylinder's largest distance from its command
  double moved = 0.0;                 // the farthest a box was pushed
};

// A plate of the bucket: its centre in the bucket's frame and its half sizes (x thinnest, or z).
struct Plate {
  Vec centre;
  Vec half;
};

// The excavator's arm of `dig` over a heap: a 50 kg bucket of five plates (a floor, a leading
// face, a back and two sides, 1 x 0.6 x 0.4 m) hinged to the stick's foot 0.35 m over the ground;
// 24 boxes of 0.2 m and `boxMass` in two layers just ahead of its leading face, friction 0.5. The
// boom's cylinder shortens at 3 cm/s and the stick's at 10 cm/s for 3 s between half-second
// holds: the stick swings the bucket out through the heap, lifting. The boom, stick and bucket
// turn about their lengths as bars of `radius`.
HeapDig digHeap(const Settings& s, double boxMass, double radius) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyUniverse* universe = startUniverse(s);
  auto* material = new Ky::KyMaterial();
  material->setName("heap");
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
  auto* base = new Ky::KyPart(1.0);
  base->setControl(Ky::KyPart::kStatic);
  universe->addPart(base);
  auto* ground = new Ky::KyPart(1.0);
  ground->setControl(Ky::KyPart::kStatic);
  ground->setPosition(0.0, 0.0, -2.35);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), material));
  universe->addPart(ground);

  const double axis[3] = {0.0, 1.0, 0.0};
  const Vec pivots[3] = {Vec(0.0, 0.0, 0.0), Vec(4.0, 0.0, 0.0), Vec(4.0, 0.0, -2.0)};
  Ky::KyPart* boom = addRod(universe, 150.0, 4.0, Vec(1.0, 0.0, 0.0), Vec(2.0, 0.0, 0.0), radius);
  Ky::KyPart* stick = addRod(universe, 80.0, 2.5, Vec(0.0, 0.0, -1.0), Vec(4.0, 0.0, -0.75), radius);
  Ky::KyPart* bucket = addRod(universe, 50.0, 1.0, Vec(1.0, 0.0, 0.0), Vec(4.5, 0.0, -2.0), radius);
  const Plate plates[] = {{Vec(0.0, 0.0, -0.2), Vec(0.5, 0.3, 0.03)},
                          {Vec(0.47, 0.0, 0.0), Vec(0.03, 0.3, 0.2)},
                          {Vec(-0.47, 0.0, 0.0), Vec(0.03, 0.3, 0.2)},
                          {Vec(0.0, 0.3, 0.0), Vec(0.5, 0.03, 0.2)},
                          {Vec(0.0, -0.3, 0.0), Vec(0.5, 0.03, 0.2)}};
  for (const Plate& p : plates) {
    Ky::KyTransform at = Ky::KyTransform::createIdentity();
    at.setTranslation(p.centre);
    bucket->addCollisionGeometry(
        new Ky::KyCollisionGeometry(new Ky::KyBox(2 * p.half.x, 2 * p.half.y, 2 * p.half.z), material, at));
  }
  const double m = 50.0, across = m / 12.0, along = m * radius * radius / 2.0;
  const double inertia[3][3] = {{along, 0, 0}, {0, across, 0}, {0, 0, across}};
  bucket->setMassAndInertia(m, inertia);  // the plates' shapes leave it the bar it was
  Ky::KyPart* const carried[3] = {boom, stick, bucket};
  Ky::KyPart* const carriers[3] = {base, boom, stick};
  for (int k = 0; k < 3; ++k) {
    const double p[3] = {pivots[k].x, pivots[k].y, pivots[k].z};
    universe->addConstraint(new Ky::KyHinge(carried[k], carriers[k], p, axis));
  }
  const Cylinder cylinders[3] = {
      addCylinder(universe, base, Vec(0.5, 0.0, -1.5), boom, Vec(2.0, 0.0, 0.0), 1.2),
      addCylinder(universe, boom, Vec(2.2, 0.0, 0.5), stick, Vec(4.0, 0.0, 0.5), 1.0),
      addCylinder(universe, stick, Vec(4.3, 0.0, -0.2), bucket, Vec(4.3, 0.0, -1.8), 0.9)};

  const double b = 0.2;
  std::vector<Ky::KyPart*> boxes;
  std::vector<Vec> start;
  for (int layer = 0; layer < 2; ++layer) {
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 3; ++j) {
        const double size[3] = {b, b, b};
        auto* box = new Ky::KyPart(boxMass);
        box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(size), material));
        const double I = boxMass * b * b / 6.0;
        const double boxInertia[3][3] = {{I, 0, 0}, {0, I, 0}, {0, 0, I}};
        box->setMassAndInertia(boxMass, boxInertia);
        const Vec at(5.18 + i * (b + 0.005) + 0.05 * layer, (j - 1) * (b + 0.005), -2.35 + 0.5 * b + layer * (b + 0.001));
        box->setPosition(at.x, at.y, at.z);
        universe->addPart(box);
        boxes.push_back(box);
        start.push_back(at);
      }
    }
  }

  HeapDig d;
  std::vector<int> side(boxes.size() * 5, 0);  // which side of each plate each box was last seen on
  double command[3];
  for (int k = 0; k < 3; ++k) command[k] = cylinders[k].length();
  const double rates[3] = {-0.03, -0.1, 0.0};
  const int steps = static_cast<int>(std::lround(4.0 / s.step));
  const int hold = static_cast<int>(std::lround(0.5 / s.step));
  for (int i = 0; i < steps; ++i) {
    stepCylinders(cylinders, rates, i >= hold && i < steps - hold, s.step, command, d.lengthError);
    const double* t = bucket->getTransformPtr();
    for (size_t q = 0; q < boxes.size(); ++q) {
      const Vec c = boxes[q]->getPosition();
      d.moved = std::max(d.moved, distance(c, start[q]));
      const Vec r(c.x - t[12], c.y - t[13], c.z - t[14]);
      const double local[3] = {t[0] * r.x + t[1] * r.y + t[2] * r.z, t[4] * r.x + t[5] * r.y + t[6] * r.z,
                               t[8] * r.x + t[9] * r.y + t[10] * r.z};
      for (int p = 0; p < 5; ++p) {
        const double x[3] = {local[0] - plates[p].centre.x, local[1] - plates[p].centre.y,
                             local[2] - plates[p].centre.z};
        const double h[3] = {plates[p].half.x, plates[p].half.y, plates[p].half.z};
        int thin = 0;
        for (int k = 1; k < 3; ++k) thin = h[k] < h[thin] ? k : thin;
        bool within = true;
        for (int k = 0; k < 3; ++k) within = within && (k == thin || std::fabs(x[k]) <= h[k]);
        int& was = side[5 * q + static_cast<size_t>(p)];
        if (!within) {
          was = 0;
          continue;
        }
        d.deepest = std::max(d.deepest, h[thin] + 0.5 * b - std::fabs(x[thin]));
        const int now = x[thin] > 0.0 ? 1 : -1;
        if (was != 0 && was != now) ++d.crossed;
        was = now;
      }
    }
  }
  Ky::KyFrame::release();
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  return d;
}

void expectDugCleanly(const HeapDig& d) {
  for (int k = 0; k < 3; ++k) EXPECT_LT(d.lengthError[k], 0.01) << "cylinder " << k;
  EXPECT_LT(d.deepest, 0.01);
  EXPECT_EQ(d.crossed, 0);
  EXPECT_GT(d.moved, 0.3);  // the bucket went through the heap
}

// The excavator digs through a heap of boxes under the iterative solver with the chain settings
// (W the boom's): every cylinder keeps within 1 cm of its command and no box goes into the
// bucket's plates by 1 cm, let alone through one. Links of 0.15 m radius; links as thin as the
// arm's 1 cm bars the iterative solver does not hold: a box's blow sets them twisting about their
// lengths, the warm-started sweeps do not settle that twist and it grows until the arm flails
// (cylinders 5 cm to 1.5 m off, boxes into the plates; at 1/60 s too, with 10 kg boxes; so too
// links of 5 cm at 1/240 s). The direct solver holds the thin links.
TEST(MachineLoads, AnExcavatorDigsAHeapWithoutBoxesGoingThroughItsBucket) {
  struct Case {
    double step, boxMass, radius;
  };
  const Case cases[] = {{1.0 / 60.0, 1.0, 0.15},  {1.0 / 60.0, 10.0, 0.15}, {1.0 / 120.0, 10.0, 0.15},
                        {1.0 / 240.0, 1.0, 0.15}, {1.0 / 240.0, 10.0, 0.15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "step 1/" << std::lround(1.0 / c.step) << " boxes " << c.boxMass
                                      << " kg, links of radius " << c.radius);
    expectDugCleanly(digHeap(atStep(chainSettings(150.0), c.step), c.boxMass, c.radius));
  }
}

TEST(MachineLoads, AnExcavatorDigsAHeapUnderTheDirectSolver) {
  expectDugCleanly(digHeap(kDirect, 10.0, 0.01));
}

// The hybrid solver holds the thin links too: its joint rows are solved directly.
TEST(MachineLoads, AnExcavatorDigsAHeapUnderTheHybridSolver) {
  const Settings hybrid = {"HybridDirectIterativeConstraintSolver", false, 0, 0.0, kStep};
  expectDugCleanly(digHeap(hybrid, 10.0, 0.01));
}


// A track's chain: ten plates of `plateMass` kg at a `pitch` m, pinned to one another about y, the first to
// a static anchor at the origin, laid along +x in a zigzag 0.01 rad either side of the line (a
// chain is never quite straight); without gravity, the last plate's free end pulled along +x by
// `tension` N. Returns the largest parting of any pin over `seconds` (infinite once the chain has
// come apart).
double pullChain(const Settings& s, double plateMass, double pitch, double tension, double seconds) {
  Ky::KyUniverse* universe = startUniverse(s);
  universe->setGravity(0.0, 0.0, 0.0);
  auto* anchor = new Ky::KyPart(1.0);
  anchor->setControl(Ky::KyPart::kStatic);
  universe->addPart(anchor);
  const int plates = 10;
  const double zig = 0.01, axis[3] = {0.0, 1.0, 0.0};
  std::vector<JointPoint> points;
  Ky::KyPart* above = anchor;
  Vec joint(0.0, 0.0, 0.0);
  for (int k = 0; k < plates; ++k) {
    const double a = k % 2 ? -zig : zig;
    const Vec u(std::cos(a), 0.0, std::sin(a));
    Ky::KyPart* plate = addRod(universe, plateMass, pitch, u, joint + u * (0.5 * pitch), 0.05);
    const double p[3] = {joint.x, joint.y, joint.z};
    universe->addConstraint(new Ky::KyHinge(plate, above, p, axis));
    points.push_back(jointPoint(plate, above, joint));
    above = plate;
    joint = joint + u * pitch;
  }
  Ky::KyPart* last = above;
  const Vec end = joint - last->getPosition();
  double parting = 0.0;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(seconds / s.step));
  for (int i = 0; i < steps && std::isfinite(parting); ++i) {
    last->addForceAtAbsolutePosition(Vec(tension, 0.0, 0.0), KyTest::worldPoint(last, end));
    frame->step();
    for (const JointPoint& p : points) {
      const double e = p.error();
      parting = std::isfinite(e) ? std::max(parting, e) : INFINITY;
    }
  }
  Ky::KyFrame::release();
  return parting;
}

// What the iterative solver's defaults leave of a machine, and what the chain and loop settings
// and the direct solver hold, by the figures the README gives. The defaults: 20 sweeps started
// cold. The boom sinks 2.35 m at its tip in 5 s, 5.5 cm with 200 cold sweeps; 6.6 mm on the chain
// settings; the direct solver moves it by micrometres.
TEST(MachineLoads, ACylinderHeldBoomSinksOnTheIterativeDefaultsAndHoldsOnTheChainSettings) {
  const Settings cold = {"itr_constraint_solver", false, 0, 0.0, kStep};
  const Settings cold200 = {"itr_constraint_solver", false, 200, 0.0, kStep};
  const BoomMotion sinking = holdBoom(cold, 5.0);
  EXPECT_GT(sinking.tipDrop, 2.0);
  EXPECT_LT(sinking.tipDrop, 2.8);
  const BoomMotion slower = holdBoom(cold200, 5.0);
  EXPECT_GT(slower.tipDrop, 0.04);
  EXPECT_LT(slower.tipDrop, 0.07);
  const BoomMotion held = holdBoom(chainSettings(150.0), 5.0);
  EXPECT_LT(held.tipDrop, 0.007);
  EXPECT_LT(held.jointError, 0.007);
  const BoomMotion direct = holdBoom(kDirect, 5.0);
  EXPECT_LT(direct.tipDrop, 1e-4);
  EXPECT_LT(direct.jointError, 1e-4);
}

// The rope at 1/120 s: on the chain settings each joint parts by 4.1 mm still and 3.1 mm carried;
// started cold its joints open 3.6 cm; warm started with 50 sweeps but rigid, the pairs of sweeps
// hold it to micrometres (the sweeps alone left 3.3 mm), as the direct solver does, still and
// carried.
TEST(MachineLoads, ARopesJointsHoldWithinFiveMillimetresOnTheChainSettings) {
  const Settings cold = {"itr_constraint_solver", false, 0, 0.0, kRopeStep};
  const Settings warmRigid = {"itr_constraint_solver", true, 50, 0.0, kRopeStep};
  for (const bool driven : {false, true}) {
    SCOPED_TRACE(driven ? "carried by the trolley" : "still");
    EXPECT_LT(hangBall(atStep(chainSettings(1000.0), kRopeStep), 3.0, driven).jointError, 0.005);
    EXPECT_LT(hangBall(atStep(kDirect, kRopeStep), 3.0, driven).jointError, 1e-4);
  }
  const double coldOpening = hangBall(cold, 3.0).jointError;
  EXPECT_GT(coldOpening, 0.02);
  EXPECT_LT(coldOpening, 0.06);
  EXPECT_LT(hangBall(warmRigid, 3.0).jointError, 1e-4);
}

// The excavator's arm: started cold the boom's cylinder sits 0.96 m off its command; on the chain
// settings each cylinder keeps within 7.8 mm, with 100 sweeps within 3.3 mm; the direct solver
// keeps them within 0.29 mm.
TEST(MachineLoads, AnExcavatorsCylindersByTheSolversSettings) {
  const Settings cold = {"itr_constraint_solver", false, 0, 0.0, kStep};
  EXPECT_GT(dig(cold).lengthError[0], 0.5);
  Settings sweeps100 = chainSettings(150.0);
  sweeps100.sweeps = 100;
  const DigMotion more = dig(sweeps100);
  const DigMotion direct = dig(kDirect);
  for (int k = 0; k < 3; ++k) {
    EXPECT_LT(more.lengthError[k], 0.005) << "cylinder " << k;
    EXPECT_LT(direct.lengthError[k], 3e-4) << "cylinder " << k;
  }
}

// The grip at 270 N on the chain settings: the box sinks 0.3 mm in 2 s.
TEST(MachineLoads, AGripOfTwoHundredSeventyNewtonsLetsItsBoxSinkUnderAMillimetreOnTheChainSettings) {
  EXPECT_LT(gripBox(chainSettings(2.0), 270.0).drop, 0.001);
}

// Links of mass m and length L under a tension T turn across the chain at sqrt(12 T / (m L)); a
// step longer than 2 over that throws them about until the chain parts, under every solver. The
// critical tension for a step h is m L / (3 h^2): 4.8 kN for 20 kg plates at a 0.2 m pitch at
// 1/60 s. Each chain holds a fifth under it (its pins part by under 2 mm over 4 s) and parts a
// fifth over it (by over 10 cm), over plates of 10 to 40 kg, pitches of 0.2 and 0.3 m, steps of
// 1/60 to 1/240 s, the direct and the hybrid solver, and the iterative one on the chain settings
// for the pull's weight.
TEST(MachineLoads, AChainUnderTensionHoldsBelowItsStepsLimitAndPartsAbove) {
  const Settings hybrid = {"HybridDirectIterativeConstraintSolver", false, 0, 0.0, kStep};
  const struct {
    double mass, pitch;
  } plates[] = {{20.0, 0.2}, {10.0, 0.3}, {40.0, 0.2}};
  for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
    for (const auto& plate : plates) {
      const double critical = plate.mass * plate.pitch / (3.0 * h * h);
      for (const double fraction : {0.8, 1.2}) {
        const double tension = fraction * critical;
        for (const Settings& s : {kDirect, hybrid, chainSettings(tension / 9.81)}) {
          SCOPED_TRACE(::testing::Message() << (*s.solver ? s.solver : "direct") << " at 1/" << std::lround(1.0 / h)
                                            << " s, plates of " << plate.mass << " kg at " << plate.pitch
                                            << " m, " << tension << " N");
          const double parting = pullChain(atStep(s, h), plate.mass, plate.pitch, tension, 4.0);
          if (fraction < 1.0) {
            EXPECT_LT(parting, 0.002);
          } else {
            EXPECT_GT(parting, 0.1);
          }
        }
      }
    }
  }
}

// The README's track: 20 kg plates at a 0.2 m pitch hold 3.4 kN at 1/60 s and 10 kN at 1/120 s.
// The rope of ten 10 kg links under its tonne (about 200 rad/s) parts at 1/60 s under the direct
// solver as under the iterative one on the chain settings, and holds at 1/120 s; under the direct
// solver links of 30 kg hold it at 1/60 s.
TEST(MachineLoads, ATracksChainAndARopeHoldAtTheirStep) {
  EXPECT_LT(pullChain(kDirect, 20.0, 0.2, 3400.0, 4.0), 0.001);
  EXPECT_LT(pullChain(atStep(kDirect, 1.0 / 120.0), 20.0, 0.2, 10000.0, 4.0), 0.001);
  for (const Settings& s : {kDirect, chainSettings(1000.0)}) {
    SCOPED_TRACE(*s.solver ? s.solver : "direct");
    EXPECT_GT(hangBall(s, 3.0).jointError, 0.1);
    EXPECT_LT(hangBall(atStep(s, kRopeStep), 3.0).jointError, 0.005);
  }
  EXPECT_LT(hangBall(kDirect, 3.0, false, 30.0).jointError, 1e-4);
}

// Links as thin as 1 cm bars in the dig: a box's blow sets them twisting. On the chain settings
// the cylinders keep within 1.7 cm of their commands with 10 kg boxes at 1/60 s and within 7 mm at
// 1/120 and 1/240 s, with 1 and 10 kg boxes: between blows, with no contact in the arm's partition,
// the pairs of sweeps settle the twist (the sweeps alone never settled it with 10 kg boxes at
// 1/240 s, and the arm flailed).
TEST(MachineLoads, AnExcavatorOfThinLinksHoldsInTheHeapOnTheChainSettings) {
  const struct {
    double step, boxMass, within;
  } cases[] = {{1.0 / 60.0, 10.0, 0.025}, {1.0 / 120.0, 10.0, 0.01}, {1.0 / 240.0, 1.0, 0.01}, {1.0 / 240.0, 10.0, 0.01}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "step 1/" << std::lround(1.0 / c.step) << ", boxes of " << c.boxMass << " kg");
    const HeapDig d = digHeap(atStep(chainSettings(150.0), c.step), c.boxMass, 0.01);
    EXPECT_LT(std::max({d.lengthError[0], d.lengthError[1], d.lengthError[2]}), c.within);  // NaN fails
  }
}

// The excavator's arm of 1 cm bars parked after moving, its bucket as heavy as the boom or heavier,
// for 8 s. On the chain settings (W the heaviest carried body's weight) the 50 warm sweeps leave
// the boom's twist about its length unsettled (its inertia about that line 1/100,000 of what it
// swings about it with 150 kg), and the parked arm rattles, its kinetic energy growing over the seconds
// parked: to 16 J with 150 kg at 1/240 s, 37 to 90 J with 250 kg at 1/120 and 1/240 s, 89 to
// 203 J with 500 kg (the cylinders up to 2.5 cm off). With 100 sweeps, a boom of 5 cm radius, or
// the direct or hybrid solver it stays still: under 2.4e-3 J, no more than a second after parking
// (the cylinders' motors give under the load, about a micrometre a step), and each cylinder within
// 4.5 mm of its command.
TEST(MachineLoads, AParkedThinLinkExcavatorWithAHeavyBucketStaysStillOnMoreSweepsAThickerBoomOrADirectSolve) {
  struct Way {
    const char* name;
    Settings settings;
    double boomRadius;
  };
  for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
    for (const double bucket : {150.0, 250.0, 500.0}) {
      Settings sweeps100 = chainSettings(bucket);
      sweeps100.sweeps = 100;
      const Way ways[] = {{"100 sweeps", sweeps100, 0.01},
                          {"a 5 cm boom", chainSettings(bucket), 0.05},
                          {"direct", kDirect, 0.01},
                          {"hybrid", {"HybridDirectIterativeConstraintSolver", false, 0, 0.0, kStep}, 0.01}};
      for (const Way& w : ways) {
        SCOPED_TRACE(::testing::Message() << w.name << " at 1/" << std::lround(1.0 / h) << " s, bucket of " << bucket << " kg");
        const DigMotion arm = dig(atStep(w.settings, h), bucket, w.boomRadius, 8.0);
        EXPECT_LT(arm.parkedEnergy, 3e-3);  // NaN fails
        EXPECT_LT(arm.parkedEnergy, 1.1 * arm.settledEnergy) << "grew parked";
        for (int k = 0; k < 3; ++k) EXPECT_LT(arm.lengthError[k], 0.005) << "cylinder " << k;
      }
    }
  }
  // On 50 sweeps a 250 kg bucket sets the parked arm rattling at 1/120 and 1/240 s; a 50 kg one
  // leaves it still.
  for (const double h : {1.0 / 120.0, 1.0 / 240.0}) {
    SCOPED_TRACE(::testing::Message() << "50 sweeps at 1/" << std::lround(1.0 / h) << " s");
    const DigMotion heavy = dig(atStep(chainSettings(250.0), h), 250.0, 0.01, 8.0);
    EXPECT_GT(heavy.parkedEnergy, 1.0);
    const DigMotion light = dig(atStep(chainSettings(150.0), h), 50.0, 0.01, 8.0);
    EXPECT_LT(light.parkedEnergy, 1e-4);
    EXPECT_LT(light.parkedEnergy, 1.1 * light.settledEnergy);
  }
}

}  // namespace
