// Contacts across a gap, as a host builds them through the public headers: a box or a sphere set
// in touch with the static ground or up to 1.5 mm above it gets its contacts in its first step
// whatever was added to the universe before it, and rests without falling in; a car's steered
// wheels rolling through a turn on a height field keep their contacts every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

using Vec = Ky::KyPart::Vector3;

enum class Ground { kBox, kPlane, kHeightField };
enum class Before { kNothing, kDynamicPart, kStaticPart, kBoxBeforeGround, kManyParts };

Ky::KyPart* addPart(Ky::KyUniverse* u, Ky::KyGeometry* shape, const Vec& at, bool isStatic) {
  auto* p = new Ky::KyPart(1.0);
  p->addCollisionGeometry(new Ky::KyCollisionGeometry(shape));
  if (isStatic) p->setControl(Ky::KyPart::kStatic);
  p->setPosition(at.x, at.y, at.z);
  u->addPart(p);
  return p;
}

void addGround(Ky::KyUniverse* u, Ground ground) {
  switch (ground) {
    case Ground::kBox:
      addPart(u, new Ky::KyBox(100, 100, 1), Vec(0, 0, -0.5), true);
      break;
    case Ground::kPlane:
      addPart(u, new Ky::KyPlane(), Vec(0, 0, 0), true);
      break;
    case Ground::kHeightField:
      addPart(u, new Ky::KyHeightField(40, 40, 1.0, 1.0, 0.0), Vec(0, 0, 0), true);
      break;
  }
}

// Three unit cubes in a row, in touch with each other, their bottoms `gap` above the ground.
struct RowRun {
  unsigned firstStepContacts = 1000;  // the fewest of any box
  double lowest = 1e9;                // the lowest bottom over a second, relative to the ground
  double highest = -1e9;              // the highest bottom over the last half second
};

RowRun runRow(Ground ground, Before before, double gap) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60.0);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  u->setGravity(0.0, 0.0, -9.81);
  if (before == Before::kDynamicPart) addPart(u, new Ky::KySphere(0.1), Vec(10, 10, 10), false);
  if (before == Before::kStaticPart) addPart(u, new Ky::KyBox(0.4, 2, 1), Vec(-2, 0, 0.5), true);
  if (before == Before::kManyParts)  // a long run of insertions, linked as one batch
    for (int i = 0; i < 24; ++i) addPart(u, new Ky::KyBox(0.2, 0.2, 0.2), Vec(-15.0 + i, 15, 0.1), true);
  std::vector<Ky::KyPart*> boxes;
  auto addRow = [&] {
    for (int i = 0; i < 3; ++i) boxes.push_back(addPart(u, new Ky::KyBox(1, 1, 1), Vec(0.3 + i, 0.2, 0.5 + gap), false));
  };
  if (before == Before::kBoxBeforeGround) addRow();
  addGround(u, ground);
  if (before != Before::kBoxBeforeGround) addRow();

  RowRun run;
  for (int i = 0; i < 60; ++i) {
    frame->step();
    for (Ky::KyPart* b : boxes) {
      if (i == 0) run.firstStepContacts = std::min(run.firstStepContacts, b->getContactCount());
      const double bottom = b->getPosition().z - 0.5;
      run.lowest = std::min(run.lowest, bottom);
      if (i >= 30) run.highest = std::max(run.highest, bottom);
    }
  }
  Ky::KyFrame::release();
  return run;
}

TEST(ContactsAcrossAGap, BoxesInTouchOrAboveTheGroundGetContactsInTheirFirstStepAndRest) {
  const char* grounds[] = {"box", "plane", "height field"};
  const char* befores[] = {"nothing", "a dynamic part", "a static part", "the boxes before the ground",
                           "a run of parts"};
  for (int g = 0; g < 3; ++g)
    for (int b = 0; b < 5; ++b)
      for (double gap : {0.0, 0.00005, 0.00015, 0.0005, 0.0015}) {
        SCOPED_TRACE(std::string("ground ") + grounds[g] + ", added before: " + befores[b] +
                     ", gap " + std::to_string(gap));
        const RowRun run = runRow(static_cast<Ground>(g), static_cast<Before>(b), gap);
        EXPECT_GT(run.firstStepContacts, 0u);
        // Never in by more than 0.1 mm: no free fall of a step (2.7 mm) at the start.
        EXPECT_GT(run.lowest, -1e-4);
        // At rest on the ground: the gap closed, no hovering.
        EXPECT_LT(run.highest, 1e-4);
      }
}

