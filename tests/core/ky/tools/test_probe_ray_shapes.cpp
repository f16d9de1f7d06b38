// Line-segment hits on every shape kind against closed forms, the shape placed at rest and turned
// and moved: faces, edges, corners, grazing and near misses, starts inside, the nearest of several.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <Ky/Ky.h>

#include "KyTestRandom.h"

#include "KyTestSupport.h"

namespace probe_ray_shapes {

using Ky::KyCollisionGeometry;
using Ky::KyLineSegIntersectResult;
using Ky::KySmartPtr;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;
using Q = KyMath::QuaternionT<double>;

// One segment in the shape's frame and what it must give there. A zero normal is not checked
// (edges and corners, where either face may answer).
struct RayCase {
  const char* name;
  V3 start, end;
  bool hit;
  double distance;
  V3 normal;
};

V3 unit(const V3& v) { return v * (1.0 / std::sqrt(v.dot(v))); }

KyTransform pose(const V3& axis, double angle, const V3& at) {
  KyTransform t = KyTransform::createIdentity();
  t.setRotation(Q(unit(axis), angle));
  t.setTranslation(at);
  return t;
}

V3 apply(const KyTransform& t, const V3& p) {
  const double* m = t.data();
  return V3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}
V3 turn(const KyTransform& t, const V3& v) {
  const double* m = t.data();
  return V3(m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
            m[2] * v.x + m[6] * v.y + m[10] * v.z);
}

// The poses every case is tried at: at rest, moved, and turned about a skew axis and moved.
std::vector<KyTransform> poses() {
  return {KyTransform::createIdentity(), pose(V3(0, 0, 1), 0.0, V3(3, -2, 7)),
          pose(V3(1, 2, 3), 0.7, V3(-4, 5, 1.5)), pose(V3(-2, 1, 0.5), 2.9, V3(100, -50, 20))};
}

// Runs every case at every pose: the hit, its distance, point and normal carried by the pose.
void checkCases(const char* shapeName, Ky::KyGeometry* shape, const std::vector<RayCase>& cases, double tolerance) {
  for (const KyTransform& t : poses()) {
    Ky::KyUniverse universe;
    auto* g = new KyCollisionGeometry(shape);
    g->setTransformAbsolute(t);
    universe.addCollisionGeometry(g);
    for (const RayCase& c : cases) {
      const V3 s = apply(t, c.start), e = apply(t, c.end);
      const double start[3] = {s.x, s.y, s.z}, end[3] = {e.x, e.y, e.z};
      KyLineSegIntersectResult r;
      const bool hit = Ky::KyLineSegIntersectWithCollisionGeometry(g, start, end, false, &r, nullptr);
      const std::string where = std::string(shapeName) + " / " + c.name + " at (" + std::to_string(t.data()[12]) + ")";
      ASSERT_EQ(hit, c.hit) << where << " distance " << r.distance;
      if (!hit) continue;
      EXPECT_NEAR(r.distance, c.distance, tolerance) << where;
      const V3 p = s + unit(e - s) * c.distance;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.position[k], p[k], tolerance) << where << " axis " << k;
      if (c.normal.dot(c.normal) > 0.0) {
        const V3 n = turn(t, c.normal);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.normal[k], n[k], 1e-6) << where << " normal " << k;
      }
    }
  }
}

const double kS38 = std::sqrt(38.0);

