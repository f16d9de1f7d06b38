// Particles over bumpy, turned height fields and triangle lists of small triangles: every pool size
// gives the contacts of the serial run, and a particle resting in any corner of its cell, of a
// radius up to the cell size, meets the triangle under it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "KyTestServices.h"
#include "ZancHeightFieldQueryInterface.h"
#include "ZancRegistrars.h"
#include "ZancTriangleList.h"
#include "../support/mesh_test_util.h"
#include "../support/ps_test_util.h"

namespace psTerrainAudit {

using ZancTest::PsPair;
using ZancTest::PsScene;
using ZancTest::PsTest;
using ZancTest::Transform;

double bump(double x, double y) { return 0.3 * std::sin(1.3 * x) * std::cos(0.9 * y) + 0.05 * x; }

// Heights of bump() over [-5, 5]^2 at spacing 0.25.
struct BumpyField {
  std::vector<double> heights;
  CxRGHeightField* field = nullptr;
  ZancHeightFieldQueryInterface* geometry = nullptr;
  BumpyField() {
    for (int j = 0; j < 41; ++j)
      for (int i = 0; i < 41; ++i) heights.push_back(bump(-5 + 0.25 * i, -5 + 0.25 * j));
    field = CxRGHeightFieldCreate(heights.data(), nullptr, 41, 41, 0.25, 0.25, -5.0, -5.0, false);
    geometry = ZancHeightFieldQueryInterfaceCreate(
        [this](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return field; });
  }
  ~BumpyField() {
    ZancHeightFieldQueryInterfaceDestroy(&geometry->header);
    CxRGHeightFieldDestroy(field);
  }
};

// The same surface as a list of small triangles (or a flat one at z = 0), handing out those whose
// boxes come within the query's radius of its centre.
struct SmallTriangles {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::array<int, 3>> triangles;
  std::vector<std::array<double, 3>> normals;
  std::vector<ZancUserTriangle> buffer;
  ZancTriangleList list{};

