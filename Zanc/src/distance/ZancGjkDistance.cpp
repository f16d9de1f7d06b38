#include "ZancGjkDistance.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "ZancConvex.h"
#include "ZancPrimitives.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::dot3;

const double* position(const void* vertex) { return static_cast<const double*>(vertex); }

void translation(const double* t, double out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = t ? t[12 + i] : 0.0;
}

// The hull cores' view of the two shapes.
struct Cores {
  const void* hullA;
  const cnvHull* hullB;
  const double* transformA;
  const double* transformB;
  ZancCylinderSupportBuffer* buffer;  // set: A is a cylinder
};

// Local support value of A along world u; the vertex becomes lastSupportA. A cylinder writes its
// point into the first free buffer slot (or the given slot).
double supportA(const Cores& c, ZancGjkSimplex* s, const double u[3], int32_t slot) {
  double local[3];
  ZanMatrix4TMInverseRotateOrCopy(c.transformA, u, local);
  if (c.buffer) {
    int32_t k = slot;
    if (k < 0) {
      k = 0;
      while (k < 3 && c.buffer->used[k]) ++k;
    }
    ZancGjkCylinderSupport(c.hullA, local, c.buffer->point[k]);
    s->lastSupportA = c.buffer->point[k];
    return dot3(c.buffer->point[k], local);
  }
  double h = 0.0;
  s->lastSupportA = ZancHullSupportHillClimb(static_cast<const cnvHull*>(c.hullA),
                                             static_cast<const cnvVertex*>(s->lastSupportA), local, &h);
  return h;
}

double supportB(const Cores& c, ZancGjkSimplex* s, const double u[3]) {
  double local[3];
  ZanMatrix4TMInverseRotateOrCopy(c.transformB, u, local);
  double h = 0.0;
  s->lastSupportB = ZancHullSupportHillClimb(c.hullB, static_cast<const cnvVertex*>(s->lastSupportB), local, &h);
  return h;
}

// The subsets of the four simplex points that qualify, by Johnson's rule. True with the simplex
// reduced to the chosen subset and its weights.
bool johnson(ZancGjkSimplex* s, ZancGjkPoints* p, ZancCylinderSupportBuffer* buffer) {
  const int32_t n = s->count;
  double y[4][3];
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) y[i][k] = p->pointsB[i][k] - p->pointsA[i][k];
  double yy[4][4];
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i; j < n; ++j) yy[i][j] = yy[j][i] = dot3(y[i], y[j]);
  double delta[16][4] = {};
  const int32_t limit = 1 << n;
  for (int32_t set = 1; set < limit; ++set) {
    if ((set & (set - 1)) == 0) {
      for (int32_t i = 0; i < 4; ++i)
        if (set == (1 << i)) delta[set][i] = 1.0;
      continue;
    }
    for (int32_t j = 0; j < n; ++j) {
      if (!(set & (1 << j))) continue;
      const int32_t q = set & ~(1 << j);
      int32_t k = 0;
      while (!(q & (1 << k))) ++k;
      double sum = 0.0;
      for (int32_t i = 0; i < n; ++i)
        if (q & (1 << i)) sum += delta[q][i] * (yy[i][k] - yy[i][j]);
      delta[set][j] = sum;
    }
  }
  for (int32_t set = 1; set < limit; ++set) {
    bool ok = true;
    double total = 0.0;
    for (int32_t i = 0; i < n && ok; ++i) {
      if (set & (1 << i)) {
        ok = delta[set][i] > 0.0;
        total += delta[set][i];
      } else {
        ok = delta[set | (1 << i)][i] <= 0.0;
      }
    }
    if (!ok || total < 1e-20) continue;
    ZancGjkSimplex kept = *s;
    ZancGjkPoints keptPoints = *p;
    int32_t m = 0;
    if (buffer) std::memset(buffer->used, 0, sizeof(buffer->used));
    for (int32_t i = 0; i < n; ++i) {
      if (!(set & (1 << i))) continue;
      s->vertexA[m] = kept.vertexA[i];
      s->vertexB[m] = kept.vertexB[i];
      std::memcpy(p->pointsA[m], keptPoints.pointsA[i], sizeof(p->pointsA[m]));
      std::memcpy(p->pointsB[m], keptPoints.pointsB[i], sizeof(p->pointsB[m]));
      p->lambda[m] = delta[set][i] / total;
      if (buffer)
        for (int32_t k = 0; k < 4; ++k)
          if (s->vertexA[m] == buffer->point[k]) buffer->used[k] = 1;
      ++m;
    }
    s->count = m;
    return true;
  }
  return false;
}

void closest(const ZancGjkSimplex* s, const ZancGjkPoints* p, double pA[3], double pB[3]) {
  for (int k = 0; k < 3; ++k) {
    pA[k] = 0.0;
    pB[k] = 0.0;
    for (int32_t i = 0; i < s->count; ++i) {
      pA[k] += p->lambda[i] * p->pointsA[i][k];
      pB[k] += p->lambda[i] * p->pointsB[i][k];
    }
  }
}

