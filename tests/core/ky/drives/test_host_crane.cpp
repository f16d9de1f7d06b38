// A crane as a host builds one, through the public headers only, under each solver at 1/60 to
// 1/240 s over loads of 0.1 to 10 kg and lines of 0.5 to 20 m: a drum on a fixed or moving boom
// lifting a load on a winch line, a force bound stalling it, the lines going slack when something
// else lifts the load, two lines sharing a load, and a load swinging on a rope.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"

namespace hostcrane {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
constexpr double kG = 9.81;
constexpr double kSteps[] = {1.0 / 60, 1.0 / 120, 1.0 / 240};
const int kAngle = Ky::KyHinge::kAngularCoordinate;
const int kTravel = Ky::KyPrismatic::kLinearCoordinate;

int stepsIn(double seconds, double h) { return static_cast<int>(std::lround(seconds / h)); }
void run(double seconds, double h) {
  for (int i = 0, n = stepsIn(seconds, h); i < n; ++i) Ky::KyFrame::instance()->step();
}

// Constraints added to the universe and taken out again, last first, before the frame goes.
struct Scene {
  Scene(Solver s, double h, double weight) { universe = KyTest::startHostUniverse(s, h, weight, kG); }
  ~Scene() {
    for (auto it = joints.rbegin(); it != joints.rend(); ++it) universe->removeConstraint(it->get());
    joints.clear();
    Ky::KyFrame::release();
  }
  template <typename T>
  T* add(T* joint) {
    joints.emplace_back(joint);
    universe->addConstraint(joint);
    return joint;
  }
  Ky::KyPart* body(double m, double inertia, const Vec& at) { return KyTest::addAwakeBody(universe, m, inertia, at); }
  Ky::KyUniverse* universe = nullptr;
  std::vector<std::unique_ptr<Ky::KyConstraint>> joints;
};

// A load m hanging L below a drum locked at the origin on a hinge about y: on a winch of radius
// `winchRadius` in rate mode or, for 0, on a pulley line leaving a pulley of radius `rim` at
// x = rim.
struct HangingLoad {
  Ky::KyPart* drum = nullptr;
  Ky::KyPart* load = nullptr;
  Ky::KyHinge* hinge = nullptr;
  Ky::KyWinch* winch = nullptr;
  Ky::KyDoubleWinch* pulleyLine = nullptr;
  Ky::KyConstraint* line = nullptr;  // whichever of the two
};
HangingLoad hangLoad(Scene& k, double m, double L, double winchRadius, double rim = 0.0) {
  HangingLoad o;
  o.drum = k.body(1.0, 0.02, Vec(0, 0, 0));
  o.load = k.body(m, 0.1 * m, Vec(rim, 0, -L));
  const double origin[3] = {0, 0, 0}, end[3] = {rim, 0, -L}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  o.hinge = k.add(new Ky::KyHinge(o.drum, nullptr, origin, y));
  o.hinge->setControl(kAngle, Ky::KyConstraint::kControlLocked);
  if (winchRadius > 0.0)
    o.line = o.winch = k.add(new Ky::KyWinch(o.drum, nullptr, o.load, winchRadius, 0, 1, 0, nullptr));
  else
    o.line = o.pulleyLine = k.add(new Ky::KyDoubleWinch(o.drum, o.load, rim, 0.0, origin, end, y, y, z, z));
  return o;
}

// A drum of radius R on a static boom at the origin, hinged about y and turned by its hinge's
// motor at w: turning forward it reels in, so the load L below rises at w R and the line
// shortens at that rate, still carrying the load's weight.
TEST(HostCrane, ADrumTurningAtItsSpeedMovesTheLoadAndTheLineByRatioTimesItUnderEverySolver) {
  const double R = 0.2;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 1.0, 10.0})
        for (double L : {0.5, 20.0})
          for (double w : {-2.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << " L=" << L << " w=" << w);
            Scene k(s, h, m * kG);
            Ky::KyPart* boom = KyTest::addStaticPart(k.universe, 100.0);
            Ky::KyPart* drum = k.body(1.0, 0.02, Vec(0, 0, 0));
            Ky::KyPart* load = k.body(m, 0.1 * m, Vec(0, 0, -L));
            const double origin[3] = {0, 0, 0}, y[3] = {0, 1, 0};
            Ky::KyHinge* hinge = k.add(new Ky::KyHinge(drum, boom, origin, y));
            hinge->setMotorParameters(kAngle, w, 1e3, 0.0);
            hinge->setControl(kAngle, Ky::KyConstraint::kControlMotorized);
            Ky::KyWinch* winch = k.add(new Ky::KyWinch(drum, boom, load, R, 0, 1, 0, boom));
            ASSERT_NEAR(winch->getDistance(), L, 1e-12);
            run(0.5, h);
            const double z0 = load->getPosition().z, l0 = winch->getDistance();
            run(0.25, h);
            const double tol = 1e-3 * R * std::fabs(w);
            EXPECT_NEAR(load->getLinearVelocity().z, w * R, tol);
            EXPECT_NEAR((load->getPosition().z - z0) / 0.25, w * R, tol);
            EXPECT_NEAR((winch->getDistance() - l0) / 0.25, -w * R, tol);
            EXPECT_NEAR(winch->getConstraintEquationForce(0), -m * kG, 1e-3 * m * kG);
          }
}

