// Particle response models and the plain-particle contact response: which functors a new
// universe's particle models give each pair of ids, what a particle contact does to the particle
// and to the part, the events sensors raise, the touch request, and particles resting on a box.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsEventListener.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/particles/KyPsResponseModel.h"
#include "Ky/responses/KyResponsePair.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/responses/KySensorResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "ZancContact.h"
#include "ZancFramework.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "../fixtures/ps_response_contact.h"

namespace {

using Ky::KyParticleSystem;
using Ky::KyPart;
using Vec = KyMath::Vector3T<double>;

// Fixture that runs each test in a new frame and universe; most tests hand one made-up contact
// straight to a response functor, and only the last one steps the frame.
class PsResponse : public ::testing::Test, protected KyTest::FrameWithUniverse {
 protected:
  void SetUp() override {
    // The step is 0.01 s, so the 200 steps of the last test make two seconds.
    startFrame(0.01);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  // The box is 0.2 thick and centred on `at`, so its top lies 0.1 above: at z 0.1 it stands on a
  // floor at z 0 and its top is at z 0.2.
  KyPart* boxPart(KyPart::EntityControlTypeEnum control, const Vec& at, double mass = 1.0) {
    auto* part = new KyPart(mass);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 0.2)));
    part->setControl(control);
    part->setPosition(at.x, at.y, at.z);
    universe->addPart(part);
    return part;
  }
};

// An empty slot counts as 0, so filled and unfilled slots can be compared alike.
int refs(const Ky::KyRefCount* p) { return p ? p->getRefCount() : 0; }

// Each row asks one model to fill an empty pair against another, then asks again on the same pair
// to show that the second call changes nothing.
TEST_F(PsResponse, ModelsFillThePairsOfTheirTable) {
  const Ky::KyResponseModel& std = *universe->getPsStdResponseModel();
  const Ky::KyResponseModel& pb = *universe->getPsPBResponseModel();
  const Ky::KyResponseModel& rigid = *universe->getRigidBodyResponseModel();
  const Ky::KyResponseModel& touch = *universe->getTouchSensorResponseModel();
  const Ky::KyResponseModel& contact = *universe->getContactSensorResponseModel();
  EXPECT_EQ(std.getResponseID(), 2);
  EXPECT_EQ(universe->getPsSphResponseModel()->getResponseID(), 3);
  EXPECT_EQ(pb.getResponseID(), 4);
  EXPECT_STREQ(std.getName(), "DefaultPsStdResponseModel");
  EXPECT_STREQ(std.getClassName(), "KyResponseModel");

  struct Row {
    const Ky::KyResponseModel* self;
    const Ky::KyResponseModel* other;
    bool hello, active, goodbye, notify, handled;
  };
  // This is a contact sensor model too, but not the one the universe hands out. Its row expects no
  // functor where the universe's own gets an active one, so being of that kind is not enough to be
  // paired.
  Ky::KySmartPtr<Ky::KyResponseModel> stranger(new Ky::KyContactSensorResponseModel());
  ASSERT_TRUE(universe->registerResponseModel(stranger));
  // The flags follow the order of Row: hello, active, goodbye, notify, then the return value. The
  // plain model against the touch sensor fills hello and active only, the position-based one
  // against a rigid body fills all four, and two particle models leave the pair empty and return
  // false.
  const Row rows[] = {
      {&std, &rigid, false, true, false, false, true},     {&std, &touch, true, true, false, false, true},
      {&std, &contact, false, true, false, false, true},   {&std, stranger.get(), false, false, false, false, false},
      {&std, &pb, false, false, false, false, false},      {&pb, &rigid, true, true, true, true, true},
      {&pb, &touch, true, true, false, false, true},       {&pb, &contact, false, true, false, false, true},
  };
  for (const Row& row : rows) {
    // A new pair for each row, so a slot found filled was filled by this row's call.
    Ky::KyResponsePair pair;
    EXPECT_EQ(row.self->_specifyResponseFunctions(*row.other, pair), row.handled) << row.other->getName();
    EXPECT_EQ(pair.hello.isValid(), row.hello);
    EXPECT_EQ(pair.active.isValid(), row.active);
    EXPECT_EQ(pair.goodbye.isValid(), row.goodbye);
    EXPECT_EQ(pair.notify.isValid(), row.notify);
    // Asking twice leaves every slot and count as it was.
    const int before[4] = {refs(pair.hello.get()), refs(pair.active.get()), refs(pair.goodbye.get()),
                           refs(pair.notify.get())};
    // The counts alone would miss a functor replaced by another with the same count, so the
    // pointer is compared as well.
    const Ky::KyResponseActive* active = pair.active.get();
    row.self->_specifyResponseFunctions(*row.other, pair);
    EXPECT_EQ(pair.active.get(), active);
    const int after[4] = {refs(pair.hello.get()), refs(pair.active.get()), refs(pair.goodbye.get()),
                          refs(pair.notify.get())};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(after[k], before[k]);
  }
  // The SPH model follows the plain rule with its own body functor.
  const auto sph = universe->getPsSphResponseModel();
  Ky::KyResponsePair sphPair;
  EXPECT_TRUE(sph->_specifyResponseFunctions(rigid, sphPair));
  // Compared by identity: the slot holds the very functor the SPH model keeps, not the plain
  // model's.
  EXPECT_EQ(sphPair.active.get(), sph->getBodyResponse().get());
  EXPECT_FALSE(sphPair.hello.isValid());
  auto* pbModel = universe->getPsPBResponseModel().get();
  EXPECT_EQ(pbModel->getBodyStart()->getModel(), pbModel);
  EXPECT_EQ(pbModel->getContactDataPool().getStructSize(), 16u);
}

