// Distances of parts built from composites, as a host measures them: a composite answers the
// nearest of its children, with the composite named in the result and the closest points on the
// child and the other part, turned and moved, against the distances of the children alone.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <Ky/Ky.h>

#include "KyTestRandom.h"

namespace composite_distance {

using Ky::KyCollisionGeometry;
using Ky::KyDistanceResult;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;
using Q = KyMath::QuaternionT<double>;

KyTransform pose(const Q& q, const V3& at) {
  KyTransform t = KyTransform::createIdentity();
  t.setRotation(q);
  t.setTranslation(at);
  return t;
}

Ky::KyGeometry* shapeOf(int kind, double size) {
  switch (kind) {
    case 0: return new Ky::KySphere(0.5 * size);
    case 1: return new Ky::KyBox(size, 0.6 * size, 0.8 * size);
    default: return new Ky::KyCapsule(0.3 * size, size);
  }
}

// A composite of three children at fixed local poses, and the same children as loose geometries
// placed where the composite puts them.
struct Cluster {
  std::unique_ptr<Ky::KyPart> part{new Ky::KyPart(1.0)};
  Ky::KyCompositeCollisionGeometry* composite = new Ky::KyCompositeCollisionGeometry();
  std::vector<KyTransform> local;
  std::vector<int> kinds;
  std::vector<double> sizes;
  Cluster(KyTest::Lcg& g) {
    for (int k = 0; k < 3; ++k) {
      kinds.push_back(static_cast<int>(g.in(0, 3)));
      sizes.push_back(g.in(0.3, 1.2));
      local.push_back(pose(Q(g.direction(), g.in(0, 6.28)), V3(g.in(-1.5, 1.5), g.in(-1.5, 1.5), g.in(-1.5, 1.5))));
      auto* child = new KyCollisionGeometry(shapeOf(kinds.back(), sizes.back()));
      child->setTransformRelative(local.back());
      composite->addCollisionGeometry(child);
    }
    part->addCollisionGeometry(composite);
  }
  // Loose copies of the children at the world poses the part gives them.
  std::vector<std::unique_ptr<KyCollisionGeometry>> loose() const {
    std::vector<std::unique_ptr<KyCollisionGeometry>> out;
    for (size_t k = 0; k < local.size(); ++k) {
      out.emplace_back(new KyCollisionGeometry(shapeOf(kinds[k], sizes[k])));
      KyTransform world = KyTransform::createIdentity();
      world.compound(local[k], part->getTransform());
      out.back()->setTransformRelative(world);
    }
    return out;
  }
};

// The nearest of the loose pairs: the distance and the closest points the composite must report.
double nearestLoose(const std::vector<std::unique_ptr<KyCollisionGeometry>>& a,
                    const std::vector<std::unique_ptr<KyCollisionGeometry>>& b, V3* p1, V3* p2) {
  double best = 1e300;
  for (const auto& x : a)
    for (const auto& y : b) {
      KyDistanceResult r;
      const double d = Ky::distance(x.get(), y.get(), &r);
      if (d < best) {
        best = d;
        *p1 = V3(r.closestPoint1[0], r.closestPoint1[1], r.closestPoint1[2]);
        *p2 = V3(r.closestPoint2[0], r.closestPoint2[1], r.closestPoint2[2]);
      }
    }
  return best;
}

// Composites against a single sphere, box or capsule and against another composite, in either
// order, by parts and by geometries: the nearest child pair's distance and points, never the
// "no routine" answer of the largest double.
TEST(CompositeDistance, APartOfCompositesIsAsFarAsItsNearestChild) {
  KyTest::Lcg g{4711};
  int measured = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const std::string where = "trial " + std::to_string(trial);
    Cluster a(g);
    a.part->setTransform(pose(Q(g.direction(), g.in(0, 6.28)), V3(g.in(-20, 20), g.in(-20, 20), g.in(-20, 20))));
    const V3 from = a.part->getPosition();
    const V3 offset = g.direction() * g.in(4.5, 9.0);

    std::unique_ptr<Ky::KyPart> single(new Ky::KyPart(1.0));
    const int kind = trial % 3;
    const double size = g.in(0.3, 1.5);
    single->addCollisionGeometry(new KyCollisionGeometry(shapeOf(kind, size)));
    single->setTransform(pose(Q(g.direction(), g.in(0, 6.28)), from + offset));
    std::vector<std::unique_ptr<KyCollisionGeometry>> singleLoose;
    singleLoose.emplace_back(new KyCollisionGeometry(shapeOf(kind, size)));
    singleLoose.back()->setTransformRelative(single->getTransform());

    Cluster b(g);
    b.part->setTransform(pose(Q(g.direction(), g.in(0, 6.28)), from - offset));

    struct Pair {
      const char* name;
      Ky::KyPart* first;
      Ky::KyPart* second;
      std::vector<std::unique_ptr<KyCollisionGeometry>> firstLoose, secondLoose;
    };
    Pair pairs[] = {{"composite-single", a.part.get(), single.get(), a.loose(), {}},
                    {"single-composite", single.get(), a.part.get(), {}, a.loose()},
                    {"composite-composite", a.part.get(), b.part.get(), a.loose(), b.loose()}};
    pairs[0].secondLoose.emplace_back(new KyCollisionGeometry(shapeOf(kind, size)));
    pairs[0].secondLoose.back()->setTransformRelative(single->getTransform());
    pairs[1].firstLoose.emplace_back(new KyCollisionGeometry(shapeOf(kind, size)));
    pairs[1].firstLoose.back()->setTransformRelative(single->getTransform());

    for (Pair& p : pairs) {
      V3 e1, e2;
      const double expected = nearestLoose(p.firstLoose, p.secondLoose, &e1, &e2);
      ASSERT_LT(expected, 1e300) << where << " " << p.name;
      if (!(expected > 1e-3)) continue;  // overlapping children name no closest points
      KyDistanceResult r;
      const double d = Ky::distance(*p.first, *p.second, &r);
      EXPECT_NEAR(d, expected, 1e-9) << where << " " << p.name;
      EXPECT_EQ(r.collisionGeometry1, p.first->getCollisionGeometries()[0]) << where << " " << p.name;
      EXPECT_EQ(r.collisionGeometry2, p.second->getCollisionGeometries()[0]) << where << " " << p.name;
      const V3 p1(r.closestPoint1[0], r.closestPoint1[1], r.closestPoint1[2]);
      const V3 p2(r.closestPoint2[0], r.closestPoint2[1], r.closestPoint2[2]);
      EXPECT_NEAR((p2 - p1).norm(), expected, 1e-9) << where << " " << p.name;
      EXPECT_NEAR((p1 - e1).norm(), 0.0, 1e-6) << where << " " << p.name;
      EXPECT_NEAR((p2 - e2).norm(), 0.0, 1e-6) << where << " " << p.name;
      // The geometry form answers the same.
      KyDistanceResult rg;
      EXPECT_NEAR(Ky::distance(p.first->getCollisionGeometries()[0], p.second->getCollisionGeometries()[0], &rg),
                  expected, 1e-9)
          << where << " " << p.name;
      Ky::KyDistanceRequest exact;
      EXPECT_NEAR(Ky::approximateDistance(*p.first, *p.second, &exact, &rg), expected, 1e-9) << where << " " << p.name;
      ++measured;
    }
  }
  EXPECT_GT(measured, 60);
}

