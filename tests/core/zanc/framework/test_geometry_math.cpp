// Jacobi eigenvectors, closest points, tetrahedron mass properties, transform helpers and the
// minimum-surface box fit.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ZanMatrix.h"
#include "../support/zanc_test_util.h"

namespace {

using V3 = KyMath::Vector3T<double>;

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Writes o while still reading a and b, so o must not be the same array as either input.
void cross(const double* a, const double* b, double* o) {
  o[0] = a[1] * b[2] - a[2] * b[1];
  o[1] = a[2] * b[0] - a[0] * b[2];
  o[2] = a[0] * b[1] - a[1] * b[0];
}

TEST(ZancJacobi, DiagonalMatrixOneSweepUnchanged) {
  // The routine works in place: a ends with the eigenvalues on its diagonal and v with the
  // eigenvectors as columns. That is why a0 keeps a copy to compare with, and why v starts as the
  // identity.
  double a[9] = {4, 0, 0, 0, -1, 0, 0, 0, 2};
  double v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double a0[9] = {4, 0, 0, 0, -1, 0, 0, 0, 2};
  EXPECT_EQ(ZancJacobiEigen3x3(a, v, 10), 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a[i], a0[i]);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v[i], i % 4 == 0 ? 1.0 : 0.0);
}

TEST(ZancJacobi, TwoByTwoBlockInOneSweep) {
  // The upper block {2, 1; 1, 2} has the eigenvalues 2 - 1 = 1 and 2 + 1 = 3, and the 3 in the
  // corner is already separate. One rotation by 45 degrees therefore finishes the job.
  double a[9] = {2, 1, 0, 1, 2, 0, 0, 0, 3};
  double v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(ZancJacobiEigen3x3(a, v, 10), 1);
  EXPECT_NEAR(a[0], 1.0, 1e-12);
  EXPECT_NEAR(a[4], 3.0, 1e-12);
  EXPECT_NEAR(a[8], 3.0, 1e-12);
  const double h = std::sqrt(0.5);
  // Columns of V (row-major): (h, -h, 0) and (h, h, 0).
  EXPECT_NEAR(v[0], h, 1e-12);
  EXPECT_NEAR(v[3], -h, 1e-12);
  EXPECT_NEAR(v[6], 0.0, 1e-12);
  EXPECT_NEAR(v[1], h, 1e-12);
  EXPECT_NEAR(v[4], h, 1e-12);
  EXPECT_NEAR(v[7], 0.0, 1e-12);
}

TEST(ZancJacobi, RandomSymmetricMatricesDecompose) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (int trial = 0; trial < 50; ++trial) {
    double m[9];
    // Draws the lower triangle and mirrors it, so that the matrix is exactly symmetric.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) m[3 * i + j] = m[3 * j + i] = u(rng);
    double a[9], v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The solver overwrites a, so m stays as the original for the check below.
    std::memcpy(a, m, sizeof(a));
    const int sweeps = ZancJacobiEigen3x3(a, v, 50);
    EXPECT_GE(sweeps, 1);
    // M v_k = lambda_k v_k within the 0.001 stop on the off-diagonal norm.
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 3; ++i) {
        // Row i of M times column k of V. The matching eigenvalue sits at a[4 * k], the k-th
        // diagonal entry: 0, 4 or 8.
        const double mv = m[3 * i] * v[k] + m[3 * i + 1] * v[3 + k] + m[3 * i + 2] * v[6 + k];
        EXPECT_NEAR(mv, a[4 * k] * v[3 * i + k], 2e-3) << trial;
      }
    }
  }
  // A limit of 1 always stops after one sweep.
  double a[9] = {1, 0.9, 0.8, 0.9, 2, 0.7, 0.8, 0.7, 3}, v[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(ZancJacobiEigen3x3(a, v, 1), 1);
}

