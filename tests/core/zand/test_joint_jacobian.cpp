// The registered Jacobian of every position-level row of the six joint builders is the rate of
// its position error, and the contact's linear rows give the relative velocity of the contact
// point: over random poses and velocities, (phi(t + dt) - phi(t)) / dt = J v.
#include <random>
#include <string>

#include "test_joint_harness.h"

namespace {

using namespace JointTest;

using ZandTest::advance;
using ZandTest::Pose;

struct Random {
  std::mt19937 rng{20261212};
  std::uniform_real_distribution<double> uniform{-1.0, 1.0};
  double operator()() { return uniform(rng); }
  Pose pose() {
    Pose b;
    double n = 0.0;
    for (double& c : b.q) {
      c = (*this)();
      n += c * c;
    }
    for (double& c : b.q) c /= std::sqrt(n);
    for (int i = 0; i < 3; ++i) {
      b.p[i] = 2.0 * (*this)();
      b.v[i] = (*this)();
      b.w[i] = (*this)();
    }
    return b;
  }
};

double jv(const Rows& rows, int32_t r, const Pose pose[2]) {
  double sum = 0.0;
  for (int s = 0; s < 2; ++s) {
    const double* j = rows.jacobian(0, s, r);
    for (int i = 0; i < 3; ++i) sum += j[i] * pose[s].v[i] + j[3 + i] * pose[s].w[i];
  }
  return sum;
}

TEST(JointJacobian, EveryPositionRowIsTheRateOfItsError) {
  const struct {
    const char* name;
    ZandConstraintCreator create;
    int32_t reference;  // linear axis reference, where the type has one
    // An angle coordinate's row is its rate only where the joint's axes hold: such types get one
    // frame for both slots.
    bool sameAxes;
  } types[] = {{"ball and socket", ZandBallAndSocketCreate, -1, false},
               {"ball and socket, slot 1", ZandBallAndSocketCreate, 1, false},
               {"hinge", ZandHingeCreate, 0, true},
               {"prismatic", ZandPrismaticCreate, -1, false},
               {"universal", ZandUniversalCreate, -1, true},
               {"homokinetic", ZandHomokineticCreate, 1, false},
               {"cylindrical", ZandCylindricalCreate, -1, true}};
  Random random;
  const double dt = 1e-7;
  for (const auto& type : types) {
    for (int trial = 0; trial < 10; ++trial) {
      SCOPED_TRACE(std::string(type.name) + ", trial " + std::to_string(trial));
      Scene scene;
      Pose pose[2] = {random.pose(), random.pose()};
      ZandBody* body[2] = {scene.addBody(1.0, 0.4, pose[0].q, pose[0].p), scene.addBody(1.0, 0.4, pose[1].q, pose[1].p)};
      ZandBaseConstraint* r = scene.addJoint(type.create, body[0], body[1]);
      double axis0[3], axis1[3];
      for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 3 && (s == 0 || !type.sameAxes); ++i) {
          axis0[i] = random();
          axis1[i] = random();
        }
        // An orthonormal frame: the secondary axis made perpendicular to the primary.
        const double aa = axis0[0] * axis0[0] + axis0[1] * axis0[1] + axis0[2] * axis0[2];
        const double ab = axis0[0] * axis1[0] + axis0[1] * axis1[1] + axis0[2] * axis1[2];
        for (int i = 0; i < 3; ++i) axis1[i] -= ab / aa * axis0[i];
        ZandConstraintSetAttachmentPosition(r, s, pose[s].p[0] + 0.5 * random(), pose[s].p[1] + 0.5 * random(),
                                            pose[s].p[2] + 0.5 * random());
        ZandConstraintSetAttachmentAxes(r, s, axis0, axis1);
      }
      if (type.reference >= 0) ZandJointSetLinearAxisReference(r, type.reference);
      ZandcCoordinate* c = ZandConstraintGetCoordinates(r);
      for (int32_t i = 0; i < r->coordinateCount; ++i) {
        c[i].control = kZandcControlLocked;
        c[i].lockPosition = 0.1;
      }
      scene.link(r);
      for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 3; ++i) {
          body[s]->solver.velocity[i] = pose[s].v[i];
          body[s]->solver.velocity[4 + i] = pose[s].w[i];
        }
      }
      ZandStepConstants* k = scene.constants(kH);
      Rows now({body[0], body[1]});
      const int32_t n = r->rowBuilder(now.c, &r->core, k);
      ASSERT_GT(n, 0);
      for (int s = 0; s < 2; ++s) {
        double q[4], p[3];
        advance(pose[s], dt, q, p);
        placeBody(body[s], q, p);
      }
      Rows later({body[0], body[1]});
      ASSERT_EQ(r->rowBuilder(later.c, &r->core, k), n);
      int32_t checked = 0;
      for (int32_t row = 0; row < n; ++row) {
        if (!(now.c->rowMode[row] & kZandcRowPosition)) continue;
        const double expected = jv(now, row, pose);
        const double rate = (later.c->phi[row] - now.c->phi[row]) / dt;
        EXPECT_NEAR(rate, expected, 1e-5 * std::max(1.0, std::fabs(expected))) << "row " << row;
        ++checked;
      }
      EXPECT_EQ(checked, n);  // no friction: every row is position-level
    }
  }
}

