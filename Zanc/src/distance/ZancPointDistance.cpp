// Signed point-to-surface distances of the box, capsule, cylinder and sphere.
#include "ZancPointDistance.h"

#include <cmath>

#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZancVec3.h"

namespace {

using ZancVec3::dot3;
using ZancVec3::toLocal;
using ZancVec3::toWorld;

// The distance from a world point measured in the model's frame: `core(p, q)` gives the signed
// distance of local p and its nearest surface point q.
template <typename Core>
int32_t distanceInFrame(const ZancModel* model, const double point[3], double* distance, double* closest, Core core) {
  const double* t = model->transform;
  double p[3], q[3];
  toLocal(t, point, p);
  *distance = core(p, q);
  if (closest) toWorld(t, q, closest);
  return 1;
}

// A cylinder of radius R along z from -h to h.
double cylinderPointDistanceCore(double R, double h, const double p[3], double q[3]) {
  const double rho2 = p[0] * p[0] + p[1] * p[1];
  if (std::fabs(p[2]) > h) {
    // Beyond a cap: the nearest point of the cap disc.
    q[2] = p[2] > 0 ? h : -h;
    q[0] = p[0];
    q[1] = p[1];
    if (rho2 > R * R) {
      const double s = R / std::sqrt(rho2);
      q[0] *= s;
      q[1] *= s;
    }
    const double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    return std::sqrt(dot3(d, d));
  }
  // Within the height: the side, unless the point lies inside and a cap is nearer.
  const double rho = std::sqrt(rho2);
  const double capDepth = std::fabs(p[2]) - h;
  if (rho < R && capDepth > rho - R) {
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2] > 0 ? h : -h;
    return capDepth;
  }
  // On the axis every side point is nearest: take the one along x, as the box takes its x face.
  double nx = 1.0, ny = 0.0;
  if (rho > 0) {
    nx = p[0] / rho;
    ny = p[1] / rho;
  }
  q[0] = R * nx;
  q[1] = R * ny;
  q[2] = p[2];
  return rho - R;
}

}  // namespace

double ZancBoxPointDistanceCore(const double h[3], const double p[3], double q[3]) {
  double o[3] = {0, 0, 0}, f[3] = {0, 0, 0};
  bool inside = true;
  for (int i = 0; i < 3; ++i) {
    if (p[i] >= h[i]) {
      o[i] = h[i] - p[i];
      // Exactly on the face counts as outside on this axis, with no offset.
      inside = false;
    } else if (p[i] < -h[i]) {
      o[i] = -h[i] - p[i];
      inside = false;
    } else {
      f[i] = p[i] >= 0 ? h[i] - p[i] : -h[i] - p[i];
    }
  }
  if (inside) {
    int k = 0;
    for (int i = 1; i < 3; ++i)
      if (std::fabs(f[i]) < std::fabs(f[k])) k = i;
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2];
    q[k] += f[k];
    return -std::fabs(f[k]);
  }
  for (int i = 0; i < 3; ++i) q[i] = p[i] + o[i];
  return std::sqrt(dot3(o, o));
}

double ZancCapsulePointDistanceCore(double r, double h, const double p[3], double q[3]) {
  double D[3] = {p[0], p[1], 0.0};
  if (std::fabs(p[2]) > h) D[2] = p[2] > 0 ? p[2] - h : p[2] + h;
  const double len = std::sqrt(dot3(D, D));
  // On the axis segment every direction across it is nearest: take x.
  double n[3] = {1, 0, 0};
  if (len != 0.0)
    for (int i = 0; i < 3; ++i) n[i] = D[i] / len;
  const double d = len - r;
  for (int i = 0; i < 3; ++i) q[i] = p[i] - d * n[i];
  return d;
}

int32_t ZancBoxPointSurfaceDistance(ZancModel* model, const double point[3], double* distance, double* closest) {
  const double* h = reinterpret_cast<const ZancBox*>(model->geometry)->halfExtents;
  return distanceInFrame(model, point, distance, closest,
                         [h](const double* p, double* q) { return ZancBoxPointDistanceCore(h, p, q); });
}

int32_t ZancCapsulePointSurfaceDistance(ZancModel* model, const double point[3], double* distance,
                                        double* closest) {
  const ZancCapsule* c = reinterpret_cast<const ZancCapsule*>(model->geometry);
  return distanceInFrame(model, point, distance, closest, [c](const double* p, double* q) {
    return ZancCapsulePointDistanceCore(c->radius, c->halfLength, p, q);
  });
}

int32_t ZancCylinderPointSurfaceDistance(ZancModel* model, const double point[3], double* distance,
                                         double* closest) {
  const ZancCylinder* c = reinterpret_cast<const ZancCylinder*>(model->geometry);
  return distanceInFrame(model, point, distance, closest, [c](const double* p, double* q) {
    return cylinderPointDistanceCore(c->radius, c->halfHeight, p, q);
  });
}

double ZancSpherePointSurfaceDistance(const double centre[3], double radius, const double point[3],
                                      double closest[3]) {
  const double D[3] = {point[0] - centre[0], point[1] - centre[1], point[2] - centre[2]};
  const double len = std::sqrt(dot3(D, D));
  if (len == 0.0) {
    // At the centre every surface point is nearest: the one along x, on the surface.
    closest[0] = centre[0] + radius;
    closest[1] = centre[1];
    closest[2] = centre[2];
    return -radius;
  }
  for (int i = 0; i < 3; ++i) closest[i] = centre[i] + radius * D[i] / len;
  return len - radius;
}
