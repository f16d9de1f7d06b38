// Convex pairs against a reference by support functions: for convex shapes the signed distance is
// the largest separation over all directions, s(n) = -hA(-n) - hB(n) with n from B towards A, so a
// dense search over directions gives the depth and normal the pair routines and the distance
// queries must agree with, over random poses.
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ZancConvexContacts.h"
#include "../support/distance_test_util.h"

namespace {

using ZancTest::Transform;

// A shape as the reference sees it: its support value along a world direction.
using OracleSupport = std::function<double(const double n[3])>;

double oracleDot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// World support of a hull's vertices (plus a margin) under a transform.
OracleSupport oracleHullSupport(const cnvHull* h, const double* t, double margin) {
  return [h, t, margin](const double n[3]) {
    double best = -1e300;
    for (int32_t i = 0; i < h->vertexCount; ++i) {
      const double* p = h->vertices[i].position;
      double w[3];
      for (int k = 0; k < 3; ++k) w[k] = t[k] * p[0] + t[4 + k] * p[1] + t[8 + k] * p[2] + t[12 + k];
      best = std::max(best, oracleDot(w, n));
    }
    return best + margin;
  };
}

OracleSupport oracleCylinderSupport(double r, double halfHeight, const double* t) {
  return [r, halfHeight, t](const double n[3]) {
    const double az = oracleDot(t + 8, n);
    return oracleDot(t + 12, n) + halfHeight * std::fabs(az) + r * std::sqrt(std::max(0.0, 1 - az * az));
  };
}

OracleSupport oracleSegmentSupport(double halfLength, double r, const double* t) {
  return [halfLength, r, t](const double n[3]) {
    return oracleDot(t + 12, n) + halfLength * std::fabs(oracleDot(t + 8, n)) + r;
  };
}

double oracleSeparation(const OracleSupport& a, const OracleSupport& b, const double n[3]) {
  const double m[3] = {-n[0], -n[1], -n[2]};
  return -a(m) - b(n);
}

// The largest separation over directions: a Fibonacci sphere, then a shrinking local search.
double oracleSignedDistance(const OracleSupport& a, const OracleSupport& b, double best[3]) {
  const int count = 2000;
  double top = -1e300;
  for (int i = 0; i < count; ++i) {
    const double z = 1 - 2 * (i + 0.5) / count, r = std::sqrt(1 - z * z), phi = i * 2.399963229728653;
    const double n[3] = {r * std::cos(phi), r * std::sin(phi), z};
    const double s = oracleSeparation(a, b, n);
    if (s > top) {
      top = s;
      std::memcpy(best, n, sizeof(n));
    }
  }
  for (double step = 0.05; step > 1e-9; step *= 0.5) {
    for (bool moved = true; moved;) {
      moved = false;
      for (int k = 0; k < 6; ++k) {
        double n[3] = {best[0], best[1], best[2]};
        n[k / 2] += k % 2 ? step : -step;
        const double len = std::sqrt(oracleDot(n, n));
        for (double& c : n) c /= len;
        const double s = oracleSeparation(a, b, n);
        if (s > top) {
          top = s;
          std::memcpy(best, n, sizeof(n));
          moved = true;
        }
      }
    }
  }
  return top;
}

Transform oraclePose(std::mt19937_64& rng, double spread) {
  std::uniform_real_distribution<double> u(-spread, spread);
  Transform t = ZancTest::randomRotation(rng);
  t.m[12] = u(rng);
  t.m[13] = u(rng);
  t.m[14] = u(rng);
  return t;
}

class ConvexOracle : public ZancTest::ContactFixture {
 protected:
  // Slot 2 of the pair's element as the narrow phase runs it; the first model is the pair's first.
  int32_t oracleIntersect(ZancModel* first, ZancModel* second, int32_t maxCount = 4) {
    const ZancInteractionElement* e =
        ZancInteractionTableGetElementPtr(first->geometry->typeId, second->geometry->typeId);
    EXPECT_EQ(e->swapped, 0);
    ZancModelPair pair{};
    pair.model[0] = first;
    pair.model[1] = second;
    request = *gZancDefaultRequest;
    request.contactMaxCount = maxCount;
    pair.request = &request;
    std::memset(&result, 0, sizeof(result));
    result.pair = &pair;
    result.contacts = contacts;
    result.contactMaxCount = 64;
    result.contactPool = &pool;
    ZancInteractionRoutines routines = e->routines;
    routines.createPairData(&pair, &routines);
    const int32_t touching = routines.intersect(&pair, &result, first->transform, second->transform);
    routines.destroyPairData(&pair);
    result.pair = nullptr;
    return touching;
  }

