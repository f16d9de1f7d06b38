// Extreme points of placed shapes asked along directions of any length, as a host asks them (the
// fluid forces and the elevation tool ask the same): the point reaches the shape's support
// distance along the direction, no farther, and stays in the shape's bounding box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "Ky/Ky.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KySphereHole.h"
#include "KyFrameFixture.h"

namespace shape_extreme_points {

using V3 = KyMath::Vector3T<double>;

// Takes bare pointers so that an axis or the translation can be used straight from a pose, as in
// dot(t + 8, u) for the local z axis.
double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A rotation from a random unit quaternion; axis k at t[4k..4k+2], translation at t[12..14].
void randomPose(std::mt19937& rng, double t[16]) {
  // Four independent normal values, once scaled to unit length, favour no direction, so every
  // orientation is equally likely.
  std::normal_distribution<double> n(0.0, 1.0);
  double q[4] = {n(rng), n(rng), n(rng), n(rng)};
  const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // The axis formulas below hold only for a unit quaternion. Without this the axes would be
  // neither unit length nor square to each other.
  for (double& c : q) c /= l;
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  // Each row is a local axis seen in the world, so a quaternion of (1, 0, 0, 0) gives the
  // identity.
  const double axes[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                             {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                             {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 3; ++i) t[4 * k + i] = axes[k][i];
    t[4 * k + 3] = 0.0;
  }
  for (int i = 0; i < 3; ++i) t[12 + i] = 2.0 * n(rng);
  t[15] = 1.0;
}

// Pairs a shape with a formula for its support distance worked out by hand, so the library's
// answer is checked against something that does not use its code.
struct ShapeCase {
  std::string name;
  Ky::KySmartPtr<Ky::KyGeometry> shape;
  // The support distance of the placed shape along a unit direction u.
  std::function<double(const double* t, const double* u)> support;
};

// Six kinds at three sizes give 18 cases. The formulas capture the sizes by value, because those
// locals end with each turn of the loop while the cases are returned.
std::vector<ShapeCase> shapeCases() {
  std::vector<ShapeCase> cases;
  for (const double s : {0.1, 1.0, 7.0}) {
    // The three half extents differ, so a mix-up of axes changes the result. At s = 1 the box is
    // 0.6 by 1.0 by 2.2.
    const double r = 0.4 * s, hl = 0.9 * s, hx = 0.3 * s, hy = 0.5 * s, hz = 1.1 * s;
    cases.push_back({"sphere", new Ky::KySphere(r), [=](const double* t, const double* u) {
                       return dot(t + 12, u) + r;
                     }});
    // A hole is expected to answer just as the solid sphere of the same radius does.
    cases.push_back({"sphere hole", new Ky::KySphereHole(r), [=](const double* t, const double* u) {
                       return dot(t + 12, u) + r;
                     }});
    // The shape's axis is its local z. The absolute value picks whichever end lies further along
    // u, and the cap adds r in any direction.
    cases.push_back({"capsule", new Ky::KyCapsule(r, 2 * hl), [=](const double* t, const double* u) {
                       return dot(t + 12, u) + hl * std::fabs(dot(t + 8, u)) + r;
                     }});
    cases.push_back({"cylinder", new Ky::KyCylinder(r, 2 * hl), [=](const double* t, const double* u) {
                       // k is the share of u along the axis, and the square root is the share
                       // across it. With s = 1 and k = 0.6 the rim reaches 0.9 * 0.6 + 0.4 * 0.8 =
                       // 0.86 from the centre. Rounding can bring k * k just above 1, and the max
                       // keeps the square root from giving NaN then.
                       const double k = dot(t + 8, u);
                       return dot(t + 12, u) + hl * std::fabs(k) + r * std::sqrt(std::max(0.0, 1 - k * k));
                     }});
    cases.push_back({"box", new Ky::KyBox(2 * hx, 2 * hy, 2 * hz), [=](const double* t, const double* u) {
                       return dot(t + 12, u) + hx * std::fabs(dot(t, u)) + hy * std::fabs(dot(t + 4, u)) +
                              hz * std::fabs(dot(t + 8, u));
                     }});
    // A rounded hull: the box of the same half extents, fattened by r.
    double corners[8][3];
    // The bits of i pick the signs, so i = 5 is the corner (hx, -hy, hz).
    for (int i = 0; i < 8; ++i) {
      corners[i][0] = (i & 1) ? hx : -hx;
      corners[i][1] = (i & 2) ? hy : -hy;
      corners[i][2] = (i & 4) ? hz : -hz;
    }
    cases.push_back({"rounded hull", new Ky::KyConvexMesh(corners, 8, r), [=](const double* t, const double* u) {
                       return dot(t + 12, u) + hx * std::fabs(dot(t, u)) + hy * std::fabs(dot(t + 4, u)) +
                              hz * std::fabs(dot(t + 8, u)) + r;
                     }});
  }
  return cases;
}

TEST(ShapeExtremePoints, ReachTheSupportDistanceAlongDirectionsOfAnyLength) {
  // A fixed seed, so a failing pose and direction come up again on the next run.
  std::mt19937 rng(11);
  std::normal_distribution<double> n(0.0, 1.0);
  for (const ShapeCase& c : shapeCases()) {
    // Scales the tolerances, as rounding error grows with the size of the shape.
    const double size = c.shape->getBoundingSphereRadius();
    for (int pose = 0; pose < 8; ++pose) {
      double t[16];
      randomPose(rng, t);
      double lo[3], hi[3];
      c.shape->getBoundingBox(t, lo, hi);
      for (const double length : {1e-3, 0.5, 1.0, 3.0, 250.0}) {
        double u[3] = {n(rng), n(rng), n(rng)};
        const double l = std::sqrt(dot(u, u));
        for (double& x : u) x /= l;
        // The shape is asked along the scaled direction, but the checks use the unit one. A result
        // that wrongly grew with the length would be far off at 250 and at 0.001.
        const double d[3] = {length * u[0], length * u[1], length * u[2]};
        double p[3];
        c.shape->getExtremePoint(t, d, p);
        SCOPED_TRACE(c.name + " size " + std::to_string(size) + " direction length " + std::to_string(length));
        // Being near from both sides means that the point reaches the support distance and does
        // not pass it.
        EXPECT_NEAR(dot(p, u), c.support(t, u), 1e-9 * (1 + size));
        // The distance along u says nothing about a sideways error, so a point could pass the
        // check above and still lie off the shape. The box limits that.
        for (int a = 0; a < 3; ++a) {
          EXPECT_GE(p[a], lo[a] - 1e-9 * (1 + size));
          EXPECT_LE(p[a], hi[a] + 1e-9 * (1 + size));
        }
      }
    }
  }
}

// Asks through the collision geometry, which has to find its own pose from the part, where the
// test above hands the pose in. No step is run, so it does not matter that the parts overlap at
// one place.
TEST(ShapeExtremePoints, AGeometryOnAPartAnswersTheSameInItsUniverse) {
  // Each shape on a part lifted and turned, asked along a long downward direction.
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  for (const ShapeCase& c : shapeCases()) {
    if (c.shape->isHole()) continue;  // holes go into composites only
    auto* part = new Ky::KyPart(1.0);
    auto* g = new Ky::KyCollisionGeometry(c.shape.get());
    part->addCollisionGeometry(g);
    universe->addPart(part);
    Ky::KyTransform pose = Ky::KyTransform::createIdentity();
    // The turn is about a horizontal axis, so it tilts the local z axis away from the direction
    // asked.
    pose.setRotation(Ky::KyTransform::Quaternion(V3(1.0, 0.5, 0.0), 0.6));
    pose.setTranslation(V3(1.0, -2.0, 5.0));
    part->setTransform(pose);
    const V3 p = g->getExtremePoint(V3(0.0, 0.0, -40.0));
    const double down[3] = {0.0, 0.0, -1.0};
    const double size = c.shape->getBoundingSphereRadius();
    SCOPED_TRACE(c.name + " size " + std::to_string(size));
    // Along (0, 0, -1) the distance of p is -p.z. The expected value uses the geometry's own
    // absolute transform, so both sides speak of the same pose.
    EXPECT_NEAR(-p.z, c.support(g->getTransformAbsolute().data(), down), 1e-9 * (1 + size));
    EXPECT_GE(p.z, g->getBoundingBox().min.z - 1e-9 * (1 + size));
  }
  Ky::KyFrame::release();
}

}  // namespace shape_extreme_points
