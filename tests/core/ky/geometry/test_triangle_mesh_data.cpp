// Triangle mesh data: merging, tags, half-edge kinds, angles, normals and mass; OBJ reading and
// writing with the bad files that must leave a mesh untouched.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "Ky/geometry/KyTriangleFilter.h"
#include "Ky/geometry/KyTriangleMeshData.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyTriangleMeshData;
using V3 = KyMath::Vector3T<double>;
using Mesh = KyTriangleMeshData;

// Field order follows the arguments of getTriangleErrorInfo. Five of them are plain ints, so a
// swap would compile and mix up the counts.
struct ErrorInfo {
  size_t degenerate;
  int duplicated, flipped, type1, type3, orphans;
};
// The edge counts come from buildHalfEdges, so the tests build a mesh before asking.
ErrorInfo errors(const Mesh& m) {
  ErrorInfo e{};
  m.getTriangleErrorInfo(e.degenerate, e.duplicated, e.flipped, e.type1, e.type3, e.orphans);
  return e;
}

// The corners of a triangle as points.
std::array<V3, 3> corners(const Mesh& m, int t) {
  // The pointers lead into the mesh's vertex storage; returning copies lets a caller keep the
  // corners after the mesh changes.
  V3 *a, *b, *c;
  m.getTriangleVertexPointers(t, a, b, c);
  return {*a, *b, *c};
}

// The cube [0, 1]^3 as twelve outward triangles.
void addCube(Mesh& m, int skip = -1) {
  std::vector<V3> v;
  // Bit 0 of i is x, bit 1 is y and bit 2 is z, so vertex 5 is (1, 0, 1).
  for (int i = 0; i < 8; ++i) v.emplace_back(i & 1 ? 1 : 0, i & 2 ? 1 : 0, i & 4 ? 1 : 0);
  // Two rows per face, wound counterclockwise from outside. Row 0 goes (0, 0, 0), (0, 1, 0), (1,
  // 0, 0), whose normal points to -z. A row wound the other way would break the twin count and the
  // volume.
  const int t[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  // The default skip of -1 matches no row; any other row number leaves a hole. Tolerance 0.0
  // merges equal corners, so 36 corners become 8 vertices.
  for (int i = 0; i < 12; ++i)
    if (i != skip) m.addTriangle(v[size_t(t[i][0])], v[size_t(t[i][1])], v[size_t(t[i][2])], 0.0);
}

class TriangleMeshData : public KyTest::LogTest {
 protected:
  TriangleMeshData() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }
  // Finds a fragment at whatever level it was logged, for messages with varying parts.
  bool logged(const std::string& text) const {
    for (const auto& line : log.lines())
      if (line.text.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(TriangleMeshData, MergingTagsAndDegenerateTriangles) {
  // Two triangles on a common edge: merged they need 4 vertices, kept apart 6.
  for (double tolerance : {0.0, double(Mesh::kNoMerge)}) {
    Mesh m;
    m.addTriangle(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), tolerance);
    m.addTriangle(V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0), tolerance);
    EXPECT_EQ(m.getVerticesCount(), tolerance == 0.0 ? 4 : 6);
  }
  Mesh m;
  m.setTriangleAreaEpsilon(0.5);
  // The area is 0.495, below the epsilon, so the triangle is dropped. The comparison is strict, as
  // the next add with exactly 0.5 shows.
  EXPECT_EQ(m.addTriangle(V3(0, 0, 0), V3(1, 0, 0), V3(0, 0.99, 0), 0.0), Mesh::kNonInserted);
  EXPECT_EQ(m.addTriangle(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), 0.0), 0);  // area equal to the epsilon
  // Tags number the add calls and not the stored triangles, so index 0 here carries tag 1 and
  // still leads back to the caller's second triangle.
  EXPECT_EQ(m.getTriangleTag(0), 1u);  // the dropped add consumed tag 0
  // A pointer add is refused once the mesh copies vertices.
  V3 p(0, 0, 1);
  EXPECT_EQ(m.addTriangle(&p, &p, &p, 0.0), Mesh::kNonInserted);
}

TEST_F(TriangleMeshData, CopiedVerticesFollowTheirArrayWhenItGrows) {
  Mesh m;
  // Neighbours share a corner, so the array grows to 401 vertices and has to move on the way.
  // Stored vertex pointers must be carried over to the new block.
  for (int i = 0; i < 200; ++i) m.addTriangle(V3(i, 0, 0), V3(i + 1, 0, 0), V3(i, 1, 0), 0.0);
  m.buildHalfEdges();
  const auto& v = m.getVertices();
  for (int t = 0; t < m.getTriangleCount(); ++t) {
    V3 *a, *b, *c;
    m.getTriangleVertexPointers(t, a, b, c);
    for (V3* p : {a, b, c}) ASSERT_TRUE(p >= v.data() && p < v.data() + v.size());
    // Being inside the array is not enough: the first corner of triangle t must still be the one
    // with x = t.
    EXPECT_EQ(a->x, t);
  }
}

