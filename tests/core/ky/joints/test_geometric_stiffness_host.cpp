// Geometric stiffness as a host turns it on: a heavy load swinging on a light link (a crane's hook
// block, a flail) on ball, universal and hinge joints, and a heavy flywheel spinning fast on a
// hinge at the end of a light axle. Where its test does not pass, or the rows are already damped
// beyond what it would give, it changes no bit; where it acts on rigid rows it leaves them their
// error correction; only the six joint types take it; it can be switched on and off between steps;
// a warm step with it acting allocates nothing. Each under the direct, hybrid and iterative solvers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/hanging_chain.h"
#include "../fixtures/undamped_body.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"

namespace geometric_stiffness_host {

using Vec = Ky::KyPart::Vector3;
using Joint = KyTest::ChainJoint;
constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLean = 0.3;  // rad, the swing's start

const char* const kSolvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

std::string solverName(const char* solver) { return *solver ? solver : "direct"; }

const char* jointName(Joint j) {
  return j == Joint::kBall ? "ball and socket" : j == Joint::kUniversal ? "universal" : "hinge";
}

double gapOf(const Ky::KyConstraint* c) {
  double a[3], b[3];
  c->getPartAttachmentPosition(0, a);
  c->getPartAttachmentPosition(1, b);
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// How the joints' rows are softened.
enum class Rows {
  kDefault,    // the solver's own compliance and damping
  kCompliant,  // 1e-6 m/N (rad/N m), undamped: the rows the stiffness may damp
  kRigid,      // every equation relaxed to infinite stiffness with a finite damping: compliance 0
};

struct Swing {
  const char* solver;
  double h;
  Joint joint;
  int links;
  double load;   // kg
  double ratio;  // load over link mass
  Rows rows;
  bool stiffness;
  double seconds = 0.0;  // how long it swings; 0 for one swing and a bit
};

std::string describe(const Swing& s) {
  return solverName(s.solver) + ", step 1/" + std::to_string(std::lround(1.0 / s.h)) + ", " + jointName(s.joint) +
         ", " + std::to_string(s.links) + " links, load " + std::to_string(s.load) + " kg = " +
         std::to_string(std::lround(s.ratio)) + " links' mass" +
         (s.rows == Rows::kRigid ? ", rigid rows" : s.rows == Rows::kCompliant ? ", compliant rows" : "") +
         (s.stiffness ? ", geometric stiffness" : "");
}

// The universe's solver as the swing names it; the iterative one on the README's chain settings.
Ky::KyUniverse* start(const char* solver, double h, double weight) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  universe->setGravity(0.0, 0.0, -kG);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (std::string(solver) == "itr_constraint_solver")
    KyTest::useChainSettings(p, weight);
  else if (*solver)
    p->setConstraintSolverByName(solver);
  return universe;
}

// A load of `load` kg on `links` 1 m rod links hanging from a world point, leaning kLean in x-z.
struct SwingScene {
  Ky::KyUniverse* universe = nullptr;
  KyTest::HangingChain chain;
  double inertia = 0.0, moment = 0.0;  // about the pivot, for the compound pendulum

  explicit SwingScene(const Swing& s) {
    universe = start(s.solver, s.h, s.load * kG);
    Ky::KySolverParameters* p = universe->getSolverParameters(0);
    if (s.rows == Rows::kCompliant) {
      p->setConstraintLinearCompliance(1e-6);
      p->setConstraintAngularCompliance(1e-6);
      p->setConstraintLinearDamping(0.0);
      p->setConstraintAngularDamping(0.0);
    }
    const double linkMass = s.load / s.ratio;
    chain = KyTest::hangChain(universe, s.links, 1.0, kLean, linkMass, linkMass * 1e-4, s.load, s.joint);
    for (Ky::KyConstraint* j : chain.joints) {
      if (s.rows == Rows::kRigid)
        for (int e = 0; e < static_cast<int>(j->getConstraintEquations().size()); ++e)
          j->setRelaxationParameters(e, DBL_MAX, 100.0, 0.0, true);
      EXPECT_TRUE(j->isGeometricStiffnessSupported());
      j->enableGeometricStiffness(s.stiffness);
    }
    inertia = s.load * s.links * s.links;
    moment = s.load * s.links;
    for (int k = 0; k < s.links; ++k) {
      inertia += linkMass * ((k + 0.5) * (k + 0.5) + 1.0 / 12.0);
      moment += linkMass * (k + 0.5);
    }
  }
  ~SwingScene() { Ky::KyFrame::release(); }
  SwingScene(const SwingScene&) = delete;
  SwingScene& operator=(const SwingScene&) = delete;

