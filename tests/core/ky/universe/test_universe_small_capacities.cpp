// A universe built with capacities for geometries and pairs below what one pair needs (none,
// negative, one): it is made, grows with its scene, and a pile in it comes to rest.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"

namespace small_capacities {

TEST(UniverseSmallCapacities, APileRestsWhateverCapacitiesTheUniverseStartsWith) {
  const std::vector<std::pair<int, int>> capacities = {{0, 0}, {-3, -7}, {1, 1}, {2000, 1}, {0, 10000}, {2, 2}};
  for (const auto& [geometryMax, pairMax] : capacities) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      SCOPED_TRACE("geometries " + std::to_string(geometryMax) + ", pairs " + std::to_string(pairMax) + ", step 1/" +
                   std::to_string(static_cast<int>(1.0 / h + 0.5)));
      Ky::KyFrame::release();
      Ky::KyFrameStepperOption::instance()->resetStepperMode();
      Ky::KyFrame* frame = Ky::KyFrame::instance();
      frame->setTimeStep(h);
      auto* universe = new Ky::KyUniverse(geometryMax, pairMax, nullptr);
      frame->addUniverse(universe);
      EXPECT_GE(universe->getCollisionGeometryMaxCount(), 1);
      EXPECT_GE(universe->getCollisionGeometryPairMaxCount(), 1);
      KyTest::addGround(universe);
      // A row of touching boxes with a second layer on it: many pairs at once.
      const double e = 0.5;
      std::vector<std::pair<Ky::KyPart*, double>> boxes;
      for (int layer = 0; layer < 2; ++layer) {
        for (int i = 0; i < 4; ++i) {
          auto* part = new Ky::KyPart(1.0);
          part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(e, e, e)));
          part->resetInertiaAndCOMFromCollisionGeometry();
          const double z = e / 2 + layer * e;
          part->setPosition(i * e * 1.001, 0.0, z);
          universe->addPart(part);
          boxes.emplace_back(part, z);
        }
      }
      const int steps = static_cast<int>(1.0 / h + 0.5);
      for (int i = 0; i < steps; ++i) frame->step();
      for (const auto& [part, z] : boxes) EXPECT_NEAR(part->getPosition().z, z, 0.02 * e);
      Ky::KyFrame::release();
    }
  }
}

}  // namespace small_capacities
