// Rollback as a host uses it, through the public headers only, under each solver and step:
// springs and sliding contacts, merge groups made automatically or by the host, joints on parts
// whose centre of mass is off their origin, sleep woken between save and restore, the solver
// switched, content added after the save, restores in a row and several restores from one save
// with other inputs between them, on one thread or four, and sand kept beside the state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/part_trajectory.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace rollbackprobe {
namespace {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;
const char* const kDirect = "";
const char* const kHybrid = "HybridDirectIterativeConstraintSolver";
const char* const kIterative = "itr_constraint_solver";
const char* const kSolvers[] = {kDirect, kHybrid, kIterative};
const double kSteps[] = {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0};

std::string solverName(const char* s) {
  return !*s ? "direct" : (std::string(s) == kIterative ? "iterative" : "hybrid");
}

Ky::KyUniverse* start(const char* solver, double h) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  u->setGravity(0.0, 0.0, -kG);
  if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
  return u;
}

void finish() {
  Ky::KyFrame::release();
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
}

Ky::KyPart* box(Ky::KyUniverse* u, Ky::KyMaterial* m, double mass, double lx, double ly, double lz, const Vec& at,
                Ky::KyPart::EntityControlTypeEnum control = Ky::KyPart::kDynamic) {
  auto* p = new Ky::KyPart(mass);
  p->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(lx, ly, lz), m));
  p->setMass(mass);
  p->setControl(control);
  p->setPosition(at.x, at.y, at.z);
  u->addPart(p);
  return p;
}

Ky::KyMaterial* friction(double mu) {
  auto* m = new Ky::KyMaterial();
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
  return m;
}

// Every part's pose and velocities after each of n steps; input(k) before step k.
using Input = std::function<void(int)>;
std::vector<double> run(const std::vector<Ky::KyPart*>& parts, int from, int n, const Input& input = Input()) {
  std::vector<double> out;
  for (int k = from; k < from + n; ++k) {
    if (input) input(k);
    Ky::KyFrame::instance()->step();
    for (Ky::KyPart* p : parts) {
      KyTest::appendPartState(p, out);
      out.push_back(p->isDynamicsAwake() ? 1.0 : 0.0);
    }
  }
  return out;
}

// The first step at which two records part, or -1; `width` values a step.
int firstDifference(const std::vector<double>& a, const std::vector<double>& b, size_t width) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return static_cast<int>(i / width);
  return -1;
}

// ---- A sled pulled by a spring over rough ground: sliding friction with a warm start, the
// spring's force, a resting block on the sled. Saved while it slides.

struct SledCase {
  const char* solver;
  bool warm;
  double h;
  double mass;
};

TEST(RollbackProbe, ASledPulledByASpringReplaysBitForBit) {
  std::vector<SledCase> cases;
  for (const char* s : kSolvers)
    for (double mass : {0.1, 1.0, 10.0}) {
      for (double h : kSteps) cases.push_back({s, false, h, mass});
      cases.push_back({s, true, kSteps[0], mass});
    }
  for (const SledCase& c : cases) {
    SCOPED_TRACE(testing::Message() << solverName(c.solver) << (c.warm ? " warm" : "") << " 1/"
                                    << std::lround(1 / c.h) << " s, " << c.mass << " kg");
    Ky::KyUniverse* u = start(c.solver, c.h);
    if (c.warm) u->getSolverParameters(0)->enableWarmStarting(true);
    Ky::KySmartPtr<Ky::KyMaterial> m = friction(0.4);
    box(u, m.get(), 1.0, 20.0, 4.0, 1.0, Vec(0, 0, -0.5), Ky::KyPart::kStatic);
    Ky::KyPart* sled = box(u, m.get(), c.mass, 0.4, 0.3, 0.1, Vec(0, 0, 0.05));
    Ky::KyPart* load = box(u, m.get(), 0.5 * c.mass, 0.2, 0.2, 0.1, Vec(0, 0, 0.15));
    Ky::KyPart* anchor = box(u, m.get(), 1.0, 0.1, 0.1, 0.1, Vec(3, 0, 0.5), Ky::KyPart::kStatic);
    // Drags the sled from rest at a quarter of g, below what holds the load on it.
    Ky::KySpring spring(sled, anchor, 1.0, 0.5 * c.mass * kG, 0.1 * c.mass);
    u->addConstraint(&spring);
    const std::vector<Ky::KyPart*> parts = {sled, load};
    run(parts, 0, static_cast<int>(0.4 / c.h));
    ASSERT_GT(sled->getLinearVelocity().x, 0.3) << "sliding when saved";
    std::unique_ptr<Ky::KyUniverseState> state(u->createState());
    const int n = static_cast<int>(0.75 / c.h);
    const std::vector<double> first = run(parts, 0, n);
    EXPECT_GT(sled->getPosition().x, 0.5) << "dragged on";
    EXPECT_NEAR(load->getPosition().z, 0.15, 0.01) << "the load rides on the sled";
    for (int replay = 1; replay <= 2; ++replay) {
      ASSERT_TRUE(u->restoreState(state.get()));
      const int at = firstDifference(first, run(parts, 0, n), 2 * 14);
      EXPECT_EQ(at, -1) << "replay " << replay;
    }
    u->removeConstraint(&spring);
    finish();
  }
}

