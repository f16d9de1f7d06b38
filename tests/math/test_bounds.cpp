// Axis-aligned boxes and bounding spheres: growth, line tests and transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "KyMath/KyMath.h"

namespace {

using KyMath::BoundingBoxT;
using KyMath::BoundingSphere;
using KyMath::Matrix44T;
namespace Tr = KyMath::Transformation;
typedef KyMath::Vector3T<double> V3;

template <typename T>
void expectBox(const BoundingBoxT<T>& b, const KyMath::Vector3T<T>& lo, const KyMath::Vector3T<T>& hi, double tol) {
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(b.min[i], lo[i], tol) << "min " << i;
    EXPECT_NEAR(b.max[i], hi[i], tol) << "max " << i;
  }
}

void expectSphere(const BoundingSphere& s, const V3& c, double r, double tol = 1e-12) {
  EXPECT_NEAR(s.center.x, c.x, tol) << "center x";
  EXPECT_NEAR(s.center.y, c.y, tol) << "center y";
  EXPECT_NEAR(s.center.z, c.z, tol) << "center z";
  EXPECT_NEAR(s.radius, r, tol) << "radius";
}

// Whether s holds every point of t (within tol).
bool holds(const BoundingSphere& s, const BoundingSphere& t, double tol = 1e-9) {
  return (s.center - t.center).norm() + t.radius <= s.radius + tol;
}

template <typename T>
class BoxTest : public ::testing::Test {
 protected:
  static constexpr double tol = std::is_same<T, float>::value ? 2e-6 : 1e-12;
};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(BoxTest, Precisions);

TYPED_TEST(BoxTest, EmptyGrowthAndQueries) {
  using T = TypeParam;
  using V = KyMath::Vector3T<T>;
  BoundingBoxT<T> b;
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(b.min.x, std::numeric_limits<T>::max());
  EXPECT_EQ(b.max.z, -std::numeric_limits<T>::max());
  b.expandBy(V(1, 2, 3));
  EXPECT_TRUE(b.isValid());
  b.expandBy(BoundingBoxT<T>(V(-1, 0, 0), V(0, 5, 0)));
  b.expandBy(BoundingBoxT<T>());  // an empty box adds nothing
  expectBox(b, V(-1, 0, 0), V(1, 5, 3), 0);
  EXPECT_EQ(b.getCenter().y, T(2.5));
  EXPECT_NEAR(b.getRadius(), std::sqrt(4.0 + 25 + 9) / 2, this->tol);
  EXPECT_EQ(b.corner(0).x, -1);
  EXPECT_EQ(b.corner(5).x, 1);
  EXPECT_EQ(b.corner(5).y, 0);
  EXPECT_EQ(b.corner(5).z, 3);
  EXPECT_TRUE(b.contains(V(0, 5, 1)));
  EXPECT_FALSE(b.contains(V(0, T(5.5), 1)));
}

TYPED_TEST(BoxTest, GrowsBySpheresButNotByTheEmptySphere) {
  using T = TypeParam;
  using V = KyMath::Vector3T<T>;
  BoundingBoxT<T> b(V(5, 5, 5), V(6, 6, 6));
  // Parts and assemblies without geometry hand out the empty sphere (center 0, radius -1); it
  // used to drag the box to [1, 6]^3.
  b.expandBy(BoundingSphere());
  expectBox(b, V(5, 5, 5), V(6, 6, 6), 0);
  b.expandBy(BoundingSphere(V3(5.5, 8, 5.5), 0.5));
  expectBox(b, V(5, 5, 5), V(6, T(8.5), 6), 0);
  // A point sphere counts.
  b.expandBy(BoundingSphere(V3(0, 5, 5), 0));
  EXPECT_EQ(b.min.x, 0);
  // The empty box grows to the sphere's box.
  BoundingBoxT<T> e;
  e.expandBy(BoundingSphere(V3(1, 2, 3), 1));
  expectBox(e, V(0, 1, 2), V(2, 3, 4), 0);
}

