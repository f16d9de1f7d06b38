// Fitting a sphere shape, and a collision geometry holding one, around a point set.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/geometry/KySphere.h"
#include "KyHeapCount.h"
#include "KyPlatform/KyMemory.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyGeometry;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

class SphereFit : public KyTest::LogTest {
 protected:
  SphereFit() : sphere(new Ky::KySphere(7.0)) {
    transform = KyTransform::createRotation(Ky::KyEulerAngles(0.3, 0.2, 0.1, 0));
    transform.setTranslation(V3(1.0, 2.0, 3.0));
  }
  void expectUnchanged() {
    EXPECT_EQ(sphere->getRadius(), 7.0);
    const KyTransform start = [] {
      KyTransform t = KyTransform::createRotation(Ky::KyEulerAngles(0.3, 0.2, 0.1, 0));
      t.setTranslation(V3(1.0, 2.0, 3.0));
      return t;
    }();
    for (int k = 0; k < 16; ++k) EXPECT_EQ(transform.data()[k], start.data()[k]) << k;
  }
  Ky::KySmartPtr<Ky::KySphere> sphere;
  KyTransform transform;
  const std::vector<V3> tetra = {V3(1, 1, 1), V3(1, -1, -1), V3(-1, 1, -1), V3(-1, -1, 1)};
};

TEST_F(SphereFit, AFreeCentreGivesTheSmallestSphereAndKeepsTheRotation) {
  const KyTransform start = transform;
  KyGeometry* shape = sphere.get();
  shape->computeSmallestEnclosing(tetra.data(), tetra.size(), &transform, KyGeometry::kLockedAxesNone, false);
  EXPECT_NEAR(sphere->getRadius(), std::sqrt(3.0), 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(transform.getTranslation()[k], 0.0, 1e-12);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(transform.data()[k], start.data()[k]);
}

TEST_F(SphereFit, AFixedCentreTakesTheFarthestPoint) {
  Ky::KyArray<V3> points;
  for (const V3& p : tetra) points.push_back(p);
  sphere->computeSmallestEnclosing(points, &transform, true);
  EXPECT_NEAR(sphere->getRadius(), 5.0, 1e-12);  // (1, -1, -1) is 5 from the centre
  EXPECT_EQ(transform.getTranslation(), V3(1.0, 2.0, 3.0));
}

TEST_F(SphereFit, EveryPointAtTheFixedCentreClampsWithOnlyItsMessage) {
  const std::vector<V3> points(3, V3(1.0, 2.0, 3.0));
  sphere->computeSmallestEnclosing(points.data(), points.size(), &transform, KyGeometry::kLockedAxesNone, true);
  EXPECT_EQ(sphere->getRadius(), 1e-14);
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG),
            std::vector<std::string>{
                "KySphere::_computeSmallestEnclosingRadius: computed sphere radius invalid. enforcing minimum radius.\n"});
}

TEST_F(SphereFit, OnePointClampsTheFreeRadius) {
  const V3 point(4.0, 5.0, 6.0);
  sphere->computeSmallestEnclosing(&point, 1, &transform, false);
  EXPECT_EQ(sphere->getRadius(), 1e-14);
  EXPECT_EQ(transform.getTranslation(), point);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KySphere::computeSmallestEnclosing: computed sphere radius invalid. enforcing minimum radius.\n"));
}

TEST_F(SphereFit, RefusedCallsChangeNothing) {
  KyGeometry* shape = sphere.get();
  shape->computeSmallestEnclosing(tetra.data(), tetra.size(), &transform, KyGeometry::kLockedAxisY, false);
  expectUnchanged();
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KySphere::computeSmallestEnclosing: locking axes is not supported.\n"));
  shape->computeSmallestEnclosing(tetra.data(), 0, &transform, KyGeometry::kLockedAxesNone, false);
  expectUnchanged();
  EXPECT_TRUE(
      log.contains(Ky::KY_LOG_DEBUG, "KySphere::computeSmallestEnclosing: insufficient number of points (0) specified.\n"));
}

TEST_F(SphereFit, ACollisionGeometryMovesToEncloseWorldPoints) {
  Ky::KyPart part(1.0);
  part.setTransform(KyTransform::createRotation(Ky::KyEulerAngles(0.0, 0.0, M_PI / 6.0, 0)));
  auto* g = new Ky::KyCollisionGeometry(sphere.get());
  part.addCollisionGeometry(g);
  std::vector<V3> world;
  for (const V3& p : tetra) world.push_back(p + V3(10.0, -4.0, 2.0));
  g->computeSmallestEnclosing(world.data(), world.size(), KyGeometry::kLockedAxesNone, false);
  EXPECT_NEAR(sphere->getRadius(), std::sqrt(3.0), 1e-12);
  const V3 centre = g->getTransformAbsolute().getTranslation();
  EXPECT_NEAR(centre[0], 10.0, 1e-12);
  EXPECT_NEAR(centre[1], -4.0, 1e-12);
  EXPECT_NEAR(centre[2], 2.0, 1e-12);
}

TEST_F(SphereFit, APlaneGeometryLogsTheBaseMessageAndStays) {
  Ky::KyCollisionGeometry g(new Ky::KyPlane());
  KyTransform at = KyTransform::createIdentity();
  at.setTranslation(V3(0.0, 0.0, 1.5));
  g.setTransformRelative(at);
  g.computeSmallestEnclosing(tetra.data(), tetra.size(), KyGeometry::kLockedAxesNone, false);
  EXPECT_EQ(g.getTransformAbsolute().getTranslation(), V3(0.0, 0.0, 1.5));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyGeometry::computeSmallestEnclosing: not implemented.\n"));
}

// Counts the blocks taken from the engine's memory table.
struct TableCounter {
  static inline int blocks = 0;
  static inline ZanMemoryAPIType saved;
  TableCounter() {
    blocks = 0;
    saved = ZanMemoryAPI;
    ZanMemoryAPI.create = [](uint64_t n) {
      ++blocks;
      return saved.create(n);
    };
    ZanMemoryAPI.createZeroed = [](uint64_t n) {
      ++blocks;
      return saved.createZeroed(n);
    };
  }
  ~TableCounter() { ZanMemoryAPI = saved; }
  TableCounter(const TableCounter&) = delete;
  TableCounter& operator=(const TableCounter&) = delete;
};

TEST_F(SphereFit, AFitAllocatesOnlyThePermutationArray) {
  std::vector<V3> points;
  for (int k = 0; k < 1000; ++k) points.emplace_back(std::sin(k * 1.3), std::cos(k * 0.7), std::sin(k * 2.9));
  TableCounter table;
  KyTest::HeapCounter heap;
  sphere->computeSmallestEnclosing(points.data(), points.size(), &transform, false);
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(TableCounter::blocks, 1);
  sphere->computeSmallestEnclosing(points.data(), points.size(), &transform, true);
  EXPECT_EQ(TableCounter::blocks, 1);
}

}  // namespace