// ---- Automatic merging: a box carried on an animated platform and a stack of two boxes on it,
// each linked once it rests; saved before the links are made and while they hold. (Before the
// restore linked the groups again, one saved linked replayed up to 2.7 mm and 0.16 m/s off from
// the first step, and one saved before linking linked later and left the first run at step 5.)

TEST(RollbackProbe, AutoMergedBoxesReplayBitForBit) {
  for (const char* s : kSolvers)
    for (double h : kSteps)
      for (int saveAt : {5, 60}) {
        SCOPED_TRACE(testing::Message() << solverName(s) << " 1/" << std::lround(1 / h) << " s, saved at " << saveAt);
        Ky::KyUniverse* u = start(s, h);
        Ky::KySmartPtr<Ky::KyMaterial> m = friction(0.6);
        Ky::KyPart* platform = box(u, m.get(), 1.0, 6.0, 6.0, 1.0, Vec(0, 0, -0.5), Ky::KyPart::kAnimated);
        Ky::KyPart* a = box(u, m.get(), 2.0, 0.5, 0.5, 0.5, Vec(0, 0, 0.25));
        Ky::KyPart* b = box(u, m.get(), 1.0, 0.4, 0.4, 0.4, Vec(0, 0, 0.7));
        // A bob hinged beside the lower box swings while the box is carried.
        auto* bob = new Ky::KyPart(0.3);
        bob->setPosition(0.5, 0.0, 0.45);
        u->addPart(bob);
        const double pivot[3] = {0.35, 0.0, 0.45}, y[3] = {0.0, 1.0, 0.0};
        Ky::KyHinge hinge(bob, a, pivot, y);
        u->addConstraint(&hinge);
        for (Ky::KyPart* p : {a, b, bob}) p->enableAutoMerge(true);
        const std::vector<Ky::KyPart*> parts = {a, b, bob};
        double x = 0.0;
        const Input drive = [&](int k) {
          // Still, then off at 0.5 m/s, then a push on the top box that lets it go.
          if (k >= 80) x += 0.5 * h;
          const double to[3] = {x, 0.0, -0.5};
          platform->setPositionKinematic(to, h);
          if (k == 140) {
            EXPECT_TRUE(a->isAutoMerged() && b->isAutoMerged()) << "linked before the push";
            b->addForce(Vec(0.0, 5.0, 0.0));
          }
          if (k == 142) {
            EXPECT_FALSE(b->isAutoMerged()) << "let go by the push";
          }
        };
        run(parts, 0, saveAt, drive);
        const bool merged = a->isAutoMerged();
        std::unique_ptr<Ky::KyUniverseState> state(u->createState());
        const double savedX = x;
        const std::vector<double> first = run(parts, saveAt, 200, drive);
        EXPECT_NEAR(a->getLinearVelocity().x, 0.5, 1e-3) << "carried";
        for (int replay = 1; replay <= 2; ++replay) {
          ASSERT_TRUE(u->restoreState(state.get()));
          x = savedX;
          EXPECT_EQ(a->isAutoMerged(), merged) << "replay " << replay;
          const int at = firstDifference(first, run(parts, saveAt, 200, drive), 3 * 14);
          EXPECT_EQ(at, -1) << "replay " << replay;
        }
        // The top box destroyed since the save: the rest of its group comes back linked and carried.
        u->destroyPart(b);
        ASSERT_TRUE(u->restoreState(state.get()));
        x = savedX;
        EXPECT_EQ(a->isAutoMerged(), merged);
        const Input carry = [&](int k) {
          if (k >= 80) x += 0.5 * h;
          const double to[3] = {x, 0.0, -0.5};
          platform->setPositionKinematic(to, h);
        };
        run({a, bob}, saveAt, 200, carry);
        EXPECT_NEAR(a->getLinearVelocity().x, 0.5, 1e-3);
        EXPECT_NEAR(a->getPosition().z, 0.25, 1e-3);
        u->removeConstraint(&hinge);
        finish();
      }
}

