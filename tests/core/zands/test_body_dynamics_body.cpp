/*
 * Checks the rigid-body step functions against small dense references worked out here: world
 * inertia, momentum, stabilised inverse mass, gyroscopic torque, acceleration, velocity and pose.
 * Later stages read what earlier ones stored in the body, so the tests call them in that order.
 * The helpers in the unnamed namespace build the reference matrices and quaternions and a generic
 * moving body. The last tests compare bodies with and without an added-mass record, follow the
 * record pool's memory, and hold the list functions to the exact bytes of the per-body ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "KyTestSupport.h"
#include "ZanMatrix.h"
#include "ZandsBody.h"
#include "ZandsBodyDynamics.h"

namespace {

// Dense 3x3 helpers of the reference computations.
struct M3 {
  // Row first, then column.
  double a[3][3];
};

M3 mul(const M3& x, const M3& y) {
  // The braces zero the result, which the loop needs because it only adds to it.
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r.a[i][j] += x.a[i][k] * y.a[k][j];
  return r;
}

// The matrix S of a cross product, so that S x = v x x. With v = (0, 0, 1) the middle row is (1,
// 0, 0), which takes (1, 0, 0) to (0, 1, 0).
M3 cross(const double* v) { return M3{{{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}}}; }

// Drops the fourth column, whose first entry holds the mass or its inverse and is checked on its
// own.
M3 block(const double b[3][4]) {
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.a[i][j] = b[i][j];
  return r;
}

// Quaternion (w, x, y, z) of a turn by `angle` about the unit axis.
void axisAngle(const double axis[3], double angle, double q[4]) {
  // The half angle makes a unit quaternion only if the axis has length 1.
  q[0] = std::cos(angle / 2);
  for (int i = 0; i < 3; ++i) q[i + 1] = std::sin(angle / 2) * axis[i];
}

// The product turns by b first and then by a. `out` must not be a or b, since its early entries
// are written while the inputs are still being read.
void qmul(const double a[4], const double b[4], double out[4]) {
  out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
  out[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
  out[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
  out[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

// A body with a full inertia tensor, turned away from the world axes and moving.
void makeBody(ZandsBody* b, double seed) {
  // Must come first: the values below go on top of the initial state.
  ZandsBodyInit(b);
  b->mass = 1.5 + seed;
  b->inverseMass = 1.0 / b->mass;
  // Symmetric, with off-diagonal terms so that an error in the rotation shows. A seed of 0.25
  // gives the diagonal 2.25, 3, 3.75; the seed must stay well below 4 to keep the last moment
  // positive.
  const double tensor[9] = {2.0 + seed, 0.1, -0.2, 0.1, 3.0, 0.3, -0.2, 0.3, 4.0 - seed};
  ZandsBodySetInertiaTensor(b, tensor);
  const double axis[3] = {0.6, 0.0, 0.8};
  axisAngle(axis, 0.7 + seed, b->orientation);
  // Orientation and transform both store the rotation, so they are set together to agree.
  ZanMatrix4TMSetRotationFromQuaternion(b->transform, b->orientation);
  b->transform[12] = seed;
  for (int i = 0; i < 8; ++i) {
    // Linear parts sit in 0 to 2 and angular parts in 4 to 6; slots 3 and 7 belong to neither.
    if (i == 3 || i == 7) continue;
    b->velocity[i] = 0.3 * i - seed;
    b->externalForce[i] = 1.0 + i * seed;
    b->constraintForce[i] = -0.5 * i;
  }
  b->linearDamping = 0.3;
  b->angularDamping = 0.2;
}

}  // namespace

TEST(BodyDynamics, WorldInertiaRotatesTheBodyTensor) {
  ZandsBody b;
  ZandsBodyInit(&b);
  b.inverseMass = 0.25;
  const double tensor[9] = {1, 0, 0, 0, 2, 0, 0, 0, 3};
  ZandsBodySetInertiaTensor(&b, tensor);
  const double z[3] = {0, 0, 1};
  axisAngle(z, M_PI / 2, b.orientation);
  ZanMatrix4TMSetRotationFromQuaternion(b.transform, b.orientation);
  ZandsBodyUpdateWorldInertia(&b);
  // A quarter turn about z swaps the x and y moments.
  const double expected[3] = {2, 1, 3};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(b.worldInertia[i][j], i == j ? expected[i] : 0.0, 1e-15);
      EXPECT_NEAR(b.worldInverseInertia[i][j], i == j ? 1.0 / expected[i] : 0.0, 1e-15);
    }
  }
  // The mass in column 3 follows from the inverse mass, 1 / 0.25 = 4; the test never sets `mass`.
  EXPECT_EQ(b.worldInertia[0][3], 4.0);
  EXPECT_EQ(b.worldInverseInertia[0][3], 0.25);

  // The flag shows only once the inertia is computed again. One moment, 2, then serves for the
  // axes, with no off-diagonal part.
  b.flags |= kZandsBodySphericalInertia;
  ZandsBodyUpdateWorldInertia(&b);
  EXPECT_EQ(b.worldInertia[0][0], 2.0);
  EXPECT_EQ(b.worldInertia[1][1], 2.0);
  EXPECT_EQ(b.worldInverseInertia[2][2], 0.5);
  EXPECT_EQ(b.worldInertia[0][1], 0.0);
}

struct StabilizedCase {
  // Becomes the test's name suffix, so it must be unique and made of characters googletest
  // accepts.
  const char* name;
  // The inverse mass must not be 0, as the reference divides by it.
  double inverseMass, linearDamping, angularDamping, h;
  uint32_t flags;
  bool spin;  // a non-zero angular momentum
};

class BodyStabilized : public ::testing::TestWithParam<StabilizedCase> {};

// Rather than invert the reference matrix K = I + h c - h^2 S I^-1 S, the test multiplies it by
// the computed inverse and expects the identity.
TEST_P(BodyStabilized, MatchesTheDenseReference) {
  const StabilizedCase& t = GetParam();
  ZandsBody b;
  makeBody(&b, 0.25);
  b.inverseMass = t.inverseMass;
  b.linearDamping = t.linearDamping;
  b.angularDamping = t.angularDamping;
  b.flags = t.flags;
  // Cleared before the momentum is computed, so the momentum is 0 too and the gyroscopic term
  // vanishes.
  if (!t.spin) std::memset(b.velocity, 0, sizeof(b.velocity));
  ZandsBodyUpdateWorldInertia(&b);
  ZandsBodyComputeMomentum(&b);
  ZandsBodyComputeStabilizedInverseMass(&b, t.h);

  // For the first case 1 / (1 + 0.01 * 2) = 0.98039.
  EXPECT_NEAR(b.stabilizedInverseMass[0][3], 1.0 / (1.0 / t.inverseMass + t.h * t.linearDamping), 1e-15);
  M3 k = block(b.worldInertia);
  for (int i = 0; i < 3; ++i) k.a[i][i] += t.h * t.angularDamping;
  if (!(t.flags & kZandsBodyNoGyroscopicStabilization)) {
    // S comes from the angular momentum, which starts at slot 4. S is skew, so -S I^-1 S equals
    // S^T I^-1 S and can only add to the matrix, never make it less positive.
    const M3 s = cross(b.momentum + 4);
    const M3 sis = mul(s, mul(block(b.worldInverseInertia), s));
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) k.a[i][j] -= t.h * t.h * sis.a[i][j];
  }
  const M3 product = mul(block(b.stabilizedInverseMass), k);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(product.a[i][j], i == j ? 1.0 : 0.0, 1e-12) << i << j;
}

// The last two cases differ in the flag alone, so together they show the effect of the gyroscopic
// term.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyStabilized,
    ::testing::Values(StabilizedCase{"LinearDamping", 1.0, 2.0, 0.0, 0.01, 0, false},
                      StabilizedCase{"NoDampingSphericalUnstabilized", 0.5, 0.0, 0.0, 0.01,
                                     kZandsBodySphericalInertia | kZandsBodyNoGyroscopicStabilization, true},
                      StabilizedCase{"GyroscopicTerm", 0.5, 0.3, 0.7, 0.02, 0, true},
                      StabilizedCase{"GyroscopicTermLeftOut", 0.5, 0.3, 0.7, 0.02,
                                     kZandsBodyNoGyroscopicStabilization, true}),
    [](const ::testing::TestParamInfo<StabilizedCase>& info) { return std::string(info.param.name); });

TEST(BodyDynamics, UndampedUnstabilizedBodyKeepsItsInverses) {
  ZandsBody b;
  makeBody(&b, 0.1);
  b.linearDamping = b.angularDamping = 0.0;
  b.flags = kZandsBodySphericalInertia | kZandsBodyNoGyroscopicStabilization;
  ZandsBodyUpdateWorldInertia(&b);
  ZandsBodyComputeMomentum(&b);
  ZandsBodyComputeStabilizedInverseMass(&b, 0.01);
  EXPECT_DOUBLE_EQ(b.stabilizedInverseMass[0][3], b.inverseMass);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(b.stabilizedInverseMass[i][j], b.worldInverseInertia[i][j], 1e-15);
}

TEST(BodyDynamics, GyroscopicTorqueIsAddedEvenWithoutStabilization) {
  ZandsBody b;
  makeBody(&b, 0.2);
  b.flags = kZandsBodyNoGyroscopicStabilization;
  ZandsBodyUpdateWorldInertia(&b);
  ZandsBodyComputeMomentum(&b);
  double before[8];
  // Copied because the torque is added to the force in place.
  std::memcpy(before, b.externalForce, sizeof(before));
  ZandsBody* list[1] = {&b};
  ZandsBodiesAddGyroscopicTorque(list, 1);
  const double* w = b.velocity + 4;
  const double* l = b.momentum + 4;
  // L x w, as Euler's equations have it.
  EXPECT_DOUBLE_EQ(b.externalForce[4], before[4] + l[1] * w[2] - l[2] * w[1]);
  EXPECT_DOUBLE_EQ(b.externalForce[5], before[5] + l[2] * w[0] - l[0] * w[2]);
  EXPECT_DOUBLE_EQ(b.externalForce[6], before[6] + l[0] * w[1] - l[1] * w[0]);
  // A torque must leave the linear force alone.
  EXPECT_EQ(b.externalForce[0], before[0]);
}

// A contact's rebound reverses the velocity the body's own inertia gives it over the step: it must
// be the velocity the stepper gives a body free of forces and undamped, stabilised or not, whatever
// inertia the stepper last saw (the body has turned since).
TEST(BodyDynamics, InertialVelocityIsTheStepOfABodyFreeOfForces) {
  for (const uint32_t flags : {0u, static_cast<uint32_t>(kZandsBodyNoGyroscopicStabilization),
                               static_cast<uint32_t>(kZandsBodySphericalInertia)}) {
    SCOPED_TRACE(flags);
    ZandsBody b;
    makeBody(&b, 0.2);
    b.flags = flags;
    // makeBody sets damping, which would slow the stepped body.
    b.linearDamping = b.angularDamping = 0.0;
    // A fast spin of (20, 40, 60) makes the gyroscopic change large enough to measure.
    for (int i = 0; i < 3; ++i) b.velocity[4 + i] = 20.0 * (i + 1);
    std::memset(b.externalForce, 0, sizeof(b.externalForce));
    std::memset(b.constraintForce, 0, sizeof(b.constraintForce));
    // Computed before the turn below and not refreshed, so the next call meets an outdated world
    // inertia.
    ZandsBodyUpdateWorldInertia(&b);
    const double axis[3] = {0.0, 1.0, 0.0};
    axisAngle(axis, 1.1, b.orientation);
    ZanMatrix4TMSetRotationFromQuaternion(b.transform, b.orientation);
    const double h = 1.0 / 60.0;
    double inertial[8];
    // Must run before the stepper, which overwrites the velocity this starts from.
    ZandsBodyInertialVelocity(&b, h, inertial);
    ZandsBody* list[1] = {&b};
    ZandsBodiesUpdateWorldInertia(list, 1, 1);
    ZandsBodiesComputeMomentum(list, 1, 1);
    ZandsBodiesComputeStabilizedInverseMass(list, 1, h, 1);
    ZandsBodiesAddGyroscopicTorque(list, 1);
    ZandsBodiesComputeAcceleration(list, 1, 1);
    ZandsBodiesComputeVelocity(list, 1, h, 1);
    // The tolerance grows with the value: at a speed of 60 it is 6.1e-11.
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(inertial[i], b.velocity[i], 1e-12 * (1.0 + std::fabs(b.velocity[i]))) << i;
    // With spherical inertia L is parallel to w, so L x w is 0 and the spin rightly stays as it
    // was.
    if (!(flags & kZandsBodySphericalInertia)) {
      EXPECT_GT(std::fabs(inertial[4] - 20.0), 1e-3);  // not the velocity it started with
    }
  }
}

TEST(BodyDynamics, SingularInertiaIsLoggedAndUsedAsItsOwnInverse) {
  // Has to exist before the call whose message it catches.
  KyTest::LogCapture log;
  ZandsBody b;
  ZandsBodyInit(&b);
  ZandsBodyComputeStabilizedInverseMass(&b, 0.01);  // zero world inertia
  EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE, "Cannot invert mass matrix of body.  Mass properties are wrong!"));
  EXPECT_EQ(b.stabilizedInverseMass[1][1], 0.0);
}

TEST(BodyDynamics, FreeBodyUnderConstantForce) {
  // One step of a free body: v' = v + h F / m, x' = x + h v'.
  ZandsBody b;
  ZandsBodyInit(&b);
  b.mass = 2.0;
  b.inverseMass = 0.5;
  const double unit[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ZandsBodySetInertiaTensor(&b, unit);
  b.velocity[0] = 1.0;
  b.externalForce[1] = -19.62;
  const double h = 0.01;
  ZandsBodyUpdateWorldInertia(&b);
  ZandsBodyComputeMomentum(&b);
  ZandsBodyComputeStabilizedInverseMass(&b, h);
  ZandsBodyComputeAcceleration(&b);
  // -19.62 * 0.5 = -9.81.
  EXPECT_DOUBLE_EQ(b.acceleration[1], -9.81);
  ZandsBodyIntegrate(&b, h);
  EXPECT_DOUBLE_EQ(b.velocity[0], 1.0);
  EXPECT_DOUBLE_EQ(b.velocity[1], -0.0981);
  EXPECT_DOUBLE_EQ(b.transform[12], 0.01);
  // The position uses the new velocity: 0.01 * -0.0981 = -0.000981. The old velocity would give 0.
  EXPECT_DOUBLE_EQ(b.transform[13], -0.000981);
  EXPECT_EQ(b.transform[15], 1.0);
}

TEST(BodyDynamics, FastSpinAxisTurnsByTheSpinAlone) {
  ZandsBody b;
  ZandsBodyInit(&b);
  b.flags = kZandsBodyFastSpinAxis;
  const double axis[3] = {0.0, 0.6, 0.8};
  std::memcpy(b.spinAxis, axis, sizeof(axis));
  // 300 * 0.01 is a turn of 3 radians in one step, far too large for a first-order quaternion
  // update to pass.
  const double spin = 300.0, h = 0.01;
  for (int i = 0; i < 3; ++i) b.velocity[4 + i] = spin * axis[i];
  ZandsBody* list[1] = {&b};
  ZandsBodiesIntegrateOrientations(list, 1, h);
  double expected[4];
  axisAngle(axis, spin * h, expected);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(b.orientation[i], expected[i], 1e-13);
  EXPECT_EQ(b.velocity[5], spin * 0.6);  // the stored velocity is not changed
}

TEST(BodyDynamics, ZeroSpinAxisTurnsAboutWorldX) {
  ZandsBody b;
  ZandsBodyInit(&b);
  b.flags = kZandsBodyFastSpinAxis;
  b.spinAxis[0] = b.spinAxis[1] = b.spinAxis[2] = 0.0;
  const double h = 0.01;
  b.velocity[4] = 40.0;
  b.velocity[5] = 2.0;
  ZandsBodyIntegrateOrientation(&b, h);
  // First about x by w_x h, then by the rest of omega.
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  double qx[4], qy[4], expected[4];
  axisAngle(x, 40.0 * h, qx);
  axisAngle(y, 2.0 * h, qy);
  // The order matters: x first makes the z part -sin(0.2) sin(0.01), about -0.002, and the reverse
  // order would flip its sign.
  qmul(qy, qx, expected);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(b.orientation[i], expected[i], 1e-13);
}

TEST(BodyDynamics, ZeroAddedMassMatchesTheScalarForm) {
  // A record with a zero added-mass tensor describes the same body as the scalar form.
  ZandsBody scalar, tensor;
  makeBody(&scalar, 0.3);
  makeBody(&tensor, 0.3);
  const double zero[36] = {};
  ZandsBodySetAddedMassTensor(&tensor, zero);
  // Without a record both bodies would take the scalar form and the comparison would prove
  // nothing.
  ASSERT_NE(tensor.addedMass, nullptr);
  const double h = 0.02;
  ZandsBody* s[1] = {&scalar};
  ZandsBody* t[1] = {&tensor};
  for (ZandsBody** list : {s, t}) {
    ZandsBodiesUpdateWorldInertia(list, 1, 0);
    ZandsBodiesComputeMomentum(list, 1, 0);
    ZandsBodiesComputeStabilizedInverseMass(list, 1, h, 0);
    ZandsBodiesComputeAcceleration(list, 1, 0);
    ZandsBodiesComputeVelocityAndOrientation(list, 1, h, 0);
  }
  double a[36], b[36];
  ZandsBodyGetInverseMassMatrix6x6(&scalar, a);
  ZandsBodyGetInverseMassMatrix6x6(&tensor, b);
  for (int i = 0; i < 36; ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << i;
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(scalar.momentum[i], tensor.momentum[i], 1e-12) << i;
    EXPECT_NEAR(scalar.acceleration[i], tensor.acceleration[i], 1e-12) << i;
    EXPECT_NEAR(scalar.velocity[i], tensor.velocity[i], 1e-12) << i;
  }
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(scalar.transform[i], tensor.transform[i], 1e-12) << i;
  // The test frees the record itself; one left over would upset the count the pool test starts
  // from.
  ZandsAddedMassRecordFree(tensor.addedMass);
}

TEST(BodyDynamics, AddedMassPoolGoesWithTheLastRecord) {
  // The count is shared between tests, and a live record would mean a pool already exists and
  // spoil the counts below.
  ASSERT_EQ(ZandsAddedMassRecordCount(), 0);
  KyTest::MemoryApiCounter counter;
  ZandsAddedMassRecord* a = ZandsAddedMassRecordAlloc();
  ZandsAddedMassRecord* b = ZandsAddedMassRecordAlloc();
  const size_t made = counter.creates();
  EXPECT_GT(made, 0u);
  EXPECT_EQ(ZandsAddedMassRecordCount(), 2);
  ZandsAddedMassRecordFree(a);
  // The first free returns no memory while another record is still in use.
  EXPECT_EQ(counter.destroys(), 0u);
  ZandsAddedMassRecordFree(b);
  EXPECT_EQ(ZandsAddedMassRecordCount(), 0);
  EXPECT_EQ(counter.destroys(), made);  // every block and the pool record
  ZandsAddedMassRecord* c = ZandsAddedMassRecordAlloc();
  // One record costs as many creations as the two did before, so both had fitted into one pool.
  EXPECT_EQ(counter.creates(), 2 * made);  // a new pool
  ZandsAddedMassRecordFree(c);
}

TEST(BodyDynamics, ListOperationsEqualThePerBodyForms) {
  const double h = 0.015;
  for (int n = 1; n <= 9; ++n) {
    std::vector<ZandsBody> listed(n), single(n);
    std::vector<ZandsBody*> pointers(n);
    for (int i = 0; i < n; ++i) {
      makeBody(&listed[i], 0.1 * i);
      // Bodies 1, 4 and 7 get the fast spin axis and bodies 2 and 6 the spherical inertia, so
      // longer lists mix the kinds.
      if (i % 3 == 1) listed[i].flags |= kZandsBodyFastSpinAxis;
      if (i % 4 == 2) listed[i].flags |= kZandsBodySphericalInertia;
      // Copied once the flags are set and before any step, so both sides start alike.
      single[i] = listed[i];
      pointers[i] = &listed[i];
    }
    // The list side finishes each stage for all the bodies before the next, while the single side
    // takes one body through all stages. They agree only if no body affects another.
    ZandsBodiesUpdateWorldInertia(pointers.data(), n, 1);
    ZandsBodiesComputeMomentum(pointers.data(), n, 1);
    ZandsBodiesComputeStabilizedInverseMass(pointers.data(), n, h, 1);
    ZandsBodiesAddGyroscopicTorque(pointers.data(), n);
    ZandsBodiesComputeAcceleration(pointers.data(), n, 1);
    ZandsBodiesComputeVelocity(pointers.data(), n, h, 1);
    ZandsBodiesIntegratePositions(pointers.data(), n, h);
    ZandsBodiesIntegrateOrientations(pointers.data(), n, h);
    ZandsBodiesIntegratePose(pointers.data(), n, h);
    ZandsBodiesComputeVelocityAndOrientation(pointers.data(), n, h, 1);
    for (int i = 0; i < n; ++i) {
      ZandsBody* b = &single[i];
      ZandsBodyUpdateWorldInertia(b);
      ZandsBodyComputeMomentum(b);
      ZandsBodyComputeStabilizedInverseMass(b, h);
      ZandsBodyAddGyroscopicTorque(b);
      ZandsBodyComputeAcceleration(b);
      ZandsBodyComputeVelocity(b, h);
      ZandsBodyIntegratePosition(b, h);
      ZandsBodyIntegrateOrientation(b, h);
      // These three calls match the one pose call on the list: position, orientation, then the
      // transform's rotation rebuilt from the quaternion.
      ZandsBodyIntegratePosition(b, h);
      ZandsBodyIntegrateOrientation(b, h);
      ZanMatrix4TMSetRotationFromQuaternion(b->transform, b->orientation);
      ZandsBodyIntegrate(b, h);
      // Compares whole structs byte by byte, so even a last-bit difference or a 0 of the other
      // sign fails.
      EXPECT_EQ(std::memcmp(&listed[i], b, sizeof(ZandsBody)), 0) << n << " bodies, body " << i;
    }
  }
}
