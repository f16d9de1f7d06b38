// The signed distance from a point to a rounded hull (a hull with a fatness margin) through the
// public header: everywhere, and in the rounding beside an edge or a corner most of all, it is
// the distance to the hull less the margin, and the closest point lies on the rounded surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <Ky/Ky.h>

#include "KyTestRandom.h"

namespace rounded_hull_point_distance {

using Ky::KyCollisionGeometry;
using Ky::KySmartPtr;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

V3 apply(const KyTransform& t, const V3& p) {
  const double* m = t.data();
  return V3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}
V3 applyInverse(const KyTransform& t, const V3& p) {
  const double* m = t.data();
  const V3 q(p.x - m[12], p.y - m[13], p.z - m[14]);
  return V3(m[0] * q.x + m[1] * q.y + m[2] * q.z, m[4] * q.x + m[5] * q.y + m[6] * q.z,
            m[8] * q.x + m[9] * q.y + m[10] * q.z);
}

// Signed distance of a local point to the box of half extents h, negative inside.
double boxDistance(const V3& q, const V3& h) {
  const V3 o(std::max(std::fabs(q.x) - h.x, 0.0), std::max(std::fabs(q.y) - h.y, 0.0),
             std::max(std::fabs(q.z) - h.z, 0.0));
  return o.norm() + std::min(0.0, std::max({std::fabs(q.x) - h.x, std::fabs(q.y) - h.y, std::fabs(q.z) - h.z}));
}

// Boxes of several sizes and margins, turned and moved, probed inside, in the rounding beside
// faces, edges and corners, and beyond it.
TEST(RoundedHullPointDistance, IsTheHullDistanceLessTheMarginWithTheClosestPointOnTheSurface) {
  KyTest::Lcg g{917};
  int wrong = 0, total = 0;
  for (int k = 0; k < 24; ++k) {
    const V3 h(g.in(0.1, 2.0), g.in(0.1, 2.0), g.in(0.1, 2.0));
    const double margin = g.in(0.05, 1.0) * std::min({h.x, h.y, h.z});
    KyTransform t = KyTransform::createIdentity();
    t.setRotation(KyMath::QuaternionT<double>(V3(g.in(-1, 1), g.in(-1, 1), g.in(-1, 1) + 1e-3), g.in(0, 6.28)));
    t.setTranslation(V3(g.in(-10, 10), g.in(-10, 10), g.in(-10, 10)));
    double corners[8][3];
    for (int c = 0; c < 8; ++c) {
      corners[c][0] = c & 1 ? h.x : -h.x;
      corners[c][1] = c & 2 ? h.y : -h.y;
      corners[c][2] = c & 4 ? h.z : -h.z;
    }
    KySmartPtr<Ky::KyGeometry> hull(new Ky::KyConvexMesh(corners, 8, margin));
    KyCollisionGeometry geometry(hull.get());
    geometry.setTransformRelative(t);
    for (int i = 0; i < 40; ++i) {
      // Each axis inside, in the rounding or beyond it, so every feature of the box is met.
      double q[3];
      const double half[3] = {h.x, h.y, h.z};
      for (int a = 0; a < 3; ++a) {
        const double side = g.in(0, 1) < 0.5 ? -1.0 : 1.0;
        const double pick = g.in(0, 1);
        const double out = pick < 0.85 ? g.in(0, margin) : g.in(margin, 2 * margin);
        q[a] = pick < 0.4 ? g.in(-half[a], half[a]) : side * (half[a] + out);
      }
      const V3 local(q[0], q[1], q[2]);
      const double expected = boxDistance(local, h) - margin;
      V3 closest;
      const double d = Ky::distancePointSurface(&geometry, apply(t, local), &closest);
      const double onSurface = boxDistance(applyInverse(t, closest), h) - margin;
      const double apart = (closest - apply(t, local)).norm();
      ++total;
      if (std::fabs(d - expected) > 1e-6 || std::fabs(onSurface) > 1e-6 ||
          std::fabs(apart - std::fabs(expected)) > 1e-6) {
        ++wrong;
        if (wrong <= 10)
          ADD_FAILURE() << "box " << k << " point " << i << " (" << q[0] / h.x << ", " << q[1] / h.y << ", "
                        << q[2] / h.z << " of the half extents), margin " << margin << ": distance " << d << " for "
                        << expected << ", closest point " << onSurface << " off the surface and " << apart
                        << " from the point";
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << total;
}

}  // namespace rounded_hull_point_distance
