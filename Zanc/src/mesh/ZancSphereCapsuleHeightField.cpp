/*
 * Finds contacts between a sphere or a capsule, the pair's first model, and a height field, the
 * second. Both entry points set up a contact array, run a worker and finish the array only on a
 * hit. The workers bring the shape into the grid's frame, fetch a height patch, narrow it to a
 * range of cells and test the two triangles of each cell, then report in world space. A sphere
 * allowed a single contact goes through an iterative search for the nearest surface point instead.
 * A request for zero contacts asks only whether the shapes touch.
 */
#include "ZancSphereCapsuleHeightField.h"

#include <cfloat>
#include <cmath>

#include "ZancContactBuffer.h"
#include "ZancContactSimplify.h"
#include "mesh/ZancGridTriangles.h"
#include "ZancHeightFieldQueryInterface.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancTriangle.h"
#include "ZancTriangleCores.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::dot3;
using ZancVec3::cross3;
using ZancVec3::toLocal;

using ZancGrid::cellRange;
using ZancGrid::gridTriangle;
using ZancGrid::heightAt;
using ZancGrid::isHoleCell;
using ZancGrid::missing;


// The normal crossed with an edge points into a triangle wound counterclockwise about that normal:
// edge (1,0,0) and normal (0,0,1) give (0,1,0). It has no part along the normal, so q may lie off
// the plane. Points on an edge count as inside.
bool insideEdges(const ZancTriangle* t, const double q[3]) {
  for (int k = 0; k < 3; ++k) {
    double side[3];
    cross3(t->normal, t->edge[k], side);
    const double* v = t->vertex[k];
    const double w[3] = {q[0] - v[0], q[1] - v[1], q[2] - v[2]};
    if (dot3(side, w) < 0.0) return false;
  }
  return true;
}

// Closest point of edge k to q and its distance.
double edgeClosestPoint(const ZancTriangle* t, int k, const double q[3], double out[3]) {
  const double* a = t->vertex[k];
  const double* b = t->vertex[(k + 1) % 3];
  const double* e = t->edge[k];
  const double wb[3] = {q[0] - b[0], q[1] - b[1], q[2] - b[2]};
  const double wa[3] = {q[0] - a[0], q[1] - a[1], q[2] - a[2]};
  // An edge of zero length gives a product of 0 and ends here with b, so the division below never
  // meets a zero length.
  if (dot3(wb, e) >= 0.0) {
    for (int j = 0; j < 3; ++j) out[j] = b[j];
  } else if (dot3(wa, e) > 0.0) {
    const double s = dot3(wa, e) / dot3(e, e);
    for (int j = 0; j < 3; ++j) out[j] = a[j] + s * e[j];
  } else {
    for (int j = 0; j < 3; ++j) out[j] = a[j];
  }
  const double d[3] = {q[0] - out[0], q[1] - out[1], q[2] - out[2]};
  return std::sqrt(dot3(d, d));
}

