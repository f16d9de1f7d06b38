#include "Ky/tools/KyDistance.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/geometry/KyTriangleMeshData.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyPlatform/KyLog.h"
#include "ZancDistance.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancTriangle.h"

namespace Ky {

namespace {

static_assert(sizeof(KyDistanceRequest) == sizeof(ZancDistanceRequest), "request layouts differ");
static_assert(sizeof(KyDistanceResult) == sizeof(ZancDistanceResult), "result layouts differ");

constexpr double kProbeRadius = 1e-7;

KyCollisionGeometry* geometryOf(const ZancModel* model) {
  return model ? static_cast<KyCollisionGeometry*>(model->collisionGeometry) : nullptr;
}

// Runs the pair's distance routine and writes the answer oriented to (g1, g2). exact: slot 5 first,
// else slot 6 with the default request; otherwise slot 6 alone with the caller's request.
double pairDistance(KyCollisionGeometry* g1, KyCollisionGeometry* g2, const KyDistanceRequest* request,
                    KyDistanceResult* result) {
  ZancModel* m1 = g1 ? g1->getZancModel() : nullptr;
  ZancModel* m2 = g2 ? g2->getZancModel() : nullptr;
  // A composite has no shape of its own but a model over its children, which the interaction
  // table measures; only a geometry without a model has nothing to measure.
  if (!m1 || !m2 || !m1->geometry || !m2->geometry) {
    // Answered like a pair without a routine.
    result->distance = DBL_MAX;
    return DBL_MAX;
  }

  ZancModelPair pair{};
  pair.model[0] = m1;
  pair.model[1] = m2;
  pair.request = gZancDefaultRequest;
  uint32_t swapped = 0;
  ZancInteractionRoutines routines = *ZancModelPairGetInteraction(&pair, &swapped);
  pair.intersect = routines.intersect;
  pair.safeTime = routines.safeTime;
  pair.timeOfFirstContact = routines.timeOfFirstContact;
  pair.destroyPairData = routines.destroyPairData;
  pair.handleSerially = routines.handleSerially;
  if (swapped) std::swap(pair.model[0], pair.model[1]);
  if (routines.createPairData) routines.createPairData(&pair, &routines);

  ZancDistanceResult out{};
  out.modelA = pair.model[0];
  out.modelB = pair.model[1];
  // A composite keeps the nearest of its children's answers in the record as it stands: with none
  // of them measurable it must still read as no distance, not as touching.
  out.lower = out.upper = DBL_MAX;
  // Routines write the features only for a triangle they found; a zero start would name triangle 0.
  out.featureA = out.featureB = -1;
  if (!request && routines.distance) {
    routines.distance(&pair, &out);
  } else if (routines.distanceWithRequest) {
    const ZancDistanceRequest exact{0.0, DBL_MAX, 0.0};
    const ZancDistanceRequest asked =
        request ? ZancDistanceRequest{request->stopDistance, request->maximumDistance, request->relativeTolerance}
                : exact;
    routines.distanceWithRequest(&pair, &asked, &out);
  } else {
    result->distance = DBL_MAX;
    if (routines.destroyPairData) routines.destroyPairData(&pair);
    return DBL_MAX;
  }

  const bool inOrder = out.modelA == m1;
  result->collisionGeometry1 = geometryOf(inOrder ? out.modelA : out.modelB);
  result->collisionGeometry2 = geometryOf(inOrder ? out.modelB : out.modelA);
  result->distance = out.lower;
  result->distanceUpperBound = out.upper;
  for (int k = 0; k < 3; ++k) {
    result->closestPoint1[k] = inOrder ? out.pointA[k] : out.pointB[k];
    result->closestPoint2[k] = inOrder ? out.pointB[k] : out.pointA[k];
  }
  result->feature1 = inOrder ? out.featureA : out.featureB;
  result->feature2 = inOrder ? out.featureB : out.featureA;

  if (routines.destroyPairData) routines.destroyPairData(&pair);
  return result->distance;
}

double partsDistance(const KyPart& part1, const KyPart& part2, const KyDistanceRequest* request,
                     KyDistanceResult* result) {
  result->distance = DBL_MAX;
  for (KyCollisionGeometry* g1 : part1.getCollisionGeometries()) {
    for (KyCollisionGeometry* g2 : part2.getCollisionGeometries()) {
      KyDistanceResult scratch;
      pairDistance(g1, g2, request, &scratch);
      if (result->distance > scratch.distance) *result = scratch;
    }
  }
  return result->distance;
}

// The triangles of a mesh shape; null for a height field.
const KyTriangleMeshData* meshData(const KyGeometry* shape) {
  if (shape->isOfClassType(KyTriangleMeshBVTree::getStaticClassType()))
    return static_cast<const KyTriangleMeshBVTree*>(shape)->getMeshData();
  if (shape->isOfClassType(KyTriangleMeshUVGrid::getStaticClassType()))
    return static_cast<const KyTriangleMeshUVGrid*>(shape)->getMeshData();
  return nullptr;
}

// Corners of triangle t in the shape's frame, or false when the shape has no such triangle.
bool triangleCorners(const KyGeometry* shape, int t, double corners[3][3]) {
  if (t < 0) return false;
  if (shape->isOfClassType(KyHeightField::getStaticClassType())) {
    static_cast<const KyHeightField*>(shape)->getVerticesPosition(t, corners[0], corners[1], corners[2]);
    return true;
  }
  const KyTriangleMeshData* data = meshData(shape);
  if (!data || t >= data->getTriangleCount()) return false;
  KyTriangleMeshData::Vec3 *a, *b, *c;
  data->getTriangleVertexPointers(t, a, b, c);
  const KyTriangleMeshData::Vec3* v[3] = {a, b, c};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) corners[i][k] = (*v[i])[k];
  return true;
}

typedef KyMath::Vector3T<double> V3;

V3 unitNormal(const KyTriangleMeshData& data, int t) {
  KyTriangleMeshData::Vec3 *a, *b, *c;
  data.getTriangleVertexPointers(t, a, b, c);
  V3 n = (*b - *a).cross(*c - *b);
  const double length = n.norm();
  return length > 0.0 ? n / length : V3(0.0, 0.0, 0.0);
}

// The side of a closed mesh a local point lies on, seen from the point q of triangle t nearest to
// it. On the face, the side of t's plane. On an edge or a corner, the side of one face's plane can
// be the wrong one (beside a sharp edge, a point outside lies behind one of its faces): the normal
// there is the sum of the faces meeting at the edge, or at the corner weighted by their angles at
// it, which points away from the solid wherever the point lies. Without neighbours (an open edge,
// corners left unmerged) t's plane is all there is.
bool behindMesh(const KyTriangleMeshData& data, int t, const V3& p) {
  KyTriangleMeshData::Vec3* corner[3];
  data.getTriangleVertexPointers(t, corner[0], corner[1], corner[2]);
  int32_t where = -1;
  V3 q;
  ZancTriangleClosestPoint(&p.x, &corner[0]->x, &corner[1]->x, &corner[2]->x, &q.x, &where);
  V3 normal = unitNormal(data, t);
  if (where >= 3) {
    const int neighbour = data.getTriangleNeighborIndex(t, where - 3);
    if (neighbour >= 0) normal += unitNormal(data, neighbour);
  } else if (where >= 0) {
    const KyTriangleMeshData::Vec3* vertex = corner[where];
    KyArray<int> around;
    data.getNeighborTriangleIndicesAtVertex(3 * t + where, around);
    normal = V3(0.0, 0.0, 0.0);
    for (int u : around) {
      KyTriangleMeshData::Vec3* c[3];
      data.getTriangleVertexPointers(u, c[0], c[1], c[2]);
      for (int k = 0; k < 3; ++k) {
        if (c[k] != vertex) continue;
        V3 e1 = *c[(k + 1) % 3] - *vertex, e2 = *c[(k + 2) % 3] - *vertex;
        const double l1 = e1.norm(), l2 = e2.norm();
        if (!(l1 > 0.0 && l2 > 0.0)) continue;
        normal += unitNormal(data, u) * std::acos(std::clamp(e1.dot(e2) / (l1 * l2), -1.0, 1.0));
      }
    }
  }
  return (p - q).dot(normal) < 0.0;
}

// A point's signed distance to the rounded hull from its face planes, and the foot on the nearest
// face (world): exact inside, where the nearest surface point lies on the nearest face's plane.
double convexInsideDistance(const KyConvexMesh& hull, const double* m, const double p[3], double closest[3]) {
  const double q[3] = {p[0] - m[12], p[1] - m[13], p[2] - m[14]};
  double local[3];
  for (int i = 0; i < 3; ++i) local[i] = m[4 * i] * q[0] + m[4 * i + 1] * q[1] + m[4 * i + 2] * q[2];
  double best = -DBL_MAX, normal[3] = {0.0, 0.0, 0.0};
  for (int f = 0; f < hull.getPolygonCount(); ++f) {
    double n[3], corner[3];
    hull.getPolygonNormal(f, n);
    hull.getPolygonVertex(f, 0, corner);
    const double h = n[0] * (local[0] - corner[0]) + n[1] * (local[1] - corner[1]) + n[2] * (local[2] - corner[2]);
    if (h > best) {
      best = h;
      for (int k = 0; k < 3; ++k) normal[k] = n[k];
    }
  }
  if (best == -DBL_MAX) return 0.0;
  const double distance = best - hull.getFatnessRadius();
  double foot[3];
  for (int k = 0; k < 3; ++k) foot[k] = local[k] - distance * normal[k];
  for (int i = 0; i < 3; ++i) closest[i] = m[i] * foot[0] + m[4 + i] * foot[1] + m[8 + i] * foot[2] + m[12 + i];
  return distance;
}

}  // namespace

