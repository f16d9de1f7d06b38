#include "Ky/geometry/KyConvexMesh.h"

#include <utility>

#include "KyPlatform/KyLog.h"
#include "ZancConvex.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyConvexMesh, KyGeometry)

KyConvexMesh::KyConvexMesh() = default;

KyConvexMesh::KyConvexMesh(const double (*vertices)[3], size_t count, double fatnessRadius) {
  if (!initFromVertices(vertices, count, fatnessRadius))
    LogDebug("KyConvexMesh::KyConvexMesh: an error occurred while trying to create convex mesh.\n");
}

ZancConvex* KyConvexMesh::convex() const { return reinterpret_cast<ZancConvex*>(getZancGeometry()); }

KyGeometry* KyConvexMesh::clone() const { return const_cast<KyConvexMesh*>(this); }

namespace {

// The new hull built apart; null when it cannot be.
ZancConvex* buildConvex(const double (*vertices)[3], size_t count, double fatnessRadius) {
  if (count <= 3) {
    LogDebug("KyConvexMesh::initFromVertices: vertexCount needs to be larger than 3\n");
    return nullptr;
  }
  cnvHull* hull = cnvComputeHull(static_cast<int32_t>(count), &vertices[0][0]);
  if (!hull) return nullptr;
  ZancConvex* c = ZancConvexCreate(hull, fatnessRadius);
  if (!c) cnvDestroyHull(hull);
  return c;
}

struct Exchange {
  ZancConvex* current;
  ZancConvex* fresh;
};

// The record the models point at takes the new hull; fresh takes the old one, to be destroyed.
void exchangeHulls(void* context) {
  auto* e = static_cast<Exchange*>(context);
  const ZancGeometry header = e->current->header;
  std::swap(*e->current, *e->fresh);
  e->current->header = header;
}

}  // namespace

bool KyConvexMesh::initFromVertices(const double (*vertices)[3], size_t count, double fatnessRadius) {
  ZancConvex* fresh = buildConvex(vertices, count, fatnessRadius);
  // The geometries on a mesh in use point at its record and their pairs into its hull: the
  // record is rebuilt in place, with their pairs ended first; a mesh in use keeps its hull when
  // the new one cannot be built.
  if (convex() && !getOwners().empty()) {
    if (!fresh) {
      LogDebug("KyConvexMesh::initFromVertices: the mesh is in use and keeps its hull.\n");
      return false;
    }
    Exchange exchange{convex(), fresh};
    rebuildInUse(exchangeHulls, &exchange);
    ZancConvexDestroy(&fresh->header);
    return true;
  }
  destroyZancGeometry();
  notifyDeformation();
  if (!fresh) return false;
  setZancGeometry(&fresh->header);
  return true;
}

double KyConvexMesh::getFatnessRadius() const { return convex() ? convex()->fatnessRadius : 0.0; }

int KyConvexMesh::getPolygonCount() const { return convex() ? convex()->hull->polygonCount : 0; }

int KyConvexMesh::getPolygonVertexCount(int polygon) const { return convex()->hull->polygons[polygon].cornerCount; }

void KyConvexMesh::getPolygonNormal(int polygon, double* normal) const {
  const double* n = convex()->hull->polygons[polygon].normal;
  for (int i = 0; i < 3; ++i) normal[i] = n[i];
}

void KyConvexMesh::getPolygonVertex(int polygon, int corner, double* position) const {
  const double* p = getPolygonVertexPtr(polygon, corner);
  for (int i = 0; i < 3; ++i) position[i] = p[i];
}

const double* KyConvexMesh::getPolygonVertexPtr(int polygon, int corner) const {
  return convex()->hull->polygons[polygon].corners[corner].position;
}

void KyConvexMesh::getPolygonCenter(int polygon, double* centre) const {
  const cnvPolygon& p = convex()->hull->polygons[polygon];
  centre[0] = centre[1] = centre[2] = 0.0;
  if (p.cornerCount == 0) return;
  for (int k = 0; k < p.cornerCount; ++k)
    for (int i = 0; i < 3; ++i) centre[i] += p.corners[k].position[i];
  for (int i = 0; i < 3; ++i) centre[i] /= p.cornerCount;
}

}  // namespace Ky
