#pragma once
// A terrain shape: heights on a regular grid of vertices over the x-y plane, z up, with optional
// per-cell holes and smooth corner normals. The collision library sees it through a height-field
// query interface that answers every query with one grid over the whole field; that grid reads
// the field's own height storage, so an edit of the heights needs no rebuild, only update().
#include "Ky/KyCoreExport.h"
#include "Ky/geometry/KyGeometry.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"

struct CxRGHeightField_;
struct ZancHeightFieldQueryInterface;

namespace Ky {

// Reads an uncompressed, bottom-up 24-bit BMP into width x height values: each pixel gives
// R/255 scaleRed + G/255 scaleGreen + B/255 scaleBlue + offset, file row r becoming vertex row r.
// False (with a debug message) for a file that cannot be read whole or is not such an image.
KY_CORE_API bool CreateHeightMatrixFromBmp(const char* fileName, double scaleRed, double scaleGreen,
                                           double scaleBlue, double offset, KyArray<double>* heights, int* width,
                                           int* height);

class KY_CORE_API KyHeightField : public KyGeometry {
  KY_DECLARE_CLASS_TYPE(KyHeightField, 303)

 public:
  // Empty: no grid and no collision record until a build.
  KyHeightField();
  // Flat at height, centred on the origin; an unusable layout (see build) leaves an empty field.
  KyHeightField(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double height);
  // heights: (cellCountX + 1)(cellCountY + 1) values, row by row (asserted).
  KyHeightField(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double originX, double originY,
                const KyArray<double>& heights);
  // A 24-bit BMP whose pixels become the vertices; sizeX and sizeY are the extents of the field.
  // A file the reader refuses leaves an empty field (after the error message).
  KyHeightField(const char* bmpFile, double originX, double originY, double sizeX, double sizeY, double scaleRed,
                double scaleGreen, double scaleBlue, double offset);
  ~KyHeightField() override;

  // Shapes are shared: the field itself.
  KyHeightField* clone() const override;

  // Building; each replaces the whole grid and enables every cell. The flat and wave builds
  // refuse, with false and no change, fewer than one cell a side or a cell size that is not
  // finite and above 0.
  bool build() override { return false; }
  bool build(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double height);
  void build(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double originX, double originY,
             const KyArray<double>& heights);
  // Test surface: height(i, j) = cos(i frequency) sin(j frequency) amplitude, centred.
  bool build(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double amplitude, double frequency);

  // Grid indices; arguments must lie inside the grid.
  int computeCellIndex(int i, int j) const { return j * m_cellCountX + i; }
  int computeVertexIndex(int i, int j) const { return j * m_vertexCountX + i; }
  void computeTriangleIndices(int cell, int* t0, int* t1) const {
    *t0 = 2 * cell;
    *t1 = 2 * cell + 1;
  }
  void computeCellCoord(int cell, int* i, int* j) const {
    *i = cell % m_cellCountX;
    *j = cell / m_cellCountX;
  }
  void computeVertexCoord(int vertex, int* i, int* j) const {
    *i = vertex % m_vertexCountX;
    *j = vertex / m_vertexCountX;
  }
  void getCellSize(double* x, double* y) const {
    *x = m_cellSizeX;
    *y = m_cellSizeY;
  }
  void getCellCount(int* x, int* y) const {
    *x = m_cellCountX;
    *y = m_cellCountY;
  }
  void getVerticesCount(int* x, int* y) const {
    *x = m_vertexCountX;
    *y = m_vertexCountY;
  }
  void getOrigin(double* x, double* y) const {
    *x = m_originX;
    *y = m_originY;
  }
  // After changing the heights through these, call update().
  KyArray<double>& getHeights() { return m_heights; }
  const KyArray<double>& getHeights() const { return m_heights; }
  double& getHeightAt(int i, int j) { return m_heights[static_cast<size_t>(computeVertexIndex(i, j))]; }
  double getHeightAt(int i, int j) const { return m_heights[static_cast<size_t>(computeVertexIndex(i, j))]; }
  KyMath::Vector3T<double> getVertexPosition(int i, int j) const;
  void getVertexPosition(int i, int j, double* const position) const;
  // The corners of a triangle: 2k holds (i, j), (i+1, j), (i, j+1) of cell k, 2k + 1 holds
  // (i+1, j), (i+1, j+1), (i, j+1).
  void getVerticesPosition(int triangle, double* const p0, double* const p1, double* const p2) const;

