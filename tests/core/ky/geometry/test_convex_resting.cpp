// Convex parts in a universe step: the step's narrow phase finds the contacts of a convex cube on a
// plane, on a convex slab, on a flat terrain grid and on a mesh floor, and of a three-cube stack;
// under gravity the rigid-body response brings a dropped cube to rest and keeps the stack standing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "CxRGHeightField.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancModel.h"
#include "ZancSpace.h"
#include "ZandContact.h"
#include "ZancTriangleMesh.h"

namespace {

using Ky::KyPart;
using Vec = KyMath::Vector3T<double>;

// A shape over a collision record made by the test: a terrain grid's query or a triangle mesh.
class RawShape : public Ky::KyGeometry {
 public:
  explicit RawShape(ZancGeometry* record) { setZancGeometry(record); }
  Ky::KyGeometry* clone() const override { return nullptr; }
};

// The floors a cube rests on; kList is a binned terrain mesh, whose record is a triangle list.
enum class Floor { kPlane, kSlab, kField, kMesh, kList };

class ConvexResting : public ::testing::TestWithParam<Floor>, protected KyTest::FrameWithUniverse {
 protected:
  std::vector<double> heights = std::vector<double>(11 * 11, 0.0);
  CxRGHeightField_* grid = nullptr;
  std::vector<Vec> meshVertices{{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
  std::vector<Ky::KyTriangleMeshData::HalfEdge> meshCorners;
  std::vector<double> meshNormals = std::vector<double>(6, 0.0);
  std::vector<Ky::KyCollisionGeometry*> geometries;  // in the order the parts were made

  // Scaled-box friction 0.5, no restitution.
  static Ky::KyMaterial* frictionHalf() {
    auto* m = new Ky::KyMaterial();
    m->setName("convexResting");
    m->setRestitution(0.0);
    m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
    return m;
  }
  // The summed normal force of the contacts of two geometries' pair.
  double normalForce(Ky::KyCollisionGeometry* a, Ky::KyCollisionGeometry* b) const {
    ZancModel* ma = a->getZancModel();
    ZancModel* mb = b->getZancModel();
    ZancModelPair* pair = ma->space ? ma->space->getPairData(ma->spaceId, mb->spaceId) : nullptr;
    double sum = 0.0;
    if (!pair) return sum;
    for (auto* r = static_cast<ZandBaseConstraint*>(pair->responseData); r; r = ZandContactFromRecord(r)->nextContact)
      sum += Ky::KyDynamicsContact::fromRecord(r)->getContactNormalForce();
    return sum;
  }

  void SetUp() override {
    startFrame(1.0 / 60.0);
  }
  void TearDown() override {
    Ky::KyFrame::release();
    if (grid) CxRGHeightFieldDestroy(grid);
  }

  static Ky::KyConvexMesh* cube(double h, double fatness) {
    double p[8][3];
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 3; ++k) p[i][k] = (i >> k) & 1 ? h : -h;
    return new Ky::KyConvexMesh(p, 8, fatness);
  }
  KyPart* part(Ky::KyGeometry* g, double mass, const Vec& at, bool fixed = false) {
    KyPart* p = new KyPart(mass);
    auto* geometry = new Ky::KyCollisionGeometry(g);
    geometry->setMaterial(frictionHalf());
    geometries.push_back(geometry);
    p->addCollisionGeometry(geometry);
    p->setLinearVelocityDamping(0.0);
    p->setAngularVelocityDamping(0.0);
    p->setControl(fixed ? KyPart::kStatic : KyPart::kDynamic);
    if (!fixed) p->resetInertiaAndCOMFromCollisionGeometry();  // the hull's, not the unit default
    p->setPosition(at.x, at.y, at.z);
    universe->addPart(p);
    return p;
  }
  // The floor with its top at z = 0.
  KyPart* floor(Floor kind) {
    switch (kind) {
      case Floor::kPlane:
        return part(new Ky::KyPlane(), 1.0, Vec(0, 0, 0), true);
      case Floor::kSlab: {
        const double p[8][3] = {{-5, -5, -1}, {5, -5, -1}, {5, 5, -1}, {-5, 5, -1},
                                {-5, -5, 0},  {5, -5, 0},  {5, 5, 0},  {-5, 5, 0}};
        return part(new Ky::KyConvexMesh(p, 8, 0.0), 1.0, Vec(0, 0, 0), true);
      }
      case Floor::kField: {
        grid = CxRGHeightFieldCreate(heights.data(), nullptr, 11, 11, 1.0, 1.0, -5.0, -5.0, false);
        CxRGHeightField_* g = grid;
        ZancHeightFieldQueryInterface* q = ZancHeightFieldQueryInterfaceCreate(
            [g](const Vec&, const Vec&) { return g; });
        for (int k = 0; k < 3; ++k) {
          q->minimum[k] = k < 2 ? -5.0 : -1.0;
          q->maximum[k] = k < 2 ? 5.0 : 0.0;
        }
        return part(new RawShape(&q->header), 1.0, Vec(0, 0, 0), true);
      }
      case Floor::kMesh: {
        const int t[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& tri : t)
          for (int k = 0; k < 3; ++k) meshCorners.push_back({&meshVertices[tri[k]], -1, -2.0f, 0.0f});
        ZancTriangleMesh* mesh = ZancTriangleMeshCreate(2, 0);
        mesh->triangleCount = 2;
        mesh->corners = meshCorners.data();
        mesh->normals = meshNormals.data();
        ZancTriangleMeshUpdateTriangleNormals(mesh);
        ZancTriangleMeshBuild(mesh);
        return part(new RawShape(&mesh->header), 1.0, Vec(0, 0, 0), true);
      }
      case Floor::kList: {
        auto* terrain = new Ky::KyTriangleMeshUVGrid();
        for (int j = -5; j < 5; ++j)
          for (int i = -5; i < 5; ++i) {
            terrain->getMeshData()->addTriangle(Vec(i, j, 0), Vec(i + 1, j, 0), Vec(i + 1, j + 1, 0), 0.0);
            terrain->getMeshData()->addTriangle(Vec(i, j, 0), Vec(i + 1, j + 1, 0), Vec(i, j + 1, 0), 0.0);
          }
        terrain->createTerrain();
        return part(terrain, 1.0, Vec(0, 0, 0), true);
      }
    }
    return nullptr;
  }
};

TEST_P(ConvexResting, TheStepFindsTheCubesContactsOnTheFloor) {
  floor(GetParam());
  // The plane meets the hull itself, the soups and the slab its margin too.
  const double z = GetParam() == Floor::kPlane ? 0.49 : 0.505;
  KyPart* c = part(cube(0.5, 0.01), 1.0, Vec(0.2, 0.1, z));
  frame->step();
  Ky::KyBridge* bridge = universe->getBridge();
  EXPECT_EQ(bridge->getTouchingPairCount(), 1u);
  EXPECT_GE(bridge->getContactCount(), 3u);
  // Lifted clear of the floor's margin: nothing.
  c->setPosition(0.2, 0.1, 0.6);
  c->setLinearVelocity(Vec(0, 0, 0));
  frame->step();
  EXPECT_EQ(bridge->getTouchingPairCount(), 0u);
  EXPECT_EQ(bridge->getContactCount(), 0u);
}

// Dropped 0.5 m, after 2 s: still, carrying its weight, sunk less than 2 cm.
TEST_P(ConvexResting, ADroppedCubeComesToRest) {
  universe->setEarthGravity();
  floor(GetParam());
  KyPart* c = part(cube(0.5, 0.01), 1.0, Vec(0, 0, 1.0));
  EXPECT_NEAR(c->getMassProperties().getInertiaTensorLocal()[0][0], 1.0 / 6.0, 1e-2);
  for (int i = 0; i < 120; ++i) frame->step();
  EXPECT_LT(c->getLinearVelocity().norm(), 1e-3);
  EXPECT_LT(c->getAngularVelocity().norm(), 1e-3);
  // Every floor meets the hull's margin.
  const double surface = 0.51;
  EXPECT_LT(surface - c->getPosition().z, 0.02);
  EXPECT_GT(surface - c->getPosition().z, -1e-3);
  EXPECT_NEAR(normalForce(geometries[1], geometries[0]), 9.80665, 1e-3 * 9.80665);
}

std::string floorName(const ::testing::TestParamInfo<Floor>& info) {
  static const char* const kNames[] = {"Plane", "Slab", "Field", "Mesh", "List"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Floors, ConvexResting,
                         ::testing::Values(Floor::kPlane, Floor::kSlab, Floor::kField, Floor::kMesh, Floor::kList),
                         floorName);

class ConvexStack : public ConvexResting {};

TEST_F(ConvexStack, ThreeCubesTouchTheirNeighbours) {
  floor(Floor::kPlane);
  std::vector<KyPart*> cubes;
  for (int i = 0; i < 3; ++i) cubes.push_back(part(cube(0.5, 0.01), 1.0, Vec(0, 0, 0.49 + 1.005 * i)));
  frame->step();
  EXPECT_EQ(universe->getBridge()->getTouchingPairCount(), 3u);
}

TEST_F(ConvexStack, ThreeCubesStandFiveSeconds) {
  universe->setEarthGravity();
  floor(Floor::kPlane);
  std::vector<KyPart*> cubes;
  // Each a few millimetres above its resting height.
  for (int i = 0; i < 3; ++i) cubes.push_back(part(cube(0.5, 0.01), 1.0, Vec(0, 0, 0.515 + 1.025 * i)));
  for (int i = 0; i < 300; ++i) frame->step();
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(cubes[i]->getPosition().x, 0.0, 1e-3);
    EXPECT_NEAR(cubes[i]->getPosition().y, 0.0, 1e-3);
    // The plane holds the margin off, each cube-on-cube contact the two margins: 1.02 between centres.
    EXPECT_LT(0.51 + 1.02 * i - cubes[i]->getPosition().z, 0.02);
    EXPECT_GT(0.51 + 1.02 * i - cubes[i]->getPosition().z, -1e-3);
    EXPECT_LT(cubes[i]->getLinearVelocity().norm(), 1e-3);
  }
  // Each contact layer carries the cubes above it.
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(normalForce(geometries[static_cast<size_t>(i) + 1], geometries[static_cast<size_t>(i)]),
                9.80665 * (3 - i), 1e-3 * 9.80665 * (3 - i));
}

}  // namespace
