// Joint limits, motors, springs and joint friction as a host sets them, judged by the motion they
// give: a pendulum stopped by its limit, a slider stopped at its ends, a motor accelerating a load
// at its cap over the inertia, a spring-damper on its damped closed form, friction holding below
// its force and slipping above, controls switched mid-run, two free bodies keeping their momentum.
// Each over a grid: every solver (the iterative one with its defaults and on the chain settings),
// 1/60 and 1/240 s, masses and sizes 0.1 to 10 times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"
#include "../fixtures/undamped_body.h"

namespace host_joint_controls {

// Each case's figures, printed when KY_FIGURES is set.
#define FIG(...)                                             \
  do {                                                       \
    if (std::getenv("KY_FIGURES")) std::printf(__VA_ARGS__); \
  } while (0)

using Vec = KyMath::Vector3T<double>;
using Ky::KyConstraint;

constexpr double kG = 9.81;

enum class Solver { kDirect, kHybrid, kIterative, kChain };

struct Grid {
  Solver solver;
  double h;
  double mass;  // kg, of the moving part
  double size;  // m, its length scale
};

std::string label(const Grid& g) {
  const char* names[] = {"direct", "hybrid", "iterative", "iterative on chain settings"};
  char text[160];
  std::snprintf(text, sizeof(text), "%s at 1/%ld s, %g kg, %g m", names[static_cast<int>(g.solver)],
                std::lround(1.0 / g.h), g.mass, g.size);
  return text;
}

std::vector<Grid> grid() {
  std::vector<Grid> out;
  for (Solver s : {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kChain})
    for (double h : {1.0 / 60, 1.0 / 240})
      // Light and large, heavy and small: each universe costs its broad phase's set-up, so the
      // extremes go in pairs.
      for (const auto& ms : {std::make_pair(1.0, 1.0), std::make_pair(0.1, 5.0), std::make_pair(10.0, 0.2)})
        out.push_back({s, h, ms.first, ms.second});
  return out;
}

// A fresh frame at g.h with one universe, gravity -y (or none), on the grid's solver. `weight`
// is the heaviest load the joints carry, for the chain settings.
Ky::KyUniverse* start(const Grid& g, bool gravity, double weight) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(g.h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  universe->setGravity(0.0, gravity ? -kG : 0.0, 0.0);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (g.solver == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (g.solver == Solver::kIterative) p->setConstraintSolverByName("itr_constraint_solver");
  if (g.solver == Solver::kChain) KyTest::useChainSettings(p, weight);
  return universe;
}

void step() { Ky::KyFrame::instance()->step(); }

// The angle of the part's x axis about world z.
double angleAboutZ(const Ky::KyPart* p) {
  const double* m = p->getTransform().data();
  return std::atan2(m[1], m[0]);
}

// ---- A hinged arm: a rod of mass m and length L (isotropic inertia m L^2 / 12), hinged at the
// origin about z at its end, built lying along +x, swinging down in -y.
struct Arm {
  Ky::KyUniverse* universe;
  Ky::KyPart* part;
  Ky::KyHinge* hinge;
  double m, L, i, pivotInertia;
  double energy() const { return KyTest::kineticOf(part, i) + m * kG * part->getPosition().y; }
};

Arm buildArm(const Grid& g, bool gravity = true) {
  Arm a{};
  a.m = g.mass;
  a.L = g.size;
  a.i = a.m * a.L * a.L / 12.0;
  a.pivotInertia = a.i + a.m * a.L * a.L / 4.0;
  a.universe = start(g, gravity, a.m * kG);
  a.part = KyTest::addAwakeBody(a.universe, a.m, a.i, Vec(a.L / 2, 0, 0));
  const double origin[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  a.hinge = new Ky::KyHinge(a.part, nullptr, origin, z);
  a.universe->addConstraint(a.hinge);
  return a;
}

void finish(std::initializer_list<KyConstraint*> joints) {
  for (KyConstraint* c : joints) delete c;
  Ky::KyFrame::release();
}

const int kHinge = Ky::KyHinge::kAngularCoordinate;
const int kSlide = Ky::KyPrismatic::kLinearCoordinate;

// Released level, the arm falls onto its limit 0.6 rad below: it never passes it by more than the
// step's own fall (the limit row comes in once the step's travel would cross it, before gravity's
// part of the step), gains no energy, and leaves the limit with its restitution's share of the
// speed it struck at, and no more.
TEST(HostJointControls, AHingeLimitStopsTheFallingArmAndReboundsByItsRestitution) {
  const double limit = 0.6;
  for (const Grid& g : grid()) {
    for (double e : {0.0, 0.5}) {
      SCOPED_TRACE(label(g) + ", restitution " + std::to_string(e));
      Arm a = buildArm(g);
      a.hinge->setLimitPositions(kHinge, -limit, limit);
      a.hinge->setLimitRestitution(kHinge, KyConstraint::kLimitLower, e);
      a.hinge->setLimitRestitution(kHinge, KyConstraint::kLimitUpper, e);
      a.hinge->setLimitsActive(kHinge, true);
      const double e0 = a.energy();
      const double drop = a.m * kG * (a.L / 2) * std::sin(limit);
      double lowest = 0.0, gained = -1e300, rebound = -1e300, before = 0.0, after = 0.0;
      bool struck = false;
      const int steps = static_cast<int>(std::lround(1.5 / g.h));
      for (int n = 0; n < steps; ++n) {
        step();
        const double angle = angleAboutZ(a.part);
        lowest = std::min(lowest, angle);
        gained = std::max(gained, a.energy() - e0);
        // Struck once it stops falling: the fastest it fell, and how fast it left.
        const double w = a.part->getAngularVelocity().z;
        if (!struck && w >= 0.0 && angle < -0.5 * limit) {
          struck = true;
          after = w;
        }
        if (!struck) before = std::min(before, w);
        // After the strike: the height it rises back to above the limit's pose.
        if (struck) rebound = std::max(rebound, a.m * kG * (a.L / 2) * (std::sin(limit) + std::sin(angle)));
      }
      ASSERT_TRUE(struck);
      const double fall = a.m * kG * (a.L / 2) * std::cos(limit) / a.pivotInertia * g.h * g.h;
      const double strike = 0.5 * a.pivotInertia * before * before;
      FIG("%-50s e %.1f past %.3g (fall %.3g) gained %.3g rebound %.4f speed ratio %.4f\n", label(g).c_str(), e,
          -limit - lowest, fall, gained / drop, rebound / strike, -after / before);
      // The chain settings' sweeps leave the strike a little more.
      EXPECT_GT(lowest, -limit - fall - (g.solver == Solver::kChain ? 2e-4 : 1e-6)) << "passes the limit";
      EXPECT_LT(gained, 1e-9 * drop) << "energy gained";
      // It leaves at e times the speed it struck at, and rises on that speed from where the step
      // that turned it ends: up to a step's travel short of the limit, and e times that further.
      EXPECT_NEAR(-after / before, e, 1e-4) << "restitution";
      const double stepShort = a.m * kG * (a.L / 2) * std::cos(limit) * std::fabs(before) * g.h;
      EXPECT_LT(rebound, e * e * strike + (1 + e) * stepShort) << "rebounds above its restitution";
      finish({a.hinge});
    }
  }
}

// ---- A block on a vertical slider at the origin: mass m, size L (inertia m L^2 / 6).
struct Block {
  Ky::KyUniverse* universe;
  Ky::KyPart* part;
  Ky::KyPrismatic* slider;
  double m, L, i, sign;
  double energy() const { return KyTest::kineticOf(part, i) + m * kG * part->getPosition().y; }
};

Block buildBlock(const Grid& g, bool gravity = true, Vec axis = Vec(0, 1, 0)) {
  Block b{};
  b.m = g.mass;
  b.L = g.size;
  b.i = b.m * b.L * b.L / 6.0;
  b.universe = start(g, gravity, b.m * kG);
  b.part = KyTest::addAwakeBody(b.universe, b.m, b.i, Vec(0, 0, 0));
  const double origin[3] = {0, 0, 0}, ax[3] = {axis.x, axis.y, axis.z};
  b.slider = new Ky::KyPrismatic(b.part, nullptr, origin, ax);
  b.universe->addConstraint(b.slider);
  // The coordinate's sign along the axis: read with the block moved up it.
  b.part->setPosition(0.5 * b.L * axis.x, 0.5 * b.L * axis.y, 0.5 * b.L * axis.z);
  b.sign = b.slider->recalculateCoordinateCurrentPosition(kSlide) > 0 ? 1.0 : -1.0;
  b.part->setPosition(0, 0, 0);
  return b;
}

// Thrown up at 2 sqrt(g L), the block rises onto its upper limit at L, falls onto its lower one
// at -L and comes to rest there: it reaches each end, passes it by no more than the step's own
// fall g h^2 (on the chain settings, also the give of their damping, m v / c, at the strike's
// speed v), and never has more energy than it had.
TEST(HostJointControls, ASliderStopsAtEachLimitAndComesToRestOnTheLower) {
  for (const Grid& g : grid()) {
    SCOPED_TRACE(label(g));
    Block b = buildBlock(g);
    b.slider->setLimitPositions(kSlide, -b.L, b.L);
    b.slider->setLimitsActive(kSlide, true);
    b.part->setLinearVelocity(Vec(0, 2 * std::sqrt(kG * b.L), 0));
    const double e0 = b.energy();
    double lowest = 0.0, highest = 0.0, gained = -1e300, sideways = 0.0;
    const int steps = static_cast<int>(std::lround(2.0 / g.h));
    for (int n = 0; n < steps; ++n) {
      step();
      const double y = b.part->getPosition().y;
      lowest = std::min(lowest, y);
      highest = std::max(highest, y);
      gained = std::max(gained, b.energy() - e0);
      sideways = std::max(sideways, std::hypot(b.part->getPosition().x, b.part->getPosition().z));
    }
    // The chain settings' damping 0.03 / compliance, compliance 3e-4 / (m g): m v / c = v 0.01 / g.
    const double strikeSpeed = std::sqrt(2 * kG * 2 * b.L);
    const double give = g.solver == Solver::kChain ? strikeSpeed * 0.01 / kG : 0.0;
    const double fall = kG * g.h * g.h;
    FIG("%-50s top %.4g past top %.3g past bottom %.3g (fall %.3g give %.3g) gained %.3g rest %.3g v %.3g\n",
        label(g).c_str(), (highest - b.L) / b.L, highest - b.L, -b.L - lowest, fall, give, gained / e0,
        b.part->getPosition().y + b.L, b.part->getLinearVelocity().y);
    // On the chain settings the limit also gives its 0.3 mm under the weight, and the block
    // settles from its strike over their damping.
    const bool chain = g.solver == Solver::kChain;
    EXPECT_GT(highest, b.L - 1e-6 * b.L) << "stops short of the upper limit";
    EXPECT_LT(highest, b.L + give + 1e-6 * b.L) << "passes the upper limit";
    EXPECT_GT(lowest, -b.L - fall - give - 1e-6 * b.L) << "passes the lower limit";
    EXPECT_LT(gained, 1e-9 * e0) << "energy gained";
    EXPECT_LT(sideways, 1e-6 * b.L);
    EXPECT_NEAR(b.part->getPosition().y, -b.L, (chain ? 1e-3 : 0.0) + 1e-6 * b.L) << "at rest on the lower limit";
    EXPECT_NEAR(b.part->getLinearVelocity().y, 0.0, (chain ? 1e-2 : 1e-6) * std::sqrt(kG * b.L));
    finish({b.slider});
  }
}

// A hinge motor of cap T turns the arm (no gravity about its axis) at T / I up to its target
// speed, then holds that speed; reversed, it brakes at the same rate through zero to the new one.
// The spinning arm's centre sits out by the rows' lag, about 3 w^2 r h^2 (1.6 mm on a 0.5 m
// radius at 2 rad/s and 1/60 s), which adds 3 (that / r) to I: within 1 %.
TEST(HostJointControls, AMotorAcceleratesAtItsCapOverTheInertiaThenHoldsItsSpeed) {
  for (const Grid& g : grid()) {
    SCOPED_TRACE(label(g));
    Arm a = buildArm(g, false);
    const double alpha = 4.0, target = 2.0, cap = alpha * a.pivotInertia;
    a.hinge->setMotorParameters(kHinge, target, cap, 0.0);
    ASSERT_TRUE(a.hinge->setControl(kHinge, KyConstraint::kControlMotorized));
    // The sign the coordinate's speed takes in world z.
    double spinUp = 0.0, reversal = 0.0, held = 0.0, sign = 0.0, out = 0.0;
    const int steps = static_cast<int>(std::lround(1.0 / g.h));
    for (int n = 1; n <= steps; ++n) {
      step();
      const double w = a.part->getAngularVelocity().z;
      if (n == 1) sign = w > 0 ? 1.0 : -1.0;
      spinUp = std::max(spinUp, std::fabs(sign * w - std::min(alpha * n * g.h, target)));
    }
    a.hinge->setMotorDesiredVelocity(kHinge, -target);
    for (int n = 1; n <= 2 * steps; ++n) {
      step();
      const double w = sign * a.part->getAngularVelocity().z;
      if (n <= steps) reversal = std::max(reversal, std::fabs(w - std::max(target - alpha * n * g.h, -target)));
      else held = std::max(held, std::fabs(w + target));
      out = std::max(out, std::fabs(a.part->getPosition().norm() - a.L / 2));
    }
    FIG("%-50s motor spin-up %.3g reversal %.3g held %.3g out %.3g (3 w^2 r h^2 %.3g)\n", label(g).c_str(), spinUp,
        reversal, held, out, 3 * target * target * a.L / 2 * g.h * g.h);
    EXPECT_LT(spinUp, 0.01 * target) << "spin-up";
    EXPECT_LT(reversal, 0.01 * target) << "reversal";
    EXPECT_LT(held, 1e-6 * target) << "held speed";
    // On the chain settings the hinge also gives under the centripetal load m w^2 r: 3e-4 w^2 r / g.
    const double give = g.solver == Solver::kChain ? 3e-4 * target * target * a.L / 2 / kG : 0.0;
    EXPECT_LT(out, 4 * target * target * a.L / 2 * g.h * g.h + 2 * give) << "the pivot";
    finish({a.hinge});
  }
}

// A slider motor lifting the block: with a cap above the weight it rises at (F - m g) / m up to
// its speed and holds it; with one below, it yields and the block sinks at (m g - F) / m.
TEST(HostJointControls, ASliderMotorLiftsBelowItsCapAndYieldsAboveIt) {
  for (const Grid& g : grid()) {
    for (double capOverWeight : {2.0, 0.5}) {
      SCOPED_TRACE(label(g) + ", cap " + std::to_string(capOverWeight) + " x weight");
      Block b = buildBlock(g);
      const double target = 0.5 * std::sqrt(kG * b.L), cap = capOverWeight * b.m * kG;
      b.slider->setMotorParameters(kSlide, b.sign * target, cap, 0.0);
      ASSERT_TRUE(b.slider->setControl(kSlide, KyConstraint::kControlMotorized));
      const double accel = (capOverWeight - 1.0) * kG;
      double worst = 0.0;
      const int steps = static_cast<int>(std::lround(0.5 / g.h));
      for (int n = 1; n <= steps; ++n) {
        step();
        const double expected = accel > 0 ? std::min(accel * n * g.h, target) : accel * n * g.h;
        worst = std::max(worst, std::fabs(b.part->getLinearVelocity().y - expected));
      }
      FIG("%-50s slider motor cap %.1f worst %.3g\n", label(g).c_str(), capOverWeight, worst);
      EXPECT_LT(worst, 1e-3 * target);
      finish({b.slider});
    }
  }
}

// A motor started on a limit, driving off it: the block resting on its slider's lower limit and
// the arm resting on its hinge's. A motor of twice the load lifts it at its cap over the inertia
// (the block at g); one of half the load cannot, and leaves it on the limit, however long it
// pushes: the limit never lends it its own force.
TEST(HostJointControls, AMotorDrivingOffALimitLiftsItsLoadOnlyWithItsOwnForce) {
  for (const Grid& g : grid()) {
    for (double capOverLoad : {2.0, 0.5}) {
      SCOPED_TRACE(label(g) + ", cap " + std::to_string(capOverLoad) + " x load");
      const int second = static_cast<int>(std::lround(1.0 / g.h));
      const bool chain = g.solver == Solver::kChain;
      {
        Block b = buildBlock(g);
        b.slider->setLimitPositions(kSlide, -b.L, b.L);
        b.slider->setLimitsActive(kSlide, true);
        b.part->setPosition(0, -b.L, 0);
        for (int n = 0; n < second / 4; ++n) step();
        const double target = 0.5 * std::sqrt(kG * b.L);
        b.slider->setMotorParameters(kSlide, b.sign * target, capOverLoad * b.m * kG, 0.0);
        ASSERT_TRUE(b.slider->setControl(kSlide, KyConstraint::kControlMotorized));
        double highest = -1e300, worst = 0.0;
        for (int n = 1; n <= second / 2; ++n) {
          step();
          highest = std::max(highest, b.part->getPosition().y);
          worst = std::max(worst, std::fabs(b.part->getLinearVelocity().y - std::min(kG * n * g.h, target)));
        }
        FIG("%-50s block off its limit, cap %.1f: highest %.3g worst %.3g\n", label(g).c_str(), capOverLoad,
            highest + b.L, worst);
        // On the chain settings the limit gives 0.3 mm under the weight, and springs back.
        if (capOverLoad > 1) EXPECT_LT(worst, 0.01 * target) << "block lifted at g";
        else EXPECT_LT(highest, -b.L + (chain ? 3e-4 : 0.0) + 1e-6 * b.L) << "block lifted by a weak motor";
        finish({b.slider});
      }
      {
        Arm a = buildArm(g);
        const double limit = 0.6;
        a.hinge->setLimitPositions(kHinge, -limit, limit);
        a.hinge->setLimitsActive(kHinge, true);
        for (int n = 0; n < second; ++n) step();
        // Gravity's torque about the pivot on the limit; the motor lifts the arm at 1 rad/s.
        const double load = a.m * kG * a.L / 2 * std::cos(limit);
        // The coordinate's sign: where the limit it rests on lies.
        const double up = a.hinge->getCoordinateCurrentPosition(kHinge) < 0 ? 1.0 : -1.0;
        a.hinge->setMotorParameters(kHinge, up, capOverLoad * load, 0.0);
        ASSERT_TRUE(a.hinge->setControl(kHinge, KyConstraint::kControlMotorized));
        double highest = -1e300;
        for (int n = 1; n <= second / 2; ++n) {
          step();
          highest = std::max(highest, angleAboutZ(a.part));
        }
        FIG("%-50s arm off its limit, cap %.1f: highest %.3g\n", label(g).c_str(), capOverLoad, highest + limit);
        if (capOverLoad > 1) EXPECT_GT(highest, -limit + 0.2) << "arm not lifted";
        else EXPECT_LT(highest, -limit + 1e-6) << "arm lifted by a weak motor";
        finish({a.hinge});
      }
    }
  }
}

// A lock with a stiffness k and damping c is a spring-damper: the block on a level slider,
// pulled 0.1 L off its lock and let go, oscillates with the period 2 pi / wd, wd = w sqrt(1 - z^2),
// w = sqrt(k / m), under the envelope x0 e^(-z w t). The step is implicit, so its amplitude also
// decays by 1 / sqrt(1 + (w h)^2) a step (undamped, 37 % left after 3 s at 1/60 s, 78 % at
// 1/240 s): it stays between the two envelopes and never gains energy.
TEST(HostJointControls, ALockSpringOscillatesWithThePeriodAndUnderTheEnvelopeOfItsClosedForm) {
  for (const Grid& g : grid()) {
    for (double zeta : {0.0, 0.1}) {
      SCOPED_TRACE(label(g) + ", damping ratio " + std::to_string(zeta));
      Block b = buildBlock(g, false, Vec(1, 0, 0));
      const double w = 2.0 * M_PI, k = b.m * w * w, c = 2.0 * zeta * std::sqrt(k * b.m);
      const double x0 = 0.1 * b.L;
      b.slider->setLockParameters(kSlide, 0.0, 1e30, k, c, 0.0);
      ASSERT_TRUE(b.slider->setControl(kSlide, KyConstraint::kControlLocked));
      b.part->setPosition(x0, 0, 0);
      const double wd = w * std::sqrt(1.0 - zeta * zeta);
      double gained = -1e300, peak = 0.0;
      const double e0 = 0.5 * k * x0 * x0;
      std::vector<double> crossings;
      double previous = x0;
      const int steps = static_cast<int>(std::lround(3.0 / g.h));
      const int periodSteps = static_cast<int>(std::lround(2 * M_PI / wd / g.h));
      const int lastPeriod = steps - periodSteps;
      for (int n = 1; n <= steps; ++n) {
        step();
        const double x = b.part->getPosition().x;
        gained = std::max(gained, KyTest::kineticOf(b.part, b.i) + 0.5 * k * x * x - e0);
        if (previous < 0 && x >= 0) crossings.push_back((n - 1 + previous / (previous - x)) * g.h);
        previous = x;
        if (n > lastPeriod) peak = std::max(peak, std::fabs(x));
      }
      ASSERT_GE(crossings.size(), 2u);
      const double period = (crossings.back() - crossings.front()) / (crossings.size() - 1);
      const double wh2 = w * w * g.h * g.h;
      // Over the last period: at most the envelope at its start, at least the implicit one at its end.
      const double envelope = x0 * std::exp(-zeta * w * lastPeriod * g.h);
      const double implicitEnvelope = x0 * std::exp(-zeta * w * steps * g.h) * std::pow(1.0 + wh2, -0.5 * steps);
      FIG("%-50s zeta %.1f period %.5f / %.5f peak %.4f in [%.4f, %.4f] gained %.3g\n", label(g).c_str(), zeta, period,
          2 * M_PI / wd, peak / x0, implicitEnvelope / x0, envelope / x0, gained / e0);
      // The implicit step lengthens the period by about (w h)^2, and by z w h more with a damper.
      EXPECT_NEAR(period, 2 * M_PI / wd, (0.003 + wh2 + zeta * w * g.h) * 2 * M_PI / wd) << "period";
      EXPECT_LT(peak, 1.01 * envelope) << "above the closed form's envelope";
      EXPECT_GT(peak, 0.97 * implicitEnvelope) << "below the implicit step's envelope";
      EXPECT_LT(gained, 1e-9 * e0) << "energy gained";
      finish({b.slider});
    }
  }
}

// A bob of mass m hung from the world on a spring of stiffness k and natural length L, let go at
// that length: it bobs about m g / k lower, with the amplitude m g / k and the period 2 pi / w,
// w = sqrt(k / m), the implicit step lengthening it by about (w h)^2 and taking a little of its
// swing, never adding energy.
TEST(HostJointControls, ABobHungOnASpringBobsAboutItsSagWithThePeriodOfItsClosedForm) {
  for (const Grid& g : grid()) {
    SCOPED_TRACE(label(g));
    Ky::KyUniverse* universe = start(g, true, g.mass * kG);
    const double m = g.mass, L = g.size, i = m * L * L / 100;
    const double w = 2.0 * M_PI, k = m * w * w, sag = m * kG / k;
    Ky::KyPart* bob = KyTest::addAwakeBody(universe, m, i, Vec(0, -L, 0));
    auto* spring = new Ky::KySpring(bob, nullptr, L, k, 0.0);
    universe->addConstraint(spring);
    auto energy = [&] {
      const double stretch = bob->getPosition().norm() - L;
      return KyTest::kineticOf(bob, i) + m * kG * (bob->getPosition().y - 0.5 * g.h * bob->getLinearVelocity().y) +
             0.5 * k * stretch * stretch;
    };
    const double e0 = energy();
    std::vector<double> crossings;
    double previous = sag, gained = -1e300, sideways = 0.0, lowest = 0.0;
    const int steps = static_cast<int>(std::lround(3.0 / g.h));
    for (int n = 1; n <= steps; ++n) {
      step();
      const double x = -bob->getPosition().y - L;  // below the natural length
      if (previous < sag && x >= sag) crossings.push_back((n - 1 + (sag - previous) / (x - previous)) * g.h);
      previous = x;
      gained = std::max(gained, energy() - e0);
      sideways = std::max(sideways, std::hypot(bob->getPosition().x, bob->getPosition().z));
      lowest = std::max(lowest, x);
    }
    ASSERT_GE(crossings.size(), 2u);
    const double period = (crossings.back() - crossings.front()) / (crossings.size() - 1);
    const double wh2 = w * w * g.h * g.h;
    FIG("%-50s hung spring period %.5f lowest %.4f sags gained %.3g\n", label(g).c_str(), period, lowest / sag,
        gained / (m * kG * sag));
    EXPECT_NEAR(period, 2 * M_PI / w, (0.003 + wh2) * 2 * M_PI / w) << "period";
    EXPECT_LT(lowest, 2.0 * sag * 1.001) << "below twice the sag";
    // The implicit step's decay over the half period down to the lowest point.
    const double halfPeriod = M_PI / w / g.h;
    EXPECT_GT(lowest, sag * (1 + 0.99 * std::pow(1 + wh2, -0.5 * halfPeriod))) << "short of twice the sag";
    EXPECT_LT(gained, 1e-9 * m * kG * sag) << "energy gained";
    EXPECT_LT(sideways, 1e-9 * L);
    finish({spring});
  }
}

// Joint friction of force F on a hinge in the level plane: a torque of F / 2 leaves the arm
// still; 2 F turns it at (2 F - F) / I. On a vertical slider, friction above the weight holds the
// block, below it lets it slide down at (m g - F) / m.
TEST(HostJointControls, JointFrictionHoldsBelowItsForceAndSlipsAbove) {
  for (const Grid& g : grid()) {
    for (double over : {0.5, 2.0}) {
      SCOPED_TRACE(label(g) + ", load " + std::to_string(over) + " x friction");
      {
        Arm a = buildArm(g, false);
        const double friction = 2.0 * a.pivotInertia;
        Ky::KyConstraintFriction* f = a.hinge->getCoordinateFriction(kHinge);
        ASSERT_NE(f, nullptr);
        f->setEnabled(true);
        f->setMaxForce(friction);
        double worst = 0.0, expected = 0.0;
        const int steps = static_cast<int>(std::lround(1.0 / g.h));
        for (int n = 1; n <= steps; ++n) {
          a.part->addTorque(Vec(0, 0, over * friction));
          step();
          expected = std::max(0.0, (over - 1.0) * friction / a.pivotInertia * n * g.h);
          worst = std::max(worst, std::fabs(a.part->getAngularVelocity().z - expected));
        }
        FIG("%-50s hinge friction over %.1f worst %.3g\n", label(g).c_str(), over, worst);
        EXPECT_LT(worst, over < 1 ? 1e-6 : 0.01 * expected) << "hinge";
        finish({a.hinge});
      }
      {
        Block b = buildBlock(g);
        Ky::KyConstraintFriction* f = b.slider->getCoordinateFriction(kSlide);
        ASSERT_NE(f, nullptr);
        f->setEnabled(true);
        f->setMaxForce(b.m * kG / over);
        double worst = 0.0, expected = 0.0;
        const int steps = static_cast<int>(std::lround(1.0 / g.h));
        for (int n = 1; n <= steps; ++n) {
          step();
          expected = -std::max(0.0, (1.0 - 1.0 / over) * kG * n * g.h);
          worst = std::max(worst, std::fabs(b.part->getLinearVelocity().y - expected));
        }
        FIG("%-50s slider friction over %.1f worst %.3g\n", label(g).c_str(), over, worst);
        EXPECT_LT(worst, over < 1 ? 1e-6 * kG : 0.01 * std::fabs(expected)) << "slider";
        finish({b.slider});
      }
    }
  }
}

// Controls the host changes mid-run. A motor switched off leaves the spinning arm at its speed;
// a motor switched on brakes it at the cap over the inertia to its target and holds it there.
// The spinning arm's centre sits out by the rows' lag, w^2 r h T / 2 for rows relaxed over T (six
// steps by default, 0.03 s on the chain settings, which also give 3e-4 w^2 r / g), and the
// inertia that adds, 3 / L of it, slows the arm as much: 1.1 % at 3 rad/s and 1/60 s.
TEST(HostJointControls, AMotorSwitchedOffOrOnMidRunLeavesNoJump) {
  for (const Grid& g : grid()) {
    SCOPED_TRACE(label(g));
    Arm a = buildArm(g, false);
    const double spin = 3.0, alpha = 4.0;
    a.part->setLinearVelocity(Vec(0, spin * a.L / 2, 0));
    a.part->setAngularVelocity(Vec(0, 0, spin));
    a.hinge->setMotorParameters(kHinge, 0.0, alpha * a.pivotInertia, 0.0);
    const int steps = static_cast<int>(std::lround(0.5 / g.h));
    double drift = 0.0, brake = 0.0, held = 0.0;
    for (int n = 0; n < steps; ++n) {
      step();
      drift = std::max(drift, std::fabs(a.part->getAngularVelocity().z - spin));
    }
    // On with target 0: brakes at alpha from 3 rad/s, still in 0.75 s.
    ASSERT_TRUE(a.hinge->setControl(kHinge, KyConstraint::kControlMotorized));
    for (int n = 1; n <= 2 * steps; ++n) {
      step();
      brake = std::max(brake, std::fabs(a.part->getAngularVelocity().z - std::max(spin - alpha * n * g.h, 0.0)));
    }
    const double* m = a.part->getTransform().data();
    const double angle = std::atan2(m[1], m[0]);
    // Off again: stays still where it stopped.
    ASSERT_TRUE(a.hinge->setControl(kHinge, KyConstraint::kControlFree));
    for (int n = 0; n < steps; ++n) {
      step();
      held = std::max(held, std::fabs(angleAboutZ(a.part) - angle));
    }
    const bool chain = g.solver == Solver::kChain;
    const double r = a.L / 2, relax = chain ? std::max(0.03, 6 * g.h) : 6 * g.h;
    const double out = spin * spin * r * g.h * relax / 2 + (chain ? 3e-4 * spin * spin * r / kG : 0.0);
    const double slower = 1.5 * spin * 3 / a.L * out;
    FIG("%-50s free drift %.3g brake %.3g (slower %.3g) held %.3g\n", label(g).c_str(), drift, brake, slower, held);
    EXPECT_LT(drift, slower) << "free spin";
    // On the chain settings the motor's row gives too.
    EXPECT_LT(brake, (chain ? 2 : 1) * slower) << "brake";
    EXPECT_LT(held, 1e-4) << "left still";
    finish({a.hinge});
  }
}

// The pendulum resting on its limit, the limit switched off: it swings on from rest there and
// keeps its energy. Switched on again while the arm is past it, the limit takes it no further and
// brings it back inside its range. (It pushes the arm back over about six steps, as every row
// relaxes its error, and the arm keeps the speed that gave it: see the report's figures.)
TEST(HostJointControls, ALimitSwitchedOffMidRunFreesTheArmAndOnAgainTakesItBackInside) {
  const double limit = 0.6;
  for (const Grid& g : grid()) {
    SCOPED_TRACE(label(g));
    Arm a = buildArm(g);
    a.hinge->setLimitPositions(kHinge, -limit, limit);
    a.hinge->setLimitsActive(kHinge, true);
    const int second = static_cast<int>(std::lround(1.0 / g.h));
    for (int n = 0; n < 2 * second; ++n) step();
    EXPECT_NEAR(angleAboutZ(a.part), -limit, 1e-6) << "resting on the limit";
    a.hinge->setLimitsActive(kHinge, false);
    const double e0 = a.energy(), scale = a.m * kG * a.L;
    double gained = -1e300;
    // Swings free: down through the bottom and on past the limit's angle.
    int n = 0;
    for (; n < second && !(angleAboutZ(a.part) < -1.2 && a.part->getAngularVelocity().z < 0); ++n) {
      step();
      gained = std::max(gained, a.energy() - e0);
    }
    ASSERT_LT(n, second) << "never swung past -1.2";
    EXPECT_LT(gained, 1e-9 * scale) << "free swing";
    a.hinge->setLimitsActive(kHinge, true);
    const double at = angleAboutZ(a.part);
    double lowest = at, worstGained = -1e300;
    const double e1 = a.energy();
    bool inside = false;
    for (int k = 0; k < second; ++k) {
      step();
      lowest = std::min(lowest, angleAboutZ(a.part));
      inside = inside || angleAboutZ(a.part) > -limit - 1e-3;
      worstGained = std::max(worstGained, a.energy() - e1);
    }
    FIG("%-50s limit on at %.3f: lowest %.4f inside %d gained %.3g m g L\n", label(g).c_str(), at, lowest, inside,
        worstGained / scale);
    EXPECT_GT(lowest, at - 1e-6) << "goes further past the limit";
    EXPECT_TRUE(inside) << "never back inside";
    finish({a.hinge});
  }
}

// Two free bodies, m and 2m, joined by a hinge whose motor spins them against each other, in
// no gravity: the total momentum and the angular momentum about a fixed point hold, as they do
// under a prismatic lock spring, a fixed joint between two bodies thrown apart and a ball joint in
// a cone. The four pairs share a universe, each about its own centre, apart.
struct Pair {
  Ky::KyPart* p[2];
  double i[2];
  Vec centre;
  Vec momentum() const { return p[0]->getLinearVelocity() * p[0]->getMass() + p[1]->getLinearVelocity() * p[1]->getMass(); }
  Vec angularMomentum() const {
    Vec sum(0, 0, 0);
    for (int k = 0; k < 2; ++k)
      sum += p[k]->getAngularVelocity() * i[k] +
             (p[k]->getPosition() - centre).cross(p[k]->getLinearVelocity() * p[k]->getMass());
    return sum;
  }
  double energy() const { return KyTest::kineticOf(p[0], i[0]) + KyTest::kineticOf(p[1], i[1]); }
};

enum class Link { kMotorHinge, kSpringSlider, kFixed, kConedBall };

TEST(HostJointControls, AJointBetweenTwoFreeBodiesKeepsTheirMomentum) {
  const char* names[] = {"motorised hinge", "spring slider", "fixed joint", "ball joint in a cone"};
  const Link links[] = {Link::kMotorHinge, Link::kSpringSlider, Link::kFixed, Link::kConedBall};
  for (const Grid& g : grid()) {
    SCOPED_TRACE(label(g));
    Ky::KyUniverse* universe = start(g, false, 2 * g.mass * kG);
    const double m[2] = {g.mass, 2 * g.mass}, L = g.size, v = std::sqrt(kG * L);
    Pair pairs[4];
    std::vector<KyConstraint*> joints;
    for (int k = 0; k < 4; ++k) {
      Pair& s = pairs[k];
      s.centre = Vec(0, 0, 10 * L * k);
      s.i[0] = m[0] * L * L / 6;
      s.i[1] = m[1] * L * L / 6;
      s.p[0] = KyTest::addAwakeBody(universe, m[0], s.i[0], s.centre + Vec(-L / 2, 0, 0));
      s.p[1] = KyTest::addAwakeBody(universe, m[1], s.i[1], s.centre + Vec(L / 2, 0, 0));
      const double origin[3] = {s.centre.x, s.centre.y, s.centre.z}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
      switch (links[k]) {
        case Link::kMotorHinge:
          joints.push_back(new Ky::KyHinge(s.p[0], s.p[1], origin, z));
          joints.back()->setMotorParameters(kHinge, 4.0, 2.0 * s.i[0] * 4.0, 0.0);
          joints.back()->setControl(kHinge, KyConstraint::kControlMotorized);
          s.p[0]->setLinearVelocity(Vec(0.3 * v, 0.5 * v, 0.1 * v));
          break;
        case Link::kSpringSlider:
          joints.push_back(new Ky::KyPrismatic(s.p[0], s.p[1], origin, x));
          joints.back()->setLockParameters(kSlide, 0.0, 1e30, m[0] * 40.0, 0.0, 0.0);
          joints.back()->setControl(kSlide, KyConstraint::kControlLocked);
          s.p[0]->setLinearVelocity(Vec(-v, 0.2 * v, 0));
          break;
        case Link::kFixed:
          joints.push_back(new Ky::KyRPRO(s.p[0], s.p[1], origin[0], origin[1], origin[2]));
          s.p[0]->setLinearVelocity(Vec(-v, 0.5 * v, 0.2 * v));
          s.p[1]->setAngularVelocity(Vec(0, 0, 0.5 * v / L));
          break;
        case Link::kConedBall: {
          joints.push_back(new Ky::KyBallAndSocket(s.p[0], s.p[1], origin, nullptr));
          auto* c = new Ky::KyConeConstraint(s.p[1], s.p[0], x, x);
          c->setHalfAngle(0.3);
          joints.push_back(c);
          s.p[0]->setLinearVelocity(Vec(0, v, 0.5 * v));
          break;
        }
      }
    }
    for (KyConstraint* j : joints) universe->addConstraint(j);
    Vec p0[4], l0[4];
    double e0[4], dp[4] = {}, dl[4] = {}, gained[4] = {-1e300, -1e300, -1e300, -1e300};
    for (int k = 0; k < 4; ++k) {
      p0[k] = pairs[k].momentum();
      l0[k] = pairs[k].angularMomentum();
      e0[k] = pairs[k].energy();
    }
    const int steps = static_cast<int>(std::lround(2.0 / g.h));
    for (int n = 0; n < steps; ++n) {
      step();
      for (int k = 0; k < 4; ++k) {
        dp[k] = std::max(dp[k], (pairs[k].momentum() - p0[k]).norm());
        dl[k] = std::max(dl[k], (pairs[k].angularMomentum() - l0[k]).norm());
        gained[k] = std::max(gained[k], pairs[k].energy() - e0[k]);
      }
    }
    const double pScale = 3 * g.mass * v, lScale = pScale * L;
    // The joint's forces act at its two anchors, which the rows' lag sets a little apart on
    // bodies turning at about v / L: the angular momentum moves by up to (v h / L)^2 / 2.
    const double turn = v * g.h / L;
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(names[k]);
      FIG("%-50s %-22s dp %.3g dl %.3g gained %.3g\n", label(g).c_str(), names[k], dp[k] / pScale, dl[k] / lScale,
          gained[k] / e0[k]);
      EXPECT_LT(dp[k], 1e-9 * pScale) << "momentum";
      EXPECT_LT(dl[k], 0.5 * turn * turn * lScale) << "angular momentum";
      // The motor does work; the others may only take energy away.
      if (links[k] != Link::kMotorHinge) {
        EXPECT_LT(gained[k], 1e-9 * e0[k]) << "energy gained";
      }
    }
    const Pair& fixed = pairs[2];
    EXPECT_LT((fixed.p[0]->getAngularVelocity() - fixed.p[1]->getAngularVelocity()).norm(), 1e-6 * v / L) << "one body";
    for (KyConstraint* j : joints) delete j;
    Ky::KyFrame::release();
  }
}

// A joint disabled mid-swing lets its arm fly free (the centre's parabola and a steady spin),
// and enabled again holds it: the arm comes back onto its pivot, to within the lag of its turn.
// (It is pulled back over about six steps and keeps the speed that gave it: see the report.)
TEST(HostJointControls, AJointDisabledAndEnabledMidSwingFreesThenHoldsTheArm) {
  for (const Grid& g : grid()) {
    SCOPED_TRACE(label(g));
    Arm a = buildArm(g);
    const int tenth = static_cast<int>(std::lround(0.1 / g.h));
    for (int n = 0; n < 3 * tenth; ++n) step();
    const double e0 = a.energy();
    const Vec c0 = a.part->getPosition(), v0 = a.part->getLinearVelocity(), w0 = a.part->getAngularVelocity();
    a.hinge->enable(false);
    double parabola = 0.0, spin = 0.0;
    for (int n = 1; n <= tenth; ++n) {
      step();
      const double t = n * g.h;
      // Each step's velocity first, then the move: the centre falls g h^2 n (n + 1) / 2.
      const Vec expected = c0 + v0 * t + Vec(0, -kG * g.h * g.h * n * (n + 1) / 2, 0);
      parabola = std::max(parabola, (a.part->getPosition() - expected).norm());
      spin = std::max(spin, (a.part->getAngularVelocity() - w0).norm());
    }
    EXPECT_LT(parabola, 1e-9 * a.L) << "free flight";
    EXPECT_LT(spin, 1e-9 * w0.norm()) << "free spin";
    a.hinge->enable(true);
    double gained = -1e300, pin = 0.0, lag = 0.0;
    for (int n = 0; n < 10 * tenth; ++n) {
      step();
      gained = std::max(gained, a.energy() - e0);
      // The arm's end at local (-L/2, 0, 0) back on the pivot after the first half second, but
      // for the lag of a turning arm, w^2 r h T / 2 for rows relaxed over T, and the pull of
      // gravity and the turn on the chain settings' give.
      if (n < 5 * tenth) continue;
      const double* m = a.part->getTransform().data();
      pin = std::max(pin, std::hypot(m[12] - m[0] * a.L / 2, m[13] - m[1] * a.L / 2));
      const double w = a.part->getAngularVelocity().z, r = a.L / 2;
      const bool chain = g.solver == Solver::kChain;
      const double relax = chain ? std::max(0.03, 6 * g.h) : 6 * g.h;
      lag = std::max(lag, w * w * r * g.h * relax / 2 + (chain ? 3e-4 * (1 + w * w * r / kG) : 0.0));
    }
    FIG("%-50s disabled: parabola %.3g spin %.3g; enabled: pin %.3g (lag %.3g) gained %.3g m g L\n",
        label(g).c_str(), parabola, spin, pin, lag, gained / (a.m * kG * a.L));
    EXPECT_LT(pin, 2 * lag + 1e-6 * a.L) << "back on its pivot";
    finish({a.hinge});
  }
}

// The other joints a host reaches for, each with its limit: a ball-and-socket pendulum in a cone,
// a universal joint's pendulum within limits on both shafts, and a cylindrical joint's part spun
// by its motor as it drops onto its slide's lower limit. Kicked (or dropped) towards twice their
// reach, they stay within it, by no more than a step's fall, and gain no energy, read with the
// height at the middle of the step (y - h v_y / 2): at its end a swing reads up to m g h |v_y| / 2
// high. The pendulums are bars, their own inertia m L^2 / 12 about the centre: the iterative
// solver's sweeps converge a cone on a bob of little inertia of its own only slowly (one of
// m L^2 / 100 passes a 0.4 rad cone by 0.08 rad on its defaults, 0.016 on 100 sweeps).
enum class Other { kConedBall, kUniversal, kCylindrical };

TEST(HostJointControls, ConeUniversalAndCylindricalLimitsHoldTheirParts) {
  const double reach = 0.4;
  for (const Grid& g : grid()) {
    for (Other kind : {Other::kConedBall, Other::kUniversal, Other::kCylindrical}) {
      const char* names[] = {"ball joint in a cone", "universal joint", "cylindrical joint"};
      SCOPED_TRACE(label(g) + ", " + names[static_cast<int>(kind)]);
      const double m = g.mass, L = g.size, i = m * L * L / 12;
      Ky::KyUniverse* universe = start(g, true, m * kG);
      const bool pendulum = kind != Other::kCylindrical;
      Ky::KyPart* part = KyTest::addAwakeBody(universe, m, i, pendulum ? Vec(0, -L, 0) : Vec(0, 0, 0));
      const double origin[3] = {0, 0, 0}, down[3] = {0, -1, 0}, x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
      const double up[3] = {0, 1, 0};
      KyConstraint* joint = nullptr;
      KyConstraint* cone = nullptr;
      switch (kind) {
        case Other::kConedBall: {
          joint = new Ky::KyBallAndSocket(nullptr, part, origin, nullptr);
          auto* c = new Ky::KyConeConstraint(nullptr, part, down, down);
          c->setHalfAngle(reach);
          cone = c;
          break;
        }
        case Other::kUniversal:
          joint = new Ky::KyUniversal(part, nullptr, origin, z, x);
          for (int k : {Ky::KyUniversal::kAngularCoordinate0, Ky::KyUniversal::kAngularCoordinate1}) {
            joint->setLimitPositions(k, -reach, reach);
            joint->setLimitsActive(k, true);
          }
          break;
        case Other::kCylindrical:
          joint = new Ky::KyCylindrical(part, nullptr, origin, up);
          joint->setLimitPositions(Ky::KyCylindrical::kLinearCoordinate, -L * reach, L * reach);
          joint->setLimitsActive(Ky::KyCylindrical::kLinearCoordinate, true);
          joint->setMotorParameters(Ky::KyCylindrical::kAngularCoordinate, 2.0, 100 * i, 0.0);
          joint->setControl(Ky::KyCylindrical::kAngularCoordinate, KyConstraint::kControlMotorized);
          break;
      }
      universe->addConstraint(joint);
      if (cone) universe->addConstraint(cone);
      // The speed that would swing the bob out to twice the reach: along x, with a little along z.
      const double swing = std::sqrt(2 * kG * L * (1 - std::cos(2 * reach)));
      if (pendulum) part->setLinearVelocity(Vec(swing, 0, 0.3 * swing));
      const double pendulumInertia = i + m * L * L;
      if (pendulum) part->setAngularVelocity(Vec(-0.3 * swing / L, 0, swing / L));
      auto energy = [&] {
        return KyTest::kineticOf(part, i) + m * kG * (part->getPosition().y - 0.5 * g.h * part->getLinearVelocity().y);
      };
      const double e0 = energy();
      double widest = 0.0, gained = -1e300, lowest = 0.0;
      const int steps = static_cast<int>(std::lround(2.0 / g.h));
      for (int n = 0; n < steps; ++n) {
        step();
        const Vec p = part->getPosition();
        if (kind == Other::kConedBall) widest = std::max(widest, std::atan2(std::hypot(p.x, p.z), -p.y));
        if (kind == Other::kUniversal) {
          widest = std::max({widest, std::fabs(joint->getCoordinateCurrentPosition(Ky::KyUniversal::kAngularCoordinate0)),
                             std::fabs(joint->getCoordinateCurrentPosition(Ky::KyUniversal::kAngularCoordinate1))});
        }
        if (pendulum) gained = std::max(gained, energy() - e0);
        lowest = std::min(lowest, p.y);
      }
      // A step's fall at the reach: the pendulum's g sin(reach) / L h^2 in angle, g h^2 for the drop.
      const double fall = kG * std::sin(reach) * m * L / pendulumInertia * g.h * g.h;
      FIG("%-50s %-22s widest %.5f (fall %.3g) gained %.3g lowest %.5g\n", label(g).c_str(),
          names[static_cast<int>(kind)], widest - reach, fall, gained / (m * kG * L), lowest / L + reach);
      // The iterative sweeps leave the cone up to 0.01 rad past, on their defaults as on the chain settings.
      const bool iterative = g.solver == Solver::kIterative || g.solver == Solver::kChain;
      const double sweeps = iterative && kind == Other::kConedBall ? 0.01 : 0.0;
      if (pendulum) {
        EXPECT_GT(widest, 0.9 * reach) << "never reaches the limit";
        EXPECT_LT(widest, reach + fall + sweeps + 1e-6) << "passes the limit";
        EXPECT_LT(gained, 1e-9 * m * kG * L) << "energy gained";
      } else {
        // The chain settings' limit gives m v / c at the strike's speed v, and 0.3 mm under the weight.
        const bool chain = g.solver == Solver::kChain;
        const double give = chain ? std::sqrt(2 * kG * L * reach) * 0.01 / kG : 0.0;
        EXPECT_GT(lowest, -L * reach - kG * g.h * g.h - give - 1e-6 * L) << "passes the limit";
        EXPECT_NEAR(part->getPosition().y, -L * reach, (chain ? 1e-3 : 0.0) + 1e-6 * L) << "on its lower limit";
        EXPECT_NEAR(std::fabs(part->getAngularVelocity().y), 2.0, 1e-6) << "turning at the motor's speed";
      }
      finish({joint, cone});
    }
  }
}

}  // namespace host_joint_controls
