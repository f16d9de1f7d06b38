// Shapes a host changes while geometries use them, with the default settings, through the public
// header: a ball asleep on a ground raised under it rises with it; a hull rebuilt under its part
// gives the part its new height and inertia, keeps the pairs the host switched off, and keeps its
// hull when the new one cannot be built; triangles given a material mid-run take its friction.
// Under each solver, at both steps, 0.1 to 10 kg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"
#include "../fixtures/host_solvers.h"

namespace shapes_changed_in_use {

using Ky::KyCollisionGeometry;
using Ky::KyPart;
using V3 = KyMath::Vector3T<double>;

constexpr double kG = 9.81;

void stepFor(double seconds) {
  const double h = Ky::KyFrame::instance()->getTimeStep();
  for (long i = std::lround(seconds / h); i > 0; --i) Ky::KyFrame::instance()->step();
}

KyPart* staticPartOf(Ky::KyUniverse* u, Ky::KyGeometry* shape, Ky::KyMaterial* material = nullptr) {
  auto* part = new KyPart(1.0);
  part->setControl(KyPart::kStatic);
  part->addCollisionGeometry(new KyCollisionGeometry(shape, material));
  u->addPart(part);
  return part;
}

KyPart* ballAt(Ky::KyUniverse* u, double radius, double mass, const V3& at) {
  auto* ball = new KyPart(mass);
  ball->addCollisionGeometry(new KyCollisionGeometry(new Ky::KySphere(radius)));
  ball->resetInertiaAndCOMFromCollisionGeometry();
  ball->setPosition(at.x, at.y, at.z);
  u->addPart(ball);
  return ball;
}

// Rebuilds the hull as the box from lo to hi; the result of initFromVertices.
bool boxHull(Ky::KyConvexMesh* hull, const V3& lo, const V3& hi) {
  double corners[8][3];
  for (int i = 0; i < 8; ++i) {
    corners[i][0] = i & 1 ? hi.x : lo.x;
    corners[i][1] = i & 2 ? hi.y : lo.y;
    corners[i][2] = i & 4 ? hi.z : lo.z;
  }
  return hull->initFromVertices(corners, 8, 0.0);
}

// A flat mesh tree over [x0, x1] x [-w, w] at z = 0, of 1 m cells, on vertices it owns.
struct FlatMesh {
  Ky::KyTriangleMeshBVTree* mesh;
  double* points;
  int count;
};
FlatMesh flatMeshTree(int nx, int ny, double x0, double y0) {
  const int vx = nx + 1, vy = ny + 1;
  auto* points = static_cast<double*>(std::malloc(sizeof(double) * 3 * vx * vy));
  for (int j = 0; j < vy; ++j)
    for (int i = 0; i < vx; ++i) {
      double* p = points + 3 * (j * vx + i);
      p[0] = x0 + i;
      p[1] = y0 + j;
      p[2] = 0.0;
    }
  auto* mesh = new Ky::KyTriangleMeshBVTree(2 * nx * ny, Ky::KyTriangleMeshBVTree::kOptionDeformable);
  mesh->setVertexArray(points, vx * vy);
  mesh->takeVertexOwnership();
  const auto at = [&](int i, int j) { return points + 3 * (j * vx + i); };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      mesh->addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
      mesh->addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  mesh->build();
  return {mesh, points, vx * vy};
}

class ShapesChangedInUse : public KyTest::LogTest {
 protected:
  void TearDown() override { Ky::KyFrame::release(); }
};

// A ball comes to rest and falls asleep on a ground, which is then raised 5 cm under it: the ball
// wakes and rests on the new top. Asleep it keeps its contacts without asking the ground again.
TEST_F(ShapesChangedInUse, ABallAsleepOnAGroundRaisedUnderItRisesWithIt) {
  struct Raise {
    const char* name;
    // Builds the ground (top at z = 0) and returns what raises it to z = 0.05.
    std::function<void()> (*build)(Ky::KyUniverse* u);
  };
  const Raise raises[] = {
      {"box made taller",
       [](Ky::KyUniverse* u) -> std::function<void()> {
         auto* box = new Ky::KyBox(4.0, 4.0, 1.0);
         staticPartOf(u, box)->setPosition(0.0, 0.0, -0.5);
         return [box] { box->setDimensions(4.0, 4.0, 1.1); };
       }},
      {"hull rebuilt taller",
       [](Ky::KyUniverse* u) -> std::function<void()> {
         auto* hull = new Ky::KyConvexMesh();
         boxHull(hull, V3(-2.0, -2.0, -1.0), V3(2.0, 2.0, 0.0));
         staticPartOf(u, hull);
         return [hull] { boxHull(hull, V3(-2.0, -2.0, -1.0), V3(2.0, 2.0, 0.05)); };
       }},
      {"mesh tree deformed",
       [](Ky::KyUniverse* u) -> std::function<void()> {
         const FlatMesh flat = flatMeshTree(4, 4, -2.0, -2.0);
         staticPartOf(u, flat.mesh);
         return [flat] {
           for (int k = 0; k < flat.count; ++k) flat.points[3 * k + 2] = 0.05;
           flat.mesh->deform();
         };
       }},
      {"height field raised",
       [](Ky::KyUniverse* u) -> std::function<void()> {
         auto* field = new Ky::KyHeightField(4, 4, 1.0, 1.0, 0.0);
         staticPartOf(u, field);
         return [field] {
           for (double& h : field->getHeights()) h = 0.05;
           field->update();
         };
       }},
  };
  struct Ball {
    double radius, mass;
  };
  const Ball balls[] = {{0.1, 10.0}, {0.25, 1.0}, {0.6, 0.1}};
  for (const Raise& raise : raises)
    for (KyTest::HostSolver solver : KyTest::kHostSolvers)
      for (double h : KyTest::kHostSteps)
        for (const Ball& b : balls) {
          SCOPED_TRACE(testing::Message() << raise.name << ", " << KyTest::name(solver) << ", h " << h << ", r "
                                          << b.radius << ", " << b.mass << " kg");
          Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, b.mass, kG);
          const std::function<void()> raiseIt = raise.build(u);
          KyPart* ball = ballAt(u, b.radius, b.mass, V3(0.3, 0.2, b.radius + 0.01));
          for (int i = 0; i < 60 && ball->isDynamicsAwake(); ++i) stepFor(0.25);
          ASSERT_FALSE(ball->isDynamicsAwake());
          EXPECT_NEAR(ball->getPosition().z, b.radius, 5e-3);
          raiseIt();
          stepFor(2.0);
          EXPECT_GT(ball->getContactCount(), 0u);
          EXPECT_NEAR(ball->getPosition().z, 0.05 + b.radius, 5e-3);
          EXPECT_LT(ball->getLinearVelocity().norm(), 1e-2);
          Ky::KyFrame::release();
        }
}

