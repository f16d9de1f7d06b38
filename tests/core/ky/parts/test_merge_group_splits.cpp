// Merge groups: splits keep the group's motion, mass and control.
#include <gtest/gtest.h>

#include <vector>

#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyAssemblyContainer.h"
#include "Ky/universe/KyCollisionRule.h"
#include "Ky/parts/KyPartMergeData.h"
#include "ZandBody.h"
#include "../fixtures/contact_scene.h"

using Ky::KyPart;
using Ky::KyPartMerging;
using Vec3 = KyMath::Vector3T<double>;

namespace merge_group_splits {

class MergeGroupSplits : public KyTest::ContactScene {
 protected:
  KyPart* part(double m, double x, double y, double z = 5.0, double inertia = 0.2) {
    auto* p = new KyPart(m);
    const double tensor[3][3] = {{inertia, 0, 0}, {0, 1.5 * inertia, 0}, {0, 0, 2.0 * inertia}};
    p->setMassAndInertia(m, tensor);
    p->setPosition(x, y, z);
    p->setLinearVelocityDamping(0.0);
    p->setAngularVelocityDamping(0.0);
    universe->addPart(p);
    return p;
  }
  static Vec3 times(const double m[3][3], const Vec3& v) {
    return Vec3(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
  }
  // Linear and angular momentum (about the origin) of the distinct groups of the parts.
  static void momentum(const std::vector<KyPart*>& parts, Vec3& p, Vec3& l) {
    p = Vec3(), l = Vec3();
    std::vector<KyPart*> roots;
    for (KyPart* q : parts) {
      KyPart* r = q->getMergeRoot();
      bool seen = false;
      for (KyPart* s : roots) seen = seen || s == r;
      if (!seen) roots.push_back(r);
    }
    for (KyPart* r : roots) {
      const Ky::KyMassProperties& mp = r->getMergedMassProperties();
      const double* s = r->getZandBody()->solver.velocity;
      const Vec3 v(s[0], s[1], s[2]), w(s[4], s[5], s[6]);
      double inertia[3][3];
      mp.getInertiaTensorAbsolute(inertia);
      const Vec3 g = mp.getCOMPositionAbsolute();
      p = p + v * mp.getMass();
      l = l + times(inertia, w) + g.cross(v) * mp.getMass();
    }
  }
  static void expectNear(const Vec3& a, const Vec3& b, double tol, const char* what) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
  }
};

// Cut a spinning chain of four at each link, and split a member or the root off: every cut keeps
// the momentum of the whole.
TEST_F(MergeGroupSplits, SplitsOfASpinningChainKeepMomentum) {
  for (int cut = 0; cut < 3; ++cut) {
    KyPart* q[4];
    for (int i = 0; i < 4; ++i) q[i] = part(1.0 + i, 1.0 * i, 0.3 * i * i, 5.0 + 0.1 * i);
    KyPartMerging::Link links[3];
    for (int i = 0; i < 3; ++i) links[i] = KyPartMerging::addLink(q[i], q[i + 1]);
    KyPart* root = q[0]->getMergeRoot();
    root->setLinearVelocity(Vec3(0.5, -1.0, 0.25));
    root->setAngularVelocity(Vec3(0.3, -0.7, 1.1));
    const std::vector<KyPart*> all(q, q + 4);
    Vec3 p0, l0;
    momentum(all, p0, l0);
    ASSERT_TRUE(KyPartMerging::removeLink(links[cut]));
    EXPECT_NE(q[cut]->getMergeRoot(), q[cut + 1]->getMergeRoot()) << cut;
    Vec3 p1, l1;
    momentum(all, p1, l1);
    expectNear(p1, p0, 1e-9, "linear");
    expectNear(l1, l0, 1e-9, "angular");
    double mass = 0.0;
    for (int i = 0; i <= cut; ++i) mass += 1.0 + i;
    EXPECT_NEAR(q[0]->getMergedMassProperties().getMass(), mass, 1e-9) << cut;
    EXPECT_NEAR(q[3]->getMergedMassProperties().getMass(), 10.0 - mass, 1e-9) << cut;
    EXPECT_NEAR(q[0]->getRootZandBody()->solver.mass, mass, 1e-9) << cut;
    EXPECT_NEAR(q[3]->getRootZandBody()->solver.mass, 10.0 - mass, 1e-9) << cut;
    for (int i = 0; i < 4; ++i) universe->removePart(q[i]), delete q[i];
  }
}

// Animated part at one end of a chain: the side cut away from it is Dynamic again, the side with
// it stays Animated.
TEST_F(MergeGroupSplits, CuttingAwayFromAnAnimatedMemberGivesDynamicParts) {
  for (int cut = 0; cut < 3; ++cut) {
    for (int animatedEnd = 0; animatedEnd < 2; ++animatedEnd) {
      KyPart* q[4];
      for (int i = 0; i < 4; ++i) q[i] = part(1.0, 1.0 * i, 0.0);
      KyPart* animated = q[animatedEnd ? 3 : 0];
      animated->setControl(KyPart::kAnimated);
      animated->setLinearVelocity(Vec3(0, 0, 1));
      KyPartMerging::Link links[3];
      for (int i = 0; i < 3; ++i) links[i] = KyPartMerging::addLink(q[i], q[i + 1]);
      for (int i = 0; i < 4; ++i) ASSERT_EQ(q[i]->getEffectiveControl(), KyPart::kAnimated);
      ASSERT_TRUE(KyPartMerging::removeLink(links[cut]));
      for (int i = 0; i < 4; ++i) {
        const bool withAnimated = animatedEnd ? i > cut : i <= cut;
        EXPECT_EQ(q[i]->getEffectiveControl(), withAnimated ? KyPart::kAnimated : KyPart::kDynamic)
            << "cut " << cut << " end " << animatedEnd << " part " << i;
      }
      for (int i = 0; i < 4; ++i) universe->removePart(q[i]), delete q[i];
    }
  }
}

// A machine whose parts are joined for good (a link, as attachments make) and which moves: lifted
// as a whole it keeps its shape and starts again from rest, like the loose parts beside it.
TEST_F(MergeGroupSplits, AMovedAssemblyStopsItsMergedGroups) {
  auto* assembly = new Ky::KyAssembly();
  universe->addAssembly(assembly);
  KyPart* a = part(1.0, 0.0, 0.0);
  KyPart* b = part(2.0, 1.0, 0.5);
  KyPart* loose = part(1.0, -2.0, 0.0);
  assembly->addPart(a);
  assembly->addPart(b);
  assembly->addPart(loose);
  ASSERT_NE(KyPartMerging::addLink(a, b), KyPartMerging::kInvalidLink);
  a->getMergeRoot()->setLinearVelocity(Vec3(3.0, 0.0, 0.0));
  a->getMergeRoot()->setAngularVelocity(Vec3(0.0, 0.0, 1.0));
  loose->setLinearVelocity(Vec3(3.0, 0.0, 0.0));
  Ky::KyTransform relative;
  relative.compoundFirstThenInverseSecond(b->getTransform(), a->getTransform());

  const Ky::KyTransform target(Vec3(4.0, -2.0, 8.0), Ky::KyEulerAngles(0.2, -0.4, 0.9, Ky::KyEulerAngles::kEulerOrderDefault));
  assembly->setTransform(target);
  ASSERT_EQ(a->getMergeRoot(), b->getMergeRoot()) << "the link holds";
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a->getTransform().data()[i], target.data()[i], 1e-12) << i;
  expectNear(loose->getLinearVelocity(), Vec3(), 0.0, "loose part");
  KyPart* root = a->getMergeRoot();
  expectNear(root->getLinearVelocity(), Vec3(), 0.0, "group linear");
  expectNear(root->getAngularVelocity(), Vec3(), 0.0, "group angular");