// Records the data of the collision events.
class EventProbe : public Ky::KyPsEventListener {
 public:
  // Only the addresses are kept and nothing is read through them here, since what they point at
  // may be gone once the response returns.
  void listen(int32_t event, KyParticleSystem*, int32_t*, int32_t, int32_t, void* data) override {
    (event == 0 ? partData : sensorData).push_back(data);
  }
  std::vector<void*> partData, sensorData;
};

// A plain system's particle.
struct Contact : KyPsTest::ParticleContact<KyParticleSystem> {
  Contact(Ky::KyUniverse* universe, KyPart* part, const Vec& velocity, double separation)
      : ParticleContact(universe, part, new KyParticleSystem(4, KyParticleSystem::kLayoutSeparate), velocity,
                        separation) {}
};

TEST_F(PsResponse, AFallingParticleIsPushedBackAndAStaticPartFeelsNothing) {
  KyPart* floor = boxPart(KyPart::kStatic, Vec(0, 0, 0));
  const Ky::KyResponseActive& body = *universe->getPsStdResponseModel()->getBodyResponse();
  // `fx` and `fz` are the force expected on the particle, `moved` the height by which it is
  // lifted.
  struct Row {
    Vec velocity;
    double separation;
    float fx, fz, moved;
  };
  // Falling at 1: 110 N up and back onto the surface; sliding at 2 with mu 0.2: 22 N against it;
  // separating while penetrating: untouched.
  const Row rows[] = {{Vec(0, 0, -1), -0.01, 0.0f, 110.0f, 0.01f},
                      {Vec(2, 0, -1), -0.01, -22.0f, 110.0f, 0.01f},
                      {Vec(0, 0, 1), -0.01, 0.0f, 0.0f, 0.0f}};
  // Each row makes its own system, so no force carries over between rows. The floor is shared, and
  // the checks after the loop cover all three contacts.
  for (const Row& row : rows) {
    Contact c(universe, floor, row.velocity, row.separation);
    c.respond(body);
    const float* f = c.at(c.ps->getForceIndex());
    // Friction is mu times the normal force, against the sliding: 0.2 * 110 = 22, hence -22 for a
    // particle moving along +x.
    EXPECT_NEAR(f[0], row.fx, 1e-3);
    EXPECT_NEAR(f[2], row.fz, 1e-3);
    // The particle starts at z 0.15, and a penetration of 0.01 lifts it to 0.16; the separating
    // one stays where it was although it penetrates.
    EXPECT_NEAR(c.at(0)[2], 0.15f + row.moved, 1e-6);
  }
  EXPECT_EQ(floor->getForce().z, 0.0);
  EXPECT_FALSE(floor->isDynamicsAwake());
}

