// The step of position-based particles: the rotation of the position arrays, a step without its
// preCollision, without particles or without a grid, the sleep and acceleration checks of the
// integration, the reference acceleration direction, and the part-contact response functors.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsEventListener.h"
#include "Ky/pb/KyPsPBGatherContactsModel.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "Ky/particles/KyPsResponseModel.h"
#include "Ky/contacts/KySubscriberListResponseHandler.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "ZancContact.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "test_ps_pb_access.h"

namespace {

using Ky::KyPart;
using Ky::KyParticleSystem;
using Ky::KyPsPBParticleSystem;
using Access = Ky::KyPsPBParticleSystemTestAccess;
using PB = KyPsPBParticleSystem;
using Vec = KyMath::Vector3T<double>;

// Counts the calls that arrive through either overload. The second overload also keeps its last
// pointer argument, so a test can check what an event carries.
struct EventCount : Ky::KyPsEventListener {
  void listen(int32_t, KyParticleSystem*, double, int32_t, void*) override { ++calls; }
  void listen(int32_t, KyParticleSystem*, int32_t*, int32_t, int32_t, void* d) override {
    ++calls;
    data = d;
  }
  int calls = 0;
  void* data = nullptr;
};

// Gives each test a new frame with one universe, h = 0.01 and gravity -9.81 along z. Systems and
// parts made by the helpers are registered with that universe at once, so a test that makes
// several systems shares one world between them.
class PsPBStep : public KyTest::LogTest {
 protected:
  // The frame is a singleton, so it is released before it is fetched again; otherwise time step,
  // universes and parts of an earlier test could carry over into this one.
  void SetUp() override {
    Ky::KyFrame::release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    frame = Ky::KyFrame::instance();
    frame->setTimeStep(0.01);
    universe = new Ky::KyUniverse();
    universe->setGravity(0.0, 0.0, -9.81);
    frame->addUniverse(universe);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  // Builds a system with resting particles on the x axis, 0.5 apart. With radius 0.1 they touch
  // below 0.2, so these particles have no contacts among themselves. Passing grid = false leaves
  // out the one thing that a step asserts on. The particles are added last and taken in by
  // initAddedParticles(), so the arrays are filled when the caller gets the system.
  KyPsPBParticleSystem* system(int particles, bool grid = true) {
    auto* ps = new KyPsPBParticleSystem(16, 0.1f);
    ps->setParticleMass(1.0f, 0.0f, true);
    ps->setParticleRadius(0.1f, 0.0f, true);
    ps->build();
    if (grid) {
      const uint32_t counts[3] = {8, 8, 8};
      ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, 0.5));
    }
    universe->addExtension(ps);
    for (int i = 0; i < particles; ++i) {
      const double p[3] = {0.5 * i, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
      ps->addParticle(p, v);
    }
    ps->initAddedParticles();
    return ps;
  }
  KyPart* part(KyPart::EntityControlTypeEnum control, const Vec& at) {
    auto* p = new KyPart(1.0);
    p->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 0.2)));
    p->setControl(control);
    p->setPosition(at.x, at.y, at.z);
    universe->addPart(p);
    return p;
  }
  // Address of the components of particle i in the array with this property index. The position
  // roles move between arrays, so look the index up again after preCollision() or step() instead
  // of keeping the pointer as "the current position".
  static float* at(KyPsPBParticleSystem* ps, int32_t property, int i) {
    return reinterpret_cast<float*>(ps->getPropertyValueAt(property, i));
  }
  // The order is current, predicted, last. A last index of -1 means that no step has been started
  // yet.
  static std::vector<int32_t> indices(const KyPsPBParticleSystem* ps) {
    return {ps->getParticlePositionIndex(), ps->getPredictedPositionIndex(), ps->getLastPositionIndex()};
  }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
};

