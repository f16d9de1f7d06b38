// Control switched mid-run by a host, under every solver, steps of 1/60 and 1/240 s, masses and
// sizes 0.1 to 10 times: an animated part moved by setPositionKinematic goes exactly where it is
// sent and pushes boxes without sinking into them; let go with the velocity it was driven at, it
// flies the parabola; static -> dynamic falls by the closed form; dynamic -> static stops and
// holds its load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "KyPartsHostScene.h"

namespace parts_host_control {

using namespace KyPartsHost;
using Ky::KyPart;

TEST(PartsHostControl, SwitchesInFlightFollowTheClosedForms) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size;
    // Animated, driven at v along a line high above the ground.
    KyPart* k = s.box(c.mass, Vec(L, L, L), Vec(0, 0, 20 * L), KyPart::kAnimated);
    const Vec v(1.5, -0.5, 2.0);
    const int driven = s.steps(0.5);
    for (int n = 1; n <= driven; ++n) {
      const double p[3] = {v.x * n * c.h, v.y * n * c.h, 20 * L + v.z * n * c.h};
      k->setPositionKinematic(p, c.h);
      s.step();
      ASSERT_NEAR(k->getPosition().x, p[0], 1e-12) << n;
      ASSERT_NEAR(k->getPosition().z, p[2], 1e-12) << n;
    }
    EXPECT_NEAR((k->getLinearVelocity() - v).norm(), 0.0, 1e-9);
    // Let go: a control switch starts the part from rest (its dynamics are reset), so the host
    // hands it the velocity it was driven at; it flies the parabola.
    const Vec at = k->getPosition();
    k->setControl(KyPart::kDynamic);
    k->setLinearVelocity(v);
    const int flight = s.steps(0.4);
    s.step(flight);
    EXPECT_NEAR(k->getPosition().x, at.x + v.x * flight * c.h, 1e-9);
    EXPECT_NEAR(k->getPosition().z, fallen(at.z, v.z, c.h, flight), 1e-9);
    EXPECT_NEAR(k->getLinearVelocity().z, v.z - kG * flight * c.h, 1e-9);

    // Static, then dynamic: falls from rest; static again: stops where it is; dynamic again:
    // falls from rest once more.
    KyPart* q = s.box(c.mass, Vec(L, L, L), Vec(10 * L, 0, 20 * L), KyPart::kStatic);
    s.step(5);
    EXPECT_EQ(q->getPosition().z, 20 * L);
    q->setControl(KyPart::kDynamic);
    const int fall = s.steps(0.5);
    s.step(fall);
    EXPECT_NEAR(q->getPosition().z, fallen(20 * L, 0.0, c.h, fall), 1e-9) << "static -> dynamic";
    q->setControl(KyPart::kStatic);
    const Vec held = q->getPosition();
    EXPECT_EQ(q->getLinearVelocity().norm(), 0.0) << "dynamic -> static";
    s.step(10);
    EXPECT_EQ(q->getPosition().z, held.z);
    q->setControl(KyPart::kDynamic);
    EXPECT_EQ(q->getLinearVelocity().norm(), 0.0) << "a static part lets go from rest";
    s.step(fall);
    EXPECT_NEAR(q->getPosition().z, fallen(held.z, 0.0, c.h, fall), 1e-9);
  }
}