TEST_F(PsResponse, ADynamicPartIsPushedAndWokenUnlessKinematicResponseIsForced) {
  for (bool kinematic : {false, true}) {
    KyPart* box = boxPart(KyPart::kDynamic, Vec(0, 0, 0));
    // Put to sleep first, so that being awake afterwards can only come from the contact.
    box->wakeDynamics(false);
    ASSERT_FALSE(box->isDynamicsAwake());
    Contact c(universe, box, Vec(0, 0, -1), -0.01);
    c.ps->getResponseData()->setForceKinematicPartResponse(kinematic);
    c.respond(*universe->getPsStdResponseModel()->getBodyResponse());
    EXPECT_NEAR(c.at(c.ps->getForceIndex())[2], 110.0f, 1e-3) << "the particle bounces either way";
    // The part receives the exact opposite of the particle's 110 N, or nothing when the kinematic
    // response is forced.
    EXPECT_EQ(box->getForce().z, kinematic ? 0.0 : -110.0);
    EXPECT_EQ(box->isDynamicsAwake(), !kinematic);
  }
}

TEST_F(PsResponse, CollisionEventsCarryTheResultAndTheTouchRequestHasNoContacts) {
  KyPart* floor = boxPart(KyPart::kStatic, Vec(0, 0, 0));
  Contact c(universe, floor, Vec(0, 0, -1), -0.01);
  // One probe hears both events and sorts them by number: 0 comes from the body response, 1 from
  // the sensor response.
  EventProbe* probe = new EventProbe();
  c.ps->addEventListener(0, probe);
  c.ps->addEventListener(1, probe);
  const Ky::KyPsStdResponseModel& model = *universe->getPsStdResponseModel();
  c.respond(*model.getBodyResponse());
  c.respond(*model.getSensorResponse());
  ASSERT_EQ(probe->partData.size(), 1u);
  ASSERT_EQ(probe->sensorData.size(), 1u);
  // The two events pass different things: the sensor's data is the result itself, the part's is a
  // pointer to a pointer to it. A listener must cast according to the event.
  EXPECT_EQ(probe->sensorData[0], &c.result);
  EXPECT_NE(probe->partData[0], &c.result) << "the address of a variable holding the result";

  // Zero-initialised, so a request found below was set by the functor.
  ZancModelPair pair{};
  Ky::KyCollisionGeometryPair geometryPair(&pair);
  (*model.getTouchSensorStart())(nullptr, &geometryPair, nullptr);
  ASSERT_NE(pair.request, nullptr);
  EXPECT_EQ(pair.request->contactMaxCount, 0);
  // The pair points at the functor's own request rather than a copy, so the functor must outlive
  // the pair's use of it.
  EXPECT_EQ(pair.request, model.getTouchSensorStart()->getTouchRequest().getZancRequest());

  // Nothing to do without contacts.
  c.result.getZancIntersectResult()->contactCount = 0;
  c.respond(*model.getSensorResponse());
  // Still the one event from before: a result with no contacts raises none.
  EXPECT_EQ(probe->sensorData.size(), 1u);
}

class PartDataProbe : public Ky::KyPsEventListener {
 public:
  void listen(int32_t, KyParticleSystem*, int32_t*, int32_t, int32_t, void* data) override {
    // Read inside the callback, while the variable that holds the result still exists.
    seen = *static_cast<Ky::KyIntersectResult**>(data);
  }
  Ky::KyIntersectResult* seen = nullptr;
};