TEST_F(TriangleMeshData, ClosedCubeMassAndOpenCubeMessage) {
  Mesh m;
  addCube(m);
  m.buildHalfEdges();
  V3 com;
  double inertia[3][3], volume = 0;
  m.computeMassProperties(&com, inertia, &volume);
  EXPECT_NEAR(volume, 1.0, 1e-12);
  EXPECT_NEAR(com.x, 0.5, 1e-12);
  EXPECT_NEAR(com.y, 0.5, 1e-12);
  EXPECT_NEAR(com.z, 0.5, 1e-12);
  EXPECT_FALSE(logged("seems not to be closed"));
  EXPECT_EQ(errors(m).orphans, 0);
  // Twelve triangles have 36 half-edges, which pair into 18 edges.
  EXPECT_EQ(errors(m).type1, 18);

  Mesh open;
  // Leaving out row 5 opens the face y = 0. The mass properties are still computed, with a message
  // that they may be inaccurate.
  addCube(open, 5);
  open.buildHalfEdges();
  open.computeMassProperties(&com, inertia, &volume);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyTriangleMeshData::getMassProperties: mesh volume seems not to be closed. Mass properties "
                           "might be inaccurate.\n"));

  Mesh unbuilt;
  addCube(unbuilt);
  // A value no result would have, to show that a mesh without half-edges leaves the outputs alone.
  volume = -7;
  unbuilt.computeMassProperties(&com, inertia, &volume);
  EXPECT_EQ(volume, -7);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyTriangleMeshData::getMassProperties: mesh needs to be built first.\n"));
}

// Both triangles use the edge between (1, 0, 0) and (0, 1, 0), the second one folded up along it.
TEST_F(TriangleMeshData, TwoTrianglesTwinOnceAndNoMergeLeavesOrphans) {
  for (double tolerance : {0.0, double(Mesh::kNoMerge)}) {
    Mesh m;
    m.addTriangle(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), tolerance);
    m.addTriangle(V3(1, 0, 0), V3(1, 1, 0.5), V3(0, 1, 0), tolerance);
    m.buildHalfEdges();
    const ErrorInfo e = errors(m);
    EXPECT_EQ(e.type1, tolerance == 0.0 ? 1 : 0);
    // Of six half-edges, the merged pair uses two and leaves four. With corners kept apart no edge
    // finds its twin, so all six are orphans.
    EXPECT_EQ(e.orphans, tolerance == 0.0 ? 4 : 6);
    // The checks below need a twinned edge, which only the merged mesh has.
    if (tolerance != 0.0) continue;
    // A half-edge is numbered 3 * triangle + edge: 1 is edge 1 of triangle 0, and 5 is edge 2 of
    // triangle 1, the same edge run backwards.
    EXPECT_EQ(m.getOppositeHalfEdge(1), 5);
    EXPECT_EQ(m.getTriangleNeighborIndex(0, 1), 1);
    // Both sides carry the angle between the normals; a fold about the edge gives a sine.
    const V3 u = m.getTriangleNormal(0), w = m.getTriangleNormal(1);
    // The normals are (0, 0, 1) and (-0.5, -0.5, 1) / sqrt(1.5), so the cosine is about 0.816. The
    // mesh stores it as a float, hence the float comparison.
    EXPECT_FLOAT_EQ(m.getCosine(0, 1), float(u.dot(w)));
    EXPECT_FLOAT_EQ(m.getCosine(1, 2), float(u.dot(w)));
    EXPECT_NE(m.getSine(0, 1), 0.0f);
    // An orphan edge has no second normal, so it holds a marker in place of a cosine until it is
    // flattened.
    EXPECT_EQ(m.getCosine(0, 0), float(Mesh::kNoAngle));
    m.flattenOrphanEdges(true);
    EXPECT_EQ(m.getCosine(0, 0), 1.0f);
    EXPECT_EQ(m.getSine(0, 0), 0.0f);
    // Flattening touches orphan edges only; the real fold keeps its angle.
    EXPECT_FLOAT_EQ(m.getCosine(0, 1), float(u.dot(w)));
    // A second build changes nothing.
    m.buildHalfEdges();
    // Recomputed angles would put the marker back on this orphan edge, so the value 1 shows that
    // the flattening survived.
    EXPECT_EQ(m.getCosine(0, 0), 1.0f);
  }
}

