// Convex hulls on qhull: topology of the result, the unit cube template, qhull's messages and the
// per-thread hull set.
#include <stdexcept>
#include <thread>
#include <vector>

#include <libqhull_r/libqhull_r.h>

#include "../support/zanc_test_util.h"

using namespace ZancTest;

namespace {

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Gives a - b, the vector from b to a. Each component is finished before the next, so o may be a
// or b itself.
void sub(const double* a, const double* b, double* o) {
  for (int i = 0; i < 3; ++i) o[i] = a[i] - b[i];
}
// Unlike sub, o must not be a or b: o[0] is written before a[0] and b[0] are read for the other
// two components.
void cross(const double* a, const double* b, double* o) {
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}
// Compares by address, not position, and looks only in v's own list. A link in both directions
// takes two calls with the arguments exchanged.
bool isNeighbour(const cnvVertex* v, const cnvVertex* w) {
  for (int k = 0; k < v->neighbourCount; ++k)
    if (v->neighbours[k] == w) return true;
  return false;
}

// Checks the invariants every computed hull keeps; returns the number of edges.
int checkTopology(const cnvHull* h, const std::vector<double>& points) {
  // Counts each edge from both of its ends, hence the halving at the return: the cube has 8
  // vertices of 3 neighbours, 24 / 2 = 12.
  int edges = 0;
  for (int p = 0; p < h->polygonCount; ++p) {
    const cnvPolygon& poly = h->polygons[p];
    EXPECT_NEAR(dot(poly.normal, poly.normal), 1.0, 1e-12);
    EXPECT_GE(poly.cornerCount, 3);
    double a[3], b[3], c[3];
    sub(poly.corners[1].position, poly.corners[0].position, a);
    sub(poly.corners[2].position, poly.corners[0].position, b);
    cross(a, b, c);
    // Corners run clockwise seen from outside, so the cross product of the first two spans points
    // against the normal. The small tolerance admits three corners almost in line, where round-off
    // decides the sign.
    EXPECT_LE(dot(c, poly.normal), 1e-12) << "face " << p << " runs counterclockwise";
    for (int k = 0; k < poly.cornerCount; ++k) {
      const cnvPolygonVertex& corner = poly.corners[k];
      // The modulo closes the loop, so the edge from the last corner back to corner 0 is checked
      // too.
      const cnvPolygonVertex& next = poly.corners[(k + 1) % poly.cornerCount];
      EXPECT_TRUE(isNeighbour(corner.vertex, next.vertex)) << "face " << p << " corner " << k;
      // A corner holds its own copy of the vertex position and of the face normal. The copies must
      // match bit for bit, so whatever moves a vertex has to rewrite its corners as well.
      EXPECT_EQ(std::memcmp(corner.position, corner.vertex->position, sizeof(corner.position)), 0);
      EXPECT_EQ(std::memcmp(corner.normal, poly.normal, sizeof(poly.normal)), 0);
    }
    // Every input point lies behind every face.
    for (size_t i = 0; i < points.size(); i += 3) {
      double d[3];
      sub(&points[i], poly.corners[0].position, d);
      EXPECT_LE(dot(d, poly.normal), 1e-9);
    }
  }
  for (int i = 0; i < h->vertexCount; ++i) {
    const cnvVertex& v = h->vertices[i];
    edges += v.neighbourCount;
    // Links are symmetric: if v lists w, w lists v. The edge count relies on it.
    for (int k = 0; k < v.neighbourCount; ++k) EXPECT_TRUE(isNeighbour(v.neighbours[k], &v)) << "vertex " << i;
    for (int k = 0; k < v.polygonCount; ++k) {
      bool corner = false;
      // The reverse link: a polygon listed by a vertex must have that vertex among its corners.
      for (int c = 0; c < v.polygons[k]->cornerCount; ++c) corner = corner || v.polygons[k]->corners[c].vertex == &v;
      EXPECT_TRUE(corner) << "vertex " << i << " polygon " << k;
    }
  }
  return edges / 2;
}

class CnvHullTest : public KyTest::LogTest {};

TEST_F(CnvHullTest, UnitCubeInTemplateOrder) {
  cnvHull* h = cnvCreateUnitCubeHull();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->vertexCount, 8);
  EXPECT_EQ(h->polygonCount, 6);  // coplanar triangles merged into square faces
  const double expected[8][3] = {{-1, 1, 1},  {1, -1, -1}, {1, 1, -1},  {1, -1, 1},
                                 {-1, -1, -1}, {1, 1, 1},   {-1, -1, 1}, {-1, 1, -1}};
  std::vector<double> points;
  for (int i = 0; i < 8; ++i) {
    // Compared exactly, and by index: both the order of the vertices and their unrounded
    // coordinates are fixed.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(h->vertices[i].position[c], expected[i][c]) << i;
    points.insert(points.end(), expected[i], expected[i] + 3);
  }
  for (int p = 0; p < 6; ++p) EXPECT_EQ(h->polygons[p].cornerCount, 4);
  EXPECT_EQ(checkTopology(h, points), 12);
  // Three neighbours each, clockwise about the outward axis.
  for (int i = 0; i < 8; ++i) {
    const cnvVertex& v = h->vertices[i];
    ASSERT_EQ(v.neighbourCount, 3);
    EXPECT_EQ(v.polygonCount, 3);
    double d0[3], d1[3], c[3];
    sub(v.neighbours[0]->position, v.position, d0);
    sub(v.neighbours[1]->position, v.position, d1);
    cross(d0, d1, c);
    // The cube is centred on the origin, so a vertex's position serves as its outward axis. At (1,
    // 1, 1), spans (0, -2, 0) then (-2, 0, 0) give the cross product (0, 0, -4) and a dot product
    // of -4: clockwise. With three neighbours, the first two settle the turning sense.
    EXPECT_LT(dot(c, v.position), 0) << "vertex " << i;
  }
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);

  const double half[3] = {1, 2, 3};
  // Scales the cube in place: vertex 3, (1, -1, 1) in the template, becomes (1, -2, 3). The loop
  // below checks that the corner copies moved along with the vertices.
  cnvSetBoxHullHalfExtents(h, half);
  EXPECT_EQ(h->vertices[3].position[0], 1.0);
  EXPECT_EQ(h->vertices[3].position[1], -2.0);
  EXPECT_EQ(h->vertices[3].position[2], 3.0);
  for (int p = 0; p < h->polygonCount; ++p)
    for (int k = 0; k < h->polygons[p].cornerCount; ++k)
      EXPECT_EQ(std::memcmp(h->polygons[p].corners[k].position, h->polygons[p].corners[k].vertex->position,
                            3 * sizeof(double)),
                0);
  cnvDestroyHull(h);
}

