/*
 * Intersects a line segment with triangle meshes, with single user triangles and with lists whose
 * triangles come from callbacks. For a mesh, the segment is taken into local space to cull the
 * tree's boxes, while the leaf triangles are tested in world space. For a list, the work is done
 * in the list's frame: the part of the segment inside the box is walked piece by piece, a
 * generator supplies triangles for each piece, and the result is turned back into world space at
 * the end. Both searches measure hits as a parameter along the whole segment, with 2.0 standing
 * for no hit yet.
 */
#include "ZancTriangleMeshLineSeg.h"

#include <cmath>

#include "ZancModel.h"
#include "ZancPrimitiveLineSeg.h"
#include "ZancTriangleList.h"
#include "mesh/ZancTriangleQueries.h"
#include "ZancVec3.h"

using ZancVec3::dot3;

namespace {

// Serves both as the shortest segment length accepted and as an absolute margin in comparisons.
constexpr double kTiny = 1e-14;

// A model without a transform stands at the origin.
void toLocalOrSame(const double* t, const double p[3], double out[3]) {
  if (!t) {
    for (int k = 0; k < 3; ++k) out[k] = p[k];
    return;
  }
  ZancVec3::toLocal(t, p, out);
}
void toWorld(const double* t, const double p[3], double out[3]) {
  if (!t) {
    for (int k = 0; k < 3; ++k) out[k] = p[k];
    return;
  }
  ZancVec3::toWorld(t, p, out);
}
// Turns directions such as normals, so the translation is left out.
void rotate(const double* t, const double v[3], double out[3]) {
  if (!t) {
    for (int k = 0; k < 3; ++k) out[k] = v[k];
    return;
  }
  for (int i = 0; i < 3; ++i) out[i] = t[i] * v[0] + t[4 + i] * v[1] + t[8 + i] * v[2];
}

// Gives coordinates along the box's axes from its centre, where the box spans plus and minus its
// half extents.
void toBox(const ZancObbBox& box, const double p[3], double out[3]) {
  const double d[3] = {p[0] - box.centre[0], p[1] - box.centre[1], p[2] - box.centre[2]};
  for (int k = 0; k < 3; ++k) out[k] = dot3(box.axes[k], d);
}

struct Segment {
  const double* transform;  // the mesh's world pose
  double start[3], end[3];  // world
  // The end points in mesh space, used against the tree's boxes; the world values serve the
  // triangle test.
  double localStart[3], localEnd[3];
  double d[3];
  double length;
};

Segment makeSegment(const ZancModel* model, const double start[3], const double end[3]) {
  Segment s;
  s.transform = model->transform;
  for (int k = 0; k < 3; ++k) {
    s.start[k] = start[k];
    s.end[k] = end[k];
    s.d[k] = end[k] - start[k];
  }
  s.length = std::sqrt(dot3(s.d, s.d));
  toLocalOrSame(s.transform, start, s.localStart);
  toLocalOrSame(s.transform, end, s.localEnd);
  return s;
}

// Box axes and centre are in mesh space, so the local end points are the ones to transform.
bool nodeMissed(const ZancObbNode* node, const Segment& s) {
  double a[3], b[3];
  toBox(node->box, s.localStart, a);
  toBox(node->box, s.localEnd, b);
  return !IxLineSegBoxOverlap(node->box.halfExtents, a, b);
}

// The leaf's triangle in world coordinates against the segment: 1 on a hit strictly nearer than
// *best (so a later triangle at the same parameter leaves the first one reported).
int32_t leafHit(const ZancTriangleMesh* mesh, const ZancObbNode* node, const Segment& s, double* best,
                double point[3], double normal[3], double* distance) {
  const uint32_t t = node->leafTriangle;
  double p[3][3], n[3], local[3];
  for (int k = 0; k < 3; ++k) {
    const KyMath::Vector3T<double>* v = mesh->corners[3 * t + k].vertex;
    const double q[3] = {v->x, v->y, v->z};
    toWorld(s.transform, q, p[k]);
  }
  // The normal comes in mesh space and has to be turned to match the world-space corners.
  ZancTriangleMeshTriangleNormal(mesh, static_cast<int32_t>(t), local);
  rotate(s.transform, local, n);
  // Works on a copy, so that a rejected triangle leaves the caller's best value alone.
  double candidate = *best;
  if (!IxLineSegTriangleIntersect(p[0], p[1], p[2], n, s.start, 0, s.d, s.length, &candidate, point, distance))
    return 0;
  if (!(candidate < *best)) return 0;
  *best = candidate;
  for (int k = 0; k < 3; ++k) normal[k] = n[k];
  return 1;
}

// Visits every leaf whose boxes the segment meets, recursing into the first child and looping on
// the second. The order is that of the tree, not of distance, so the nearest hit is known only at
// the end; hit is overwritten each time a nearer one turns up.
void descend(const ZancTriangleMesh* mesh, const ZancObbNode* node, const Segment& s, double* best,
             ZancLineSegHit* hit) {
  while (node) {
    if (nodeMissed(node, s)) return;
    if (!node->child[0] && !node->child[1]) {
      double point[3], normal[3], distance;
      if (leafHit(mesh, node, s, best, point, normal, &distance)) {
        for (int k = 0; k < 3; ++k) {
          hit->point[k] = point[k];
          hit->normal[k] = normal[k];
        }
        hit->distance = distance;
        hit->featureIndex = static_cast<int32_t>(node->leafTriangle);
      }
      return;
    }
    if (node->child[0]) descend(mesh, node->child[0], s, best, hit);
    node = node->child[1];
  }
}

void descendList(ZancModel* model, const ZancTriangleMesh* mesh, const ZancObbNode* node, const Segment& s,
                 ZancLineSegHitList* list) {
  while (node) {
    if (nodeMissed(node, s)) return;
    if (!node->child[0] && !node->child[1]) {
      ZancLineSegHit h{};
      // Starts afresh at each leaf, so that a nearer triangle found before does not suppress this
      // one: the list collects all hits.
      double best = 2.0;
      if (leafHit(mesh, node, s, &best, h.point, h.normal, &h.distance)) {
        h.model = model;
        h.featureIndex = static_cast<int32_t>(node->leafTriangle);
        h.anyHit = 0;
        list->hits->push_back(h);
        // Appending breaks any earlier order; the caller sorts once after the whole descent.
        list->sorted = 0;
      }
      return;
    }
    if (node->child[0]) descendList(model, mesh, node->child[0], s, list);
    node = node->child[1];
  }
}

// Null when the mesh has no tree or no triangles, which the callers treat as nothing to hit.
const ZancTriangleMesh* meshOf(const ZancModel* model) {
  const ZancTriangleMesh* mesh = reinterpret_cast<const ZancTriangleMesh*>(model->geometry);
  return mesh->tree && mesh->tree->nodes && mesh->triangleCount > 0 ? mesh : nullptr;
}

// A user triangle in the list's frame against the segment (list frame), as IxLineSegTriangleIntersect.
int32_t userHit(const ZancUserTriangle* t, const double s[3], const double d[3], double L, double* best,
                double point[3], double normal[3]) {
  double n[3];
  // A supplied normal is used as given. Otherwise it is made from the corner order, and a triangle
  // without area is never hit.
  if (t->normal) {
    for (int k = 0; k < 3; ++k) n[k] = t->normal[k];
  } else {
    double e1[3], e2[3];
    for (int k = 0; k < 3; ++k) {
      e1[k] = t->vertex[1][k] - t->vertex[0][k];
      e2[k] = t->vertex[2][k] - t->vertex[0][k];
    }
    ZancVec3::cross3(e1, e2, n);
    const double l = std::sqrt(dot3(n, n));
    if (!(l > 0.0)) return 0;
    for (double& x : n) x /= l;
  }
  double distance;
  if (!IxLineSegTriangleIntersect(t->vertex[0], t->vertex[1], t->vertex[2], n, s, 0, d, L, best, point, &distance))
    return 0;
  for (int k = 0; k < 3; ++k) normal[k] = n[k];
  return 1;
}

// Takes point and normal in the list's frame but start in world space. The distance is measured
// after the conversion, so it is a world length.
void finishListHit(ZancModel* model, ZancLineSegHit* hit, const double point[3], const double normal[3],
                   const double start[3], int32_t index) {
  const double* T = model->transform;
  toWorld(T, point, hit->point);
  rotate(T, normal, hit->normal);
  const double w[3] = {hit->point[0] - start[0], hit->point[1] - start[1], hit->point[2] - start[2]};
  hit->distance = std::sqrt(dot3(w, w));
  hit->featureIndex = index;
  hit->model = model;
}

}  // namespace