  // The compound pendulum's period at this swing's amplitude.
  double period() const { return 2.0 * kPi * std::sqrt(inertia / (moment * kG)) * (1.0 + kLean * kLean / 16.0); }
};

// Every part's transform and velocities: equal states are equal bit for bit.
std::vector<double> stateOf(const std::vector<Ky::KyPart*>& parts) {
  std::vector<double> state;
  for (const Ky::KyPart* p : parts) {
    const double* t = p->getTransform().data();
    state.insert(state.end(), t, t + 16);
    const Vec v = p->getLinearVelocity(), w = p->getAngularVelocity();
    state.insert(state.end(), {v.x, v.y, v.z, w.x, w.y, w.z});
  }
  return state;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct SwingMotion {
  int steps = 0;
  double period = 0.0;  // s, between the load's downward crossings of the vertical
  double gap = 0.0;     // m, the largest parting of any joint
  double rise = 0.0;    // largest energy gain over the energy the swing trades
  std::vector<double> state;
};

// One swing and a bit; `each(n)` runs before step n (from 1).
template <class Each>
SwingMotion swing(const Swing& s, Each&& each) {
  SwingScene scene(s);
  const KyTest::HangingChain& chain = scene.chain;
  SwingMotion m;
  const double e0 = chain.energy(kG), traded = scene.moment * kG * (1.0 - std::cos(kLean));
  Ky::KyPart* load = chain.parts.back();
  double previous = load->getPosition().x;
  std::vector<double> crossings;
  const int steps = s.seconds > 0.0 ? static_cast<int>(std::lround(s.seconds / s.h))
                                    : static_cast<int>(std::lround(1.3 * scene.period() / s.h));
  for (int n = 1; n <= steps; ++n) {
    each(n, chain);
    Ky::KyFrame::instance()->step();
    const double x = load->getPosition().x;
    if (previous > 0.0 && x <= 0.0) crossings.push_back(s.h * (n - x / (x - previous)));
    previous = x;
    for (const Ky::KyConstraint* j : chain.joints) m.gap = std::isfinite(gapOf(j)) ? std::max(m.gap, gapOf(j)) : INFINITY;
    const double e = chain.energy(kG);
    m.rise = std::isfinite(e) ? std::max(m.rise, (e - e0) / traded) : INFINITY;
  }
  if (crossings.size() >= 2)
    m.period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  m.state = stateOf(chain.parts);
  return m;
}

SwingMotion swing(const Swing& s) {
  return swing(s, [](int, const KyTest::HangingChain&) {});
}

// ---- Where it does not act

struct Quiet {
  Joint joint;
  int links;
  double ratio;
  Rows rows;
};

// The stiffness on against off over the solvers, steps 1/60 and 1/240 s and loads of 10 to 1000 kg: one
// second of swing, bit for bit. (The iterative solver holds neither loads of more than 100 link
// masses nor universal joints on links this thin, with or without it.)
void expectNoBitMoves(const std::vector<Quiet>& cases) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const Quiet& c : cases) {
        if (solver == kSolvers[2] && (c.ratio > 100.0 || c.joint == Joint::kUniversal)) continue;
        for (const double load : {10.0, 1000.0}) {
          Swing s{solver, h, c.joint, c.links, load, c.ratio, c.rows, false, 1.0};
          const SwingMotion off = swing(s);
          s.stiffness = true;
          SCOPED_TRACE(describe(s));
          const SwingMotion on = swing(s);
          EXPECT_TRUE(sameBits(on.state, off.state));
        }
      }
    }
  }
}

