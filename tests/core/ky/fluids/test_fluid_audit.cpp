// Fluid force functions probed against closed forms and against each other: the buoyancy of
// every shape at several depths and turns, drag and lift laws with a current, and what a force
// function does with a geometry that no part carries.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "../fixtures/box_geometries.h"

using namespace Ky;
using Vec = KyMath::Vector3T<double>;

namespace fluid_audit {

constexpr double kG = 9.80665;
constexpr double kRho = 1000.0;
using ForceFn = bool (*)(KyCollisionGeometry*, const KyFluidState*);

KyGeometry* boxMesh(double hx, double hy, double hz) { return KyTest::boxTriangleMesh(hx, hy, hz); }
KyGeometry* boxHull(double hx, double hy, double hz) { return KyTest::boxConvexMesh(hx, hy, hz); }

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

// The filtered accelerations move a tenth of the way to each new value: 0.1, 0.19, 0.271 of a
// constant input, read through the getters.
TEST(FluidAudit, PartFluidDataFiltersTowardsTheInput) {
  KyPartFluidData data;
  EXPECT_EQ(data.getFilteredLinearAcceleration(), Vec(0, 0, 0));
  EXPECT_EQ(data.getFilteredAngularAcceleration(), Vec(0, 0, 0));
  const Vec linear(1, -2, 3), angular(-4, 0.5, 2);
  for (double share : {0.1, 0.19, 0.271, 0.3439}) {
    data.update(linear, angular);
    EXPECT_NEAR(0.0, (data.getFilteredLinearAcceleration() - linear * share).norm(), 1e-12);
    EXPECT_NEAR(0.0, (data.getFilteredAngularAcceleration() - angular * share).norm(), 1e-12);
  }
  const KyPartFluidData copy = data;
  EXPECT_EQ(copy.getFilteredLinearAcceleration(), data.getFilteredLinearAcceleration());
}

// A wholly submerged box that does not spin, in a current, against the face law: each face that
// meets the relative flow pushes -Cd/2 rho A |r_i| r and lifts -Cl/2 rho A |r_i| (r^ x s(A_i x r))
// at its centre; the sums and their moment about an offset centre of mass, for several turns.
TEST(FluidAudit, SubmergedBoxInACurrentFollowsTheFaceLaw) {
  const double h[3] = {0.4, 0.25, 0.15};
  const Vec current(0.6, -0.2, 0.1);
  const Vec com(0.05, -0.1, 0.02);  // local
  for (const Vec& v : {Vec(1.5, 0.3, -0.4), Vec(-0.2, 1.1, 0.7), Vec(0.6, -0.2, 0.1) + Vec(0, 0, 0.5)}) {
    for (double angle : {0.0, 0.7, 2.0}) {
      SCOPED_TRACE(testing::Message() << "v " << v.x << " " << v.y << " " << v.z << " angle " << angle);
      Body b(new KyBox(2 * h[0], 2 * h[1], 2 * h[2]));
      b.water.setDefaultVelocity(current);
      KyMassProperties mass = b.part.getMassProperties();
      mass.setCOMPositionLocal(com);
      b.part.setMassProperties(mass);
      b.place(turn(angle, Vec(0.2, 1, -0.5)), Vec(0.3, 0.1, -3.0));
      b.part.setLinearVelocity(v);
      b.part.setAngularVelocity(Vec(0, 0, 0));
      ASSERT_TRUE(KyAddBoxFluidInteractionForceNoAddedMass(b.geometry, &b.water));

      const KyTransform& m = b.geometry->getTransformAbsolute();
      const double* d = m.data();
      const Vec o = m.getTranslation();
      const Vec c = b.part.getMassProperties().getCOMPositionAbsolute();
      const Vec up(0, 0, 1);
      const Vec r = v - current;
      const Vec rHat = r * (1.0 / r.norm());
      const double cd = KyFluidState::sFaceDragCoeff, cl = KyFluidState::sFaceLiftCoeff;
      const double volume = 8 * h[0] * h[1] * h[2];
      Vec force = up * (kRho * kG * volume);
      Vec torque = (o - c).cross(force);
      for (int i = 0; i < 3; ++i) {
        Vec axis(d[4 * i], d[4 * i + 1], d[4 * i + 2]);
        if (axis.dot(up) < 0) axis *= -1.0;
        const double ri = axis.dot(r);
        const double sigma = ri > 0 ? 1.0 : -1.0;
        const Vec f0 = o + axis * (sigma * h[i]);
        const double area = 4 * h[(i + 1) % 3] * h[(i + 2) % 3];
        const Vec drag = r * (-0.5 * cd * kRho * area * std::fabs(ri));
        const Vec lift = rHat.cross(axis.cross(r) * sigma) * (-0.5 * cl * kRho * area * std::fabs(ri));
        force += drag + lift;
        torque += (f0 - c).cross(drag + lift);
      }
      EXPECT_NEAR(0.0, (b.part.getForce() - force).norm(), 1e-9 * force.norm());
      EXPECT_NEAR(0.0, (b.part.getTorque() - torque).norm(), 1e-9 * force.norm());
      // Drag opposes the relative flow; lift is across it, so the two together still oppose it.
      EXPECT_LT((b.part.getForce() - up * (kRho * kG * volume)).dot(r), 0.0);
    }
  }
}

// A host's light raft made as a convex hull or as a closed triangle mesh, under the direct,
// hybrid and iterative solvers at 1/60 and 1/240 s and over sizes 0.1 to 10 times, settles at
// the draft of Archimedes and nothing turns it.
namespace fluid_audit {

KyGeometry* raft(bool hull, double hx, double hy, double hz) {
  if (hull) return KyTest::boxConvexMesh(hx, hy, hz);
  return KyTest::boxTriangleMesh(hx, hy, hz);
}

}  // namespace fluid_audit

TEST(FluidAudit, LightRaftsOfMeshesSettleAtTheirDraft) {
  const char* const solvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};
  for (bool hull : {true, false})
    for (double scale : {0.1, 1.0, 10.0})
      for (double ratio : {0.3, 0.7})
        for (const char* solver : solvers)
          for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
            SCOPED_TRACE(testing::Message() << (hull ? "hull" : "mesh") << " x" << scale << " density " << ratio
                                            << " " << (*solver ? solver : "direct") << " 1/" << std::lround(1 / h));
            const double hx = 0.5 * scale, hy = 0.4 * scale, hz = 0.15 * scale;
            const double m = ratio * kRho * 8 * hx * hy * hz;
            const double draft = ratio * 2 * hz, zd = hz - draft;  // centre above the level
            KyUniverse* u = KyTest::startFrameWithUniverse(h);
            u->setGravity(0.0, 0.0, -kG);
            u->setAutoSleep(false);
            if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
            u->addFluidState(new KyPlanarFluidState(0.0));
            auto* part = new KyPart(m);
            auto* g = new KyCollisionGeometry(raft(hull, hx, hy, hz));
            part->addCollisionGeometry(g);
            part->resetInertiaAndCOMFromCollisionGeometry();
            part->setMass(m);
            part->setPosition(0.0, 0.0, zd + 0.1 * hz);
            u->addPart(part);
            g->enableFluidInteraction(true);
            ASSERT_TRUE(u->fluidInteractionStepper()->hasCollisionGeometry(g));
            const double period = 2 * M_PI * std::sqrt(draft / kG);
            const int steps = static_cast<int>(std::ceil(6 * period / h));
            const int window = static_cast<int>(std::lround(2 * period / h));
            double sum = 0.0, spin = 0.0;
            for (int n = 0; n < steps; ++n) {
              KyFrame::instance()->step();
              if (n >= steps - window) sum += part->getPosition().z;
              spin = std::max(spin, part->getAngularVelocity().norm());
            }
            EXPECT_NEAR(zd, sum / window, 0.02 * hz);
            EXPECT_LT(spin, 1e-6);
            EXPECT_NEAR(0.0, part->getPosition().x, 1e-6 * scale);
            EXPECT_NEAR(0.0, part->getPosition().y, 1e-6 * scale);
            KyFrame::release();
          }
}