TEST(JointJacobian, ContactRowsGiveTheContactPointsRelativeVelocity) {
  Random random;
  const double dt = 1e-7;
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    Scene scene;
    Pose pose[2] = {random.pose(), random.pose()};
    ZandBody* body[2] = {scene.addBody(1.0, 0.4, pose[0].q, pose[0].p), scene.addBody(1.0, 0.4, pose[1].q, pose[1].p)};
    ZandBaseConstraint* contact = scene.addContact(body[0], body[1]);
    Ky::KyContactMaterial* m = ZandContactGetMaterial(contact);
    for (int a = 0; a < 5; ++a)
      m->setFrictionModel(static_cast<Ky::KyMaterialBase::FrictionAxis>(a), Ky::KyMaterialBase::kFrictionModelBox);
    double point[3], normal[3];
    for (int i = 0; i < 3; ++i) {
      point[i] = 0.5 * (pose[0].p[i] + pose[1].p[i]) + 0.3 * random();
      normal[i] = random();
    }
    const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    ZandConstraintSetPosition(contact, point[0], point[1], point[2]);
    contact->setAxis(contact, normal[0] / length, normal[1] / length, normal[2] / length);
    scene.link(contact);
    for (int s = 0; s < 2; ++s) {
      for (int i = 0; i < 3; ++i) {
        body[s]->solver.velocity[i] = pose[s].v[i];
        body[s]->solver.velocity[4 + i] = pose[s].w[i];
      }
    }
    Rows rows({body[0], body[1]});
    ASSERT_EQ(ZandcAddContact(rows.c, &contact->core, scene.constants(kH)), 6);
    // The material points at the contact point, each carried by its body over dt.
    double moved[2][3];
    for (int s = 0; s < 2; ++s) {
      double q[4], p[3], before[16], after[16], local[3];
      quaternionToTransform(pose[s].q, pose[s].p, before);
      advance(pose[s], dt, q, p);
      quaternionToTransform(q, p, after);
      double d[3];
      for (int i = 0; i < 3; ++i) d[i] = point[i] - before[12 + i];
      for (int c = 0; c < 3; ++c) local[c] = before[4 * c] * d[0] + before[4 * c + 1] * d[1] + before[4 * c + 2] * d[2];
      for (int i = 0; i < 3; ++i)
        moved[s][i] = after[i] * local[0] + after[4 + i] * local[1] + after[8 + i] * local[2] + after[12 + i] - point[i];
    }
    for (int32_t row = 0; row < 3; ++row) {
      const double* dir = rows.jacobian(0, 0, row);
      double rate = 0.0;
      for (int i = 0; i < 3; ++i) rate += (moved[0][i] - moved[1][i]) * dir[i] / dt;
      const double expected = jv(rows, row, pose);
      EXPECT_NEAR(rate, expected, 1e-5 * std::max(1.0, std::fabs(expected))) << "row " << row;
    }
    // The angular rows measure the relative spin about n, t1 and t2.
    for (int32_t row = 3; row < 6; ++row) {
      const double* dir = rows.jacobian(0, 0, row) + 3;
      double spin = 0.0;
      for (int i = 0; i < 3; ++i) spin += (pose[0].w[i] - pose[1].w[i]) * dir[i];
      EXPECT_NEAR(jv(rows, row, pose), spin, 1e-12) << "row " << row;
    }
  }
}

}  // namespace
