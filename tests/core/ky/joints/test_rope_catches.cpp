// A load thrown away from its anchor on a rope (a distance joint): the rope catches it at its
// length within the step it goes taut, as a contact does across its gap, and holds it there; it
// neither lets the load run past its length by the step's travel nor throws it back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace {

using Vec = Ky::KyPart::Vector3;

TEST(RopeCatches, ALoadThrownOutwardStopsAtTheRopesLength) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  for (const char* solver : {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double mass : {0.1, 1.0, 10.0})
        for (double speed : {0.5, 5.0}) {
          const std::string scene = std::string(*solver ? solver : "direct") + " 1/" +
                                    std::to_string(std::lround(1.0 / h)) + " s " + std::to_string(mass) + " kg " +
                                    std::to_string(speed) + " m/s";
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setGravity(0.0, 0.0, 0.0);
          if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
          auto* anchor = new Ky::KyPart(1.0);
          anchor->setControl(Ky::KyPart::kStatic);
          u->addPart(anchor);
          auto* load = new Ky::KyPart(mass);
          load->setLinearVelocityDamping(0.0);
          load->setAngularVelocityDamping(0.0);
          // Not a whole number of steps from taut.
          load->setPosition(0.3137, 0.0, 0.0);
          u->addPart(load);
          load->setLinearVelocity(Vec(speed, 0.0, 0.0));
          u->addConstraint(new Ky::KyDistanceJoint(anchor, load, 1.0));
          double farthest = 0.0;
          for (int i = 0; i < std::lround(2.0 / h); ++i) {
            Ky::KyFrame::instance()->step();
            farthest = std::max(farthest, load->getPosition().x);
          }
          EXPECT_LT(farthest, 1.0 + 1e-3) << scene;
          // No restitution: caught, it stays taut rather than being thrown back.
          EXPECT_NEAR(load->getPosition().x, 1.0, 2e-3) << scene;
          EXPECT_NEAR(load->getLinearVelocity().x, 0.0, 0.02 * speed) << scene;
          Ky::KyFrame::release();
        }
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
}

}  // namespace
