// The car wheel and the wheel constraint: their settings and refusals, the wheel part's fast
// spin and friction directions, the wheel table, and wheels in stepped universes: suspension
// sag, power steering, a table-shaped suspension and a rolling vehicle.
#include <gtest/gtest.h>


#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Ky/constraints/ConstraintEquation.h"
#include "Ky/drives/KyCarWheel.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/responses/KyFrictionDirectionAxisSub.h"
#include "Ky/drives/KyWheelConstraint.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "ZandcWheels.h"
#include "../fixtures/contact_scene.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using namespace Ky;
using JointTest::Scene;
using JointTest::Vec;

// The tests from HungWheel on share these axes, with y up as steering and suspension axis and z as
// wheel axis. Travel therefore shows in a wheel's y position and sideways motion in its z.
const double kUp[3] = {0, 1, 0};
const double kSide[3] = {0, 0, 1};
const double kOrigin[3] = {0, 0, 0};

// ---- Car wheel

TEST(CarWheel, TheWheelPartSpinsFastAndOrientsItsFrictionByTheWheelAxis) {
  Scene s;
  KyPart* vehicle = s.part(100, Vec(0, 0, 0));
  KyPart* wheelPart = s.part(10, Vec(1, 0, 0));
  // The wheel part turned a quarter about y: its x axis points along world -z.
  const double h = std::sqrt(0.5);
  // The quaternion is scalar first: h is both the cosine and the sine of 45 degrees, half the
  // quarter turn. A turned part is needed to tell a local axis from a world axis in the checks
  // below.
  wheelPart->setOrientationQuaternion(h, 0, h, 0);
  const double position[3] = {1, 0, 0};
  // The length of 3 makes the expected unit component below prove that the axis is normalised on
  // its way to the part.
  const double wheelAxis[3] = {0, 0, 3};  // not normalised
  auto* car = s.add(new KyCarWheel(vehicle, wheelPart, position, kUp, wheelAxis));

  FrictionDirectionSubscriber* first = wheelPart->getFrictionDirectionSubscriber();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getType(), FrictionDirectionSubscriber::kPerpendicularToAxis);
  ASSERT_NE(dynamic_cast<KyFrictionDirectionPerpendicularToAxisSub*>(first), nullptr);
  const Vec ref = first->getReferenceDirection();
  // World +z is the part's local -x after this turn, and the test accepts either sign of the
  // reference direction.
  EXPECT_NEAR(std::fabs(ref.x), 1.0, 1e-12);  // world z in the turned part's frame: along its x
  EXPECT_NEAR(ref.y, 0.0, 1e-12);
  EXPECT_NEAR(ref.z, 0.0, 1e-12);
  EXPECT_TRUE(wheelPart->getFastSpinAxisEnabled());
  const Vec spin = wheelPart->getFastSpinAxisRelative();
  // No absolute value here: the spin axis and the friction reference must agree in sign too, not
  // only lie on the same line.
  EXPECT_NEAR(spin.x, ref.x, 1e-12);
  EXPECT_NEAR(spin.z, ref.z, 1e-12);

  // A new wheel axis on slot 1 replaces the subscriber; the part deletes the old one (ASan).
  const double along[3] = {1, 0, 0};
  // World x is local z of the turned part, so the direction expected from here on moves from the x
  // component to the z component.
  car->setSteeringAndWheelAxes(kUp, along);
  FrictionDirectionSubscriber* second = wheelPart->getFrictionDirectionSubscriber();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getType(), FrictionDirectionSubscriber::kPerpendicularToAxis);
  EXPECT_NEAR(std::fabs(second->getReferenceDirection().z), 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(wheelPart->getFastSpinAxisRelative().z), 1.0, 1e-12);
  // Slot 0's axes alone leave the wheel part alone.
  car->setPartAttachmentAxes(0, kUp, kSide);
  // Comparing the pointers shows that no new subscriber was made for slot 0, which is the
  // vehicle's.
  EXPECT_EQ(wheelPart->getFrictionDirectionSubscriber(), second);
  // The Rel call takes its axes in the part's own frame, so kSide is local z as it stands and the
  // quarter turn plays no part. The subscriber is fetched again afterwards because the one held in
  // second may have been replaced and deleted.
  car->setPartAttachmentAxesRel(1, kUp, kSide);
  EXPECT_NE(wheelPart->getFrictionDirectionSubscriber(), nullptr);
  EXPECT_NEAR(std::fabs(wheelPart->getFrictionDirectionSubscriber()->getReferenceDirection().z), 1.0, 1e-12);
}

