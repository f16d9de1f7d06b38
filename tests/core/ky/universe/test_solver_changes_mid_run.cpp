// What a host changes in a universe's solver settings between steps acts from the next step on:
// gravity, the constraints' compliance, the solver itself and the solver groups that parts and
// the joints between groups take their compliance from, also on parts asleep, each with the
// motion it must give; through the public headers, under every solver, at 1/60 to 1/240 s, for
// 0.1 to 10 kg. (A time step changed mid-run: test_universes_side_by_side.)
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace solver_changes {

using Vec = Ky::KyPart::Vector3;

enum class Solver { kDirect, kHybrid, kIterative };
const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative};
const double kSteps[] = {1.0 / 60, 1.0 / 120, 1.0 / 240};
const double kMasses[] = {0.1, 1.0, 10.0};
const char* kNames[] = {"HybridDirectIterativeConstraintSolver", "itr_constraint_solver", "std_constraint_solver"};

std::string name(Solver s, double h, double m) {
  const char* names[] = {"direct", "hybrid", "iterative"};
  return std::string(names[static_cast<int>(s)]) + ", step 1/" + std::to_string(std::lround(1.0 / h)) + ", m " +
         std::to_string(m);
}

const char* solverName(Solver s) {
  switch (s) {
    case Solver::kHybrid: return "HybridDirectIterativeConstraintSolver";
    case Solver::kIterative: return "itr_constraint_solver";
    default: return "std_constraint_solver";
  }
}

Ky::KyUniverse* start(Solver s, double h) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -9.81);
  u->getSolverParameters(0)->setConstraintSolverByName(solverName(s));
  return u;
}

Ky::KyMaterial* dead() {
  auto* mat = new Ky::KyMaterial();
  mat->setName("dead");
  mat->setRestitution(0.0);
  return mat;
}

Ky::KyPart* cube(Ky::KyUniverse* u, double m, double a, const Vec& c) {
  auto* part = new Ky::KyPart(m);
  const double i = m * a * a / 6.0;
  const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
  part->setMassAndInertia(m, inertia);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(a, a, a), dead()));
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setPosition(c.x, c.y, c.z);
  u->addPart(part);
  return part;
}

// A cube of side 0.2 hung from the world at (0, 0, 2) by a ball-and-socket joint.
Ky::KyPart* hungCube(Ky::KyUniverse* u, double m) {
  Ky::KyPart* bob = cube(u, m, 0.2, Vec(0, 0, 2.0));
  const double at[3] = {0, 0, 2.0};
  EXPECT_TRUE(u->addConstraint(new Ky::KyBallAndSocket(bob, nullptr, at, nullptr)));
  return bob;
}

// Compliance under which a weight w sags by `sag`, damped to settle within a second.
void setSag(Ky::KySolverParameters* p, double sag, double w) {
  const double c = sag / w;
  p->setConstraintLinearCompliance(c);
  p->setConstraintLinearDamping(0.03 / c);
}

void run(int steps) {
  for (int i = 0; i < steps; ++i) Ky::KyFrame::instance()->step();
}

// A free cube falls by 9.81, then by 3, then floats, then rises by 5: each gravity acts from the
// step after it was set, exactly. A cube resting on the ground is lifted off by the upward
// gravity as if nothing held it: contacts do not pull.
TEST(SolverChangesMidRun, GravityChangedBetweenStepsActsFromTheNextStep) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const double m : kMasses) {
        SCOPED_TRACE(name(s, h, m));
        Ky::KyUniverse* u = start(s, h);
        KyTest::addGround(u, dead());
        Ky::KyPart* resting = cube(u, m, 0.5, Vec(0, 0, 0.25));
        Ky::KyPart* free = cube(u, m, 0.5, Vec(3, 0, 50.0));
        const int n = static_cast<int>(std::lround(0.25 / h));
        run(n);
        double v = -9.81 * n * h;
        EXPECT_NEAR(free->getLinearVelocity().z, v, 1e-9);
        for (const double g : {-3.0, 0.0, 5.0}) {
          u->setGravity(0.0, 0.0, g);
          EXPECT_EQ(u->getGravity().z, g);
          const double z0 = free->getPosition().z;
          run(n);
          v += g * n * h;
          EXPECT_NEAR(free->getLinearVelocity().z, v, 1e-9) << "g " << g;
          // z += (v0 + k g h) h over k = 1..n.
          EXPECT_NEAR(free->getPosition().z, z0 + (v - g * n * h) * n * h + g * h * h * n * (n + 1) / 2.0, 1e-9);
        }
        // Lifted by 5 for n steps from rest on the ground: it left at once.
        EXPECT_NEAR(resting->getLinearVelocity().z, 5.0 * n * h, 1e-6);
        EXPECT_NEAR(resting->getPosition().z - 0.25, 5.0 * h * h * n * (n + 1) / 2.0, 1e-3);
        Ky::KyFrame::release();
      }
    }
  }
}

