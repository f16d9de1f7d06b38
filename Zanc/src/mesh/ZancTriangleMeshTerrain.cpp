/*
 * Collides a triangle mesh with triangles from elsewhere, either the cells of a height field patch
 * or the entries of a triangle list. Both entry points bring a candidate triangle into mesh
 * coordinates and send it down the mesh's box tree, where a leaf that is reached runs the triangle
 * pair test and appends contacts to the shared result through the merge. Contact positions and
 * normals therefore stay in mesh coordinates during the walk, and finish moves them into the world
 * only after simplifying. If the contact limit is zero, the walk ends at the first contact and
 * reports the touch with a cleared result.
 */
#include "ZancTriangleMeshTerrain.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "CxRGHeightField.h"
#include "ZancContact.h"
#include "ZancContactSimplify.h"
#include "mesh/ZancGridTriangles.h"
#include "ZancHeightFieldQueryInterface.h"
#include "framework/ZancPairRoutine.h"
#include "ZancTriTri.h"
#include "ZancTriangleList.h"
#include "ZancTriangleMeshTriangleMesh.h"
#include "mesh/ZancTriangleQueries.h"
#include "ZancTriangleTriangle.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::dot3;
using ZancVec3::cross3;

// A node with one child counts as inner, which is why the descent still checks each child for
// null.
inline bool hasNoChildren(const ZancObbNode* n) { return !n->child[0] && !n->child[1]; }

// Room the triangle pair may take: the merge keeps at most this many while the walk runs.
constexpr int32_t kMeshContactLimit = 12 < 30 ? 12 : 30;

// Both entry points call this before their first early return, so a pair rejected early does not
// keep the reference normal of a previous query.
void beginResult(ZancIntersectResult* result) {
  ZancPair::clear(result);
  for (double& c : result->contactsNormal) c = 0.0;
}

// The merge context of a mesh against triangles from elsewhere: the mesh's own thresholds.
ZancMeshMergeContext mergeContextOf(const ZancTriangleMesh* mesh) {
  ZancMeshMergeContext m{};
  m.limit = 12;
  // The first threshold is a distance and is squared here, so 0.1 becomes 0.01; the second is
  // passed on unchanged as a cosine.
  m.mergeDistanceSquared = mesh->meshMeshContactCullingThresholds[0] * mesh->meshMeshContactCullingThresholds[0];
  m.mergeCosine = mesh->meshMeshContactCullingThresholds[1];
  return m;
}

// Sum of normals, simplification, then everything from mesh coordinates into the world.
int32_t finish(ZancModelPair* pair, ZancIntersectResult* result, const double* TA) {
  double n[3] = {0.0, 0.0, 0.0};
  for (int32_t i = 0; i < result->contactCount; ++i)
    for (int k = 0; k < 3; ++k) n[k] += result->contacts[i].normal[k];
  ZancVec3Normalize(n);
  std::memcpy(result->contactsNormal, n, sizeof(n));
  // Simplification comes before the transforms, so the loops below read the counts it leaves and
  // convert only the contacts that remain.
  ZancContactSimplifyResult(result, ZancPair::request(pair));
  for (int32_t i = 0; i < result->contactCount; ++i) {
    ZancContact& c = result->contacts[i];
    // Separate output arrays keep the source coordinates intact while they are still being read.
    double p[3], q[3];
    ZancPair::toWorld(TA, c.position, p);
    ZancPair::rotate(TA, c.normal, q);
    std::memcpy(c.position, p, sizeof(p));
    std::memcpy(c.normal, q, sizeof(q));
    c.surfaceIndex = -1;
  }
  for (int32_t g = 0; g < result->groupCount; ++g) {
    double q[3];
    ZancPair::rotate(TA, result->groups[g].normal, q);
    std::memcpy(result->groups[g].normal, q, sizeof(q));
  }
  return result->contactCount > 0 ? 1 : 0;
}

