// The part: construction and control, per-step hooks, motion, forces, sleep, mass and geometries.
#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

#include "Ky/responses/FrictionDirectionSubscriber.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyBoxHole.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/contacts/KyDynamicsContactInput.h"
#include "Ky/constraints/KyGenericConstraint.h"
#include "Ky/geometry/KyOBB.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "../fixtures/manual_step_util.h"
#include "../fixtures/transform_util.h"

namespace {

using Ky::KyPart;
using Ky::KyTransform;
using Vec = KyMath::Vector3T<double>;

// The closed-form tests turn step counts into time with this value (60 steps make 1 s), so it must
// equal the step that stepWorld takes.
constexpr double kH = 1.0 / 60.0;
constexpr double kG = 9.80665;

// One step of the universe's world in the order the universe runs it.
using ManualStep::stepWorld;

// A constraint that writes no rows: only its part slots matter here.
class Link : public Ky::KyGenericConstraint {
 public:
  Link() : KyGenericConstraint(2, 6) {}
  // The constraint then applies nothing to the parts, so what a test sees comes from the links
  // between constraint and parts.
  void update(ConstraintInternal*) override {}
};

using KyTest::translation;

// Each test gets its own universe, which dies after the test body; parts and links made on the
// stack inside a test are therefore gone before it.
class Part : public KyTest::LogTest {
 protected:
  // Refused calls report at debug level, and the tests match those messages, so the level must be
  // lowered before any part is made.
  Part() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
  // Owned by the universe.
  KyPart* add(KyPart* p) {
    // From here on a test must not delete the part unless it first takes it back with removePart.
    universe.addPart(p);
    return p;
  }
  Ky::KyUniverse universe;
};

// A mass of exactly 0 is a valid request for an Animated part and stays silent. Negative, NaN and
// infinite masses are refused with a log line, and the part remains Dynamic with mass 1.
TEST_F(Part, ConstructionAndControl) {
  const char* refused = "KyPart::setMass: Part  must be set a mass larger than 0.\n";
  struct Case {
    double mass;
    KyPart::EntityControlTypeEnum control;
    double expectedMass;
    bool logs;
  };
  for (const Case& c : {Case{0.0, KyPart::kAnimated, 1.0, false}, Case{2.0, KyPart::kDynamic, 2.0, false},
                        Case{-1.0, KyPart::kDynamic, 1.0, true}, Case{std::nan(""), KyPart::kDynamic, 1.0, true},
                        Case{INFINITY, KyPart::kDynamic, 1.0, true}}) {
    // Clearing per case ties the log check to the part made next; otherwise the line logged for -1
    // would also satisfy the NaN and infinity cases.
    log.clear();
    KyPart part(c.mass);
    EXPECT_EQ(part.getControl(), c.control) << c.mass;
    EXPECT_EQ(part.getMass(), c.expectedMass) << c.mass;
    EXPECT_EQ(log.contains(Ky::KY_LOG_DEBUG, refused), c.logs) << c.mass;
    // Holds for the refused masses too, since the body is set up with the substitute mass 1 and
    // not with the value passed in.
    EXPECT_TRUE(std::isfinite(part.getZandBody()->solver.inverseMass));
  }
  KyPart animated;
  EXPECT_EQ(animated.getControl(), KyPart::kAnimated);

  // Control waits for a universe; freezing applies Static but keeps the requested control.
  KyPart* p = new KyPart(1.0);
  // The part is in no universe yet, so the body carries no control flags whatever control is
  // requested; addPart is what applies the pending request.
  EXPECT_EQ(p->getZandBody()->controlFlags, 0);
  p->setControl(KyPart::kAnimated);
  EXPECT_EQ(p->getZandBody()->controlFlags, 0);  // pending
  add(p);
  EXPECT_NE(p->getZandBody()->controlFlags & kZandBodyKinematic, 0);
  p->setControl(KyPart::kDynamic);
  EXPECT_EQ(p->getZandBody()->controlFlags, 0);
  EXPECT_TRUE(p->isDynamicsAwake());
  p->freeze(true);
  // The effective control is what the body obeys, while getControl reports the request. Keeping
  // the two apart lets freeze(false) return to Dynamic without being told the earlier control.
  EXPECT_EQ(p->getEffectiveControl(), KyPart::kStatic);
  EXPECT_EQ(p->getControl(), KyPart::kDynamic);
  EXPECT_NE(p->getZandBody()->solver.flags & kZandsBodyFrozen, 0u);
  EXPECT_FALSE(p->isDynamicsAwake());
  p->freeze(false);
  EXPECT_EQ(p->getEffectiveControl(), KyPart::kDynamic);
  EXPECT_EQ(p->getZandBody()->solver.flags & kZandsBodyFrozen, 0u);
  EXPECT_TRUE(p->isDynamicsAwake());
}

TEST_F(Part, ConstraintsCallbacksAndBounds) {
  KyPart part(1.0);
  EXPECT_EQ(part.getConstraint(0), nullptr);
  Link c;
  c.setPart(0, &part);
  c.setPart(1, &part);
  // The same part sits in both slots, yet it lists the constraint once. The entry has to last
  // until the last slot lets go, as the next lines check.
  EXPECT_EQ(part.getConstraintCount(), 1u);
  EXPECT_EQ(part.getConstraint(0), &c);
  EXPECT_EQ(part.getConstraint(1), nullptr);
  c.setPart(0, nullptr);  // still held by slot 1
  EXPECT_EQ(part.getConstraintCount(), 1u);
  c.setPart(1, nullptr);
  EXPECT_EQ(part.getConstraintCount(), 0u);

  // An empty function is not stored and yields 0, so 0 can be read as "nothing registered".
  EXPECT_EQ(part.registerDestructionCallback(std::function<void()>()), 0);
  part.unregisterDestructionCallback(12345);  // never handed out: nothing changes
}

// A constraint has a requested state (isEnabled) and an applied one (isEnabledInternal). Removing
// a part clears the applied state only, so adding the part again restores it without a new call to
// enable.
TEST_F(Part, ConstraintsFollowTheirPartsInAndOutOfTheUniverse) {
  KyPart* p = add(new KyPart(1.0));
  auto* c = new Link();
  universe.addConstraint(c);
  c->setPart(0, p);
  c->enable(true);
  EXPECT_TRUE(c->isEnabledInternal());
  EXPECT_EQ(universe.removePart(p), p);
  EXPECT_FALSE(c->isEnabledInternal());
  EXPECT_TRUE(c->isEnabled());
  add(p);
  EXPECT_TRUE(c->isEnabledInternal());
  c->enable(false);
  EXPECT_FALSE(c->isEnabledInternal());
  // Empties the slot while both objects still exist, so neither keeps a link to the other when the
  // universe is torn down.
  c->setPart(0, nullptr);
}

// The bridge's flag is on while at least one part inside the universe asks for simplification. It
// has to be updated when a part's setting changes and also when such a part enters or leaves.
TEST_F(Part, ContactSimplificationFlagFollowsItsParts) {
  Ky::KyBridge* bridge = universe.getBridge();
  KyPart* a = add(new KyPart(1.0));
  KyPart* b = add(new KyPart(1.0));
  a->setEnableContactSimplification(true);
  b->setEnableContactSimplification(true);
  EXPECT_TRUE(bridge->getEnablePartContactSimplification());
  a->setEnableContactSimplification(false);
  EXPECT_TRUE(bridge->getEnablePartContactSimplification());  // b still asks
  EXPECT_EQ(universe.removePart(b), b);
  EXPECT_FALSE(bridge->getEnablePartContactSimplification());
  // Leaving the universe takes away the part's vote but not its own setting, which is why adding
  // it back turns the bridge flag on again.
  EXPECT_TRUE(b->getEnableContactSimplification());
  add(b);
  EXPECT_TRUE(bridge->getEnablePartContactSimplification());
}

TEST_F(Part, DestructionCallbacksRunOnceInOrder) {
  std::vector<int> calls;
  auto* part = new KyPart(1.0);
  const int a = part->registerDestructionCallback([&] { calls.push_back(1); });
  const int b = part->registerDestructionCallback([&] { calls.push_back(2); });
  part->registerDestructionCallback([&] { calls.push_back(3); });
  // Ids grow with each registration, so an id identifies one callback and removing b leaves its
  // neighbours alone.
  EXPECT_GT(b, a);
  part->unregisterDestructionCallback(b);
  // Deleting the part runs the remaining callbacks in order of registration: with 2 removed, 1 and
  // then 3.
  delete part;
  EXPECT_EQ(calls, std::vector<int>({1, 3}));
}

TEST_F(Part, BodyPoolLivesWithTheParts) {
  // The pool is shared by all parts in the process, so its creation and release can be observed
  // only when no other part is alive.
  if (KyPart::_hasBodyPool()) GTEST_SKIP() << "bodies of other tests are still alive";
  {
    KyPart a(1.0);
    EXPECT_TRUE(KyPart::_hasBodyPool());
  }
  // The last part to go releases the pool, and the next one creates it anew.
  EXPECT_FALSE(KyPart::_hasBodyPool());
  KyPart b(1.0);
  EXPECT_TRUE(KyPart::_hasBodyPool());
}

TEST_F(Part, FailingBodyCreationThrowsAndLeavesNothing) {
  if (KyPart::_hasBodyPool()) GTEST_SKIP() << "bodies of other tests are still alive";
  {
    // The counter lives in its own block, so it is gone before the part made further down, which
    // has to succeed.
    KyTest::MemoryApiCounter memory;
    memory.setFailing(true);
    // The constructor throws, so no destructor runs for this part; it must undo its own share of
    // the pool count before leaving.
    EXPECT_THROW(KyPart part(1.0), std::runtime_error);
  }
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyPart::KyPart: Cannot create internal memory for the part [].\n"));
  EXPECT_FALSE(KyPart::_hasBodyPool());
  KyPart next(1.0);  // the count was undone: the next part makes and keeps a fresh pool
  EXPECT_NE(next.getZandBody(), nullptr);
}

TEST_F(Part, FallsAsTheClosedFormSays) {
  KyPart* p = add(new KyPart(2.0));
  // Damping would shrink the velocity at each step and spoil the comparison with undamped free
  // fall.
  p->setLinearVelocityDamping(0.0);
  p->setAngularVelocityDamping(0.0);
  const int steps = 60;
  for (int i = 0; i < steps; ++i) stepWorld(universe);
  const double t = steps * kH;
  // 60 steps of 1/60 s make t = 1 s, so the speed is 9.80665 downwards. Velocity under constant
  // acceleration has no integration error here, hence the tight tolerance.
  EXPECT_NEAR(p->getLinearVelocity().z, -kG * t, 1e-9);
  // Semi-implicit Euler: z_n = -g h^2 n (n + 1) / 2, within g h t / 2 of the exact -g t^2 / 2.
  EXPECT_NEAR(p->getPosition().z, -0.5 * kG * t * t, 0.5 * kG * kH * t + 1e-9);
  // Half the mass times the squared speed: 0.5 * 2 * 9.80665^2, about 96.17.
  EXPECT_NEAR(p->getKineticEnergy(), 0.5 * 2.0 * kG * t * kG * t, 1e-6);
  // The fluid data follow the acceleration through a filter: 1 - 0.9^n of it after n steps.
  EXPECT_NEAR(p->getFluidData().filteredLinearAcceleration.z, -kG * (1.0 - std::pow(0.9, steps)), 1e-9);
}

TEST_F(Part, ForcesAreForwardedOncePerStep) {
  KyPart* p = add(new KyPart(2.0));
  p->setLinearVelocityDamping(0.0);
  p->setAngularVelocityDamping(0.0);
  for (int i = 0; i < 30; ++i) {
    // The force balances the weight of 2 * kG exactly. It is given again before every step because
    // a step uses up the accumulated force; added just once, the part would start to fall after
    // the first step.
    p->addForce(Vec(0, 0, 2.0 * kG));
    stepWorld(universe);
    EXPECT_EQ(p->getForce(), Vec(0, 0, 0));
  }
  EXPECT_LT(std::sqrt(p->getLinearVelocity().dot(p->getLinearVelocity())), 1e-12);

  // A push at one unit along x turns the part about -y.
  KyPart* q = add(new KyPart(1.0));
  q->setLinearVelocityDamping(0.0);
  q->setAngularVelocityDamping(0.0);
  // The offset is taken from the centre of mass, so the torque is r x F = (1, 0, 0) x (0, 0, 1) =
  // (0, -1, 0).
  q->addForceAtAbsolutePosition(Vec(0, 0, 1), q->getCOMPositionAbsolute() + Vec(1, 0, 0));
  EXPECT_EQ(q->getTorque(), Vec(0, -1, 0));
  stepWorld(universe);
  EXPECT_LT(q->getAngularVelocity().y, 0.0);
  EXPECT_NEAR(q->getAngularVelocity().x, 0.0, 1e-15);

  // An Animated part drops what it is given.
  KyPart* a = add(new KyPart());
  a->addForce(Vec(5, 0, 0));
  stepWorld(universe);
  EXPECT_EQ(a->getForce(), Vec(0, 0, 0));
  EXPECT_EQ(a->getLinearVelocity(), Vec(0, 0, 0));
  // Checks the body as well as the part: the force must be discarded, not handed on to the solver.
  EXPECT_EQ(a->getZandBody()->solver.externalForce[0], 0.0);
}

// Free of torques, a part tumbling near its middle axis keeps its world angular momentum.
TEST_F(Part, TumblingAsymmetricPartKeepsItsAngularMomentum) {
  ZandWorldSetGravity(universe.getZandWorld(), 0, 0, 0);
  KyPart* p = add(new KyPart(1.0));
  const double inertia[3][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  // The diagonal 1, 2, 3 is written out again in the momentum lambda below, so the two must change
  // together.
  p->setMassAndInertia(1.0, inertia);
  p->setLinearVelocityDamping(0.0);
  p->setAngularVelocityDamping(0.0);
  p->setAngularVelocity(Vec(0.3, 2.0, 0.2));  // near the middle axis: it tumbles
  // Computes the momentum from the transform and the angular velocity alone, as a check
  // independent of the part's own getAngularMomentum.
  auto momentum = [&] {
    // Each body axis is stored as three consecutive values (0-2, 4-6, 8-10) in world coordinates.
    // Dotting w with them gives the body-frame components; summing the axes weighted by those
    // components leads back to the world.
    const double* r = p->getTransformPtr();
    const Vec w = p->getAngularVelocity();
    // L = R I R^T w
    const Vec local(r[0] * w.x + r[1] * w.y + r[2] * w.z, r[4] * w.x + r[5] * w.y + r[6] * w.z,
                    r[8] * w.x + r[9] * w.y + r[10] * w.z);
    const Vec il(local.x, 2 * local.y, 3 * local.z);
    return Vec(r[0] * il.x + r[4] * il.y + r[8] * il.z, r[1] * il.x + r[5] * il.y + r[9] * il.z,
               r[2] * il.x + r[6] * il.y + r[10] * il.z);
  };
  const Vec l0 = momentum();
  // At the start the axes match the world's, so L = (0.3, 4, 0.6) and its length is about 4.06.
  // The 2 % bound below is then a drift of about 0.08 over 120 steps.
  const double size = std::sqrt(l0.dot(l0));
  for (int i = 0; i < 120; ++i) stepWorld(universe);
  const Vec l1 = momentum();
  const Vec d = l1 + l0 * -1.0;
  EXPECT_LT(std::sqrt(d.dot(d)), 0.02 * size);
  // It did tumble: the body axes moved well away from where they started.
  EXPECT_LT(p->getTransformPtr()[5], 0.99);
}

// The Link is not added to the universe, so its inner constraint is wired to the two bodies by
// hand to let the wake-up travel from the Animated part to the Dynamic one.
TEST_F(Part, AnAnimatedPartWakesTheDynamicPartsJoinedToIt) {
  KyPart* animated = add(new KyPart());
  KyPart* dynamic = add(new KyPart(1.0));
  Link c;
  c.setPart(0, animated);
  c.setPart(1, dynamic);
  ZandBaseConstraint* inner = c.getZanConstraint();
  // World, bodies and body count are filled in before the link calls, because those receive just
  // the constraint and a slot index.
  inner->world = universe.getZandWorld();
  inner->bodies[0] = animated->getZandBody();
  inner->bodies[1] = dynamic->getZandBody();
  inner->core.bodyCount = 2;
  ZandConstraintLinkBody(inner, 0);
  ZandConstraintLinkBody(inner, 1);
  dynamic->wakeDynamics(false);
  // An assert, because the checks after it prove nothing if the part was still awake.
  ASSERT_FALSE(dynamic->isDynamicsAwake());
  animated->addForce(Vec(1, 0, 0));
  EXPECT_TRUE(dynamic->isDynamicsAwake());
  EXPECT_TRUE(animated->getShouldAutoUnmerge());
  dynamic->wakeDynamics(false);
  animated->wakeDynamics(false);  // an Animated part wakes its neighbours whatever it is asked
  EXPECT_TRUE(dynamic->isDynamicsAwake());
  c.setPart(0, nullptr);
  c.setPart(1, nullptr);
}

// With the velocity along one principal axis, L is parallel to w and no gyroscopic torque arises,
// so the result can be compared with exact values instead of a drift bound.
TEST_F(Part, SpinAboutAPrincipalAxisKeepsAngularMomentumAndEnergy) {
  ZandWorldSetGravity(universe.getZandWorld(), 0, 0, 0);
  KyPart* p = add(new KyPart(1.0));
  const double inertia[3][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  p->setMassAndInertia(1.0, inertia);
  p->setLinearVelocityDamping(0.0);
  p->setAngularVelocityDamping(0.0);
  p->setAngularVelocity(Vec(0, 0, 2.0));
  const double energy = p->getKineticEnergy();
  // Half of Izz times w^2: 0.5 * 3 * 2^2 = 6. The momentum Izz * w = 3 * 2 happens to be 6 as
  // well.
  EXPECT_NEAR(energy, 0.5 * 3.0 * 4.0, 1e-12);
  for (int i = 0; i < 120; ++i) stepWorld(universe);
  EXPECT_NEAR(p->getAngularMomentum().z, 6.0, 1e-9);
  EXPECT_NEAR(p->getKineticEnergy(), energy, 1e-9);
  // Two seconds at 2 rad/s: the x axis turned by 4 rad about z.
  EXPECT_NEAR(p->getTransformPtr()[0], std::cos(4.0), 1e-6);
  // Elements 0 and 1 are the world x and y of the body's x axis, so together they fix the angle:
  // cos 4 is about -0.654 and sin 4 about -0.757.
  EXPECT_NEAR(p->getTransformPtr()[1], std::sin(4.0), 1e-6);
}

TEST_F(Part, SleepsAfterComingToRest) {
  // Without this the part would gain speed at every step and not come to rest.
  ZandWorldSetGravity(universe.getZandWorld(), 0, 0, 0);
  KyPart* p = add(new KyPart(1.0));
  // Slower than the default linear threshold of 0.02, so the part counts as resting although it
  // still moves.
  p->setLinearVelocity(Vec(0.001, 0, 0));
  EXPECT_TRUE(p->isDynamicsAwake());
  int steps = 0;
  while (p->isDynamicsAwake() && steps < 100) stepWorld(universe), ++steps;
  EXPECT_FALSE(p->isDynamicsAwake());
  // The part has to stay under the thresholds for that many steps in a row before it sleeps; the
  // limit of 100 in the loop merely keeps a failure from hanging the test.
  EXPECT_GE(steps, p->getAutoSleepStepLiveThreshold());
  // Forces wake it; the automatic unmerge is asked for in every control type.
  p->addForce(Vec(1, 0, 0));
  EXPECT_TRUE(p->isDynamicsAwake());
  EXPECT_TRUE(p->getShouldAutoUnmerge());
  KyPart* s = add(new KyPart(1.0));
  s->setControl(KyPart::kStatic);
  // A Static part is not woken by a force, yet the request to unmerge is still recorded, so the
  // two effects must not share one condition.
  s->addForce(Vec(1, 0, 0));
  EXPECT_FALSE(s->isDynamicsAwake());
  EXPECT_TRUE(s->getShouldAutoUnmerge());
  KyPart* a = add(new KyPart());
  a->addForce(Vec(1, 0, 0));
  EXPECT_TRUE(a->getShouldAutoUnmerge());
  // wakeDynamics(false) puts an awake Dynamic part to sleep.
  p->wakeDynamics(false);
  EXPECT_FALSE(p->isDynamicsAwake());
}

// A velocity given to a sleeping part wakes it, and the part moves by it, linear or angular.
TEST_F(Part, AVelocitySetOnASleepingPartMovesIt) {
  ZandWorldSetGravity(universe.getZandWorld(), 0, 0, 0);
  for (const bool angular : {false, true}) {
    KyPart* p = add(new KyPart(1.0));
    // Lets the part fall asleep by stepping rather than by wakeDynamics(false), so it sleeps the
    // way it would in a running world.
    int steps = 0;
    while (p->isDynamicsAwake() && steps < 100) stepWorld(universe), ++steps;
    ASSERT_FALSE(p->isDynamicsAwake()) << angular;
    if (angular) p->setAngularVelocity(Vec(0, 0, 1.0));
    else p->setLinearVelocity(Vec(1.0, 0, 0));
    EXPECT_TRUE(p->isDynamicsAwake()) << angular;
    for (int i = 0; i < 30; ++i) stepWorld(universe);
    // Half a second at 1 m/s, or at 1 rad/s about z.
    if (angular) {
      // The heading of the body's x axis in the xy plane; 30 steps of 1/60 s at 1 rad/s give 0.5
      // rad.
      EXPECT_NEAR(std::atan2(p->getTransformPtr()[1], p->getTransformPtr()[0]), 0.5, 1e-9);
    } else {
      EXPECT_NEAR(p->getPosition().x, 0.5, 1e-9);
    }
  }
}

TEST_F(Part, SleepDefaultsReachNewBodies) {
  double ls, la, as, aa;
  int live;
  // The defaults are shared by the whole process. They are read first both to check them and to
  // put them back below; otherwise later parts would start with 0.5 and 3.
  KyPart::getDefaultAutoSleepParameters(ls, la, as, aa, live);
  EXPECT_EQ(ls, 0.02);
  EXPECT_EQ(as, 0.001);
  EXPECT_EQ(live, 10);
  KyPart::setDefaultAutoSleepParameters(0.5, la, as, aa, 3);
  {
    // A part takes the defaults when it is constructed, so it has to be made after the change to
    // show it.
    KyPart p(1.0);
    EXPECT_EQ(p.getAutoSleepLinearSpeedThreshold(), 0.5);
    EXPECT_EQ(p.getAutoSleepStepLiveThreshold(), 3);
  }
  KyPart::setDefaultAutoSleepParameters(ls, la, as, aa, live);
  KyPart p(1.0);
  // Five different values, so that a mix-up in the order (linear speed, linear acceleration,
  // angular speed, angular acceleration, steps) shows up in the getters.
  p.setAutoSleepThreshold(1, 2, 3, 4, 5);
  EXPECT_EQ(p.getAutoSleepLinearSpeedThreshold(), 1.0);
  EXPECT_EQ(p.getAutoSleepLinearAccelerationThreshold(), 2.0);
  EXPECT_EQ(p.getAutoSleepAngularSpeedThreshold(), 3.0);
  EXPECT_EQ(p.getAutoSleepAngularAccelerationThreshold(), 4.0);
  EXPECT_EQ(p.getAutoSleepStepLiveThreshold(), 5);
}

TEST_F(Part, TransformsAndKinematicMoves) {
  ZandWorldSetGravity(universe.getZandWorld(), 0, 0, 0);
  KyPart* p = add(new KyPart(1.0));
  // Puts the part to sleep so that each setTransform below shows whether it wakes it.
  p->wakeDynamics(false);
  p->setTransform(p->getTransform());  // the current transform: nothing woken
  EXPECT_FALSE(p->isDynamicsAwake());
  p->setTransform(translation(0, 0, 1));
  EXPECT_TRUE(p->isDynamicsAwake());
  EXPECT_EQ(p->getPosition(), Vec(0, 0, 1));

  KyPart* s = add(new KyPart(1.0));
  s->setControl(KyPart::kStatic);
  s->setTransform(translation(3, 0, 0));
  EXPECT_EQ(s->getPosition(), Vec(3, 0, 0));
  // A tolerance of 0 demands the exact value: moving a part must set the centre directly, without
  // waiting for a step.
  EXPECT_NEAR(s->getCOMPositionAbsolute().x, 3.0, 0.0);
  EXPECT_NE(s->getZandBody()->controlFlags & kZandBodyFrozen, 0);
  // On a Static part the move leaves the body frozen and its still counter at -1, so placing it
  // does not bring it into the simulation.
  EXPECT_EQ(s->getZandBody()->stillCounter, -1);

  KyPart* k = add(new KyPart());
  k->setTransformKinematic(translation(1, 0, 0), 0.1);
  // The velocity is the distance over the time given: (1 - 0) / 0.1 = 10.
  EXPECT_NEAR(k->getLinearVelocity().x, 10.0, 1e-12);
  EXPECT_EQ(k->getPosition(), Vec(1, 0, 0));
  // A time of 0 gives no velocity to derive, as it would divide by zero. The part jumps to the new
  // place and keeps the 10 from before; the move of 4 does not enter it.
  k->setTransformKinematic(translation(5, 0, 0), 0.0);
  EXPECT_NEAR(k->getLinearVelocity().x, 10.0, 1e-12);  // kept
  EXPECT_EQ(k->getPosition(), Vec(5, 0, 0));

  double q[4] = {2, 0, 0, 0};
  p->setOrientationQuaternion(q);
  // The quaternion is normalised in the caller's own array, (2, 0, 0, 0) becoming (1, 0, 0, 0), so
  // callers must pass writable memory and expect it to change.
  EXPECT_EQ(q[0], 1.0);
}

TEST_F(Part, SpinAxisAndInertiaSwitchesReachTheBody) {
  KyPart part(1.0);
  part.setFastSpinAxisEnabled(true);
  part.setFastSpinAxisRelative(Vec(0, 0, 0));
  // The part returns the axis as it was given, whereas the body holds a unit vector; the two
  // differ for a zero axis and for (0, 0, 2).
  EXPECT_EQ(part.getFastSpinAxisRelative(), Vec(0, 0, 0));
  EXPECT_EQ(part.getZandBody()->solver.spinAxis[0], 1.0);  // a zero axis becomes x
  EXPECT_NE(part.getZandBody()->solver.flags & kZandsBodyFastSpinAxis, 0u);
  part.setFastSpinAxisRelative(Vec(0, 0, 2));
  EXPECT_EQ(part.getZandBody()->solver.spinAxis[2], 1.0);
  part.setFastSpinAxisEnabled(false);
  EXPECT_EQ(part.getZandBody()->solver.flags & kZandsBodyFastSpinAxis, 0u);
  part.setGyroscopicStabilizationDisabled(true);
  part.setSphericalInertiaEnabled(true);
  // Compares the whole flag word, so it also shows that switching the spin axis off left no bit
  // behind.
  EXPECT_EQ(part.getZandBody()->solver.flags, kZandsBodyNoGyroscopicStabilization | kZandsBodySphericalInertia);
  EXPECT_TRUE(part.getGyroscopicStabilizationDisabled());
  part.setSphericalInertiaEnabled(false);
  EXPECT_FALSE(part.getSphericalInertiaEnabled());
}

TEST_F(Part, MassScalesInertiaAndIgnoresAnimated) {
  KyPart dynamic(1.5);
  const double inertia[3][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  dynamic.setMassAndInertia(1.5, inertia);
  // Doubling the mass from 1.5 to 3 scales the inertia by 2, so the last diagonal entry goes from
  // 3 to 6.
  dynamic.setMass(3.0);
  EXPECT_EQ(dynamic.getMass(), 3.0);
  EXPECT_EQ(dynamic.getMassProperties().getInertiaTensorLocal()[2][2], 6.0);
  EXPECT_EQ(dynamic.getZandBody()->solver.mass, 3.0);
  EXPECT_EQ(dynamic.getZandBody()->solver.inverseMass, 1.0 / 3.0);
  // Non-finite inertia values are refused silently, like non-positive diagonals.
  double bad[3][3] = {{1, 0, 0}, {0, 1, NAN}, {0, NAN, 1}};
  dynamic.setMassAndInertia(2.0, bad);
  // The call is refused as a whole: the valid mass of 2 is not taken over when its tensor is bad.
  EXPECT_EQ(dynamic.getMass(), 3.0);
  dynamic.setMassAndInertia(NAN, inertia);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyPart::setMassAndInertia: Can't set mass to <= 0 for part .\n"));
  EXPECT_EQ(dynamic.getMass(), 3.0);

  // Emptied here because the NaN mass above has logged, while the check at the end wants an
  // Animated part to ignore setMass without a word.
  log.clear();
  KyPart animated;
  animated.setMass(3.0);
  EXPECT_EQ(animated.getMass(), 1.0);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(Part, GeometriesSetCentreAndInertia) {
  KyPart part(6.0);
  // A new part has its inertia locked but its centre free, as the part named locked below shows.
  // Unlocking lets the box supply the tensor too.
  part.setLockInertia(false);
  EXPECT_FALSE(part.getLockCOM());
  // A constraint holding the part keeps its world attachment point as the centre moves.
  Link constraint;
  constraint.setPart(0, &part);
  ZandBaseConstraint* inner = constraint.getZanConstraint();
  // The inner constraint is filled in by hand, enough for the part to find its own body in slot 0
  // and correct that slot's frame.
  inner->bodies[0] = part.getZandBody();
  inner->core.bodyCount = 2;
  double* frame = inner->core.attachmentFrames[0];
  frame[12] = 0.5, frame[13] = 0.0, frame[14] = 0.0;  // at the part origin + (0.5, 0, 0)

  auto* box = new Ky::KyCollisionGeometry(new Ky::KyBox(1, 2, 3), nullptr, translation(0, 0, 1));
  EXPECT_TRUE(part.addCollisionGeometry(box));
  EXPECT_EQ(part.getMass(), 6.0);
  EXPECT_NEAR(part.getMassProperties().getCOMPositionLocal().z, 1.0, 1e-12);
  const auto& i = part.getMassProperties().getInertiaTensorLocal();
  // A solid box of mass 6 with sides 1, 2, 3 has Ixx = 6 / 12 * (2^2 + 3^2) = 6.5, and likewise
  // 0.5 * (1 + 9) = 5 and 0.5 * (1 + 4) = 2.5. They are taken about the centre, so the shift of 1
  // along z adds nothing.
  EXPECT_NEAR(i[0][0], 6.5, 1e-12);
  EXPECT_NEAR(i[1][1], 5.0, 1e-12);
  EXPECT_NEAR(i[2][2], 2.5, 1e-12);
  EXPECT_NEAR(part.getCOMPositionAbsolute().z, 1.0, 1e-12);
  // The body's transform sits at the centre of mass and not at the part's origin, so it moves with
  // the centre while the part itself stays put.
  EXPECT_NEAR(part.getZandBody()->solver.transform[14], 1.0, 1e-12);
  EXPECT_NEAR(frame[12], 0.5, 1e-12);
  EXPECT_NEAR(frame[14], -1.0, 1e-12);  // the same world point, seen from the new centre
  // Takes back the hand-set body pointer before the slot is released, so the constraint no longer
  // refers to a body of this part.
  inner->bodies[0] = nullptr;
  constraint.setPart(0, nullptr);

  // Holes are refused.
  auto* hole = new Ky::KyCollisionGeometry(new Ky::KyBoxHole(1, 1, 1));
  EXPECT_FALSE(part.addCollisionGeometry(hole));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyPart::addCollisionGeometry: hole collision geometries can only be added to a "
                           "KyCompositeCollisionGeometry.\n"));
  // A refused geometry does not pass to the part, so the caller still has to delete it.
  delete hole;

  // With the inertia locked only the centre follows the geometries.
  KyPart locked(6.0);
  auto* second = new Ky::KyCollisionGeometry(new Ky::KyBox(1, 2, 3), nullptr, translation(2, 0, 0));
  locked.addCollisionGeometry(second);
  EXPECT_NEAR(locked.getMassProperties().getCOMPositionLocal().x, 2.0, 1e-12);
  EXPECT_EQ(locked.getMassProperties().getInertiaTensorLocal()[0][0], 6.0);  // the unit inertia times 6
  // Moving it to another part takes it off the first.
  part.addCollisionGeometry(second);
  EXPECT_EQ(second->getPart(), &part);
  // The first part must drop the geometry from its list; if both kept it, two owners would destroy
  // it.
  EXPECT_EQ(locked.getCollisionGeometries().size(), 0u);
  EXPECT_EQ(part.getCollisionGeometries().size(), 2u);
}

TEST_F(Part, MassModelsSetAddAndLock) {
  KyPart part(2.0);
  Ky::KyMassProperties extra;
  extra.setMass(1.0);
  extra.setCOMPositionLocal(Vec(3, 0, 0));
  part.addMassProperties(extra, KyTransform::kIdentity);
  EXPECT_EQ(part.getMass(), 3.0);
  // The weighted mean of the centres: (2 * 0 + 1 * 3) / 3 = 1.
  EXPECT_NEAR(part.getMassProperties().getCOMPositionLocal().x, 1.0, 1e-15);
  // A model added by hand locks centre and inertia, so geometries added later do not overwrite it.
  EXPECT_TRUE(part.getLockCOM());
  EXPECT_TRUE(part.getLockInertia());
  EXPECT_NEAR(part.getZandBody()->solver.transform[12], 1.0, 1e-15);  // the body carries the centre
  part.subtractMassProperties(extra, KyTransform::kIdentity);
  EXPECT_EQ(part.getMass(), 2.0);
  // Source and target are the same object here, and adding would read values while changing them,
  // so the call is refused and the mass stays 2.
  part.addMassProperties(part.getMassProperties(), KyTransform::kIdentity);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyMassProperties::addMassProperties: can't add self.\n"));
  EXPECT_EQ(part.getMass(), 2.0);

  KyPart copy(5.0);
  copy.setMassFromPart(&part);
  EXPECT_EQ(copy.getMass(), 2.0);
  const double offset[3] = {0, 0, 2};
  copy.setCOMOffset(offset);
  EXPECT_NEAR(copy.getCOMPositionAbsolute().z, 2.0, 0.0);
  EXPECT_EQ(copy.getAddedMassTensor(), copy.getMassProperties().getAddedMassTensor());
  KyPart animated;
  EXPECT_EQ(animated.getAddedMassTensor(), nullptr);

  // Geometries go with their part; unlocking after they are gone leaves the model.
  KyPart owner(4.0);
  owner.setLockInertia(false);
  auto* g = new Ky::KyCollisionGeometry(new Ky::KyBox(1, 1, 1), nullptr, translation(1, 0, 0));
  owner.addCollisionGeometry(g);
  EXPECT_EQ(owner.removeCollisionGeometry(g), g);
  EXPECT_EQ(g->getPart(), nullptr);
  // A geometry the part does not hold is no error: removing gives null and destroying gives false.
  // After the first removal g belongs to the test, until it is added again below.
  EXPECT_EQ(owner.removeCollisionGeometry(g), nullptr);
  EXPECT_FALSE(owner.destroyCollisionGeometry(g));
  owner.addCollisionGeometry(g);
  const double before = owner.getMassProperties().getInertiaTensorLocal()[0][0];
  owner.destroyCollisionGeometries();
  EXPECT_TRUE(owner.getCollisionGeometries().empty());
  // Inertia is unlocked, but with no geometry left there is nothing to compute from, so the last
  // tensor is kept instead of becoming zero.
  EXPECT_EQ(owner.getMassProperties().getInertiaTensorLocal()[0][0], before);
  EXPECT_FALSE(owner.getLockInertia());
}

TEST_F(Part, BoundingBoxCoversEnabledGeometries) {
  KyPart* p = add(new KyPart(1.0));
  auto* a = new Ky::KyCollisionGeometry(new Ky::KyBox(1, 1, 1));
  auto* b = new Ky::KyCollisionGeometry(new Ky::KyBox(1, 1, 1), nullptr, translation(5, 0, 0));
  p->addCollisionGeometry(a);
  p->addCollisionGeometry(b);
  EXPECT_NEAR(p->getBoundingBox().max.x, 5.5, 1e-9);
  // The two cubes have centres 5 apart, so the sphere round both has half that distance plus a
  // cube's half diagonal, sqrt(3 * 0.5^2) = sqrt(0.75).
  EXPECT_NEAR(p->getBoundingSphere().radius, 2.5 + std::sqrt(0.75), 1e-9);
  // The geometry stays attached but drops out of the box and the sphere at once, so cached bounds
  // have to be refreshed by this call as well.
  b->setTemporaryDisabledStatus(Ky::KyCollisionGeometry::kTemporaryDisabledShortTerm);
  EXPECT_NEAR(p->getBoundingBox().max.x, 0.5, 1e-9);
  EXPECT_NEAR(p->getBoundingBox().min.x, -0.5, 1e-9);
  EXPECT_NEAR(p->getBoundingSphere().radius, std::sqrt(0.75), 1e-9);
  // The oriented box covers both, in the part's axes: turned a quarter about z at (10, 0, 0).
  KyTransform placed(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1);
  p->setTransform(placed);
  Ky::KyOBB obb;
  p->getBoundingBoxOriented(KyTransform::kIdentity, &obb, 0.0);
  EXPECT_NEAR(obb.getTransform().getTranslation().x, 10.0, 1e-9);
  // In the part's axes the middle of both cubes is (2.5, 0, 0); the quarter turn makes it (0, 2.5,
  // 0) before the offset of 10 along x. b is still disabled, yet it counts here, unlike in
  // getBoundingBox.
  EXPECT_NEAR(obb.getTransform().getTranslation().y, 2.5, 1e-9);
  EXPECT_NEAR(obb.getTransform().data()[1], 1.0, 1e-12);  // its x axis is the world's y
  double angles[3];
  p->getOrientationEulerAngles(angles, Ky::KyEulerAngles::kEulerOrderDefault);
  EXPECT_NEAR(angles[2], M_PI / 2, 1e-12);
}

TEST_F(Part, OrientedBoxOfATurnedPartSpansItsWorldMotion) {
  // A unit cube turned about z, moving along the world's axes: over the step its oriented box
  // reaches where it goes in the world, whatever the turn, and keeps the part's axes.
  const double turns[] = {M_PI / 2, M_PI, -M_PI / 2};
  const Vec velocities[] = {Vec(10, 0, 0), Vec(0, -6, 0), Vec(3, 4, 0)};
  // The turns are multiples of a quarter, so the cube's half extent along each world axis stays
  // 0.5; at 45 degrees it would be about 0.707 and the expected values below would not hold.
  for (double turn : turns)
    for (const Vec& v : velocities)
      for (double dt : {1.0 / 60, 1.0 / 240, 0.1}) {
        SCOPED_TRACE(testing::Message() << "turn " << turn << " v " << v.x << " " << v.y << " dt " << dt);
        KyPart* p = add(new KyPart(1.0));
        p->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1, 1, 1)));
        const double c = std::cos(turn), s = std::sin(turn);
        p->setTransform(KyTransform(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 2, -1, 0, 1));
        p->setLinearVelocity(v);
        Ky::KyOBB obb;
        p->getBoundingBoxOriented(KyTransform::kIdentity, &obb, dt);
        // The box in world coordinates: centre and half extents along the world axes.
        const double* d = obb.getDimensions();
        const double* m = obb.getTransform().data();
        const Vec centre = obb.getTransform().getTranslation();
        // The box spans the start and the end of the motion, so its centre moves by half the
        // travel and each half extent grows by the same amount. For v.x = 10 and dt = 1/60 the
        // centre is at 2.0833 and the half extent is 0.5833.
        const double expectedCentre[3] = {2 + 0.5 * v.x * dt, -1 + 0.5 * v.y * dt, 0};
        const double motion[3] = {std::fabs(v.x) * dt, std::fabs(v.y) * dt, 0};
        const double at[3] = {centre.x, centre.y, centre.z};
        for (int k = 0; k < 3; ++k) {
          double reach = 0;
          // Projects the oriented box on world axis k: each box axis j adds its half length times
          // the size of its k component.
          for (int j = 0; j < 3; ++j) reach += 0.5 * d[j] * std::fabs(m[4 * j + k]);
          EXPECT_NEAR(at[k], expectedCentre[k], 1e-9) << "axis " << k;
          EXPECT_NEAR(reach, 0.5 + 0.5 * motion[k], 1e-9) << "axis " << k;
        }
        // Removal hands the part back to the test, which may then delete it, and keeps earlier
        // parts out of the next combination.
        universe.removePart(p);
        delete p;
        // Stops at the first failing combination, so its trace is not buried under the remaining
        // ones.
        if (HasFailure()) return;
      }
}

