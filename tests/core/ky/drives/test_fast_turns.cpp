// Gears, differentials and winch drums turning more than a quarter turn a step, as a host's engine
// shafts and small drums do at 1/60 s, through the public headers only, under each solver at 1/60
// and 1/240 s: the couplings count every turn, so the speeds keep their ratios and the shafts
// their phase, and a drum's line follows its turns.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"

namespace fastturns {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
constexpr double kG = 9.81;
constexpr double kTwoPi = 2.0 * M_PI;
constexpr int kSteps = 20;

// Shafts about z on world hinges, spinning at their coupled speeds from the start; the first is
// held at its speed by its hinge's motor.
struct Shafts {
  Shafts(Solver s, double h, double inertia, const std::vector<double>& speeds) {
    universe = KyTest::startHostUniverse(s, h, 10.0 * inertia, 0.0);
    const double z[3] = {0, 0, 1};
    for (size_t i = 0; i < speeds.size(); ++i) {
      const double at[3] = {2.0 * static_cast<double>(i), 0, 0};
      shafts.push_back(KyTest::addAwakeBody(universe, 10.0 * inertia, inertia, Vec(at[0], at[1], at[2])));
      shafts.back()->setAngularVelocity(Vec(0, 0, speeds[i]));
      hinges.emplace_back(new Ky::KyHinge(shafts.back(), nullptr, at, z));
      universe->addConstraint(hinges.back().get());
    }
    const int a = Ky::KyHinge::kAngularCoordinate;
    hinges[0]->setControl(a, Ky::KyConstraint::kControlMotorized);
    hinges[0]->setMotorParameters(a, speeds[0], 1e9, 0.0);
  }
  ~Shafts() {
    if (coupling) universe->removeConstraint(coupling.get());
    for (auto& hinge : hinges) universe->removeConstraint(hinge.get());
    Ky::KyFrame::release();
  }
  Ky::KyUniverse* universe = nullptr;
  std::vector<Ky::KyPart*> shafts;
  std::vector<std::unique_ptr<Ky::KyHinge>> hinges;
  std::unique_ptr<Ky::KyConstraint> coupling;
};

// A gear of ratio r in each update mode, and a positional differential (weights 1, -1/2, -1/2)
// with its first axle held, keep sum(weight x speed) and sum(weight x turned angle) at 0 while the
// fastest shaft turns 0.3, 0.7 or 1.6 turns a step. Before the turns were counted from the rates,
// a side turning over half a turn a step lost a turn at every step: the position error grew by 2
// pi a step, and at 1.6 turns the driven shaft ran off at 4353 rad/s instead of 600 (gear, 1/60 s)
// or 1866 instead of 300 (differential). A host reading the gear's position error after each step
// measures it as a step does.
TEST(FastTurns, GearsAndDifferentialsCountEveryTurnUnderEverySolver) {
  struct Case {
    const char* name;
    std::vector<double> weights;  // the coupling's law: sum(weight x speed) = 0
    int gearMode;                 // -1: the differential
    bool hostReads;               // the host reads the gear's position error after every step
  };
  const Case cases[] = {{"gear, velocity", {1.0, 0.5}, 0, false},       {"gear, relaxed", {1.0, 0.5}, 1, false},
                        {"gear, held", {1.0, -2.0}, 2, false},          {"gear, held", {1.0, 0.5}, 2, false},
                        {"gear, relaxed, read", {1.0, 0.5}, 1, true},   {"gear, held, read", {1.0, -2.0}, 2, true},
                        {"differential", {1.0, -0.5, -0.5}, -1, false}};
  const double z[3] = {0, 0, 1};
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double inertia : {0.01, 1.0})
        for (double turns : {0.3, 0.7, 1.6})
          for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, inertia "
                                            << inertia << ", " << turns << " turns a step, " << c.name << " "
                                            << c.weights[1]);
            // The fastest shaft turns `turns` a step: the gear's second shaft, the differential's third.
            const double fastest = turns * kTwoPi / h;
            const double w0 = c.gearMode >= 0 ? fastest * std::fabs(c.weights[1]) : 0.5 * fastest;
            std::vector<double> speeds{w0, c.gearMode >= 0 ? -w0 / c.weights[1] : 0.0};
            if (c.gearMode < 0) speeds.push_back(fastest);
            Shafts k(s, h, inertia, speeds);
            Ky::KyGearRatio* gear = nullptr;
            if (c.gearMode >= 0) {
              gear = new Ky::KyGearRatio(k.shafts[0], k.shafts[1], c.weights[1], z);
              const Ky::KyGearRatio::UpdateMode mode = static_cast<Ky::KyGearRatio::UpdateMode>(c.gearMode);
              gear->setUpdateMode(mode);
              k.coupling.reset(gear);
            } else {
              auto* diff =
                  new Ky::KyDifferential(k.shafts[0], k.shafts[1], k.shafts[2], nullptr, nullptr, nullptr, z, z, z);
              diff->setGearRatios(c.weights[0], c.weights[1], c.weights[2]);
              diff->setPositional(true);
              diff->resetPositions();
              k.hinges[1]->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
              k.coupling.reset(diff);
            }
            k.universe->addConstraint(k.coupling.get());
            // A hinge turns its shaft about a fixed axis: the angle turned is the sum of speed x h.
            double phase = 0.0, worstPhase = 0.0, worstSpeed = 0.0, worstRead = 0.0;
            for (int i = 0; i < kSteps; ++i) {
              Ky::KyFrame::instance()->step();
              if (c.hostReads) worstRead = std::fmax(worstRead, std::fabs(gear->getPositionError()));
              double rate = 0.0;
              for (size_t j = 0; j < c.weights.size(); ++j) rate += c.weights[j] * k.shafts[j]->getAngularVelocity().z;
              phase += rate * h;
              worstPhase = std::fmax(worstPhase, std::fabs(phase));
              worstSpeed = std::fmax(worstSpeed, std::fabs(rate));
            }
            EXPECT_LT(worstSpeed, 1e-6 * fastest);
            EXPECT_LT(worstPhase, 1e-6);
            EXPECT_LT(worstRead, 1e-6);
            EXPECT_NEAR(k.shafts[0]->getAngularVelocity().z, w0, 1e-6 * w0);
          }
}

