// Merge groups: momentum across merge and split, the group tree, links and their splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "Ky/joints/KyHinge.h"
#include "Ky/parts/KyPartMergeData.h"
#include "KyPlatform/KyLog.h"
#include "universe/KyUniverseTestHooks.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "../fixtures/contact_scene.h"

using Ky::KyPart;
using Ky::KyPartMergeData;
using Ky::KyPartMerging;
using Vec3 = KyMath::Vector3T<double>;

namespace {

// These tests build small merge groups, change them by merging, linking, splitting or editing a
// member, and compare mass, velocity, control, solver group and forces with values worked out by
// hand. Parts from part() have no geometry, so such groups meet no contacts; the stacked cubes
// come from body(). Many checks read the result straight after the call, because merging and
// splitting act at once, while followers' velocities and reported forces need a step first. The
// tests near the end set up their own universes or loose parts and check that refused calls return
// failure and leave the parts unmerged.
class MergeGroups : public KyTest::ContactScene {
 protected:
  // A free dynamic part (no geometry) of mass m and inertia i about every axis at (x, y, z).
  KyPart* part(double m, double x, double y = 0.0, double z = 5.0, double inertia = 1.0) {
    auto* p = new KyPart(m);
    const double tensor[3][3] = {{inertia, 0, 0}, {0, inertia, 0}, {0, 0, inertia}};
    p->setMassAndInertia(m, tensor);
    p->setPosition(x, y, z);
    // Damping is off so that velocity does not fade during a step, which would spoil comparisons
    // as tight as 1e-12.
    p->setLinearVelocityDamping(0.0);
    p->setAngularVelocityDamping(0.0);
    universe->addPart(p);
    return p;
  }
  static void expectNear(const Vec3& a, const Vec3& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
  }
};

TEST_F(MergeGroups, MomentumIsKeptAcrossMergeAndSplit) {
  // Masses 1 and 3 at 4 and 0 m/s along x move on at 1 m/s.
  KyPart* a = part(1.0, 0.0);
  KyPart* b = part(3.0, 2.0);
  a->setLinearVelocity(Vec3(4, 0, 0));
  ASSERT_TRUE(KyPart::merge(a, b));
  // With equal control the first argument stays root, even though b is three times heavier.
  EXPECT_EQ(b->getMergeRoot(), a);
  expectNear(a->getLinearVelocity(), Vec3(1, 0, 0), 1e-12);
  EXPECT_DOUBLE_EQ(a->getMergedMassProperties().getMass(), 4.0);

  // Two unit masses passing each other: the group turns at 10/11 rad/s and lets them go with
  // the velocities of that rotation.
  KyPart* c = part(1.0, -1.0, 10.0, 5.0, 0.1);
  KyPart* d = part(1.0, 1.0, 10.0, 5.0, 0.1);
  c->setLinearVelocity(Vec3(0, -1, 0));
  d->setLinearVelocity(Vec3(0, 1, 0));
  // Linear momenta cancel. Angular momentum about the midpoint is 2 * 1 * 1 * 1 = 2 and the joint
  // inertia is 2 * (0.1 + 1 * 1^2) = 2.2, so the group turns at 2 / 2.2 = 10/11 rad/s.
  const KyPartMerging::Link link = KyPartMerging::addLink(c, d);
  ASSERT_NE(link, KyPartMerging::kInvalidLink);
  KyPart* root = c->getMergeRoot();
  expectNear(root->getLinearVelocity(), Vec3(0, 0, 0), 1e-12);
  expectNear(root->getAngularVelocity(), Vec3(0, 0, 10.0 / 11.0), 1e-12);
  ASSERT_TRUE(KyPartMerging::removeLink(link));
  EXPECT_FALSE(c->isMerged());
  EXPECT_FALSE(d->isMerged());
  // Each part leaves with spin times its arm of 1 m, so 10/11 m/s and not the 1 m/s it came with:
  // the merge is inelastic and the split does not undo it.
  expectNear(c->getLinearVelocity(), Vec3(0, -10.0 / 11.0, 0), 1e-12);
  expectNear(d->getLinearVelocity(), Vec3(0, 10.0 / 11.0, 0), 1e-12);
  // Angular momentum about the common centre is kept: 2 * 10/11 * 1 + 2 * 0.1 * 10/11 = 2.
  const double spin = d->getAngularVelocity().z;
  // Only d's spin is read and then doubled, since the pair is symmetric. With a spin of 10/11 the
  // sum is 20/11 + 2/11 = 2.
  EXPECT_NEAR(2.0 * (10.0 / 11.0) + 2.0 * 0.1 * spin, 2.0, 1e-12);
}

TEST_F(MergeGroups, ControlOfTheJoinedGroup) {
  struct Case {
    KyPart::EntityControlTypeEnum other;
    KyPart::EntityControlTypeEnum group;
    Vec3 velocity;
  };
  // An Animated root keeps its own 2 m/s and takes nothing from the dynamic part's 3 m/s along y.
  // A Static one ends at rest although a velocity was set on it.
  const Case cases[] = {{KyPart::kAnimated, KyPart::kAnimated, Vec3(2, 0, 0)},
                        {KyPart::kStatic, KyPart::kStatic, Vec3(0, 0, 0)}};
  double y = 0.0;
  for (const Case& c : cases) {
    KyPart* dynamic = part(1.0, 0.0, y);
    KyPart* other = part(1.0, 2.0, y);
    y += 10.0;
    other->setControl(c.other);
    other->setLinearVelocity(Vec3(2, 0, 0));
    dynamic->setLinearVelocity(Vec3(0, 3, 0));
    // The dynamic part is passed first on purpose: argument order would make it root, but control
    // priority overrides that.
    ASSERT_TRUE(KyPart::merge(dynamic, other));
    EXPECT_EQ(dynamic->getMergeRoot(), other) << "the higher priority keeps the root";
    EXPECT_EQ(dynamic->getEffectiveControl(), c.group);
    EXPECT_EQ(other->getEffectiveControl(), c.group);
    expectNear(other->getLinearVelocity(), c.velocity, 1e-15);
    // The dynamic part gets its own control back when it leaves.
    dynamic->unMerge(true);
    EXPECT_EQ(dynamic->getEffectiveControl(), KyPart::kDynamic);
  }

  KyPart* p = part(1.0, 50.0);
  // Merging a part with itself counts as success but must not create merge data, so the part stays
  // outside any group.
  EXPECT_TRUE(KyPart::merge(p, p));
  EXPECT_EQ(p->getMergeData(), nullptr);
}

TEST_F(MergeGroups, TreeUnmergeAndFollowers) {
  KyPart* a = part(1.0, 0.0);
  KyPart* b = part(2.0, 1.0);
  KyPart* c = part(4.0, 2.0);
  ASSERT_TRUE(KyPart::merge(a, b));
  ASSERT_TRUE(KyPart::merge(a, c));
  // New members go to the front of the child list, so c comes before b. The choice of the next
  // root below relies on this order.
  EXPECT_EQ(a->getMergeData()->getFirstChild()->getPart(), c);
  EXPECT_DOUBLE_EQ(a->getMergedMassProperties().getMass(), 7.0);

  // The most recently merged member becomes the root.
  EXPECT_EQ(a->unMerge(true), c);
  EXPECT_TRUE(c->isMergeRoot());
  EXPECT_EQ(b->getMergeRoot(), c);
  EXPECT_FALSE(a->isMerged());
  EXPECT_NEAR(c->getMergedMassProperties().getMass(), 6.0, 1e-12);
  // The solver keeps its own mass beside the merged properties, so both have to be refreshed on
  // the new root and on the part that left.
  EXPECT_NEAR(c->getZandBody()->solver.mass, 6.0, 1e-12);
  EXPECT_NEAR(a->getZandBody()->solver.mass, 1.0, 1e-12);

  // A linked member stays without force.
  KyPart* d = part(1.0, 3.0);
  ASSERT_NE(KyPartMerging::addLink(c, d), KyPartMerging::kInvalidLink);
  // Without force the call changes nothing for a linked member and returns the root it still
  // belongs to.
  EXPECT_EQ(d->unMerge(false), c);
  EXPECT_EQ(d->getMergeRoot(), c);

  // Members follow the root's velocity field after the step.
  c->setAngularVelocity(Vec3(0.3, -0.2, 0.5));
  c->setLinearVelocity(Vec3(1, 0, 0));
  step();
  for (KyPart* member : {b, d}) {
    ASSERT_FALSE(member->isMergeRoot());
    const Vec3 com = member->getCOMPositionAbsolute();
    // The expected value is the root's velocity field taken at the member's centre of mass, so
    // spin adds a term that grows with distance from the group's centre.
    expectNear(member->getLinearVelocity(), c->getLinearVelocityAtAbsolutePosition(com), 1e-12);
    expectNear(member->getAngularVelocity(), c->getAngularVelocity(), 1e-15);
  }
}

TEST_F(MergeGroups, ALeavingMemberKeepsTheGroupsMotion) {
  KyPart* a = part(1.0, 0.0);
  KyPart* b = part(1.0, 2.0);
  ASSERT_TRUE(KyPart::merge(a, b));
  // A velocity set on the root is that of the group's centre of mass, not of a's own centre. Spin
  // 2 about z with arms of +1 and -1 m along x then gives +2 and -2 m/s along y; measured from a's
  // centre, b would get 4.
  a->setLinearVelocity(Vec3(0, 0, 1));
  a->setAngularVelocity(Vec3(0, 0, 2));
  // No step in between: b's own body has not followed yet, and still leaves with the group's
  // rigid motion about its centre of mass (1, 0, 5).
  b->unMerge(true);
  expectNear(b->getLinearVelocity(), Vec3(0, 2, 1), 1e-12);
  expectNear(b->getAngularVelocity(), Vec3(0, 0, 2), 1e-12);
  expectNear(a->getLinearVelocity(), Vec3(0, -2, 1), 1e-12);
}

// A hinge whose two ends belong to one group has nothing left to hold. It is flagged as merged
// straight away, and the next step gives it no rows.
TEST_F(MergeGroups, ConstraintInsideAGroupLeavesTheSolve) {
  KyPart* a = part(1.0, 0.0);
  KyPart* b = part(1.0, 1.0);
  const double at[3] = {0.5, 0.0, 5.0};
  const double axis[3] = {0.0, 1.0, 0.0};
  auto* hinge = new Ky::KyHinge(a, b, at, axis);
  universe->addConstraint(hinge);
  ZandBaseConstraint* inner = hinge->getZanConstraint();
  ASSERT_TRUE(KyPart::merge(a, b));
  EXPECT_EQ(inner->merged, 1);
  step();
  EXPECT_EQ(inner->firstPartition, -1) << "a merged constraint builds no rows";
  a->unMerge(true);
  EXPECT_EQ(inner->merged, 0);
  // After the split each end must point at its own body again, or the hinge would act between a
  // body and itself. Its rows come back only with the next step.
  EXPECT_NE(inner->bodies[0], inner->bodies[1]);
  step();
  EXPECT_GE(inner->firstPartition, 0);
}

// Rows inside a group are not solved: a hinge between two members and the contacts between two
// stacked members report no force while the group holds, and their solved forces once it splits.
TEST_F(MergeGroups, RowsInsideAGroupReportNoForceUntilItSplits) {
  // b hangs from a by h2; a hangs from the world by a locked hinge.
  KyPart* a = part(1.0, 0.0);
  KyPart* b = part(1.0, 1.0);
  const double axis[3] = {0.0, 1.0, 0.0};
  const double atA[3] = {0.0, 0.0, 5.0}, atB[3] = {1.0, 0.0, 5.0};
  auto* h1 = new Ky::KyHinge(a, nullptr, atA, axis);
  // The lock stops a from turning under b's weight, which pulls 1 m to the side of h1. The scene
  // then stays still and h2 has a steady load to report.
  h1->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
  universe->addConstraint(h1);
  auto* h2 = new Ky::KyHinge(a, b, atB, axis);
  universe->addConstraint(h2);
  // Two unit cubes stacked on the ground.
  Ky::KyCollisionGeometry* lowerGeometry = nullptr;
  Ky::KyCollisionGeometry* upperGeometry = nullptr;
  KyPart* lower = body(new Ky::KyBox(1, 1, 1), 1.0, 10.0, 0.0, 0.5, &lowerGeometry);
  KyPart* upper = body(new Ky::KyBox(1, 1, 1), 1.0, 10.0, 0.0, 1.5, &upperGeometry);

  const int equations = static_cast<int>(h2->getConstraintEquations().size());
  // Takes the larger of two readings, the equation forces and the force on the part, so a result
  // of zero means that both are zero.
  auto hingeForce = [&] {
    double largest = 0.0;
    for (int e = 0; e < equations; ++e) largest = std::max(largest, std::fabs(h2->getConstraintEquationForce(e)));
    double f[3];
    h2->getPartForce(1, f);
    return std::max(largest, std::fabs(f[0]) + std::fabs(f[1]) + std::fabs(f[2]));
  };
  // Returns the summed normal force and the summed absolute force components. Absolute values keep
  // opposite contact forces from cancelling into a false zero.
  auto contactForce = [&] {
    double normal = 0.0, body = 0.0;
    for (Ky::KyDynamicsContact* c : chain(upperGeometry, lowerGeometry)) {
      normal += c->getContactNormalForce();
      double x, y, z;
      c->getForce(0, x, y, z);
      body += std::fabs(x) + std::fabs(y) + std::fabs(z);
    }
    return std::make_pair(normal, body);
  };
  // All parts here have unit mass, so the size of gravity is also the weight that b puts on h2 and
  // the upper cube on the lower.
  const double weight = universe->getGravity().norm();

  step(30);
  EXPECT_NEAR(hingeForce(), weight, 0.01 * weight) << "h2 carries b";
  EXPECT_NEAR(contactForce().first, weight, 0.05 * weight) << "the lower cube carries the upper";

  ASSERT_TRUE(KyPart::merge(a, b));
  ASSERT_TRUE(KyPart::merge(lower, upper));
  step(5);
  // The comparison is exact because rows inside a group are not solved at all; a small leftover
  // from before the merge would also fail.
  EXPECT_EQ(hingeForce(), 0.0);
  EXPECT_EQ(contactForce().first, 0.0);
  EXPECT_EQ(contactForce().second, 0.0);

  a->unMerge(true);
  lower->unMerge(true);
  // The forces have to build up again from the solver, so the scene gets the same 30 steps to
  // settle as at the start.
  step(30);
  EXPECT_NEAR(hingeForce(), weight, 0.01 * weight);
  EXPECT_NEAR(contactForce().first, weight, 0.05 * weight);
}

TEST_F(MergeGroups, AMemberHingedToTheWorldSwingsTheGroupAboutTheHinge) {
  // The group's centre of mass moves 0.5 m when B joins: B's hinge must keep its world point
  // (within the joint's own error at this swing speed).
  KyPart* a = part(1.0, 0.0);
  KyPart* b = part(1.0, 1.0);
  const double at[3] = {1.5, 0.0, 5.0};
  const double axis[3] = {0.0, 1.0, 0.0};
  universe->addConstraint(new Ky::KyHinge(b, nullptr, at, axis));
  ASSERT_TRUE(KyPart::merge(a, b));
  double lowest = 5.0;
  for (int i = 0; i < 60; ++i) {
    step();
    const Ky::KyTransform& t = b->getTransform();
    // The matrix is stored by columns: m[0] and m[2] are the x and z parts of the local x axis,
    // m[12] and m[14] those of the position. The y part is left out because the swing is about y.
    const double* m = t.data();
    // B's local point (0.5, 0, 0) is the hinge point.
    EXPECT_NEAR(m[0] * 0.5 + m[12], 1.5, 1e-2) << i;
    EXPECT_NEAR(m[2] * 0.5 + m[14], 5.0, 1e-2) << i;
    lowest = std::min(lowest, a->getPosition().z);
  }
  // Part a sits 1.5 m from the hinge, so it can sink to 3.5 at most. Passing 4.0 takes a swing of
  // about 42 degrees, which rules out a group that merely sags.
  EXPECT_LT(lowest, 4.0) << "the group swings down about the hinge";
}

TEST_F(MergeGroups, LinksSplitWhereTheyWereTheLastConnection) {
  // Chain P1-P2-P3 minus P1-P2: P1 goes alone.
  KyPart* p1 = part(1.0, 0.0);
  KyPart* p2 = part(1.0, 1.0);
  KyPart* p3 = part(1.0, 2.0);
  const auto l12 = KyPartMerging::addLink(p1, p2);
  KyPartMerging::addLink(p2, p3);
  // P1 had no other link, so it is left without a group, while P2 and P3 remain joined with mass
  // 2.
  ASSERT_TRUE(KyPartMerging::removeLink(l12));
  EXPECT_FALSE(p1->isMerged());
  EXPECT_EQ(p2->getMergeRoot(), p3->getMergeRoot());
  EXPECT_NEAR(p2->getMergedMassProperties().getMass(), 2.0, 1e-12);
  // A link can be removed once. Using it again, or passing the invalid link, returns false.
  EXPECT_FALSE(KyPartMerging::removeLink(l12)) << "the same link twice";
  EXPECT_FALSE(KyPartMerging::removeLink(KyPartMerging::kInvalidLink));

  // Triangle: nothing splits.
  KyPart* t1 = part(1.0, 0.0, 10.0);
  KyPart* t2 = part(1.0, 1.0, 10.0);
  KyPart* t3 = part(1.0, 2.0, 10.0);
  const auto m12 = KyPartMerging::addLink(t1, t2);
  KyPartMerging::addLink(t2, t3);
  KyPartMerging::addLink(t3, t1);
  // T1 and T2 are still connected through T3, so removing the link succeeds without splitting the
  // group.
  ASSERT_TRUE(KyPartMerging::removeLink(m12));
  EXPECT_EQ(t1->getMergeRoot(), t2->getMergeRoot());
  EXPECT_EQ(t3->getMergeRoot(), t2->getMergeRoot());

  // Chain Q1..Q5 rooted at Q1, cut between Q2 and Q3: the root stays with the smaller side,
  // the larger side gets a new root.
  KyPart* q[5];
  for (int i = 0; i < 5; ++i) q[i] = part(1.0 + i, i, 20.0);
  KyPartMerging::Link links[4];
  for (int i = 0; i < 4; ++i) links[i] = KyPartMerging::addLink(q[i], q[i + 1]);
  ASSERT_EQ(q[4]->getMergeRoot(), q[0]);
  ASSERT_TRUE(KyPartMerging::removeLink(links[1]));
  EXPECT_EQ(q[1]->getMergeRoot(), q[0]);
  KyPart* other = q[2]->getMergeRoot();
  // The side without the old root is rooted at Q3, its member at the cut. The masses are 1 + 2 = 3
  // and 3 + 4 + 5 = 12.
  EXPECT_EQ(other, q[2]);
  EXPECT_EQ(q[3]->getMergeRoot(), other);
  EXPECT_EQ(q[4]->getMergeRoot(), other);
  EXPECT_NEAR(q[0]->getMergedMassProperties().getMass(), 3.0, 1e-9);
  EXPECT_NEAR(other->getMergedMassProperties().getMass(), 12.0, 1e-9);
  EXPECT_NEAR(other->getZandBody()->solver.mass, 12.0, 1e-9);
}

TEST_F(MergeGroups, MergedMassFollowsMemberChanges) {
  KyPart* a = part(1.0, 0.0);
  KyPart* b = part(1.0, 2.0);
  ASSERT_TRUE(KyPart::merge(a, b));
  // The change is made on a member that is not the root, yet it has to reach the root's merged
  // mass and its solver body without a step.
  b->setMass(3.0);
  EXPECT_NEAR(a->getMergedMassProperties().getMass(), 4.0, 1e-12);
  EXPECT_NEAR(a->getZandBody()->solver.mass, 4.0, 1e-12);
  // Centre of mass at 3/4 of the way to b.
  EXPECT_NEAR(a->getMergedMassProperties().getCOMPositionAbsolute().x, 1.5, 1e-12);
}

TEST_F(MergeGroups, GroupFollowsMemberControlAndSolverGroup) {
  KyPart* a = part(1.0, 0.0);
  KyPart* b = part(1.0, 2.0);
  a->setSolverGroup(3);
  b->setSolverGroup(1);
  ASSERT_TRUE(KyPart::merge(a, b));
  // The lowest solver group among the members counts for the whole group: min(3, 1) = 1, and after
  // b changes to 5, min(3, 5) = 3.
  EXPECT_EQ(a->getEffectiveSolverGroup(), 1);
  b->setSolverGroup(5);
  EXPECT_EQ(a->getEffectiveSolverGroup(), 3);
  EXPECT_EQ(b->getEffectiveSolverGroup(), 3);

  // Control is changed on b and read on a, so each change must be worked out again for the whole
  // group.
  b->setControl(KyPart::kAnimated);
  EXPECT_EQ(a->getEffectiveControl(), KyPart::kAnimated);
  b->setControl(KyPart::kDynamic);
  EXPECT_EQ(a->getEffectiveControl(), KyPart::kDynamic);
  // Freezing makes the group Static without replacing b's own control, so unfreezing brings
  // Dynamic back.
  b->freeze(true);
  EXPECT_EQ(a->getEffectiveControl(), KyPart::kStatic);
  b->freeze(false);
  EXPECT_EQ(a->getEffectiveControl(), KyPart::kDynamic);

  b->unMerge(true);
  EXPECT_EQ(a->getEffectiveSolverGroup(), 3);
  // b's own setting of 5 was kept while the group used 3, and it applies again once b leaves.
  EXPECT_EQ(b->getEffectiveSolverGroup(), 5);
}

TEST_F(MergeGroups, MovingAMemberRejoinsAtItsNewPlace) {
  KyPart* a = part(1.0, 0.0);
  KyPart* b = part(1.0, 2.0);
  ASSERT_TRUE(KyPart::merge(a, b));
  // A plain setPosition moves this member alone. The group stays where it is and b's offset from
  // the root grows from 2 to 4.
  b->setPosition(4.0, 0.0, 5.0);
  EXPECT_EQ(b->getMergeRoot(), a);
  EXPECT_NEAR(b->getMergeRootRelativeTransform().getTranslation().x, 4.0, 1e-12);

  // A kinematic move of a member moves the group.
  KyPart* r = part(1.0, 0.0, 30.0);
  KyPart* s = part(1.0, 1.0, 30.0);
  r->setControl(KyPart::kAnimated);
  ASSERT_TRUE(KyPart::merge(r, s));
  const double to[3] = {1.5, 30.0, 5.0};
  // Here s carries the group along: it goes from x = 1 to 1.5, so r shifts from 0 to 0.5 as well.
  // Both get the velocity that covers 0.5 m in kH.
  s->setPositionKinematic(to, kH);
  EXPECT_NEAR(r->getPosition().x, 0.5, 1e-12);
  EXPECT_NEAR(s->getPosition().x, 1.5, 1e-12);
  EXPECT_NEAR(r->getLinearVelocity().x, 0.5 / kH, 1e-9);
  EXPECT_NEAR(s->getLinearVelocity().x, 0.5 / kH, 1e-9);
}

TEST(PartAttachmentPosition, PlacedByItsPart) {
  KyPart p(1.0);
  p.setPosition(1.0, 2.0, 3.0);
  // The quaternion holds the half angle, so this is a quarter turn about z. It takes local (1, 0,
  // 0) to (0, 1, 0), and adding the part's position gives (1, 3, 3).
  p.setOrientationQuaternion(std::cos(0.25 * M_PI), 0.0, 0.0, std::sin(0.25 * M_PI));
  const Ky::KyPartAttachmentPosition onPart(&p, Vec3(1, 0, 0));
  const Vec3 world = onPart.getAttachmentPosition();
  EXPECT_NEAR(world.x, 1.0, 1e-12);
  EXPECT_NEAR(world.y, 3.0, 1e-12);
  EXPECT_NEAR(world.z, 3.0, 1e-12);
  // Without a part the given position is already a world position and is returned unchanged.
  const Ky::KyPartAttachmentPosition free(nullptr, Vec3(4, 5, 6));
  EXPECT_EQ(free.getAttachmentPosition().y, 5.0);
  const Ky::KyPartAttachmentPosition none;
  EXPECT_EQ(none.getPart(), nullptr);
  EXPECT_EQ(none.getPosition().x, 0.0);
}

class MergeFaults : public KyTest::LogTest {};

TEST_F(MergeFaults, MergeDataCannotBeCopied) {
  // Both checks run at compile time, so making the type copyable breaks the build before any test
  // runs.
  static_assert(!std::is_copy_constructible<KyPartMergeData>::value, "a copy would break the group");
  static_assert(!std::is_copy_assignable<KyPartMergeData>::value, "a copy would break the group");
}

TEST_F(MergeFaults, PartsOfTwoUniversesDoNotMerge) {
  Ky::KyUniverse one, two;
  auto* a = new KyPart(1.0);
  auto* b = new KyPart(1.0);
  one.addPart(a);
  two.addPart(b);
  EXPECT_FALSE(KyPart::merge(a, b));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyPartMergeData::merge: parts are not in the same universe.\n"));
  // addLink meets the same refusal as merge and reports it through its return value, so callers
  // have to compare with kInvalidLink.
  EXPECT_EQ(KyPartMerging::addLink(a, b), KyPartMerging::kInvalidLink);
  EXPECT_FALSE(a->isMerged());
  EXPECT_EQ(b->getRootZandBody(), b->getZandBody());
}

TEST_F(MergeFaults, RemovingALinkOfPartsWithoutMergeDataStops) {
  KyPart a(1.0), b(1.0);
  // This link was never returned by addLink, and its parts have never been merged. Removal must
  // fail, log something and create no merge data on the way.
  const KyPartMerging::Link forged(12345, &a, &b);
  EXPECT_FALSE(KyPartMerging::removeLink(forged));
  EXPECT_FALSE(log.lines().empty()) << "the broken invariant is reported";
  EXPECT_EQ(a.getMergeData(), nullptr);
}

TEST_F(MergeFaults, MergingWhileSteppingIsRefused) {
  Ky::KyUniverse universe;
  auto* a = new KyPart(1.0);
  auto* b = new KyPart(1.0);
  universe.addPart(a);
  universe.addPart(b);
  // The hook sets the stepping state directly, so the refusal can be tested without calling merge
  // from inside a real step. It has to be cleared again before the last check.
  Ky::KyUniverseSetSteppingForTest(&universe, true);
  EXPECT_FALSE(KyPart::merge(a, b));
  Ky::KyUniverseSetSteppingForTest(&universe, false);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyPartMergeData::merge: cannot be called while stepping universe (check intersect "
                           "subscribers).\n"));
  // The same call now succeeds, which shows that only the stepping state blocked it and that the
  // refused attempt left nothing behind in the parts.
  EXPECT_TRUE(KyPart::merge(a, b));
}

}  // namespace