TEST_F(Part, ConnectedMassPropertiesCrossExcludedParts) {
  KyPart p1(1.0), p2(2.0), p3(4.0);
  Link c12, c23, world;
  c12.setPart(0, &p1), c12.setPart(1, &p2);
  c23.setPart(0, &p2), c23.setPart(1, &p3);
  // A slot left empty adds no mass and must not break the walk along the constraints.
  world.setPart(0, &p1);  // to the world: an empty slot
  EXPECT_EQ(p1.getConnectedMassProperties({}).getMass(), 7.0);
  // Excluding p2 leaves out its mass but the walk still passes through it to p3: 1 + 4 = 5.
  EXPECT_EQ(p1.getConnectedMassProperties({&p2}).getMass(), 5.0);
  p2.setControl(KyPart::kAnimated);
  // An Animated part ends the walk: neither its own mass nor that of p3 behind it is counted,
  // leaving 1. p2 is in no universe, yet the change already counts here.
  EXPECT_EQ(p1.getConnectedMassProperties({}).getMass(), 1.0);
  c12.setPart(0, nullptr), c12.setPart(1, nullptr), c23.setPart(0, nullptr), c23.setPart(1, nullptr);
  world.setPart(0, nullptr);
}

TEST_F(Part, ContactHandlesStayPut) {
  KyPart part(1.0);
  EXPECT_EQ(part.getContactCount(), 0u);
  EXPECT_EQ(part.dynamicsContactBegin(), part.dynamicsContactEnd());
  // The part has no contacts, but a handle for any index can be requested; it knows its part and
  // index and holds a null contact until there is one.
  KyPart::Contact* five = part.getContact(5);
  EXPECT_EQ(five->getPart(), &part);
  EXPECT_EQ(five->getIndex(), 5u);
  EXPECT_EQ(five->getContact(), nullptr);
  // Started after the first handle exists, so the count covers the distant index alone.
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  KyPart::Contact* far = part.getContact(4000000000u);  // one handle, not four billion
  EXPECT_LE(heap.stop(), 1u);
  EXPECT_EQ(far->getIndex(), 4000000000u);
  // Handles keep their address when others are added, so callers may hold on to the pointer.
  EXPECT_EQ(part.getContact(5), five);
  EXPECT_TRUE(KyPart::merge(&part, &part));
}

