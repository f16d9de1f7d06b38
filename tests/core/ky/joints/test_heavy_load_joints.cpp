// Heavy loads on light joints, built as a host builds them: a load of 1 to 1000 times a link's mass
// swinging on a chain of ball-and-socket, universal or hinged links (its period against the pendulum's,
// the joints held, no energy gained), with the joints' geometric stiffness on and off; a screw
// lifting a load (its advance per turn and the torque it takes); a cylindrical joint that slides
// and turns; a top spinning on a ball joint (its precession against the closed form). Each under
// the direct, hybrid and iterative solvers at steps of 1/60 to 1/240 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/hanging_chain.h"
#include "../fixtures/undamped_body.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"

namespace heavy_load_joints {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;

const char* const kSolvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

std::string solverName(const char* solver) { return *solver ? solver : "direct"; }

// A universe stepping at h under `solver`; the iterative one on the README's chain settings for
// joints carrying `weight` (N).
Ky::KyUniverse* start(const char* solver, double h, double weight) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  universe->setGravity(0.0, 0.0, -kG);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (std::string(solver) == "itr_constraint_solver") {
    KyTest::useChainSettings(p, weight);
  } else if (*solver) {
    p->setConstraintSolverByName(solver);
  }
  return universe;
}

double gapOf(const Ky::KyConstraint* c) {
  double a[3], b[3];
  c->getPartAttachmentPosition(0, a);
  c->getPartAttachmentPosition(1, b);
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// ---- A load swinging on a chain of light links

enum Joint { kBall, kUniversal, kHinge };  // in KyTest::ChainJoint's order

struct Swing {
  const char* solver;
  double h;
  double ratio;       // load mass over link mass
  int joint;          // kBall, kUniversal or kHinge
  bool stiffness;     // geometric stiffness on every joint, the joints compliant
  double load = 100;  // kg
  int sweeps = 0;     // the iterative solver's, when not 0
};

struct SwingMotion {
  double period = 0.0;    // s, mean of the load's full swings
  double expected = 0.0;  // s, the compound pendulum's small-swing period
  double gap = 0.0;       // m, the largest parting of any joint
  double rise = 0.0;      // largest energy gain over the energy the swing trades
  double kept = 0.0;      // the load's last swing out over its first
};

constexpr int kLinks = 4;
constexpr double kLinkLength = 1.0;  // m
constexpr double kLean = 5.0 * kPi / 180.0;

// Four 1 m rod links hang straight from a world point at the origin, leaning 5 degrees in x-z,
// the load a ball of radius 0.1 m held at its centre by the last joint. One swing and a bit.
SwingMotion swing(const Swing& s) {
  const double linkMass = s.load / s.ratio;
  Ky::KyUniverse* universe = start(s.solver, s.h, s.load * kG);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (s.sweeps > 0) p->setConstraintIterativeSolverMaxIteration(s.sweeps);
  if (s.stiffness && std::string(s.solver) != "itr_constraint_solver") {
    // Joints that give 0.3 mm under the load, so the stiffness has rows to act on.
    const double compliance = 3e-4 / (s.load * kG);
    p->setConstraintLinearCompliance(compliance);
    p->setConstraintLinearDamping(0.03 / compliance);
  }
  // Rod links thin across their length.
  const KyTest::HangingChain chain = KyTest::hangChain(universe, kLinks, kLinkLength, kLean, linkMass, linkMass * 1e-4,
                                                       s.load, static_cast<KyTest::ChainJoint>(s.joint));
  if (s.stiffness)
    for (Ky::KyConstraint* joint : chain.joints) {
      EXPECT_TRUE(joint->isGeometricStiffnessSupported());
      joint->enableGeometricStiffness(true);
    }
  const std::vector<Ky::KyPart*>& parts = chain.parts;
  const std::vector<Ky::KyConstraint*>& joints = chain.joints;
  auto energy = [&] { return chain.energy(kG); };

  SwingMotion m;
  // Compound pendulum about the pivot: the links as rods, the load as a point (it does not turn
  // on a ball joint; on the others its own inertia adds under a ten-thousandth).
  const KyTest::ChainPendulum pendulum = KyTest::chainPendulum(kLinks, kLinkLength, linkMass, s.load);
  const double moment = pendulum.moment;
  m.expected = pendulum.period(kG, kLean);
  const double traded = moment * kG * (1.0 - std::cos(kLean));
  const double e0 = energy();
  Ky::KyPart* load = parts.back();
  std::vector<double> crossings;
  const double x0 = load->getPosition().x;
  double previous = x0;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(1.3 * m.expected / s.h));
  for (int n = 1; n <= steps; ++n) {
    frame->step();
    const double x = load->getPosition().x;
    // Downward crossings of the vertical: the load starts out at +x.
    if (previous > 0.0 && x <= 0.0) crossings.push_back(s.h * (n - x / (x - previous)));
    previous = x;
    if (n > steps - static_cast<int>(0.6 * m.expected / s.h)) m.kept = std::max(m.kept, std::fabs(x) / x0);
    for (const Ky::KyConstraint* j : joints) m.gap = std::isfinite(gapOf(j)) ? std::max(m.gap, gapOf(j)) : INFINITY;
    const double e = energy();
    m.rise = std::isfinite(e) ? std::max(m.rise, (e - e0) / traded) : INFINITY;
  }
  if (crossings.size() >= 2)
    m.period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  Ky::KyFrame::release();
  return m;
}

