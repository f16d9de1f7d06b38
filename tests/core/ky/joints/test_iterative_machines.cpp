// Machines under the iterative solver, built as a host builds them and checked against statics:
// a crane on four pads whose upper and boom sit on locked hinges, hoisting a load until it tips
// (the pads' forces against the moment balance, the tipping load against the closed form); a
// six-axis arm holding still on its joint motors (each joint's torque against the gravity torque
// outboard of it); a heavy ball swinging free on a chain of links (its energy never above the
// start). Each over a small family of machines and steps, under the solver's defaults and the
// chain and loop settings the README names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"

namespace iterative_machines {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

struct Settings {
  bool chain;        // the README's chain and loop settings, else the iterative solver's defaults
  double load;       // N: the weight W of the heaviest body the joints carry (chain settings)
  double step;       // s
  std::string name() const {
    return std::string(chain ? "chain settings" : "defaults") + ", step 1/" + std::to_string(std::lround(1.0 / step));
  }
};

Ky::KyUniverse* startIterative(const Settings& s) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(s.step);
  universe->setGravity(0.0, 0.0, -kG);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  p->setConstraintSolverByName("itr_constraint_solver");
  if (s.chain) KyTest::useChainSettings(p, s.load);
  return universe;
}

// A box-shaped body of mass m and sides d, centred at c, undamped.
Ky::KyPart* addBlock(Ky::KyUniverse* universe, double m, const Vec& d, const Vec& c) {
  auto* part = new Ky::KyPart(m);
  const double inertia[3][3] = {{m * (d.y * d.y + d.z * d.z) / 12.0, 0.0, 0.0},
                                {0.0, m * (d.x * d.x + d.z * d.z) / 12.0, 0.0},
                                {0.0, 0.0, m * (d.x * d.x + d.y * d.y) / 12.0}};
  part->setMassAndInertia(m, inertia);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setPosition(c.x, c.y, c.z);
  universe->addPart(part);
  return part;
}

Ky::KyHinge* addHinge(Ky::KyUniverse* universe, Ky::KyPart* a, Ky::KyPart* b, const Vec& at, const Vec& axis) {
  const double p[3] = {at.x, at.y, at.z}, u[3] = {axis.x, axis.y, axis.z};
  auto* hinge = new Ky::KyHinge(a, b, p, u);
  universe->addConstraint(hinge);
  return hinge;
}

double zOf(const Ky::KyPart* part, const Vec& local) {
  const double* t = part->getTransform().data();
  return t[14] + t[2] * local.x + t[6] * local.y + t[10] * local.z;
}

// ---- A crane on pads

// A 4 t carrier, 6 x 3 x 1 m, on four 0.2 m ball pads at x = +-2 m, y = +-1.2 m on static ground;
// a 1 t upper on a locked slew hinge (about z) with its centre 0.5 m behind the slew axis; a boom
// of `boom` kg, 8 m, on a locked luff hinge at 2.5 m height, its centre 4 m out; at its tip (8 m
// out) a hook block of the boom's mass on a locked hinge. The hook lifts a load off the ground:
// its pull grows evenly from zero to 1.1 times the tipping pull over 6 s.
struct CraneRun {
  double supportError = 0.0;  // largest |front pads - moment balance| / weight while both pad pairs carry
  double unloaded = 2.0;      // fraction of the tipping pull at which the rear pads first carry nothing
  double lifted = 2.0;        // fraction at which the rear pads first rise 1 mm
};

constexpr double kPadX = 2.0, kCarrier = 4000.0, kUpper = 1000.0, kUpperX = -0.5, kBoomX = 4.0, kTipX = 8.0;

double tippingPull(double boom) {
  const double hook = boom;
  return kG * (kPadX * (kCarrier + kUpper + boom + hook) - kUpper * kUpperX - boom * kBoomX - hook * kTipX) /
         (kTipX - kPadX);
}

