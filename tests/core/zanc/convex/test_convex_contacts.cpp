// Convex contacts: face clipping, the contact driver, convex against plane, segments, height fields
// and triangle meshes, through the pair routines as the narrow phase calls them.
#include <cmath>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "ZancConvexContacts.h"
#include "ZancLineSeg.h"
#include "../support/distance_test_util.h"
#include "../support/list_floor_util.h"
#include "../support/mesh_test_util.h"

namespace {

using ZancTest::cubeHull;
using ZancTest::ListFloor;
using ZancTest::Transform;

class ConvexContacts : public ZancTest::ContactFixture {
 protected:
  // Meshes outlive the models, which the fixture destroys in TearDown.
  std::vector<std::unique_ptr<ZancTest::TestMesh>> meshes;
  std::unique_ptr<ListFloor> listFloor;

  // Slot 2 of the pair's element, with its pair block; models exchanged when the element says so.
  int32_t intersect(ZancModel* first, ZancModel* second, int32_t maxCount = 16) {
    const ZancInteractionElement* e =
        ZancInteractionTableGetElementPtr(first->geometry->typeId, second->geometry->typeId);
    ZancModelPair pair{};
    const bool swapped = e->swapped != 0;
    pair.model[0] = swapped ? second : first;
    pair.model[1] = swapped ? first : second;
    request = *gZancDefaultRequest;
    request.contactMaxCount = maxCount;
    pair.request = &request;
    std::memset(&result, 0, sizeof(result));
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 64;
    result.contactPool = &pool;
    result.scratchTriangleList = listFloor ? &listFloor->view : nullptr;
    ZancInteractionRoutines routines = e->routines;
    EXPECT_NE(routines.intersect, nullptr);
    if (!routines.intersect) return -1;
    routines.createPairData(&pair, &routines);
    const int32_t touching =
        routines.intersect(&pair, &result, pair.model[0]->transform, pair.model[1]->transform);
    routines.destroyPairData(&pair);
    result.pair = nullptr;
    return touching;
  }
};

TEST_F(ConvexContacts, FatCubesTouchOnlyWithinTheirMargins) {
  ZancGeometry* a = convex(cubeHull(0.5), 0.125);
  ZancGeometry* b = convex(cubeHull(0.5), 0.125);
  ZancModel* lower = model(b, 0, 0, 0);
  ZancModel* upper = model(a, 0, 0, 1.25);  // cores exactly 0.25 apart
  EXPECT_EQ(intersect(upper, lower), 0);
  upper->transform[14] = 1.25 - 1e-6;
  ASSERT_EQ(intersect(upper, lower), 1);
  ASSERT_GT(result.contactCount, 0);
  for (int i = 0; i < result.contactCount; ++i) {
    EXPECT_NEAR(std::fabs(contacts[i].normal[2]), 1.0, 1e-9);
    EXPECT_EQ(contacts[i].surfaceIndex, -1);
    EXPECT_LT(contacts[i].separation, 1e-4 + 1e-9);
  }
  EXPECT_EQ(intersect(upper, lower, 0), 1);
  EXPECT_EQ(result.contactCount, 0);
}

TEST_F(ConvexContacts, CubeOnCubeNormalsPointFromSecondToFirst) {
  ZancModel* lower = model(convex(cubeHull(0.5), 0.0), 0, 0, 0);
  ZancModel* upper = model(convex(cubeHull(0.5), 0.01), 0.2, 0.1, 1.0);
  ASSERT_EQ(intersect(upper, lower), 1);
  ASSERT_GE(result.contactCount, 3);
  // The first model is the upper one unless the element exchanged them.
  const bool swapped = ZancInteractionTableGetElementPtr(upper->geometry->typeId, lower->geometry->typeId)->swapped;
  for (int i = 0; i < result.contactCount; ++i) {
    EXPECT_NEAR(contacts[i].normal[2], swapped ? -1.0 : 1.0, 1e-9);
    EXPECT_NEAR(contacts[i].separation, -0.01 + 1e-4, 1e-6);
    EXPECT_NEAR(contacts[i].position[2], 0.5, 0.011);
  }
}

TEST_F(ConvexContacts, BoxSphereCapsuleAndCylinderAgainstAConvexFace) {
  ZancModel* floor = model(convex(cubeHull(1.0), 0.0), 0, 0, -1.0);
  // Each sunk 0.05; the capsule lies on its side.
  struct Case {
    ZancGeometry* g;
    Transform t;
  } cases[] = {{box(1, 1, 1), Transform::translation(0.1, 0, 0.45)},
               {sphere(0.5), Transform::translation(0.1, 0, 0.45)},
               {capsule(0.2, 1.0), Transform::rotation(0, 1, 0, M_PI / 2, 0.1, 0, 0.15)},
               {cylinder(0.3, 0.4), Transform::translation(0.1, 0, 0.15)}};
  for (const Case& c : cases) {
    ZancModel* m = model(c.g, c.t);
    ASSERT_EQ(intersect(m, floor), 1) << c.g->typeId;
    ASSERT_GT(result.contactCount, 0) << c.g->typeId;
    if (c.g->typeId == kZancBoxTypeId) {
      // The box's face on the hull's face is clipped: every corner at its own depth.
      EXPECT_EQ(result.contactCount, 4);
      for (int i = 0; i < result.contactCount; ++i) EXPECT_NEAR(contacts[i].separation, -0.05 + 1e-4, 1e-6);
    } else {
      // The patch reduction spreads the pair depth over the kept contacts.
      double sum = 0;
      for (int i = 0; i < result.contactCount; ++i) sum += contacts[i].separation;
      EXPECT_NEAR(sum, -0.05, 2e-3) << c.g->typeId;
    }
    for (int i = 0; i < result.contactCount; ++i) {
      EXPECT_NEAR(std::fabs(contacts[i].normal[2]), 1.0, 1e-6) << c.g->typeId;
      EXPECT_FALSE(std::isnan(contacts[i].position[0]));
    }
  }
}

TEST_F(ConvexContacts, ShortCapsuleContactNearBothEndsIsTheLowerEnd) {
  ZancModel* floor = model(convex(cubeHull(1.0), 0.0), 0, 0, -1.0);
  // Lying, length 0.02: every contact is within reach of both ends.
  ZancModel* capsuleModel = model(capsule(0.2, 0.02), Transform::rotation(0, 1, 0, M_PI / 2, 0, 0, 0.19));
  ASSERT_EQ(intersect(capsuleModel, floor), 1);
  ASSERT_GT(result.contactCount, 0);
  const double* t = capsuleModel->transform;
  const double reach = 0.2 + 2 * capsuleModel->contactTolerance;
  int nearBoth = 0;
  for (int i = 0; i < result.contactCount; ++i) {
    double dm = 0, dp = 0;
    for (int k = 0; k < 3; ++k) {
      dm += std::pow(contacts[i].position[k] - (t[12 + k] - 0.01 * t[8 + k]), 2);
      dp += std::pow(contacts[i].position[k] - (t[12 + k] + 0.01 * t[8 + k]), 2);
    }
    if (dm <= reach * reach) {
      EXPECT_EQ(contacts[i].index1, -1);
    }
    if (dm <= reach * reach && dp <= reach * reach) ++nearBoth;
  }
  EXPECT_GT(nearBoth, 0);
}

TEST_F(ConvexContacts, EdgeCasesOfTheVertexAndEdgeClipping) {
  // Two crossing edges: one contact; two parallel overlapping edges: two.
  const double a0[3] = {-1, 0, 0.5}, a1[3] = {1, 0, 0.5};
  cnvHull* hullA = cnvCreateSegmentHull(a0, a1);
  const double b0[3] = {0, -1, 0.5}, b1[3] = {0, 1, 0.5};
  cnvHull* hullB = cnvCreateSegmentHull(b0, b1);
  const double c0[3] = {-0.5, 0, 0.5}, c1[3] = {1.5, 0, 0.5};
  cnvHull* hullC = cnvCreateSegmentHull(c0, c1);
  const double up[3] = {0, 0, 1}, down[3] = {0, 0, -1};
  Transform ta = Transform::translation(0, 0, -0.001);
  const ZancGjkShape A{hullA, ta.m, 0.0}, B{hullB, nullptr, 0.0}, C{hullC, nullptr, 0.0};
  std::memset(&result, 0, sizeof(result));
  result.contacts = contacts;
  result.contactMaxCount = 8;
  ZancConvexFaceClipContact(&result, &A, &B, down, up, up, -0.001, nullptr);
  ASSERT_EQ(result.contactCount, 1);
  EXPECT_NEAR(contacts[0].position[0], 0.0, 1e-12);
  EXPECT_NEAR(contacts[0].separation, -0.001 + static_cast<double>(1e-4f), 1e-15);
  EXPECT_EQ(contacts[0].surfaceIndex, -1);
  ZancConvexFaceClipContact(&result, &A, &C, down, up, up, -0.001, nullptr);
  ASSERT_EQ(result.contactCount, 2);
  EXPECT_NEAR(std::fmin(contacts[0].position[0], contacts[1].position[0]), -0.5, 1e-12);
  EXPECT_NEAR(std::fmax(contacts[0].position[0], contacts[1].position[0]), 1.0, 1e-12);
  cnvDestroyHull(hullA);
  cnvDestroyHull(hullB);
  cnvDestroyHull(hullC);
}

TEST_F(ConvexContacts, CapOnAFatFaceAndDiscClipping) {
  const double square[4][3] = {{-5, -5, 0.1}, {5, -5, 0.1}, {5, 5, 0.1}, {-5, 5, 0.1}};
  double out[8][3];
  ASSERT_EQ(ZancPolygonDiscClip(square, 4, 0.3, 8, out), 4);
  const double expected[4][2] = {{0.3, 0}, {0, 0.3}, {-0.3, 0}, {0, -0.3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(out[i][0], expected[i][0]);
    EXPECT_DOUBLE_EQ(out[i][1], expected[i][1]);
    EXPECT_DOUBLE_EQ(out[i][2], 0.1);
  }
  EXPECT_EQ(ZancPolygonDiscClip(square, 2, 0.3, 8, out), -1);
  // A cylinder standing on a fat convex face: its cap's four points.
  ZancModel* floor = model(convex(cubeHull(1.0), 0.05), 0, 0, -1.0);
  ZancModel* cyl = model(cylinder(0.3, 0.4), 0, 0, 0.24);
  ASSERT_EQ(intersect(cyl, floor), 1);
  ASSERT_EQ(result.contactCount, 4);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::hypot(contacts[i].position[0], contacts[i].position[1]), 0.3, 1e-9);
}

TEST_F(ConvexContacts, ExhaustedClipPoolAssertsAndWritesNothingPast) {
  auto pool = std::make_unique<ZancClipPool>();
  pool->used = kZancFaceClipPoolPoints - 1;
  pool->exhausted = 0;
  // A zig-zag crossing the plane x = 0 at every edge.
  std::vector<std::array<double, 3>> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({i % 2 ? 1.0 : -1.0, double(i), 0.0});
  const double* poly[8];
  for (int i = 0; i < 8; ++i) poly[i] = pts[i].data();
  const double* out[4];
  const double m[3] = {1, 0, 0};
  const int32_t n = ZancClipPolygonAgainstPlane(poly, 8, m, 0.0, pool.get(), out, 4);
  EXPECT_LE(n, 4);
  EXPECT_EQ(pool->used, kZancFaceClipPoolPoints);
  EXPECT_TRUE(pool->exhausted);
  bool reported = false;
  for (const auto& line : log.lines()) reported |= line.text.find("VerySimpleVec3Pool: used count out of range.") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(ConvexContacts, CubeSunkIntoAPlane) {
  ZancModel* ground = model(plane(), 0, 0, 0);
  ZancModel* cube = model(convex(cubeHull(1.0), 0.01), 0.3, -0.2, 0.9);
  ASSERT_EQ(intersect(cube, ground), 1);
  EXPECT_EQ(result.touching, 1);
  ASSERT_GE(result.contactCount, 4);
  double lowest = 0.0;
  for (int i = 0; i < result.contactCount; ++i) {
    EXPECT_NEAR(contacts[i].normal[2], 1.0, 1e-12);
    lowest = std::fmin(lowest, contacts[i].separation);
  }
  EXPECT_LT(lowest, -0.01);
  // Resting exactly on the plane with its margin, or above it within the two contact tolerances,
  // the cube touches at its four bottom corners, each with its own height, on its rounding;
  // beyond the tolerances, not at all.
  const double tolerance = cube->contactTolerance + ground->contactTolerance;
  for (const double gap : {0.0, 0.5 * tolerance}) {
    cube->transform[14] = 1.01 + gap;
    ASSERT_EQ(intersect(cube, ground), 1) << gap;
    ASSERT_EQ(result.contactCount, 4) << gap;
    for (int i = 0; i < result.contactCount; ++i) {
      EXPECT_NEAR(contacts[i].separation, gap, 1e-12);
      EXPECT_NEAR(contacts[i].position[2], gap, 1e-12);
    }
  }
  cube->transform[14] = 1.01 + 1.01 * tolerance;
  EXPECT_EQ(intersect(cube, ground), 0);
  cube->transform[14] = 0.9;
  EXPECT_EQ(intersect(cube, ground, 0), 1);
  EXPECT_EQ(result.contactCount, 0);
  EXPECT_EQ(result.touching, 1);
}

// A hull tilted into a plane keeps each contact's own height: the sunk corners below the plane and
// the points the reduction keeps on it or above, so the solver sees the tilt it has to right.
TEST_F(ConvexContacts, TiltedCubeOnAPlaneGivesEachCornerItsHeight) {
  ZancModel* ground = model(plane(), 0, 0, 0);
  const double tilt = 0.003, sink = 0.002;
  ZancModel* cube = model(convex(cubeHull(1.0), 0.0), Transform::rotation(1, 0, 0, tilt, 0.0, 0.0, 0.0));
  // Lowest corner at -sink.
  cube->transform[14] = std::cos(tilt) + std::sin(tilt) - sink;
  ASSERT_EQ(intersect(cube, ground), 1);
  ASSERT_EQ(result.contactCount, 4);
  double lowest = 1.0, highest = -1.0;
  for (int i = 0; i < result.contactCount; ++i) {
    EXPECT_NEAR(contacts[i].separation, contacts[i].position[2], 1e-12);
    lowest = std::fmin(lowest, contacts[i].separation);
    highest = std::fmax(highest, contacts[i].separation);
  }
  EXPECT_NEAR(lowest, -sink, 1e-12);
  EXPECT_GE(highest, 0.0);
}

// Two hulls meeting face to face, a little tilted: the contacts take one face's normal, not a
// direction between the two, and each its own depth, the deepest the pair's.
TEST_F(ConvexContacts, HullFacesMeetingNearlyParallelAreClipped) {
  ZancModel* lower = model(convex(cubeHull(0.5), 0.0), 0, 0, 0);
  const double tilt = 0.002, sink = 0.001;
  ZancModel* upper = model(convex(cubeHull(0.5), 0.0), Transform::rotation(1, 0, 0, tilt, 0.1, 0.05, 0.0));
  upper->transform[14] = 0.5 + 0.5 * (std::cos(tilt) + std::sin(tilt)) - sink;
  ASSERT_EQ(intersect(upper, lower), 1);
  ASSERT_GE(result.contactCount, 3);
  ASSERT_LE(result.contactCount, 4);
  const double upperDown[3] = {-upper->transform[8], -upper->transform[9], -upper->transform[10]};
  double deepest = 1.0, shallowest = -1.0;
  for (int i = 0; i < result.contactCount; ++i) {
    const double* n = contacts[i].normal;
    const bool lowerFace = std::fabs(n[0]) + std::fabs(n[1]) < 1e-12;
    const bool upperFace = std::fabs(std::fabs(n[0] * upperDown[0] + n[1] * upperDown[1] + n[2] * upperDown[2]) - 1.0) < 1e-12;
    EXPECT_TRUE(lowerFace || upperFace) << n[0] << " " << n[1] << " " << n[2];
    deepest = std::fmin(deepest, contacts[i].separation);
    shallowest = std::fmax(shallowest, contacts[i].separation);
  }
  EXPECT_NEAR(deepest, -sink + 1e-4, 1e-5);
  EXPECT_GT(shallowest, deepest + 0.5 * std::sin(tilt));
}

// Before reduction: the four bottom vertices at their depth and the four upright edges where they
// cross the plane (dimensions 2 and 1, the 16-bit word 258), on the plane.
TEST_F(ConvexContacts, CubeSunkIntoAPlaneFloodsFourVerticesAndFourEdges) {
  cnvHull* hull = cubeHull(1.0);
  ZancModel* cube = model(convex(hull, 0.01), 0.3, -0.2, 0.9);
  const double* tC = cube->transform;
  const double tP[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const cnvVertex* deepest = &hull->vertices[0];
  for (int32_t i = 0; i < hull->vertexCount; ++i)
    if (hull->vertices[i].position[2] < deepest->position[2]) deepest = &hull->vertices[i];
  ZancContact patch[32]{};
  const int32_t n = ZancConvexPlaneFlood(hull, tC, tP, deepest, patch, 32);
  ASSERT_EQ(n, 8);
  int vertices = 0, edges = 0;
  for (int32_t i = 0; i < n; ++i) {
    const ZancContact& c = patch[i];
    const uint16_t dimensions = static_cast<uint16_t>(c.dimension0 | c.dimension1 << 8);
    EXPECT_NEAR(std::fabs(c.position[0] - 0.3), 1.0, 1e-12);
    EXPECT_NEAR(std::fabs(c.position[1] + 0.2), 1.0, 1e-12);
    EXPECT_EQ(c.normal[2], 1.0);
    if (dimensions == 258) {
      ++edges;
      EXPECT_EQ(c.separation, 0.0);
      EXPECT_NEAR(c.position[2], 0.0, 1e-12);
    } else {
      ++vertices;
      EXPECT_EQ(dimensions, 2);
      EXPECT_NEAR(c.separation, -0.1, 1e-12);
      EXPECT_NEAR(c.position[2], -0.1, 1e-12);
    }
  }
  EXPECT_EQ(vertices, 4);
  EXPECT_EQ(edges, 4);
  // The capacity bounds the flood.
  EXPECT_EQ(ZancConvexPlaneFlood(hull, tC, tP, deepest, patch, 3), 3);
}

TEST_F(ConvexContacts, SegmentsOnAHull) {
  ZancModel* m = model(convex(cubeHull(1.0), 0.0), 5, 0, 0);
  ZancLineSegHit hit{};
  const double from[3] = {0, 0.2, 0.1}, to[3] = {10, 0.2, 0.1};
  ASSERT_EQ(ZancConvexLineSegIntersect(m, from, to, &hit, nullptr), 1);
  EXPECT_NEAR(hit.point[0], 4.0, 1e-12);
  EXPECT_NEAR(hit.distance, 4.0, 1e-12);
  EXPECT_NEAR(hit.normal[0], -1.0, 1e-12);
  const double inside[3] = {5, 0, 0}, out[3] = {10, 0, 0};
  ASSERT_EQ(ZancConvexLineSegIntersect(m, inside, out, &hit, nullptr), 1);
  EXPECT_NEAR(hit.point[0], 6.0, 1e-12);
  EXPECT_NEAR(hit.distance, 1.0, 1e-12);
  EXPECT_NEAR(hit.normal[0], 1.0, 1e-12);
  const double inside2[3] = {5.5, 0, 0};
  EXPECT_EQ(ZancConvexLineSegIntersect(m, inside, inside2, &hit, nullptr), 0);
  const double above0[3] = {0, 0, 1.5}, above1[3] = {10, 0, 1.5};
  EXPECT_EQ(ZancConvexLineSegIntersect(m, above0, above1, &hit, nullptr), 0);
  // Through the first-hit table.
  ASSERT_NE(gZancLineSegFirstHitTable[gZancConvexTypeId], nullptr);
}

TEST_F(ConvexContacts, ConvexOverAFlatHeightField) {
  const int n = 9;
  std::vector<double> heights(n * n, 0.0);
  std::vector<uint8_t> holes((n - 1) * (n - 1), 0);
  holes[(n - 1) * 6 + 6] = 1;
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), holes.data(), n, n, 1.0, 1.0, 0.0, 0.0, false);
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  ZancModel* field = model(keep(&hf->header), 0, 0, 0);
  // Over the corner shared by cells (2, 2), (3, 2), (2, 3), (3, 3), the core 0.005 above.
  ZancModel* cube = model(convex(cubeHull(0.5), 0.01), 3.0, 3.0, 0.505);
  ASSERT_EQ(intersect(cube, field), 1);
  ASSERT_GT(result.contactCount, 0);
  // From the field (second model) towards the convex (first), as a box on a field has them.
  for (int i = 0; i < result.contactCount; ++i) {
    EXPECT_NEAR(contacts[i].normal[2], 1.0, 1e-9);
    const int id = contacts[i].index2, cell = id / 2, ci = cell % (n - 1), cj = cell / (n - 1);
    EXPECT_TRUE(ci >= 2 && ci <= 3 && cj >= 2 && cj <= 3) << id;
  }
  EXPECT_EQ(intersect(cube, field, 0), 1);
  EXPECT_EQ(result.contactCount, 0);
  // Inside the hole cell (6, 6): nothing.
  ZancModel* small = model(convex(cubeHull(0.2), 0.01), 6.5, 6.5, 0.205);
  EXPECT_EQ(intersect(small, field), 0);
  CxRGHeightFieldDestroy(grid);
}

// A wide convex over a fine field meets thousands of triangles: the collection stops at its 400
// candidates, so the reduced patch holds contacts of the first rows only (cells are taken row by
// row); a box of fewer candidates gets contacts up to its far side.
TEST_F(ConvexContacts, MoreThan400SoupCandidatesStopAt400) {
  const int n = 41;  // 40 x 40 cells of 0.1
  std::vector<double> heights(n * n, 0.0);
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), nullptr, n, n, 0.1, 0.1, -2.0, -2.0, false);
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  ZancModel* field = model(keep(&hf->header), 0, 0, 0);
  const auto rows = [&](double* lowest, double* highest) {
    *lowest = 1e9;
    *highest = -1e9;
    for (int i = 0; i < result.contactCount; ++i) {
      const int row = contacts[i].index2 / 2 / (n - 1);
      *lowest = std::fmin(*lowest, row);
      *highest = std::fmax(*highest, row);
    }
  };
  double lowest, highest;
  // Half extent 1.85 over rows 1 to 38: some 240 candidates a row.
  ZancModel* wide = model(convex(cubeHull(1.85), 0.01), 0.0, 0.0, 1.855);
  ASSERT_EQ(intersect(wide, field, 64), 1);
  ASSERT_GT(result.contactCount, 4);
  rows(&lowest, &highest);
  EXPECT_GE(lowest, 1.0);
  EXPECT_LE(highest, 3.0);
  // Half extent 0.25 over about 6 x 6 cells: every row.
  ZancModel* small = model(convex(cubeHull(0.25), 0.01), 0.0, 0.0, 0.255);
  ASSERT_EQ(intersect(small, field, 64), 1);
  rows(&lowest, &highest);
  EXPECT_GE(highest - lowest, 4.0);
  CxRGHeightFieldDestroy(grid);
}

