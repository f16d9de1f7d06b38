// Drives stepped through the world's coupling at h = 1/60, each step's kinematic phase played by
// the records' own callbacks: gears hold their differential, a line follows a moving length, a
// winch pays out, a spring oscillates at its period.
#include <cmath>
#include <vector>

#include "ZandcGears.h"
#include "ZandcSpringMotor.h"
#include "ZandcWinches.h"
#include "test_joint_harness.h"

namespace {

using namespace JointTest;

// Steps the scene `steps` times, running the kinematic updates of the given records first.
void run(Scene& scene, const std::vector<ZandBaseConstraint*>& kinematic, int steps) {
  for (int i = 0; i < steps; ++i) {
    for (ZandBaseConstraint* r : kinematic) r->kinematicUpdate(r, kH);
    scene.step();
  }
}

TEST(DrivePhysics, GearRatioHoldsItsDifferentialInBothModes) {
  for (const int32_t mode : {kZandGearVelocity, kZandGearPositionDecay}) {
    SCOPED_TRACE(mode);
    Scene scene;
    scene.gravity[1] = 0.0;
    ZandBody* gear0 = scene.addBody(1.0, 0.4);
    const double beside[3] = {2, 0, 0};
    ZandBody* gear1 = scene.addBody(1.0, 0.7, nullptr, beside);
    ZandBaseConstraint* r = scene.addJoint(ZandGearRatioCreate, gear0, gear1);
    ZandGearRatioConstraint* g = reinterpret_cast<ZandGearRatioConstraint*>(r);
    g->ratio = 2.0;
    g->differential = 0.3;
    g->updateMode = mode;
    scene.link(r);
    run(scene, {r}, 120);
    const double w0 = gear0->solver.velocity[4];
    const double w1 = gear1->solver.velocity[4];
    EXPECT_NEAR(w0 + 2.0 * w1, 0.3, 1e-6);
  }
}

TEST(DrivePhysics, SumOfDistancesFollowsItsMovingLength) {
  Scene scene;
  const double below[3] = {0, -1, 0};
  ZandBody* load = scene.addBody(1.0, 0.4, nullptr, below);
  ZandBaseConstraint* r = scene.addJoint(ZandSumDistanceCreate, load, nullptr);
  ZandSumDistanceConstraint* s = reinterpret_cast<ZandSumDistanceConstraint*>(r);
  ZandConstraintSetAttachmentPosition(r, 0, 0, -1, 0);
  for (int k = 1; k < 5; ++k) s->lineCounts[k] = 0.0;  // one segment: the load to the world origin
  s->distance = 1.0;
  s->distanceVelocity = 0.1;
  scene.link(r);
  run(scene, {r}, 60);
  const double length = -load->solver.transform[13];
  EXPECT_NEAR(s->distance, 1.1, 1e-9);
  EXPECT_LT(std::fabs(s->distance - length), 5e-3);
  EXPECT_NEAR(load->solver.velocity[1], -0.1, 5e-3);
}

TEST(DrivePhysics, WinchPaysOutAtRatioTimesDifferentialInBothModes) {
  for (const int32_t positional : {1, 0}) {
    SCOPED_TRACE(positional);
    Scene scene;
    const double up[3] = {0, 1, 0};
    ZandBody* drum = scene.addBody(1.0, 1.0, nullptr, up);
    const double below[3] = {0, -1, 0};
    ZandBody* load = scene.addBody(1.0, 0.4, nullptr, below);
    // The drum is held by a hinge to the world whose angle is locked.
    ZandBaseConstraint* hold = scene.addJoint(ZandHingeCreate, drum, nullptr);
    ZandConstraintSetAttachmentPosition(hold, 0, 0, 1, 0);
    ZandConstraintSetAttachmentPosition(hold, 1, 0, 1, 0);
    ZandConstraintGetCoordinates(hold)->control = kZandcControlLocked;
    scene.link(hold);
    ZandBaseConstraint* r = scene.addJoint(ZandWinchCreate, drum, nullptr);
    r->core.bodyCount = 4;
    r->bodyChanged(r, load, 2);
    ZandConstraintSetAttachmentPosition(r, 0, 0, 1, 0);
    ZandConstraintSetAttachmentPosition(r, 2, 0, -1, 0);
    ZandWinchConstraint* w = reinterpret_cast<ZandWinchConstraint*>(r);
    w->ratio = 2.0;
    w->differential = 0.5;
    w->positional = positional;
    if (positional) w->differentialReferencePosition = 0.5;  // a line of 1 to begin with
    else w->distance = 1.0;
    scene.link(r);
    run(scene, {r}, 60);
    EXPECT_NEAR(load->solver.velocity[1], -1.0, 1e-3);
    EXPECT_NEAR(std::fabs(drum->solver.velocity[4]), 0.0, 1e-6) << "the drum stays locked";
  }
}

TEST(DrivePhysics, SpringOscillatesAtItsPeriod) {
  Scene scene;
  scene.gravity[1] = 0.0;
  const double stretched[3] = {1.5, 0, 0};
  ZandBody* mass = scene.addBody(1.0, 0.4, nullptr, stretched);
  ZandBaseConstraint* r = scene.addJoint(ZandSpringCreate, mass, nullptr);
  ZandConstraintSetAttachmentPosition(r, 0, 1.5, 0, 0);
  ZandConstraintSetAttachmentPosition(r, 1, 0, 0, 0);
  ZandcCoordinate* c = ZandConstraintGetCoordinates(r);
  c->lockPosition = 1.0;   // natural length
  c->lockCompliance = 0.1;  // stiffness 10
  c->lockDamping = 0.0;
  scene.link(r);
  // Times at which the stretch turns from positive to negative, interpolated within the step.
  std::vector<double> crossings;
  double before = 0.5;
  for (int i = 1; i <= 8 * 60; ++i) {
    scene.step();
    const double stretch = mass->solver.transform[12] - 1.0;
    if (before > 0.0 && stretch <= 0.0) crossings.push_back((i - 1 + before / (before - stretch)) * kH);
    before = stretch;
  }
  ASSERT_GE(crossings.size(), 3u);
  const double period = (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  EXPECT_NEAR(period, 2.0 * kPi / std::sqrt(10.0), 0.01 * 1.9869);
}

}  // namespace