// A separating-axis test in the box's frame, with the segment held as midpoint m and half vector
// w. First come the three face normals, then the cross products of the segment with each box axis.
// For a unit half box and a segment from (0,3,0) to (3,0,0), m is (1.5,1.5,0) and w is
// (1.5,-1.5,0): the face tests pass, but along z 4.5 exceeds 3, so there is no overlap.
bool IxLineSegBoxOverlap(const double h[3], const double start[3], const double end[3]) {
  double m[3], w[3], scale = 0.0;
  for (int k = 0; k < 3; ++k) {
    m[k] = 0.5 * (start[k] + end[k]);
    w[k] = 0.5 * (end[k] - start[k]);
    scale = std::fmax(scale, std::fabs(m[k]) + std::fabs(w[k]) + h[k]);
  }
  // A cull: the box grown by the rounding of the segment's coordinates, so that a long segment
  // through a point on the box (a mesh vertex where the tree's boxes end) is never lost to it.
  const double g = kTiny + 1e-13 * scale;
  for (int k = 0; k < 3; ++k)
    if (std::fabs(m[k]) > h[k] + std::fabs(w[k]) + g) return false;
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    if (std::fabs(m[i] * w[j] - m[j] * w[i]) > (h[i] + g) * std::fabs(w[j]) + (h[j] + g) * std::fabs(w[i]) + kTiny)
      return false;
  }
  return true;
}