TEST_F(TriangleMeshData, TJunctionGivesTwoPartialPairsAndThreePiecesOneType3Step) {
  {
    Mesh m;
    // B halves the edge from A to C. One triangle above uses the whole edge, and two below use a
    // half each.
    const V3 A(0, 0, 0), B(1, 0, 0), C(2, 0, 0);
    m.addTriangle(A, C, V3(1, 1, 0), 0.0);
    // This triangle's first half-edge, B to A, is number 3, and C to B of the next triangle is
    // number 6.
    m.addTriangle(B, A, V3(0.5, -1, 0), 0.0);
    m.addTriangle(C, B, V3(1.5, -1, 0), 0.0);
    m.buildHalfEdges();
    // Neither half matches the long edge end to end, and the lower triangles have different
    // apexes, so no full twin exists.
    EXPECT_EQ(errors(m).type1, 0);
    EXPECT_EQ(errors(m).type3, 0);
    EXPECT_TRUE(logged("there were 2 type2 edges"));
    // This lookup knows full twins only; the next one also follows partial matches.
    EXPECT_EQ(m.getTriangleNeighborIndex(0, 0), Mesh::kNoNeighbor);
    EXPECT_NE(m.getAllTriangleNeighborIndex(0, 0), Mesh::kNoNeighbor);
    EXPECT_EQ(m.getPartialOppositeHalfEdge(3), 0);  // B->A
    EXPECT_EQ(m.getPartialOppositeHalfEdge(6), 0);  // C->B
  }
  // The fragments searched below must come from the second mesh alone.
  log.clear();
  Mesh m;
  // Now two points divide the long edge, at 1 and 2 of its length 3, giving two end pieces that
  // share a corner with it and a middle piece that shares none.
  const V3 A(0, 0, 0), B(1, 0, 0), D(2, 0, 0), C(3, 0, 0), Q(1.5, -1, 0);
  m.addTriangle(A, C, V3(1.5, 1, 0), 0.0);
  m.addTriangle(B, A, Q, 0.0);
  m.addTriangle(D, B, Q, 0.0);
  m.addTriangle(C, D, Q, 0.0);
  m.buildHalfEdges();
  // The lower three triangles meet at Q and twin along B-Q and D-Q.
  EXPECT_EQ(errors(m).type1, 2);
  EXPECT_EQ(errors(m).type3, 1);
  EXPECT_EQ(m.getPartialOppositeHalfEdge(6), 0);  // the middle piece D->B lies on A->C
  EXPECT_TRUE(logged("there were 1 type3 edges"));
}

TEST_F(TriangleMeshData, EdgeOfThreeTrianglesCountsOneDuplicate) {
  Mesh m;
  m.addTriangle(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), 0.0);
  m.addTriangle(V3(1, 0, 0), V3(0, 0, 0), V3(0, -1, 0), 0.0);
  // Runs the edge in the same direction as the second triangle, which already twins with the
  // first, so this third use is the duplicate.
  m.addTriangle(V3(1, 0, 0), V3(0, 0, 0), V3(0, 0, 1), 0.0);
  m.buildHalfEdges();
  EXPECT_EQ(errors(m).duplicated, 1);
}

// The merge under a tolerance gives the vertex a scan of every earlier vertex in index order
// finds first: the lowest index within the tolerance, whatever tolerance or mode earlier corners
// were added with. Corners jittered around a lattice finer than the tolerance, so most have
// several candidates; far from the origin, where the tolerance is a few rounding steps; and
// corners that are not finite, which never merge.
struct MergeCase {
  const char* name;
  // The lattice step, the merge distance, and how far the lattice is moved, by +offset in x and
  // -offset in y.
  double spacing, tolerance, offset;
};

// The reference: each corner's vertex index by the scan, as the adds take them.
class ScanMerge {
 public:
  // Returns the vertex index for p, appending p if nothing earlier matches. A negative tolerance
  // enters neither scan, so such a corner always becomes a vertex of its own, though later corners
  // may still merge into it.
  int add(const V3& p, double tolerance) {
    if (tolerance > 0.0) {
      // The limit itself counts as within. A NaN coordinate makes the comparison false, so such a
      // corner neither finds a vertex nor is found later.
      for (size_t i = 0; i < points_.size(); ++i)
        if ((points_[i] - p).dot(points_[i] - p) <= tolerance * tolerance) return static_cast<int>(i);
    } else if (tolerance == 0.0) {
      // Compared by value and not by bits: 0.0 and -0.0 merge, NaN equals nothing.
      for (size_t i = 0; i < points_.size(); ++i)
        if (points_[i].x == p.x && points_[i].y == p.y && points_[i].z == p.z) return static_cast<int>(i);
    }
    points_.push_back(p);
    return static_cast<int>(points_.size()) - 1;
  }

 private:
  std::vector<V3> points_;
};