// Appends a contact behind the last one and lets the merge keep or absorb it.
void addContact(ZancIntersectResult* result, const ZancMeshMergeContext* merge, const double position[3],
                const double normal[3], double depth, int32_t indexA, int32_t indexB) {
  // With the array full the contact is dropped. Otherwise it is written into the slot just past
  // the counted ones, and raising the count is left to ZancMeshContactAdd.
  if (result->contactCount >= result->contactMaxCount) return;
  ZancPair::setContact(result->contacts[result->contactCount], position, normal, depth, 0, 0, indexA, indexB);
  ZancMeshContactAdd(result, merge, kMeshContactLimit);
}

}  // namespace

// The sign tells whether the stored normal agrees with the winding of the edges. Edges (2,0,0) and
// (-2,3,0) with normal (0,0,1) give 3, and with the normal reversed -3.
double ZancTriangleSignedArea(const ZancTriangle* t) {
  double c[3];
  cross3(t->edge[0], t->edge[1], c);
  return 0.5 * dot3(t->normal, c);
}

// Decides whether a candidate normal leans too far over one of the triangle's edges. For normal
// (0,0,1) and candidate (0.6,0,0.8) the axis is (0,0.6,0); against an edge along +y the product is
// 0.6, which is refused at a stored value of 0.1 (limit 0.5) and accepted at 0.3 (limit 0.7).
bool ZancTriangleRecordEdgeFilter(const ZancTriangle* t, const double candidate[3]) {
  double axis[3];
  cross3(t->normal, candidate, axis);
  for (int k = 0; k < 3; ++k) {
    // The value -2 marks an edge without neighbour information; if all three edges carry it, every
    // candidate passes.
    if (t->edgeData[k] == -2.0) continue;
    double e[3] = {t->edge[k][0], t->edge[k][1], t->edge[k][2]};
    const double length = std::sqrt(dot3(e, e));
    // An edge of zero length stays a zero vector, which avoids a division by zero and makes its
    // product 0.
    if (length != 0.0)
      for (double& v : e) v /= length;
    if (dot3(axis, e) >= 0.4 + t->edgeData[k + 3]) return false;
  }
  return true;
}

// Vertices are shifted to the box centre and projected on its axes, while the normal is only
// rotated. The output's vertex pointers refer to storage, which must live as long as out is used.
// Edges, edge values and id are not filled.
void ZancTriangleToBoxFrame(const ZancTriangle* t, ZancTriangle* out, double storage[3][3], const double axes[3][3],
                            const double centre[3]) {
  for (int k = 0; k < 3; ++k) {
    const double d[3] = {t->vertex[k][0] - centre[0], t->vertex[k][1] - centre[1], t->vertex[k][2] - centre[2]};
    for (int j = 0; j < 3; ++j) storage[k][j] = dot3(axes[j], d);
    out->vertex[k] = storage[k];
  }
  for (int j = 0; j < 3; ++j) out->normal[j] = dot3(axes[j], t->normal);
}

