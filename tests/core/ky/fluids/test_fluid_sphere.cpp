// Buoyancy and drag of a sphere against the closed forms.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "KyTestSupport.h"

using namespace Ky;
using Vec = KyMath::Vector3T<double>;

namespace {

struct Ball {
  KySmartPtr<KySphere> sphere = new KySphere(0.5);
  KyPart part{1.0e6};  // heavy enough that the default subscriber never limits
  KyCollisionGeometry* geometry = new KyCollisionGeometry(sphere.get());
  KyPlanarFluidState water{0.0};
  Ball() {
    part.addCollisionGeometry(geometry);
    part.setPosition(0, 0, 0);
  }
};

void expectClose(double actual, double expected) { EXPECT_NEAR(actual, expected, 1e-9 * std::fabs(expected)); }

}  // namespace

TEST(FluidSphere, BuoyancyAndDragTable) {
  struct Case {
    const char* name;
    double level;
    Vec velocity;
    bool result;
    Vec force;
  };
  const double pi = 3.14159265358979323846;
  const double full = 1000.0 * 4.0 / 3.0 * pi * 0.125 * 9.80665;  // 5134.74993 N
  const double drag = 0.5 * 1000.0 * 0.4000000059604645 * pi * 0.25;  // 157.0796350 N at 1 m/s
  EXPECT_NEAR(full, 5134.74993, 1e-5);
  EXPECT_NEAR(drag, 157.0796350, 1e-7);
  const Case cases[] = {
      {"submerged at rest", 2.0, Vec(0, 0, 0), true, Vec(0, 0, full)},
      {"centre at the level", 0.0, Vec(0, 0, 0), true, Vec(0, 0, full / 2)},
      {"lowest point at the level", -0.5, Vec(0, 0, 0), true, Vec(0, 0, 0)},
      {"above the level", -0.6, Vec(0, 0, 0), false, Vec(0, 0, 0)},
      {"submerged at 1 m/s", 2.0, Vec(1, 0, 0), true, Vec(-drag, 0, full)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ball b;
    b.water.setLevel(c.level);
    b.part.setLinearVelocity(c.velocity);
    EXPECT_EQ(KyAddSphereFluidInteractionForce(b.geometry, &b.water), c.result);
    const Vec f = b.part.getForce();
    EXPECT_NEAR(f.x, c.force.x, 1e-9 * std::fabs(c.force.x) + 1e-12);
    EXPECT_NEAR(f.y, 0.0, 1e-12);
    expectClose(f.z, c.force.z);
    if (c.force.z == 0.0) {
      EXPECT_EQ(b.part.getTorque(), Vec(0, 0, 0) * 1.0);
    }
  }
}

// A radius of 0 at the level adds a zero buoyancy: it touches, nothing reaches the part.
TEST(FluidSphere, PointSphereAtTheLevelAddsZero) {
  Ball b;
  KySmartPtr<KySphere> point = new KySphere(0.0);
  KyPart part(1.0);
  auto* g = new KyCollisionGeometry(point.get());
  part.addCollisionGeometry(g);
  part.setPosition(0, 0, 0);
  part.setLinearVelocity(Vec(1, 0, 0));
  EXPECT_TRUE(KyAddSphereFluidInteractionForce(g, &b.water));
  EXPECT_EQ(part.getForce(), Vec(0, 0, 0) * 1.0);
  EXPECT_EQ(part.getTorque(), Vec(0, 0, 0) * 1.0);
}
