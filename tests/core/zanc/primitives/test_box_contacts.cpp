// The box pair routines called directly: the clip primitives, box against box, sphere, capsule
// and cylinder on poses with known answers, and the times of first contact.
#include <cfloat>
#include <cmath>
#include <limits>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "KyHeapCount.h"
#include "ZanMatrix.h"
#include "ZancSafeTime.h"
#include "ZancSegmentClip.h"
#include "../support/box_pair_util.h"

namespace {

using ZancTest::BoxPair;
using ZancTest::Transform;

uint16_t features(const ZancContact& c) { return static_cast<uint16_t>(c.dimension0 | (c.dimension1 << 8)); }

// ---- Clipping ---------------------------------------------------------------------------------

struct CylinderClipCase {
  double p0[3], d[3];
  bool ok;
  double smin, smax;
  uint8_t entry, exit;
};

TEST(SegmentClip, CylinderTable) {
  const CylinderClipCase cases[] = {
      {{0, 0, 0}, {0, 0, 4}, true, -0.25, 0.25, 1, 1},        // along the axis: the caps
      {{0, 0, 0.5}, {2, 0, 0}, true, -0.5, 0.5, 0, 0},        // across: the side
      {{0, 0, 1.5}, {2, 0, 0}, false, -1, 1, 255, 255},       // above the cap plane
      {{3, 0, 0}, {0, 1, 0.5}, false, -1, 1, 255, 255},       // misses the infinite cylinder
      {{0, 0, 0}, {0.1, 0, 0.2}, true, -1, 1, 1, 1},          // inside: interval kept, line codes
      {{0.5, 0, -2}, {0, 0, -4}, true, -0.75, -0.25, 1, 1},   // downward along the axis
  };
  for (const auto& c : cases) {
    double smin = -1, smax = 1;
    uint8_t entry = 7, exit = 7;
    const bool ok = IxSegmentCylinderClip(&smin, &smax, c.p0, c.d, 1.0, 1.0, &entry, &exit);
    SCOPED_TRACE(testing::Message() << c.p0[0] << "," << c.p0[1] << "," << c.p0[2]);
    EXPECT_EQ(ok, c.ok);
    EXPECT_NEAR(smin, c.smin, 1e-15);
    EXPECT_NEAR(smax, c.smax, 1e-15);
    EXPECT_EQ(entry, c.entry);
    EXPECT_EQ(exit, c.exit);
  }
  // Crossing the cap planes does not help a line that misses the side.
  double smin = -10, smax = 10;
  uint8_t entry, exit;
  const double p0[3] = {2, 0, -5}, d[3] = {0, 0.1, 1};
  EXPECT_FALSE(IxSegmentCylinderClip(&smin, &smax, p0, d, 1.0, 1.0, &entry, &exit));
  EXPECT_EQ(smin, -10);
  EXPECT_EQ(smax, 10);
}

TEST(SegmentClip, Box) {
  const double e[3] = {1, 1, 1};
  {
    // A component of exactly 1e-14 is parallel: the centre outside that slab rejects the line.
    const double o[3] = {0, 2, 0}, d[3] = {1, 1e-14, 0}, inv[3] = {1, 1e14, 0};
    double smin = -5, smax = 5;
    EXPECT_EQ(IxSegmentBoxClip(&smin, &smax, o, d, inv, e), 0);
    const double o2[3] = {0, 0.5, 0};
    smin = -5, smax = 5;
    EXPECT_EQ(IxSegmentBoxClip(&smin, &smax, o2, d, inv, e), 1);
    EXPECT_EQ(smin, -1);
    EXPECT_EQ(smax, 1);
  }
  {
    const double o[3] = {0.2, 0, 0}, d[3] = {0.1, 0.1, -0.1}, inv[3] = {10, 10, -10};
    double smin = -1, smax = 1;
    EXPECT_EQ(IxSegmentBoxClip(&smin, &smax, o, d, inv, e), 1);  // wholly inside: unchanged
    EXPECT_EQ(smin, -1);
    EXPECT_EQ(smax, 1);
  }
  {
    const double o[3] = {0, 0, 0}, d[3] = {2, 0, 0}, inv[3] = {0.5, 0, 0};
    double smin = -1, smax = 1;
    EXPECT_EQ(IxSegmentBoxClip(&smin, &smax, o, d, inv, e), 1);
    EXPECT_DOUBLE_EQ(smin, -0.5);
    EXPECT_DOUBLE_EQ(smax, 0.5);
  }
}

// The edge clipping handles four parallel edges at once; it must keep every bit of clipping the
// edges one by one, on tilted boxes and on boxes with axes exactly aligned (parallel slabs),
// touching, crossing and apart.
TEST(SegmentClip, BoxEdgesMatchOneByOne) {
  struct Reference {
    ZancCandidatePoints points{};
    ZancCandidateLabels surfaces{}, features{};
    void push(const double c[3], const double d[3], double u, uint16_t surface, uint16_t feature) {
      double* q = points.p[points.count++];
      for (int j = 0; j < 3; ++j) q[j] = c[j] + u * d[j];
      surfaces.value[surfaces.count++] = surface;
      features.value[features.count++] = feature;
    }
  };
  auto clipOneByOne = [](const double rel[16], const double hS[3], const double hE[3]) {
    Reference r;
    double D[3][3], inv[3][3];
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) {
        D[k][j] = rel[4 * k + j] * hE[k];
        inv[k][j] = std::fabs(D[k][j]) > 1e-14 ? 1.0 / D[k][j] : 0.0;
      }
    auto centre = [&](const double* a, const double* b, double sa, double sb, double out[3]) {
      for (int j = 0; j < 3; ++j) {
        const double first = sa > 0 ? rel[12 + j] + a[j] : rel[12 + j] - a[j];
        out[j] = sb > 0 ? first + b[j] : first - b[j];
      }
    };
    const double signs[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    for (int dir = 0; dir < 2; ++dir)
      for (const auto& s : signs) {
        double c[3], u0 = -1.0, u1 = 1.0;
        centre(D[dir == 0 ? 1 : 0], D[2], s[0], s[1], c);
        if (!IxSegmentBoxClip(&u0, &u1, c, D[dir], inv[dir], hS)) continue;
        if (u0 > -1.0) r.push(c, D[dir], u0, 0xFFFF, 0x0102);
        if (u1 < 1.0) r.push(c, D[dir], u1, 0xFFFF, 0x0102);
      }
    for (const int edge : {0, 2, 1, 3}) {
      double c[3], u0 = -1.0, u1 = 1.0;
      centre(D[0], D[1], signs[edge][0], signs[edge][1], c);
      if (!IxSegmentBoxClip(&u0, &u1, c, D[2], inv[2], hS)) continue;
      for (const double u : {u0, u1}) {
        const bool vertex = u == -1.0 || u == 1.0;
        r.push(c, D[2], u, vertex ? 1 : 0xFFFF, vertex ? 0x0002 : 0x0102);
      }
    }
    return r;
  };
  uint64_t state = 12345;
  auto uniform = [&state](double lo, double hi) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return lo + (hi - lo) * static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  int clipped = 0;
  for (int n = 0; n < 4000; ++n) {
    const double hS[3] = {uniform(0.1, 2), uniform(0.1, 2), uniform(0.1, 2)};
    const double hE[3] = {uniform(0.1, 2), uniform(0.1, 2), uniform(0.1, 2)};
    double rel[16] = {};
    const bool aligned = n % 4 == 0;  // exact axes: the parallel branch
    const double angle = aligned ? 0.0 : uniform(-3.2, 3.2), tilt = aligned ? 0.0 : uniform(-1.6, 1.6);
    const double ca = std::cos(angle), sa = std::sin(angle), ct = std::cos(tilt), st = std::sin(tilt);
    const double R[3][3] = {{ca, sa, 0}, {-sa * ct, ca * ct, st}, {sa * st, -ca * st, ct}};
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) rel[4 * k + j] = R[k][j];
    for (int j = 0; j < 3; ++j) rel[12 + j] = uniform(-0.6, 0.6) * (hS[j] + hE[0] + hE[1] + hE[2]);
    if (n % 8 == 4) rel[12 + n % 3] = hS[n % 3] + hE[2];  // touching exactly on a face
    rel[15] = 1.0;

    const Reference want = clipOneByOne(rel, hS, hE);
    ZancCandidatePoints got;
    ZancCandidateLabels surfaces, features;
    got.count = surfaces.count = features.count = 0;
    ZancBoxClipEdges(&got, rel, hS, hE, &surfaces, &features);
    ASSERT_EQ(got.count, want.points.count) << "case " << n;
    for (int k = 0; k < got.count; ++k) {
      for (int j = 0; j < 3; ++j) ASSERT_EQ(got.p[k][j], want.points.p[k][j]) << "case " << n << " point " << k;
      ASSERT_EQ(surfaces.value[k], want.surfaces.value[k]) << "case " << n << " point " << k;
      ASSERT_EQ(features.value[k], want.features.value[k]) << "case " << n << " point " << k;
    }
    clipped += got.count > 0;
  }
  EXPECT_GT(clipped, 1000);  // most cases are not apart
}

