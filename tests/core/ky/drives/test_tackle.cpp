// A pulley line over several strands as a host hangs a load on it, through the public headers
// only, under each solver at 1/60 and 1/240 s: a drum of radius R on a world hinge with a light
// pulley below it carrying the load on N strands, or a pulley hung from a fixed one. Turning, a
// pulley parts the pulleys by R w / N and the strands pull it round by one strand's tension, as a
// tackle does.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"

namespace tackle {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
constexpr double kG = 9.81;

// The drum (inertia I = 0.1 m, radius R) pulled round by its hinge's motor at up to `torque`
// reeling in, or free (torque 0), and a load of m on N strands: the load rises at
// a = (N torque / R - m g) / (m + N^2 I / R^2), and the line pulls the pulleys together by m (g + a).
// Before the strands shared the drum's rim, the drum's turn parted the pulleys by its whole rim
// speed while the line grew by a share of it: a free drum let a load on two strands fall at
// 2.7 m/s^2 at 1/60 s and 2.4 at 1/240 s instead of 1.33.
TEST(Tackle, ADrumOnNStrandsTurnsNTimesTheLoadsTravelUnderEverySolver) {
  struct Case {
    double strands;
    double torque;  // in m g R
  };
  const Case cases[] = {{1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}, {3, 0.5}};
  const double R = 0.25, seconds = 0.5;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {0.1, 10.0})
        for (const Case& c : cases) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m << " kg, "
                                          << c.strands << " strands, torque " << c.torque << " m g R");
          const double I = 0.1 * m, N = c.strands, torque = c.torque * m * kG * R;
          Ky::KyUniverse* universe = KyTest::startHostUniverse(s, h, m * kG, kG);
          Ky::KyPart* drum = KyTest::addAwakeBody(universe, m, I, Vec(0, 0, 0));
          Ky::KyPart* load = KyTest::addAwakeBody(universe, m, 0.1 * m, Vec(R, 0, -5));
          const double top[3] = {0, 0, 0}, bottom[3] = {R, 0, -5}, y[3] = {0, 1, 0}, x[3] = {1, 0, 0};
          std::unique_ptr<Ky::KyHinge> hinge(new Ky::KyHinge(drum, nullptr, top, y));
          universe->addConstraint(hinge.get());
          if (torque > 0) {
            hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
            hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, -1e4, torque, 0.0);
          }
          std::unique_ptr<Ky::KyDoubleWinch> line(new Ky::KyDoubleWinch(drum, load, R, 1e-4, top, bottom, y, y, x, x));
          line->setLineCount(N);
          line->resetLineLength();
          universe->addConstraint(line.get());
          for (int i = 0, n = static_cast<int>(std::lround(seconds / h)); i < n; ++i) Ky::KyFrame::instance()->step();
          const double a = (N * torque / R - m * kG) / (m + N * N * I / (R * R));
          const double tol = s == Solver::kIterative ? 1e-4 : 1e-6;
          EXPECT_NEAR(load->getLinearVelocity().z, a * seconds, tol * kG * seconds);
          EXPECT_NEAR(-drum->getAngularVelocity().y * R, N * a * seconds, N * tol * kG * seconds);
          EXPECT_NEAR(line->getConstraintEquationForce(0), -m * (kG + a), tol * m * kG);
          universe->removeConstraint(line.get());
          universe->removeConstraint(hinge.get());
          Ky::KyFrame::release();
        }
}