// Its test (the stiffness along a row times the row's inverse mass times h^2 above 4) does not
// pass for the point rows of light links whose step is short enough for their load (up to a load
// of about L / (3 g h^2) link masses on a chain), however soft and undamped the rows.
TEST(GeometricStiffnessHost, ChangesNoBitWhereItsTestFails) {
  expectNoBitMoves({{Joint::kBall, 2, 10.0, Rows::kCompliant}, {Joint::kBall, 2, 100.0, Rows::kCompliant}});
}

// Where it passes (the point rows of a load of 1e5 link masses on one link, the twist rows of thin
// links), rows damped by the solver's defaults are already damped beyond what it would give.
TEST(GeometricStiffnessHost, ChangesNoBitWhereTheRowsAreDampedBeyondIt) {
  expectNoBitMoves({{Joint::kUniversal, 2, 100.0, Rows::kDefault},
                    {Joint::kHinge, 2, 100.0, Rows::kDefault},
                    {Joint::kBall, 1, 1e5, Rows::kDefault},
                    {Joint::kUniversal, 1, 1e5, Rows::kDefault},
                    {Joint::kHinge, 1, 1e5, Rows::kDefault}});
}

// ---- Where it acts

// The scenes where its test passes: the point rows of a link of a hundred-thousandth of its load's
// mass, and the twist rows of a thin link (its inertia about its length 1e-4 of its mass in kg m^2).
struct Acting {
  const char* solver;
  Joint joint;
  double ratio;
};
const Acting kActing[] = {{kSolvers[0], Joint::kBall, 1e5},      {kSolvers[0], Joint::kUniversal, 1e5},
                          {kSolvers[0], Joint::kHinge, 1e5},     {kSolvers[1], Joint::kBall, 1e5},
                          {kSolvers[1], Joint::kUniversal, 1e5}, {kSolvers[1], Joint::kHinge, 1e5},
                          {kSolvers[2], Joint::kHinge, 10.0}};

// Rigid rows (every equation relaxed to infinite stiffness, damped at 100): a raised damping
// leaves a rigid row as it is. It took such a row for an endlessly damped one and dropped its error
// correction: the joint parted by 1.6 mm within a swing at 1/60 s instead of 0.06 mm, and the swing
// gained energy.
TEST(GeometricStiffnessHost, RigidRowsKeepTheirErrorCorrectionUnderAHeavyLoad) {
  for (const Acting& a : kActing) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const double load : {10.0, 1000.0}) {
        Swing s{a.solver, h, a.joint, 1, load, a.ratio, Rows::kRigid, false};
        const SwingMotion off = swing(s);
        s.stiffness = true;
        SCOPED_TRACE(describe(s));
        const SwingMotion on = swing(s);
        EXPECT_TRUE(sameBits(on.state, off.state));
        // The iterative solver's 50 sweeps leave 0.2 mm, and 4 % of the swing's energy, at 1/240 s.
        const bool iterative = a.solver == kSolvers[2];
        EXPECT_LT(on.gap, iterative ? 3e-4 : 1e-4);
        EXPECT_LT(on.rise, iterative ? 0.05 : 0.03);
        const double expected = SwingScene(s).period();
        EXPECT_NEAR(on.period, expected, 0.002 * expected);
      }
    }
  }
}

// Compliant rows without damping (1e-6 m/N, rad/(N m)): the stiffness raises their damping. The
// load still swings at the pendulum's period and gains no energy, and its joints give no more than
// an undamped spring under the swing's tension, twice its static give.
TEST(GeometricStiffnessHost, RaisedDampingKeepsThePendulumOnCompliantJoints) {
  for (const Acting& a : kActing) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      const double load = 100.0;
      const Swing s{a.solver, h, a.joint, 1, load, a.ratio, Rows::kCompliant, true};
      SCOPED_TRACE(describe(s));
      const SwingMotion on = swing(s);
      EXPECT_LT(on.gap, 2.0 * 1e-6 * load * kG * (1.0 + kLean * kLean));
      EXPECT_LT(on.rise, 0.03);
      const double expected = SwingScene(s).period();
      EXPECT_NEAR(on.period, expected, 0.01 * expected);
    }
  }
}


