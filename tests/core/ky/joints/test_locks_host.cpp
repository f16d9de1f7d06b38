// Locks on joint coordinates as a host drives them: a lock spring carrying a load (its sag, period
// and decay), a rigid lock holding below its force cap and slipping at the excess above it, a
// lock the host moves along a plan each step, locks switched off and on mid-run, a lock spring
// resting past a limit, and limits moving onto locks and loads. Each on a hinge's angle, a
// slider's position, a cylindrical joint's slide and turn and a double hinge's link length, over
// every solver, two steps and masses and sizes 0.1 to 10 times. The load is a host's force or
// torque along the coordinate, no gravity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace locks_host {

#define FIG(...)                                             \
  do {                                                       \
    if (std::getenv("KY_FIGURES")) std::printf(__VA_ARGS__); \
  } while (0)

using Vec = KyMath::Vector3T<double>;
using Ky::KyConstraint;

enum class Solver { kDirect, kHybrid, kIterative };

struct Grid {
  Solver solver;
  double h;
  double mass;  // kg
  double size;  // m: the part's inertia is mass x size^2, a linear sag is in proportion to it
};

std::vector<Grid> grid() {
  std::vector<Grid> out;
  for (Solver s : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
    for (double h : {1.0 / 60, 1.0 / 240})
      for (const auto& ms : {std::make_pair(1.0, 1.0), std::make_pair(0.1, 5.0), std::make_pair(10.0, 0.2)})
        out.push_back({s, h, ms.first, ms.second});
  return out;
}

enum class Coord { kHingeAngle, kSliderPosition, kCylinderSlide, kCylinderTurn, kLinkLength };
const Coord kCoords[] = {Coord::kHingeAngle, Coord::kSliderPosition, Coord::kCylinderSlide, Coord::kCylinderTurn,
                         Coord::kLinkLength};

std::string label(const Grid& g, Coord c) {
  const char* solvers[] = {"direct", "hybrid", "iterative"};
  const char* coords[] = {"hinge angle", "slider position", "cylinder slide", "cylinder turn", "double hinge link"};
  char text[160];
  std::snprintf(text, sizeof(text), "%s, %s at 1/%ld s, %g kg, %g m", coords[static_cast<int>(c)],
                solvers[static_cast<int>(g.solver)], std::lround(1.0 / g.h), g.mass, g.size);
  return text;
}

void step() { Ky::KyFrame::instance()->step(); }

// One part on one joint to the world, its centre on the joint's axis (or at the link's outer
// hinge), so that a load along or about the coordinate's axis moves that coordinate alone.
struct Rig {
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* part = nullptr;
  KyConstraint* joint = nullptr;
  Coord coord;
  int i = 0;
  bool angular = false;
  double inertia = 0.0;  // kg, or kg m^2 about the axis
  double rest = 0.0;     // the coordinate as built
  double unit = 1.0;     // 1 rad, or the size in m

  // The coordinate less its built value, read from the part.
  double read() const {
    const double* f = part->getTransform().data();
    switch (coord) {
      case Coord::kHingeAngle: return std::atan2(f[1], f[0]);
      case Coord::kCylinderTurn: return std::atan2(f[6], f[5]);
      case Coord::kLinkLength: return std::sqrt(f[12] * f[12] + f[13] * f[13] + f[14] * f[14]) - rest;
      default: return f[12];
    }
  }
  double speed() const {
    switch (coord) {
      case Coord::kHingeAngle: return part->getAngularVelocity().z;
      case Coord::kCylinderTurn: return part->getAngularVelocity().x;
      default: return part->getLinearVelocity().x;
    }
  }
  // For the coming step: a force or torque f along the coordinate's axis, the way it grows.
  void load(double f) const {
    switch (coord) {
      case Coord::kHingeAngle: part->addTorque(Vec(0, 0, f)); break;
      case Coord::kCylinderTurn: part->addTorque(Vec(f, 0, 0)); break;
      default: part->addForce(Vec(f, 0, 0)); break;
    }
  }
  // The lock's rest x off the built value.
  void lockAt(double x, double maxForce, double stiffness, double damping) const {
    joint->setLockParameters(i, rest + x, maxForce, stiffness, damping, 0.0);
    joint->setControl(i, KyConstraint::kControlLocked);
    EXPECT_EQ(joint->getControl(i), KyConstraint::kControlLocked);
  }
};

// One universe per solver and step, shared by a test's cases in turn: each case adds its part and
// joint and takes them out again, as a universe costs far more to start than a case to run.
class Scenes {
 public:
  ~Scenes() {
    if (universe_) Ky::KyFrame::release();
  }
  Ky::KyUniverse* universeFor(const Grid& g) {
    if (universe_ && solver_ == g.solver && h_ == g.h) return universe_;
    universe_ = KyTest::startFrameWithUniverse(g.h);
    solver_ = g.solver;
    h_ = g.h;
    Ky::KyFrame::instance()->setMaxThreadCount(1);
    universe_->setGravity(0.0, 0.0, 0.0);
    Ky::KySolverParameters* p = universe_->getSolverParameters(0);
    if (g.solver == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
    if (g.solver == Solver::kIterative) p->setConstraintSolverByName("itr_constraint_solver");
    return universe_;
  }

 private:
  Ky::KyUniverse* universe_ = nullptr;
  Solver solver_ = Solver::kDirect;
  double h_ = 0.0;
};

Rig build(Scenes& scenes, const Grid& g, Coord coord) {
  Ky::KyUniverse* universe = scenes.universeFor(g);
  Rig r;
  r.universe = universe;
  r.coord = coord;
  const double m = g.mass, i = m * g.size * g.size;
  const double L = g.size;  // the double hinge's link
  auto* part = new Ky::KyPart(m);
  const double tensor[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
  part->setMassAndInertia(m, tensor);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
  if (coord == Coord::kLinkLength) part->setPosition(L, 0.0, 0.0);
  universe->addPart(part);
  r.part = part;
  const double origin[3] = {0, 0, 0}, hub[3] = {L, 0, 0}, x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
  switch (coord) {
    case Coord::kHingeAngle:
      r.joint = new Ky::KyHinge(part, nullptr, origin, z);
      r.i = Ky::KyHinge::kAngularCoordinate;
      break;
    case Coord::kSliderPosition:
      r.joint = new Ky::KyPrismatic(part, nullptr, origin, x);
      r.i = Ky::KyPrismatic::kLinearCoordinate;
      break;
    case Coord::kCylinderSlide:
    case Coord::kCylinderTurn:
      r.joint = new Ky::KyCylindrical(part, nullptr, origin, x);
      r.i = coord == Coord::kCylinderSlide ? Ky::KyCylindrical::kLinearCoordinate
                                           : Ky::KyCylindrical::kAngularCoordinate;
      break;
    case Coord::kLinkLength:
      r.joint = new Ky::KyDoubleHinge(nullptr, part, origin, hub, z, nullptr);
      r.i = Ky::KyDoubleHinge::kDistanceCoordinate;
      r.rest = L;
      break;
  }
  universe->addConstraint(r.joint);
  r.angular = coord == Coord::kHingeAngle || coord == Coord::kCylinderTurn;
  r.inertia = r.angular ? i : m;
  r.unit = r.angular ? 1.0 : g.size;
  return r;
}

void finish(Rig& r) {
  r.universe->destroyConstraint(r.joint);
  r.universe->destroyPart(r.part);
}

// The lock's rows give by the group's compliance under a force f.
double give(const Grid& g, double f) {
  return g.solver == Solver::kIterative ? 1e-6 + 1e-9 * std::fabs(f) : 1e-9 + 1e-9 * std::fabs(f);
}

// A lock spring of stiffness k and damping ratio z, loaded from rest on its lock by a constant
// force F: the coordinate swings about the sag F / k with the period 2 pi / w, w = sqrt(k / M) (M
// the mass or the moment of inertia about the axis), under the envelope of e^(-z w t), never past
// twice the sag, and comes to rest on the sag with the lock's force reading -F. The step is
// implicit: it lengthens the period by about (w h)^2 and takes a little of each swing.
TEST(LocksHost, ASoftLockSagsByItsLoadOverItsStiffnessSwingingWithItsPeriodAndDecay) {
  Scenes scenes;
  for (const Grid& g : grid()) {
    for (const Coord coord : kCoords) {
      for (const double zeta : {0.0, 0.5}) {
        SCOPED_TRACE(label(g, coord) + ", damping ratio " + std::to_string(zeta));
        Rig r = build(scenes, g, coord);
        const double w = 2.0 * M_PI, k = r.inertia * w * w, c = 2.0 * zeta * std::sqrt(k * r.inertia);
        const double sag = 0.05 * r.unit, F = k * sag;
        r.lockAt(0.0, 1e30, k, c);
        const double wd = w * std::sqrt(1.0 - zeta * zeta), wh2 = w * w * g.h * g.h;
        const double envelope = sag * w / wd;
        std::vector<double> crossings;
        double previous = 0.0, peak = 0.0, aboveEnvelope = -1e300;
        const int steps = static_cast<int>(std::lround(2.0 / g.h));
        for (int n = 1; n <= steps; ++n) {
          r.load(F);
          step();
          const double x = r.read();
          if (previous < sag && x >= sag) crossings.push_back((n - 1 + (sag - previous) / (x - previous)) * g.h);
          previous = x;
          peak = std::max(peak, x);
          aboveEnvelope = std::max(aboveEnvelope, std::fabs(x - sag) - envelope * std::exp(-zeta * w * (n - 1) * g.h));
        }
        const double period =
            crossings.size() > 1 ? (crossings.back() - crossings.front()) / (crossings.size() - 1) : 0.0;
        FIG("%-60s zeta %.1f sag %.5f period %.5f / %.5f peak %.4f sags, end %.5f sags, force %.5f F\n",
            label(g, coord).c_str(), zeta, sag, period, 2 * M_PI / wd, peak / sag, r.read() / sag,
            r.joint->getCoordinateForce(r.i) / F);
        EXPECT_LT(aboveEnvelope, 1e-3 * sag) << "outside the closed form's envelope";
        EXPECT_LT(peak, 2.0 * sag * 1.001) << "past twice the sag: energy gained";
        if (zeta == 0.0) {
          ASSERT_GE(crossings.size(), 2u);
          EXPECT_NEAR(period, 2 * M_PI / w, (0.003 + wh2) * 2 * M_PI / w) << "period";
          const double halfPeriod = M_PI / w / g.h;
          EXPECT_GT(peak, sag * (1 + 0.99 * std::pow(1 + wh2, -0.5 * halfPeriod))) << "short of twice the sag";
        } else {
          // e^(-z w t) is 0.2 % of the sag after 2 s.
          EXPECT_NEAR(r.read(), sag, 0.01 * sag) << "rest";
          EXPECT_NEAR(r.joint->getCoordinateForce(r.i), -F, 0.02 * F) << "the lock's force";
        }
        finish(r);
      }
    }
  }
}

// A rigid lock with a force cap: under a load F below its cap it holds the coordinate where it
// stands, reading -F; above, it slips at its cap, the load gaining (F - cap) / M on it, and reads
// -cap. The part starts from rest on the lock, so after n steps it moves at a n h.
TEST(LocksHost, ARigidLockHoldsBelowItsCapAndSlipsAtTheExcessOverTheInertiaAbove) {
  Scenes scenes;
  for (const Grid& g : grid()) {
    for (const Coord coord : kCoords) {
      for (const double capOverLoad : {2.0, 0.5}) {
        SCOPED_TRACE(label(g, coord) + ", cap " + std::to_string(capOverLoad) + " x the load");
        Rig r = build(scenes, g, coord);
        const double F = r.inertia * r.unit * 4.0, cap = capOverLoad * F;
        r.lockAt(0.0, cap, KyConstraint::sDefaultStiffness, 0.0);
        const double a = capOverLoad < 1.0 ? (F - cap) / r.inertia : 0.0;
        const int steps = static_cast<int>(std::lround(0.5 / g.h));
        double worstSpeed = 0.0, worstForce = 0.0;
        for (int n = 1; n <= steps; ++n) {
          r.load(F);
          step();
          worstSpeed = std::max(worstSpeed, std::fabs(r.speed() - a * n * g.h));
          worstForce = std::max(worstForce, std::fabs(r.joint->getCoordinateControlForce(r.i) + std::min(F, cap)));
        }
        const double t = steps * g.h;
        const double travel = a * g.h * g.h * steps * (steps + 1) / 2;
        FIG("%-60s cap %.1f speed off %.3g force off %.3g travel %.5f / %.5f\n", label(g, coord).c_str(), capOverLoad,
            worstSpeed, worstForce / F, r.read(), travel);
        EXPECT_LT(worstSpeed, 1e-6 * r.unit * 4.0 * t + give(g, F) / g.h) << "speed";
        EXPECT_NEAR(r.read(), travel, 1e-5 * r.unit + give(g, F)) << "travel";
        // Held, the first step leaves the rows' regularisation its share of the load.
        EXPECT_LT(worstForce, (1e-6 + 2e-10 * r.inertia / (g.h * g.h)) * F) << "the lock's force";
        finish(r);
      }
    }
  }
}

// The cylindrical joint's turn beside its slide: the same part and joint, the other coordinate.
Rig turnOf(const Rig& slide) {
  Rig t = slide;
  t.coord = Coord::kCylinderTurn;
  t.i = Ky::KyCylindrical::kAngularCoordinate;
  t.angular = true;
  t.inertia = slide.part->getMass() * slide.unit * slide.unit;
  t.unit = 1.0;
  return t;
}

// The host moves a rigid lock along the plan A (1 - cos w t) before each step, to the plan's
// position at the step's start and its rate over the step, with a load F pulling against it and
// the lock capped at twice what the plan needs. The load follows the plan at the end of every
// step and the lock's force stays within its cap, near F + M x''. On the cylinder both coordinates
// are driven at once, the turn on a plan of its own.
TEST(LocksHost, AHostMovedLockCarriesItsLoadAlongThePlanWithinItsCap) {
  Scenes scenes;
  for (const Grid& g : grid()) {
    for (const Coord coord : kCoords) {
      if (coord == Coord::kCylinderTurn) continue;  // driven with the slide
      SCOPED_TRACE(label(g, coord));
      Rig r = build(scenes, g, coord);
      std::vector<Rig> driven{r};
      if (coord == Coord::kCylinderSlide) driven.push_back(turnOf(r));
      const double w = 3.0;
      std::vector<double> miss(driven.size(), 0.0), over(driven.size(), -1e300), needMiss(driven.size(), 0.0);
      std::vector<double> F, cap, A;
      for (const Rig& d : driven) {
        A.push_back(0.2 * d.unit);
        F.push_back(-2.0 * d.inertia * d.unit);
        cap.push_back(2.0 * (std::fabs(F.back()) + d.inertia * A.back() * w * w));
        d.lockAt(0.0, cap.back(), KyConstraint::sDefaultStiffness, 0.0);
      }
      const int steps = static_cast<int>(std::lround(2.0 / g.h));
      for (int n = 0; n < steps; ++n) {
        const double t = n * g.h;
        for (size_t j = 0; j < driven.size(); ++j) {
          const Rig& d = driven[j];
          auto plan = [&](double s) { return A[j] * (1.0 - std::cos(w * s)); };
          d.joint->setLockPosition(d.i, d.rest + plan(t));
          d.joint->setLockVelocity(d.i, (plan(t + g.h) - plan(t)) / g.h);
          d.load(F[j]);
        }
        step();
        for (size_t j = 0; j < driven.size(); ++j) {
          const Rig& d = driven[j];
          const double end = A[j] * (1.0 - std::cos(w * (t + g.h)));
          miss[j] = std::max(miss[j], std::fabs(d.read() - end));
          const double f = d.joint->getCoordinateControlForce(d.i);
          over[j] = std::max(over[j], std::fabs(f) - cap[j]);
          // The step's mean acceleration on the plan's secants.
          const double x0 = A[j] * (1.0 - std::cos(w * (t - g.h))), x1 = A[j] * (1.0 - std::cos(w * t));
          const double accel = n == 0 ? 0.0 : (end - 2.0 * x1 + x0) / (g.h * g.h);
          if (n > 0) needMiss[j] = std::max(needMiss[j], std::fabs(f + F[j] - d.inertia * accel) / cap[j]);
        }
      }
      for (size_t j = 0; j < driven.size(); ++j) {
        FIG("%-60s coordinate %zu miss %.3g over the cap %.3g force off its need %.3g caps\n",
            label(g, coord).c_str(), j, miss[j] / driven[j].unit, over[j] / cap[j], needMiss[j]);
        EXPECT_LT(miss[j], give(g, cap[j])) << "off the plan, coordinate " << j;
        EXPECT_LE(over[j], 1e-12 * cap[j]) << "past the cap, coordinate " << j;
        EXPECT_LT(needMiss[j], 1e-4) << "the lock's force, coordinate " << j;
      }
      finish(r);
    }
  }
}

// A rigid lock holding a load F, switched off: the load accelerates at F / M from the first free
// step, nothing left of the lock's push. Switched on again at the position the host reads, it
// stops the load within one step right there (no jump back to where it first held) and holds it.
// Off once more, the load starts from rest again at F / M.
TEST(LocksHost, ALockSwitchedOffAndOnMidRunLeavesNoJump) {
  Scenes scenes;
  for (const Grid& g : grid()) {
    for (const Coord coord : kCoords) {
      SCOPED_TRACE(label(g, coord));
      Rig r = build(scenes, g, coord);
      const double F = r.inertia * r.unit * 2.0, a = F / r.inertia;
      r.lockAt(0.0, 1e30, KyConstraint::sDefaultStiffness, 0.0);
      const int phase = static_cast<int>(std::lround(0.25 / g.h));
      double held = 0.0;
      for (int n = 0; n < phase; ++n) {
        r.load(F);
        step();
        held = std::max(held, std::fabs(r.read()));
      }
      // Free, from rest where it was held.
      auto runFree = [&](double from) {
        double off = 0.0;
        ASSERT_TRUE(r.joint->setControl(r.i, KyConstraint::kControlFree));
        for (int n = 1; n <= phase; ++n) {
          r.load(F);
          step();
          off = std::max(off, std::fabs(r.read() - from - a * g.h * g.h * n * (n + 1) / 2));
        }
        EXPECT_LT(off, give(g, F) + 1e-9 * r.unit) << "off free acceleration from " << from;
      };
      const double first = r.read();
      runFree(first);
      // On where the host reads the coordinate.
      const double there = r.joint->recalculateCoordinateCurrentPosition(r.i);
      EXPECT_NEAR(there - r.rest, r.read(), 1e-9 * r.unit);
      r.joint->setLockPosition(r.i, there);
      ASSERT_TRUE(r.joint->setControl(r.i, KyConstraint::kControlLocked));
      double jump = 0.0, moving = 0.0;
      for (int n = 0; n < phase; ++n) {
        r.load(F);
        step();
        jump = std::max(jump, std::fabs(r.read() - (there - r.rest)));
        moving = std::max(moving, std::fabs(r.speed()));
      }
      FIG("%-60s held %.3g, locked again: jump %.3g speed %.3g\n", label(g, coord).c_str(), held, jump, moving);
      EXPECT_LT(held, give(g, F)) << "held";
      EXPECT_LT(jump, give(g, F)) << "jumped when locked again";
      EXPECT_LT(moving, give(g, F) / g.h) << "moving when locked again";
      EXPECT_NEAR(r.joint->getCoordinateControlForce(r.i), -F, 1e-6 * F) << "the lock's force";
      runFree(r.read());
      finish(r);
    }
  }
}

// The upper limit closing in from 0.1 units above at 0.2 units a second. On a free coordinate at
// rest it sweeps the coordinate along once it meets it, the coordinate on the limit at the end of
// each step (neither a step behind nor a step past it). On a coordinate held by a rigid lock it
// stops at the lock, and the lock holds the coordinate without a fight.
TEST(LocksHost, AClosingLimitSweepsAFreeCoordinateAlongAndStopsAtALock) {
  Scenes scenes;
  for (const Grid& g : grid()) {
    for (const Coord coord : kCoords) {
      for (const bool locked : {false, true}) {
        SCOPED_TRACE(label(g, coord) + (locked ? ", locked" : ", free"));
        Rig r = build(scenes, g, coord);
        const double u = r.unit, speed = 0.2 * u;
        r.joint->setLimitPositions(r.i, r.rest - u, r.rest + 0.1 * u);
        r.joint->setLimitsActive(r.i, true);
        if (locked) r.lockAt(0.0, 1e30, KyConstraint::sDefaultStiffness, 0.0);
        r.joint->setLimitVelocity(r.i, KyConstraint::kLimitUpper, -speed);
        double off = 0.0, force = 0.0;
        for (int n = 1; n <= static_cast<int>(std::lround(1.0 / g.h)); ++n) {
          step();
          const double limit = r.joint->getLimitPosition(r.i, KyConstraint::kLimitUpper) - r.rest;
          const double expected = locked ? 0.0 : std::min(0.0, limit);
          off = std::max(off, std::fabs(r.read() - expected));
          force = std::max(force, std::fabs(r.joint->getCoordinateForce(r.i)));
        }
        const double limit = r.joint->getLimitPosition(r.i, KyConstraint::kLimitUpper) - r.rest;
        FIG("%-60s %s: off %.3g units, limit at %.5f units, force %.3g\n", label(g, coord).c_str(),
            locked ? "locked" : "free", off / u, limit / u, force);
        // The limit's row gives under the push that starts the coordinate within a step.
        EXPECT_LT(off, give(g, r.inertia * speed / g.h)) << "off where the limit puts it";
        if (locked) {
          EXPECT_NEAR(limit, 0.0, 1e-9 * u) << "the limit passed the lock";
          EXPECT_LT(force, 1e-6 * r.inertia * u) << "a fight between the limit and the lock";
        } else {
          EXPECT_NEAR(limit, -0.1 * u, 1e-9 * u) << "the limit's travel";
          // Swept along at the limit's speed: the limit's row carries the coordinate.
          EXPECT_NEAR(r.speed(), -speed, 1e-5 * speed) << "the coordinate's speed";
        }
        finish(r);
      }
    }
  }
}

// A lock of stiffness 0 is no spring: with a damping c it is a pure damper, the load F driving
// the coordinate towards F / c as the implicit step gives it, v' = (v + h F / M) / (1 + h c / M),
// the lock reading -c v; with no damping either it carries nothing, and the load accelerates
// freely. (Its compliance is the largest double: the row's terms overflowed.)
TEST(LocksHost, ALockWithoutStiffnessIsAPureDamperOrFree) {
  Scenes scenes;
  for (const Grid& g : grid()) {
    for (const Coord coord : kCoords) {
      for (const double perInertia : {0.0, 3.0}) {
        SCOPED_TRACE(label(g, coord) + ", damping " + std::to_string(perInertia) + " x the inertia");
        Rig r = build(scenes, g, coord);
        const double c = perInertia * r.inertia, F = r.inertia * r.unit;
        r.lockAt(0.0, 1e30, 0.0, c);
        double v = 0.0, off = 0.0, forceOff = 0.0;
        for (int n = 0; n < static_cast<int>(std::lround(0.5 / g.h)); ++n) {
          r.load(F);
          step();
          v = (v + g.h * F / r.inertia) / (1.0 + g.h * c / r.inertia);
          off = std::max(off, std::fabs(r.speed() - v));
          forceOff = std::max(forceOff, std::fabs(r.joint->getCoordinateControlForce(r.i) + c * v));
        }
        FIG("%-60s damping %.0f: speed %.6g off %.3g force off %.3g\n", label(g, coord).c_str(), perInertia,
            r.speed(), off, forceOff);
        EXPECT_LT(off, 1e-6 * v) << "speed";
        EXPECT_LT(forceOff, 1e-6 * F) << "the lock's force";
        finish(r);
      }
    }
  }
}

}  // namespace locks_host
