// Primitives and a mesh cube on a triangle-mesh floor and a sphere on a mesh slope, through a
// universe step: the narrow phase at contact level, then resting and rolling under gravity.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancSpace.h"
#include "ZandContact.h"
#include "ZancPrimitives.h"
#include "ZancTriangleList.h"
#include "ZancTriangleMeshLineSeg.h"
#include "ZancTriangleMeshPrimitives.h"
#include "ZancTriangleMeshTriangleMesh.h"

namespace {

using Ky::KyPart;
using Vec = KyMath::Vector3T<double>;

// SetUp() starts the frame before each test, and part() needs that because it adds its part to the
// universe. A test then steps the frame and reads pair and contact counts from the bridge, or
// single contact records through chain().
class MeshWorld : public ::testing::Test, protected KyTest::FrameWithUniverse {
 protected:
  void SetUp() override {
    // Sixty steps make one simulated second; the resting test's 120 steps and the rolling test's
    // 30 and 60 stand for 2 s, 0.5 s and 1 s on this basis.
    startFrame(1.0 / 60.0);
  }
  void TearDown() override { Ky::KyFrame::release(); }

  static constexpr double kG = 9.80665;

  static Ky::KyMaterial* frictional(const char* name, double mu) {
    auto* m = new Ky::KyMaterial();
    m->setName(name);
    m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
    return m;
  }

  // Wraps `g` in a collision geometry, hangs it on a new part and adds the part to the universe
  // once it is placed. `geometry`, when not null, receives the collision geometry so that a test
  // can give it a material or look up its contacts.
  KyPart* part(Ky::KyGeometry* g, double mass, const Vec& at, bool fixed = false,
               Ky::KyCollisionGeometry** geometry = nullptr) {
    KyPart* p = new KyPart(mass);
    auto* cg = new Ky::KyCollisionGeometry(g);
    if (geometry) *geometry = cg;
    p->addCollisionGeometry(cg);
    p->setControl(fixed ? KyPart::kStatic : KyPart::kDynamic);
    // Without damping only gravity and contact forces change the motion, as the expected rolling
    // acceleration assumes.
    p->setLinearVelocityDamping(0.0);
    p->setAngularVelocityDamping(0.0);
    p->setPosition(at.x, at.y, at.z);
    universe->addPart(p);
    return p;
  }
  // n x n quads over [-5, 5]^2 in z = 0, turned by `slope` radians about x.
  static Ky::KyTriangleMeshBVTree* floorMesh(double slope = 0.0, int n = 20) {
    auto* m = new Ky::KyTriangleMeshBVTree(2 * n * n);
    const double c = std::cos(slope), s = std::sin(slope);
    auto at = [&](int i, int j, double out[3]) {
      const double x = -5.0 + 10.0 * i / n, y = -5.0 + 10.0 * j / n;
      // Turning (x, y, 0) about x gives (x, c y, s y), so the floor still passes through the
      // origin and rises towards +y.
      out[0] = x, out[1] = c * y, out[2] = s * y;
    };
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        double a[3], b[3], d[3], e[3];
        at(i, j, a), at(i + 1, j, b), at(i + 1, j + 1, d), at(i, j + 1, e);
        // Both triangles run counter-clockwise seen from above, so their normals point up, to the
        // side where the parts are placed. Neighbouring quads compute a shared corner from the
        // same i and j, well within the 1e-9 merge distance.
        m->addMergedTriangleByVertexCopy(a, b, d, 1e-9);
        m->addMergedTriangleByVertexCopy(a, d, e, 1e-9);
      }
    m->build();
    return m;
  }
  static Ky::KyTriangleMeshBVTree* cubeMesh(double h) {
    auto* m = new Ky::KyTriangleMeshBVTree(12);
    double p[8][3];
    // Bit k of i picks the sign on axis k: corner 5 is binary 101, which gives (h, -h, h).
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 3; ++k) p[i][k] = (i >> k) & 1 ? h : -h;
    // Two triangles per face, wound so that the normals point outwards. For {0, 2, 1} the edges
    // (0, 2h, 0) and (2h, 0, 0) have the cross product (0, 0, -4h^2), downwards on the face z =
    // -h.
    const int t[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                          {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& tri : t) m->addMergedTriangleByVertexCopy(p[tri[0]], p[tri[1]], p[tri[2]], 1e-9);
    m->build();
    return m;
  }
  // The contact records of the pair of two geometries; empty when they are no pair.
  static std::vector<Ky::KyDynamicsContact*> chain(Ky::KyCollisionGeometry* a, Ky::KyCollisionGeometry* b) {
    std::vector<Ky::KyDynamicsContact*> out;
    ZancModel* ma = a->getZancModel();
    ZancModel* mb = b->getZancModel();
    ZancModelPair* pair = ma->space ? ma->space->getPairData(ma->spaceId, mb->spaceId) : nullptr;
    if (!pair) return out;
    // The pair's responseData heads a linked list of contact records; a null head leaves the
    // result empty.
    for (auto* r = static_cast<ZandBaseConstraint*>(pair->responseData); r; r = ZandContactFromRecord(r)->nextContact)
      out.push_back(Ky::KyDynamicsContact::fromRecord(r));
    return out;
  }
  unsigned contacts() const { return universe->getBridge()->getContactCount(); }
  unsigned touching() const { return universe->getBridge()->getTouchingPairCount(); }
};