// ---- Box x Box --------------------------------------------------------------------------------

class BoxBox : public ZancTest::Fixture {};

TEST_F(BoxBox, SmallBoxOnTop) {
  BoxPair p;
  p.setBoxA(0.5, 0.5, 0.5);
  p.useBoxB(0.25, 0.25, 0.25);
  p.t[1] = Transform::translation(0, 0, 0.65);
  double rel[16];
  ZanMatrix4TMMultiplyByInverse(rel, p.t[1].m, p.t[0].m);
  double sep, n[3], d;
  uint8_t code;
  ASSERT_TRUE(ZancBoxBoxSeparatingAxis(&sep, n, &d, 0.002, p.boxA.halfExtents, p.boxB.halfExtents, rel, &code));
  EXPECT_EQ(code, 14);  // A's face wins the tie with B's (11)
  EXPECT_NEAR(sep, -0.1, 1e-15);
  EXPECT_EQ(n[0], 0);
  EXPECT_EQ(n[1], 0);
  EXPECT_EQ(n[2], -1);
  EXPECT_EQ(d, -0.5);

  ZancCandidatePoints points{};
  ZancCandidateLabels surfaces{}, feats{};
  ZancBoxBoxContacts(&points, rel, p.boxA.halfExtents, p.boxB.halfExtents, &surfaces, &feats);
  ASSERT_EQ(points.count, 8);
  int vertices = 0, crossings = 0;
  for (int i = 0; i < points.count; ++i) {
    EXPECT_NEAR(std::fabs(points.p[i][0]), 0.25, 1e-15);
    EXPECT_NEAR(std::fabs(points.p[i][1]), 0.25, 1e-15);
    if (surfaces.value[i] == 1) {
      ++vertices;
      EXPECT_EQ(feats.value[i], 0x0002);
      EXPECT_NEAR(points.p[i][2], 0.4, 1e-15);
    } else {
      ++crossings;
      EXPECT_EQ(surfaces.value[i], 0xFFFF);
      EXPECT_EQ(feats.value[i], 0x0102);
      EXPECT_NEAR(points.p[i][2], 0.5, 1e-15);
    }
  }
  EXPECT_EQ(vertices, 4);
  EXPECT_EQ(crossings, 4);

  ASSERT_EQ(p.run(ZancBoxBox), 1);
  ASSERT_GT(p.result.contactCount, 0);
  double deepest = 0;
  for (int i = 0; i < p.result.contactCount; ++i) {
    const ZancContact& c = p.result.contacts[i];
    EXPECT_EQ(c.normal[2], -1.0);
    EXPECT_EQ(c.volume, 0.0);
    deepest = std::min(deepest, c.separation);
  }
  EXPECT_NEAR(deepest, -0.1, 1e-12);
  EXPECT_EQ(p.result.contactsNormal[2], -1.0);
}

