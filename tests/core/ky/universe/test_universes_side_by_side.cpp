// Two universes a host runs in one process: both in the frame, or one in the frame at 1/60 s and
// one stepped by the host through its phases at 1/240 s, with their own gravity, solver and
// content. Each falls as its own step's closed form says, rests on its own ground under its own
// weight, and hears only its own contacts; through the public headers, under every solver.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace side_by_side {

using Vec = Ky::KyPart::Vector3;

enum class Solver { kDirect, kHybrid, kIterative };
const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative};
const char* name(Solver s) {
  const char* names[] = {"direct", "hybrid", "iterative"};
  return names[static_cast<int>(s)];
}

void useSolver(Ky::KyUniverse* u, Solver s) {
  Ky::KySolverParameters* p = u->getSolverParameters(0);
  if (s == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (s == Solver::kIterative) p->setConstraintSolverByName("itr_constraint_solver");
}

Ky::KyMaterial* dead() {
  auto* mat = new Ky::KyMaterial();
  mat->setName("dead");
  mat->setRestitution(0.0);
  return mat;
}

// A ground, a cube of m resting on it and a ball of m falling from 10 m, off to the side.
struct World {
  Ky::KyUniverse* u;
  double g;
  Ky::KyPart* ground;
  Ky::KyPart* cube;
  Ky::KyPart* ball;
  // The ball's fall as the integrator takes it: v += g h, then z += v h.
  double v = 0.0, z = 10.0;

  World(Ky::KyUniverse* universe, double gravity, Solver s, double m) : u(universe), g(gravity) {
    u->setGravity(0.0, 0.0, -g);
    useSolver(u, s);
    ground = KyTest::addGround(u, dead());
    cube = body(m, new Ky::KyBox(0.5, 0.5, 0.5), Vec(0, 0, 0.25));
    ball = body(m, new Ky::KySphere(0.25), Vec(5, 0, 10.0));
  }
  Ky::KyPart* body(double m, Ky::KyGeometry* shape, const Vec& at) {
    auto* p = new Ky::KyPart(m);
    p->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, dead()));
    p->setMassPropertiesFromGeometry(*p->getCollisionGeometries().begin());
    p->setMass(m);
    p->setLinearVelocityDamping(0.0);
    p->setAngularVelocityDamping(0.0);
    p->setPosition(at.x, at.y, at.z);
    u->addPart(p);
    return p;
  }
  void expect(double h) {
    v -= g * h;
    z += v * h;
  }
  double cubeSupport() const {
    double sum = 0.0;
    for (auto c = u->dynamicsContactBegin(); c != u->dynamicsContactEnd(); ++c) {
      Ky::KyPart *a, *b;
      c->getPartPair(a, b);
      if ((a == cube && b == ground) || (b == cube && a == ground)) {
        double x, y, fz;
        c->getForce(a == cube ? 0 : 1, x, y, fz);
        sum += fz;
      }
    }
    return sum;
  }
};

// A host's own step of a universe outside the frame, through the stepper's phases.
void stepByHand(Ky::KyUniverse* u, double h) {
  u->preUpdate();
  u->detectCollisions(h);
  u->advanceKinematics(h);
  u->solveDynamics(h);
  u->advanceDynamics(h);
  u->postUpdate();
}

// Counts the begins of every rigid pair it hears and whether a pair of another universe came.
struct Begins : Ky::KyUniverse::IntersectSubscriber {
  explicit Begins(Ky::KyUniverse* own) : own(own) {}
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult* r,
                       Ky::KyDynamicsResponseInput*) override {
    Ky::KyPart *a = nullptr, *b = nullptr;
    r->getPartPair(&a, &b);
    ++count;
    if ((a && a->getUniverse() != own) || (b && b->getUniverse() != own)) ++foreign;
  }
  Ky::KyUniverse* own;
  int count = 0, foreign = 0;
};

