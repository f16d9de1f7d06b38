// Particles against boxes, capsules, convex hulls, cylinders, planes and spheres: every particle of
// the grid is a sphere and yields at most one contact. Only cells near the shape are visited.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ZancBoxSphere.h"
#include "ZancConvex.h"
#include "ZancCylinderPairs.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancPrimitives.h"
#include "ZancPs.h"
#include "framework/ZancPairRoutine.h"
#include "particles/ZancPsParticles.h"
#include "lsVec3.h"

using Ky::KyPsGrid;
using ZancPsDetail::Particles;

namespace {

// Frame of a shape: axes in values 0-2, 4-6, 8-10, origin in 12-14.
void toFrame(const double* t, const float p[3], double u[3]) {
  const double d[3] = {p[0] - t[12], p[1] - t[13], p[2] - t[14]};
  for (int j = 0; j < 3; ++j) u[j] = d[0] * t[4 * j] + d[1] * t[4 * j + 1] + d[2] * t[4 * j + 2];
}
void pointToWorld(const double* t, const double u[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = u[0] * t[k] + u[1] * t[4 + k] + u[2] * t[8 + k] + t[12 + k];
}
void directionToWorld(const double* t, const double n[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = n[0] * t[k] + n[1] * t[4 + k] + n[2] * t[8 + k];
}

// The occupied cells touching the shape's box grown by a cell (or the widest grain's radius) and
// the grid's reach, and the particles beyond the grid.
void cellsNearShape(const ZancModel* shape, const double* t1, const KyPsGrid* grid, KyPsGrid::CellList& cells) {
  double mn[3], mx[3], box[6];
  gZancGeometryTypeTable->getAABB[shape->geometry->typeId](shape->geometry, t1, mn, mx, box);
  const double grow = ZancPsDetail::cellSpan(grid) + ZancPsDetail::gridReach(grid, grid->getContactTolerance());
  // Unbounded sides (the plane's) stay unbounded in single precision.
  auto narrow = [](double v) { return static_cast<float>(std::min(std::max(v, -double(FLT_MAX)), double(FLT_MAX))); };
  const float lo[3] = {narrow(mn[0] - grow), narrow(mn[1] - grow), narrow(mn[2] - grow)};
  const float hi[3] = {narrow(mx[0] + grow), narrow(mx[1] + grow), narrow(mx[2] + grow)};
  grid->getProximityCell(lo, hi, cells);
  if (KyPsGrid::Cell* out = grid->getOutOfGridParticles()) cells.push_back(out);
}

// Clears the result; the pair's particle system, or null (no contact) when it has no particle.
const Ky::KyParticleSystem* particleSystemOf(ZancModelPair* pair, ZancIntersectResult* result, KyPsGrid*& grid) {
  ZancPsDetail::resetResult(result);
  grid = ZancPsDetail::gridOf(pair);
  const Ky::KyParticleSystem* system = grid ? grid->getParticleSystem() : nullptr;
  if (!system || system->getParticleCount() == 0) {
    result->touching = 0;
    return nullptr;
  }
  return system;
}

// Every particle of the cells against the test until the result is full. The test gives (depth,
// world normal from the shape surface towards the particle, world position, features); false for
// no contact. Its tolerance is the particle's reach.
template <typename Test>
int32_t testParticles(const KyPsGrid::CellList& cells, const Particles& particles, double tol,
                      ZancIntersectResult* result, Test&& test) {
  for (KyPsGrid::Cell* cell : cells) {
    for (int32_t i = cell->firstParticle; i < cell->endParticle(); ++i) {
      if (result->contactCount >= result->contactMaxCount) goto done;
      double depth, position[3], normal[3];
      uint16_t features = 0;
      if (!test(particles.position(i), static_cast<double>(particles.radius(i)), particles.reach(i, tol), depth,
                position, normal, features))
        continue;
      ZancPsDetail::writeContact(result->contacts[result->contactCount++], position, normal, depth, features, i, 0);
    }
  }
done:
  result->touching = result->contactCount > 0;
  return result->contactCount;
}

// The particles of the cells near the shape against the test.
template <typename Test>
int32_t runCells(ZancModelPair* pair, ZancIntersectResult* result, const double* t1, Test&& test) {
  KyPsGrid* grid = nullptr;
  const Ky::KyParticleSystem* system = particleSystemOf(pair, result, grid);
  if (!system) return 0;
  KyPsGrid::CellList cells;
  cellsNearShape(pair->model[1], t1, grid, cells);
  return testParticles(cells, Particles(system), grid->getContactTolerance(), result, test);
}

// The capsule and cylinder contact from a sphere-side frame normal n and point q: the normal
// points from the shape to the particle and the position lies on the shape's surface.
void finishRound(const double* t1, const double n[3], const double q[3], double depth, double position[3],
                 double normal[3]) {
  double wn[3], wq[3];
  directionToWorld(t1, n, wn);
  pointToWorld(t1, q, wq);
  for (int k = 0; k < 3; ++k) {
    normal[k] = -wn[k];
    position[k] = wq[k] - depth * normal[k];
  }
}

}  // namespace

int32_t ZancPsBox(ZancModelPair* pair, ZancIntersectResult* result, const double*, const double* t1) {
  const auto* box = reinterpret_cast<const ZancBox*>(pair->model[1]->geometry);
  const lsVec3 e{box->halfExtents[0], box->halfExtents[1], box->halfExtents[2]};
  return runCells(pair, result, t1,
                  [&](const float* p, double r, double tol, double& depth, double* position, double* normal,
                      uint16_t& features) {
                    double u[3];
                    toFrame(t1, p, u);
                    lsVec3 n, q;
                    short f = 0;
                    const lsVec3 centre{u[0], u[1], u[2]};
                    if (!OverlapOBBSphere(depth, n, q, f, tol, e, r, centre)) return false;
                    const double nl[3] = {n.x, n.y, n.z}, ql[3] = {q.x, q.y, q.z};
                    double wn[3];
                    directionToWorld(t1, nl, wn);
                    pointToWorld(t1, ql, position);
                    for (int k = 0; k < 3; ++k) normal[k] = -wn[k];
                    features = static_cast<uint16_t>(f);
                    return true;
                  });
}

int32_t ZancPsCapsule(ZancModelPair* pair, ZancIntersectResult* result, const double*, const double* t1) {
  const auto* capsule = reinterpret_cast<const ZancCapsule*>(pair->model[1]->geometry);
  const double R = capsule->radius, h = capsule->halfLength;
  return runCells(pair, result, t1,
                  [&](const float* p, double r, double tol, double& depth, double* position, double* normal,
                      uint16_t& features) {
                    double u[3], n[3], q[3];
                    toFrame(t1, p, u);
                    if (u[2] > h || u[2] < -h) {
                      // Beyond an end: the sphere against the end's centre.
                      const double end = u[2] > h ? h : -h;
                      const double d[3] = {u[0], u[1], u[2] - end};
                      const double s = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                      const double reach = r + R + tol;
                      if (s > reach * reach) return false;
                      if (s <= 1e-14) {
                        depth = -(r + R);
                        n[0] = n[1] = 0.0;
                        n[2] = u[2] > h ? -1.0 : 1.0;
                      } else {
                        const double l = std::sqrt(s);
                        depth = l - (r + R);
                        for (int k = 0; k < 3; ++k) n[k] = -d[k] / l;
                      }
                      for (int k = 0; k < 3; ++k) q[k] = u[k] + r * n[k];
                      features = 0x303;
                    } else {
                      double radiusOut;
                      if (!OverlapCylinderSphere(&depth, n, q, &features, &radiusOut, tol, R, h, r, u)) return false;
                    }
                    finishRound(t1, n, q, depth, position, normal);
                    return true;
                  });
}

int32_t ZancPsCylinder(ZancModelPair* pair, ZancIntersectResult* result, const double*, const double* t1) {
  const auto* cylinder = reinterpret_cast<const ZancCylinder*>(pair->model[1]->geometry);
  const double R = cylinder->radius, h = cylinder->halfHeight;
  return runCells(pair, result, t1,
                  [&](const float* p, double r, double tol, double& depth, double* position, double* normal,
                      uint16_t& features) {
                    double u[3], n[3], q[3], radiusOut;
                    toFrame(t1, p, u);
                    if (!OverlapCylinderSphere(&depth, n, q, &features, &radiusOut, tol, R, h, r, u)) return false;
                    finishRound(t1, n, q, depth, position, normal);
                    return true;
                  });
}

namespace {

// The point of a convex polygon (hull frame) nearest u: u's foot on the plane when it lies within
// every edge, else the nearest point of the nearest edge. Writes it and returns the squared distance.
double nearestOnPolygon(const cnvPolygon& f, const double u[3], double q[3]) {
  const double s = ZancPair::dot(f.normal, u) - ZancPair::dot(f.normal, f.corners[0].position);
  const double foot[3] = {u[0] - s * f.normal[0], u[1] - s * f.normal[1], u[2] - s * f.normal[2]};
  for (int k = 0; k < 3; ++k) q[k] = foot[k];
  // The corners' turning sense is not assumed: the foot is inside when no edge sees it on the
  // other side than another edge does.
  bool positive = false, negative = false;
  double best = DBL_MAX;
  for (int32_t j = 0; j < f.cornerCount; ++j) {
    const double* a = f.corners[j].position;
    const double* b = f.corners[(j + 1) % f.cornerCount].position;
    const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double w[3] = {foot[0] - a[0], foot[1] - a[1], foot[2] - a[2]};
    const double c[3] = {e[1] * w[2] - e[2] * w[1], e[2] * w[0] - e[0] * w[2], e[0] * w[1] - e[1] * w[0]};
    const double side = ZancPair::dot(c, f.normal);
    positive = positive || side > 0.0;
    negative = negative || side < 0.0;
    const double ee = ZancPair::dot(e, e);
    const double t = ee > 0.0 ? std::min(1.0, std::max(0.0, (ZancPair::dot(u, e) - ZancPair::dot(a, e)) / ee)) : 0.0;
    const double x[3] = {a[0] + t * e[0], a[1] + t * e[1], a[2] + t * e[2]};
    const double d[3] = {u[0] - x[0], u[1] - x[1], u[2] - x[2]};
    const double dd = ZancPair::dot(d, d);
    if (dd < best) {
      best = dd;
      for (int k = 0; k < 3; ++k) q[k] = x[k];
    }
  }
  if (positive && negative) return best;
  for (int k = 0; k < 3; ++k) q[k] = foot[k];
  return s * s;
}

}  // namespace

// A hull is closed and convex: a particle overlaps it where its centre lies within its radius of
// the rounded hull. Inside the core the shallowest face gives the way out; outside, the nearest
// point of the faces the centre sees.
int32_t ZancPsConvex(ZancModelPair* pair, ZancIntersectResult* result, const double*, const double* t1) {
  const auto* convex = reinterpret_cast<const ZancConvex*>(pair->model[1]->geometry);
  const cnvHull* hull = convex->hull;
  if (!hull || hull->polygonCount <= 0) {
    ZancPsDetail::resetResult(result);
    result->touching = 0;
    return 0;
  }
  const double fat = convex->fatnessRadius;
  return runCells(pair, result, t1,
                  [&](const float* p, double r, double tol, double& depth, double* position, double* normal,
                      uint16_t&) {
                    double u[3];
                    toFrame(t1, p, u);
                    const double within = r + fat + tol;
                    double deepest = -DBL_MAX;
                    const cnvPolygon* face = nullptr;
                    for (int32_t k = 0; k < hull->polygonCount; ++k) {
                      const cnvPolygon& f = hull->polygons[k];
                      if (f.cornerCount <= 0) continue;
                      const double s = ZancPair::dot(f.normal, u) - ZancPair::dot(f.normal, f.corners[0].position);
                      if (s > within) return false;  // a face's plane parts them
                      if (s > deepest) {
                        deepest = s;
                        face = &f;
                      }
                    }
                    if (!face) return false;
                    double n[3], q[3] = {u[0], u[1], u[2]};
                    if (deepest <= 0.0) {
                      for (int k = 0; k < 3; ++k) {
                        n[k] = face->normal[k];
                        q[k] = u[k] - deepest * n[k];
                      }
                      depth = deepest - fat - r;
                    } else {
                      double best = DBL_MAX;
                      for (int32_t k = 0; k < hull->polygonCount; ++k) {
                        const cnvPolygon& f = hull->polygons[k];
                        if (f.cornerCount <= 0 || ZancPair::dot(f.normal, u) - ZancPair::dot(f.normal, f.corners[0].position) <= 0.0) continue;
                        double x[3] = {u[0], u[1], u[2]};
                        const double dd = nearestOnPolygon(f, u, x);
                        if (dd < best) {
                          best = dd;
                          for (int j = 0; j < 3; ++j) q[j] = x[j];
                        }
                      }
                      const double l = std::sqrt(best);
                      if (l > within) return false;
                      if (l > 0.0) {
                        for (int k = 0; k < 3; ++k) n[k] = (u[k] - q[k]) / l;
                      } else {
                        for (int k = 0; k < 3; ++k) n[k] = face->normal[k];
                      }
                      depth = l - fat - r;
                    }
                    for (int k = 0; k < 3; ++k) q[k] += fat * n[k];
                    directionToWorld(t1, n, normal);
                    pointToWorld(t1, q, position);
                    return true;
                  });
}

namespace {

bool full(const ZancIntersectResult* result) { return result->contactCount >= result->contactMaxCount; }

}  // namespace

// One cell's particles against a general plane through Q with unit normal n.
static void ZancPsPlaneCell(const KyPsGrid::Cell* cell, const Particles& particles, double tol, const double Q[3],
                            const double n[3], ZancIntersectResult* result) {
  for (int32_t i = cell->firstParticle; i < cell->endParticle() && !full(result); ++i) {
    const float* p = particles.position(i);
    const float r = particles.radius(i);
    double s = 0.0;
    for (int k = 0; k < 3; ++k) s += static_cast<double>(static_cast<float>(p[k] - static_cast<float>(Q[k]))) * n[k];
    const float d = static_cast<float>(s);
    if (!(static_cast<double>(r) + particles.reach(i, tol) >= d)) continue;
    double position[3];
    for (int k = 0; k < 3; ++k) position[k] = p[k] - d * n[k];
    ZancPsDetail::writeContact(result->contacts[result->contactCount++], position, n, static_cast<double>(d - r), 0, i,
                               0);
  }
}

// One cell's particles against a plane whose normal is k along axis a.
static void ZancPsAxisPlaneCell(const KyPsGrid::Cell* cell, const Particles& particles, double tol, const double Q[3],
                                int a, double k, ZancIntersectResult* result) {
  double normal[3] = {0.0, 0.0, 0.0};
  normal[a] = k;
  for (int32_t i = cell->firstParticle; i < cell->endParticle() && !full(result); ++i) {
    const float* p = particles.position(i);
    const double r = particles.radius(i);
    const double d = (p[a] - Q[a]) * k;
    if (!(r + particles.reach(i, tol) >= d)) continue;
    double position[3] = {p[0], p[1], p[2]};
    position[a] -= d * k;
    ZancPsDetail::writeContact(result->contacts[result->contactCount++], position, normal, d - r, 0, i, 0);
  }
}

int32_t ZancPsPlane(ZancModelPair* pair, ZancIntersectResult* result, const double*, const double* t1) {
  KyPsGrid* grid = nullptr;
  const Ky::KyParticleSystem* system = particleSystemOf(pair, result, grid);
  if (!system) return 0;
  const double n[3] = {t1[8], t1[9], t1[10]};
  const double Q[3] = {t1[12], t1[13], t1[14]};
  const double tol = grid->getContactTolerance();
  const Particles particles(system);
  int axis = -1;
  for (int k = 0; k < 3 && axis < 0; ++k)
    if (std::fabs(n[k]) > 0.999) axis = k;
  if (axis >= 0) {
    // Only a plane square to the axis is met along it alone: one tilted by as little as a degree
    // would hold grains level, at the height of its point, metres off it away from there.
    const bool square = n[(axis + 1) % 3] == 0.0 && n[(axis + 2) % 3] == 0.0;
    KyPsGrid::CellList cells;
    cellsNearShape(pair->model[1], t1, grid, cells);
    for (KyPsGrid::Cell* cell : cells) {
      if (full(result)) break;
      if (square)
        ZancPsAxisPlaneCell(cell, particles, tol, Q, axis, n[axis], result);
      else
        ZancPsPlaneCell(cell, particles, tol, Q, n, result);
    }
  } else {
    // The cells whose centres lie in the slab around the plane, widened by one cell size (or the
    // widest grain's radius) and the grid's reach (its tolerance taken along the normal over a
    // cell, as the half cell is): a cell centre half a cell off the plane may hold a touching
    // particle of radius up to that, the reach the other shapes give by growing their boxes.
    const double across = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
    const double slab = 0.5 * grid->getCellSize() * across + ZancPsDetail::cellSpan(grid) +
                        ZancPsDetail::gridReach(grid, tol * across);
    for (KyPsGrid::Cell* cell = grid->getFirstCell(); cell && !full(result); cell = cell->next) {
      float P[3];
      grid->getCellPos(cell, P);
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += static_cast<double>(P[k] - static_cast<float>(Q[k])) * n[k];
      const float delta = static_cast<float>(s);
      if (slab >= std::fabs(delta)) ZancPsPlaneCell(cell, particles, tol, Q, n, result);
    }
    if (const KyPsGrid::Cell* out = grid->getOutOfGridParticles())
      if (!full(result)) ZancPsPlaneCell(out, particles, tol, Q, n, result);
  }
  result->touching = result->contactCount > 0;
  return result->contactCount;
}

int32_t ZancPsSphere(ZancModelPair* pair, ZancIntersectResult* result, const double*, const double* t1) {
  KyPsGrid* grid = nullptr;
  const Ky::KyParticleSystem* system = particleSystemOf(pair, result, grid);
  if (!system) return 0;
  const double R = reinterpret_cast<const ZancSphere*>(pair->model[1]->geometry)->radius;
  const float S[3] = {static_cast<float>(t1[12]), static_cast<float>(t1[13]), static_cast<float>(t1[14])};
  KyPsGrid::CellList cells;
  const double around = ZancPsDetail::cellSpan(grid) + ZancPsDetail::gridReach(grid, grid->getContactTolerance()) + R;
  grid->getProximityCell(S, static_cast<float>(around), cells);
  if (KyPsGrid::Cell* out = grid->getOutOfGridParticles()) cells.push_back(out);
  return testParticles(cells, Particles(system), grid->getContactTolerance(), result,
                       [&](const float* p, double r, double tol, double& depth, double* position, double* normal,
                           uint16_t&) {
                         const double d[3] = {static_cast<double>(p[0]) - S[0], static_cast<double>(p[1]) - S[1],
                                              static_cast<double>(p[2]) - S[2]};
                         const double L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                         depth = L - (r + R);
                         if (!(tol >= depth)) return false;
                         if (L != 0.0) {
                           for (int k = 0; k < 3; ++k) {
                             position[k] = S[k] + d[k] * (R / L);
                             normal[k] = d[k] / L;
                           }
                         } else {
                           for (int k = 0; k < 3; ++k) position[k] = p[k];
                           normal[0] = 1.0;
                           normal[1] = normal[2] = 0.0;
                         }
                         return true;
                       });
}
