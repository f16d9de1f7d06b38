// Shape fits on degenerate point sets with known answers (one point, coincident, collinear and
// coplanar points, turned and moved), and the refusal of empty and non-finite input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <Ky/Ky.h>

#include "KyTestSupport.h"

namespace probe_fits {

using Ky::KyGeometry;
using Ky::KySmartPtr;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

// A local point of a fitted frame.
V3 toLocal(const KyTransform& t, const V3& p) {
  const double* m = t.data();
  const V3 d = p - V3(m[12], m[13], m[14]);
  return V3(m[0] * d.x + m[1] * d.y + m[2] * d.z, m[4] * d.x + m[5] * d.y + m[6] * d.z,
            m[8] * d.x + m[9] * d.y + m[10] * d.z);
}

// Every point inside the fitted shape (within tol); the fitted sizes, in the shape's own terms:
// box edges, sphere radius, cylinder or capsule radius and length along its axis.
struct Fitted {
  double size[3];
};

Fitted fitAndCheck(KyGeometry* shape, const std::vector<V3>& points, const std::string& where) {
  KyTransform t = KyTransform::createIdentity();
  shape->computeSmallestEnclosing(points.data(), points.size(), &t, KyGeometry::kLockedAxesNone, false);
  EXPECT_TRUE(t.isValid()) << where;
  Fitted f{};
  const double tol = 1e-9;
  if (auto* box = dynamic_cast<Ky::KyBox*>(shape)) {
    box->getDimensions(f.size);
    for (const V3& p : points) {
      const V3 q = toLocal(t, p);
      EXPECT_LE(std::fabs(q.x), 0.5 * f.size[0] + tol) << where;
      EXPECT_LE(std::fabs(q.y), 0.5 * f.size[1] + tol) << where;
      EXPECT_LE(std::fabs(q.z), 0.5 * f.size[2] + tol) << where;
    }
  } else if (auto* sphere = dynamic_cast<Ky::KySphere*>(shape)) {
    f.size[0] = sphere->getRadius();
    for (const V3& p : points) EXPECT_LE(toLocal(t, p).norm(), f.size[0] + tol) << where;
  } else if (auto* cylinder = dynamic_cast<Ky::KyCylinder*>(shape)) {
    f.size[0] = cylinder->getRadius();
    f.size[1] = cylinder->getHeight();
    for (const V3& p : points) {
      const V3 q = toLocal(t, p);
      EXPECT_LE(std::hypot(q.x, q.y), f.size[0] + tol) << where;
      EXPECT_LE(std::fabs(q.z), 0.5 * f.size[1] + tol) << where;
    }
  } else if (auto* capsule = dynamic_cast<Ky::KyCapsule*>(shape)) {
    f.size[0] = capsule->getRadius();
    f.size[1] = capsule->getLength();
    for (const V3& p : points) {
      const V3 q = toLocal(t, p);
      const double z = std::max(-0.5 * f.size[1], std::min(0.5 * f.size[1], q.z));
      EXPECT_LE((q - V3(0, 0, z)).norm(), f.size[0] + tol) << where;
    }
  }
  return f;
}

// One point, the same point four times, seven points on a turned line 3 long, and a turned 3 x 1
// rectangle of twelve points: every fit encloses them, at the sizes the set allows.
TEST(ProbeFits, DegenerateSetsGetTheirClosedFormSizes) {
  const V3 at(1, 2, 3), u = V3(1, 2, 2) * (1.0 / 3.0), v = V3(2, 1, -2) * (1.0 / 3.0);
  std::vector<V3> line, rectangle;
  for (int k = 0; k < 7; ++k) line.push_back(at + u * (0.5 * k));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) rectangle.push_back(at + u * (1.0 * i) + v * (0.5 * j));
  const struct {
    const char* name;
    std::vector<V3> points;
    double length, width;  // spans along u and v
  } sets[] = {{"one point", {at}, 0, 0}, {"coincident", {at, at, at, at}, 0, 0}, {"collinear", line, 3, 0},
              {"coplanar", rectangle, 3, 1}};
  for (const auto& set : sets) {
    const std::string where = set.name;
    KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
    Fitted f = fitAndCheck(box.get(), set.points, where + " box");
    double edges[3] = {f.size[0], f.size[1], f.size[2]};
    std::sort(edges, edges + 3);
    EXPECT_NEAR(edges[2], set.length, 1e-5) << where;  // the search stops within a small turn
    EXPECT_NEAR(edges[1], set.width, 1e-4) << where;
    EXPECT_LT(edges[0], 1e-4) << where;

    KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(1);
    f = fitAndCheck(sphere.get(), set.points, where + " sphere");
    EXPECT_NEAR(f.size[0], std::max(0.5 * std::hypot(set.length, set.width), 1e-14), 1e-9) << where;

    KySmartPtr<Ky::KyCylinder> cylinder = new Ky::KyCylinder(1, 1);
    f = fitAndCheck(cylinder.get(), set.points, where + " cylinder");
    EXPECT_NEAR(f.size[1], std::max(set.length, 1e-14), 1e-6) << where;
    EXPECT_NEAR(f.size[0], std::max(0.5 * set.width, 1e-14), 1e-5) << where;

    KySmartPtr<Ky::KyCapsule> capsule = new Ky::KyCapsule(1, 1);
    f = fitAndCheck(capsule.get(), set.points, where + " capsule");
    if (set.width == 0.0) {
      EXPECT_NEAR(f.size[1], std::max(set.length, 1e-14), 1e-6) << where;
      EXPECT_LT(f.size[0], 1e-6) << where;
    }
  }
}

class ProbeFitRefusals : public KyTest::LogTest {};

// No points, or a point with a NaN or infinite coordinate, fit nothing: the shape and the frame
// stay as they were, with a debug message.
TEST_F(ProbeFitRefusals, EmptyAndNonFiniteInputChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<V3>> bad = {
      {V3(0, 0, 0), V3(nan, 0, 0), V3(1, 1, 1)}, {V3(0, 0, inf), V3(1, 1, 1)}, {V3(nan, nan, nan)}};
  KyTransform start = KyTransform::createIdentity();
  start.setTranslation(V3(5, 6, 7));
  KySmartPtr<KyGeometry> shapes[] = {new Ky::KyBox(1, 2, 3), new Ky::KySphere(2), new Ky::KyCylinder(1, 2),
                                     new Ky::KyCapsule(1, 2)};
  for (KyGeometry* shape : {shapes[0].get(), shapes[1].get(), shapes[2].get(), shapes[3].get()}) {
    const double volume = shape->getVolume();
    for (size_t k = 0; k <= bad.size(); ++k) {
      log.clear();
      KyTransform t = start;
      const std::vector<V3> none;
      const std::vector<V3>& points = k < bad.size() ? bad[k] : none;
      shape->computeSmallestEnclosing(points.data(), points.size(), &t, KyGeometry::kLockedAxesNone, false);
      for (int i = 0; i < 16; ++i) EXPECT_EQ(t.data()[i], start.data()[i]) << k;
      EXPECT_EQ(shape->getVolume(), volume) << k;
      EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 1u) << k;
    }
  }
}

}  // namespace probe_fits