TEST_F(TriangleMeshData, MergeWithinAToleranceTakesTheFirstVertexAScanFinds) {
  // In the first case points two steps away, 0.008, can still be within 0.01. In the last,
  // neighbouring doubles near 1e6 are about 1.2e-10 apart, so the tolerance is some 26 of them.
  const MergeCase cases[] = {{"lattice finer than the tolerance", 0.004, 0.01, 0.0},
                             {"lattice coarser than the tolerance", 0.05, 0.01, 0.0},
                             {"far from the origin", 0.004, 0.01, 1e7},
                             {"tolerance near the rounding step", 1e-9, 3e-9, 1e6}};
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixed seed, set anew for each case, so a failure repeats.
    uint32_t state = 12345;
    auto uniform = [&state]() {
      state = state * 1664525u + 1013904223u;
      // Drops the low 8 bits and divides the remaining 24 by 2^24, giving a value from 0 up to but
      // not including 1.
      return (state >> 8) / 16777216.0;
    };
    auto corner = [&]() {
      const double k = c.spacing;
      // One of 20 x 20 x 3 lattice points, moved by up to 0.3 of a step in x and y. The compiler
      // may choose the order of the uniform() calls, but the scan and the mesh get the same
      // points, so the comparison holds either way.
      return V3(c.offset + k * std::floor(20 * uniform()) + 0.3 * k * uniform(),
                -c.offset + k * std::floor(20 * uniform()) + 0.3 * k * uniform(), k * std::floor(3 * uniform()));
    };
    for (bool byPointer : {false, true}) {
      Mesh m;
      m.setTriangleAreaEpsilon(-1.0);  // every triangle stays, so every corner is in the half-edges
      ScanMerge scan;
      std::vector<int> expected;
      // Sized at once for 1000 triangles of 3 corners: the mesh keeps pointers into it, so it must
      // never reallocate.
      std::vector<V3> storage(3000);
      size_t used = 0;
      for (int t = 0; t < 1000; ++t) {
        // Mostly the case's tolerance; now and then another, kept apart or merged exactly.
        const int pick = t % 10;
        // Picks 0 to 6 use the case's tolerance, 7 keeps the corners apart, 8 merges equal ones
        // and 9 doubles the distance. A lookup laid out for one distance only would miss
        // candidates on pick 9.
        const double tolerance = pick == 7 ? double(Mesh::kNoMerge) : pick == 8 ? 0.0 : pick == 9 ? 2 * c.tolerance
                                                                                               : c.tolerance;
        V3 p[3] = {corner(), corner(), corner()};
        // The adds must accept both corners that are not finite; a refused triangle would shift
        // the later indices.
        if (t == 500) p[1] = V3(std::nan(""), 0, 0);
        if (t == 501) p[2] = V3(0, HUGE_VAL, 0);
        // Corners go to the scan one at a time and in order, since a corner may merge with an
        // earlier one of its own triangle.
        for (const V3& q : p) expected.push_back(scan.add(q, tolerance));
        if (byPointer) {
          // Corner i of the whole run sits at storage[i], the same position as its entry in
          // expected; the search below relies on this.
          V3* q = &storage[used];
          for (int k = 0; k < 3; ++k) q[k] = p[k];
          used += 3;
          ASSERT_NE(m.addTriangle(&q[0], &q[1], &q[2], tolerance), Mesh::kNonInserted);
        } else {
          ASSERT_NE(m.addTriangle(p[0], p[1], p[2], tolerance), Mesh::kNonInserted);
        }
      }
      std::vector<int> got;
      for (int t = 0; t < m.getTriangleCount(); ++t) {
        // Three half-edges per triangle, in the order the corners were given, each pointing at its
        // start vertex.
        const Mesh::HalfEdge* h = m.getHalfEdges() + 3 * t;
        for (int k = 0; k < 3; ++k) {
          // By value: the own array's index. By pointer: the index of the first corner stored at
          // the vertex the merge returned, as the scan numbers them.
          if (!byPointer) {
            got.push_back(static_cast<int>(h[k].vertex - m.getVertices().data()));
            continue;
          }
          int first = -1;
          // An address found nowhere in the storage leaves -1, which cannot equal an index of the
          // scan.
          for (size_t i = 0; i < expected.size() && first < 0; ++i)
            if (&storage[i] == h[k].vertex) first = expected[i];
          got.push_back(first);
        }
      }
      EXPECT_EQ(got, expected) << (byPointer ? "by pointer" : "by value");
    }
  }
}

