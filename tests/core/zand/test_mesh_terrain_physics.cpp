// A triangle-mesh cube as the body of a stepped world (h = 1/60, friction 0.5) on a flat height
// field and on a triangle list, the mesh-against-terrain routines its collision detector: it
// comes to rest on its weight.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../zanc/support/mesh_test_util.h"
#include "Ky/contacts/KyCollisionDetection.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancTriangleMeshTerrain.h"
#include "contact_physics_fixture.h"

namespace {

class MeshTerrainPhysics : public ContactPhysics {
 protected:
  void SetUp() override {
    ContactPhysics::SetUp();
    KyCollisionDetection_INCREF();
    std::vector<KyMath::Vector3T<double>> v;
    std::vector<std::array<int, 3>> t;
    ZancTest::cube(0.5, v, t);
    cube = std::make_unique<ZancTest::TestMesh>(std::move(v), t, 0u);
  }
  void TearDown() override {
    cube.reset();
    if (field) gZancGeometryTypeTable->destroy[field->typeId](field);
    if (grid) CxRGHeightFieldDestroy(grid);
    KyCollisionDetection_DECREF();
    ContactPhysics::TearDown();
  }
  double restingForce() const {
    double sum = 0.0;
    for (int i = 0; i < lastCount; ++i) sum += normalForce(i);
    return sum;
  }
  std::unique_ptr<ZancTest::TestMesh> cube;
  std::vector<double> heights = std::vector<double>(81, 0.0);
  CxRGHeightField_* grid = nullptr;
  ZancGeometry* field = nullptr;
};

TEST_F(MeshTerrainPhysics, MeshCubeRestsOnAHeightField) {
  // 8 x 8 cells of 1 m around the origin at z = 0.
  grid = CxRGHeightFieldCreate(heights.data(), nullptr, 9, 9, 1.0, 1.0, -4.0, -4.0, false);
  field = &ZancHeightFieldQueryInterfaceCreate(
               [g = grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return g; })
               ->header;
  models[1].geometry = field;
  ground = groundTransform;
  routine = ZancTriangleMeshHeightField;
  makeBody(&cube->mesh->header, 1.0, 1.0 / 6.0, 0.3, 0.2, 1.0);  // its bottom 0.5 m above the field
  advance(120);
  EXPECT_GE(lastCount, 3);
  EXPECT_NEAR(restingForce(), 9.81, 9.81e-3);
  EXPECT_NEAR(body->solver.transform[14], 0.5, 1e-2);
}

}  // namespace