std::vector<double> cloud(int n, unsigned seed) {
  // Points on and inside a unit sphere from a small LCG: repeatable everywhere.
  std::vector<double> out;
  unsigned s = seed;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    // The top 24 bits over 2^24 lie in [0, 1), which maps to [-1, 1); a shifted value of 2^23
    // gives 0.
    return (s >> 8) / double(1 << 24) * 2 - 1;
  };
  while (static_cast<int>(out.size()) < 3 * n) {
    // Braces evaluate left to right, so x, y and z are drawn in a fixed order and a seed gives the
    // same cloud each time.
    double p[3] = {next(), next(), next()};
    const double l = std::sqrt(dot(p, p));
    // Rejected draws add nothing, so the loop runs on until n points are stored. The lower bound
    // keeps 1 / l from blowing up near the centre.
    if (l > 1 || l < 1e-3) continue;
    // Every third accepted point is halved towards the centre, the others are pushed out to radius
    // 1. Of 60 points, 20 end within radius 0.5.
    const double scale = (out.size() / 3) % 3 == 0 ? 0.5 : 1.0 / l;  // some inside, most on the sphere
    for (double x : p) out.push_back(x * scale);
  }
  return out;
}

TEST_F(CnvHullTest, PointCloudHullIsClosedAndConvex) {
  const std::vector<double> points = cloud(60, 7);
  cnvHull* h = cnvComputeHull(60, points.data());
  ASSERT_NE(h, nullptr);
  const int edges = checkTopology(h, points);
  EXPECT_EQ(h->vertexCount - edges + h->polygonCount, 2);  // Euler's formula for a closed hull
  EXPECT_LT(h->vertexCount, 60);
  cnvDestroyHull(h);
}

TEST_F(CnvHullTest, HullsBuildOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start and not resized after, and each thread writes only its own
  // element, so no lock is needed. A thread whose first build fails leaves 0, which the comparison
  // below catches.
  std::vector<int> vertexCounts(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &vertexCounts] {
      const std::vector<double> points = cloud(40, 100 + t);
      for (int k = 0; k < 20; ++k) {
        cnvHull* h = cnvComputeHull(40, points.data());
        if (!h) return;
        vertexCounts[t] = h->vertexCount;
        cnvDestroyHull(h);
      }
    });
  // All threads must be joined before the counts are read; the same seeds are then built again on
  // this thread as the reference.
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t) {
    const std::vector<double> points = cloud(40, 100 + t);
    cnvHull* h = cnvComputeHull(40, points.data());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vertexCounts[t], h->vertexCount) << "thread " << t;
    cnvDestroyHull(h);
  }
}