// Separating axis test of a box centred at the origin with a triangle already in the box's frame.
// It tries the triangle normal, the three box axes and the nine cross products of box axes and
// edges; true means one of them shows a gap wider than margin.
bool ZancObbTriangleSeparated(double margin, const double h[3], const ZancTriangle* t) {
  const double* q[3] = {t->vertex[0], t->vertex[1], t->vertex[2]};
  const double* n = t->normal;
  if (std::fabs(dot3(n, q[0])) - (std::fabs(n[0]) * h[0] + std::fabs(n[1]) * h[1] + std::fabs(n[2]) * h[2]) > margin)
    return true;
  for (int k = 0; k < 3; ++k) {
    // With lo 1.2, hi 2.0 and a half extent of 1, the centre is 1.6 and the radii sum to 1.4, so
    // the gap is 0.2.
    const double lo = std::fmin(q[0][k], std::fmin(q[1][k], q[2][k]));
    const double hi = std::fmax(q[0][k], std::fmax(q[1][k], q[2][k]));
    if (std::fabs(0.5 * (lo + hi)) - (0.5 * (hi - lo) + h[k]) > margin) return true;
  }
  // A negative margin counts as zero for the cross product axes, whereas the tests above use it as
  // given.
  const double r = margin > 0.0 ? margin : 0.0;
  for (int i = 0; i < 3; ++i) {
    const double* a = q[i];
    const double* b = q[(i + 1) % 3];
    const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    for (int k = 0; k < 3; ++k) {
      // axis_k x e for the unit axis k.
      double c[3] = {0.0, 0.0, 0.0};
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      c[k1] = -e[k2];
      c[k2] = e[k1];
      const double len2 = dot3(c, c);
      // An edge parallel to the box axis gives a zero vector that cannot be normalised. Skipping
      // an axis can only miss a separation, never invent one.
      if (!(len2 > r * r)) continue;
      const double p0 = dot3(c, q[0]), p1 = dot3(c, q[1]), p2 = dot3(c, q[2]);
      const double lo = std::fmin(p0, std::fmin(p1, p2)), hi = std::fmax(p0, std::fmax(p1, p2));
      const double boxRadius = std::fabs(c[0]) * h[0] + std::fabs(c[1]) * h[1] + std::fabs(c[2]) * h[2];
      const double length = std::sqrt(len2);
      // The axis is not of unit length, so the projections are divided by its length to be
      // comparable with r as a distance.
      const double centre = 0.5 * (lo + hi) / length, half = 0.5 * (hi - lo) / length;
      if (std::fabs(centre) - half - boxRadius / length > r) return true;
    }
  }
  return false;
}

// Returns 1 if the pair is accepted and 0 if the triangles miss each other or the edge filters
// refuse both candidate normals. Contact normals run along b's normal or against a's.
int32_t ZancTriangleTriangleContact(ZancIntersectResult* result, const ZancTriangle* a, const ZancTriangle* b,
                                    int32_t unused, const ZancMeshMergeContext* merge) {
  double points[kIxTriangleTrianglePointCapacity][3];
  int32_t count = 0;
  const int32_t code = IxTriangleTriangleIntersectLine(a->vertex[0], a->vertex[1], a->vertex[2], b->vertex[0],
                                                       b->vertex[1], b->vertex[2], points, unused, &count);
  if (code == kIxTriTriNone) return 0;
  const double* nA = a->normal;
  const double* nB = b->normal;
  // Anything but a two-point segment takes b's normal and zero depth, without passing the edge
  // filter.
  if (count != 2) {
    for (int32_t i = 0; i < count; ++i) addContact(result, merge, points[i], nB, 0.0, a->id, b->id);
    return 1;
  }
  const double minusA[3] = {-nA[0], -nA[1], -nA[2]};
  const double minusB[3] = {-nB[0], -nB[1], -nB[2]};
  const double* normal = nullptr;
  if (code == kIxTriTriSegmentOfA) {
    // The filter compares a candidate with the triangle's own normal, so b's normal is reversed
    // before it is checked against a's edges.
    if (ZancTriangleRecordEdgeFilter(a, minusB)) normal = nB;
  } else if (code == kIxTriTriSegmentOfB) {
    if (ZancTriangleRecordEdgeFilter(b, minusA)) normal = minusA;
  } else if (ZancTriangleSignedArea(a) > ZancTriangleSignedArea(b)) {
    // The normal of the triangle with the larger area is tried first and the other is the
    // fallback. Areas of 4 for a and 1 for b try minusA first; equal areas start with nB in the
    // branch below.
    if (ZancTriangleRecordEdgeFilter(b, minusA))
      normal = minusA;
    else if (ZancTriangleRecordEdgeFilter(a, minusB))
      normal = nB;
  } else {
    if (ZancTriangleRecordEdgeFilter(a, minusB))
      normal = nB;
    else if (ZancTriangleRecordEdgeFilter(b, minusA))
      normal = minusA;
  }
  if (!normal) return 0;
  ZancTriTriTest test{};
  for (int k = 0; k < 3; ++k) {
    test.vertex[k] = a->vertex[k];
    test.vertex[3 + k] = b->vertex[k];
  }
  test.normal[0] = nA;
  test.normal[1] = nB;
  std::memcpy(test.direction, normal, sizeof(test.direction));
  test.depth = DBL_MAX;
  TriTriIntersect(&test);
  // Depth is never positive: if the test leaves the DBL_MAX start value, the result is 0. Both end
  // points of the segment share this one depth.
  const double depth = std::fmin(0.0, test.depth);
  for (int i = 0; i < 2; ++i) addContact(result, merge, points[i], normal, depth, a->id, b->id);
  return 1;
}