// A box of half extents (1, 2, 3), whatever shape kind stands for it.
std::vector<RayCase> boxCases() {
  return {
      {"face +x", V3(5, 0.5, -0.7), V3(-5, 0.5, -0.7), true, 4.0, V3(1, 0, 0)},
      {"face -y", V3(0.3, -7, 1), V3(0.3, 3, 1), true, 5.0, V3(0, -1, 0)},
      {"oblique face -z", V3(0.3, 0.2, -6), V3(1.3, 1.2, 0), true, 0.5 * kS38, V3(0, 0, -1)},
      {"edge", V3(3, 4, 0.5), V3(-1, 0, 0.5), true, 2.0 * std::sqrt(2.0), V3()},
      {"corner", V3(3, 4, 5), V3(-1, 0, 1), true, 2.0 * std::sqrt(3.0), V3()},
      {"inside a hair", V3(5, 2 - 1e-7, 0), V3(-5, 2 - 1e-7, 0), true, 4.0, V3(1, 0, 0)},
      {"outside a hair", V3(5, 2 + 1e-7, 0), V3(-5, 2 + 1e-7, 0), false, 0, V3()},
      {"past the corner", V3(5, 2 + 1e-7, 3 + 1e-7), V3(-5, 2 + 1e-7, 3 + 1e-7), false, 0, V3()},
      {"short of the face", V3(5, 0, 0), V3(1 + 1e-7, 0, 0), false, 0, V3()},
      {"pointing away", V3(5, 0, 0), V3(15, 0, 0), false, 0, V3()},
      // From inside, the way out.
      {"from inside", V3(0.2, 0.3, -0.4), V3(5, 0.3, -0.4), true, 0.8, V3(1, 0, 0)},
  };
}

TEST(ProbeRayShapes, BoxConvexCubeAndClosedMeshAnswerTheSameBox) {
  KySmartPtr<Ky::KyBox> box = new Ky::KyBox(2, 4, 6);
  checkCases("box", box.get(), boxCases(), 1e-9);

  double corners[8][3];
  for (int k = 0; k < 8; ++k) {
    corners[k][0] = (k & 1) ? 1 : -1;
    corners[k][1] = (k & 2) ? 2 : -2;
    corners[k][2] = (k & 4) ? 3 : -3;
  }
  KySmartPtr<Ky::KyConvexMesh> hull = new Ky::KyConvexMesh(corners, 8, 0.0);
  checkCases("convex", hull.get(), boxCases(), 1e-9);

  // Twelve outward triangles (the face lists run inward).
  KySmartPtr<Ky::KyTriangleMeshBVTree> mesh = new Ky::KyTriangleMeshBVTree();
  const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  for (const auto& f : faces) {
    mesh->addTriangleByVertexCopy(corners[f[0]], corners[f[2]], corners[f[1]]);
    mesh->addTriangleByVertexCopy(corners[f[0]], corners[f[3]], corners[f[2]]);
  }
  ASSERT_TRUE(mesh->build());
  checkCases("mesh", mesh.get(), boxCases(), 1e-9);
}

