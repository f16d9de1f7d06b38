#pragma once
// An independent judge of pair routines: analytic signed distances and support functions of the
// box, sphere, capsule, cylinder, cone and plane, the distance to a triangle, the separation
// s(n) = -h_A(-n) - h_B(n) of two shapes along a normal from B towards A, and a textbook GJK + EPA penetration depth for two boxes. Header only;
// it shares no code with the routines it judges.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace KyTest {
namespace Oracle {

struct V3 {
  double x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
inline V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double norm(V3 a) { return std::sqrt(dot(a, a)); }
inline V3 v3(const double* p) { return {p[0], p[1], p[2]}; }

// Plane: the half space below local z = 0. Cone: apex (0, 0, size[0]), base disc of radius size[2]
// at z = -size[1].
enum class Kind { Box, Sphere, Capsule, Cylinder, Plane, Cone };

// A shape placed by a rigid transform whose values 4i..4i+2 hold axis i, 12..14 the origin.
struct Shape {
  Kind kind;
  double size[3];  // box: half extents; sphere: radius; capsule, cylinder: radius, half length; cone: a, b, R
  double t[16];

  V3 axis(int i) const { return {t[4 * i], t[4 * i + 1], t[4 * i + 2]}; }
  V3 origin() const { return {t[12], t[13], t[14]}; }
  V3 toLocal(V3 p) const {
    const V3 d = p - origin();
    return {dot(d, axis(0)), dot(d, axis(1)), dot(d, axis(2))};
  }
};

// Distance from (x, y) to the segment (ax, ay)..(bx, by).
inline double segmentDistance2D(double x, double y, double ax, double ay, double bx, double by) {
  const double ex = bx - ax, ey = by - ay;
  double t = ((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey);
  t = std::max(0.0, std::min(1.0, t));
  return std::hypot(x - ax - t * ex, y - ay - t * ey);
}

// A cone's signed distance in its (radius, height) half plane: the base and the slant bound it.
inline double coneDistance(double a, double b, double R, double rho, double z) {
  const double d = std::min(segmentDistance2D(rho, z, 0.0, -b, R, -b), segmentDistance2D(rho, z, R, -b, 0.0, a));
  const bool inside = z >= -b && z <= a && rho <= R / (a + b) * (a - z);
  return inside ? -d : d;
}

// Unsigned distance from p to the triangle (a, b, c).
inline double triangleDistance(V3 p, V3 a, V3 b, V3 c) {
  const V3 n = cross(b - a, c - a);
  const double nn = dot(n, n);
  if (nn > 0.0) {
    const V3 e[3] = {b - a, c - b, a - c};
    const V3 v[3] = {a, b, c};
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && dot(cross(e[k], p - v[k]), n) >= 0.0;
    if (inside) return std::fabs(dot(p - a, n)) / std::sqrt(nn);
  }
  auto seg = [&](V3 s, V3 t) {
    const V3 e = t - s;
    double u = dot(p - s, e) / std::max(dot(e, e), 1e-300);
    u = std::max(0.0, std::min(1.0, u));
    return norm(p - s - u * e);
  };
  return std::min(seg(a, b), std::min(seg(b, c), seg(c, a)));
}

inline double signedDistance(const Shape& s, V3 world) {
  const V3 p = s.toLocal(world);
  switch (s.kind) {
    case Kind::Box: {
      const double q[3] = {std::fabs(p.x) - s.size[0], std::fabs(p.y) - s.size[1], std::fabs(p.z) - s.size[2]};
      const V3 out = {std::max(q[0], 0.0), std::max(q[1], 0.0), std::max(q[2], 0.0)};
      return norm(out) + std::min(std::max(q[0], std::max(q[1], q[2])), 0.0);
    }
    case Kind::Sphere:
      return norm(p) - s.size[0];
    case Kind::Capsule: {
      const double z = std::max(-s.size[1], std::min(s.size[1], p.z));
      return norm({p.x, p.y, p.z - z}) - s.size[0];
    }
    case Kind::Cylinder: {
      const double dr = std::sqrt(p.x * p.x + p.y * p.y) - s.size[0];
      const double dz = std::fabs(p.z) - s.size[1];
      const double ox = std::max(dr, 0.0), oz = std::max(dz, 0.0);
      return std::sqrt(ox * ox + oz * oz) + std::min(std::max(dr, dz), 0.0);
    }
    case Kind::Plane:
      return p.z;
    case Kind::Cone:
      return coneDistance(s.size[0], s.size[1], s.size[2], std::sqrt(p.x * p.x + p.y * p.y), p.z);
  }
  return 0.0;
}

// h(n) = max over the shape of x . n, for a unit n.
inline double support(const Shape& s, V3 n) {
  const double base = dot(n, s.origin());
  const double c[3] = {dot(n, s.axis(0)), dot(n, s.axis(1)), dot(n, s.axis(2))};
  switch (s.kind) {
    case Kind::Box:
      return base + s.size[0] * std::fabs(c[0]) + s.size[1] * std::fabs(c[1]) + s.size[2] * std::fabs(c[2]);
    case Kind::Sphere:
      return base + s.size[0];
    case Kind::Capsule:
      return base + s.size[1] * std::fabs(c[2]) + s.size[0];
    case Kind::Cylinder:
      return base + s.size[1] * std::fabs(c[2]) + s.size[0] * std::sqrt(std::max(0.0, 1.0 - c[2] * c[2]));
    case Kind::Plane:
      // Bounded only along its own normal.
      return c[2] > 1.0 - 1e-12 ? base : 1e300;
    case Kind::Cone: {
      const double rim = s.size[2] * std::sqrt(std::max(0.0, 1.0 - c[2] * c[2])) - s.size[1] * c[2];
      return base + std::max(s.size[0] * c[2], rim);
    }
  }
  return base;
}

// The gap of A and B along n (from B towards A): negative when they overlap along it.
inline double separationAlong(const Shape& a, const Shape& b, V3 n) { return -support(a, -n) - support(b, n); }

// The largest separation of a and b along a direction near the best `top` of `seeds` (separation,
// unit direction; partly sorted here): a pattern search on the sphere probing `probes` directions
// around each, halving its step down to `smallestStep` or for `passes` passes. For convex shapes
// seeded densely enough, their signed distance.
inline double refineLargestSeparation(const Shape& a, const Shape& b, std::vector<std::pair<double, V3>>& seeds,
                                      size_t top, int passes, int probes, double smallestStep) {
  top = std::min(top, seeds.size());
  std::partial_sort(seeds.begin(), seeds.begin() + static_cast<std::ptrdiff_t>(top), seeds.end(),
                    [](const auto& x, const auto& y) { return x.first > y.first; });
  double best = seeds[0].first;
  for (size_t s = 0; s < top; ++s) {
    V3 n = seeds[s].second;
    double g = seeds[s].first, step = 0.02;
    for (int it = 0; it < passes && step > smallestStep; ++it) {
      V3 u = std::fabs(n.x) < 0.9 ? cross(n, V3{1, 0, 0}) : cross(n, V3{0, 1, 0});
      u = (1.0 / norm(u)) * u;
      const V3 w = cross(n, u);
      bool moved = false;
      for (int k = 0; k < probes; ++k) {
        const double angle = k * (2.0 * M_PI / probes);
        V3 m = n + (step * std::cos(angle)) * u + (step * std::sin(angle)) * w;
        m = (1.0 / norm(m)) * m;
        const double v = separationAlong(a, b, m);
        if (v > g) {
          g = v;
          n = m;
          moved = true;
        }
      }
      if (!moved) step *= 0.5;
    }
    best = std::max(best, g);
  }
  return best;
}

// ---- GJK + EPA for two boxes -------------------------------------------------------------------

inline V3 boxSupportPoint(const Shape& s, V3 d) {
  V3 p = s.origin();
  for (int i = 0; i < 3; ++i) {
    const V3 a = s.axis(i);
    p = p + ((dot(d, a) >= 0.0 ? 1.0 : -1.0) * s.size[i]) * a;
  }
  return p;
}
// Support of the Minkowski difference A - B.
inline V3 minkowski(const Shape& a, const Shape& b, V3 d) { return boxSupportPoint(a, d) - boxSupportPoint(b, -d); }

// Updates the simplex towards the origin; true when it encloses the origin.
inline bool gjkStep(V3* s, int& n, V3& d) {
  const double eps = 1e-14;
  if (n == 2) {
    const V3 a = s[1], b = s[0], ab = b - a, ao = -a;
    if (dot(ab, ao) > 0.0) {
      d = cross(cross(ab, ao), ab);
      if (norm(d) < eps) return false;
    } else {
      s[0] = a;
      n = 1;
      d = ao;
    }
    return false;
  }
  if (n == 3) {
    const V3 a = s[2], b = s[1], c = s[0], ab = b - a, ac = c - a, ao = -a, abc = cross(ab, ac);
    if (dot(cross(abc, ac), ao) > 0.0) {
      if (dot(ac, ao) > 0.0) {
        s[0] = c;
        s[1] = a;
        n = 2;
        d = cross(cross(ac, ao), ac);
      } else {
        s[0] = b;
        s[1] = a;
        n = 2;
        return gjkStep(s, n, d);
      }
    } else if (dot(cross(ab, abc), ao) > 0.0) {
      s[0] = b;
      s[1] = a;
      n = 2;
      return gjkStep(s, n, d);
    } else if (dot(abc, ao) > 0.0) {
      d = abc;
    } else {
      s[0] = b;
      s[1] = c;
      s[2] = a;
      d = -abc;
    }
    return false;
  }
  // Tetrahedron with a the newest point: step to the face the origin lies beyond, if any.
  const V3 a = s[3], ao = -a;
  const V3 others[3] = {s[0], s[1], s[2]};
  for (int f = 0; f < 3; ++f) {
    const V3 b = others[f], c = others[(f + 1) % 3], opposite = others[(f + 2) % 3];
    V3 nn = cross(b - a, c - a);
    if (dot(nn, opposite - a) > 0.0) nn = -nn;
    if (dot(nn, ao) > 0.0) {
      s[0] = c;
      s[1] = b;
      s[2] = a;
      n = 3;
      return gjkStep(s, n, d);
    }
  }
  return true;
}

// Penetration depth and unit direction n of two overlapping boxes: translating A by -depth n (or
// B by +depth n) separates them. False when GJK finds them apart or the polytope degenerates.
inline bool gjkEpaBoxes(const Shape& A, const Shape& B, double* depth, V3* normal) {
  V3 s[4];
  int n = 0;
  V3 d = A.origin() - B.origin();
  if (norm(d) < 1e-12) d = {1.0, 0.0, 0.0};
  s[n++] = minkowski(A, B, d);
  d = -s[0];
  bool enclosed = false;
  for (int it = 0; it < 64 && !enclosed; ++it) {
    if (norm(d) < 1e-14) return false;
    const V3 p = minkowski(A, B, d);
    if (dot(p, d) <= 0.0) return false;
    s[n++] = p;
    enclosed = gjkStep(s, n, d);
  }
  if (!enclosed) return false;

  // EPA on a fixed-size polytope.
  enum { kMaxVerts = 256, kMaxFaces = 512 };
  V3 verts[kMaxVerts];
  int faces[kMaxFaces][3];
  V3 fnormal[kMaxFaces];
  double fdist[kMaxFaces];
  int nv = 4, nf = 0;
  for (int i = 0; i < 4; ++i) verts[i] = s[i];
  const V3 centre = 0.25 * (verts[0] + verts[1] + verts[2] + verts[3]);
  auto addFace = [&](int a, int b, int c) {
    if (nf >= kMaxFaces) return false;
    V3 nn = cross(verts[b] - verts[a], verts[c] - verts[a]);
    const double len = norm(nn);
    if (len < 1e-300) return false;
    nn = (1.0 / len) * nn;
    if (dot(nn, verts[a] - centre) < 0.0) {
      std::swap(b, c);
      nn = -nn;
    }
    faces[nf][0] = a;
    faces[nf][1] = b;
    faces[nf][2] = c;
    fnormal[nf] = nn;
    fdist[nf] = dot(nn, verts[a]);
    ++nf;
    return true;
  };
  if (!addFace(0, 1, 2) || !addFace(0, 1, 3) || !addFace(0, 2, 3) || !addFace(1, 2, 3)) return false;
  for (int it = 0; it < 200; ++it) {
    int best = 0;
    for (int f = 1; f < nf; ++f)
      if (fdist[f] < fdist[best]) best = f;
    const V3 nn = fnormal[best];
    const V3 p = minkowski(A, B, nn);
    const double reach = dot(p, nn);
    if (reach - fdist[best] < 1e-12 || nv >= kMaxVerts) {
      *depth = fdist[best];
      *normal = nn;
      return fdist[best] >= 0.0;
    }
    verts[nv] = p;
    const int pi = nv++;
    int edges[kMaxFaces * 3][2];
    int ne = 0;
    for (int f = 0; f < nf;) {
      if (dot(fnormal[f], p - verts[faces[f][0]]) > 0.0) {
        for (int e = 0; e < 3; ++e) {
          const int a = faces[f][e], b = faces[f][(e + 1) % 3];
          bool shared = false;
          for (int k = 0; k < ne; ++k)
            if (edges[k][0] == b && edges[k][1] == a) {
              edges[k][0] = edges[ne - 1][0];
              edges[k][1] = edges[ne - 1][1];
              --ne;
              shared = true;
              break;
            }
          if (!shared) {
            edges[ne][0] = a;
            edges[ne][1] = b;
            ++ne;
          }
        }
        --nf;
        std::memcpy(faces[f], faces[nf], sizeof(faces[f]));
        fnormal[f] = fnormal[nf];
        fdist[f] = fdist[nf];
      } else {
        ++f;
      }
    }
    for (int k = 0; k < ne; ++k)
      if (!addFace(edges[k][0], edges[k][1], pi)) return false;
  }
  return false;
}

}  // namespace Oracle
}  // namespace KyTest
