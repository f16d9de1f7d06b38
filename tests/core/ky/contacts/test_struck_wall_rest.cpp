// A wall of boxes struck by a heavy ball on a line, as a host builds it through the public
// headers on the default solver: once the ball is taken away the debris must come to rest on the
// ground within the ground's contact tolerance and fall asleep, and while it lies still (sleep
// off) each step's solve must cost a few passes, the same as any resting pile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "../fixtures/resting_checks.h"

namespace struck_wall_rest {

struct WallScene {
  int columns = 4;
  int rows = 3;
  double boxMass = 100.0;  // kg, 50 cm cubes
  double ballMass = 1000.0;
  double h = 1.0 / 60.0;
};

void PrintTo(const WallScene& s, std::ostream* out) {
  *out << s.columns << "x" << s.rows << " boxes of " << s.boxMass << " kg, ball " << s.ballMass << " kg, h 1/"
       << 1.0 / s.h;
}

constexpr double kSide = 0.5;
constexpr double kRadius = 0.4;
constexpr double kLine = 10.0;

struct World {
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* ball = nullptr;
  Ky::KyConstraint* line = nullptr;
  std::vector<Ky::KyPart*> boxes;
};

// The ball hangs on a 10 m line from a pivot above the wall's face and is let go 60 degrees out:
// at the bottom of its swing it meets the wall at about 10 m/s.
World build(const WallScene& s, bool autoSleep) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyFrame::release();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(s.h);
  World w;
  w.universe = new Ky::KyUniverse();
  frame->addUniverse(w.universe);
  w.universe->setGravity(0.0, 0.0, -9.81);
  w.universe->setAutoSleep(autoSleep);
  Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
  material->setName("wall");
  material->setRestitution(0.0);
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
  KyTest::addGround(w.universe, material.get());

  const double pivot[3] = {-kRadius - 0.05, 0.0, 0.75 + kLine};
  const double angle = 60.0 * 3.14159265358979323846 / 180.0;
  w.ball = new Ky::KyPart(s.ballMass);
  w.ball->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(kRadius), material.get()));
  w.ball->resetInertiaAndCOMFromCollisionGeometry();
  w.ball->setMass(s.ballMass);
  w.ball->setPosition(pivot[0] - kLine * std::sin(angle), 0.0, pivot[2] - kLine * std::cos(angle));
  w.universe->addPart(w.ball);
  w.line = new Ky::KyBallAndSocket(w.ball, nullptr, pivot, nullptr);
  w.universe->addConstraint(w.line);

  // Columns 1 mm apart; rows rest exactly on each other.
  for (int r = 0; r < s.rows; ++r) {
    for (int c = 0; c < s.columns; ++c) {
      auto* box = new Ky::KyPart(s.boxMass);
      box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(kSide, kSide, kSide), material.get()));
      box->resetInertiaAndCOMFromCollisionGeometry();
      box->setMass(s.boxMass);
      box->setPosition(0.5 * kSide, (c - 0.5 * (s.columns - 1)) * (kSide + 0.001), 0.5 * kSide + kSide * r);
      w.universe->addPart(box);
      w.boxes.push_back(box);
    }
  }
  return w;
}

// Steps until `seconds` of simulated time; the line and the ball go once the ball has gone
// through the wall (a host reeling its wrecking ball in), so that only the debris is left.
void run(World& w, const WallScene& s, double seconds, double ballGoesAt) {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(seconds / s.h));
  const int ballSteps = static_cast<int>(std::lround(ballGoesAt / s.h));
  for (int i = 0; i < steps; ++i) {
    if (i == ballSteps && w.ball) {
      w.universe->removeConstraint(w.line);
      delete w.line;
      w.line = nullptr;
      delete w.universe->removePart(w.ball);  // a part that leaves is the host's again
      w.ball = nullptr;
    }
    frame->step();
  }
}

// The bench's wall and smaller ones beside it: lighter boxes, a shorter step, fewer rows.
class StruckWallRest : public testing::TestWithParam<WallScene> {};

