// The registered Jacobian of every position-level row of every builder is the rate of its
// position error, every velocity row's Jacobian the rate of the quantity its target drives, and
// the contact's linear rows give the relative velocity of the contact point: over random poses
// and velocities, (phi(t + dt) - phi(t)) / dt = J v.
#include <cfloat>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Ky/constraints/KyGenericConstraint.h"
#include "ZandcConeDistanceJoints.h"
#include "ZandcCoordinateJoints.h"
#include "ZandcGears.h"
#include "ZandcRPRO.h"
#include "ZandcSpringMotor.h"
#include "ZandcWheels.h"
#include "ZandcWinches.h"
#include "test_joint_harness.h"

namespace {

using namespace JointTest;

using ZandTest::advance;
using ZandTest::Pose;

// Source of reproducible test data: the seed is fixed and each test makes its own object, so a
// failing trial number leads back to the same draws on the next run. Adding or removing a draw
// shifts every value drawn after it.
struct Random {
  std::mt19937 rng{20261212};
  std::uniform_real_distribution<double> uniform{-1.0, 1.0};
  double operator()() { return uniform(rng); }
  // The orientation is four draws from [-1, 1) scaled to a unit quaternion. Positions stay within
  // 2 of the origin on each axis and velocities within 1, which keeps the rates moderate for the
  // finite differences.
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

// Multiplies row r by the two bodies' velocities: the first three entries of each 6-wide block
// meet the linear velocity, the last three the angular one. It reads constraint 0 and uses the
// slot as the block number, so both slots must hold a body and the constraint must be the first
// one built into the rows.
double jv(const Rows& rows, int32_t r, const Pose pose[2]) {
  double sum = 0.0;
  for (int s = 0; s < 2; ++s) {
    const double* j = rows.jacobian(0, s, r);
    for (int i = 0; i < 3; ++i) sum += j[i] * pose[s].v[i] + j[3 + i] * pose[s].w[i];
  }
  return sum;
}

// Builds the rows at a random pose, moves both bodies by dt at their velocities, builds again and
// compares the change of phi with J v from the first build. Nothing is solved, so a failure points
// at a builder's error or Jacobian.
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
  // A compromise for a forward difference. The curvature error is of the order of dt, 1e-7, and
  // rounding in a phi near one costs about 1e-16 / 1e-7 = 1e-9, so both stay well below the 1e-5
  // tolerance.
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
        // With sameAxes set, slot 1 draws nothing and keeps the axes left from slot 0. These
        // variables therefore have to live outside the slot loop. The projection below then runs
        // on an already perpendicular pair and changes it only by rounding.
        for (int i = 0; i < 3 && (s == 0 || !type.sameAxes); ++i) {
          axis0[i] = random();
          axis1[i] = random();
        }
        // An orthonormal frame: the secondary axis made perpendicular to the primary.
        const double aa = axis0[0] * axis0[0] + axis0[1] * axis0[1] + axis0[2] * axis0[2];
        const double ab = axis0[0] * axis1[0] + axis0[1] * axis1[1] + axis0[2] * axis1[2];
        // Takes out the part of axis1 that lies along axis0. For axis0 = (2, 0, 0) and axis1 = (1,
        // 1, 0), aa is 4 and ab is 2, so half of axis0 is subtracted and (0, 1, 0) remains. The
        // lengths are not normalised here.
        for (int i = 0; i < 3; ++i) axis1[i] -= ab / aa * axis0[i];
        // Each slot draws its own point, so the two attachments do not coincide and the joint
        // starts out violated. The Jacobian is thus checked away from the solved pose, where terms
        // that vanish at zero error still count.
        ZandConstraintSetAttachmentPosition(r, s, pose[s].p[0] + 0.5 * random(), pose[s].p[1] + 0.5 * random(),
                                            pose[s].p[2] + 0.5 * random());
        ZandConstraintSetAttachmentAxes(r, s, axis0, axis1);
      }
      if (type.reference >= 0) ZandJointSetLinearAxisReference(r, type.reference);
      ZandcCoordinate* c = ZandConstraintGetCoordinates(r);
      // A locked coordinate is held at a position, which the check at the end of the trial relies
      // on when it expects every row to be position-level. The target is the same in both builds,
      // so it does not contribute to the rate.
      for (int32_t i = 0; i < r->coordinateCount; ++i) {
        c[i].control = kZandcControlLocked;
        c[i].lockPosition = 0.1;
      }
      scene.link(r);
      // The solver body keeps linear velocity at 0 to 2 and angular velocity at 4 to 6, with index
      // 3 left out. These are the velocities that advance and jv use, so the builder, the motion
      // and the expected value agree.
      for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < 3; ++i) {
          body[s]->solver.velocity[i] = pose[s].v[i];
          body[s]->solver.velocity[4 + i] = pose[s].w[i];
        }
      }
      // The scene has taken no step, so warm starting is off here. Both builds share these
      // constants, which leaves the pose as the intended difference between them.
      ZandStepConstants* k = scene.constants(kH);
      // The first build needs arrays of its own: its phi, row modes and Jacobian are still read
      // after the second build has filled the other set.
      Rows now({body[0], body[1]});
      const int32_t n = r->rowBuilder(now.c, &r->core, k);
      ASSERT_GT(n, 0);
      for (int s = 0; s < 2; ++s) {
        double q[4], p[3];
        // Starts from the stored pose and writes the moved one into the body, so the builder's
        // second run sees the later position while pose keeps the velocities for jv.
        advance(pose[s], dt, q, p);
        placeBody(body[s], q, p);
      }
      Rows later({body[0], body[1]});
      // Rows are paired by index between the two builds, so a differing count would compare
      // unrelated rows.
      ASSERT_EQ(r->rowBuilder(later.c, &r->core, k), n);
      int32_t checked = 0;
      for (int32_t row = 0; row < n; ++row) {
        if (!(now.c->rowMode[row] & kZandcRowPosition)) continue;
        const double expected = jv(now, row, pose);
        const double rate = (later.c->phi[row] - now.c->phi[row]) / dt;
        // The tolerance is relative for large rates and absolute for small ones: an expected rate
        // of 4 allows 4e-5, one of 0.2 allows 1e-5.
        EXPECT_NEAR(rate, expected, 1e-5 * std::max(1.0, std::fabs(expected))) << "row " << row;
        ++checked;
      }
      EXPECT_EQ(checked, n);  // no friction: every row is position-level
    }
  }
}