TEST(CarWheel, SuspensionOffsetsAndPowerSteeringSettings) {
  // No parts are attached, so this test covers stored settings alone and the steering angle stays
  // at 0 throughout. The signs expected for the motor velocity below rest on that.
  KyCarWheel car;
  const int kS = KyCarWheel::kSuspensionCoordinate;
  double k = -1, d = -1, p = -1;
  // Zero stiffness frees the suspension coordinate instead of locking it softly, yet the damping
  // and the rest position are kept and can be read back.
  car.setSuspensionParams(0, 10, 0.1);
  EXPECT_EQ(car.getControl(kS), KyConstraint::kControlFree);
  car.getSuspensionParams(k, d, p);
  EXPECT_EQ(k, 0.0);
  EXPECT_EQ(d, 10.0);
  EXPECT_EQ(p, 0.1);
  // Any working stiffness is expressed as a lock: the coordinate goes back from free to locked,
  // with force limits of plus and minus DBL_MAX so that the spring itself is never capped.
  car.setSuspensionParams(2000, 50, -0.2);
  EXPECT_EQ(car.getControl(kS), KyConstraint::kControlLocked);
  car.getSuspensionParams(k, d, p);
  EXPECT_DOUBLE_EQ(k, 2000.0);
  EXPECT_EQ(p, -0.2);
  EXPECT_EQ(car.getLockMaximumForce(kS), DBL_MAX);
  EXPECT_EQ(car.getLockMinimumForce(kS), -DBL_MAX);
  // DBL_MAX stands for a rigid suspension and has to come back exactly, hence the comparison
  // without tolerance.
  car.setSuspensionParams(DBL_MAX, 0, 0);
  car.getSuspensionParams(k, d, p);
  EXPECT_EQ(k, DBL_MAX);

  car.setLongitudinalOffset(0.3);
  car.setTransversalOffset(-0.4);
  EXPECT_EQ(car.getLongitudinalOffset(), 0.3);
  EXPECT_EQ(car.getTransversalOffset(), -0.4);

  const int kSt = KyCarWheel::kSteeringCoordinate;
  car.setLockPosition(kSt, 0.5);  // ahead of the current angle 0
  // The sign passed in is dropped and a new one chosen from the way to go: with the lock at 0.5
  // and the angle at 0, -2 becomes +2. The getter gives the speed without its sign.
  car.setPowerSteeringVelocity(-2);
  EXPECT_EQ(car.getMotorDesiredVelocity(kSt), 2.0);
  EXPECT_EQ(car.getPowerSteeringVelocity(), 2.0);
  car.setLockPosition(kSt, -0.5);
  // The same rule mirrored: the target of -0.5 lies behind the angle 0, so +2 turns into -2 for
  // the motor.
  car.setPowerSteeringVelocity(2);
  EXPECT_EQ(car.getMotorDesiredVelocity(kSt), -2.0);
  // One number sets both motor limits symmetrically by its size, so -50 gives the range from -50
  // to 50 and not an inverted one.
  car.setPowerSteeringMaxForce(-50);
  EXPECT_EQ(car.getMotorMinimumForce(kSt), -50.0);
  EXPECT_EQ(car.getMotorMaximumForce(kSt), 50.0);
  EXPECT_EQ(car.getPowerSteeringMaxForce(), 50.0);
  // The order is speed, loss, stiffness, damping, and last the force limit of the lock. That limit
  // is separate from the motor's, which setPowerSteeringMaxForce sets. The desired angle of -0.5
  // has to survive the call.
  car.setPowerSteeringParameters(3, 0.1, 500, 7, 80);
  EXPECT_EQ(car.getPowerSteeringVelocity(), 3.0);
  EXPECT_EQ(car.getPowerSteeringLoss(), 0.1);
  EXPECT_DOUBLE_EQ(car.getPowerSteeringStiffness(), 500.0);
  EXPECT_EQ(car.getPowerSteeringDamping(), 7.0);
  EXPECT_EQ(car.getLockMaximumForce(kSt), 80.0);
  EXPECT_EQ(car.getPowerSteeringDesiredAngle(), -0.5);

  // A new angle motorises towards it; the same angle again only re-arms stop-at-lock.
  car.setPowerSteeringDesiredAngle(0.4);
  EXPECT_EQ(car.getControl(kSt), KyConstraint::kControlMotorized);
  EXPECT_TRUE(car.getMotorStopAtLock(kSt));
  EXPECT_EQ(car.getPowerSteeringDesiredAngle(), 0.4);
  // The stored speed of 3 is signed again for the new target without another call to
  // setPowerSteeringVelocity: 0.4 lies ahead of 0, so the motor runs forwards.
  EXPECT_EQ(car.getMotorDesiredVelocity(kSt), 3.0);
  // Stop-at-lock is switched off by hand so that the repeated call has something to restore. The
  // control must stay motorised, as a steering still on its way must not be locked early.
  car.setMotorStopAtLock(kSt, false);
  car.setPowerSteeringDesiredAngle(0.4);
  EXPECT_EQ(car.getControl(kSt), KyConstraint::kControlMotorized);
  EXPECT_TRUE(car.getMotorStopAtLock(kSt));
  EXPECT_EQ(car.getMotorDesiredVelocity(kSt), 3.0);
  // A free steering at the desired angle is locked there.
  car.setControl(kSt, KyConstraint::kControlFree);
  // In double precision 1 + 1e-16 rounds to 1, so the request equals the stored angle and takes
  // the same-angle path. Only the control differs from the case above: free becomes locked, while
  // motorised was left running.
  car.setPowerSteeringDesiredAngle(0.4 * (1 + 1e-16));
  EXPECT_EQ(car.getControl(kSt), KyConstraint::kControlLocked);
  car.setPowerSteeringDesiredAngle(-0.1);
  EXPECT_EQ(car.getMotorDesiredVelocity(kSt), -3.0);
}