// Follows the two position arrays a and b through two whole steps. preCollision() makes the
// predicted array current and the old current one last: {a, b, -1} becomes {b, b, a}. step() then
// hands the last array out as the next predicted one: {b, a, a}. The second step mirrors this and
// ends at {a, b, b}, so the roles return after two steps. An empty system must rotate in the same
// way.
TEST_F(PsPBStep, PositionArraysSwapRolesEveryStep) {
  for (int particles : {3, 0}) {
    KyPsPBParticleSystem* ps = system(particles);
    const int32_t a = ps->getParticlePositionIndex(), b = ps->getPredictedPositionIndex();
    auto* post = new EventCount();
    ps->addEventListener(KyParticleSystem::kEventPostStep, post);
    // The entry names particles 0 and 1 even in the run without particles, so clearing one-step
    // entries is shown not to depend on the particle count.
    ps->addConstraint(PB::kDistanceType, PB::kDurationOneStep, 0, 1, new Ky::KyPsPBDistanceConstraint());
    EXPECT_EQ(indices(ps), std::vector<int32_t>({a, b, -1}));
    ps->preCollision();
    EXPECT_EQ(indices(ps), std::vector<int32_t>({b, b, a}));
    ps->step();
    EXPECT_EQ(indices(ps), std::vector<int32_t>({b, a, a}));
    EXPECT_EQ(ps->getConstraintCount(PB::kDistanceType, PB::kDurationOneStep), 0u) << "one-step entries go";
    ps->preCollision();
    EXPECT_EQ(indices(ps), std::vector<int32_t>({a, a, b}));
    ps->step();
    EXPECT_EQ(indices(ps), std::vector<int32_t>({a, b, b}));
    EXPECT_EQ(post->calls, particles > 0 ? 2 : 0) << "no post-step event without particles";
    // With particles, there is one projection unit for each thread of the pool; the empty system
    // gets none, although its indices rotate.
    EXPECT_EQ(ps->getProjectionUnitCount(), particles > 0 ? frame->getThreadPool()->getThreadCount() : 0u);
    // The system is taken out of the universe before it is deleted, so the universe keeps no
    // pointer to it and the next round starts with its own system alone.
    universe->removeExtension(ps);
    delete ps;
  }
}

TEST_F(PsPBStep, StepBeforePreCollisionOrWithoutGridChangesNothing) {
  KyPsPBParticleSystem* ps = system(2);
  // A velocity that is not zero makes an unwanted integration visible: one step of 0.01 would move
  // the particle by -0.01 and gravity would change the velocity.
  at(ps, ps->getVelocityIndex(), 0)[2] = -1.0f;
  ps->step();
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyPsPBParticleSystem::step: invalid last position index, probably due to missing "
                           "preCollision(). Skipping step().\n"));
  // The index of -1 is what step() recognises as a missing preCollision(). It must still be -1
  // afterwards, so a skipped step does not count as a started one.
  EXPECT_EQ(ps->getLastPositionIndex(), -1);
  EXPECT_EQ(at(ps, ps->getParticlePositionIndex(), 0)[2], 0.0f);
  EXPECT_EQ(at(ps, ps->getVelocityIndex(), 0)[2], -1.0f);
  EXPECT_EQ(ps->getProjectionUnitCount(), 0u);

  KyPsPBParticleSystem* bare = system(2, false);
  bare->preCollision();
  // Taken after preCollision(), so the comparison shows that step() stops at the missing grid
  // before it rotates the arrays a second time.
  const std::vector<int32_t> before = indices(bare);
  bare->step();  // the handler returns: the step stops at the assertion
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyPsPBParticleSystem: 1165: KyPsPBParticleSystem::build: particle "
                                             "system must have a grid.\n"));
  EXPECT_EQ(indices(bare), before);
  EXPECT_EQ(bare->getProjectionUnitCount(), 0u);
}

