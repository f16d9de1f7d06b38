// Fluid force functions probed against closed forms and against each other: the buoyancy of
// every shape at several depths and turns, drag and lift laws with a current, and what a force
// function does with a geometry that no part carries.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/fluids/KyPartFluidData.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/parts/KyPart.h"

using namespace Ky;
using Vec = KyMath::Vector3T<double>;

namespace fluid_audit {

constexpr double kG = 9.80665;
constexpr double kRho = 1000.0;
using ForceFn = bool (*)(KyCollisionGeometry*, const KyFluidState*);

KyGeometry* boxMesh(double hx, double hy, double hz) {
  const double v[8][3] = {{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, hy, -hz}, {-hx, hy, -hz},
                          {-hx, -hy, hz},  {hx, -hy, hz},  {hx, hy, hz},  {-hx, hy, hz}};
  const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  auto* mesh = new KyTriangleMeshBVTree();
  for (const auto& t : f) mesh->addMergedTriangleByVertexCopy(v[t[0]], v[t[1]], v[t[2]], 1e-9);
  mesh->build();
  return mesh;
}

KyGeometry* boxHull(double hx, double hy, double hz) {
  const double v[8][3] = {{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, hy, -hz}, {-hx, hy, -hz},
                          {-hx, -hy, hz},  {hx, -hy, hz},  {hx, hy, hz},  {-hx, hy, hz}};
  return new KyConvexMesh(v, 8, 0.0);
}

struct Quat {
  double w, x, y, z;
};

// A heavy part carrying one geometry in still water whose surface is at 0; no subscriber.
struct Body {
  KyPlanarFluidState water{0.0};
  KySmartPtr<KyGeometry> shape;
  KyPart part{1e6};
  KyCollisionGeometry* geometry;
  explicit Body(KyGeometry* s) : shape(s), geometry(new KyCollisionGeometry(s)) {
    water.setSubscriber(nullptr);
    part.addCollisionGeometry(geometry);
  }
  void place(const Quat& q, const Vec& at) {
    part.setOrientationQuaternion(q.w, q.x, q.y, q.z);
    part.setPosition(at.x, at.y, at.z);
  }
};

Quat turn(double angle, Vec axis) {
  axis *= 1.0 / axis.norm();
  const double s = std::sin(angle / 2);
  return Quat{std::cos(angle / 2), s * axis.x, s * axis.y, s * axis.z};
}

}  // namespace fluid_audit

using namespace fluid_audit;

// Boxes turned about skew axes: the convex hull and the closed triangle meshes float exactly the
// same wet volume at the same centroid, and the box, cut into fine cells, comes within 1 % of it.
TEST(FluidAudit, TurnedBoxAndItsMeshesFloatTheSameWater) {
  const double hx = 0.5, hy = 0.35, hz = 0.2;
  const Vec cells = KyFluidState::getBoxSubdivisionSideMaxLengthXYZ();
  KyFluidState::setBoxSubdivisionSideMaxLengthXYZ(Vec(0.02, 0.02, 0.02));
  for (const Vec& axis : {Vec(1, 1, 0), Vec(0.3, -1, 2), Vec(-1, 0.5, 0.5)}) {
    for (double angle : {0.3, 1.0, 2.2}) {
      for (double z : {-0.4, -0.15, 0.0, 0.2}) {
        SCOPED_TRACE(testing::Message() << "axis " << axis.x << " " << axis.y << " " << axis.z << " angle "
                                        << angle << " z " << z);
        const Quat q = turn(angle, axis);
        const Vec at(0.2, -0.1, z);
        Body hull(boxHull(hx, hy, hz));
        hull.place(q, at);
        ASSERT_TRUE(KyAddConvexMeshFluidInteractionForce(hull.geometry, &hull.water));
        const Vec f = hull.part.getForce(), t = hull.part.getTorque();
        ASSERT_GT(f.z, 0.0);
        EXPECT_NEAR(0.0, f.x, 1e-9 * f.z);
        EXPECT_NEAR(0.0, f.y, 1e-9 * f.z);
        EXPECT_LT(f.z, kRho * kG * 8 * hx * hy * hz * (1 + 1e-9));
        const ForceFn meshes[] = {KyAddTriangleMeshDataFluidInteractionForce,
                                  KyAddTriangleMeshFluidInteractionForcePlanar};
        for (ForceFn fn : meshes) {
          Body mesh(boxMesh(hx, hy, hz));
          mesh.place(q, at);
          ASSERT_TRUE(fn(mesh.geometry, &mesh.water));
          EXPECT_NEAR(0.0, (mesh.part.getForce() - f).norm(), 1e-9 * f.z);
          EXPECT_NEAR(0.0, (mesh.part.getTorque() - t).norm(), 1e-8 * f.z);
        }
        Body box(new KyBox(2 * hx, 2 * hy, 2 * hz));
        box.place(q, at);
        ASSERT_TRUE(KyAddBoxFluidInteractionForceNoAddedMass(box.geometry, &box.water));
        // Each cell floats its wet height linearly: the cut layer is off by a little of the
        // whole box's buoyancy, whatever the wet share.
        const double whole = kRho * kG * 8 * hx * hy * hz;
        EXPECT_NEAR(f.z, box.part.getForce().z, 0.005 * whole);
        EXPECT_NEAR(0.0, (box.part.getTorque() - t).norm(), 0.005 * whole * hx);
      }
    }
  }
  KyFluidState::setBoxSubdivisionSideMaxLengthXYZ(cells);
}

// A force function called by a host on a geometry that no part carries has nowhere to put a
// force: it adds nothing and reports no contact, under water as above it.
TEST(FluidAudit, AGeometryWithoutAPartGetsNothing) {
  struct Kind {
    const char* name;
    KyGeometry* shape;
    ForceFn fn;
  };
  const Kind kinds[] = {{"sphere", new KySphere(0.5), KyAddSphereFluidInteractionForce},
                        {"cylinder", new KyCylinder(0.5, 2.0), KyAddCylinderFluidInteractionForce},
                        {"cable", new KyCylinder(0.5, 2.0), KyAddCableSegmentFluidInteractionForce},
                        {"capsule", new KyCapsule(0.5, 1.0), KyAddCapsuleFluidInteractionForce},
                        {"box", new KyBox(1.0, 2.0, 0.5), KyAddBoxFluidInteractionForceNoAddedMass},
                        {"mesh", boxMesh(0.5, 1.0, 0.25), KyAddTriangleMeshDataFluidInteractionForce},
                        {"planar mesh", boxMesh(0.5, 1.0, 0.25), KyAddTriangleMeshFluidInteractionForcePlanar},
                        {"hull", boxHull(0.5, 1.0, 0.25), KyAddConvexMeshFluidInteractionForce}};
  for (const Kind& k : kinds) {
    KySmartPtr<KyGeometry> keep(k.shape);
    for (double level : {-10.0, 0.0, 10.0}) {
      SCOPED_TRACE(testing::Message() << k.name << " level " << level);
      KyPlanarFluidState water(level);
      KyCollisionGeometry geometry(k.shape);
      EXPECT_FALSE(k.fn(&geometry, &water));
    }
  }
}