// One row of the table. With a count of 1, onP and onQ are the closest point on each segment. With
// a count of 2 they are instead the two ends of the overlap: P from 0 to 2 and Q from 1 to 3 on
// the x axis give (1, 0, 0) and (2, 0, 0).
struct SegmentCase {
  const char* name;
  double p0[3], p1[3], q0[3], q1[3];
  int parallel, count;
  double onP[3], onQ[3], distance;
};

TEST(ZancSegments, ClosestPointsTable) {
  // The direction of a unit segment turned 10 degrees from x. The last row expects such a pair to
  // count as parallel, so the parallel test has to be tolerant at least that far.
  const double c = std::cos(10.0 * M_PI / 180.0), s = std::sin(10.0 * M_PI / 180.0);
  const SegmentCase cases[] = {
      {"crossing at midpoints, lengths 1 and 0.1", {0, 0, 0}, {1, 0, 0}, {0.5, -0.05, 0}, {0.5, 0.05, 0}, 0, 1,
       {0.5, 0, 0}, {0.5, 0, 0}, 0.0},
      {"short segments crossing 1 apart", {0, 0, 0}, {0.01, 0, 0}, {0.005, -0.005, 1}, {0.005, 0.005, 1}, 0, 1,
       {0.005, 0, 0}, {0.005, 0, 1}, 1.0},
      {"collinear overlap", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}, 1, 2, {1, 0, 0}, {2, 0, 0}, 0.0},
      {"collinear overlap, Q reversed", {0, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1, 0, 0}, 1, 2, {1, 0, 0}, {2, 0, 0}, 0.0},
      {"short parallel overlap", {0, 0, 0}, {0.001, 0, 0}, {0.0005, 0, 0}, {0.002, 0, 0}, 1, 2, {0.0005, 0, 0},
       {0.001, 0, 0}, 0.0},
      {"parallel, Q inside P, 1 above", {0, 0, 0}, {4, 0, 0}, {1, 1, 0}, {2, 1, 0}, 1, 2, {1, 1, 0}, {2, 1, 0}, 1.0},
      {"segments meeting end to end", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}, 1, 1, {1, 0, 0}, {1, 0, 0}, 0.0},
      {"zero-length Q above P", {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 1, 0}, 1, 1, {1, 0, 0}, {1, 1, 0}, 1.0},
      {"zero-length P beyond Q's end", {5, 0, 0}, {5, 0, 0}, {0, 0, 0}, {2, 0, 0}, 1, 1, {5, 0, 0}, {2, 0, 0}, 3.0},
      {"s outside: P's end nearer", {2, 0, 0}, {3, 0, 0}, {0, -1, 0}, {0, 1, 0}, 0, 1, {2, 0, 0}, {0, 0, 0}, 2.0},
      {"t outside: Q's end projected", {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 3, 0}, 0, 1, {1, 0, 0}, {1, 1, 0}, 1.0},
      {"unit segments 10 degrees apart", {0, 0, 0}, {1, 0, 0}, {0, 0.5, 0}, {c, 0.5 + s, 0}, 1, 2, {0, 0.5, 0},
       {c, 0.5 + s, 0}, 0.5},
  };
  for (const SegmentCase& k : cases) {
    SCOPED_TRACE(k.name);
    double onP[3], onQ[3];
    // Starts from values that no row expects, so an output left unwritten shows up as a failure.
    int32_t parallel = -1, count = -1;
    const double d = ZancSegmentSegmentClosestPoints(k.p0, k.p1, k.q0, k.q1, onP, onQ, &parallel, &count);
    EXPECT_TRUE(std::isfinite(d));
    EXPECT_EQ(parallel, k.parallel);
    EXPECT_EQ(count, k.count);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(onP[i], k.onP[i], 1e-12);
      EXPECT_NEAR(onQ[i], k.onQ[i], 1e-12);
    }
    if (k.distance >= 0.0) {
      EXPECT_NEAR(d, k.distance, 1e-12);
    }
  }
}

