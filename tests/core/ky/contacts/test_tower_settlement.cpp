// A tower of cubes built touching, on the default material: each contact point yields by the
// solver group's compliance times its load and no further, so the tower settles within the first
// second by the closed form (within 0.5 %) and then stays where it settled (within 1e-4 of its
// settlement over the next 4 s). Over sizes, masses 0.1 to 10 times,
// steps of 1/60 and 1/240 s, the direct and the hybrid solver.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace tower_settlement {

constexpr double kG = 9.81;

struct Case {
  const char* solver;  // empty: the default direct solver
  double h;
  int count;
  double side;
  double mass;
};

struct Reading {
  double compliance = 0.0;        // the solver group's, m/N
  std::vector<double> sinkAt1s;   // each cube's drop below where it was built, bottom first
  std::vector<double> sinkAtEnd;  // the same after 5 s
  double sway = 0.0;              // the largest horizontal offset of a cube's centre
};

Reading stand(const Case& c) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.h);
  universe->setEarthGravity();
  universe->setAutoSleep(false);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (*c.solver) p->setConstraintSolverByName(c.solver);
  Reading r;
  r.compliance = p->getConstraintLinearCompliance();
  KyTest::addGround(universe);
  std::vector<Ky::KyPart*> cubes;
  for (int i = 0; i < c.count; ++i) {
    auto* cube = new Ky::KyPart(c.mass);
    cube->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(c.side, c.side, c.side)));
    cube->resetInertiaAndCOMFromCollisionGeometry();
    cube->setPosition(0.0, 0.0, c.side * (0.5 + i));
    universe->addPart(cube);
    cubes.push_back(cube);
  }
  const auto read = [&](std::vector<double>& sinks) {
    sinks.clear();
    for (int i = 0; i < c.count; ++i) {
      double q[3];
      cubes[static_cast<size_t>(i)]->getPosition(q);
      sinks.push_back(c.side * (0.5 + i) - q[2]);
      r.sway = std::max(r.sway, std::hypot(q[0], q[1]));
    }
  };
  const int perSecond = static_cast<int>(std::lround(1.0 / c.h));
  for (int n = 0; n < 5 * perSecond; ++n) {
    Ky::KyFrame::instance()->step();
    if (n + 1 == perSecond) read(r.sinkAt1s);
  }
  read(r.sinkAtEnd);
  Ky::KyFrame::release();
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  return r;
}

TEST(TowerSettlement, EachContactYieldsByItsLoadAndTheTowerThenStays) {
  const char* const hybrid = "HybridDirectIterativeConstraintSolver";
  for (const char* solver : {"", hybrid})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (const Case& shape : {Case{"", 0.0, 10, 1.0, 1000.0}, Case{"", 0.0, 5, 0.4, 0.0}})
        for (double scale : {0.1, 1.0, 10.0}) {
          Case c = shape;
          c.solver = solver;
          c.h = h;
          c.mass = (shape.mass > 0.0 ? shape.mass : 50.0) * scale;
          SCOPED_TRACE(std::string(*solver ? solver : "direct") + " h=1/" + std::to_string(std::lround(1.0 / h)) +
                       " cubes=" + std::to_string(c.count) + " mass=" + std::to_string(c.mass));
          const Reading r = stand(c);
          ASSERT_GT(r.compliance, 0.0);
          // A face rests on its four corners: cube k's contact below carries the weight of the
          // cubes from k up, a quarter on each corner.
          double sink = 0.0;
          for (int k = 0; k < c.count; ++k) {
            sink += (c.count - k) * c.mass * kG * r.compliance / 4.0;
            EXPECT_NEAR(r.sinkAt1s[static_cast<size_t>(k)], sink, 0.005 * sink) << "cube " << k;
            EXPECT_NEAR(r.sinkAtEnd[static_cast<size_t>(k)], r.sinkAt1s[static_cast<size_t>(k)], 1e-4 * sink)
                << "cube " << k;
          }
          EXPECT_LT(r.sway, 1e-9);
        }
}

}  // namespace tower_settlement