// A pusher the host moves along the ground at L per second shoves a row of two boxes asleep
// ahead of it: it keeps its path exactly and the boxes never sink into it or into each other.
// (An animated part counts as asleep, so it met no sleeping box and passed through them.)
TEST(PartsHostControl, AnAnimatedPusherShovesBoxesWithoutSinkingIntoThem) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size;
    KyPart* a = s.unitBox(Vec(0, 0, L / 2));
    KyPart* b = s.unitBox(Vec(1.5 * L, 0, L / 2));
    // The pusher: a plate 0.2 L thick, 2 L wide and L tall, clear of the ground by 1 cm of L.
    const double x0 = -0.5 * L - 0.1 * L - 0.2 * L;
    KyPart* pusher = s.box(c.mass, Vec(0.2 * L, 2 * L, L), Vec(x0, 0, 0.51 * L), KyPart::kAnimated);
    ASSERT_TRUE(s.stepUntilAsleep({a, b}, 2.0));
    const double v = L;
    const int n = s.steps(2.0);
    double sunk = 0.0, sunkBetween = 0.0, lifted = 0.0;
    for (int i = 1; i <= n; ++i) {
      const double p[3] = {x0 + v * i * c.h, 0.0, 0.51 * L};
      pusher->setPositionKinematic(p, c.h);
      s.step();
      ASSERT_NEAR(pusher->getPosition().x, p[0], 1e-12);
      const double face = pusher->getPosition().x + 0.1 * L;
      sunk = std::max(sunk, face - (a->getPosition().x - L / 2));
      sunkBetween = std::max(sunkBetween, (a->getPosition().x + L / 2) - (b->getPosition().x - L / 2));
      lifted = std::max(lifted, std::fabs(a->getPosition().z - L / 2));
    }
    // Both boxes were pushed: the row stands against the pusher's face, moving at its speed.
    const double face = pusher->getPosition().x + 0.1 * L;
    EXPECT_NEAR(a->getPosition().x - L / 2, face, 2e-3 * L);
    EXPECT_GT(b->getPosition().x, 1.5 * L + 0.5 * L);
    EXPECT_NEAR(a->getLinearVelocity().x, v, 0.05);
    EXPECT_LT(sunk, 2e-3 * L) << "into the pusher";
    EXPECT_LT(sunkBetween, 2e-3 * L) << "box into box";
    EXPECT_LT(lifted, 2e-3 * L) << "the pushed box rises or sinks";
  }
}

// Two boxes stacked in touch fall together; the lower one made static stops dead and holds the
// upper one, which lands on it and rests; made dynamic again, both fall together by g.
TEST(PartsHostControl, AStaticPartHoldsWhatRestsOnItAndLetsItFallWithIt) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size;
    KyPart* base = s.unitBox(Vec(0, 0, 20 * L));
    KyPart* top = s.unitBox(Vec(0, 0, 21 * L));
    s.step(s.steps(0.3));
    EXPECT_NEAR(top->getPosition().z - base->getPosition().z, L, 1e-3 * L) << "falling together";
    base->setControl(KyPart::kStatic);
    const double zBase = base->getPosition().z;
    const double energyBefore = top->getKineticEnergy() + c.mass * kG * top->getPosition().z;
    double energyMost = 0.0;
    for (int i = s.steps(1.0); i > 0; --i) {
      s.step();
      energyMost = std::max(energyMost, top->getKineticEnergy() + c.mass * kG * top->getPosition().z);
    }
    EXPECT_EQ(base->getPosition().z, zBase);
    EXPECT_NEAR(top->getPosition().z, zBase + L, 2e-3 * L) << "held";
    EXPECT_NEAR(top->getPosition().x, 0.0, 1e-3 * L);
    EXPECT_LT(top->getLinearVelocity().norm(), 1e-3);
    EXPECT_LE(energyMost, energyBefore + 1e-9 * energyBefore) << "energy gained";

    base->setControl(KyPart::kDynamic);
    const double zTop = top->getPosition().z;
    const int fall = s.steps(0.5);
    double gap = 0.0;
    for (int i = 1; i <= fall; ++i) {
      s.step();
      gap = std::max(gap, std::fabs(top->getPosition().z - base->getPosition().z - (zTop - zBase)));
    }
    // The pair's centre falls freely (the contact between them is inner); each box within the
    // contact's give of it.
    EXPECT_NEAR(base->getPosition().z + top->getPosition().z, zBase + zTop + 2.0 * fallen(0.0, 0.0, c.h, fall), 1e-6 * L);
    // The compliant contacts of the pile settings (0.3 mm under the top box's weight) spring back.
    const double give = 1e-3 * L + (c.solver == Solver::kIterativePile ? 1.5e-3 : 0.0);
    EXPECT_NEAR(base->getPosition().z, fallen(zBase, 0.0, c.h, fall), give);
    EXPECT_NEAR(top->getPosition().z, fallen(zTop, 0.0, c.h, fall), give);
    EXPECT_LT(gap, 2.0 * give);
  }
}

}  // namespace parts_host_control
