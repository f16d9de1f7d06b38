// Contact reduction: merging, polygon corners, the deepest contact, groups and their areas, the
// patch reduction with its volume shares and the centroid variant.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "KyHeapCount.h"
#include "ZancPointSetHullVolume.h"
#include "../support/reduction_util.h"
#include "../support/zanc_test_util.h"

namespace {

const double kPi = 3.14159265358979323846;

ZancContact contact(double x, double y, double z, double separation = -0.01, const double* n = nullptr,
                    int16_t surfaceIndex = 0) {
  static const double kUp[3] = {0, 0, 1};
  if (!n) n = kUp;
  ZancContact c{};
  c.position[0] = x;
  c.position[1] = y;
  c.position[2] = z;
  for (int i = 0; i < 3; ++i) c.normal[i] = n[i];
  c.separation = separation;
  c.surfaceIndex = surfaceIndex;
  c.index1 = 7;
  c.index2 = 9;
  c.dimension0 = 2;
  c.dimension1 = 3;
  return c;
}

// A pair with two models, its request at the library defaults and the tuning values as the
// engine's initialisation sets them.
class Reduction : public KyTest::LogTest {
 protected:
  void SetUp() override {
    request = ZancTest::defaultReductionRequest();
    models[0].contactTolerance = 0.0004;
    models[1].contactTolerance = 0.0006;
    pair.model[0] = &models[0];
    pair.model[1] = &models[1];
    pair.request = &request;
    result.pair = &pair;
    result.contacts = buffer;
    result.contactMaxCount = 64;
    result.contactsNormal[2] = 1.0;
  }

  int32_t simplify(std::vector<ZancContact> in, int32_t strict = 0, double nz = 1.0) {
    double n[3] = {0, 0, nz};
    return ZancContactSimplify(n, in.data(), static_cast<int32_t>(in.size()), &result, nullptr, strict);
  }
  std::vector<std::vector<double>> positions() const {
    std::vector<std::vector<double>> out;
    for (int i = 0; i < result.contactCount; ++i)
      out.push_back({buffer[i].position[0], buffer[i].position[1], buffer[i].position[2]});
    return out;
  }

  ZancModel models[2]{};
  ZancModelPair pair{};
  ZancRequest request{};
  ZancContact buffer[64]{};
  ZancIntersectResult result{};