TEST_F(TriangleMeshData, PointerModeAcrossTwoArraysLinksAsOneArray) {
  // Corner storage split over two unrelated allocations: addresses cannot be subtracted.
  std::vector<V3> first{V3(0, 0, 0), V3(1, 0, 0)};
  // A separate heap block, so edges cannot be told apart by an offset from one base address.
  auto* second = new V3[2]{V3(0, 1, 0), V3(1, 1, 0)};
  Mesh m;
  EXPECT_EQ(m.addTriangle(&first[0], &first[1], &second[0], 0.0), 0);
  EXPECT_EQ(m.addTriangle(&first[1], &second[1], &second[0], 0.0), 1);
  EXPECT_EQ(m.getCreationMode(), Mesh::kCreationModeVertexPointer);
  m.buildHalfEdges();
  // The edge from first[1] to second[0] twins although its ends lie in different blocks.
  EXPECT_EQ(errors(m).type1, 1);
  EXPECT_EQ(errors(m).orphans, 4);
  EXPECT_EQ(m.getBoundingSphere().radius, -1.0);
  // The mesh is still alive and its destructor runs after this, so it must neither free nor read
  // corners added by pointer.
  delete[] second;
}

TEST_F(TriangleMeshData, ExternalArrayRefusesForeignCornersAndOwnedArrayIsFreed) {
  // From malloc, as the mesh takes the array over and the test does not free it.
  auto* v = static_cast<V3*>(std::malloc(4 * sizeof(V3)));
  v[0] = V3(0, 0, 0), v[1] = V3(1, 0, 0), v[2] = V3(0, 1, 0), v[3] = V3(1, 1, 0);
  Mesh m;
  m.setVertexArray(Ky::KyFixedArray<V3>(v, 4));
  m.takeVertexOwnership();
  V3 outside(5, 5, 5);
  // The first two corners are in the array, but one foreign corner is enough to refuse the whole
  // triangle.
  EXPECT_EQ(m.addTriangle(&v[0], &v[1], &outside, 0.0), Mesh::kNonInserted);
  // Three pointers per triangle; the edge between v[1] and v[2] is run in opposite directions by
  // the two, so they twin.
  V3* c[6] = {&v[0], &v[1], &v[2], &v[1], &v[3], &v[2]};
  // Start values that are neither an index nor expected from an add, so an entry left unwritten
  // shows.
  int results[2] = {-5, -5};
  m.createFromTriangles(Ky::KyFixedArray<V3*>(c, 6), 0.0, results);
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(m.getCreationMode(), Mesh::kCreationModeFromTriangles);
  m.buildHalfEdges();
  EXPECT_EQ(errors(m).type1, 1);
  // ASan reports a leak if the owned array is not freed.
}

TEST_F(TriangleMeshData, VertexNormalsAndFans) {
  Mesh m;
  // A roof of two triangles folded 90 degrees along x.
  m.addTriangle(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 1), 0.0);
  // The normals are (0, -1, 1) and (0, 1, 1), each over sqrt(2), so their cosine is 0.
  m.addTriangle(V3(1, 0, 0), V3(0, 0, 0), V3(0, -1, 1), 0.0);
  m.buildHalfEdges();
  Ky::KyArray<int> fan;
  m.getNeighborTriangleIndicesAtVertex(0, fan);
  ASSERT_EQ(fan.size(), 2u);
  // The limit is a cosine: neighbours join the average when theirs is not below it. With -1 both
  // do, and the y parts cancel to give (0, 0, 1).
  m.computeVertexNormals(-1.0);  // smooth: both triangles
  const V3 smooth = m.getVertexNormals()[0];
  EXPECT_NEAR(smooth.z, 1.0, 1e-12);
  // The fold's cosine 0 is below 0.5, so the neighbour is left out.
  m.computeVertexNormals(0.5);  // hard edge: own normal
  EXPECT_NEAR(m.getVertexNormals()[0].dot(m.getTriangleNormal(0)), 1.0, 1e-12);
}

TEST_F(TriangleMeshData, HeightChangeMarksAndUpdatesAngles) {
  Mesh m;
  m.addTriangle(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), 0.0);
  m.addTriangle(V3(1, 0, 0), V3(1, 1, 0), V3(0, 1, 0), 0.0);
  m.buildHalfEdges();
  EXPECT_FLOAT_EQ(m.getCosine(0, 1), 1.0f);
  // The three heights lift one corner of triangle 1 by 1, a corner triangle 0 does not use, so
  // only one normal changes.
  m.setTriangleHeightAndNormal(2, 1, 0.0, 1.0, 0.0, nullptr);
  // The angle is read from triangle 0's side: a change to one triangle marks the shared edge on
  // its neighbour too.
  EXPECT_EQ(m.getCosine(0, 1), float(Mesh::kDirtyAngle));
  // Updating the changed triangle also writes the neighbour's side, as the next check reads it
  // through triangle 0.
  m.updateTriangleAngles(1);
  const double expected = m.getTriangleNormal(0).dot(m.getTriangleNormal(1));
  EXPECT_FLOAT_EQ(m.getCosine(0, 1), float(expected));
  // Makes sure the fold is real; with flat triangles a cosine that was never updated could pass.
  EXPECT_LT(expected, 0.99);
}

