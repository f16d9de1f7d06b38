// Buoyancy, drag and lift of cylinders, capsules, cable segments and boxes.
#include "fluids/KyFluidShapeForces.h"

#include <cmath>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/parts/KyPart.h"
#include "fluids/KyFluidDrag.h"
#include "fluids/KyFluidForces.h"
#include "fluids/KyFluidImmersion.h"
#include "ZancModel.h"
#include "ZandBody.h"

namespace Ky {

namespace {

using Vector3 = KyMath::Vector3T<double>;
using namespace FluidImmersion;

// Reads elements 4i to 4i+2 of the matrix data, so i = 2 gives d[8], d[9], d[10]; the fourth
// element of each group is skipped.
Vector3 axisOf(const KyTransform& m, int i) {
  const double* d = m.data();
  return Vector3(d[4 * i], d[4 * i + 1], d[4 * i + 2]);
}

// The point p of the geometry frame in the world.
Vector3 toWorld(const KyTransform& m, const double p[3]) {
  return m.getTranslation() + axisOf(m, 0) * p[0] + axisOf(m, 1) * p[1] + axisOf(m, 2) * p[2];
}

// The box comes from the geometry's own collision model, not from the transform the kernels are
// given, so a sub-cylinder still gets the range of the whole shape.
void levelRange(KyCollisionGeometry* geometry, const KyFluidState* state, double* lo, double* hi) {
  double mn[3], mx[3];
  ZancModelGetAABB(geometry->getZancModel(), mn, mx);
  state->getMinMaxLevel(Vector3(mn[0], mn[1], mn[2]), Vector3(mx[0], mx[1], mx[2]), *lo, *hi);
}

// The part's material velocity at a world point.
struct PointVelocity {
  const ZandBody* body;
  Vector3 operator()(const Vector3& p) const {
    const double at[3] = {p.x, p.y, p.z};
    double v[3];
    ZandBodyGetVelocityAtPoint(body, at, v);
    return Vector3(v[0], v[1], v[2]);
  }
};

// Drag kernels call this for each force. It only points at the accumulator, which must outlive it,
// so drag and buoyancy add up in one place.
struct Sink {
  FluidForceAccumulator* acc;
  void operator()(const Vector3& f, const Vector3& p) const { acc->addForceAtPoint(f, p); }
};

// The shape the function was installed for, or null: a shape swapped under an installed function
// is another kind, and reading it as the old kind would float it by a stranger's dimensions.
template <class Shape>
const Shape* shapeOf(const KyCollisionGeometry* geometry) {
  const KyGeometry* shape = geometry->getGeometry();
  return shape && shape->isOfClassType(Shape::getStaticClassType()) ? static_cast<const Shape*>(shape) : nullptr;
}

}  // namespace

// Buoyancy comes first, by one of three branches: whole, four sub-cylinders, or slices. Drag
// follows and depends on the flags and the reference point those branches leave behind. The
// function calls itself for sub-cylinders with drag off, so those calls add buoyancy only and
// cannot split again.
bool computeCylinderFluidForce(KyCollisionGeometry* geometry, const KyTransform& m, double radius,
                               double halfLength, const KyFluidState* state, bool drag, bool endCaps) {
  FluidForceAccumulator acc(geometry, state);
  if (!acc.part) return false;  // no part to push (a host's direct call)
  const KyCollisionGeometry::FluidInteractionData* data = geometry->getFluidInteractionData();
  const double kB = data ? data->fifth : 1.0;
  const Vector3 up = state->getUpVector();
  const double g = state->getGravityMagnitude();
  const CylinderFrame f = makeCylinderFrame(m.getTranslation(), axisOf(m, 2), radius, halfLength, up);
  // E is half the cylinder's extent along up, so it spans z - E to z + E. With z = 2 and E = 0.5,
  // a level of 1.4 leaves it dry and a level of 2.6 covers it.
  const double z = up.dot(f.center), h = state->getLevel(f.center), E = f.verticalExtent();
  double minLevel = 0.0, maxLevel = 0.0;
  levelRange(geometry, state, &minLevel, &maxLevel);

  // Only the level at the centre decides here, even where the surface is uneven. A dip of up to
  // kTol still counts as dry.
  if (z - E >= h - kTol) {
    acc.apply();
    return false;
  }
  const auto level = [state](const Vector3& p) { return state->getLevel(p); };
  const auto density = [state](const Vector3& p) { return state->getDensity(p); };
  bool result = false;
  bool submerged = false, sliced = false;
  Vector3 ref = f.center;
  if (h + kTol >= z + E) {
    // The configured buoyancy centre is given in the geometry frame. It also becomes the point
    // where the fluid velocity is read and where plain drag is applied.
    if (drag && data) ref = toWorld(m, data->first);
    submerged = true;
    acc.fullySubmerged = true;
    // The full length is twice halfLength: radius 0.5 and halfLength 1 give a volume of about
    // 1.571.
    const double v = 2.0 * kPi * radius * radius * halfLength;
    acc.addForceAtPoint(up * (state->getDensity(ref) * kB * v * g), ref);
  } else if (drag && useSubCylinders(f, up, minLevel, maxLevel)) {
    // Four cylinders of half the radius keep the total volume, since 4 * (r/2)^2 = r^2. Each reads
    // the level at its own centre, so a tilted or uneven surface lifts the sides differently.
    Vector3 q1, q2;
    subCylinderDirections(f, &q1, &q2);
    const Vector3 offsets[4] = {q1 * (radius / 2), q1 * (-radius / 2), q2 * (radius / 2), q2 * (-radius / 2)};
    for (const Vector3& off : offsets) {
      KyTransform sub = m;
      sub.setTranslation(f.center + off);
      // The call must stay left of the ||, or the first success would skip the remaining
      // sub-cylinders. Each one fills and applies its own accumulator.
      result = computeCylinderFluidForce(geometry, sub, radius / 2, halfLength, state, false, endCaps) || result;
    }
  } else {
    Slice slices[5];
    // Also sets sliced, which the sampled drag reads below. The density is then taken at each
    // slice's own point.
    const int n = sliceCylinder(f, up, h, level, slices, &sliced);
    for (int i = 0; i < n; ++i) {
      acc.addForceAtPoint(up * (state->getDensity(slices[i].point) * kB * slices[i].volume * g), slices[i].point);
    }
  }

  if (drag) {
    KyPart* part = acc.part;
    // Index 0 holds the side's values and index 2 those of the flat ends. Without interaction data
    // the static defaults apply, and both lever scales share one of them.
    const double cf = data ? data->second[2] : KyFluidState::sFaceDragCoeff;
    const double cc = data ? data->second[0] : KyFluidState::sCylinderDragCoeff;
    const double kSide = data ? data->sixth[0] : KyFluidState::sCylinderTorqueDragScale;
    const double kEnd = data ? data->sixth[2] : KyFluidState::sCylinderTorqueDragScale;
    const double cl = data ? data->third[2] : KyFluidState::sFaceLiftCoeff;
    Vector3 w;
    // The fluid velocity is read once and stands for the whole cylinder.
    state->getVelocity(ref, w);
    const Vector3 v = part->getLinearVelocity(), omega = part->getAngularVelocity();
    const Sink sink{&acc};
    if (cf > 0.0 || cc > 0.0 || cl > 0.0) {
      // Without turning, every point moves at the same velocity, so a single relative velocity is
      // enough. Otherwise the surface is sampled with the velocity of each point.
      if (submerged && omega.normSquared() < kTol) {
        // The drag factors go in negative, so that they oppose the relative motion; the sampled
        // path takes the plain coefficients instead.
        FluidDrag::cylinderPlainDrag(ref, f.axis, radius, halfLength, v - w, endCaps ? -0.5 * cf : 0.0,
                                     -0.5 * cc, cl, density, sink);
      } else {
        FluidDrag::CylinderSampling c;
        c.frame = f;
        c.localX = axisOf(m, 0);
        c.localY = axisOf(m, 1);
        c.up = up;
        c.fluidVelocity = w;
        c.submerged = submerged;
        c.sliced = sliced;
        c.endDrag = cf;
        c.sideDrag = cc;
        c.endLift = cl;
        c.endCaps = endCaps;
        c.endLever = kEnd;
        c.sideLever = kSide;
        FluidDrag::cylinderSampledDrag(c, level, density, PointVelocity{part->getZandBody()}, sink);
      }
    }
    // Spin lift needs interaction data with a positive factor, so there is none by default. It
    // does not depend on the drag and lift coefficients above.
    if (submerged && omega.normSquared() > kTol && data && data->fourth > 0.0) {
      // The flow the cylinder meets is that of its own centre: set off the part's centre of
      // mass it moves with the part's turn, and the lift must stay across that motion.
      const Vector3 vCenter = PointVelocity{part->getZandBody()}(f.center);
      FluidDrag::cylinderSpinLift(f.center, f.axis, radius, vCenter - w, omega, data->fourth,
                                  state->getDensity(f.center), sink);
    }
  }
  // Sub-cylinder buoyancy never reaches this accumulator, so its empty flag alone would miss it.
  result = !acc.empty || result;
  acc.apply();
  return result;
}

// h0, h1 and h2 are half sides along the axes of m. The steps are those of the cylinder, but a
// partly wet box is split into cells.
bool computeBoxFluidForce(KyCollisionGeometry* geometry, const KyTransform& m, double h0, double h1,
                          double h2, const KyFluidState* state, double scale) {
  FluidForceAccumulator acc(geometry, state);
  if (!acc.part) return false;  // no part to push (a host's direct call)
  const KyCollisionGeometry::FluidInteractionData* data = geometry->getFluidInteractionData();
  const double kB = data ? data->fifth : 1.0;
  const Vector3 up = state->getUpVector();
  const double g = state->getGravityMagnitude();
  const Vector3 axes[3] = {axisOf(m, 0), axisOf(m, 1), axisOf(m, 2)};
  const double half[3] = {h0, h1, h2};
  const BoxFrame b = makeBoxFrame(m.getTranslation(), axes, half, up);
  const double z = up.dot(b.center), E = b.verticalExtent(up);
  double minLevel = 0.0, maxLevel = 0.0;
  levelRange(geometry, state, &minLevel, &maxLevel);
  // Dry and submerged are judged by the level range over the bounding box, not by the level at the
  // centre. With z = 3 and E = 1, a highest level of 1.9 means dry and a lowest level of 4.1 means
  // submerged; anything between goes to the cells.
  if (z - E > maxLevel) {
    acc.apply();
    return false;
  }
  const auto level = [state](const Vector3& p) { return state->getLevel(p); };
  const auto density = [state](const Vector3& p) { return state->getDensity(p); };
  bool submerged = false;
  if (minLevel > z + E) {
    const Vector3 p = data ? toWorld(m, data->first) : b.center;
    submerged = true;
    acc.fullySubmerged = true;
    // The factor 8 turns half sides into full ones: 1, 0.5 and 0.25 give a volume of 1.
    acc.addForceAtPoint(up * (state->getDensity(p) * kB * 8.0 * h0 * h1 * h2 * g * scale), p);
  } else {
    forEachWetBoxCell(b, up, KyFluidState::getBoxSubdivisionSideMaxLengthXYZ(), level, [&](const Slice& s) {
      acc.addForceAtPoint(up * (state->getDensity(s.point) * kB * s.volume * g * scale), s.point);
    });
  }
  double cd[3], cl[3], km[3];
  bool any = false;
  // Drag, lift and lever scale are set per box axis; one positive drag or lift coefficient is
  // enough to run the drag step.
  for (int i = 0; i < 3; ++i) {
    cd[i] = data ? data->second[i] : KyFluidState::sFaceDragCoeff;
    cl[i] = data ? data->third[i] : KyFluidState::sFaceLiftCoeff;
    km[i] = data ? data->sixth[i] : KyFluidState::sBoxTorqueDragScale;
    any = any || cd[i] > 0.0 || cl[i] > 0.0;
  }
  if (any) {
    KyPart* part = acc.part;
    Vector3 w;
    state->getVelocity(b.center, w);
    const Vector3 v = part->getLinearVelocity(), omega = part->getAngularVelocity();
    // The same choice as for the cylinder: one relative velocity when nothing turns, point
    // velocities otherwise.
    if (submerged && omega.normSquared() < kTol) {
      FluidDrag::boxPlainDrag(b, v - w, cd, cl, density, Sink{&acc});
    } else {
      FluidDrag::boxSampledDrag(b, up, submerged, w, cd, cl, km, level, density,
                                PointVelocity{part->getZandBody()}, Sink{&acc});
    }
  }
  const bool result = !acc.empty;
  acc.apply();
  return result;
}

bool KyAddCylinderFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state) {
  const KyCylinder* c = shapeOf<KyCylinder>(geometry);
  if (!c) return false;
  return computeCylinderFluidForce(geometry, geometry->getTransformAbsolute(), c->getRadius(),
                                   c->getHeight() / 2.0, state, true, true);
}