// Children that no routine measures against the other geometry (a capsule over a height field, a
// box beside a cylinder) leave the composite without a distance: the largest double, exact or
// approximate, never a touching 0; a measurable child beside them answers alone.
TEST(CompositeDistance, ChildrenWithoutARoutineLeaveNoDistance) {
  KyCollisionGeometry field(new Ky::KyHeightField(10, 10, 1.0, 1.0, 0.0));
  KyCollisionGeometry cylinder(new Ky::KyCylinder(1.0, 1.0));
  struct Case {
    const char* name;
    Ky::KyGeometry* child;
    KyCollisionGeometry* other;
  } cases[] = {{"capsule over a field", new Ky::KyCapsule(0.2, 0.5), &field},
               {"box beside a cylinder", new Ky::KyBox(0.2, 0.5, 1.0), &cylinder}};
  for (const Case& c : cases) {
    Ky::KyPart part(1.0);
    auto* composite = new Ky::KyCompositeCollisionGeometry();
    composite->addCollisionGeometry(new KyCollisionGeometry(c.child));
    part.addCollisionGeometry(composite);
    part.setPosition(0.5, 0.5, 5.0);
    KyDistanceResult r;
    Ky::KyDistanceRequest request;
    EXPECT_EQ(Ky::distance(composite, c.other, &r), DBL_MAX) << c.name;
    EXPECT_EQ(Ky::approximateDistance(composite, c.other, &request, &r), DBL_MAX) << c.name;
    EXPECT_EQ(Ky::approximateDistance(c.other, composite, &request, &r), DBL_MAX) << c.name;

    // A sphere of radius 0.5 beside it, its centre 5 above the field's 0 and 5 over the cylinder's
    // top at 0.5: the sphere answers.
    auto* sphere = new KyCollisionGeometry(new Ky::KySphere(0.5));
    composite->addCollisionGeometry(sphere);
    part.setPosition(0.5, 0.5, 5.0);
    const double expected = c.other == &field ? 4.5 : 4.0;
    EXPECT_NEAR(Ky::distance(composite, c.other, &r), expected, 1e-9) << c.name;
    EXPECT_NEAR(Ky::approximateDistance(composite, c.other, &request, &r), expected, 1e-9) << c.name;
  }
}

}  // namespace composite_distance
