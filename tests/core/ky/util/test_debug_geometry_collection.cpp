/*
 * Checks how a collection of debug drawables owns, ages, scales and moves what it holds, and which
 * colour a partition index gets. A drawable that add accepts belongs to the collection, which
 * deletes it once preStep has run as many times as its lifetime. Scale and transform reach a
 * drawable as changes relative to what it was last given, so the recording drawable here
 * accumulates them for comparison with the collection's own state. A later test lets frame steps
 * drive the same ageing through a universe.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Ky/util/DebugGeometryCollection.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyTransform;
using Ky::KyDebugging::DebugGeometryCollection;
using Vector3 = KyTransform::Vector3;

// Records what it was handed; tells the test when it is deleted.
class Drawable : public DebugGeometryCollection::Geometry {
 public:
  // The flag is borrowed and may be null; when given, it must outlive the drawable, whose
  // destructor writes to it.
  Drawable(int lifetime, bool followsScale, bool* deleted) : Geometry(lifetime, followsScale), m_deleted(deleted) {}
  ~Drawable() override {
    if (m_deleted) *m_deleted = true;
  }
  void transform(const KyTransform& change) override {
    // Changes are compounded in order of arrival, since rotations and translations do not commute.
    total.postCompound(change);
    ++transforms;
  }
  void scale(double factor) override { scales.push_back(factor); }

  KyTransform total;
  int transforms = 0;
  std::vector<double> scales;

 private:
  bool* m_deleted;
};

class DebugGeometryCollectionTest : public KyTest::LogTest {
 protected:
  // Outlives the locals of a test body, so tests that leave drawables in it pass no deletion flag.
  DebugGeometryCollection collection;
};

TEST_F(DebugGeometryCollectionTest, ZeroLifetimeIsRefusedAndStaysTheCallers) {
  bool deleted = false;
  // On the stack on purpose: a refused add must not take ownership, or a later preStep could
  // delete a local.
  Drawable drawable(0, false, &deleted);
  EXPECT_FALSE(collection.add(&drawable));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "DebugGeometryCollection::add: trying to add a drawable with 0 lifetime\n"));
  EXPECT_EQ(collection.getGeometries().size(), 0u);
  collection.preStep();
  EXPECT_FALSE(deleted);
}

TEST_F(DebugGeometryCollectionTest, DrawablesAgeOutAfterTheirLifetime) {
  for (int lifetime : {1, 2, 5}) {
    bool deleted = false;
    ASSERT_TRUE(collection.add(new Drawable(lifetime, false, &deleted)));
    // A lifetime of 5 survives four calls of preStep and ends in the fifth; a lifetime of 1 skips
    // this loop and ends in the first.
    for (int step = 1; step < lifetime; ++step) {
      collection.preStep();
      EXPECT_FALSE(deleted) << "lifetime " << lifetime << " step " << step;
    }
    collection.preStep();
    EXPECT_TRUE(deleted) << "lifetime " << lifetime;
    EXPECT_EQ(collection.getGeometries().size(), 0u);
  }
}

TEST_F(DebugGeometryCollectionTest, DrawableAlreadyHeldIsRefused) {
  bool deleted = false;
  Drawable* drawable = new Drawable(2, false, &deleted);
  ASSERT_TRUE(collection.add(drawable));
  EXPECT_FALSE(collection.add(drawable));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "DebugGeometryCollection::add: drawable already added\n"));
  EXPECT_EQ(collection.getGeometries().size(), 1u);
  collection.preStep();
  collection.preStep();  // deleted once here (ASan sees a second delete)
  EXPECT_TRUE(deleted);
}

TEST_F(DebugGeometryCollectionTest, ScaleReachesOnlyFlaggedDrawablesAsRatios) {
  Drawable* follows = new Drawable(10, true, nullptr);
  Drawable* fixed = new Drawable(10, false, nullptr);
  collection.add(follows);
  collection.add(fixed);
  collection.setScale(4.0);
  collection.setScale(2.0);
  // Adding hands over the current scale, 1; then come 4 / 1 = 4 and 2 / 4 = 0.5, whose product is
  // the final scale, 2.
  EXPECT_EQ(follows->scales, (std::vector<double>{1.0, 4.0, 0.5}));
  EXPECT_TRUE(fixed->scales.empty());
  EXPECT_EQ(collection.getScale(), 2.0);
}

TEST_F(DebugGeometryCollectionTest, TransformHandsOverTheChangeOnly) {
  const KyTransform a(Vector3(1, 2, 3), Ky::KyEulerAngles(0.3, 0.0, 0.0, 0));
  const KyTransform b(Vector3(-4, 0, 1), Ky::KyEulerAngles(0.0, 0.7, 0.1, 0));
  Drawable* early = new Drawable(10, false, nullptr);
  collection.add(early);
  collection.setTransform(a);
  Drawable* late = new Drawable(10, false, nullptr);
  collection.add(late);
  collection.setTransform(b);
  // Whenever a drawable joined, what it was handed adds up to the collection's transform.
  for (const Drawable* d : {early, late}) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(d->total.data()[i], b.data()[i], 1e-12) << i;
  }
  // One call on joining, though the transform is still the identity, and one for each
  // setTransform; the late drawable gets a on joining, then only the change from a to b.
  EXPECT_EQ(early->transforms, 3);
  EXPECT_EQ(late->transforms, 2);
}

// In a universe the frame's steps age the drawables.
TEST(DebugGeometryCollectionInUniverse, FrameStepsAgeDrawablesOut) {
  // Drops any frame left by an earlier test, so the stepper mode is reset before a new one is
  // created.
  Ky::KyFrame::release();
  Ky::KyFrameStepperOption::instance()->resetStepperMode();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  auto* collection = new DebugGeometryCollection();
  ASSERT_TRUE(universe->addExtension(collection));
  bool shortDeleted = false;
  bool longDeleted = false;
  collection->add(new Drawable(1, false, &shortDeleted));
  collection->add(new Drawable(3, false, &longDeleted));
  frame->step();
  EXPECT_TRUE(shortDeleted);
  EXPECT_FALSE(longDeleted);
  frame->step();
  frame->step();
  EXPECT_TRUE(longDeleted);
  delete universe;
  Ky::KyFrame::release();
}

TEST(PartitionColor, TableAndHashedIndices) {
  using Ky::KyColor;
  using Ky::KyDebugging::getPartitionColor;
  EXPECT_EQ(getPartitionColor(-1), KyColor::WHITE);
  EXPECT_EQ(getPartitionColor(0), KyColor(0.0f, 0.0f, 1.0f, 1.0f));
  EXPECT_EQ(getPartitionColor(4), KyColor(1.0f, float(3 / 29.0), float(21 / 29.0), 1.0f));
  EXPECT_EQ(getPartitionColor(31), KyColor(float(27 / 29.0), 1.0f, float(20 / 29.0), 1.0f));
  // The first hashed index: 32 * 3671 = 117472 leaves 224 modulo 256, and 224 / 320 + 0.2 = 0.9.
  EXPECT_EQ(getPartitionColor(32), KyColor(0.9f, 0.3f, 0.3f, 1.0f));
  // 33: remainders 55, 225, 153.
  EXPECT_EQ(getPartitionColor(33), KyColor(float(55 / 320.0 + 0.2), float(225 / 320.0 + 0.2), float(153 / 320.0 + 0.2)));
  // 100: remainders 252, 100, 68.
  EXPECT_EQ(getPartitionColor(100), KyColor(float(252 / 320.0 + 0.2), float(100 / 320.0 + 0.2), float(68 / 320.0 + 0.2)));
  // The product wraps to a negative number: the remainder keeps its sign (no undefined overflow).
  // 1000000 * 3671 wraps to -623967296, whose remainder is -64.
  EXPECT_EQ(getPartitionColor(1000000).r, float(-64 / 320.0 + 0.2));
}

}  // namespace