// The same drum, now on a world hinge, reeling in at w = 1 rad/s with a ratio r0; the host changes
// the ratio to r1 while it turns: the line keeps its length and from then on reels in at w r1, in
// either mode (the rate mode, whose length lags the drum by a step, takes the step it lags at the
// new ratio). Before the positional mode took the drum's reference again, the length jumped to
// the drum's position times the new ratio: the load, 2.5 m down, dropped to 5 m when the ratio
// doubled, and was yanked up from 2.6 m to 0.65 m when it fell to a quarter.
TEST(HostCrane, ARatioChangedWhileTheDrumTurnsKeepsTheLinesLengthAndTakesTheNewRateUnderEverySolver) {
  const double L = 3.0, w = 1.0;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 10.0})
        for (const auto& ratios : {std::pair<double, double>(0.5, 1.0), std::pair<double, double>(0.4, 0.1)})
          for (bool positional : {true, false}) {
            const double r0 = ratios.first, r1 = ratios.second;
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << " ratio " << r0 << " to "
                                            << r1 << (positional ? "" : ", rate mode"));
            Scene k(s, h, m * kG);
            Ky::KyPart* drum = k.body(1.0, 0.02, Vec(0, 0, 0));
            Ky::KyPart* load = k.body(m, 0.1 * m, Vec(0, 0, -L));
            const double origin[3] = {0, 0, 0}, y[3] = {0, 1, 0};
            Ky::KyHinge* hinge = k.add(new Ky::KyHinge(drum, nullptr, origin, y));
            hinge->setMotorParameters(kAngle, w, 1e6, 0.0);
            hinge->setControl(kAngle, Ky::KyConstraint::kControlMotorized);
            Ky::KyWinch* winch = k.add(new Ky::KyWinch(drum, nullptr, load, r0, 0, 1, 0, nullptr));
            winch->setPositional(positional);
            run(1.0, h);
            const double before = -load->getPosition().z;
            const double sag = s == Solver::kIterative ? 1e-3 : 1e-5;  // the iterative solver's lines give
            EXPECT_NEAR(before, L - r0 * w, sag);
            winch->setWinchJointRatio(r1);
            run(1.0, h);
            const double lag = positional ? 0.0 : std::fabs(r1 - r0) * w * h;
            EXPECT_NEAR(-load->getPosition().z, before - r1 * w, lag + sag);
            EXPECT_NEAR(load->getLinearVelocity().z, r1 * w, 1e-3 * r1 * w);
          }
}

// The boom a heavy trolley driven along x at V, the drum hinged to it and locked, the line reeled
// in by the differential at v (with the boom as the drum's reference or without, in either mode):
// the load rides along under the boom at V and rises at v.
TEST(HostCrane, AMovingBoomCarriesTheLoadWhileTheDifferentialReelsItInUnderEverySolver) {
  const double R = 0.5, L = 3.0, V = 1.0, v = 0.4, T = 1.0;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 10.0})
        for (bool positional : {true, false})
          for (bool reference : {true, false}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << " positional="
                                            << positional << " reference=" << reference);
            Scene k(s, h, m * kG);
            Ky::KyPart* boom = k.body(100.0 * m, 10.0 * m, Vec(0, 0, 0));
            Ky::KyPart* drum = k.body(1.0, 0.02, Vec(0, 0, 0));
            Ky::KyPart* load = k.body(m, 0.1 * m, Vec(0, 0, -L));
            for (Ky::KyPart* p : {boom, drum, load}) p->setLinearVelocity(Vec(V, 0, 0));
            const double origin[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
            Ky::KyPrismatic* rail = k.add(new Ky::KyPrismatic(boom, nullptr, origin, x));
            rail->setMotorParameters(kTravel, V, 1e9, 0.0);
            rail->setControl(kTravel, Ky::KyConstraint::kControlMotorized);
            Ky::KyHinge* hinge = k.add(new Ky::KyHinge(drum, boom, origin, y));
            hinge->setControl(kAngle, Ky::KyConstraint::kControlLocked);
            Ky::KyWinch* winch = k.add(new Ky::KyWinch(drum, boom, load, R, 0, 1, 0, reference ? boom : nullptr));
            winch->setPositional(positional);
            winch->setDifferential(-v / R);
            run(T, h);
            const Vec under = load->getPosition() - boom->getPosition();
            EXPECT_NEAR(under.x, 0.0, 1e-6);
            EXPECT_NEAR(-under.z, L - v * T, s == Solver::kIterative ? 1e-3 : 1e-6);
            EXPECT_NEAR(load->getLinearVelocity().x, V, 1e-6);
            EXPECT_NEAR(load->getLinearVelocity().z, v, 1e-2 * v);
          }
}