  // Checks one posed pair against the reference: touching or not, the pair depth and normal, and
  // where the contacts lie. Clipped pairs (a rounded hull) measure their depth against a face
  // within some 8 degrees of the direction and put their points on the hull's core: they get a
  // looser depth and no position check.
  void oracleCheck(ZancModel* first, ZancModel* second, const OracleSupport& a, const OracleSupport& b,
                   double size, bool clipped, const char* what, int trial) {
    SCOPED_TRACE(std::string(what) + " size " + std::to_string(size) + " trial " + std::to_string(trial));
    double n[3];
    double s = oracleSignedDistance(a, b, n);
    const int32_t touching = oracleIntersect(first, second);
    if (!touching) {
      // The distance query's witness direction may separate them where the search did not.
      const ZancDistanceResult r = query(first, second);
      double gap[3];
      for (int k = 0; k < 3; ++k) gap[k] = r.pointA[k] - r.pointB[k];
      const double g = std::sqrt(oracleDot(gap, gap));
      if (r.lower > 0.0 && g > 0.0) {
        for (double& c : gap) c /= g;
        s = std::max(s, oracleSeparation(a, b, gap));
      }
      EXPECT_GT(s, -1e-6 * size);
      return;
    }
    if (s > -1e-6 * size) return;  // touching within round-off either way
    ASSERT_GE(result.contactCount, 1) << "s " << s;
    EXPECT_LE(result.contactCount, result.contactMaxCount);
    // The pair's own normal is a direction the search may have missed.
    const double sn = oracleSeparation(a, b, result.contactsNormal);
    const double best = std::max(s, sn);
    // Face clipping lifts its contacts by 0.1 mm.
    const double tol = 2e-3 * size + (clipped ? 0.25 : 0.02) * std::fabs(s) + 1e-4;
    double deepest = 1e300, sum = 0.0;
    for (int i = 0; i < result.contactCount; ++i) {
      const ZancContact& c = contacts[i];
      deepest = std::min(deepest, c.separation);
      sum += c.separation;
      if (clipped) continue;
      // In the overlap, grown by the depth, between the two support planes; a contact across a gap
      // may stand off by that gap.
      const double m[3] = {-c.normal[0], -c.normal[1], -c.normal[2]};
      const double p = oracleDot(c.position, c.normal), reach = tol + std::fabs(s) + std::max(0.0, c.separation);
      EXPECT_LE(p, b(c.normal) + reach) << "contact " << i;
      EXPECT_GE(p, -a(m) - reach) << "contact " << i;
    }
    // The pair depth is the deepest contact's, or shared out over the contacts.
    const double reported = std::fabs(deepest - best) < std::fabs(sum - best) ? deepest : sum;
    EXPECT_NEAR(reported, best, tol) << "deepest " << deepest << " sum " << sum << " count " << result.contactCount;
    EXPECT_GT(sn, s - tol) << "normal off by "
                           << std::acos(std::min(1.0, oracleDot(n, result.contactsNormal))) * 180 / M_PI << " degrees";
  }