// A cube hung from the world by a ball-and-socket joint sags by m g c under its group's linear
// compliance c: set between steps to another c, the sag follows to the new m g c, also once the
// cube has fallen asleep at the old one; a cube resting on the ground on rigid contacts sinks
// into it as the group's compliance says.
TEST(SolverChangesMidRun, JointComplianceChangedBetweenStepsGivesTheNewSag) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const double m : kMasses) {
        SCOPED_TRACE(name(s, h, m));
        Ky::KyUniverse* u = start(s, h);
        Ky::KyPart* bob = hungCube(u, m);
        KyTest::addGround(u, dead());
        Ky::KyPart* box = cube(u, m, 0.2, Vec(3, 0, 0.1));
        Ky::KySolverParameters* p = u->getSolverParameters(0);
        const double w = m * 9.81;
        run(static_cast<int>(std::lround(0.5 / h)));
        const double rest = box->getPosition().z;
        // Sags of 0.1, 1 and 0.01 mm.
        for (const double sag : {1e-4, 1e-3, 1e-5}) {
          setSag(p, sag, w);
          run(static_cast<int>(std::lround(0.5 / h)));
          // Within 1 %, or the micrometre or so a part creeping to its rest has left when it
          // falls asleep.
          EXPECT_NEAR(2.0 - bob->getPosition().z, sag, 0.01 * sag + 2e-6) << "sag " << sag;
          EXPECT_NEAR(bob->getLinearVelocity().z, 0.0, 1e-3 * sag / h) << "sag " << sag;
          // The group's compliance also softens rigid contacts: the box on its four corners sinks
          // by a quarter of the sag.
          EXPECT_NEAR(rest - box->getPosition().z, 0.25 * sag, 0.0025 * sag + 3e-6) << "sag " << sag;
        }
        Ky::KyFrame::release();
      }
    }
  }
}

// A stack of three cubes at rest stays so, carried by the ground, while the host changes the
// solver (direct, hybrid, iterative and back), the iterative solver's passes and the direct
// solver's tolerance between steps.
TEST(SolverChangesMidRun, AStackStaysAtRestAsTheHostSwitchesSolversAndTheirSettings) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const double m : kMasses) {
        SCOPED_TRACE(name(s, h, m));
        Ky::KyUniverse* u = start(s, h);
        u->setAutoSleep(false);  // asleep, the stack would meet no solver at all
        Ky::KyPart* ground = KyTest::addGround(u, dead());
        Ky::KyPart* cubes[3];
        for (int k = 0; k < 3; ++k) cubes[k] = cube(u, m, 0.5, Vec(0, 0, 0.25 + 0.5 * k));
        Ky::KySolverParameters* p = u->getSolverParameters(0);
        run(static_cast<int>(std::lround(0.25 / h)));
        for (const char* next : kNames) {
          SCOPED_TRACE(next);
          ASSERT_TRUE(p->setConstraintSolverByName(next));
          p->setConstraintIterativeSolverMaxIteration(p->getConstraintIterativeSolverMaxIteration() == 50 ? 20 : 50);
          p->setConstraintStdSolverTolerance(p->getConstraintStdSolverTolerance() * 0.1);
          run(static_cast<int>(std::lround(0.25 / h)));
          EXPECT_STREQ(p->getConstraintSolverName(), next);
          double support = 0.0;
          for (auto c = u->dynamicsContactBegin(); c != u->dynamicsContactEnd(); ++c) {
            Ky::KyPart *a, *b;
            c->getPartPair(a, b);
            if (a != ground && b != ground) continue;
            double x, y, z;
            c->getForce(a == ground ? 1 : 0, x, y, z);
            support += z;
          }
          // The iterative solver's sweeps leave a pile's reading a few parts in 10^3 off.
          const bool iterative = std::string(next) == "itr_constraint_solver";
          EXPECT_NEAR(support / (3 * m * 9.81), 1.0, iterative ? 5e-3 : 1e-3);
          for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(cubes[k]->getPosition().z, 0.25 + 0.5 * k, 2e-3) << "cube " << k;
            EXPECT_LT(cubes[k]->getLinearVelocity().norm(), 1e-2) << "cube " << k;
          }
        }
        Ky::KyFrame::release();
      }
    }
  }
}