// Checks the contact without using phi: the linear rows are compared with the motion of two
// material points followed over dt, the angular rows directly with the relative angular velocity.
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
    // Friction on all five axes gives the contact its full set of rows, one for the normal and
    // five for friction, which the count of 6 asserted below depends on.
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
    // Finds the contact point in the body's own coordinates at the first pose, then maps it out
    // through the advanced pose. Subtracting the starting point leaves the displacement, which
    // would be zero for a body at rest.
    for (int s = 0; s < 2; ++s) {
      double q[4], p[3], before[16], after[16], local[3];
      quaternionToTransform(pose[s].q, pose[s].p, before);
      advance(pose[s], dt, q, p);
      quaternionToTransform(q, p, after);
      double d[3];
      for (int i = 0; i < 3; ++i) d[i] = point[i] - before[12 + i];
      // The axes lie at 0, 4 and 8 of the transform, so a dot product with each one applies the
      // inverse rotation. For a quarter turn about z, axis 0 is (0, 1, 0) and d = (0, 2, 0)
      // becomes local (2, 0, 0).
      for (int c = 0; c < 3; ++c) local[c] = before[4 * c] * d[0] + before[4 * c + 1] * d[1] + before[4 * c + 2] * d[2];
      for (int i = 0; i < 3; ++i)
        moved[s][i] = after[i] * local[0] + after[4 + i] * local[1] + after[8 + i] * local[2] + after[12 + i] - point[i];
    }
    for (int32_t row = 0; row < 3; ++row) {
      // The linear part of body 0's block serves as the row's direction, and the displacement is
      // taken as body 0 minus body 1. A wrong sign or lever arm in either block therefore shows up
      // against J v.
      const double* dir = rows.jacobian(0, 0, row);
      double rate = 0.0;
      for (int i = 0; i < 3; ++i) rate += (moved[0][i] - moved[1][i]) * dir[i] / dt;
      const double expected = jv(rows, row, pose);
      EXPECT_NEAR(rate, expected, 1e-5 * std::max(1.0, std::fabs(expected))) << "row " << row;
    }
    // The angular rows measure the relative spin about n, t1 and t2.
    for (int32_t row = 3; row < 6; ++row) {
      // The angular half of the block is the spin axis. No finite difference is involved, only the
      // same products summed in another order, hence the much tighter tolerance of 1e-12.
      const double* dir = rows.jacobian(0, 0, row) + 3;
      double spin = 0.0;
      for (int i = 0; i < 3; ++i) spin += (pose[0].w[i] - pose[1].w[i]) * dir[i];
      EXPECT_NEAR(jv(rows, row, pose), spin, 1e-12) << "row " << row;
    }
  }
}

}  // namespace