// Both universes in the frame: earth and moon gravity, 1/60 s, then 1/240 s from the middle of
// the fall on. Each ball keeps its own fall exactly, each cube rests under its own weight.
TEST(UniversesSideBySide, TwoUniversesInTheFrameFallByTheirOwnGravityAsTheStepChanges) {
  for (const Solver s : kSolvers) {
    for (const double m : {0.1, 1.0, 10.0}) {
      SCOPED_TRACE(std::string(name(s)) + ", m " + std::to_string(m));
      Ky::KyUniverse* earthU = KyTest::startFrameWithUniverse(1.0 / 60);
      Ky::KyFrame* frame = Ky::KyFrame::instance();
      auto* moonU = new Ky::KyUniverse();
      frame->addUniverse(moonU);
      World earth(earthU, 9.81, s, m), moon(moonU, 1.62, s, m);
      Begins earthHears(earthU), moonHears(moonU);
      earthU->addIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &earthHears, 0);
      moonU->addIntersectSubscriber(0, 0, Ky::kIntersectEventBegin, &moonHears, 0);
      for (int i = 0; i < 36; ++i) {
        frame->step();
        earth.expect(1.0 / 60);
        moon.expect(1.0 / 60);
      }
      frame->setTimeStep(1.0 / 240);
      for (int i = 0; i < 60; ++i) {
        frame->step();
        earth.expect(1.0 / 240);
        moon.expect(1.0 / 240);
      }
      for (World* w : {&earth, &moon}) {
        EXPECT_NEAR(w->ball->getLinearVelocity().z, w->v, 1e-9);
        EXPECT_NEAR(w->ball->getPosition().z, w->z, 1e-9);
        EXPECT_NEAR(w->v, -w->g * (0.6 + 0.25), 1e-9);
        EXPECT_NEAR(w->cube->getPosition().z, 0.25, 1e-3);
        EXPECT_NEAR(w->cubeSupport() / (m * w->g), 1.0, s == Solver::kIterative ? 1e-3 : 1e-5);
      }
      // Each hears its cube land on its own ground, nothing of the other.
      EXPECT_EQ(earthHears.foreign + moonHears.foreign, 0);
      EXPECT_GE(earthHears.count, 1);
      EXPECT_GE(moonHears.count, 1);
      Ky::KyFrame::release();
    }
  }
}

// The moon universe is outside the frame and stepped by the host four times per frame step, at
// 1/240 s, while the frame steps the earth universe at 1/60 s: each falls by its own step.
// Taking the moon out of the frame mid-run leaves the earth stepping alone.
TEST(UniversesSideBySide, AUniverseSteppedByTheHostAtItsOwnStepBesideTheFramesOne) {
  for (const Solver s : kSolvers) {
    for (const double m : {0.1, 1.0, 10.0}) {
      SCOPED_TRACE(std::string(name(s)) + ", m " + std::to_string(m));
      Ky::KyUniverse* earthU = KyTest::startFrameWithUniverse(1.0 / 60);
      Ky::KyFrame* frame = Ky::KyFrame::instance();
      auto* moonU = new Ky::KyUniverse();
      frame->addUniverse(moonU);
      World earth(earthU, 9.81, s, m), moon(moonU, 1.62, s, m);
      ASSERT_TRUE(frame->removeUniverse(moonU));
      for (int i = 0; i < 48; ++i) {
        frame->step();
        earth.expect(1.0 / 60);
        for (int k = 0; k < 4; ++k) {
          stepByHand(moonU, 1.0 / 240);
          moon.expect(1.0 / 240);
        }
      }
      for (World* w : {&earth, &moon}) {
        EXPECT_NEAR(w->ball->getLinearVelocity().z, w->v, 1e-9);
        EXPECT_NEAR(w->ball->getPosition().z, w->z, 1e-9);
        EXPECT_NEAR(w->cube->getPosition().z, 0.25, 1e-3);
        EXPECT_NEAR(w->cubeSupport() / (m * w->g), 1.0, s == Solver::kIterative ? 1e-3 : 1e-5);
      }
      // The same time has passed in both; the finer step falls a little less far.
      EXPECT_NEAR(earth.v, -9.81 * 0.8, 1e-9);
      EXPECT_NEAR(moon.v, -1.62 * 0.8, 1e-9);
      delete moonU;
      for (int i = 0; i < 12; ++i) {
        frame->step();
        earth.expect(1.0 / 60);
      }
      EXPECT_NEAR(earth.ball->getPosition().z, earth.z, 1e-9);
      Ky::KyFrame::release();
    }
  }
}

}  // namespace side_by_side