// ---- Two dynamic boxes stacked on a slab, linked once they rest, then asleep as one; saved
// linked and awake, or asleep, and replayed through a push that lets the top box go. (Before,
// the replays ran 0.4 to 3.8 m and 1.9 to 12 m/s off the first run.)

TEST(RollbackProbe, AnAutoMergedStackAsleepReplaysBitForBit) {
  for (const char* s : kSolvers)
    for (double h : kSteps)
      for (double mass : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(testing::Message() << solverName(s) << " 1/" << std::lround(1 / h) << " s, " << mass << " kg");
        Ky::KyUniverse* u = start(s, h);
        u->setAutoSleep(true);
        Ky::KySmartPtr<Ky::KyMaterial> m = friction(0.6);
        box(u, m.get(), 1.0, 6.0, 6.0, 1.0, Vec(0, 0, -0.5), Ky::KyPart::kStatic);
        Ky::KyPart* a = box(u, m.get(), 2.0 * mass, 0.5, 0.5, 0.5, Vec(0, 0, 0.25));
        Ky::KyPart* b = box(u, m.get(), mass, 0.4, 0.4, 0.4, Vec(0, 0, 0.7));
        const std::vector<Ky::KyPart*> parts = {a, b};
        for (Ky::KyPart* p : parts) {
          p->enableAutoMerge(true);
          p->setAutoSleepThreshold(0.01, 0.1, 0.01, 0.1, 10);
        }
        int k = 0;
        while (k < 300 && !b->isAutoMerged()) run(parts, k++, 1);
        ASSERT_TRUE(b->isAutoMerged());
        std::unique_ptr<Ky::KyUniverseState> linked(u->createState());
        const int linkedAt = k;
        while (k < 900 && a->isDynamicsAwake()) run(parts, k++, 1);
        ASSERT_FALSE(a->isDynamicsAwake());
        EXPECT_TRUE(b->isAutoMerged());
        EXPECT_NEAR(b->getPosition().z, 0.7, 1e-3) << "at rest on the lower box";
        std::unique_ptr<Ky::KyUniverseState> asleep(u->createState());
        const int asleepAt = k;
        const int pushAt = k + 20;
        bool letGo = false;
        const Input push = [&](int i) {
          if (i >= pushAt && i < pushAt + 5) b->addForce(Vec(3.0 * mass * kG, 0.0, 0.0));
          if (i == pushAt + 2) letGo = !b->isAutoMerged();
        };
        const std::vector<double> first = run(parts, k, 90, push);
        EXPECT_TRUE(letGo) << "let go by the push";
        EXPECT_GT(b->getPosition().x, 0.01) << "slid off its place";
        ASSERT_TRUE(u->restoreState(asleep.get()));
        EXPECT_TRUE(b->isAutoMerged() && !a->isDynamicsAwake()) << "linked and asleep again";
        EXPECT_EQ(firstDifference(first, run(parts, asleepAt, 90, push), 2 * 14), -1) << "from asleep";
        ASSERT_TRUE(u->restoreState(linked.get()));
        run(parts, linkedAt, asleepAt - linkedAt);
        EXPECT_EQ(firstDifference(first, run(parts, asleepAt, 90, push), 2 * 14), -1) << "from linked";
        finish();
      }
}

// ---- Two boxes merged by the host, pushed over the ground and rolled back. (Before the group's
// own motion came back with it, the replay went on with the speed the group had when restored:
// 1.9 to 3.7 m/s and 0.9 to 1.9 m off the first run.)

