// A host's force acts over the whole step also when the frame cuts the step into sub-steps for
// continuous collision detection: a ball shot at a wall makes the frame cut its steps, and a box
// the host pushes elsewhere gains F h / m per step all the same. Through the public headers,
// under every solver.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace force_over_sub_steps {

using Vec = Ky::KyPart::Vector3;

// Counts the collision passes of the universe.
struct Passes : Ky::KyDynamicsExtension {
  void preCollision() override { ++count; }
  int count = 0;
};

TEST(HostForceOverSubSteps, AHostsForceActsOverEverySubStepOfAStep) {
  for (const char* solver : {"std_constraint_solver", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"}) {
    for (const double h : {1.0 / 60, 1.0 / 120}) {
      for (const double m : {0.1, 10.0}) {
        SCOPED_TRACE(std::string(solver) + ", step 1/" + std::to_string(std::lround(1.0 / h)) + ", m " +
                     std::to_string(m));
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        Ky::KyFrame* frame = Ky::KyFrame::instance();
        frame->setContinuousCollisionDetection(true);
        u->setGravity(0.0, 0.0, 0.0);
        u->getSolverParameters(0)->setConstraintSolverByName(solver);
        auto* wall = new Ky::KyPart(1.0);
        wall->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.2, 4, 4)));
        wall->setControl(Ky::KyPart::kStatic);
        wall->setPosition(5, 0, 0);
        u->addPart(wall);
        auto* ball = new Ky::KyPart(1.0);
        auto* shell = new Ky::KyCollisionGeometry(new Ky::KySphere(0.05));
        shell->enableFastMoving(true);
        ball->addCollisionGeometry(shell);
        u->addPart(ball);
        ball->setLinearVelocity(Vec(150, 0, 0));
        auto* pushed = new Ky::KyPart(m);
        pushed->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
        pushed->setPosition(0, 10, 0);
        pushed->setLinearVelocityDamping(0.0);
        u->addPart(pushed);
        Passes passes;
        u->addExtension(&passes);

        int cut = 0;
        double v = 0.0;
        for (int i = 0; i < 6; ++i) {
          const int before = passes.count;
          pushed->addForce(Vec(0, 0, 10.0 * m));
          frame->step();
          if (passes.count - before > 1) ++cut;
          v += 10.0 * h;
          EXPECT_NEAR(pushed->getLinearVelocity().z, v, 1e-9) << "step " << i;
          EXPECT_EQ(frame->getTimeStep(), h);
        }
        EXPECT_GE(cut, 1) << "the ball's impact cut a step";
        EXPECT_LT(ball->getPosition().x, 5.0) << "it did not pass the wall";
        u->removeExtension(&passes);
        Ky::KyFrame::release();
      }
    }
  }
}

}  // namespace force_over_sub_steps