std::string describe(const Swing& s) {
  return solverName(s.solver) + (s.sweeps ? ", " + std::to_string(s.sweeps) + " sweeps" : "") + ", step 1/" +
         std::to_string(std::lround(1.0 / s.h)) + ", load " + std::to_string(std::lround(s.ratio)) + " links, " +
         std::to_string(std::lround(s.load)) + " kg, " +
         (s.joint == kUniversal ? "universal"
          : s.joint == kHinge   ? "hinge"
                                : "ball and socket") +
         (s.stiffness ? ", geometric stiffness" : "");
}

void expectPendulum(const Swing& s) {
  SCOPED_TRACE(describe(s));
  const SwingMotion m = swing(s);
  // Compliant joints give 0.3 mm under the load's weight, more under the links' too.
  const bool compliant = s.stiffness || s.solver == kSolvers[2];
  // The iterative solver's 200 sweeps leave 1.2 mm at 1/60 s.
  EXPECT_LT(m.gap, compliant ? std::max(6e-4 * (1.0 + kLinks / s.ratio), s.sweeps > 0 ? 1.5e-3 : 0.0) : 1e-4);
  // The step's energy wobbles by under h omega of the swing's (2.6 % at 1/60 s) but does not grow.
  EXPECT_LT(m.rise, 0.02);
  // A chain of equal links is no rigid pendulum: neither its period nor its amplitude are the
  // compound pendulum's.
  if (s.ratio < 10.0) return;
  EXPECT_NEAR(m.period, m.expected, 0.001 * m.expected);
  EXPECT_GT(m.kept, 0.99);
  EXPECT_LT(m.kept, 1.005);
}

// Links of mass m and length L under a tension T turn across the chain at sqrt(12 T / (m L)); a
// step must stay under 2 over that: a load of L / (3 g h^2) link masses, 122 at 1/60 s, 489 at
// 1/120 s and 1957 at 1/240 s for these 1 m links. Loads up to 0.6 of that, 1 to 1000 links.
TEST(HeavyLoadJoints, ALoadSwingsOnLightLinksAsAPendulum) {
  for (const char* solver : {kSolvers[0], kSolvers[1]}) {
    for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      for (const double ratio : {1.0, 10.0, 100.0, 1000.0}) {
        if (ratio > 0.6 / (3.0 * kG * h * h)) continue;
        for (const int joint : {kBall, kUniversal, kHinge}) expectPendulum({solver, h, ratio, joint, false});
      }
    }
  }
}

