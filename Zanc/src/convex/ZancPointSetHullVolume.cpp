// Incremental hull in x order: each new point tests every face, replaces the faces it sees by a
// fan over their horizon. Small sets stay in the lists' inline room.
#include "ZancPointSetHullVolume.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "KyPlatform/KyHybridArray.h"
#include "ZancPolytopeFace.h"
#include "ZancVec3.h"

namespace {

struct Point3 {
  double v[3];
};
static_assert(sizeof(Point3) == 3 * sizeof(double), "points are packed");

struct HullEdge {
  const double* from;
  const double* to;
};

inline double frontOf(const ZancPolytopeFace& f, const double* p) {
  const double d[3] = {p[0] - f.a[0], p[1] - f.a[1], p[2] - f.a[2]};
  return ZancVec3::dot3(d, f.normal);
}

inline ZancPolytopeFace makeFace(const double* a, const double* b, const double* c, int32_t flag) {
  ZancPolytopeFace f;
  f.a = a;
  f.b = b;
  f.c = c;
  ZancFacePlane(&f, flag);
  return f;
}

// Three points on one line (or two of them equal): no plane.
bool isDegenerate(const double* a, const double* b, const double* c) {
  double ab[3], bc[3], n[3];
  for (int i = 0; i < 3; ++i) {
    ab[i] = b[i] - a[i];
    bc[i] = c[i] - b[i];
  }
  ZancVec3::cross3(ab, bc, n);
  return ZancVec3::dot3(n, n) <= 1e-20 * ZancVec3::dot3(ab, ab) * ZancVec3::dot3(bc, bc);
}

void flipFace(ZancPolytopeFace& f) {
  std::swap(f.a, f.b);
  for (double& x : f.normal) x = -x;
  f.d = -f.d;
}

}  // namespace

double ZancPointSetHullVolume(double* points, int32_t n, double centre[3]) {
  centre[0] = centre[1] = centre[2] = 0.0;
  if (n < 4) return 1e-14;
  Point3* p = reinterpret_cast<Point3*>(points);
  std::sort(p, p + n, [](const Point3& a, const Point3& b) { return a.v[0] < b.v[0]; });

  // The start face: p0, p1, p2 unless they are collinear or lie in one plane with the last point;
  // then the next pair of points that makes a proper face off that plane (p3, then p4, ... as the
  // third corner first). None at all: the set is flat.
  const double* last = p[n - 1].v;
  double s = 0.0;
  int32_t second = 0, third = 0;
  for (int32_t j = 1; j < n - 1 && second == 0; ++j) {
    for (int32_t k = j + 1; k < n - 1; ++k) {
      if (isDegenerate(p[0].v, p[j].v, p[k].v)) continue;
      s = frontOf(makeFace(p[0].v, p[j].v, p[k].v, kZancFacePlaneUnit), last);
      if (s == 0.0) continue;
      second = j;
      third = k;
      break;
    }
  }
  if (second == 0 || std::fabs(s) <= 1e-7) return 1e-14;
  std::swap(p[1], p[second]);
  std::swap(p[2], p[third]);
  ZancPolytopeFace f0 = makeFace(p[0].v, p[1].v, p[2].v, kZancFacePlaneUnit);
  if (s > 0.0) flipFace(f0);

  Ky::KyHybridArray<ZancPolytopeFace, 64> faces;
  if (2 * static_cast<size_t>(n) > 64) faces.reserve(2 * static_cast<size_t>(n));
  const double *a = f0.a, *b = f0.b, *c = f0.c;
  faces.push_back(f0);
  faces.push_back(makeFace(b, a, last, kZancFacePlaneUnit));
  faces.push_back(makeFace(c, b, last, kZancFacePlaneUnit));
  faces.push_back(makeFace(a, c, last, kZancFacePlaneUnit));

  // Visibility against faces of twice their area is a volume test: 1e-7 for sets of a metre and
  // more, scaled down with the set's size so a millimetre patch is still seen whole.
  double lo[3] = {p[0].v[0], p[0].v[1], p[0].v[2]}, hi[3] = {lo[0], lo[1], lo[2]};
  for (int32_t i = 1; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[i].v[k]);
      hi[k] = std::max(hi[k], p[i].v[k]);
    }
  const double size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  const double visibleBeyond = 1e-7 * std::min(1.0, size * size * size);

  Ky::KyHybridArray<HullEdge, 96> edges;
  Ky::KyHybridArray<int32_t, 64> visible;
  for (int32_t i = 3; i < n - 1; ++i) {
    const double* point = p[i].v;
    edges.clear();
    visible.clear();
    for (size_t k = 0; k < faces.size(); ++k) {
      const ZancPolytopeFace& f = faces[k];
      if (frontOf(f, point) <= visibleBeyond) continue;
      visible.push_back(static_cast<int32_t>(k));
      const HullEdge own[3] = {{f.a, f.b}, {f.b, f.c}, {f.c, f.a}};
      for (const HullEdge& e : own) {
        bool cancelled = false;
        for (HullEdge& listed : edges) {
          if ((listed.from == e.from && listed.to == e.to) || (listed.from == e.to && listed.to == e.from)) {
            listed.from = listed.to = nullptr;
            cancelled = true;
            break;
          }
        }
        if (!cancelled) edges.push_back(e);
      }
    }
    if (visible.empty()) continue;
    for (const HullEdge& e : edges) {
      if (!e.from) continue;
      const ZancPolytopeFace f = makeFace(point, e.from, e.to, kZancFacePlaneArea);
      if (!visible.empty()) {
        faces[static_cast<size_t>(visible.back())] = f;
        visible.pop_back();
      } else {
        faces.push_back(f);
      }
    }
    // Visible faces left over, highest slot first, so the face moved in is never one of them.
    while (!visible.empty()) {
      const size_t slot = static_cast<size_t>(visible.back());
      visible.pop_back();
      faces[slot] = faces.back();
      faces.pop_back();
    }
  }

  double volume = 0.0;
  for (const ZancPolytopeFace& f : faces) {
    double bc[3];
    ZancVec3::cross3(f.b, f.c, bc);
    const double v = ZancVec3::dot3(f.a, bc) / 6.0;
    volume += v;
    for (int k = 0; k < 3; ++k) centre[k] += (f.a[k] + f.b[k] + f.c[k]) * 0.25 * v;
  }
  // Any positive volume is divided out: the centre of a millimetre patch matters as much.
  if (volume > 0.0)
    for (int k = 0; k < 3; ++k) centre[k] /= volume;
  return volume;
}