TEST(CarWheel, SavesAndRestoresItsCoordinates) {
  KyCarWheel car;
  car.setSuspensionParams(1000, 20, 0.05);
  car.setPowerSteeringVelocity(2);
  car.setPowerSteeringDesiredAngle(0.3);
  // The caller owns the state that createState returns, so the unique_ptr deletes it. It is taken
  // before the changes below and must not follow them.
  std::unique_ptr<KyConstraintState> state(car.createState());
  // Zero stiffness also changes the control mode to free, so the restore has to bring back the
  // mode as well as the lock position.
  car.setSuspensionParams(0, 1, 0.2);
  car.setPowerSteeringDesiredAngle(-0.3);
  EXPECT_TRUE(car.restoreState(state.get()));
  EXPECT_EQ(car.getControl(KyCarWheel::kSuspensionCoordinate), KyConstraint::kControlLocked);
  EXPECT_EQ(car.getLockPosition(KyCarWheel::kSuspensionCoordinate), 0.05);
  EXPECT_EQ(car.getControl(KyCarWheel::kSteeringCoordinate), KyConstraint::kControlMotorized);
  EXPECT_EQ(car.getPowerSteeringDesiredAngle(), 0.3);
  // The request for -0.3 had turned the motor's sign round, so reading +2 shows that the signed
  // velocity is restored and not just the speed.
  EXPECT_EQ(car.getMotorDesiredVelocity(KyCarWheel::kSteeringCoordinate), 2.0);
}

// A wheel of 10 kg hung from a static vehicle on a vertical suspension.
struct HungWheel {
  // The scene has to stay the first member: members are initialised in the order of declaration,
  // and both parts are created through it. The vehicle is static, so the wheel's weight shows as
  // suspension travel alone.
  Scene s;
  KyPart* vehicle = s.part(100, Vec(0, 0, 0));
  KyPart* wheel = s.part(10, Vec(0, 0, 0));
  HungWheel() { vehicle->setControl(KyPart::kStatic); }
};

