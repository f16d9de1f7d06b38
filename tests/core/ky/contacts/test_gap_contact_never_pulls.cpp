// A contact across a gap, as a host meets it through the public headers: a cube set up to 1.5 mm
// above the static ground has its contact from the first step, and that contact lets the cube
// close the gap within a step but never pulls it. Without gravity a cube hovering in the gap
// stays put, one drifting away or drifting slowly in moves as if nothing were there until it
// touches, and one falling fast lands on the ground in the step that closes the gap. Over masses
// 0.1 to 10 kg, cubes of 0.2 and 1 m, steps of 1/60 to 1/240 s, under the direct, the hybrid and
// the iterative solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace gap_contact_never_pulls {

struct Case {
  const char* solver;  // "" for the default, the direct solver
  double h;
  double mass;
  double side;
};

std::string label(const Case& c) {
  const std::string s = c.solver;
  return (s.empty() ? std::string("direct") : s) + " at 1/" + std::to_string(std::lround(1.0 / c.h)) + " s, " +
         std::to_string(c.mass) + " kg, side " + std::to_string(c.side) + " m";
}

// A cube of the case set `gap` above the static plane z = 0 moving along z at `speed`, gravity
// `g` (down); returns the cube.
Ky::KyPart* startCube(const Case& c, double gap, double speed, double g) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(c.h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  u->setGravity(0.0, 0.0, -g);
  u->setAutoSleep(false);
  if (*c.solver) u->getSolverParameters(0)->setConstraintSolverByName(c.solver);
  KyTest::addGround(u);
  auto* cube = new Ky::KyPart(c.mass);
  cube->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(c.side, c.side, c.side)));
  cube->resetInertiaAndCOMFromCollisionGeometry();
  cube->setLinearVelocityDamping(0.0);
  cube->setAngularVelocityDamping(0.0);
  cube->setPosition(0.3, 0.2, 0.5 * c.side + gap);
  cube->setLinearVelocity(Ky::KyPart::Vector3(0.0, 0.0, speed));
  u->addPart(cube);
  return cube;
}

double bottom(const Ky::KyPart* cube, const Case& c) { return cube->getPosition().z - 0.5 * c.side; }

const char* const kSolvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

template <typename F>
void forEachCase(F f) {
  for (const char* solver : kSolvers)
    for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
      for (const double mass : {0.1, 1.0, 10.0})
        for (const double side : {0.2, 1.0}) {
          const Case c{solver, h, mass, side};
          SCOPED_TRACE(label(c));
          f(c);
        }
}

// Without gravity nothing but the contact acts: every step before the cube reaches the ground it
// keeps its speed and moves by it to the bit's rounding; a pull would speed it in. Hovering (0
// m/s) it stays; drifting in (3 cm/s) it then stops on the ground, neither in it nor bouncing
// off it.
TEST(GapContactNeverPulls, ACubeInTheGapMovesAsIfNothingWereThereUntilItTouches) {
  forEachCase([](const Case& c) {
    for (const double gap : {0.0005, 0.0015}) {
      for (const double speed : {0.03, 0.0, -0.03}) {
        SCOPED_TRACE(testing::Message() << "gap " << gap << " m, speed " << speed << " m/s");
        Ky::KyPart* cube = startCube(c, gap, speed, 0.0);
        Ky::KyFrame* frame = Ky::KyFrame::instance();
        double free = gap;
        const int steps = static_cast<int>(std::lround(0.25 / c.h));
        bool touched = false;
        double offPath = 0.0, offSpeed = 0.0;  // the most, over the steps before it touches
        for (int n = 0; n < steps; ++n) {
          frame->step();
          free += speed * c.h;
          if (n == 0) {
            EXPECT_GT(cube->getContactCount(), 0u);
          }
          if (free > 1e-9) {
            offPath = std::max(offPath, std::fabs(bottom(cube, c) - free));
            offSpeed = std::max(offSpeed, std::fabs(cube->getLinearVelocity().z - speed));
          } else {
            touched = true;
          }
        }
        EXPECT_LT(offPath, 1e-9);
        EXPECT_LT(offSpeed, 1e-9);
        if (touched) {
          EXPECT_NEAR(bottom(cube, c), 0.0, 1e-4);
          // The iterative solver's sweeps leave a few um/s.
          EXPECT_NEAR(cube->getLinearVelocity().z, 0.0, 1e-5);
        }
        Ky::KyFrame::release();
      }
    }
  });
}

// Falling at 1 m/s under gravity, the cube covers the gap (0.5 or 1.5 mm) in far less than a step
// (4.2 to 16.7 mm): the contact across the gap lets it close the gap in its first step and land,
// no further in than 0.1 mm, and it then rests there.
TEST(GapContactNeverPulls, AFallingCubeClosesTheGapWithinTheStepAndLands) {
  forEachCase([](const Case& c) {
    for (const double gap : {0.0005, 0.0015}) {
      SCOPED_TRACE(testing::Message() << "gap " << gap << " m");
      Ky::KyPart* cube = startCube(c, gap, -1.0, 9.81);
      Ky::KyFrame* frame = Ky::KyFrame::instance();
      frame->step();
      EXPECT_GT(bottom(cube, c), -1e-4);
      EXPECT_LT(bottom(cube, c), 1e-4);
      double lowest = bottom(cube, c), highest = lowest;
      for (int n = 0; n < static_cast<int>(std::lround(0.5 / c.h)); ++n) {
        frame->step();
        lowest = std::min(lowest, bottom(cube, c));
        highest = std::max(highest, bottom(cube, c));
      }
      EXPECT_GT(lowest, -1e-4);
      EXPECT_LT(highest, 1e-4);
      Ky::KyFrame::release();
    }
  });
}

}  // namespace gap_contact_never_pulls