// ---- OBJ files ----

class ObjFiles : public TriangleMeshData {
 protected:
  ObjFiles() {
    char pattern[] = "/tmp/ky_obj_XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~ObjFiles() override {
    // Names that were registered but never written are here too; remove just fails on them. Files
    // must be gone before rmdir, which needs an empty directory.
    for (const auto& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // Binary mode keeps the line ends as given, which the \r\n cases need. The temporary stream
    // closes at the end of the statement, so the file is ready to load.
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    return path;
  }
  // Registers a name for removal without creating the file: for outputs, and for a file that has
  // to be missing.
  std::string path(const std::string& name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  std::string dir_;
  std::vector<std::string> files_;
};

// The unit square counterclockwise, without a face, so each test adds its own.
const char* kQuad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// Keeps each triangle by returning true, and records the number and corners it was shown.
struct RecordingFilter : Ky::KyTriangleFilter {
  std::vector<std::pair<unsigned, std::array<V3, 3>>> seen;
  bool operator()(unsigned i, const V3& a, const V3& b, const V3& c) override {
    seen.push_back({i, {a, b, c}});
    return true;
  }
};

TEST_F(ObjFiles, QuadFansAndSwapsWithFilterSeeingUnswappedCorners) {
  // The vt record and the comment are skipped, and the \r before the line end must not become part
  // of the last index.
  const std::string file = write("quad.obj", std::string(kQuad) + "vt 0 0\n# comment\nf 1 2 3 4\r\n");
  const V3 p1(0, 0, 0), p2(1, 0, 0), p3(1, 1, 0), p4(0, 1, 0);
  Mesh m;
  ASSERT_TRUE(m.loadFromFile(file, 1.0, nullptr, 0.0, false, nullptr));
  EXPECT_EQ(m.getCreationMode(), Mesh::kCreationModeFromFile);
  ASSERT_EQ(m.getTriangleCount(), 2);
  // A quad becomes a fan around its first corner: 1 2 3 and 1 3 4.
  EXPECT_EQ(corners(m, 0), (std::array<V3, 3>{p1, p2, p3}));
  EXPECT_EQ(corners(m, 1), (std::array<V3, 3>{p1, p3, p4}));

  RecordingFilter filter;
  Mesh s;
  ASSERT_TRUE(s.loadFromFile(file, 1.0, nullptr, 0.0, true, &filter));
  // Swapping exchanges the first two corners of each triangle, which reverses its winding.
  EXPECT_EQ(corners(s, 0), (std::array<V3, 3>{p2, p1, p3}));
  EXPECT_EQ(corners(s, 1), (std::array<V3, 3>{p3, p1, p4}));
  ASSERT_EQ(filter.seen.size(), 2u);
  // The filter's numbers start at 1, unlike the mesh's triangle indices, and it sees the corners
  // before the swap.
  EXPECT_EQ(filter.seen[0].first, 1u);
  EXPECT_EQ(filter.seen[1].first, 2u);
  EXPECT_EQ(filter.seen[0].second, (std::array<V3, 3>{p1, p2, p3}));
}

TEST_F(ObjFiles, FaceTokenFormsRelativeIndicesForwardRecordsAndTransform) {
  struct Case {
    const char* text;
    std::array<V3, 3> first;
  } cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1/1 2/2/2 3/3/3\n", {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)}},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -1\n", {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)}},
      // A face may name a record further down.
      {"v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n", {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)}},
  };
  for (const Case& c : cases) {
    // All three spellings give the same triangle; -1 in the second names the last vertex read so
    // far.
    Mesh m;
    ASSERT_TRUE(m.loadFromFile(write("case.obj", c.text), 1.0, nullptr, 0.0, false, nullptr)) << c.text;
    ASSERT_EQ(m.getTriangleCount(), 1) << c.text;
    EXPECT_EQ(corners(m, 0), c.first) << c.text;
  }
  // Scale, then the row-vector transform.
  const double t[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {10, 20, 30, 1}};
  Mesh m;
  ASSERT_TRUE(m.loadFromFile(write("t.obj", "v 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n"), 2.0, t, 0.0, false, nullptr));
  // (1, 0, 0) is scaled to (2, 0, 0), turned by row 0 into (0, 2, 0) and moved by row 3 to (10,
  // 22, 30). Scaling last would double the move as well and give (20, 42, 60).
  EXPECT_EQ(corners(m, 0)[0], V3(10, 22, 30));
  EXPECT_EQ(corners(m, 0)[1], V3(8, 20, 30));
  // A repeated corner is dropped as degenerate.
  Mesh d;
  ASSERT_TRUE(d.loadFromFile(write("d.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 1 2\nf 1 2 3\n"), 1.0, nullptr, 0.0,
                             false, nullptr));
  // Dropping the face 1 1 2 does not fail the load, because another triangle remains.
  EXPECT_EQ(d.getTriangleCount(), 1);
}