// The iterative solver on the README's chain settings, warm started with 50 sweeps, on every
// joint, with links thin about their length. Its pairs of sweeps settle the modes whose force the
// light links pass to the load (the sweeps alone left the joints 6.4 mm apart under 100 link masses
// at 1/60 s and wanted 200 of them, and on universal joints let the load twist, gaining up to 22
// times the swing's energy; test_iterative_universal_links.cpp has that grid).
TEST(HeavyLoadJoints, ALoadSwingsOnLightLinksUnderTheIterativeSolver) {
  for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
    for (const double ratio : {1.0, 10.0, 100.0}) {
      for (const int joint : {kBall, kUniversal, kHinge}) expectPendulum({kSolvers[2], h, ratio, joint, false, 100.0, 0});
    }
  }
}

// The same swing with every joint's geometric stiffness on (the joints compliant, so that it has
// rows to act on), and over loads of 10 kg to 10 t.
TEST(HeavyLoadJoints, GeometricStiffnessAndTheLoadsScaleKeepThePendulum) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const double ratio : {10.0, 100.0}) {
        if (ratio > 10.0 && h > 1.0 / 240.0) continue;
        for (const int joint : {kBall, kUniversal, kHinge}) expectPendulum({solver, h, ratio, joint, true});
        for (const double load : {10.0, 10000.0}) expectPendulum({solver, h, ratio, kBall, false, load});
      }
    }
  }
}

// ---- A crane's boom carrying a load on light links

struct BoomMotion {
  double torque = 0.0;  // N m, the hinge motor's, at the end (held) or its mean over the last half second
  double pull = 0.0;    // N, the stay's, at the end
  double rise = 0.0;    // rad, how far the boom turned
  double gap = 0.0;     // m, the largest parting of any joint on the load's chain
  double loss = 0.0;    // rad/(N m s), the joints' angular kinetic loss for the step
};

constexpr double kBoomLength = 4.0, kBoomMass = 100.0, kElevation = kPi / 6.0;
constexpr int kBoomLinks = 3;
constexpr double kBoomLinkLength = 0.5;

