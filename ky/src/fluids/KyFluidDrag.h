#pragma once
// Drag and lift of a cylinder's ends and side and of a box's faces moving through a fluid.
// Each contribution goes to sink(force, leverPoint); density and the material velocity come in
// as callables, so the force kernels feed the fluid state and the part, and tests closed forms.
#include <cmath>

#include "fluids/KyFluidImmersion.h"

namespace Ky {
namespace FluidDrag {

using Vector3 = FluidImmersion::Vector3;
using FluidImmersion::kPi;
using FluidImmersion::kTol;

// A wholly submerged cylinder that does not spin, with relative velocity r = v - w.
// endFactor is -Cf/2 (0 for a cable segment), sideFactor -Cc/2, lift the end lift coefficient.
template <class DensityFn, class Sink>
void cylinderPlainDrag(const Vector3& ref, const Vector3& axis, double radius, double halfLength,
                       const Vector3& r, double endFactor, double sideFactor, double lift,
                       const DensityFn& density, const Sink& sink) {
  const double ra = axis.dot(r);
  const double disc = kPi * radius * radius;
  if (std::fabs(ra) > kTol) {
    const double sigma = ra > 0.0 ? 1.0 : -1.0;
    const Vector3 pE = ref + axis * (sigma * halfLength);
    const double rhoE = density(pE);
    sink(r * (endFactor * rhoE * disc * std::fabs(ra)), pE);
    Vector3 rHat = r;
    double len = 0.0;
    if (rHat.normalize(kTol, &len)) {
      sink(rHat.cross((axis * sigma).cross(r)) * (-0.5 * lift * rhoE * disc * std::fabs(ra)), pE);
    }
  }
  Vector3 rn = axis.cross(r.cross(axis));
  double len = 0.0;
  if (!rn.normalize(kTol, &len)) return;
  const double q = rn.dot(r);
  if (std::fabs(q) <= kTol) return;
  const Vector3 pS = ref + rn * radius;
  sink(r * (sideFactor * density(pS) * 4.0 * radius * halfLength * std::fabs(q)), pS);
}

// What the sampled cylinder path reads besides its callables.
struct CylinderSampling {
  FluidImmersion::CylinderFrame frame;
  Vector3 localX, localY;  // the first two rows of the transform
  Vector3 up;
  Vector3 fluidVelocity;
  bool submerged = false;
  bool sliced = false;  // the buoyancy cut the cylinder into five slices
  double endDrag = 0.0, sideDrag = 0.0, endLift = 0.0;  // Cf, Cc, CL
  bool endCaps = true;
  double endLever = 1.0, sideLever = 1.0;  // kEnd, kSide
};

// A spinning or partly submerged cylinder: four samples on each end, two along the side, each
// with the material velocity at its point and its wet share of area.
template <class LevelFn, class DensityFn, class VelocityFn, class Sink>
void cylinderSampledDrag(const CylinderSampling& c, const LevelFn& level, const DensityFn& density,
                         const VelocityFn& pointVelocity, const Sink& sink) {
  const FluidImmersion::CylinderFrame& f = c.frame;
  const Vector3& a = f.axis;
  const double R = f.radius, H = f.halfLength, eA = f.axialExtent, eR = f.radialExtent;
  const double fE = c.endCaps ? -0.5 * c.endDrag : 0.0, fS = -0.5 * c.sideDrag;
  if (c.endDrag > 0.0 || c.endLift > 0.0) {
    const double aq = kPi * R * R / 4.0;
    const Vector3 r0 = c.localX * (R / 2.0), r1 = c.localY * (R / 2.0);
    const double eS = c.submerged ? 0.0 : std::fabs((r0 + r1).dot(c.up));
    for (double sigma : {-1.0, 1.0}) {
      const Vector3 f0 = f.center + a * (sigma * H);
      const Vector3 normal = a * sigma;
      const Vector3 samples[4] = {f0 + r0 + r1, f0 + r0 - r1, f0 - r0 + r1, f0 - r0 - r1};
      for (const Vector3& p : samples) {
        double area = aq;
        if (!c.submerged) {
          const double zP = c.up.dot(p), hP = level(p);
          if (zP - eS > hP) continue;
          if (zP + eS > hP) area = ((hP - zP + eS) / (2.0 * eS)) * aq;
        }
        const Vector3 rP = pointVelocity(p) - c.fluidVelocity;
        const double rN = rP.dot(normal);
        if (rN <= kTol) continue;
        const Vector3 lever = f0 + (p - f0) * c.endLever;
        const double rho = density(p);
        sink(rP * (fE * rho * area * rN), lever);
        Vector3 rHat = rP;
        double len = 0.0;
        if (rHat.normalize(kTol, &len)) {
          sink(rHat.cross(normal.cross(rP)) * (-0.5 * c.endLift * rho * area * rN), lever);
        }
      }
    }
  }
  if (!(c.sideDrag > 0.0)) return;
  const double fullArea = 2.0 * R * H;
  for (double t : {-H / 2.0, H / 2.0}) {
    const Vector3 p = f.center + a * t;
    const Vector3 lever = f.center + a * (c.sideLever * t);
    const Vector3 rP = pointVelocity(p) - c.fluidVelocity;
    double delta = 0.0;
    if (!c.submerged) {
      delta = c.up.dot(p) - level(p);
      if (delta > eA / 2.0 + eR) continue;
    }
    Vector3 n = a.cross(rP.cross(a));
    double len = 0.0;
    if (!n.normalize(kTol, &len)) continue;
    double q = n.dot(rP);
    if (std::fabs(q) <= kTol) continue;
    Vector3 pS = p + n * R;
    double area = fullArea;
    if (!c.submerged && !c.sliced) {
      if (delta > eA / 2.0) continue;
      if (delta > -eA / 2.0) area = fullArea * (eA / 2.0 - delta) / eA;
    } else if (!c.submerged) {
      const double gamma = n.dot(c.up);
      if (gamma > 0.0) {
        if (delta >= 0.0) continue;
        if (-delta < eR) area = fullArea * (-delta / eR);
      } else {
        if (delta >= eR) continue;
        if (delta > 0.0 && delta < eR) area = fullArea * (eR - delta) / eR;
      }
      if (std::fabs(gamma) < 0.9) {
        // Lean the drag towards the wet part of the side.
        const Vector3 beta = a.cross(c.up.cross(a));
        if (delta > 0.0 && delta < eR) {
          Vector3 m = (pS - p) - beta * ((delta + eR) / 2.0);
          if (m.normalize(kTol, &len)) {
            pS = p + m * R;
            q = m.dot(n) * q;
            n = m;
          }
        } else if (delta < 0.0 && delta > -eR) {
          Vector3 m = (pS - p) - beta * ((eR - delta) / 2.0);
          if (m.normalize(kTol, &len) && -m.dot(beta) > -beta.dot(n)) {
            pS = p + m * R;
            n = m;
          }
        }
      }
    }
    sink(n * (fS * density(pS) * area * q * q), lever);
  }
}

// Spin lift of a wholly submerged spinning cylinder: only the spin across the flow and along
// the axis counts.
template <class Sink>
void cylinderSpinLift(const Vector3& center, const Vector3& axis, double radius, const Vector3& r,
                      const Vector3& omega, double spinLift, double density, const Sink& sink) {
  Vector3 rHat = r;
  double speed = 0.0;
  if (!rHat.normalize(kTol, &speed)) return;
  const Vector3 across = omega - rHat * omega.dot(rHat);
  const Vector3 wA = axis * across.dot(axis);
  Vector3 l = wA.cross(rHat);
  double len = 0.0;
  if (!l.normalize(kTol, &len)) return;
  sink(l * (4.0 * kPi * spinLift * density * radius * radius * radius * wA.norm() * speed), center);
}

// Drag and lift on the faces of a box. The plain path (wholly submerged, not spinning) pushes
// on the one face per axis that meets the flow at its centre.
template <class DensityFn, class Sink>
void boxPlainDrag(const FluidImmersion::BoxFrame& b, const Vector3& r, const double drag[3],
                  const double lift[3], const DensityFn& density, const Sink& sink) {
  Vector3 rHat = r;
  double len = 0.0;
  const bool hasDir = rHat.normalize(kTol, &len);
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const double ri = b.axes[i].dot(r);
    if (std::fabs(ri) <= kTol) continue;
    const double sigma = ri > 0.0 ? 1.0 : -1.0;
    const Vector3 f0 = b.center + b.axes[i] * (sigma * b.half[i]);
    const double area = 4.0 * b.half[j] * b.half[k];
    const double rho = density(f0);
    sink(r * (-0.5 * drag[i] * rho * area * std::fabs(ri)), f0);
    if (hasDir) {
      sink(rHat.cross(b.axes[i].cross(r) * sigma) * (-0.5 * lift[i] * rho * area * std::fabs(ri)), f0);
    }
  }
}

// The sampled path: four samples on each face quarter, each with the material velocity at its
// point and the wet share of its area when the box is cut by the level. Lever points are pulled
// towards the face centre by leverScale.
template <class LevelFn, class DensityFn, class VelocityFn, class Sink>
void boxSampledDrag(const FluidImmersion::BoxFrame& b, const Vector3& up, bool submerged,
                    const Vector3& fluidVelocity, const double drag[3], const double lift[3],
                    const double leverScale[3], const LevelFn& level, const DensityFn& density,
                    const VelocityFn& pointVelocity, const Sink& sink) {
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const Vector3 qj = b.axes[j] * (b.half[j] * 0.5), qk = b.axes[k] * (b.half[k] * 0.5);
    const double eS = submerged ? 0.0 : std::fabs((qj + qk).dot(up));
    const double quarter = b.half[j] * b.half[k];
    for (double sigma : {-1.0, 1.0}) {
      const Vector3 f0 = b.center + b.axes[i] * (sigma * b.half[i]);
      const Vector3 samples[4] = {f0 + qj + qk, f0 + qj - qk, f0 - qj + qk, f0 - qj - qk};
      for (const Vector3& p : samples) {
        double s = quarter;
        if (!submerged) {
          const double zP = up.dot(p), hP = level(p);
          if (zP - eS > hP) continue;
          if (zP + eS > hP) s = ((hP - zP + eS) / (2.0 * eS)) * quarter;
        }
        const Vector3 rP = pointVelocity(p) - fluidVelocity;
        const double rN = sigma * rP.dot(b.axes[i]);
        if (rN <= kTol) continue;
        const Vector3 lever = f0 + (p - f0) * leverScale[i];
        const double rho = density(p);
        sink(rP * (-0.5 * drag[i] * rho * s * rN), lever);
        Vector3 rHat = rP;
        double len = 0.0;
        if (rHat.normalize(kTol, &len)) {
          sink(rHat.cross(b.axes[i].cross(rP) * sigma) * (-0.5 * lift[i] * rho * s * rN), lever);
        }
      }
    }
  }
}

}  // namespace FluidDrag
}  // namespace Ky
