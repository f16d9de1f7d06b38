// Composites and geometries placed off their part's origin, as a host builds and moves them through
// the public header: the extreme points of a composite with holes, a composite's child moved or
// resized after the composite was put on its part, and the world transform a geometry reports
// between steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"
#include "../fixtures/host_solvers.h"

namespace {

using Ky::KyCollisionGeometry;
using Ky::KyCompositeCollisionGeometry;
using Ky::KyPart;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

KyTransform placedAt(double x, double y, double z) {
  KyTransform t = KyTransform::createIdentity();
  t.setTranslation(V3(x, y, z));
  return t;
}

class GeometryPlacement : public KyTest::LogTest {
 protected:
  void TearDown() override {
    KyCollisionGeometry::setAutomaticGeometryOwnerListMaintenance(false);
    Ky::KyFrame::release();
  }
};

// A unit cube with a cylinder hole bored through it and standing out 0.5 m above and below, a
// sphere hole in it, and a nested composite holding only a box hole far out along x: the holes
// cut the cube and reach nowhere past it, whichever way the composite is asked, placed or not.
TEST_F(GeometryPlacement, CompositeExtremePointsComeFromItsSolidsAlone) {
  auto* composite = new KyCompositeCollisionGeometry();
  composite->addCollisionGeometry(new KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0)));
  composite->addCollisionGeometry(new KyCollisionGeometry(new Ky::KyCylinderHole(0.2, 2.0)));
  composite->addCollisionGeometry(new KyCollisionGeometry(new Ky::KySphereHole(0.3)));
  auto* holesOnly = new KyCompositeCollisionGeometry();
  holesOnly->addCollisionGeometry(new KyCollisionGeometry(new Ky::KyBoxHole(1.0, 1.0, 1.0)));
  holesOnly->setTransformRelative(placedAt(5.0, 0.0, 0.0));
  composite->addCollisionGeometry(holesOnly);

  struct Case {
    V3 direction;
    double along;  // the farthest reach of the cube along the direction
  };
  const Case cases[] = {{V3(0, 0, 1), 0.5}, {V3(0, 0, -1), 0.5}, {V3(1, 0, 0), 0.5}, {V3(1, 1, 1), 1.5}};
  for (const V3& offset : {V3(0, 0, 0), V3(3.0, -2.0, 7.0)}) {
    composite->setTransformRelative(placedAt(offset.x, offset.y, offset.z));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "direction " << c.direction.x << " " << c.direction.y << " " << c.direction.z
                                      << ", offset " << offset.x);
      const V3 p = composite->getExtremePoint(c.direction);
      const V3 local = p - offset;
      EXPECT_NEAR(local.x * c.direction.x + local.y * c.direction.y + local.z * c.direction.z, c.along, 1e-12);
    }
  }
  delete composite;
}

// Two unit cubes of one composite on a part: the second is moved 2 m along x after the composite
// is on the part, then grown to a 2 m cube through its shape's owners, then has its mass switched
// off and on again. Each time the part takes the closed-form centre and inertia of the cubes
// where they now are and that count, and its bounding sphere reaches the moved cube.
TEST_F(GeometryPlacement, ACompositesChildMovedResizedOrWeighedGivesThePartItsNewMass) {
  KyCollisionGeometry::setAutomaticGeometryOwnerListMaintenance(true);
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60);
  const double mass = 3.0;
  auto* part = new KyPart(mass);
  auto* composite = new KyCompositeCollisionGeometry();
  auto* fixedCube = new KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0));
  auto* movedShape = new Ky::KyBox(1.0, 1.0, 1.0);
  auto* moved = new KyCollisionGeometry(movedShape);
  composite->addCollisionGeometry(fixedCube);
  composite->addCollisionGeometry(moved);
  part->addCollisionGeometry(composite);
  part->resetInertiaAndCOMFromCollisionGeometry();
  u->addPart(part);

  // Cubes of edges a (at the origin) and b (centre at x = d), of uniform density and total mass m.
  const auto expectCubes = [&](double a, double b, double d) {
    const double va = a * a * a, vb = b * b * b, v = va + vb;
    const double c = vb * d / v;
    const V3 com = part->getCenterOfMassRelative();
    EXPECT_NEAR(com.x, c, 1e-12);
    EXPECT_NEAR(com.y, 0.0, 1e-12);
    const double ma = mass * va / v, mb = mass * vb / v;
    const double own = (ma * a * a + mb * b * b) / 6.0;  // each cube about its own centre
    const double shift = ma * c * c + mb * (d - c) * (d - c);
    const auto& inertia = part->getMassProperties().getInertiaTensorLocal();
    EXPECT_NEAR(inertia[0][0], own, 1e-9);
    EXPECT_NEAR(inertia[1][1], own + shift, 1e-9);
    EXPECT_NEAR(inertia[2][2], own + shift, 1e-9);
    const KyMath::BoundingSphere sphere = part->getBoundingSphere();
    EXPECT_GE(sphere.center.x + sphere.radius, d + 0.5 * b - 1e-9);
    EXPECT_LE(sphere.center.x - sphere.radius, -0.5 * a + 1e-9);
  };
  expectCubes(1.0, 1.0, 0.0);
  moved->setTransformRelative(placedAt(2.0, 0.0, 0.0));
  {
    SCOPED_TRACE("moved");
    expectCubes(1.0, 1.0, 2.0);
  }
  movedShape->setDimensions(2.0, 2.0, 2.0);
  movedShape->updateOwners();
  {
    SCOPED_TRACE("resized");
    expectCubes(1.0, 2.0, 2.0);
  }
  moved->enableMass(false);
  {
    SCOPED_TRACE("mass switched off");
    expectCubes(1.0, 0.0, 2.0);
  }
  moved->enableMass(true);
  {
    SCOPED_TRACE("mass switched on");
    expectCubes(1.0, 2.0, 2.0);
  }
}