namespace {

using namespace JointTest;
using ZandTest::advance;
using ZandTest::Pose;

// A generic constraint that writes one of each equation.
class EveryEquation : public Ky::KyGenericConstraint {
 public:
  EveryEquation() : Ky::KyGenericConstraint(2, 12) {}
  void update(ConstraintInternal* c) override {
    c->addSphericalConstraint(1);
    c->addDot1Constraint(1, 2);
    c->addDistanceConstraint(0.5);
    double along = 0.0;
    c->addLinePointDistanceConstraint(0, 1, 0, 0.3, along);
    c->addSphericalLock();
  }
};

// The quantity a velocity row drives, from the record's current world frames.
double drivenQuantity(ZandBaseConstraint* r) {
  // World frames are recomputed on each call, so the result belongs to wherever the bodies stand
  // at that moment. The test calls this before and after moving them and divides the difference by
  // dt. A type not handled here yields 0, which is harmless only if its rows are position-level.
  double f[kZandConstraintMaxBodies][16];
  ZandcComputeWorldFrames(&r->core, f);
  switch (r->core.innerType) {
    case kZandGearRatio: {
      const ZandGearRatioConstraint* g = reinterpret_cast<const ZandGearRatioConstraint*>(r);
      double p0 = 0.0, p1 = 0.0;
      ZandcGearSidePosition(f, &p0, 0, 2, g->motionKinds[0], &r->core, 0.0);
      ZandcGearSidePosition(f, &p1, 1, 3, g->motionKinds[1], &r->core, 0.0);
      return p0 + g->ratio * p1;
    }
    case kZandScrewJoint: {
      const ZandScrewJointConstraint* s = reinterpret_cast<const ZandScrewJointConstraint*>(r);
      double turn = 0.0, slide = 0.0;
      ZandcGearSidePosition(f, &turn, 0, 2, kZandMotionAngular, &r->core, 0.0);
      ZandcGearSidePosition(f, &slide, 1, 3, kZandMotionLinear, &r->core, 0.0);
      // With ratio 2, a turn of 1 and a slide of 0.5 give 0: the screw's row drives the rate of
      // this difference. Slots 2 and 3 are the references that the table entry configures.
      return turn - s->ratio * slide;
    }
    case kZandDifferential: {
      const ZandDifferentialConstraint* d = reinterpret_cast<const ZandDifferentialConstraint*>(r);
      double sum = 0.0;
      for (int32_t k = 0; k < 3; ++k) {
        double p = 0.0;
        ZandcGearSidePosition(f, &p, k, k + 3, d->motionKinds[k], &r->core, 0.0);
        sum += d->gearRatios[k] * p;
      }
      return sum;
    }
    case kZandSumDistance: {
      const ZandSumDistanceConstraint* s = reinterpret_cast<const ZandSumDistanceConstraint*>(r);
      double L = 0.0;
      for (int k = 0; k < 5; ++k) {
        const double* a = f[k] + 12;
        const double* b = f[k + 1] + 12;
        // Without a midpoint m is b itself, so y is 0 and the span is the straight distance.
        // Offsets of 3 and 4 between the ends give 5, and a line count of 2 adds 10 to L. With a
        // midpoint the two legs are added.
        const double* m = s->hasMidPoint[k] ? s->midPoints[k] : b;
        double x = 0.0, y = 0.0;
        for (int i = 0; i < 3; ++i) {
          x += (a[i] - m[i]) * (a[i] - m[i]);
          y += (m[i] - b[i]) * (m[i] - b[i]);
        }
        L += s->lineCounts[k] * (std::sqrt(x) + std::sqrt(y));
      }
      return -L;  // the row measures -L
    }
    default:
      return 0.0;
  }
}

// J v over the record's registered blocks, in slot order.
double jvSlots(const Rows& rows, ZandBaseConstraint* r, int32_t row, const Pose* pose) {
  // Blocks exist only for slots that hold a body, so the block number advances separately from the
  // slot. In the differential entry slot 4 is empty, and slot 5 is found in block 4.
  double sum = 0.0;
  int32_t block = 0;
  for (int32_t s = 0; s < r->core.bodyCount; ++s) {
    if (!r->core.solverBodies[s]) continue;
    const double* j = rows.jacobian(0, block++, row);
    for (int i = 0; i < 3; ++i) sum += j[i] * pose[s].v[i] + j[3 + i] * pose[s].w[i];
  }
  return sum;
}

// Extends the finite-difference check to the table of builders below. Position rows are compared
// through phi; a velocity row has no such error to follow, so drivenQuantity supplies the value
// whose rate it should match.
TEST(JointJacobian, EveryBuilderRowIsTheRateOfWhatItDrives) {
  // Frames: every slot gets its own random world frame, except the pairs listed in `same`,
  // whose second slot copies the first's world frame (the axes an angle or a reference holds).
  struct Entry {
    const char* name;
    ZandConstraintCreator create;
    int32_t emptySlot;  // -1: every used slot holds a body
    std::vector<std::pair<int, int>> same;
    // Runs once the bodies and attachments are set and before the record is linked, so it may
    // override an attachment. Null leaves the record as its creator made it.
    std::function<void(ZandBaseConstraint*)> configure;
  };
  const auto lockCoordinates = [](ZandBaseConstraint* r) {
    ZandcCoordinate* c = ZandConstraintGetCoordinates(r);
    for (int32_t i = 0; i < r->coordinateCount; ++i) {
      c[i].control = kZandcControlLocked;
      c[i].lockPosition = 0.1;
    }
  };
  const std::vector<Entry> entries = {
      {"linear 1", ZandLinear1Create, -1, {}, nullptr},
      {"linear 2", ZandLinear2Create, -1, {}, nullptr},
      {"linear 3", ZandLinear3Create, -1, {}, nullptr},
      {"angular 3", ZandAngular3Create, -1, {}, nullptr},
      {"angular 3, rotation free", ZandAngular3Create, -1, {},
       [](ZandBaseConstraint* r) { reinterpret_cast<ZandAngular3Constraint*>(r)->rotationEnabled = 1; }},
      {"angular 1 position 3", ZandAngular1Position3Create, -1, {{0, 1}}, lockCoordinates},
      {"angular 2 position 3", ZandAngular2Position3Create, -1, {{0, 1}}, lockCoordinates},
      {"cone", ZandConeConstraintCreate, -1, {},
       [](ZandBaseConstraint* r) { ZandConeConstraintSetHalfAngle(r, 0.01); }},
      {"distance joint", ZandDistanceJointCreate, -1, {}, nullptr},
      {"double hinge", ZandDoubleHingeCreate, -1, {}, lockCoordinates},
      {"generic", nullptr, -1, {}, nullptr},
      {"locked hinge", ZandHingeCreate, -1, {},
       [](ZandBaseConstraint* r) { ASSERT_EQ(ZandConstraintLockConstraint(r), 1); }},
      {"car wheel", ZandCarWheelCreate, -1, {{0, 1}}, lockCoordinates},
      {"wheel constraint", ZandWheelConstraintCreate, -1, {{0, 1}}, lockCoordinates},
      {"gear ratio, linear side 1, reference 3 empty", ZandGearRatioCreate, 3, {{0, 2}, {1, 3}},
       [](ZandBaseConstraint* r) {
         // Side 1 slides while side 0 keeps its created motion kind. Slots 2 and 3 start with the
         // frames of sides 0 and 1, and slot 3 has no body, so that reference stays still while
         // the others move.
         ZandGearRatioConstraint* g = reinterpret_cast<ZandGearRatioConstraint*>(r);
         g->ratio = 2.0;
         g->motionKinds[1] = kZandMotionLinear;
         g->referenceFrameSlots[0] = 2;
         g->referenceFrameSlots[1] = 3;
       }},
      {"screw joint", ZandScrewJointCreate, -1, {{0, 2}, {1, 3}},
       [](ZandBaseConstraint* r) {
         ZandScrewJointConstraint* s = reinterpret_cast<ZandScrewJointConstraint*>(r);
         s->ratio = 2.0;
         s->rotatingReferenceSlot = 2;
         s->translatingReferenceSlot = 3;
       }},
      {"differential", ZandDifferentialCreate, 4, {{0, 3}, {1, 4}, {2, 5}},
       [](ZandBaseConstraint* r) {
         ZandDifferentialConstraint* d = reinterpret_cast<ZandDifferentialConstraint*>(r);
         d->gearRatios[1] = -0.5;
         d->gearRatios[2] = 3.0;
         d->motionKinds[2] = kZandMotionLinear;
         for (int k = 0; k < 3; ++k) d->referenceFrameSlots[k] = k + 3;
       }},
      {"sum of distances", ZandSumDistanceCreate, 5, {},
       [](ZandBaseConstraint* r) {
         // Doubling the lines of one span and giving another a midpoint makes the row depend on
         // both settings, which drivenQuantity handles as well.
         ZandSumDistanceConstraint* s = reinterpret_cast<ZandSumDistanceConstraint*>(r);
         s->lineCounts[1] = 2.0;
         s->hasMidPoint[2] = 1;
         s->midPoints[2][1] = 3.0;
         // The row pulls at the centres of mass (no lever arm): attach there.
         for (int32_t slot = 0; slot < 5; ++slot) ZandConstraintSetAttachmentPositionRel(r, slot, 0, 0, 0);
       }},
      {"winch", ZandWinchCreate, -1, {{0, 3}},
       [](ZandBaseConstraint* r) {
         // Puts the lower limit below any distance the random poses can produce.
         ZandWinchConstraint* w = reinterpret_cast<ZandWinchConstraint*>(r);
         w->ratio = 0.7;
         w->minimumDistance = -DBL_MAX;
       }},
      {"double winch", ZandDoubleWinchCreate, -1, {},
       [](ZandBaseConstraint* r) {
         ZandDoubleWinchConstraint* w = reinterpret_cast<ZandDoubleWinchConstraint*>(r);
         w->radii[0] = w->radii[1] = 0.0;
         w->lineCount = 2.0;
       }},
      {"spring", ZandSpringCreate, -1, {}, nullptr},
      {"motor", ZandMotorConstraintCreate, -1, {{0, 1}}, lockCoordinates},
      // Nothing holds the motor's parts' axes together: its angle between parts swung apart.
      {"motor, parts swung apart", ZandMotorConstraintCreate, -1, {}, lockCoordinates},
      {"motor, parts swung apart, reference 1", ZandMotorConstraintCreate, -1, {},
       [&](ZandBaseConstraint* r) {
         // The lambda captures lockCoordinates by reference, which holds because the entries are
         // used only inside this test.
         lockCoordinates(r);
         ZandConstraintGetCoordinates(r)[0].referenceSlot = 1;
       }},
      {"relative pose", ZandRPROCreate, -1, {}, nullptr},
      {"type 6", ZandRPROCreate, -1, {},
       [](ZandBaseConstraint* r) {
         // Turns a relative pose record into another type. Both fields have to change: the builder
         // decides which rows are made, and the inner type is what the coverage check records.
         r->core.innerType = kZandType6;
         r->rowBuilder = ZandcBuildType6Rows;
       }},
  };
  std::mt19937 rng(20261213);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const auto random = [&] { return uniform(rng); };
  const auto randomPose = [&] {
    Pose b;
    double n = 0.0;
    for (double& c : b.q) {
      c = random();
      n += c * c;
    }
    for (double& c : b.q) c /= std::sqrt(n);
    for (int i = 0; i < 3; ++i) {
      b.p[i] = 2.0 * random();
      b.v[i] = random();
      b.w[i] = random();
    }
    return b;
  };
  const double dt = 1e-7;
  // Collects the inner types actually built, for the check after the loop. Locked records are told
  // by their builder and stored as -2, a number no type index takes.
  std::set<int32_t> covered;
  for (const Entry& e : entries) {
    for (int trial = 0; trial < 5; ++trial) {
      SCOPED_TRACE(std::string(e.name) + ", trial " + std::to_string(trial));
      Scene scene;
      // Declared after the scene, so it is destroyed first, while the world and bodies its record
      // refers to still exist. The scene does not list this record and will not destroy it.
      std::unique_ptr<EveryEquation> generic;
      ZandBaseConstraint* r;
      if (e.create) {
        // Bodies are attached one by one below, since a record may have more slots than the two
        // addJoint accepts.
        r = scene.addJoint(e.create, nullptr, nullptr);
      } else {
        generic.reset(new EveryEquation);
        r = generic->getZanConstraint();
        r->world = scene.world;
      }
      const int32_t slots = r->core.bodyCount;
      Pose pose[kZandConstraintMaxBodies] = {};
      ZandBody* body[kZandConstraintMaxBodies] = {};
      std::vector<ZandBody*> present;
      for (int32_t s = 0; s < slots; ++s) {
        pose[s] = randomPose();
        if (s == e.emptySlot) {
          // An empty slot keeps a random pose only to place its frame; it gets no body and no
          // velocity, and its frame stays fixed between the builds.
          for (int i = 0; i < 3; ++i) pose[s].v[i] = pose[s].w[i] = 0.0;
          continue;
        }
        body[s] = scene.addBody(1.0, 0.4, pose[s].q, pose[s].p);
        present.push_back(body[s]);
        r->bodyChanged(r, body[s], s);
      }
      double frames[kZandConstraintMaxBodies][2][3], points[kZandConstraintMaxBodies][3];
      for (int32_t s = 0; s < slots; ++s) {
        int32_t from = s;
        // The source slot must come before the copying one, as its frame has to be filled already.
        // Each pair in the table is ordered that way.
        for (const auto& pair : e.same)
          if (pair.second == s) from = pair.first;
        if (from == s) {
          for (int i = 0; i < 3; ++i) {
            frames[s][0][i] = random();
            frames[s][1][i] = random();
            points[s][i] = pose[s].p[i] + 0.5 * random();
          }
          double* a = frames[s][0];
          double* b = frames[s][1];
          const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
          const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
          for (int i = 0; i < 3; ++i) b[i] -= ab / aa * a[i];
        } else {
          std::memcpy(frames[s], frames[from], sizeof(frames[s]));
          std::memcpy(points[s], points[from], sizeof(points[s]));
        }
        ZandConstraintSetAttachmentPosition(r, s, points[s][0], points[s][1], points[s][2]);
        ZandConstraintSetAttachmentAxes(r, s, frames[s][0], frames[s][1]);
      }
      if (e.configure) e.configure(r);
      scene.link(r);
      covered.insert(r->rowBuilder == ZandcBuildLockedRows ? -2 : r->core.innerType);
      for (int32_t s = 0; s < slots; ++s) {
        if (!body[s]) continue;
        for (int i = 0; i < 3; ++i) {
          body[s]->solver.velocity[i] = pose[s].v[i];
          body[s]->solver.velocity[4 + i] = pose[s].w[i];
        }
      }
      const bool lines = r->core.innerType == kZandDoubleWinch;
      // Repeated after the bodies move, so that each build uses line attachments worked out for
      // its own pose.
      if (lines) ZandDoubleWinchUpdateLineAttachment(r);
      ZandStepConstants* k = scene.constants(kH);
      Rows now(present);
      const int32_t n = r->rowBuilder(now.c, &r->core, k);
      ASSERT_GT(n, 0);
      // Has to be read before the bodies are moved, since it follows their current placement.
      const double drivenNow = drivenQuantity(r);
      for (int32_t s = 0; s < slots; ++s) {
        if (!body[s]) continue;
        double q[4], p[3];
        advance(pose[s], dt, q, p);
        placeBody(body[s], q, p);
      }
      if (lines) ZandDoubleWinchUpdateLineAttachment(r);
      Rows later(present);
      ASSERT_EQ(r->rowBuilder(later.c, &r->core, k), n);
      const double drivenLater = drivenQuantity(r);
      for (int32_t row = 0; row < n; ++row) {
        const uint32_t mode = now.c->rowMode[row];
        const double expected = jvSlots(now, r, row, pose);
        double rate;
        if (mode & kZandcRowPosition) {
          // The cone's row too: its error is the angle left, and its row that angle's rate.
          rate = (later.c->phi[row] - now.c->phi[row]) / dt;
        } else {
          // drivenQuantity returns one number for the whole constraint, so it can be matched with
          // a single velocity row only.
          ASSERT_EQ(n, 1) << "velocity rows come one per coupling";
          rate = (drivenLater - drivenNow) / dt;
        }
        EXPECT_NEAR(rate, expected, 1e-5 * std::max(1.0, std::fabs(expected))) << "row " << row;
      }
    }
  }
  // Every inner type with a builder, and the locked rows.
  for (int32_t t = 0; t < kZandConstraintTypeCount; ++t) {
    const ZandcTypeInfo* info = ZandcGetTypeInfo(t);
    if (!info->build || t == kZandContact) continue;
    // These type numbers are excused from this table. For any other type with a builder, apart
    // from the contact with its own test, a missing entry above fails the test, so a newly added
    // builder cannot go unchecked unnoticed.
    const bool earlier = t == 0 || t == 1 || t == 2 || t == 8 || t == 9 || t == 22;
    if (!earlier) {
      EXPECT_TRUE(covered.count(t)) << "type " << t << " is not in the table";
    }
  }
  EXPECT_TRUE(covered.count(-2)) << "locked rows";
}

}  // namespace