CraneRun hoist(const Settings& s, double boom) {
  Ky::KyUniverse* universe = startIterative(s);
  auto* ground = new Ky::KyPart(1.0);
  ground->setControl(Ky::KyPart::kStatic);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(40.0, 40.0, 1.0)));
  ground->setPosition(0.0, 0.0, -0.5);
  universe->addPart(ground);
  const double padY = 1.2, pad = 0.2, carrierZ = 0.8;
  Ky::KyPart* carrier = addBlock(universe, kCarrier, Vec(6.0, 3.0, 1.0), Vec(0.0, 0.0, carrierZ));
  for (const double sx : {-1.0, 1.0}) {
    for (const double sy : {-1.0, 1.0}) {
      auto* g = new Ky::KyCollisionGeometry(new Ky::KySphere(pad));
      Ky::KyTransform at = Ky::KyTransform::createIdentity();
      at.setTranslation(Ky::KyTransform::Vector3(sx * kPadX, sy * padY, pad - carrierZ));
      g->setTransformRelative(at);
      carrier->addCollisionGeometry(g);
    }
  }
  const double hook = boom;
  Ky::KyPart* upper = addBlock(universe, kUpper, Vec(3.0, 2.5, 1.0), Vec(kUpperX, 0.0, 1.8));
  Ky::KyPart* jib = addBlock(universe, boom, Vec(8.0, 0.4, 0.4), Vec(kBoomX, 0.0, 2.5));
  Ky::KyPart* block = addBlock(universe, hook, Vec(0.5, 0.5, 0.5), Vec(kTipX, 0.0, 2.5));
  const Vec y(0.0, 1.0, 0.0);
  for (Ky::KyHinge* h : {addHinge(universe, upper, carrier, Vec(0.0, 0.0, 1.3), Vec(0.0, 0.0, 1.0)),
                         addHinge(universe, jib, upper, Vec(0.0, 0.0, 2.5), y),
                         addHinge(universe, block, jib, Vec(kTipX, 0.0, 2.5), y)}) {
    h->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
  }

  const double tip = tippingPull(boom);
  const Vec rearPad(-kPadX, 0.0, -carrierZ);
  CraneRun run;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(6.0 / s.step));
  for (int i = 0; i < steps; ++i) {
    const double fraction = 1.1 * (i + 1) / steps;
    block->addForce(Vec(0.0, 0.0, -fraction * tip));
    frame->step();
    if (!(zOf(carrier, rearPad) < 0.001) && run.lifted > 1.5) run.lifted = fraction;
    if ((i + 1) * s.step < 0.5) continue;  // the pads settle under the weight
    double front = 0.0, rear = 0.0;
    for (auto c = universe->dynamicsContactBegin(); c != universe->dynamicsContactEnd(); ++c) {
      double x, py, z;
      c->getPosition(x, py, z);
      (x > 0.0 ? front : rear) += c->getContactNormalForce();
    }
    if (!(rear > 0.0) && run.unloaded > 1.5) run.unloaded = fraction;
    const double weight = kG * (kCarrier + kUpper + boom + hook) + fraction * tip;
    const double moment = kG * (kUpper * kUpperX + boom * kBoomX + hook * kTipX) + fraction * tip * kTipX;
    const double balance = 0.5 * weight + moment / (2.0 * kPadX);
    if (fraction < 0.98 && run.unloaded > 1.5) {
      run.supportError = std::max(run.supportError, std::fabs(front - balance) / weight);
    }
  }
  Ky::KyFrame::release();
  return run;
}

TEST(IterativeMachines, ACraneCarriesAHoistedLoadByTheMomentBalanceAndTipsAtItsTippingLoad) {
  for (const bool chain : {false, true}) {
    for (const double step : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      for (const double boom : {50.0, 150.0, 500.0}) {
        // The heaviest body the joints carry is the upper, until the load outweighs it.
        const Settings s{chain, std::max(kG * kUpper, tippingPull(boom)), step};
        const CraneRun run = hoist(s, boom);
        SCOPED_TRACE(s.name() + ", boom " + std::to_string(boom) + " kg");
        EXPECT_LT(run.supportError, 0.02);
        // The rear pads unload, and the carrier rises off them, at the tipping load (the rise
        // takes a few percent more of the ramp to reach a millimetre).
        EXPECT_NEAR(run.unloaded, 1.0, 0.02);
        EXPECT_GT(run.lifted, 0.98);
        EXPECT_LT(run.lifted, 1.1);
      }
    }
  }
}

// ---- A servo arm

