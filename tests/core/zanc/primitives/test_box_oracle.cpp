// The box pair routines against the contact oracle on 2,000 random poses per pair: every contact
// must be consistent with the shapes' exact geometry, and the box-box separating axis must agree
// with GJK + EPA on overlapping boxes.
#include <cmath>
#include <random>
#include <string>

#include "ZanMatrix.h"
#include "../support/box_pair_util.h"

namespace {

using KyTest::Oracle::Kind;
using KyTest::Oracle::Shape;
using KyTest::Oracle::V3;
using ZancTest::BoxPair;
using ZancTest::Transform;
using ZancTest::randomRotation;

// Three independent normal variates have a joint density that depends only on the vector's length,
// so scaling to unit length gives directions spread evenly over the sphere. Uniform components
// would crowd towards a cube's corners.
V3 randomUnit(std::mt19937_64& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  V3 v{g(rng), g(rng), g(rng)};
  return (1.0 / KyTest::Oracle::norm(v)) * v;
}

// The values also serve as the seed offset and as the index into the test names, so a change of
// order must be carried into the name table.
enum class Other { Box, Sphere, Capsule, Cylinder };

// Totals over all poses of one pair, used at the end to prove the test was not idle. The compared
// count rises only for box pairs that reach the GJK + EPA check.
struct Stats {
  int touching = 0, contacts = 0, compared = 0;
};

// One random pose: sizes, orientations (a fifth of them aligned with A, as resting shapes are),
// a direction n and a gap g along it, B placed so that its separation from A along n is g.
void randomPose(std::mt19937_64& rng, BoxPair& p, Other other, double* gap) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  auto in = [&](double a, double b) { return a + (b - a) * u(rng); };
  p.models[0].contactTolerance = in(0.0005, 0.005);
  p.models[1].contactTolerance = in(0.0005, 0.005);
  p.setBoxA(in(0.2, 1.0), in(0.2, 1.0), in(0.2, 1.0));
  // The narrowest full width of either shape. It scales the overlap drawn below, so that small
  // shapes are not buried in each other.
  double smallest = 2 * std::fmin(p.boxA.halfExtents[0], std::fmin(p.boxA.halfExtents[1], p.boxA.halfExtents[2]));
  switch (other) {
    case Other::Box:
      p.useBoxB(in(0.2, 1.0), in(0.2, 1.0), in(0.2, 1.0));
      smallest = std::fmin(smallest, 2 * std::fmin(p.boxB.halfExtents[0],
                                                   std::fmin(p.boxB.halfExtents[1], p.boxB.halfExtents[2])));
      break;
    case Other::Sphere:
      p.useSphere(in(0.1, 0.8));
      smallest = std::fmin(smallest, 2 * p.sphere.radius);
      break;
    case Other::Capsule:
      p.useCapsule(in(0.1, 0.5), in(0.1, 0.8));
      smallest = std::fmin(smallest, 2 * p.capsule.radius);
      break;
    case Other::Cylinder:
      p.useCylinder(in(0.2, 0.7), in(0.1, 0.8));
      smallest = std::fmin(smallest, 2 * std::fmin(p.cylinder.radius, p.cylinder.halfHeight));
      break;
  }
  p.t[0] = randomRotation(rng);
  if (u(rng) < 0.2) {
    // Aligned with A up to a quarter turn about one of A's axes.
    const int axis = static_cast<int>(u(rng) * 3) % 3;
    double ax[3] = {p.t[0].m[4 * axis], p.t[0].m[4 * axis + 1], p.t[0].m[4 * axis + 2]};
    // The floor yields 0, 1, 2 or 3 quarter turns, so the boxes' axes stay parallel up to order
    // and sign.
    Transform turn = Transform::rotation(ax[0], ax[1], ax[2], M_PI / 2 * std::floor(u(rng) * 4));
    ZanMatrix4TMMultiply(p.t[1].m, p.t[0].m, turn.m);
  } else {
    p.t[1] = randomRotation(rng);
  }
  // Both shapes must be centred at the origin here, because the placement below starts from the
  // separation measured in that position.
  for (int k = 12; k < 15; ++k) p.t[1].m[k] = 0;
  const double thr = p.threshold();
  const double pick = u(rng);
  // Six poses in ten overlap by up to 0.3 of the narrowest width, two have a gap within the
  // threshold, and two a gap of one to four thresholds. The 1e-9 keeps the last group strictly
  // beyond the threshold.
  const double g = pick < 0.6 ? -0.3 * smallest * u(rng) : (pick < 0.8 ? thr * u(rng) : thr * (1.0 + 3.0 * u(rng)) + 1e-9);
  // The direction: often one of A's face normals, as for shapes resting on a face.
  V3 n = randomUnit(rng);
  if (u(rng) < 0.3) {
    const int axis = static_cast<int>(u(rng) * 3) % 3;
    n = {p.t[0].m[4 * axis], p.t[0].m[4 * axis + 1], p.t[0].m[4 * axis + 2]};
  }
  // Moving B along n lowers the separation by the same amount, so a shift of s0 - g leaves exactly
  // g. With s0 = -0.8 and g = 0.002, B moves 0.802 against n.
  const double s0 = KyTest::Oracle::separationAlong(p.shape(0), p.shape(1), n);
  const double delta = s0 - g;
  for (int k = 0; k < 3; ++k) p.t[1].m[12 + k] = delta * (&n.x)[k];
  *gap = g;
}