// Projected-in-place solving (type 1) and Jacobi without iterations project nothing: two
// overlapping particles fall as predicted, and no part contact reaches the keys.
TEST_F(PsPBStep, NoProjectionLeavesThePrediction) {
  for (int variant = 0; variant < 2; ++variant) {
    KyPsPBParticleSystem* ps = system(0);
    // The centres are 0.05 apart while two radii add up to 0.2, so any projection of the particle
    // contact would push the pair apart.
    const double p0[3] = {0.0, 0.0, 0.0}, p1[3] = {0.05, 0.0, 0.0}, v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(p0, v);
    ps->addParticle(p1, v);
    if (variant == 0)
      ps->setSolverType(PB::kSolverProjectedInPlace);
    else
      ps->setSolverIterationCount(0);
    ps->preCollision();
    // Puts a one-step part contact on particle 0 before the step, so that the empty keys below
    // mean that it was left out, not that there was none.
    ps->addConstraint(PB::kPartContactType, PB::kDurationOneStep, 0, ps->getPartContactPool().create());
    ps->step();
    // The velocity is updated first and the position then uses the new velocity: 0.01 * (0.01 *
    // -9.81) = -0.000981. The product is formed in float and in this order to follow the rounding
    // of the step.
    const float fall = static_cast<float>(0.01) * (static_cast<float>(0.01) * -9.81f);
    for (int i = 0; i < 2; ++i) {
      EXPECT_FLOAT_EQ(at(ps, ps->getParticlePositionIndex(), i)[2], fall) << "variant " << variant;
      EXPECT_EQ(Access::keys(*ps)[i].firstOtherEntry, -1);
      EXPECT_EQ(Access::keys(*ps)[i].otherEntryCount, 0);
    }
    // Equal begin and end iterators mean an empty contact range for particle 0.
    EXPECT_EQ(ps->particleContactBegin(PB::kPartContact, 0), ps->particleContactEnd());
    universe->removeExtension(ps);
    delete ps;
  }
}

// Outside a universe there is no material table: the contact law's defaults hold, said once.
TEST_F(PsPBStep, MissingContactMaterialFallsBackToTheDefaultsOnce) {
  KyPsPBParticleSystem* ps = system(2);
  // The system joins the universe and gets its particles there first; taking it out afterwards
  // leaves it complete but without access to a material table.
  universe->removeExtension(ps);
  for (int k = 0; k < 3; ++k) {
    ps->preCollision();
    ps->step();
  }
  // Counts the exact message over three steps. A plain contains() could not tell one message from
  // three.
  size_t said = 0;
  for (const std::string& t : log.texts(Ky::KY_LOG_DEBUG))
    said += t == "KyPsPBParticleSystem: no contact material for the particle material, using defaults.\n";
  EXPECT_EQ(said, 1u);
  delete ps;
}

// Two particles with their step start in the last-position array and their solved positions in
// the predicted one, at h = 0.25.
class PsPBIntegrate : public PsPBStep {
 protected:
  // Prepares the state that integration expects without running a solver: predicted = last +
  // moved, with the given velocity from before the step. The startStep() call comes first because
  // the last-position index is not valid before a step has begun. The time step 0.25 is a power of
  // two, so dividing a move by it adds no rounding error and exact comparisons are possible.
  KyPsPBParticleSystem* ready(const float moved[2][3], const float velocity[2][3]) {
    frame->setTimeStep(0.25);
    KyPsPBParticleSystem* ps = system(2);
    Access::startStep(*ps);
    for (int i = 0; i < 2; ++i)
      for (int a = 0; a < 3; ++a) {
        const float start = at(ps, ps->getLastPositionIndex(), i)[a];
        at(ps, ps->getPredictedPositionIndex(), i)[a] = start + moved[i][a];
        at(ps, ps->getVelocityIndex(), i)[a] = velocity[i][a];
      }
    return ps;
  }
  static std::vector<float> triple(const float* p) { return {p[0], p[1], p[2]}; }
};