// The drum locked, the differential reeling in far faster than the load can follow, the line's
// force bound F = f m g: the line stalls at F, so the load moves at a = (f - 1) g (up when
// f > 1, down when f < 1) and the line reads -F. With f = 1 + a / g the bound is m (g + a).
TEST(HostCrane, AForceBoundStallsTheLineAtItAndTheLoadMovesByTheClosedFormUnderEverySolver) {
  const double R = 0.5, L = 3.0;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 1.0, 10.0})
        for (double f : {0.5, 1.5})
          for (bool positional : {true, false}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << " f=" << f
                                            << " positional=" << positional);
            Scene k(s, h, m * kG);
            Ky::KyPart* drum = k.body(1.0, 0.02, Vec(0, 0, 0));
            Ky::KyPart* load = k.body(m, 0.1 * m, Vec(0, 0, -L));
            const double origin[3] = {0, 0, 0}, y[3] = {0, 1, 0};
            Ky::KyHinge* hinge = k.add(new Ky::KyHinge(drum, nullptr, origin, y));
            hinge->setControl(kAngle, Ky::KyConstraint::kControlLocked);
            Ky::KyWinch* winch = k.add(new Ky::KyWinch(drum, nullptr, load, R, 0, 1, 0, nullptr));
            winch->setPositional(positional);
            winch->setMaxTorque(f * m * kG);
            winch->setDifferential(-4.0 / R);
            run(0.2, h);
            const double v0 = load->getLinearVelocity().z;
            run(0.2, h);
            const double a = (f - 1.0) * kG;
            EXPECT_NEAR((load->getLinearVelocity().z - v0) / 0.2, a, 1e-3 * kG);
            EXPECT_NEAR(winch->getConstraintEquationForce(0), -f * m * kG, 1e-3 * m * kG);
          }
}

// A load m hanging at rest on a line, paid out from then on at v: a winch's by its differential
// or by its drum's lock turning, in either mode; a pulley line's by its set speed (between
// radius-0 pulleys, on one or two strands) or by its drum's lock turning. Until the paid-out
// line is taut again the load falls freely, the step's closed form to the last digit and the
// line pulling nothing; caught, it goes down at v at once on a line carrying m g. Before a slack
// line was a gap, its slack was an error the row relaxed over a few steps: at 1/60 s, paid out
// at 1 m/s, the line caught the load 3 cm slack, pulling up to 1.4 m g, and the load took some
// twenty steps to settle to the line's speed; at 1/240 s and 2 m/s a pulley line pulled up to
// 7 m g.
TEST(HostCrane, ALinePaidOutFasterThanTheLoadFallsPullsNothingTillTautUnderEverySolver) {
  enum Drive { kDifferential, kDrum, kRateDifferential, kRateDrum, kPulleyLine, kTwoStrands, kPulleyDrum };
  const char* const names[] = {"winch by its differential", "winch by its drum", "rate winch by its differential",
                               "rate winch by its drum", "pulley line", "pulley line on two strands",
                               "pulley line by its drum"};
  const double R = 0.5, L = 3.0;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 1.0, 10.0})
        for (double v : {0.5, 2.0})
          for (int drive = kDifferential; drive <= kPulleyDrum; ++drive) {
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << " v=" << v << ", "
                                            << names[drive]);
            const bool winch = drive <= kRateDrum;
            const bool byDrum = drive == kDrum || drive == kRateDrum || drive == kPulleyDrum;
            const double x = drive == kPulleyDrum ? R : 0.0;  // the line leaves the drum's rim
            Scene k(s, h, m * kG);
            const HangingLoad hung = hangLoad(k, m, L, winch ? R : 0.0, x);
            Ky::KyPart* load = hung.load;
            Ky::KyHinge* hinge = hung.hinge;
            Ky::KyWinch* winchLine = hung.winch;
            Ky::KyDoubleWinch* pulleyLine = hung.pulleyLine;
            Ky::KyConstraint* line = hung.line;
            if (winch) {
              winchLine->setPositional(drive == kDifferential || drive == kDrum);
            } else {
              pulleyLine->setLineCount(drive == kTwoStrands ? 2.0 : 1.0);
              pulleyLine->resetLineLength();
            }
            run(0.5, h);
            const double z0 = load->getPosition().z, v0 = load->getLinearVelocity().z;
            // A winch's drum turning backwards, a pulley line's drum forwards, a positive
            // differential or set speed (of every strand) pay the line out.
            if (byDrum)
              hinge->setLockVelocity(kAngle, (winch ? -v : v) / R);
            else if (winch)
              winchLine->setDifferential(v / R);
            else
              pulleyLine->setLineLengthVelocity(v * pulleyLine->getLineCount());
            double slackPull = 0.0, slackSpeed = 0.0, slackDrop = 0.0, caughtSpeed = 0.0;
            int caught = 0;
            for (int n = 1, steps = stepsIn(1.0, h); n <= steps; ++n) {
              Ky::KyFrame::instance()->step();
              // Free fall from rest over n steps; the line paid out over n - 1 of them at least
              // (a line fed by its drum's rate follows the drum a step late).
              const double fall = kG * h * h * n * (n + 1) / 2.0;
              if (caught == 0 && fall >= v * h * n) caught = n;
              if (caught != 0 && n == caught + 2) caughtSpeed = load->getLinearVelocity().z;
              if (fall >= v * h * (n - 1)) continue;
              slackPull = std::fmax(slackPull, std::fabs(line->getConstraintEquationForce(0)));
              slackSpeed = std::fmax(slackSpeed, std::fabs(load->getLinearVelocity().z - (v0 - kG * h * n)));
              slackDrop = std::fmax(slackDrop, std::fabs(load->getPosition().z - (z0 + v0 * h * n - fall)));
            }
            // The iterative solver lets go of the load within its tolerance.
            const double give = s == Solver::kIterative ? 1e-5 : 1e-9;
            EXPECT_LT(slackPull, 1e-9 * m * kG);
            EXPECT_LT(slackSpeed, give);
            EXPECT_LT(slackDrop, give);
            const double sag = s == Solver::kIterative ? 1e-3 : 1e-6;
            // Caught within the step the line comes taut (or the next, a step late), the load goes
            // at the line's speed at once, but for the line's give under the jolt (the iterative
            // solver's lines, softer, take a few steps more).
            if (s != Solver::kIterative) {
              EXPECT_NEAR(caughtSpeed, -v, 1e-3 * v);
            }
            EXPECT_NEAR(load->getLinearVelocity().z, -v, sag * v);
            EXPECT_NEAR(line->getConstraintEquationForce(0), -m * kG, sag * m * kG);
          }
}