 private:
  ZancTest::ReductionTuning tuning_;
};

using P = std::vector<std::vector<double>>;

TEST_F(Reduction, MergeUnderTheDefaultTolerance) {
  const double a = 1.0 * kPi / 180, b = 10.0 * kPi / 180;
  const double n1[3] = {std::sin(a), 0, std::cos(a)}, n10[3] = {std::sin(b), 0, std::cos(b)};
  EXPECT_EQ(simplify({contact(0, 0, 0), contact(0.0005, 0, 0, -0.01, n1)}), 1);
  EXPECT_EQ(simplify({contact(0, 0, 0), contact(0.002, 0, 0, -0.01, n1)}), 2);
  EXPECT_EQ(simplify({contact(0, 0, 0), contact(0, 0, 0, -0.01, n10)}), 2);
  // Offsets along the normal do not count.
  EXPECT_EQ(simplify({contact(0, 0, 0), contact(0, 0, 0.5)}), 1);
  // Strict merging (1e-7 squared) keeps the deeper of two coincident contacts.
  EXPECT_EQ(simplify({contact(0, 0, 0, -0.1), contact(0.0002, 0, 0, -0.2)}, 1), 1);
  EXPECT_EQ(buffer[0].separation, -0.2);
  EXPECT_EQ(simplify({contact(0, 0, 0, -0.1), contact(0.0005, 0, 0, -0.2)}, 1), 2);
  EXPECT_EQ(result.groupCount, 1);
  EXPECT_EQ(result.groups[0].contactCount, 2);
}

TEST_F(Reduction, NormalMergeKeepsTheDeeperOnOneSurface) {
  // Two coincident contacts: {first separation, first surface, second separation, second surface,
  // separation kept}. On one surface the deeper survives whichever comes first; across surfaces the
  // contact that lies on a surface survives one that lies on neither.
  const struct {
    double s0;
    int16_t f0;
    double s1;
    int16_t f1;
    double kept;
  } cases[] = {
      {-0.05, 0, -0.002, 0, -0.05}, {-0.002, 0, -0.05, 0, -0.05}, {-0.05, 1, -0.002, 1, -0.05},
      {-0.05, -1, -0.002, -1, -0.05}, {-0.05, -1, -0.002, 0, -0.002}, {-0.002, 0, -0.05, -1, -0.002},
      {-0.05, 0, -0.002, 1, -0.002},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(simplify({contact(0, 0, 0, c.s0, nullptr, c.f0), contact(0.0005, 0, 0, c.s1, nullptr, c.f1)}), 1);
    EXPECT_EQ(buffer[0].separation, c.kept) << c.s0 << " " << c.f0 << " " << c.s1 << " " << c.f1;
  }
}

TEST_F(Reduction, SquareAndCentre) {
  const std::vector<ZancContact> corners = {contact(0, 0, 0), contact(1, 0, 0), contact(1, 1, 0), contact(0, 1, 0)};
  std::vector<ZancContact> in = corners;
  in.push_back(contact(0.5, 0.5, 0));
  EXPECT_EQ(simplify(in), 4);
  EXPECT_EQ(positions(), (P{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  // A deepest centre is written first and costs the corner nearest to it, the first from the head.
  in.back().separation = -0.05;
  EXPECT_EQ(simplify(in), 4);
  EXPECT_EQ(positions(), (P{{0.5, 0.5, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  EXPECT_EQ(buffer[0].volume, 0.0);
}

// A box tilted on another, shifted a little: each sunk corner of the face comes twice (one point
// of each box), the raised corner once, across its gap. The four corners stay, the raised one
// among them, rather than both points of a sunk corner.
TEST_F(Reduction, ARaisedCornerOutlastsASecondPointAtASunkCorner) {
  const std::vector<ZancContact> in = {contact(0, 0, 0, -1e-4),           contact(0.0003, 0.0003, 0, -1e-4),
                                       contact(1, 0, 0, -2e-4),           contact(1.0003, 0.0003, 0, -2e-4),
                                       contact(1, 1, 0, -1e-4),           contact(1.0003, 1.0003, 0, -1e-4),
                                       contact(0, 1, 0, 1e-4)};
  ASSERT_EQ(simplify(in, 1), 4);
  int raised = 0;
  for (int i = 0; i < 4; ++i) {
    if (buffer[i].separation > 0.0) ++raised;
    for (int j = i + 1; j < 4; ++j) {
      const double dx = buffer[i].position[0] - buffer[j].position[0];
      const double dy = buffer[i].position[1] - buffer[j].position[1];
      EXPECT_GT(dx * dx + dy * dy, 0.25) << i << " " << j;
    }
  }
  EXPECT_EQ(raised, 1);
}

TEST_F(Reduction, LimitsAndShapes) {
  // Above 8 no polygon is made: the first merged contacts in order, area 1; the last place goes to
  // the deepest contact when the cut would drop it.
  request.contactMaxCount = 9;
  request.computeGroupSurface = 1;
  std::vector<ZancContact> many;
  for (int i = 0; i < 20; ++i) many.push_back(contact(0.1 * (i % 5), 0.1 * (i / 5), 0, -0.001 * i));
  EXPECT_EQ(simplify(many), 9);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer[i].position[0], 0.1 * (i % 5)) << i;
  EXPECT_EQ(buffer[8].separation, -0.019);
  EXPECT_EQ(result.groups[0].surface, 1.0);

  // Collinear contacts stretch to the farthest two.
  request.contactMaxCount = 3;
  request.computeGroupSurface = 0;
  EXPECT_EQ(simplify({contact(0, 0, 0), contact(1, 0, 0), contact(2, 0, 0), contact(3, 0, 0)}), 2);
  EXPECT_EQ(positions(), (P{{0, 0, 0}, {3, 0, 0}}));

  // A limit of 2 keeps the two deepest.
  request.contactMaxCount = 2;
  EXPECT_EQ(simplify({contact(0, 0, 0, -0.01), contact(1, 0, 0, -0.04), contact(1, 1, 0, -0.02),
                      contact(0, 1, 0, -0.03)}),
            2);
  std::vector<double> kept = {buffer[0].separation, buffer[1].separation};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<double>{-0.04, -0.03}));

  // Six points of a hexagon with a limit of 4 keep 4 well-spread corners and the deepest.
  request.contactMaxCount = 4;
  std::vector<ZancContact> hexagon;
  for (int k = 0; k < 6; ++k) hexagon.push_back(contact(std::cos(k * kPi / 3), std::sin(k * kPi / 3), 0, -0.01));
  hexagon[3].separation = -0.02;
  EXPECT_EQ(simplify(hexagon), 4);
  bool deepest = false;
  for (int i = 0; i < 4; ++i) deepest = deepest || buffer[i].separation == -0.02;
  EXPECT_TRUE(deepest);
}

TEST_F(Reduction, NormalAndPairChecks) {
  const double side[3] = {0, 1, 0};
  std::vector<ZancContact> in = {contact(0, 0, 0, -0.01, side)};
  double n[3] = {0, 0, 2};
  EXPECT_EQ(ZancContactSimplify(n, in.data(), 1, &result, nullptr, 0), 1);
  EXPECT_EQ(n[0], 0.0);
  EXPECT_EQ(n[1], 1.0);
  EXPECT_EQ(n[2], 0.0);

  ZancIntersectResult lonely{};
  lonely.contacts = buffer;
  lonely.contactMaxCount = 4;
  EXPECT_EQ(ZancContactSimplify(n, in.data(), 1, &lonely, nullptr, 0), 0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "ZancContactSimplify: result with a valid pair required.\n"));
  EXPECT_EQ(lonely.contactCount, 0);
  EXPECT_EQ(ZancContactSimplify(n, in.data(), 0, &result, nullptr, 0), 0);
}

TEST_F(Reduction, GroupSurfaces) {
  request.computeGroupSurface = 1;
  EXPECT_EQ(simplify({contact(0, 0, 0, -0.002)}), 1);
  EXPECT_NEAR(result.groups[0].surface, kPi * 0.002 * 0.002, 1e-18);
  // Below the summed tolerances the tolerance is the radius.
  EXPECT_EQ(simplify({contact(0, 0, 0, -0.0001)}), 1);
  EXPECT_NEAR(result.groups[0].surface, kPi * 0.001 * 0.001, 1e-18);
  // Two contacts: depth times spread; a square: its area.
  EXPECT_EQ(simplify({contact(0, 0, 0, -0.002), contact(0.5, 0, 0, -0.003)}), 2);
  EXPECT_NEAR(result.groups[0].surface, 2 * 0.003 * 0.5, 1e-15);
  EXPECT_EQ(result.groups[0].depth, -0.003);
  EXPECT_EQ(simplify({contact(0, 0, 0), contact(2, 0, 0), contact(2, 1, 0), contact(0, 1, 0), contact(1, 0.5, 0),
                      contact(1.0, 0.2, 0)}),
            4);
  EXPECT_NEAR(result.groups[0].surface, 2.0, 1e-12);
  request.computeGroupSurface = 0;
  EXPECT_EQ(simplify({contact(0, 0, 0, -0.002)}), 1);
  EXPECT_EQ(result.groups[0].surface, 1.0);
}

TEST_F(Reduction, PolygonAreaOfManyCorners) {
  request.computeGroupSurface = 1;
  request.collinearThreshold = 0;
  for (int corners = 3; corners <= 8; ++corners) {
    SCOPED_TRACE(corners);
    request.contactMaxCount = corners;
    std::vector<ZancContact> in;
    for (int k = 0; k < corners; ++k) in.push_back(contact(std::cos(2 * kPi * k / corners), std::sin(2 * kPi * k / corners), 0));
    // One more inside keeps the polygon reduction on.
    in.push_back(contact(0.01, 0.02, 0));
    EXPECT_EQ(simplify(in), corners);
    EXPECT_NEAR(result.groups[0].surface, 0.5 * corners * std::sin(2 * kPi / corners), 1e-12);
  }
}

TEST_F(Reduction, GroupsStayInsideTheResult) {
  const double nx[3] = {1, 0, 0}, ny[3] = {0, 1, 0}, nz[3] = {0, 0, 1};
  std::vector<ZancContact> in;
  for (const double* n : {nx, ny, nz})
    for (int k = 0; k < 5; ++k) in.push_back(contact(std::cos(k * 1.2), std::sin(k * 1.2), k * 0.3, -0.01, n));
  ZancContact guard = contact(42, 42, 42, 42);
  std::memset(buffer, 0, sizeof(buffer));
  buffer[6] = guard;
  result.contactMaxCount = 6;
  const int32_t n = simplify(in);
  EXPECT_LE(n, 6);
  EXPECT_EQ(result.contactCount, n);
  EXPECT_EQ(result.groupCount, 3);
  int32_t sum = 0;
  for (int g = 0; g < result.groupCount; ++g) sum += result.groups[g].contactCount;
  EXPECT_EQ(sum, n);
  EXPECT_EQ(std::memcmp(&buffer[6], &guard, sizeof(guard)), 0);
  // The groups keep their own normals and contacts.
  EXPECT_EQ(result.groups[0].normal[0], 1.0);
  for (int i = 0; i < result.groups[0].contactCount; ++i) EXPECT_EQ(buffer[i].normal[0], 1.0);

  // Room for all: 4 per group.
  result.contactMaxCount = 64;
  EXPECT_EQ(simplify(in), 12);
  // One allowed group takes everything; the reduction runs along the given normal.
  request.groupMaxCount = 1;
  EXPECT_EQ(simplify(in), 4);
  EXPECT_EQ(result.groupCount, 1);
}

TEST_F(Reduction, SimplifyResultThroughThePool) {
  ZanPool pool{};
  ZanPoolInit(&pool, 2, static_cast<int32_t>(4 * sizeof(ZancContact)), 0, 2.0f, 0);
  result.contactPool = &pool;
  ZancContact own[6] = {contact(0, 0, 0), contact(1, 0, 0), contact(1, 1, 0), contact(0, 1, 0), contact(0.5, 0.5, 0),
                        contact(0.2, 0.2, 0)};
  result.contacts = own;
  result.contactMaxCount = 4;
  result.contactCount = 6;
  result.contactsNormal[2] = 3.0;
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  ZancContactSimplifyResult(&result, nullptr);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "ZancContactSimplifyResult: pool contact count too small. Some contacts may be lost.\n"));
  EXPECT_EQ(result.contactCount, 4);
  EXPECT_EQ(result.contactsNormal[2], 1.0);
  EXPECT_EQ(pool.in_use, 0);
  ZanPoolRelease(&pool);

  // A pool that gives no buffer leaves the result as it was.
  ZanPool empty{};
  {
    ZancTest::FailingMemory failing(0);
    ZanPoolInit(&empty, 2, static_cast<int32_t>(4 * sizeof(ZancContact)), 0, 2.0f, 0);
    result.contactPool = &empty;
    result.contactCount = 6;
    const ZancIntersectResult before = result;
    ZancContactSimplifyResult(&result, nullptr);
    EXPECT_EQ(std::memcmp(&before, &result, sizeof(result)), 0);
  }
  ZanPoolRelease(&empty);
}

TEST_F(Reduction, PatchToOneContact) {
  request.contactMaxCount = 1;
  std::vector<ZancContact> in = {contact(0, 0, 0, -0.1), contact(1, 0, 0, -0.1), contact(0, 1, 0, -0.2)};
  ZancContactPatchReduce(in.data(), 3, &result, -0.3);
  ASSERT_EQ(result.contactCount, 1);
  EXPECT_EQ(result.groupCount, 1);
  const ZancContact& c = buffer[0];
  // Separation-weighted centre of three contacts.
  EXPECT_NEAR(c.position[0], 0.25, 1e-15);
  EXPECT_NEAR(c.position[1], 0.5, 1e-15);
  EXPECT_EQ(c.surfaceIndex, -1);
  EXPECT_EQ(c.dimension0, 0);
  EXPECT_EQ(c.dimension1, 0);
  EXPECT_EQ(c.index1, 0);
  EXPECT_EQ(c.index2, 0);
  EXPECT_EQ(c.separation, -0.3);
  EXPECT_EQ(c.volume, 0.0);
  EXPECT_NEAR(result.groups[0].volume, 0.4, 1e-15);
  EXPECT_EQ(result.groups[0].depth, -0.3);
  EXPECT_EQ(result.groups[0].surface, 1.0);
}

TEST_F(Reduction, PatchSharesSumToOne) {
  for (int m : {2, 3, 4, 6}) {
    for (int normalize : {0, 1}) {
      SCOPED_TRACE(m * 10 + normalize);
      request.contactMaxCount = 8;
      request.normalizeVolume = static_cast<uint8_t>(normalize);
      std::vector<ZancContact> in;
      for (int k = 0; k < m; ++k)
        in.push_back(contact(0.3 + std::cos(2 * kPi * k / m + 0.1 * k), 0.2 + std::sin(2 * kPi * k / m), 0.01 * k,
                             -0.01 * (k + 1)));
      ZancContactPatchReduce(in.data(), m, &result, -0.05);
      ASSERT_EQ(result.contactCount, m);
      double volumes = 0, separations = 0;
      for (int i = 0; i < m; ++i) {
        volumes += buffer[i].volume;
        separations += buffer[i].separation;
        EXPECT_LT(buffer[i].separation, 0.0);
      }
      if (normalize) {
        EXPECT_NEAR(separations, -0.05, 1e-15);
        EXPECT_EQ(volumes, 0.0);
      } else {
        EXPECT_NEAR(volumes, result.groups[0].volume, 1e-15 + 1e-12 * result.groups[0].volume);
      }
    }
  }
  // A square shares equally.
  request.normalizeVolume = 1;
  std::vector<ZancContact> square = {contact(0, 0, 0), contact(1, 0, 0), contact(1, 1, 0), contact(0, 1, 0)};
  ZancContactPatchReduce(square.data(), 4, &result, -0.08);
  ASSERT_EQ(result.contactCount, 4);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(buffer[i].separation, -0.02, 1e-15);
  EXPECT_NEAR(result.groups[0].volumeCenter[0], 0.5, 1e-15);
}

TEST_F(Reduction, PatchDistanceSharesWithAContactAtTheCentre) {
  // Two contacts whose separation-weighted centre is the second one: still shares of 1 in all.
  request.normalizeVolume = 0;
  std::vector<ZancContact> in = {contact(0, 0, 0, 0.0), contact(1, 0, 0, -0.1)};
  ZancContactPatchReduce(in.data(), 2, &result, -0.1);
  ASSERT_EQ(result.contactCount, 2);
  EXPECT_NEAR(buffer[0].volume + buffer[1].volume, result.groups[0].volume, 1e-15);
}

TEST_F(Reduction, PatchOfManyContactsUsesTheHull) {
  // Eight corners of a slab 2 x 1 x 0.1, reduced to 4: the measure is the slab's volume.
  request.contactMaxCount = 4;
  request.normalizeVolume = 0;
  std::vector<ZancContact> in;
  for (int k = 0; k < 8; ++k) in.push_back(contact(k & 1 ? 1 : -1, k & 2 ? 0.5 : -0.5, k & 4 ? 0.0 : -0.1, -0.1));
  ZancContactPatchReduce(in.data(), 8, &result, -0.1);
  EXPECT_NEAR(result.groups[0].volume, 0.2, 1e-12);
  EXPECT_NEAR(result.groups[0].volumeCenter[2], -0.05, 1e-12);
  EXPECT_GE(result.contactCount, 3);
  EXPECT_LE(result.contactCount, 4);
}

TEST_F(Reduction, CentroidVariant) {
  request.contactMaxCount = 8;
  // Surface contacts only: the simplification alone.
  std::vector<ZancContact> plain = {contact(0, 0, 0, -0.1), contact(1, 0, 0, -0.1)};
  ZancContactSimplifyWithCentroid(plain.data(), 2, &result, -0.05);
  EXPECT_EQ(result.contactCount, 2);
  EXPECT_EQ(buffer[0].separation, -0.1);
  EXPECT_EQ(buffer[1].separation, -0.1);

  // Every surface contact kept: half the total is spread over the inner contacts, measured from
  // the surface contacts' depth-weighted centroid (1/3, 1/3).
  std::vector<ZancContact> in = {contact(0, 0, 0, -0.1),        contact(1, 0, 0, -0.1),
                                 contact(0, 1, 0, -0.1),        contact(0.2, 0.2, 0, 0.0, nullptr, -1),
                                 contact(0.5, 0.5, 0, 0.0, nullptr, -1)};
  ZancContactSimplifyWithCentroid(in.data(), 5, &result, -0.05);
  ASSERT_EQ(result.contactCount, 5);
  std::vector<double> inner;
  for (int i = 0; i < 5; ++i)
    if (buffer[i].surfaceIndex == -1) inner.push_back(buffer[i].separation);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_NEAR(inner[0] + inner[1], -0.15, 1e-15);
  const double d0 = std::sqrt(2.0) * (1.0 / 3 - 0.2), d1 = std::sqrt(2.0) * (0.5 - 1.0 / 3);
  EXPECT_NEAR(inner[1] / inner[0], d0 / d1, 1e-12);

  // Shallow surface contacts: the inner ones take the reference separation.
  std::vector<ZancContact> shallow = {contact(0, 0, 0, -0.01), contact(1, 0, 0, -0.01),
                                      contact(0.5, 0.5, 0, 0.0, nullptr, -1)};
  ZancContactSimplifyWithCentroid(shallow.data(), 3, &result, -0.05);
  ASSERT_EQ(result.contactCount, 3);
  for (int i = 0; i < 3; ++i)
    if (buffer[i].surfaceIndex == -1) {
      EXPECT_EQ(buffer[i].separation, -0.05);
    }
}

// Groups of one triangle each: a floor, a wall beside it and a triangle the box does not reach.
struct TriangleGroups {
  double vertices[4][3][3] = {{{-2, -1, 0}, {0, -1, 0}, {-1, 1, 0}},
                              {{1, -1, 0}, {1, 1, 0}, {1, 0, 2}},
                              {{5, 5, 0}, {6, 5, 0}, {5, 6, 0}},
                              {{-1, -1, 0}, {1, -1, 0.5}, {0, 1, 0.2}}};
  ZancUserTriangle triangles[4]{};
  ZancTriangleList list{};
  TriangleGroups() {
    for (int t = 0; t < 4; ++t)
      for (int k = 0; k < 3; ++k) triangles[t].vertex[k] = vertices[t][k];
    list.triangles = triangles;
    list.triangleCount = 4;
  }
};

void setGroups(ZancIntersectResult& r, const std::vector<std::vector<ZancContact>>& groups) {
  int32_t n = 0;
  r.groupCount = static_cast<int32_t>(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) {
    r.groups[g] = ZancContactGroup{};
    r.groups[g].contactCount = static_cast<int32_t>(groups[g].size());
    for (int k = 0; k < 3; ++k) r.groups[g].normal[k] = groups[g][0].normal[k];
    for (const ZancContact& c : groups[g]) r.contacts[n++] = c;
  }
  r.contactCount = n;
}

ZancContact onTriangle(ZancContact c, int32_t triangle) {
  c.index2 = triangle;
  return c;
}

TEST_F(Reduction, BoxTriangleListResolvesCreases) {
  TriangleGroups tg;
  const ZancTest::Transform identity;
  const double up[3] = {0, 0, 1}, side[3] = {1, 0, 0};
  const double tilted[3] = {0, std::sin(0.3), std::cos(0.3)};
  // Of two penetrating groups at a crease the shallower stays: here the wall. The group that does
  // not penetrate goes too.
  setGroups(result, {{onTriangle(contact(-1, 0, 0, -0.1, up), 0), onTriangle(contact(-0.5, 0, 0, -0.08, up), 0)},
                     {onTriangle(contact(1, 0, 0.5, -0.05, side), 1)},
                     {onTriangle(contact(5.2, 5.2, 0, 0.01, up), 2)}});
  ZancBoxTriangleListResolveContacts(&result, identity, &tg.list);
  ASSERT_EQ(result.groupCount, 1);
  EXPECT_EQ(result.contactCount, 1);
  EXPECT_EQ(buffer[0].separation, -0.05);
  EXPECT_EQ(result.contactsNormal[0], 1.0);

  // A deeper wall is the one that goes.
  setGroups(result, {{onTriangle(contact(-1, 0, 0, -0.1, up), 0)}, {onTriangle(contact(1, 0, 0.5, -0.2, side), 1)}});
  ZancBoxTriangleListResolveContacts(&result, identity, &tg.list);
  ASSERT_EQ(result.groupCount, 1);
  EXPECT_EQ(buffer[0].separation, -0.1);

  // Nearly coplanar neighbours (normals 17 degrees apart) both stay.
  setGroups(result, {{onTriangle(contact(-1, 0, 0, -0.1, up), 0)}, {onTriangle(contact(0, 0, 0.2, -0.05, tilted), 3)}});
  ZancBoxTriangleListResolveContacts(&result, identity, &tg.list);
  EXPECT_EQ(result.groupCount, 2);
  EXPECT_EQ(result.contactCount, 2);

  // One group: nothing changes, even when it does not penetrate.
  setGroups(result, {{onTriangle(contact(5.2, 5.2, 0, 0.01, up), 2)}});
  ZancBoxTriangleListResolveContacts(&result, identity, &tg.list);
  EXPECT_EQ(result.groupCount, 1);
}

TEST_F(Reduction, NoAllocationWithinInlineSizes) {
  const double nx[3] = {1, 0, 0};
  std::vector<ZancContact> oneFace, twoFaces, patch;
  for (int i = 0; i < 500; ++i) {
    oneFace.push_back(contact(std::cos(i * 0.37) * (1 + i % 7), std::sin(i * 0.37) * (1 + i % 5), 0, -0.001 * (i % 9)));
    twoFaces.push_back(i % 2 ? oneFace.back() : contact(0, std::cos(i * 0.37), std::sin(i * 0.37), -0.01, nx));
  }
  for (int i = 0; i < 32; ++i)
    patch.push_back(contact(std::cos(i * 0.9), std::sin(i * 0.7), 0.05 * std::sin(i * 1.3), -0.02));
  std::vector<ZancContact> work;
  std::vector<double> points(3 * 32);
  for (int i = 0; i < 32; ++i)
    for (int k = 0; k < 3; ++k) points[3 * i + k] = patch[i].position[k] - (k == 2 ? 0.0 : 0.1);
  request.computeGroupSurface = 1;
  request.contactMaxCount = 8;
  std::vector<ZancContact> a = oneFace, b = twoFaces, c = patch;

  KyTest::MemoryApiCounter api;
  const size_t before = KyTest::threadHeapAllocationCount();
  double n[3] = {0, 0, 1}, centre[3];
  ZancContactSimplify(n, a.data(), 500, &result, nullptr, 0);
  ZancContactSimplify(n, b.data(), 500, &result, nullptr, 0);
  ZancContactPatchReduce(c.data(), 32, &result, -0.05);
  ZancPointSetHullVolume(points.data(), 32, centre);
  EXPECT_EQ(KyTest::threadHeapAllocationCount(), before);
  EXPECT_EQ(api.allocations(), 0u);
  EXPECT_GT(result.contactCount, 0);
}

}  // namespace