// A field and a mesh floor tilted 30 degrees about x, each with a cube resting on it: contacts and
// groups alike carry the floor's world normal, pointing from the second model to the first.
TEST_F(ConvexContacts, TiltedSoupsGiveWorldNormalsToContactsAndGroups) {
  const double angle = 30.0 * M_PI / 180.0;
  const double up[3] = {0.0, -std::sin(angle), std::cos(angle)};
  const auto placed = [&](double x, double y, double z) {
    const Transform r = Transform::rotation(1, 0, 0, angle);
    return Transform::rotation(1, 0, 0, angle, r.m[0] * x + r.m[4] * y + r.m[8] * z, r.m[1] * x + r.m[5] * y + r.m[9] * z,
                               r.m[2] * x + r.m[6] * y + r.m[10] * z);
  };
  const auto expectAlong = [&](double sign, const char* what) {
    ASSERT_GT(result.contactCount, 0) << what;
    for (int i = 0; i < result.contactCount; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(contacts[i].normal[k], sign * up[k], 1e-9) << what;
    ASSERT_GT(result.groupCount, 0) << what;
    for (int g = 0; g < result.groupCount; ++g)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(result.groups[g].normal[k], sign * up[k], 1e-9) << what;
  };

  const int n = 9;
  std::vector<double> heights(n * n, 0.0);
  CxRGHeightField_* grid = CxRGHeightFieldCreate(heights.data(), nullptr, n, n, 1.0, 1.0, 0.0, 0.0, false);
  ZancHeightFieldQueryInterface* hf = ZancHeightFieldQueryInterfaceCreate(
      [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
  ZancModel* field = model(keep(&hf->header), placed(0, 0, 0));
  ZancModel* onField = model(convex(cubeHull(0.5), 0.01), placed(3.0, 3.0, 0.505));
  ASSERT_EQ(intersect(onField, field), 1);
  expectAlong(1.0, "field");  // the convex is the first model

  std::vector<KyMath::Vector3T<double>> v = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
  meshes.push_back(std::make_unique<ZancTest::TestMesh>(v, std::vector<std::array<int, 3>>{{0, 1, 2}, {0, 2, 3}}, 0u));
  ZancModel* mesh = model(&meshes.back()->mesh->header, placed(0, 0, 0));
  ZancModel* onMesh = model(convex(cubeHull(0.5), 0.01), placed(0.3, 0.2, 0.505));
  ASSERT_EQ(intersect(onMesh, mesh), 1);
  expectAlong(-1.0, "mesh");  // the mesh is the first model
  CxRGHeightFieldDestroy(grid);
}

TEST_F(ConvexContacts, ConvexOnAMeshFloor) {
  std::vector<KyMath::Vector3T<double>> v = {{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}};
  meshes.push_back(std::make_unique<ZancTest::TestMesh>(v, std::vector<std::array<int, 3>>{{0, 1, 2}, {0, 2, 3}}, 0u));
  ZancTest::TestMesh& floor = *meshes.back();
  ZancModel* mesh = model(&floor.mesh->header, 0, 0, 0);
  ZancModel* cube = model(convex(cubeHull(0.5), 0.01), 0.3, 0.2, 0.505);
  const bool swapped = ZancInteractionTableGetElementPtr(cube->geometry->typeId, mesh->geometry->typeId)->swapped;
  ASSERT_TRUE(swapped);  // the mesh comes first
  ASSERT_EQ(intersect(cube, mesh), 1);
  ASSERT_GT(result.contactCount, 0);
  // From the convex (second model) towards the mesh (first).
  for (int i = 0; i < result.contactCount; ++i) EXPECT_NEAR(contacts[i].normal[2], -1.0, 1e-9);
  EXPECT_EQ(intersect(cube, mesh, 0), 1);
  EXPECT_EQ(result.contactCount, 0);
  cube->transform[14] = 0.6;
  EXPECT_EQ(intersect(cube, mesh), 0);
}

}  // namespace

namespace {

TEST_F(ConvexContacts, ConvexOnATriangleList) {
  listFloor = std::make_unique<ListFloor>();
  ZancModel* list = model(&listFloor->list->header, 0, 0, 0);
  ZancModel* cube = model(convex(cubeHull(0.5), 0.01), 0.3, 0.2, 0.505);
  ASSERT_EQ(intersect(cube, list), 1);
  ASSERT_GT(result.contactCount, 0);
  for (int i = 0; i < result.contactCount; ++i) {
    EXPECT_NEAR(contacts[i].normal[2], 1.0, 1e-9);  // from the list towards the convex
    EXPECT_EQ(contacts[i].index1, -1);
    EXPECT_TRUE(contacts[i].index2 == 10 || contacts[i].index2 == 11);
    EXPECT_EQ(contacts[i].surfaceIndex, -1);
  }
  // The centroid behind the triangles' plane: skipped when contacts are wanted, tested for overlap.
  cube->transform[14] = -0.2;
  EXPECT_EQ(intersect(cube, list), 0);
  EXPECT_EQ(intersect(cube, list, 0), 1);
  EXPECT_EQ(result.contactCount, 0);
}

TEST_F(ConvexContacts, AMeshNodeOverlappedWithoutATriangleIsNoContact) {
  // A large and a small triangle in opposite corners: the root box spans the gap between them.
  std::vector<KyMath::Vector3T<double>> v = {{-5, -5, 0}, {5, -5, 0}, {-5, 5, 0}, {5, 5, 0}, {4, 5, 0}, {5, 4, 0}};
  meshes.push_back(std::make_unique<ZancTest::TestMesh>(v, std::vector<std::array<int, 3>>{{0, 1, 2}, {3, 4, 5}}, 0u));
  ZancModel* mesh = model(&meshes.back()->mesh->header, 0, 0, 0);
  ZancModel* cube = model(convex(cubeHull(0.5), 0.01), 2.5, 2.5, 0.505);
  EXPECT_EQ(intersect(cube, mesh), 0);
  EXPECT_EQ(intersect(cube, mesh, 0), 0);
  cube->transform[12] = cube->transform[13] = -2.0;
  EXPECT_EQ(intersect(cube, mesh), 1);
}

}  // namespace

namespace {

// A pair whose block the pool could not give runs on a cold block of its own.
TEST_F(ConvexContacts, APairWithoutABlockStillGetsItsContacts) {
  ZancModel* lower = model(convex(cubeHull(0.5), 0.0), 0, 0, 0);
  ZancModel* upper = model(convex(cubeHull(0.5), 0.01), 0.2, 0.1, 1.0);
  ZancModel* ground = model(plane(), 0, 0, -0.4);
  for (ZancModel* other : {upper, ground}) {
    ZancModelPair pair{};
    pair.model[0] = other == upper ? upper : lower;
    pair.model[1] = other == upper ? lower : ground;
    pair.request = gZancDefaultRequest;
    std::memset(&result, 0, sizeof(result));
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 64;
    result.contactPool = &pool;
    const ZancIntersectFn fn = other == upper ? ZancConvexConvex : ZancConvexPlane;
    EXPECT_EQ(fn(&pair, &result, pair.model[0]->transform, pair.model[1]->transform), 1);
    EXPECT_GT(result.contactCount, 0);
    EXPECT_EQ(pair.pairData, nullptr);
  }
}

}  // namespace