TEST(ZancSegments, LineParametersAndDisjointCollinear) {
  const double p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, q0[3] = {0.5, -0.05, 0}, q1[3] = {0.5, 0.05, 0};
  double s, t;
  int32_t parallel;
  // P runs along x and Q crosses it at x = 0.5, halfway along both, so s and t are both 0.5. The
  // parameters are fractions of each segment, not lengths: Q is only 0.1 long.
  EXPECT_NEAR(ZancLineLineClosestParameters(p0, p1, q0, q1, &s, &t, &parallel), 0.0, 1e-15);
  EXPECT_EQ(parallel, 0);
  EXPECT_DOUBLE_EQ(s, 0.5);
  EXPECT_DOUBLE_EQ(t, 0.5);
  // A zero direction counts as parallel and t stays finite.
  EXPECT_TRUE(std::isfinite(ZancLineLineClosestParameters(p0, p1, q0, q0, &s, &t, &parallel)));
  EXPECT_EQ(parallel, 1);
  EXPECT_EQ(t, 0.0);

  // On one line but with a gap from 1 to 2, so there is no overlap and the count is 0. The points
  // are not checked then; a caller has to look at the count before using them. Swapping the
  // segments must not change this.
  const double a0[3] = {0, 0, 0}, a1[3] = {1, 0, 0}, b0[3] = {2, 0, 0}, b1[3] = {3, 0, 0};
  double onP[3], onQ[3];
  int32_t count;
  ZancSegmentSegmentClosestPoints(a0, a1, b0, b1, onP, onQ, &parallel, &count);
  EXPECT_EQ(parallel, 1);
  EXPECT_EQ(count, 0);
  ZancSegmentSegmentClosestPoints(b0, b1, a0, a1, onP, onQ, &parallel, &count);
  EXPECT_EQ(count, 0);
}

TEST(ZancSegments, PointSegment) {
  const double a[3] = {0, 0, 0}, b[3] = {2, 0, 0};
  double out[3];
  // The first three numbers are the point, the fourth its distance from the segment. The second
  // and third points lie beyond the ends, so the answer is clamped: (3, 0, 0) gives the end (2, 0,
  // 0) at distance 1.
  const double cases[][4] = {{1, 1, 0, 1}, {-1, 0, 0, 1}, {3, 0, 0, 1}};
  const double expected[][3] = {{1, 0, 0}, {0, 0, 0}, {2, 0, 0}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(ZancPointSegmentClosestPoint(cases[k], a, b, out), cases[k][3]);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[i], expected[k][i]);
  }
  // A segment of no length has no direction to project on. The answer is its single point, at the
  // distance sqrt(1 + 4 + 9) from x.
  const double x[3] = {0, 3, 4}, c[3] = {1, 1, 1};
  EXPECT_DOUBLE_EQ(ZancPointSegmentClosestPoint(x, c, c, out), std::sqrt(1 + 4 + 9));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], c[i]);
}