INSTANTIATE_TEST_SUITE_P(Walls, StruckWallRest,
                         testing::Values(WallScene{8, 5, 100.0, 1000.0, 1.0 / 60.0},
                                         WallScene{8, 4, 100.0, 1000.0, 1.0 / 60.0},
                                         WallScene{8, 5, 10.0, 1000.0, 1.0 / 60.0},
                                         WallScene{8, 5, 20.0, 1000.0, 1.0 / 120.0}));

TEST_P(StruckWallRest, TheDebrisComesToRestOnTheGroundAndFallsAsleep) {
  const WallScene& s = GetParam();
  const double tolerance = Ky::KyUniverse::getDefaultContactTolerance();
  World w = build(s, true);
  run(w, s, 10.0, 2.5);
  int moved = 0, awake = 0;
  double deepest = 0.0;
  for (const Ky::KyPart* box : w.boxes) {
    double p[3];
    box->getPosition(p);
    moved += p[0] > kSide;
    awake += box->isDynamicsAwake();
    deepest = std::max(deepest, KyTest::sunkBelowGround(box, kSide));
  }
  EXPECT_GE(moved, 2) << "the ball knocks boxes out of the wall";
  EXPECT_EQ(awake, 0);
  EXPECT_LE(deepest, tolerance);
  Ky::KyFrame::release();
}

// Resting contacts still form and go at the edge of the threshold, and boxes touching by a hair
// still open and close their gaps: each used to send the solve of the whole pile into a hundred
// passes and more.
TEST_P(StruckWallRest, TheDebrisAtRestTakesFewPassesAStep) {
  const WallScene& s = GetParam();
  World w = build(s, false);
  run(w, s, 6.5, 2.5);
  std::vector<int> passes;
  double fastest = 0.0;
  for (int i = 0; i < static_cast<int>(std::lround(1.0 / s.h)); ++i) {
    Ky::KyFrame::instance()->step();
    passes.push_back(KyTest::mostPassesOfTheStep(w.universe));
    for (const Ky::KyPart* box : w.boxes) {
      const double* v = box->getLinearVelocityPtr();
      fastest = std::max(fastest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    }
  }
  EXPECT_LT(fastest, 1e-3) << "the debris lies still";
  std::sort(passes.begin(), passes.end());
  EXPECT_LE(passes[passes.size() / 2], 4) << "median";
  EXPECT_LE(passes[passes.size() * 9 / 10], 6) << "90th percentile";
  Ky::KyFrame::release();
}

// The bench's wall of 60 boxes with the ball left hanging on its line: once the debris and the
// ball have settled, a solve that binds many rows at once must not keep moving them between
// steps. Before that the ball swings back through the debris, how often and when as chaotic as
// any pile's fall.
TEST(StruckWallRestBesideTheBall, TheSettledDebrisTakesFewPassesAStep) {
  const WallScene s{10, 6, 100.0, 1000.0, 1.0 / 60.0};
  World w = build(s, false);
  run(w, s, 20.0, 1e9);
  std::vector<int> passes;
  double fastest = 0.0;
  for (int i = 0; i < static_cast<int>(std::lround(2.0 / s.h)); ++i) {
    Ky::KyFrame::instance()->step();
    passes.push_back(KyTest::mostPassesOfTheStep(w.universe));
    for (const Ky::KyPart* box : w.boxes) {
      const double* v = box->getLinearVelocityPtr();
      fastest = std::max(fastest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    }
  }
  EXPECT_LT(fastest, 1e-3) << "the debris lies still";
  std::sort(passes.begin(), passes.end());
  // About 20 a step; a descent binding every row met along its path took 60 and more.
  EXPECT_LE(passes[passes.size() / 2], 30) << "median; 90th percentile " << passes[passes.size() * 9 / 10];
  Ky::KyFrame::release();
}

}  // namespace struck_wall_rest