// Checks each contact against the exact shapes. The fatal assertions leave only this function, so
// the caller has to ask for a fatal failure itself.
void checkContacts(BoxPair& p, Other other, int pose) {
  const Shape A = p.shape(0), B = p.shape(1);
  const double thr = p.threshold();
  for (int i = 0; i < p.result.contactCount; ++i) {
    const ZancContact& c = p.result.contacts[i];
    SCOPED_TRACE(testing::Message() << "pose " << pose << " contact " << i << " of " << p.result.contactCount);
    const V3 n = KyTest::Oracle::v3(c.normal), x = KyTest::Oracle::v3(c.position);
    ASSERT_NEAR(KyTest::Oracle::norm(n), 1.0, 1e-12);
    const double sn = KyTest::Oracle::separationAlong(A, B, n);
    // The normal must be the better of the two directions along its line; the 1e-9 allows for
    // ties, as with concentric shapes.
    ASSERT_GE(sn, KyTest::Oracle::separationAlong(A, B, -n) - 1e-9) << "normal reversed";
    const double dA = KyTest::Oracle::signedDistance(A, x), dB = KyTest::Oracle::signedDistance(B, x);
    // A contact point may lie off a shape's surface by the contact's own separation plus the
    // threshold, but no further.
    const double reach = thr + std::fabs(c.separation) + 1e-9;
    ASSERT_LE(dA, reach);
    ASSERT_LE(dB, reach);
    // Only these pairs are held to a point exactly on the surface that the contact names. Cylinder
    // contacts get just the looser reach check above.
    const bool exactSurface = other == Other::Box || other == Other::Sphere || (other == Other::Capsule && c.index2 != 0);
    if (exactSurface && c.surfaceIndex == 0) {
      ASSERT_NEAR(dA, 0.0, 1e-9);
    }
    if (exactSurface && c.surfaceIndex == 1) {
      ASSERT_NEAR(dB, 0.0, 1e-9);
    }
    const bool measured = (other == Other::Box || other == Other::Sphere) || c.surfaceIndex != -1;
    if (measured) {
      // The shapes' separation along the normal is the least any of their points can have, so a
      // single contact cannot be deeper than that.
      ASSERT_GE(c.separation, sn - 1e-9);
      ASSERT_LE(c.separation, thr + 1e-9);
    }
    ASSERT_EQ(c.volume, 0.0);
  }
}

