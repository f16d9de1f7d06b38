// The builders, kinematic updates and locked rows of every record type touch no memory once the
// rows are reserved, and neither does a warm world step with geometric stiffness.
#include "Ky/constraints/KyGenericConstraint.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "ZandcConeDistanceJoints.h"
#include "ZandcCoordinateJoints.h"
#include "ZandcGears.h"
#include "ZandcRPRO.h"
#include "ZandcSpringMotor.h"
#include "ZandcWheels.h"
#include "ZandcWinches.h"
#include "test_joint_harness.h"
#include "test_step_fixture.h"

namespace {

using namespace JointTest;

// A generic constraint with a fixed set of equations, so the test also covers the route from a
// record's builder through a virtual update.
class Spherical : public Ky::KyGenericConstraint {
 public:
  void update(ConstraintInternal* c) override {
    c->addSphericalConstraint(-1);
    c->addSphericalLock();
  }
};

TEST(BuilderMemory, BuildersKinematicUpdatesAndLockedRowsMakeNoMemoryCalls) {
  Scene scene;
  std::vector<ZandBody*> bodies;
  // Bodies 0 and 1 serve most records; the others fill the extra slots of records with more than
  // two parts and the generic constraint. No record may have more parts than there are bodies
  // here.
  for (int i = 0; i < 6; ++i) {
    const double p[3] = {double(i), 0.5 * i, 0.0};
    bodies.push_back(scene.addBody(1.0, 0.4, nullptr, p));
  }
  const ZandConstraintCreator creators[] = {
      ZandLinear1Create,   ZandLinear2Create,       ZandLinear3Create,          ZandAngular3Create,
      ZandAngular1Position3Create, ZandAngular2Position3Create, ZandConeConstraintCreate, ZandDistanceJointCreate,
      ZandDoubleHingeCreate, ZandCarWheelCreate,    ZandWheelConstraintCreate,  ZandGearRatioCreate,
      ZandScrewJointCreate, ZandDifferentialCreate, ZandSumDistanceCreate,      ZandWinchCreate,
      ZandDoubleWinchCreate, ZandSpringCreate,      ZandMotorConstraintCreate,  ZandRPROCreate,
      ZandHingeCreate};
  std::vector<ZandBaseConstraint*> records;
  for (ZandConstraintCreator create : creators) {
    ZandBaseConstraint* r = scene.addJoint(create, bodies[0], bodies[1]);
    // addJoint fills only slots 0 and 1, so further slots are assigned here, slot s getting body
    // s.
    for (int32_t s = 2; s < r->core.bodyCount; ++s) r->bodyChanged(r, bodies[static_cast<size_t>(s)], s);
    for (Ky::KyConstraintFriction& f : r->core.friction) {
      f.setEnabled(true);
      f.setMaxForce(1.0);
    }
    ZandcCoordinate* c = ZandConstraintGetCoordinates(r);
    for (int32_t i = 0; i < r->coordinateCount; ++i) c[i].control = kZandcControlLocked;
    scene.link(r);
    records.push_back(r);
  }
  // The hinge is last in the list of creators and is locked to bring in the weld's rows. This has
  // to happen before the generic record is appended, as it relies on records.back().
  ASSERT_EQ(ZandConstraintLockConstraint(records.back()), 1);
  // Indices 11 and 19 are the places of the gear ratio and RPRO creators in the list above.
  // Inserting a creator before them would make these casts hit the wrong type.
  ZandGearRatioConstraint* gear = reinterpret_cast<ZandGearRatioConstraint*>(records[11]);
  gear->updateMode = kZandGearPositionDecay;
  // A nonzero rate gives the kinematic update a reference to move in every pass; the angular
  // velocity below does the same for RPRO.
  gear->differential = 1.0;
  reinterpret_cast<ZandRPROConstraint*>(records[19])->relativeAngularVelocity[0] = 1.0;
  Spherical generic;
  ZandBaseConstraint* g = generic.getZanConstraint();
  g->world = scene.world;
  ZandConstraintSetBodies(g, bodies[2], bodies[3]);
  scene.link(g);
  records.push_back(g);

  Rows rows(bodies, 256, 32);
  scene.steps = 1;
  scene.world->defaultSolverParameters.lcp.warmStarting = 1;
  ZandStepConstants* k = scene.constants(kH);
  auto build = [&] {
    rows.clear();
    int32_t total = 0;
    for (ZandBaseConstraint* r : records) {
      // Targets are advanced before the rows are built from them, and both calls fall inside the
      // counted stretch.
      r->kinematicUpdate(r, kH);
      total += r->rowBuilder(rows.c, &r->core, k);
    }
    return total;
  };
  // The first pass runs before the counters exist, so allocations on first use are not held
  // against the builders. The minimum of 100 rows keeps the test from passing with almost nothing
  // built.
  const int32_t first = build();
  ASSERT_GT(first, 100);
  KyTest::MemoryApiCounter counter;
  // Two routes are watched: calls through the memory table, and heap allocations on this thread
  // alone.
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  for (int n = 0; n < 3; ++n) build();
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(counter.destroys(), 0u);
}

class GeometricStiffnessMemory : public StepTest::StepWorld {};

TEST_F(GeometricStiffnessMemory, AWarmStepMakesNoMemoryCalls) {
  ZandWorldSetGravity(world, 0, -9.81, 0);
  const double z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
  for (int i = 0; i < 4; ++i) {
    ZandBody* bob = makeMassBody(50.0, 1.0, 1.0, 0.0, 3.0 * i);
    ZandBaseConstraint* hinge = ZandHingeCreate(&world->constraintPool);
    hinge->world = world;
    // The hinge comes straight from the world's pool, so the test sets its world pointer and
    // raises the record count by hand.
    ++world->constraintRecordCount;
    ZandConstraintSetBodies(hinge, bob, nullptr);
    for (int s = 0; s < 2; ++s) {
      ZandConstraintSetAttachmentPosition(hinge, s, 0, 0, 3.0 * i);
      ZandConstraintSetAttachmentAxes(hinge, s, z, x);
    }
    hinge->core.hasGeometricStiffness = 1;
    for (double& t : hinge->core.geometricStiffnessScales[0]) t = 0.0;
    ZandWorldInsertConstraint(hinge);
    owned.push_back(hinge);
  }
  // Five rounds let the step's buffers grow to the size this scene needs; only the sixth is
  // counted.
  for (int i = 0; i < 5; ++i) round();
  KyTest::MemoryApiCounter counter;
  round();
  EXPECT_EQ(counter.allocations(), 0u);
}

}  // namespace
