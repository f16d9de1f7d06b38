// Walls of boxes struck by a ball on a line, as a host builds them through the public headers,
// over box masses and sizes, wall sizes, ball masses, points and angles of impact, steps, solvers
// and friction: within seconds of the hit every box lies on the ground within the contact
// tolerance and is asleep, none has flown off, and at rest (sleep off) a step's solve costs few
// passes. The whole grid is a probe run by hand (the disabled Probe, KY_WALL_GRID=k/n runs every
// n-th member from k, KY_WALL_WARM=1 starts each step from the last forces); the enabled cases
// run a few of its members.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "Ky/universe/KySolverParameters.h"
#include "KyFrameFixture.h"
#include "../fixtures/resting_checks.h"

namespace struck_wall_grid {

struct Member {
  int columns;
  int rows;
  double boxMass;     // kg
  double side;        // m
  double ballRatio;   // the ball's mass over the wall's
  double hitHeight;   // the ball's centre at impact, a fraction of the wall's height
  double angle;       // degrees of the swing's plane from the wall's normal
  double h;           // s
  bool hybrid;        // else the default (direct) solver
  bool friction;
  bool warm = false;  // each step starts from the last step's forces
};

void PrintTo(const Member& m, std::ostream* out) {
  *out << m.columns << "x" << m.rows << " of " << m.boxMass << " kg " << m.side << " m, ball x" << m.ballRatio
       << " at " << m.hitHeight << " " << m.angle << " deg, h 1/" << std::lround(1.0 / m.h)
       << (m.hybrid ? " hybrid" : " direct") << (m.friction ? " friction" : " frictionless")
       << (m.warm ? " warm" : "");
}

std::string describe(const Member& m) {
  std::ostringstream s;
  PrintTo(m, &s);
  return s.str();
}

constexpr double kLine = 10.0;
constexpr double kPi = 3.14159265358979323846;
// The ball is let go 60 degrees out: it meets the wall at about 10 m/s, about 1.7 s in, and is
// taken away (a host reeling it in) at kBallGoes.
constexpr double kBallGoes = 2.5;

struct Scene {
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* ball = nullptr;
  Ky::KyConstraint* line = nullptr;
  std::vector<Ky::KyPart*> boxes;
};

Scene build(const Member& m, bool autoSleep) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Scene s;
  s.universe = KyTest::startFrameWithUniverse(m.h);
  s.universe->setGravity(0.0, 0.0, -9.81);
  s.universe->setAutoSleep(autoSleep);
  if (m.hybrid) s.universe->getSolverParameters(0)->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (m.warm) s.universe->getSolverParameters(0)->enableWarmStarting(true);
  Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
  material->setName("wall");
  material->setRestitution(0.0);
  if (m.friction) {
    material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
  }
  KyTest::addGround(s.universe, material.get());

  const double radius = 0.8 * m.side;
  const double wallMass = m.columns * m.rows * m.boxMass;
  const double ballMass = m.ballRatio * wallMass;
  // The bottom of the swing: the ball's centre just clear of the wall's face.
  const double a = m.angle * kPi / 180.0;
  const double bottom[3] = {-radius - 0.05, 0.1 * m.side,
                            std::max(radius + 0.02, m.hitHeight * m.rows * m.side)};
  const double pivot[3] = {bottom[0], bottom[1], bottom[2] + kLine};
  const double out = 60.0 * kPi / 180.0;
  s.ball = new Ky::KyPart(ballMass);
  s.ball->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(radius), material.get()));
  s.ball->resetInertiaAndCOMFromCollisionGeometry();
  s.ball->setMass(ballMass);
  s.ball->setPosition(pivot[0] - kLine * std::sin(out) * std::cos(a), pivot[1] - kLine * std::sin(out) * std::sin(a),
                      pivot[2] - kLine * std::cos(out));
  s.universe->addPart(s.ball);
  s.line = new Ky::KyBallAndSocket(s.ball, nullptr, pivot, nullptr);
  s.universe->addConstraint(s.line);

  // Columns 1 mm apart; rows rest exactly on each other.
  for (int r = 0; r < m.rows; ++r) {
    for (int c = 0; c < m.columns; ++c) {
      auto* box = new Ky::KyPart(m.boxMass);
      box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(m.side, m.side, m.side), material.get()));
      box->resetInertiaAndCOMFromCollisionGeometry();
      box->setMass(m.boxMass);
      box->setPosition(0.5 * m.side, (c - 0.5 * (m.columns - 1)) * (m.side + 0.001), 0.5 * m.side + m.side * r);
      s.universe->addPart(box);
      s.boxes.push_back(box);
    }
  }
  return s;
}

