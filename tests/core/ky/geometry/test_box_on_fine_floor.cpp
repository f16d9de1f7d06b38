// A box at rest on floors made of triangles much smaller than its faces: a level set and a
// triangle mesh, each turned about its normal against the box. Triangles that just cross a side
// face of the box must not push it sideways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/tools/KyLevelSetSDF.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "../fixtures/cell_mesh.h"

namespace {

using Vec = KyMath::Vector3T<double>;

enum class FineFloor { kLevelSet, kMesh };

// A level-set slab 4 x 4 x 1 with its top at z = 0 on a 0.1 m lattice.
Ky::KyGeometry* levelSetFloor() {
  Ky::KySmartPtr<Ky::KyBox> slab(new Ky::KyBox(4.0, 4.0, 1.0));
  Ky::KyTransform at = Ky::KyTransform::createIdentity();
  at.setTranslation(Vec(0, 0, -0.5));
  const uint32_t cells[3] = {8, 8, 8};
  return Ky::KyLevelSetSDF::createFromGeometry(slab.get(), at, 0.2f, cells, 0.1, 8, Vec(0, 0, 0));
}

// The plane z = 0 over [-2, 2]^2 in 0.1 m squares, two triangles each, facing +z.
Ky::KyGeometry* meshFloor() {
  const int n = 40;
  const double size = 0.1;
  return KyTest::cellMesh(n, n, [&](int i, int j) { return Vec(-2.0 + i * size, -2.0 + j * size, 0.0); });
}

struct Case {
  FineFloor floor;
  double floorTurn, boxTurn;  // about the floor normal
  double x, y;                // of the box
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << (c.floor == FineFloor::kLevelSet ? "level set" : "mesh") << ", floor turned " << c.floorTurn << ", box turned "
       << c.boxTurn << ", at (" << c.x << ", " << c.y << ")";
}

class BoxOnFineFloor : public ::testing::TestWithParam<Case> {};

TEST_P(BoxOnFineFloor, StaysWhereItWasPutWithUprightContactNormals) {
  const Case c = GetParam();
  auto* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  universe->setEarthGravity();

  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(
      new Ky::KyCollisionGeometry(c.floor == FineFloor::kLevelSet ? levelSetFloor() : meshFloor()));
  ground->setControl(Ky::KyPart::kStatic);
  ground->setOrientationEulerAngles(0.0, 0.0, c.floorTurn, Ky::KyEulerAngles::kEulerOrderDefault);
  universe->addPart(ground);

  auto* box = new Ky::KyPart(1.0);
  box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
  box->resetInertiaAndCOMFromCollisionGeometry();
  box->setPosition(c.x, c.y, 0.25);
  box->setOrientationEulerAngles(0.0, 0.0, c.boxTurn, Ky::KyEulerAngles::kEulerOrderDefault);
  universe->addPart(box);
  const Vec start = box->getPosition();

  // Within 3 degrees of the floor normal.
  const double upright = std::cos(3.0 * 3.14159265358979323846 / 180.0);
  double farthest = 0.0, sideways = 0.0, leastUpright = 1.0;
  int contacts = 0;
  for (int i = 0; i < 180; ++i) {
    frame->step();
    const Vec moved = box->getPosition() - start;
    farthest = std::max(farthest, moved.norm());
    sideways = std::max(sideways, std::hypot(moved.x, moved.y));
    for (auto it = universe->dynamicsContactBegin(); it != universe->dynamicsContactEnd(); ++it) {
      double x, y, z;
      it->getNormal(x, y, z);
      leastUpright = std::min(leastUpright, std::fabs(z));
      ++contacts;
    }
  }
  EXPECT_LT(farthest, 0.01);
  EXPECT_LT(sideways, 1e-3);
  EXPECT_LT(box->getLinearVelocity().norm(), 1e-2);
  EXPECT_GT(contacts, 0);
  EXPECT_GT(leastUpright, upright);
  Ky::KyFrame::release();
}

// A floor turned against the box, the box turned on the floor (the same pose seen from the
// floor), and box faces 1 mm past the lattice lines.
INSTANTIATE_TEST_SUITE_P(LevelSetAndMesh, BoxOnFineFloor,
                         ::testing::Values(Case{FineFloor::kLevelSet, -0.7, 0.0, 0.0543, -0.1373},
                                           Case{FineFloor::kLevelSet, 0.0, 0.7, 0.13, -0.07},
                                           Case{FineFloor::kLevelSet, 0.0, 0.0, 0.151, -0.049},
                                           Case{FineFloor::kMesh, -0.7, 0.0, 0.0543, -0.1373},
                                           Case{FineFloor::kMesh, 0.0, 0.7, 0.13, -0.07},
                                           Case{FineFloor::kMesh, 0.0, 0.0, 0.151, -0.049}));

}  // namespace