// The triangle must be in mesh coordinates and node must not be null. Each level converts the
// original triangle afresh into its own box frame, so rounding does not build up on the way down.
void ZancTriangleMeshTriangleDescend(ZancIntersectResult* result, const ZancTriangle* triangle,
                                     const ZancTriangleMesh* mesh, const ZancObbNode* node, double margin,
                                     const ZancMeshMergeContext* merge) {
  ZancTriangle local;
  double storage[3][3];
  ZancTriangleToBoxFrame(triangle, &local, storage, node->box.axes, node->box.centre);
  if (ZancObbTriangleSeparated(margin, node->box.halfExtents, &local)) return;
  if (!hasNoChildren(node)) {
    for (const ZancObbNode* child : node->child)
      if (child) ZancTriangleMeshTriangleDescend(result, triangle, mesh, child, margin, merge);
    return;
  }
  const int32_t index = static_cast<int32_t>(node->leafTriangle);
  ZancTriangle own;
  for (int k = 0; k < 3; ++k) {
    const Ky::KyTriangleMeshData::HalfEdge& corner = mesh->corners[3 * index + k];
    // The pointer to x is read as an array of three, so the vertex must keep x, y and z next to
    // each other as doubles.
    own.vertex[k] = &corner.vertex->x;
    own.edgeData[k] = static_cast<double>(corner.cosine);
    own.edgeData[k + 3] = static_cast<double>(corner.sine);
  }
  own.id = index;
  ZancTriangleComputeEdges(&own);
  ZancTriangleComputeNormal(&own);
  const int32_t before = result->contactCount;
  // The mesh's triangle goes in as a, so its index becomes the first index of the contact and the
  // foreign id the second.
  if (!ZancTriangleTriangleContact(result, &own, triangle, 0, merge)) result->contactCount = before;
}