void step(Scene& s, const Member& m, int i) {
  if (i == static_cast<int>(std::lround(kBallGoes / m.h)) && s.ball) {
    s.universe->removeConstraint(s.line);
    delete s.line;
    s.line = nullptr;
    delete s.universe->removePart(s.ball);
    s.ball = nullptr;
  }
  Ky::KyFrame::instance()->step();
}

struct Outcome {
  int awake = 0;              // at the end, sleep on
  int moving = 0;             // boxes over the sleep speeds at the end, sleep on
  double asleepAt = -1.0;     // s, when the last box fell asleep (sleep on); -1 never
  double deepest = 0.0;       // m, at the end, the deeper of the two runs
  double deepestAtRest = 0.0;  // m, of the boxes under the sleep speeds at the end
  double farthest = 0.0;      // m from the wall's foot, at the end
  double fastest = 0.0;       // m/s over the last second, sleep off
  int passes50 = 0, passes90 = 0, passesMost = 0;  // over the last second, sleep off
};

// Under the default sleep speeds (2 cm/s, 1 mrad/s); a sleeping box reads 0.
bool atRest(const Ky::KyPart* box) {
  const double* v = box->getLinearVelocityPtr();
  const double* w = box->getAngularVelocityPtr();
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) < 0.02 &&
         std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) < 1e-3;
}