TEST(ZancMatrix, MultiplyAndTransformHelpers) {
  // Row-major, out = a * b: the first entry is 1*0 + 2*(-1) + 3*0 = -2. The entries are small
  // whole numbers, so exact comparison is fine.
  const double a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10}, b[9] = {0, 1, 0, -1, 0, 0, 0, 0, 2};
  double out[9];
  ZancMatrix3Multiply(out, a, b);
  const double expected[9] = {-2, 1, 6, -5, 4, 12, -8, 7, 20};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], expected[i]);

  // A quarter turn about z followed by a shift of (1, 2, 3): the point (1, 0, 0) turns to (0, 1,
  // 0) and moves to (1, 3, 3).
  const ZancTest::Transform m = ZancTest::Transform::rotation(0, 0, 1, M_PI / 2, 1, 2, 3);
  const double p[3] = {1, 0, 0};
  double q[3];
  ZanMatrix4TMTransformPoint(m, p, q);
  EXPECT_NEAR(q[0], 1.0, 1e-15);
  EXPECT_NEAR(q[1], 3.0, 1e-15);
  EXPECT_NEAR(q[2], 3.0, 1e-15);
  double copy[16];
  ZanMatrix4TMCopy(copy, m);
  EXPECT_EQ(std::memcmp(copy, m.m, sizeof(copy)), 0);
  // Frame a expressed in frame b, then carried back by b, is a again.
  const ZancTest::Transform a4 = ZancTest::Transform::rotation(0.6, 0, 0.8, 0.7, -1, 4, 2);
  double rel[16] = {0};
  // rel takes a point through a4 and then through the inverse of m. Applying m afterwards cancels
  // the inverse, so both routes must end at the same place; swapped arguments or a reversed
  // product would show up here.
  ZanMatrix4TMMultiplyByInverse(rel, a4, m);
  double viaRel[3], direct[3], local[3];
  ZanMatrix4TMTransformPoint(rel, p, local);
  ZanMatrix4TMTransformPoint(m, local, viaRel);
  ZanMatrix4TMTransformPoint(a4, p, direct);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(viaRel[i], direct[i], 1e-14);
}

TEST(ZancLsVec3, NormalizeKeepsZero) {
  lsVec3 v{3, 0, 4};
  EXPECT_DOUBLE_EQ(v.normalize(), 5.0);
  EXPECT_DOUBLE_EQ(v.x, 0.6);
  EXPECT_DOUBLE_EQ(v.z, 0.8);
  // Dividing by a length of zero would fill the vector with NaNs; it has to stay zero and report
  // 0.
  lsVec3 z{0, 0, 0};
  EXPECT_EQ(z.normalize(), 0.0);
  EXPECT_EQ(z.x, 0.0);
  EXPECT_EQ(z.y, 0.0);
  EXPECT_EQ(z.z, 0.0);
}

TEST(ZancMass, UnitTetrahedron) {
  const double u[3] = {1, 0, 0}, v[3] = {0, 1, 0}, w[3] = {0, 0, 1};
  ZancMassRecord r;
  EXPECT_EQ(ZancTetrahedronMassProperties(&r, u, v, w), &r);
  // The fourth corner is the origin: the volume is u . (v x w) / 6, and the centre is the mean of
  // the four corners, 1/4 on each axis.
  EXPECT_NEAR(r.volume, 1.0 / 6.0, 1e-15);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.centre[i], 0.25, 1e-15);
  // The inertia is per unit volume and about the origin, not the centre. The mean of x*x over this
  // shape is 0.1, so a diagonal entry is 0.1 + 0.1 = 0.2, and the mean of x*y is 0.05, entered
  // with a minus sign.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.inertia[3 * i + j], i == j ? 0.2 : -0.05, 1e-15);
  // Swapping two corners reverses the winding, which turns the sign of the volume. The sums over
  // closed meshes rely on that sign.
  ZancTetrahedronMassProperties(&r, u, w, v);
  EXPECT_NEAR(r.volume, -1.0 / 6.0, 1e-15);
}

// The 12 outward triangles of a cube, each closed by the origin into a signed tetrahedron.
std::vector<ZancMassRecord> cubeTetrahedra(double h, const double c[3]) {
  // Corner numbers in order around each face, seen from outside. The order matters: a face wound
  // the other way would subtract its volume instead of adding it.
  static const int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  double corner[8][3];
  // Bit i of k chooses the side along axis i: corner 5 is binary 101, so it lies at +h in x and z
  // and at -h in y.
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 3; ++i) corner[k][i] = c[i] + ((k >> i) & 1 ? h : -h);
  std::vector<ZancMassRecord> records;
  for (const auto& f : kFaces) {
    ZancMassRecord r;
    // Each face is split along the diagonal from its first to its third corner, giving two
    // triangles with the same winding.
    ZancTetrahedronMassProperties(&r, corner[f[0]], corner[f[1]], corner[f[2]]);
    records.push_back(r);
    ZancTetrahedronMassProperties(&r, corner[f[0]], corner[f[2]], corner[f[3]]);
    records.push_back(r);
  }
  return records;
}