// A load m hanging at rest on a line that the host lengthens at once by s, fifteen steps' fall
// (g h^2 each): a winch's by its length (in rate mode, or in positional mode with its drum's
// reference taken again), or a pulley line's. The load falls freely till the line is taut, the
// line pulling nothing, and rests caught at the new length on a line carrying m g. Before the
// row's rounding was told from a pull, an iterative solver's line that let go read -1e-16 N,
// counted as still pulling, and relaxed its slack as an error (at 1/240 s, 1 kg, 2 mm: pulling
// up to 1.1 m g while slack, the load 0.12 m/s behind its fall).
TEST(HostCrane, ALineLengthenedAtOnceLetsItsLoadFallFreelyTillTautUnderEverySolver) {
  enum Line { kRateWinch, kPositionalWinch, kPulleyLine };
  const char* const names[] = {"rate winch", "positional winch", "pulley line"};
  const double R = 0.5, L = 3.0;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 1.0, 10.0})
        for (int kind = kRateWinch; kind <= kPulleyLine; ++kind) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << ", " << names[kind]);
          Scene k(s, h, m * kG);
          const HangingLoad hung = hangLoad(k, m, L, kind == kPulleyLine ? 0.0 : R);
          Ky::KyPart* load = hung.load;
          Ky::KyWinch* winch = hung.winch;
          Ky::KyDoubleWinch* pulleyLine = hung.pulleyLine;
          Ky::KyConstraint* line = hung.line;
          if (winch) winch->setPositional(kind == kPositionalWinch);
          run(0.5, h);
          const double z0 = load->getPosition().z, v0 = load->getLinearVelocity().z;
          const double slack = 15.0 * kG * h * h;
          if (pulleyLine) {
            pulleyLine->setLineLength(pulleyLine->getLineLength() + slack);
          } else {
            winch->setDistance(winch->getDistance() + slack);
            if (kind == kPositionalWinch) winch->resetDifferentialPosition();
          }
          double slackPull = 0.0, slackSpeed = 0.0;
          for (int n = 1, steps = stepsIn(0.5, h); n <= steps; ++n) {
            Ky::KyFrame::instance()->step();
            if (kG * h * h * n * (n + 1) / 2.0 >= slack) continue;  // taut within this step
            slackPull = std::fmax(slackPull, std::fabs(line->getConstraintEquationForce(0)));
            slackSpeed = std::fmax(slackSpeed, std::fabs(load->getLinearVelocity().z - (v0 - kG * h * n)));
          }
          const double give = s == Solver::kIterative ? 1e-5 : 1e-9;
          EXPECT_LT(slackPull, 1e-9 * m * kG);
          EXPECT_LT(slackSpeed, give);
          const double sag = s == Solver::kIterative ? 1e-3 : 1e-6;
          EXPECT_NEAR(load->getPosition().z, z0 - slack, sag);
          EXPECT_NEAR(load->getLinearVelocity().z, 0.0, sag);
          EXPECT_NEAR(line->getConstraintEquationForce(0), -m * kG, sag * m * kG);
        }
}

