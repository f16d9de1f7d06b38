// Transforms, Euler angles and the transformation builders do not allocate. The program's counting
// operator new is the test support library's.
#include <gtest/gtest.h>

#include "KyHeapCount.h"
#include "KyMath/KyMath.h"

namespace {

namespace Tr = KyMath::Transformation;
using Ky::KyEulerAngles;
using Ky::KyTransform;

using KyTest::sink;

// a and b stay fixed as inputs while c is rewritten by one call after another. No value is checked
// here; the caller only reads the heap count afterwards.
void transformBatch() {
  typedef KyMath::Vector3T<double> V3;
  typedef KyMath::QuaternionT<double> Q;
  const KyEulerAngles e(0.1, 0.2, 0.3, 9);
  KyTransform a(V3(1, 2, 3), e);
  KyTransform b = KyTransform::createRotation(e);
  // This result is overwritten on the next line; only the call matters.
  KyTransform c = KyTransform::outerProduct3x3(V3(1, 0, 0), V3(0, 1, 0));
  c = KyTransform::createIdentity();
  c.compound(a, b);
  c.compoundFirstThenInverseSecond(a, b);
  c.compoundInverseFirstThenSecond(a, b);
  c.postCompound(b);
  c.postCompoundWithInverse(b);
  c.preCompound(a);
  c.preCompoundWithInverse(a);
  // toQuaternion fills q and the three calls after it read q, so it has to come first.
  Q q;
  c.toQuaternion(q);
  c.setRotation(q);
  c.makeRotation(q);
  c.makeRotationFromQuaternion(q);
  c.setRotation(V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 1));
  // Both operands write c, and the language does not fix which runs first, so do not rely on the
  // rotation c holds after this line.
  sink(c.setRotation(V3(0, 0, 1), 1e-9) + c.makeRotation(V3(1, 1, 0), 1e-9));
  c.makeFromRotatedVector(V3(1, 0, 0), V3(0, 1, 0));
  c.makeOrthonormal(1);
  c.rotateSelf(V3(0, 1, 0), 0.01);
  c.interpolateRotation(a, b, 0.3);
  c.interpolate(a, b, 0.3);
  c.set(a.data());
  c.resetUnused();
  sink(c.isIdentity(1e-9) + c.isValid());
  sink(c);

  double m[4][4];
  // e fills m before back is read from it; m has no initial values, so these steps cannot be
  // swapped.
  e.toMatrix44(m);
  KyEulerAngles back;
  back.fromMatrix44(m, static_cast<KyEulerAngles::eEulerOrder>(20));
  sink(KyEulerAngles::getEulerAngles(V3(0.1, 0.2, 0.3), KyEulerAngles::kEulerOrderDefault, back.order));
  sink(KyEulerAngles::areEqualTol(e, back, 1e-9) + KyEulerAngles::areEqualTolAndSameOrder(e, back, 1e-9));
  sink(back);
}

// Instantiated for float and double. The matrix m, composed from s, angles and t, feeds the
// decomposition, the getters and, last, the calls that change it.
template <typename T>
void builderBatch() {
  typedef KyMath::Vector3T<T> V;
  typedef KyMath::Matrix44T<T> M;
  const V s(1, 2, 3), angles(T(0.1), T(0.2), T(0.3)), t(4, 5, 6);
  M m = Tr::composeT(s, angles, t, T(1));
  sink(Tr::createScaleT<T>(1, 2, 3));
  sink(Tr::createScaleT(s));
  sink(Tr::createRotationT<T>(T(0.1), T(0.2), T(0.3)));
  sink(Tr::createRotationT(s, T(0.4)));
  sink(Tr::createRotationT(KyMath::QuaternionT<T>(s, T(0.4))));
  sink(Tr::createRotationFromAxesT(s, angles, t));
  sink(Tr::createRotationFromOuterProductT(s, t));
  sink(Tr::createTranslationT<T>(1, 2, 3));
  sink(Tr::createTranslationT(t));
  sink(Tr::createObjectLookAtT(s, t, V(0, 0, 1)));
  sink(Tr::createCameraLookAtT(s, t, V(0, 0, 1)));
  // Left and right, bottom and top, near and far all differ, since the projection formulas divide
  // by those differences. The frustum below also needs its near distance above zero.
  const M ortho = Tr::createOrthographicT<T>(-1, 1, -1, 1, 1, 3);
  const M frustum = Tr::createFrustumT<T>(-1, 1, -1, 1, 1, 10);
  sink(Tr::createPerspectiveT<T>(1, 2, 1, 10));
  V scale, rot, trans;
  T sign;
  Tr::decomposeT(m, scale, rot, trans, sign);
  sink(Tr::getTranslationT(m));
  sink(Tr::getScaleT(m));
  sink(Tr::getRotationT(m, true));
  sink(Tr::getRotationAsQuaternionT(m, true));
  T l, r, bo, to, n, f;
  // Both getters write the same six variables, in an order the language leaves open. The l passed
  // to sink at the end is -1 either way, as both matrices were built with left = -1, but f may be
  // left as 3 or 10.
  sink(Tr::getOrthographicT(ortho, l, r, bo, to, n, f) + Tr::getFrustumT(frustum, l, r, bo, to, n, f) +
       Tr::isPerspectiveProjectionT(frustum) + Tr::isRotation(m, T(1e-6)));
  // The setters change m in place, so they stand after the getters that read the composed matrix.
  Tr::setTranslationT(m, t);
  Tr::setRotationT(m, angles);
  Tr::setScaleT(m, s);
  sink(Tr::translateToT(m, s));
  sink(Tr::rotateToT(m, s));
  sink(Tr::scaleToT(m, t));
  sink(Tr::transformPositionT(m, s));
  sink(Tr::transformDirectionT(m, s));
  sink(Tr::linearVelocityT(m, ortho, T(0.1)));
  sink(Tr::angularVelocityT(m, M(), T(0.1)));
  sink(scale);
  sink(rot);
  sink(trans);
  sink(sign);
  sink(l);
}

TEST(MathAllocation, TransformsEulerAnglesAndBuildersDoNotAllocate) {
  // One counter spans all three batches, so a failure gives only a total; run the batches one at a
  // time to find the call that allocates.
  KyTest::HeapCounter counter(KyTest::HeapScope::thisThread);
  transformBatch();
  builderBatch<float>();
  builderBatch<double>();
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