TEST(RollbackProbe, AHostMergedPairReplaysBitForBit) {
  for (const char* s : kSolvers)
    for (double h : kSteps) {
      SCOPED_TRACE(testing::Message() << solverName(s) << " 1/" << std::lround(1 / h) << " s");
      Ky::KyUniverse* u = start(s, h);
      Ky::KySmartPtr<Ky::KyMaterial> m = friction(0.3);
      box(u, m.get(), 1.0, 20.0, 6.0, 1.0, Vec(0, 0, -0.5), Ky::KyPart::kStatic);
      Ky::KyPart* a = box(u, m.get(), 2.0, 0.5, 0.5, 0.5, Vec(0, 0, 0.25));
      Ky::KyPart* b = box(u, m.get(), 1.0, 0.4, 0.4, 0.4, Vec(0.02, 0, 0.7));
      const std::vector<Ky::KyPart*> parts = {a, b};
      run(parts, 0, 30);
      ASSERT_TRUE(Ky::KyPart::merge(a, b));
      const double apart = (b->getPosition() - a->getPosition()).norm();
      const Input push = [&](int) { a->addForce(Vec(20.0, 0.0, 0.0)); };
      run(parts, 0, 10, push);
      std::unique_ptr<Ky::KyUniverseState> state(u->createState());
      const int n = static_cast<int>(0.5 / h);
      const std::vector<double> first = run(parts, 0, n, push);
      // Coulomb: 20 N on 3 kg against 0.3 of its weight.
      const double accel = 20.0 / 3.0 - 0.3 * kG;
      EXPECT_NEAR(a->getLinearVelocity().x - first[7], accel * (n - 1) * h, 0.02 * accel * n * h);
      EXPECT_NEAR((b->getPosition() - a->getPosition()).norm(), apart, 1e-12) << "carried as one";
      for (int replay = 1; replay <= 2; ++replay) {
        ASSERT_TRUE(u->restoreState(state.get()));
        EXPECT_EQ(firstDifference(first, run(parts, 0, n, push), 2 * 14), -1) << "replay " << replay;
      }
      finish();
    }
}

// ---- Two links whose centres of mass lie off their origins, on a limited hinge with a motor
// and a hinge with a spring to the ground: the joints keep their frames in the links' centre of
// mass frames, which a round trip through the links' own frames rounds.

TEST(RollbackProbe, LinksWithOffsetCentresOfMassReplayBitForBit) {
  for (const char* s : kSolvers)
    for (double h : kSteps)
      for (double mass : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(testing::Message() << solverName(s) << " 1/" << std::lround(1 / h) << " s, " << mass << " kg");
        Ky::KyUniverse* u = start(s, h);
        std::vector<Ky::KyPart*> links;
        for (int i = 0; i < 2; ++i) {
          auto* link = new Ky::KyPart(mass * (1.0 + i));
          link->setPosition(0.5 + i, 0.0, 2.0);
          link->setCOMOffset(0.13 - 0.2 * i, 0.07, 0.02 * (i + 1));
          u->addPart(link);
          links.push_back(link);
        }
        const double y[3] = {0, 1, 0}, z[3] = {0, 0, 1}, base[3] = {0, 0, 2}, elbow[3] = {1, 0, 2};
        Ky::KyHinge shoulder(links[0], nullptr, base, y);
        Ky::KyHinge joint(links[1], links[0], elbow, z);
        u->addConstraint(&shoulder);
        u->addConstraint(&joint);
        shoulder.setLimitPositions(Ky::KyHinge::kAngularCoordinate, -0.7, 0.7);
        shoulder.setLimitsActive(Ky::KyHinge::kAngularCoordinate, true);
        shoulder.setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
        shoulder.setMotorParameters(Ky::KyHinge::kAngularCoordinate, 0.8, 3.0 * mass * kG, 0.0);
        Ky::KySpring spring(links[1], nullptr, 1.5, 20.0 * mass, 0.5 * mass);
        u->addConstraint(&spring);
        run(links, 0, 30);
        std::unique_ptr<Ky::KyUniverseState> state(u->createState());
        const int n = static_cast<int>(1.0 / h);
        const std::vector<double> first = run(links, 0, n);
        const double angle = shoulder.getCoordinateCurrentPosition(Ky::KyHinge::kAngularCoordinate);
        EXPECT_GE(angle, -0.7 - 0.02);
        EXPECT_LE(angle, 0.7 + 0.02);
        for (int replay = 1; replay <= 2; ++replay) {
          ASSERT_TRUE(u->restoreState(state.get()));
          EXPECT_EQ(firstDifference(first, run(links, 0, n), 2 * 14), -1) << "replay " << replay;
        }
        for (Ky::KyConstraint* c : {static_cast<Ky::KyConstraint*>(&spring), static_cast<Ky::KyConstraint*>(&joint),
                                    static_cast<Ky::KyConstraint*>(&shoulder)})
          u->removeConstraint(c);
        finish();
      }
}

