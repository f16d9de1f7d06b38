// Culling, box transforms, sphere growth and the other bounds operations do not allocate; a
// polytope reset every frame reuses its lists. The program's counting operator new is
// the test support library's.
#include <gtest/gtest.h>

#include "KyHeapCount.h"
#include "KyMath/KyMath.h"

namespace {

namespace Tr = KyMath::Transformation;
using KyMath::BoundingBoxT;
using KyMath::BoundingSphere;
using KyMath::Matrix44T;
typedef KyMath::Vector3T<double> V3;

using KyTest::sink;

TEST(MathAllocation, BoundsDoNotAllocate) {
  Matrix44T<double> m = Tr::createRotationT<double>(V3(1, 2, 3), 0.4);
  Tr::setTranslationT(m, V3(1, -2, 3));
  const Matrix44T<float> view = Tr::createTranslationT<float>(0, 0, -5);
  const Matrix44T<float> proj = Tr::createPerspectiveT<float>(1.2f, 1.5f, 0.1f, 50);
  // Filled once before the counter starts, so that its lists already have storage when the frames
  // reset it. Moving this below the counter would charge that first growth to the test.
  KyMath::Polytope poly;
  poly.setToBoundingBox(BoundingBoxT<double>(V3(0, 0, 0), V3(1, 1, 1)));

  KyTest::HeapCounter counter(KyTest::HeapScope::thisThread);
  for (int frame = 0; frame < 10; ++frame) {
    // Reset every frame, then culled and moved.
    poly.setToBoundingBox(BoundingBoxT<double>(V3(0, 0, 0), V3(1 + frame, 1, 1)));
    // In frame 0 the polytope ends at x = 1 and the box, reaching 1.5, crosses that plane; from
    // frame 1 on it ends at x = 2 or more and the box lies wholly inside. Both outcomes of the
    // walk are thus counted.
    sink(poly.contains(BoundingBoxT<double>(V3(0.5, 0.5, 0.5), V3(1.5, 0.7, 0.7))));
    sink(poly.getResultMask());
    poly.transform(m);
    // The argument is taken as the inverse of the motion, so passing m moves the planes back, up
    // to rounding.
    poly.transformProvidingInverse(m);

    BoundingBoxT<double> b(V3(-1, 0, 0), V3(1, 2, 0.5));
    b.transform(m);
    b.inverseTransform(m);
    BoundingBoxT<float> bf(KyMath::Vector3T<float>(0, 0, 0), KyMath::Vector3T<float>(1, 1, 1));
    bf.transform(Matrix44T<float>(view));
    bf.expandBy(BoundingSphere(V3(3, 3, 3), 1));
    b.expandBy(BoundingSphere(V3(3, 3, 3), 1));
    b.expandBy(V3(-4, 0, 0));
    sink(b.intersect(V3(0, 0, 0), V3(1, 1, 0)));
    sink(b);
    sink(bf);

    BoundingSphere s;
    s.expandBy(V3(1, 2, 3));
    s.expandBy(V3(3, 2, 3));
    s.expandRadiusBy(V3(0, 0, 0));
    s.expandBy(BoundingSphere(V3(5, 5, 5), 2));
    s.expandRadiusBy(BoundingSphere(V3(-5, 5, 5), 2));
    s.expandBy(b);
    s.expandRadiusBy(b);
    sink(s);

    KyMath::Frustum f;
    f.setToWorldSpaceFrustum(view, proj);
    sink(f.contains(KyMath::Vector3T<float>(0, 0, -10)));
    sink(f.intersects(bf));

    // The three points are not on one line, so the plane has a nonzero normal for makeUnitLength
    // to scale.
    KyMath::PlaneT<double> p(V3(0, 0, 0), V3(1, 0, 0), V3(1, 1, 0));
    p.transform(m);
    p.makeUnitLength();
    sink(p);
    const KyMath::Segment3 seg(V3(0, 0, 0), V3(1, 0, 0));
    V3 points[2];
    int count;
    // The segments are parallel, one unit apart, and overlap from x = 0.5 to 1, so the closest
    // pair of points is not unique.
    sink(seg.distanceTo(KyMath::Segment3(V3(2, 1, 0), V3(0.5, 1, 0))));
    sink(KyMath::Line3(V3(0, 0, 0), V3(1, 0, 0)).distanceTo(V3(2, 1, 0), 2, &count, points));
    sink(points);
  }
  EXPECT_EQ(counter.count(), 0u);
  // Eleven resets leave one mask entry: a reset replaces the entry rather than pushing another,
  // which would make the stack grow with every frame.
  EXPECT_EQ(poly.getMaskStack().size(), 1u);
}

}  // namespace
