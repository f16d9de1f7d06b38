// Parts jointed to a kinematic part that a host moves, under every solver, steps of 1/60 and
// 1/240 s, masses and sizes 0.1 to 10 times: the kinematic part is placed at its target before
// the step, and the joint holds the joined part to it there, not a step's travel ahead of it.
// Once the host stops moving it, the part stands still, and so does what it carries or holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "KyPartsHostScene.h"

namespace parts_host_kinematic_joints {

using namespace KyPartsHost;
using Ky::KyPart;

// The point local to the pose t, in the world.
Vec placed(const double* t, const Vec& local) {
  return Vec(t[12] + t[0] * local.x + t[4] * local.y + t[8] * local.z,
             t[13] + t[1] * local.x + t[5] * local.y + t[9] * local.z,
             t[14] + t[2] * local.x + t[6] * local.y + t[10] * local.z);
}

// The world point p in the pose t.
Vec local(const double* t, const Vec& p) {
  const Vec d = p - Vec(t[12], t[13], t[14]);
  return Vec(t[0] * d.x + t[1] * d.y + t[2] * d.z, t[4] * d.x + t[5] * d.y + t[6] * d.z,
             t[8] * d.x + t[9] * d.y + t[10] * d.z);
}

enum class Joint { kBall, kHinge, kLock, kPrismatic };
const char* jointName(Joint j) {
  switch (j) {
    case Joint::kBall: return "ball and socket";
    case Joint::kHinge: return "hinge";
    case Joint::kLock: return "lock";
    case Joint::kPrismatic: return "prismatic";
  }
  return "";
}

// A carrier of the case's size driven by the host, its unit box hanging from it by the joint (the
// hinge's axis and the prismatic's along y, across the way). The carrier runs at `speed` along
// (1, 0, 0.5), or turns about z with the joint on a circle of the case's size, its anchor at
// `speed`. Returns the largest parting of the joint's two anchor points at the end of a step over
// 1 s, as a fraction of what the carrier's point at the load's anchor travelled in that step.
double largestParting(const Case& c, Joint j, double speed, bool turning) {
  Scene s(c, false);
  const double L = c.size;
  const Vec hub(0, 0, 3 * L), start = turning ? hub + Vec(L, 0, 0) : hub;
  KyPart* carrier = s.box(c.mass, Vec(2.4 * L, 0.2 * L, 0.2 * L), hub, KyPart::kAnimated);
  KyPart* load = s.unitBox(start - Vec(0, 0, L));
  const double at[3] = {start.x, start.y, start.z};
  const double axis[3] = {0, 1, 0};
  Ky::KyConstraint* joint = nullptr;
  switch (j) {
    case Joint::kBall: joint = new Ky::KyBallAndSocket(load, carrier, at, axis); break;
    case Joint::kHinge: joint = new Ky::KyHinge(load, carrier, at, axis); break;
    case Joint::kLock: joint = new Ky::KyRPRO(load, carrier, at[0], at[1], at[2]); break;
    case Joint::kPrismatic: joint = new Ky::KyPrismatic(load, carrier, at, axis); break;
  }
  s.universe->addConstraint(joint);
  const Vec onLoad = local(load->getTransformPtr(), start), onCarrier = local(carrier->getTransformPtr(), start);
  const Vec way = Vec(1, 0, 0.5) * (1.0 / std::sqrt(1.25));
  double worst = 0.0;
  for (int i = 1; i <= s.steps(1.0); ++i) {
    Ky::KyTransform t;
    if (turning) {
      t.makeRotation(Ky::KyTransform::Quaternion(Vec(0, 0, 1), speed / L * c.h * i));
      t.setTranslation(hub);
    } else {
      t.setTranslation(hub + way * (speed * c.h * i));
    }
    double was[16];
    std::copy(carrier->getTransformPtr(), carrier->getTransformPtr() + 16, was);
    carrier->setTransformKinematic(t, c.h);
    s.step();
    // In the carrier's frame, where the prismatic's axis stays y: along it the load is free.
    const Vec anchor = local(carrier->getTransformPtr(), placed(load->getTransformPtr(), onLoad));
    Vec parting = anchor - onCarrier;
    if (j == Joint::kPrismatic) parting.y = 0.0;
    const double travel = (placed(carrier->getTransformPtr(), anchor) - placed(was, anchor)).norm();
    worst = std::max(worst, parting.norm() / travel);
  }
  return worst;
}

// Before, every joint ended each step a step's travel ahead of the carrier (1.65 cm at 1 m/s and
// 1/60 s): the carrier's move was counted twice, once in its new pose and once in its velocity.
TEST(PartsHostKinematicJoints, AJointEndsEachStepOnTheCarriersPose) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    for (Joint j : {Joint::kBall, Joint::kHinge, Joint::kLock, Joint::kPrismatic}) {
      for (bool turning : {false, true}) {
        for (double speed : {0.5, 2.0}) {
          SCOPED_TRACE(::testing::Message() << jointName(j) << (turning ? ", turning" : ", running") << " at "
                                            << speed << " m/s");
          EXPECT_LT(largestParting(c, j, speed * c.size, turning), 0.25);
        }
      }
    }
  }
}

