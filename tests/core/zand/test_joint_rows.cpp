// Rows of the six point and axis joints: the row table, every friction object on every type,
// and the homokinetic's cleared lock rows.
#include <cfloat>
#include <cstring>
#include <string>

#include "test_joint_harness.h"

namespace {

using namespace JointTest;

const double kX[3] = {1, 0, 0}, kY[3] = {0, 1, 0}, kZ[3] = {0, 0, 1};

// Each test builds its joint on the same two bodies. Only body a takes the optional qa and pa; the
// cases that need it turned move it afterwards with placeBody.
struct Fixture {
  Scene scene;
  ZandBody* a;
  ZandBody* b;
  Fixture(const double* qa = nullptr, const double* pa = nullptr) {
    a = scene.addBody(1.0, 0.4, qa, pa);
    b = scene.addBody(2.0, 0.5);
  }
  // A joint on a and b with both attachment points at pa and pb and x axes along axis.
  ZandBaseConstraint* joint(ZandConstraintCreator create, const double pa[3], const double pb[3],
                            const double axis[3] = kX, const double secondary[3] = kY) {
    ZandBaseConstraint* r = scene.addJoint(create, a, b);
    ZandConstraintSetAttachmentPosition(r, 0, pa[0], pa[1], pa[2]);
    ZandConstraintSetAttachmentPosition(r, 1, pb[0], pb[1], pb[2]);
    // Both slots get the same axis pair, so the two frames agree while the bodies are unturned. A
    // case that needs them to differ resets slot 1 or turns body a after this call.
    ZandConstraintSetAttachmentAxes(r, 0, axis, secondary);
    ZandConstraintSetAttachmentAxes(r, 1, axis, secondary);
    scene.link(r);
    return r;
  }
  // Calls the joint's own row builder directly, without a step. The rows are cleared first, so the
  // joint's first row is row 0; a test that puts two records behind each other must call the
  // builders itself.
  int32_t build(ZandBaseConstraint* r, Rows& rows) {
    rows.clear();
    return r->rowBuilder(rows.c, &r->core, scene.constants(kH));
  }
};

// `make` receives the record pointer by reference because it creates the joint. `rows` is the
// exact count the builder must return, and a null `check` means that only the counts and the type
// are compared.
struct JointCase {
  std::string name;
  std::function<void(Fixture&, ZandBaseConstraint*&)> make;
  int32_t rows;
  std::function<void(Fixture&, ZandBaseConstraint*, const ZandsConstraints*)> check;
};

TEST(JointRows, Table) {
  const double origin[3] = {0, 0, 0};
  const double up[3] = {0, 0.1, 0};
  const std::vector<JointCase> cases = {
      {"ball and socket, world axes",
       [&](Fixture& f, ZandBaseConstraint*& r) { r = f.joint(ZandBallAndSocketCreate, up, origin); }, 3,
       [](Fixture&, ZandBaseConstraint*, const ZandsConstraints* c) {
         // phi holds the offset of point 0 from point 1 along the three axes: (0, 0.1, 0) - (0, 0,
         // 0) gives 0, 0.1 and 0.
         EXPECT_NEAR(c->phi[0], 0.0, 1e-15);
         EXPECT_NEAR(c->phi[1], 0.1, 1e-15);
         EXPECT_NEAR(c->phi[2], 0.0, 1e-15);
         for (int r = 0; r < 3; ++r) {
           EXPECT_EQ(c->rowMode[r], 2u | 8u | 64u);
           // The bounds are compared exactly: a row that must hold in both directions carries the
           // largest finite doubles, not infinities.
           EXPECT_EQ(c->lower[r], -DBL_MAX);
           EXPECT_EQ(c->upper[r], DBL_MAX);
         }
       }},
      {"ball and socket, axes of frame 1 turned about z",
       [&](Fixture& f, ZandBaseConstraint*& r) {
         r = f.joint(ZandBallAndSocketCreate, up, origin);
         const double minusX[3] = {-1, 0, 0};
         // Slot 1 gets x = world y and y = world -x, a quarter turn about z that leaves z where it
         // was.
         ZandConstraintSetAttachmentAxes(r, 1, kY, minusX);
         // Reference 1 measures the rows along slot 1's axes. The offset (0, 0.1, 0) then gives
         // 0.1 on row 0, whose axis is world y, and 0 on row 1, whose axis is world -x.
         ZandJointSetLinearAxisReference(r, 1);
       },
       3,
       [](Fixture&, ZandBaseConstraint*, const ZandsConstraints* c) {
         EXPECT_NEAR(c->phi[0], 0.1, 1e-15);
         EXPECT_NEAR(c->phi[1], 0.0, 1e-15);
         EXPECT_NEAR(c->phi[2], 0.0, 1e-15);
       }},
      {"hinge, limits off",
       [&](Fixture& f, ZandBaseConstraint*& r) { r = f.joint(ZandHingeCreate, origin, origin, kZ, kX); }, 5,
       [](Fixture&, ZandBaseConstraint* r, const ZandsConstraints* c) {
         for (int k = 0; k < 5; ++k) EXPECT_TRUE(c->rowMode[k] & 64u);
         // Rows 0 to 2 hold the point, so row 3 is the first of the two angular rows and has bit 4
         // where the point rows have bit 2.
         EXPECT_EQ(c->rowMode[3], 4u | 8u | 64u);
         // The angle is not measured in such a step.
         EXPECT_EQ(ZandConstraintGetCoordinates(r)[0].startPosition, 0.0);
       }},
      {"hinge on a body spinning about its own axis",
       [&](Fixture& f, ZandBaseConstraint*& r) {
         r = f.joint(ZandHingeCreate, origin, origin, kZ, kX);
         // The flag is set on body a alone and before the rows are built, since it decides which
         // form the two angular rows take.
         f.a->solver.flags |= kZandsBodyFastSpinAxis;
         // Body 0's hinge axis tipped by 0.1 about world x (y of frame 1).
         double q[4];
         axisAngle(kX, 0.1, q);
         placeBody(f.a, q, origin);
       },
       5,
       [](Fixture&, ZandBaseConstraint*, const ZandsConstraints* c) {
         // Two perpendicular-axis rows hold the axis: x0 . y1 and x0 . z1, not the orientation
         // lock (which would measure the tip on row 3).
         EXPECT_NEAR(c->phi[3], 0.0, 1e-15);
         // Frame 1 has x1 = world z, y1 = world x and z1 = world y. Tipping z by 0.1 about world x
         // gives x0 = (0, -sin 0.1, cos 0.1), so x0 . y1 is 0 and x0 . z1 is about -0.0998.
         EXPECT_NEAR(c->phi[4], -std::sin(0.1), 1e-15);
         EXPECT_EQ(c->rowMode[3], 4u | 8u | 64u);
       }},
      {"hinge, locked beyond its upper limit",
       [&](Fixture& f, ZandBaseConstraint*& r) {
         r = f.joint(ZandHingeCreate, origin, origin, kZ, kX);
         ZandcCoordinate* c = ZandConstraintGetCoordinates(r);
         // Lock and limit are both active here, and the joint must give a row for each: 5 fixed
         // rows, the limit on row 5 and the lock on row 6.
         c->control = kZandcControlLocked;
         c->limitState = kZandcLimitOn;
         c->limit.lower.position = -0.1;
         c->limit.upper.position = 0.1;
         c->limit.upper.maximumForce = 50.0;
         c->lockPosition = 0.05;
         // Body 0, and its frame with it, turned by 0.3 about the hinge axis.
         double q[4];
         // At 0.3 the joint is 0.2 past the upper limit of 0.1 and 0.25 away from the lock
         // position of 0.05, so neither row can pass by having no error.
         axisAngle(kZ, 0.3, q);
         placeBody(f.a, q, origin);
       },
       7,
       [](Fixture&, ZandBaseConstraint* r, const ZandsConstraints* c) {
         const ZandcCoordinate* k = ZandConstraintGetCoordinates(r);
         EXPECT_NEAR(k->internalPosition, 0.3, 1e-12);
         EXPECT_GT(k->limitExcess, 0.0);
         // The upper limit may push in one direction only: its maximum force of 50 becomes the
         // lower bound and the upper bound is 0.
         EXPECT_EQ(c->lower[5], -50.0);  // the limit row
         EXPECT_EQ(c->upper[5], 0.0);
         EXPECT_TRUE(c->rowMode[5] & 64u);
         EXPECT_FALSE(c->rowMode[6] & 64u);  // the lock row
         // firstRow names the lock row, not the limit row before it.
         EXPECT_EQ(k->firstRow, 6);
       }},
      {"prismatic, locked slide",
       [&](Fixture& f, ZandBaseConstraint*& r) {
         // The 0.3 lies along the slide and is seen by the lock row alone; the 0.2 lies across it
         // and is an error of the fixed row along y0.
         const double pa[3] = {0.3, 0.2, 0.0};
         r = f.joint(ZandPrismaticCreate, pa, origin, kX, kY);
         // The lock position is left as it is, so row 5 measures the whole slide of 0.3.
         ZandConstraintGetCoordinates(r)->control = kZandcControlLocked;
       },
       6,
       [](Fixture&, ZandBaseConstraint* r, const ZandsConstraints* c) {
         EXPECT_NEAR(ZandConstraintGetCoordinates(r)->internalPosition, 0.3, 1e-15);  // d . x0
         EXPECT_NEAR(c->phi[0], 0.2, 1e-15);  // along y0
         EXPECT_NEAR(c->phi[5], 0.3, 1e-15);  // the lock at 0
       }},
      {"universal", [&](Fixture& f, ZandBaseConstraint*& r) { r = f.joint(ZandUniversalCreate, origin, origin); },
       4, nullptr},
      {"cylindrical",
       [&](Fixture& f, ZandBaseConstraint*& r) { r = f.joint(ZandCylindricalCreate, origin, origin); }, 4, nullptr},
      {"homokinetic", [&](Fixture& f, ZandBaseConstraint*& r) { r = f.joint(ZandHomokineticCreate, origin, origin); },
       4, nullptr},
      {"homokinetic with its three angular friction objects",
       [&](Fixture& f, ZandBaseConstraint*& r) {
         r = f.joint(ZandHomokineticCreate, origin, origin);
         // Objects 3 to 5 are the angular ones. They add three rows behind the four fixed ones, so
         // they land on rows 4 to 6.
         for (int j = 3; j < 6; ++j) {
           r->core.friction[j].setEnabled(true);
           r->core.friction[j].setMaxForce(1.0);
         }
       },
       7,
       [](Fixture&, ZandBaseConstraint*, const ZandsConstraints* c) {
         for (int k = 4; k < 7; ++k) {
           EXPECT_EQ(c->rowMode[k], 4u | 16u | 32u);
           EXPECT_EQ(c->upper[k], 1.0);
         }
       }},
  };
  for (const JointCase& jc : cases) {
    SCOPED_TRACE(jc.name);
    // Each case gets new bodies, so a flag or a turn made by one case cannot reach the next.
    Fixture f;
    ZandBaseConstraint* r = nullptr;
    jc.make(f, r);
    Rows rows({f.a, f.b});
    // A wrong count ends the whole test here, because the checks below index rows by their
    // expected place.
    ASSERT_EQ(f.build(r, rows), jc.rows);
    EXPECT_EQ(rows.c->rowCount, jc.rows);
    EXPECT_EQ(rows.c->constraintCount, 1);
    EXPECT_EQ(rows.c->constraintType[0], r->core.innerType);
    if (jc.check) jc.check(f, r, rows.c);
  }
}

// Every friction object can be enabled on every type: six more rows, within the row budget.
TEST(JointRows, AllSixFrictionObjectsFitEveryType) {
  const double origin[3] = {0, 0, 0};
  // `fixed` is the row count without friction, the same as in the table above, so the totals run
  // from 9 to 11.
  const struct {
    ZandConstraintCreator create;
    int32_t fixed;
  } types[] = {{ZandBallAndSocketCreate, 3}, {ZandHingeCreate, 5},       {ZandPrismaticCreate, 5},
               {ZandUniversalCreate, 4},     {ZandHomokineticCreate, 4}, {ZandCylindricalCreate, 4}};
  for (const auto& t : types) {
    Fixture f;
    ZandBaseConstraint* r = f.joint(t.create, origin, origin);
    SCOPED_TRACE(r->core.innerType);
    // The loop variable must be a reference: a copy would be enabled and the joint's own object
    // left off.
    for (Ky::KyConstraintFriction& friction : r->core.friction) {
      friction.setEnabled(true);
      friction.setMaxForce(2.0);
    }
    Rows rows({f.a, f.b});
    ASSERT_EQ(f.build(r, rows), t.fixed + 6);
    EXPECT_LE(t.fixed + 6, r->core.maximumRows);
    for (int j = 0; j < 6; ++j) {
      const int32_t row = t.fixed + j;
      // Friction rows follow the fixed rows in object order. On a hinge, object 4 is row 5 + 4 =
      // 9.
      EXPECT_EQ(r->core.friction[j].getLastStepRow(), row);
      EXPECT_EQ(rows.c->lower[row], -2.0);
      EXPECT_EQ(rows.c->upper[row], 2.0);
      EXPECT_EQ(rows.c->rowMode[row], (j < 3 ? 2u : 4u) | 16u | 32u);
    }
  }
}

// A homokinetic without friction leaves no unbounded row behind: a contact built next, whose
// neutral friction rows write no bounds, gets bounds 0 and 0.
TEST(JointRows, ContactAfterAFrictionlessHomokineticHasClosedFrictionRows) {
  const double origin[3] = {0, 0, 0};
  Fixture f;
  ZandBaseConstraint* homokinetic = f.joint(ZandHomokineticCreate, origin, origin);
  ZandBaseConstraint* contact = f.scene.addContact(f.a, nullptr);
  Ky::KyContactMaterial* m = ZandContactGetMaterial(contact);
  for (int a = 0; a < 5; ++a)
    m->setFrictionModel(static_cast<Ky::KyMaterialBase::FrictionAxis>(a), Ky::KyMaterialBase::kFrictionModelNeutral);
  f.scene.link(contact);
  Rows rows({f.a, f.b});
  ZandStepConstants* k = f.scene.constants(kH);
  // The builders are called directly, not through Fixture::build, which clears the rows: the
  // contact has to start right behind the homokinetic's four rows.
  ASSERT_EQ(homokinetic->rowBuilder(rows.c, &homokinetic->core, k), 4);
  ASSERT_EQ(contact->rowBuilder(rows.c, &contact->core, k), 6);
  // The contact fills rows 4 to 9. Row 4 is its one row besides friction, so the five friction
  // rows are 5 to 9, and bounds left there by the homokinetic would show.
  for (int r = 5; r < 10; ++r) {
    EXPECT_EQ(rows.c->lower[r], 0.0) << r;
    EXPECT_EQ(rows.c->upper[r], 0.0) << r;
  }
}

}  // namespace

