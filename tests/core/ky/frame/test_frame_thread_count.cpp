// The host changes the frame's thread count between steps: the pool is replaced under universes
// that hold it, and the steps go on with the same bits as on one thread all along. Two universes,
// each with stacks of boxes and a loose pile, through the public headers, under every solver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Ky/Ky.h"

namespace frame_thread_count {

const char* const kThreadCountSolvers[] = {"std_constraint_solver", "HybridDirectIterativeConstraintSolver",
                                           "itr_constraint_solver"};

void addThreadCountScene(Ky::KyUniverse* u, std::vector<Ky::KyPart*>& parts) {
  auto* ground = new Ky::KyPart(1.0);
  ground->setControl(Ky::KyPart::kStatic);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
  u->addPart(ground);
  const auto add = [&](double x, double y, double z) {
    auto* part = new Ky::KyPart(1.0);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
    part->setPosition(x, y, z);
    u->addPart(part);
    parts.push_back(part);
  };
  // Stacks apart (a partition each), a little off plumb so that they sway.
  for (int i = 0; i < 16; ++i)
    for (int level = 0; level < 4; ++level) add(3.0 * (i % 4) + 0.05 * level, 3.0 * (i / 4), 0.3 + 0.55 * level);
  // A pile: one partition of many contacts.
  for (int i = 0; i < 12; ++i) add(20.0 + 0.6 * (i % 4), 0.6 * (i / 4), 0.25);
  for (int i = 0; i < 6; ++i) add(20.3 + 0.6 * (i % 3), 0.3 + 0.6 * (i / 3), 0.76);
}

// Every bit of every box's pose and velocity after 15 steps on each thread count in turn.
std::vector<double> threadCountTrajectory(const char* solver, const std::vector<int>& threadCounts) {
  Ky::KyFrame::release();
  Ky::KyFrameStepperOption::instance()->resetStepperMode();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60);
  std::vector<Ky::KyPart*> parts;
  for (int k = 0; k < 2; ++k) {
    auto* u = new Ky::KyUniverse();
    frame->addUniverse(u);
    u->getSolverParameters(0)->setConstraintSolverByName(solver);
    addThreadCountScene(u, parts);
  }
  const Ky::KyPart::Vector3 start = parts[3]->getPosition();
  std::vector<double> out;
  for (int threads : threadCounts) {
    frame->setMaxThreadCount(threads);
    for (int s = 0; s < 15; ++s) frame->step();
    for (Ky::KyPart* p : parts) {
      const Ky::KyPart::Vector3 x = p->getPosition(), v = p->getLinearVelocity(), w = p->getAngularVelocity();
      double q[4];
      p->getOrientationQuaternion(q);
      out.insert(out.end(), {x.x, x.y, x.z, v.x, v.y, v.z, w.x, w.y, w.z, q[0], q[1], q[2], q[3]});
    }
  }
  // The top of the first stack moved.
  EXPECT_GT((parts[3]->getPosition() - start).norm(), 1e-4);
  Ky::KyFrame::release();
  return out;
}

TEST(FrameThreadCount, ChangedBetweenStepsTheStepsKeepTheBitsOfOneThread) {
  for (const char* solver : kThreadCountSolvers) {
    SCOPED_TRACE(solver);
    const std::vector<double> one = threadCountTrajectory(solver, {1, 1, 1, 1, 1});
    const std::vector<double> changed = threadCountTrajectory(solver, {4, 2, 1, 8, 3});
    ASSERT_EQ(changed.size(), one.size());
    EXPECT_EQ(std::memcmp(changed.data(), one.data(), one.size() * sizeof(double)), 0);
  }
}

}  // namespace frame_thread_count
