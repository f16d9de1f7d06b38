// Line segments against triangle meshes, triangle lists and single list entries.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../support/mesh_contact_util.h"

namespace {

using namespace ZancTest;

class MeshLineSeg : public MeshFixture {};

ZancLineSegHit freshHit() {
  ZancLineSegHit h{};
  h.featureIndex = -1;
  return h;
}

MeshModel* unitQuad() {
  Vertices v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  return new MeshModel(v, {{0, 1, 2}, {0, 2, 3}});
}

TEST_F(MeshLineSeg, SegmentsEndingOrStartingOnATriangleHitIt) {
  std::unique_ptr<MeshModel> quad(unitQuad());
  struct Case {
    double s[3], e[3];
    bool hit;
    double distance;
  };
  const Case cases[] = {
      {{0.7, 0.2, 1}, {0.7, 0.2, 0}, true, 1.0},     // t = 1
      {{0.7, 0.2, 0}, {0.7, 0.2, -1}, true, 0.0},    // t = 0
      {{0.7, 0.2, 2}, {0.7, 0.2, 0.5}, false, 0.0},  // stops short
      {{-1, 0.5, 0}, {2, 0.5, 0}, false, 0.0},       // in the plane: parallel, no hit
      {{0.5, 0.2, 0}, {0.5, 0.2, 0}, false, 0.0},    // zero length
  };
  for (const Case& c : cases) {
    ZancLineSegHit hit = freshHit();
    EXPECT_EQ(ZancTriangleMeshLineSegIntersect(quad->model, c.s, c.e, &hit, nullptr) != 0, c.hit);
    if (!c.hit) continue;
    EXPECT_NEAR(hit.distance, c.distance, 1e-14);
    EXPECT_EQ(hit.featureIndex, 0);
    EXPECT_EQ(hit.model, quad->model);
    EXPECT_NEAR(hit.normal[2], 1.0, 1e-14);
  }
}

TEST_F(MeshLineSeg, ASegmentThroughASharedEdgeReportsTheFirstTriangle) {
  std::unique_ptr<MeshModel> quad(unitQuad());
  const ZancObbNode* root = &quad->mesh->mesh->tree->nodes[0];
  ASSERT_TRUE(root->child[0] && root->child[1]);
  const int32_t first = static_cast<int32_t>(root->child[0]->leafTriangle);
  const double s[3] = {0.5, 0.5, 1}, e[3] = {0.5, 0.5, -1};
  ZancLineSegHit hit = freshHit();
  ASSERT_TRUE(ZancTriangleMeshLineSegIntersect(quad->model, s, e, &hit, nullptr));
  EXPECT_EQ(hit.featureIndex, first);
  EXPECT_NEAR(hit.distance, 1.0, 1e-14);
  // Each triangle alone is hit: the diagonal belongs to both.
  ZancLineSegHitList list{};
  Ky::KyArray<ZancLineSegHit> hits;
  list.hits = &hits;
  EXPECT_EQ(ZancTriangleMeshLineSegIntersectList(quad->model, s, e, &list, nullptr), 1);
  EXPECT_EQ(hits.size(), 2u);
}

TEST_F(MeshLineSeg, AllHitsThroughAClosedCubeAreSortedAndCarriedByThePose) {
  Vertices v;
  Triangles t;
  cube(0.5, v, t);
  MeshModel box(v, t);
  box.place(Transform::rotation(0, 0, 1, M_PI / 2, 3, 0, 0));
  ZancLineSegHitList list{};
  Ky::KyArray<ZancLineSegHit> hits;
  list.hits = &hits;
  const double s[3] = {3.1, 0.2, -2}, e[3] = {3.1, 0.2, 2};
  // Through the type's table, as the public queries go.
  ASSERT_EQ(ZancLineSegIntersectList(box.model, s, e, &list, nullptr), 1);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_TRUE(list.sorted);
  EXPECT_NEAR(hits[0].distance, 1.5, 1e-12);
  EXPECT_NEAR(hits[1].distance, 2.5, 1e-12);
  EXPECT_NEAR(hits[0].normal[2], -1.0, 1e-12);  // the bottom face, outward
  EXPECT_NEAR(hits[1].normal[2], 1.0, 1e-12);
  EXPECT_NEAR(hits[0].point[0], 3.1, 1e-12);
  EXPECT_NEAR(hits[0].point[2], -0.5, 1e-12);
  // The first hit alone, and a miss beside the cube.
  ZancLineSegHit hit = freshHit();
  ASSERT_TRUE(ZancTriangleMeshLineSegIntersect(box.model, e, s, &hit, nullptr));
  EXPECT_NEAR(hit.distance, 1.5, 1e-12);
  EXPECT_NEAR(hit.point[2], 0.5, 1e-12);
  const double s2[3] = {4, 0.2, -2}, e2[3] = {4, 0.2, 2};
  hits.clear();
  EXPECT_EQ(ZancTriangleMeshLineSegIntersectList(box.model, s2, e2, &list, nullptr), 0);
}

// A flat triangle list standing for terrain: a floor of two big triangles at height z0, served by
// a segment query that hands out every triangle and a fetch by index.
struct FloorList {
  double vertices[4][3];
  double normal[3] = {0, 0, 1};
  ZancUserTriangle entries[2]{};
  ZancTriangleList* list = nullptr;
  int segmentQueries = 0;