  // The height of the vertex at or below-left of (x, y); false (height = the first vertex's) when
  // the point lies beside the grid.
  bool getHeightAtPosition(const double& x, const double& y, double& height);
  bool getInterpolatedHeightAtPosition(const double& x, const double& y, double& height) const;
  bool getIndicesOfInterest(const double* const min, const double* const max, int* i0, int* i1, int* j0,
                            int* j1) const;
  bool getMinMaxElevation(const double* const min, const double* const max, double* minZ, double* maxZ) const;
  void getMinMaxElevation(double* minZ, double* maxZ) const;
  // The surface height under the point when it lies below probeZ, else the lowest double; with a
  // normal pointer also the upward face normal there.
  double getElevation(double x, double y, double* const normal, double probeZ) const;
  double getElevation(double* const position, double* const normal, double probeZ) const;

  // Holes. The flags act at once on contacts; the bounds follow at the next update().
  void setCellDisabled(int i, int j, bool disabled);
  void setAllCellsDisabled(bool disabled);
  bool getCellDisabled(int i, int j) const;

  // Copies a height array of the field's size; anything else is refused with a debug message.
  void setHeights(const KyArray<double>& heights);
  // After a change of heights or holes: bounds, box, edge data, then the owners.
  void update();
  // height(i, j) += sin(i frequency) amplitude cos(j frequency), then update().
  void addDeformation(double amplitude, double frequency);
  void setOrigin(double x, double y);
  void setDeformable(bool deformable) { m_deformable = deformable; }
  bool getDeformable() const { return m_deformable; }

  // Smooth corner normals, six per cell.
  void computeVerticesNormal();
  // Null drops the held array. With copy false the field adopts the array, which must come from
  // malloc (it is freed with free, as is the array it replaces).
  void setVerticesNormal(double (*normals)[3], bool copy);
  bool getVerticesNormal(int triangle, double* const normalA, double* const normalB, double* const normalC) const;
  bool getSurfaceNormal(int triangle, const double (&point)[3], double (&normal)[3]) const;

  // Collision settings of the grid.
  void setUseExtendedBoundingBox(bool use);
  bool getUseExtendedBoundingBox() const;
  void setBoundingBoxExtensionDepth(double depth);
  double getBoundingBoxExtensionDepth() const;
  // Also switches the extended box on for a negative thickness, off otherwise.
  void setSurfaceThickness(double thickness);
  double getSurfaceThickness() const;
  void setBoundingBoxExtension(double extension);
  double getBoundingBoxExtension() const;
  void setUpdateAdjacentTriangles(bool on);
  bool getUpdateAdjacentTriangles() const;
  void setFlattenHeightFieldLimits(bool flatten);
  bool getFlattenHeightFieldLimits() const;
  // The four height-field contact-buffer sizes of the collision library.
  static void setDefaultPrimitiveBufferSize(int size);

  CxRGHeightField_* getGrid() const { return m_grid; }
  ZancHeightFieldQueryInterface* getQueryInterface() const { return m_queryInterface; }

 private:
  void _createHeightFieldQueryInterface();
  void _makeGrid(bool fromBuild);
  void _setLayout(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY, double originX, double originY);
  // Centred on the origin, with a height for every vertex.
  void _layOutCentred(int cellCountX, int cellCountY, double cellSizeX, double cellSizeY);
  void _updateBoundingBox();
  void _boundingBoxSettingChanged();
  void _freeCellsDisabled();
  bool _reserveVerticesNormal(size_t cells);
  CxRGHeightField_* _heightPatchQueryFn(const KyMath::Vector3T<double>& min, const KyMath::Vector3T<double>& max);

  KyArray<double> m_heights;
  uint8_t* m_cellsDisabled = nullptr;
  double m_originX = 0.0;
  double m_originY = 0.0;
  int32_t m_vertexCountX = 0;
  int32_t m_vertexCountY = 0;
  int32_t m_vertexCount = 0;
  int32_t m_cellCountX = 0;
  int32_t m_cellCountY = 0;
  double m_cellSizeX = 0.0;
  double m_cellSizeY = 0.0;
  double (*m_verticesNormal)[3] = nullptr;  // malloc'd, six per cell
  size_t m_verticesNormalCells = 0;           // the cells the corner-normal array has room for
  bool m_deformable = false;
  ZancHeightFieldQueryInterface* m_queryInterface = nullptr;  // also the shape's record
  CxRGHeightField_* m_grid = nullptr;
};

}  // namespace Ky
