// Buoyancy, drag and spin lift of a sphere in one fluid.
#include <cmath>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "fluids/KyFluidForces.h"
#include "ZandBody.h"

namespace Ky {

bool computeSphereFluidForce(KyCollisionGeometry* geometry, const KyTransform& transform, const KyFluidState* state,
                             double radius) {
  using Vector3 = KyMath::Vector3T<double>;
  FluidForceAccumulator acc(geometry, state);
  if (!acc.part || !state) return false;
  const KyCollisionGeometry::FluidInteractionData* data = geometry->getFluidInteractionData();
  const double cd = data ? data->second[0] : KyFluidState::sSphereDragCoeff;
  const double kS = data ? data->fourth : 0.0;
  const double kB = data ? data->fifth : 1.0;

  const double R = radius;
  const Vector3 o = transform.getTranslation();
  const Vector3& u = state->getUpVector();
  const double h = state->getLevel(o);
  const double z = u.dot(o);
  const double delta = z - h;

  if (delta - R > 0.0) {
    acc.apply();
    return false;
  }
  double volume = 0.0, f = 0.0, a = 1.0;
  Vector3 p = o;
  const bool whole = h > z + R;
  if (whole) {
    volume = 4.0 * M_PI * R * R * R / 3.0;
    if (data) p = fluidTransformPoint(transform, Vector3(data->first[0], data->first[1], data->first[2]));
    f = 1.0;
    acc.fullySubmerged = true;
  } else if (delta > 0.0) {
    const double d = R - delta;  // depth of the submerged cap
    volume = M_PI / 3.0 * d * d * (3.0 * R - d);
    p = o - u * (delta + d / 3.0);
    f = d / (2.0 * R);
    a = d / R;
  } else {
    const double e = R + delta;  // height of the emerged cap
    volume = 4.0 * M_PI * R * R * R / 3.0 - M_PI / 3.0 * e * e * (3.0 * R - e);
    p = o - u * (e / 3.0);
    // A point sphere at the level has no drag area.
    f = R > 0.0 ? (1.0 - delta / R) * 0.5 : 0.0;
  }
  if (kB > 0.0) acc.addForceAtPoint(u * (state->getDensity(p) * kB * volume * state->getGravityMagnitude()), p);

  Vector3 w;
  state->getVelocity(o, w);
  // The sphere's own velocity through the water: a float set off the part's centre of mass
  // moves with the part's turn too, and may even move against the centre of mass.
  const double at[3] = {o.x, o.y, o.z};
  double vo[3];
  ZandBodyGetVelocityAtPoint(acc.part->getZandBody(), at, vo);
  const Vector3 r = Vector3(vo[0], vo[1], vo[2]) - w;
  const double q = r.normSquared();
  if (q > 1e-7) {
    const double s = std::sqrt(q);
    const Vector3 m = r * (1.0 / s);
    Vector3 n = m;
    double sL = s;
    if (cd > 0.0) {
      const double b = -m.dot(u);
      if (whole || b <= -0.9 || b >= 0.9 || f <= 1e-7) {
        p = o + m * (0.5 * R * f);
      } else {
        p = o + m * (R * f);
        // Partly submerged and moving sideways: the drag acts towards the wetted side.
        if (delta > 0.0 && delta < R) {
          Vector3 t = (p - o) - u * ((delta + R) * 0.5);
          t *= 1.0 / t.norm();
          // Rising out of the water the tilt can turn past square to the motion; the drag
          // would then push the sphere along and feed it energy, so it stays untilted.
          if (t.dot(m) > 0.0) {
            p = o + t * R;
            sL = t.dot(m) * s;
            n = t;
          }
        } else if (delta < 0.0 && delta > -R) {
          Vector3 t = (p - o) - u * ((R - delta) * 0.5);
          t *= 1.0 / t.norm();
          if (-t.dot(u) > b) {
            p = o + t * R;
            n = t;
          }
        }
      }
      acc.addForceAtPoint(n * (-0.5 * state->getDensity(p) * cd * q * M_PI * R * R * f * a), p);
    }
    if (data && kS > 0.0) {
      const Vector3 omega = acc.part->getAngularVelocity();
      const Vector3 wPerp = omega - m * omega.dot(m);
      const Vector3 lift = wPerp.cross(m);
      const double liftNorm = lift.norm();
      if (liftNorm > 1e-7)
        acc.addForceAtPoint(lift * (4.0 * M_PI * kS * state->getDensity(o) * R * R * R * wPerp.norm() * sL / liftNorm), o);
    }
  }
  const bool touched = !acc.empty;
  acc.apply();
  return touched;
}

bool KyAddSphereFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state) {
  // A shape swapped under the function may be another kind: its dimensions are not a radius.
  const KyGeometry* shape = geometry->getGeometry();
  if (!shape || !shape->isOfClassType(KySphere::getStaticClassType())) return false;
  const auto* sphere = static_cast<const KySphere*>(shape);
  return computeSphereFluidForce(geometry, geometry->getTransformAbsolute(), state, sphere->getRadius());
}

}  // namespace Ky