  explicit FloorList(double z0, double half = 5.0) {
    const double c[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    for (int i = 0; i < 4; ++i) vertices[i][0] = c[i][0], vertices[i][1] = c[i][1], vertices[i][2] = z0;
    const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t) {
      for (int k = 0; k < 3; ++k) entries[t].vertex[k] = vertices[tris[t][k]];
      entries[t].normal = normal;
      entries[t].triangleIndex = static_cast<uint32_t>(10 + t);
    }
    list = ZancTriangleListCreate(2 * half, 2 * half, 0.0, nullptr);
    for (int k = 0; k < 2; ++k) list->localMin[k] = -half, list->localMax[k] = half;
    list->localMin[2] = list->localMax[2] = z0;
    list->userData = this;
    list->lineSegGenerator = [](void*, const double*, const double*, ZancTriangleList* view) -> int32_t {
      FloorList* self = static_cast<FloorList*>(view->userData);
      ++self->segmentQueries;
      int32_t n = 0;
      for (int t = 0; t < 2 && n < view->triangleCapacity; ++t) view->triangles[n++] = self->entries[t];
      view->triangleCount = n;
      return n;
    };
    list->byIndexGenerator = [](void*, int32_t count, const uint32_t* indices, ZancTriangleList* view) -> int32_t {
      FloorList* self = static_cast<FloorList*>(view->userData);
      view->triangleCount = 0;
      for (int32_t i = 0; i < count; ++i)
        for (const ZancUserTriangle& e : self->entries)
          if (e.triangleIndex == indices[i] && view->triangleCount < view->triangleCapacity)
            view->triangles[view->triangleCount++] = e;
      return view->triangleCount;
    };
  }
  ~FloorList() { ZanMemoryAPI.destroy(list); }
};

struct ScratchView {
  ZancTriangleList view{};
  ZancUserTriangle buffer[8]{};
  ScratchView() {
    view.triangles = buffer;
    view.triangleCapacity = 8;
  }
};

TEST_F(MeshLineSeg, ListSegmentsStartingInsideTheWidenedBoundsHitTheTriangleBelow) {
  FloorList floor(0.0);
  ZancModel* model = ZancModelCreate(&floor.list->header);
  Transform t = Transform::translation(0, 0, 1);
  model->transform = t.m;
  ScratchView scratch;
  // Starts 0.05 above the floor (world z 1.05): inside the box widened by 0.1.
  const double s[3] = {2, 1, 1.05}, e[3] = {2, 1, 0};
  ZancLineSegHit hit = freshHit();
  hit.scratch = &scratch.view;
  ASSERT_TRUE(ZancTriangleListLineSegIntersect(model, s, e, &hit, nullptr));
  EXPECT_NEAR(hit.distance, 0.05, 1e-12);
  EXPECT_NEAR(hit.point[2], 1.0, 1e-12);
  EXPECT_NEAR(hit.normal[2], 1.0, 1e-12);
  EXPECT_EQ(hit.featureIndex, 10);
  EXPECT_EQ(hit.model, model);

  // Pointing away from every triangle: no hit and no triangle.
  const double up[3] = {2, 1, 3};
  ZancLineSegHit away = freshHit();
  away.scratch = &scratch.view;
  EXPECT_FALSE(ZancTriangleListLineSegIntersect(model, s, up, &away, nullptr));
  EXPECT_EQ(away.featureIndex, -1);

  // From far above, a long segment walked in pieces.
  const double high[3] = {-3, 1, 40}, low[3] = {-3, 1, -40};
  ZancLineSegHit far = freshHit();
  far.scratch = &scratch.view;
  floor.segmentQueries = 0;
  ASSERT_TRUE(ZancTriangleListLineSegIntersect(model, high, low, &far, nullptr));
  EXPECT_NEAR(far.distance, 39.0, 1e-9);
  EXPECT_EQ(far.featureIndex, 11);
  EXPECT_GE(floor.segmentQueries, 1);

  // No scratch view: nothing can be fetched, no hit.
  ZancLineSegHit bare = freshHit();
  EXPECT_FALSE(ZancTriangleListLineSegIntersect(model, s, e, &bare, nullptr));
  ZancModelDestroy(model);
}

TEST_F(MeshLineSeg, TheRememberedListTriangleIsTriedFirst) {
  FloorList floor(0.0);
  ZancModel* model = ZancModelCreate(&floor.list->header);
  Transform t;
  model->transform = t.m;
  ScratchView scratch;
  const double s[3] = {2, 1, 3}, e[3] = {2, 1, -1};  // over triangle 10
  ZancLineSegHit hit = freshHit();
  hit.scratch = &scratch.view;
  hit.model = model;
  hit.featureIndex = 10;
  hit.anyHit = 1;
  floor.segmentQueries = 0;
  ASSERT_TRUE(ZancTriangleListLineSegIntersect(model, s, e, &hit, nullptr));
  EXPECT_EQ(floor.segmentQueries, 0);  // any hit will do: the remembered triangle answers
  EXPECT_EQ(hit.featureIndex, 10);
  EXPECT_NEAR(hit.distance, 3.0, 1e-12);
  // Without any-hit the segment is cut there and the search finds nothing nearer: the same hit.
  hit = freshHit();
  hit.scratch = &scratch.view;
  hit.model = model;
  hit.featureIndex = 10;
  ASSERT_TRUE(ZancTriangleListLineSegIntersect(model, s, e, &hit, nullptr));
  EXPECT_EQ(hit.featureIndex, 10);
  EXPECT_NEAR(hit.distance, 3.0, 1e-12);
  // A remembered triangle the segment misses is forgotten and the search runs.
  const double s2[3] = {-1, 2, 3}, e2[3] = {-1, 2, -1};  // over triangle 11
  hit = freshHit();
  hit.scratch = &scratch.view;
  hit.model = model;
  hit.featureIndex = 10;
  ASSERT_TRUE(ZancTriangleListLineSegIntersect(model, s2, e2, &hit, nullptr));
  EXPECT_EQ(hit.featureIndex, 11);
  // One entry alone.
  ZancLineSegHit one = freshHit();
  EXPECT_EQ(ZancLineSegIntersectTriangle(model, s, e, &floor.entries[0], &one), 1);
  EXPECT_EQ(one.featureIndex, 10);
  EXPECT_NEAR(one.point[2], 0.0, 1e-12);
  EXPECT_EQ(ZancLineSegIntersectTriangle(model, s2, e2, &floor.entries[0], &one), 0);
  ZancModelDestroy(model);
}

// Long vertical probes through every vertex of a floor of unit cells, the mesh far from and near
// the origin: the tree's boxes end on those vertices, and their cull must not lose them to the
// rounding of a kilometre-long segment.
TEST_F(MeshLineSeg, LongProbesThroughTheVerticesOfAFloorHitIt) {
  for (const double offset : {0.0, 37.25}) {
    Vertices v;
    Triangles t;
    floorGrid(6, 6.0, v, t);
    for (auto& p : v) p += KyMath::Vector3T<double>(offset, offset, 0.0);
    MeshModel floor(v, t);
    for (const double reach : {1.0, 20.0, 1000.0}) {
      int missed = 0;
      for (const auto& p : v) {
        const double s[3] = {p[0], p[1], reach}, e[3] = {p[0], p[1], -reach};
        ZancLineSegHit hit = freshHit();
        if (!ZancTriangleMeshLineSegIntersect(floor.model, s, e, &hit, nullptr) ||
            std::fabs(hit.point[2]) > 1e-9)
          ++missed;
      }
      EXPECT_EQ(missed, 0) << "offset " << offset << ", reach " << reach;
    }
  }
}

TEST(LineSegBox, OverlapTable) {
  const double h[3] = {1, 2, 3};
  struct Case {
    double s[3], e[3];
    bool overlap;
  };
  const Case cases[] = {
      {{-5, 0, 0}, {5, 0, 0}, true},        // through
      {{0, 0, 0}, {0.1, 0, 0}, true},       // inside
      {{2, 0, 0}, {5, 0, 0}, false},        // beyond a face
      {{1, 0, 0}, {5, 0, 0}, true},         // touching a face
      {{0, 3, 0}, {3, 0, 0}, true},         // x + y = 3 grazes the corner (1, 2)
      {{0, 3.2, 0}, {3.2, 0, 0}, false},    // separated only by a cross axis
  };
  for (const Case& c : cases) EXPECT_EQ(IxLineSegBoxOverlap(h, c.s, c.e), c.overlap);
}

}  // namespace