  // The distance query, for separated poses: the witness points lie in their shapes (no direction
  // puts them beyond a support plane) and as far apart as the answer, and the plane between them
  // separates the shapes by that much, which proves it the least distance.
  void oracleDistance(ZancModel* first, ZancModel* second, const OracleSupport& a, const OracleSupport& b,
                      double size, double tol, const char* what, int trial) {
    SCOPED_TRACE(std::string(what) + " size " + std::to_string(size) + " trial " + std::to_string(trial));
    double n[3];
    const double s = oracleSignedDistance(a, b, n);
    if (s <= 1e-3 * size) return;
    const ZancDistanceResult r = query(first, second);
    double gap[3];
    for (int k = 0; k < 3; ++k) gap[k] = r.pointA[k] - r.pointB[k];
    const double g = std::sqrt(oracleDot(gap, gap));
    EXPECT_NEAR(g, r.lower, tol);
    for (double& c : gap) c /= g;
    EXPECT_NEAR(oracleSeparation(a, b, gap), r.lower, tol) << "oracle " << s;
    const int count = 2000;
    double outA = -1e300, outB = -1e300;
    for (int i = 0; i < count; ++i) {
      const double z = 1 - 2 * (i + 0.5) / count, rr = std::sqrt(1 - z * z), phi = i * 2.399963229728653;
      const double d[3] = {rr * std::cos(phi), rr * std::sin(phi), z};
      outA = std::max(outA, oracleDot(r.pointA, d) - a(d));
      outB = std::max(outB, oracleDot(r.pointB, d) - b(d));
    }
    EXPECT_LT(outA, tol);
    EXPECT_LT(outB, tol);
  }
};

// Hulls of several builds: boxes, clouds of a dozen points, round clouds, thin slabs, tetrahedra.
cnvHull* oracleHull(std::mt19937_64& rng, int kind, double size) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), side(0.05, 1.5);
  if (kind == 0) return ZancTest::boxHull(size * side(rng), size * side(rng), size * side(rng));
  if (kind == 3) return ZancTest::boxHull(size * side(rng), size * side(rng), size * 0.005);
  std::vector<double> p;
  const int n = kind == 1 ? 12 : kind == 2 ? 60 : 4;
  for (int i = 0; i < n; ++i) {
    double v[3] = {u(rng), u(rng), u(rng)};
    const double l = kind == 2 ? std::sqrt(oracleDot(v, v)) : 1.0;
    for (double c : v) p.push_back(size * c / l);
  }
  return cnvComputeHull(n, p.data());
}

TEST_F(ConvexOracle, HullPairsOverRandomPoses) {
  std::mt19937_64 rng(7);
  for (double size : {1.0, 0.1}) {
    for (int trial = 0; trial < 600; ++trial) {
      cnvHull* ha = oracleHull(rng, trial % 5, size);
      cnvHull* hb = oracleHull(rng, (trial / 5) % 5, size);
      ASSERT_TRUE(ha && hb);
      const double fa = trial % 3 == 0 ? 0.05 * size : 0.0, fb = trial % 7 == 0 ? 0.03 * size : 0.0;
      ZancModel* ma = model(convex(ha, fa), oraclePose(rng, size));
      ZancModel* mb = model(convex(hb, fb), oraclePose(rng, size));
      const OracleSupport a = oracleHullSupport(ha, ma->transform, fa), b = oracleHullSupport(hb, mb->transform, fb);
      oracleCheck(ma, mb, a, b, size, fa > 0.0 || fb > 0.0, "hull pair", trial);
      oracleDistance(ma, mb, a, b, size, 1e-6 * size, "hull pair", trial);
    }
  }
}