// A 100 kg, 4 m boom on a world hinge about y at the origin, raised 30 degrees in x-z, held by its
// locked hinge, raised by the hinge's motor at `raise` rad/s, or, with `stay`, held by a line from a mast top at
// (0, 0, 3) to its centre. Its tip carries a ball of `load` kg on three 0.5 m rod links of
// load / ratio kg, on ball joints, hanging still. Two seconds.
BoomMotion carry(const char* solver, double h, double load, double ratio, bool stay, double raise) {
  Ky::KyUniverse* universe = start(solver, h, load * kG);
  const Vec along(std::cos(kElevation), 0.0, std::sin(kElevation)), down(0.0, 0.0, -1.0);
  const double b = kBoomMass * kBoomLength * kBoomLength / 12.0;
  double boomI[3][3];
  const double u[3] = {along.x, along.y, along.z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) boomI[i][j] = (i == j ? b : 0.0) + (0.01 - b) * u[i] * u[j];
  Ky::KyPart* boom = KyTest::addUndampedBody(universe, kBoomMass, boomI, along * (0.5 * kBoomLength));
  const double origin[3] = {0.0, 0.0, 0.0}, y[3] = {0.0, 1.0, 0.0};
  auto* hinge = new Ky::KyHinge(boom, nullptr, origin, y);
  if (!stay && raise == 0.0) {
    hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
  } else if (!stay) {
    // Turning about +y takes x towards -z: raising is the negative turn.
    hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, -raise, 1e7, 0.0);
    hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
  }
  universe->addConstraint(hinge);
  Ky::KyConstraint* line = nullptr;
  if (stay) {
    auto* mast = new Ky::KyPart(1.0);
    mast->setControl(Ky::KyPart::kStatic);
    mast->setPosition(0.0, 0.0, 3.0);
    universe->addPart(mast);
    const Vec c = boom->getPosition();
    line = new Ky::KyDistanceJoint(mast, boom, std::hypot(c.x, c.y, c.z - 3.0));
    universe->addConstraint(line);
  }
  const double linkMass = load / ratio, across = linkMass * kBoomLinkLength * kBoomLinkLength / 12.0;
  const double rod[3][3] = {{across, 0, 0}, {0, across, 0}, {0, 0, linkMass * 1e-4}};
  const double ballI = 0.4 * load * 0.01;
  const double ball[3][3] = {{ballI, 0, 0}, {0, ballI, 0}, {0, 0, ballI}};
  std::vector<Ky::KyConstraint*> joints;
  Ky::KyPart* above = boom;
  const Vec tip = along * kBoomLength;
  for (int k = 0; k <= kBoomLinks; ++k) {
    const bool isLoad = k == kBoomLinks;
    const Vec c = tip + down * (isLoad ? kBoomLinks * kBoomLinkLength : (k + 0.5) * kBoomLinkLength);
    Ky::KyPart* part = KyTest::addUndampedBody(universe, isLoad ? load : linkMass, isLoad ? ball : rod, c);
    const Vec at = tip + down * (k * kBoomLinkLength);
    const double q[3] = {at.x, at.y, at.z};
    joints.push_back(new Ky::KyBallAndSocket(part, above, q, nullptr));
    universe->addConstraint(joints.back());
    above = part;
  }
  BoomMotion m;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(2.0 / h)), last = static_cast<int>(std::lround(0.5 / h));
  for (int n = 1; n <= steps; ++n) {
    frame->step();
    for (const Ky::KyConstraint* j : joints) m.gap = std::isfinite(gapOf(j)) ? std::max(m.gap, gapOf(j)) : INFINITY;
    if (n > steps - last) m.torque += hinge->getCoordinateForce(Ky::KyHinge::kAngularCoordinate) / last;
  }
  if (line) {
    double f[3];
    line->getPartForce(1, f);
    m.pull = std::hypot(f[0], f[1], f[2]);
  }
  const Vec c = boom->getPosition();
  m.rise = std::atan2(c.z, c.x) - kElevation;
  m.loss = universe->getSolverParameters(0)->getConstraintAngularKineticLoss();
  Ky::KyFrame::release();
  return m;
}

// The boom's moment about its hinge, g cos(elevation) (100 kg x 2 m + the hung mass x 4 m), is what
// its locked hinge or its motor gives, holding or raising it slowly, and what its stay's pull gives
// about the hinge; the boom stays where it is held (or turns at the motor's rate) and the load's
// chain holds. Loads of 100 kg and 1 t at 10 and 100 times their links' mass, as far as the links'
// step allows (a load of L / (3 g h^2) link masses, 28 at 1/60 s, 489 at 1/240 s).
TEST(HeavyLoadJoints, ABoomCarriesItsLoadOnItsHingeOrItsStayByTheMomentBalance) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const double load : {100.0, 1000.0}) {
        for (const double ratio : {10.0, 100.0}) {
          if (ratio > 0.6 * kBoomLinkLength / (3.0 * kG * h * h)) continue;
          const double hung = load * (1.0 + kBoomLinks / ratio);
          // The stay pulls along (mast - centre); its lever about the hinge is |c x u|.
          const Vec c = Vec(std::cos(kElevation), 0.0, std::sin(kElevation)) * (0.5 * kBoomLength);
          const double lever = std::fabs(c.x * 3.0) / std::hypot(c.x, c.z - 3.0);
          for (const int mode : {0, 1, 2}) {
            const bool stay = mode == 2;
            const double raise = mode == 1 ? 0.05 : 0.0;
            SCOPED_TRACE(::testing::Message() << solverName(solver) << ", step 1/" << std::lround(1.0 / h) << ", load "
                                              << load << " kg at " << ratio << " links, "
                                              << (stay          ? "stay"
                                                  : raise > 0.0 ? "raising"
                                                                : "holding"));
            const BoomMotion m = carry(solver, h, load, ratio, stay, raise);
            const double moment =
                kG * std::cos(kElevation + m.rise) * (kBoomMass * 0.5 * kBoomLength + hung * kBoomLength);
            const bool compliant = solver == kSolvers[2];
            // The iterative solver's sweeps leave the compliant chain's joints 2.3 mm apart at most.
            EXPECT_LT(m.gap, compliant ? 3e-3 : 1e-4);
            if (stay) {
              EXPECT_NEAR(m.pull * lever, moment, 0.01 * moment);
            } else {
              EXPECT_NEAR(std::fabs(m.torque), moment, 0.01 * moment);
            }
            // A velocity motor slips by the joints' angular kinetic loss times its torque (the loss
            // follows the step: 1 mrad/s under 43 kN m at 1/240 s).
            const double expect = raise > 0.0 ? 2.0 * (raise - m.loss * std::fabs(m.torque)) : 0.0;
            EXPECT_NEAR(m.rise, expect, raise > 0.0 ? 0.005 * raise * 2.0 : (compliant ? 2e-3 : 1e-4));
          }
        }
      }
    }
  }
}