// A load m hanging at rest on a line that pulls its weight, made slack by the host by less than a
// few steps' fall: the length raised at once by 0.5 to 3 steps' fall (g h^2 each) or by 1 cm, or
// raised by v h before every step (a pay-out ramp at 0.5 or 2 m/s): a winch's by `setDistance` (in
// positional mode with the drum's reference taken again), a pulley line's by `setLineLength`. Till the line comes taut the load falls
// freely, the line pulling nothing; the step it comes taut (after a jump) it rests at the new
// length, and a ramp's load goes down at v on a line carrying m g. Before the host's lengthening
// was told from the solver's give on a line that pulled, the slack was relaxed as an error: at
// 1/60 s a 1 cm jump pulled up to 1.1 m g while slack and a 0.5 m/s ramp 0.65 m g, the load
// running 0.24 m/s off its free fall; a pulley line pulled 0.5 m g after a jump of 3 steps' fall
// and 0.75 m g on the ramp.
TEST(HostCrane, ALoadedLineTheHostSlackensByAFewStepsFallLetsItsLoadFallFreelyUnderEverySolver) {
  enum Line { kRateWinch, kPositionalWinch, kPulleyLine };
  const char* const names[] = {"rate winch", "positional winch", "pulley line"};
  const double R = 0.5, L = 3.0;
  struct Slacken {
    double jump;  // steps' fall; 0 for a ramp
    double cm;    // a jump of so many cm instead
    double ramp;  // m/s
  };
  const Slacken cases[] = {{0.5, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, 1, 0}, {0, 0, 0.5}, {0, 0, 2.0}};
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 1.0, 10.0})
        for (int kind = kRateWinch; kind <= kPulleyLine; ++kind)
          for (const Slacken& c : cases) {
            const double slack = c.cm > 0.0 ? 0.01 * c.cm : c.jump * kG * h * h;
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << ", " << names[kind]
                                            << (c.ramp > 0.0 ? ", ramp at " : ", jump of ")
                                            << (c.ramp > 0.0 ? c.ramp : slack));
            Scene k(s, h, m * kG);
            const HangingLoad hung = hangLoad(k, m, L, kind == kPulleyLine ? 0.0 : R);
            Ky::KyPart* load = hung.load;
            Ky::KyWinch* winch = hung.winch;
            Ky::KyDoubleWinch* pulleyLine = hung.pulleyLine;
            Ky::KyConstraint* line = hung.line;
            if (winch) winch->setPositional(kind == kPositionalWinch);
            run(0.5, h);
            ASSERT_LT(line->getConstraintEquationForce(0), -0.5 * m * kG);  // pulling its weight
            const double z0 = load->getPosition().z, v0 = load->getLinearVelocity().z;
            const auto length = [&] { return winch ? winch->getDistance() : pulleyLine->getLineLength(); };
            // What the loaded line is stretched by comes off the slack (the iterative solver's is
            // some 1e-4 m).
            const double stretch = -z0 - length();
            const auto lengthen = [&](double by) {
              if (pulleyLine) {
                pulleyLine->setLineLength(pulleyLine->getLineLength() + by);
                return;
              }
              winch->setDistance(winch->getDistance() + by);
              if (kind == kPositionalWinch) winch->resetDifferentialPosition();
            };
            if (c.ramp == 0.0) lengthen(slack);
            const double give = s == Solver::kIterative ? 2e-4 : 1e-9;
            const double sag = s == Solver::kIterative ? 1e-3 : 1e-6;
            double slackPull = 0.0, slackSpeed = 0.0, slackDrop = 0.0, caughtAt = 0.0;
            for (int n = 1, steps = stepsIn(0.5, h); n <= steps; ++n) {
              if (c.ramp > 0.0) lengthen(c.ramp * h);
              Ky::KyFrame::instance()->step();
              const double fall = kG * h * h * n * (n + 1) / 2.0;
              const double paid = (c.ramp > 0.0 ? c.ramp * h * n : slack) - stretch;
              if (fall >= paid) {
                // Taut within this step: after a jump the load rests at the new length.
                if (c.ramp == 0.0 && fall - kG * h * h * n < paid)
                  caughtAt = std::fabs(load->getPosition().z - (z0 - slack));
                if (c.ramp == 0.0 || fall - kG * h * h * n >= c.ramp * h * (n - 1)) break;
                continue;
              }
              slackPull = std::fmax(slackPull, std::fabs(line->getConstraintEquationForce(0)));
              slackSpeed = std::fmax(slackSpeed, std::fabs(load->getLinearVelocity().z - (v0 - kG * h * n)));
              slackDrop = std::fmax(slackDrop, std::fabs(load->getPosition().z - (z0 + v0 * h * n - fall)));
            }
            EXPECT_LT(slackPull, 1e-9 * m * kG);
            EXPECT_LT(slackSpeed, give / h);
            EXPECT_LT(slackDrop, give);
            EXPECT_LT(caughtAt, 1e-3 * sag + std::fabs(stretch));
            for (int n = 1, steps = stepsIn(0.5, h); n <= steps; ++n) {
              if (c.ramp > 0.0) lengthen(c.ramp * h);
              Ky::KyFrame::instance()->step();
            }
            EXPECT_NEAR(load->getLinearVelocity().z, -c.ramp, sag * std::fmax(c.ramp, 1.0));
            EXPECT_NEAR(line->getConstraintEquationForce(0), -m * kG, sag * m * kG);
          }
}

