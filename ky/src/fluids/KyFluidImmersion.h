#pragma once
// How much of a cylinder or a box lies under a fluid surface, and where its buoyancy acts.
// Pure geometry: the level is any callable double(const Vector3&), so the force kernels use
// the fluid state's level and the tests a plane. Nothing here allocates.
#include <algorithm>
#include <cmath>
#include <limits>

#include "KyMath/Vector3T.h"

namespace Ky {
namespace FluidImmersion {

using Vector3 = KyMath::Vector3T<double>;

constexpr double kPi = 3.14159265358979323846;
// Slack on every level comparison and normalisation.
constexpr double kTol = 1e-7;

// One piece of submerged volume and the point its buoyancy acts at.
struct Slice {
  Vector3 point;
  double volume = 0.0;
};

// The quantities every cylinder classification starts from.
struct CylinderFrame {
  Vector3 center;  // o
  Vector3 axis;    // a, turned so that a . u >= 0
  Vector3 radialUp;  // b: the cross-section direction that climbs fastest; 0 when upright
  double radius = 0.0;
  double halfLength = 0.0;
  double axialExtent = 0.0;   // eA: vertical half extent of the axis
  double radialExtent = 0.0;  // eR: vertical half extent of a cross-section disc
  double verticalExtent() const { return axialExtent + radialExtent; }  // E
};

inline CylinderFrame makeCylinderFrame(const Vector3& center, const Vector3& axis, double radius,
                                       double halfLength, const Vector3& up) {
  CylinderFrame f;
  f.center = center;
  f.axis = axis.dot(up) < 0.0 ? axis * -1.0 : axis;
  f.radius = radius;
  f.halfLength = halfLength;
  f.axialExtent = f.axis.dot(up) * halfLength;
  if (halfLength - f.axialExtent > 0.001 * halfLength) {
    Vector3 b = f.axis.cross(up.cross(f.axis));
    double len = 0.0;
    if (b.normalize(kTol, &len)) {
      if (b.dot(up) < 0.0) b = b * -1.0;
      f.radialUp = b;
      f.radialExtent = b.dot(up) * radius;
    }
  }
  return f;
}

// A circular segment of height k in a disc of radius R: its area.
inline double segmentArea(double radius, double height) {
  const double c = std::min(1.0, std::max(-1.0, 1.0 - height / radius));
  const double theta = 2.0 * std::acos(c);
  return (theta - std::sin(theta)) * radius * radius * 0.5;
}

// The partly submerged cylinder cut by the level: one slice when the level crosses only the
// curved side of a steep cylinder, else five slices across the axis. `levelAtCenter` is h(o).
// Returns the number of slices written; *sliced tells the five-slice path (drag needs it).
template <class LevelFn>
int sliceCylinder(const CylinderFrame& f, const Vector3& up, double levelAtCenter,
                  const LevelFn& level, Slice out[5], bool* sliced) {
  const double R = f.radius, H = f.halfLength, eA = f.axialExtent, eR = f.radialExtent;
  const double z = up.dot(f.center);
  const double disc = kPi * R * R;
  *sliced = false;
  if (eA - eR - kTol >= std::fabs(levelAtCenter - z)) {
    const double s0 = (levelAtCenter - z) * H / eA;
    out[0].volume = disc * (H + s0);
    out[0].point = f.center + f.axis * ((s0 - H) * 0.5);
    return 1;
  }
  *sliced = true;
  const double delta = 2.0 * H / 5.0;
  int n = 0;
  for (int i = 0; i < 5; ++i) {
    const Vector3 c = f.center + f.axis * ((i + 0.5) * delta - H);
    const double zi = up.dot(c), hi = level(c);
    if (zi - eR >= hi) continue;  // dry
    Slice& s = out[n++];
    if (hi >= zi + eR) {
      s.volume = disc * delta;
      s.point = c;
    } else if (zi > hi) {
      // Centre above the level: the wet part is the segment below the chord.
      const double d = (zi - hi) * R / eR, k = R - d;
      s.volume = segmentArea(R, k) * delta;
      s.point = c - f.radialUp * (d + k / 3.0);
    } else {
      const double d = (hi - zi) * R / eR, k = R - d;
      s.volume = (disc - segmentArea(R, k)) * delta;
      s.point = c - f.radialUp * (k / 3.0);
    }
  }
  return n;
}

// A short thick upright cylinder, or a near-vertical one under an uneven surface, floats better
// as four thinner pieces.
inline bool useSubCylinders(const CylinderFrame& f, const Vector3& up, double minLevel,
                            double maxLevel) {
  const double au = f.axis.dot(up);
  return (au > 0.7 && f.radius > f.halfLength) ||
         (au > 0.99 && maxLevel - minLevel > 0.05 * f.halfLength);
}

// Two unit directions across the axis that place the four sub-cylinders. A tilted axis takes
// them uphill and level, from the water's up vector: set by world axes, the pieces of the same
// cylinder sat differently under another gravity direction or turned about the vertical, and its
// buoyancy moved with them. Only an axis with no uphill falls back on world axes; there any
// square of pieces floats alike.
inline void subCylinderDirections(const CylinderFrame& f, Vector3* q1, Vector3* q2) {
  const Vector3& a = f.axis;
  if (f.radialExtent > 0.0) {
    *q1 = f.radialUp;
    *q2 = f.radialUp.cross(a);
    return;
  }
  const Vector3 t = a + (std::fabs(a.x) > std::fabs(a.y) ? Vector3(0.0, 1.0, 0.0) : Vector3(1.0, 0.0, 0.0));
  Vector3 q = t.cross(a);
  q.normalize();
  *q2 = q;
  *q1 = q.cross(a);
}

// A capsule this short floats as a sphere of its radius.
inline bool capsuleIsSphere(double radius, double straightLength) { return 0.1 * radius > straightLength; }
// The half length of the cylinder with the capsule's volume: each cap counts as 2R/3 of length.
inline double capsuleCylinderHalfLength(double radius, double straightLength) {
  return (straightLength + 4.0 * radius / 3.0) * 0.5;
}

// Cells along one box axis: the half extent over the largest cell side, at least 2. Counted in
// double so a huge ratio cannot overflow, and 2 for a side limit that is not positive.
inline int boxCellCount(double halfExtent, double maxSide) {
  const double n = halfExtent / maxSide;
  if (!std::isfinite(n) || !(n >= 2.0)) return 2;
  constexpr double kMaxCells = 1 << 20;
  return static_cast<int>(std::min(std::trunc(n), kMaxCells));
}

// Box axes (rows of the transform, turned to face up) and half extents.
struct BoxFrame {
  Vector3 center;
  Vector3 axes[3];
  double half[3] = {0.0, 0.0, 0.0};
  double verticalExtent(const Vector3& up) const {
    return half[0] * axes[0].dot(up) + half[1] * axes[1].dot(up) + half[2] * axes[2].dot(up);
  }
};

inline BoxFrame makeBoxFrame(const Vector3& center, const Vector3 axes[3], const double half[3],
                             const Vector3& up) {
  BoxFrame b;
  b.center = center;
  for (int i = 0; i < 3; ++i) {
    b.axes[i] = axes[i].dot(up) < 0.0 ? axes[i] * -1.0 : axes[i];
    b.half[i] = half[i];
  }
  return b;
}

// Floats a partly submerged box cell by cell, X outermost and Z innermost, calling
// visit(const Slice&) for each cell that is not dry (zero-volume cells included). A cell of no
// vertical extent centred at the level adds zero.
template <class LevelFn, class Visit>
void forEachWetBoxCell(const BoxFrame& b, const Vector3& up, const Vector3& maxSide,
                       const LevelFn& level, const Visit& visit) {
  const int n[3] = {boxCellCount(b.half[0], maxSide.x), boxCellCount(b.half[1], maxSide.y),
                    boxCellCount(b.half[2], maxSide.z)};
  double c[3];
  for (int i = 0; i < 3; ++i) c[i] = b.half[i] / n[i];
  const double eC = c[0] * b.axes[0].dot(up) + c[1] * b.axes[1].dot(up) + c[2] * b.axes[2].dot(up);
  const double vC = 8.0 * c[0] * c[1] * c[2];
  for (int kx = 0; kx < n[0]; ++kx) {
    for (int ky = 0; ky < n[1]; ++ky) {
      for (int kz = 0; kz < n[2]; ++kz) {
        const Vector3 p = b.center + b.axes[0] * ((kx + 0.5) * 2.0 * c[0] - b.half[0]) +
                          b.axes[1] * ((ky + 0.5) * 2.0 * c[1] - b.half[1]) +
                          b.axes[2] * ((kz + 0.5) * 2.0 * c[2] - b.half[2]);
        const double zP = up.dot(p), hP = level(p);
        if (zP - eC > hP) continue;
        Slice s;
        s.point = p;
        if (hP > zP + eC) {
          s.volume = vC;
        } else {
          s.volume = eC > 0.0 ? vC * (hP - zP + eC) / (2.0 * eC) : 0.0;
        }
        visit(s);
      }
    }
  }
}

}  // namespace FluidImmersion
}  // namespace Ky
