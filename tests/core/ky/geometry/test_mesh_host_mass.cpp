// Mass properties of closed triangle meshes and of convex hulls against closed forms, through the
// public headers: a moved and turned box, a corner tetrahedron, a fine sphere; hulls of cubes,
// clouds and the point sets that have no volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <Ky/Ky.h>

namespace mesh_host_mass {

using Ky::KyTriangleMeshData;
using V3 = KyMath::Vector3T<double>;

struct Mass {
  V3 com;
  double inertia[3][3];
  double volume = -1.0;
};

// Builds the mesh from vertices and index triples (outward winding) and measures it.
Mass measure(const std::vector<V3>& v, const std::vector<int>& idx) {
  KyTriangleMeshData m;
  for (size_t i = 0; i + 2 < idx.size(); i += 3) m.addTriangle(v[idx[i]], v[idx[i + 1]], v[idx[i + 2]], 0.0);
  m.buildHalfEdges();
  Mass r;
  m.computeMassProperties(&r.com, r.inertia, &r.volume);
  return r;
}

// A box of half sides h, turned by r (rows) and centred at c.
void box(const V3& h, const double r[3][3], const V3& c, std::vector<V3>& v, std::vector<int>& idx) {
  v.clear();
  for (int i = 0; i < 8; ++i) {
    const V3 l((i & 1 ? 1 : -1) * h.x, (i & 2 ? 1 : -1) * h.y, (i & 4 ? 1 : -1) * h.z);
    v.emplace_back(c.x + r[0][0] * l.x + r[0][1] * l.y + r[0][2] * l.z,
                   c.y + r[1][0] * l.x + r[1][1] * l.y + r[1][2] * l.z,
                   c.z + r[2][0] * l.x + r[2][1] * l.y + r[2][2] * l.z);
  }
  idx = {0, 2, 3, 0, 3, 1,  4, 5, 7, 4, 7, 6,  0, 1, 5, 0, 5, 4,
         2, 6, 7, 2, 7, 3,  0, 4, 6, 0, 6, 2,  1, 3, 7, 1, 7, 5};
}

void rotation(double ax, double ay, double az, double r[3][3]) {
  const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay), cz = std::cos(az),
               sz = std::sin(az);
  const double x[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
  const double y[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
  const double z[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
  double t[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) t[i][j] += y[i][k] * x[k][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      r[i][j] = 0;
      for (int k = 0; k < 3; ++k) r[i][j] += z[i][k] * t[k][j];
    }
}

// Compares inertia a with b to within tol of b's largest term, either per unit mass or per unit
// density (the mesh reports one of them; the test learns which from the first box and holds it).
void expectTensor(const double a[3][3], const double b[3][3], double tol, const char* what) {
  double scale = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) scale = std::max(scale, std::fabs(b[i][j]));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[i][j], b[i][j], tol * scale) << what << " [" << i << "][" << j << "]";
}

TEST(MeshHostMass, TurnedAndMovedBoxesMatchTheirClosedForms) {
  const V3 sizes[] = {{0.5, 0.5, 0.5}, {1.0, 0.25, 0.1}, {3.0, 2.0, 0.02}};
  const double angles[][3] = {{0, 0, 0}, {0.3, -0.7, 1.1}, {1.5, 0.2, -2.4}};
  const V3 centres[] = {{0, 0, 0}, {10, -3, 7}, {-250, 40, 0.5}};
  for (const V3& h : sizes)
    for (const auto& a : angles)
      for (const V3& c : centres) {
        double r[3][3];
        rotation(a[0], a[1], a[2], r);
        std::vector<V3> v;
        std::vector<int> idx;
        box(h, r, c, v, idx);
        const Mass m = measure(v, idx);
        const double volume = 8 * h.x * h.y * h.z;
        EXPECT_NEAR(m.volume, volume, 1e-9 * volume);
        EXPECT_NEAR((m.com - c).norm(), 0.0, 1e-9 * (1 + c.norm()));
        // Per unit mass about the centre, in the world axes: R diag R^T.
        const double d[3] = {(4 * h.y * h.y + 4 * h.z * h.z) / 12, (4 * h.x * h.x + 4 * h.z * h.z) / 12,
                             (4 * h.x * h.x + 4 * h.y * h.y) / 12};
        double expect[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            expect[i][j] = 0;
            for (int k = 0; k < 3; ++k) expect[i][j] += r[i][k] * d[k] * r[j][k];
          }
        expectTensor(m.inertia, expect, 1e-7, "box");
      }
}

TEST(MeshHostMass, CornerTetrahedronHasItsProductsOfInertia) {
  for (const V3& s : {V3(1, 1, 1), V3(2, 0.5, 3), V3(0.1, 4, 0.7)}) {
    for (const V3& o : {V3(0, 0, 0), V3(5, -2, 9)}) {
      const std::vector<V3> v = {o, o + V3(s.x, 0, 0), o + V3(0, s.y, 0), o + V3(0, 0, s.z)};
      const Mass m = measure(v, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
      const double volume = s.x * s.y * s.z / 6;
      EXPECT_NEAR(m.volume, volume, 1e-12 * (1 + volume));
      EXPECT_NEAR((m.com - (o + s * 0.25)).norm(), 0.0, 1e-9);
      // About the centre, per unit mass: 3/80 (b^2 + c^2) on the diagonal, +a b / 80 off it.
      const double expect[3][3] = {{3.0 / 80 * (s.y * s.y + s.z * s.z), s.x * s.y / 80, s.x * s.z / 80},
                                   {s.x * s.y / 80, 3.0 / 80 * (s.x * s.x + s.z * s.z), s.y * s.z / 80},
                                   {s.x * s.z / 80, s.y * s.z / 80, 3.0 / 80 * (s.x * s.x + s.y * s.y)}};
      expectTensor(m.inertia, expect, 1e-7, "tetrahedron");
    }
  }
}

// A latitude-longitude sphere: its volume and inertia tend to the ball's as it is refined.
TEST(MeshHostMass, FineSphereApproachesTheBall) {
  const double radius = 0.7;
  const V3 centre(1, 2, -3);
  const int nu = 96, nv = 48;
  std::vector<V3> v;
  std::vector<int> idx;
  v.push_back(centre + V3(0, 0, radius));
  for (int j = 1; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const double th = M_PI * j / nv, ph = 2 * M_PI * i / nu;
      v.push_back(centre + V3(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)) * radius);
    }
  v.push_back(centre + V3(0, 0, -radius));
  const int south = static_cast<int>(v.size()) - 1;
  auto at = [&](int j, int i) { return 1 + (j - 1) * nu + (i % nu); };
  for (int i = 0; i < nu; ++i) idx.insert(idx.end(), {0, at(1, i), at(1, i + 1)});
  for (int j = 1; j < nv - 1; ++j)
    for (int i = 0; i < nu; ++i)
      idx.insert(idx.end(), {at(j, i), at(j + 1, i), at(j + 1, i + 1), at(j, i), at(j + 1, i + 1), at(j, i + 1)});
  for (int i = 0; i < nu; ++i) idx.insert(idx.end(), {south, at(nv - 1, i + 1), at(nv - 1, i)});
  const Mass m = measure(v, idx);
  const double ball = 4.0 / 3.0 * M_PI * radius * radius * radius;
  EXPECT_NEAR(m.volume, ball, 0.005 * ball);
  EXPECT_LT(m.volume, ball);  // inscribed
  EXPECT_NEAR((m.com - centre).norm(), 0.0, 1e-9);
  const double i0 = 0.4 * radius * radius;
  const double expect[3][3] = {{i0, 0, 0}, {0, i0, 0}, {0, 0, i0}};
  expectTensor(m.inertia, expect, 0.005, "sphere");
}

// ---- hulls ----

double hullVolumeFromFaces(const Ky::KyConvexMesh& h) {
  // Fan of each face's tetrahedra from the first corner of the first face; a hull lists its face
  // corners clockwise about the outward normal, so the fan runs (0, k + 1, k).
  double o[3];
  h.getPolygonVertex(0, 0, o);
  double volume = 0;
  for (int p = 0; p < h.getPolygonCount(); ++p) {
    double a[3], b[3], c[3];
    h.getPolygonVertex(p, 0, a);
    for (int k = 1; k + 1 < h.getPolygonVertexCount(p); ++k) {
      h.getPolygonVertex(p, k + 1, b);
      h.getPolygonVertex(p, k, c);
      const V3 u(a[0] - o[0], a[1] - o[1], a[2] - o[2]), w(b[0] - o[0], b[1] - o[1], b[2] - o[2]),
          x(c[0] - o[0], c[1] - o[1], c[2] - o[2]);
      volume += u.dot(w.cross(x)) / 6;
    }
  }
  return volume;
}

TEST(MeshHostHull, CubeAndCloudHullsEncloseTheirPointsWithTheRightVolume) {
  // A cube with points inside and on its faces: the hull is the cube.
  std::vector<std::array<double, 3>> pts;
  for (int i = 0; i < 27; ++i) pts.push_back({double(i % 3) - 1, double(i / 3 % 3) - 1, double(i / 9) - 1});
  {
    Ky::KySmartPtr<Ky::KyConvexMesh> h(new Ky::KyConvexMesh());
    ASSERT_TRUE(h->initFromVertices(reinterpret_cast<const double(*)[3]>(pts.data()), pts.size(), 0.0));
    EXPECT_EQ(h->getPolygonCount(), 6);
    EXPECT_NEAR(h->getVolume(), 8.0, 1e-9);
    EXPECT_NEAR(h->getCOM().norm(), 0.0, 1e-9);
    EXPECT_NEAR(hullVolumeFromFaces(*h), 8.0, 1e-9);
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int count : {4, 5, 20, 200, 2000}) {
    std::vector<std::array<double, 3>> cloud;
    for (int i = 0; i < count; ++i) cloud.push_back({u(rng) + 3, 2 * u(rng), 0.5 * u(rng) - 8});
    Ky::KySmartPtr<Ky::KyConvexMesh> h(new Ky::KyConvexMesh());
    ASSERT_TRUE(h->initFromVertices(reinterpret_cast<const double(*)[3]>(cloud.data()), cloud.size(), 0.0))
        << count;
    const double faces = hullVolumeFromFaces(*h);
    EXPECT_GT(faces, 0.0);
    EXPECT_NEAR(h->getVolume(), faces, 1e-9 * faces) << count;
    // Every point lies on or inside every face plane, and every corner is one of the points.
    for (int p = 0; p < h->getPolygonCount(); ++p) {
      double n[3], a[3];
      h->getPolygonNormal(p, n);
      h->getPolygonVertex(p, 0, a);
      for (const auto& q : cloud)
        EXPECT_LE((q[0] - a[0]) * n[0] + (q[1] - a[1]) * n[1] + (q[2] - a[2]) * n[2], 1e-9) << count;
      for (int k = 0; k < h->getPolygonVertexCount(p); ++k) {
        h->getPolygonVertex(p, k, a);
        double best = 1e300;
        for (const auto& q : cloud)
          best = std::min(best, std::hypot(q[0] - a[0], q[1] - a[1], q[2] - a[2]));
        EXPECT_LT(best, 1e-12);
      }
    }
  }
}

TEST(MeshHostHull, PointSetsWithoutVolumeAreRefused) {
  std::vector<std::vector<std::array<double, 3>>> sets = {
      {},
      {{1, 2, 3}},
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},                       // collinear
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5, 0.5, 0}, {0.2, 0.7, 0}},   // coplanar
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},                       // one point repeated
      {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}},           // a triangle twice
  };
  for (size_t s = 0; s < sets.size(); ++s) {
    Ky::KySmartPtr<Ky::KyConvexMesh> h(new Ky::KyConvexMesh());
    EXPECT_FALSE(h->initFromVertices(reinterpret_cast<const double(*)[3]>(sets[s].data()), sets[s].size(), 0.0))
        << s;
    EXPECT_EQ(h->getPolygonCount(), 0) << s;
    EXPECT_EQ(h->getVolume(), 0.0) << s;
  }
  // A tetrahedron with each corner given three times is still the tetrahedron.
  std::vector<std::array<double, 3>> t;
  for (int k = 0; k < 3; ++k)
    for (const auto& p : {std::array<double, 3>{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}}) t.push_back(p);
  Ky::KySmartPtr<Ky::KyConvexMesh> h(new Ky::KyConvexMesh());
  ASSERT_TRUE(h->initFromVertices(reinterpret_cast<const double(*)[3]>(t.data()), t.size(), 0.0));
  EXPECT_EQ(h->getPolygonCount(), 4);
  EXPECT_NEAR(h->getVolume(), 4.0, 1e-12);
  EXPECT_NEAR((h->getCOM() - V3(0.5, 0.75, 1.0)).norm(), 0.0, 1e-12);
}

}  // namespace mesh_host_mass