// ---- A flywheel spinning fast on a hinge at the end of a light axle

struct Flywheel {
  const char* solver;
  double h;
  double mass;  // kg, the wheel's; the axle a twentieth of it
  double spin;  // rad/s
  bool fastSpin;
  Rows rows;
  bool stiffness;
};

struct FlywheelMotion {
  double precession = 0.0, expected = 0.0;  // rad/s, the axle's mean about z and the closed form
  double spinKept = 0.0;                     // the wheel's spin about the axle at the end over its start
  double gap = 0.0;                          // m, the largest parting of either joint
  std::vector<double> state;
};

// The axle (0.5 m, mass / 20) turns on a world ball joint at the origin, lying along x; the
// wheel (a disc of radius 0.3 m) spins about x on a hinge at the axle's end, started in the
// steady precession of a horizontal gyroscope: Omega = g (m_w d + m_a d / 2) / (I_s w_s). One second.
FlywheelMotion flywheel(const Flywheel& f) {
  const double d = 0.5, r = 0.3, axleMass = f.mass / 20.0;
  Ky::KyUniverse* universe = start(f.solver, f.h, f.mass * kG);
  if (f.rows == Rows::kCompliant) {
    Ky::KySolverParameters* p = universe->getSolverParameters(0);
    p->setConstraintLinearCompliance(1e-6);
    p->setConstraintAngularCompliance(1e-6);
    p->setConstraintLinearDamping(0.0);
    p->setConstraintAngularDamping(0.0);
  }
  const double is = 0.5 * f.mass * r * r, ip = 0.25 * f.mass * r * r;
  const double wheelI[3][3] = {{is, 0, 0}, {0, ip, 0}, {0, 0, ip}};
  const double ai = axleMass * d * d / 12.0;
  const double axleI[3][3] = {{axleMass * 1e-4, 0, 0}, {0, ai, 0}, {0, 0, ai}};
  Ky::KyPart* axle = KyTest::addUndampedBody(universe, axleMass, axleI, Vec(0.5 * d, 0, 0));
  Ky::KyPart* wheel = KyTest::addUndampedBody(universe, f.mass, wheelI, Vec(d, 0, 0));
  FlywheelMotion m;
  m.expected = kG * (f.mass * d + axleMass * 0.5 * d) / (is * f.spin);
  const double omega = m.expected;
  axle->setAngularVelocity(Vec(0, 0, omega));
  axle->setLinearVelocity(Vec(0, omega * 0.5 * d, 0));
  wheel->setAngularVelocity(Vec(f.spin, 0, omega));
  wheel->setLinearVelocity(Vec(0, omega * d, 0));
  if (f.fastSpin) {
    wheel->setFastSpinAxisRelative(Vec(1, 0, 0));
    wheel->setFastSpinAxisEnabled(true);
  }
  const double origin[3] = {0, 0, 0}, end[3] = {d, 0, 0}, x[3] = {1, 0, 0};
  auto* pivot = new Ky::KyBallAndSocket(axle, nullptr, origin, nullptr);
  auto* hinge = new Ky::KyHinge(wheel, axle, end, x);
  universe->addConstraint(pivot);
  universe->addConstraint(hinge);
  pivot->enableGeometricStiffness(f.stiffness);
  hinge->enableGeometricStiffness(f.stiffness);
  const int steps = static_cast<int>(std::lround(1.0 / f.h));
  double azimuth = 0.0, previous = 0.0;
  for (int n = 0; n < steps; ++n) {
    Ky::KyFrame::instance()->step();
    const Vec c = wheel->getPosition();
    const double a = std::atan2(c.y, c.x);
    azimuth += std::remainder(a - previous, 2.0 * kPi);
    previous = a;
    m.gap = std::max({m.gap, gapOf(pivot), gapOf(hinge)});
  }
  m.precession = azimuth / (steps * f.h);
  const Vec ww = wheel->getAngularVelocity(), wa = axle->getAngularVelocity();
  const Vec u = wheel->getPosition() * (1.0 / d);
  m.spinKept = ((ww.x - wa.x) * u.x + (ww.y - wa.y) * u.y + (ww.z - wa.z) * u.z) / f.spin;
  m.state = stateOf({axle, wheel});
  Ky::KyFrame::release();
  return m;
}