TEST_F(MeshWorld, TheLibraryStartEntersEveryMeshRowAndSegmentRoutine) {
  const int32_t mesh = gZancTriangleMeshTypeId;
  struct Row {
    int32_t other;
    ZancIntersectFn fn;
  };
  const Row rows[] = {{gZancBoxTypeId, ZancTriangleMeshBox},           {gZancSphereTypeId, ZancTriangleMeshSphere},
                      {gZancPlaneTypeId, ZancTriangleMeshPlane},       {gZancCylinderTypeId, ZancTriangleMeshCylinder},
                      {gZancCapsuleTypeId, ZancTriangleMeshCapsule},   {mesh, ZancTriangleMeshTriangleMesh}};
  for (const Row& r : rows) {
    const ZancInteractionElement* e = ZancInteractionTableGetElementPtr(mesh, r.other);
    EXPECT_EQ(e->routines.intersect, r.fn);
    EXPECT_EQ(e->swapped, 0u);
    // The reversed lookup has to reach the same mesh routine, so that a pair works whichever
    // geometry comes first.
    const ZancInteractionElement* m = ZancInteractionTableGetElementPtr(r.other, mesh);
    EXPECT_EQ(m->routines.intersect, r.fn);
  }
  EXPECT_EQ(gZancLineSegFirstHitTable[mesh], ZancTriangleMeshLineSegIntersect);
  EXPECT_EQ(gZancLineSegHitListTable[mesh], ZancTriangleMeshLineSegIntersectList);
  EXPECT_EQ(gZancLineSegFirstHitTable[gZancTriangleListTypeId], ZancTriangleListLineSegIntersect);
}

TEST_F(MeshWorld, TheStepFindsContactsOfBoxesAMeshCubeAndASphereOnMeshFloors) {
  part(floorMesh(), 1.0, Vec(0, 0, 0), true);
  KyPart* box = part(new Ky::KyBox(1, 1, 1), 1.0, Vec(0.1, 0.2, 0.495));
  frame->step();
  EXPECT_EQ(touching(), 1u);
  EXPECT_GE(contacts(), 3u);
  box->setPosition(0.1, 0.2, 0.7);
  // Clears any velocity left from the contact, so that the next step sees the box where it was
  // put, its underside 0.2 above the floor.
  box->setLinearVelocity(Vec(0, 0, 0));
  frame->step();
  EXPECT_EQ(touching(), 0u);

  // On a floor of 5 m quads the pair of 12 and 8 triangles takes the small-mesh path.
  box->setPosition(20, 0, 0.7);
  // The touching count covers the whole universe. With the box moved to x = 20, beyond the first
  // floor's edge at x = 5, and this floor 10 below, the one pair expected next is the cube's.
  part(floorMesh(0.0, 2), 1.0, Vec(0, 0, -10), true)->setPosition(0, 0, -10);
  // The underside spans x -2.6 to -1.6 and y 0.8 to 1.8, all on one side of the quad's diagonal y
  // = x + 5, so it sinks 0.005 into a single floor triangle.
  KyPart* cube = part(cubeMesh(0.5), 1.0, Vec(-2.1, 1.3, -10 + 0.495));
  frame->step();
  EXPECT_EQ(touching(), 1u);
  EXPECT_GE(contacts(), 1u);
  cube->setPosition(-2.1, 1.3, -10 + 0.7);
  cube->setLinearVelocity(Vec(0, 0, 0));
  frame->step();
  EXPECT_EQ(touching(), 0u);
}