// The sphere against one grid triangle: one contact with the face normal, also across a gap up
// to gap (the pair's threshold) over the face. T maps the grid's frame to world (null: stay in the grid's frame).
bool sphereGridTriangle(const double q[3], double r, const ZancTriangle* t, const double* T, ZancContact* out,
                        double gap = 0.0) {
  const double* n = t->normal;
  const double rel[3] = {q[0] - t->vertex[0][0], q[1] - t->vertex[0][1], q[2] - t->vertex[0][2]};
  const double d = dot3(n, rel);
  // Only the side above the face is rejected. A centre under the face has a negative d and still
  // makes a contact, whose depth the callers limit through keep.
  if (d > r + gap) return false;
  double p[3], distance;
  uint16_t features;
  // The face case alone reaches across a gap: with r = 1 and gap = 0.1, d = 1.05 passes and gives
  // a separation of 0.05.
  if (insideEdges(t, q) && r - d > -gap) {
    for (int j = 0; j < 3; ++j) p[j] = q[j] - d * n[j];
    distance = d;
    features = 0x0203;
  } else {
    distance = DBL_MAX;
    for (int k = 0; k < 3; ++k) {
      double c[3];
      const double dk = edgeClosestPoint(t, k, q, c);
      if (dk < distance) {
        distance = dk;
        for (int j = 0; j < 3; ++j) p[j] = c[j];
      }
    }
    // Across a gap only the face: an edge's distance is not along the face normal.
    if (r - distance <= 0.0) return false;
    // The push along the face normal acts through the centre, as every push on a sphere does:
    // at the edge point, off the centre's line, it turned the sphere, which then rolled away.
    for (int j = 0; j < 3; ++j) p[j] = q[j] - d * n[j];
    features = 0x0103;
  }
  double position[3], normal[3];
  if (T) {
    ZancPair::toWorld(T, p, position);
    ZancPair::rotate(T, n, normal);
  } else {
    for (int j = 0; j < 3; ++j) {
      position[j] = p[j];
      normal[j] = n[j];
    }
  }
  // The separation is negative in overlap: r = 1 at distance 0.8 gives -0.2. In the edge case it
  // comes from the edge distance, although the position is the centre's projection on the plane.
  ZancPair::setContact(*out, position, normal, -(r - distance), features, 0, -1, 0);
  return true;
}

// Height on the cell's triangle at (x, y), without range or hole checks.
double interpolateHeight(const CxRGHeightField_* g, double x, double y) {
  const double u = (x - g->originX) * g->invCellSizeX, v = (y - g->originY) * g->invCellSizeY;
  int32_t i = static_cast<int32_t>(u), j = static_cast<int32_t>(v);
  // The indices are clamped but the fractions below are not, so a point outside the grid gets the
  // plane of the border triangle continued outwards.
  if (i > g->cellsX - 1) i = g->cellsX - 1;
  if (j > g->cellsY - 1) j = g->cellsY - 1;
  if (i < 0) i = 0;
  if (j < 0) j = 0;
  const double fu = u - i, fv = v - j;
  const double h00 = heightAt(g, i, j), h10 = heightAt(g, i + 1, j), h01 = heightAt(g, i, j + 1),
               h11 = heightAt(g, i + 1, j + 1);
  // The cell is split along the diagonal from (i+1, j) to (i, j+1), where both formulas agree.
  // Heights h00 = 0, h10 = 1, h01 = 2, h11 = 5 at fractions (0.75, 0.5) use the second: 2 + 1 - 5
  // + 2.25 + 2 = 2.25.
  if (fu + fv <= 1.0) return h00 + (h10 - h00) * fu + (h01 - h00) * fv;
  return h01 + h10 - h11 + (h11 - h01) * fu + (h11 - h10) * fv;
}

// Height gradient at a vertex by central differences, extrapolated past the border.
void vertexGradient(const CxRGHeightField_* g, int32_t i, int32_t j, double grad[2]) {
  const double h = heightAt(g, i, j);
  // The extrapolated neighbour turns the central difference into a one-sided one: at the right
  // border, h = 3 with 1 to its left gives xp = 5, and (5 - 1) over two cells is the slope of the
  // last cell. Each direction therefore needs at least two vertices.
  const double xp = i + 1 < g->countX ? heightAt(g, i + 1, j) : 2.0 * h - heightAt(g, i - 1, j);
  const double xm = i > 0 ? heightAt(g, i - 1, j) : 2.0 * h - heightAt(g, i + 1, j);
  const double yp = j + 1 < g->countY ? heightAt(g, i, j + 1) : 2.0 * h - heightAt(g, i, j - 1);
  const double ym = j > 0 ? heightAt(g, i, j - 1) : 2.0 * h - heightAt(g, i, j + 1);
  grad[0] = (xp - xm) / (2.0 * g->cellSizeX);
  grad[1] = (yp - ym) / (2.0 * g->cellSizeY);
}

