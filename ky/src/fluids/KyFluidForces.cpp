/*
 * Sums fluid forces for one geometry and supplies the triangle kernels that mesh functions run
 * face by face. The volume kernels add signed volumes and first moments, so faces of a closed mesh
 * cancel down to the enclosed part and moment / volume gives its centre. The drag kernel feeds the
 * accumulator, whose apply step then passes the totals through an optional subscriber to the part.
 */
#include "fluids/KyFluidForces.h"

#include <algorithm>
#include <cmath>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/parts/KyPart.h"

namespace Ky {

using Vector3 = KyMath::Vector3T<double>;

// The centre of mass is read once here, and torques are taken about that point. Without a part,
// apply does nothing.
FluidForceAccumulator::FluidForceAccumulator(KyCollisionGeometry* g, const KyFluidState* state)
    : geometry(g), part(g ? g->getPartRecursive() : nullptr), fluidState(state) {
  if (part) centerOfMass = part->getMassProperties().getCOMPositionAbsolute();
}

namespace {
// NaN counts as non-zero.
bool allZero(const Vector3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }
}  // namespace

void FluidForceAccumulator::apply() {
  if (empty || !part) return;
  if (KyFluidState::Subscriber* sub = fluidState ? fluidState->getSubscriber() : nullptr) {
    double f[3] = {force.x, force.y, force.z};
    double t[3] = {torque.x, torque.y, torque.z};
    // The subscriber may edit the copies in place; returning false drops the whole contribution.
    if (!sub->filterForces(geometry, f, t, fullySubmerged)) return;
    force = Vector3(f[0], f[1], f[2]);
    torque = Vector3(t[0], t[1], t[2]);
  }
  if (!allZero(force)) part->addForce(force);
  if (!allZero(torque)) part->addTorque(torque);
}

// For (0,0,0), (1,0,0), (0,1,0) and d = (0,0,1) this gives 0.5; swapping two corners gives -0.5.
double computeProjectedTriangleArea(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& d) {
  return 0.5 * d.dot((p1 - p0).cross(p2 - p0));
}

void accumulateTetrahedronVolume(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& apex,
                                 Vector3& momentSum, double& volumeSum) {
  // Positive when the apex lies behind the face, opposite its normal.
  const double v = -(apex - p0).dot((p1 - p0).cross(p2 - p0)) / 6.0;
  momentSum += (p0 + p1 + p2 + apex) * (v * 0.25);
  volumeSum += v;
}

void accumulateColumnVolume(const Vector3& p0, const Vector3& p1, const Vector3& p2, double d0, double d1, double d2,
                            const Vector3& u, Vector3& momentSum, double& volumeSum) {
  // Corners by depth, shallowest first.
  const Vector3* p[3] = {&p0, &p1, &p2};
  double e[3] = {d0, d1, d2};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2 - i; ++j)
      if (e[j] > e[j + 1]) {
        std::swap(e[j], e[j + 1]);
        std::swap(p[j], p[j + 1]);
      }
  const Vector3& v1 = *p[0];
  const Vector3& v2 = *p[1];
  const Vector3& v3 = *p[2];
  // Raises the deeper corners to shallower levels. Depths 1, 2 and 4 put w at depth 2, and x and y
  // at depth 1. Three tetrahedra fill the wedge below that level and a prism the rest: 4/3 + 1 =
  // 7/3 of the flat area, the mean depth.
  const Vector3 w = v3 + u * (e[2] - e[1]);
  const Vector3 x = v3 + u * (e[2] - e[0]);
  const Vector3 y = v2 + u * (e[1] - e[0]);

  Vector3 moment;
  double volume = 0.0;
  auto tet = [&](const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d, double vol) {
    moment += (a + b + c + d) * (vol * 0.25);
    volume += vol;
  };
  tet(v1, v2, v3, w, std::fabs((w - v1).dot((v2 - v1).cross(v3 - v1))) / 6.0);
  tet(v1, v2, x, w, std::fabs((w - v1).dot((v2 - v1).cross(x - v1))) / 6.0);
  tet(v1, y, x, v2, std::fabs((v2 - v1).dot((y - v1).cross(x - v1))) / 6.0);

  // The prism of height e1 under the flat triangle (v1, y, x); |cross| is its doubled area.
  const double area = 0.5 * (x - v1).cross(y - v1).norm();
  const double prism = area * e[0];
  moment += ((v1 + y + x) * (1.0 / 3.0) + u * (0.5 * e[0])) * prism;
  volume += prism;

  // Sorting may have reversed the turn, so volumes are summed unsigned and the sign comes from the
  // original corners. Upward faces subtract: a box of area 2 with its bottom at depth 3 and top at
  // depth 1 gives 6 - 2 = 4.
  const double sigma = (p1 - p0).cross(p2 - p0).dot(u) > 0.0 ? -1.0 : 1.0;
  momentSum += moment * sigma;
  volumeSum += volume * sigma;
}

void addTriangleDragAndLift(const Vector3& p0, const Vector3& p1, const Vector3& p2, const Vector3& n, const Vector3& v,
                            const Vector3& w, const Vector3& fluidVelocity, const Vector3& cd, const Vector3& cl,
                            double density, FluidForceAccumulator& acc) {
  const double a3 = computeProjectedTriangleArea(p0, p1, p2, n) / 3.0;
  const Vector3 g = (p0 + p1 + p2) * (1.0 / 3.0);
  const Vector3* corners[3] = {&p0, &p1, &p2};
  for (const Vector3* q : corners) {
    const Vector3 s = (*q + g) * 0.5;
    const Vector3 r = w.cross(s) + v - fluidVelocity;
    const double rn = r.dot(n);
    // Only samples moving into the fluid along n count. With a unit n this also keeps r.norm()
    // above zero for the lift.
    if (!(rn > 1e-7)) continue;
    const double k = -0.5 * density * a3 * std::fabs(rn);
    const Vector3 drag = r * k;
    acc.addForceAtPoint(Vector3(drag.x * cd.x, drag.y * cd.y, drag.z * cd.z), s);
    // Lies across r in the plane of r and n, and vanishes when the flow meets the face head-on.
    const Vector3 lift = (r * (1.0 / r.norm())).cross(n.cross(r)) * k;
    acc.addForceAtPoint(Vector3(lift.x * cl.x, lift.y * cl.y, lift.z * cl.z), s);
  }
}

}  // namespace Ky
