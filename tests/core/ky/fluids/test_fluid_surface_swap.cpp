// A lake whose surface follows a height field or a terrain grid: the host gives the surface's
// geometry a new shape (the old one is released). The fluid follows the new surface at once; a
// shape of another kind holds no fluid.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "../fixtures/fluid_surfaces.h"

namespace fluid_surface_swap {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;
constexpr double kRho = 1000.0;

using KyTest::flatFieldSurface;
using KyTest::flatTerrainSurface;

// The upward acceleration the fluid gives the part over one step from rest at height z.
double fluidAcceleration(Ky::KyPart* part, double s, double z, double h) {
  part->setLinearVelocity(Vec(0.0, 0.0, 0.0));
  part->setPosition(1.5 * s, 1.5 * s, z);
  Ky::KyFrame::instance()->step();
  return part->getLinearVelocity().z / h + kG;
}

TEST(FluidSurfaceSwap, TheFluidFollowsTheSurfacesNewShape) {
  for (bool terrain : {false, true})
    for (double s : {0.1, 1.0, 10.0})
      for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
        SCOPED_TRACE(testing::Message() << (terrain ? "terrain" : "height field") << " x" << s << " at 1/"
                                        << std::lround(1.0 / h) << " s");
        auto surface = [&](double e) { return terrain ? flatTerrainSurface(s, e) : flatFieldSurface(s, e); };
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        u->setGravity(0.0, 0.0, -kG);
        u->setAutoSleep(false);
        std::unique_ptr<Ky::KyCollisionGeometry> lake(new Ky::KyCollisionGeometry(surface(2.0 * s)));
        if (terrain)
          u->addFluidState(new Ky::KyTerrainFluidState(lake.get()));
        else
          u->addFluidState(new Ky::KyHeightFieldFluidState(lake.get()));
        const double r = 0.3 * s, m = 0.5 * kRho * 4.0 / 3.0 * M_PI * r * r * r;
        auto* part = new Ky::KyPart(m);
        auto* ball = new Ky::KyCollisionGeometry(new Ky::KySphere(r));
        part->addCollisionGeometry(ball);
        u->addPart(part);
        ball->enableFluidInteraction(true);
        const double archimedes = kRho * 4.0 / 3.0 * M_PI * r * r * r * kG / m;

        // Deep under the surface at 2s, then above it.
        EXPECT_NEAR(fluidAcceleration(part, s, 1.0 * s, h), archimedes, 1e-9 * archimedes);
        EXPECT_NEAR(fluidAcceleration(part, s, 3.0 * s, h), 0.0, 1e-9 * archimedes);
        // The surface rises to 5s: the same ball at 3s is deep under.
        lake->setGeometry(surface(5.0 * s));
        EXPECT_NEAR(fluidAcceleration(part, s, 3.0 * s, h), archimedes, 1e-9 * archimedes);
        // A shape of another kind is no surface: the ball falls freely.
        lake->setGeometry(new Ky::KyBox(3 * s, 3 * s, 3 * s));
        EXPECT_NEAR(fluidAcceleration(part, s, 3.0 * s, h), 0.0, 1e-9 * archimedes);
        // And the lake back holds fluid again.
        lake->setGeometry(surface(4.0 * s));
        EXPECT_NEAR(fluidAcceleration(part, s, 3.0 * s, h), archimedes, 1e-9 * archimedes);
        Ky::KyFrame::release();
      }
}

}  // namespace fluid_surface_swap