TYPED_TEST(BoxTest, LineIntersection) {
  using T = TypeParam;
  using V = KyMath::Vector3T<T>;
  const BoundingBoxT<T> b(V(0, 0, 0), V(1, 1, 1));
  struct Case {
    const char* name;
    V origin, direction;
    bool hit;
  } cases[] = {
      {"through along +x", V(-1, T(0.5), T(0.5)), V(1, 0, 0), true},
      {"through along -x: the whole line counts", V(-1, T(0.5), T(0.5)), V(-1, 0, 0), true},
      {"passing above", V(-1, 2, T(0.5)), V(1, 0, 0), false},
      {"along the face y = 1 (strict)", V(-1, 1, T(0.5)), V(1, 0, 0), false},
      {"diagonal from outside", V(2, 2, 2), V(1, 1, 1), true},
      {"skew, missing a corner", V(2, T(-0.5), T(0.5)), V(-1, -1, 0), false},
      {"from inside", V(T(0.5), T(0.5), T(0.5)), V(0, 0, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(b.intersect(c.origin, c.direction), c.hit);
  }
}

// The empty box (any axis inverted, or a NaN bound) meets no line, and a line with a NaN or
// infinite origin or direction meets no box: the slab test would otherwise skip the axes it
// cannot order and answer for the others.
TYPED_TEST(BoxTest, EmptyBoxesAndNonFiniteLinesDoNotIntersect) {
  using T = TypeParam;
  using V = KyMath::Vector3T<T>;
  const T nan = std::numeric_limits<T>::quiet_NaN();
  const T inf = std::numeric_limits<T>::infinity();
  // Lines through the unit cube [0, 1]^3 from several sides.
  const V origins[] = {V(-1, -1, -1), V(T(0.5), T(0.5), -3), V(2, T(0.3), T(0.6)), V(T(0.2), T(0.7), T(0.4))};
  const V directions[] = {V(1, 1, 1), V(0, 0, 1), V(-1, T(0.1), T(-0.05)), V(T(0.3), -1, T(0.2))};
  for (size_t axis = 0; axis < 3; ++axis) {
    for (T bad : {T(-0.5), nan}) {
      // Inverted along one axis (max below min), or with a NaN max.
      BoundingBoxT<T> empty(V(0, 0, 0), V(1, 1, 1));
      empty.max[axis] = bad;
      ASSERT_FALSE(empty.isValid());
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(empty.intersect(origins[i], directions[i])) << "axis " << axis << " bound " << bad << " line " << i;
      }
    }
  }
  const BoundingBoxT<T> box(V(0, 0, 0), V(1, 1, 1));
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(box.intersect(origins[i], directions[i])) << i;
    for (size_t axis = 0; axis < 3; ++axis) {
      for (T bad : {nan, inf, -inf}) {
        V o = origins[i];
        o[axis] = bad;
        V d = directions[i];
        d[axis] = bad;
        EXPECT_FALSE(box.intersect(o, directions[i])) << "origin, line " << i << " axis " << axis << " " << bad;
        EXPECT_FALSE(box.intersect(origins[i], d)) << "direction, line " << i << " axis " << axis << " " << bad;
      }
    }
  }
}

TYPED_TEST(BoxTest, Transforms) {
  using T = TypeParam;
  using V = KyMath::Vector3T<T>;
  const T s2 = std::sqrt(T(2));
  BoundingBoxT<T> b(V(-1, -1, -1), V(1, 1, 1));
  b.transform(Tr::createRotationT<T>(V(0, 0, 1), T(M_PI / 4)));
  expectBox(b, V(-s2, -s2, -1), V(s2, s2, 1), this->tol);

  // Invalid boxes stay as they are.
  BoundingBoxT<T> bad(V(1, 0, 0), V(0, 1, 1));
  bad.transform(Tr::createTranslationT<T>(5, 5, 5));
  bad.inverseTransform(Tr::createTranslationT<T>(5, 5, 5));
  expectBox(bad, V(1, 0, 0), V(0, 1, 1), 0);

  // A rigid motion; inverseTransform then transform gives a box holding the first one, and the
  // inverse transform moves the center by the inverse motion.
  Matrix44T<T> m = Tr::createRotationT<T>(V(1, 2, 3), T(0.7));
  Tr::setTranslationT(m, V(3, -1, 2));
  const BoundingBoxT<T> start(V(-1, 2, 0), V(2, 3, T(0.5)));
  BoundingBoxT<T> round = start;
  round.inverseTransform(m);
  const V back = Tr::transformPositionT(m.inverse_orthogonal(), start.getCenter());
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(round.getCenter()[i], back[i], 4 * this->tol);
  round.transform(m);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_LE(round.min[i], start.min[i] + 4 * this->tol);
    EXPECT_GE(round.max[i], start.max[i] - 4 * this->tol);
  }
  // Every corner of the moved box lies inside the transformed box.
  BoundingBoxT<T> moved = start;
  moved.transform(m);
  for (unsigned k = 0; k < 8; ++k) {
    const V p = Tr::transformPositionT(m, start.corner(k));
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_GE(p[i], moved.min[i] - 4 * this->tol);
      EXPECT_LE(p[i], moved.max[i] + 4 * this->tol);
    }
  }
}