// Differs from the full cylinder only in leaving out the drag on the flat ends; buoyancy is the
// same.
bool KyAddCableSegmentFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state) {
  const KyCylinder* c = shapeOf<KyCylinder>(geometry);
  if (!c) return false;
  return computeCylinderFluidForce(geometry, geometry->getTransformAbsolute(), c->getRadius(),
                                   c->getHeight() / 2.0, state, true, false);
}

bool KyAddCylinderSideFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state) {
  return KyAddCableSegmentFluidInteractionForce(geometry, state);
}

// A capsule that is not taken as a sphere is floated as a flat-ended cylinder of the same radius,
// with its half length chosen by the immersion helper.
bool KyAddCapsuleFluidInteractionForce(KyCollisionGeometry* geometry, const KyFluidState* state) {
  const KyCapsule* c = shapeOf<KyCapsule>(geometry);
  if (!c) return false;
  const double r = c->getRadius(), l = c->getLength();
  if (capsuleIsSphere(r, l)) return computeSphereFluidForce(geometry, geometry->getTransformAbsolute(), state, r);
  return computeCylinderFluidForce(geometry, geometry->getTransformAbsolute(), r,
                                   capsuleCylinderHalfLength(r, l), state, true, true);
}

bool KyAddBoxFluidInteractionForceNoAddedMass(KyCollisionGeometry* geometry, const KyFluidState* state) {
  const KyBox* box = shapeOf<KyBox>(geometry);
  if (!box) return false;
  double d[3];
  // These are full side lengths, while the kernel expects halves.
  box->getDimensions(d);
  return computeBoxFluidForce(geometry, geometry->getTransformAbsolute(), d[0] / 2, d[1] / 2, d[2] / 2,
                              state, 1.0);
}

}  // namespace Ky