// A cube hung from the world sleeps at the sag m g c of its group's compliance. Moved to a group
// of another compliance, it sags by that group's m g c, whether it slept or was awake when moved,
// and so does a merged pair when the last of its parts moves, the one not at its root; moved to
// a group of the same settings, it sleeps on.
TEST(SolverChangesMidRun, APartMovedToAnotherGroupTakesItsCompliance) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const double m : kMasses) {
        SCOPED_TRACE(name(s, h, m));
        Ky::KyUniverse* u = start(s, h);
        const double w = m * 9.81;
        // Sags of a lone cube in groups 1, 2 and 3; 3 has the settings of 1.
        const double sags[3] = {1e-3, 1e-4, 1e-3};
        for (int g = 1; g <= 3; ++g) {
          Ky::KySolverParameters* p = u->getSolverParameters(g);
          ASSERT_TRUE(p->setConstraintSolverByName(solverName(s)));
          setSag(p, sags[g - 1], w);
        }
        const double at[3] = {0, 0, 2.0}, pairAt[3] = {2, 0, 2.0};
        Ky::KyPart* bob = cube(u, m, 0.2, Vec(0, 0, 2.0));
        ASSERT_TRUE(u->addConstraint(new Ky::KyBallAndSocket(bob, nullptr, at, nullptr)));
        // A pair merged under its hung cube: it sags twice as far.
        Ky::KyPart* root = cube(u, m, 0.2, Vec(2, 0, 2.0));
        Ky::KyPart* rider = cube(u, m, 0.2, Vec(2, 0, 2.3));
        ASSERT_TRUE(u->addConstraint(new Ky::KyBallAndSocket(root, nullptr, pairAt, nullptr)));
        ASSERT_TRUE(Ky::KyPart::merge(root, rider));
        ASSERT_TRUE(root->isMergeRoot() && !rider->isMergeRoot());
        for (Ky::KyPart* p : {bob, root, rider}) p->setSolverGroup(1);
        const auto settle = [&] { run(static_cast<int>(std::lround(1.0 / h))); };
        const auto expectSag = [&](Ky::KyPart* p, double sag) {
          EXPECT_NEAR(2.0 - p->getPosition().z, sag, 0.01 * sag + 2e-6);
        };
        settle();
        ASSERT_FALSE(bob->isDynamicsAwake() || root->isDynamicsAwake()) << "the moves start from sleeping cubes";
        expectSag(bob, 1e-3);
        expectSag(root, 2e-3);

        bob->setSolverGroup(2);
        settle();
        expectSag(bob, 1e-4);
        bob->setSolverGroup(1);
        settle();
        expectSag(bob, 1e-3);
        bob->wakeDynamics(true);
        bob->setSolverGroup(2);
        settle();
        expectSag(bob, 1e-4);
        bob->setSolverGroup(1);
        settle();
        ASSERT_FALSE(bob->isDynamicsAwake());
        bob->setSolverGroup(3);
        run(1);
        EXPECT_FALSE(bob->isDynamicsAwake()) << "a group of the same settings";

        // The pair solves with the lowest group of its parts: the root's move alone changes
        // nothing, the rider's then moves the pair.
        root->setSolverGroup(2);
        settle();
        expectSag(root, 2e-3);
        rider->setSolverGroup(2);
        settle();
        expectSag(root, 2e-4);
        Ky::KyFrame::release();
      }
    }
  }
}

// The universe's default settings (group 0's) also solve the parts of no group, and every part
// when partitions do not group by solver group: a change of group 0's compliance re-sags such a
// cube hung from the world that has fallen asleep, to the new m g c.
TEST(SolverChangesMidRun, GroupZerosComplianceReachesThePartsItSolves) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const double m : kMasses) {
        for (const bool grouping : {true, false}) {
          SCOPED_TRACE(name(s, h, m) + (grouping ? ", no group" : ", group 1, groups not kept apart"));
          Ky::KyUniverse* u = start(s, h);
          if (!grouping) u->setPartitionerCrossGroupingDepth(-1);
          Ky::KySolverParameters* p = u->getSolverParameters(0);
          ASSERT_TRUE(u->getSolverParameters(1)->setConstraintSolverByName(solverName(s)));
          const double w = m * 9.81;
          Ky::KyPart* bob = hungCube(u, m);
          bob->setSolverGroup(grouping ? -1 : 1);
          for (const double sag : {1e-3, 1e-4, 1e-3}) {
            SCOPED_TRACE(sag);
            setSag(p, sag, w);
            run(static_cast<int>(std::lround(1.0 / h)));
            EXPECT_FALSE(bob->isDynamicsAwake());
            EXPECT_NEAR(2.0 - bob->getPosition().z, sag, 0.01 * sag + 2e-6);
          }
          Ky::KyFrame::release();
        }
      }
    }
  }
}