// Searches A along v and B along -v; g = hA + hB + v . tA - v . tB.
double searchPair(const Cores& c, ZancGjkSimplex* s, const double v[3]) {
  const double minus[3] = {-v[0], -v[1], -v[2]};
  const double hA = supportA(c, s, v, -1);
  const double hB = supportB(c, s, minus);
  double tA[3], tB[3];
  translation(c.transformA, tA);
  translation(c.transformB, tB);
  return hA + hB + dot3(v, tA) - dot3(v, tB);
}

void append(const Cores& c, ZancGjkSimplex* s, ZancGjkPoints* p) {
  const int32_t k = s->count;
  s->vertexA[k] = s->lastSupportA;
  s->vertexB[k] = s->lastSupportB;
  p->lambda[k] = 0.0;
  if (c.buffer)
    for (int32_t slot = 0; slot < 4; ++slot)
      if (s->lastSupportA == c.buffer->point[slot]) c.buffer->used[slot] = 1;
  ZanMatrix4TMTransformPointOrCopy(c.transformA, position(s->lastSupportA), p->pointsA[k]);
  ZanMatrix4TMTransformPointOrCopy(c.transformB, position(s->lastSupportB), p->pointsB[k]);
  s->count = k + 1;
}

// Takes back the point `append` added last.
void dropLast(ZancGjkSimplex* s, ZancCylinderSupportBuffer* buffer) {
  --s->count;
  if (!buffer) return;
  for (int32_t k = 0; k < 4; ++k) {
    buffer->used[k] = 0;
    for (int32_t i = 0; i < s->count; ++i)
      if (s->vertexA[i] == buffer->point[k]) buffer->used[k] = 1;
  }
}

const int32_t kBudget = 30;

// Whether the cores' distance is known well enough to stop within the margins. The gap along v is
// delta / |v|: cores a fraction of a millimetre apart (small shapes, thin margins) would stop with
// any nearby point, a depth off by its size and a direction tens of degrees off, so the gap is also
// held to a share of the distance.
bool closeEnough(double delta, double d2) { return delta <= 1e-4 * d2; }

}  // namespace

void ZancGjkCylinderSupport(const void* cylinder, const double d[3], double p[3]) {
  const auto* c = static_cast<const ZancCylinder*>(cylinder);
  const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  p[0] = rho > 0.0 ? c->radius * d[0] / rho : 0.0;
  p[1] = rho > 0.0 ? c->radius * d[1] / rho : 0.0;
  p[2] = d[2] < 0.0 ? -c->halfHeight : c->halfHeight;
}

void ZancGjkInitSimplex(ZancGjkSimplex* s, ZancCylinderSupportBuffer* buffer, double direction[3],
                        const ZancGjkShape* a, const ZancGjkShape* b) {
  double tA[3], tB[3];
  translation(a->transform, tA);
  translation(b->transform, tB);
  double d[3] = {tA[0] - tB[0], tA[1] - tB[1], tA[2] - tB[2]};
  const double l = std::sqrt(dot3(d, d));
  if (l > 0.0) {
    for (double& x : d) x /= l;
  } else {
    d[0] = 1.0;
    d[1] = d[2] = 0.0;
  }
  std::memcpy(direction, d, sizeof(d));
  if (buffer) {
    ZancGjkCylinderSupport(a->hull, d, buffer->point[0]);
    buffer->used[0] = 1;
    buffer->used[1] = buffer->used[2] = buffer->used[3] = 0;
    s->vertexA[0] = buffer->point[0];
  } else {
    s->vertexA[0] = static_cast<const cnvHull*>(a->hull)->vertices;
  }
  s->vertexB[0] = static_cast<const cnvHull*>(b->hull)->vertices;
  s->lastSupportA = s->vertexA[0];
  s->lastSupportB = s->vertexB[0];
  s->count = 1;
}

