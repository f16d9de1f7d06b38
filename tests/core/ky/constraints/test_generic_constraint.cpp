// The generic constraint: equations declared at run time, rows written by a subclass every
// step, the relative quaternion of its attachments, and the kinematic hook staying on while its
// parts lie in different bodies.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Ky/constraints/ConstraintEquation.h"
#include "Ky/joints/KyBallAndSocket.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/constraints/KyGenericConstraint.h"
#include "Ky/joints/KyHinge.h"
#include "KyTestSupport.h"
#include "ZandBaseConstraint.h"
#include "ZandWorld.h"
#include "ZanPool.h"
#include "ZandcGears.h"
#include "ZandcGenericConstraint.h"
#include "ZandcPointJoints.h"
#include "ZandcRPRO.h"
#include "ZandcWinches.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using JointTest::kH;
using JointTest::Vec;
using Ky::KyGenericConstraint;

// A host's own ball and socket: three rows along the world axes.
class Spherical : public KyGenericConstraint {
 public:
  Spherical() : KyGenericConstraint(2, 3) {}
  void update(ConstraintInternal* internal) override { rows += internal->addSphericalConstraint(-1); }
  void updateKinematic(double) override { ++kinematicCalls; }
  using KyGenericConstraint::_reset;
  using KyGenericConstraint::getLambda;
  int rows = 0;
  int kinematicCalls = 0;
};

// Writes nothing.
class Silent : public KyGenericConstraint {
 public:
  void update(ConstraintInternal*) override {}
  using KyGenericConstraint::getConstraintEquationFrictionIndex;
};

TEST(GenericConstraint, EquationsDeclaredAtRunTimeWithoutFrictionSlots) {
  Silent c;
  EXPECT_EQ(c.getMaxRowCount(), 6);
  EXPECT_EQ(c.addConstraintEquationDefinition("first"), 0);
  EXPECT_EQ(c.addConstraintEquationDefinition("second"), 1);
  ASSERT_EQ(c.getConstraintEquationCount(), 2u);
  EXPECT_STREQ(c.getConstraintEquations()[1]->getName(), "second");
  EXPECT_EQ(c.getConstraintEquations()[1]->getIndex(), 1);
  int slot = -1;
  EXPECT_FALSE(c.getConstraintEquationFrictionIndex(0, slot));
  EXPECT_EQ(c.getConstraintEquationFriction(0), nullptr);

  Spherical four;
  EXPECT_EQ(four.getMaxRowCount(), 3);
}

TEST(GenericConstraint, StrengthOfARowAndAFreeRowForNoStiffness) {
  JointTest::RowHarness rows;
  KyGenericConstraint::ConstraintInternalFactors& f = rows.internal.factors;
  const double h = kH, k = 1000.0, d = 10.0;
  f.setStrength(0, k, d);
  EXPECT_EQ(rows.flags[0], 32u | 8u);
  EXPECT_NEAR(rows.epsilon[0], 1.0 / (h * h * k + h * d), 1e-9);
  EXPECT_NEAR(rows.gamma[0], k * h / (k * h + d), 1e-12);
  f.setStrength(1, k, DBL_MAX);
  EXPECT_EQ(rows.epsilon[1], 0.0);
  EXPECT_EQ(rows.gamma[1], 0.0);
  f.setStrength(2, 0.25);
  EXPECT_EQ(rows.flags[2], 32u | 16u);
  EXPECT_DOUBLE_EQ(rows.epsilon[2], 0.25 / h);
  // No stiffness would give 0 x infinity: the row carries no force instead.
  for (const double stiffness : {0.0, -5.0, std::nan("")}) {
    SCOPED_TRACE(stiffness);
    rows.lower[3] = -7.0;
    rows.upper[3] = 7.0;
    rows.flags[3] = 0;
    f.setStrength(3, stiffness, d);
    EXPECT_EQ(rows.flags[3], 32u | 8u);
    EXPECT_EQ(rows.lower[3], 0.0);
    EXPECT_EQ(rows.upper[3], 0.0);
    EXPECT_EQ(rows.epsilon[3], 0.0);
    EXPECT_EQ(rows.gamma[3], 0.0);
  }
}

TEST(GenericConstraint, RelativeQuaternionOfTheAttachments) {
  JointTest::Scene scene;
  Ky::KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  Ky::KyPart* b = scene.part(1.0, Vec(2, 0, 0));
  Spherical* c = scene.add(new Spherical());
  c->setPart(0, a);
  c->setPart(1, b);
  const double half = std::sqrt(0.5);
  a->setOrientationQuaternion(half, 0.0, 0.0, half);
  KyMath::QuaternionT<double> q;
  c->getAttachmentRelativeQuaternion(q);
  EXPECT_NEAR(q.w, 0.7071068, 1e-7);
  EXPECT_NEAR(q.x, 0.0, 1e-12);
  EXPECT_NEAR(q.y, 0.0, 1e-12);
  EXPECT_NEAR(q.z, 0.7071068, 1e-7);
  // The same turn on both sides leaves nothing between them.
  b->setOrientationQuaternion(half, 0.0, 0.0, half);
  c->getAttachmentRelativeQuaternion(q);
  EXPECT_NEAR(std::fabs(q.w), 1.0, 1e-12);
}