// Gradient (interpolated over the cell's triangle) and height at (x, y).
void interpolateGradient(const CxRGHeightField_* g, double x, double y, double grad[2], double* height) {
  const double u = (x - g->originX) * g->invCellSizeX, v = (y - g->originY) * g->invCellSizeY;
  int32_t i = static_cast<int32_t>(u), j = static_cast<int32_t>(v);
  if (i > g->cellsX - 1) i = g->cellsX - 1;
  if (j > g->cellsY - 1) j = g->cellsY - 1;
  if (i < 0) i = 0;
  if (j < 0) j = 0;
  const double fu = u - i, fv = v - j;
  double g00[2], g10[2], g01[2], g11[2];
  vertexGradient(g, i + 1, j, g10);
  vertexGradient(g, i, j + 1, g01);
  // Splits the cell along the same diagonal as interpolateHeight, so gradient and height come from
  // one triangle, and only the three vertices in use are evaluated.
  if (fu + fv <= 1.0) {
    vertexGradient(g, i, j, g00);
    for (int k = 0; k < 2; ++k) grad[k] = g00[k] + (g10[k] - g00[k]) * fu + (g01[k] - g00[k]) * fv;
  } else {
    vertexGradient(g, i + 1, j + 1, g11);
    for (int k = 0; k < 2; ++k) grad[k] = g01[k] + g10[k] - g11[k] + (g11[k] - g01[k]) * fu + (g11[k] - g10[k]) * fv;
  }
  *height = interpolateHeight(g, x, y);
}

// A triangle is nowhere higher than its highest vertex, so when no vertex reaches z, none of the
// surface does. The bounds are vertices and inclusive, whereas the cell loops stop before i1 and
// j1.
bool vertexAtLeast(const CxRGHeightField_* g, int32_t i0, int32_t i1, int32_t j0, int32_t j1, double z) {
  for (int32_t j = j0; j <= j1; ++j)
    for (int32_t i = i0; i <= i1; ++i)
      if (heightAt(g, i, j) >= z) return true;
  return false;
}

// The depth passed in is a separation, negative in overlap. A contact is dropped once it is deeper
// than the diameter plus the surface thickness: r = 0.5 and thickness 0.1 keep -1.05 but drop
// -1.2. The extended bounding box keeps every depth.
bool keep(const CxRGHeightField_* g, double r, double depth) {
  return g->useExtendedBoundingBox || 2.0 * r + depth > -g->surfaceThickness;
}

// The sphere's query: the patch and its cell range under the sphere, or false.
bool sphereCells(const CxRGHeightField_* g, const double q[3], double r, int32_t* i0, int32_t* i1, int32_t* j0,
                 int32_t* j1) {
  // Only a sphere wholly above the field is rejected by height; one sunk below it must still be
  // found.
  if (q[2] - r > g->maxHeight) return false;
  if (q[0] + r < g->originX || q[0] - r > g->originX + g->extentX) return false;
  if (q[1] + r < g->originY || q[1] - r > g->originY + g->extentY) return false;
  if (!cellRange(g, q[0] - r, q[0] + r, q[1] - r, q[1] + r, i0, i1, j0, j1)) return false;
  return vertexAtLeast(g, *i0, *i1, *j0, *j1, q[2] - r);
}

CxRGHeightField_* patch(const ZancModelPair* pair, const double lo[3], const double hi[3]) {
  const ZancHeightFieldQueryInterface* hf =
      reinterpret_cast<const ZancHeightFieldQueryInterface*>(pair->model[1]->geometry);
  // Null stands for no usable surface under the box, and both workers report that as no contact.
  // The first cell must exist because the height and gradient functions read its corners.
  if (!hf->heightPatchQuery) return nullptr;
  CxRGHeightField_* g = hf->getHeightPatch({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]});
  if (!g || !g->heights || g->cellsX < 1 || g->cellsY < 1) return nullptr;
  return g;
}