TEST_F(PsPBIntegrate, SleepKeepsSmallMovesAtTheirStart) {
  // Particle 0 moves sqrt(0.03² + 0.03²) = 0.042, below the threshold of 0.05; particle 1 moves
  // 0.06, above it.
  const float moved[2][3] = {{0.03f, 0.0f, -0.03f}, {0.0f, 0.06f, 0.0f}};
  const float still[2][3] = {};
  for (bool check : {false, true}) {
    KyPsPBParticleSystem* ps = ready(moved, still);
    ps->setSleepDisplacementThreshold(0.05);
    // The moves start from rest and need accelerations of about 1 at most, far below 1e6, so
    // turning the check on must not change the result.
    ps->enableAccelerationCheck(check, 1e6);
    Access::integrate(*ps);
    // A sleeping particle is put back exactly to its start and loses its velocity, so the small
    // move does not add up over many steps. Particle 1 keeps its move and gets 0.06 / 0.25 = 0.24.
    EXPECT_EQ(triple(at(ps, ps->getPredictedPositionIndex(), 0)), triple(at(ps, ps->getLastPositionIndex(), 0)));
    EXPECT_EQ(triple(at(ps, ps->getVelocityIndex(), 0)), std::vector<float>({0.0f, 0.0f, 0.0f}));
    EXPECT_NEAR(at(ps, ps->getVelocityIndex(), 1)[1], 0.24f, 1e-6f) << "moved 6 cm in a quarter second";
  }
}