// ---- A stack asleep when saved, woken by a hit before the restore: it is asleep again and
// replays the steps it slept through, then the host's own later push, bit for bit.

TEST(RollbackProbe, AStackSavedAsleepSleepsAgainAfterAWakingHit) {
  for (const char* s : kSolvers)
    for (double h : kSteps) {
      SCOPED_TRACE(testing::Message() << solverName(s) << " 1/" << std::lround(1 / h) << " s");
      Ky::KyUniverse* u = start(s, h);
      u->setAutoSleep(true);
      Ky::KySmartPtr<Ky::KyMaterial> m = friction(0.6);
      box(u, m.get(), 1.0, 10.0, 10.0, 1.0, Vec(0, 0, -0.5), Ky::KyPart::kStatic);
      std::vector<Ky::KyPart*> stack;
      for (int i = 0; i < 3; ++i) {
        stack.push_back(box(u, m.get(), 1.0 + i, 0.4, 0.4, 0.4, Vec(0, 0, 0.2 + 0.4 * i)));
        stack.back()->setAutoSleepThreshold(0.01, 0.1, 0.01, 0.1, 10);
      }
      int k = 0;
      for (; k < 2000 && stack.back()->isDynamicsAwake(); ++k) Ky::KyFrame::instance()->step();
      ASSERT_FALSE(stack.back()->isDynamicsAwake());
      std::unique_ptr<Ky::KyUniverseState> state(u->createState());
      const Input push = [&](int i) {
        if (i >= 30 && i < 45) stack.back()->addForce(Vec(40.0, 0.0, 0.0));
      };
      const std::vector<double> first = run(stack, 0, 120, push);
      EXPECT_GT(stack.back()->getPosition().x, 1e-3) << "the push moved the top box";
      // A hit wakes the stack before the restore.
      stack[0]->addForce(Vec(0.0, 300.0, 0.0));
      run(stack, 0, 5);
      ASSERT_TRUE(stack[0]->isDynamicsAwake());
      ASSERT_TRUE(u->restoreState(state.get()));
      for (Ky::KyPart* p : stack) EXPECT_FALSE(p->isDynamicsAwake());
      EXPECT_EQ(firstDifference(first, run(stack, 0, 120, push), 3 * 14), -1);
      finish();
    }
}

// ---- The solver switched between the save and the restore: the replay is the run the new
// solver gives from the saved moment, and switching back gives the first run again.

TEST(RollbackProbe, ARestoreUnderAnotherSolverReplaysThatSolversRun) {
  for (const char* from : kSolvers)
    for (const char* to : kSolvers) {
      if (from == to) continue;
      for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
        SCOPED_TRACE(testing::Message() << solverName(from) << " to " << solverName(to) << " 1/"
                                        << std::lround(1 / h) << " s");
        Ky::KyUniverse* u = start(from, h);
        Ky::KySmartPtr<Ky::KyMaterial> m = friction(0.5);
        box(u, m.get(), 1.0, 10.0, 10.0, 1.0, Vec(0, 0, -0.5), Ky::KyPart::kStatic);
        std::vector<Ky::KyPart*> parts;
        for (int i = 0; i < 4; ++i)
          parts.push_back(box(u, m.get(), 1.0 + i, 0.3, 0.3, 0.3, Vec(0.07 * (i % 2), 0, 0.3 + 0.35 * i)));
        // A pendulum on a limited, motorised hinge beside the pile.
        Ky::KyPart* arm = box(u, m.get(), 2.0, 0.6, 0.1, 0.1, Vec(3.3, 0, 1.0));
        const double pivot[3] = {3.0, 0, 1.0}, y[3] = {0, 1, 0};
        Ky::KyHinge hinge(arm, nullptr, pivot, y);
        u->addConstraint(&hinge);
        hinge.setLimitPositions(Ky::KyHinge::kAngularCoordinate, -0.6, 0.6);
        hinge.setLimitsActive(Ky::KyHinge::kAngularCoordinate, true);
        hinge.setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
        hinge.setMotorParameters(Ky::KyHinge::kAngularCoordinate, 0.5, 5.0, 0.0);
        parts.push_back(arm);
        const int n = static_cast<int>(0.5 / h);
        run(parts, 0, static_cast<int>(0.3 / h));
        std::unique_ptr<Ky::KyUniverseState> state(u->createState());
        const std::vector<double> first = run(parts, 0, n);
        Ky::KySolverParameters* p = u->getSolverParameters(0);
        ASSERT_TRUE(p->setConstraintSolverByName(*to ? to : "std_constraint_solver"));
        ASSERT_TRUE(u->restoreState(state.get()));
        const std::vector<double> other = run(parts, 0, n);
        ASSERT_TRUE(u->restoreState(state.get()));
        EXPECT_EQ(firstDifference(other, run(parts, 0, n), 5 * 14), -1) << "the new solver's replay";
        ASSERT_TRUE(p->setConstraintSolverByName(*from ? from : "std_constraint_solver"));
        ASSERT_TRUE(u->restoreState(state.get()));
        EXPECT_EQ(firstDifference(first, run(parts, 0, n), 5 * 14), -1) << "back on the first solver";
        u->removeConstraint(&hinge);
        finish();
      }
    }
}