// Bodies at rest in a current feel the laws of a body moving against still water: a submerged
// sphere is pushed along the current by 0.5 rho Cd pi R^2 |w| w; a submerged cylinder, turned,
// by its leading end's drag and lift and its side's drag, at the points the laws name, with the
// moment about an offset centre of mass.
TEST(FluidAudit, BodiesAtRestInACurrent) {
  const Vec com(0.1, -0.05, 0.2);  // local
  for (const Vec& w : {Vec(0.8, 0.0, 0.0), Vec(0.3, -0.6, 0.2), Vec(-0.1, 0.2, -0.9)}) {
    for (double angle : {0.4, 1.3}) {
      SCOPED_TRACE(testing::Message() << "current " << w.x << " " << w.y << " " << w.z << " angle " << angle);
      const Quat q = turn(angle, Vec(1, 0.3, -0.2));
      {
        const double R = 0.35;
        Body b(new KySphere(R));
        b.water.setDefaultVelocity(w);
        b.place(q, Vec(0.2, 0.1, -2.0));
        ASSERT_TRUE(KyAddSphereFluidInteractionForce(b.geometry, &b.water));
        const Vec drag = w * (0.5 * kRho * KyFluidState::sSphereDragCoeff * M_PI * R * R * w.norm());
        const Vec buoyancy(0, 0, kRho * kG * 4.0 / 3.0 * M_PI * R * R * R);
        EXPECT_NEAR(0.0, (b.part.getForce() - drag - buoyancy).norm(), 1e-9 * buoyancy.z);
        // Wholly under: the drag acts at R f / 2 = R / 2 along the relative motion, -w.
        const Vec o = b.geometry->getTransformAbsolute().getTranslation();
        const Vec c = b.part.getMassProperties().getCOMPositionAbsolute();
        const Vec torque = (o - c).cross(buoyancy) + (o - w * (0.5 * R / w.norm()) - c).cross(drag);
        EXPECT_NEAR(0.0, (b.part.getTorque() - torque).norm(), 1e-9 * buoyancy.z);
      }
      {
        const double R = 0.2, H = 0.6;
        Body b(new KyCylinder(R, 2 * H));
        KyMassProperties mass = b.part.getMassProperties();
        mass.setCOMPositionLocal(com);
        b.part.setMassProperties(mass);
        b.water.setDefaultVelocity(w);
        b.place(q, Vec(-0.3, 0.4, -3.0));
        ASSERT_TRUE(KyAddCylinderFluidInteractionForce(b.geometry, &b.water));
        const KyTransform& m = b.geometry->getTransformAbsolute();
        const double* d = m.data();
        const Vec o = m.getTranslation();
        const Vec c = b.part.getMassProperties().getCOMPositionAbsolute();
        Vec a(d[8], d[9], d[10]);
        if (a.z < 0) a *= -1.0;
        const Vec r = w * -1.0, rHat = r * (1.0 / r.norm());
        const Vec buoyancy(0, 0, kRho * kG * 2 * M_PI * R * R * H);
        Vec force = buoyancy, torque = (o - c).cross(buoyancy);
        const double ra = a.dot(r), sigma = ra > 0 ? 1.0 : -1.0, disc = M_PI * R * R;
        const Vec pE = o + a * (sigma * H);
        const Vec endDrag = r * (-0.5 * KyFluidState::sFaceDragCoeff * kRho * disc * std::fabs(ra));
        const Vec endLift =
            rHat.cross((a * sigma).cross(r)) * (-0.5 * KyFluidState::sFaceLiftCoeff * kRho * disc * std::fabs(ra));
        force += endDrag + endLift;
        torque += (pE - c).cross(endDrag + endLift);
        Vec rn = a.cross(r.cross(a));
        rn *= 1.0 / rn.norm();
        const Vec pS = o + rn * R;
        const Vec side = r * (-0.5 * KyFluidState::sCylinderDragCoeff * kRho * 4 * R * H * std::fabs(rn.dot(r)));
        force += side;
        torque += (pS - c).cross(side);
        EXPECT_NEAR(0.0, (b.part.getForce() - force).norm(), 1e-9 * buoyancy.z);
        EXPECT_NEAR(0.0, (b.part.getTorque() - torque).norm(), 1e-9 * buoyancy.z);
        // The drag forces push along the current.
        EXPECT_GT((b.part.getForce() - buoyancy).dot(w), 0.0);
      }
    }
  }
}
