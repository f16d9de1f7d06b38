// A tumbling group of merged parts rolled back through its parts' saved states, or its
// assembly's, under every solver, steps of 1/60 and 1/240 s, masses and sizes 0.1 to 10 times.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "Ky/parts/KyAssemblyState.h"
#include "Ky/parts/KyPartState.h"
#include "KyPartsHostScene.h"

namespace {

using KyPartsHost::Case;
using KyPartsHost::Scene;
using KyPartsHost::Vec;
using Ky::KyPart;

// A part's pose and spin, and the velocity of its group's centre (the root's body carries the
// group: which member is the root may change with the restores).
struct Motion {
  Vec position, centre, angular;
};

Motion motionOf(const KyPart* p) {
  return {p->getPosition(), p->getMergeRoot()->getLinearVelocity(), p->getAngularVelocity()};
}

void expectNear(const Vec& a, const Vec& b, double tol, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

class PartsMergedRollback : public ::testing::TestWithParam<Case> {};

// Three boxes of masses m, 3m and 2m, one merged to the first, one linked to it, tumble in free
// fall. Saved, stepped on and restored, every part has its saved pose, and the steps after it
// repeat those after the save: every part's pose and spin, the group's velocity and energy. (The group
// took back its poses but not its motion: it kept the one it had at the restore, as the unmerges
// and merges of the restores left it, its velocity and spin off by a tenth or more.)
TEST_P(PartsMergedRollback, ARestoredGroupGoesOnAsItDid) {
  const Case c = GetParam();
  SCOPED_TRACE(KyPartsHost::describe(c));
  for (const bool byAssembly : {false, true}) {
    SCOPED_TRACE(byAssembly ? "assembly state" : "part states, last part first");
    Scene scene(c, false);
    const double s = c.size, m = c.mass;
    KyPart* a = scene.box(m, Vec(s, s, s), Vec(0, 0, 20 * s));
    KyPart* b = scene.box(3 * m, Vec(2 * s, s, s), Vec(1.5 * s, 0, 20 * s));
    KyPart* d = scene.box(2 * m, Vec(s, s, 2 * s), Vec(0, 1.2 * s, 20.5 * s));
    auto* assembly = new Ky::KyAssembly();
    scene.universe->addAssembly(assembly);
    for (KyPart* p : {a, b, d}) assembly->addPart(p);
    ASSERT_TRUE(KyPart::merge(a, b));
    ASSERT_NE(Ky::KyPartMerging::addLink(a, d), Ky::KyPartMerging::kInvalidLink);
    a->setLinearVelocity(Vec(1.0, -0.5, 2.0) * s);
    a->setAngularVelocity(Vec(0.6, 1.0, 2.0));
    scene.step(5);

    const std::vector<KyPart*> parts{a, b, d};
    std::unique_ptr<Ky::KyAssemblyState> assemblyState(byAssembly ? assembly->createState() : nullptr);
    std::vector<std::unique_ptr<Ky::KyPartState>> states;
    if (!byAssembly)
      for (KyPart* p : parts) states.emplace_back(p->createState());
    std::vector<Vec> saved;
    for (KyPart* p : parts) saved.push_back(p->getPosition());
    // Each step after the save: every part's motion and the group's energy.
    std::vector<std::vector<Motion>> after;
    std::vector<double> energy;
    for (int n = 0; n < 20; ++n) {
      scene.step();
      after.emplace_back();
      for (KyPart* p : parts) after.back().push_back(motionOf(p));
      energy.push_back(a->getKineticEnergy());
    }

    if (byAssembly) {
      ASSERT_TRUE(assembly->restoreState(assemblyState.get()));
    } else {
      for (size_t i = states.size(); i-- > 0;) ASSERT_TRUE(parts[i]->restoreState(states[i].get()));
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_TRUE(parts[i]->isMerged());
      expectNear(parts[i]->getPosition(), saved[i], 1e-12 * s, "restored position");
    }
    for (int n = 0; n < 20; ++n) {
      SCOPED_TRACE(n);
      scene.step();
      EXPECT_NEAR(a->getKineticEnergy(), energy[n], 1e-6 * energy[n]);
      for (size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        const Motion now = motionOf(parts[i]);
        expectNear(now.position, after[n][i].position, 1e-6 * s, "position");
        expectNear(now.centre, after[n][i].centre, 1e-6 * s, "velocity of the centre");
        expectNear(now.angular, after[n][i].angular, 1e-6, "angular velocity");
      }
    }
  }
}

// A cube saved as the root of a spinning group of two in free space, restored after the group
// split: it stands at its saved pose and goes on with the motion it had in the group, its own
// centre moving at the group's velocity there. (Its body took back the saved frame of the
// group's centre of mass: at the next step the cube jumped there, 1.5 edges off.)
TEST_P(PartsMergedRollback, ARootRestoredAfterItsGroupSplitKeepsItsPlace) {
  const Case c = GetParam();
  SCOPED_TRACE(KyPartsHost::describe(c));
  Scene scene(c, false);
  scene.universe->setGravity(0, 0, 0);
  const double s = c.size, m = c.mass;
  KyPart* a = scene.box(m, Vec(s, s, s), Vec(0, 0, 5 * s));
  KyPart* b = scene.box(3 * m, Vec(s, s, s), Vec(2 * s, 0, 5 * s));
  ASSERT_TRUE(KyPart::merge(a, b));
  ASSERT_EQ(a->getMergeRoot(), a);
  a->setLinearVelocity(Vec(0.5, 0, 0) * s);
  a->setAngularVelocity(Vec(0, 0, 1.0));
  scene.step(2);
  std::unique_ptr<Ky::KyPartState> state(a->createState());
  const Vec at = a->getPosition();
  const Vec w = a->getAngularVelocity();
  const Vec centre = a->getMergedMassProperties().getCOMPositionAbsolute();
  const Vec v = a->getLinearVelocity() + w.cross(at - centre);
  b->unMerge(true);
  scene.step(3);

  ASSERT_TRUE(a->restoreState(state.get()));
  EXPECT_FALSE(a->isMerged());
  expectNear(a->getPosition(), at, 1e-12 * s, "restored position");
  const int n = 10;
  scene.step(n);
  expectNear(a->getPosition(), at + v * (n * c.h), 1e-9 * s, "free flight");
  expectNear(a->getAngularVelocity(), w, 1e-9, "spin");
}

INSTANTIATE_TEST_SUITE_P(Grid, PartsMergedRollback, ::testing::ValuesIn(KyPartsHost::grid()));

}  // namespace