// A sphere (r 0.5) in touch with each ground or up to 1.5 mm above it, added after the ground.
TEST(ContactsAcrossAGap, ASphereInTouchOrAboveTheGroundGetsAContactInItsFirstStepAndRests) {
  const char* grounds[] = {"box", "plane", "height field"};
  for (int g = 0; g < 3; ++g)
    for (double gap : {0.0, 0.00005, 0.00015, 0.0005, 0.0015}) {
      SCOPED_TRACE(std::string("ground ") + grounds[g] + ", gap " + std::to_string(gap));
      Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60.0);
      u->setGravity(0.0, 0.0, -9.81);
      addGround(u, static_cast<Ground>(g));
      Ky::KyPart* ball = addPart(u, new Ky::KySphere(0.5), Vec(0.3, 0.2, 0.5 + gap), false);
      double lowest = 1e9;
      for (int i = 0; i < 60; ++i) {
        Ky::KyFrame::instance()->step();
        if (i == 0) {
          EXPECT_GT(ball->getContactCount(), 0u);
        }
        lowest = std::min(lowest, ball->getPosition().z - 0.5);
      }
      EXPECT_GT(lowest, -1e-4);
      EXPECT_LT(ball->getPosition().z - 0.5, 1e-4);
      Ky::KyFrame::release();
    }
}

Ky::KyMaterial* grippy(const char* name) {
  auto* m = new Ky::KyMaterial();
  m->setName(name);
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 1.0);
  return m;
}

// A 1000 kg car on four cylinder wheels of 20 kg (radius 0.35 m) with sprung suspensions, set
// rolling at 10 m/s on a flat height field with its front wheels steered 0.2 rad: the turn
// unloads the inner wheels, which lift by fractions of a millimetre. Every wheel keeps a contact
// every step and none is driven into the ground.
TEST(ContactsAcrossAGap, SteeredCarWheelsKeepTheirContactsThroughATurnOnAHeightField) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60.0);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  u->setGravity(0.0, 0.0, -9.81);
  auto* ground = new Ky::KyPart(1.0);
  auto* field = new Ky::KyCollisionGeometry(new Ky::KyHeightField(200, 200, 1.0, 1.0, 0.0));
  field->setMaterial(grippy("road"));
  ground->addCollisionGeometry(field);
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);

  const double r = 0.35, v0 = 10.0, x0 = -60.0;
  auto* chassis = new Ky::KyPart(1000.0);
  const double inertia[3][3] = {{300, 0, 0}, {0, 1400, 0}, {0, 0, 1600}};
  chassis->setMassAndInertia(1000.0, inertia);
  chassis->setPosition(x0, 0, r + 0.3);
  u->addPart(chassis);
  chassis->setLinearVelocity(Vec(v0, 0, 0));

  // The cylinder's axis (local z) along y.
  const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
  Ky::KyTransform across;
  across.set(turn);
  const double up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
  std::vector<Ky::KyPart*> wheels;
  std::vector<Ky::KyCarWheel*> joints;
  for (double x : {-1.3, 1.3})
    for (double y : {-0.9, 0.9}) {
      auto* wheel = new Ky::KyPart(20.0);
      auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(r, 0.25));
      g->setTransformRelative(across);
      g->setMaterial(grippy("tyre"));
      wheel->addCollisionGeometry(g);
      wheel->setMass(20.0);
      wheel->resetInertiaAndCOMFromCollisionGeometry();
      wheel->setPosition(x0 + x, y, r);
      u->addPart(wheel);
      wheel->setLinearVelocity(Vec(v0, 0, 0));
      wheel->setAngularVelocity(Vec(0, v0 / r, 0));
      const double at[3] = {x0 + x, y, r};
      auto* joint = new Ky::KyCarWheel(chassis, wheel, at, up, axis);
      joint->setSuspensionParams(60000, 4000, 0);
      joint->setPowerSteeringMaxForce(1e5);
      joint->setPowerSteeringVelocity(1);
      joint->setPowerSteeringDesiredAngle(x > 0 ? 0.2 : 0.0);
      u->addConstraint(joint);
      wheels.push_back(wheel);
      joints.push_back(joint);
    }

  int stepsWithoutContact = 0;
  double deepest = 0.0;
  for (int i = 0; i < 300; ++i) {
    frame->step();
    for (Ky::KyPart* w : wheels) {
      if (w->getContactCount() == 0) ++stepsWithoutContact;
      deepest = std::min(deepest, w->getPosition().z - r);
    }
  }
  EXPECT_EQ(stepsWithoutContact, 0);
  EXPECT_GT(deepest, -1e-3);
  // It turned: heading changed by more than 90 degrees.
  EXPECT_LT(chassis->getLinearVelocity().x, 0.0);
  EXPECT_NEAR(joints[2]->getPowerSteeringCurrentAngle(), 0.2, 1e-3);
  for (Ky::KyCarWheel* j : joints) {
    u->removeConstraint(j);
    delete j;
  }
  Ky::KyFrame::release();
}