TEST_F(BoxBox, LimitsAndGaps) {
  BoxPair p;
  p.setBoxA(0.5, 0.5, 0.5);
  p.useBoxB(0.25, 0.25, 0.25);
  p.t[1] = Transform::translation(0, 0, 0.65);
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.run(ZancBoxBox), 1);
  EXPECT_EQ(p.result.contactCount, 0);
  p.request.contactMaxCount = 48;
  // A gap within the threshold: the face's contacts, each with the gap as its separation.
  const double gap = 0.5 * p.threshold();
  p.t[1] = Transform::translation(0, 0, 0.75 + gap);
  EXPECT_EQ(p.run(ZancBoxBox), 1);
  ASSERT_EQ(p.result.contactCount, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(p.result.contacts[i].separation, gap, 1e-12);
    EXPECT_NEAR(std::fabs(p.result.contacts[i].position[0]), 0.25, 1e-12);
    EXPECT_NEAR(std::fabs(p.result.contacts[i].position[1]), 0.25, 1e-12);
  }
  // Tilted across a gap, only the corners within the threshold touch.
  // B's lower corners at 0.1 and 1.1 thresholds above A.
  p.t[1] = Transform::rotation(1, 0, 0, 2.0 * p.threshold(), 0, 0, 0.75 + 0.6 * p.threshold());
  EXPECT_EQ(p.run(ZancBoxBox), 1);
  ASSERT_GT(p.result.contactCount, 0);
  double lowest = 1.0;
  for (int i = 0; i < p.result.contactCount; ++i) lowest = std::min(lowest, p.result.contacts[i].separation);
  EXPECT_NEAR(lowest, 0.1 * p.threshold(), 0.05 * p.threshold());
  for (int i = 0; i < p.result.contactCount; ++i) {
    EXPECT_GE(p.result.contacts[i].separation, 0.0);
    EXPECT_LT(p.result.contacts[i].separation, p.threshold());
  }
  p.t[1] = Transform::translation(0, 0, 0.75 + 2 * p.threshold());
  EXPECT_EQ(p.run(ZancBoxBox), 0);
}

TEST_F(BoxBox, TiltedIntoTheOtherKeepsItsRaisedCorners) {
  // B tilted about x, one edge 0.7 thresholds into A and the other 0.3 thresholds above it: all
  // four corners of B's lower face touch, the raised two with their positive separation, so a
  // box that rocks into the one below keeps its support on both sides.
  BoxPair p;
  p.setBoxA(0.5, 0.5, 0.5);
  p.useBoxB(0.25, 0.25, 0.25);
  const double thr = p.threshold();
  p.t[1] = Transform::rotation(1, 0, 0, 2.0 * thr, 0, 0, 0.75 - 0.2 * thr);
  ASSERT_EQ(p.run(ZancBoxBox), 1);
  int raised = 0, sunk = 0;
  for (int i = 0; i < p.result.contactCount; ++i) {
    const ZancContact& c = p.result.contacts[i];
    EXPECT_LT(c.separation, thr);
    const bool corner = std::fabs(std::fabs(c.position[0]) - 0.25) < 1e-6 && std::fabs(std::fabs(c.position[1]) - 0.25) < 0.01;
    if (!corner) continue;
    if (c.separation > 0.0) {
      ++raised;
      EXPECT_NEAR(c.separation, 0.3 * thr, 0.02 * thr);
    } else {
      ++sunk;
      EXPECT_NEAR(c.separation, -0.7 * thr, 0.02 * thr);
    }
  }
  EXPECT_EQ(raised, 2);
  EXPECT_EQ(sunk, 2);
}

TEST_F(BoxBox, EqualBoxesTiltedFaceToFaceGiveEachPointItsOwnSeparation) {
  // Two unit cubes face to face, B tilted a threshold's worth about a horizontal axis, its lowest
  // corner 0.6 thresholds into A and shifted a millimetre, as in a leaning stack: the normal is a
  // face's, and each point's separation is the gap between the faces where it lies, not the
  // deepest one's.
  const double axes[] = {0.0, 0.3, 0.7853981633974483, 1.1};
  for (const double phi : axes) {
    SCOPED_TRACE(phi);
    BoxPair p;
    p.setBoxA(0.5, 0.5, 0.5);
    p.useBoxB(0.5, 0.5, 0.5);
    const double thr = p.threshold();
    p.t[1] = Transform::rotation(std::cos(phi), std::sin(phi), 0, thr);
    const double* m = p.t[1].m;
    const double below = 0.5 * (std::fabs(m[2]) + std::fabs(m[6]) + std::fabs(m[10]));
    p.t[1].m[12] = 0.001;
    p.t[1].m[13] = -0.0007;
    p.t[1].m[14] = 0.5 + below - 0.6 * thr;
    ASSERT_EQ(p.run(ZancBoxBox), 1);
    ASSERT_GE(p.result.contactCount, 3);
    // B's lower face: through its centre, along B's z axis.
    const double up[3] = {m[8], m[9], m[10]};
    const double base[3] = {m[12] - 0.5 * up[0], m[13] - 0.5 * up[1], m[14] - 0.5 * up[2]};
    for (int i = 0; i < p.result.contactCount; ++i) {
      const ZancContact& c = p.result.contacts[i];
      const double* x = c.position;
      const double alongA = std::fabs(c.normal[2]);
      const double alongB = std::fabs(c.normal[0] * up[0] + c.normal[1] * up[1] + c.normal[2] * up[2]);
      EXPECT_TRUE(alongA > 1.0 - 1e-12 || alongB > 1.0 - 1e-12) << "contact " << i;
      const double z = base[2] - (up[0] * (x[0] - base[0]) + up[1] * (x[1] - base[1])) / up[2];
      EXPECT_NEAR(c.separation, z - 0.5, 0.02 * thr) << "contact " << i;
    }
  }
}