// The hinge's axis rows between the spinning wheel and its axle carry the gyroscopic torque; with
// the wheel's fast-spin axis on, the stiffness takes the axis-pair form of them. On the solver's
// default rows it changes no bit; on compliant undamped rows it acts under the lightest wheel at
// 1/60 s. Either way the wheel keeps its spin about the axle and its joints hold. (The axle
// precesses at about a fifth of the closed form's rate at 1/60 s and two thirds at 1/240 s, tipping
// as it goes, with or without it; the iterative solver's 50 sweeps lose a fifth of the spin in a
// second at 1/60 s, with or without it.)
TEST(GeometricStiffnessHost, AFastSpinningFlywheelOnAHingeKeepsItsSpin) {
  for (const char* solver : {kSolvers[0], kSolvers[1]}) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const double mass : {2.0, 200.0}) {
        for (const Rows rows : {Rows::kDefault, Rows::kCompliant}) {
          Flywheel f{solver, h, mass, 100.0, true, rows, false};
          const FlywheelMotion off = flywheel(f);
          f.stiffness = true;
          SCOPED_TRACE(::testing::Message() << solverName(solver) << ", step 1/" << std::lround(1.0 / h) << ", "
                                            << mass << " kg" << (rows == Rows::kCompliant ? ", compliant rows" : ""));
          const FlywheelMotion on = flywheel(f);
          if (rows == Rows::kDefault) {
            EXPECT_TRUE(sameBits(on.state, off.state));
          }
          EXPECT_NEAR(on.spinKept, 1.0, 0.005);
          EXPECT_GT(on.precession, 0.15 * on.expected);
          EXPECT_LT(on.gap, rows == Rows::kCompliant ? 5e-3 : 1e-4);
        }
      }
    }
  }
}

// ---- A heavy load held out on a light bar

enum class Mount { kPrismatic, kCylindrical, kWeld };  // the weld a ball joint and an angular-3

struct Cantilever {
  Mount mount;
  double load;  // kg, hung 1 m out from the mount on a ball joint; the bar 1 kg
  const char* solver;
  double h;
};

struct CantileverMotion {
  double drift = 0.0;      // m, how far the bar's centre moved
  double forceMiss = 0.0;  // the mount's force against the weight it carries, relative
  double torqueMiss = 0.0;
  std::vector<double> state;
};

