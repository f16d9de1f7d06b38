// A closed mesh box sunk a little into a mesh floor of large triangles, across an edge between
// two of them, meshes without neighbour information: the box's sides cross the floor square and
// end on that edge, so the larger-mesh path blends the two faces' normals. The blend must point
// from the floor to the box whichever mesh is model A, and change by no more than a hair when the
// box leans by one. It used to take the floor's normal with the wrong sign when the floor was
// model A, and to swing the normals of the sides that lean away from the floor past the square
// as soon as the box leaned.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../support/mesh_contact_util.h"

namespace {

using namespace ZancTest;

// nx x ny quads of side s in z = 0 from (x0, y0), each cut along its diagonal.
void squareFloor(int n, double s, double x0, double y0, Vertices& v, Triangles& t) {
  v.clear();
  t.clear();
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) v.emplace_back(x0 + s * i, y0 + s * j, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      t.push_back({a, b, c});
      t.push_back({a, c, d});
    }
}

// The closed box of half size a, twelve outward triangles.
void closedBox(double a, Vertices& v, Triangles& t) {
  v.clear();
  t.clear();
  for (int i = 0; i < 8; ++i) v.emplace_back(i & 1 ? a : -a, i & 2 ? a : -a, i & 4 ? a : -a);
  const int idx[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                       2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  for (int i = 0; i < 36; i += 3) t.push_back({idx[i], idx[i + 1], idx[i + 2]});
}

class MeshMeshSquareFaces : public MeshFixture {};

// What the sides push across the floor per contact, the box of half size a sunk into the floor,
// its centre at (x, y), turned about z and then leant about y.
struct Push {
  double side[2];
  bool upright;  // every normal within 8 degrees of the floor's, from model B to model A
  int32_t count;
};

Push pushOf(double a, double x, double y, double sunk, double turn, double lean, bool floorIsA) {
  Vertices v;
  Triangles t;
  closedBox(a, v, t);
  MeshModel box(v, t);
  Transform pose = Transform::rotation(0, 0, 1, turn, x, y, a - sunk);
  const Transform tilt = Transform::rotation(0, 1, 0, lean);
  double m[9];
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      m[3 * c + r] = 0.0;
      for (int k = 0; k < 3; ++k) m[3 * c + r] += pose.m[4 * k + r] * tilt.m[4 * c + k];
    }
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) pose.m[4 * c + r] = m[3 * c + r];
  box.place(pose);
  squareFloor(8, 1.0, -4, -4, v, t);  // 128 triangles: the larger-mesh path
  MeshModel floor(v, t);
  ZancModelPair pair{};
  ZancRequest request = *gZancDefaultRequest;
  request.contactMaxCount = 4;
  pair.model[0] = floorIsA ? floor.model : box.model;
  pair.model[1] = floorIsA ? box.model : floor.model;
  pair.request = &request;
  ZanPool pool{};
  ZanPoolInit(&pool, 2, 256 * static_cast<int32_t>(sizeof(ZancContact)), 0, 2.0f, 0);
  ZancContact contacts[64]{};
  ZancIntersectResult result{};
  ZancIntersectResultReset(&result);
  result.pair = &pair;
  result.contacts = contacts;
  result.contactMaxCount = 64;
  result.contactPool = &pool;
  Push p{{0.0, 0.0}, true, 0};
  if (ZancTriangleMeshTriangleMeshContacts(&result, pair.model[0], pair.model[1]) == 1) {
    const double up = floorIsA ? -1.0 : 1.0;
    for (int32_t i = 0; i < result.contactCount; ++i) {
      const double* n = result.contacts[i].normal;
      p.upright = p.upright && up * n[2] > 0.99;
      p.side[0] += up * n[0] / result.contactCount;
      p.side[1] += up * n[1] / result.contactCount;
    }
    p.count = result.contactCount;
  }
  ZanPoolRelease(&pool);
  return p;
}

TEST_F(MeshMeshSquareFaces, SidesCrossingAFloorEdgePushTheBoxUpWhateverItsLean) {
  const double a = 0.1;
  for (const double sunk : {0.0002, 0.001, 0.004})
    for (const double turn : {0.0, 0.3})
      for (const bool floorIsA : {false, true}) {
        SCOPED_TRACE("sunk " + std::to_string(sunk) + ", turn " + std::to_string(turn) +
                     (floorIsA ? ", floor as model A" : ", box as model A"));
        // Its centre off the cell's diagonal, which crosses two of its sides.
        const Push square = pushOf(a, 0.5, 0.45, sunk, turn, 0.0, floorIsA);
        ASSERT_GE(square.count, 3);
        EXPECT_TRUE(square.upright);
        for (const double lean : {1e-3, -1e-3}) {
          const Push leant = pushOf(a, 0.5, 0.45, sunk, turn, lean, floorIsA);
          ASSERT_GE(leant.count, 3) << "lean " << lean;
          EXPECT_TRUE(leant.upright) << "lean " << lean;
          EXPECT_LT(std::hypot(leant.side[0] - square.side[0], leant.side[1] - square.side[1]), 0.005)
              << "lean " << lean;
        }
      }
}

}  // namespace