// ---- Two restores in a row are one; several restores from one save with other host inputs
// between them leave the state as it was taken; the profiling timeline recording one run and
// not the other changes nothing; and so on four threads.

TEST(RollbackProbe, RestoresInARowAndBetweenOtherRunsChangeNothing) {
  for (const char* s : kSolvers)
    for (bool warm : {false, true})
      for (double h : kSteps) {
        const int threads = warm ? 4 : 1;
        SCOPED_TRACE(testing::Message() << solverName(s) << (warm ? " warm" : "") << " 1/" << std::lround(1 / h)
                                        << " s, " << threads << " threads");
        Ky::KyUniverse* u = start(s, h);
        Ky::KyFrame::instance()->setMaxThreadCount(threads);
        if (warm) u->getSolverParameters(0)->enableWarmStarting(true);
        Ky::KySmartPtr<Ky::KyMaterial> m = friction(0.5);
        box(u, m.get(), 1.0, 10.0, 10.0, 1.0, Vec(0, 0, -0.5), Ky::KyPart::kStatic);
        std::vector<Ky::KyPart*> parts;
        for (int i = 0; i < 4; ++i)
          parts.push_back(box(u, m.get(), 1.0 + 3 * i, 0.3, 0.3, 0.3, Vec(0.05 * (i % 2), 0.03 * i, 0.3 + 0.35 * i)));
        Ky::KyPart* a = parts[0];
        const Input pushA = [&](int k) {
          if (k % 20 == 0) a->addForce(Vec(30.0, 0.0, 0.0));
        };
        const Input pushB = [&](int k) {
          if (k % 15 == 0) a->addForce(Vec(0.0, -40.0, 0.0));
        };
        run(parts, 0, static_cast<int>(0.4 / h), pushA);
        const int n = static_cast<int>(0.6 / h);
        std::unique_ptr<Ky::KyUniverseState> state(u->createState());
        // Recorded on the profiling timeline, which the replays are not.
        Ky::KyTimeline::Timeline* timeline = Ky::KyTimeline::Timeline::instance();
        timeline->setRecording(true);
        const std::vector<double> first = run(parts, 0, n, pushA);
        timeline->setRecording(false);
        EXPECT_NE(timeline->first(), nullptr);
        timeline->clear();
        ASSERT_TRUE(u->restoreState(state.get()));
        ASSERT_TRUE(u->restoreState(state.get()));
        EXPECT_EQ(firstDifference(first, run(parts, 0, n, pushA), 4 * 14), -1) << "after two restores in a row";
        ASSERT_TRUE(u->restoreState(state.get()));
        run(parts, 0, n, pushB);
        ASSERT_TRUE(u->restoreState(state.get()));
        EXPECT_EQ(firstDifference(first, run(parts, 0, n, pushA), 4 * 14), -1) << "after another run";
        finish();
      }
}

// ---- A part and a constraint added after the save, far from the rest, stay as they are and
// leave the saved parts' replay as it was.