// The same load on a pulling winch or pulley line, saved, then slackened by the host (a 1 cm jump,
// or a ramp at 0.5 m/s) and run 30 steps; restored and run again with the same lengthening: the
// replay gives the first run's bits. The length the last step built the line with goes back with
// the restore: without it, a replayed jump was taken for the solver's give and the line pulled.
TEST(HostCrane, ALineSlackenedAfterASaveReplaysBitForBitUnderEverySolver) {
  const double R = 0.5, L = 3.0, m = 1.0;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (int kind = 0; kind < 3; ++kind)  // rate winch, positional winch, pulley line
        for (bool ramp : {false, true}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " line kind " << kind
                                          << (ramp ? ", ramp" : ", jump"));
          Scene k(s, h, m * kG);
          const HangingLoad hung = hangLoad(k, m, L, kind == 2 ? 0.0 : R);
          Ky::KyPart* load = hung.load;
          Ky::KyWinch* winch = hung.winch;
          Ky::KyDoubleWinch* pulleyLine = hung.pulleyLine;
          Ky::KyConstraint* line = hung.line;
          if (winch) winch->setPositional(kind == 1);
          run(0.25, h);
          std::unique_ptr<Ky::KyUniverseState> state(k.universe->createState());
          const auto play = [&] {
            std::vector<double> out;
            for (int n = 0; n < 30; ++n) {
              const double by = ramp ? 0.5 * h : (n == 0 ? 0.01 : 0.0);
              if (pulleyLine) {
                pulleyLine->setLineLength(pulleyLine->getLineLength() + by);
              } else if (by > 0.0) {
                winch->setDistance(winch->getDistance() + by);
                if (kind == 1) winch->resetDifferentialPosition();
              }
              Ky::KyFrame::instance()->step();
              out.push_back(load->getPosition().z);
              out.push_back(load->getLinearVelocity().z);
              out.push_back(line->getConstraintEquationForce(0));
            }
            return out;
          };
          const std::vector<double> first = play();
          ASSERT_TRUE(k.universe->restoreState(state.get()));
          const std::vector<double> again = play();
          double largest = 0.0;
          for (size_t i = 0; i < first.size(); ++i) largest = std::fmax(largest, std::fabs(first[i] - again[i]));
          EXPECT_EQ(std::memcmp(first.data(), again.data(), first.size() * sizeof(double)), 0)
              << "largest difference " << largest;
        }
}


