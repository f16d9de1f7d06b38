// Machines as a host builds them, under every solver, steps of 1/60 and 1/240 s, masses and
// sizes 0.1 to 10 times: an assembly with a hinge moved as one, a part attached to a turning
// carrier, and two assemblies kept apart by a collision rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "KyPartsHostScene.h"

namespace parts_host_machines {

using namespace KyPartsHost;
using Ky::KyPart;
using Ky::KyTransform;

// A point given in the part's frame, in the world (axes at 0, 4, 8, origin at 12).
Vec place(const KyPart* p, const Vec& local) {
  const double* t = p->getTransformPtr();
  return Vec(t[0] * local.x + t[4] * local.y + t[8] * local.z + t[12],
             t[1] * local.x + t[5] * local.y + t[9] * local.z + t[13],
             t[2] * local.x + t[6] * local.y + t[10] * local.z + t[14]);
}

// The pose of b in a's frame.
KyTransform relative(const KyPart* b, const KyPart* a) {
  KyTransform t;
  t.compoundFirstThenInverseSecond(b->getTransform(), a->getTransform());
  return t;
}

double farthest(const KyTransform& x, const KyTransform& y) {
  double d = 0.0;
  for (int i = 0; i < 16; ++i) d = std::max(d, std::fabs(x.data()[i] - y.data()[i]));
  return d;
}

// A base and an arm hinged at the base's end, spinning about the hinge in free space; the host
// moves the machine elsewhere and turns it. It stands there from rest with the hinge's two
// anchors together, then falls as one by the closed form and rests on the ground, hinge held.
TEST(PartsHostMachines, AnAssemblyMovedAsOneKeepsItsJointsAndStartsFromRest) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    s.universe->setGravity(0.0, 0.0, 0.0);
    const double m = c.mass, L = c.size;
    auto* machine = new Ky::KyAssembly();
    s.universe->addAssembly(machine);
    KyPart* base = s.box(2 * m, Vec(2 * L, L, 0.5 * L), Vec(0, 0, 10 * L));
    KyPart* arm = s.box(0.5 * m, Vec(1.5 * L, 0.3 * L, 0.3 * L), Vec(1.75 * L, 0, 10 * L));
    machine->addPart(base);
    machine->addPart(arm);
    const double at[3] = {L, 0, 10 * L};
    const double axis[3] = {0, 1, 0};
    machine->addConstraint(new Ky::KyHinge(base, arm, at, axis));
    const Vec onBase(L, 0, 0), onArm(-0.75 * L, 0, 0);
    arm->setAngularVelocity(Vec(0, 3.0, 0));
    s.step(s.steps(0.5));
    EXPECT_LT((place(base, onBase) - place(arm, onArm)).norm(), 1e-3 * L);
    const KyTransform shape = relative(arm, base);

    const KyTransform target(Vec(4 * L, -2 * L, 3 * L), Ky::KyEulerAngles(0.0, 0.0, 0.9, Ky::KyEulerAngles::kEulerOrderDefault));
    machine->setTransform(target);
    EXPECT_LT(farthest(base->getTransform(), target), 1e-12 * L);
    EXPECT_LT(farthest(relative(arm, base), shape), 1e-12 * L);
    for (KyPart* p : {base, arm}) {
      EXPECT_EQ(p->getLinearVelocity().norm(), 0.0);
      EXPECT_EQ(p->getAngularVelocity().norm(), 0.0);
    }
    // Only the hinge's residual error from the spin is still mended.
    s.step(s.steps(0.2));
    EXPECT_LT(farthest(base->getTransform(), target), 1e-3 * L) << "stays put";