TEST_F(PsPBIntegrate, AccelerationCheckAtZeroKeepsOnlyUnacceleratedMoves) {
  // Particle 0 moves exactly as its velocity says (a = 0); particle 1 faster (a = 0.4).
  const float moved[2][3] = {{0.25f, 0.0f, 0.0f}, {0.3f, 0.0f, 0.0f}};
  const float velocity[2][3] = {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
  KyPsPBParticleSystem* ps = ready(moved, velocity);
  ps->enableAccelerationCheck(true, 0.0);
  Access::integrate(*ps);
  // The move gives 0.25 / 0.25 = 1.0, which equals the old velocity, so even a limit of zero lets
  // it pass and both values can be compared exactly.
  EXPECT_EQ(at(ps, ps->getVelocityIndex(), 0)[0], 1.0f);
  EXPECT_EQ(at(ps, ps->getPredictedPositionIndex(), 0)[0], at(ps, ps->getLastPositionIndex(), 0)[0] + 0.25f);
  // Particle 1 would go from velocity 1.0 to 0.3 / 0.25 = 1.2. That change exceeds the zero limit,
  // so it is treated like a sleeping particle: back to its start, with zero velocity.
  EXPECT_EQ(triple(at(ps, ps->getPredictedPositionIndex(), 1)), triple(at(ps, ps->getLastPositionIndex(), 1)));
  EXPECT_EQ(triple(at(ps, ps->getVelocityIndex(), 1)), std::vector<float>({0.0f, 0.0f, 0.0f}));
}

// The direction is that of gravity minus the acceleration of a touched, awake dynamic part,
// brought to unit length. Without such a part it is the direction of gravity alone, and without
// gravity it stays zero.
TEST_F(PsPBStep, ReferenceDirectionFollowsGravityOrAnAwakeDynamicPart) {
  KyPsPBParticleSystem* ps = system(1);
  ps->preCollision();  // takes the universe's gravity
  Access::referenceDirection(*ps);
  EXPECT_EQ(ps->getReferenceAccelerationDirection().z, -1.0);

  // A part pushed sideways for one step has an acceleration of its own.
  KyPart* pushed = part(KyPart::kDynamic, Vec(5, 5, 5));
  // Both parts are placed far from the particle at the origin; the contacts that matter here are
  // made by hand below.
  KyPart* ground = part(KyPart::kStatic, Vec(-5, -5, -5));
  pushed->addForceAtAbsolutePosition(KyPart::Vector3(3.0, 0.0, 0.0), pushed->getPosition());
  frame->step();
  ASSERT_TRUE(pushed->isDynamicsAwake());
  // frame->step() has completed a step, and a step removes one-step entries. A new one is
  // therefore started here, and the contacts are added after it.
  ps->preCollision();
  // The static part comes first, so the result shows that it is passed over and that the awake
  // dynamic part behind it is used.
  for (KyPart* touched : {ground, pushed}) {
    auto* r = static_cast<Ky::KyPsPBPartContactConstraint*>(ps->getPartContactPool().create());
    r->part = touched;
    ps->addConstraint(PB::kPartContactType, PB::kDurationOneStep, 0, r);
  }
  Access::referenceDirection(*ps);
  // The acceleration as felt in the frame of the moving part. The part speeds up along +x, so the
  // expected direction leans towards -x.
  Vec expected = ps->getGravity() - pushed->getLinearAcceleration();
  expected.normalize();
  ASSERT_GT(std::fabs(pushed->getLinearAcceleration().x), 1.0) << "the fixture accelerates the part";
  const Vec got = ps->getReferenceAccelerationDirection();
  EXPECT_DOUBLE_EQ(got.x, expected.x);
  EXPECT_DOUBLE_EQ(got.z, expected.z);

  universe->setGravity(0.0, 0.0, 0.0);
  // Made after gravity was set to zero, and without contacts. Normalising a zero vector would
  // divide by zero, so the components must come out as plain 0.
  KyPsPBParticleSystem* weightless = system(1);
  weightless->preCollision();
  Access::referenceDirection(*weightless);
  EXPECT_EQ(weightless->getReferenceAccelerationDirection().x, 0.0);
  EXPECT_EQ(weightless->getReferenceAccelerationDirection().z, 0.0);
}

// ---- Part response ----

// A pair of the particle system's grid and a part's geometry with a hand-made result.
struct PairFixture {
  // Zero-initialised, so responseData is null until the start functor has run. The result points
  // to this member, so the fixture must stay where it was built and must outlive the use of its
  // result.
  ZancModelPair modelPair{};
  Ky::KyIntersectResult result;
  PairFixture(KyParticleSystem* ps, KyPart* part, std::vector<int> particles)
      : result(static_cast<int>(particles.size())) {
    // The grid is model 0 and the part's geometry model 1; the contacts below repeat this order,
    // so each contact agrees with its pair.
    modelPair.model[0] = ps->getGrid()->getZancModel();
    modelPair.model[1] = part->getCollisionGeometries()[0]->getZancModel();
    ZancIntersectResult* zr = result.getZancIntersectResult();
    zr->pair = &modelPair;
    zr->contactCount = static_cast<int32_t>(particles.size());
    for (size_t k = 0; k < particles.size(); ++k) {
      ZancContact& c = zr->contacts[k];
      c = ZancContact{};
      // The x position is the contact's place in the list, so a test can tell which contact a
      // constraint came from.
      c.position[0] = static_cast<double>(k);
      c.normal[2] = 1.0;
      c.separation = -0.01;
      c.surfaceIndex = -1;
      // The particle index travels in index1 and becomes the constraint's first particle.
      c.index1 = particles[k];
      c.model0 = modelPair.model[0];
      c.model1 = modelPair.model[1];
    }
  }
  Ky::KyCollisionGeometryPair view() { return Ky::KyCollisionGeometryPair(&modelPair); }
  // The pair's record holds two numbers: the index of its first part contact in the system's
  // one-step list, and how many contacts it has. It is null before the start functor and again
  // after the end functor.
  const uint64_t* record() const { return static_cast<const uint64_t*>(modelPair.responseData); }
};

// A subscriber that notes the part and the particle indices in the order in which the input lists
// its contacts.
struct InputProbe : Ky::KyUniverse::IntersectSubscriber {
  void notifyDisjoint(Ky::KyIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(Ky::KyIntersectEventType, Ky::KyIntersectResult*, Ky::KyDynamicsResponseInput* in) override {
    ++calls;
    auto* pb = dynamic_cast<Ky::KyPsPBDynamicsContactInput*>(in);
    // ASSERT_NE returns from this method alone: on a wrong input type the call is counted, but
    // part and particles stay as they were.
    ASSERT_NE(pb, nullptr);
    part = pb->getPart();
    for (uint64_t k = 0; k < pb->getContactCount(); ++k) particles.push_back(pb->getContact(k).getParticleIndex());
  }
  int calls = 0;
  KyPart* part = nullptr;
  std::vector<int> particles;
};

// Takes one pair through start, response and end for each kind of part. The start functor attaches
// the record, the response makes one constraint per contact and fills the record, and the end
// functor removes it.
TEST_F(PsPBStep, PartResponseMakesOneStepContactsByControlType) {
  Ky::KyPsPBResponseModel& model = *universe->getPsPBResponseModel();
  struct Row {
    KyPart::EntityControlTypeEnum control;
    bool kinematic;
    // Expected outcome: the constraint refers to the part, it pushes the part, and the part is
    // awake afterwards.
    bool keepsPart, pushes, wakes;
  };
  // A static part is not kept in the constraint at all. An animated one is kept but not pushed. A
  // dynamic part is kept and woken in both cases, but with the kinematic response forced it
  // receives no force.
  const Row rows[] = {{KyPart::kStatic, false, false, false, false},
                      {KyPart::kAnimated, false, true, false, false},
                      {KyPart::kDynamic, true, true, false, true},
                      {KyPart::kDynamic, false, true, true, true}};
  for (const Row& row : rows) {
    KyPsPBParticleSystem* ps = system(3);
    ps->getResponseData()->setForceKinematicPartResponse(row.kinematic);
    auto* events = new EventCount();
    ps->addEventListener(KyParticleSystem::kEventPartCollision, events);
    KyPart* p = part(row.control, Vec(0, 0, -0.2));
    // The part is put to sleep first, so that finding it awake later is the work of the response.
    if (row.control == KyPart::kDynamic) p->wakeDynamics(false);
    // Particle 2 comes before particle 0, so the order of the list differs from that of the
    // indices. Constraint 1 must then be the second contact, with particle 0 and x position 1.0.
    PairFixture pair(ps, p, {2, 0});
    Ky::KyCollisionGeometryPair view = pair.view();
    (*model.getBodyStart())(nullptr, &view, nullptr);
    ASSERT_NE(pair.record(), nullptr);
    (*model.getBodyResponse())(nullptr, &view, Ky::KyIntersectEventType(0), &pair.result, nullptr);
    EXPECT_EQ(events->data, &pair.result) << "the event carries the result itself";
    ASSERT_EQ(ps->getConstraintCount(PB::kPartContactType, PB::kDurationOneStep), 2u);
    int p1, p2;
    Ky::KyPsPBConstraint* c;
    ps->getConstraint(1, PB::kPartContactType, PB::kDurationOneStep, p1, p2, c);
    auto* r = static_cast<Ky::KyPsPBPartContactConstraint*>(c);
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(r->part, row.keepsPart ? p : nullptr);
    EXPECT_EQ(r->applyForceToPart, row.pushes);
    // The geometry is set for every control type, also for the static part whose part pointer is
    // null.
    EXPECT_EQ(r->collisionGeometry, p->getCollisionGeometries()[0]);
    EXPECT_EQ(r->normal[2], 1.0);
    EXPECT_EQ(r->position[0], 1.0);
    // Neither the system nor the part was given a material here, so the expected coefficients are
    // derived from the table's entry for two null materials.
    Ky::KyPsPBContactProperties law;
    law.fromMaterial(universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
    EXPECT_EQ(r->properties.getStiffnessCoefficient(), law.getStiffnessCoefficient()) << "the default material's law";
    EXPECT_EQ(r->properties.getDampingCoefficient(), law.getDampingCoefficient());
    if (row.control == KyPart::kDynamic) {
      EXPECT_EQ(p->isDynamicsAwake(), row.wakes);
    }
    // The system is new in each round, so the range starts at 0 and covers the two contacts.
    EXPECT_EQ(pair.record()[0], 0u);
    EXPECT_EQ(pair.record()[1], 2u);
    (*model.getBodyEnd())(nullptr, &view, nullptr);
    EXPECT_EQ(pair.record(), nullptr);
    universe->removeExtension(ps);
    delete ps;
  }
}

// Contacts of all pairs go into one list of the system, and each record marks its own stretch: the
// first pair gets entries 0 and 1, the second gets 2 to 4. Notification must use the record to
// show a subscriber the contacts of its pair and no others.
TEST_F(PsPBStep, TwoPartsGetConsecutiveRangesAndSubscribersSeeTheirOwn) {
  Ky::KyPsPBResponseModel& model = *universe->getPsPBResponseModel();
  KyPsPBParticleSystem* ps = system(4);
  KyPart* a = part(KyPart::kDynamic, Vec(0, 0, -0.2));
  KyPart* b = part(KyPart::kAnimated, Vec(2, 0, -0.2));
  // Particle 1 touches both parts, so the ranges cannot be told apart by particle. The falling
  // order 3, 2, 1 shows that the contact order is kept.
  PairFixture first(ps, a, {0, 1}), second(ps, b, {3, 2, 1});
  Ky::KyIntersectSubscriberList list;
  InputProbe probe;
  list.insert(&probe, 0);
  for (PairFixture* pair : {&first, &second}) {
    Ky::KyCollisionGeometryPair view = pair->view();
    (*model.getBodyStart())(nullptr, &view, nullptr);
    (*model.getBodyResponse())(nullptr, &view, Ky::KyIntersectEventType(0), &pair->result, nullptr);
  }
  EXPECT_EQ(first.record()[0], 0u);
  EXPECT_EQ(first.record()[1], 2u);
  EXPECT_EQ(second.record()[0], 2u);
  EXPECT_EQ(second.record()[1], 3u);
  // The second pair is notified because its range does not start at 0; reading from the head of
  // the list would give particles 0 and 1 first.
  Ky::KyCollisionGeometryPair view = second.view();
  (*model.getBodyNotify())(&list, &view, Ky::KyIntersectEventType(0), &second.result);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.part, b);
  EXPECT_EQ(probe.particles, std::vector<int>({3, 2, 1}));
  // The probe was declared after the list and is destroyed before it, so it is taken out while
  // both still exist.
  list.remove(&probe);
  for (PairFixture* pair : {&first, &second}) {
    Ky::KyCollisionGeometryPair v = pair->view();
    (*model.getBodyEnd())(nullptr, &v, nullptr);
  }
}

// Calls the functors without the start functor before them. The end does nothing, the response
// reports the null record but still creates its contact, and the notification reports it and
// leaves the subscriber uncalled.
TEST_F(PsPBStep, PairsWithoutARecordOrWithoutAPBSystem) {
  Ky::KyPsPBResponseModel& model = *universe->getPsPBResponseModel();
  KyPsPBParticleSystem* ps = system(2);
  KyPart* p = part(KyPart::kStatic, Vec(0, 0, -0.2));
  PairFixture pair(ps, p, {1});
  Ky::KyCollisionGeometryPair view = pair.view();
  (*model.getBodyEnd())(nullptr, &view, nullptr);  // Goodbye without a record: nothing
  EXPECT_EQ(pair.record(), nullptr);
  (*model.getBodyResponse())(nullptr, &view, Ky::KyIntersectEventType(0), &pair.result, nullptr);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyPsResponse:  539: KyPsResponse_KyPS_Body_PB::operator: internal "
                                             "error: response data pointer is NULL.\n"));
  EXPECT_EQ(ps->getConstraintCount(PB::kPartContactType, PB::kDurationOneStep), 1u) << "the contact still counts";
  Ky::KyIntersectSubscriberList list;
  InputProbe probe;
  list.insert(&probe, 0);
  (*model.getBodyNotify())(&list, &view, Ky::KyIntersectEventType(0), &pair.result);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyPsResponse:  404: KyPsResponse_KyPS_Body_PB::operator: internal "
                                             "error: response data pointer is NULL.\n"));
  EXPECT_EQ(probe.calls, 0) << "no notification without the record";
  list.remove(&probe);

  auto* plain = new KyParticleSystem(4, KyParticleSystem::kLayoutSeparate);
  // A base particle system has no part contact constraints. The same response functor must notice
  // this, say so at debug level and return without creating contacts.
  plain->build();
  const uint32_t counts[3] = {4, 4, 4};
  plain->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, 1.0));
  universe->addExtension(plain);
  const double at0[3] = {0, 0, 0}, v0[3] = {0, 0, 0};
  plain->addParticle(at0, v0);
  plain->initAddedParticles();
  PairFixture other(plain, p, {0});
  Ky::KyCollisionGeometryPair otherView = other.view();
  (*model.getBodyResponse())(nullptr, &otherView, Ky::KyIntersectEventType(0), &other.result, nullptr);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyPsResponse_KyPS_Body_PB::operator: could not retrieve part contact "
                                             "constraint pool. No contacts will be created.\n"));
}

