// Terrain and height-field fluid states: levels follow their geometry's surface.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/fluids/KyHeightFieldFluidState.h"
#include "Ky/fluids/KyTerrainFluidState.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyTestSupport.h"

using namespace Ky;
using Vec = KyMath::Vector3T<double>;

namespace {

class FluidSurfaceStates : public KyTest::LogTest {
 protected:
  // Looks for the message as a substring of each logged error, so text the logger may put around
  // it does not matter.
  bool asserted(const std::string& message) const {
    for (const std::string& text : log.texts(Ky::KY_LOG_ERROR))
      if (text.find(message) != std::string::npos) return true;
    return false;
  }
};

// For a double, lowest() is exactly -max(), so -kLargest below is the same number the terrain test
// compares with.
constexpr double kLargest = std::numeric_limits<double>::max();

TEST_F(FluidSurfaceStates, ATerrainStateNeedsAUVGrid) {
  KySmartPtr<KyBox> box = new KyBox(1, 1, 1);
  std::unique_ptr<KyCollisionGeometry> g(new KyCollisionGeometry(box.get()));
  // The constructor may return or throw; both are accepted, because the test judges only by the
  // error line.
  try {
    KyTerrainFluidState state(g.get());
  } catch (...) {
  }
  EXPECT_TRUE(asserted("KyTerrainFluidState::KyTerrainFluidState: the given collision geometry must contain a "
                       "KyTriangleMeshUVGrid.\n"));
}

// A grid whose terrain was never built holds no fluid (it used to put every point under water).
TEST_F(FluidSurfaceStates, ATerrainNotBuiltHoldsNoFluid) {
  KySmartPtr<KyTriangleMeshUVGrid> grid = new KyTriangleMeshUVGrid();
  // The triangle is in the mesh data, but createTerrain() has not run, so the first getLevel()
  // below must still answer the lowest double.
  grid->getMeshData()->addTriangle(Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0), 0.0);
  std::unique_ptr<KyCollisionGeometry> g(new KyCollisionGeometry(grid.get()));
  KyTerrainFluidState state(g.get());
  EXPECT_EQ(state.getLevel(Vec(0.2, 0.2, -100)), std::numeric_limits<double>::lowest());
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyTriangleMeshUVGrid::getElevation: terrain not created."));
  // Built, the terrain holds fluid up to it, without the line.
  ASSERT_TRUE(grid->createTerrain());
  // Drops the line logged by the first query, so the zero count below speaks for the second query
  // alone.
  log.clear();
  EXPECT_NEAR(state.getLevel(Vec(0.2, 0.2, -100)), 0.0, 1e-12);
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 0u);
}

TEST_F(FluidSurfaceStates, HeightFieldLevels) {
  KySmartPtr<KyHeightField> field = new KyHeightField(4, 4, 1.0, 1.0, 2.0);
  std::unique_ptr<KyCollisionGeometry> g(new KyCollisionGeometry(field.get()));
  KyTransform up = KyTransform::createIdentity();
  up.setTranslation(Vec(0, 0, 1));
  // The field's height of 2 is raised by this translation of 1, hence the level 2 + 1 = 3 below.
  g->setTransformRelative(up);
  KyHeightFieldFluidState state(g.get());
  EXPECT_DOUBLE_EQ(state.getLevel(Vec(0.5, 0.5, 0)), 3.0);
  double lo = 0, hi = 0;
  state.getMinMaxLevel(Vec(-1, -1, -5), Vec(1, 1, 5), lo, hi);
  EXPECT_DOUBLE_EQ(lo, 3.0);
  EXPECT_DOUBLE_EQ(hi, 3.0);
  EXPECT_LT(state.getLevel(Vec(50, 50, 0)), -1e300);  // off the field nothing is in the fluid
  // hi still holds 3 from the call above, so the check shows that a box wholly off the field
  // overwrites it.
  state.getMinMaxLevel(Vec(40, 40, -5), Vec(41, 41, 5), lo, hi);
  EXPECT_EQ(hi, -kLargest);
}

}  // namespace