TEST_F(CnvHullTest, FlatInputFailsWithQhullsMessageInTheLog) {
  const double square[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // Four points in the plane z = 0 enclose no volume, so there is no hull to return.
  EXPECT_EQ(cnvComputeHull(4, &square[0][0]), nullptr);
  bool exitCode = false;
  // rfind with position 0 tests for a prefix, which leaves the code that follows it open.
  for (const std::string& t : log.texts(Ky::KY_LOG_DEBUG))
    exitCode = exitCode || t.rfind("cnvComputeHull: qhull terminated with errorcode ", 0) == 0;
  EXPECT_TRUE(exitCode);
  // qhull's own error report arrives as warnings: the "QHnnnn " code line, then the text.
  const std::vector<std::string> warnings = log.texts(Ky::KY_LOG_WARN);
  ASSERT_GE(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("QH6", 0), 0u) << warnings[0];
  // Seven characters: "QH", four digits and a space.
  EXPECT_EQ(warnings[0].size(), 7u);
}

TEST_F(CnvHullTest, EveryAllocationMayFail) {
  int total = 0;
  {
    // An allowance far beyond what one cube needs, so this pass only counts the allocations. The
    // block ends its life before the next FailingMemory is made.
    FailingMemory all(1 << 30);
    cnvDestroyHull(cnvCreateUnitCubeHull());
    total = all.allocations();
    EXPECT_EQ(all.live(), 0);
  }
  ASSERT_GT(total, 10);
  // Fails the build at each allocation in turn. Every failure must return null with nothing left
  // allocated, whatever had been built by then.
  for (int n = 0; n < total; ++n) {
    FailingMemory failing(n);
    EXPECT_EQ(cnvCreateUnitCubeHull(), nullptr) << "allocation " << n;
    EXPECT_EQ(failing.live(), 0) << "allocation " << n;
  }
}

TEST_F(CnvHullTest, QhullMessagesByCode) {
  // Lowered so that the trace message is captured as well.
  Ky::LogSetLevel(Ky::KY_LOG_TRACE);
  qh_fprintf(nullptr, stderr, 7085, "warning %d\n", 5);
  qh_fprintf(nullptr, stderr, 1003, "trace %s\n", "t");
  qh_fprintf(nullptr, stderr, 8010, "info\n");
  qh_fprintf(nullptr, stderr, 9001, "output\n");
  const std::vector<KyTest::LogLine> lines = log.lines();
  // Four calls give five lines, because the 7085 warning logs its code as a line of its own before
  // the text.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].level, Ky::KY_LOG_WARN);
  EXPECT_EQ(lines[0].text, "QH7085 ");
  EXPECT_EQ(lines[1].level, Ky::KY_LOG_WARN);
  EXPECT_EQ(lines[1].text, "warning 5\n");
  EXPECT_EQ(lines[2].level, Ky::KY_LOG_TRACE);
  EXPECT_EQ(lines[2].text, "trace t\n");
  EXPECT_EQ(lines[3].level, Ky::KY_LOG_INFO);
  EXPECT_EQ(lines[4].level, Ky::KY_LOG_DEBUG);

  log.clear();
  qh_fprintf(nullptr, nullptr, 1, "x");
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "Error Code: 6232: QH6232 Qhull internal error (userprintf.c): fp is 0.  Wrong qh_fprintf "
                           "called.\n"));
}

TEST_F(CnvHullTest, QhullExitIsAnErrorNotAnExit) {
  // qh_exit throws instead of ending the process, so a caller can catch the failure.
  EXPECT_THROW(qh_exit(3), std::runtime_error);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "qh_exit: exit code : 3"));
}

TEST_F(CnvHullTest, HullSetKeepsHullsUntilExit) {
  const size_t before = ZancHullSetSize();
  // The set takes over the hull, so it must not be destroyed here. Sizes are compared with the one
  // before, as the set may already hold others.
  ZancHullSetInsert(cnvCreateUnitCubeHull());  // freed at process exit (the leak checker would tell)
  EXPECT_EQ(ZancHullSetSize(), before + 1);
}

}  // namespace
