// The pairs the distance queries have no routine for answer the largest double, as the README
// says, whichever way round they are asked, however far apart or overlapping.
#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

#include <Ky/Ky.h>

#include "KyTestSupport.h"

namespace {

std::unique_ptr<Ky::KyCollisionGeometry> at(Ky::KyGeometry* shape, double x) {
  std::unique_ptr<Ky::KyCollisionGeometry> g(new Ky::KyCollisionGeometry(shape));
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(KyMath::Vector3T<double>(x, 0.0, 0.0));
  g->setTransformRelative(t);
  return g;
}

TEST(DistanceMissingPairs, ABoxAndACylinderOrTwoCylindersAnswerTheLargestDouble) {
  for (double gap : {3.0, 0.5, 0.0}) {
    auto box = at(new Ky::KyBox(1.0, 1.0, 1.0), 0.0);
    auto cylinder = at(new Ky::KyCylinder(0.5, 1.0), 1.0 + gap);
    auto other = at(new Ky::KyCylinder(0.5, 1.0), -1.0 - gap);
    Ky::KyDistanceResult r;
    EXPECT_EQ(Ky::distance(box.get(), cylinder.get(), &r), DBL_MAX) << gap;
    EXPECT_EQ(Ky::distance(cylinder.get(), box.get(), &r), DBL_MAX) << gap;
    EXPECT_EQ(Ky::distance(cylinder.get(), other.get(), &r), DBL_MAX) << gap;
    // A pair with a routine beside them answers its distance.
    auto sphere = at(new Ky::KySphere(0.5), 1.0 + gap);
    EXPECT_NEAR(Ky::distance(box.get(), sphere.get(), &r), gap, 1e-9) << gap;
  }
}

}  // namespace
