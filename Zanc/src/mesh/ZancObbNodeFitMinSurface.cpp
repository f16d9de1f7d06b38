// Refinement of an oriented box around triangles towards the smallest surface: a box on two
// perpendicular face normals, a descent along the surface's gradient over rotations, then a
// section search about each axis.
#include <cmath>

#include "ZancGeometryMath.h"
#include "ZancObbPointSet.h"
#include "ZancVec3.h"

using ZancVec3::cross3;
using ZancVec3::dot3;

namespace {

const double kPi = 3.14159265358979323846;

// The C standard's sample generator (0 to 32767), private to one call so results repeat and the
// host's rand() sequence is left alone.
class SampleRandom {
 public:
  int next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int>((state_ / 65536u) % 32768u);
  }

 private:
  uint32_t state_ = 1;
};

struct Candidate {
  ZancObbBox box;
  int32_t vmax[3];  // points of the set
  int32_t vmin[3];
  double surface;
};

inline double surfaceOf(const double h[3]) { return h[0] * h[1] + h[1] * h[2] + h[0] * h[2]; }

// v turned about the unit axis by the angle of cosine c and sine s.
inline void rotate(const double axis[3], double c, double s, const double v[3], double out[3]) {
  double kv[3];
  cross3(axis, v, kv);
  const double along = dot3(axis, v) * (1.0 - c);
  for (int i = 0; i < 3; ++i) out[i] = v[i] * c + kv[i] * s + axis[i] * along;
}

class Fitter {
 public:
  explicit Fitter(ZancObbPointSet* points) : points_(points) {}

  // Extreme vertices along the candidate's axes (the first found on ties); with `refit` also its
  // half extents, centre and surface.
  void measure(Candidate& c, bool refit) const {
    double lo[3], hi[3];
    ZancObbPointSetExtremes(points_, c.box.axes, lo, hi, c.vmin, c.vmax);
    if (!refit) return;
    for (int i = 0; i < 3; ++i) c.box.centre[i] = 0.0;
    for (int k = 0; k < 3; ++k) {
      c.box.halfExtents[k] = std::fabs(hi[k] - lo[k]) * 0.5;
      const double mid = lo[k] + c.box.halfExtents[k];
      for (int i = 0; i < 3; ++i) c.box.centre[i] += mid * c.box.axes[k][i];
    }
    c.surface = surfaceOf(c.box.halfExtents);
  }

  // From the least to the greatest point along the candidate's axis k.
  void span(const Candidate& c, int k, double out[3]) const {
    const int32_t a = c.vmax[k], b = c.vmin[k];
    out[0] = points_->x[a] - points_->x[b];
    out[1] = points_->y[a] - points_->y[b];
    out[2] = points_->z[a] - points_->z[b];
  }

  // The candidate's axes turned by angle about a unit axis, refitted.
  Candidate turned(const Candidate& from, const double axis[3], double angle) const {
    Candidate c;
    const double cosine = std::cos(angle), sine = std::sin(angle);
    for (int k = 0; k < 3; ++k) rotate(axis, cosine, sine, from.box.axes[k], c.box.axes[k]);
    measure(c, true);
    return c;
  }

  // About one of the box's own axes, which stays exact.
  Candidate turnedAbout(const Candidate& from, int k, double angle) const {
    double axis[3] = {from.box.axes[k][0], from.box.axes[k][1], from.box.axes[k][2]};
    Candidate c = turned(from, axis, angle);
    for (int i = 0; i < 3; ++i) c.box.axes[k][i] = axis[i];
    return c;
  }

 private:
  ZancObbPointSet* points_;
};

}  // namespace

void ZancObbNodeFitMinSurface(const ZancTriangleMesh* mesh, const uint32_t* triangles, int32_t count,
                              ZancObbBox* box) {
  if (count <= 0) return;
  const double* h = box->halfExtents;
  if (h[0] * h[1] * h[2] < 1e-14) return;
  ZancObbPointSet points;
  if (!ZancObbPointSetInit(&points, mesh, 3 * count, false)) return;
  ZancObbPointSetGather(&points, mesh, triangles, count);
  ZancObbNodeFitMinSurfaceOnPoints(mesh, triangles, count, &points, box);
  ZancObbPointSetRelease(&points);
}

