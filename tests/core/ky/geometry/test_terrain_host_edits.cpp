// Grounds a host changes after placing them, with the default settings, through the public header:
// a height field rebuilt larger, raised or moved, a tiled field given a new tile or a raised one, a
// binned mesh and a mesh tree raised by deformation, a static box moved by its relative transform,
// on a static part, in a composite there or alone in the universe, a static box and cylinder
// resized, a hull rebuilt larger. A ball dropped on the new ground rests on it under each solver, at
// both steps and 0.1 to 10 kg. Also the corner normals of a height field rebuilt on a larger grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"
#include "../fixtures/host_solvers.h"

namespace {

using Ky::KyCollisionGeometry;
using Ky::KyPart;
using V3 = KyMath::Vector3T<double>;

KyPart* onStaticPart(Ky::KyUniverse* u, Ky::KyGeometry* shape) {
  auto* part = new KyPart(1.0);
  part->setControl(KyPart::kStatic);
  part->addCollisionGeometry(new KyCollisionGeometry(shape));
  u->addPart(part);
  return part;
}

// Each edit builds its ground, lets the universe take a few steps on it, then changes it; the
// ball is dropped where only the changed ground reaches, whose top is at `top`.
struct Edit {
  const char* name;
  V3 (*apply)(Ky::KyUniverse* u);  // returns (x, y, top)
};

void settle(int steps) {
  for (int i = 0; i < steps; ++i) Ky::KyFrame::instance()->step();
}

// The hull of the box from lo to hi.
Ky::KyConvexMesh* rebuildBoxHull(Ky::KyConvexMesh* hull, const V3& lo, const V3& hi) {
  double corners[8][3];
  for (int i = 0; i < 8; ++i) {
    corners[i][0] = i & 1 ? hi.x : lo.x;
    corners[i][1] = i & 2 ? hi.y : lo.y;
    corners[i][2] = i & 4 ? hi.z : lo.z;
  }
  hull->initFromVertices(corners, 8, 0.0);
  return hull;
}

const Edit kEdits[] = {
    {"height field rebuilt larger",
     [](Ky::KyUniverse* u) {
       auto* field = new Ky::KyHeightField(4, 4, 1.0, 1.0, 0.0);
       onStaticPart(u, field);
       settle(3);
       field->build(40, 40, 1.0, 1.0, 0.0);
       field->update();
       return V3(12.3, -11.6, 0.0);
     }},
    {"height field raised",
     [](Ky::KyUniverse* u) {
       auto* field = new Ky::KyHeightField(8, 8, 1.0, 1.0, 0.0);
       onStaticPart(u, field);
       settle(3);
       for (double& h : field->getHeights()) h = 2.0;
       field->update();
       return V3(0.3, -0.4, 2.0);
     }},
    {"tiled field given a tile",
     [](Ky::KyUniverse* u) {
       auto* field = new Ky::KyTiledHeightField(KyMath::Vector2T<uint64_t>(8, 8), KyMath::Vector2T<double>(0.5, 0.5));
       Ky::KyTiledHeightField::Tile* tile = nullptr;
       field->createTile(Ky::KyTiledHeightField::Coords(0, 0), 0.0, tile);
       field->updateBoundingBox();
       onStaticPart(u, field);
       settle(3);
       field->createTile(Ky::KyTiledHeightField::Coords(3, 0), 0.0, tile);
       field->updateBoundingBox();
       return V3(13.3, 1.6, 0.0);
     }},
    {"tiled field raised",
     [](Ky::KyUniverse* u) {
       auto* field = new Ky::KyTiledHeightField(KyMath::Vector2T<uint64_t>(8, 8), KyMath::Vector2T<double>(0.5, 0.5));
       Ky::KyTiledHeightField::Tile* tile = nullptr;
       for (int64_t tx : {0, 1}) field->createTile(Ky::KyTiledHeightField::Coords(tx, 0), 0.0, tile);
       field->updateBoundingBox();
       onStaticPart(u, field);
       settle(3);
       Ky::KyTiledHeightField::VertexAccessor vertices = field->obtainVertexAccessor();
       for (int64_t j = 0; j < 8; ++j)
         for (int64_t i = 0; i < 16; ++i) vertices.setVertexHeight(Ky::KyTiledHeightField::Coords(i, j), 1.5);
       field->updateBoundingBox();
       return V3(3.7, 1.6, 1.5);
     }},
    {"binned mesh raised",
     [](Ky::KyUniverse* u) {
       auto* grid = new Ky::KyTriangleMeshUVGrid();
       const auto p = [](int i, int j) { return V3(-5.0 + i, -5.0 + j, 0.0); };
       for (int j = 0; j < 10; ++j)
         for (int i = 0; i < 10; ++i) {
           grid->getMeshData()->addTriangle(p(i, j), p(i + 1, j), p(i + 1, j + 1), 0.0);
           grid->getMeshData()->addTriangle(p(i, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
         }
       grid->createTerrain();
       onStaticPart(u, grid);
       settle(3);
       for (int t = 0; t < grid->getMeshData()->getTriangleCount(); ++t)
         grid->setTriangleHeightAndNormal(t, 1.5, 1.5, 1.5, nullptr);
       grid->deform();
       return V3(0.3, 0.2, 1.5);
     }},
    {"box on a static part moved by its relative transform",
     [](Ky::KyUniverse* u) {
       KyPart* part = onStaticPart(u, new Ky::KyBox(2.0, 2.0, 1.0));
       settle(3);
       Ky::KyTransform t = Ky::KyTransform::createIdentity();
       t.setTranslation(V3(20.0, 0.0, -0.5));
       (*part->getCollisionGeometries().begin())->setTransformRelative(t);
       return V3(20.3, 0.2, 0.0);
     }},
    {"box in a composite on a static part moved",
     [](Ky::KyUniverse* u) {
       auto* composite = new Ky::KyCompositeCollisionGeometry();
       auto* box = new KyCollisionGeometry(new Ky::KyBox(2.0, 2.0, 1.0));
       composite->addCollisionGeometry(box);
       auto* part = new KyPart(1.0);
       part->setControl(KyPart::kStatic);
       part->addCollisionGeometry(composite);
       u->addPart(part);
       settle(3);
       Ky::KyTransform t = Ky::KyTransform::createIdentity();
       t.setTranslation(V3(0.0, -20.0, -0.5));
       box->setTransformRelative(t);
       return V3(0.3, -20.2, 0.0);
     }},
    {"height field moved by its origin",
     [](Ky::KyUniverse* u) {
       auto* field = new Ky::KyHeightField(8, 8, 1.0, 1.0, 0.0);
       onStaticPart(u, field);
       settle(3);
       field->setOrigin(16.0, -4.0);
       return V3(20.3, 0.2, 0.0);
     }},
    {"mesh tree raised by deformation",
     [](Ky::KyUniverse* u) {
       // A 10 m square of 1 m cells on vertices the mesh takes over.
       const int n = 11;
       auto* points = static_cast<double*>(std::malloc(sizeof(double) * 3 * n * n));
       for (int j = 0; j < n; ++j)
         for (int i = 0; i < n; ++i) {
           double* p = points + 3 * (j * n + i);
           p[0] = -5.0 + i;
           p[1] = -5.0 + j;
           p[2] = 0.0;
         }
       auto* mesh = new Ky::KyTriangleMeshBVTree(200, Ky::KyTriangleMeshBVTree::kOptionDeformable);
       mesh->setVertexArray(points, n * n);
       mesh->takeVertexOwnership();
       const auto at = [&](int i, int j) { return points + 3 * (j * n + i); };
       for (int j = 0; j + 1 < n; ++j)
         for (int i = 0; i + 1 < n; ++i) {
           mesh->addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
           mesh->addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
         }
       mesh->build();
       onStaticPart(u, mesh);
       settle(3);
       for (int k = 0; k < n * n; ++k) points[3 * k + 2] = 1.5;
       mesh->deform();
       return V3(0.3, 0.2, 1.5);
     }},
    {"static box enlarged",
     [](Ky::KyUniverse* u) {
       auto* box = new Ky::KyBox(2.0, 2.0, 1.0);
       onStaticPart(u, box);
       settle(3);
       box->setDimensions(40.0, 40.0, 1.0);
       return V3(15.3, -12.2, 0.5);
     }},
    {"static box made taller",
     [](Ky::KyUniverse* u) {
       auto* box = new Ky::KyBox(2.0, 2.0, 1.0);
       onStaticPart(u, box);
       settle(3);
       box->setDimensions(KyMath::Vector3T<double>(2.0, 2.0, 3.0));
       return V3(0.3, 0.2, 1.5);
     }},
    {"static cylinder made taller",
     [](Ky::KyUniverse* u) {
       auto* cylinder = new Ky::KyCylinder(1.0, 1.0);
       onStaticPart(u, cylinder);
       settle(3);
       cylinder->setHeight(3.0);
       return V3(0.3, 0.2, 1.5);
     }},
    {"hull rebuilt larger",
     [](Ky::KyUniverse* u) {
       auto* hull = rebuildBoxHull(new Ky::KyConvexMesh(), V3(-1.0, -1.0, -1.0), V3(1.0, 1.0, 0.0));
       onStaticPart(u, hull);
       settle(3);
       rebuildBoxHull(hull, V3(-10.0, -10.0, -1.0), V3(10.0, 10.0, 0.5));
       return V3(6.3, 0.2, 0.5);
     }},
    {"static box alone in the universe moved",
     [](Ky::KyUniverse* u) {
       auto* box = new KyCollisionGeometry(new Ky::KyBox(2.0, 2.0, 1.0));
       box->setStatic(true);
       u->addCollisionGeometry(box);
       settle(3);
       Ky::KyTransform t = Ky::KyTransform::createIdentity();
       t.setTranslation(V3(-20.0, 5.0, -0.5));
       box->setTransformAbsolute(t);
       return V3(-20.3, 5.2, 0.0);
     }},
};

class TerrainEdits : public KyTest::LogTest {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_F(TerrainEdits, ABallDroppedOnChangedGroundRestsOnIt) {
  struct Ball {
    double radius, mass;
  };
  const Ball balls[] = {{0.1, 10.0}, {0.25, 1.0}, {0.6, 0.1}};
  for (const Edit& edit : kEdits)
    for (KyTest::HostSolver solver : KyTest::kHostSolvers)
      for (double h : KyTest::kHostSteps)
        for (const Ball& b : balls) {
          SCOPED_TRACE(testing::Message() << edit.name << ", " << KyTest::name(solver) << ", h " << h << ", r "
                                          << b.radius << ", " << b.mass << " kg");
          Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, b.mass, 9.81);
          const V3 at = edit.apply(u);
          auto* ball = new KyPart(b.mass);
          ball->addCollisionGeometry(new KyCollisionGeometry(new Ky::KySphere(b.radius)));
          ball->resetInertiaAndCOMFromCollisionGeometry();
          ball->setPosition(at.x, at.y, at.z + b.radius + 0.3);
          u->addPart(ball);
          settle(static_cast<int>(std::lround(1.5 / h)));
          EXPECT_GT(ball->getContactCount(), 0u);
          EXPECT_NEAR(ball->getPosition().z, at.z + b.radius, 5e-3);
          EXPECT_LT(ball->getLinearVelocity().norm(), 1e-2);
          Ky::KyFrame::release();
        }
}

// Corner normals computed on a small field, which is then rebuilt as a larger slope: computed
// again they cover the whole new grid and give the slope's normal; before that, the triangles
// the old array does not reach have none.
TEST_F(TerrainEdits, CornerNormalsFollowAFieldRebuiltLarger) {
  Ky::KySmartPtr<Ky::KyHeightField> field = new Ky::KyHeightField(2, 2, 1.0, 1.0, 0.0);
  field->computeVerticesNormal();
  const int n = 60;
  Ky::KyArray<double> heights;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) heights.push_back(0.5 * i);  // rises 0.5 per metre along x
  field->build(n, n, 1.0, 1.0, 0.0, 0.0, heights);
  double a[3], b[3], c[3];
  EXPECT_TRUE(field->getVerticesNormal(7, a, b, c));  // still within the old array
  EXPECT_FALSE(field->getVerticesNormal(2 * n * n - 1, a, b, c));

  field->computeVerticesNormal();
  const double k = 1.0 / std::sqrt(1.25);
  for (int t : {0, n, 2 * n * n / 2 + 31, 2 * n * n - 1}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(field->getVerticesNormal(t, a, b, c));
    double p0[3], p1[3], p2[3];
    field->getVerticesPosition(t, p0, p1, p2);
    const double q[3] = {(p0[0] + p1[0] + p2[0]) / 3, (p0[1] + p1[1] + p2[1]) / 3, (p0[2] + p1[2] + p2[2]) / 3};
    double normal[3];
    ASSERT_TRUE(field->getSurfaceNormal(t, q, normal));
    EXPECT_NEAR(normal[0], -0.5 * k, 1e-9);
    EXPECT_NEAR(normal[1], 0.0, 1e-9);
    EXPECT_NEAR(normal[2], k, 1e-9);
  }

  // Copied normals of the larger grid replace the array of the smaller one.
  Ky::KySmartPtr<Ky::KyHeightField> copy = new Ky::KyHeightField(2, 2, 1.0, 1.0, 0.0);
  copy->computeVerticesNormal();
  copy->build(n, n, 1.0, 1.0, 0.0, 0.0, heights);
  std::vector<double> given(6 * 3 * static_cast<size_t>(n) * n);
  for (size_t v = 0; v < given.size() / 3; ++v) {
    given[3 * v] = -0.5 * k;
    given[3 * v + 2] = k;
  }
  copy->setVerticesNormal(reinterpret_cast<double(*)[3]>(given.data()), true);
  ASSERT_TRUE(copy->getVerticesNormal(2 * n * n - 1, a, b, c));
  EXPECT_EQ(c[0], -0.5 * k);
  EXPECT_EQ(c[2], k);
}

}  // namespace