void normalise(double v[3]) {
  // A zero vector stays zero, which happens when summed contact normals cancel out.
  const double l = std::sqrt(dot3(v, v));
  if (l > 0.0)
    for (int j = 0; j < 3; ++j) v[j] /= l;
}

bool sphereWorker(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB, double thr) {
  ZancPair::clear(result);
  const double r = reinterpret_cast<const ZancSphere*>(pair->model[0]->geometry)->radius;
  const double centre[3] = {TA[12], TA[13], TA[14]};
  double q[3];
  toLocal(TB, centre, q);
  const ZancRequest* request = ZancPair::request(pair);
  const int32_t maxCount = request ? request->contactMaxCount : result->contactMaxCount;
  // The request may ask for fewer contacts than the array holds; the smaller number decides
  // whether the single contact search is used.
  const int32_t m = maxCount < result->contactMaxCount ? maxCount : result->contactMaxCount;
  const bool single = m == 1 && result->contactMaxCount > 0;
  // Contacts report gaps up to thr, so the rejects reach that far beyond the sphere.
  const double gap = thr > 0.0 ? thr : 0.0;
  const double reach = r + gap;
  const double lo[3] = {q[0] - reach, q[1] - reach, q[2] - reach}, hi[3] = {q[0] + reach, q[1] + reach, q[2] + reach};
  const CxRGHeightField_* g = patch(pair, lo, hi);
  if (!g) return false;
  int32_t i0, i1, j0, j1;
  if (!sphereCells(g, q, reach, &i0, &i1, &j0, &j1)) return false;
  if (single) {
    lsVec3 point, normal;
    double depth;
    // The least accepted depth is -thr, so a gap up to the threshold still counts: with thr =
    // 0.02, a depth of -0.01 is reported as a separation of 0.01.
    if (!IxSphereRGHeightFieldSingleContact(g, lsVec3{q[0], q[1], q[2]}, r, -thr, point, normal, depth, 5, 1e-5, 0.5))
      return false;
    const double p[3] = {point.x, point.y, point.z}, n[3] = {normal.x, normal.y, normal.z};
    double position[3], worldNormal[3];
    ZancPair::toWorld(TB, p, position);
    ZancPair::rotate(TB, n, worldNormal);
    ZancPair::setContact(result->contacts[0], position, worldNormal, -depth, 0x0203, 1, -1, -1);
    for (int j = 0; j < 3; ++j) result->contactsNormal[j] = worldNormal[j];
    result->contactCount = 1;
    return true;
  }
  for (int j = 0; j < 3; ++j) result->contactsNormal[j] = 0.0;
  for (int32_t j = j0; j < j1 && result->contactCount < result->contactMaxCount; ++j) {
    for (int32_t i = i0; i < i1 && result->contactCount < result->contactMaxCount; ++i) {
      if (isHoleCell(g, i, j)) continue;
      for (int t = 0; t < 2 && result->contactCount < result->contactMaxCount; ++t) {
        ZancTriangle tri;
        double corners[3][3];
        if (!gridTriangle(g, i, j, t, &tri, corners)) continue;
        // Each candidate is written straight into the next free slot. The count rises only after
        // the tests below, so a rejected one is overwritten by the next.
        ZancContact& c = result->contacts[result->contactCount];
        if (!sphereGridTriangle(q, r, &tri, TB, &c, gap)) continue;
        // A yes or no query ends at the first touching triangle and hands back an empty result
        // with true.
        if (maxCount == 0) {
          if (c.separation > 0.0) continue;  // a gap is no touch
          ZancPair::clear(result);
          return true;
        }
        if (!keep(g, r, c.separation)) continue;
        c.index2 = tri.id;
        // The sum becomes the mean direction once it is normalised after the loops.
        for (int k = 0; k < 3; ++k) result->contactsNormal[k] += c.normal[k];
        ++result->contactCount;
      }
    }
  }
  if (result->contactCount == 0) {
    // Sunk below the surface with no triangle reached: one contact under the centre.
    double h;
    if (CxRGHeightFieldGetInterpolatedHeight(g, q[0], q[1], &h) && !missing(h)) {
      // Compares the lowest point of the sphere with the height under its centre: q[2] = 1, r =
      // 0.5 and h = 0.8 give -0.3, a contact if the surface is thicker than 0.3 or the extended
      // box is in use.
      const double s = q[2] - r - h;
      if (s < 0.0 && (g->useExtendedBoundingBox || s > -g->surfaceThickness)) {
        if (maxCount < 1) return true;
        const double p[3] = {q[0], q[1], h};
        double position[3];
        ZancPair::toWorld(TB, p, position);
        // The third axis of the field's pose is the grid's vertical in world space, used as the
        // normal here whatever the slope.
        const double up[3] = {TB[8], TB[9], TB[10]};
        ZancPair::setContact(result->contacts[0], position, up, s, 0x0201, 0, -1, -1);
        for (int k = 0; k < 3; ++k) result->contactsNormal[k] = up[k];
        result->contactCount = 1;
        return true;
      }
    }
    return false;
  }
  normalise(result->contactsNormal);
  return true;
}