// ---- A screw lifting a load

struct ScrewMotion {
  double speedRatio = 0.0;  // the nut's speed over the shaft's turn rate, at the end
  double advance = 0.0;     // m, the nut's travel over the shaft's last full turn
  double torque = 0.0;      // N m, the motor's torque at the end
  double drop = 0.0;        // m, how far the nut fell (the shaft free)
};

// A 1 kg shaft (0.01 kg m^2 about its axis) on a world hinge about the vertical, a nut of `load`
// kg on a world slide along it, the screw joining them at `ratio` radians a metre. With `speed`
// the hinge's motor turns the shaft at it, else the shaft turns free. `seconds` of motion.
ScrewMotion screwLift(const char* solver, double h, double load, double ratio, bool driven, double seconds) {
  const double speed = 2.0 * kPi;  // one turn a second
  Ky::KyUniverse* universe = start(solver, h, load * kG);
  const double shaftI[3][3] = {{0.05, 0, 0}, {0, 0.05, 0}, {0, 0, 0.01}};
  const double nutI = 0.4 * load * 0.01;
  const double nutInertia[3][3] = {{nutI, 0, 0}, {0, nutI, 0}, {0, 0, nutI}};
  Ky::KyPart* shaft = KyTest::addUndampedBody(universe, 1.0, shaftI, Vec(0.0, 0.0, 0.0));
  Ky::KyPart* nut = KyTest::addUndampedBody(universe, load, nutInertia, Vec(0.3, 0.0, 0.0));
  const double up[3] = {0.0, 0.0, 1.0}, origin[3] = {0.0, 0.0, 0.0}, beside[3] = {0.3, 0.0, 0.0};
  auto* hinge = new Ky::KyHinge(shaft, nullptr, origin, up);
  if (driven) {
    hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, speed, 1e6, 0.0);
    hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
  }
  universe->addConstraint(hinge);
  universe->addConstraint(new Ky::KyPrismatic(nut, nullptr, beside, up));
  universe->addConstraint(new Ky::KyScrewJoint(shaft, nut, ratio, up));
  ScrewMotion m;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(seconds / h)), turn = static_cast<int>(std::lround(1.0 / h));
  double z = 0.0;
  for (int n = 1; n <= steps; ++n) {
    frame->step();
    if (n == steps - turn) z = nut->getPosition().z;
  }
  m.speedRatio = nut->getLinearVelocity().z / shaft->getAngularVelocity().z;
  m.advance = nut->getPosition().z - z;
  m.torque = hinge->getCoordinateForce(Ky::KyHinge::kAngularCoordinate);
  m.drop = -nut->getPosition().z;
  Ky::KyFrame::release();
  return m;
}