// A 1 kg, 1 m bar along x from a world mount at the origin, its coordinates locked, carries a load
// hung from its far end: the mount takes the whole weight and its moment about the mount. One second.
CantileverMotion cantilever(const Cantilever& c, bool stiffness) {
  Ky::KyUniverse* universe = start(c.solver, c.h, c.load * kG);
  const double rod[3][3] = {{1e-3, 0, 0}, {0, 1.0 / 12.0, 0}, {0, 0, 1.0 / 12.0}};
  const double bi = 0.4 * c.load * 0.01;
  const double ball[3][3] = {{bi, 0, 0}, {0, bi, 0}, {0, 0, bi}};
  Ky::KyPart* bar = KyTest::addUndampedBody(universe, 1.0, rod, Vec(0.5, 0, 0));
  Ky::KyPart* load = KyTest::addUndampedBody(universe, c.load, ball, Vec(1.0, 0, -0.2));
  const double origin[3] = {0, 0, 0}, x[3] = {1, 0, 0}, tip[3] = {1, 0, 0};
  std::vector<Ky::KyConstraint*> mount;
  if (c.mount == Mount::kPrismatic) {
    auto* j = new Ky::KyPrismatic(bar, nullptr, origin, x);
    j->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlLocked);
    mount.push_back(j);
  } else if (c.mount == Mount::kCylindrical) {
    auto* j = new Ky::KyCylindrical(bar, nullptr, origin, x);
    j->setControl(Ky::KyCylindrical::kLinearCoordinate, Ky::KyConstraint::kControlLocked);
    j->setControl(Ky::KyCylindrical::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
    mount.push_back(j);
  } else {
    mount.push_back(new Ky::KyBallAndSocket(bar, nullptr, origin, nullptr));
    mount.push_back(new Ky::KyAngular3(bar, nullptr, x));
  }
  auto* hook = new Ky::KyBallAndSocket(load, bar, tip, nullptr);
  mount.push_back(hook);
  for (Ky::KyConstraint* j : mount) {
    universe->addConstraint(j);
    j->enableGeometricStiffness(stiffness);
  }
  mount.pop_back();
  const int steps = static_cast<int>(std::lround(1.0 / c.h));
  for (int n = 0; n < steps; ++n) Ky::KyFrame::instance()->step();
  CantileverMotion m;
  const Vec p = bar->getPosition();
  m.drift = std::hypot(p.x - 0.5, p.y, p.z);
  // What the mount puts on the bar: up the whole weight, and its moment about the mount.
  double force[3] = {0, 0, 0}, torque[3] = {0, 0, 0};
  for (const Ky::KyConstraint* j : mount) {
    double f[3], t[3];
    j->getPartForce(0, f);
    j->getPartTorque(0, t);
    for (int k = 0; k < 3; ++k) force[k] += f[k], torque[k] += t[k];
  }
  const double weight = (c.load + 1.0) * kG;
  // About the bar's centre: against the load's weight hung 0.5 m out.
  const double moment = -0.5 * c.load * kG;
  m.forceMiss = std::hypot(force[0], force[1], force[2] - weight) / weight;
  m.torqueMiss = std::hypot(torque[0], torque[1] - moment, torque[2]) / std::fabs(moment);
  m.state = stateOf({bar, load});
  Ky::KyFrame::release();
  return m;
}

// The builders of the prismatic, cylindrical and angular-3 blocks (their locked coordinates, their
// two- and three-row orientation terms) under a load of 100 to 10000 times the bar's mass (10 under
// the iterative solver): on the solver's default rows not a bit moves, and the bar is held where it
// was, its mount carrying the weight and its moment.
TEST(GeometricStiffnessHost, ABarHoldsAHeavyLoadOutOnItsMount) {
  for (const Mount mount : {Mount::kPrismatic, Mount::kCylindrical, Mount::kWeld}) {
    for (const char* solver : kSolvers) {
      for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
        for (const double load : {10.0, 100.0, 10000.0}) {
          // Its 50 sweeps leave a load of 100 bar masses 0.7 of its weight off its mount after a
          // second at 1/60 s, with or without the stiffness.
          if ((solver == kSolvers[2]) != (load < 100.0)) continue;
          const Cantilever c{mount, load, solver, h};
          SCOPED_TRACE(::testing::Message() << (mount == Mount::kPrismatic     ? "prismatic"
                                                : mount == Mount::kCylindrical ? "cylindrical"
                                                                               : "ball and angular-3")
                                            << ", " << solverName(solver) << ", step 1/" << std::lround(1.0 / h)
                                            << ", " << load << " kg");
          const CantileverMotion off = cantilever(c, false), on = cantilever(c, true);
          EXPECT_TRUE(sameBits(on.state, off.state));
          EXPECT_LT(on.drift, 1e-3);
          EXPECT_LT(on.forceMiss, 1e-3);
          EXPECT_LT(on.torqueMiss, 1e-3);
        }
      }
    }
  }
}

// ---- The host's handles