// Reports its deletion through a counter owned by the test, because the object itself can no
// longer be asked by then.
struct CountingSubscriber : Ky::FrictionDirectionSubscriber {
  explicit CountingSubscriber(int* deleted) : deleted(deleted) {}
  ~CountingSubscriber() override { ++*deleted; }
  void notify(KyPart* part, Ky::KyDynamicsContact*) override { lastPart = part; }
  void notify(KyPart* part, Ky::KyDynamicsContactInput* input) override {
    lastPart = part;
    chains += input->dynamicsContactBegin() == input->dynamicsContactEnd() ? 0 : 1;
    ++calls;
  }
  int* deleted;
  KyPart* lastPart = nullptr;
  int calls = 0, chains = 0;
};

TEST_F(Part, OwnsItsFrictionDirectionSubscriber) {
  int deleted = 0;
  {
    KyPart part(1.0);
    auto* first = new CountingSubscriber(&deleted);
    part.setFrictionDirectionSubscriber(first);
    EXPECT_EQ(part.getFrictionDirectionSubscriber(), first);
    ASSERT_NE(part.getZandBody()->contactHook, nullptr);
    // Calls the hook straight on the body with a null chain, so the path from body to subscriber
    // is tested without a real contact.
    part.getZandBody()->contactHook(part.getZandBody(), nullptr);  // the world hands it a chain
    EXPECT_EQ(first->calls, 1);
    EXPECT_EQ(first->lastPart, &part);
    // Replacing the subscriber deletes the previous one at once, so first must not be used after
    // this line.
    part.setFrictionDirectionSubscriber(new CountingSubscriber(&deleted));
    EXPECT_EQ(deleted, 1);
  }
  EXPECT_EQ(deleted, 2);
}

TEST_F(Part, PerStepWorkNeedsNoHeap) {
  KyPart* p = add(new KyPart(2.0));
  // One full step beforehand, so that memory needed just once on first use is not counted as
  // per-step work.
  stepWorld(universe);
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  KyTest::MemoryApiCounter memory;
  for (int i = 0; i < 10; ++i) {
    p->addForce(Vec(1, 0, 0));
    p->addForceAtRelativePosition(Vec(0, 1, 0), Vec(1, 0, 0));
    p->setTransformKinematic(p->getTransform(), 0.0);
    // A different mass on each pass, so the call has a real change to carry out.
    p->setMass(2.0 + i);
    // The three hooks are called directly in step order, which limits the count to the part's own
    // work and leaves out the world's.
    p->preStep();
    p->_forwardForces();
    p->postStep();
  }
  // Both counters must stay at zero: one watches this thread's heap, the other the memory
  // interface that the failing-body test above makes fail.
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(memory.allocations(), 0u);
}

}  // namespace