// A box-shaped hull part resting on the ground is rebuilt flatter and wider under it: it settles at
// its new half height and takes the inertia of the new box, m (b^2 + c^2) / 12 about each axis.
TEST_F(ShapesChangedInUse, AHullRebuiltUnderItsPartGivesItsNewHeightAndInertia) {
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", h " << h << ", " << mass << " kg");
        Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, mass, kG);
        KyTest::addGround(u);
        auto* hull = new Ky::KyConvexMesh();
        boxHull(hull, V3(-0.5, -0.5, -0.5), V3(0.5, 0.5, 0.5));
        auto* part = new KyPart(mass);
        part->addCollisionGeometry(new KyCollisionGeometry(hull));
        part->resetInertiaAndCOMFromCollisionGeometry();
        part->setPosition(0.0, 0.0, 0.5);
        u->addPart(part);
        stepFor(0.5);
        EXPECT_NEAR(part->getPosition().z, 0.5, 5e-3);

        ASSERT_TRUE(boxHull(hull, V3(-1.0, -0.75, -0.2), V3(1.0, 0.75, 0.2)));
        const auto& inertia = part->getMassProperties().getInertiaTensorLocal();
        EXPECT_NEAR(inertia[0][0], mass * (1.5 * 1.5 + 0.4 * 0.4) / 12.0, 1e-9 * mass);
        EXPECT_NEAR(inertia[1][1], mass * (2.0 * 2.0 + 0.4 * 0.4) / 12.0, 1e-9 * mass);
        EXPECT_NEAR(inertia[2][2], mass * (2.0 * 2.0 + 1.5 * 1.5) / 12.0, 1e-9 * mass);
        stepFor(1.5);
        EXPECT_GT(part->getContactCount(), 0u);
        EXPECT_NEAR(part->getPosition().z, 0.2, 5e-3);
        EXPECT_LT(part->getLinearVelocity().norm(), 1e-2);
        EXPECT_LT(part->getAngularVelocity().norm(), 1e-2);
        Ky::KyFrame::release();
      }
}