// A drum of radius 2 cm driven by its hinge's motor from rest to 0.3, 0.7 or 1.6 turns a step
// reels its load in at r w, the line shortening by r times the angle turned, in either mode. Before
// the positional drum counted its turns from its rate, the line lost a turn's length (2 pi r) at
// every step from 0.7 turns on: the load ran 4.7 m/s slow at 1/60 s and the line stopped 1.2 m
// long after 30 steps.
TEST(FastTurns, ADrumTurningOverHalfATurnAStepReelsItsLineByEveryTurnUnderEverySolver) {
  const double r = 0.02, start = 200.0;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {0.1, 10.0})
        for (double turns : {0.3, 0.7, 1.6})
          for (bool positional : {true, false}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m
                                            << " kg, " << turns << " turns a step, "
                                            << (positional ? "positional" : "rate"));
            const double w = turns * kTwoPi / h;
            Ky::KyUniverse* universe = KyTest::startHostUniverse(s, h, m * kG, kG);
            Ky::KyPart* drum = KyTest::addAwakeBody(universe, m, 0.1 * m, Vec(0, 0, 0));
            Ky::KyPart* load = KyTest::addAwakeBody(universe, m, 0.1 * m, Vec(0, 0, -start));
            const double origin[3] = {0, 0, 0}, y[3] = {0, 1, 0};
            std::unique_ptr<Ky::KyHinge> hinge(new Ky::KyHinge(drum, nullptr, origin, y));
            universe->addConstraint(hinge.get());
            hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
            hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, w, 1e12, 0.0);
            std::unique_ptr<Ky::KyWinch> winch(new Ky::KyWinch(drum, nullptr, load, r, 0, 1, 0, nullptr));
            winch->setPositional(positional);
            universe->addConstraint(winch.get());
            double turned = 0.0, worst = 0.0;
            for (int i = 0; i < kSteps; ++i) {
              Ky::KyFrame::instance()->step();
              turned += drum->getAngularVelocity().y * h;
              worst = std::fmax(worst, std::fabs(-load->getPosition().z - (start - r * turned)));
            }
            // The iterative solver's compliance leaves a few hundredths of a step's travel from the
            // start at full speed; the line lost a whole turn's length (12.6 cm) a step.
            const bool iterative = s == Solver::kIterative;
            EXPECT_NEAR(drum->getAngularVelocity().y, w, 1e-6 * w);
            EXPECT_NEAR(load->getLinearVelocity().z, r * w, (iterative ? 1e-2 : 1e-6) * r * w);
            EXPECT_LT(worst, iterative ? 0.25 * r * w * h : 1e-5);
            universe->removeConstraint(winch.get());
            universe->removeConstraint(hinge.get());
            Ky::KyFrame::release();
          }
}

}  // namespace
}  // namespace fastturns
