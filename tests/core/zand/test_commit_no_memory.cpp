// Once the partition's rows are reserved, building and committing rows touches no memory: no
// call through the memory table and no heap allocation.
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "test_joint_harness.h"

namespace {

using namespace JointTest;

TEST(CommitMemory, BuildersAndCommitMakeNoMemoryCalls) {
  Scene scene;
  std::vector<ZandBody*> bodies;
  for (int i = 0; i < 4; ++i) {
    const double p[3] = {double(i), 0.5, 0.0};
    bodies.push_back(scene.addBody(1.0, 0.4, nullptr, p));
  }
  const ZandConstraintCreator creators[] = {ZandBallAndSocketCreate, ZandHingeCreate,       ZandPrismaticCreate,
                                            ZandUniversalCreate,     ZandHomokineticCreate, ZandCylindricalCreate};
  std::vector<ZandBaseConstraint*> records;
  for (ZandConstraintCreator create : creators) {
    ZandBaseConstraint* r = scene.addJoint(create, bodies[0], bodies[1]);
    for (Ky::KyConstraintFriction& f : r->core.friction) {
      f.setEnabled(true);
      f.setMaxForce(1.0);
    }
    // Coordinates are locked and friction is switched on so that the builders go through their
    // optional rows as well as the basic ones.
    ZandcCoordinate* c = ZandConstraintGetCoordinates(r);
    for (int32_t i = 0; i < r->coordinateCount; ++i) c[i].control = kZandcControlLocked;
    scene.link(r);
    records.push_back(r);
  }
  for (int i = 0; i < 4; ++i) {
    ZandBaseConstraint* contact = scene.addContact(bodies[static_cast<size_t>(i)], nullptr);
    Ky::KyContactMaterial* m = ZandContactGetMaterial(contact);
    // Axis 4 gets the scaled box and axes 0 to 3 the plain one, so both friction models are
    // exercised in every contact.
    for (int a = 0; a < 5; ++a)
      m->setFrictionModel(static_cast<Ky::KyMaterialBase::FrictionAxis>(a),
                          a == 4 ? Ky::KyMaterialBase::kFrictionModelScaledBox : Ky::KyMaterialBase::kFrictionModelBox);
    // Contacts 0 and 2 integrate slip and 1 and 3 do not, which covers both branches.
    m->setIntegratedSlipDisplacement(i % 2 == 0);
    // The flag marks a contact carried over from an earlier step, and together with warm starting
    // below it lets the counted builds include that case.
    ZandContactFromRecord(contact)->contactFlags |= kZandContactMatched;
    scene.link(contact);
    records.push_back(contact);
  }
  Rows rows(bodies, 128, 16);
  scene.steps = 1;
  scene.world->defaultSolverParameters.lcp.warmStarting = 1;
  ZandStepConstants* k = scene.constants(kH);
  auto build = [&] {
    rows.clear();
    int32_t total = 0;
    for (ZandBaseConstraint* r : records) total += r->rowBuilder(rows.c, &r->core, k);
    return total;
  };
  // This uncounted pass absorbs any allocation on first use and sets the row count that later
  // passes must match.
  const int32_t first = build();
  ASSERT_GT(first, 60);
  KyTest::MemoryApiCounter counter;
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  // Nothing moves between passes, so each must commit the same number of rows; a different total
  // would mean that a build changes state the next one depends on.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(build(), first);
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(counter.destroys(), 0u);
}

}  // namespace
