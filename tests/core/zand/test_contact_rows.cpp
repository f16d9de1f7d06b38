// Rows of the contact constraint, and the life of its embedded material.
#include <cfloat>
#include <string>

#include "KyTestSupport.h"
#include "test_joint_harness.h"

namespace {

using namespace JointTest;
using Ky::KyMaterialBase;

// Indexes the five friction axes in loops: as the tests use them, 0 and 1 are linear and 2 to 4
// angular.
inline KyMaterialBase::FrictionAxis axis(int a) { return static_cast<KyMaterialBase::FrictionAxis>(a); }

// A box-like body 0.5 above the ground with one contact under it (slot 1 is the world).
struct ContactFixture {
  // The declaration order matters, because members are initialised in it: body needs scene,
  // contact needs body, and data and material are looked up from contact.
  Scene scene;
  ZandBody* body;
  ZandBaseConstraint* contact;
  ZandContactConstraint* data;
  Ky::KyContactMaterial* material;
  Rows rows;

  // Plays the detector once: point at the origin, normal (0, 1, 0), penetration 0.01. The contact
  // starts unmatched, so a test that needs a continuing contact sets the flag itself.
  ContactFixture()
      : body(scene.addBody(2.0, 0.4, nullptr, kAbove)), contact(scene.addContact(body, nullptr)),
        data(ZandContactFromRecord(contact)), material(ZandContactGetMaterial(contact)), rows({body}) {
    ZandConstraintSetPosition(contact, 0.0, 0.0, 0.0);
    contact->setAxis(contact, 0.0, 1.0, 0.0);
    data->penetration = 0.01;
    scene.link(contact);
  }
  static constexpr double kAbove[3] = {0.0, 0.5, 0.0};
  void setVelocity(double x, double y, double z) {
    body->solver.velocity[0] = x;
    body->solver.velocity[1] = y;
    body->solver.velocity[2] = z;
  }
  void models(KyMaterialBase::FrictionModel linear, KyMaterialBase::FrictionModel angular) {
    for (int a = 0; a < 5; ++a) material->setFrictionModel(axis(a), a < 2 ? linear : angular);
  }
  // Clearing first keeps the normal row at index 0 on every call. The contact's own data is not
  // cleared, so repeated calls act like successive steps, but without a solve: velocity and normal
  // force estimate change only when a test writes them.
  int32_t build() {
    rows.clear();
    return ZandcAddContact(rows.c, &contact->core, scene.constants(kH));
  }
  const ZandsConstraints* c() const { return rows.c; }
};

TEST(ContactRows, FrictionlessContactIsOneNormalRow) {
  ContactFixture f;
  f.material->setAdhesiveForce(3.0);
  ASSERT_EQ(f.build(), 1);
  // The position error is the penetration with its sign turned, and the adhesive force lets the
  // normal row pull with up to 3 before it gives way.
  EXPECT_EQ(f.c()->phi[0], -0.01);
  EXPECT_EQ(f.c()->lower[0], -3.0);
  EXPECT_EQ(f.c()->upper[0], DBL_MAX);
  EXPECT_EQ(f.c()->rowMode[0], 2u | 8u);
  // A rigid material takes the group's softness in the commit.
  EXPECT_NEAR(f.c()->epsilon[0], 6e-8, 1e-20);
  const double* j = f.rows.jacobian(0, 0, 0);
  EXPECT_EQ(j[1], 1.0);
  EXPECT_NEAR(j[3], 0.0, 1e-15);  // r = (0, -0.5, 0) is along n
}

TEST(ContactRows, RestitutionAboveTheThreshold) {
  // The body moves against the fixed world, so vn is its own y velocity. Approaching at 1.0 beats
  // the threshold of 0.1 and gives 0.5 * 1.0 = 0.5; approaching at 0.05 is too slow, and 0.5 is
  // already separating, so both give 0.
  const struct {
    double vn, target;
  } cases[] = {{-1.0, 0.5}, {-0.05, 0.0}, {0.5, 0.0}};
  for (const auto& k : cases) {
    ContactFixture f;
    f.material->setRestitution(0.5);
    f.material->setRestitutionThreshold(0.1);
    f.setVelocity(0.0, k.vn, 0.0);
    ASSERT_EQ(f.build(), 1);
    EXPECT_DOUBLE_EQ(f.c()->velocityTerm[0], k.target) << k.vn;
  }
}

TEST(ContactRows, SurfaceScalesTheMaterialsCompliance) {
  double epsilon[3], gamma[3];
  const double surfaces[3] = {1.0, 2.0, 0.0};
  for (int i = 0; i < 3; ++i) {
    ContactFixture f;
    f.material->setCompliance(1e-4);
    f.material->setDamping(30.0);
    f.data->surface = surfaces[i];
    // A new capture for each surface, opened before the build, so that a message from an earlier
    // pass cannot satisfy the check.
    KyTest::LogCapture log;
    ASSERT_EQ(f.build(), 1);
    epsilon[i] = f.c()->epsilon[0];
    gamma[i] = f.c()->gamma[0];
    EXPECT_TRUE(f.c()->rowMode[0] & 32u);
    EXPECT_EQ(log.contains(Ky::KY_LOG_DEBUG,
                           "ZandcAddContact: invalid contact surface, the contact surface is reset to 1.\n"),
              surfaces[i] == 0.0);
    // The fallback to 1 serves the build only: the stored surface stays 0.
    EXPECT_EQ(f.data->surface, surfaces[i]);
  }
  // By numbers: gamma = 1 / 1.18, about 0.847, and epsilon = 0.36 * gamma, about 0.305. Surface 2
  // halves epsilon to about 0.153 and leaves gamma alone; surface 0 gives the same values as
  // surface 1.
  EXPECT_NEAR(gamma[0], 1.0 / (1.0 + 60.0 * 1e-4 * 30.0), 1e-15);
  EXPECT_NEAR(epsilon[0], 3600.0 * 1e-4 * gamma[0], 1e-15);
  EXPECT_NEAR(epsilon[1], 0.5 * epsilon[0], 1e-15);
  EXPECT_NEAR(gamma[1], gamma[0], 1e-15);
  EXPECT_EQ(epsilon[2], epsilon[0]);
  EXPECT_EQ(gamma[2], gamma[0]);
}

TEST(ContactRows, OneLinearAxisUsesTheProjectedPrimaryDirection) {
  ContactFixture f;
  f.material->setFrictionModel(axis(0), KyMaterialBase::kFrictionModelBox);
  f.material->setBoxFrictionForce(axis(0), 4.0);
  // Deliberately not tangent: taking out the part along the normal (0, 1, 0) leaves (1, 0, 0),
  // which the friction row's linear part must show.
  const double p[3] = {1.0, 1.0, 0.0};
  for (int i = 0; i < 3; ++i) f.data->primaryDirection[i] = p[i];
  ASSERT_EQ(f.build(), 2);
  const double* j = f.rows.jacobian(0, 0, 1);
  EXPECT_NEAR(j[0], 1.0, 1e-15);
  EXPECT_NEAR(j[1], 0.0, 1e-15);
  EXPECT_EQ(f.c()->lower[1], -4.0);
  EXPECT_EQ(f.c()->upper[1], 4.0);
  EXPECT_EQ(f.c()->rowMode[1] & (2u | 16u), 2u | 16u);
}

TEST(ContactRows, IntegratedDisplacementStartsAtTheMarker) {
  ContactFixture f;
  f.models(KyMaterialBase::kFrictionModelBox, KyMaterialBase::kFrictionModelNone);
  for (int a = 0; a < 2; ++a) f.material->setBoxFrictionForce(axis(a), 5.0);
  f.material->setIntegratedSlipDisplacement(true);
  f.material->setCompliance(1e-3);
  // Without this flag the build would restart the displacement instead of integrating it.
  f.data->contactFlags |= kZandContactMatched;
  f.data->slidingVelocityThreshold = 0.01;
  ASSERT_EQ(f.build(), 3);
  EXPECT_TRUE(f.data->contactFlags & kZandContactIntegrating);
  for (int r = 1; r < 3; ++r) {
    EXPECT_EQ(f.c()->phi[r], 0.0) << r;
    EXPECT_EQ(f.c()->rowMode[r], 2u | 8u | 32u | 64u) << r;
  }
  for (double d : f.data->integratedDisplacement) EXPECT_EQ(d, 1e-14);
  // The next build accumulates the slow creep and clamps it to bound x compliance.
  f.setVelocity(0.0, 0.0, 0.005);
  ASSERT_EQ(f.build(), 3);
  EXPECT_NEAR(f.c()->phi[1], 0.005 / 60.0 + 1e-14, 1e-12);  // t1 = z for the normal y
  f.setVelocity(0.0, 0.0, 0.009);
  // Each build adds 0.009 / 60 = 1.5e-4, so the limit of 5.0 * 1e-3 = 0.005 is reached after some
  // 33 builds; 400 show that it then stays there.
  for (int n = 0; n < 400; ++n) f.build();
  EXPECT_NEAR(f.c()->phi[1], 5.0 * 1e-3, 1e-15);
  // Sliding ends it.
  f.setVelocity(0.0, 0.0, 1.0);
  f.build();
  EXPECT_FALSE(f.data->contactFlags & kZandContactIntegrating);
  for (double d : f.data->integratedDisplacement) EXPECT_EQ(d, 0.0);
}

TEST(ContactRows, EllipseClampCutsTheCrossBoundWhenSliding) {
  ContactFixture f;
  f.models(KyMaterialBase::kFrictionModelBox, KyMaterialBase::kFrictionModelNone);
  for (int a = 0; a < 2; ++a) f.material->setBoxFrictionForce(axis(a), 2.0);
  f.setVelocity(0.0, 0.0, 3.0);  // along t1
  ASSERT_EQ(f.build(), 3);
  // Sliding runs along t1, so row 1 keeps its full 2.0, while the cross row is cut to a tenth of
  // its bound rather than to zero.
  EXPECT_EQ(f.data->sliding, 1);
  EXPECT_EQ(f.c()->upper[1], 2.0);
  EXPECT_NEAR(f.c()->upper[2], 0.2, 1e-15);
  EXPECT_NEAR(f.c()->lower[2], -0.2, 1e-15);
  // The velocity is unchanged, so the cross row's return to 2.0 comes from this switch alone.
  f.material->setClampFrictionBoundsToEllipse(false);
  f.build();
  EXPECT_EQ(f.c()->upper[2], 2.0);
}

// Below the sliding threshold the velocity is what the last solve left of a resting contact, in no
// particular direction: the contact holds as much across it as along it.
TEST(ContactRows, StickingContactKeepsItsWholeBoxAcrossItsCreep) {
  ContactFixture f;
  f.models(KyMaterialBase::kFrictionModelScaledBox, KyMaterialBase::kFrictionModelNone);
  for (int a = 0; a < 2; ++a) f.material->setFrictionCoefficient(axis(a), 0.5);
  // Stands in for a previous solve, which this fixture never runs: the bounds become 0.5 * 10 = 5
  // on both rows.
  f.data->normalForceEstimate = 10.0;
  f.data->slidingVelocityThreshold = 0.02;
  f.data->contactFlags |= kZandContactMatched;
  f.setVelocity(0.0, 0.0, 1e-3);  // along t1
  ASSERT_EQ(f.build(), 3);
  EXPECT_EQ(f.data->sliding, 0);
  for (int r = 1; r < 3; ++r) {
    EXPECT_NEAR(f.c()->upper[r], 5.0, 1e-12) << r;
    EXPECT_NEAR(f.c()->coefficient[r], 0.5, 1e-15) << r;
  }
}

TEST(ContactRows, ScaledModelsRegisterForRescaling) {
  ContactFixture f;
  f.material->setFrictionModel(axis(0), KyMaterialBase::kFrictionModelScaledBox);
  f.material->setFrictionModel(axis(1), KyMaterialBase::kFrictionModelScaledBoxFast);
  f.material->setFrictionModel(axis(2), KyMaterialBase::kFrictionModelBox);
  for (int a = 0; a < 2; ++a) f.material->setFrictionCoefficient(axis(a), 0.4);
  f.data->normalForceEstimate = 10.0;
  // One normal row plus three friction rows, in axis order. The scaled rows get 0.4 * 10 = 4 as
  // bounds and a reference index; the plain box row has no normal force to follow, so its index is
  // all ones.
  ASSERT_EQ(f.build(), 4);
  // Both scaled models start from the last step's normal force.
  EXPECT_NEAR(f.c()->lower[1], -4.0, 1e-12);
  EXPECT_NEAR(f.c()->upper[1], 4.0, 1e-12);
  EXPECT_NEAR(f.c()->upper[2], 4.0, 1e-12);
  EXPECT_EQ(f.c()->scaledBoxRowCount, 1);
  EXPECT_EQ(f.c()->scaledBoxFastRowCount, 1);
  EXPECT_EQ(f.c()->scaledBoxRefIndex[1], 1u);
  EXPECT_EQ(f.c()->scaledBoxRefIndex[2], 2u);
  EXPECT_EQ(f.c()->scaledBoxRefIndex[3], 0xFFFFFFFFu);
  EXPECT_NEAR(f.c()->coefficient[1], 0.4, 1e-15);
  EXPECT_EQ(f.c()->rowMode[3], 4u | 16u);  // angular about n
}

// An unmatched contact restarts its displacement: the anchors are the point in each anchor
// body's frame (the world's for none).
TEST(ContactRows, AnUnmatchedContactRefreshesItsAnchors) {
  ContactFixture f;
  f.models(KyMaterialBase::kFrictionModelBox, KyMaterialBase::kFrictionModelNone);
  ZandConstraintSetPosition(f.contact, 1.0, 0.0, 0.0);
  f.data->anchorBodyA = f.body;
  // A stale value that the unmatched build must wipe.
  f.data->integratedDisplacement[0] = 0.3;
  ASSERT_EQ(f.build(), 3);
  // The body sits unrotated at (0, 0.5, 0), so the point (1, 0, 0) is (1, -0.5, 0) in its frame.
  // No second anchor body is set, so anchorB keeps world coordinates.
  EXPECT_NEAR(f.data->anchorA[0], 1.0, 1e-15);
  EXPECT_NEAR(f.data->anchorA[1], -0.5, 1e-15);
  EXPECT_EQ(f.data->anchorB[0], 1.0);
  EXPECT_EQ(f.data->anchorB[1], 0.0);
  EXPECT_EQ(f.data->integratedDisplacement[0], 0.0);
  EXPECT_TRUE(f.data->contactFlags & kZandContactBothLinearFriction);
}

TEST(ContactRows, OnlyAMatchedContactWarmStarts) {
  for (const bool matched : {false, true}) {
    ContactFixture f;
    f.models(KyMaterialBase::kFrictionModelBox, KyMaterialBase::kFrictionModelBox);
    if (matched) f.data->contactFlags |= kZandContactMatched;
    // The normal, two linear and three angular rows: the warm start bit must agree on all six.
    ASSERT_EQ(f.build(), 6);
    for (int r = 0; r < 6; ++r) EXPECT_EQ((f.c()->rowMode[r] & 64u) != 0, matched) << r;
  }
}

// Made, reset and destroyed, named-material contacts give back all their material holds: the
// sanitizer build finds any leak. The record's name outlives the source material.
TEST(ContactMaterial, NamedMaterialsLiveAndDieWithTheirContacts) {
  Scene scene;
  ZandBody* body = scene.addBody(1.0, 0.4);
  // Counted after the scene and body exist, so that any later growth comes from the contacts and
  // their materials.
  const size_t live = Ky::KyBase::getKyBaseList().size();
  for (int i = 0; i < 1000; ++i) {
    ZandBaseConstraint* contact = ZandContactCreate(scene.world);
    ASSERT_NE(contact, nullptr);
    ZandConstraintSetBodies(contact, body, nullptr);
    // The name differs on each pass, so one left over from an earlier contact would fail the
    // comparison.
    const std::string expected = "a contact material with a long name " + std::to_string(i);
    {
      // The source dies at the end of this block, before the name is read back, so the record
      // cannot rely on the source's string.
      Ky::KyContactMaterial source;
      source.setName(expected.c_str());
      source.setFrictionModel(axis(0), KyMaterialBase::kFrictionModelBox);
      ZandContactSetMaterial(contact, &source, nullptr, nullptr, nullptr, nullptr);
      // Resetting between two assignments covers both ways a held name is given up: by reset here
      // and by destroying the contact below.
      ZandContactReset(contact);
      ZandContactSetMaterial(contact, &source, nullptr, nullptr, nullptr, nullptr);
    }
    EXPECT_STREQ(ZandContactFromRecord(contact)->materialName, expected.c_str());
    EXPECT_EQ(ZandContactGetMaterial(contact)->getFrictionModel(axis(0)), KyMaterialBase::kFrictionModelBox);
    ZandConstraintDestroy(contact);
  }
  EXPECT_EQ(Ky::KyBase::getKyBaseList().size(), live);
  EXPECT_EQ(scene.world->constraintRecordCount, 0);
}

}  // namespace