bool capsuleWorker(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB, double thr) {
  ZancPair::clear(result);
  for (int j = 0; j < 3; ++j) result->contactsNormal[j] = 0.0;
  const ZancCapsule* cap = reinterpret_cast<const ZancCapsule*>(pair->model[0]->geometry);
  const double r = cap->radius, h = cap->halfLength;
  double local[16], box[6];
  ZancPair::relative(TB, TA, local);
  ZancCapsuleComputeAABB(pair->model[0]->geometry, local, box);
  // The box holds a minimum and a maximum for each axis in turn. A value that is not finite must
  // stop here, before cell indices are worked out from it.
  for (double b : box)
    if (!std::isfinite(b)) return false;
  const double lo[3] = {box[0], box[2], box[4]}, hi[3] = {box[1], box[3], box[5]};
  const CxRGHeightField_* g = patch(pair, lo, hi);
  if (!g) return false;
  if (hi[0] < g->originX || lo[0] > g->originX + g->extentX || hi[1] < g->originY || lo[1] > g->originY + g->extentY)
    return false;
  int32_t i0, i1, j0, j1;
  if (!cellRange(g, lo[0], hi[0], lo[1], hi[1], &i0, &i1, &j0, &j1)) return false;
  const ZancRequest* request = ZancPair::request(pair);
  const int32_t maxCount = request ? request->contactMaxCount : result->contactMaxCount;
  // The two end points, each lowered by r, against the surface under them.
  bool ends = false;
  // Becomes the deepest separation among the end contacts, which later bounds those from the
  // triangle cores.
  double smallest = DBL_MAX;
  for (int e = 0; e < 2; ++e) {
    const double s = e == 0 ? h : -h;
    // The capsule runs along its local third axis, so the end centres lie halfLength away from the
    // middle on either side.
    const double p[3] = {local[12] + s * local[8], local[13] + s * local[9], local[14] + s * local[10] - r};
    double height, c0[3], c1[3], c2[3];
    if (!CxRGHeightFieldGetHeightAndTriangle(g, p[0], p[1], &height, c0, c1, c2) || missing(height)) continue;
    const double drop = p[2] - height;
    // Written as negations so that a drop that is not a number is skipped as well. An end sunk
    // further than the surface thickness counts only with the extended bounding box.
    if (!(drop < 0.0) || !(g->useExtendedBoundingBox || drop > -g->surfaceThickness)) continue;
    if (result->contactMaxCount <= 0) return true;
    if (maxCount == 0) {
      ZancPair::clear(result);
      return true;
    }
    if (result->contactCount >= result->contactMaxCount) continue;
    const double e1[3] = {c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]};
    const double e2[3] = {c2[0] - c0[0], c2[1] - c0[1], c2[2] - c0[2]};
    double n[3];
    cross3(e1, e2, n);
    // The order of the returned corners may leave the normal pointing down; it has to point up for
    // the depth below and for the push out of the field.
    if (n[2] < 0.0)
      for (double& c : n) c = -c;
    normalise(n);
    // The drop is taken straight down; on a slope the end sphere lies nearer the surface than that
    // along the normal, and its contact is its own point facing the surface, so the push passes
    // through its centre. The triangle cores' depths are bounded by this one below.
    const double depth = (drop + r) * n[2] - r;
    // p[2] + r is the height of the end's centre, and going r against the normal reaches the
    // sphere's point nearest the plane. On a slope of 45 degrees with r = 1 and drop = -0.2, the
    // centre is 0.8 above the surface but only 0.566 along the normal, so the depth is -0.434.
    const double at[3] = {p[0] - r * n[0], p[1] - r * n[1], p[2] + r - r * n[2]};
    double position[3], normal[3];
    ZancPair::toWorld(TB, at, position);
    ZancPair::rotate(TB, n, normal);
    ZancPair::setContact(result->contacts[result->contactCount++], position, normal, depth, 0x0201, 0, e == 0 ? 1 : -1,
                         -1);
    for (int k = 0; k < 3; ++k) result->contactsNormal[k] += normal[k];
    ends = true;
    if (depth < smallest) smallest = depth;
  }
  const double lowest = box[4];
  const double g3[3] = {local[12], local[13], local[14]};
  for (int32_t j = j0; j < j1 && result->contactCount < result->contactMaxCount; ++j) {
    for (int32_t i = i0; i < i1 && result->contactCount < result->contactMaxCount; ++i) {
      if (isHoleCell(g, i, j)) continue;
      // A cell whose four corners are no higher than the capsule's lowest point cannot reach into
      // it, so its triangles are not built.
      if (heightAt(g, i, j) <= lowest && heightAt(g, i + 1, j) <= lowest && heightAt(g, i, j + 1) <= lowest &&
          heightAt(g, i + 1, j + 1) <= lowest)
        continue;
      for (int t = 0; t < 2 && result->contactCount < result->contactMaxCount; ++t) {
        ZancTriangle tri;
        double corners[3][3];
        if (!gridTriangle(g, i, j, t, &tri, corners)) continue;
        const double* n = tri.normal;
        const double d[3] = {corners[0][0] - g3[0], corners[0][1] - g3[1], corners[0][2] - g3[2]};
        // Half the width, along the triangle's normal, of a box with half sizes r, r and h on the
        // capsule's axes. The plane must cut this box; the caps beyond h are not part of it, and
        // the end points were tested on their own above.
        const double slab =
            r * std::fabs(dot3(n, local)) + r * std::fabs(dot3(n, local + 4)) + h * std::fabs(dot3(n, local + 8));
        if (!(std::fabs(dot3(n, d)) < slab)) continue;
        // The core works in world coordinates.
        double world[3][3];
        // The copy's vertex pointers are moved to the world array, which must live until the core
        // returns. The edges depend on the vertices, so they are computed only after all three are
        // replaced.
        ZancTriangle wt = tri;
        for (int k = 0; k < 3; ++k) {
          ZancPair::toWorld(TB, corners[k], world[k]);
          wt.vertex[k] = world[k];
        }
        ZancTriangleComputeEdges(&wt);
        ZancPair::rotate(TB, tri.normal, wt.normal);
        // The core adds its contacts to the result itself, so the loops watch contactCount to see
        // whether it found any. The threshold is used nowhere else in this worker: the end tests
        // need a real overlap.
        ZancCapsuleTriangleContact(result, &wt, r, h, TA, thr);
        if (maxCount == 0 && result->contactCount > 0) {
          ZancPair::clear(result);
          return true;
        }
      }
    }
  }
  if (result->contactCount == 0) return false;
  // No contact may be deeper than the deepest end: with smallest = -0.1, a separation of -0.4
  // becomes -0.1 while -0.05 stays. Without an end contact the cores' depths are left as they are.
  if (ends)
    for (int32_t i = 0; i < result->contactCount; ++i)
      if (result->contacts[i].separation < smallest) result->contacts[i].separation = smallest;
  normalise(result->contactsNormal);
  return true;
}

}  // namespace