    s.universe->setEarthGravity();
    const double z0 = base->getPosition().z;
    double miss = 0.0, apart = 0.0;
    for (int n = 1; fallen(0.0, 0.0, c.h, n + 1) > -2.0 * L; ++n) {
      s.step();
      miss = std::max(miss, std::fabs(base->getPosition().z - fallen(z0, 0.0, c.h, n)));
      apart = std::max(apart, (place(base, onBase) - place(arm, onArm)).norm());
    }
    EXPECT_LT(miss, 1e-4 * L);
    EXPECT_LT(apart, 1e-3 * L);
    EXPECT_LT(farthest(relative(arm, base), shape), 1e-3 * std::max(1.0, L)) << "falls as one";

    s.step(s.steps(3.0));
    EXPECT_LT((place(base, onBase) - place(arm, onArm)).norm(), 2e-3 * L);
    EXPECT_NEAR(base->getPosition().z, 0.25 * L, 3e-3 * L);
    EXPECT_LT(base->getLinearVelocity().norm(), 1e-2 * L);
  }
}

// A box attached by two points (its own turned a quarter) to an animated turntable turning at w:
// it rides exactly, at w x r; detached, it flies off on that velocity by the closed form.
TEST(PartsHostMachines, APartAttachedToATurningCarrierRidesAndFliesOffWhenDetached) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c, false);
    s.universe->setGravity(0.0, 0.0, 0.0);
    const double L = c.size, w = 1.5;
    KyPart* table = s.box(c.mass, Vec(4 * L, 4 * L, 0.2 * L), Vec(0, 0, 0), KyPart::kAnimated);
    KyPart* load = s.unitBox(Vec(1.5 * L, 0, 0.7 * L));
    // Points outside an assembly are the host's: gone before the scene deletes the attachment.
    std::unique_ptr<Ky::KyAttachmentPoint> onTable(new Ky::KyAttachmentPoint(table));
    onTable->setRelPosition(Vec(1.5 * L, 0, 0.1 * L));
    std::unique_ptr<Ky::KyAttachmentPoint> onLoad(new Ky::KyAttachmentPoint(load));
    onLoad->setRelativeTransform(KyTransform(Vec(0, 0, -0.6 * L), Ky::KyEulerAngles(0.0, 0.0, 1.5707963267948966,
                                                                                    Ky::KyEulerAngles::kEulerOrderDefault)));
    auto* attachment = new Ky::KyAttachment(onTable.get(), onLoad.get(), true);
    s.universe->addAttachment(attachment);
    ASSERT_EQ(load->getMergeRoot(), table);
    const KyTransform held = relative(load, table);

    double angle = 0.0, drift = 0.0;
    const int n = s.steps(1.0);
    for (int i = 0; i < n; ++i) {
      angle += w * c.h;
      table->setTransformKinematic(KyTransform(Vec(), Ky::KyEulerAngles(0.0, 0.0, angle, Ky::KyEulerAngles::kEulerOrderDefault)), c.h);
      s.step();
      drift = std::max(drift, farthest(relative(load, table), held));
    }
    EXPECT_LT(drift, 1e-9);
    const Vec r = load->getPosition();
    EXPECT_NEAR(std::hypot(r.x, r.y), 1.5 * L, 1e-9 * L);
    EXPECT_NEAR(onTable->getTransform().getTranslation().z, 0.1 * L, 1e-12 * L);
    // Along the circle at w r (the carrier's velocity reaches its next pose over the step).
    const Vec v = load->getLinearVelocity();
    const Vec spin = load->getAngularVelocity();
    EXPECT_LT((v - Vec(0, 0, w).cross(Vec(r.x, r.y, 0))).norm(), 0.01 * w * 1.5 * L);

    // Let go: it flies straight on at the velocity and spin it had.
    EXPECT_FALSE(attachment->detach());
    ASSERT_FALSE(load->isMerged());
    EXPECT_LT((load->getLinearVelocity() - v).norm(), 1e-12 * L);
    const int k = s.steps(0.5);
    for (int i = 0; i < k; ++i) {
      angle += w * c.h;
      table->setTransformKinematic(KyTransform(Vec(), Ky::KyEulerAngles(0.0, 0.0, angle, Ky::KyEulerAngles::kEulerOrderDefault)), c.h);
      s.step();
    }
    EXPECT_LT((load->getPosition() - (r + v * (k * c.h))).norm(), 1e-9 * L);
    EXPECT_LT((load->getAngularVelocity() - spin).norm(), 1e-9);
  }
}