// Lines of every kind hold a load L below the world origin; a slider's motor (1 m/s, at most
// 2 m g) lifts it, and a twin load without a line beside it. A line only pulls: the lifted load
// moves as its twin and the line carries nothing. Before the winch kept only pulling at its
// longest, a line at its maximum length pushed back whenever its ends were measured at that
// length or beyond: the lifted load fell 1.2 cm to 0.46 m behind its twin in half a second (at
// 1/60 s on the direct solvers it did not move at all), the line pushing with up to m g.
TEST(HostCrane, LiftedBySomethingElseEveryLineGoesSlackAndPushesNothingUnderEverySolver) {
  enum Line { kWinch, kWinchAtItsLongest, kWinchPaidOutToItsLongest, kDoubleWinch, kCable, kRope };
  const char* const names[] = {"winch", "winch at its longest", "winch paid out to its longest",
                               "double winch", "cable", "rope"};
  const double R = 0.5, L = 3.0;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 10.0})
        for (int line = kWinch; line <= kRope; ++line)
          for (bool positional : {true, false}) {
            if (!positional && line > kWinchPaidOutToItsLongest) continue;
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << " " << names[line]
                                            << (positional ? "" : ", rate mode"));
            Scene k(s, h, m * kG);
            Ky::KyPart* drum = k.body(1.0, 0.02, Vec(0, 0, 0));
            Ky::KyPart* load = k.body(m, 0.1 * m, Vec(0, 0, -L));
            Ky::KyPart* twin = k.body(m, 0.1 * m, Vec(5, 0, -L));
            const double origin[3] = {0, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1}, end[3] = {0, 0, -L};
            Ky::KyHinge* hinge = k.add(new Ky::KyHinge(drum, nullptr, origin, y));
            hinge->setControl(kAngle, Ky::KyConstraint::kControlLocked);
            Ky::KyConstraint* c = nullptr;
            if (line <= kWinchPaidOutToItsLongest) {
              auto* winch = k.add(new Ky::KyWinch(drum, nullptr, load, R, 0, 1, 0, nullptr));
              winch->setPositional(positional);
              if (line == kWinchAtItsLongest) winch->setMaxDistance(L);
              if (line == kWinchPaidOutToItsLongest) {
                winch->setMaxDistance(L + 0.2);
                winch->setDifferential(0.5 / R);
              }
              c = winch;
            } else if (line == kDoubleWinch) {
              c = k.add(new Ky::KyDoubleWinch(drum, load, 0.0, 0.0, origin, end, y, y, z, z));
            } else if (line == kCable) {
              auto* cable = new Ky::KySumDistance(0.0, nullptr, load, nullptr);
              cable->setPartAttachmentPosition(0, -1.0, 0.0, 0.0);
              cable->setPartAttachmentPosition(2, 1.0, 0.0, 0.0);
              cable->setDistance(cable->getCurrentDistance());
              c = k.add(cable);
            } else {
              c = k.add(new Ky::KyDistanceJoint(drum, load, L));
            }
            run(1.5, h);
            // The load at rest, the twin held where the load hangs.
            const double hang = load->getPosition().z;
            twin->setPosition(5.0, 0.0, hang);
            twin->setLinearVelocity(Vec(0, 0, 0));
            for (Ky::KyPart* p : {load, twin}) {
              const Vec at = p->getPosition();
              const double where[3] = {at.x, at.y, at.z};
              Ky::KyPrismatic* lift = k.add(new Ky::KyPrismatic(p, nullptr, where, z));
              lift->setMotorParameters(kTravel, 1.0, 2.0 * m * kG, 0.0);
              lift->setControl(kTravel, Ky::KyConstraint::kControlMotorized);
            }
            run(0.5, h);
            const double rise = twin->getPosition().z - hang;
            EXPECT_GT(rise, 0.4);
            EXPECT_NEAR(load->getPosition().z - hang, rise, 1e-5);
            EXPECT_NEAR(load->getLinearVelocity().z, twin->getLinearVelocity().z, 1e-5);
            EXPECT_NEAR(c->getConstraintEquationForce(0), 0.0, 1e-9);
          }
}

// A load m hanging 3 m below the world origin on a pulley line (of one or two strands, the
// pulleys of radius 0) or on a cable through two world points beside the origin, wound on at its
// set speed (0.3 m/s of each strand) past its longest or shortest length: the line stops at the
// limit and stays there, the load at rest. Before the rows dropped the set speed at a limit, the
// speed went on driving the ends apart or together, and the load settled past the limit: a pulley
// line by a few steps of travel (2.5 cm at 1/60 s, 6 mm at 1/240 s on the direct solvers, 9 mm on
// the iterative one), a cable by the speed times its response time (5 cm).
TEST(HostCrane, WoundOnPastItsLimitAPulleyLineOrACableStopsThereUnderEverySolver) {
  const double L = 3.0, speed = 0.3, reach = 0.3;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 10.0})
        for (double strands : {1.0, 2.0, 0.0})  // 0: the cable
          for (double sign : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << " strands=" << strands
                                            << (sign > 0 ? " paid out" : " reeled in"));
            Scene k(s, h, m * kG);
            Ky::KyPart* load = k.body(m, 0.1 * m, Vec(0, 0, -L));
            double limit = 0.0;  // the limit's length of the line between its ends
            std::function<double()> length;
            if (strands > 0.0) {
              Ky::KyPart* top = KyTest::addStaticPart(k.universe, 10.0);
              const double origin[3] = {0, 0, 0}, end[3] = {0, 0, -L}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
              auto* line = k.add(new Ky::KyDoubleWinch(top, load, 0.0, 0.0, origin, end, y, y, z, z));
              line->setLineCount(strands);
              line->resetLineLength();
              line->setMaxLineLength((L + reach) * strands);
              line->setMinLineLength((L - reach) * strands);
              line->setLineLengthVelocity(sign * speed * strands);
              limit = L + sign * reach;
              length = [line] { return line->updateAndGetCurrentLineLength() / line->getLineCount(); };
            } else {
              auto* cable = new Ky::KySumDistance(0.0, nullptr, load, nullptr);
              cable->setPartAttachmentPosition(0, -1.0, 0.0, 0.0);
              cable->setPartAttachmentPosition(2, 1.0, 0.0, 0.0);
              const double built = cable->getCurrentDistance();
              cable->setDistance(built);
              k.add(cable);
              cable->setMaxDistance(built + reach);
              cable->setMinDistance(built - reach);
              cable->setDistanceVelocity(sign * speed);
              limit = built + sign * reach;
              length = [cable] { return cable->getCurrentDistance(); };
            }
            run(2.5, h);
            EXPECT_NEAR(length(), limit, s == Solver::kIterative ? 1e-3 : 1e-4);
            EXPECT_NEAR(load->getLinearVelocity().z, 0.0, 1e-4);
          }
}