TEST(CarWheelPhysics, ATenKilogramWheelSagsMgOverK) {
  HungWheel w;
  auto* car = w.s.add(new KyCarWheel(w.vehicle, w.wheel, kOrigin, kUp, kSide));
  // With 10 kg on 10000 N/m the critical damping is 2 sqrt(k m), about 632, so 400 is roughly 0.63
  // of it. The wheel overshoots a little and settles well within the four seconds simulated.
  car->setSuspensionParams(10000, 400, 0);
  // Locking the steering keeps the wheel from turning about the vertical axis, which leaves the
  // suspension as the motion under test.
  car->setControl(KyCarWheel::kSteeringCoordinate, KyConstraint::kControlLocked);
  w.s.step(240);
  const double sag = 10 * 9.81 / 10000;  // 0.00981
  EXPECT_NEAR(w.wheel->getPosition().y, -sag, 0.02 * sag);
  EXPECT_NEAR(std::fabs(car->getCoordinateCurrentPosition(KyCarWheel::kSuspensionCoordinate)), sag, 0.02 * sag);
  EXPECT_NEAR(w.wheel->getPosition().x, 0.0, 1e-6);
  EXPECT_NEAR(w.wheel->getPosition().z, 0.0, 1e-6);
}

TEST(CarWheelPhysics, PowerSteeringTurnsToTheAngleAtItsSpeedAndLocks) {
  HungWheel w;
  auto* car = w.s.add(new KyCarWheel(w.vehicle, w.wheel, kOrigin, kUp, kSide));
  // A rigid suspension takes the sag out of the picture, so only the steering moves.
  car->setSuspensionParams(DBL_MAX, 0, 0);
  car->setPowerSteeringMaxForce(1000);
  car->setPowerSteeringVelocity(1);
  // The angle comes last because this call starts the motor, which then runs at the speed already
  // set.
  car->setPowerSteeringDesiredAngle(0.3);
  w.s.step(9);  // 0.15 s
  // Nine steps of 1/60 s at 1 rad/s cover 0.15 rad, half of the way to 0.3, so the steering must
  // still be motorised here.
  EXPECT_NEAR(car->getPowerSteeringCurrentAngle(), 0.15, 0.01);
  EXPECT_TRUE(car->isMotorized(KyCarWheel::kSteeringCoordinate));
  w.s.step(51);
  // One second has passed in all, while the turn needs 0.3 s. The motor has reached the lock
  // position by then and the control has switched from motorised to locked by itself.
  EXPECT_NEAR(car->getPowerSteeringCurrentAngle(), 0.3, 1e-3);
  EXPECT_TRUE(car->isLocked(KyCarWheel::kSteeringCoordinate));
  w.s.step(30);
  EXPECT_NEAR(car->getPowerSteeringCurrentAngle(), 0.3, 1e-3);
  // Back the other way.
  car->setPowerSteeringDesiredAngle(-0.2);
  // From 0.3 to -0.2 is 0.5 rad, or 30 steps at 1 rad/s; 60 steps leave ample time to arrive and
  // lock.
  w.s.step(60);
  EXPECT_NEAR(car->getPowerSteeringCurrentAngle(), -0.2, 1e-3);
  EXPECT_TRUE(car->isLocked(KyCarWheel::kSteeringCoordinate));
}

TEST(CarWheelPhysics, ASteadyStepOfSteeringAndSprungWheelsAllocatesNothing) {
  HungWheel w;
  auto* car = w.s.add(new KyCarWheel(w.vehicle, w.wheel, kOrigin, kUp, kSide));
  car->setSuspensionParams(10000, 400, 0);
  car->setPowerSteeringMaxForce(1000);
  car->setPowerSteeringVelocity(1);
  car->setPowerSteeringDesiredAngle(0.5);
  // Two rows of six values, the first being the vertical travel as key and the second the lateral
  // shift. The shift is a tenth of the travel, so the table has work to do as soon as the wheel
  // sags.
  const double table[12] = {-0.1, -0.01, 0, 0, 0, 0, 0.1, 0.01, 0, 0, 0, 0};
  KyPart* other = w.s.part(10, Vec(3, 0, 0));
  const double at[3] = {3, 0, 0};
  auto* wheel = w.s.add(new KyWheelConstraint(w.vehicle, other, at, kUp, kSide));
  wheel->setLockStiffnessAndDamping(KyWheelConstraint::kVerticalCoordinate, 10000, 400);
  wheel->setWheelTable(2, table);
  // The turn to 0.5 rad takes 30 steps, so 35 of them run both the motorised and the locked
  // steering once before anything is counted.
  w.s.step(35);  // pools, lists and the workers reach their size
  // Created only after the warm-up, so allocations made while the containers grew are not counted.
  // It covers everything up to the check at the end, the switch from motor to lock included.
  KyTest::MemoryApiCounter memory;
  car->setPowerSteeringDesiredAngle(-0.2);
  // Steering on the way (0.7 rad at 1 rad/s), 20 steps a try, then locked at the new angle.
  EXPECT_EQ(KyTest::steadyHeapCalls([&] { w.s.step(20); }), 0u);
  // The turn of 0.7 rad needs 42 steps. Even a single counted try of 20 steps brings the total to
  // 80, so the steering has arrived whatever the number of tries.
  w.s.step(60);
  EXPECT_EQ(memory.allocations(), 0u);
  EXPECT_NEAR(car->getPowerSteeringCurrentAngle(), -0.2, 1e-3);
}