// Once pools, containers, lane arrays and pair sets have grown, a step allocates nothing.
TEST_F(PsPBStep, SteadyStepsAllocateNothing) {
  // Room for 400 particles; the block below uses 7 * 7 * 7 = 343 of them.
  auto* ps = new KyPsPBParticleSystem(400, 0.05f);
  ps->setParticleMass(1.0f, 0.0f, true);
  ps->setParticleRadius(0.05f, 0.0f, true);
  ps->build();
  const uint32_t counts[3] = {16, 16, 16};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, 0.1));
  universe->addExtension(ps);
  part(KyPart::kStatic, Vec(0, 0, -0.6));
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j)
      for (int k = 0; k < 7; ++k) {
        // The spacing of 0.095 is less than the diameter of 0.1, so neighbours overlap by 0.005
        // and there is contact work from the first step.
        const double p[3] = {-0.3 + 0.095 * i, -0.3 + 0.095 * j, -0.45 + 0.095 * k}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
  // 39 links chain particles 0 to 39. The innermost loop above runs along z, so the first seven
  // particles form one column, and the link from 6 to 7 leads from the top of that column to the
  // bottom of the next.
  for (int k = 0; k + 1 < 40; ++k) {
    auto* link = new Ky::KyPsPBDistanceConstraint();
    link->restLength = 0.095f;
    ps->addConstraint(PB::kDistanceType, PB::kDurationPersistent, k, k + 1, link);
  }
  // Warm-up: the buffers reach their working size here, before anything is counted.
  for (int step = 0; step < 30; ++step) frame->step();
  // Persistent links outlive a step, unlike one-step entries. If none were left, the measurement
  // would not cover distance constraints.
  ASSERT_GT(ps->getConstraintCount(PB::kDistanceType, PB::kDurationPersistent), 0u);
  KyTest::MemoryApiCounter memory;
  // Calls the two phases on the system directly, so that allocations elsewhere in a frame step do
  // not enter the count.
  EXPECT_EQ(KyTest::steadyHeapCalls([&] {
              ps->preCollision();
              ps->step();
            }),
            0u);
  EXPECT_EQ(memory.allocations(), 0u);
  // The whole step holds its phases; the collision phase's two parts count in the total too.
  const PB::Timings& t = ps->getTimings();
  // A time of zero would mean that a phase was not run or not timed, and the sum below would then
  // prove little.
  for (double d : {t.preCollisionTime, t.gridUpdateTime, t.contactGatheringTime, t.solveTime, t.integrationTime})
    EXPECT_GT(d, 0.0);
  EXPECT_GE(t.totalTime, t.preCollisionTime + t.gridUpdateTime + t.contactGatheringTime + t.solveTime +
                             t.integrationTime);
}

}  // namespace