// Reports the nearest hit. On a miss it returns 0 without writing to hit.
int32_t ZancTriangleMeshLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                         ZancLineSegHit* hit, void* /*filter*/) {
  const ZancTriangleMesh* mesh = meshOf(model);
  if (!mesh) return 0;
  const Segment s = makeSegment(model, start, end);
  double best = 2.0;
  descend(mesh, &mesh->tree->nodes[0], s, &best, hit);
  if (!(best <= 1.0)) return 0;
  hit->model = model;
  return 1;
}

// Hits are appended, and the return value speaks for the whole list: entries present before the
// call are sorted along and also give 1.
int32_t ZancTriangleMeshLineSegIntersectList(ZancModel* model, const double start[3], const double end[3],
                                             ZancLineSegHitList* list, void* /*filter*/) {
  const ZancTriangleMesh* mesh = meshOf(model);
  if (mesh) {
    const Segment s = makeSegment(model, start, end);
    descendList(model, mesh, &mesh->tree->nodes[0], s, list);
  }
  if (list->hits->empty()) return 0;
  ZancLineSegHitListSort(list);
  return 1;
}

int32_t ZancLineSegIntersectTriangle(ZancModel* model, const double start[3], const double end[3],
                                     const ZancUserTriangle* triangle, ZancLineSegHit* hit) {
  double s[3], e[3], d[3];
  toLocalOrSame(model->transform, start, s);
  toLocalOrSame(model->transform, end, e);
  for (int k = 0; k < 3; ++k) d[k] = e[k] - s[k];
  const double L = std::sqrt(dot3(d, d));
  if (L < kTiny) return 0;
  double best = 2.0, point[3], normal[3];
  // Written before the test, so the index is set even when the triangle is missed.
  hit->featureIndex = static_cast<int32_t>(triangle->triangleIndex);
  if (!userHit(triangle, s, d, L, &best, point, normal) || !(best <= 1.0)) return 0;
  finishListHit(model, hit, point, normal, start, static_cast<int32_t>(triangle->triangleIndex));
  return 1;
}

