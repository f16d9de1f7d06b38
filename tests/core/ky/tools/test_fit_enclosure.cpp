// The smallest enclosing box, cylinder, capsule and sphere of a point set: every point lies
// inside, whichever axes are locked, and a sub-millimetre set still gets its real sphere.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/geometry/KySphere.h"
#include "KyTestSupport.h"

namespace fit_enclosure {

using Ky::KyGeometry;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

// Fits shapes to generated points and then measures those points in the fitted shape's own frame.
// cloud() scatters points inside a turned box, a fit call gets the shape and a transform by
// pointer, and local() uses that transform afterwards to bring the points back for comparison with
// the shape's sizes. Size and transform form one result, so the transform must be read after the
// call. column() relies on a column-major 4x4 layout, with axis k starting at element 4k.
V3 column(const KyTransform& t, int k) { return V3(t.data()[4 * k], t.data()[4 * k + 1], t.data()[4 * k + 2]); }
// Projects the offset from the frame's origin onto its three axes, which undoes the transform
// without a matrix inverse. This holds only while the columns are orthonormal; a scaled transform
// would give wrong lengths.
V3 local(const KyTransform& t, const V3& p) {
  const V3 d = p - t.getTranslation();
  return V3(d.dot(column(t, 0)), d.dot(column(t, 1)), d.dot(column(t, 2)));
}

std::vector<V3> cloud(unsigned seed, const KyTransform& turn) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<V3> pts;
  for (int i = 0; i < 200; ++i) {
    // The half extents 3, 1 and 0.5 all differ, so a box with two of its dimensions swapped would
    // leave points outside.
    const V3 l(3.0 * u(rng), 1.0 * u(rng), 0.5 * u(rng));
    pts.push_back(turn.getTranslation() + column(turn, 0) * l.x + column(turn, 1) * l.y + column(turn, 2) * l.z);
  }
  return pts;
}

class FitEnclosure : public KyTest::LogTest {};

TEST_F(FitEnclosure, EveryFitEnclosesEveryPoint) {
  const double tol = 1e-9;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    KyTransform turn = KyTransform::createRotation(Ky::KyEulerAngles(0.2 * seed, 0.7, -0.4 * seed, 0));
    turn.setTranslation(V3(1.0, 2.0, -3.0));
    const std::vector<V3> pts = cloud(seed, turn);
    for (int mode = 0; mode < 4; ++mode) {
      for (bool fixed : {false, true}) {
        const KyGeometry::eSmallestEnclosingLockedAxes lock =
            mode == 0 ? KyGeometry::kLockedAxesNone
                      : mode == 1 ? KyGeometry::kLockedAxisX : mode == 2 ? KyGeometry::kLockedAxisZ : KyGeometry::kLockedAxesAll;
        Ky::KyBox box(1, 1, 1);
        KyTransform t = turn;
        // The start lies (0.2, 0.1, 0.1) off the cloud's centre but has its orientation, so a fit
        // that kept this position would need larger sizes than a centred one.
        t.setTranslation(V3(1.2, 2.1, -2.9));
        box.computeSmallestEnclosing(pts.data(), pts.size(), &t, lock, fixed);
        double d[3];
        box.getDimensions(d);
        for (const V3& p : pts) {
          const V3 q = local(t, p);
          EXPECT_LE(std::fabs(q.x), 0.5 * d[0] + tol) << seed << " " << mode << " " << fixed;
          EXPECT_LE(std::fabs(q.y), 0.5 * d[1] + tol) << seed << " " << mode << " " << fixed;
          EXPECT_LE(std::fabs(q.z), 0.5 * d[2] + tol) << seed << " " << mode << " " << fixed;
        }
      }
    }
    for (bool lockAxis : {false, true}) {
      for (bool fixed : {false, true}) {
        Ky::KyCylinder cyl(1.0, 1.0);
        KyTransform t = turn;
        t.setTranslation(V3(1.2, 2.1, -2.9));
        cyl.computeSmallestEnclosing(pts.data(), pts.size(), &t, lockAxis, fixed);
        for (const V3& p : pts) {
          const V3 q = local(t, p);
          // The cylinder's axis is local z with the origin at mid-height, hence half the height
          // along z and the full radius across it.
          EXPECT_LE(std::fabs(q.z), 0.5 * cyl.getHeight() + tol) << "cyl " << seed << lockAxis << fixed;
          EXPECT_LE(std::sqrt(q.x * q.x + q.y * q.y), cyl.getRadius() + tol) << "cyl " << seed << lockAxis << fixed;
        }
        Ky::KyCapsule cap(1.0, 1.0);
        KyTransform c = turn;
        c.setTranslation(V3(1.2, 2.1, -2.9));
        cap.computeSmallestEnclosing(pts.data(), pts.size(), &c, lockAxis, fixed);
        for (const V3& p : pts) {
          const V3 q = local(c, p);
          const double h = 0.5 * cap.getLength();
          // Clamping z to the axis segment gives the nearest point on it, so r is the distance to
          // the segment. The length excludes the round caps: with h = 2, the point (0.3, 0, 2.4)
          // clamps to z = 2 and r = sqrt(0.09 + 0.16) = 0.5.
          const double z = std::fmax(-h, std::fmin(h, q.z));
          const double r = std::sqrt(q.x * q.x + q.y * q.y + (q.z - z) * (q.z - z));
          EXPECT_LE(r, cap.getRadius() + tol) << "cap " << seed << lockAxis << fixed;
        }
      }
    }
  }
}

// A sub-millimetre set: the circle through three points and the sphere through four are real
// candidates, not degenerate ones, so the free sphere fit still encloses every point.
TEST_F(FitEnclosure, ASmallSetIsEnclosedByItsSphere) {
  for (double scale : {1.0, 1e-4, 1e-6}) {
    const double c = std::sqrt(3.0) / 2.0;
    const std::vector<std::vector<V3>> sets = {
        {V3(scale, 0, 0), V3(-0.5 * scale, c * scale, 0), V3(-0.5 * scale, -c * scale, 0)},
        {V3(1, 1, 1) * scale, V3(1, -1, -1) * scale, V3(-1, 1, -1) * scale, V3(-1, -1, 1) * scale}};
    // The triangle's corners lie at distance scale from the origin, the tetrahedron's at sqrt(3) *
    // scale. No smaller subset will do: a sphere across one triangle side has radius 0.87 * scale,
    // but the third corner is 1.5 * scale from its centre.
    const double expected[] = {scale, std::sqrt(3.0) * scale};
    for (size_t k = 0; k < sets.size(); ++k) {
      Ky::KySphere sphere(1.0);
      KyTransform t = KyTransform::createIdentity();
      sphere.computeSmallestEnclosing(sets[k].data(), sets[k].size(), &t, false);
      // The tolerance shrinks with the set; a fixed 1e-9 would be a thousandth of the radius at
      // scale 1e-6.
      EXPECT_NEAR(sphere.getRadius(), expected[k], 1e-9 * scale) << scale << " " << k;
      for (const V3& p : sets[k]) {
        const V3 d = p - t.getTranslation();
        EXPECT_LE(std::sqrt(d.dot(d)), sphere.getRadius() * (1.0 + 1e-9)) << scale << " " << k;
      }
    }
  }
}

}  // namespace fit_enclosure