TEST_F(ObjFiles, AnyWhitespaceSeparatesRecordsAndCorners) {
  // Tabs alone, then a mix with leading blanks and \r\n, then vertical tab and form feed inside a
  // face.
  const char* texts[] = {
      "v\t0\t0\t0\nv\t1\t0\t0\nv\t0\t1\t0\nf\t1\t2\t3\n",
      "  v 0 0 0\n\tv  1\t\t0 0\r\nv \t0 1 0\nvt\t0 0\n\tf 1/1\t2/2/2 \t3//3 \n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf\v1 2\f3\n",
  };
  for (const char* text : texts) {
    Mesh m;
    ASSERT_TRUE(m.loadFromFile(write("ws.obj", text), 1.0, nullptr, 0.0, false, nullptr)) << text;
    ASSERT_EQ(m.getTriangleCount(), 1) << text;
    // Three vertices also mean that the vt record was not taken for a v.
    EXPECT_EQ(m.getVerticesCount(), 3) << text;
    EXPECT_EQ(corners(m, 0)[2], V3(0, 1, 0)) << text;
  }
}

TEST_F(ObjFiles, BadFilesLeaveTheLoadedCubeIntact) {
  std::string cube;
  for (int i = 0; i < 8; ++i)
    cube += "v " + std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " + std::to_string((i >> 2) & 1) + "\n";
  cube += "f 1 3 2\nf 2 3 4\nf 5 6 7\nf 6 8 7\nf 1 2 5\nf 2 6 5\nf 3 7 4\nf 4 7 8\nf 1 5 3\nf 3 5 7\nf 2 4 6\nf 4 8 6\n";
  const std::string cubeFile = write("cube.obj", cube);
  // A line of 0 means the message concerns the whole file and names no line. Message may be only a
  // part of the logged text.
  struct Case {
    const char* name;
    const char* text;  // null: not written
    const char* message;
    int line;
  } cases[] = {
      {"two.obj", "v 0 0 0\nv 1 0\n", "Vertex incomplete: v 1 0\n", 2},
      {"nan.obj", "v 1 nan 2\n", "Vertex incomplete: v 1 nan 2\n", 1},
      {"comma.obj", "v 0 0 0\nv 1,5 0,25 0\n", "Vertex incomplete: v 1,5 0,25 0\n", 2},
      {"vtail.obj", "v 0 0 0\nv 1 0 0x\n", "Vertex incomplete: v 1 0 0x\n", 2},
      {"face.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1\n", "Face incomplete: f 1\n", 4},
      {"range.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", "Face index out of range: f 1 2 9\n", 4},
      {"zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "Face index out of range: f 0 1 2\n", 4},
      {"huge.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999999\n", "Face index out of range", 4},
      {"pair.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\nf 1 2 3\n", "Face incomplete: f 1 2\n", 4},
      {"word.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 two 3\n", "Face incomplete: f 1 two 3\n", 4},
      {"tail.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3x\n", "Face incomplete: f 1 2 3x\n", 4},
      {"texture.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2/a 3\n", "Face incomplete: f 1 2/a 3\n", 4},
      {"letters.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf a b c\n", "Face incomplete: f a b c\n", 4},
      {"empty.obj", "", "No triangle in file '", 0},
      {"tabs.obj", "# only\tcomments\nvt\t0\t0\n", "No triangle in file '", 0},
      {"degenerate.obj", "v 0 0 0\nv 1 0 0\nf 1 1 2\n", "No triangle in file '", 0},
      {"x.Obj", "v 0 0 0\n", "unknown file format", 0},
      {"noextension", "v 0 0 0\n", "unknown file format", 0},
      {"missing.obj", nullptr, "Can not open file", 0},
  };
  for (const Case& c : cases) {
    // Each case starts from a freshly loaded cube, so damage done by one bad file cannot hide in
    // the next.
    Mesh m;
    ASSERT_TRUE(m.loadFromFile(cubeFile, 1.0, nullptr, 0.0, false, nullptr));
    const std::string file = c.text ? write(c.name, c.text) : path(c.name);
    // Lines from loading the cube or writing the file must not count among the warnings below.
    log.clear();
    EXPECT_FALSE(m.loadFromFile(file, 1.0, nullptr, 0.0, false, nullptr)) << c.name;
    EXPECT_TRUE(logged(c.message)) << c.name;
    if (c.line > 0) {
      EXPECT_TRUE(logged("File " + file + ", line " + std::to_string(c.line) + ".\n")) << c.name;
      // Reading stops at the first bad record, with one warning, even where a good face follows,
      // as in pair.obj.
      EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 1u) << c.name;
    }
    EXPECT_EQ(m.getTriangleCount(), 12) << c.name;
    EXPECT_EQ(m.getVerticesCount(), 8) << c.name;
    EXPECT_EQ(m.getCreationMode(), Mesh::kCreationModeFromFile) << c.name;
    // Built only now, after the failed load, so the volume 1 shows that the kept corners and
    // indices still form a closed cube, not merely that the counts agree.
    m.buildHalfEdges();
    double volume = 0;
    V3 com;
    double inertia[3][3];
    m.computeMassProperties(&com, inertia, &volume);
    EXPECT_NEAR(volume, 1.0, 1e-12) << c.name;
  }
}