TEST_F(BoxBox, BoxInsideBox) {
  for (int inner = 0; inner < 2; ++inner) {
    BoxPair p;
    p.setBoxA(inner == 0 ? 1.0 : 0.2, inner == 0 ? 1.0 : 0.2, inner == 0 ? 1.0 : 0.2);
    p.useBoxB(inner == 0 ? 0.2 : 1.0, inner == 0 ? 0.2 : 1.0, inner == 0 ? 0.2 : 1.0);
    p.t[1] = Transform::rotation(0, 0.6, 0.8, 0.3, 0.1, -0.05, 0.1);
    double rel[16];
    ZanMatrix4TMMultiplyByInverse(rel, p.t[1].m, p.t[0].m);
    ZancCandidatePoints points{};
    ZancCandidateLabels surfaces{}, feats{};
    ZancBoxBoxContacts(&points, rel, p.boxA.halfExtents, p.boxB.halfExtents, &surfaces, &feats);
    ASSERT_EQ(points.count, 8);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(surfaces.value[i], inner == 0 ? 1 : 0);
      EXPECT_EQ(feats.value[i], inner == 0 ? 0x0002 : 0x0200);
    }
    EXPECT_EQ(p.run(ZancBoxBox), 1);
  }
}

TEST_F(BoxBox, CrossedEdges) {
  // Two long bars crossed at right angles, each turned 45 degrees about its length: edge on edge.
  BoxPair p;
  p.setBoxA(2, 0.5, 0.5);
  p.useBoxB(2, 0.5, 0.5);
  const double s = std::sqrt(0.5);
  p.t[0] = Transform::rotation(1, 0, 0, M_PI / 4);
  // B along y: a quarter turn about z, then 45 degrees about y.
  const Transform turn = Transform::rotation(0, 0, 1, M_PI / 2);
  const Transform tilt = Transform::rotation(0, 1, 0, M_PI / 4);
  ZanMatrix4TMMultiply(p.t[1].m, turn.m, tilt.m);
  p.t[1].m[14] = 2 * s - 0.05;  // the edges overlap by 0.05 along z
  double rel[16], sep, n[3], d;
  uint8_t code;
  ZanMatrix4TMMultiplyByInverse(rel, p.t[1].m, p.t[0].m);
  ASSERT_TRUE(ZancBoxBoxSeparatingAxis(&sep, n, &d, p.threshold(), p.boxA.halfExtents, p.boxB.halfExtents, rel, &code));
  EXPECT_LT(code, 12);
  EXPECT_NE(code & 3, 3);  // an edge axis
  EXPECT_NEAR(sep, -0.05, 1e-12);
  ASSERT_EQ(p.run(ZancBoxBox), 1);
  ASSERT_GT(p.result.contactCount, 0);
  for (int i = 0; i < p.result.contactCount; ++i) {
    const ZancContact& c = p.result.contacts[i];
    EXPECT_NEAR(c.normal[0], 0, 1e-12);
    EXPECT_NEAR(c.normal[1], 0, 1e-12);
    EXPECT_NEAR(c.normal[2], -1, 1e-12);  // from B (above) towards A
    EXPECT_GE(c.separation, -0.05 - 1e-12);
  }
}

TEST_F(BoxBox, BoxesTouchingByAHairKeepOneNormalWhetherApartOrOverlapping) {
  // Two equal cubes side by side along y, B turned a few milliradians about an axis across y and
  // shifted along the face, so that an edge of each box meets near a corner: apart by a hair, an
  // axis across the two edges parts them by a hair more than the faces' axes. A resting pair
  // moves by such hairs from step to step, and its normal must stay the face's either way.
  int edgesApart = 0, cases = 0;
  for (const double turn : {-4e-3, -2e-3, 2e-3, 4e-3}) {
    for (const double psi : {0.3, 0.8, 1.3, 2.0, 2.6}) {
      for (const double shift : {0.0, 0.25}) {
        BoxPair p;
        p.setBoxA(0.25, 0.25, 0.25);
        p.useBoxB(0.25, 0.25, 0.25);
        const auto place = [&](double y) {
          p.t[1] = Transform::rotation(std::cos(psi), 0, std::sin(psi), turn, 0.2 * shift, y, shift);
        };
        // Where the faces' axes just touch them.
        place(0.5);
        double rel[16], sep, n[3], d;
        uint8_t code;
        ZanMatrix4TMMultiplyByInverse(rel, p.t[1].m, p.t[0].m);
        ASSERT_TRUE(ZancBoxBoxSeparatingAxis(&sep, n, &d, p.threshold(), p.boxA.halfExtents, p.boxB.halfExtents, rel, &code));
        const double touching = 0.5 - sep / std::fabs(n[1]);
        double normal[3] = {0, 0, 0};
        for (const double hair : {-1e-7, -1e-9, 1e-9, 1e-7}) {
          SCOPED_TRACE(testing::Message() << "turn " << turn << " psi " << psi << " shift " << shift << " hair " << hair);
          place(touching + hair);
          ZanMatrix4TMMultiplyByInverse(rel, p.t[1].m, p.t[0].m);
          ASSERT_TRUE(ZancBoxBoxSeparatingAxis(&sep, n, &d, p.threshold(), p.boxA.halfExtents, p.boxB.halfExtents, rel, &code));
          if (sep >= 0.0 && code < 12 && (code & 3) != 3) ++edgesApart;
          ASSERT_EQ(p.run(ZancBoxBox), 1);
          ASSERT_GT(p.result.contactCount, 0);
          const double* now = p.result.contactsNormal;
          if (hair == -1e-7) {
            for (int k = 0; k < 3; ++k) normal[k] = now[k];
            // A face's normal: along one box's axis.
            const double alongA = std::fabs(now[1]);
            const double alongB = std::fabs(now[0] * p.t[1].m[4] + now[1] * p.t[1].m[5] + now[2] * p.t[1].m[6]);
            EXPECT_TRUE(alongA > 1.0 - 1e-12 || alongB > 1.0 - 1e-12);
          }
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(now[k], normal[k], 1e-9) << k;
          for (int i = 0; i < p.result.contactCount; ++i) {
            const double s = p.result.contacts[i].separation;
            if (hair > 0.0) {
              EXPECT_GE(s, 0.0) << "apart, no point overlaps";
            }
            EXPECT_LT(s, p.threshold());
          }
        }
        ++cases;
      }
    }
  }
  EXPECT_EQ(cases, 40);
  EXPECT_GT(edgesApart, 0) << "the family has pairs that the edges' axis parts";
}