TEST(ProbeRayShapes, RoundShapes) {
  const double r = 1.5;
  KySmartPtr<Ky::KySphere> sphere = new Ky::KySphere(r);
  checkCases("sphere", sphere.get(),
             {
                 {"through the centre", V3(-5, 0, 0), V3(5, 0, 0), true, 3.5, V3(-1, 0, 0)},
                 {"off centre", V3(-5, 0.9, 0), V3(5, 0.9, 0), true, 3.8, V3(-0.8, 0.6, 0)},
                 {"along -y", V3(0.6, 5, -0.8), V3(0.6, -5, -0.8), true, 5.0 - std::sqrt(1.25),
                  V3(0.6 / 1.5, std::sqrt(1.25) / 1.5, -0.8 / 1.5)},
                 {"outside a hair", V3(-5, r + 1e-7, 0), V3(5, r + 1e-7, 0), false, 0, V3()},
                 {"short", V3(-5, 0, 0), V3(-1.5 - 1e-7, 0, 0), false, 0, V3()},
                 {"from the centre", V3(0, 0, 0), V3(0, 0, -5), true, 1.5, V3(0, 0, -1)},
             },
             1e-9);

  // Radius 1, half height 2 along z.
  KySmartPtr<Ky::KyCylinder> cylinder = new Ky::KyCylinder(1.0, 4.0);
  checkCases("cylinder", cylinder.get(),
             {
                 {"side", V3(-5, 0.6, 0.5), V3(5, 0.6, 0.5), true, 4.2, V3(-0.8, 0.6, 0)},
                 {"side rising", V3(-3, 0, -1), V3(3, 0, 1), true, std::sqrt(40.0) / 3.0, V3(-1, 0, 0)},
                 {"cap", V3(0.3, 0.2, 6), V3(0.3, 0.2, -6), true, 4.0, V3(0, 0, 1)},
                 {"cap oblique", V3(0.2, 0, 5), V3(1.2, 0, -1), true, 0.5 * std::sqrt(37.0), V3(0, 0, 1)},
                 {"bottom cap", V3(0.1, -0.4, -6), V3(0.1, -0.4, 6), true, 4.0, V3(0, 0, -1)},
                 {"over the cap", V3(-5, 0, 2 + 1e-7), V3(5, 0, 2 + 1e-7), false, 0, V3()},
                 {"beside", V3(-5, 1 + 1e-7, 0), V3(5, 1 + 1e-7, 0), false, 0, V3()},
                 {"short", V3(-5, 0, 0), V3(-1 - 1e-7, 0, 0), false, 0, V3()},
                 {"from inside out the side", V3(0.2, 0, 0.5), V3(5, 0, 0.5), true, 0.8, V3(1, 0, 0)},
             },
             1e-9);

  // Radius 0.5, end centres at z = +-1.5.
  KySmartPtr<Ky::KyCapsule> capsule = new Ky::KyCapsule(0.5, 3.0);
  checkCases("capsule", capsule.get(),
             {
                 {"side", V3(-5, 0.3, 1), V3(5, 0.3, 1), true, 4.6, V3(-0.8, 0.6, 0)},
                 {"along the axis", V3(0, 0, 5), V3(0, 0, -5), true, 3.0, V3(0, 0, 1)},
                 {"along the axis up", V3(0, 0, -5), V3(0, 0, 5), true, 3.0, V3(0, 0, -1)},
                 {"end ball", V3(-5, 0, 1.8), V3(5, 0, 1.8), true, 4.6, V3(-0.8, 0, 0.6)},
                 {"lower end ball", V3(5, 0, -1.8), V3(-5, 0, -1.8), true, 4.6, V3(0.8, 0, -0.6)},
                 {"beside", V3(-5, 0.5 + 1e-7, 0), V3(5, 0.5 + 1e-7, 0), false, 0, V3()},
                 {"over the end", V3(-5, 0, 2 + 1e-7), V3(5, 0, 2 + 1e-7), false, 0, V3()},
             },
             1e-9);
}

TEST(ProbeRayShapes, PlaneFromAbove) {
  KySmartPtr<Ky::KyPlane> plane = new Ky::KyPlane();
  checkCases("plane", plane.get(),
             {
                 {"down", V3(0.5, 0.3, 4), V3(0.5, 0.3, -4), true, 4.0, V3(0, 0, 1)},
                 {"oblique", V3(0.5, 0.3, 4), V3(2.5, 0.3, -4), true, 0.5 * std::sqrt(68.0), V3(0, 0, 1)},
                 {"far away", V3(1e4, -1e4, 4), V3(1e4 + 1, -1e4, -4), true, 0.5 * std::sqrt(65.0), V3(0, 0, 1)},
                 {"short", V3(0.5, 0.3, 4), V3(0.5, 0.3, 1e-7), false, 0, V3()},
                 {"level", V3(-5, 0, 1e-7), V3(5, 0, 1e-7), false, 0, V3()},
             },
             1e-9);
}

// Heights of a plane, z = 1 + 0.2 x - 0.1 y, on a grid of 8 x 6 cells of 0.5 x 0.75 centred on
// the origin: every triangle lies on it, so any segment meets it where the plane says.
double slope(double x, double y) { return 1.0 + 0.2 * x - 0.1 * y; }

