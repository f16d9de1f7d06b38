// Volume and centre of the convex hull of a few points, against qhull.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <libqhull_r/libqhull_r.h>

#include "ZancPointSetHullVolume.h"
#include "../support/zanc_test_util.h"

namespace {

// qhull's hull of the points, as triangles closed by the origin into signed tetrahedra.
double qhullVolume(const std::vector<double>& points, double centre[3]) {
  qhT qhStorage;
  // The FORALLfacets macro below expands to code that uses variables named qh and facet, so both
  // names must stay.
  qhT* qh = &qhStorage;
  QHULL_LIB_CHECK
  qh_zero(qh, stderr);
  // qhull takes a non-const pointer and keeps pointers into this array: the vertices read below
  // point into it, so it must outlive the facet loop. False tells qhull that the array is not its
  // to free.
  std::vector<double> copy = points;
  // Qt makes qhull split facets with more than three corners into triangles, which the loop below
  // relies on.
  char command[] = "qhull Qt";
  const int code = qh_new_qhull(qh, 3, static_cast<int>(points.size() / 3), copy.data(), False, command, nullptr,
                                stderr);
  double volume = 0.0;
  centre[0] = centre[1] = centre[2] = 0.0;
  // If qhull fails, volume and centre stay zero; the code is checked only after qhull's memory has
  // been released.
  if (code == 0) {
    facetT* facet;
    FORALLfacets {
      const double* p[3];
      int k = 0;
      vertexT *vertex, **vertexp;
      FOREACHvertex_(facet->vertices) {
        // The guard keeps a facet with more than three vertices from writing past p; the count
        // check then reports it.
        if (k < 3) p[k] = vertex->point;
        ++k;
      }
      EXPECT_EQ(k, 3);
      double e1[3], e2[3], n[3];
      for (int i = 0; i < 3; ++i) {
        // A facet's vertex list has no dependable winding, so the edges' cross product is compared
        // with qhull's outward normal to choose the sign of the tetrahedron's volume.
        e1[i] = p[1][i] - p[0][i];
        e2[i] = p[2][i] - p[0][i];
      }
      n[0] = e1[1] * e2[2] - e1[2] * e2[1];
      n[1] = e1[2] * e2[0] - e1[0] * e2[2];
      n[2] = e1[0] * e2[1] - e1[1] * e2[0];
      const double sign = n[0] * facet->normal[0] + n[1] * facet->normal[1] + n[2] * facet->normal[2] < 0 ? -1 : 1;
      const double v = sign * (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                               p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                               p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
                       6.0;
      volume += v;
      for (int i = 0; i < 3; ++i) centre[i] += (p[0][i] + p[1][i] + p[2][i]) * 0.25 * v;
    }
    // Each tetrahedron added its centroid, a quarter of its corner sum with the origin adding
    // nothing, times its signed volume; dividing by the total gives the hull's centre.
    for (int i = 0; i < 3; ++i) centre[i] /= volume;
  }
  int curlong, totlong;
  // Long allocations are freed first, then the short-memory pools.
  qh_freeqhull(qh, !qh_ALL);
  qh_memfreeshort(qh, &curlong, &totlong);
  EXPECT_EQ(code, 0);
  return volume;
}

TEST(ZancPointSetHull, BoxCornersInAnyOrderWithInnerPoints) {
  std::vector<double> points;
  for (int k = 0; k < 8; ++k) {
    points.push_back(k & 1 ? 1.0 : -1.0);
    points.push_back(k & 2 ? 1.1 : -1.2);
    points.push_back(k & 4 ? 1.3 : -0.9);
  }
  std::mt19937 rng(9);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> set = points;
    // The box's nearest face is 0.9 from the origin, so points within 0.8 on each axis stay inside
    // and leave the hull unchanged.
    std::uniform_real_distribution<double> u(-0.8, 0.8);
    for (int i = 0; i < trial % 6; ++i)
      for (int c = 0; c < 3; ++c) set.push_back(u(rng));
    // Shuffle whole points.
    const size_t n = set.size() / 3;
    // Swapping all three coordinates together keeps points intact; shuffling the flat array would
    // mix the axes.
    for (size_t i = n - 1; i > 0; --i) {
      const size_t j = std::uniform_int_distribution<size_t>(0, i)(rng);
      for (int c = 0; c < 3; ++c) std::swap(set[3 * i + c], set[3 * j + c]);
    }
    double centre[3];
    // The sides are 2, 2.3 and 2.2, so the volume is 10.12; the centre's y is (1.1 - 1.2) / 2 =
    // -0.05 and its z (1.3 - 0.9) / 2 = 0.2.
    EXPECT_NEAR(ZancPointSetHullVolume(set.data(), static_cast<int32_t>(n), centre), 10.12, 1e-12) << trial;
    EXPECT_NEAR(centre[0], 0.0, 1e-12);
    EXPECT_NEAR(centre[1], -0.05, 1e-12);
    EXPECT_NEAR(centre[2], 0.2, 1e-12);
  }
}

TEST(ZancPointSetHull, FlatAndSmallSets) {
  std::vector<double> flat = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0.5, 0.3, 0};
  // Starting from 9 shows that the call itself writes the zeros.
  double centre[3] = {9, 9, 9};
  EXPECT_EQ(ZancPointSetHullVolume(flat.data(), 5, centre), 1e-14);
  EXPECT_EQ(centre[0], 0.0);
  EXPECT_EQ(centre[1], 0.0);
  EXPECT_EQ(centre[2], 0.0);
  // First three sorted points and the last in one plane, the fourth off it.
  std::vector<double> copy = {0, 0, 0, 1, 0, 0, 2, 1, 0, 3, 0.5, 1, 4, 2, 0}, qc = {0, 0, 0};
  // The reference is taken first, so it cannot depend on what the tested call does to the array.
  const double expected = qhullVolume(copy, qc.data());
  EXPECT_NEAR(ZancPointSetHullVolume(copy.data(), 5, centre), expected, 1e-12);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(centre[i], qc[i], 1e-12);
  // Degenerate starts: the first three sorted points on one line; five of seven in one plane with
  // only the sixth off it.
  const std::vector<std::vector<double>> awkward = {
      {0, 0, 0, 0, 0, 1, 0, 0, 2, 1, 0, 0, 1, 1, 0, 1, 0, 1},
      {0, 0, 0, 1, 0, 0, 2, 1, 0, 3, 2, 0, 4, 0, 0, 5, 1, 1, 6, 3, 0},
      {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 1, 2, 0, 1}};
  // The third set repeats the origin, so its first three points span no area either.
  for (const std::vector<double>& set : awkward) {
    std::vector<double> mine = set;
    const double expected = qhullVolume(set, qc.data());
    EXPECT_NEAR(ZancPointSetHullVolume(mine.data(), static_cast<int32_t>(set.size() / 3), centre), expected, 1e-12);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(centre[i], qc[i], 1e-12);
  }
  // A millimetre box: the centre is still divided out.
  std::vector<double> tiny;
  for (int k = 0; k < 8; ++k) {
    tiny.push_back((k & 1 ? 0.001 : 0.0) + 0.5);
    tiny.push_back(k & 2 ? 0.001 : 0.0);
    tiny.push_back(k & 4 ? 0.001 : 0.0);
  }
  // The 0.5 shift in x exposes a missing division: the undivided moment would be about 5e-10
  // instead of 0.5005.
  EXPECT_NEAR(ZancPointSetHullVolume(tiny.data(), 8, centre), 1e-9, 1e-20);
  EXPECT_NEAR(centre[0], 0.5005, 1e-12);
}

TEST(ZancPointSetHull, RandomCloudsMatchQhull) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> count(5, 64);
  std::normal_distribution<double> g(0.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = count(rng);
    std::vector<double> points;
    // The stretch varies with the trial: trial 5 gives 3, 0.6 and 1.3.
    const double scale[3] = {1.0 + trial % 3, 0.5 + 0.1 * (trial % 4), 0.3 + trial % 2};
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) points.push_back(scale[c] * g(rng));
    double expectedCentre[3], centre[3];
    const double expected = qhullVolume(points, expectedCentre);
    const double volume = ZancPointSetHullVolume(points.data(), n, centre);
    EXPECT_NEAR(volume, expected, 1e-9 * expected) << trial;
    // The added 1 keeps an absolute tolerance where a centre coordinate is near zero.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(centre[c], expectedCentre[c], 1e-9 * (1 + std::fabs(expectedCentre[c]))) << trial;
  }
}

}  // namespace