double distance(KyCollisionGeometry* geometry1, KyCollisionGeometry* geometry2, KyDistanceResult* result) {
  return pairDistance(geometry1, geometry2, nullptr, result);
}

double approximateDistance(KyCollisionGeometry* geometry1, KyCollisionGeometry* geometry2,
                           KyDistanceRequest* request, KyDistanceResult* result) {
  const KyDistanceRequest exact;
  return pairDistance(geometry1, geometry2, request ? request : &exact, result);
}

double distance(const KyPart& part1, const KyPart& part2, KyDistanceResult* result) {
  return partsDistance(part1, part2, nullptr, result);
}

double approximateDistance(const KyPart& part1, const KyPart& part2, KyDistanceRequest* request,
                           KyDistanceResult* result) {
  const KyDistanceRequest exact;
  return partsDistance(part1, part2, request ? request : &exact, result);
}

double distancePointSurface(KyCollisionGeometry* geometry, const KyMath::Vector3T<double>& point,
                            KyMath::Vector3T<double>* closestPoint) {
  KyGeometry* shape = geometry->getGeometry();
  ZancModel* model = geometry->getZancModel();
  if (!shape || !model) {
    LogDebug("Ky::distancePointSurface: cg with name '%s' does not have a geometry.\n",
             geometry->getName() ? geometry->getName() : "");
    return 0.0;
  }
  const bool mesh = shape->isOfClassType(KyTriangleMeshBVTree::getStaticClassType()) ||
                    shape->isOfClassType(KyTriangleMeshUVGrid::getStaticClassType()) ||
                    shape->isOfClassType(KyHeightField::getStaticClassType());
  const bool convex = !mesh && shape->isOfClassType(KyConvexMesh::getStaticClassType());
  const double p[3] = {point[0], point[1], point[2]};
  if (!mesh && !convex) {
    double d = 0.0;
    double closest[3] = {0.0, 0.0, 0.0};
    if (!ZancPointSurfaceDistance(model, p, &d, closestPoint ? closest : nullptr)) return DBL_MAX;
    if (closestPoint) *closestPoint = KyMath::Vector3T<double>(closest[0], closest[1], closest[2]);
    return d;
  }

  // A tiny sphere at the point stands in for it; it belongs to no part and no universe.
  KyTransform at = KyTransform::createIdentity();
  at.setTranslation(point);
  KyCollisionGeometry probe(new KySphere(kProbeRadius));
  probe.setTransformRelative(at);
  KyDistanceResult r;
  KyDistanceRequest exact;
  double d = approximateDistance(&probe, geometry, &exact, &r) + kProbeRadius;
  const bool geometryFirst = r.collisionGeometry1 == geometry;

  if (convex) {
    if (closestPoint)
      *closestPoint = KyMath::Vector3T<double>(r.closestPoint2[0], r.closestPoint2[1], r.closestPoint2[2]);
    if (d > kProbeRadius) return d;
    // The pair routine answers a probe inside the hull with no gap at all, whatever its depth;
    // inside, the depth is to the nearest face, negative as the primitives answer it. Outside the
    // hull, in its rounding too, the pair routine measured the point: beside an edge or a corner
    // the face planes would tell less than the distance.
    const KyConvexMesh& hull = *static_cast<KyConvexMesh*>(shape);
    double closest[3];
    const double inside = convexInsideDistance(hull, model->transform, p, closest);
    if (inside >= 0.0 || inside + hull.getFatnessRadius() > 0.0) return d;
    if (closestPoint) *closestPoint = KyMath::Vector3T<double>(closest[0], closest[1], closest[2]);
    return inside;
  }

  double corners[3][3];
  const int feature = geometryFirst ? r.feature1 : r.feature2;
  if (!triangleCorners(shape, feature, corners)) return d;
  const double* m = model->transform;
  const double q[3] = {p[0] - m[12], p[1] - m[13], p[2] - m[14]};
  double local[3];
  for (int i = 0; i < 3; ++i) local[i] = m[4 * i] * q[0] + m[4 * i + 1] * q[1] + m[4 * i + 2] * q[2];
  const KyTriangleMeshData* data = meshData(shape);
  double height = 0.0;
  if (data) {
    if (behindMesh(*data, feature, V3(local[0], local[1], local[2]))) d = -d;
  } else if (static_cast<const KyHeightField*>(shape)->getInterpolatedHeightAtPosition(local[0], local[1], height)) {
    // Over the field, below its surface is inside; the plane of the nearest triangle would say
    // otherwise beside a steep rise, where the nearest point is an edge or a corner.
    if (local[2] < height) d = -d;
  } else {
    ZancTriangle triangle{};
    for (int i = 0; i < 3; ++i) triangle.vertex[i] = corners[i];
    ZancTriangleComputeEdges(&triangle);
    ZancTriangleComputeNormal(&triangle);
    double side = 0.0;
    for (int k = 0; k < 3; ++k) side += (local[k] - corners[0][k]) * triangle.normal[k];
    if (side < 0.0) d = -d;
  }
  if (closestPoint) {
    const double* c = geometryFirst ? r.closestPoint1 : r.closestPoint2;
    *closestPoint = KyMath::Vector3T<double>(c[0], c[1], c[2]);
  }
  return d;
}

}  // namespace Ky