// Four sphere wheels under a chassis of 100 kg, rolling on the ground plane.
class RollingCar : public KyTest::ContactScene {
 protected:
  static KyMaterial* grippy(const char* name) {
    auto* m = new KyMaterial();
    m->setName(name);
    m->setFrictionModel(KyMaterialBase::kFrictionAxisLinear, KyMaterialBase::kFrictionModelScaledBox);
    m->setFrictionCoefficient(KyMaterialBase::kFrictionAxisLinear, 1.0);
    return m;
  }
  void SetUp() override {
    // The flag has to be set before the base SetUp runs, as that is where the scene is prepared.
    planeGround = true;
    ContactScene::SetUp();
  }
};

TEST_F(RollingCar, WheelsRollWithoutSlipAndTheContactsRunAlongTheTrack) {
  const double r = 0.3, v0 = 2.0;
  auto* chassis = new KyPart(100.0);
  chassis->setControl(KyPart::kDynamic);
  // The expected speed below comes from a momentum balance, which damping on the chassis would
  // disturb.
  chassis->setLinearVelocityDamping(0.0);
  chassis->setAngularVelocityDamping(0.0);
  chassis->setPosition(0, 0, r);
  universe->addPart(chassis);
  chassis->setLinearVelocity(KyPart::Vector3(v0, 0, 0));
  groundGeometry->setMaterial(grippy("road"));
  // This scene has z up, x along the track and y as the wheel axis, unlike the hung wheels above.
  const double up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
  std::vector<KyPart*> wheels;
  std::vector<Ky::KyCollisionGeometry*> geometries;
  std::vector<std::unique_ptr<KyCarWheel>> joints;
  for (double x : {-1.0, 1.0})
    for (double y : {-0.8, 0.8}) {
      Ky::KyCollisionGeometry* g = nullptr;
      KyPart* w = body(new KySphere(r), 10.0, x, y, r, &g);
      g->setMaterial(grippy("tyre"));
      const double spin = 0.4 * 10.0 * r * r;  // a solid sphere's
      const double inertia[3][3] = {{spin, 0, 0}, {0, spin, 0}, {0, 0, spin}};
      w->setMassAndInertia(10.0, inertia);
      // The wheel starts at the chassis speed but without spin, so it slides first and friction
      // has to bring it to rolling. The rolling check below would mean little if the spin were
      // given.
      w->setLinearVelocity(KyPart::Vector3(v0, 0, 0));
      const double at[3] = {x, y, r};
      auto car = std::make_unique<KyCarWheel>(chassis, w, at, up, axis);
      car->setSuspensionParams(40000, 2000, 0);
      car->setPowerSteeringDesiredAngle(0.0);  // a free steering at its angle is locked
      EXPECT_TRUE(car->isLocked(KyCarWheel::kSteeringCoordinate));
      // The universe gets a plain pointer while the unique_ptr in joints keeps the ownership. That
      // is why the constraints are removed at the end, before the vector deletes them.
      universe->addConstraint(car.get());
      wheels.push_back(w);
      geometries.push_back(g);
      joints.push_back(std::move(car));
    }
  step(120);
  // Friction spun the wheels up: momentum shared with four spheres of inertia 2/5 m r^2.
  const double expected = v0 * 140.0 / (140.0 + 4 * 0.4 * 10.0);
  EXPECT_NEAR(chassis->getLinearVelocity().x, expected, 0.03 * expected);
  for (size_t i = 0; i < wheels.size(); ++i) {
    SCOPED_TRACE(i);
    const double v = wheels[i]->getLinearVelocity().x;
    // Rolling forwards along x with z up means a positive spin about y, so the signs are compared
    // as well. The contact point is at rest when the spin times the radius equals the speed.
    EXPECT_NEAR(wheels[i]->getAngularVelocity().y * r, v, 0.02 * v);
    EXPECT_NEAR(wheels[i]->getPosition().z, r, 0.01);
    const auto contacts = chain(geometries[i], groundGeometry);
    ASSERT_FALSE(contacts.empty());
    double d[3];
    // The direction lies in the contact plane and at right angles to the wheel axis: with normal z
    // and axis y that leaves x, in either sense.
    contacts[0]->getPrimaryDirection(d[0], d[1], d[2]);
    EXPECT_NEAR(std::fabs(d[0]), 1.0, 1e-6);  // along the track, across the wheel axis
  }
  for (auto& j : joints) universe->removeConstraint(j.get());
}

