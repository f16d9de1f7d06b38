// The signed distance from a point to a shape's surface against closed forms, the shapes turned
// and moved, points inside and out; and the level sets made from those distances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <Ky/Ky.h>

#include "KyTestRandom.h"

#include "KyTestSupport.h"

namespace probe_point_distance {

using Ky::KyCollisionGeometry;
using Ky::KySmartPtr;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

using KyTest::Lcg;

V3 apply(const KyTransform& t, const V3& p) {
  const double* m = t.data();
  return V3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

// Signed distances of a local point to a box of half extents h, a cylinder of radius h.x and half
// height h.z, a capsule of radius h.x and half length h.z, negative inside.
double boxDistance(const V3& q, const V3& h) {
  const V3 o(std::max(std::fabs(q.x) - h.x, 0.0), std::max(std::fabs(q.y) - h.y, 0.0),
             std::max(std::fabs(q.z) - h.z, 0.0));
  return o.norm() + std::min(0.0, std::max({std::fabs(q.x) - h.x, std::fabs(q.y) - h.y, std::fabs(q.z) - h.z}));
}
double cylinderDistance(const V3& q, const V3& h) {
  const double dr = std::hypot(q.x, q.y) - h.x, dz = std::fabs(q.z) - h.z;
  return std::hypot(std::max(dr, 0.0), std::max(dz, 0.0)) + std::min(0.0, std::max(dr, dz));
}
double capsuleDistance(const V3& q, const V3& h) {
  return (q - V3(0, 0, std::clamp(q.z, -h.z, h.z))).norm() - h.x;
}

// Every solid kind at random sizes and placements, probed at random points in and around it; the
// hull of a box's corners answers as the box does, inside too.
TEST(ProbePointDistance, SignedDistancesOfTurnedSolids) {
  Lcg g{4242};
  int wrong = 0, total = 0;
  for (int k = 0; k < 40; ++k) {
    const V3 h(g.in(0.2, 2.0), g.in(0.2, 2.0), g.in(0.2, 2.0));
    KyTransform t = KyTransform::createIdentity();
    t.setRotation(KyMath::QuaternionT<double>(V3(g.in(-1, 1), g.in(-1, 1), g.in(-1, 1) + 1e-3), g.in(0, 6.28)));
    t.setTranslation(V3(g.in(-10, 10), g.in(-10, 10), g.in(-10, 10)));
    double corners[8][3];
    for (int c = 0; c < 8; ++c) {
      corners[c][0] = c & 1 ? h.x : -h.x;
      corners[c][1] = c & 2 ? h.y : -h.y;
      corners[c][2] = c & 4 ? h.z : -h.z;
    }
    struct Solid {
      const char* name;
      KySmartPtr<Ky::KyGeometry> shape;
      double (*closedForm)(const V3&, const V3&);
    } solids[] = {
        {"box", new Ky::KyBox(2 * h.x, 2 * h.y, 2 * h.z), boxDistance},
        {"hull", new Ky::KyConvexMesh(corners, 8, 0.0), boxDistance},
        {"cylinder", new Ky::KyCylinder(h.x, 2 * h.z), cylinderDistance},
        {"capsule", new Ky::KyCapsule(h.x, 2 * h.z), capsuleDistance},
    };
    for (Solid& s : solids) {
      KyCollisionGeometry geometry(s.shape.get());
      geometry.setTransformRelative(t);
      for (int i = 0; i < 12; ++i) {
        const V3 q(g.in(-1.5, 1.5) * h.x, g.in(-1.5, 1.5) * h.y, g.in(-1.5, 1.5) * h.z);
        const double expected = s.closedForm(q, h);
        const double d = Ky::distancePointSurface(&geometry, apply(t, q));
        ++total;
        if (std::fabs(d - expected) > 1e-6) {
          ++wrong;
          ADD_FAILURE() << s.name << " placement " << k << " point " << i << ": " << d << " for " << expected;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << total;
}

// A closed mesh of convex polygons (fanned into triangles wound outwards), corners merged.
Ky::KyTriangleMeshBVTree* polyhedronMesh(const std::vector<V3>& v, const std::vector<std::vector<int>>& faces) {
  V3 centre;
  for (const V3& p : v) centre += p / static_cast<double>(v.size());
  auto* mesh = new Ky::KyTriangleMeshBVTree();
  for (const std::vector<int>& f : faces)
    for (size_t k = 1; k + 1 < f.size(); ++k) {
      const V3 &a = v[f[0]], &b = v[f[k]], &c = v[f[k + 1]];
      if ((b - a).cross(c - a).dot(a - centre) > 0.0)
        mesh->addMergedTriangleByVertexCopy(&a.x, &b.x, &c.x, 1e-9);
      else
        mesh->addMergedTriangleByVertexCopy(&a.x, &c.x, &b.x, 1e-9);
    }
  mesh->build();
  return mesh;
}

// Solids whose faces meet at sharp edges (a tetrahedron, an octahedron, a thin wedge): around an
// edge or a corner a point outside lies behind one of the faces that meet there. Meshed, they
// answer what the hull of the same corners answers, outside and in, wherever they are put.
TEST(ProbePointDistance, MeshesWithSharpEdgesAreNegativeOnlyInside) {
  const double w = std::tan(10.0 * M_PI / 180.0);
  struct Solid {
    const char* name;
    std::vector<V3> corners;
    std::vector<std::vector<int>> faces;
  } solids[] = {
      {"tetrahedron",
       {V3(1, 1, 1), V3(1, -1, -1), V3(-1, 1, -1), V3(-1, -1, 1)},
       {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}},
      {"octahedron",
       {V3(1, 0, 0), V3(-1, 0, 0), V3(0, 1, 0), V3(0, -1, 0), V3(0, 0, 1), V3(0, 0, -1)},
       {{0, 2, 4}, {0, 2, 5}, {0, 3, 4}, {0, 3, 5}, {1, 2, 4}, {1, 2, 5}, {1, 3, 4}, {1, 3, 5}}},
      {"wedge",
       {V3(0, 0, -1), V3(0, 0, 1), V3(-w, -1, -1), V3(-w, -1, 1), V3(w, -1, -1), V3(w, -1, 1)},
       {{0, 2, 4}, {1, 3, 5}, {0, 1, 3, 2}, {0, 4, 5, 1}, {2, 3, 5, 4}}},
  };
  Lcg g{77};
  for (const Solid& s : solids) {
    KySmartPtr<Ky::KyTriangleMeshBVTree> mesh(polyhedronMesh(s.corners, s.faces));
    static_assert(sizeof(V3) == 3 * sizeof(double), "corners are packed triples");
    KySmartPtr<Ky::KyConvexMesh> hull(
        new Ky::KyConvexMesh(reinterpret_cast<const double(*)[3]>(&s.corners[0].x), s.corners.size(), 0.0));
    int wrong = 0, total = 0;
    for (int placement = 0; placement < 4; ++placement) {
      KyTransform t = KyTransform::createIdentity();
      t.setRotation(KyMath::QuaternionT<double>(V3(g.in(-1, 1), g.in(-1, 1), g.in(-1, 1) + 1e-3), g.in(0, 6.28)));
      t.setTranslation(V3(g.in(-5, 5), g.in(-5, 5), g.in(-5, 5)));
      KyCollisionGeometry meshed(mesh.get()), convex(hull.get());
      meshed.setTransformRelative(t);
      convex.setTransformRelative(t);
      for (int i = 0; i < 400; ++i) {
        const V3 p = apply(t, V3(g.in(-2, 2), g.in(-2, 2), g.in(-2, 2)));
        const double expected = Ky::distancePointSurface(&convex, p), d = Ky::distancePointSurface(&meshed, p);
        ++total;
        if (std::fabs(d - expected) > 1e-6 && ++wrong <= 3)
          ADD_FAILURE() << s.name << " placement " << placement << " point " << i << ": " << d << " for " << expected;
      }
    }
    EXPECT_EQ(wrong, 0) << s.name << ", of " << total;
  }
}

// A field of unit cells with one tall spike, turned and moved: a point over it is negative exactly
// when it lies below the surface, also beside the spike's steep faces and in the creases at its
// foot, where the nearest point is an edge or a corner of the triangles.
TEST(ProbePointDistance, AFieldIsNegativeOnlyBelowItsSurfaceBesideASpike) {
  const int n = 4;
  Ky::KyArray<double> heights((n + 1) * (n + 1), 0.0);
  heights[(n + 1) * 2 + 2] = 3.0;
  heights[(n + 1) * 1 + 3] = -1.0;
  // The surface over (x, y) in the field's frame: cell (i, j) splits into the triangles
  // (i, j), (i + 1, j), (i, j + 1) and (i + 1, j), (i + 1, j + 1), (i, j + 1).
  auto surface = [&](double x, double y) {
    const double fx = x + 0.5 * n, fy = y + 0.5 * n;
    const int i = std::min(static_cast<int>(fx), n - 1), j = std::min(static_cast<int>(fy), n - 1);
    const double a = fx - i, b = fy - j;
    auto at = [&](int di, int dj) { return heights[(n + 1) * (j + dj) + i + di]; };
    if (a + b <= 1.0) return at(0, 0) + a * (at(1, 0) - at(0, 0)) + b * (at(0, 1) - at(0, 0));
    return at(1, 1) + (1.0 - a) * (at(0, 1) - at(1, 1)) + (1.0 - b) * (at(1, 0) - at(1, 1));
  };
  KySmartPtr<Ky::KyHeightField> field(new Ky::KyHeightField(n, n, 1.0, 1.0, -0.5 * n, -0.5 * n, heights));
  Lcg g{99};
  int wrong = 0, total = 0;
  for (int placement = 0; placement < 3; ++placement) {
    KyTransform t = KyTransform::createIdentity();
    if (placement > 0) {
      t.setRotation(KyMath::QuaternionT<double>(V3(g.in(-1, 1), g.in(-1, 1), g.in(-1, 1) + 1e-3), g.in(0, 6.28)));
      t.setTranslation(V3(g.in(-5, 5), g.in(-5, 5), g.in(-5, 5)));
    }
    KyCollisionGeometry geometry(field.get());
    geometry.setTransformRelative(t);
    for (int i = 0; i < 2000; ++i) {
      const V3 q(g.in(-1.9, 1.9), g.in(-1.9, 1.9), g.in(-1.5, 3.5));
      const double h = surface(q.x, q.y);
      if (std::fabs(q.z - h) < 1e-6) continue;
      const double d = Ky::distancePointSurface(&geometry, apply(t, q));
      ++total;
      if ((d < 0.0) != (q.z < h) && ++wrong <= 3)
        ADD_FAILURE() << "placement " << placement << " (" << q.x << ", " << q.y << ", " << q.z << ") under " << h
                      << ": " << d;
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << total;
}

// Level sets made from a box, from the hull of its corners and from a cylinder enclose their
// solids' volumes, a little less where the cells round the edges off (never more); the hull's is
// the box's.
TEST(ProbePointDistance, LevelSetsOfSolidsHoldTheirVolumes) {
  const uint32_t cells[3] = {8, 8, 8};
  for (const V3& h : {V3(0.5, 0.4, 0.3), V3(0.25, 0.6, 0.35)}) {
    double corners[8][3];
    for (int c = 0; c < 8; ++c) {
      corners[c][0] = c & 1 ? h.x : -h.x;
      corners[c][1] = c & 2 ? h.y : -h.y;
      corners[c][2] = c & 4 ? h.z : -h.z;
    }
    KyTransform t = KyTransform::createIdentity();
    t.setRotation(KyMath::QuaternionT<double>(V3(1, 2, 3) * (1.0 / std::sqrt(14.0)), 0.4));
    t.setTranslation(V3(0.1, 0.2, -0.1));
    struct Solid {
      const char* name;
      KySmartPtr<Ky::KyGeometry> shape;
      double volume;
    } solids[] = {
        {"box", new Ky::KyBox(2 * h.x, 2 * h.y, 2 * h.z), 8.0 * h.x * h.y * h.z},
        {"hull", new Ky::KyConvexMesh(corners, 8, 0.0), 8.0 * h.x * h.y * h.z},
        {"cylinder", new Ky::KyCylinder(h.x, 2 * h.z), M_PI * h.x * h.x * 2 * h.z},
    };
    double boxVolume = 0.0;
    for (Solid& s : solids) {
      KySmartPtr<Ky::KyLevelSetSDF> ls(
          Ky::KyLevelSetSDF::createFromGeometry(s.shape.get(), t, 0.3f, cells, 0.05, 8, V3()));
      const double v = ls->getVolume();
      EXPECT_GT(v, 0.95 * s.volume) << s.name << " " << h.x;
      EXPECT_LT(v, s.volume) << s.name << " " << h.x;
      if (s.name[0] == 'b') boxVolume = v;
      if (s.name[0] == 'h') {
        EXPECT_NEAR(v, boxVolume, 1e-6 * s.volume);
      }
    }
  }
}

}  // namespace probe_point_distance
