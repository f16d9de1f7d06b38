// The corner sets of the box fits: their extremes are those of a scan over every corner in order,
// ties and all, and a tree is the same whether coincident corners are shared or copied.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "../support/mesh_test_util.h"
#include "ZancGeometryMath.h"
#include "ZancObbPointSet.h"

namespace {

using V3 = KyMath::Vector3T<double>;
using ZancTest::TestMesh;

// The reference: every corner in order, a new bound only when strictly beyond the last.
void scanCorners(const std::vector<V3>& corners, const double a[3], double* lo, double* hi, V3* atLo, V3* atHi) {
  auto value = [&](const V3& p) { return p.x * a[0] + p.y * a[1] + p.z * a[2]; };
  *lo = *hi = value(corners[0]);
  *atLo = *atHi = corners[0];
  // Ties keep the earliest corner, for the least value and for the greatest. A NaN value met after
  // the first corner fails both comparisons and is passed over.
  for (const V3& p : corners) {
    const double v = value(p);
    if (v < *lo) {
      *lo = v;
      *atLo = p;
    } else if (v > *hi) {
      *hi = v;
      *atHi = p;
    }
  }
}

// Plain == would take 0.0 and -0.0 as equal and a NaN as unequal to itself; comparing bytes tells
// the zeros apart and lets identical NaNs match.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Triangles over the given corners (one per three), the corners themselves as vertices; with
// `shared`, corners of equal coordinates point to one vertex.
struct Soup {
  std::vector<V3> vertices;
  std::vector<std::array<int, 3>> triangles;
  // Each corner gets an index into `vertices`, and every three indices form a triangle. With
  // `shared` the first vertex of the same bytes is reused, so 0.0 and -0.0 stay two vertices;
  // without it `at` stays -1 and each corner is appended.
  Soup(const std::vector<V3>& corners, bool shared) {
    std::vector<int> index;
    for (const V3& p : corners) {
      int at = -1;
      if (shared)
        for (size_t i = 0; i < vertices.size() && at < 0; ++i)
          if (std::memcmp(&vertices[i], &p, sizeof(V3)) == 0) at = static_cast<int>(i);
      if (at < 0) {
        at = static_cast<int>(vertices.size());
        vertices.push_back(p);
      }
      index.push_back(at);
    }
    for (size_t t = 0; t + 2 < index.size(); t += 3) triangles.push_back({index[t], index[t + 1], index[t + 2]});
  }
};

// Each corner list runs with shared and copied vertices and with `distinct` off and on. All four
// ways must give the bounds and corners of scanCorners() bit for bit.
TEST(ZancObbPointSet, ExtremesAreTheInOrderScansOverEveryCorner) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> small(-2, 2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  struct Case {
    const char* name;
    std::vector<V3> corners;
  };
  std::vector<Case> cases;
  // Lattice corners: many ties, between shared and copied corners alike, at every count parity.
  for (int count : {3, 6, 9, 30, 33, 300}) {
    Case c{"lattice", {}};
    // Five values per axis make 125 lattice points, so a list of 300 corners must repeat some.
    for (int i = 0; i < count; ++i) c.corners.emplace_back(small(rng), small(rng), 0.5 * small(rng));
    cases.push_back(c);
  }
  {
    Case c{"signed zeros", {}};
    // x and y are zeros of varying sign, so along (1, 0, 0) all twelve corners tie. With the run
    // reversed, corner 9, (-0.0, -0.0, 1), is scanned first and has to be the answer at both ends.
    for (int i = 0; i < 12; ++i) c.corners.emplace_back(i % 2 ? -0.0 : 0.0, i % 3 ? 0.0 : -0.0, 1.0 * (i % 4));
    cases.push_back(c);
  }
  {
    Case c{"cloud", {}};
    for (int i = 0; i < 99; ++i) c.corners.emplace_back(u(rng), u(rng), u(rng));
    cases.push_back(c);
  }
  {
    Case c{"not a number first", {V3(nan, 0, 0), V3(1, 2, 3), V3(-1, -2, -3)}};
    for (int i = 0; i < 9; ++i) c.corners.emplace_back(u(rng), u(rng), u(rng));
    cases.push_back(c);
  }
  {
    Case c{"not a number later", {V3(0.5, 0, 0), V3(1, 2, 3), V3(nan, -2, -3)}};
    // Corners 2 and 7 hold the NaN. Their value is NaN even along (0, 1, 0), since NaN times 0 is
    // NaN, so they must not become a bound.
    for (int i = 0; i < 9; ++i) c.corners.emplace_back(i == 4 ? nan : u(rng), u(rng), u(rng));
    cases.push_back(c);
  }
  // Axes of the fits' kind (turned unit rows) and the plain ones.
  std::vector<std::array<double, 3>> directions = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6, 0.8, 0}, {-0.48, 0.6, 0.64}};
  for (int i = 0; i < 6; ++i) {
    std::array<double, 3> d = {u(rng), u(rng), u(rng)};
    const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& x : d) x /= l;
    directions.push_back(d);
  }
  for (const Case& c : cases)
    for (bool shared : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (shared ? " shared" : " copied") + " " + std::to_string(c.corners.size()));
      Soup soup(c.corners, shared);
      TestMesh m(soup.vertices, soup.triangles, 0);
      std::vector<uint32_t> run(soup.triangles.size());
      for (size_t t = 0; t < run.size(); ++t) run[t] = static_cast<uint32_t>(run.size() - 1 - t);  // not in mesh order
      std::vector<V3> inOrder;
      for (uint32_t t : run)
        for (int k = 0; k < 3; ++k) inOrder.push_back(c.corners[3 * t + k]);
      for (bool distinct : {false, true}) {
        ZancObbPointSet set;
        ASSERT_TRUE(ZancObbPointSetInit(&set, m.mesh, 3 * static_cast<int32_t>(run.size()), distinct));
        ZancObbPointSetGather(&set, m.mesh, run.data(), static_cast<int32_t>(run.size()));
        EXPECT_LE(set.count, static_cast<int32_t>(inOrder.size()));
        // A window of three slides over the eleven directions and gives nine sets of axes. They
        // need not be orthogonal, as each axis is checked by itself.
        for (size_t d = 0; d + 2 < directions.size(); ++d) {
          double axes[3][3];
          for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i) axes[k][i] = directions[d + k][i];
          double lo[3], hi[3];
          int32_t minAt[3], maxAt[3];
          ZancObbPointSetExtremes(&set, axes, lo, hi, minAt, maxAt);
          for (int k = 0; k < 3; ++k) {
            double wantLo, wantHi;
            V3 atLo, atHi;
            scanCorners(inOrder, axes[k], &wantLo, &wantHi, &atLo, &atHi);
            EXPECT_TRUE(sameBits(lo[k], wantLo)) << lo[k] << " " << wantLo;
            EXPECT_TRUE(sameBits(hi[k], wantHi)) << hi[k] << " " << wantHi;
            // The indices refer to the set's own arrays, which may hold fewer points than there
            // are corners, so coordinates are compared and not list positions.
            const V3 gotLo(set.x[minAt[k]], set.y[minAt[k]], set.z[minAt[k]]);
            const V3 gotHi(set.x[maxAt[k]], set.y[maxAt[k]], set.z[maxAt[k]]);
            EXPECT_EQ(std::memcmp(&gotLo, &atLo, sizeof(V3)), 0);
            EXPECT_EQ(std::memcmp(&gotHi, &atHi, sizeof(V3)), 0);
          }
        }
        ZancObbPointSetRelease(&set);
      }
    }
}