// A six-axis arm reaching level along +x from a static base, each joint a hinge whose motor
// holds it still (up to 100 kN m): base yaw (z) at 0.3 m height, shoulder (y) at 0.6 m, elbow (y)
// 0.8 m out, wrist roll (x) at 1.1 m, wrist pitch (y) at 1.5 m, tool roll (x) at 1.6 m; links of
// 20, 15, 10, 4, 3 and 1 kg times `scale` between them, and a payload of `payload` kg locked to
// the tool, its centre 1.9 m out. Returns the largest relative error of the pitch joints' torques
// against the gravity torque outboard of each, over the last of three seconds. `locked`: the
// joints hold on their locks instead of their motors.
double holdArm(const Settings& s, double scale, double payload, bool locked = false) {
  Ky::KyUniverse* universe = startIterative(s);
  auto* base = new Ky::KyPart(1.0);
  base->setControl(Ky::KyPart::kStatic);
  universe->addPart(base);
  const double masses[6] = {20.0, 15.0, 10.0, 4.0, 3.0, 1.0};
  const Vec joints[6] = {Vec(0.0, 0.0, 0.3), Vec(0.0, 0.0, 0.6), Vec(0.8, 0.0, 0.6),
                         Vec(1.1, 0.0, 0.6), Vec(1.5, 0.0, 0.6), Vec(1.6, 0.0, 0.6)};
  const Vec centres[6] = {Vec(0.0, 0.0, 0.45), Vec(0.4, 0.0, 0.6), Vec(0.95, 0.0, 0.6),
                          Vec(1.3, 0.0, 0.6), Vec(1.55, 0.0, 0.6), Vec(1.65, 0.0, 0.6)};
  const Vec axes[6] = {Vec(0, 0, 1), Vec(0, 1, 0), Vec(0, 1, 0), Vec(1, 0, 0), Vec(0, 1, 0), Vec(1, 0, 0)};
  const Vec load(1.9, 0.0, 0.6);
  std::vector<Ky::KyHinge*> hinges;
  Ky::KyPart* previous = base;
  for (int k = 0; k < 6; ++k) {
    Ky::KyPart* link = addBlock(universe, masses[k] * scale, Vec(0.3, 0.15, 0.15), centres[k]);
    Ky::KyHinge* hinge = addHinge(universe, link, previous, joints[k], axes[k]);
    if (locked) {
      hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
    } else {
      hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
      hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 0.0, 1e5, 0.0);
    }
    hinges.push_back(hinge);
    previous = link;
  }
  Ky::KyPart* held = addBlock(universe, payload, Vec(0.2, 0.2, 0.2), load);
  addHinge(universe, held, previous, Vec(1.7, 0.0, 0.6), Vec(1.0, 0.0, 0.0))
      ->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);

  double gravity[6] = {};
  for (int k = 0; k < 6; ++k) {
    for (int i = k; i < 6; ++i) gravity[k] += masses[i] * scale * kG * (centres[i].x - joints[k].x);
    gravity[k] += payload * kG * (load.x - joints[k].x);
  }
  double worst = 0.0;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(3.0 / s.step));
  for (int i = 0; i < steps; ++i) {
    frame->step();
    if (3 * i < 2 * steps) continue;
    for (const int k : {1, 2, 4}) {
      const double torque = std::fabs(hinges[k]->getCoordinateForce(Ky::KyHinge::kAngularCoordinate));
      const double error = std::fabs(torque - gravity[k]) / gravity[k];
      worst = std::isfinite(error) ? std::max(worst, error) : INFINITY;
    }
  }
  Ky::KyFrame::release();
  return worst;
}

TEST(IterativeMachines, AServoArmsJointsCarryTheGravityTorqueWithTheChainSettings) {
  // Links of a third to three times their masses, payloads of 1 to 30 times the tool link's. W is
  // the base link's weight or the payload's.
  struct Case {
    double step, scale, payload;
  };
  const Case cases[] = {{1.0 / 60.0, 1.0, 1.0},   {1.0 / 60.0, 3.0, 1.0},   {1.0 / 60.0, 3.0, 3.0},
                        {1.0 / 120.0, 0.3, 1.0},  {1.0 / 120.0, 1.0, 1.0},  {1.0 / 120.0, 3.0, 1.0},
                        {1.0 / 120.0, 3.0, 10.0}, {1.0 / 240.0, 0.3, 1.0},  {1.0 / 240.0, 1.0, 10.0},
                        {1.0 / 240.0, 3.0, 10.0}, {1.0 / 240.0, 3.0, 30.0}};
  for (const Case& c : cases) {
    const Settings s{true, kG * std::max(20.0 * c.scale, c.payload), c.step};
    EXPECT_LT(holdArm(s, c.scale, c.payload), 0.02)
        << s.name() << ", links x" << c.scale << ", payload " << c.payload << " kg";
  }
}

// ---- A free swing

