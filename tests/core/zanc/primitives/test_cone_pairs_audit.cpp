// Cone pairs against closed forms over random poses: a sphere whose centre lies outside the cone
// overlaps it by its radius less the centre's distance, along the direction from the nearest cone
// point; a cone reaching through a plane reports the height of its lowest point, from each of the
// support cases (apex, rim point, rim and apex on a side line, base rim when the base faces it).
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "ZancConePairs.h"
#include "../support/primitive_pair_util.h"

namespace {

using KyTest::Oracle::V3;
using ZancTest::PrimitivePair;
using ZancTest::Transform;

class ConeAudit : public ZancTest::Fixture {};

TEST_F(ConeAudit, SphereOutsideOverlapsByItsDistance) {
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  int compared = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    PrimitivePair p;
    const double a = 0.3 + 0.7 * u(rng), b = 0.1 + 0.4 * u(rng), R = 0.2 + 0.6 * u(rng), rs = 0.1 + 0.5 * u(rng);
    p.useCone(0, a, b, R);
    p.useSphere(1, rs);
    p.t[0] = ZancTest::randomRotation(rng);
    for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = p.t[0].m[12 + k] + 0.7 * g(rng);
    const KyTest::Oracle::Shape cone = p.shape(0);
    const V3 c = KyTest::Oracle::v3(p.t[1].m + 12);
    const double sdf = KyTest::Oracle::signedDistance(cone, c);
    const int32_t ret = p.run(ZancConeSphere);
    const std::string where = "trial " + std::to_string(trial) + " sdf " + std::to_string(sdf);
    if (!(sdf > 1e-6)) continue;
    if (sdf - rs > 0.0) {
      EXPECT_EQ(ret, 0) << where;
      continue;
    }
    ++compared;
    ASSERT_EQ(ret, 1) << where;
    ASSERT_EQ(p.result.contactCount, 1) << where;
    const ZancContact& k = p.contacts[0];
    EXPECT_NEAR(k.separation, sdf - rs, 1e-9) << where;
    // The position on the cone, the normal from the sphere's centre towards it.
    const V3 q = KyTest::Oracle::v3(k.position);
    EXPECT_NEAR(KyTest::Oracle::signedDistance(cone, q), 0.0, 1e-9) << where;
    const V3 n = KyTest::Oracle::v3(k.normal), toward = (1.0 / sdf) * (q - c);
    for (double d : {n.x - toward.x, n.y - toward.y, n.z - toward.z}) EXPECT_NEAR(d, 0.0, 1e-9) << where;
  }
  EXPECT_GT(compared, 800);
}

TEST_F(ConeAudit, PlaneDepthIsTheLowestPoint) {
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int compared = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    PrimitivePair p;
    const double a = 0.3 + 0.7 * u(rng), b = 0.1 + 0.4 * u(rng), R = 0.2 + 0.6 * u(rng);
    p.useCone(0, a, b, R);
    p.usePlane(1);
    // Random poses, and every fourth standing on its base or lying on a side line.
    p.t[0] = ZancTest::randomRotation(rng);
    if (trial % 4 == 1) p.t[0] = Transform();
    if (trial % 4 == 3) {
      const double tilt = M_PI / 2 + std::atan2(R, a + b);  // a side line level, the apex down there
      p.t[0] = ZancTest::Transform::rotation(1, 0, 0, tilt);
    }
    p.t[1] = trial % 2 == 1 ? ZancTest::Transform() : ZancTest::randomRotation(rng);
    for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = 2 * u(rng) - 1;
    const KyTest::Oracle::Shape cone = p.shape(0), plane = p.shape(1);
    const V3 up = plane.axis(2);
    // The lowest point's height above the plane, from the support in the plane's downward normal.
    const double lowest = -KyTest::Oracle::support(cone, -1.0 * up) - KyTest::Oracle::dot(up, plane.origin());
    // Place the cone's lowest point a random depth below the plane.
    const double want = -0.3 * u(rng);
    for (int k = 0; k < 3; ++k) p.t[0].m[12 + k] += (want - lowest) * (k == 0 ? up.x : k == 1 ? up.y : up.z);
    const std::string where = "trial " + std::to_string(trial);
    ASSERT_EQ(p.run(ZancConePlane), 1) << where;
    ASSERT_GT(p.result.contactCount, 0) << where;
    // One depth for all, that of the support point the search stopped at (the base centre when the
    // base faces the plane, the rim point when a side line lies level): exact for one contact, else
    // off the lowest point by no more than the contacts' spread in height.
    auto height = [&](const double* x) { return KyTest::Oracle::dot(up, KyTest::Oracle::v3(x) - plane.origin()); };
    const double h0 = p.contacts[0].separation;
    double spread = 0.0;
    for (int i = 0; i < p.result.contactCount; ++i) {
      const ZancContact& k = p.contacts[i];
      EXPECT_EQ(k.separation, h0) << where;
      spread = std::max(spread, std::fabs(height(k.position) - want));
      for (double d : {k.normal[0] - up.x, k.normal[1] - up.y, k.normal[2] - up.z}) EXPECT_NEAR(d, 0.0, 1e-12);
    }
    EXPECT_NEAR(h0, want, p.result.contactCount == 1 ? 1e-9 : spread + 1e-9) << where;
    if (trial % 4 == 1) {
      EXPECT_EQ(p.result.contactCount, 3) << where;
    }
    if (trial % 4 == 3) {
      EXPECT_EQ(p.result.contactCount, 2) << where;
    }
    ++compared;
  }
  EXPECT_GT(compared, 2000);
}

}  // namespace