TEST(BoundingSphere, GrowsByPoints) {
  BoundingSphere s;
  EXPECT_FALSE(s.isValid());
  EXPECT_EQ(s.radius, -1);
  s.expandBy(V3(1, 2, 3));
  expectSphere(s, V3(1, 2, 3), 0);
  BoundingSphere r = s;
  s.expandBy(V3(3, 2, 3));
  expectSphere(s, V3(2, 2, 3), 1);
  s.expandBy(V3(2, 2.5, 3));  // inside: nothing changes
  expectSphere(s, V3(2, 2, 3), 1);
  r.expandRadiusBy(V3(3, 2, 3));
  expectSphere(r, V3(1, 2, 3), 2);
  r.expandRadiusBy(V3(2, 2, 3));
  expectSphere(r, V3(1, 2, 3), 2);
  BoundingSphere e;
  e.expandRadiusBy(V3(4, 5, 6));
  expectSphere(e, V3(4, 5, 6), 0);
}

TEST(BoundingSphere, GrowsBySpheres) {
  const BoundingSphere big(V3(0, 0, 0), 5);
  const BoundingSphere small(V3(1, 1, 0), 1);
  BoundingSphere s = big;
  s.expandBy(small);
  expectSphere(s, V3(0, 0, 0), 5);
  s = small;
  s.expandBy(big);
  expectSphere(s, V3(0, 0, 0), 5);
  s = BoundingSphere(V3(0, 0, 0), 1);
  s.expandBy(BoundingSphere(V3(4, 0, 0), 1));
  expectSphere(s, V3(2, 0, 0), 3);
  // Empty spheres: nothing added; an empty sphere becomes the other.
  s.expandBy(BoundingSphere());
  expectSphere(s, V3(2, 0, 0), 3);
  BoundingSphere e;
  e.expandBy(small);
  expectSphere(e, V3(1, 1, 0), 1);
  // Unequal spheres: the result holds both and touches both far sides.
  const BoundingSphere a(V3(1, 2, 3), 0.5);
  const BoundingSphere b(V3(-2, 0, 4), 2);
  s = a;
  s.expandBy(b);
  EXPECT_TRUE(holds(s, a));
  EXPECT_TRUE(holds(s, b));
  EXPECT_NEAR(s.radius, ((a.center - b.center).norm() + a.radius + b.radius) / 2, 1e-12);

  s = BoundingSphere(V3(0, 0, 0), 1);
  s.expandRadiusBy(BoundingSphere(V3(4, 0, 0), 1));
  expectSphere(s, V3(0, 0, 0), 5);
  s.expandRadiusBy(BoundingSphere());
  expectSphere(s, V3(0, 0, 0), 5);
  e = BoundingSphere();
  e.expandRadiusBy(small);
  expectSphere(e, V3(1, 1, 0), 1);
}

TEST(BoundingSphere, GrowsByBoxes) {
  const BoundingBoxT<double> cube(V3(0, 0, 0), V3(2, 2, 2));
  BoundingSphere s;
  s.expandBy(cube);
  expectSphere(s, V3(1, 1, 1), std::sqrt(3.0));
  s.expandBy(BoundingBoxT<double>());  // invalid: nothing
  expectSphere(s, V3(1, 1, 1), std::sqrt(3.0));
  BoundingSphere r;
  r.expandRadiusBy(cube);
  expectSphere(r, V3(1, 1, 1), std::sqrt(3.0));
  // The radius form keeps the center and reaches the farthest corner.
  r = BoundingSphere(V3(0, 0, 0), 1);
  r.expandRadiusBy(cube);
  expectSphere(r, V3(0, 0, 0), std::sqrt(12.0));
  r.expandRadiusBy(BoundingBoxT<double>());
  expectSphere(r, V3(0, 0, 0), std::sqrt(12.0));

  // Growing by a box never loses the sphere: a point box at the center once gave radius 0, and a
  // small box near the surface lost the far side.
  const BoundingSphere unit(V3(0, 0, 0), 1);
  const BoundingBoxT<double> boxes[] = {
      BoundingBoxT<double>(V3(0, 0, 0), V3(0, 0, 0)),
      BoundingBoxT<double>(V3(0.9, -0.01, -0.01), V3(0.91, 0.01, 0.01)),
      BoundingBoxT<double>(V3(3, 3, 3), V3(4, 5, 6)),
      BoundingBoxT<double>(V3(-0.5, -0.5, -0.5), V3(0.5, 0.5, 0.5)),
  };
  for (const BoundingBoxT<double>& box : boxes) {
    BoundingSphere g = unit;
    g.expandBy(box);
    EXPECT_TRUE(holds(g, unit)) << g.radius;
    for (unsigned k = 0; k < 8; ++k) EXPECT_LE((box.corner(k) - g.center).norm(), g.radius + 1e-12);
  }
  // A box inside changes nothing.
  BoundingSphere g = unit;
  g.expandBy(boxes[3]);
  expectSphere(g, V3(0, 0, 0), 1);
}

}  // namespace