// Ten 10 kg links, 0.3 m each, hinged about y to a static anchor 3 m up and joined by ball
// joints, hanging a ball of `ball` kg (a 1 m cube's inertia) 0.5 m below the last joint; all
// leaning `angle` rad from the vertical, let go at rest. Returns the largest rise of the total
// energy above the start over four seconds, over the energy the swing trades (the ball's drop).
double swingRise(const Settings& s, double ball, double angle) {
  Ky::KyUniverse* universe = startIterative(s);
  auto* anchor = new Ky::KyPart(1.0);
  anchor->setControl(Ky::KyPart::kStatic);
  anchor->setPosition(0.0, 0.0, 3.0);
  universe->addPart(anchor);
  const int links = 10;
  const double len = 0.3, linkMass = 10.0;
  const Vec down(std::sin(angle), 0.0, -std::cos(angle));
  std::vector<Ky::KyPart*> parts;
  Ky::KyPart* above = anchor;
  Vec joint(0.0, 0.0, 3.0);
  for (int k = 0; k <= links; ++k) {
    Ky::KyPart* part = nullptr;
    if (k < links) {
      // A slender rod along `down`.
      const double across = linkMass * len * len / 12.0;
      const double u[3] = {down.x, down.y, down.z};
      double inertia[3][3];
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) inertia[i][j] = (i == j ? across : 0.0) - across * u[i] * u[j];
        inertia[i][i] += 1e-4;
      }
      part = new Ky::KyPart(linkMass);
      part->setMassAndInertia(linkMass, inertia);
      part->setLinearVelocityDamping(0.0);
      part->setAngularVelocityDamping(0.0);
      const Vec c = joint + down * (0.5 * len);
      part->setPosition(c.x, c.y, c.z);
      universe->addPart(part);
    } else {
      part = addBlock(universe, ball, Vec(1.0, 1.0, 1.0), joint + down * 0.5);
    }
    if (k == 0) {
      addHinge(universe, part, above, joint, Vec(0.0, 1.0, 0.0));
    } else {
      const double p[3] = {joint.x, joint.y, joint.z}, axis[3] = {0.0, 1.0, 0.0};
      universe->addConstraint(new Ky::KyBallAndSocket(part, above, p, axis));
    }
    parts.push_back(part);
    above = part;
    joint = joint + down * len;
  }
  const auto energy = [&parts]() {
    double e = 0.0;
    for (const Ky::KyPart* p : parts) {
      const Vec v = p->getLinearVelocity(), w = p->getAngularVelocity();
      double inertia[3][3];
      p->getMassProperties().getInertiaTensorAbsolute(inertia);
      const double wv[3] = {w.x, w.y, w.z};
      double spin = 0.0;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) spin += wv[i] * inertia[i][j] * wv[j];
      }
      e += 0.5 * p->getMass() * (v.x * v.x + v.y * v.y + v.z * v.z) + 0.5 * spin + p->getMass() * kG * p->getPosition().z;
    }
    return e;
  };
  const double start = energy();
  const double traded = ball * kG * (links * len + 0.5) * (1.0 - std::cos(angle));
  double rise = 0.0;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(4.0 / s.step));
  for (int i = 0; i < steps; ++i) {
    frame->step();
    const double e = energy();
    rise = std::isfinite(e) ? std::max(rise, (e - start) / traded) : INFINITY;
  }
  Ky::KyFrame::release();
  return rise;
}

TEST(IterativeMachines, AFreeSwingOnAChainGainsNoEnergy) {
  // The links turn across the chain at sqrt(12 T / (m L)) under a tension T: the 1 t ball asks a
  // step of 1/100 s or less (the README's rule), lighter balls hold at 1/60 s.
  for (const bool chain : {false, true}) {
    for (const double step : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      for (const double ball : {30.0, 300.0, 1000.0}) {
        if (ball > 300.0 && step > 0.01) continue;
        for (const double angle : {0.3, 1.0}) {
          const Settings s{chain, kG * ball, step};
          // Within a percent of the traded energy: the compliant joints' give is not counted.
          EXPECT_LT(swingRise(s, ball, angle), 0.01) << s.name() << ", ball " << ball << " kg, lean " << angle;
        }
      }
    }
  }
}

// On the iterative solver's defaults (started cold) the arm's pitch joints carry under a quarter of
// the gravity torque (they miss it by 86 to 100 %) and the arm folds down, at every step size. On
// the chain settings the pairs of sweeps settle the arm however heavy its payload against the tool
// link (100 and 300 times it miss under 0.02 %), and it holds on locked joints as on motors.
TEST(IterativeMachines, AServoArmFoldsOnTheDefaultsAndHoldsHeavyPayloadsOnTheChainSettings) {
  for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
    EXPECT_GT(holdArm(Settings{false, 0.0, h}, 1.0, 1.0), 0.75) << "defaults, step 1/" << std::lround(1.0 / h);
  }
  const struct {
    double step, payload;
  } heavy[] = {{1.0 / 60.0, 5.0}, {1.0 / 60.0, 100.0}, {1.0 / 120.0, 10.0}, {1.0 / 120.0, 300.0}, {1.0 / 240.0, 300.0}};
  for (const auto& c : heavy) {
    const Settings s{true, kG * std::max(20.0, c.payload), c.step};
    EXPECT_LT(holdArm(s, 1.0, c.payload), 0.02) << s.name() << ", payload " << c.payload << " kg";
  }
  EXPECT_LT(holdArm(Settings{true, kG * 20.0, 1.0 / 60.0}, 1.0, 1.0, true), 0.02) << "locked joints";
}

}  // namespace iterative_machines
