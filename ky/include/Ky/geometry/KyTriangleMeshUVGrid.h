#pragma once
// The terrain shape: a large triangle mesh binned over two world axes. Its collision record is a
// triangle list without triangles of its own: the record's generators run bin queries and fill
// its buffer with views of the mesh's triangles.
#include <cstddef>

#include "Ky/geometry/KyGeometry.h"
#include "Ky/geometry/KyOBB.h"
#include "Ky/geometry/KyTriangleBin.h"
#include "Ky/geometry/KyTriangleMeshData.h"

struct ZancTriangleList;

namespace Ky {

class KyTriangleFilter;

class KY_CORE_API KyTriangleMeshUVGrid : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KyTriangleMeshUVGrid, 306)

 public:
  using CellInfo = KyTriangleBin::CellInfo;
  using StopCallback = KyTriangleBin::StopCallback;

  static constexpr int kNoNeighbor = -1;
  static constexpr int kNoAngle = -2;
  static constexpr int kDirtyAngle = -3;

  class KY_CORE_API Parameters {
   public:
    virtual ~Parameters() = default;
    // u and v must differ and lie in 0 to 2; others are corrected with warnings.
    void setAxes(int u, int v);

    int uAxis = 0;
    int vAxis = 1;
    int upAxis = 2;
    double margin = 0.0;  // above 0 the sphere generator is the point probe
    int numCellsU = 50;
    int numCellsV = 50;
    int maxDepth = 3;  // 0: no subdivision
    int subdivisions = 5;
    int maxTrianglesPerCell = 20;
  };

  explicit KyTriangleMeshUVGrid(unsigned int triangleCountHint = 0);
  ~KyTriangleMeshUVGrid() override;

  // The grid itself: the terrain is shared.
  KyGeometry* clone() const override;
  void destroyTerrain() {}

  // Reads an OBJ file; true when it read cleanly with at least one triangle.
  bool loadFromObjFile(const char* fileName, double scale, bool merge, double mergeTolerance, bool swapWinding,
                       const double transform[4][4], KyTriangleFilter* filter);
  // vertices: vertexCount points; corners: 3 triangleCount pointers into them. Takes the
  // vertices only while the mesh is empty.
  void setExternalVertices(double vertices[][3], double** corners, int vertexCount, int triangleCount);
  void takeVertexOwnership() { m_meshData->takeVertexOwnership(); }
  void computeVerticesNormal(double threshold) { m_meshData->computeVertexNormals(threshold); }
  void flattenOrphanEdges(bool flatten) { m_meshData->flattenOrphanEdges(flatten); }
  KyTriangleMeshData* getMeshData() const { return m_meshData; }

  bool createTerrain(const StopCallback& stop = nullptr);
  bool createTerrain(int uAxis, int vAxis, int numCellsU, int numCellsV, int maxDepth, int subdivisions,
                     int maxTrianglesPerCell, double margin, const StopCallback& stop = nullptr);
  bool createTerrain(const Parameters& parameters, const StopCallback& stop = nullptr);
  int getCreateTerrainLastID() const { return m_createTerrainLastID; }

  void setMaxDepth(int depth);
  int getMaxDepth() const { return m_parameters->maxDepth; }
  int getUpAxis() const { return m_parameters->upAxis; }
  const Parameters& getTerrainParameters() const { return *m_parameters; }
  void setInitialTriangleBufferSize(int size) { m_triangleBufferSize = size; }
  int getCurrentTriangleBufferSize() const { return m_triangleBufferSize; }

  KyTriangleBin* getKyTriangleBin() const;
  // The caller keeps ownership of the previous bin.
  void setKyTriangleBin(KyTriangleBin* bin);
  void _updateBB();

  // The lowest double where no triangle lies under (u, v) below the probe height.
  double getElevation(double u, double v, double* normal, int* triangleIndex, double probeHeight) const;
  double getElevation(const double point[3], double* normal, int* triangleIndex, double probeHeight) const;
  double getMinMaxElevation(const double min[3], const double max[3], double* lowest, double* highest) const;
  double getMinMaxElevation(const double point[3], double radius, double* lowest, double* highest) const;
  bool getSurfaceNormal(int t, const double point[3], double normal[3], double hardEdgeThreshold);
  bool getVerticesNormal(int t, double normal0[3], double normal1[3], double normal2[3]);
  void getTriangles(const KyOBB& box, KyArray<size_t>& out);
  int intersectWithAABB(const double min[3], const double max[3], KyArray<int>* out);

  void getNumCellGrid(int& nu, int& nv) const { getKyTriangleBin()->getNumCellGrid(nu, nv); }
  void getCellSize(double* du, double* dv) const { getKyTriangleBin()->getCellSize(du, dv); }
  void getCellInfo(KyArray<CellInfo>& cells) const { getKyTriangleBin()->getCellInfo(cells); }
  void getCellInfo(int iu, int iv, CellInfo& info) const;
  int getTriangleCount() const { return getKyTriangleBin()->getTerrainTriCount(); }
  void getCellTriangleCountStatistics(int& average, int& minimum, int& maximum, int& total, int& cells) const;
  int getCellTriangleCount(int iu, int iv) const { return getKyTriangleBin()->getCellTriangleCount(iu, iv); }
  void getTriangle(int t, double corner0[3], double corner1[3], double corner2[3], double normal[3]) const;
  void getTriangleVertexPointers(int t, double** corner0, double** corner1, double** corner2) const;
  void getTriangleVertexAndNormalPointers(int t, double** corner0, double** corner1, double** corner2,
                                          const double** normal) const;
  unsigned getTriangleTag(int t) const { return m_meshData->getTriangleTag(t); }
  void setTriangleTag(int t, unsigned tag) { m_meshData->setTriangleTag(t, tag); }

  void setTriangleHeightAndNormal(int t, double h0, double h1, double h2, const double* normal);
  void removeTriangleFromGrid(int t) { getKyTriangleBin()->removeTriangleFromGrid(t, true); }
  void deform();
  void setTriangleAngles(int t, int k, double cosine, double sine);

  ZancTriangleList* getTriangleList() const;

 private:
  int m_triangleBufferSize = 5000;
  KyTriangleMeshData* m_meshData;
  Parameters* m_parameters;
  int m_createTerrainLastID = 0;
};

}  // namespace Ky