// ---- Box x Sphere -----------------------------------------------------------------------------

TEST(OverlapOBBSphere, Table) {
  struct Case {
    double o[3];
    bool hit;
    double depth, n[3], point[3];
    short features;
  };
  const double s = std::sqrt(0.12) - 0.5;
  const Case cases[] = {
      {{0.2, 0, 0}, true, -1.3, {-1, 0, 0}, {1, 0, 0}, 0x0302},
      {{0, 0, 0}, true, -1.5, {-1, 0, 0}, {1, 0, 0}, 0x0302},  // +x before -x
      {{0, -0.7, 0}, true, -0.8, {0, 1, 0}, {0, -1, 0}, 0x0302},
      {{1.2, 1.2, 1.2}, true, s, {-std::sqrt(1.0 / 3), -std::sqrt(1.0 / 3), -std::sqrt(1.0 / 3)}, {1, 1, 1}, 0x0300},
      {{1.2, 1.2, 0}, true, std::sqrt(0.08) - 0.5, {-std::sqrt(0.5), -std::sqrt(0.5), 0}, {1, 1, 0}, 0x0301},
      {{1.501, 0, 0}, true, 0.001, {-1, 0, 0}, {1, 0, 0}, 0x0302},
      {{1.6, 0, 0}, false, 0, {0, 0, 0}, {0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    double depth = 99;
    lsVec3 n{}, point{};
    short f = 0;
    const lsVec3 h{1, 1, 1}, o{c.o[0], c.o[1], c.o[2]};
    const double thr = 0.002, r = 0.5;
    SCOPED_TRACE(testing::Message() << c.o[0] << "," << c.o[1] << "," << c.o[2]);
    ASSERT_EQ(OverlapOBBSphere(depth, n, point, f, thr, h, r, o), c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(depth, c.depth, 1e-12);
    EXPECT_NEAR(n.x, c.n[0], 1e-12);
    EXPECT_NEAR(n.y, c.n[1], 1e-12);
    EXPECT_NEAR(n.z, c.n[2], 1e-12);
    EXPECT_NEAR(point.x, c.point[0], 1e-12);
    EXPECT_NEAR(point.y, c.point[1], 1e-12);
    EXPECT_NEAR(point.z, c.point[2], 1e-12);
    EXPECT_EQ(f, c.features);
  }
}

class BoxSphere : public ZancTest::Fixture {};

TEST_F(BoxSphere, WorldContactSwapsToSphereBox) {
  BoxPair p;
  p.setBoxA(1, 1, 1);
  p.useSphere(0.5);
  p.t[0] = Transform::rotation(0, 0, 1, M_PI / 2, 5, 0, 0);
  p.t[1] = Transform::translation(5, 1.4, 0);  // 0.1 into the box's +y face (its local -x)
  ASSERT_EQ(p.run(ZancBoxSphere), 1);
  ASSERT_EQ(p.result.contactCount, 1);
  ZancContact c = p.result.contacts[0];
  EXPECT_NEAR(c.separation, -0.1, 1e-12);
  EXPECT_NEAR(c.normal[1], -1, 1e-12);
  EXPECT_NEAR(c.position[1], 1.0, 1e-12);
  EXPECT_EQ(c.surfaceIndex, 0);
  EXPECT_EQ(p.result.groupCount, 1);
  EXPECT_EQ(p.result.groups[0].surface, 1.0);
  // Swapped, it is a Sphere x Box contact: on the sphere, normal from the box to the sphere.
  ZancContactSwap(&c);
  EXPECT_NEAR(c.normal[1], 1, 1e-12);
  EXPECT_NEAR(c.position[1], 0.9, 1e-12);
  EXPECT_EQ(c.dimension0, 3);
  EXPECT_EQ(c.dimension1, 2);
}

TEST_F(BoxSphere, GapLimitsAndArea) {
  BoxPair p;
  p.setBoxA(1, 1, 1);
  p.useSphere(0.5);
  const double thr = p.threshold();
  p.t[1] = Transform::translation(0, 0, 1.5 + 0.5 * thr);
  ASSERT_EQ(p.run(ZancBoxSphere), 1);
  EXPECT_NEAR(p.result.contacts[0].separation, 0.5 * thr, 1e-15);
  p.t[1] = Transform::translation(0, 0, 1.5 + 2 * thr);
  EXPECT_EQ(p.run(ZancBoxSphere), 0);
  EXPECT_EQ(p.result.contactCount, 0);

  p.t[1] = Transform::translation(0, 0, 1.4);
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.run(ZancBoxSphere), 1);
  EXPECT_EQ(p.result.contactCount, 0);
  p.request.contactMaxCount = 4;

  // Group areas: the cap's disc, then the far half's, clamped at 0 past twice the radius (the
  // unclamped root gave NaN there).
  p.request.computeGroupSurface = 1;
  struct AreaCase {
    double z, area;
  };
  const double kPi = 3.14159265358979323846;
  const AreaCase areas[] = {{1.4, kPi * 0.25}, {0.8, kPi * (0.25 - 0.04)}, {-0.2, 0.0}};
  for (const auto& a : areas) {
    p.t[1] = Transform::translation(0.3, 0, a.z);
    ASSERT_EQ(p.run(ZancBoxSphere), 1);
    ASSERT_EQ(p.result.groupCount, 1);
    EXPECT_FALSE(std::isnan(p.result.groups[0].surface));
    EXPECT_NEAR(p.result.groups[0].surface, a.area, 1e-12) << a.z;
  }
}

// ---- Box x Capsule, Box x Cylinder ------------------------------------------------------------

class BoxCurved : public ZancTest::Fixture {};

TEST_F(BoxCurved, CapsuleLyingOnFace) {
  BoxPair p;
  p.setBoxA(2, 2, 0.5);
  p.useCapsule(0.25, 0.5);
  p.t[1] = Transform::rotation(0, 1, 0, M_PI / 2, 0, 0, 0.7);  // axis along x
  ASSERT_EQ(p.run(ZancBoxCapsule), 1);
  ASSERT_EQ(p.result.contactCount, 2);
  int ends = 0;
  for (int i = 0; i < 2; ++i) {
    const ZancContact& c = p.result.contacts[i];
    EXPECT_NEAR(c.separation, -0.05, 1e-12);
    EXPECT_NEAR(c.normal[2], -1, 1e-12);
    EXPECT_EQ(features(c), 0x000E);
    ends += c.index2;
    EXPECT_EQ(std::fabs(c.index2), 1);
  }
  EXPECT_EQ(ends, 0);
}

TEST_F(BoxCurved, CylinderStandingOnFace) {
  BoxPair p;
  p.setBoxA(2, 2, 0.5);
  p.useCylinder(0.5, 0.5);
  p.t[1] = Transform::translation(0.1, -0.2, 0.95);
  ASSERT_EQ(p.run(ZancBoxCylinder), 1);
  ASSERT_EQ(p.result.contactCount, 4);
  for (int i = 0; i < 4; ++i) {
    const ZancContact& c = p.result.contacts[i];
    EXPECT_NEAR(c.position[2], 0.5, 1e-12);
    EXPECT_NEAR(c.separation, -0.05, 1e-12);
    EXPECT_EQ(features(c), 0x000A);
    const double rho = std::hypot(c.position[0] - 0.1, c.position[1] + 0.2);
    EXPECT_NEAR(rho, 0.5, 1e-12);  // on the rim, not the cap centre
  }
}

TEST_F(BoxCurved, CylinderOnItsSide) {
  BoxPair p;
  p.setBoxA(2, 2, 0.5);
  p.useCylinder(0.5, 0.5);
  p.t[1] = Transform::rotation(1, 0, 0, M_PI / 2, 0, 0, 0.95);
  ASSERT_EQ(p.run(ZancBoxCylinder), 1);
  ASSERT_GT(p.result.contactCount, 0);
  const ZancContact& c = p.result.contacts[0];
  EXPECT_NEAR(c.normal[2], -1, 1e-12);
  EXPECT_EQ(features(c) >> 2, 3);  // side
  double deepest = 0;
  for (int i = 0; i < p.result.contactCount; ++i) deepest = std::min(deepest, p.result.contacts[i].separation);
  EXPECT_NEAR(deepest, -0.05, 1e-9);
}

TEST_F(BoxCurved, CylinderBesideVerticalEdge) {
  BoxPair p;
  p.setBoxA(1, 1, 1);
  p.useCylinder(0.5, 1);
  p.t[1] = Transform::translation(1.3, 1.3, 0);
  ASSERT_EQ(p.run(ZancBoxCylinder), 1);
  ASSERT_GT(p.result.contactCount, 0);
  const double s = std::sqrt(0.5);
  for (int i = 0; i < p.result.contactCount; ++i) {
    const ZancContact& c = p.result.contacts[i];
    EXPECT_NEAR(c.normal[0], -s, 1e-12);
    EXPECT_NEAR(c.normal[1], -s, 1e-12);
    EXPECT_NEAR(c.normal[2], 0, 1e-12);
    EXPECT_NEAR(c.separation, std::sqrt(0.18) - 0.5, 1e-12);
  }
}

TEST_F(BoxCurved, ApartAndLimit) {
  BoxPair p;
  p.setBoxA(1, 1, 1);
  p.useCylinder(0.5, 0.5);
  p.t[1] = Transform::translation(0, 0, 1.5 + 2 * p.threshold());
  EXPECT_EQ(p.run(ZancBoxCylinder), 0);
  p.useCapsule(0.5, 0.5);
  p.t[1] = Transform::translation(0, 0, 2 + 2 * p.threshold());
  EXPECT_EQ(p.run(ZancBoxCapsule), 0);
  p.t[1] = Transform::translation(0, 0, 1.9);
  p.request.contactMaxCount = 0;
  EXPECT_EQ(p.run(ZancBoxCapsule), 1);
  EXPECT_EQ(p.result.contactCount, 0);
  p.useCylinder(0.5, 0.5);
  p.t[1] = Transform::translation(0, 0, 1.4);
  EXPECT_EQ(p.run(ZancBoxCylinder), 1);
  EXPECT_EQ(p.result.contactCount, 0);
}

// ---- First contact ----------------------------------------------------------------------------

class FirstContact : public ZancTest::Fixture {
 protected:
  void SetUp() override {
    ZancTest::Fixture::SetUp();
    savedCap_ = Ky::KyCollisionGeometry::getFastMovingMaxIterations();
  }
  void TearDown() override {
    Ky::KyCollisionGeometry::setFastMovingMaxIterations(savedCap_);
    ZancTest::Fixture::TearDown();
  }
  size_t savedCap_ = 0;
};

TEST_F(FirstContact, BoxFamilyHeadOn) {
  for (size_t cap : {size_t(10000), size_t(0)}) {
    Ky::KyCollisionGeometry::setFastMovingMaxIterations(cap);
    BoxPair p;
    p.setBoxA(0.5, 0.5, 0.5);
    p.useBoxB(0.5, 0.5, 0.5);
    p.t[1] = Transform::translation(3, 0, 0);
    p.v[1][0] = -10;
    ZancTimeOfFirstContact out{};
    EXPECT_EQ(ZancBoxBoxFirstContact(&p.pair, 1.0, &out), 1);
    EXPECT_NEAR(out.time, 0.2, 1e-12);
    EXPECT_EQ(out.pair, &p.pair);
    p.useSphere(0.5);
    EXPECT_EQ(ZancBoxSphereFirstContact(&p.pair, 1.0, &out), 1);
    EXPECT_NEAR(out.time, 0.2, 1e-12);
    p.useCapsule(0.25, 0.25);  // a box of (0.25, 0.25, 0.5): reached at 2.25 / 10
    EXPECT_EQ(ZancBoxCapsuleFirstContact(&p.pair, 1.0, &out), 1);
    EXPECT_NEAR(out.time, 0.225, 1e-12);
    p.useCylinder(0.5, 0.1);
    EXPECT_EQ(ZancBoxCylinderFirstContact(&p.pair, 1.0, &out), 1);
    EXPECT_NEAR(out.time, 0.2, 1e-12);
    // Too short a step: 0 with the step's length.
    p.useBoxB(0.5, 0.5, 0.5);
    EXPECT_EQ(ZancBoxBoxFirstContact(&p.pair, 0.1, &out), 0);
    EXPECT_EQ(out.time, 0.1);
  }
}

TEST_F(FirstContact, OverlapAndSpin) {
  BoxPair p;
  p.setBoxA(0.5, 0.5, 0.5);
  p.useBoxB(0.5, 0.5, 0.5);
  p.t[1] = Transform::translation(0.8, 0, 0);
  ZancTimeOfFirstContact out{};
  EXPECT_EQ(ZancBoxBoxFirstContact(&p.pair, 1.0, &out), 1);
  EXPECT_EQ(out.time, 0.0);

  // A bar turning about y tips its end onto A's top face after about 0.083 s: found by the
  // sub-step (of 0.2 / 11 s) that starts touching.
  p.setBoxA(2, 2, 0.5);
  p.useBoxB(1.0, 0.1, 0.1);
  p.t[1] = Transform::translation(0, 0, 1.3);
  p.w[1][1] = 10;
  EXPECT_EQ(ZancBoxBoxFirstContact(&p.pair, 0.2, &out), 1);
  EXPECT_GT(out.time, 0.07);
  EXPECT_LT(out.time, 0.11);
  p.w[1][1] = 0;
  EXPECT_EQ(ZancBoxBoxFirstContact(&p.pair, 0.2, &out), 0);
  p.setBoxA(0.5, 0.5, 0.5);

  // Infinite spin: the count saturates at the cap and the search ends.
  Ky::KyCollisionGeometry::setFastMovingMaxIterations(100);
  p.t[1] = Transform::translation(3, 0, 0);
  p.w[1][0] = std::numeric_limits<double>::infinity();
  ZancBoxBoxFirstContact(&p.pair, 1.0, &out);
  p.w[1][0] = std::numeric_limits<double>::quiet_NaN();
  ZancBoxBoxFirstContact(&p.pair, 1.0, &out);
  // A cap beyond 32 bits is read wide, not as a negative int that would switch the sweep off.
  Ky::KyCollisionGeometry::setFastMovingMaxIterations(size_t(0x80000005));
  p.w[1][0] = 0;
  p.v[1][0] = -10;
  EXPECT_EQ(ZancBoxBoxFirstContact(&p.pair, 1.0, &out), 1);
  EXPECT_NEAR(out.time, 0.15, 1e-12);
}

TEST_F(FirstContact, BoxPlaneClosedForm) {
  BoxPair p;
  p.setBoxA(0.5, 0.5, 0.5);
  ZancPlane plane{};
  plane.header.typeId = kZancPlaneTypeId;
  p.models[1].geometry = &plane.header;
  p.t[0] = Transform::translation(0, 0, 1.5);  // lowest point 1.0 above
  p.v[0][2] = -2.0;
  struct Case {
    double dt, vz;
    int32_t ret;
    double time;
  };
  const Case cases[] = {{1.0, -2.0, 1, 0.5}, {0.4, -2.0, 0, 0.5}, {1.0, 2.0, 1, 0.0}, {1.0, 0.0, 0, 1.0}};
  for (const auto& c : cases) {
    p.v[0][2] = c.vz;
    ZancTimeOfFirstContact out{};
    EXPECT_EQ(ZancBoxPlaneFirstContact(&p.pair, c.dt, &out), c.ret) << c.dt << " " << c.vz;
    EXPECT_DOUBLE_EQ(out.time, c.time) << c.dt << " " << c.vz;
  }
  // Parallel with a negative zero: still no contact, not a time of -infinity.
  p.v[0][2] = 0.0;
  p.v[1][2] = -0.0;
  p.models[1].transform = nullptr;
  ZancTimeOfFirstContact out{};
  EXPECT_EQ(ZancBoxPlaneFirstContact(&p.pair, 1.0, &out), 0);
  EXPECT_EQ(out.time, 1.0);
  // Resting on the plane: time 0 before any division.
  p.t[0] = Transform::translation(0, 0, 0.5);
  EXPECT_EQ(ZancBoxPlaneFirstContact(&p.pair, 1.0, &out), 1);
  EXPECT_EQ(out.time, 0.0);
}

}  // namespace

namespace {

// The routines work on the stack: 10,000 calls of each reach neither the memory table nor the
// global operator new.
TEST_F(FirstContact, NothingAllocates) {
  BoxPair p;
  p.setBoxA(0.5, 0.5, 0.5);
  p.t[0] = Transform::rotation(0.6, 0.8, 0, 0.3);
  p.t[1] = Transform::rotation(0, 0.6, 0.8, 0.4, 0.1, 0.2, 0.85);
  p.v[1][2] = -3;
  p.w[1][0] = 20;
  KyTest::MemoryApiCounter memory;
  KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
  int32_t touching = 0;
  ZancTimeOfFirstContact out{};
  for (int i = 0; i < 10000; ++i) {
    p.useBoxB(0.3, 0.4, 0.5);
    touching += p.run(ZancBoxBox);
    touching += ZancBoxBoxFirstContact(&p.pair, 0.5, &out);
    p.useSphere(0.5);
    touching += p.run(ZancBoxSphere);
    touching += ZancBoxSphereFirstContact(&p.pair, 0.5, &out);
    p.useCapsule(0.3, 0.4);
    touching += p.run(ZancBoxCapsule);
    touching += ZancBoxCapsuleFirstContact(&p.pair, 0.5, &out);
    p.useCylinder(0.4, 0.4);
    touching += p.run(ZancBoxCylinder);
    touching += ZancBoxCylinderFirstContact(&p.pair, 0.5, &out);
  }
  EXPECT_EQ(heap.stop(), 0u);
  EXPECT_EQ(memory.allocations(), 0u);
  EXPECT_EQ(touching, 80000);
}

}  // namespace

namespace {

// Through the interaction table, as the registrars will enter the rows: the pair set up in the
// other order is swapped, the contacts carry their models, and the safe time starts at the time of
// first contact.
TEST_F(FirstContact, ThroughTheInteractionTable) {
  BoxPair p;
  struct Row {
    int32_t type;
    ZancIntersectFn intersect;
    ZancTimeOfFirstContactFn first;
  };
  const Row rows[] = {{kZancBoxTypeId, ZancBoxBox, ZancBoxBoxFirstContact},
                      {kZancSphereTypeId, ZancBoxSphere, ZancBoxSphereFirstContact},
                      {kZancCylinderTypeId, ZancBoxCylinder, ZancBoxCylinderFirstContact},
                      {kZancCapsuleTypeId, ZancBoxCapsule, ZancBoxCapsuleFirstContact}};
  for (const Row& row : rows) {
    ZancInteractionRoutines r{};
    r.intersect = row.intersect;
    r.safeTime = ZancSafeTimeGeneric;
    r.timeOfFirstContact = row.first;
    ZancInteractionTableSetElement(kZancBoxTypeId, row.type, &r, nullptr);
  }
  p.setBoxA(0.5, 0.5, 0.5);
  for (int kind = 0; kind < 4; ++kind) {
    if (kind == 0) p.useBoxB(0.5, 0.5, 0.5);
    if (kind == 1) p.useSphere(0.5);
    if (kind == 2) p.useCylinder(0.5, 0.5);
    if (kind == 3) p.useCapsule(0.5, 0.25);
    // The other shape first: the table's mirrored element puts the box back in front.
    ZancModelPair pair{};
    pair.model[0] = &p.models[kind == 0 ? 0 : 1];
    pair.model[1] = &p.models[kind == 0 ? 1 : 0];
    pair.request = &p.request;
    p.t[1] = Transform::translation(0, 0, 0.95 + (kind == 3 ? 0.25 : 0.0));
    ZancModelPairSetup(&pair);
    ASSERT_EQ(pair.model[0], &p.models[0]) << kind;
    ASSERT_EQ(ZancModelPairIntersect(&pair, &p.result, p.t[0].m, p.t[1].m), 1);
    EXPECT_EQ(p.result.touching, 1) << kind;
    ASSERT_GT(p.result.contactCount, 0) << kind;
    EXPECT_EQ(p.result.contacts[0].model0, &p.models[0]);
    EXPECT_NEAR(p.result.contacts[0].normal[2], -1.0, 1e-12) << kind;

    // Moving in from 3 units away at 10 per second: the safe time starts where the sweep found it.
    p.t[1] = Transform::translation(0, 0, 3.0);
    p.v[1][2] = -10;
    p.models[1].fastMotion = 1;
    ZancTimeOfFirstContact out{};
    EXPECT_EQ(pair.timeOfFirstContact(&pair, 1.0, &out), 1);
    EXPECT_NEAR(out.time, kind == 3 ? 0.175 : 0.2, 1e-12) << kind;
    EXPECT_EQ(ZancSafeTime(&pair, &p.result, 1.0), 1);
    p.v[1][2] = 0;
    p.models[1].fastMotion = 0;
  }
}

}  // namespace