TEST(RollbackProbe, ContentAddedAfterTheSaveIsKeptAndLeavesTheReplay) {
  for (const char* s : kSolvers)
    for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
      SCOPED_TRACE(testing::Message() << solverName(s) << " 1/" << std::lround(1 / h) << " s");
      Ky::KyUniverse* u = start(s, h);
      Ky::KySmartPtr<Ky::KyMaterial> m = friction(0.5);
      box(u, m.get(), 1.0, 40.0, 10.0, 1.0, Vec(0, 0, -0.5), Ky::KyPart::kStatic);
      std::vector<Ky::KyPart*> parts;
      for (int i = 0; i < 3; ++i)
        parts.push_back(box(u, m.get(), 1.0 + i, 0.3, 0.3, 0.3, Vec(0.06 * (i % 2), 0, 0.3 + 0.35 * i)));
      run(parts, 0, 20);
      std::unique_ptr<Ky::KyUniverseState> state(u->createState());
      const int n = static_cast<int>(0.8 / h);
      const std::vector<double> first = run(parts, 0, n);
      // A pendulum added 10 m away.
      Ky::KyPart* bob = box(u, m.get(), 1.0, 0.1, 0.1, 0.1, Vec(11.0, 0, 2.0));
      const double pivot[3] = {10.0, 0, 2.0}, y[3] = {0, 1, 0};
      Ky::KyHinge hinge(bob, nullptr, pivot, y);
      u->addConstraint(&hinge);
      run(parts, 0, 10);
      const Vec bobAt = bob->getPosition();
      ASSERT_TRUE(u->restoreState(state.get()));
      EXPECT_EQ(bob->getPosition(), bobAt) << "not in the state: left where it is";
      EXPECT_EQ(firstDifference(first, run(parts, 0, n), 3 * 14), -1);
      EXPECT_LT(bob->getPosition().z, 1.5) << "swung down";
      EXPECT_NEAR(std::hypot(bob->getPosition().x - 10.0, bob->getPosition().z - 2.0), 1.0, 0.01) << "on its hinge";
      u->removeConstraint(&hinge);
      finish();
    }
}

// ---- Sand poured onto a box, its particle system's state kept beside the universe's.

TEST(RollbackProbe, SandKeptBesideTheStateReplaysBitForBit) {
  for (const char* s : kSolvers) {
    SCOPED_TRACE(solverName(s));
    const double h = 1.0 / 60.0;
    Ky::KyUniverse* u = start(s, h);
    Ky::KySmartPtr<Ky::KyMaterial> m = friction(0.5);
    box(u, m.get(), 1.0, 4.0, 4.0, 1.0, Vec(0, 0, -0.5), Ky::KyPart::kStatic);
    Ky::KyPart* target = box(u, m.get(), 20.0, 0.5, 0.5, 0.2, Vec(0, 0, 0.1));
    auto* ps = new Ky::KyParticleSystem(200, Ky::KyParticleSystem::kLayoutSeparate);
    ps->setParticleMass(1.0f, 0.0f, false);
    ps->setParticleRadius(0.03f, 0.0f, false);
    ps->build();
    const uint32_t cells[3] = {24, 24, 24};
    ps->setGrid(new Ky::KyPs3dGrid(KyMath::Vector3T<double>(0.0, 0.0, 1.0), cells, 0.1));
    auto* gravity = new Ky::KyPsGravityForce();
    gravity->setGravity(KyMath::Vector3T<double>(0.0, 0.0, -kG));
    ps->addForce(gravity);
    ps->addForce(new Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>(0.03));
    u->addExtension(ps);
    for (int i = 0; i < 100; ++i) {
      const double p[3] = {0.1 * (i % 5 - 2), 0.1 * (i / 5 % 5 - 2), 0.5 + 0.1 * (i / 25)}, v[3] = {0.3, 0, -1};
      ps->addParticle(p, v);
    }
    const std::vector<Ky::KyPart*> parts = {target};
    auto record = [&](int n) {
      std::vector<double> out = run(parts, 0, n);
      const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), 0));
      for (int32_t i = 0; i < 3 * ps->getParticleCount(); ++i) out.push_back(x[i]);
      return out;
    };
    run(parts, 0, 10);
    std::unique_ptr<Ky::KyUniverseState> state(u->createState());
    Ky::KyPsState sand;
    sand.loadState(ps);
    const std::vector<double> first = record(60);
    int onTop = 0;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
      onTop += std::fabs(x[0]) < 0.25f && std::fabs(x[1]) < 0.25f && x[2] > 0.2f && x[2] < 0.27f;
    }
    EXPECT_GE(onTop, 5) << "grains lie on the box";
    ASSERT_TRUE(u->restoreState(state.get()));
    sand.restoreState();
    const std::vector<double> again = record(60);
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(std::memcmp(first.data(), again.data(), first.size() * sizeof(double)), 0);
    finish();
  }
}

}  // namespace
}  // namespace rollbackprobe