std::vector<RayCase> slopeCases(double x0, double y0) {
  // Segments from above, down or slanting; the plane's parameter solved in closed form.
  std::vector<RayCase> cases;
  const V3 n = unit(V3(-0.2, 0.1, 1.0));
  const double xs[] = {x0 + 0.3, x0 + 1.0, x0 + 2.0, x0 + 1.75};
  const double ys[] = {y0 + 0.4, y0 + 0.75, y0 + 3.0, y0 + 2.1};
  const V3 slants[] = {V3(0, 0, -1), V3(0.3, 0.2, -1), V3(-0.5, 0.4, -1), V3(0.4, -0.3, -1)};
  for (int k = 0; k < 4; ++k) {
    const V3 s(xs[k], ys[k], 4.0);
    const V3 d = slants[k];
    // s + u d on z = 1 + 0.2 x - 0.1 y.
    const double u = (slope(s.x, s.y) - s.z) / (d.z - 0.2 * d.x + 0.1 * d.y);
    cases.push_back({"slope", s, s + d * (2.0 * u), true, u * std::sqrt(d.dot(d)), n});
  }
  // From below the surface, upward, inside the patch: hits the surface from beneath.
  cases.push_back({"beside the field", V3(x0 - 0.1, y0 + 1, 5), V3(x0 - 0.1, y0 + 1, -5), false, 0, V3()});
  return cases;
}

TEST(ProbeRayShapes, HeightFieldAndTiledHeightFieldOnAPlane) {
  const int nx = 8, ny = 6;
  const double dx = 0.5, dy = 0.75, ox = -0.5 * nx * dx, oy = -0.5 * ny * dy;
  Ky::KyArray<double> heights;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) heights.push_back(slope(ox + i * dx, oy + j * dy));
  KySmartPtr<Ky::KyHeightField> field = new Ky::KyHeightField(nx, ny, dx, dy, ox, oy, heights);
  checkCases("height field", field.get(), slopeCases(ox, oy), 1e-9);

  // Four tiles of 4 x 4 vertices on a lattice of 0.5 x 0.75 from the origin.
  KySmartPtr<Ky::KyTiledHeightField> tiled =
      new Ky::KyTiledHeightField(KyMath::Vector2T<uint64_t>(4, 4), KyMath::Vector2T<double>(0.5, 0.75));
  for (int64_t tx = 0; tx < 2; ++tx)
    for (int64_t ty = 0; ty < 2; ++ty) {
      std::vector<double> h;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) h.push_back(slope((4 * tx + i) * 0.5, (4 * ty + j) * 0.75));
      Ky::KyTiledHeightField::Tile* tile = nullptr;
      ASSERT_TRUE(tiled->createTile(Ky::KyTiledHeightField::Coords(tx, ty), h.data(), tile));
    }
  tiled->updateBoundingBox();
  checkCases("tiled", tiled.get(), slopeCases(0.0, 0.0), 1e-9);
}

}  // namespace probe_ray_shapes