// Ball and socket, hinge, prismatic, universal, angular-3 and cylindrical take it; others answer
// that they do not, stay off when asked, and ignore its parameters.
TEST(GeometricStiffnessHost, OnlyTheSixJointTypesTakeIt) {
  struct Made {
    const char* name;
    std::unique_ptr<Ky::KyConstraint> constraint;
    bool supported;
  };
  Made made[] = {{"ball and socket", std::make_unique<Ky::KyBallAndSocket>(), true},
                 {"hinge", std::make_unique<Ky::KyHinge>(), true},
                 {"prismatic", std::make_unique<Ky::KyPrismatic>(), true},
                 {"universal", std::make_unique<Ky::KyUniversal>(), true},
                 {"angular-3", std::make_unique<Ky::KyAngular3>(), true},
                 {"cylindrical", std::make_unique<Ky::KyCylindrical>(), true},
                 {"distance", std::make_unique<Ky::KyDistanceJoint>(), false},
                 {"spring", std::make_unique<Ky::KySpring>(), false},
                 {"double hinge", std::make_unique<Ky::KyDoubleHinge>(), false},
                 {"linear-1", std::make_unique<Ky::KyLinear1>(), false},
                 {"cone", std::make_unique<Ky::KyConeConstraint>(), false},
                 {"screw", std::make_unique<Ky::KyScrewJoint>(), false},
                 {"homokinetic", std::make_unique<Ky::KyHomokinetic>(), false}};
  for (Made& m : made) {
    SCOPED_TRACE(m.name);
    Ky::KyConstraint* c = m.constraint.get();
    EXPECT_EQ(c->isGeometricStiffnessSupported(), m.supported);
    EXPECT_FALSE(c->isGeometricStiffnessEnabled());
    c->enableGeometricStiffness(true);
    EXPECT_EQ(c->isGeometricStiffnessEnabled(), m.supported);
    for (const int type : {0, 1, 7})
      c->setGeometricStiffnessParams(1e-4, 0.5, 2.0, static_cast<Ky::GeometricStiffness::ScalingType>(type));
    c->enableGeometricStiffness(false);
    EXPECT_FALSE(c->isGeometricStiffnessEnabled());
  }
}

// A load swinging on a distance joint (which has no stiffness terms) from a static anchor swings the
// same bits whether or not the host asked for the stiffness and set its parameters.
TEST(GeometricStiffnessHost, AJointWithoutItSwingsAsIfNeverAsked) {
  for (const char* solver : kSolvers) {
    std::vector<double> states[2];
    for (const bool asked : {false, true}) {
      Ky::KyUniverse* universe = start(solver, 1.0 / 60.0, 100.0 * kG);
      const double ball[3][3] = {{0.4, 0, 0}, {0, 0.4, 0}, {0, 0, 0.4}};
      Ky::KyPart* load = KyTest::addUndampedBody(universe, 100.0, ball, Vec(std::sin(kLean), 0, -std::cos(kLean)));
      auto* anchor = new Ky::KyPart(1.0);
      anchor->setControl(Ky::KyPart::kStatic);
      universe->addPart(anchor);
      auto* rope = new Ky::KyDistanceJoint(anchor, load, 1.0);
      universe->addConstraint(rope);
      if (asked) {
        rope->enableGeometricStiffness(true);
        rope->setGeometricStiffnessParams(1e-4, 0.0, 10.0, Ky::GeometricStiffness::kScalingConstant);
      }
      for (int n = 0; n < 60; ++n) Ky::KyFrame::instance()->step();
      states[asked] = stateOf({load});
      Ky::KyFrame::release();
    }
    EXPECT_TRUE(sameBits(states[0], states[1])) << solverName(solver);
  }
}

// The scene where it acts on compliant rows: a load of 1e5 link masses on one light link.
Swing actingSwing(const char* solver, double h) {
  return {solver, h, Joint::kBall, 1, 100.0, 1e5, Rows::kCompliant, false};
}