Outcome measure(const Member& m, double seconds) {
  Outcome o;
  const int steps = static_cast<int>(std::lround(seconds / m.h));
  {
    Scene s = build(m, true);
    for (int i = 0; i < steps; ++i) {
      step(s, m, i);
      bool all = true;
      for (const Ky::KyPart* box : s.boxes) all = all && !box->isDynamicsAwake();
      if (!all) o.asleepAt = -1.0;
      else if (o.asleepAt < 0.0) o.asleepAt = (i + 1) * m.h;
    }
    for (const Ky::KyPart* box : s.boxes) {
      double p[3];
      box->getPosition(p);
      o.awake += box->isDynamicsAwake();
      o.deepest = std::max(o.deepest, KyTest::sunkBelowGround(box, m.side));
      if (atRest(box)) {
        o.deepestAtRest = std::max(o.deepestAtRest, KyTest::sunkBelowGround(box, m.side));
      } else {
        ++o.moving;
      }
      o.farthest = std::max(o.farthest, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
    }
    Ky::KyFrame::release();
  }
  {
    Scene s = build(m, false);
    const int watch = static_cast<int>(std::lround(1.0 / m.h));
    std::vector<int> passes;
    for (int i = 0; i < steps; ++i) {
      step(s, m, i);
      if (i < steps - watch) continue;
      passes.push_back(KyTest::mostPassesOfTheStep(s.universe));
      for (const Ky::KyPart* box : s.boxes) {
        const double* v = box->getLinearVelocityPtr();
        o.fastest = std::max(o.fastest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
      }
    }
    for (const Ky::KyPart* box : s.boxes) {
      o.deepest = std::max(o.deepest, KyTest::sunkBelowGround(box, m.side));
      if (atRest(box)) o.deepestAtRest = std::max(o.deepestAtRest, KyTest::sunkBelowGround(box, m.side));
    }
    std::sort(passes.begin(), passes.end());
    o.passes50 = passes[passes.size() / 2];
    o.passes90 = passes[passes.size() * 9 / 10];
    o.passesMost = passes.back();
    Ky::KyFrame::release();
  }
  return o;
}

// The laws every member keeps 15 s after it was let go (13 s after the hit). Without friction
// (and without damping) what the impact set moving slides or spins on for ever, and keeps awake
// what it touches: there the boxes at rest must lie within the ground's tolerance, all must sleep
// once none moves, and none may leave at half as fast again as the ball came.
constexpr double kSeconds = 15.0;
constexpr double kFarthest = 200.0;
constexpr int kRestingPasses90 = 8;
constexpr double kImpactSpeed = 9.9;  // m/s: a 10 m line let go 60 degrees out

void expectRestAndSleep(const Member& m, const Outcome& o) {
  const double tolerance = Ky::KyUniverse::getDefaultContactTolerance();
  EXPECT_LE(o.deepestAtRest, tolerance) << describe(m);
  if (!m.friction) {
    if (o.moving == 0) {
      EXPECT_EQ(o.awake, 0) << describe(m);
    }
    EXPECT_LT(o.fastest, 1.5 * kImpactSpeed) << describe(m);
    return;
  }
  EXPECT_EQ(o.awake, 0) << describe(m);
  EXPECT_LT(o.farthest, kFarthest) << describe(m);
  EXPECT_LT(o.fastest, 1e-3) << describe(m) << ": the debris lies still";
  // The hybrid solver's passes are sweeps of its iterative part: no figure of the direct solve.
  if (!m.hybrid) {
    EXPECT_LE(o.passes90, kRestingPasses90) << describe(m) << ": 90th percentile of passes at rest";
  }
}

// Every member of the grid, in a fixed order; the probe's shards take every n-th.
std::vector<Member> grid() {
  std::vector<Member> out;
  const int walls[][2] = {{4, 3}, {6, 4}, {8, 5}};
  const double ratios[] = {0.1, 1.0, 10.0};
  const double heights[] = {0.25, 0.6, 0.9};
  const double angles[] = {0.0, 20.0, 40.0};
  const double masses[] = {1.0, 10.0, 100.0, 1000.0};
  const double sides[] = {0.25, 0.5, 1.0};
  // Wall, ball, point and angle drawn for each member from a fixed sequence.
  std::minstd_rand draw(7);
  const auto any = [&draw]() { return static_cast<int>(draw() % 3); };
  for (bool hybrid : {false, true})
    for (bool friction : {true, false})
      for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
        for (double mass : masses)
          for (double side : sides) {
            const int* wall = walls[any()];
            const double ratio = ratios[any()], height = heights[any()], angle = angles[any()];
            out.push_back(Member{wall[0], wall[1], mass, side, ratio, height, angle, h, hybrid, friction});
          }
  return out;
}

// Members of the grid on each solver and step, with friction and without.
TEST(StruckWallGrid, MembersOfEachSolverAndStepRestAndSleep) {
  const Member members[] = {
      {6, 4, 1000.0, 0.5, 1.0, 0.25, 20.0, 1.0 / 120.0, false, true},
      {4, 3, 1000.0, 0.5, 1.0, 0.25, 20.0, 1.0 / 240.0, false, true},
      {4, 3, 1.0, 0.25, 10.0, 0.9, 0.0, 1.0 / 120.0, true, true},
      {4, 3, 10.0, 0.5, 0.1, 0.6, 40.0, 1.0 / 60.0, false, false},
  };
  for (const Member& m : members) expectRestAndSleep(m, measure(m, kSeconds));
}

// The hybrid solver's sweeps of a pile's friction, started cold each step, run out before they
// settle a knocked-down wall of light boxes at a short step: 35 of its 40 boxes stay awake,
// jittering at up to 5 cm/s. Started from the last step's forces they settle and sleep (by 3.7 s).
TEST(StruckWallGrid, AHybridWallStartedFromTheLastForcesRestsAndSleeps) {
  Member m{8, 5, 10.0, 0.5, 0.1, 0.25, 20.0, 1.0 / 240.0, true, true};
  m.warm = true;
  Scene s = build(m, true);
  const int steps = static_cast<int>(std::lround(6.0 / m.h));
  for (int i = 0; i < steps; ++i) step(s, m, i);
  int awake = 0;
  double deepest = 0.0;
  for (const Ky::KyPart* box : s.boxes) {
    awake += box->isDynamicsAwake();
    deepest = std::max(deepest, KyTest::sunkBelowGround(box, m.side));
  }
  EXPECT_EQ(awake, 0);
  EXPECT_LE(deepest, Ky::KyUniverse::getDefaultContactTolerance());
  Ky::KyFrame::release();
}

TEST(StruckWallGrid, DISABLED_Probe) {
  int first = 0, every = 1;
  if (const char* shard = std::getenv("KY_WALL_GRID")) std::sscanf(shard, "%d/%d", &first, &every);
  const std::vector<Member> members = grid();
  const bool warm = std::getenv("KY_WALL_WARM") != nullptr;
  for (size_t i = static_cast<size_t>(first); i < members.size(); i += static_cast<size_t>(every)) {
    Member m = members[i];
    m.warm = warm;
    const Outcome o = measure(m, kSeconds);
    std::printf("%3zu %-70s awake %2d (moving %2d) asleepAt %6.2f deepest %.2e (at rest %.2e) farthest %7.2f "
                "fastest %.1e passes %d/%d/%d\n",
                i, describe(m).c_str(), o.awake, o.moving, o.asleepAt, o.deepest, o.deepestAtRest, o.farthest,
                o.fastest, o.passes50, o.passes90, o.passesMost);
    std::fflush(stdout);
    expectRestAndSleep(m, o);
  }
}

}  // namespace struck_wall_grid