namespace probe_ray_shapes {

// A segment meeting a cylinder's cap reports the cap's normal however the cylinder is turned:
// the hit point recomputed in the cylinder's frame may fall a rounding short of the cap, and the
// side's radial normal must not be taken for it.
TEST(ProbeRayShapes, ACylinderCapAnswersTheCapNormalAtEveryPose) {
  const double radii[] = {0.05, 1.0, 20.0};
  const V3 axes[] = {V3(1, 2, 3), V3(0, 1, 0), V3(1, 0, 0), V3(-2, 1, 0.5)};
  int wrong = 0, total = 0;
  for (double r : radii) {
    const double h = 2.0 * r;  // half height
    KySmartPtr<Ky::KyCylinder> cylinder = new Ky::KyCylinder(r, 2.0 * h);
    Ky::KyUniverse universe;
    auto* g = new KyCollisionGeometry(cylinder.get());
    universe.addCollisionGeometry(g);
    for (const V3& axis : axes)
      for (int k = 0; k < 18; ++k) {
        const KyTransform t = pose(axis, 0.35 * k, V3(1.7 * k, -2.3 * k, 0.5 * k + 0.1));
        g->setTransformAbsolute(t);
        for (double side : {1.0, -1.0})
          for (const V3& at : {V3(0.3, 0.2, 0), V3(-0.5, 0.4, 0), V3(0, 0, 0), V3(0.7, -0.6, 0)}) {
            // Straight onto the cap and slanting onto it, from outside.
            for (const V3& slant : {V3(0, 0, 0), V3(0.2, -0.1, 0)}) {
              const V3 onCap(at.x * r, at.y * r, side * h);
              const V3 s = onCap + (V3(0, 0, side) + slant) * (3.0 * r);
              const V3 e = onCap - (V3(0, 0, side) + slant) * (3.0 * r);
              const V3 ws = apply(t, s), we = apply(t, e);
              const double start[3] = {ws.x, ws.y, ws.z}, end[3] = {we.x, we.y, we.z};
              KyLineSegIntersectResult hit;
              ASSERT_TRUE(Ky::KyLineSegIntersectWithCollisionGeometry(g, start, end, false, &hit, nullptr));
              EXPECT_NEAR(hit.distance, 3.0 * r * std::sqrt((V3(0, 0, 1) + slant).dot(V3(0, 0, 1) + slant)),
                          1e-9 * (1.0 + r));
              const V3 n = turn(t, V3(0, 0, side));
              ++total;
              const V3 got(hit.normal[0], hit.normal[1], hit.normal[2]);
              if ((got - n).dot(got - n) > 1e-12) ++wrong;
            }
          }
      }
  }
  EXPECT_EQ(wrong, 0) << "of " << total;
}

}  // namespace probe_ray_shapes

