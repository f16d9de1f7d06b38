// The per-type block builders against the rows they stand for: a body held still (frozen) enters
// the orientation rows as it is turned, point rows along a joint's axes are taken along those axes
// on hinges and universals as on ball joints, and a joint's second coordinate takes the multiplier
// of its own row when the first one sits on a limit.
#include <cmath>
#include <vector>

#include "ZandcCoordinateJoints.h"
#include "ZandsGeometricStiffness.h"
#include "test_joint_harness.h"

namespace gs_builders {

using namespace JointTest;

bool sameBlock(const ZandsGeometricStiffnessBlock& a, const ZandsGeometricStiffnessBlock& b, double tolerance,
               std::string* where) {
  for (int i = 0; i < 144; ++i) {
    if (std::fabs(a.values[i] - b.values[i]) > tolerance) {
      *where = "entry (" + std::to_string(i / 12) + ", " + std::to_string(i % 12) + "): " +
               std::to_string(a.values[i]) + " against " + std::to_string(b.values[i]);
      return false;
    }
  }
  return true;
}

void unitAxis(double x, double y, double z, double out[3]) {
  const double n = std::sqrt(x * x + y * y + z * z);
  out[0] = x / n;
  out[1] = y / n;
  out[2] = z / n;
}

// Two bodies' orientations turned about unrelated axes: the first by 0.7 rad, the second by `angle`.
void turnedPair(double angle, double q0[4], double q1[4]) {
  double a[3], b[3];
  unitAxis(0.3, 0.5, 0.8, a);
  unitAxis(-0.6, 0.2, 0.4, b);
  axisAngle(a, 0.7, q0);
  axisAngle(b, angle, q1);
}

// Body 1 frozen and turned away from body 0 (a static base slewed round): the orientation rows on
// body 0 (hinge rows 3 and 4, prismatic rows 2 to 4, angular-3 rows 0 to 2 or 0 and 1) use the base's
// orientation, and the block's body-0 part is the rate of their torque on body 0 as body 0 turns.
// Taking the held body as unturned put entries up to 1.9 off, for multipliers of 2 to 5.
TEST(GeometricStiffnessBuilders, AHeldBodyEntersTheOrientationRowsAsItIsTurned) {
  const struct {
    ZandConstraintCreator create;
    int32_t first, count;
    bool rotation;
  } cases[] = {{ZandHingeCreate, 3, 2, false},
               {ZandPrismaticCreate, 2, 3, false},
               {ZandAngular3Create, 0, 3, false},
               {ZandAngular3Create, 0, 2, true}};
  for (const auto& c : cases) {
    Scene scene;
    double q0[4], q1[4];
    turnedPair(1.9, q0, q1);
    const double p1[3] = {0.2, -0.1, 0.3};
    ZandBody* body0 = scene.addBody(1.0, 0.4, q0);
    ZandBody* base = scene.addBody(1.0, 0.4, q1, p1);
    base->controlFlags = kZandBodyFrozen;
    ZandBaseConstraint* r = scene.addJoint(c.create, body0, base);
    SCOPED_TRACE(::testing::Message() << "type " << r->core.innerType << (c.rotation ? ", rotation enabled" : ""));
    if (c.rotation) reinterpret_cast<ZandAngular3Constraint*>(r)->rotationEnabled = 1;
    scene.link(r);
    ASSERT_EQ(r->core.solverBodies[1], nullptr) << "the held body has no solver record";
    ASSERT_NE(r->core.bodyOrientations[1], nullptr);
    const double lambda[3] = {3.0, -2.0, 5.0};
    for (int k = 0; k < c.count; ++k) r->core.rowForces[c.first + k] = lambda[k];
    r->core.hasGeometricStiffness = 1;
    auto torque = [&](double out[3]) {
      Rows rows({body0});
      r->core.placements = 0;
      EXPECT_GT(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 0);
      for (int i = 0; i < 3; ++i) out[i] = 0.0;
      for (int k = 0; k < c.count; ++k)
        for (int i = 0; i < 3; ++i) out[i] += lambda[k] * rows.jacobian(0, 0, c.first + k)[3 + i];
    };
    Rows rows({body0});
    r->core.placements = 0;
    ASSERT_GT(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 0);
    ZandsConstraintsComputeGeometricStiffness(rows.c, r, 0);
    const ZandsGeometricStiffnessBlock& k = rows.c->geometricStiffnessBlocks[0];
    double before[3];
    torque(before);
    const double eps = 1e-6, origin[3] = {0, 0, 0};
    double worst = 0.0;
    for (int d = 0; d < 3; ++d) {
      const double e[3] = {d == 0 ? 1.0 : 0.0, d == 1 ? 1.0 : 0.0, d == 2 ? 1.0 : 0.0};
      double turn[4], turned[4], after[3];
      axisAngle(e, eps, turn);
      ZandTest::qmul(turn, q0, turned);
      placeBody(body0, turned, origin);
      torque(after);
      placeBody(body0, q0, origin);
      for (int i = 0; i < 3; ++i)
        worst = std::max(worst, std::fabs(k.values[12 * (3 + i) + 3 + d] - (after[i] - before[i]) / eps));
    }
    EXPECT_LT(worst, 1e-4);
  }
}

// The point rows of a hinge or universal whose linear axes follow one part's attachment run along
// that frame's axes, as a ball joint's do: the block of those rows is the ball's, for either part.
// The hinge and universal took the rows' multipliers for world components (an entry of 0
// where the rows give -348, for multipliers of 200 to 500).
TEST(GeometricStiffnessBuilders, AxisReferencedPointRowsAreTheBallsOnEveryJoint) {
  for (const ZandConstraintCreator create : {ZandHingeCreate, ZandUniversalCreate}) {
    for (const int32_t reference : {-1, 0, 1}) {
      ZandsGeometricStiffnessBlock blocks[2];
      int32_t type = -1;
      for (int j = 0; j < 2; ++j) {
        Scene scene;
        double q0[4], q1[4];
        turnedPair(0.4, q0, q1);
        const double p0[3] = {0, 0, 0}, p1[3] = {0.4, 1.1, -0.2};
        ZandBody* body0 = scene.addBody(1.0, 0.4, q0, p0);
        ZandBody* body1 = scene.addBody(1.0, 0.4, q1, p1);
        ZandBaseConstraint* r = scene.addJoint(j == 0 ? ZandBallAndSocketCreate : create, body0, body1);
        if (j == 1) type = r->core.innerType;
        double axis[3], across[3];
        unitAxis(0.2, -0.7, 0.3, axis);
        unitAxis(axis[1], -axis[0], 0.0, across);
        for (int s = 0; s < 2; ++s) {
          ZandConstraintSetAttachmentPosition(r, s, 0.1, 0.6, 0.05);
          ZandConstraintSetAttachmentAxes(r, s, axis, across);
        }
        ZandJointSetLinearAxisReference(r, reference);
        scene.link(r);
        r->core.hasGeometricStiffness = 1;
        Rows rows({body0, body1});
        r->core.placements = 0;
        ASSERT_GT(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 0);
        r->core.rowForces[0] = 300.0;
        r->core.rowForces[1] = -200.0;
        r->core.rowForces[2] = 500.0;
        ZandsConstraintsComputeGeometricStiffness(rows.c, r, 0);
        blocks[j] = rows.c->geometricStiffnessBlocks[0];
      }
      SCOPED_TRACE(::testing::Message() << "type " << type << ", linear axes of part " << reference);
      std::string where;
      EXPECT_TRUE(sameBlock(blocks[1], blocks[0], 1e-9, &where)) << where;
    }
  }
}

// A cylindrical or universal joint whose first coordinate is free but past its limit has that
// limit's row before the second coordinate's lock: the lock's term takes the lock row's
// multiplier, and the limit row of a free coordinate adds nothing. It took the limit row's (90 for
// 40).
TEST(GeometricStiffnessBuilders, ASecondCoordinateTakesItsOwnRowPastALimitRow) {
  for (const ZandConstraintCreator create : {ZandCylindricalCreate, ZandUniversalCreate}) {
    Scene scene;
    double q[4], a[3];
    unitAxis(0.3, 0.5, 0.8, a);
    axisAngle(a, 0.7, q);
    ZandBody* body0 = scene.addBody(1.0, 0.4, q);
    ZandBody* body1 = scene.addBody(1.0, 0.4, q);
    ZandBaseConstraint* r = scene.addJoint(create, body0, body1);
    SCOPED_TRACE(::testing::Message() << "type " << r->core.innerType);
    if (r->core.innerType == kZandUniversal) {
      const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
      ZandUniversalSetAttachmentAxes(r, x, y);
    }
    scene.link(r);
    r->core.hasGeometricStiffness = 1;
    ZandcCoordinate* c = ZandConstraintGetCoordinates(r);
    // The first coordinate free, at 0 between limits at 0.5 and 1; the second locked where it is.
    c[0].limitState = kZandcLimitOn;
    c[0].limit.lower.position = 0.5;
    c[0].limit.upper.position = 1.0;
    c[1].control = kZandcControlLocked;
    Rows rows({body0, body1});
    r->core.placements = 0;
    ASSERT_GT(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 0);
    ASSERT_EQ(c[0].limitState, kZandcLimitEnforced);
    ASSERT_EQ(c[1].firstRow, c[0].firstRow + 1) << "the limit's row, then the lock's";
    for (double& f : r->core.rowForces) f = 0.0;
    r->core.rowForces[c[0].firstRow] = 90.0;
    r->core.rowForces[c[1].firstRow] = 40.0;
    ZandsConstraintsComputeGeometricStiffness(rows.c, r, 0);
    // What the lock alone adds: its axis in the world, turning with its part.
    double frames[2][16], arms[2][3];
    ZandcComputeAttachmentFrames(&r->core, frames, arms);
    const int32_t slot = c[1].referenceSlot;
    const int32_t axis = r->core.innerType == kZandUniversal ? c[1].axisIndex : 0;
    ZandsGeometricStiffnessBlock expected{};
    ZandsGeometricStiffnessAddCoordinateTerm(frames[slot] + 4 * axis, 40.0, slot, &expected);
    std::string where;
    EXPECT_TRUE(sameBlock(rows.c->geometricStiffnessBlocks[0], expected, 1e-12, &where)) << where;
  }
}

// An angular-3 free to turn about x builds the hinge's two axis rows, in their axis-pair forms when
// a body spins fast: its block is the hinge's axis-row block. It took the orientation form whatever
// the spin (an entry of 0 where the rows give -79, for multipliers of 200 and 300).
TEST(GeometricStiffnessBuilders, AnAngular3FreeAboutXHasTheHingesAxisRows) {
  for (const int32_t spinning : {-1, 0, 1}) {
    ZandsGeometricStiffnessBlock blocks[2];
    for (int j = 0; j < 2; ++j) {
      Scene scene;
      double q0[4], q1[4];
      turnedPair(0.2, q0, q1);
      ZandBody* body[2] = {scene.addBody(1.0, 0.4, q0), scene.addBody(1.0, 0.4, q1)};
      ZandBaseConstraint* r = scene.addJoint(j == 0 ? ZandHingeCreate : ZandAngular3Create, body[0], body[1]);
      double axis[3], across[3];
      unitAxis(0.2, -0.7, 0.3, axis);
      unitAxis(axis[1], -axis[0], 0.0, across);
      for (int s = 0; s < 2; ++s) ZandConstraintSetAttachmentAxes(r, s, axis, across);
      if (j == 1) reinterpret_cast<ZandAngular3Constraint*>(r)->rotationEnabled = 1;
      scene.link(r);
      if (spinning >= 0) body[spinning]->solver.flags |= kZandsBodyFastSpinAxis;
      r->core.hasGeometricStiffness = 1;
      Rows rows({body[0], body[1]});
      r->core.placements = 0;
      ASSERT_GT(r->rowBuilder(rows.c, &r->core, scene.constants(kH)), 0);
      const int32_t first = j == 0 ? 3 : 0;
      r->core.rowForces[first] = 300.0;
      r->core.rowForces[first + 1] = -200.0;
      ZandsConstraintsComputeGeometricStiffness(rows.c, r, 0);
      blocks[j] = rows.c->geometricStiffnessBlocks[0];
    }
    SCOPED_TRACE(::testing::Message() << "fast spin on slot " << spinning);
    std::string where;
    EXPECT_TRUE(sameBlock(blocks[1], blocks[0], 1e-9, &where)) << where;
  }
}

}  // namespace gs_builders