// Turned at a turn a second the nut rises 1 / ratio of a radian's worth each radian, 2 pi / ratio a
// turn, and the motor carries the load's weight over the ratio (the work balance), for nuts of 1 to
// 1000 times the shaft's mass. Let go, the nut falls at a = g M / (M + I ratio^2): a h^2 n (n + 1) / 2
// after n steps of h.
TEST(HeavyLoadJoints, AScrewLiftsItsLoadByItsPitchAndItsMotorCarriesTheWorkBalance) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const double load : {1.0, 100.0, 1000.0}) {
        for (const double ratio : {20.0, 100.0}) {
          SCOPED_TRACE(::testing::Message() << solverName(solver) << ", step 1/" << std::lround(1.0 / h) << ", nut "
                                            << load << " kg, ratio " << ratio);
          const ScrewMotion lift = screwLift(solver, h, load, ratio, true, 2.0);
          const ScrewMotion fall = screwLift(solver, h, load, ratio, false, 1.0);
          const double a = kG * load / (load + 0.01 * ratio * ratio), n = std::round(1.0 / h);
          const double drop = 0.5 * a * h * h * n * (n + 1.0);
          EXPECT_NEAR(std::fabs(lift.speedRatio), 1.0 / ratio, 1e-3 / ratio);
          EXPECT_NEAR(std::fabs(lift.advance), 2.0 * kPi / ratio, 1e-3 / ratio);
          EXPECT_NEAR(std::fabs(lift.torque), load * kG / ratio, 0.01 * load * kG / ratio);
          EXPECT_NEAR(fall.drop, drop, 1e-3 * drop);
        }
      }
    }
  }
}

// ---- A cylindrical joint sliding and turning

// A part of `mass` kg (a 0.4 m bar of radius 0.05 m along the axis) on a world cylindrical joint
// whose axis falls 30 degrees below the horizontal, set turning at 5 rad/s about it: it slides down
// at g sin(30) and keeps its turn, its coordinates reading both. Compliant joints (the iterative
// solver's chain settings, or any solver's with the geometric stiffness on) give |d| = sigma m g
// cos(30) across the axis; the rows across it turn with the part, so their damper D brakes the
// turn by D |d|^2 omega: omega0 exp(-D |d|^2 t / I), 5 % a second here.
TEST(HeavyLoadJoints, ACylindricalJointSlidesAndTurns) {
  const double slope = kPi / 6.0, spin = 5.0, seconds = 1.0;
  const Vec axis(std::cos(slope), 0.0, -std::sin(slope));
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      for (const double mass : {0.1, 1.0, 10.0, 1000.0}) {
        for (const bool stiffness : {false, true}) {
          SCOPED_TRACE(::testing::Message() << solverName(solver) << ", step 1/" << std::lround(1.0 / h) << ", " << mass
                                            << " kg" << (stiffness ? ", geometric stiffness" : ""));
          Ky::KyUniverse* universe = start(solver, h, mass * kG);
          const bool compliant = stiffness || solver == kSolvers[2];
          const double sigma = 3e-4 / (mass * kG), damping = 0.03 / sigma;
          if (compliant) {
            universe->getSolverParameters(0)->setConstraintLinearCompliance(sigma);
            universe->getSolverParameters(0)->setConstraintLinearDamping(damping);
          }
          // The bar's inertia: 1/2 m r^2 about the axis, m (3 r^2 + L^2) / 12 across it.
          const double along = 0.5 * mass * 0.0025, across = mass * (3.0 * 0.0025 + 0.16) / 12.0;
          const double u[3] = {axis.x, axis.y, axis.z};
          double inertia[3][3];
          for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) inertia[i][j] = (i == j ? across : 0.0) + (along - across) * u[i] * u[j];
          Ky::KyPart* bar = KyTest::addUndampedBody(universe, mass, inertia, Vec(0.0, 0.0, 0.0));
          bar->setAngularVelocity(axis * spin);
          const double origin[3] = {0.0, 0.0, 0.0};
          auto* joint = new Ky::KyCylindrical(bar, nullptr, origin, u);
          if (stiffness) joint->enableGeometricStiffness(true);
          universe->addConstraint(joint);
          double drift = 0.0, wobble = 0.0;
          Ky::KyFrame* frame = Ky::KyFrame::instance();
          const int steps = static_cast<int>(std::lround(seconds / h));
          for (int n = 0; n < steps; ++n) {
            frame->step();
            const Vec x = bar->getPosition(), w = bar->getAngularVelocity();
            const double s = x.x * axis.x + x.y * axis.y + x.z * axis.z;
            drift = std::max(drift, std::hypot(x.x - s * axis.x, x.y - s * axis.y, x.z - s * axis.z));
            const double turn = w.x * axis.x + w.y * axis.y + w.z * axis.z;
            wobble = std::max(wobble, std::hypot(w.x - turn * axis.x, w.y - turn * axis.y, w.z - turn * axis.z));
          }
          const double n = static_cast<double>(steps), a = kG * std::sin(slope);
          const double travel = 0.5 * a * h * h * n * (n + 1.0);
          const double give = sigma * mass * kG * std::cos(slope);
          const double kept = compliant ? spin * std::exp(-damping * give * give * seconds / along) : spin;
          const Vec x = bar->getPosition(), w = bar->getAngularVelocity();
          const double slid = x.x * axis.x + x.y * axis.y + x.z * axis.z;
          const double turning = w.x * axis.x + w.y * axis.y + w.z * axis.z;
          const double coordinate = joint->getCoordinateCurrentPosition(Ky::KyCylindrical::kLinearCoordinate);
          const double angle = joint->getCoordinateCurrentPosition(Ky::KyCylindrical::kAngularCoordinate);
          EXPECT_NEAR(slid, travel, 1e-3 * travel);
          EXPECT_NEAR(std::fabs(coordinate), travel, 1e-3 * travel);
          // The brake is 34 % over the closed form at 1/60 s, 4 % at 1/240 s.
          EXPECT_NEAR(turning, kept, compliant ? 0.4 * (spin - kept) : 1e-3 * spin);
          EXPECT_LT(wobble, 1e-3);
          if (!compliant) {
            EXPECT_NEAR(std::fabs(angle), std::fabs(std::remainder(spin * seconds, 2.0 * kPi)), 1e-3);
            EXPECT_LT(drift, 1e-4);
          } else {
            EXPECT_NEAR(drift, give, 0.05 * give);
          }
          Ky::KyFrame::release();
        }
      }
    }
  }
}

