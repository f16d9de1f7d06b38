// Friction-direction subscribers through the whole pipeline: the rigid-body response hands each
// pair's new contacts to the part's subscriber, which turns their primary direction.
#include <cmath>

#include "Ky/responses/KyFrictionDirectionAxisSub.h"
#include "Ky/responses/KySlipOrientedFrictionDirectionSubscriber.h"
#include "../fixtures/contact_scene.h"

namespace {

// Steps a box on the ground with a subscriber attached and checks the primary direction of the
// contacts between the two. Each test sets the pose or velocity and the subscriber before step(),
// because directions are handed out while stepping, and then fetches the contacts with chain().
class FrictionDirectionPhysics : public KyTest::ContactScene {
 protected:
  static KyMath::Vector3T<double> primaryOf(Ky::KyDynamicsContact* c) {
    KyMath::Vector3T<double> d;
    c->getPrimaryDirection(d.x, d.y, d.z);
    return d;
  }
};

TEST_F(FrictionDirectionPhysics, AnAxisOfTheTurnedPartGivesEveryContactItsDirection) {
  Ky::KyCollisionGeometry* g = nullptr;
  // The box comes to rest at about 0.5, so a start at 0.4995 overlaps the ground by 0.0005 and
  // gives contacts at once.
  Ky::KyPart* box = body(new Ky::KyBox(1.0, 1.0, 1.0), 1.0, 0.0, 0.0, 0.4995, &g);
  const double half = 0.5 * std::acos(-1.0) / 6.0;  // a 30 degree turn about z
  box->setOrientationQuaternion(std::cos(half), 0.0, 0.0, std::sin(half));
  auto* sub = new Ky::KyFrictionDirectionParallelToAxisSub();
  sub->setReferenceDirection(KyMath::Vector3T<double>(1, 0, 0));
  box->setFrictionDirectionSubscriber(sub);
  step(5);
  const std::vector<Ky::KyDynamicsContact*> contacts = chain(g, groundGeometry);
  ASSERT_GE(contacts.size(), 4u);
  // The quaternion is built from the half angle pi/12, so the box's x axis points at pi/6: (0.866,
  // 0.5, 0).
  const double angle = 2.0 * half;
  for (Ky::KyDynamicsContact* c : contacts) {
    const KyMath::Vector3T<double> d = primaryOf(c);
    EXPECT_NEAR(d.x, std::cos(angle), 1e-6);
    EXPECT_NEAR(d.y, std::sin(angle), 1e-6);
    EXPECT_NEAR(d.z, 0.0, 1e-6);
  }
  EXPECT_NEAR(box->getPosition().z, 0.5, 0.01);  // still resting
}

TEST_F(FrictionDirectionPhysics, ASlidingBoxGetsItsSlipAsPrimaryDirection) {
  Ky::KyCollisionGeometry* g = nullptr;
  Ky::KyPart* box = body(new Ky::KyBox(1.0, 1.0, 1.0), 1.0, 0.0, 0.0, 0.4995, &g);
  // Velocity (3, 4, 0) has length 5, hence the unit slip (0.6, 0.8, 0) in the check below.
  box->setLinearVelocity(KyMath::Vector3T<double>(3.0, 4.0, 0.0));
  box->setFrictionDirectionSubscriber(new Ky::KySlipOrientedFrictionDirectionSubscriber());
  step(3);
  const std::vector<Ky::KyDynamicsContact*> contacts = chain(g, groundGeometry);
  ASSERT_GE(contacts.size(), 4u);
  const KyMath::Vector3T<double> v = box->getLinearVelocity();
  ASSERT_GT(std::hypot(v.x, v.y), 1.0);  // still sliding
  for (Ky::KyDynamicsContact* c : contacts) {
    const KyMath::Vector3T<double> d = primaryOf(c);
    // Along the slip, whichever side the ground is on.
    EXPECT_NEAR(std::fabs(d.x * 0.6 + d.y * 0.8), 1.0, 1e-3);
  }
}

}  // namespace
