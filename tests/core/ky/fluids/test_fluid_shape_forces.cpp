// Cylinders, cable segments and boxes floated and dragged by a flat fluid, through a part.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/parts/KyPart.h"
#include "KyTestSupport.h"

using namespace Ky;
using Vec = KyMath::Vector3T<double>;

namespace {

constexpr double kWeight = 1000.0 * 9.80665;  // of a cubic metre of water
constexpr double kPi = 3.14159265358979323846;

struct Counting : KyFluidState::Subscriber {
  int calls = 0;
  bool filterForces(KyCollisionGeometry*, double*, double*, bool) override {
    ++calls;
    return true;
  }
};

// A heavy part (no acceleration limit applies) carrying one shape, in still water at level 0.
struct ShapeFloater {
  KyPlanarFluidState water{0.0};
  KySmartPtr<KyGeometry> shape;
  KyPart part{1e6};
  KyCollisionGeometry* geometry;
  explicit ShapeFloater(KyGeometry* s) : shape(s), geometry(new KyCollisionGeometry(s)) {
    water.setSubscriber(nullptr);
    part.addCollisionGeometry(geometry);
  }
  // The local z axis along world x when lying.
  void place(const Vec& at, bool lying) {
    KyTransform t;
    if (lying) t = KyTransform(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, at.x, at.y, at.z, 1);
    else t = KyTransform(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, at.x, at.y, at.z, 1);
    part.setTransform(t);
  }
};

void expectWithin(double expected, double actual, double rel = 1e-9) {
  EXPECT_NEAR(expected, actual, rel * std::fabs(expected)) << "expected " << expected;
}

TEST(FluidCylinderForce, BuoyancyOfPartlySubmergedCylinders) {
  struct Case {
    const char* name;
    double radius, height;
    Vec at;
    bool lying;
    double force;
    int handOvers;
  } cases[] = {
      {"lying, axis at the level: five half slices", 0.5, 2.0, Vec(0, 0, 0), true, 7702.12490, 1},
      {"upright, centre 0.5 above: one slice", 0.5, 2.0, Vec(0, 0, 0.5), false, 3851.06245, 1},
      {"short and thick: four sub-cylinders", 1.0, 1.0, Vec(0, 0, 0), false, 15404.24980, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeFloater f(new KyCylinder(c.radius, c.height));
    Counting* counting = new Counting;  // owned by the state
    f.water.setSubscriber(counting);
    f.place(c.at, c.lying);
    EXPECT_TRUE(KyAddCylinderFluidInteractionForce(f.geometry, &f.water));
    expectWithin(c.force, f.part.getForce().z, 1e-9);
    EXPECT_EQ(0.0, f.part.getForce().x);
    EXPECT_NEAR(0.0, f.part.getTorque().norm(), 1e-9);
    EXPECT_EQ(c.handOvers, counting->calls);
  }
}

TEST(FluidCylinderForce, AboveTheLevelGetsNothingAndBelowFloatsWhole) {
  ShapeFloater f(new KyCylinder(0.5, 2.0));
  f.place(Vec(0, 0, 1.0 + 1e-8), false);  // lowest point just above
  EXPECT_FALSE(KyAddCylinderFluidInteractionForce(f.geometry, &f.water));
  EXPECT_EQ(Vec(0, 0, 0), f.part.getForce());
  f.place(Vec(0, 0, -1.0 + 5e-8), false);  // highest point within the slack of the level
  EXPECT_TRUE(KyAddCylinderFluidInteractionForce(f.geometry, &f.water));
  expectWithin(kWeight * 2.0 * kPi * 0.25, f.part.getForce().z);
}

TEST(FluidCylinderForce, SubmergedDragAlongAndAcrossTheAxis) {
  const double buoyancy = kWeight * 2.0 * kPi * 0.25;
  struct Case {
    const char* name;
    Vec velocity;
    bool cable;
    Vec drag;
  } cases[] = {
      {"axial flow: end drag only", Vec(0, 0, 2), false, Vec(0, 0, -1570.79633)},
      {"cross flow: side drag only", Vec(2, 0, 0), false, Vec(-2400.0000954, 0, 0)},
      {"cable segment in axial flow: buoyancy only", Vec(0, 0, 2), true, Vec(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShapeFloater f(new KyCylinder(0.5, 2.0));
    f.place(Vec(0, 0, -5), false);
    f.part.setLinearVelocity(c.velocity);
    EXPECT_TRUE(c.cable ? KyAddCylinderSideFluidInteractionForce(f.geometry, &f.water)
                        : KyAddCylinderFluidInteractionForce(f.geometry, &f.water));
    const Vec drag = f.part.getForce() - Vec(0, 0, buoyancy);
    EXPECT_NEAR(c.drag.x, drag.x, 1e-5);
    EXPECT_NEAR(c.drag.y, drag.y, 1e-5);
    EXPECT_NEAR(c.drag.z, drag.z, 1e-5);
  }
}

TEST(FluidBoxForce, HalfSubmergedCubeFloatsItsLowerCells) {
  ShapeFloater f(new KyBox(1, 1, 1));
  f.place(Vec(0, 0, 0), false);
  EXPECT_TRUE(KyAddBoxFluidInteractionForceNoAddedMass(f.geometry, &f.water));
  expectWithin(4903.325, f.part.getForce().z);
  EXPECT_NEAR(0.0, f.part.getTorque().norm(), 1e-9);
  f.place(Vec(0, 0, 0.5 + 1e-9), false);
  EXPECT_FALSE(KyAddBoxFluidInteractionForceNoAddedMass(f.geometry, &f.water));
}

TEST(FluidBoxForce, SubmergedBoxMovingAlongXFeelsItsLeadingFaceOnly) {
  ShapeFloater f(new KyBox(2, 2, 2));
  f.place(Vec(0, 0, -5), false);
  f.part.setLinearVelocity(Vec(2, 0, 0));
  EXPECT_TRUE(KyAddBoxFluidInteractionForceNoAddedMass(f.geometry, &f.water));
  EXPECT_NEAR(-8000.0, f.part.getForce().x, 1e-9);
  EXPECT_EQ(0.0, f.part.getForce().y);
  expectWithin(kWeight * 8.0, f.part.getForce().z);
}

}  // namespace

namespace {

TEST(FluidCapsuleForce, ShortCapsuleFloatsAsASphereLongerAsACylinderOfItsVolume) {
  struct Case {
    double length;
    Vec at;
    double force;
  } cases[] = {
      // Wholly under: the sphere of radius 1, then the cylinder of the capsule's volume.
      {0.05, Vec(0, 0, -5), kWeight * 4.0 * kPi / 3.0},
      {0.2, Vec(0, 0, -5), kWeight * 4.81711},
      // Lying with the axis at the level: half the capsule's volume.
      {0.2, Vec(0, 0, 0), kWeight * 4.81711 / 2.0},
  };
  for (const Case& c : cases) {
    ShapeFloater f(new KyCapsule(1.0, c.length));
    f.place(c.at, c.at.z == 0.0);
    EXPECT_TRUE(KyAddCapsuleFluidInteractionForce(f.geometry, &f.water));
    expectWithin(c.force, f.part.getForce().z, 2e-6);
  }
}

}  // namespace

namespace {

// A buoyancy scale of 0 still adds (zero-valued) buoyancy, which counts for the result.
TEST(FluidShapeForce, ZeroBuoyancyScaleStillCounts) {
  KyCollisionGeometry::FluidInteractionData data;
  data.fifth = 0.0;  // buoyancy scale
  for (const bool box : {false, true}) {
    SCOPED_TRACE(box ? "box" : "cylinder");
    ShapeFloater f(box ? static_cast<KyGeometry*>(new KyBox(1, 1, 1)) : new KyCylinder(0.5, 2.0));
    f.geometry->setFluidInteractionData(data);
    f.place(Vec(0, 0, box ? 0.0 : -5.0), false);
    EXPECT_TRUE(box ? KyAddBoxFluidInteractionForceNoAddedMass(f.geometry, &f.water)
                    : KyAddCylinderFluidInteractionForce(f.geometry, &f.water));
    EXPECT_EQ(Vec(0, 0, 0), f.part.getForce());
  }
}

}  // namespace

// A submerged cylinder set off its part's centre of mass and spinning with the part about its
// own axis meets the flow of its own centre, r = v + w x (o - c) - current: its spin lift is
// 4 pi kS rho R^3 |wA| |r| along wA x r at its centre, wA being the spin across the flow taken
// along the axis. The lift is what a spin-lift coefficient adds to the same call without it.
TEST(FluidCylinderForce, AnOffsetSpinningCylinderLiftsWithTheFlowAtItsCentre) {
  struct Case {
    const char* name;
    Vec velocity, current;
  };
  const Case cases[] = {{"turning in place", Vec(0, 0, 0), Vec(0, 0, 0)},
                        {"turning while drifting in a current", Vec(0.4, -0.2, 0.1), Vec(-0.3, 0.5, 0)}};
  const double R = 0.3, kS = 0.8;
  const Vec spin(0, 0, 2.0);  // along the cylinder's axis
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec force[2], torque[2], o, com;
    for (int lifting = 0; lifting < 2; ++lifting) {
      KySmartPtr<KyGeometry> shape = new KyCylinder(R, 1.0);
      KyTransform arm;
      arm.setTranslation(Vec(1.5, 0.2, 0));
      KyPart part(1e6);
      auto* g = new KyCollisionGeometry(shape.get(), nullptr, arm);
      part.addCollisionGeometry(g);
      KyMassProperties mass = part.getMassProperties();
      mass.setCOMPositionLocal(Vec(0, 0, 0));  // the part's centre of mass away from the cylinder
      part.setMassProperties(mass);
      KyCollisionGeometry::FluidInteractionData data;
      data.fourth = lifting ? kS : 0.0;
      g->setFluidInteractionData(data);
      part.setPosition(0.3, -0.1, -5.0);
      part.setLinearVelocity(c.velocity);
      part.setAngularVelocity(spin);
      KyPlanarFluidState water(0.0);
      water.setSubscriber(nullptr);
      water.setDefaultVelocity(c.current);
      ASSERT_TRUE(KyAddCylinderFluidInteractionForce(g, &water));
      force[lifting] = part.getForce();
      torque[lifting] = part.getTorque();
      o = g->getTransformAbsolute().getTranslation();
      com = part.getMassProperties().getCOMPositionAbsolute();
    }
    const Vec r = c.velocity + spin.cross(o - com) - c.current, rHat = r * (1.0 / r.norm());
    // Only the spin across the flow counts, taken along the axis (z).
    const Vec spinA(0, 0, (spin - rHat * spin.dot(rHat)).z);
    Vec across = spinA.cross(rHat);
    across *= 1.0 / across.norm();
    const Vec lift = across * (4 * M_PI * kS * 1000.0 * R * R * R * spinA.norm() * r.norm());
    EXPECT_NEAR(0.0, (force[1] - force[0] - lift).norm(), 1e-9 * lift.norm());
    EXPECT_NEAR(0.0, (torque[1] - torque[0] - (o - com).cross(lift)).norm(), 1e-9 * lift.norm());
  }
}