// A load m hung on two pulley lines from pulleys of radius r at (-a, 0, 0) and (a, 0, 0), turned
// mirror-wise so that both lines leave their pulleys on the inner side: both lines carry
// T = m g / (2 cos t), t the angle of each line from the vertical where it leaves its pulley,
// and reeled in together at v for a second and stopped, they lift the load straight up and
// still share it equally.
TEST(HostCrane, TwoPulleyLinesShareALoadByTheirAnglesUnderEverySolver) {
  const double a = 1.0, D = 2.0, r = 0.1;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 10.0})
        for (double v : {0.0, -0.3}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << " v=" << v);
          Scene k(s, h, m * kG);
          Ky::KyPart* left = KyTest::addStaticPart(k.universe, 10.0);
          Ky::KyPart* right = KyTest::addStaticPart(k.universe, 10.0);
          left->setPosition(-a, 0, 0);
          right->setPosition(a, 0, 0);
          Ky::KyPart* load = k.body(m, 0.1 * m, Vec(0, 0, -D));
          const double pl[3] = {-a, 0, 0}, pr[3] = {a, 0, 0}, pc[3] = {0, 0, -D};
          const double y[3] = {0, 1, 0}, back[3] = {0, -1, 0}, z[3] = {0, 0, 1};
          Ky::KyDoubleWinch* lines[2] = {k.add(new Ky::KyDoubleWinch(left, load, r, 0.0, pl, pc, y, y, z, z)),
                                         k.add(new Ky::KyDoubleWinch(right, load, r, 0.0, pr, pc, back, back, z, z))};
          for (Ky::KyDoubleWinch* line : lines) line->setLineLengthVelocity(v);
          run(1.0, h);
          for (Ky::KyDoubleWinch* line : lines) line->setLineLengthVelocity(0.0);
          run(1.0, h);
          EXPECT_NEAR(load->getPosition().x, 0.0, 1e-9);
          if (v != 0.0) {
            EXPECT_GT(load->getPosition().z, -D - v * 0.9);
          }
          for (Ky::KyDoubleWinch* line : lines) {
            const Vec leaves = line->getLineAttachment(0), d = leaves - load->getPosition();
            const double tension = m * kG / (2.0 * d.z / d.norm());
            EXPECT_NEAR(line->getConstraintEquationForce(0), -tension, 1e-3 * tension);
          }
        }
}

// A load m on a rope of length L from the world origin, let go at a small angle: it swings with
// the period 2 pi sqrt(L / g) (1 + t0^2 / 16).
TEST(HostCrane, ALoadOnARopeSwingsAtThePendulumsPeriodUnderEverySolver) {
  const double t0 = 0.05;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 10.0})
        for (double L : {0.5, 2.0, 20.0}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << " L=" << L);
          Scene k(s, h, m * kG);
          Ky::KyPart* load = k.body(m, 1e-3 * m, Vec(L * std::sin(t0), 0, -L * std::cos(t0)));
          k.add(new Ky::KyDistanceJoint(nullptr, load, L));
          const double period = 2.0 * M_PI * std::sqrt(L / kG) * (1.0 + t0 * t0 / 16.0);
          double before = load->getPosition().x, first = -1.0, last = -1.0;
          int crossings = 0;
          for (int i = 1, n = stepsIn(2.2 * period, h); i <= n; ++i) {
            Ky::KyFrame::instance()->step();
            const double x = load->getPosition().x;
            if (before > 0.0 && x <= 0.0) {
              last = (i - 1 + before / (before - x)) * h;
              if (first < 0.0) first = last;
              ++crossings;
            }
            before = x;
          }
          ASSERT_EQ(crossings, 2);
          EXPECT_NEAR(last - first, period, 5e-4 * period);
        }
}


}  // namespace
}  // namespace hostcrane