// Its parameters as a host sets them: a threshold of 0 lets it act where the default 1.0 does not
// (a load of 100 link masses on two links at 1/240 s); a scale of 0 leaves it nothing to act with
// where it would (1e5 link masses on one link). Either way the load swings at its period, gaining
// nothing.
TEST(GeometricStiffnessHost, ItsThresholdAndScaleDecideWhereItActs) {
  struct Case {
    Swing swing;
    double threshold, scale;
    bool acts;
  };
  for (const char* solver : {kSolvers[0], kSolvers[1]}) {
    const Case cases[] = {
        {{solver, 1.0 / 240.0, Joint::kBall, 2, 100.0, 100.0, Rows::kCompliant, false}, 1.0, 1.0, false},
        {{solver, 1.0 / 240.0, Joint::kBall, 2, 100.0, 100.0, Rows::kCompliant, false}, 0.0, 1.0, true},
        {actingSwing(solver, 1.0 / 60.0), 1.0, 1.0, true},
        {actingSwing(solver, 1.0 / 60.0), 1.0, 0.0, false}};
    for (const Case& c : cases) {
      const SwingMotion off = swing(c.swing);
      Swing s = c.swing;
      s.stiffness = true;
      SCOPED_TRACE(::testing::Message() << describe(s) << ", threshold " << c.threshold << ", scale " << c.scale);
      const SwingMotion on = swing(s, [&c](int n, const KyTest::HangingChain& chain) {
        if (n == 1)
          for (Ky::KyConstraint* j : chain.joints)
            j->setGeometricStiffnessParams(1e-4, c.threshold, c.scale, Ky::GeometricStiffness::kScalingConstant);
      });
      EXPECT_EQ(!sameBits(on.state, off.state), c.acts);
      EXPECT_LT(on.rise, 0.03);
      const double expected = SwingScene(s).period();
      EXPECT_NEAR(on.period, expected, 0.01 * expected);
    }
  }
}

// Switched on after a second and off again half a second later: nothing moves before it is on, it
// acts while it is on, and the swing keeps its period and energy throughout.
TEST(GeometricStiffnessHost, SwitchesOnAndOffBetweenSteps) {
  for (const char* solver : {kSolvers[0], kSolvers[1]}) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      const Swing s = actingSwing(solver, h);
      SCOPED_TRACE(describe(s));
      const int on = static_cast<int>(std::lround(1.0 / h)), off = on + static_cast<int>(std::lround(0.5 / h));
      std::vector<double> before[2], during[2];
      const SwingMotion plain = swing(s, [&](int n, const KyTest::HangingChain& chain) {
        if (n == on) before[0] = stateOf(chain.parts);
        if (n == off) during[0] = stateOf(chain.parts);
      });
      const SwingMotion switched = swing(s, [&](int n, const KyTest::HangingChain& chain) {
        if (n == on) before[1] = stateOf(chain.parts);
        if (n == off) during[1] = stateOf(chain.parts);
        for (Ky::KyConstraint* j : chain.joints) j->enableGeometricStiffness(n >= on && n < off);
      });
      EXPECT_TRUE(sameBits(before[0], before[1]));
      EXPECT_FALSE(sameBits(during[0], during[1]));
      EXPECT_LT(switched.rise, 0.03);
      EXPECT_LT(switched.gap, 2.0 * 1e-6 * s.load * kG * (1.0 + kLean * kLean));
      EXPECT_NEAR(switched.period, plain.period, 0.002 * plain.period);
    }
  }
}

// Its blocks and work arrays live in the frame's pools: once they have grown, a step with it acting
// takes nothing from the heap or the memory table.
TEST(GeometricStiffnessHost, AWarmStepWithItActingAllocatesNothing) {
  for (const char* solver : kSolvers) {
    Swing s = actingSwing(solver, 1.0 / 60.0);
    s.ratio = solver == kSolvers[2] ? 10.0 : s.ratio;  // the iterative solver on the twist rows of a thin link
    s.joint = solver == kSolvers[2] ? Joint::kHinge : s.joint;
    s.stiffness = true;
    SCOPED_TRACE(describe(s));
    SwingScene scene(s);
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    for (int n = 0; n < 30; ++n) frame->step();
    KyTest::MemoryApiCounter table;
    const size_t heap = KyTest::steadyHeapCalls([frame] {
      for (int n = 0; n < 30; ++n) frame->step();
    });
    EXPECT_EQ(heap, 0u);
    EXPECT_EQ(table.allocations(), 0u);
  }
}

}  // namespace geometric_stiffness_host