class BoxOracle : public ZancTest::Fixture, public testing::WithParamInterface<Other> {};

TEST_P(BoxOracle, RandomPoses) {
  const Other other = GetParam();
  std::mt19937_64 rng(20261212 + static_cast<int>(other));
  ZancIntersectFn fn = other == Other::Box       ? ZancBoxBox
                       : other == Other::Sphere  ? ZancBoxSphere
                       : other == Other::Capsule ? ZancBoxCapsule
                                                 : ZancBoxCylinder;
  Stats stats;
  for (int pose = 0; pose < 2000; ++pose) {
    BoxPair p;
    double gap;
    randomPose(rng, p, other, &gap);
    SCOPED_TRACE(testing::Message() << "pose " << pose << " gap " << gap);
    const int32_t touching = p.run(fn);
    // A gap along any one direction proves the shapes apart. The reverse does not hold: a pose
    // drawn to overlap along n may be separated along another direction, so no touch is demanded
    // of it.
    if (gap > p.threshold()) {
      ASSERT_EQ(touching, 0) << "apart by more than the threshold";
    }
    if (!touching) {
      ASSERT_EQ(p.result.contactCount, 0);
    }
    stats.touching += touching;
    stats.contacts += p.result.contactCount;
    checkContacts(p, other, pose);
    if (HasFatalFailure()) return;

    if (other == Other::Sphere && touching) {
      const Shape A = p.shape(0);
      const double sdf = KyTest::Oracle::signedDistance(A, {p.t[1].m[12], p.t[1].m[13], p.t[1].m[14]});
      // For a sphere the answer is known exactly: the signed distance of its centre from the box,
      // less the radius.
      ASSERT_NEAR(p.result.contacts[0].separation, sdf - p.sphere.radius, 1e-12);
    }
    if (other == Other::Box) {
      double rel[16];
      ZanMatrix4TMMultiplyByInverse(rel, p.t[1].m, p.t[0].m);
      bool nearParallel = false;
      // Each entry is the cosine between an axis of A and one of B, so 1 - c * c is the squared
      // sine of their angle. At a threshold of 0.002 the limit is 0.00004, which skips pairs
      // within about 0.0063 rad of parallel.
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) nearParallel |= 1.0 - rel[4 * k + i] * rel[4 * k + i] <= 10 * p.threshold() * p.threshold();
      double depth;
      V3 dir;
      // Nearly parallel axes, boxes that EPA finds apart and grazing overlaps are left out of the
      // comparison. The continue ends the pose, so a check added after this block would be skipped
      // for them.
      if (nearParallel || !KyTest::Oracle::gjkEpaBoxes(p.shape(0), p.shape(1), &depth, &dir) || depth < 1e-9) continue;
      double sep, n[3], d;
      uint8_t code;
      ASSERT_TRUE(
          ZancBoxBoxSeparatingAxis(&sep, n, &d, p.threshold(), p.boxA.halfExtents, p.boxB.halfExtents, rel, &code));
      // The routine reports overlap as a negative separation and EPA as a positive depth, hence
      // the sign.
      ASSERT_NEAR(sep, -depth, 1e-6);
      ++stats.compared;
    }
  }
  // The poses must exercise the routine, not only its early outs.
  EXPECT_GT(stats.touching, 400);
  // A total over all poses, so it does not show that each touching pose had a contact.
  EXPECT_GE(stats.contacts, stats.touching);
  if (other == Other::Box) {
    EXPECT_GT(stats.compared, 300);
  }
}

std::string pairName(const testing::TestParamInfo<Other>& info) {
  static const char* names[] = {"Box", "Sphere", "Capsule", "Cylinder"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Pairs, BoxOracle, testing::Values(Other::Box, Other::Sphere, Other::Capsule, Other::Cylinder),
                         pairName);

}  // namespace