// A static pedestal as wide as a unit cube under the origin, and standing on it a part of `mass`
// made of two unit cubes in one composite, the second (`outer`) `outerAt` along x from the first.
KyPart* cubesOnAPedestal(Ky::KyUniverse* u, double mass, double outerAt, KyCollisionGeometry*& outer) {
  auto* pedestal = new KyPart(1.0);
  pedestal->setControl(KyPart::kStatic);
  pedestal->addCollisionGeometry(new KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0)));
  pedestal->setPosition(0.0, 0.0, -0.5);
  u->addPart(pedestal);
  auto* part = new KyPart(mass);
  auto* composite = new KyCompositeCollisionGeometry();
  outer = new KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0));
  outer->setTransformRelative(placedAt(outerAt, 0.0, 0.0));
  composite->addCollisionGeometry(new KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0)));
  composite->addCollisionGeometry(outer);
  part->addCollisionGeometry(composite);
  part->resetInertiaAndCOMFromCollisionGeometry();
  part->setPosition(0.0, 0.0, 0.5);
  u->addPart(part);
  return part;
}

// The most the part tilts off upright within `seconds`.
double mostTiltWithin(const KyPart* part, double seconds, double h) {
  const int steps = static_cast<int>(std::lround(seconds / h));
  double tilt = 0.0;
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    tilt = std::fmax(tilt, std::acos(std::fmin(1.0, std::fabs(part->getTransform().data()[10]))));
  }
  return tilt;
}

// The same two cubes standing on a pedestal as wide as one of them: moved out 1.5 m after the part
// was built, the second cube brings the centre of mass 0.25 m past the pedestal's edge, and the part
// tips off it within 2.5 s, under each solver, at both steps and 0.1 to 10 kg.
TEST_F(GeometryPlacement, AChildMovedOutAfterBuildingTipsItsPartOffAPedestal) {
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", h " << h << ", " << mass << " kg");
        Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, mass, 9.81);
        KyCollisionGeometry* outer = nullptr;
        KyPart* part = cubesOnAPedestal(u, mass, 0.0, outer);
        outer->setTransformRelative(placedAt(1.5, 0.0, 0.0));
        EXPECT_GT(mostTiltWithin(part, 2.5, h), 0.5);
        EXPECT_LT(part->getPosition().z, -2.0);  // off the pedestal and falling
        Ky::KyFrame::release();
      }
}

// The two cubes on the pedestal with the second 1.5 m out from the start, its mass switched off
// once the part is built: the centre of mass is the first cube's, over the pedestal, and the part
// stands there for 2.5 s, under each solver, at both steps and 0.1 to 10 kg.
TEST_F(GeometryPlacement, AChildWhoseMassIsSwitchedOffLeavesItsPartStandingOnAPedestal) {
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", h " << h << ", " << mass << " kg");
        Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, mass, 9.81);
        KyCollisionGeometry* outer = nullptr;
        KyPart* part = cubesOnAPedestal(u, mass, 1.5, outer);
        outer->enableMass(false);
        EXPECT_NEAR(part->getCenterOfMassRelative().x, 0.0, 1e-12);
        EXPECT_LT(mostTiltWithin(part, 2.5, h), 1e-2);
        EXPECT_NEAR(part->getPosition().z, 0.5, 5e-3);
        EXPECT_LT(part->getLinearVelocity().norm(), 1e-2);
        Ky::KyFrame::release();
      }
}

// A ball held 1 m above its part's origin on a part thrown sideways, and one on an animated part
// moved each step: between steps each reports the world transform and extreme point of where its
// part now is, not where it was before the step.
TEST_F(GeometryPlacement, AnOffsetGeometryReportsItsPartsPoseBetweenSteps) {
  for (KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps) {
      SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", h " << h);
      Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, 1.0, 9.81);
      auto* thrown = new KyPart(1.0);
      auto* ball = new KyCollisionGeometry(new Ky::KySphere(0.25), nullptr, placedAt(0.0, 0.0, 1.0));
      thrown->addCollisionGeometry(ball);
      u->addPart(thrown);
      thrown->setLinearVelocity(V3(3.0, 0.0, 2.0));

      auto* carried = new KyPart(1.0);
      carried->setControl(KyPart::kAnimated);
      auto* held = new KyCollisionGeometry(new Ky::KySphere(0.25), nullptr, placedAt(0.0, 0.0, 1.0));
      carried->addCollisionGeometry(held);
      carried->setPosition(0.0, 10.0, 0.0);
      u->addPart(carried);

      for (int i = 1; i <= 20; ++i) {
        const double to[3] = {0.1 * i, 10.0, 0.0};
        carried->setPositionKinematic(to, h);
        Ky::KyFrame::instance()->step();
        for (const auto& [part, geometry] : {std::make_pair(thrown, ball), std::make_pair(carried, held)}) {
          const V3 p = part->getPosition();
          const V3 q = geometry->getTransformAbsolute().getTranslation();
          EXPECT_NEAR(q.x, p.x, 1e-12);
          EXPECT_NEAR(q.y, p.y, 1e-12);
          EXPECT_NEAR(q.z, p.z + 1.0, 1e-9);
          EXPECT_NEAR(geometry->getExtremePoint(V3(1.0, 0.0, 0.0)).x, p.x + 0.25, 1e-9);
        }
      }
      Ky::KyFrame::release();
    }
}

}  // namespace