TEST(ZancMass, CombinedCubesLargeAndSmall) {
  struct Case {
    double h;
    // The second cube does not contain the origin, so some of its tetrahedra have negative volume
    // and cancel the space between the origin and the cube.
    double c[3];
  } const cases[] = {{1.0, {0, 0, 0}}, {0.005, {0.1, 0.2, 0.3}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.h);
    const std::vector<ZancMassRecord> records = cubeTetrahedra(k.h, k.c);
    ZancMassRecord out;
    ZancCombineMassProperties(records.data(), static_cast<int32_t>(records.size()), &out);
    const double volume = 8 * k.h * k.h * k.h;
    // The tolerance is relative because the small cube's volume is only 8 * 0.005^3 = 1e-6. An
    // absolute tolerance of that size would accept even zero.
    EXPECT_NEAR(out.volume, volume, 1e-6 * volume);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.centre[i], k.c[i], 1e-6 * std::fabs(k.c[i]) + 1e-15);
    // Per unit volume and about the cube's own centre: ((2h)^2 + (2h)^2) / 12 = 2/3 h^2. The zeros
    // off the diagonal also hold for the shifted cube, so the combination has to move the inertia
    // from the origin to the centre.
    const double inertia = 2.0 / 3.0 * k.h * k.h;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(out.inertia[3 * i + j], i == j ? inertia : 0.0, 1e-6 * inertia);
  }
}

TEST(ZancMass, NonPositiveVolumeKeepsSums) {
  const double u[3] = {1, 0, 0}, v[3] = {0, 1, 0}, w[3] = {0, 0, 1};
  ZancMassRecord r[1], out;
  // The reversed winding gives a volume of -1/6. Combining then skips the division by the total,
  // so the outputs stay volume-weighted sums: the centre is -1/6 * 0.25 on each axis, and the
  // inertia is that of the record times -1/6.
  ZancTetrahedronMassProperties(&r[0], u, w, v);
  ZancCombineMassProperties(r, 1, &out);
  EXPECT_NEAR(out.volume, -1.0 / 6.0, 1e-15);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.centre[i], -0.25 / 6.0, 1e-15);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.inertia[i], -r[0].inertia[i] / 6.0, 1e-15);
}

// A triangle mesh record over caller-owned vertices, the way the mesh data fills it.
struct TestMesh {
  // The corners point into this vector, and the mesh record points into the vectors below. None of
  // them may grow once the constructor is done, and a copy of the struct would still point at the
  // storage of its source.
  std::vector<V3> vertices;
  std::vector<Ky::KyTriangleMeshData::HalfEdge> corners;
  std::vector<double> normals;
  std::vector<uint32_t> order;
  ZancTriangleMesh mesh{};

  TestMesh(std::vector<V3> v, const std::vector<int>& triangles) : vertices(std::move(v)) {
    for (size_t t = 0; t * 3 < triangles.size(); ++t) {
      double n[3], e1[3], e2[3];
      const V3 *a = &vertices[triangles[3 * t]], *b = &vertices[triangles[3 * t + 1]],
               *c = &vertices[triangles[3 * t + 2]];
      for (int i = 0; i < 3; ++i) {
        e1[i] = (*b)[i] - (*a)[i];
        e2[i] = (*c)[i] - (*a)[i];
      }
      // The normal follows the winding a, b, c by the right-hand rule. A triangle without area
      // would have l = 0 and a normal of NaNs, so the callers pass none.
      cross(e1, e2, n);
      const double l = std::sqrt(dot(n, n));
      for (double x : n) normals.push_back(x / l);
      for (int k = 0; k < 3; ++k)
        corners.push_back({&vertices[triangles[3 * t + k]], -1, -2.0f, -2.0f});
      order.push_back(static_cast<uint32_t>(t));
    }
    // Set only after the loop, because push_back may move the arrays while they grow.
    mesh.triangleCount = static_cast<int32_t>(order.size());
    mesh.corners = corners.data();
    mesh.normals = normals.data();
  }