// A wavy road of quads, its corners shared between neighbours or copied per triangle.
void road(int along, bool shared, std::vector<V3>& v, std::vector<std::array<int, 3>>& t) {
  const int across = 8;
  auto at = [](int i, int j) { return V3(0.5 * i, 0.5 * j, 0.3 * std::sin(0.4 * i) + 0.05 * std::cos(0.9 * j)); };
  // Copied, each call appends a new vertex and returns its number. Shared, it only computes the
  // place in the grid filled below, i outer and j inner: (2, 3) is 2 * 9 + 3 = 21.
  auto id = [&](int i, int j) {
    if (!shared) {
      v.push_back(at(i, j));
      return static_cast<int>(v.size()) - 1;
    }
    return i * (across + 1) + j;
  };
  v.clear();
  t.clear();
  if (shared)
    for (int i = 0; i <= along; ++i)
      for (int j = 0; j <= across; ++j) v.push_back(at(i, j));
  for (int i = 0; i < along; ++i)
    for (int j = 0; j < across; ++j) {
      const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1);
      t.push_back({a, b, c});
      // Two corners are asked for again and not reused, so that the copied form gets six vertices
      // per quad: a length of 3 makes 144 copied vertices against 36 shared.
      const int a2 = id(i, j), c2 = id(i + 1, j + 1), d = id(i, j + 1);
      t.push_back({a2, c2, d});
    }
}

// Both meshes hold the same triangles in the same order and differ only in their vertices, so the
// trees have to match node by node. The lengths give 48, 640 and 3200 triangles.
TEST(ZancObbPointSet, TreeIsTheSameWithSharedOrCopiedCorners) {
  for (int along : {3, 40, 200}) {
    SCOPED_TRACE(along);
    std::vector<V3> v;
    std::vector<std::array<int, 3>> t;
    road(along, true, v, t);
    TestMesh shared(v, t, 0);
    road(along, false, v, t);
    TestMesh copied(v, t, 0);
    ASSERT_NE(shared.mesh->tree, nullptr);
    ASSERT_NE(copied.mesh->tree, nullptr);
    // Equal counts are required first because the loop uses one index for both node arrays.
    ASSERT_EQ(shared.mesh->tree->nodesUsed, copied.mesh->tree->nodesUsed);
    for (uint32_t n = 0; n < shared.mesh->tree->nodesUsed; ++n) {
      const ZancObbNode& a = shared.mesh->tree->nodes[n];
      const ZancObbNode& b = copied.mesh->tree->nodes[n];
      ASSERT_EQ(std::memcmp(&a.box, &b.box, sizeof(a.box)), 0) << "node " << n;
      ASSERT_EQ(a.leafTriangle, b.leafTriangle);
      ASSERT_EQ(a.kind, b.kind);
    }
  }
}

}  // namespace