void ZancObbNodeFitMinSurfaceOnPoints(const ZancTriangleMesh* mesh, const uint32_t* triangles, int32_t count,
                                      ZancObbPointSet* points, ZancObbBox* box) {
  if (count <= 0) return;
  const double* h = box->halfExtents;
  if (h[0] * h[1] * h[2] < 1e-14) return;
  const Fitter fit(points);

  Candidate current;
  current.box = *box;
  current.surface = surfaceOf(h);

  // Two perpendicular face normals fit a box exactly when the triangles come from one. A triangle
  // of no area has a zero normal, perpendicular to every other: it offers no face.
  auto normalOf = [&](int32_t t) { return mesh->normals + 3 * static_cast<size_t>(triangles[t]); };
  int32_t first = 0;
  while (first < count && !(dot3(normalOf(first), normalOf(first)) > 0.0)) ++first;
  const double* nFirst = first < count ? normalOf(first) : nullptr;
  for (int32_t t = first + 1; nFirst && t < count; ++t) {
    const double* n = normalOf(t);
    if (std::fabs(dot3(n, nFirst)) >= 1e-14 || !(dot3(n, n) > 0.0)) continue;
    Candidate c;
    for (int i = 0; i < 3; ++i) {
      c.box.axes[0][i] = nFirst[i];
      c.box.axes[1][i] = n[i];
    }
    cross3(nFirst, n, c.box.axes[2]);
    const double l = std::sqrt(dot3(c.box.axes[2], c.box.axes[2]));
    if (l > 0.0)
      for (int i = 0; i < 3; ++i) c.box.axes[2][i] /= l;
    fit.measure(c, true);
    if (c.surface < current.surface) current = c;
    break;
  }
  fit.measure(current, false);
  Candidate best = current;

  // Descent: turn against the surface's gradient over rotations, T; the step shrinks when a turn
  // made things worse.
  SampleRandom random;
  double phi = -0.1;
  for (int round = 0; round < 15; ++round) {
    double grad[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
      const int i = (k + 1) % 3, j = (k + 2) % 3;
      double span[3], term[3];
      fit.span(current, k, span);
      cross3(current.box.axes[k], span, term);
      const double w = current.box.halfExtents[i] + current.box.halfExtents[j];
      for (int c = 0; c < 3; ++c) grad[c] += w * term[c];
    }
    double length = std::sqrt(dot3(grad, grad));
    if (length < 1e-14) {
      phi = -0.1;
      for (int c = 0; c < 3; ++c) grad[c] = 2.0 * random.next() / 32767.0 - 1.0;
      length = std::sqrt(dot3(grad, grad));
      if (length == 0.0) {
        grad[0] = 1.0;
        length = 1.0;
      }
    }
    for (int c = 0; c < 3; ++c) grad[c] /= length;
    const double before = current.surface;
    current = fit.turned(current, grad, phi);
    if (current.surface < best.surface) best = current;
    if (current.surface > before) phi *= 2.0 / 3.0;
  }
  current = best;

  // About each axis: coarse trials, then a section search around the best of them.
  const double step = kPi / 10.0;
  const double tolerance = static_cast<double>(0.05f);
  for (int k = 0; k < 3; ++k) {
    const Candidate start = current;
    int iStar = 0;
    for (int i = 0; i < 5; ++i) {
      Candidate c = fit.turnedAbout(start, k, i * step);
      if (c.surface < best.surface) {
        best = c;
        iStar = i;
        break;
      }
    }
    double a = (iStar - 1) * step, b = (iStar + 1) * step;
    double x1 = iStar * step, x2 = x1 + 0.32 * step;
    double f1 = best.surface, f2 = fit.turnedAbout(start, k, x2).surface;
    for (int n = 0; n < 15 && std::fabs(b - a) > tolerance; ++n) {
      if (f1 > f2) {
        a = x1;
        x1 = x2;
        x2 = 0.32 * b + 0.68 * x1;
        f1 = f2;
        f2 = fit.turnedAbout(start, k, x2).surface;
      } else {
        b = x2;
        x2 = x1;
        x1 = 0.32 * a + 0.68 * x2;
        f2 = f1;
        f1 = fit.turnedAbout(start, k, x1).surface;
      }
    }
    const Candidate c = fit.turnedAbout(start, k, f2 <= f1 ? x2 : x1);
    if (c.surface < best.surface) best = c;
    current = best;
  }

  // Largest extent first, right-handed.
  ZancObbBox out = current.box;
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k + 1 < 3; ++k) {
      if (out.halfExtents[k] < out.halfExtents[k + 1]) {
        const double e = out.halfExtents[k];
        out.halfExtents[k] = out.halfExtents[k + 1];
        out.halfExtents[k + 1] = e;
        for (int c = 0; c < 3; ++c) {
          const double x = out.axes[k][c];
          out.axes[k][c] = out.axes[k + 1][c];
          out.axes[k + 1][c] = x;
        }
      }
    }
  }
  double z[3];
  cross3(out.axes[0], out.axes[1], z);
  bool handed = true;
  for (int c = 0; c < 3; ++c) handed = handed && std::fabs(z[c] - out.axes[2][c]) <= 1e-13;
  if (!handed)
    for (int c = 0; c < 3; ++c) out.axes[2][c] = -out.axes[2][c];
  *box = out;
}