// One hull under a ground part and a second part: a ball rests on the ground, and a ghost ball
// whose pairs with the ground the host switched off falls through it. The hull is rebuilt wider,
// then asked to rebuild from too few points, which it refuses, keeping its hull: the ball rests
// all along, and the ghost still passes through the rebuilt ground.
TEST_F(ShapesChangedInUse, AHullRebuiltInUseKeepsItsSwitchedOffPairsAndRefusesTooFewPoints) {
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", h " << h << ", " << mass << " kg");
        Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, mass, kG);
        auto* hull = new Ky::KyConvexMesh();
        boxHull(hull, V3(-2.0, -2.0, -1.0), V3(2.0, 2.0, 0.0));
        KyPart* ground = staticPartOf(u, hull);
        KyPart* side = staticPartOf(u, hull);  // shares the hull, far off
        side->setPosition(50.0, 0.0, 0.0);
        KyPart* ball = ballAt(u, 0.25, mass, V3(0.3, 0.2, 0.26));
        KyPart* ghost = ballAt(u, 0.25, mass, V3(-1.0, -1.0, 3.0));
        u->disablePairIntersect(ghost, ground);
        stepFor(0.5);
        EXPECT_NEAR(ball->getPosition().z, 0.25, 5e-3);

        ASSERT_TRUE(boxHull(hull, V3(-6.0, -6.0, -1.0), V3(6.0, 6.0, 0.0)));
        EXPECT_EQ(hull->getPolygonCount(), 6);
        ghost->setPosition(5.0, 5.0, 3.0);
        ghost->setLinearVelocity(V3(0.0, 0.0, 0.0));
        KyPart* visitor = ballAt(u, 0.25, mass, V3(5.0, -5.0, 0.5));  // beyond the old hull
        stepFor(1.0);
        const double tooFew[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        EXPECT_FALSE(hull->initFromVertices(tooFew, 3, 0.0));
        EXPECT_EQ(hull->getPolygonCount(), 6);
        stepFor(0.5);
        for (KyPart* resting : {ball, visitor}) {
          EXPECT_NEAR(resting->getPosition().z, 0.25, 5e-3);
          EXPECT_LT(resting->getLinearVelocity().norm(), 1e-2);
        }
        EXPECT_LT(ghost->getPosition().z, -3.0);
        Ky::KyFrame::release();
      }
}

// A box of the rough material slides at v0 on a flat mesh ground whose triangles started icy
// (frictionless) and were made rough mid-run, one by one: it stops after v0^2 / (2 mu g).
TEST_F(ShapesChangedInUse, TrianglesGivenAMaterialMidRunTakeItsFriction) {
  enum class Ground { kMeshTree, kBinnedMesh };
  const double mu = 0.5, v0 = 2.0;
  for (Ground ground : {Ground::kMeshTree, Ground::kBinnedMesh})
    for (KyTest::HostSolver solver : KyTest::kHostSolvers)
      for (double h : KyTest::kHostSteps)
        for (double mass : {0.1, 1.0, 10.0}) {
          SCOPED_TRACE(testing::Message() << (ground == Ground::kMeshTree ? "mesh tree" : "binned mesh") << ", "
                                          << KyTest::name(solver) << ", h " << h << ", " << mass << " kg");
          Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, mass, kG);
          Ky::KySmartPtr<Ky::KyMaterial> ice = new Ky::KyMaterial();
          ice->setName("ice");
          Ky::KySmartPtr<Ky::KyMaterial> rough = new Ky::KyMaterial();
          rough->setName("rough");
          rough->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
          rough->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
          Ky::KyGeometry* shape = nullptr;
          if (ground == Ground::kMeshTree) {
            shape = flatMeshTree(12, 4, -2.0, -2.0).mesh;
          } else {
            auto* grid = new Ky::KyTriangleMeshUVGrid();
            const auto p = [](int i, int j) { return V3(-2.0 + i, -2.0 + j, 0.0); };
            for (int j = 0; j < 4; ++j)
              for (int i = 0; i < 12; ++i) {
                grid->getMeshData()->addTriangle(p(i, j), p(i + 1, j), p(i + 1, j + 1), 0.0);
                grid->getMeshData()->addTriangle(p(i, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
              }
            grid->createTerrain();
            shape = grid;
          }
          const int triangles = 2 * 12 * 4;
          shape->createMaterialMap(triangles, ice.get());
          staticPartOf(u, shape);
          auto* box = new KyPart(mass);
          box->addCollisionGeometry(new KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5), rough.get()));
          box->resetInertiaAndCOMFromCollisionGeometry();
          box->setPosition(0.0, 0.0, 0.25);
          u->addPart(box);
          stepFor(0.25);
          for (int t = 0; t < triangles; ++t) EXPECT_TRUE(shape->setMaterial(t, rough.get()));
          box->setLinearVelocity(V3(v0, 0.0, 0.0));
          stepFor(1.5);
          EXPECT_NEAR(box->getPosition().x, v0 * v0 / (2.0 * mu * kG), 0.03);
          EXPECT_LT(box->getLinearVelocity().norm(), 1e-2);
          Ky::KyFrame::release();
        }
}

}  // namespace shapes_changed_in_use