  // The box along the given axes that encloses every vertex.
  ZancObbBox fit(const double axes[3][3]) const {
    // Zeroed at the start, as the centre is summed up axis by axis below.
    ZancObbBox b{};
    for (int k = 0; k < 3; ++k) {
      double lo = 1e300, hi = -1e300;
      for (const V3& p : vertices) {
        const double x = dot(&p.x, axes[k]);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      // Along each axis the vertices span lo to hi: half the span is the extent, and the midpoint
      // times the axis is that axis's share of the centre. This holds only for orthonormal axes.
      b.halfExtents[k] = (hi - lo) / 2;
      for (int i = 0; i < 3; ++i) {
        b.axes[k][i] = axes[k][i];
        b.centre[i] += (lo + hi) / 2 * axes[k][i];
      }
    }
    return b;
  }
};

// An eighth of the true surface, since the full one is 8 * (h0*h1 + h1*h2 + h0*h2). The factor
// drops out when two boxes are compared.
double surface(const ZancObbBox& b) {
  const double* h = b.halfExtents;
  return h[0] * h[1] + h[1] * h[2] + h[0] * h[2];
}

// Rotation about an axis through the origin, to be applied as r times a column vector. The axis
// must be of unit length, or the result is not a pure rotation.
void rotationMatrix(const double axis[3], double angle, double r[3][3]) {
  const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  const double m[3][3] = {{c + x * x * k, x * y * k - z * s, x * z * k + y * s},
                          {y * x * k + z * s, c + y * y * k, y * z * k - x * s},
                          {z * x * k - y * s, z * y * k + x * s, c + z * z * k}};
  std::memcpy(r, m, sizeof(m));
}

void expectOrthonormalRightHanded(const ZancObbBox& b) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(dot(b.axes[i], b.axes[j]), i == j ? 1.0 : 0.0, 1e-12);
  double z[3];
  // Testing the third axis against the cross product of the first two rules out a mirrored frame,
  // which the dot products alone would accept.
  cross(b.axes[0], b.axes[1], z);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(z[i], b.axes[2][i], 1e-12);
  // The fit also sorts the axes, longest extent first.
  EXPECT_GE(b.halfExtents[0], b.halfExtents[1]);
  EXPECT_GE(b.halfExtents[1], b.halfExtents[2]);
}

TEST(ZancObbFit, FlatSetIsKept) {
  TestMesh m({V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0), V3(1, 1, 0)}, {0, 1, 2, 1, 3, 2});
  const double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // The set lies in the plane z = 0, so the box has no thickness. The fit has to leave it alone to
  // the last bit, which is why a copy is compared bytewise.
  ZancObbBox box = m.fit(axes), before = box;
  ZancObbNodeFitMinSurface(&m.mesh, m.order.data(), m.mesh.triangleCount, &box);
  EXPECT_EQ(std::memcmp(&box, &before, sizeof(box)), 0);
}