TEST_F(ConvexOracle, PrimitivesAgainstAHullOverRandomPoses) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> side(0.05, 1.5);
  for (double size : {1.0, 0.1, 0.01}) {
    for (int trial = 0; trial < 400; ++trial) {
      cnvHull* hb = oracleHull(rng, (trial / 4) % 5, size);
      ASSERT_TRUE(hb);
      const double fb = (trial / 20) % 2 ? 0.02 * size : 0.0;
      ZancModel* mb = model(convex(hb, fb), oraclePose(rng, 0.0));
      const OracleSupport b = oracleHullSupport(hb, mb->transform, fb);
      const double r = size * side(rng), h = size * side(rng), z = size * side(rng);
      const Transform pose = oraclePose(rng, 1.5 * size);
      ZancModel* ma = nullptr;
      OracleSupport a;
      const char* what = "";
      switch (trial % 4) {
        case 0:
          ma = model(sphere(r), pose);
          a = oracleSegmentSupport(0.0, r, ma->transform);
          what = "sphere";
          break;
        case 1:
          ma = model(capsule(r, 2 * h), pose);
          a = oracleSegmentSupport(h, r, ma->transform);
          what = "capsule";
          break;
        case 2:
          ma = model(cylinder(r, 2 * h), pose);
          a = oracleCylinderSupport(r, h, ma->transform);
          what = "cylinder";
          break;
        default: {
          ZancGeometry* g = box(2 * r, 2 * h, 2 * z);
          ma = model(g, pose);
          a = oracleHullSupport(reinterpret_cast<ZancBox*>(g)->hull, ma->transform, 0.0);
          what = "box";
        }
      }
      oracleCheck(ma, mb, a, b, size, fb > 0.0, what, trial);
      // GJK ends on the squared distance within 1e-7: over a curved side that leaves micrometres.
      oracleDistance(ma, mb, a, b, size, (trial % 4 == 2 ? 1e-4 : 1e-6) * size, what, trial);
    }
  }
}

// Hulls of every build, rounded or not, turned at random and sunk into a turned plane: they touch
// once the rounded surface reaches within the two contact tolerances, the deepest contact is the
// lowest point of the rounded hull, and every contact lies within that reach, along the normal.
TEST_F(ConvexOracle, HullsAgainstAPlaneOverRandomPoses) {
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    cnvHull* h = oracleHull(rng, trial % 5, 1.0);
    ASSERT_TRUE(h);
    const double fat = (trial / 5) % 2 ? 0.05 : 0.0;
    ZancModel* mc = model(convex(h, fat), oraclePose(rng, 1.0));
    ZancModel* mp = model(plane(), oraclePose(rng, 0.3));
    const double* n = mp->transform + 8;
    const double m[3] = {-n[0], -n[1], -n[2]};
    const double lowest = -oracleHullSupport(h, mc->transform, fat)(m) - oracleDot(n, mp->transform + 12);
    const double reach = mc->contactTolerance + mp->contactTolerance;
    const int32_t touching = oracleIntersect(mc, mp);
    if (std::fabs(lowest - reach) < 1e-9) continue;
    ASSERT_EQ(touching, lowest < reach ? 1 : 0) << "lowest " << lowest;
    if (!touching) continue;
    ASSERT_GE(result.contactCount, 1);
    double deepest = 1e300;
    for (int i = 0; i < result.contactCount; ++i) {
      const ZancContact& c = contacts[i];
      deepest = std::min(deepest, c.separation);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.normal[k], n[k], 1e-12);
      double r[3];
      for (int k = 0; k < 3; ++k) r[k] = c.position[k] - mp->transform[12 + k];
      EXPECT_LT(oracleDot(r, n), reach + 1e-9) << "contact " << i;
      EXPECT_GT(oracleDot(r, n), lowest - 1e-9) << "contact " << i;
    }
    EXPECT_NEAR(deepest, lowest, 1e-9);
  }
}