// Partitions that stop grouping by solver group solve every part with group 0's settings, and
// those that start again with each part's own group's: a cube of group 1 hung from the world and
// fallen asleep sags by the m g c of whichever compliance now solves it.
TEST(SolverChangesMidRun, GroupingSwitchedBetweenStepsGivesTheSagOfTheGroupThatSolves) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const double m : kMasses) {
        SCOPED_TRACE(name(s, h, m));
        Ky::KyUniverse* u = start(s, h);
        const double w = m * 9.81;
        const double sags[2] = {1e-4, 1e-3};  // groups 0 and 1
        for (int g = 0; g < 2; ++g) {
          Ky::KySolverParameters* p = u->getSolverParameters(g);
          ASSERT_TRUE(p->setConstraintSolverByName(solverName(s)));
          setSag(p, sags[g], w);
        }
        Ky::KyPart* bob = hungCube(u, m);
        bob->setSolverGroup(1);
        struct Switch {
          int depth;
          double sag;
        } const switches[] = {{0, 1e-3}, {-1, 1e-4}, {0, 1e-3}, {2, 1e-3}};
        for (const Switch& sw : switches) {
          SCOPED_TRACE("depth " + std::to_string(sw.depth));
          u->setPartitionerCrossGroupingDepth(sw.depth);
          run(static_cast<int>(std::lround(1.0 / h)));
          EXPECT_FALSE(bob->isDynamicsAwake());
          EXPECT_NEAR(2.0 - bob->getPosition().z, sw.sag, 0.01 * sw.sag + 2e-6);
        }
        Ky::KyFrame::release();
      }
    }
  }
}

// A joint between parts of two groups is solved with the settings of a coupling group: the
// secondary group of the group of its first part, or the universe's global coupling group. A
// cube of group 1 hung by such a joint from a cube of group 0, itself hung from the world, rests
// where the compliance of that coupling group holds it, the link's give m g c under every solver
// (off the direct solver the groups are coupled by forces, which start from the last step's):
// when that compliance changes, or another coupling group is named, a cube that had fallen asleep
// comes to the rest of a twin never let sleep.
TEST(SolverChangesMidRun, ACouplingGroupsComplianceReachesTheJointsBetweenGroups) {
  enum Change { kStart, kCompliance, kSecondary, kGlobal, kCount };
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const double m : kMasses) {
        SCOPED_TRACE(name(s, h, m));
        double gives[2][kCount];
        for (const bool sleep : {false, true}) {
          Ky::KyUniverse* u = start(s, h);
          u->setAutoSleep(sleep);
          const double w = m * 9.81;
          const auto setGroupSag = [&](int group, double sag) {
            Ky::KySolverParameters* p = u->getSolverParameters(group);
            ASSERT_TRUE(p->setConstraintSolverByName(solverName(s)));
            setSag(p, sag, w);
          };
          for (int g = 1; g <= 4; ++g) setGroupSag(g, g == 3 ? 1e-4 : 1e-3);
          Ky::KyPart* top = cube(u, m, 0.2, Vec(0, 0, 2.0));
          Ky::KyPart* bob = cube(u, m, 0.2, Vec(0, 0, 1.7));
          const double at[3] = {0, 0, 2.0}, link[3] = {0, 0, 1.85};
          ASSERT_TRUE(u->addConstraint(new Ky::KyBallAndSocket(top, nullptr, at, nullptr)));
          ASSERT_TRUE(u->addConstraint(new Ky::KyBallAndSocket(top, bob, link, nullptr)));
          bob->setSolverGroup(1);
          for (int g = 0; g <= 1; ++g) u->getSolverParameters(g)->setSecondarySolverGroup(2);
          for (int change = kStart; change < kCount; ++change) {
            if (change == kCompliance) setGroupSag(2, 1e-4);
            if (change == kSecondary) {
              for (int g = 0; g <= 1; ++g) u->getSolverParameters(g)->setSecondarySolverGroup(4);
            }
            if (change == kGlobal) u->setGlobalCouplingSolverGroup(3);
            run(static_cast<int>(std::lround(1.0 / h)));
            if (sleep) {
              EXPECT_FALSE(bob->isDynamicsAwake()) << change;
            }
            // The link's give: the bob's fall below the top.
            gives[sleep][change] = top->getPosition().z - bob->getPosition().z - 0.3;
          }
          Ky::KyFrame::release();
        }
        const double sags[kCount] = {1e-3, 1e-4, 1e-3, 1e-4};
        for (int change = kStart; change < kCount; ++change) {
          EXPECT_NEAR(gives[1][change], gives[0][change], 0.01 * sags[change] + 2e-6) << change;
          EXPECT_NEAR(gives[0][change], sags[change], 0.01 * sags[change] + 2e-6) << change;
        }
      }
    }
  }
}

