// Grasp quality against an independent hull: the distance from the origin to the nearest facet of
// the wrenches' hull, every facet found by brute force over five-point subsets; the same under a
// turn and a move of the whole grasp, and proportional to the forces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <Ky/Ky.h>

#include "KyTestRandom.h"

#include "KyTestSupport.h"

namespace probe_grasp {

using V3 = KyMath::Vector3T<double>;
using W6 = std::array<double, 6>;

using KyTest::Lcg;

// The determinant of a 5 x 5 matrix by elimination with partial pivoting.
double det5(double m[5][5]) {
  double d = 1.0;
  for (int c = 0; c < 5; ++c) {
    int p = c;
    for (int r = c + 1; r < 5; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    if (m[p][c] == 0.0) return 0.0;
    if (p != c) {
      for (int k = 0; k < 5; ++k) std::swap(m[p][k], m[c][k]);
      d = -d;
    }
    d *= m[c][c];
    for (int r = c + 1; r < 5; ++r) {
      const double f = m[r][c] / m[c][c];
      for (int k = c; k < 5; ++k) m[r][k] -= f * m[c][k];
    }
  }
  return d;
}

// The largest ball about the origin inside the hull of the wrenches: every hyperplane through six
// of them that has them all on one side carries a facet; 0 when the origin is not strictly inside
// or the hull is flat.
double bruteForceQuality(const std::vector<W6>& w) {
  const int n = static_cast<int>(w.size());
  double scale = 0.0;
  for (const W6& v : w)
    for (double x : v) scale = std::max(scale, std::fabs(x));
  const double eps = 1e-10 * scale;
  double best = 1e300;
  bool facet = false;
  int idx[6];
  for (idx[0] = 0; idx[0] < n; ++idx[0])
    for (idx[1] = idx[0] + 1; idx[1] < n; ++idx[1])
      for (idx[2] = idx[1] + 1; idx[2] < n; ++idx[2])
        for (idx[3] = idx[2] + 1; idx[3] < n; ++idx[3])
          for (idx[4] = idx[3] + 1; idx[4] < n; ++idx[4])
            for (idx[5] = idx[4] + 1; idx[5] < n; ++idx[5]) {
              // The normal: the generalised cross product of the five differences.
              double normal[6], norm2 = 0.0;
              for (int c = 0; c < 6; ++c) {
                double m[5][5];
                for (int r = 0; r < 5; ++r)
                  for (int k = 0, col = 0; k < 6; ++k)
                    if (k != c) m[r][col++] = w[idx[r + 1]][k] - w[idx[0]][k];
                normal[c] = (c % 2 ? -1.0 : 1.0) * det5(m);
                norm2 += normal[c] * normal[c];
              }
              if (!(norm2 > 1e-20 * std::pow(scale, 10))) continue;
              const double norm = std::sqrt(norm2);
              for (double& x : normal) x /= norm;
              double offset = 0.0;
              for (int k = 0; k < 6; ++k) offset += normal[k] * w[idx[0]][k];
              double above = 0.0, below = 0.0;
              for (const W6& v : w) {
                double h = -offset;
                for (int k = 0; k < 6; ++k) h += normal[k] * v[k];
                above = std::max(above, h);
                below = std::min(below, h);
              }
              if (above > eps && below < -eps) continue;  // points on both sides: no facet
              if (above <= eps && below >= -eps) return 0.0;  // every point on it: a flat hull
              // Outward normal: the points lie below; the origin's distance inside is offset.
              const double inside = above <= eps ? offset : -offset;
              facet = true;
              best = std::min(best, inside);
            }
  if (!facet || best <= 0.0) return 0.0;
  return best;
}

// A grasp of 3 or 4 frictional contacts pushing towards a point, spread about it at random.
struct Contact {
  V3 normal, point, tangent;
  double angle;
};

std::vector<Contact> randomGrasp(Lcg& g, int count) {
  std::vector<Contact> grasp;
  const V3 centre(g.in(-2, 2), g.in(-2, 2), g.in(-2, 2));
  for (int k = 0; k < count; ++k) {
    const V3 d = g.direction();
    const double r = g.in(0.3, 1.0);
    V3 t = d.cross(g.direction());
    t = t * (1.0 / std::sqrt(t.dot(t)));
    grasp.push_back({-d, centre + d * r, t, g.in(0.2, 0.7)});
  }
  return grasp;
}

// The pyramid edges of each contact at its point, torques about the points' mean (force x lever,
// as the header's torques read), forces scaled by s.
std::vector<W6> wrenchesOf(const std::vector<Contact>& grasp, double s) {
  std::vector<std::pair<V3, V3>> forces;
  for (const Contact& c : grasp) {
    const V3 t2 = c.tangent.cross(c.normal);
    const double sn = std::sin(c.angle), cs = std::cos(c.angle);
    for (const V3& e : {c.normal * cs + c.tangent * sn, c.normal * cs - c.tangent * sn, c.normal * cs + t2 * sn,
                        c.normal * cs - t2 * sn})
      forces.push_back({e * s, c.point});
  }
  V3 mean;
  for (const auto& f : forces) mean += f.second;
  mean = mean * (1.0 / static_cast<double>(forces.size()));
  std::vector<W6> w;
  for (const auto& f : forces) {
    const V3 torque = f.first.cross(f.second - mean);
    w.push_back({f.first.x, f.first.y, f.first.z, torque.x, torque.y, torque.z});
  }
  return w;
}

double qualityOf(const std::vector<Contact>& grasp) {
  Ky::KyGrasp grasp6(nullptr);
  grasp6.setSimulateFrictionTorque(false);
  for (const Contact& c : grasp) grasp6.addWrench(c.normal, c.point, c.tangent, c.angle, 0.0);
  return grasp6.computeGraspQuality();
}

// Random grasps of three and four contacts against the brute-force hull; turned and moved as a
// whole they keep their quality.
TEST(ProbeGrasp, QualityIsTheBallInsideTheWrenchHull) {
  Lcg g{31};
  int held = 0;
  for (int k = 0; k < 24; ++k) {
    const std::vector<Contact> grasp = randomGrasp(g, 3 + k % 2);
    const double expected = bruteForceQuality(wrenchesOf(grasp, 1.0));
    const double q = qualityOf(grasp);
    EXPECT_NEAR(q, expected, 1e-9) << "grasp " << k;
    if (expected > 0.0) ++held;

    // The whole grasp turned about a skew axis and moved.
    const KyMath::QuaternionT<double> turn(g.direction(), g.in(0.1, 3.0));
    const V3 shift(g.in(-30, 30), g.in(-30, 30), g.in(-30, 30));
    std::vector<Contact> moved = grasp;
    for (Contact& c : moved) {
      c.normal = turn.rotate(c.normal);
      c.tangent = turn.rotate(c.tangent);
      c.point = turn.rotate(c.point) + shift;
    }
    EXPECT_NEAR(qualityOf(moved), q, 1e-9) << "grasp " << k << " moved";
  }
  EXPECT_GT(held, 4);  // the sample holds some grasps, not only open ones
}

// The classic grasps: three fingers at 120 degrees in a plane and four at a tetrahedron's corners,
// pushing to the centre with cones from 3 to 35 degrees. Each closes for any friction, though no
// two fingers push nearly against each other.
TEST(ProbeGrasp, ThreeAndFourFingerGraspsHoldAtEveryFrictionAngle) {
  const double c = 1.0 / std::sqrt(3.0);
  const std::vector<V3> planar = {V3(1, 0, 0), V3(-0.5, std::sqrt(0.75), 0), V3(-0.5, -std::sqrt(0.75), 0)};
  const std::vector<V3> tetrahedral = {V3(c, c, c), V3(c, -c, -c), V3(-c, c, -c), V3(-c, -c, c)};
  int wrong = 0, total = 0;
  for (const auto* corners : {&planar, &tetrahedral})
    for (double angle : {0.05, 0.1, 0.2, 0.3, 0.45, 0.6})
      for (double radius : {0.05, 0.5, 2.0}) {
        std::vector<Contact> grasp;
        for (const V3& d : *corners) {
          V3 t = d.cross(V3(0.3, 0.5, 0.8));
          t = t * (1.0 / std::sqrt(t.dot(t)));
          grasp.push_back({-d, V3(1, 2, 3) + d * radius, t, angle});
        }
        const double expected = bruteForceQuality(wrenchesOf(grasp, 1.0));
        EXPECT_GT(expected, 0.0);
        ++total;
        if (std::fabs(qualityOf(grasp) - expected) > 1e-9) ++wrong;
      }
  EXPECT_EQ(wrong, 0) << "of " << total;
}

// Raw wrenches scaled by s give a hull scaled by s: the quality follows the forces, small or large
// (up to the reported ceiling of 2).
TEST(ProbeGrasp, QualityIsProportionalToTheForces) {
  Lcg g{5};
  int checked = 0;
  for (int k = 0; k < 12; ++k) {
    const std::vector<Contact> grasp = randomGrasp(g, 4);
    const double unitQuality = bruteForceQuality(wrenchesOf(grasp, 1.0));
    if (!(unitQuality > 0.0)) continue;
    for (double s : {0.05, 0.3, 0.8, 1.0, 1.5}) {
      if (s * unitQuality >= 2.0) continue;
      Ky::KyGrasp raw(nullptr);
      for (const Contact& c : grasp) {
        const V3 t2 = c.tangent.cross(c.normal);
        const double sn = std::sin(c.angle), cs = std::cos(c.angle);
        for (const V3& e : {c.normal * cs + c.tangent * sn, c.normal * cs - c.tangent * sn, c.normal * cs + t2 * sn,
                            c.normal * cs - t2 * sn})
          raw.addWrench(e * s, c.point);
      }
      EXPECT_NEAR(raw.computeGraspQuality(), s * unitQuality, 1e-9 * (1 + s)) << "grasp " << k << " forces x" << s;
      ++checked;
    }
  }
  EXPECT_GT(checked, 10);
}

class ProbeGraspInput : public KyTest::LogTest {};

// A grasp that closes (four fingers at a tetrahedron's corners) with one finger's point or normal
// made NaN or infinite, or its point so far off that the torques overflow: there is no hull, and
// the quality is 0, not the ceiling of 2.
TEST_F(ProbeGraspInput, ANonFiniteWrenchGivesNoQuality) {
  const double c = 1.0 / std::sqrt(3.0), nan = std::nan(""), inf = HUGE_VAL;
  const V3 corners[4] = {V3(c, c, c), V3(c, -c, -c), V3(-c, c, -c), V3(-c, -c, c)};
  auto quality = [&](const V3& point3, const V3& normal3) {
    Ky::KyGrasp grasp(nullptr);
    for (int k = 0; k < 4; ++k) {
      V3 t = corners[k].cross(V3(0.3, 0.5, 0.8));
      t = t * (1.0 / std::sqrt(t.dot(t)));
      grasp.addWrench(k == 3 ? normal3 : -corners[k], k == 3 ? point3 : corners[k], t, 0.3, 0.0);
    }
    return grasp.computeGraspQuality();
  };
  const double held = quality(corners[3], -corners[3]);
  ASSERT_GT(held, 0.0);
  ASSERT_LT(held, 2.0);
  EXPECT_EQ(quality(V3(nan, 0, 1), -corners[3]), 0.0);
  EXPECT_EQ(quality(V3(0, inf, 1), -corners[3]), 0.0);
  EXPECT_EQ(quality(corners[3] * 1e300, -corners[3]), 0.0);
  EXPECT_EQ(quality(corners[3], V3(nan, 0, 0)), 0.0);
}

}  // namespace probe_grasp