TEST_F(PsResponse, PartCollisionDataPointsAtTheResult) {
  KyPart* floor = boxPart(KyPart::kStatic, Vec(0, 0, 0));
  Contact c(universe, floor, Vec(0, 0, -1), -0.01);
  PartDataProbe* probe = new PartDataProbe();
  c.ps->addEventListener(0, probe);
  c.respond(*universe->getPsStdResponseModel()->getBodyResponse());
  EXPECT_EQ(probe->seen, &c.result);
}

// Sums, after each step, the push of the particles' contacts on the box (downward, as a
// magnitude): the particles' total upward force less their weight (no mutual forces here).
class LoadProbe : public Ky::KyPsEventListener {
 public:
  // This overload, which takes a double, is the one that hears the post-step event.
  void listen(int32_t, KyParticleSystem* ps, double, int32_t, void*) override {
    double z = 0.0;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i)
      z += reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getForceIndex(), i))[2];
    // `weight` is negative, so subtracting it adds the weight back: at rest the total force is
    // about 0, and 0 - (-9.81) gives a load of 9.81.
    loads.push_back(z - weight);
    if (box) boxForces.push_back(box->getForce().z);
  }
  double weight = 0.0;
  KyPart* box = nullptr;
  std::vector<double> loads, boxForces;
};

// A hundred particles of 10 g resting on a 1 kg box on the floor: over the second second the box
// carries their weight on average, and they keep it awake.
TEST_F(PsResponse, ParticlesRestOnADynamicBoxWithTheirWeight) {
  auto* floor = new KyPart(1.0);
  floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
  floor->setControl(KyPart::kStatic);
  universe->addPart(floor);
  KyPart* box = boxPart(KyPart::kDynamic, Vec(0, 0, 0.1));

  auto* ps = new KyParticleSystem(100, KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(0.01f, 0.0f, false);
  ps->setParticleRadius(0.05f, 0.0f, false);
  ps->build();
  // 12 cells of 0.1 centred on (0, 0, 0.5) span -0.6 to 0.6 across and -0.1 to 1.1 in height,
  // which holds the whole layer with room to spare.
  const uint32_t counts[3] = {12, 12, 12};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0.5), counts, 0.1));
  auto* gravity = new Ky::KyPsGravityForce();
  // A plain system gets its gravity as a force of its own.
  gravity->setGravity(Vec(0, 0, -9.81));
  ps->addForce(gravity);
  auto* probe = new LoadProbe();
  probe->weight = 100 * 0.01f * -9.81f;
  probe->box = box;
  ps->addEventListener(KyParticleSystem::kEventPostStep, probe);
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      // Spaced by one diameter, the grains just touch and the outer ones end flush with the box's
      // edge at 0.5. They start 0.01 above their resting height, 0.2 + 0.05 = 0.25.
      const double p[3] = {-0.45 + 0.1 * i, -0.45 + 0.1 * j, 0.26}, v[3] = {0, 0, 0};
      ps->addParticle(p, v);
    }
  universe->addExtension(ps);
  for (int step = 0; step < 200; ++step) frame->step();
  // One entry for each step; the sums below index up to 199.
  ASSERT_EQ(probe->loads.size(), 200u);
  double sum = 0.0;
  // The first hundred steps are left out, so the landing does not count in the average.
  for (int step = 100; step < 200; ++step) sum += probe->loads[static_cast<size_t>(step)];
  EXPECT_NEAR(sum / 100.0, 9.81, 0.05 * 9.81);
  // The same load measured from the other side, on the box instead of the particles; the two must
  // agree in size with opposite signs.
  double received = 0.0;
  for (int step = 100; step < 200; ++step) received += probe->boxForces[static_cast<size_t>(step)];
  EXPECT_NEAR(received / 100.0, -9.81, 0.05 * 9.81) << "what the box's accumulator received, downward";
  EXPECT_TRUE(box->isDynamicsAwake());
  // A centre above the box's top at 0.2 has neither sunk into the box nor fallen off its edge.
  for (int32_t i = 0; i < ps->getParticleCount(); ++i)
    EXPECT_GT(reinterpret_cast<const float*>(ps->getPropertyValueAt(0, i))[2], 0.2f) << "still on the box";
}

}  // namespace