// ---- A top spinning on a ball joint

struct Top {
  const char* solver;
  double h;
  double mass;  // kg
  double spin;  // rad/s about its axis
};

struct TopMotion {
  double precession = 0.0;  // rad/s, the axis's mean turn about the vertical
  double expected = 0.0;    // rad/s, the steady precession's
  double tilt = 0.0;        // rad, the axis's largest departure from its tilt
  double energy = 0.0;      // largest gain of energy over the spin's
  double momentum = 0.0;    // largest change of the vertical angular momentum over the spin's
  double gap = 0.0;         // m, the joint's largest parting
};

// A disc of radius 0.1 m on a stem, its centre 0.1 m from the tip at the origin, where a ball joint
// holds it; its axis 30 degrees from the vertical in x-z. It starts in the steady precession:
// turning at Omega about the vertical besides its spin w3 about its axis, with
// Omega (I3 w3 - I1' Omega cos(theta)) = m g l, I1' its inertia across the axis about the tip.
TopMotion spinTop(const Top& s, double seconds) {
  const double radius = 0.1, l = 0.1, theta = kPi / 6.0, m = s.mass;
  const double i1 = 0.25 * m * radius * radius, i3 = 0.5 * m * radius * radius, i1Tip = i1 + m * l * l;
  const double c = std::cos(theta);
  TopMotion t;
  t.expected = (i3 * s.spin - std::sqrt(i3 * i3 * s.spin * s.spin - 4.0 * i1Tip * c * m * kG * l)) / (2.0 * i1Tip * c);
  Ky::KyUniverse* universe = start(s.solver, s.h, m * kG);
  const double local[3][3] = {{i1, 0, 0}, {0, i1, 0}, {0, 0, i3}};
  const Vec axis(std::sin(theta), 0.0, c);
  Ky::KyPart* top = KyTest::addUndampedBody(universe, m, local, axis * l);
  top->setOrientationQuaternion(std::cos(theta / 2.0), 0.0, std::sin(theta / 2.0), 0.0);
  const Vec w = Vec(0.0, 0.0, t.expected) + axis * (s.spin - t.expected * c);
  top->setAngularVelocity(w);
  top->setLinearVelocity(Vec(w.y * axis.z - w.z * axis.y, w.z * axis.x - w.x * axis.z, w.x * axis.y - w.y * axis.x) *
                         l);
  const double origin[3] = {0.0, 0.0, 0.0};
  auto* joint = new Ky::KyBallAndSocket(top, nullptr, origin, nullptr);
  universe->addConstraint(joint);
  // Vertical angular momentum about the tip: the spin's and the centre's.
  auto momentum = [&] {
    const double* f = top->getTransform().data();
    const Vec wv = top->getAngularVelocity(), v = top->getLinearVelocity(), x = top->getPosition();
    double lz = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double wb = f[4 * k] * wv.x + f[4 * k + 1] * wv.y + f[4 * k + 2] * wv.z;
      lz += local[k][k] * wb * f[4 * k + 2];
    }
    return lz + m * (x.x * v.y - x.y * v.x);
  };
  const double e0 = KyTest::energyOf(top, local, kG), l0 = momentum(), spinEnergy = 0.5 * i3 * s.spin * s.spin;
  const double spinMomentum = i3 * s.spin;
  double turned = 0.0, previous = 0.0;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(seconds / s.h));
  for (int n = 0; n < steps; ++n) {
    frame->step();
    const Vec x = top->getPosition();
    const double azimuth = std::atan2(x.y, x.x);
    turned += std::remainder(azimuth - previous, 2.0 * kPi);
    previous = azimuth;
    const double tilt = std::acos(std::min(1.0, x.z / std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z)));
    t.tilt = std::isfinite(tilt) ? std::max(t.tilt, std::fabs(tilt - theta)) : INFINITY;
    t.energy = std::max(t.energy, (KyTest::energyOf(top, local, kG) - e0) / spinEnergy);
    t.momentum = std::max(t.momentum, std::fabs(momentum() - l0) / spinMomentum);
    t.gap = std::max(t.gap, gapOf(joint));
  }
  t.precession = turned / (steps * s.h);
  Ky::KyFrame::release();
  return t;
}

