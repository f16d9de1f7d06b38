#include "ZancBoxHeightField.h"

#include <cmath>

#include "KyPlatform/KyHybridArray.h"
#include "ZancContactBuffer.h"
#include "ZancContactSimplify.h"
#include "mesh/ZancGridTriangles.h"
#include "ZancHeightFieldQueryInterface.h"
#include "framework/ZancPairRoutine.h"
#include "ZancPrimitives.h"
#include "ZancTriangleList.h"
#include "mesh/ZancTriangleQueries.h"

namespace {

void toLocal(const double* t, const double p[3], double out[3]) {
  const double d[3] = {p[0] - t[12], p[1] - t[13], p[2] - t[14]};
  for (int j = 0; j < 3; ++j) out[j] = d[0] * t[4 * j] + d[1] * t[4 * j + 1] + d[2] * t[4 * j + 2];
}

void normalise(double v[3]) {
  const double l = std::sqrt(ZancPair::dot(v, v));
  if (l > 0.0)
    for (int j = 0; j < 3; ++j) v[j] /= l;
}

// The upward normal (unnormalised) of triangle t of cell (i, j); false for a cell off the grid or
// with a missing corner.
bool gridNormal(const CxRGHeightField_* g, int32_t i, int32_t j, int t, double n[3]) {
  if (i < 0 || j < 0 || i >= g->cellsX || j >= g->cellsY) return false;
  const double h00 = ZancGrid::heightAt(g, i, j), h10 = ZancGrid::heightAt(g, i + 1, j);
  const double h01 = ZancGrid::heightAt(g, i, j + 1), h11 = ZancGrid::heightAt(g, i + 1, j + 1);
  if (ZancGrid::missing(h00) || ZancGrid::missing(h10) || ZancGrid::missing(h01) || ZancGrid::missing(h11))
    return false;
  n[0] = -(t == 0 ? h10 - h00 : h11 - h01) * g->cellSizeY;
  n[1] = -(t == 0 ? h01 - h00 : h11 - h10) * g->cellSizeX;
  n[2] = g->cellSizeX * g->cellSizeY;
  return true;
}

// A grid without edge data reads every inner edge as flat. Across a gap the edges where the
// surface folds are still wanted: a ridge under a box between its vertices is the box's only
// support on that side. Bit k: edge k of triangle t of cell (i, j) folds by more than the flat
// edges' cosine.
uint8_t gridFolds(const CxRGHeightField_* g, int32_t i, int32_t j, int t) {
  if (g->edgeSin && g->edgeCos) return 0;
  // Across each edge: the neighbour's cell and triangle.
  static const int kAcross[2][3][3] = {{{0, -1, 1}, {0, 0, 1}, {-1, 0, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}};
  double a[3];
  if (!gridNormal(g, i, j, t, a)) return 0;
  uint8_t folds = 0;
  for (int k = 0; k < 3; ++k) {
    const int* o = kAcross[t][k];
    double b[3];
    if (!gridNormal(g, i + o[0], j + o[1], o[2], b) || ZancGrid::isHoleCell(g, i + o[0], j + o[1])) continue;
    const double ab = ZancPair::dot(a, b);
    if (ab < 0.9999 * std::sqrt(ZancPair::dot(a, a) * ZancPair::dot(b, b))) folds |= static_cast<uint8_t>(1 << k);
  }
  return folds;
}

bool heightFieldTriangle(const ZancTriangle* t, const double h[3], double thr, const double* TA,
                         ZancIntersectResult* result, uint8_t folds) {
  double sep, n[3], offset;
  uint16_t features;
  ZancBoxTriangleCandidates c;
  if (!ZancBoxTriangleSurfaceContact(&sep, n, &offset, &c, &features, thr, h, t, folds, nullptr)) return false;
  double normal[3];
  ZancPair::rotate(TA, n, normal);
  const int32_t before = result->contactCount;
  for (int i = 0; i < c.count && result->contactCount < result->contactMaxCount; ++i) {
    if (!(c.depth[i] < thr)) continue;
    double position[3];
    ZancPair::toWorld(TA, c.point[i], position);
    ZancPair::setContact(result->contacts[result->contactCount++], position, normal, c.depth[i], features,
                         static_cast<uint16_t>(c.label[i] & 0xFFFF), 0, 0);
  }
  for (int j = 0; j < 3; ++j) result->contactsNormal[j] += normal[j];
  return result->contactCount > before;
}

}  // namespace

bool ZancBoxHeightFieldTriangle(const ZancTriangle* t, const double h[3], double thr, const double* TA,
                                ZancIntersectResult* result) {
  return heightFieldTriangle(t, h, thr, TA, result, 0);
}

namespace {

// The contacts so far, reduced through `spare` (room for `spareCount`) back to the front of the
// result's array; false when that frees no room. A box over many fine cells fills any buffer, and
// a walk stopped there never reaches the far side of the box: its corners would be missing.
bool reduceSoFar(ZancIntersectResult* result, int32_t count, ZancContact* spare, int32_t spareCount) {
  if (!spare || count <= spareCount) return false;
  ZancIntersectResult reduced = *result;
  reduced.contacts = spare;
  reduced.contactMaxCount = spareCount;
  double normal[3] = {result->contactsNormal[0], result->contactsNormal[1], result->contactsNormal[2]};
  normalise(normal);
  const int32_t kept = ZancContactSimplify(normal, result->contacts, count, &reduced, nullptr, 0);
  if (kept <= 0 || kept >= count) return false;
  for (int32_t k = 0; k < kept; ++k) result->contacts[k] = spare[k];
  result->contactCount = kept;
  return true;
}

bool boxHeightFieldContacts(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB,
                            double thr, ZancContact* spare, int32_t spareCount, bool* filled) {
  ZancPair::clear(result);
  for (double& c : result->contactsNormal) c = 0.0;
  const ZancGeometry* boxGeometry = pair->model[0]->geometry;
  const double* h = reinterpret_cast<const ZancBox*>(boxGeometry)->halfExtents;
  double rel[16], box[6];
  ZancPair::relative(TB, TA, rel);  // the box in the height field's frame
  ZancBoxComputeAABB(boxGeometry, rel, box);
  for (double b : box)
    if (!std::isfinite(b)) return false;
  const ZancHeightFieldQueryInterface* hf =
      reinterpret_cast<const ZancHeightFieldQueryInterface*>(pair->model[1]->geometry);
  if (!hf->heightPatchQuery) return false;
  const CxRGHeightField_* g = hf->getHeightPatch({box[0], box[2], box[4]}, {box[1], box[3], box[5]});
  if (!g || !g->heights || g->cellsX < 1 || g->cellsY < 1) return false;
  if (box[1] < g->originX || box[0] > g->originX + g->extentX || box[3] < g->originY ||
      box[2] > g->originY + g->extentY)
    return false;
  int32_t i0, i1, j0, j1;
  if (!ZancGrid::cellRange(g, box[0], box[1], box[2], box[3], &i0, &i1, &j0, &j1)) return false;
  const int32_t n = ZancPair::contactLimit(pair, result);
  // The lowest box vertex against the surface under it.
  {
    double p[3] = {rel[12], rel[13], rel[14]};
    for (int i = 0; i < 3; ++i) {
      const double rz = rel[4 * i + 2];
      const double s = rz > 0.0 ? -1.0 : (rz < 0.0 ? 1.0 : 0.0);
      for (int j = 0; j < 3; ++j) p[j] += s * h[i] * rel[4 * i + j];
    }
    double H, c0[3], c1[3], c2[3];
    if (CxRGHeightFieldGetInterpolatedHeight(g, p[0], p[1], &H) && !ZancGrid::missing(H) &&
        CxRGHeightFieldGetHeightAndTriangle(g, p[0], p[1], &H, c0, c1, c2)) {
      // Measured along the normal of the triangle under the vertex: on a slope the field's up
      // axis and the height difference would push the box across the slope and too far.
      const double e1[3] = {c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]};
      const double e2[3] = {c2[0] - c0[0], c2[1] - c0[1], c2[2] - c0[2]};
      double tn[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      if (tn[2] < 0.0)
        for (double& x : tn) x = -x;
      normalise(tn);
      if (tn[2] == 0.0) tn[2] = 1.0;
      const double depth = (p[2] - H) * tn[2];
      if (depth < 0.0 && (g->useExtendedBoundingBox || depth > -g->surfaceThickness)) {
        if (n == 0) return true;
        const double q[3] = {p[0] - depth * tn[0], p[1] - depth * tn[1], p[2] - depth * tn[2]};
        double position[3], normal[3];
        ZancPair::toWorld(TB, q, position);
        ZancPair::rotate(TB, tn, normal);
        ZancPair::setContact(result->contacts[0], position, normal, depth, 0x0201, 1, -1, -1);
        result->contactCount = 1;
        for (int j = 0; j < 3; ++j) result->contactsNormal[j] = normal[j];
      }
    }
  }
  // Cells within the threshold below the box are walked too: contacts form across the gap.
  const double lowest = box[4] - thr;
  for (int32_t j = j0; j < j1 && result->contactCount < result->contactMaxCount; ++j) {
    for (int32_t i = i0; i < i1 && result->contactCount < result->contactMaxCount; ++i) {
      if (ZancGrid::isHoleCell(g, i, j)) continue;
      const double top = std::fmax(std::fmax(ZancGrid::heightAt(g, i, j), ZancGrid::heightAt(g, i + 1, j)),
                                   std::fmax(ZancGrid::heightAt(g, i, j + 1), ZancGrid::heightAt(g, i + 1, j + 1)));
      if (!(top > lowest)) continue;
      for (int t = 0; t < 2 && result->contactCount < result->contactMaxCount; ++t) {
        ZancTriangle tri;
        double grid[3][3], local[3][3];
        if (!ZancGrid::gridTriangle(g, i, j, t, &tri, grid)) continue;
        for (int k = 0; k < 3; ++k) {
          toLocal(rel, grid[k], local[k]);
          tri.vertex[k] = local[k];
        }
        ZancTriangleComputeEdges(&tri);
        ZancTriangleComputeNormal(&tri);
        const int32_t before = result->contactCount;
        const double sum[3] = {result->contactsNormal[0], result->contactsNormal[1], result->contactsNormal[2]};
        if (!heightFieldTriangle(&tri, h, thr, TA, result, gridFolds(g, i, j, t))) continue;
        if (n == 0) {
          ZancPair::clear(result);
          return true;
        }
        if (result->contactCount == result->contactMaxCount) {
          if (filled) *filled = true;
          // Full: the contacts before this triangle are reduced and the triangle is run again.
          if (reduceSoFar(result, before, spare, spareCount)) {
            for (int k = 0; k < 3; ++k) result->contactsNormal[k] = sum[k];
            const int32_t start = result->contactCount;
            heightFieldTriangle(&tri, h, thr, TA, result, gridFolds(g, i, j, t));
            for (int32_t c = start; c < result->contactCount; ++c) {
              result->contacts[c].index1 = -1;
              result->contacts[c].index2 = tri.id;
            }
            continue;
          }
        }
        for (int32_t c = before; c < result->contactCount; ++c) {
          result->contacts[c].index1 = -1;
          result->contacts[c].index2 = tri.id;
        }
      }
    }
  }
  if (result->contactCount == 0) return false;
  normalise(result->contactsNormal);
  return true;
}

}  // namespace

bool ZancBoxHeightFieldContacts(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB,
                                double thr) {
  return boxHeightFieldContacts(pair, result, TA, TB, thr, nullptr, 0, nullptr);
}

int32_t ZancBoxHeightField(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  const int32_t slack = 20;
  ZancScopedContactArray buffer(result, &gZancBoxHeightFieldQueryInterfaceContactBufferSize, slack);
  // The buffer's slack past its size takes the reductions of a walk that fills it.
  bool filled = false;
  if (!boxHeightFieldContacts(pair, result, TA, TB, ZancPair::threshold(pair), buffer.data() + buffer.size(), slack,
                              &filled))
    return 0;
  // A walk that filled the buffer still grows it for later calls, though it went on by reducing.
  if (filled && result->contactCount < buffer.size())
    ZancContactBufferSizeDouble(&gZancBoxHeightFieldQueryInterfaceContactBufferSize, buffer.size(), "BoxHeightField");
  buffer.finish("BoxHeightField", 0);
  return 1;
}

int32_t ZancBoxTriangleList(ZancModelPair* pair, ZancIntersectResult* result, const double* TA, const double* TB) {
  ZancModel* a = pair->model[0];
  const double* h = reinterpret_cast<const ZancBox*>(a->geometry)->halfExtents;
  const double thr = ZancPair::threshold(pair);
  ZancPair::clear(result);
  for (double& c : result->contactsNormal) c = 0.0;
  double boxInList[16];
  ZancPair::relative(TB, TA, boxInList);
  // A result without room answers like a sensor: touching, no contact.
  const int32_t m = ZancPair::contactLimit(pair, result);
  // Triangles up to the threshold below are gathered too: a box laid a hair above a flat list has
  // its contacts across the gap, as over a height field.
  const int32_t entries =
      ZancPair::gatherNearTriangles(pair, result, boxInList, ZancBoxComputeAABB, m == 0 ? 0.0 : std::fmax(thr, 0.0));
  if (entries == 0) return 0;
  const ZancTriangleList* view = result->scratchTriangleList;

  // The buffer's size is read once; it never grows here.
  const int32_t size = ZancContactBufferSizeRead(&gZancBoxTriListContactBufferSize);
  Ky::KyHybridArray<ZancContact, 512> buffer;
  buffer.resize(static_cast<size_t>(size > 0 ? size : 0));
  double listInBox[16];
  ZancPair::relative(TA, TB, listInBox);
  int32_t count = 0;
  for (int32_t i = 0; i < entries; ++i) {
    ZancTriangle t;
    double corners[3][3];
    ZancTriangleFromUser(&t, &view->triangles[i], listInBox, nullptr, corners);
    double sep, n[3], offset;
    uint16_t features;
    ZancBoxTriangleCandidates c;
    if (!ZancBoxTriangleSurfaceContact(&sep, n, &offset, &c, &features, thr, h, &t, 0, nullptr)) continue;
    if (m == 0) {
      ZancPair::clear(result);
      return 1;
    }
    double normal[3];
    ZancPair::rotate(TA, n, normal);
    if (count + c.count > size && count > 0 && result->contactMaxCount > 0)
      count = ZancReduceWalkSoFar(result, buffer.data(), count);
    for (int k = 0; k < c.count && count < size; ++k) {
      double position[3];
      ZancPair::toWorld(TA, c.point[k], position);
      ZancPair::setContact(buffer.data()[count++], position, normal, c.depth[k], features,
                           static_cast<uint16_t>(c.label[k] & 0xFFFF), -1, i);
    }
    for (int j = 0; j < 3; ++j) result->contactsNormal[j] += normal[j];
  }
  if (count == 0) return 0;
  normalise(result->contactsNormal);
  result->contactCount = ZancContactSimplify(result->contactsNormal, buffer.data(), count, result, nullptr, 0);
  ZancBoxTriangleListResolveContacts(result, TB, view);
  for (int32_t k = 0; k < result->contactCount; ++k) {
    const int32_t at = result->contacts[k].index2;
    if (at >= 0 && at < entries) result->contacts[k].index2 = static_cast<int32_t>(view->triangles[at].triangleIndex);
  }
  return result->contactCount > 0 ? 1 : 0;
}