TEST_F(ObjFiles, SaveThenLoadKeepsTrianglesAndSkipsUnusedVertices) {
  // Faces use their vertices out of order, and vertex 5 is used by none.
  const std::string text =
      "v 0.1 0.2 0.3\nv 1.5 0 0\nv 0 2.25 0\nv 1 1 7\nv 9 9 9\nf 4 2 3\nf 3 2 1\nf 1 2 4\n";
  Mesh m;
  ASSERT_TRUE(m.loadFromFile(write("in.obj", text), 1.0, nullptr, 0.0, false, nullptr));
  const std::string out = path("out.obj");
  ASSERT_TRUE(m.saveToFile(out, 0.0));
  std::ifstream saved(out);
  std::string line;
  int vertexLines = 0;
  while (std::getline(saved, line)) vertexLines += line.rfind("v ", 0) == 0;
  // Five vertices were read; the one at (9, 9, 9) belongs to no face and is not written.
  EXPECT_EQ(vertexLines, 4);
  Mesh back;
  ASSERT_TRUE(back.loadFromFile(out, 1.0, nullptr, 0.0, false, nullptr));
  ASSERT_EQ(back.getTriangleCount(), m.getTriangleCount());
  for (int t = 0; t < m.getTriangleCount(); ++t)
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) {
        // Compared corner by corner, so the order of triangles and of corners within them must
        // survive renumbering.
        const double a = corners(m, t)[size_t(k)][i], b = corners(back, t)[size_t(k)][i];
        // Relative to the coordinate, but never tighter than 1e-5; the next test asks for exact
        // values.
        EXPECT_NEAR(a, b, 1e-5 * std::max(1.0, std::fabs(a)));
      }

  // The directory does not exist, and saving does not create it: the call returns false and warns.
  const std::string missing = dir_ + "/no/such/dir/out.obj";
  EXPECT_FALSE(m.saveToFile(missing, 0.0));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "KyTriangleMeshData::saveToFile: Can not open file '" + missing + "'.\n"));
}

// What is saved reads back as the stored doubles: digits a float would lose, points too close
// for six digits, and coordinates past the float range that the reader accepts.
TEST_F(ObjFiles, SavedCoordinatesReadBackExactly) {
  // At six digits 1000000 and 1000000.25 would be written alike and the triangle would collapse.
  // 1e39 is beyond the largest float, about 3.4e38.
  const std::string texts[] = {
      "v 1234.5678 0.1 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
      "v 1000000 0 0\nv 1000000.25 0 0\nv 1000000 0.25 0\nf 1 2 3\n",
      "v 1e39 0 0\nv 0 1e39 0\nv 0 0 -1e39\nf 1 2 3\n",
      "v 0.1 0.2 0.3\nv 1e-300 3 0\nv 0 1 0.7\nf 1 2 3\n",
  };
  int n = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Mesh m;
    ASSERT_TRUE(m.loadFromFile(write("exact" + std::to_string(n) + ".obj", text), 1.0, nullptr, 0.0, false, nullptr));
    const std::string out = path("saved" + std::to_string(n) + ".obj");
    // The last use in the pass raises n, so the three file names of one text carry the same
    // number.
    const std::string again = path("again" + std::to_string(n++) + ".obj");
    ASSERT_TRUE(m.saveToFile(out, 0.0));
    Mesh back;
    ASSERT_TRUE(back.loadFromFile(out, 1.0, nullptr, 0.0, false, nullptr));
    ASSERT_EQ(back.getTriangleCount(), m.getTriangleCount());
    for (int t = 0; t < m.getTriangleCount(); ++t)
      for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(corners(m, t)[size_t(k)][i], corners(back, t)[size_t(k)][i]);
    // Saved again, the file is the same.
    ASSERT_TRUE(back.saveToFile(again, 0.0));
    std::ifstream a(out), b(again);
    // The extra parentheses keep this from being read as a function declaration. Whole files are
    // compared as bytes.
    const std::string first((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string second((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    // A save of the reloaded mesh must repeat the vertex order and each digit, so saving again and
    // again never drifts.
    EXPECT_EQ(first, second);
  }
}

}  // namespace
