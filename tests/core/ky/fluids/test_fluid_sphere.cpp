// Buoyancy and drag of a sphere against the closed forms.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/geometry/KyCapsule.h"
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

// The drag of a partly submerged sphere leans towards its wet side, but never so far that it
// pushes the sphere along its motion through the water: rising out of the water obliquely, the
// lean would turn it past square to the motion and feed the sphere energy. Centres above and
// below the level, motions from steeply down to steeply up in a current, for the sphere and
// for the capsule short enough to float as one.
TEST(FluidSphere, PartlySubmergedDragNeverPushesAlongTheMotion) {
  const double R = 0.5;
  const Vec current(0.3, -0.2, 0.0);
  struct Shape {
    const char* name;
    KyGeometry* shape;
    bool (*fn)(KyCollisionGeometry*, const KyFluidState*);
  };
  const Shape shapes[] = {{"sphere", new KySphere(R), KyAddSphereFluidInteractionForce},
                          {"short capsule", new KyCapsule(R, 0.01), KyAddCapsuleFluidInteractionForce}};
  for (const Shape& s : shapes) {
    KySmartPtr<KyGeometry> keep(s.shape);
    for (double height : {-0.7, -0.3, 0.1, 0.3, 0.5, 0.7, 0.9})
      for (double elevation : {-80.0, -45.0, 0.0, 20.0, 45.0, 60.0, 80.0})
        for (double azimuth : {0.0, 130.0}) {
          SCOPED_TRACE(testing::Message() << s.name << " centre " << height << " R over the level, motion "
                                          << elevation << " deg up, " << azimuth << " deg round");
          const double e = elevation * M_PI / 180, a = azimuth * M_PI / 180;
          const Vec relative = Vec(std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)) * 1.5;
          Vec force[2];
          for (int moving = 0; moving < 2; ++moving) {
            KyPlanarFluidState water(0.0);
            water.setSubscriber(nullptr);
            water.setDefaultVelocity(current);
            KyPart part(1.0e6);
            auto* g = new KyCollisionGeometry(s.shape);
            part.addCollisionGeometry(g);
            part.setPosition(0.2, 0.1, height * R);
            part.setLinearVelocity(moving ? current + relative : current);
            ASSERT_TRUE(s.fn(g, &water));
            force[moving] = part.getForce();
          }
          const Vec drag = force[1] - force[0];
          ASSERT_GT(drag.norm(), 0.0);
          EXPECT_LE(drag.dot(relative), 1e-12 * drag.norm());
          // Moving level with the water, the drag still leans towards the wet side.
          if (elevation == 0.0 && height > 0.0) {
            EXPECT_GT(drag.z, 0.1 * drag.norm());
          }
        }
  }
}

// A sphere set off its part's centre of mass moves with the part's turn as well: its drag is
// that of its own velocity through the water, -Cd/2 rho pi R^2 |r| r with r = v + w x (o - c)
// - current, at R/2 along r from its centre, turning the part about its centre of mass.
TEST(FluidSphere, AnOffsetSphereFeelsTheDragOfItsOwnMotion) {
  struct Case {
    const char* name;
    Vec velocity, spin, current;
  };
  const Case cases[] = {{"turning in place", Vec(0, 0, 0), Vec(0, 0, 1.5), Vec(0, 0, 0)},
                        {"turning against its drift", Vec(0.2, 0, 0), Vec(0, 0, -0.8), Vec(0, 0, 0)},
                        {"turning and drifting in a current", Vec(0.3, -0.1, 0.2), Vec(0.4, -0.6, 0.9),
                         Vec(-0.2, 0.5, 0)}};
  const double R = 0.4, cd = KyFluidState::sSphereDragCoeff;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KySmartPtr<KySphere> sphere = new KySphere(R);
    KyTransform arm;
    arm.setTranslation(Vec(1.2, 0.3, -0.2));
    KyPart part(1.0e6);
    auto* g = new KyCollisionGeometry(sphere.get(), nullptr, arm);
    part.addCollisionGeometry(g);
    KyMassProperties mass = part.getMassProperties();
    mass.setCOMPositionLocal(Vec(0, 0, 0));  // the part's centre of mass away from the sphere
    part.setMassProperties(mass);
    part.setPosition(0.5, -0.3, -3.0);
    part.setLinearVelocity(c.velocity);
    part.setAngularVelocity(c.spin);
    KyPlanarFluidState water(0.0);
    water.setSubscriber(nullptr);
    water.setDefaultVelocity(c.current);
    ASSERT_TRUE(KyAddSphereFluidInteractionForce(g, &water));
    const Vec o = g->getTransformAbsolute().getTranslation();
    const Vec com = part.getMassProperties().getCOMPositionAbsolute();
    const Vec r = c.velocity + c.spin.cross(o - com) - c.current;
    const Vec drag = r * (-0.5 * cd * 1000.0 * M_PI * R * R * r.norm());
    const Vec buoyancy(0, 0, 1000.0 * 4.0 / 3.0 * M_PI * R * R * R * 9.80665);
    const Vec torque = (o - com).cross(buoyancy) + (o + r * (0.5 * R / r.norm()) - com).cross(drag);
    EXPECT_NEAR(0.0, (part.getForce() - buoyancy - drag).norm(), 1e-9 * buoyancy.z);
    EXPECT_NEAR(0.0, (part.getTorque() - torque).norm(), 1e-9 * buoyancy.z);
  }
}