// ---- Wheel constraint

TEST(WheelConstraint, StartsLockedRigidWithPitchFreeAndNoTable) {
  KyWheelConstraint w;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w.getControl(i), KyConstraint::kControlLocked);
    EXPECT_EQ(w.getLockStiffness(i), DBL_MAX);
    EXPECT_EQ(w.getLockMaximumForce(i), DBL_MAX);
    EXPECT_EQ(w.getLockMinimumForce(i), -DBL_MAX);
    EXPECT_EQ(w.getLockPosition(i), 0.0);
  }
  EXPECT_EQ(w.getControl(KyWheelConstraint::kPitchCoordinate), KyConstraint::kControlFree);
  EXPECT_EQ(w.getNumberOfWheelTableRows(), 0);

  double k, d;
  // As with the car wheel, zero stiffness frees the coordinate but the damping of 5 is still
  // reported.
  w.setLateralParams(0, 5);
  EXPECT_EQ(w.getControl(KyWheelConstraint::kLateralCoordinate), KyConstraint::kControlFree);
  w.getLateralParams(k, d);
  EXPECT_EQ(k, 0.0);
  EXPECT_EQ(d, 5.0);
  // Yaw is the steering coordinate under another name; a stiffness other than zero keeps it
  // locked.
  w.setYawParams(300, 4);
  w.getYawParams(k, d);
  EXPECT_DOUBLE_EQ(k, 300.0);
  EXPECT_EQ(d, 4.0);
  EXPECT_EQ(w.getControl(KyWheelConstraint::kSteeringCoordinate), KyConstraint::kControlLocked);

  double a = 0, b = 0;
  // Mind the order: the setter takes stiffness then damping, but the getter hands back damping
  // first, so a is 20 and b is 1000. The lateral and yaw getters above give stiffness first. The
  // roll pair below behaves like this one.
  w.setLongitudinalParams(1000, 20);
  w.getLongitudinalParams(a, b);
  EXPECT_EQ(a, 20.0);
  EXPECT_DOUBLE_EQ(b, 1000.0);
  // Relaxed by the equations' numbers: 1 the longitudinal, 2 the roll; no other number names one.
  EXPECT_TRUE(w.getRelaxationEnabled(1));
  EXPECT_FALSE(w.getRelaxationEnabled(2));
  EXPECT_DOUBLE_EQ(w.getRelaxationStiffness(1), 1000.0);
  w.setRollParams(4000, 30);
  w.getRollParams(a, b);
  EXPECT_EQ(a, 30.0);
  EXPECT_DOUBLE_EQ(b, 4000.0);
  EXPECT_TRUE(w.getRelaxationEnabled(2));
  EXPECT_DOUBLE_EQ(w.getRelaxationDamping(2), 30.0);
  for (int e : {0, 3})
    EXPECT_FALSE(w.getRelaxationEnabled(e)) << e;
}

TEST(WheelConstraint, SavesAndRestoresItsControls) {
  KyWheelConstraint w;
  std::unique_ptr<KyConstraintState> state(w.createState());
  // Zero yaw stiffness frees the steering, so the restore is tested on a control mode and, with
  // the next call, on a lock position.
  w.setYawParams(0, 1);
  w.setLockPosition(KyWheelConstraint::kVerticalCoordinate, 0.2);
  EXPECT_EQ(w.getControl(KyWheelConstraint::kSteeringCoordinate), KyConstraint::kControlFree);
  EXPECT_TRUE(w.restoreState(state.get()));
  EXPECT_EQ(w.getControl(KyWheelConstraint::kSteeringCoordinate), KyConstraint::kControlLocked);
  EXPECT_EQ(w.getLockPosition(KyWheelConstraint::kVerticalCoordinate), 0.0);
}