// Finds the nearest hit, or the first one found when anyHit is positive. On entry hit also carries
// the scratch view and, from an earlier call, a model and triangle index to try first, so it
// should be kept between calls.
int32_t ZancTriangleListLineSegIntersect(ZancModel* model, const double start[3], const double end[3],
                                         ZancLineSegHit* hit, void* /*filter*/) {
  const ZancTriangleList* list = reinterpret_cast<const ZancTriangleList*>(model->geometry);
  double s[3], e[3], d[3];
  toLocalOrSame(model->transform, start, s);
  toLocalOrSame(model->transform, end, e);
  for (int k = 0; k < 3; ++k) d[k] = e[k] - s[k];
  double L = std::sqrt(dot3(d, d));
  if (L < kTiny) return 0;
  // The generators fill this view; without one there is nowhere to put triangles and the call
  // returns 0.
  ZancTriangleList* view = hit->scratch;
  if (!view) return 0;
  ZancTriangleListCopyView(view, list);
  const double u[3] = {d[0] / L, d[1] / L, d[2] / L};

  double best = 2.0, point[3], normal[3];
  int32_t found = -1;  // the triangle of the best hit so far
  // Whether there is one: triangles made on demand (a level set's) carry no index (-1).
  bool any = false;
  // The remembered triangle first: a hit there often ends the search or cuts the segment short.
  double cutEnd[3] = {e[0], e[1], e[2]};
  // The index means something only for the model it was recorded with.
  if (hit->model == model && hit->featureIndex >= 0 && view->byIndexGenerator) {
    const uint32_t index = static_cast<uint32_t>(hit->featureIndex);
    view->triangleCount = 0;
    if (view->byIndexGenerator(hit, 1, &index, view) == 1 && view->triangleCount >= 1 && view->triangles) {
      const ZancUserTriangle* t = &view->triangles[0];
      if (userHit(t, s, d, L, &best, point, normal)) {
        found = static_cast<int32_t>(t->triangleIndex);
        any = true;
        if (hit->anyHit > 0) {
          finishListHit(model, hit, point, normal, start, found);
          return 1;
        }
        const double c[3] = {point[0] - s[0], point[1] - s[1], point[2] - s[2]};
        // A hit at the start itself cannot be beaten, so the search is over.
        if (std::sqrt(dot3(c, c)) < kTiny) {
          finishListHit(model, hit, point, normal, start, found);
          return 1;
        }
        // Nothing beyond this point can be nearer, so the walk stops here.
        for (int k = 0; k < 3; ++k) cutEnd[k] = point[k];
      } else {
        hit->featureIndex = -1;
      }
    } else {
      hit->featureIndex = -1;
    }
  }
  // The search runs over the (possibly cut) stretch; its hits still measure along the whole segment.
  double cd[3];
  for (int k = 0; k < 3; ++k) cd[k] = cutEnd[k] - s[k];
  const double cutLength = std::sqrt(dot3(cd, cd));

  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) {
    // The margin keeps triangles lying on the box's faces inside the stretch that is searched.
    lo[k] = list->localMin[k] - 0.1;
    hi[k] = list->localMax[k] + 0.1;
  }
  double entry[3], exitPoint[3], t0 = 0.0, t1 = 0.0;
  uint16_t axis, face;
  // A start inside the widened box enters at t0 = 0 at the start itself.
  const bool enters = IxRayAABBIntersectFromOutside(lo, hi, s, u, entry, &t0, &axis, &face);
  if (!enters || t0 > cutLength) {
    if (any) {
      // The walk has nothing to add, but the remembered triangle's hit still stands.
      finishListHit(model, hit, point, normal, start, found);
      return 1;
    }
    return 0;
  }
  const double back[3] = {-u[0], -u[1], -u[2]};
  // The same test run backwards from the end finds where the segment leaves the box. If it reports
  // nothing, the end itself is taken.
  if (!IxRayAABBIntersectFromOutside(lo, hi, cutEnd, back, exitPoint, &t1, &axis, &face)) {
    for (int k = 0; k < 3; ++k) exitPoint[k] = cutEnd[k];
    t1 = 0.0;
  }
  const double span[3] = {exitPoint[0] - entry[0], exitPoint[1] - entry[1], exitPoint[2] - entry[2]};
  const double l = std::sqrt(dot3(span, span));
  int32_t pieces = 1;
  if (cutLength - (t0 + t1) > 1.0) {
    double step = view->cellSize;
    // Without a cell size the box's shortest side is the step. The count is kept from 10 to 100: a
    // stretch of 45 with step 2 gives 22 pieces, one of 5 with step 1 gives 10.
    if (!(step > 0.0)) step = std::fmin(hi[0] - lo[0], std::fmin(hi[1] - lo[1], hi[2] - lo[2]));
    const double n = step > 0.0 ? std::trunc(l / step) : 100.0;
    pieces = n < 10.0 ? 10 : (n > 100.0 ? 100 : static_cast<int32_t>(n));
  }
  const double piece = l / pieces;
  bool searchHit = false;
  for (int32_t i = 0; i < pieces && view->lineSegGenerator; ++i) {
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = entry[k] + u[k] * piece * i;
      b[k] = entry[k] + u[k] * piece * (i + 1);
    }
    view->triangleCount = 0;
    int32_t n = view->lineSegGenerator(hit, a, b, view);
    // The returned count is trusted no further than the view's own count and capacity, so the loop
    // stays within the buffer.
    if (n > view->triangleCount) n = view->triangleCount;
    if (n > view->triangleCapacity) n = view->triangleCapacity;
    for (int32_t j = 0; j < n; ++j) {
      const ZancUserTriangle* t = &view->triangles[j];
      double candidate = best, p[3], m[3];
      // Each triangle is tested against the whole segment, not the piece, so parameters from
      // different pieces can be compared directly.
      if (!userHit(t, s, d, L, &candidate, p, m) || !(candidate < best)) continue;
      best = candidate;
      found = static_cast<int32_t>(t->triangleIndex);
      any = true;
      searchHit = true;
      for (int k = 0; k < 3; ++k) {
        point[k] = p[k];
        normal[k] = m[k];
      }
      if (hit->anyHit > 0) break;
    }
    // A triangle the pieces so far did not bring meets the segment only beyond them: a hit within
    // the stretch walked is the nearest, one beyond it (a triangle reaching back over an earlier
    // piece) may still be passed by a nearer one further on.
    if (searchHit && (hit->anyHit > 0 || best * L <= t0 + piece * (i + 1) + kTiny)) break;
  }
  if (!any) {
    // Forgets the old triangle, so the next call does not try it first.
    hit->featureIndex = -1;
    return 0;
  }
  finishListHit(model, hit, point, normal, start, found);
  return 1;
}
