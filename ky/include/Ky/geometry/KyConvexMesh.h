#pragma once
// A convex polyhedron built from a point cloud, rounded by a fatness radius. Shared, not copied.
#include "Ky/geometry/KyGeometry.h"

struct ZancConvex;

namespace Ky {

class KY_CORE_API KyConvexMesh : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KyConvexMesh, 301)

 public:
  // Without a record until initFromVertices succeeds.
  KyConvexMesh();
  KyConvexMesh(const double (*vertices)[3], size_t count, double fatnessRadius);

  // The mesh itself.
  KyGeometry* clone() const override;

  // Replaces the hull; false (and no record) for 3 points or fewer or a degenerate cloud.
  bool initFromVertices(const double (*vertices)[3], size_t count, double fatnessRadius);
  double getFatnessRadius() const;

  // Faces of the hull; indices are not checked. A mesh without a record has no polygon.
  int getPolygonCount() const;
  int getPolygonVertexCount(int polygon) const;
  void getPolygonNormal(int polygon, double* normal) const;
  void getPolygonVertex(int polygon, int corner, double* position) const;
  const double* getPolygonVertexPtr(int polygon, int corner) const;
  // The mean of the corners; the origin for a polygon without corners.
  void getPolygonCenter(int polygon, double* centre) const;

 private:
  ZancConvex* convex() const;
};

}  // namespace Ky