// A cylinder (r 0.5, axis up) 1 mm above a plane or a box gets its contacts in its first step, as
// a box does, and rests.
TEST(ContactsAcrossAGap, ACylinderAboveAPlaneOrABoxGetsItsContactsInItsFirstStep) {
  for (Ground g : {Ground::kBox, Ground::kPlane}) {
    SCOPED_TRACE(g == Ground::kBox ? "box" : "plane");
    Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60.0);
    u->setGravity(0.0, 0.0, -9.81);
    addGround(u, g);
    Ky::KyPart* can = addPart(u, new Ky::KyCylinder(0.5, 1.0), Vec(0.3, 0.2, 0.5 + 1e-3), false);
    Ky::KyFrame::instance()->step();
    EXPECT_GT(can->getContactCount(), 0u);
    for (int i = 0; i < 59; ++i) Ky::KyFrame::instance()->step();
    EXPECT_GT(can->getContactCount(), 0u);
    EXPECT_NEAR(can->getPosition().z - 0.5, 0.0, 1e-4);
    Ky::KyFrame::release();
  }
}

// What the README says is not done: between two moving parts the gap a contact spans is 0.2 mm.
// A cube 0.15 mm above a cube resting on the ground gets its contact in its first step; one 1 mm
// above it falls that millimetre first (its first step without the contact), then rests.
TEST(ContactsAcrossAGap, ACubeAboveAMovingCubeGetsItsContactWithinTheMovingPartsGap) {
  for (double gap : {0.00015, 0.001}) {
    SCOPED_TRACE(gap);
    Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60.0);
    u->setGravity(0.0, 0.0, -9.81);
    addGround(u, Ground::kPlane);
    Ky::KyPart* lower = addPart(u, new Ky::KyBox(1, 1, 1), Vec(0.3, 0.2, 0.5), false);
    Ky::KyPart* upper = addPart(u, new Ky::KyBox(1, 1, 1), Vec(0.3, 0.2, 1.5 + gap), false);
    Ky::KyFrame::instance()->step();
    EXPECT_GT(lower->getContactCount(), 0u);
    const bool across = gap < 0.0002;
    EXPECT_EQ(upper->getContactCount() > 0, across);
    for (int i = 0; i < 59; ++i) Ky::KyFrame::instance()->step();
    EXPECT_GT(upper->getContactCount(), 0u);
    EXPECT_NEAR(upper->getPosition().z - 1.5, 0.0, 2e-3);
    Ky::KyFrame::release();
  }
}

// The ground's own tolerance widens the gap, the ground static or animated: with 3 mm on its
// geometry (1 mm, the default, on the cube's) a cube 3.5 mm above it gets its contact in its
// first step, one 4.5 mm above it does not.
TEST(ContactsAcrossAGap, TheGroundsToleranceWidensTheGap) {
  for (const auto control : {Ky::KyPart::kStatic, Ky::KyPart::kAnimated}) {
    for (double gap : {0.0035, 0.0045}) {
      SCOPED_TRACE(testing::Message() << (control == Ky::KyPart::kStatic ? "static" : "animated") << ", gap " << gap);
      Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60.0);
      u->setGravity(0.0, 0.0, -9.81);
      auto* ground = new Ky::KyPart(1.0);
      auto* plane = new Ky::KyCollisionGeometry(new Ky::KyPlane());
      plane->setContactTolerance(0.003);
      ground->addCollisionGeometry(plane);
      ground->setControl(control);
      u->addPart(ground);
      Ky::KyPart* cube = addPart(u, new Ky::KyBox(1, 1, 1), Vec(0.3, 0.2, 0.5 + gap), false);
      Ky::KyFrame::instance()->step();
      EXPECT_EQ(cube->getContactCount() > 0, gap < 0.004);
      Ky::KyFrame::release();
    }
  }
}

}  // namespace
