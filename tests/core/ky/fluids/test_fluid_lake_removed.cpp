// A lake whose surface is a height field or a terrain grid carried by a static part, as a host
// builds it: the host takes the lake's part out of the universe and deletes it while a ball
// floats in the lake. The lake's fluid state forgets the deleted geometry and holds no fluid
// from then on: the ball falls freely instead of reading the freed surface.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "../fixtures/fluid_surfaces.h"

namespace fluid_lake_removed {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;
constexpr double kRho = 1000.0;

using KyTest::flatFieldSurface;
using KyTest::flatTerrainSurface;

TEST(FluidLakeRemoved, AFluidWhoseSurfaceIsDeletedHoldsNoFluid) {
  for (bool terrain : {false, true})
    for (double s : {0.1, 1.0, 10.0})
      for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
        SCOPED_TRACE(testing::Message() << (terrain ? "terrain" : "height field") << " x" << s << " at 1/"
                                        << std::lround(1.0 / h) << " s");
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        u->setGravity(0.0, 0.0, -kG);
        u->setAutoSleep(false);
        // The lake's surface lies 2s up, under its bed (the part's geometry, kept out of collisions).
        auto* lakePart = new Ky::KyPart(1.0);
        lakePart->setControl(Ky::KyPart::kStatic);
        auto* lake = new Ky::KyCollisionGeometry(terrain ? flatTerrainSurface(s, 2.0 * s)
                                                          : flatFieldSurface(s, 2.0 * s));
        lake->enableCollision(false);
        lakePart->addCollisionGeometry(lake);
        u->addPart(lakePart);
        Ky::KyFluidState* state = terrain ? static_cast<Ky::KyFluidState*>(new Ky::KyTerrainFluidState(lake))
                                          : static_cast<Ky::KyFluidState*>(new Ky::KyHeightFieldFluidState(lake));
        u->addFluidState(state);

        // A ball half as dense as water, deep under the surface.
        const double r = 0.3 * s, m = 0.5 * kRho * 4.0 / 3.0 * M_PI * r * r * r;
        auto* part = new Ky::KyPart(m);
        auto* ball = new Ky::KyCollisionGeometry(new Ky::KySphere(r));
        part->addCollisionGeometry(ball);
        part->setPosition(1.5 * s, 1.5 * s, s);
        u->addPart(part);
        ball->enableFluidInteraction(true);
        Ky::KyFrame::instance()->step();
        EXPECT_NEAR(part->getLinearVelocity().z / h, kG, 1e-9 * kG) << "it rises at g (twice its weight floats it)";

        u->removePart(lakePart);
        delete lakePart;
        EXPECT_EQ(nullptr, terrain ? static_cast<Ky::KyTerrainFluidState*>(state)->getCollisionGeometry()
                                   : static_cast<Ky::KyHeightFieldFluidState*>(state)->getCollisionGeometry());
        EXPECT_EQ(std::numeric_limits<double>::lowest(), state->getLevel(Vec(1.5 * s, 1.5 * s, 0.0)));
        double lo = 0.0, hi = 0.0;
        state->getMinMaxLevel(Vec(0, 0, 0), Vec(s, s, s), lo, hi);
        EXPECT_LT(hi, -1e300) << "no surface over any box";
        // The ball falls freely from where it was.
        const double v0 = part->getLinearVelocity().z;
        KyTest::runSteps(10);
        EXPECT_NEAR(part->getLinearVelocity().z, v0 - 10 * h * kG, 1e-9 * kG);
        Ky::KyFrame::release();
      }
}

}  // namespace fluid_lake_removed