// A rigid ball joint hangs a cube of group 1 from a cube of group 0, itself hung from the world:
// at rest the joint stays closed under every solver, for a top cube a tenth of the bob's mass to
// ten times it. Off the direct solver the groups are coupled by forces, settled over a few passes
// a step; started afresh each step, the passes left the joint open by a fixed part of g h^2
// (0.39 g h^2, 1 mm at 1/60 s, for equal cubes).
TEST(SolverChangesMidRun, ARigidJointBetweenGroupsStaysClosedAtRest) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const double m : kMasses) {
        for (const double ratio : {0.1, 1.0, 10.0}) {
          SCOPED_TRACE(name(s, h, m) + ", top " + std::to_string(ratio) + " m");
          Ky::KyUniverse* u = start(s, h);
          ASSERT_TRUE(u->getSolverParameters(1)->setConstraintSolverByName(solverName(s)));
          Ky::KyPart* top = cube(u, ratio * m, 0.2, Vec(0, 0, 2.0));
          Ky::KyPart* bob = cube(u, m, 0.2, Vec(0, 0, 1.7));
          const double at[3] = {0, 0, 2.0}, link[3] = {0, 0, 1.85};
          ASSERT_TRUE(u->addConstraint(new Ky::KyBallAndSocket(top, nullptr, at, nullptr)));
          ASSERT_TRUE(u->addConstraint(new Ky::KyBallAndSocket(top, bob, link, nullptr)));
          bob->setSolverGroup(1);
          run(static_cast<int>(std::lround(2.0 / h)));
          const double gh2 = 9.81 * h * h;
          EXPECT_NEAR(top->getPosition().z - bob->getPosition().z, 0.3, 0.02 * gh2 + 1e-7);
          EXPECT_NEAR(2.0 - top->getPosition().z, 0.0, 0.02 * gh2 + 1e-7);
          EXPECT_LT(bob->getLinearVelocity().norm(), 1e-3);
          Ky::KyFrame::release();
        }
      }
    }
  }
}

// With one coupling pass a step, a joint between groups coupled by forces is solved once a step
// against the other group's forces: warm started or not, it holds the cube of group 1, open by
// the 12 g h^2 of a single pass, and the cube rests. (Warm started, its last step's forces were put
// on the bodies for its primaries first and it was never solved again: the cube fell away.)
TEST(SolverChangesMidRun, OneCouplingPassStillHoldsAJointBetweenGroups) {
  for (const Solver s : {Solver::kHybrid, Solver::kIterative}) {
    for (const double h : kSteps) {
      for (const double m : kMasses) {
        for (const bool warm : {false, true}) {
          SCOPED_TRACE(name(s, h, m) + (warm ? ", warm started" : ", cold"));
          Ky::KyUniverse* u = start(s, h);
          u->setAutoSleep(false);
          u->setSolverMaxCouplingIteration(1);
          for (int g = 0; g < 2; ++g) {
            Ky::KySolverParameters* p = u->getSolverParameters(g);
            ASSERT_TRUE(p->setConstraintSolverByName(solverName(s)));
            p->enableWarmStarting(warm);
            p->setConstraintSolverMaxCouplingIteration(1);
          }
          Ky::KyPart* top = cube(u, m, 0.2, Vec(0, 0, 2.0));
          Ky::KyPart* bob = cube(u, m, 0.2, Vec(0, 0, 1.7));
          const double at[3] = {0, 0, 2.0}, link[3] = {0, 0, 1.85};
          ASSERT_TRUE(u->addConstraint(new Ky::KyBallAndSocket(top, nullptr, at, nullptr)));
          ASSERT_TRUE(u->addConstraint(new Ky::KyBallAndSocket(top, bob, link, nullptr)));
          bob->setSolverGroup(1);
          run(static_cast<int>(std::lround(2.0 / h)));
          EXPECT_EQ(u->getPartitionCouplingIterationCount(), 1u);
          const double gap = top->getPosition().z - bob->getPosition().z - 0.3;
          EXPECT_NEAR(gap, 12.0 * 9.81 * h * h, 0.5 * 9.81 * h * h);
          EXPECT_LT(bob->getLinearVelocity().norm(), 1e-3);
          Ky::KyFrame::release();
        }
      }
    }
  }
}

}  // namespace solver_changes
