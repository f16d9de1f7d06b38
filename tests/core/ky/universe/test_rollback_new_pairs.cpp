// Rollback saved while the broad phase holds pairs that no step has met yet, through the public
// headers only, under each solver and step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/part_trajectory.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"

namespace rollbacknewpairs {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
constexpr double kG = 9.81;

// Boxes dropped on a floor and a swinging bob; every part's pose and velocities after each step.
struct Scene {
  Scene(Solver s, double h) { universe = KyTest::startHostUniverse(s, h, 10.0 * kG, kG); }
  ~Scene() {
    for (auto it = joints.rbegin(); it != joints.rend(); ++it) universe->removeConstraint(it->get());
    joints.clear();
    Ky::KyFrame::release();
  }
  Ky::KyPart* body(double m, double i, const Vec& at) {
    Ky::KyPart* p = KyTest::addAwakeBody(universe, m, i, at);
    parts.push_back(p);
    return p;
  }
  std::vector<double> run(int n) {
    std::vector<double> out;
    for (int k = 0; k < n; ++k) {
      Ky::KyFrame::instance()->step();
      for (Ky::KyPart* p : parts) {
        KyTest::appendPartState(p, out);
      }
    }
    return out;
  }
  Ky::KyUniverse* universe = nullptr;
  std::vector<std::unique_ptr<Ky::KyConstraint>> joints;
  std::vector<Ky::KyPart*> parts;
};

int firstDifference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return -2;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return static_cast<int>(i);
  return -1;
}

// Saved where the broad phase holds pairs no step has met yet: before the first step, or after a
// box was dropped in between steps; also saved right after a restore, and restored with responses
// running. Each replays the run that followed its save. (Before the restore handed such pairs
// back to the next step as new ones, the replay left the first run where the boxes first touched,
// at step 12 of 60 under the direct and hybrid solvers.)
TEST(RollbackNewPairs, SavesBeforeTheStepThatMeetsThemReplayBitForBit) {
  enum Moment { kBeforeTheFirstStep, kAfterABoxIsDropped, kAfterARestore, kRespondingOnRestore };
  for (Solver s : KyTest::kHostSolvers)
    for (double h : {1.0 / 60, 1.0 / 240})
      for (double m : {0.1, 1.0, 10.0})
        for (Moment moment : {kBeforeTheFirstStep, kAfterABoxIsDropped, kAfterARestore, kRespondingOnRestore})
          for (int shape = 0; shape < 3; ++shape) {
            SCOPED_TRACE(testing::Message()
                         << KyTest::name(s) << " h=" << h << " m=" << m << " moment " << moment << " shape " << shape);
            Scene k(s, h);
            Ky::KySmartPtr<Ky::KyMaterial> mat = new Ky::KyMaterial();
            auto* floor = new Ky::KyPart(1.0);
            floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(10, 10, 1), mat.get()));
            floor->setControl(Ky::KyPart::kStatic);
            floor->setPosition(0, 0, -0.5);
            k.universe->addPart(floor);
            auto drop = [&](int i) {
              auto* b = new Ky::KyPart(m);
              // A box, a ball or a drum, each 0.4 m across and tall.
              Ky::KyGeometry* g = shape == 0   ? static_cast<Ky::KyGeometry*>(new Ky::KyBox(0.4, 0.4, 0.4))
                                  : shape == 1 ? static_cast<Ky::KyGeometry*>(new Ky::KySphere(0.2))
                                               : static_cast<Ky::KyGeometry*>(new Ky::KyCylinder(0.2, 0.4));
              b->addCollisionGeometry(new Ky::KyCollisionGeometry(g, mat.get()));
              b->setMass(m);
              b->setPosition(0.05 * i, 0, 0.19 + 0.4 * i);
              b->setLinearVelocity(Vec(0.3, 0, 0));
              k.universe->addPart(b);
              k.parts.push_back(b);
            };
            for (int i = 0; i < 3; ++i) drop(i);
            Ky::KyPart* bob = k.body(m, 0.1 * m, Vec(3, 1, 1));
            const double hp[3] = {3, 0, 1}, x[3] = {1, 0, 0};
            k.joints.emplace_back(new Ky::KyHinge(bob, nullptr, hp, x));
            k.universe->addConstraint(k.joints.back().get());
            if (moment == kAfterABoxIsDropped) {
              k.run(static_cast<int>(0.5 / h));
              drop(3);
            }
            std::unique_ptr<Ky::KyUniverseState> state(k.universe->createState());
            if (moment == kRespondingOnRestore) state->setRespondOnRestore(true);
            const int n = static_cast<int>(1.0 / h);
            std::vector<double> first = k.run(n);
            EXPECT_NEAR(k.parts[0]->getPosition().z, 0.2, 0.01) << "the bottom one rests on the floor";
            if (moment == kAfterARestore) {
              ASSERT_TRUE(k.universe->restoreState(state.get()));
              k.run(10);
              ASSERT_TRUE(k.universe->restoreState(state.get()));
              state.reset(k.universe->createState());
              first = k.run(n);
              k.run(5);
            }
            for (int replay = 1; replay <= 2; ++replay) {
              ASSERT_TRUE(k.universe->restoreState(state.get()));
              EXPECT_EQ(firstDifference(first, k.run(n)), -1) << "replay " << replay;
            }
          }
}

}  // namespace
}  // namespace rollbacknewpairs