  // Without gravity the group stays put and keeps its shape through a step.
  universe->setGravity(0.0, 0.0, 0.0);
  step();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a->getTransform().data()[i], target.data()[i], 1e-12) << i;
  Ky::KyTransform after;
  after.compoundFirstThenInverseSecond(b->getTransform(), a->getTransform());
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(after.data()[i], relative.data()[i], 1e-12) << i;
}

// Two boxes resting side by side on the ground, merged, then split: each keeps resting on its own
// contacts, which follow it back from the group's body.
TEST_F(MergeGroupSplits, ARestingGroupSplitsIntoRestingBoxes) {
  KyPart* a = body(new Ky::KyBox(1.0, 1.0, 1.0), 1.0, 0.0, 0.0, 0.5);
  KyPart* b = body(new Ky::KyBox(1.0, 1.0, 1.0), 3.0, 1.5, 0.0, 0.5);
  step(30);
  ASSERT_TRUE(KyPart::merge(a, b));
  step(30);
  EXPECT_NEAR(a->getPosition().z, 0.5, 2e-3);
  EXPECT_NEAR(b->getPosition().z, 0.5, 2e-3);
  b->unMerge(true);
  step(60);
  for (KyPart* p : {a, b}) {
    EXPECT_NEAR(p->getPosition().z, 0.5, 2e-3);
    EXPECT_LT(p->getLinearVelocity().norm(), 1e-2);
    EXPECT_LT(p->getAngularVelocity().norm(), 1e-2);
  }
}

// A rule among the assemblies of one container: an assembly taken out of the container collides
// with the others again, one put back stops again.
TEST_F(MergeGroupSplits, LeavingAContainerEndsItsRule) {
  Ky::KyAssemblyContainer container;
  auto* first = new Ky::KyAssembly();
  auto* second = new Ky::KyAssembly();
  universe->addAssembly(first);
  universe->addAssembly(second);
  Ky::KyCollisionGeometry* g1 = nullptr;
  Ky::KyCollisionGeometry* g2 = nullptr;
  first->addPart(body(new Ky::KyBox(1.0, 1.0, 1.0), 1.0, 0.0, 0.0, 5.0, &g1));
  second->addPart(body(new Ky::KyBox(1.0, 1.0, 1.0), 1.0, 0.5, 0.0, 5.0, &g2));
  container.addAssembly(first);
  container.addAssembly(second);
  universe->addCollisionRule(Ky::KyCollisionRule(&container, &container, false, 0));
  step(2);
  ASSERT_FALSE(Ky::KyUniverse::getPairIntersectEnabled(g1, g2));
  container.removeAssembly(second);
  step();
  EXPECT_TRUE(Ky::KyUniverse::getPairIntersectEnabled(g1, g2));
  container.addAssembly(second);
  step();
  EXPECT_FALSE(Ky::KyUniverse::getPairIntersectEnabled(g1, g2));
  // The container goes before the universe deletes the assemblies.
  container.removeAssembly(first);
  container.removeAssembly(second);
}

}  // namespace merge_group_splits