TEST(WheelConstraint, TheTableInterpolatesAndExtrapolatesItsColumns) {
  // Each value in the second row is its column number times 0.01 and the first row is zero. Every
  // column is thus a multiple of column 1, which lets the loop below check column 5 as five times
  // column 1.
  const double table[12] = {0, 0, 0, 0, 0, 0, 0.1, 0.01, 0.02, 0.03, 0.04, 0.05};
  KyWheelConstraint w(2, table);
  ASSERT_EQ(w.getNumberOfWheelTableRows(), 2);
  EXPECT_EQ(w.getWheelTableData(1, 0), 0.1);
  EXPECT_EQ(w.getWheelTableData(1, 5), 0.05);
  // This is a live view of the constraint's own record, so the later checks see what each
  // setWheelTable call leaves there.
  const auto* record = reinterpret_cast<const ZandWheelConstraint*>(w.getZanConstraint());
  ASSERT_EQ(record->tableRowCount, 2);
  const struct {
    double key, column1;
  } cases[] = {{0.2, 0.02}, {-0.1, -0.01}, {0.05, 0.005}, {0.1, 0.01}};
  // The four keys lie beyond the last row, before the first, halfway between and exactly on a row.
  // For 0.2 the slope of 0.01 per 0.1 carries on to 0.02 rather than stopping at the last value.
  for (const auto& c : cases) {
    // The first slot carries the key in and the other five receive the interpolated columns.
    double values[6] = {c.key, 0, 0, 0, 0, 0};
    ZandcInterpolateWheelTable(record->tableRowCount, values, record->tableColumns);
    EXPECT_NEAR(values[1], c.column1, 1e-15) << c.key;
    EXPECT_NEAR(values[5], 5 * c.column1, 1e-15) << c.key;
  }
  // Same count: the columns are reused; another count: new columns, handed on.
  const double* before = record->tableColumns[1];
  const double scaled[12] = {0, 0, 0, 0, 0, 0, 0.1, 0.02, 0, 0, 0, 0};
  w.setWheelTable(2, scaled);
  EXPECT_EQ(record->tableColumns[1], before);
  EXPECT_EQ(w.getWheelTableData(1, 1), 0.02);
  const double three[18] = {-0.1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.1, 1, 0, 0, 0, 0};
  w.setWheelTable(3, three);
  EXPECT_EQ(record->tableRowCount, 3);
  // The record is stored by column and then row, while the caller's array runs row by row: this
  // entry is element 2 * 6 + 1 = 13 of three.
  EXPECT_EQ(record->tableColumns[1][2], 1.0);
  // No rows: the columns go (LeakSanitizer) and the record has no table.
  w.setWheelTable(0, nullptr);
  EXPECT_EQ(w.getNumberOfWheelTableRows(), 0);
  EXPECT_EQ(record->tableRowCount, 0);
  EXPECT_EQ(record->tableColumns[0], nullptr);
}