int32_t ZancTriangleMeshHeightField(ZancModelPair* pair, ZancIntersectResult* result, const double* TA,
                                    const double* TB) {
  beginResult(result);
  const auto* mesh = reinterpret_cast<const ZancTriangleMesh*>(pair->model[0]->geometry);
  const auto* field = reinterpret_cast<const ZancHeightFieldQueryInterface*>(pair->model[1]->geometry);
  if (!mesh->tree || !mesh->tree->nodes) return 0;
  double meshInField[16], min[3], max[3], box[6];
  ZancPair::relative(TB, TA, meshInField);
  // The bounds are those of the mesh in field coordinates, laid out as min and max per axis: x in
  // 0 and 1, y in 2 and 3, z in 4 and 5.
  ZancTriangleMeshGetAABB(pair->model[0]->geometry, meshInField, min, max, box);
  // A query interface without its query has no patch to give.
  if (!field->heightPatchQuery) return 0;
  const CxRGHeightField_* g = field->getHeightPatch({box[0], box[2], box[4]}, {box[1], box[3], box[5]});
  if (!g || !g->heights) return 0;
  // A NaN bound would make every comparison of the rejection test below false and slip through to
  // the cell range.
  for (int k = 0; k < 4; ++k)
    if (!std::isfinite(box[k])) return 0;
  if (box[1] < g->originX || box[0] > g->originX + g->extentX || box[3] < g->originY ||
      box[2] > g->originY + g->extentY)
    return 0;
  int32_t i0, i1, j0, j1;
  if (!ZancGrid::cellRange(g, box[0], box[1], box[2], box[3], &i0, &i1, &j0, &j1)) return 0;
  double fieldInMesh[16];
  ZancPair::relative(TA, TB, fieldInMesh);
  const double margin = ZancPair::threshold(pair);
  const ZancMeshMergeContext merge = mergeContextOf(mesh);
  const int32_t wanted = ZancPair::contactLimit(pair, result);
  const ZancObbNode* root = &mesh->tree->nodes[0];
  // All three loops also stop once the contact array is full, since addContact would drop whatever
  // follows.
  for (int32_t j = j0; j < j1 && result->contactCount < result->contactMaxCount; ++j) {
    for (int32_t i = i0; i < i1 && result->contactCount < result->contactMaxCount; ++i) {
      if (ZancGrid::isHoleCell(g, i, j)) continue;
      for (int t = 0; t < 2 && result->contactCount < result->contactMaxCount; ++t) {
        ZancTriangle tri;
        double grid[3][3], local[3][3];
        if (!ZancGrid::gridTriangle(g, i, j, t, &tri, grid)) continue;
        for (int k = 0; k < 3; ++k) {
          ZancPair::toWorld(fieldInMesh, grid[k], local[k]);
          tri.vertex[k] = local[k];
        }
        // Edges and normal are computed after the corners have moved into mesh coordinates,
        // because the descent and the pair test work in that frame.
        ZancTriangleComputeEdges(&tri);
        ZancTriangleComputeNormal(&tri);
        tri.id = -1;
        const int32_t before = result->contactCount;
        ZancTriangleMeshTriangleDescend(result, &tri, mesh, root, margin, &merge);
        // Two triangles per cell, numbered row by row: with 10 cells in x, cell i = 3, j = 2 and t
        // = 1 give 2 * 23 + 1 = 47.
        for (int32_t c = before; c < result->contactCount; ++c) result->contacts[c].index2 = 2 * (j * g->cellsX + i) + t;
        if (result->contactCount > 0 && wanted == 0) {
          ZancPair::clear(result);
          return 1;
        }
      }
    }
  }
  return finish(pair, result, TA);
}

int32_t ZancTriangleMeshTriangleList(ZancModelPair* pair, ZancIntersectResult* result, const double* TA,
                                     const double* TB) {
  beginResult(result);
  const auto* mesh = reinterpret_cast<const ZancTriangleMesh*>(pair->model[0]->geometry);
  if (!mesh->tree || !mesh->tree->nodes) return 0;
  double meshInList[16];
  ZancPair::relative(TB, TA, meshInList);
  // The callback supplies the mesh's bounds in list coordinates, and the triangles gathered are
  // then read from the result's scratch list.
  const int32_t entries = ZancPair::gatherNearTriangles(
      pair, result, meshInList, [](const ZancGeometry* g, const double* t, double box[6]) {
        double min[3], max[3];
        ZancTriangleMeshGetAABB(const_cast<ZancGeometry*>(g), t, min, max, box);
      });
  if (entries == 0) return 0;
  const ZancTriangleList* view = result->scratchTriangleList;
  double listInMesh[16];
  ZancPair::relative(TA, TB, listInMesh);
  const double margin = ZancPair::threshold(pair);
  const ZancMeshMergeContext merge = mergeContextOf(mesh);
  const int32_t wanted = ZancPair::contactLimit(pair, result);
  const ZancObbNode* root = &mesh->tree->nodes[0];
  for (int32_t i = 0; i < entries; ++i) {
    // Without edge-value pointers a triangle has no neighbour information (-2), whatever came before.
    ZancTriangle tri;
    double corners[3][3];
    // Passing listInMesh puts the triangle into mesh coordinates, as the descent requires.
    ZancTriangleFromUser(&tri, &view->triangles[i], listInMesh, nullptr, corners);
    ZancTriangleMeshTriangleDescend(result, &tri, mesh, root, margin, &merge);
    // Checked after each triangle, so a request with a zero limit does not walk the rest of the
    // list.
    if (result->contactCount > 0 && wanted == 0) {
      ZancPair::clear(result);
      return 1;
    }
  }
  return finish(pair, result, TA);
}