// A tetrahedron's corner pushed 0.18 into a cloud hull beside a face of the tetrahedron that turns
// within 6 degrees of the pair direction: clipped on that face, the contact told of 0.137 only.
TEST_F(ConvexOracle, ACornerBesideANearlyParallelFaceGetsThePairDepth) {
  const double tetra[4][3] = {{0.329594, -0.612263, 0.756977},
                              {0.582514, 0.963820, 0.637694},
                              {0.890321, -0.160235, -0.096210},
                              {0.309637, -0.696040, 0.545803}};
  const double cloud[9][3] = {{-0.752636, 0.968523, -0.991010}, {0.160965, -0.175742, -0.501708},
                              {-0.050084, -0.003642, -0.804637}, {0.077994, -0.233614, -0.106655},
                              {0.618082, -0.543073, 0.625974},   {-0.273060, 0.254001, 0.176709},
                              {0.741072, -0.489297, 0.455199},   {0.388743, -0.481001, 0.410004},
                              {-0.999973, 0.255216, -0.185586}};
  const double ta[16] = {-0.424616, 0.702903, 0.570639, 0, -0.491827, 0.350092, -0.797209, 0,
                         -0.760137, -0.619163, 0.197051, 0, 0.978206,  0.082181, -0.337999, 1};
  const double tb[16] = {-0.639712, -0.592356, -0.489778, 0, 0.045391, 0.606995, -0.793409, 0,
                         0.767273,  -0.529784, -0.361414, 0, 0.403659, -0.086360, 0.393116,  1};
  cnvHull* ha = cnvComputeHull(4, &tetra[0][0]);
  cnvHull* hb = cnvComputeHull(9, &cloud[0][0]);
  ASSERT_TRUE(ha && hb);
  Transform pa, pb;
  std::memcpy(pa.m, ta, sizeof(ta));
  std::memcpy(pb.m, tb, sizeof(tb));
  ZancModel* ma = model(convex(ha, 0.0), pa);
  ZancModel* mb = model(convex(hb, 0.0), pb);
  const OracleSupport a = oracleHullSupport(ha, ma->transform, 0.0), b = oracleHullSupport(hb, mb->transform, 0.0);
  double n[3];
  ASSERT_NEAR(oracleSignedDistance(a, b, n), -0.178, 1e-3);
  oracleCheck(ma, mb, a, b, 1.0, false, "corner by a face", 0);
}

// The support feature of a hull along a direction that no face is near: the face whose normal is
// nearest the direction need not hold the hull's top vertex, yet the feature must be where the hull
// reaches, within the feature tolerance.
TEST(ConvexSupportFeature, AVertexOrEdgeFeatureHoldsTheHullsTopVertex) {
  std::mt19937_64 rng(23);
  const double tol = 0.01;
  int offFace = 0;
  for (int kind : {1, 2, 4}) {
    for (double size : {0.05, 1.0, 30.0}) {
      for (int trial = 0; trial < 20; ++trial) {
        cnvHull* h = oracleHull(rng, kind, size);
        ASSERT_NE(h, nullptr);
        const int count = 400;
        for (int i = 0; i < count; ++i) {
          const double z = 1 - 2 * (i + 0.5) / count, r = std::sqrt(1 - z * z), phi = i * 2.399963229728653;
          const double u[3] = {r * std::cos(phi), r * std::sin(phi), z};
          ZancSupportFeature f;
          ZancHullSupportFeature(h, u, tol, kZancFaceClipCapacity, 1, &f);
          if (f.face) continue;
          double top = -1e300;
          for (int32_t v = 0; v < h->vertexCount; ++v) top = std::max(top, oracleDot(u, h->vertices[v].position));
          // Whether the nearest face holds the top vertex (the usual case).
          int32_t best = 0;
          for (int32_t p = 1; p < h->polygonCount; ++p)
            if (oracleDot(h->polygons[p].normal, u) > oracleDot(h->polygons[best].normal, u)) best = p;
          double faceTop = -1e300;
          for (int32_t c = 0; c < h->polygons[best].cornerCount; ++c)
            faceTop = std::max(faceTop, oracleDot(u, h->polygons[best].corners[c].position));
          if (top - faceTop >= tol) ++offFace;
          ASSERT_GE(f.count, 1);
          ASSERT_LE(f.count, 2);
          EXPECT_LT(top - oracleDot(u, f.points[0]), tol) << "kind " << kind << " size " << size << " direction " << i;
          if (f.count == 2) {
            // Within the tolerance of the first point, which may stand up to the tolerance below the top.
            EXPECT_LT(top - oracleDot(u, f.points[1]), 2 * tol);
            // The two points make an edge of the hull.
            const cnvVertex* first = nullptr;
            for (int32_t v = 0; v < h->vertexCount; ++v)
              if (h->vertices[v].position == f.points[0]) first = &h->vertices[v];
            ASSERT_NE(first, nullptr);
            bool edge = false;
            for (int32_t k = 0; k < first->neighbourCount; ++k) edge |= first->neighbours[k]->position == f.points[1];
            EXPECT_TRUE(edge);
          }
        }
        cnvDestroyHull(h);
      }
    }
  }
  // The case arises among these hulls (the test shows it).
  EXPECT_GT(offFace, 0);
}