TEST_F(MeshWorld, TheStepFindsASphereOnAMeshSlope) {
  const double slope = 10.0 * M_PI / 180.0;
  part(floorMesh(slope), 1.0, Vec(0, 0, 0), true);
  // On the slope's surface above y = 1 (the surface normal is (0, -sin, cos)).
  const double y = std::cos(slope), z = std::sin(slope);
  // The centre is the surface point moved 0.495 along the normal, about (0, 0.899, 0.661), so the
  // sphere of radius 0.5 sinks in by 0.005.
  part(new Ky::KySphere(0.5), 1.0, Vec(0, y - 0.495 * std::sin(slope), z + 0.495 * std::cos(slope)));
  frame->step();
  EXPECT_EQ(touching(), 1u);
  EXPECT_GE(contacts(), 1u);
}

// Dropped 0.5 m on the 0.5 m quads of the floor, with earth gravity: after 2 s the part is still
// and its contacts' normal forces carry its weight.
class MeshResting : public MeshWorld, public ::testing::WithParamInterface<bool> {};

TEST_P(MeshResting, ADroppedUnitCubeRestsOnAMeshFloorCarryingItsWeight) {
  universe->setEarthGravity();
  Ky::KyCollisionGeometry* floor = nullptr;
  Ky::KyCollisionGeometry* g = nullptr;
  part(floorMesh(), 1.0, Vec(0, 0, 0), true, &floor);
  Ky::KyGeometry* shape = GetParam() ? static_cast<Ky::KyGeometry*>(cubeMesh(0.5)) : new Ky::KyBox(1, 1, 1);
  KyPart* p = part(shape, 1.0, Vec(0.1, 0.2, 1.0), false, &g);
  // A solid unit cube of mass 1 has (1 + 1) / 12 = 1/6 about each axis; both shapes get the same
  // values.
  const double inertia[3][3] = {{1 / 6.0, 0, 0}, {0, 1 / 6.0, 0}, {0, 0, 1 / 6.0}};
  p->setMassAndInertia(1.0, inertia);
  // Falling 0.5 m takes sqrt(2 * 0.5 / 9.80665) = 0.32 s, which leaves about 1.7 s to settle.
  for (int i = 0; i < 120; ++i) frame->step();
  EXPECT_LT(p->getLinearVelocity().norm(), 1e-3);
  EXPECT_LT(p->getAngularVelocity().norm(), 1e-3);
  EXPECT_NEAR(p->getPosition().z, 0.5, 0.01);
  double sum = 0.0;
  for (Ky::KyDynamicsContact* c : chain(g, floor)) sum += c->getContactNormalForce();
  EXPECT_NEAR(sum, kG, 1e-3 * kG);
}

INSTANTIATE_TEST_SUITE_P(BoxAndMeshCube, MeshResting, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "MeshCube" : "Box"; });

// A solid sphere rolls down 10 degrees without slipping: a = 5/7 g sin(10) = 1.217 m/s^2.
TEST_F(MeshWorld, ASphereRollsDownAMeshSlope) {
  universe->setEarthGravity();
  const double slope = 10.0 * M_PI / 180.0;
  Ky::KyCollisionGeometry* floor = nullptr;
  Ky::KyCollisionGeometry* g = nullptr;
  part(floorMesh(slope), 1.0, Vec(0, 0, 0), true, &floor);
  // Starts 3 m up the slope. In the 1.5 s simulated the ball rolls about 1/2 * 1.22 * 1.5^2 = 1.4
  // m, so it stays on the mesh.
  const double y = 3 * std::cos(slope), z = 3 * std::sin(slope);
  KyPart* ball =
      part(new Ky::KySphere(0.5), 1.0, Vec(0, y - 0.5 * std::sin(slope), z + 0.5 * std::cos(slope)), false, &g);
  // Rolling needs mu >= 2/7 tan(10) = 0.05 of static friction.
  const double inertia[3][3] = {{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}};  // 2/5 m r^2
  ball->setMassAndInertia(1.0, inertia);
  floor->setMaterial(frictional("slope", 0.5));
  g->setMaterial(frictional("ball", 0.5));
  for (int i = 0; i < 30; ++i) frame->step();
  const Vec v0 = ball->getLinearVelocity();
  for (int i = 0; i < 60; ++i) frame->step();
  const Vec v1 = ball->getLinearVelocity();
  const double a = (v1 - v0).norm() / 1.0;
  // A ball sliding without friction would reach g sin(slope) = 1.70, far outside the 3 % band
  // around 1.22.
  EXPECT_NEAR(a, 5.0 / 7.0 * kG * std::sin(slope), 0.03 * 5.0 / 7.0 * kG * std::sin(slope));
}

}  // namespace