  SmallTriangles(double step, bool flat) {
    const int n = static_cast<int>(std::lround(10.0 / step));
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const double x = -5 + step * i, y = -5 + step * j;
        vertices.push_back({x, y, flat ? 0.0 : bump(x, y)});
      }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
        triangles.push_back({a, b, c});
        triangles.push_back({a, c, d});
      }
    for (const auto& t : triangles) {
      const auto &p = vertices[t[0]], &q = vertices[t[1]], &r = vertices[t[2]];
      const double e[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, f[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
      std::array<double, 3> m = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
      const double l = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
      for (double& x : m) x /= l;
      normals.push_back(m);
    }
    buffer.resize(1000);
    list.header.typeId = kZancTriangleListTypeId;
    list.triangles = buffer.data();
    list.triangleCapacity = 1000;
    list.threadIndex = -1;
    list.userData = this;
    list.sphereGenerator = generate;
  }
  static int32_t generate(void*, const double* c, double radius, ZancTriangleList* out) {
    const auto* self = static_cast<const SmallTriangles*>(out->userData);
    int32_t n = 0;
    for (size_t t = 0; t < self->triangles.size() && n < out->triangleCapacity; ++t) {
      double d2 = 0.0;
      for (int k = 0; k < 3; ++k) {
        double lo = 1e300, hi = -1e300;
        for (int v = 0; v < 3; ++v) {
          lo = std::min(lo, self->vertices[self->triangles[t][v]][k]);
          hi = std::max(hi, self->vertices[self->triangles[t][v]][k]);
        }
        const double g = c[k] < lo ? lo - c[k] : (c[k] > hi ? c[k] - hi : 0.0);
        d2 += g * g;
      }
      if (d2 > radius * radius) continue;
      ZancUserTriangle& e = out->triangles[n++];
      std::memset(&e, 0, sizeof(e));
      for (int v = 0; v < 3; ++v) e.vertex[v] = self->vertices[self->triangles[t][v]].data();
      e.normal = self->normals[t].data();
      e.triangleIndex = static_cast<uint32_t>(t);
    }
    out->triangleCount = n;
    return n;
  }
};

void setThreads(uint32_t threads) {
  static KyTest::PoolServices* const services = new KyTest::PoolServices();
  services->setThreadCount(threads);
  ZancSetServices(services->get());
}

class PsTerrainAudit : public PsTest {
 protected:
  void TearDown() override {
    ZancSetServices(nullptr);
    PsTest::TearDown();
  }
};

using Key = std::tuple<int32_t, int32_t, long long, long long>;
std::multiset<Key> keyed(const PsPair& pair, int32_t count) {
  std::multiset<Key> out;
  for (int32_t c = 0; c < count; ++c) {
    const ZancContact& k = pair.contacts[c];
    out.emplace(k.index1, k.index2, std::llround(k.separation * 1e9), std::llround(k.normal[2] * 1e9));
  }
  return out;
}

// Particles scattered just over the surface of the field or list in its pose: every pool size gives
// the serial contacts; a result too small for them all is filled with some of them.
TEST_F(PsTerrainAudit, EveryPoolSizeGivesTheSerialContacts) {
  BumpyField field;
  SmallTriangles list(0.5, false);
  const Transform pose = Transform::rotation(0.6, 0.0, 0.8, 0.4, 0.3, -0.2, 0.5);
  PsScene scene(2000, 0.5, 24, 0.1f);
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> xy(-3.5, 3.5), above(-0.05, 0.3);
  for (int i = 0; i < 2000; ++i) {
    const double u[3] = {xy(rng), xy(rng), 0.0};
    const double local[3] = {u[0], u[1], bump(u[0], u[1]) + 0.1 + above(rng)};
    double w[3];
    for (int k = 0; k < 3; ++k)
      w[k] = local[0] * pose.m[k] + local[1] * pose.m[4 + k] + local[2] * pose.m[8 + k] + pose.m[12 + k];
    scene.add(w[0], w[1], w[2]);
  }
  scene.update();
  struct Case {
    ZancGeometry* geometry;
    ZancIntersectFn fn;
    const char* name;
  };
  for (const Case& c : {Case{&field.geometry->header, ZancPsHeightFieldIntersect, "height field"},
                        Case{&list.list.header, PsTriangleListIntersect, "triangle list"}}) {
    SCOPED_TRACE(c.name);
    PsPair pair(scene, c.geometry, pose, 6000);
    setThreads(1);
    const int32_t serial = pair.run(c.fn);
    EXPECT_GT(serial, 300);
    const auto expected = keyed(pair, serial);
    for (const uint32_t threads : {2u, 3u, 5u, 8u}) {
      setThreads(threads);
      const int32_t count = pair.run(c.fn);
      EXPECT_EQ(count, serial) << threads << " threads";
      EXPECT_EQ(keyed(pair, count), expected) << threads << " threads";
      PsPair small(scene, c.geometry, pose, 100);
      ASSERT_EQ(small.run(c.fn), 100) << threads << " threads";
      for (const Key& k : keyed(small, 100)) EXPECT_EQ(expected.count(k), 1u) << threads << " threads";
    }
  }
}

// A particle resting on a flat list or mesh of small triangles, sitting in any corner of its cell,
// with a radius up to the cell size: the triangle under it is among those asked for, so it touches.
TEST_F(PsTerrainAudit, ParticlesInEveryCornerOfTheirCellMeetTheTriangleUnderThem) {
  SmallTriangles floor(0.1, true);
  std::vector<KyMath::Vector3T<double>> vertices;
  for (const auto& v : floor.vertices) vertices.emplace_back(v[0], v[1], v[2]);
  ZancTest::TestMesh mesh(vertices, floor.triangles, 0u);
  setThreads(1);
  const double cell = 0.5;  // the grid's cells have their corners on multiples of 0.5
  for (const double fraction : {0.1, 0.5, 0.9, 1.0}) {
    const double r = fraction * cell;
    for (const double z : {1.01, 1.49}) {  // low and high in the cell
      PsScene scene(4, cell, 24, static_cast<float>(r), 0.005);
      for (int corner = 0; corner < 4; ++corner)
        scene.add(1.0 + (corner & 1 ? 0.49 : 0.01) + 0.5 * corner, -1.5 + (corner & 2 ? 0.49 : 0.01), z);
      scene.update();
      // The floor right under them.
      for (const bool onMesh : {false, true}) {
        PsPair pair(scene, onMesh ? &mesh.mesh->header : &floor.list.header, Transform::translation(0, 0, z - r), 16);
        const int32_t count = pair.run(onMesh ? PsTriangleMeshIntersect : PsTriangleListIntersect);
        std::set<int32_t> touched;
        for (int32_t c = 0; c < count; ++c) {
          touched.insert(pair.contacts[c].index1);
          EXPECT_NEAR(pair.contacts[c].separation, 0.0, 1e-6);
        }
        EXPECT_EQ(touched.size(), 4u) << (onMesh ? "mesh" : "list") << " radius " << r << " height " << z;
      }
    }
  }
}

}  // namespace psTerrainAudit