TEST(GenericConstraint, ResetKeepsItsRowBudgetAndItsOwner) {
  JointTest::Scene scene;
  Ky::KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  Spherical* c = scene.add(new Spherical());
  c->setPart(0, a);
  c->addConstraintEquationDefinition("kept");
  c->_reset();
  EXPECT_EQ(c->getPart(0), nullptr);
  EXPECT_EQ(c->getMaxRowCount(), 3);
  EXPECT_EQ(c->getZanConstraint()->owner, c);
  EXPECT_EQ(c->getZanConstraint()->core.friction[0].getConstraint(), c);
  EXPECT_EQ(c->getConstraintEquationCount(), 1u);
  // A saved state goes back through the base's hooks.
  c->setPart(0, a);
  Ky::KyConstraintState* state = c->createState();
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(c->restoreState(state));
  delete state;
}

// The same pendulum on the host's rows and on the ball and socket, each in its own universe.
TEST(GenericConstraint, ASubclassWritingSphericalRowsSwingsLikeTheBallAndSocket) {
  JointTest::Scene scene;
  Ky::KyUniverse* other = new Ky::KyUniverse();
  other->setGravity(0, -9.81, 0);
  scene.frame->addUniverse(other);
  const Vec start(1.0, 0.0, 0.3);
  Ky::KyPart* onGeneric = scene.part(1.0, start, Vec(0.1, 0.2, 0.3));
  Ky::KyPart* onBall = scene.part(1.0, start, Vec(0.1, 0.2, 0.3), other);
  const double pivot[3] = {0.0, 0.0, 0.0};
  const double axis[3] = {0.0, 0.0, 1.0};
  Spherical* generic = scene.add(new Spherical());
  generic->setPart(0, onGeneric);
  generic->setPartAttachmentPosition(0, pivot);
  generic->setPartAttachmentPosition(1, pivot);
  scene.add(new Ky::KyBallAndSocket(onBall, nullptr, pivot, axis), other);
  double worst = 0.0;
  for (int n = 0; n < 100; ++n) {
    scene.step();
    worst = std::fmax(worst, (onGeneric->getPosition() - onBall->getPosition()).norm());
  }
  EXPECT_LT(worst, 1e-6);
  EXPECT_EQ(generic->rows, 300);
  // It swung and stayed on its sphere.
  EXPECT_GT((onGeneric->getPosition() - start).norm(), 0.1);
  EXPECT_NEAR(onGeneric->getPosition().norm(), start.norm(), 1e-2);
  EXPECT_GT(std::fabs(generic->getLambda(1)), 1.0);
}

TEST(GenericConstraint, SilentRowsLeaveThePartFree) {
  JointTest::Scene scene;
  Ky::KyPart* p = scene.part(1.0, Vec(0, 0, 0));
  Silent* c = scene.add(new Silent());
  c->setPart(0, p);
  scene.step(60);
  EXPECT_NEAR(p->getLinearVelocity().y, -9.81, 1e-9);
}

// Unlocking recomputes the kinematic need from coordinates; a generic constraint has none but
// still needs its hook every step.
TEST(GenericConstraint, KinematicHookRunsEveryStepAfterUnlocking) {
  JointTest::Scene scene;
  Ky::KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  Ky::KyPart* b = scene.part(1.0, Vec(1, 0, 0));
  Spherical* c = scene.add(new Spherical());
  c->setPart(0, a);
  c->setPart(1, b);
  scene.step(3);
  EXPECT_EQ(c->kinematicCalls, 3);
  c->lockAll(true);
  c->lockAll(false);
  scene.step(5);
  EXPECT_EQ(c->kinematicCalls, 8);
  EXPECT_NE(c->getZanConstraint()->kinematicIndex, -1);

  // A hinge keeps the coordinate rule: no moving lock or limit, no hook.
  const double at[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  Ky::KyHinge* hinge = scene.add(new Ky::KyHinge(a, b, at, axis));
  hinge->lockAll(true);
  hinge->lockAll(false);
  EXPECT_EQ(hinge->getZanConstraint()->needsKinematicUpdate, 0);
}

// The coordinate rule decides only for types without a kinematic callback of their own; the
// others keep the need while their bodies differ.
TEST(KinematicNeed, TypesWithTheirOwnCallbackKeepItWhileUnmerged) {
  ZanPool pool;
  ZanPoolInit(&pool, 8, gZandConstraintUnionSize, 0, 2.0f, 16);
  struct Type {
    const char* name;
    ZandBaseConstraint* (*create)(ZanPool*);
    int32_t kept;
  };
  const Type types[] = {
      {"generic", ZandGenericConstraintCreate, 1}, {"relative pose", ZandRPROCreate, 1},
      {"gear ratio", ZandGearRatioCreate, 1},      {"winch", ZandWinchCreate, 1},
      {"double winch", ZandDoubleWinchCreate, 1},  {"sum distance", ZandSumDistanceCreate, 1},
      {"differential", ZandDifferentialCreate, 1}, {"hinge", ZandHingeCreate, 0},
      {"ball and socket", ZandBallAndSocketCreate, 0},
  };
  for (const Type& t : types) {
    SCOPED_TRACE(t.name);
    ZandBaseConstraint* record = t.create(&pool);
    ASSERT_NE(record, nullptr);
    record->merged = 0;
    record->needsKinematicUpdate = 1;
    ZandConstraintResetNeedKinematicUpdate(record);
    EXPECT_EQ(record->needsKinematicUpdate, t.kept);
    record->merged = 1;
    record->needsKinematicUpdate = 1;
    ZandConstraintResetNeedKinematicUpdate(record);
    EXPECT_EQ(record->needsKinematicUpdate, 0);
    ZanPoolFree(&pool, record);
  }
  ZanPoolRelease(&pool);
}

}  // namespace