// The host raises the lift at `speed` for `steps` steps of h, placing it at its next target
// before each.
void raise(Scene& s, KyPart* lift, Vec& at, double speed, double h, int steps) {
  for (int i = 0; i < steps; ++i) {
    at.z += speed * h;
    lift->setPositionKinematic(&at.x, h);
    s.step();
  }
}

// A lift raises a box at 1 m/s for half a second and the host then gives it no more targets.
// The box flies on by its own speed, lands and comes to rest on the lift, and a box locked under
// the lift stays where the lock holds it. Before, the lift kept its last move's velocity without
// moving: its contacts threw the box up again at every landing (still 2 cm over it a second
// later) and the lock held its box five steps' travel off where it should be.
TEST(PartsHostKinematicJoints, ALiftTheHostStopsStandsStillAndSoDoesItsLoad) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c, false);
    const double L = c.size;
    Vec at(0, 0, 2 * L);
    KyPart* lift = s.box(c.mass, Vec(2 * L, 2 * L, 0.2 * L), at, KyPart::kAnimated);
    KyPart* carried = s.unitBox(at + Vec(0, 0, 0.6 * L));
    KyPart* locked = s.unitBox(at - Vec(0, 0, 0.6 * L));
    s.universe->addConstraint(new Ky::KyRPRO(locked, lift, at.x, at.y, at.z - 0.1 * L));
    const Vec lockedFromLift = locked->getPosition() - lift->getPosition();
    s.step(s.steps(0.5));
    raise(s, lift, at, 1.0, c.h, s.steps(0.5));
    s.step(s.steps(1.5));
    EXPECT_EQ(lift->getLinearVelocity().norm(), 0.0);
    EXPECT_EQ((lift->getPosition() - at).norm(), 0.0);
    // The unit box rests on the lift's top, within its contacts' give.
    EXPECT_NEAR(carried->getPosition().z - lift->getPosition().z, 0.6 * L, 1e-3 * L);
    EXPECT_LT(carried->getLinearVelocity().norm(), 1e-2);
    EXPECT_LT((locked->getPosition() - lift->getPosition() - lockedFromLift).norm(), 1e-3 * L);
    EXPECT_LT(locked->getLinearVelocity().norm(), 1e-2);
  }
}

// Saved just after a move and restored once the host has moved the lift on and given it its next
// target, the lift stands still from the next step as it did the first time, and the box it threw
// lands where it landed.
TEST(PartsHostKinematicJoints, ARestoredLiftStopsWhereItStoppedTheFirstTime) {
  for (const Case& c : grid()) {
    if (c.mass != 1.0) continue;
    SCOPED_TRACE(describe(c));
    Scene s(c, false);
    const double L = c.size;
    Vec at(0, 0, 2 * L);
    KyPart* lift = s.box(c.mass, Vec(2 * L, 2 * L, 0.2 * L), at, KyPart::kAnimated);
    KyPart* carried = s.unitBox(at + Vec(0, 0, 0.6 * L));
    raise(s, lift, at, 1.0, c.h, s.steps(0.25));
    std::unique_ptr<Ky::KyUniverseState> saved(s.universe->createState());
    s.step(s.steps(0.5));
    const Vec first = carried->getPosition();
    EXPECT_EQ(lift->getLinearVelocity().norm(), 0.0);
    raise(s, lift, at, 1.0, c.h, 3);
    at.z += 1.0 * c.h;
    lift->setPositionKinematic(&at.x, c.h);
    ASSERT_TRUE(s.universe->restoreState(saved.get()));
    s.step();
    EXPECT_EQ(lift->getLinearVelocity().norm(), 0.0);
    s.step(s.steps(0.5) - 1);
    EXPECT_EQ((carried->getPosition() - first).norm(), 0.0);
  }
}

}  // namespace parts_host_kinematic_joints
