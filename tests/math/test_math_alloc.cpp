// No math operation allocates: a counting global operator new watches a batch of every family.
#include <gtest/gtest.h>

#include "KyHeapCount.h"
#include "KyMath/KyMath.h"

namespace {

using KyTest::sink;

// Results go to sink and are not checked: the batch exists to run the calls while the caller's
// counter is live, so every local and argument made here falls under its count too.
template <typename T>
void vectorBatch() {
  using V3 = KyMath::Vector3T<T>;
  KyMath::Vector2T<T> v2(3, 4);
  T len;
  v2.normalize(T(1e-6), &len);
  v2.normalize();
  v2.rotate(T(0.3));
  sink(v2);
  V3 a(1, 2, 3);
  V3 b(-1, 0.5, 2);
  // a and b are not parallel: their cross product is (2.5, -5, 2.5), so the steps that follow
  // start from a nonzero vector.
  V3 c = a.cross(b);
  c.setCross(a, b);
  c.preCross(b);
  c.postCross(a);
  c.normalize(T(1e-6), &len);
  c.normalize();
  c.multComp(b);
  c.addMultiple(T(2), a);
  c.setLinear(T(1), a, T(2), b);
  c.orthogonalize(a);
  V3 p, q;
  a.project(V3(0, 0, 1), &p, &q);
  V3(0, 1, 0).planeSpace(p, q);
  V3 o = a.getOrthogonal();
  o.setOrthogonal(b);
  // The first component is about 1e-7 from 0 and the second about 1e-7 from -1, both within the
  // 1e-6 passed to makeCleanBase.
  V3 clean(T(1e-7), T(-0.9999999), 0);
  clean.makeCleanBase(T(1e-6));
  V3 n;
  V3::planeNormal(a, b, c, n);
  sink(c);
  sink(o);
  sink(n);
  // Joining the results with + evaluates every operand; && or || could skip a call and leave it
  // unwatched.
  sink(a.maxComponentIndex() + a.isFinite() + KyMath::areEqualTol<T>(a.x, b.x, 1e-6));
  KyMath::Vector4T<T> v4(a, 1);
  v4.normalize();
  v4.normalize(T(1e-6), &len);
  sink(v4.isFinite());
  sink(v4);
}

template <typename T>
void quaternionBatch() {
  using Q = KyMath::QuaternionT<T>;
  using V3 = KyMath::Vector3T<T>;
  // The constructor normalises its axis, so one of length 2 exercises that step, while
  // fromAxisAngle takes its axis as given and gets a unit one.
  Q q(V3(0, 0, 2), T(0.5));
  Q r;
  r.fromAxisAngle(V3(1, 0, 0), T(0.2));
  Q s = q * r;
  s *= r;
  s = s + q - r;
  s *= T(0.5);
  s = s * T(2) / T(2);
  s /= T(1);
  s.normalize();
  sink(s.norm());
  s.invert();
  s.setInverse(q);
  s = s.getInverse();
  V3 v = s.rotate(V3(1, 2, 3));
  v = s * v;
  V3 axis;
  T angle;
  s.toAxisAngle(&axis, &angle);
  s.fromEulerXYZ(T(0.1), T(0.2), T(0.3));
  s.toEulerXYZ(&v);
  s.fromRotation(V3(1, 0, 0), V3(0, 1, 0));
  s.finiteRotation(V3(0, 0, 1), T(0.01));
  s = s.slerp(q, T(0.3));
  sink(Q::areEqualTol(s, q, T(1e-6)) + (s == q));
  sink(s);
  sink(v);
  sink(axis);
}

template <typename T>
void matrixBatch() {
  using M = KyMath::Matrix44T<T>;
  // Four values make a column: a quarter turn about z, z scaled by 2, translation (1, 2, 3). The
  // determinant is 2, so the general inverse exists.
  M m(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1);
  M t(m);
  t.transpose();
  sink(m.determinant());
  M inv = m.inverse();
  inv.invert();
  M r = m.inverse_orthogonal();
  r.invert_orthogonal();
  r = r.inverse_affine();
  r.invert_affine();
  r = M::multiply(r, 2);
  r = M::divide(r, 2);
  r *= 3;
  r /= 3;
  sink(m.isEqual(r, T(1e-6)) + m.isFinite());
  sink(m.row(1));
  sink(m.column(2));
  sink(KyMath::matrixProduct(m, inv));
}

void vector6Batch() {
  KyMath::Vector6 a(1, 2, 3, 4, 5, 6);
  const double x[3] = {1, 2, 3};
  KyMath::Vector6 b(x, x);
  b.add(a);
  b.sub(a);
  b.scale(2);
  // b now holds a's halves, so the angle below is between (1, 2, 3) and (4, 5, 6), neither zero
  // nor parallel.
  b.set(a.getVector0(), a.getVector1());
  sink(a.dot(b) + b.norm());
  double angle = 0;
  sink(Ky::KyComputeAngle(a.getVector0(), b.getVector1(), angle));
  sink(angle);
}

TEST(MathAllocation, VectorsQuaternionsMatricesDoNotAllocate) {
  // The counter must exist before the first batch runs. Its scope is this thread, and one total
  // covers all seven calls.
  KyTest::HeapCounter counter(KyTest::HeapScope::thisThread);
  vectorBatch<float>();
  vectorBatch<double>();
  vector6Batch();
  quaternionBatch<float>();
  quaternionBatch<double>();
  matrixBatch<float>();
  matrixBatch<double>();
  EXPECT_EQ(counter.count(), 0u);
}

// The counter itself must see allocations, or the test above proves nothing.
TEST(MathAllocation, CounterSeesAllocations) {
  KyTest::HeapCounter counter(KyTest::HeapScope::thisThread);
  int* p = new int(3);
  // The language lets a compiler drop a new/delete pair whose pointer is never used; passing p on
  // gives it a use.
  sink(p);
  delete p;
  // The expected value is 1 after the delete, so the counter tallies allocations made, not blocks
  // still alive.
  EXPECT_EQ(counter.count(), 1u);
}

}  // namespace