namespace {

TEST(JointRows, HomokineticResetLeavesTheWorld) {
  const double origin[3] = {0, 0, 0};
  Fixture f;
  ZandBaseConstraint* r = f.joint(ZandHomokineticCreate, origin, origin);
  ZandJointSetLinearAxisReference(r, 0);
  // The joint must be in the world's list first, or the checks after the reset would prove
  // nothing.
  ASSERT_NE(r->previousLink, nullptr);
  const int32_t linked = f.scene.world->linkedConstraintCount;
  ZandHomokineticReset(r);
  EXPECT_EQ(r->previousLink, nullptr);
  EXPECT_EQ(f.scene.world->linkedConstraintCount, linked - 1);
  EXPECT_EQ(r->bodies[0], nullptr);
  // The joint was the only record on body a, so unlinking it must leave the body's node list
  // empty.
  EXPECT_EQ(f.a->constraintNodes, nullptr);
  EXPECT_EQ(r->core.innerType, kZandHomokinetic);
  EXPECT_EQ(ZandJointGetLinearAxisReference(r), 0);  // the type's own setting stays
}

}  // namespace

namespace {

// The universal keeps the dot product of its two axes, normalised, beside the frames; any other
// record gets the frames alone.
TEST(JointRows, UniversalAxesStoreTheirDotProductOnlyOnAUniversal) {
  const double origin[3] = {0, 0, 0};
  // The secondary has length √2 on purpose: the plain dot product is 1, the normalised one 1/√2.
  const double primary[3] = {1, 0, 0}, secondary[3] = {1, 1, 0};
  for (ZandConstraintCreator create : {ZandUniversalCreate, ZandHingeCreate, ZandBallAndSocketCreate}) {
    Fixture f;
    // The joint starts with other axes, so the setters below have something to change.
    ZandBaseConstraint* r = f.joint(create, origin, origin, kY, kZ);
    SCOPED_TRACE(r->core.innerType);
    // What the two slots' axes alone make, then the same record again through the universal's setter.
    alignas(ZandBaseConstraint) unsigned char before[kZandConstraintUnionSize], axesOnly[kZandConstraintUnionSize];
    // The copies span the size of the constraint union, so fields behind the part shared by all
    // types are compared too.
    std::memcpy(before, r, sizeof before);
    ZandConstraintSetAttachmentAxes(r, 0, primary, secondary);
    ZandConstraintSetAttachmentAxes(r, 1, primary, secondary);
    std::memcpy(axesOnly, r, sizeof axesOnly);
    // The old bytes go back into the same record, so both setters start from the same state and
    // the pointers to the record stay valid.
    std::memcpy(static_cast<void*>(r), before, sizeof before);
    ZandUniversalSetAttachmentAxes(r, primary, secondary);
    if (r->core.innerType != kZandUniversal) {
      EXPECT_EQ(std::memcmp(r, axesOnly, sizeof axesOnly), 0);
      continue;
    }
    ZandUniversalConstraint* universal = reinterpret_cast<ZandUniversalConstraint*>(r);
    EXPECT_EQ(universal->axesDot, 0.7071067811865475);
    // The dot product is the one field allowed to differ. Once checked, it is replaced by the
    // value from the other copy, so the comparison covers every other byte.
    universal->axesDot = reinterpret_cast<ZandUniversalConstraint*>(axesOnly)->axesDot;
    EXPECT_EQ(std::memcmp(r, axesOnly, sizeof axesOnly), 0);
  }
}

}  // namespace