TEST(ZancObbFit, TurnedBoxFoundFromTwentyDegreesOff) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    double axis[3] = {u(rng), u(rng), u(rng)};
    const double l = std::sqrt(dot(axis, axis));
    for (double& x : axis) x /= l;
    double r[3][3];
    rotationMatrix(axis, 3.0 * u(rng), r);
    // Three different extents, already in descending order, so the sorted result can be matched
    // axis by axis with the box that was built.
    const double h[3] = {3, 2, 1}, t[3] = {u(rng), u(rng), u(rng)};
    std::vector<V3> v;
    for (int k = 0; k < 8; ++k) {
      double p[3], q[3];
      for (int i = 0; i < 3; ++i) p[i] = (k >> i) & 1 ? h[i] : -h[i];
      for (int i = 0; i < 3; ++i) q[i] = r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2] + t[i];
      v.emplace_back(q[0], q[1], q[2]);
    }
    // Outward faces of the corners k = x + 2y + 4z.
    TestMesh m(v, {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                   2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5});
    // The start: the box's axes turned 20 degrees about a random axis.
    double boxAxes[3][3], turn[3][3], startAxes[3][3];
    // The box's axes are the columns of r, while a ZancObbBox keeps its axes as rows, hence the
    // swapped indices.
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) boxAxes[k][i] = r[i][k];
    double off[3] = {u(rng), u(rng), u(rng)};
    const double lo = std::sqrt(dot(off, off));
    for (double& x : off) x /= lo;
    rotationMatrix(off, 20.0 * M_PI / 180.0, turn);
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i) startAxes[k][i] = dot(turn[i], boxAxes[k]);
    // The start encloses all the corners but is loose, as its axes are 20 degrees off.
    ZancObbBox box = m.fit(startAxes);
    ZancObbNodeFitMinSurface(&m.mesh, m.order.data(), m.mesh.triangleCount, &box);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(box.halfExtents[k], h[k], 1e-9);
      // An axis and its opposite describe the same box, so only the absolute value of the dot
      // product matters.
      EXPECT_NEAR(std::fabs(dot(box.axes[k], boxAxes[k])), 1.0, 1e-12);
      EXPECT_NEAR(box.centre[k], t[k], 1e-9);
    }
    expectOrthonormalRightHanded(box);
  }
}

TEST(ZancObbFit, RandomCloudImprovesReproducibly) {
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<V3> v;
  std::vector<int> triangles;
  // The spread is 2.0 in x against 0.7 and 0.4, which gives the cloud a clear long axis for the
  // fit to find.
  for (int i = 0; i < 90; ++i) v.emplace_back(2.0 * g(rng), 0.7 * g(rng), 0.4 * g(rng));
  // Each triangle takes three vertices of its own; 30 triangles use up all 90.
  for (int t = 0; t < 30; ++t)
    for (int k = 0; k < 3; ++k) triangles.push_back(3 * t + k);
  TestMesh m(v, triangles);
  // Start skewed against the cloud's long axis.
  double r[3][3];
  // Of unit length and perpendicular to x, so the start's first axis is a full 0.6 radians away
  // from the long axis of the cloud.
  const double axis[3] = {0.0, 0.6, 0.8};
  rotationMatrix(axis, 0.6, r);
  double startAxes[3][3];
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) startAxes[k][i] = r[i][k];
  const ZancObbBox start = m.fit(startAxes);

  ZancObbBox a = start, b = start;
  // The first number after seeding with 7 must be the same with and without a fit in between. If
  // the fit drew from std::rand, or seeded it differently, the two would normally differ.
  std::srand(7);
  ZancObbNodeFitMinSurface(&m.mesh, m.order.data(), m.mesh.triangleCount, &a);
  const int afterFit = std::rand();
  std::srand(7);
  EXPECT_EQ(afterFit, std::rand()) << "the host's generator is untouched";
  ZancObbNodeFitMinSurface(&m.mesh, m.order.data(), m.mesh.triangleCount, &b);
  // Two runs from the same start must agree to the last bit, so any random choice in the fit has
  // to repeat itself on every call.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);

  EXPECT_LE(surface(a), surface(start));
  EXPECT_LT(surface(a), 0.95 * surface(start));
  expectOrthonormalRightHanded(a);
  for (const V3& p : v) {
    for (int k = 0; k < 3; ++k) {
      // A smaller box is only an improvement if it still encloses the cloud: each vertex, measured
      // from the centre along each axis, has to stay within the half extent.
      double d[3] = {p.x - a.centre[0], p.y - a.centre[1], p.z - a.centre[2]};
      EXPECT_LE(std::fabs(dot(d, a.axes[k])), a.halfExtents[k] + 1e-9);
    }
  }
}

}  // namespace
