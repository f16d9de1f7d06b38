// A closed unit cube as BV-tree mesh, planar mesh and convex mesh, floated and dragged.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "KyTestSupport.h"
#include "../fixtures/box_geometries.h"

using namespace Ky;
using Vec = KyMath::Vector3T<double>;

namespace {

// Half extents of 0.5 on each axis give a cube from -0.5 to 0.5, so its volume is 1 and each face
// has area 1.
KyGeometry* cubeMesh() { return KyTest::boxTriangleMesh(0.5, 0.5, 0.5); }
KyGeometry* cubeHull() { return KyTest::boxConvexMesh(0.5, 0.5, 0.5); }

// Members are destroyed in reverse order, so the part goes before the shape and the water.
struct Floater {
  KyPlanarFluidState water{0.0};
  KySmartPtr<KyGeometry> shape;
  KyPart part{1e6};
  KyCollisionGeometry* geometry;
  explicit Floater(KyGeometry* s) : shape(s), geometry(new KyCollisionGeometry(s)) {
    // Without a subscriber no filterForces call stands between the computed force and the part, so
    // the tests read it unaltered.
    water.setSubscriber(nullptr);
    // The refusal messages checked in FluidMeshLog quote this name.
    geometry->setName("ball");
    part.addCollisionGeometry(geometry);
  }
};

using ForceFn = bool (*)(KyCollisionGeometry*, const KyFluidState*);
// The shape comes from a function rather than a shared pointer, so each Floater holds a fresh one.
struct Kind {
  const char* name;
  KyGeometry* (*make)();
  ForceFn fn;
};
const Kind kKinds[] = {{"BV-tree mesh", cubeMesh, KyAddTriangleMeshDataFluidInteractionForce},
                       {"planar mesh", cubeMesh, KyAddTriangleMeshFluidInteractionForcePlanar},
                       {"convex mesh", cubeHull, KyAddConvexMeshFluidInteractionForce}};

TEST(FluidMeshForce, HalfSubmergedCubeAtRestFloatsHalfItsVolume) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    Floater f(k.make());
    f.part.setPosition(0, 0, 0);
    EXPECT_TRUE(k.fn(f.geometry, &f.water));
    // Half of the unit cube is under: 0.5 * 1000 * 9.80665 = 4903.325.
    EXPECT_NEAR(4903.325, f.part.getForce().z, 1e-9 * 4903.325);
    EXPECT_NEAR(0.0, f.part.getForce().x, 1e-9);
    // The submerged half is centred straight below the cube's centre, so the lift has no lever
    // arm.
    EXPECT_NEAR(0.0, f.part.getTorque().norm(), 1e-6);
  }
}

TEST(FluidMeshForce, SubmergedCubeMovingAlongXFeelsItsLeadingFace) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    Floater f(k.make());
    // The top face lies at -4.5, so the whole cube is under and floats by 9806.65.
    f.part.setPosition(0, 0, -5);
    f.part.setLinearVelocity(Vec(2, 0, 0));
    EXPECT_TRUE(k.fn(f.geometry, &f.water));
    // Only the face at +x drags: 0.5 * 1000 * 1 * 2^2 = 2000, against the motion.
    EXPECT_NEAR(-2000.0, f.part.getForce().x, 1e-6);
    EXPECT_NEAR(9806.65, f.part.getForce().z, 1e-6);
  }
}

TEST(FluidMeshForce, AboveTheFluidGetsNothing) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    Floater f(k.make());
    // The lowest face is at 2.5, clear of the level at 0.
    f.part.setPosition(0, 0, 3);
    EXPECT_FALSE(k.fn(f.geometry, &f.water));
    EXPECT_EQ(Vec(0, 0, 0), f.part.getForce());
  }
}

// GoogleTest forbids mixing TEST and TEST_F in one suite, so the tests that need the log fixture
// have their own suite name.
class FluidMeshLog : public KyTest::LogTest {};

TEST_F(FluidMeshLog, MeshDataFunctionRefusesOtherShapes) {
  Floater f(new KySphere(0.5));
  EXPECT_FALSE(KyAddTriangleMeshDataFluidInteractionForce(f.geometry, &f.water));
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyAddTriangleMeshDataFluidInteractionForce: geometry type KySphere, appearing in collision "
                       "geometry with name ball, is not supported.\n"));
  EXPECT_EQ(Vec(0, 0, 0), f.part.getForce());
  // The planar function tests its shape the same way instead of casting blindly.
  EXPECT_FALSE(KyAddTriangleMeshFluidInteractionForcePlanar(f.geometry, &f.water));
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyAddTriangleMeshFluidInteractionForcePlanar: geometry type KySphere, "
                                         "appearing in collision geometry with name ball, is not supported.\n"));
}

}  // namespace

namespace {

TEST(FluidMeshForce, UpAlongYFloatsAsUpAlongZ) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    Floater f(k.make());
    f.water.setGravity(0, -9.80665, 0);
    // Height now runs along y, where the cube is still halved by the level. Read along z it would
    // span 10.5 to 11.5 and count as dry. The offset also shows up in the torque if that is taken
    // about the world origin.
    f.part.setPosition(7, 0, 11);  // the box's z range is far from the level
    f.part.setLinearVelocity(Vec(0, 0, 0));
    EXPECT_TRUE(k.fn(f.geometry, &f.water));
    EXPECT_NEAR(4903.325, f.part.getForce().y, 1e-9 * 4903.325);
    EXPECT_NEAR(0.0, f.part.getForce().z, 1e-9);
    EXPECT_NEAR(0.0, f.part.getTorque().norm(), 1e-6);
  }
}

// A buoyancy that is not a number hands nothing on, drag and lift included.
TEST(FluidMeshForce, NotANumberBuoyancyReachesNothing) {
  Floater f(cubeMesh());
  f.water.setDefaultDensity(std::nan(""));
  // At rest there would be no drag to hold back.
  f.part.setLinearVelocity(Vec(2, 0, 0));
  EXPECT_FALSE(KyAddTriangleMeshDataFluidInteractionForce(f.geometry, &f.water));
  // NaN equals nothing, so a leaked NaN fails here too.
  EXPECT_EQ(Vec(0, 0, 0), f.part.getForce());
  EXPECT_EQ(Vec(0, 0, 0), f.part.getTorque());
}

}  // namespace