int32_t ZancGjkClosestPoints(const void* hullA, const cnvHull* hullB, const double* transformA,
                             const double* transformB, double pA[3], double pB[3], ZancGjkSimplex* s,
                             ZancGjkPoints* p, ZancCylinderSupportBuffer* buffer, double m, double* d2) {
  const Cores c{hullA, hullB, transformA, transformB, buffer};
  const double m2 = m * m;
  *d2 = DBL_MAX;
  double best = DBL_MAX;
  bool restarted = false;
  ZancGjkSimplex backup = *s;
  ZancGjkPoints backupPoints = *p;
  // The nearest state reached in the whole run, which a run cut off by its budget answers with.
  ZancGjkSimplex nearest = *s;
  ZancGjkPoints nearestPoints = *p;
  double nearestD2 = DBL_MAX;
  for (int32_t it = 0; it < kBudget; ++it) {
    if (s->count == 1) {
      p->lambda[0] = 1.0;
    } else {
      if (restarted) {
        backup = *s;
        backupPoints = *p;
      }
      if (!johnson(s, p, buffer)) return m2 > *d2 ? kZancGjkWithinMargin : kZancGjkApart;
    }
    closest(s, p, pA, pB);
    const double v[3] = {pB[0] - pA[0], pB[1] - pA[1], pB[2] - pA[2]};
    *d2 = dot3(v, v);
    if (*d2 < nearestD2) {
      nearest = *s;
      nearestPoints = *p;
      nearestD2 = *d2;
    }
    const double g = searchPair(c, s, v);
    const double delta = std::fmax(0.0, *d2 + g);
    if (delta < 1e-7) {
      if (m2 > *d2) {
        if (closeEnough(delta, *d2)) return kZancGjkWithinMargin;
      } else if (delta < 2.8e-17) {
        return kZancGjkApart;
      }
    }
    if (*d2 < best && s->count <= 3) {
      append(c, s, p);
      best = *d2;
      continue;
    }
    if (s->count == 4 && *d2 < 1e-7) {
      *d2 = 0.0;
      return kZancGjkOverlap;
    }
    if (!restarted) {
      s->count = 1;
      restarted = true;
      *d2 = best = DBL_MAX;
      if (buffer) {
        // The kept first point keeps its slot.
        for (int32_t k = 0; k < 4; ++k) buffer->used[k] = s->vertexA[0] == buffer->point[k];
      }
      continue;
    }
    *s = backup;
    *p = backupPoints;
    *d2 = best;
    closest(s, p, pA, pB);
    return m2 > *d2 ? kZancGjkWithinMargin : kZancGjkApart;
  }
  if (nearestD2 < *d2) {
    *s = nearest;
    *p = nearestPoints;
    *d2 = nearestD2;
    closest(s, p, pA, pB);
  }
  return kZancGjkBudget;
}

int32_t ZancGjkCoreSeparation(const void* hullA, const cnvHull* hullB, const double* transformA,
                              const double* transformB, double pA[3], double pB[3], ZancGjkSimplex* s,
                              ZancGjkPoints* p, ZancCylinderSupportBuffer* buffer, double m, double* d2) {
  const Cores c{hullA, hullB, transformA, transformB, buffer};
  const double m2 = m * m;
  *d2 = 0.0;
  const double best0 = static_cast<double>(1e30f);
  double best = best0;
  for (int32_t it = 0; it < kBudget; ++it) {
    if (s->count == 1) {
      p->lambda[0] = 1.0;
    } else {
      if (!johnson(s, p, buffer)) {
        // The point just added made no simplex Johnson's rule accepts (a flat tetrahedron, in
        // round-off): it goes, so the pair's warm start keeps the simplex that measured d2. Kept,
        // it came back next step as four points about the origin, and cores a radius apart
        // were taken for overlapping.
        if (it > 0) dropLast(s, buffer);
        return m2 > *d2 ? kZancGjkWithinMargin : kZancGjkApart;
      }
      if (s->count == 4) {
        *d2 = 0.0;
        return kZancGjkOverlap;
      }
    }
    closest(s, p, pA, pB);
    const double v[3] = {pB[0] - pA[0], pB[1] - pA[1], pB[2] - pA[2]};
    *d2 = dot3(v, v);
    if (*d2 < 1e-16) return kZancGjkTouch;
    const double g = searchPair(c, s, v);
    const double delta = std::fmax(0.0, *d2 + g);
    if (g <= 0.0 && (m == 0.0 || g * g >= m2 * *d2)) return kZancGjkApart;
    if (delta < 1e-7) {
      if (m2 > *d2) {
        if (closeEnough(delta, *d2)) return kZancGjkWithinMargin;
      } else if (delta < 2.8e-17) {
        return kZancGjkApart;
      }
    }
    if (!(*d2 < best)) return kZancGjkBudget;
    append(c, s, p);
    best = *d2;
  }
  return kZancGjkBudget;
}

double ZancGjkDistance(const ZancGjkShape* a, const ZancGjkShape* b, ZancGjkSimplex* s,
                       ZancCylinderSupportBuffer* buffer, double pointA[3], double pointB[3], uint8_t* budget) {
  ZancGjkPoints p;
  p.lambda[0] = 1.0;
  for (int32_t k = 0; k < s->count; ++k) {
    ZanMatrix4TMTransformPointOrCopy(a->transform, position(s->vertexA[k]), p.pointsA[k]);
    ZanMatrix4TMTransformPointOrCopy(b->transform, position(s->vertexB[k]), p.pointsB[k]);
  }
  const double m = a->fatness + b->fatness;
  double d2 = 0.0;
  const int32_t status = ZancGjkClosestPoints(a->hull, static_cast<const cnvHull*>(b->hull), a->transform,
                                              b->transform, pointA, pointB, s, &p, buffer, m, &d2);
  const double d = std::sqrt(d2);
  if (m != 0.0) {
    double n[3] = {pointB[0] - pointA[0], pointB[1] - pointA[1], pointB[2] - pointA[2]};
    if (d > 2.8e-17)
      for (double& x : n) x /= d;
    for (int k = 0; k < 3; ++k) {
      if (a->fatness != 0.0) pointA[k] += a->fatness * n[k];
      if (b->fatness != 0.0) pointB[k] -= b->fatness * n[k];
    }
  }
  if (budget) *budget = status == kZancGjkBudget ? 1 : 0;
  return d - m;
}