// Rounded hulls whose roundings meet beside the face nearest the direction (at a rounded edge, or
// where that face does not hold the hull's deepest vertex): poses found over random pairs, each at
// three scales. The contacts must tell at least half the overlap, never a gap.
TEST_F(ConvexOracle, RoundedHullsMeetingBesideAFaceTellTheirOverlap) {
  struct Pose {
    double fatness;
    int points;
    double p[36];
    double a[16];
    double b[16];
  };
  static const Pose poses[] = {
      {0.02,
       12,
       {0.45186469357127668, -0.86576975822728852, -0.088904146918708182,
       0.36570516768991457, -0.81057985642270369, 0.75755322905847211,
       0.07587424534429732, -0.67895742112832191, -0.60331094931716311,
       -0.050813040999481363, 0.43330740260474987, 0.81351749514843541,
       -0.13897205927853817, -0.40283567933603259, -0.21695747667620435,
       -0.36940988139703324, 0.49166408366541581, -0.77924237239958871,
       0.14364056719781471, -0.52118564761979136, 0.58913781544143884,
       0.61255488246162138, 0.63102920534325491, 0.16995877895403111,
       -0.57094870329901526, 0.99659472986797781, -0.62318937099744975,
       0.15558069666085061, 0.81658211917300139, -0.0020407035630716219,
       -0.59063565457591138, -0.80267870783024997, 0.0030351941926458625,
       0.86723368808226198, -0.34923797920163502, 0.11439959548144496},
       {0.58288882303628342, 0.068330694893682875, 0.80967372201073862, 0,
       0.80851198182771622, 0.05046820691229903, -0.58631163670191344, 0,
       -0.080925862493983591, 0.99638540546638077, -0.025828831820295051, 0,
       0.02124656050983581, 1.25486879884953, 1.1214232182126089, 1},
       {0.98456974090632887, 0.10887729832121883, -0.13699693135948943, 0,
       0.17355761067662007, -0.50750411928293016, 0.84398893635348093, 0,
       0.022364728209104394, -0.85474282847013683, -0.51856968298484563, 0,
       0, 0, 0, 1}},
      {1,
       12,
       {-0.19888975600239056, 0.76405228740103559, -0.39016700374399427,
       -0.071928563062876649, -0.7337251448739246, 0.27109920413025268,
       0.65260215037360347, -0.90483001617408754, -0.39445362605136258,
       -0.37186307869055601, 0.4649355454510653, 0.90951378744692701,
       0.36160573631695048, -0.60964543784948122, 0.89388835385716114,
       -0.29702393952619099, 0.90092236705581352, -0.3274157371008809,
       0.87232829378799059, 0.95448667998146153, 0.52213593167214234,
       -0.65702262746869211, 0.99632218869610556, -0.1152550924142729,
       0.71265033912201936, -0.5305480560793272, 0.13801565048967213,
       0.4041841839545941, -0.86721782114591639, -0.36728754337334146,
       -0.91616855582309031, -0.40642421402842888, 0.98400597170446025,
       0.80800170030609908, -0.78228572930329121, -0.70729753808096996},
       {0.65578021198651348, 0.69706158891899805, -0.28992663696294829, 0,
       0.73521143882606743, -0.50241622668929331, 0.45501876376540362, 0,
       0.17151225549862939, -0.51154968127544975, -0.84196227338329033, 0,
       -0.01312172749232406, 3.5546078212135859, 0.9898073139903294, 1},
       {1, 0, 0, 0,
       0, 1, 0, 0,
       0, 0, 1, 0,
       0, 0, 0, 1}},
      {1,
       8,
       {-0.5, -0.80000000000000004, -1.1000000000000001,
       0.5, -0.80000000000000004, -1.1000000000000001,
       -0.5, 0.80000000000000004, -1.1000000000000001,
       0.5, 0.80000000000000004, -1.1000000000000001,
       -0.5, -0.80000000000000004, 1.1000000000000001,
       0.5, -0.80000000000000004, 1.1000000000000001,
       -0.5, 0.80000000000000004, 1.1000000000000001,
       0.5, 0.80000000000000004, 1.1000000000000001},
       {-0.62312244504446213, -0.78211980470661979, -0.0026513331534319673, 0,
       0.1351983255907509, -0.11105146352875028, 0.98457553555102117, 0,
       -0.7703504600110711, 0.61315265924058571, 0.17493994748750075, 0,
       3.6891733388302632, 0.28585722426632598, -1.4141302158329809, 1},
       {1, 0, 0, 0,
       0, 1, 0, 0,
       0, 0, 1, 0,
       0, 0, 0, 1}},
      {1,
       12,
       {0.63446655591355205, -0.17791090674115728, -0.059994698672631852,
       -0.484171738163925, -0.16452716895435326, 0.057320223852905583,
       0.11536341450080445, 0.02631392769103047, -0.0085504106408708092,
       -0.8117397269968758, -0.013666637094387313, -0.79092423616321006,
       0.60218817621203446, 0.41382974662205685, 0.77371896382503302,
       -0.79920667202078144, 0.622273724371049, -0.34433214710910698,
       -0.50432603381940266, 0.24686057807870809, -0.15760463322739215,
       -0.54168821573675574, 0.84766522607802552, -0.66961329916517465,
       0.90818671080598157, 0.044070099836138077, 0.043456082176979827,
       0.053584193286165815, -0.37019137903329791, 0.31090500821226152,
       -0.027371334889628396, 0.54151100631969107, 0.2556148670022147,
       0.27926420137509789, 0.70620564056598045, -0.085728456912508189},
       {-0.97759578488177468, -0.1959814273078582, 0.076796884909235363, 0,
       -0.077582489240431624, 0.67464302997630954, 0.7340556787244702, 0,
       -0.19567176276776871, 0.71165164389240265, -0.67473290938014552, 0,
       -3.5250992046341727, 0.036368663548648344, -1.5998077140461788, 1},
       {0.71139521844742193, -0.62002468164436775, 0.33088704616824322, 0,
       0.60041874226600322, 0.7808880205007559, 0.17236946763891137, 0,
       -0.36525905478968684, 0.07604796900780042, 0.92779444345390061, 0,
       0, 0, 0, 1}},
  };
  for (const Pose& pose : poses) {
    for (double scale : {0.01, 1.0, 100.0}) {
      std::vector<double> p(pose.p, pose.p + 3 * pose.points), q;
      for (double& x : p) x *= scale;
      for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) q.push_back((i >> k) & 1 ? 0.6 * scale : -0.6 * scale);
      cnvHull* hullA = cnvComputeHull(pose.points, p.data());
      cnvHull* hullB = cnvComputeHull(8, q.data());
      Transform ta, tb;
      std::memcpy(ta.m, pose.a, sizeof(ta.m));
      std::memcpy(tb.m, pose.b, sizeof(tb.m));
      for (int k = 12; k < 15; ++k) {
        ta.m[k] *= scale;
        tb.m[k] *= scale;
      }
      const double fat = pose.fatness * scale;
      ZancModel* first = model(convex(hullA, fat), ta);
      ZancModel* second = model(convex(hullB, fat), tb);
      SCOPED_TRACE("fatness " + std::to_string(pose.fatness) + " scale " + std::to_string(scale));
      ASSERT_TRUE(oracleIntersect(first, second));
      ASSERT_GE(result.contactCount, 1);
      const OracleSupport a = oracleHullSupport(hullA, first->transform, fat);
      const OracleSupport b = oracleHullSupport(hullB, second->transform, fat);
      double n[3];
      const double s = std::max(oracleSignedDistance(a, b, n), oracleSeparation(a, b, result.contactsNormal));
      ASSERT_LT(s, -1e-3 * scale);
      double deepest = 1e300;
      for (int i = 0; i < result.contactCount; ++i) deepest = std::min(deepest, contacts[i].separation);
      EXPECT_LT(deepest - kZancFaceClipSeparationLift, 0.5 * s) << "pair depth " << s;
      EXPECT_GT(deepest, s - 2e-3 * scale) << "pair depth " << s;
    }
  }
}