TEST(WheelConstraintLog, BadTablesAndIndicesAreRefused) {
  KyTest::LogCapture log;
  const std::string refused =
      "KyWheelConstraint::setWheelTable: a table needs 0 or at least 2 rows with ascending keys.\n";
  const double good[12] = {0, 1, 2, 3, 4, 5, 1, 6, 7, 8, 9, 10};
  const double flat[12] = {0, 1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10};
  const double falling[12] = {1, 1, 2, 3, 4, 5, 0, 6, 7, 8, 9, 10};
  KyWheelConstraint w(2, good);
  // In order: a single row, a negative count, no data, equal keys and falling keys. The first two
  // use valid data, so the count alone is what gets them refused.
  const struct {
    int rows;
    const double* table;
  } bad[] = {{1, good}, {-1, good}, {2, nullptr}, {2, flat}, {2, falling}};
  for (const auto& b : bad) {
    w.setWheelTable(b.rows, b.table);
    EXPECT_EQ(w.getNumberOfWheelTableRows(), 2);
    EXPECT_EQ(w.getWheelTableData(1, 1), 6.0);
  }
  // The whole list is compared, so each refusal must log its message exactly once and nothing else
  // at this level.
  EXPECT_EQ(log.texts(KY_LOG_DEBUG), std::vector<std::string>(5, refused));
  log.clear();
  // Keys and values that are not numbers or are infinite: the table in place stays.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // A value of NaN, an infinite value in the last column, then an infinite last and first key. The
  // infinite keys are still in ascending order, so the order check alone would let them through.
  const double notFinite[][12] = {{0, 1, 2, 3, 4, 5, 1, nan, 7, 8, 9, 10},
                                  {0, 1, 2, 3, 4, 5, 1, 6, 7, 8, 9, -inf},
                                  {0, 1, 2, 3, 4, 5, inf, 6, 7, 8, 9, 10},
                                  {-inf, 1, 2, 3, 4, 5, 1, 6, 7, 8, 9, 10}};
  for (const auto& t : notFinite) {
    w.setWheelTable(2, t);
    EXPECT_EQ(w.getWheelTableData(1, 1), 6.0);
    EXPECT_EQ(w.getWheelTableData(1, 5), 10.0);
    EXPECT_EQ(w.getWheelTableData(0, 0), 0.0);
  }
  EXPECT_EQ(log.texts(KY_LOG_DEBUG),
            std::vector<std::string>(4, "KyWheelConstraint::setWheelTable: a table's keys and values must be finite.\n"));
  KyWheelConstraint none(1, good);  // the constructor keeps no refused table
  EXPECT_EQ(none.getNumberOfWheelTableRows(), 0);
  // The constructor above has logged its own refusal, which would upset the count of three below.
  log.clear();
  // A row past the end, a column past the end and a negative row: each gives 0 and one message
  // instead of reading outside the table.
  EXPECT_EQ(w.getWheelTableData(2, 0), 0.0);
  EXPECT_EQ(w.getWheelTableData(0, 6), 0.0);
  EXPECT_EQ(w.getWheelTableData(-1, 0), 0.0);
  EXPECT_EQ(log.count(KY_LOG_DEBUG), 3u);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyWheelConstraint::getWheelTableData: invalid index (2, 0).\n"));
}

TEST(WheelConstraintPhysics, ACompliantVerticalTravelSagsAndTheTableMovesTheWheelSideways) {
  HungWheel w;
  const double table[12] = {-0.1, -0.01, 0, 0, 0, 0, 0.1, 0.01, 0, 0, 0, 0};
  auto* c = w.s.add(new KyWheelConstraint(w.vehicle, w.wheel, kOrigin, kUp, kSide));
  // Only the vertical coordinate is softened; the lateral one stays rigid, so the sideways motion
  // checked later can come from the table alone.
  c->setLockStiffnessAndDamping(KyWheelConstraint::kVerticalCoordinate, 10000, 400);
  w.s.step(240);
  const double sag = 10 * 9.81 / 10000;
  EXPECT_NEAR(w.wheel->getPosition().y, -sag, 0.02 * sag);
  EXPECT_NEAR(w.wheel->getPosition().z, 0.0, 1e-6);
  // The table's lateral value is a tenth of the travel: the wheel moves sideways by that much.
  c->setWheelTable(2, table);
  // The sag of 0.00981 is the key, so the table asks for 0.000981 sideways. The vertical position
  // must not change, as the table adds no load.
  w.s.step(120);
  EXPECT_NEAR(w.wheel->getPosition().y, -sag, 0.02 * sag);
  EXPECT_NEAR(std::fabs(w.wheel->getPosition().z), 0.1 * sag, 0.05 * 0.1 * sag);
  // The pitch stays free: the wheel spins on.
  w.wheel->setAngularVelocity(KyPart::Vector3(0, 0, 3));
  // The spin is about z, the wheel axis. A constraint on pitch would slow it within these ten
  // steps.
  w.s.step(10);
  EXPECT_NEAR(w.wheel->getAngularVelocity().z, 3.0, 1e-6);
  // A table with a value that is not a number is refused: the wheel rides on the table it had.
  const double broken[12] = {-0.1, -0.01, 0, 0, 0, 0, 0.1, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0};
  c->setWheelTable(2, broken);
  w.s.step(60);
  // Had the NaN reached the solver, the position would be NaN as well and this comparison would
  // fail.
  EXPECT_NEAR(w.wheel->getPosition().y, -sag, 0.02 * sag);
  EXPECT_NEAR(std::fabs(w.wheel->getPosition().z), 0.1 * sag, 0.05 * 0.1 * sag);
}

}  // namespace