// The same drum driven by its hinge's motor at w, paying out or reeling in, on past the line's
// longest or shortest length: the line stops at its limit and the load rests there on it, the
// line carrying m g, whatever the motor goes on doing to the drum; turned back, it takes the line
// off the limit. Before the line let go of the rims at a limit, the drum's turning went on
// feeding the strands: the load settled past the limit by some six steps of the rim's travel
// over the strand count (5 cm at 1/60 s on one strand, 1.2 cm at 1/240 s; 2.3 cm and 1.7 cm on
// the iterative solver).
TEST(Tackle, ADrumDrivenOnPastTheLinesLimitLeavesTheLoadAtItUnderEverySolver) {
  const double R = 0.25, L = 3.0, reach = 0.3;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : {1.0 / 60, 1.0 / 120, 1.0 / 240})
      for (double m : {0.1, 10.0})
        for (double N : {1.0, 2.0, 3.0})
          for (double w : {1.0, 4.0})
            for (double sign : {1.0, -1.0}) {
              SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m
                                              << " kg, " << N << " strands, w " << w << ", "
                                              << (sign > 0 ? "paid out" : "reeled in"));
              Ky::KyUniverse* universe = KyTest::startHostUniverse(s, h, m * kG, kG);
              Ky::KyPart* drum = KyTest::addAwakeBody(universe, m, 0.1 * m, Vec(0, 0, 0));
              Ky::KyPart* load = KyTest::addAwakeBody(universe, m, 0.1 * m, Vec(R, 0, -L));
              const double top[3] = {0, 0, 0}, bottom[3] = {R, 0, -L}, y[3] = {0, 1, 0}, x[3] = {1, 0, 0};
              std::unique_ptr<Ky::KyHinge> hinge(new Ky::KyHinge(drum, nullptr, top, y));
              universe->addConstraint(hinge.get());
              // Turning positively about y, the drum pays out.
              hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
              hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, sign * w, 3.0 * m * kG * R, 0.0);
              std::unique_ptr<Ky::KyDoubleWinch> line(
                  new Ky::KyDoubleWinch(drum, load, R, 1e-4, top, bottom, y, y, x, x));
              line->setLineCount(N);
              line->resetLineLength();
              line->setMaxLineLength((L + reach) * N);
              line->setMinLineLength((L - reach) * N);
              universe->addConstraint(line.get());
              // The line's travel to the limit, and a second at it.
              const int steps = static_cast<int>(std::lround((reach * N / (w * R) + 1.0) / h));
              for (int i = 0; i < steps; ++i) Ky::KyFrame::instance()->step();
              const double tol = s == Solver::kIterative ? 1e-3 : 1e-5;
              EXPECT_NEAR(line->updateAndGetCurrentLineLength() / N, L + sign * reach, tol);
              EXPECT_NEAR(load->getLinearVelocity().z, 0.0, 1e-4);
              EXPECT_NEAR(line->getConstraintEquationForce(0), -m * kG, tol * m * kG);
              // Turned back, the drum takes the line off its limit, the load at w R / N once the
              // motor has turned the drum round (a tenth of a second or so).
              hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, -sign * w, 3.0 * m * kG * R, 0.0);
              const double z0 = load->getPosition().z;
              for (int i = 0, n = static_cast<int>(std::lround(0.5 / h)); i < n; ++i) Ky::KyFrame::instance()->step();
              const double v = w * R / N;
              EXPECT_NEAR(load->getLinearVelocity().z, sign * v, 1e-2 * v);
              EXPECT_GT(sign * (load->getPosition().z - z0), v * 0.3);
              universe->removeConstraint(line.get());
              universe->removeConstraint(hinge.get());
              Ky::KyFrame::release();
            }
}

// The lower pulley turning instead: a pulley of radius r and inertia I = 2 m r^2 hung from a fixed
// one on N strands unwinds like a yo-yo, falling at g / (1 + N^2 I / (m r^2)) while its rim runs N
// times as fast.
TEST(Tackle, APulleyHungOnNStrandsUnwindsLikeAYoYoUnderEverySolver) {
  const double r = 0.1, seconds = 0.5;
  for (Solver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double m : {0.1, 10.0})
        for (double N : {1.0, 2.0, 3.0}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << m << " kg, "
                                          << N << " strands");
          const double I = 2.0 * m * r * r;
          Ky::KyUniverse* universe = KyTest::startHostUniverse(s, h, m * kG, kG);
          Ky::KyPart* top = KyTest::addAwakeBody(universe, m, I, Vec(0, 0, 0));
          top->setControl(Ky::KyPart::kStatic);
          Ky::KyPart* pulley = KyTest::addAwakeBody(universe, m, I, Vec(0, 0, -2));
          const double c0[3] = {0, 0, 0}, c1[3] = {0, 0, -2}, y[3] = {0, 1, 0}, x[3] = {1, 0, 0};
          std::unique_ptr<Ky::KyDoubleWinch> line(new Ky::KyDoubleWinch(top, pulley, r, r, c0, c1, y, y, x, x));
          line->setLineCount(N);
          line->resetLineLength();
          universe->addConstraint(line.get());
          for (int i = 0, n = static_cast<int>(std::lround(seconds / h)); i < n; ++i) Ky::KyFrame::instance()->step();
          const double a = kG / (1.0 + N * N * I / (m * r * r));
          const double tol = s == Solver::kIterative ? 1e-4 : 1e-6;
          EXPECT_NEAR(pulley->getLinearVelocity().z, -a * seconds, tol * kG * seconds);
          EXPECT_NEAR(std::fabs(pulley->getAngularVelocity().y) * r, N * a * seconds, N * tol * kG * seconds);
          EXPECT_NEAR(pulley->getPosition().x, 0.0, 1e-9);
          universe->removeConstraint(line.get());
          Ky::KyFrame::release();
        }
}

}  // namespace
}  // namespace tackle
