#pragma once
// What every fluid force function shares: the per-call sums of force and torque handed to the
// part once, and the triangle kernels the mesh functions build on.
#include <cmath>
#include <limits>

#include "Ky/KyCoreExport.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyCollisionGeometry;
class KyFluidState;
class KyPart;

// Lives for one force-function call. The vectors may be held in any one frame; apply expects
// world-frame sums.
struct KY_CORE_API FluidForceAccumulator {
  using Vector3 = KyMath::Vector3T<double>;

  FluidForceAccumulator(KyCollisionGeometry* geometry, const KyFluidState* fluidState);

  void addForceAtPoint(const Vector3& f, const Vector3& p) {
    force += f;
    torque += (p - centerOfMass).cross(f);
    empty = false;
  }
  // Filters the sums through the state's subscriber and adds them to the part.
  void apply();

  KyCollisionGeometry* geometry;
  KyPart* part;  // a composite's child's is the composite's
  const KyFluidState* fluidState;
  Vector3 force;
  Vector3 torque;
  Vector3 centerOfMass;
  bool fullySubmerged = false;
  bool empty = true;
};

// Half d . ((p1 - p0) x (p2 - p0)): the area seen along d, positive for a counter-clockwise turn.
KY_CORE_API double computeProjectedTriangleArea(const KyMath::Vector3T<double>& p0, const KyMath::Vector3T<double>& p1,
                                                const KyMath::Vector3T<double>& p2, const KyMath::Vector3T<double>& d);

// Signed volume of (p0, p1, p2, apex) and its first moment; the apex sits on the fluid plane.
KY_CORE_API void accumulateTetrahedronVolume(const KyMath::Vector3T<double>& p0, const KyMath::Vector3T<double>& p1,
                                             const KyMath::Vector3T<double>& p2, const KyMath::Vector3T<double>& apex,
                                             KyMath::Vector3T<double>& momentSum, double& volumeSum);

// Signed volume and first moment of the fluid column between the triangle and the fluid plane;
// d0..d2 are the depths of the corners below the plane along the unit up vector u.
KY_CORE_API void accumulateColumnVolume(const KyMath::Vector3T<double>& p0, const KyMath::Vector3T<double>& p1,
                                        const KyMath::Vector3T<double>& p2, double d0, double d1, double d2,
                                        const KyMath::Vector3T<double>& u, KyMath::Vector3T<double>& momentSum,
                                        double& volumeSum);

// Drag and lift on one submerged triangle, sampled halfway between each corner and the centroid.
// v: velocity of the frame's origin as a body point, w: angular velocity, fluidVelocity: the
// fluid's; cd and cl scale per axis of the frame.
KY_CORE_API void addTriangleDragAndLift(const KyMath::Vector3T<double>& p0, const KyMath::Vector3T<double>& p1,
                                        const KyMath::Vector3T<double>& p2, const KyMath::Vector3T<double>& n,
                                        const KyMath::Vector3T<double>& v, const KyMath::Vector3T<double>& w,
                                        const KyMath::Vector3T<double>& fluidVelocity,
                                        const KyMath::Vector3T<double>& cd, const KyMath::Vector3T<double>& cl,
                                        double density, FluidForceAccumulator& acc);

// Buoyancy, drag and spin lift of one sphere of the given radius centred at the transform's origin;
// true when anything was accumulated (even zero). The sums are handed to the part in every case.
KY_CORE_API bool computeSphereFluidForce(KyCollisionGeometry* geometry, const KyTransform& transform,
                                         const KyFluidState* state, double radius);

// The point l of a transform's frame in world coordinates.
inline KyMath::Vector3T<double> fluidTransformPoint(const KyTransform& m, const KyMath::Vector3T<double>& l) {
  const double* d = m.data();
  return KyMath::Vector3T<double>(d[0] * l.x + d[4] * l.y + d[8] * l.z + d[12], d[1] * l.x + d[5] * l.y + d[9] * l.z + d[13],
                                  d[2] * l.x + d[6] * l.y + d[10] * l.z + d[14]);
}

// A world point p in a rigid transform's frame.
inline KyMath::Vector3T<double> fluidInverseTransformPoint(const KyTransform& m, const KyMath::Vector3T<double>& p) {
  const double* d = m.data();
  const KyMath::Vector3T<double> q = p - m.getTranslation();
  return KyMath::Vector3T<double>(d[0] * q.x + d[1] * q.y + d[2] * q.z, d[4] * q.x + d[5] * q.y + d[6] * q.z,
                                  d[8] * q.x + d[9] * q.y + d[10] * q.z);
}

// The bounding box, in a rigid transform's frame, of the world box [boxMin, boxMax]. A turned
// frame may reverse or mix the axes, so every corner counts.
inline void fluidLocalBounds(const KyTransform& m, const KyMath::Vector3T<double>& boxMin,
                             const KyMath::Vector3T<double>& boxMax, double lo[3], double hi[3]) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::numeric_limits<double>::infinity();
    hi[k] = -std::numeric_limits<double>::infinity();
  }
  for (int i = 0; i < 8; ++i) {
    const KyMath::Vector3T<double> corner(i & 1 ? boxMax.x : boxMin.x, i & 2 ? boxMax.y : boxMin.y,
                                          i & 4 ? boxMax.z : boxMin.z);
    const KyMath::Vector3T<double> l = fluidInverseTransformPoint(m, corner);
    const double c[3] = {l.x, l.y, l.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], c[k]);
      hi[k] = std::fmax(hi[k], c[k]);
    }
  }
}

// The lowest and highest level, up . (M p), of the surface points p of the local box [lo, hi]
// whose coordinate `axis` lies between the elevations eLo and eHi; the extremes sit at corners.
inline void fluidSurfaceLevelRange(const KyTransform& m, const KyMath::Vector3T<double>& up, const double lo[3],
                                   const double hi[3], int axis, double eLo, double eHi, double& minLevel,
                                   double& maxLevel) {
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  minLevel = std::numeric_limits<double>::infinity();
  maxLevel = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < 8; ++i) {
    double p[3];
    p[a] = i & 1 ? hi[a] : lo[a];
    p[b] = i & 2 ? hi[b] : lo[b];
    p[axis] = i & 4 ? eHi : eLo;
    const double level = up.dot(fluidTransformPoint(m, KyMath::Vector3T<double>(p[0], p[1], p[2])));
    minLevel = std::fmin(minLevel, level);
    maxLevel = std::fmax(maxLevel, level);
  }
}

}  // namespace Ky
