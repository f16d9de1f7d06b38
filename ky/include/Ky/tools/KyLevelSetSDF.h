#pragma once
// The level set of signed distance fields: each field is a float vertex array holding the
// signed distance to a surface (negative inside), clamped to plus or minus the bandwidth, so
// only a narrow band around the surface carries information. Geometries are written into a field
// by union, subtraction, intersection or replacement; micro cells are triangulated by marching
// cubes with corners near the surface snapped onto it.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/tools/KyLevelSet.h"

namespace Ky {

class KY_CORE_API KyLevelSetSDF : public KyLevelSet {
  KY_DECLARE_CLASS_TYPE(KyLevelSetSDF, 412)

 public:
  // The classic marching-cubes tables: the edges cut per corner configuration, and the
  // triangles (edge triples, ended by -1) closing the surface there.
  static const int kEdgeTable[256];
  static const int kTriTable[256][16];
  // The table corners of each cube edge.
  static const uint32_t kEdgeVertices[12][2];
  // The grid vertex id of each table corner (the tables' y axis is mirrored).
  static const uint32_t kPermutation[8];

  // Bandwidth 4 h.
  KyLevelSetSDF(const uint32_t numMicroCells[3], double microCellSize, uint32_t poolCapacity, const Vector3& center);
  KyLevelSetSDF(float bandwidth, const uint32_t numMicroCells[3], double microCellSize, uint32_t poolCapacity,
                const Vector3& center);

  // A level set holding the geometry at the transform as its only field and tree; its bounding
  // box is the geometry's.
  static KyLevelSetSDF* createFromGeometry(KyGeometry* geometry, const KyTransform& transform, float bandwidth,
                                           const uint32_t numMicroCells[3], double microCellSize,
                                           uint32_t poolCapacity, const Vector3& center);

  // Not a copy: logs that it is not implemented and returns this same level set, to be shared.
  KyGeometry* clone() const override;

  // Applies to fields made and updates done afterwards.
  void setBandwidth(float bandwidth) { m_bandwidth = bandwidth; }
  float getBandwidth() const { return m_bandwidth; }

  // The tree's value at the vertex's lattice neighbour along an axis (direction +1 or -1); h
  // where that neighbour's macro cell does not exist.
  float getNextVertexSDF(const MicroCell& cell, uint32_t vertexID, uint32_t axis, int32_t direction) const;

  // One-sided differences where the field changes sign, else central; not normalised.
  Vector3 computeGradientAtVertex(const MicroCell& cell, uint32_t vertexID) const override;
  // The Laplacian of the tree's field at the vertex.
  double computeCurvatureAtVertex(const MicroCell& cell, uint32_t vertexID) const override;

  // Writes the field over macro cell (0, 0, 0) as "index,i,j,k,value" lines; nothing when that
  // cell does not exist or the file cannot be opened.
  void saveSDFData(uint32_t dataID, const char* fileName) const;

  uint32_t _createDistanceFieldDataImplementation(KyHashGrid3D* grid) override;
  void _updateDistanceFieldImplementation(uint32_t dataID, eBooleanOpType operation, KyGeometry* geometry,
                                          const KyTransform& transform, const Vector3& boxMin,
                                          const Vector3& boxMax) override;
  void _triangulateImplementation(const MicroCell& cell, double isoLevel, double mergeVertexEpsilon,
                                  const CSGNode* tree, MicroCellTriangulation& out) const override;

 protected:
  KyLevelSetSDF();

 private:
  float _treeValue(const MicroCell& cell, uint32_t vertexID) const;
  // The mesh path of a replacement: signs by ray parity per lattice column, exact distances near
  // each triangle.
  void _replaceByMesh(uint32_t dataID, KyGeometry* geometry, KyCollisionGeometry& placed,
                      const KyTransform& transform, const Vector3& lo, const Vector3& hi);

  float m_bandwidth;
};

}  // namespace Ky
