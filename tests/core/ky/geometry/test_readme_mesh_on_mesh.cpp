// What the README says of moving triangle meshes against other triangle surfaces: two meshes touch
// only where their triangles cross, so a flat mesh (a plate of two triangles) laid on a mesh floor
// or a height field never touches it and falls through, where on a plane or a box it rests.
#include <gtest/gtest.h>

#include <cmath>

#include "shape_grounds.h"

namespace readme_mesh_on_mesh {

using namespace shape_grounds;

TEST(ReadmeMeshOnMesh, AFlatMeshFallsThroughAMeshFloorAndAHeightFieldButRestsOnAPlane) {
  for (Solver v : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
    for (Ground g : {Ground::kMesh, Ground::kField, Ground::kPlane})
      for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
        SCOPED_TRACE(std::string(name(v)) + " on " + name(g) + " 1/" + std::to_string(std::lround(1.0 / h)));
        Ky::KyUniverse* u = start(h, v);
        Ky::KyMaterial* m = material("plate", 0.5);
        addGround(u, g, Slope{0.0, -4.0, 4.0, 4.0}, 0.5, m);
        Ky::KyPart* plate = addMeshPlate(u, 0.5, 1.0, m);
        plate->setPosition(0.13, -0.07, 0.1);
        for (int i = 0; i < std::lround(1.0 / h); ++i) Ky::KyFrame::instance()->step();
        if (g == Ground::kPlane)
          EXPECT_NEAR(plate->getPosition().z, 0.0, 2e-3);
        else
          EXPECT_LT(plate->getPosition().z, -1.0);
        Ky::KyFrame::release();
      }
}

}  // namespace readme_mesh_on_mesh