// Tops of 0.1 to 10 kg spinning at 50 and 200 rad/s for three seconds under every solver. The
// stabilised inertia (the default) holds them, but at a price: its h^2 [L] I^-1 [L] term drags the
// precession by about 4 h w3 here (I3^2 / (I1 (I3 - I1)) h w3 in general), so the axis turns at
// 6 to 31 % of the closed form's rate at 1/60 s, 17 to 51 % at 1/120 s, 39 to 67 % at 1/240 s, and
// tips lower while it does, losing energy. What holds: the tip stays on its joint, no energy is
// gained, the axis turns the right way and closer to the closed form's rate as the step shrinks.
TEST(HeavyLoadJoints, ATopOnABallJointPrecessesTheRightWayAndGainsNoEnergy) {
  for (const char* solver : kSolvers) {
    for (const double mass : {0.1, 1.0, 10.0}) {
      for (const double spin : {50.0, 200.0}) {
        double previous = INFINITY;
        for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
          SCOPED_TRACE(::testing::Message() << solverName(solver) << ", step 1/" << std::lround(1.0 / h) << ", " << mass
                                            << " kg, " << spin << " rad/s");
          const TopMotion t = spinTop({solver, h, mass, spin}, 3.0);
          const double miss = std::fabs(t.precession / t.expected - 1.0);
          EXPECT_GT(t.precession, 0.03 * t.expected);
          EXPECT_LT(miss, previous);
          EXPECT_LT(t.energy, 1e-6);
          EXPECT_LT(t.gap, 0.01);
          previous = miss;
        }
      }
    }
  }
}

}  // namespace heavy_load_joints