// Two machines, each an assembly of a part and another attached to it (one merged group): a rule
// between the assemblies lets the upper fall through the lower by the closed form; the rule
// removed, the next machine dropped onto the lower one lands and rests on it.
TEST(PartsHostMachines, ARuleBetweenAssembliesLetsTheirMergedGroupsPass) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double m = c.mass, L = c.size;
    auto machine = [&](double z, KyPart::EntityControlTypeEnum control) {
      auto* a = new Ky::KyAssembly();
      s.universe->addAssembly(a);
      KyPart* p = s.box(m, Vec(2 * L, 2 * L, 0.2 * L), Vec(0, 0, z), control);
      KyPart* q = s.box(m, Vec(0.5 * L, 0.5 * L, 0.5 * L), Vec(0, 0, z + 0.35 * L));
      a->addPart(p);
      a->addPart(q);
      auto* pp = new Ky::KyAttachmentPoint(p);
      auto* pq = new Ky::KyAttachmentPoint(q);
      a->addAttachmentPoint(pp);
      a->addAttachmentPoint(pq);
      s.universe->addAttachment(new Ky::KyAttachment(pp, pq, true));
      return std::make_pair(a, p);
    };
    const auto lower = machine(2.0 * L, KyPart::kStatic);
    const auto upper = machine(3.0 * L, KyPart::kDynamic);
    ASSERT_TRUE(upper.second->isMerged());
    const unsigned rule = s.universe->addCollisionRule(Ky::KyCollisionRule(lower.first, upper.first, false, 0));
    const double z0 = upper.second->getPosition().z;
    double miss = 0.0;
    for (int n = 1; fallen(0.0, 0.0, c.h, n + 1) > -1.5 * L; ++n) {
      s.step();
      miss = std::max(miss, std::fabs(upper.second->getPosition().z - fallen(z0, 0.0, c.h, n)));
    }
    EXPECT_LT(miss, 1e-9 * L) << "through the lower machine";

    s.universe->removeCollisionRule(rule);
    const auto next = machine(3.0 * L, KyPart::kDynamic);
    ASSERT_TRUE(s.stepUntilAsleep({next.second}, 4.0));
    // On the lower machine's attached box, whose top is at 2.6 L.
    EXPECT_NEAR(next.second->getPosition().z, 2.7 * L, 2e-3 * L) << "rests on the lower machine";
  }
}

// A box held still in free space up to the step before it would sleep, and one asleep, fall by
// the closed form once the host turns gravity on.
TEST(PartsHostMachines, ABodyAtRestFallsWhenGravityIsTurnedOn) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    int toSleep = 0;
    {
      Scene s(c, false);
      s.universe->setGravity(0.0, 0.0, 0.0);
      KyPart* b = s.unitBox(Vec(0, 0, 0));
      while (b->isDynamicsAwake() && toSleep < 1000) s.step(), ++toSleep;
      ASSERT_LT(toSleep, 1000);
    }
    for (const int still : {toSleep - 1, toSleep + 1}) {
      SCOPED_TRACE(still);
      Scene s(c, false);
      s.universe->setGravity(0.0, 0.0, 0.0);
      KyPart* b = s.unitBox(Vec(0, 0, 0));
      s.step(still);
      s.universe->setEarthGravity();
      const int n = s.steps(0.25);
      s.step(n);
      EXPECT_NEAR(b->getPosition().z, fallen(0.0, 0.0, c.h, n), 1e-9 * c.size);
    }
  }
}

}  // namespace parts_host_machines