// Walks a surface point towards the one nearest the centre, in the grid's frame, and derives
// normal and depth from it. A false result can still leave values in the output arguments, so
// callers must check it first.
bool IxSphereRGHeightFieldSingleContact(const CxRGHeightField_* g, const lsVec3& centre, double r, double minDepth,
                                        lsVec3& point, lsVec3& normal, double& depth, unsigned limit, double flatness,
                                        double damping) {
  const double q[3] = {centre.x, centre.y, centre.z};
  if (!(std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]))) return false;
  // Stops just short of the far border, so that a clamped point falls in the last cell and not
  // beyond it.
  const double xmax = g->originX + g->extentX - 1e-7, ymax = g->originY + g->extentY - 1e-7;
  auto clampXY = [&](double& x, double& y) {
    x = std::fmin(std::fmax(x, g->originX), xmax);
    y = std::fmin(std::fmax(y, g->originY), ymax);
  };
  double p[2] = {q[0], q[1]}, hgt = 0.0, u[3] = {1.0, 0.0, 0.0}, wPrev = 0.0;
  unsigned it = 0;
  for (; it < limit; ++it) {
    clampXY(p[0], p[1]);
    double grad[2];
    interpolateGradient(g, p[0], p[1], grad, &hgt);
    const double g2 = grad[0] * grad[0] + grad[1] * grad[1];
    // On nearly level ground the point under p serves as the nearest, with the height just read.
    // The limit compares the squared slope: 1e-5 is a slope of about 0.003.
    if (g2 <= flatness) break;
    const double gl = std::sqrt(g2);
    u[0] = grad[0] / gl;
    u[1] = grad[1] / gl;
    // A unit step uphill in the plane climbs by the slope gl, so this is the surface tangent in
    // the steepest direction before it is normalised.
    u[2] = gl;
    normalise(u);
    const double rel[3] = {q[0] - p[0], q[1] - p[1], q[2] - hgt};
    // The offset of the centre along the tangent is zero when p is the nearest point, so it tells
    // how far to move and which way.
    const double w = dot3(rel, u);
    // A step larger than the one before is damped to stop the walk from swinging away. The first
    // previous value is 0, so a first step uphill is damped too: w = 0.4 with damping 0.5 moves
    // 0.2.
    const double step = w > wPrev ? w * damping : w;
    p[0] += u[0] * step;
    p[1] += u[1] * step;
    hgt += u[2] * step;
    // A damped step leaves part of the way by design: it never settles the search. Settling on
    // it met a small sphere on a slope at a point partway to the nearest, and pushed it along a
    // normal tilted towards the vertical.
    const bool settled = step == w && (wPrev - w) * (wPrev - w) <= 0.001 * r;
    wPrev = w;
    if (settled) break;
  }
  // After the last round p has moved along the tangent without a new look at the grid, so its
  // height is read again. The early exits keep the height they have.
  if (it == limit) {
    clampXY(p[0], p[1]);
    hgt = interpolateHeight(g, p[0], p[1]);
  }
  // Cell under p, clamped to the grid.
  const double fi = std::fmin(std::fmax((p[0] - g->originX) * g->invCellSizeX, 0.0), g->cellsX - 1.0);
  const double fj = std::fmin(std::fmax((p[1] - g->originY) * g->invCellSizeY, 0.0), g->cellsY - 1.0);
  const int32_t ci = static_cast<int32_t>(fi), cj = static_cast<int32_t>(fj);
  // A hole or a missing corner makes the height at p meaningless, so the walk's result is given up
  // for the triangle tests.
  bool overMissing = missing(hgt);
  for (int a = 0; a < 2 && !overMissing; ++a)
    for (int b = 0; b < 2 && !overMissing; ++b) overMissing = missing(heightAt(g, ci + a, cj + b));
  if (isHoleCell(g, ci, cj) || overMissing) {
    // Over a hole: the deepest triangle contact of the cells under the sphere.
    int32_t i0, i1, j0, j1;
    if (!sphereCells(g, q, r, &i0, &i1, &j0, &j1)) return false;
    bool found = false;
    double best = -DBL_MAX;
    for (int32_t j = j0; j < j1; ++j)
      for (int32_t i = i0; i < i1; ++i) {
        if (isHoleCell(g, i, j)) continue;
        for (int t = 0; t < 2; ++t) {
          ZancTriangle tri;
          double corners[3][3];
          if (!gridTriangle(g, i, j, t, &tri, corners)) continue;
          ZancContact c;
          // The null pose keeps the contact in the grid's frame, like the rest of this function.
          // No gap is passed, so over a hole only overlapping triangles count.
          if (!sphereGridTriangle(q, r, &tri, nullptr, &c) || !keep(g, r, c.separation)) continue;
          if (-c.separation > best) {
            best = -c.separation;
            found = true;
            point = lsVec3{c.position[0], c.position[1], c.position[2]};
            normal = lsVec3{c.normal[0], c.normal[1], c.normal[2]};
          }
        }
      }
    if (!found) return false;
    depth = best;
    return depth >= minDepth;
  }
  double n[3] = {q[0] - p[0], q[1] - p[1], q[2] - hgt};
  const double L = std::sqrt(dot3(n, n));
  if (L > 0.0) {
    for (double& c : n) c /= L;
  } else {
    n[0] = n[1] = 0.0;
    n[2] = 1.0;
  }
  depth = r - L;
  // The upward surface normal at p, from the last uphill tangent.
  const double up[3] = {-u[0] * u[2], -u[1] * u[2], u[0] * u[0] + u[1] * u[1]};
  // The centre is under the surface: the normal is turned to push it back up, and the depth grows
  // with the distance. r = 1 and L = 0.3 give 1.3 here, against 0.7 from above.
  if (dot3(n, up) < 0.0) {
    depth = r + L;
    for (double& c : n) c = -c;
  }
  const double halfSize = 0.5 * std::fmax(g->extentX, g->extentY);
  // The second test is the rule of keep with the sign turned. The extended bounding box accepts
  // greater depths, but only while the sphere's top is above the lowest height less half the wider
  // side of the grid.
  if (!(g->useExtendedBoundingBox && r + q[2] > g->minHeight - halfSize) && !(depth - 2.0 * r < g->surfaceThickness))
    return false;
  point = lsVec3{p[0], p[1], hgt};
  normal = lsVec3{n[0], n[1], n[2]};
  return depth >= minDepth;
}

int32_t ZancSphereHeightField(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  // Has to exist before the worker runs, because the worker writes its contacts into the result.
  ZancScopedContactArray buffer(result, &gZancSphereHeightFieldQueryInterfaceContactBufferSize, 20);
  const bool found = sphereWorker(pair, result, TA, TB, ZancPair::threshold(pair));
  if (!found) return 0;
  // Reached only on a hit; a miss returns before this with the array left unfinished.
  buffer.finish("SphereHeightField", 0);
  return 1;
}

int32_t ZancCapsuleHeightField(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  ZancScopedContactArray buffer(result, &gZancCapsuleHeightFieldQueryInterfaceContactBufferSize, 20);
  // Like the sphere's entry, but the worker's threshold goes only to the triangle cores.
  const bool found = capsuleWorker(pair, result, TA, TB, ZancPair::threshold(pair));
  if (!found) return 0;
  buffer.finish("CapsuleHeightField", 0);
  return 1;
}