namespace probe_ray_shapes {

// The nearest crossing of a segment with one triangle (Moller-Trumbore), or -1.
double crossTriangle(const V3& s, const V3& e, const V3& a, const V3& b, const V3& c) {
  const V3 d = e - s, e1 = b - a, e2 = c - a;
  const V3 p = d.cross(e2);
  const double det = e1.dot(p);
  if (std::fabs(det) < 1e-300) return -1;
  const V3 t = s - a;
  const double u = t.dot(p) / det;
  if (u < 0 || u > 1) return -1;
  const V3 q = t.cross(e1);
  const double v = d.dot(q) / det;
  if (v < 0 || u + v > 1) return -1;
  const double w = e2.dot(q) / det;
  return w >= 0 && w <= 1 ? w * std::sqrt(d.dot(d)) : -1;
}

using KyTest::Lcg;

// A rough terrain and a soup of triangles hit by slanting segments, against the nearest crossing
// over every triangle: the cell walk and the box tree find the nearest, not merely a hit.
TEST(ProbeRayShapes, TerrainAndMeshGiveTheNearestOfAllTriangleCrossings) {
  Lcg g{77};
  const int nx = 12, ny = 9;
  const double dx = 0.4, dy = 0.3, ox = -2.4, oy = -1.35;
  Ky::KyArray<double> heights;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) heights.push_back(g.in(-0.6, 0.6) + 0.5 * std::sin(1.3 * i) * std::cos(0.9 * j));
  KySmartPtr<Ky::KyHeightField> field = new Ky::KyHeightField(nx, ny, dx, dy, ox, oy, heights);
  std::vector<std::array<V3, 3>> terrain;
  auto h = [&](int i, int j) { return V3(ox + i * dx, oy + j * dy, heights[static_cast<size_t>(j * (nx + 1) + i)]); };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      terrain.push_back({h(i, j), h(i + 1, j), h(i, j + 1)});
      terrain.push_back({h(i + 1, j), h(i + 1, j + 1), h(i, j + 1)});
    }

  KySmartPtr<Ky::KyTriangleMeshBVTree> soup = new Ky::KyTriangleMeshBVTree();
  std::vector<std::array<V3, 3>> soupTriangles;
  for (int k = 0; k < 60; ++k) {
    const V3 c(g.in(-2, 2), g.in(-1.3, 1.3), g.in(-0.8, 0.8));
    std::array<V3, 3> t = {c + V3(g.in(-0.5, 0.5), g.in(-0.5, 0.5), g.in(-0.5, 0.5)),
                           c + V3(g.in(-0.5, 0.5), g.in(-0.5, 0.5), g.in(-0.5, 0.5)),
                           c + V3(g.in(-0.5, 0.5), g.in(-0.5, 0.5), g.in(-0.5, 0.5))};
    const double a[3] = {t[0].x, t[0].y, t[0].z}, b[3] = {t[1].x, t[1].y, t[1].z}, cc[3] = {t[2].x, t[2].y, t[2].z};
    soup->addTriangleByVertexCopy(a, b, cc);
    soupTriangles.push_back(t);
  }
  ASSERT_TRUE(soup->build());

  // The same kind of terrain as tiles of 4 x 4 vertices, 3 x 3 of them, on the lattice from the
  // origin moved back over the same ground.
  KySmartPtr<Ky::KyTiledHeightField> tiled =
      new Ky::KyTiledHeightField(KyMath::Vector2T<uint64_t>(4, 4), KyMath::Vector2T<double>(0.5, 0.3));
  auto rough = [](int i, int j) { return 0.5 * std::sin(1.7 * i + 0.3 * j) * std::cos(1.1 * j) + 0.05 * ((i * 7 + j * 3) % 5); };
  for (int64_t tx = 0; tx < 3; ++tx)
    for (int64_t ty = 0; ty < 3; ++ty) {
      std::vector<double> hs;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) hs.push_back(rough(static_cast<int>(4 * tx) + i, static_cast<int>(4 * ty) + j));
      Ky::KyTiledHeightField::Tile* tile = nullptr;
      ASSERT_TRUE(tiled->createTile(Ky::KyTiledHeightField::Coords(tx, ty), hs.data(), tile));
    }
  tiled->updateBoundingBox();
  std::vector<std::array<V3, 3>> tiles;
  const V3 back(-2.75, -1.65, 0.0);  // the lattice's middle onto the origin
  auto th = [&](int i, int j) { return V3(0.5 * i, 0.3 * j, rough(i, j)) + back; };
  for (int j = 0; j < 11; ++j)
    for (int i = 0; i < 11; ++i) {
      tiles.push_back({th(i, j), th(i + 1, j), th(i, j + 1)});
      tiles.push_back({th(i + 1, j), th(i + 1, j + 1), th(i, j + 1)});
    }

  struct Target {
    const char* name;
    Ky::KyGeometry* shape;
    const std::vector<std::array<V3, 3>>* triangles;
    V3 shift;  // the shape's own frame from the cases' frame
  } targets[] = {{"height field", field.get(), &terrain, V3()},
                 {"mesh", soup.get(), &soupTriangles, V3()},
                 {"tiled", tiled.get(), &tiles, back}};
  for (const Target& target : targets) {
    int wrong = 0, hits = 0;
    for (const KyTransform& t : poses()) {
      Ky::KyUniverse universe;
      auto* geometry = new KyCollisionGeometry(target.shape);
      KyTransform placed = KyTransform::createIdentity();
      placed.setTranslation(target.shift);
      placed.postCompound(t);
      geometry->setTransformAbsolute(placed);
      universe.addCollisionGeometry(geometry);
      for (int k = 0; k < 150; ++k) {
        // From above, slanting across several cells.
        const V3 s(g.in(-2.4, 2.4), g.in(-1.35, 1.35), g.in(1.2, 2.0));
        const V3 e = s + V3(g.in(-3, 3), g.in(-3, 3), -g.in(1.5, 4.0));
        double best = -1;
        for (const auto& tri : *target.triangles) {
          const double d = crossTriangle(s, e, tri[0], tri[1], tri[2]);
          if (d >= 0 && (best < 0 || d < best)) best = d;
        }
        const V3 ws = apply(t, s), we = apply(t, e);
        const double start[3] = {ws.x, ws.y, ws.z}, end[3] = {we.x, we.y, we.z};
        KyLineSegIntersectResult r;
        const bool hit = Ky::KyLineSegIntersectWithCollisionGeometry(geometry, start, end, false, &r, nullptr);
        if (best >= 0) ++hits;
        // Crossings within a hair of a triangle's edge may go either way.
        if (hit != (best >= 0) || (hit && std::fabs(r.distance - best) > 1e-9)) {
          ++wrong;
          ADD_FAILURE() << target.name << " segment " << k << ": " << (hit ? r.distance : -1) << " for " << best;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << target.name;
    EXPECT_GT(hits, 100) << target.name;
  }
}

}  // namespace probe_ray_shapes

namespace probe_ray_shapes {

// A level set of a ball of radius 1 (cells of 0.1): segments from outside meet its surface where
// they meet the ball, within the cells' chords of it, with the ball's normal, whichever way they
// come and however the level set is placed.
TEST(ProbeRayShapes, ALevelSetIsHitWhereItsBallIs) {
  const uint32_t cells[3] = {8, 8, 8};
  KySmartPtr<Ky::KySphere> ball = new Ky::KySphere(1.0);
  KyTransform local = KyTransform::createIdentity();
  local.setTranslation(V3(0.3, -0.2, 0.1));
  KySmartPtr<Ky::KyLevelSetSDF> levelSet(
      Ky::KyLevelSetSDF::createFromGeometry(ball.get(), local, 0.4f, cells, 0.1, 8, V3()));
  Lcg g{3};
  int hits = 0;
  for (const KyTransform& t : poses()) {
    Ky::KyUniverse universe;
    auto* geometry = new KyCollisionGeometry(levelSet.get());
    geometry->setTransformAbsolute(t);
    universe.addCollisionGeometry(geometry);
    for (int k = 0; k < 40; ++k) {
      // From 4 m out towards a point within 0.8 of the centre (so well inside the ball).
      V3 dir(g.in(-1, 1), g.in(-1, 1), g.in(-1, 1));
      dir = unit(dir + V3(1e-3, 0, 0));
      const V3 centre = local.getTranslation();
      const V3 aim = centre + V3(g.in(-0.45, 0.45), g.in(-0.45, 0.45), g.in(-0.45, 0.45));
      const V3 s = aim - dir * 4.0, e = aim + dir * 4.0;
      // The ball's crossing in closed form.
      const V3 w = centre - s;
      const double b = w.dot(dir), c2 = w.dot(w) - b * b;
      const double expected = b - std::sqrt(1.0 - c2);
      const V3 ws = apply(t, s), we = apply(t, e);
      const double start[3] = {ws.x, ws.y, ws.z}, end[3] = {we.x, we.y, we.z};
      KyLineSegIntersectResult r;
      ASSERT_TRUE(Ky::KyLineSegIntersectWithCollisionGeometry(geometry, start, end, false, &r, nullptr)) << k;
      // Marching-cube chords of a ball of radius 1 in cells of 0.1 lie within about 0.01 inside it.
      EXPECT_NEAR(r.distance, expected, 0.015) << k;
      const V3 n = turn(t, unit(s + dir * expected - centre));
      EXPECT_GT(n.dot(V3(r.normal[0], r.normal[1], r.normal[2])), 0.97) << k;
      ++hits;
    }
  }
  EXPECT_EQ(hits, 160);
}

}  // namespace probe_ray_shapes