// Rounded hulls whose roundings overlap while their cores stay apart, from centimetre to metre
// sizes: the distance query's negative answer is the largest separation over directions, which
// the separation along its own witness direction must reach.
TEST_F(ConvexOracle, RoundedHullsOverlappingMeasureTheirDistanceAtAnySize) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double size : {0.01, 1.0}) {
    int checked = 0;
    for (int trial = 0; trial < 120; ++trial) {
      cnvHull* ha = oracleHull(rng, 1, size);
      cnvHull* hb = oracleHull(rng, 1 + trial % 2, size);
      ASSERT_TRUE(ha && hb);
      const double fa = 0.05 * size * std::fabs(u(rng)), fb = 0.05 * size * std::fabs(u(rng));
      Transform ta = oraclePose(rng, 0.0), tb = oraclePose(rng, 0.0);
      ZancModel* ma = model(convex(ha, fa), ta);
      ZancModel* mb = model(convex(hb, fb), tb);
      const OracleSupport a = oracleHullSupport(ha, ma->transform, fa), b = oracleHullSupport(hb, mb->transform, fb);
      // Set A off along a random direction, then back so the roundings overlap by up to their sum.
      double n[3];
      const double w[3] = {u(rng), u(rng), u(rng)};
      const double l = std::sqrt(oracleDot(w, w));
      for (int k = 0; k < 3; ++k) ma->transform[12 + k] = 3 * size * w[k] / l;
      double s = oracleSignedDistance(a, b, n);
      const double wanted = -(fa + fb) * std::fabs(u(rng));
      for (int k = 0; k < 3; ++k) ma->transform[12 + k] -= n[k] * (s - wanted);
      const ZancDistanceResult r = query(ma, mb);
      // From B towards A: overlapping roundings put the witness points past each other.
      double gap[3];
      for (int k = 0; k < 3; ++k) gap[k] = (r.pointA[k] - r.pointB[k]) * (r.lower < 0.0 ? -1.0 : 1.0);
      const double g = std::sqrt(oracleDot(gap, gap));
      if (r.lower <= -(fa + fb) + 1e-9 * size || g == 0.0) continue;  // the cores overlap: -m
      for (double& c : gap) c /= g;
      s = std::max(oracleSignedDistance(a, b, n), oracleSeparation(a, b, gap));
      SCOPED_TRACE("size " + std::to_string(size) + " trial " + std::to_string(trial));
      EXPECT_NEAR(r.lower, s, 1e-6 * size) << "margins " << fa + fb;
      EXPECT_NEAR(g, std::fabs(r.lower), 1e-6 * size);
      ++checked;
    }
    EXPECT_GT(checked, 80);
  }
}

}  // namespace
