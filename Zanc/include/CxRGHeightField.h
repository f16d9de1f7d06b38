#pragma once
// The terrain grid: heights on a regular grid of vertices in the x-y plane, optional per-cell
// holes, two triangles per cell split along the diagonal from (i + 1, j) to (i, j + 1), and per-edge
// data telling the triangle contact routines how each triangle meets its neighbours. All
// coordinates are in the terrain's own frame.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "lsVec3.h"

struct CxRGHeightField_ {
  const double* heights;     // countX x countY; vertex (i, j) at i + j countX
  uint8_t ownsHeights;       // heights were made with new[] and go with the grid
  const uint8_t* cellHoles;  // null, or cellsX x cellsY flags; non-zero marks a hole
  int32_t countX;            // vertices along x; also the row stride of heights
  int32_t countY;
  double cellSizeX;
  double cellSizeY;
  double originX;  // vertex (0, 0), the grid's minimum corner
  double originY;
  int32_t cellsX;
  int32_t cellsY;
  double extentX;
  double extentY;
  double invCellSizeX;
  double invCellSizeY;
  double minHeight;  // over the vertices that are not hole vertices
  double maxHeight;
  uint8_t useExtendedBoundingBox;
  double boundingBoxExtensionDepth;
  double surfaceThickness;
  double boundingBoxExtension;  // 0 after every initialisation; not read by the library
  // Per triangle edge, at 3 (2 (i + j cellsX) + t) + k: sine and cosine of the angle between the
  // triangle and its neighbour across edge k; -2 on the border (0 and 1 while flattened).
  double* edgeSin;
  double* edgeCos;
  uint8_t flattenHeightFieldLimits;
};
typedef CxRGHeightField_ CxRGHeightField;
static_assert(offsetof(CxRGHeightField_, countX) == 24, "CxRGHeightField_ layout");
static_assert(offsetof(CxRGHeightField_, cellsX) == 64, "CxRGHeightField_ layout");
static_assert(offsetof(CxRGHeightField_, minHeight) == 104, "CxRGHeightField_ layout");
static_assert(offsetof(CxRGHeightField_, useExtendedBoundingBox) == 120, "CxRGHeightField_ layout");
static_assert(offsetof(CxRGHeightField_, boundingBoxExtension) == 144, "CxRGHeightField_ layout");
static_assert(offsetof(CxRGHeightField_, edgeSin) == 152, "CxRGHeightField_ layout");
static_assert(sizeof(CxRGHeightField_) == 176, "CxRGHeightField_ layout");

// A grid with useExtendedBoundingBox 1, surfaceThickness 0 and no edge data; null when the memory
// table gives no record.
KY_CORE_API CxRGHeightField_* CxRGHeightFieldCreate(const double* heights, const uint8_t* cellHoles,
                                                    const int32_t& countX, const int32_t& countY,
                                                    const double& cellSizeX, const double& cellSizeY,
                                                    const double& originX, const double& originY, bool ownsHeights);
// Stores the grid and its derived values; keeps existing edge data up to date. False, with the
// values stored but no edge data or bounds, when a count is below 2 or a cell size is not finite
// and positive: every query of such a grid answers false.
KY_CORE_API bool CxRGHeightFieldInit(CxRGHeightField_* grid, const double* heights, const uint8_t* cellHoles,
                                     int32_t countX, int32_t countY, double cellSizeX, double cellSizeY, double originX,
                                     double originY, bool useExtendedBoundingBox, double surfaceThickness,
                                     bool ownsHeights);
KY_CORE_API void CxRGHeightFieldDestroy(CxRGHeightField_* grid);
KY_CORE_API void CxRGHeightFieldUpdateEdgeData(CxRGHeightField_* grid);
KY_CORE_API void CxRGHeightFieldSetFlattenLimits(CxRGHeightField_* grid, bool flatten);
KY_CORE_API void CxRGHeightFieldGetTriangleEdgeData(const CxRGHeightField_* grid, int32_t i, int32_t j, int32_t t,
                                                    double edgeSin[3], double edgeCos[3]);
KY_CORE_API void CxRGHeightFieldUpdateBounds(CxRGHeightField_* grid);
KY_CORE_API bool CxRGHeightFieldIsVertexHole(const CxRGHeightField_* grid, int32_t i, int32_t j);
KY_CORE_API void CxRGHeightFieldGetMinMaxElevation(const CxRGHeightField_* grid, int32_t i0, int32_t i1, int32_t j0,
                                                   int32_t j1, double* minimum, double* maximum);
// Cell ranges [i0, i1) x [j0, j1) under a box (xmin, xmax, ymin, ymax).
KY_CORE_API bool CxRGHeightFieldGetIndicesOfInterest(const CxRGHeightField_* grid, const double box[4], int32_t& i0,
                                                     int32_t& i1, int32_t& j0, int32_t& j1);
// As above, but a box beside the grid gets its nearest border cells, and with holes the range
// grows until it holds a cell that is not a hole (false when the grid has none).
KY_CORE_API bool CxRGHeightFieldGetClampedIndicesOfInterest(const CxRGHeightField_* grid, const double box[4],
                                                            int32_t& i0, int32_t& i1, int32_t& j0, int32_t& j1);
// The ranges under a sphere; false when it lies above the grid's highest point or beside it.
KY_CORE_C_API bool CxRGHeightFieldFindIndicesOfInterest(const CxRGHeightField_* grid, const lsVec3* centre,
                                                        const double& radius, int& i0, int& i1, int& j0, int& j1);
KY_CORE_API bool CxRGHeightFieldGetInterpolatedHeight(const CxRGHeightField_* grid, double x, double y, double* height);
// The height and the corners (x, y, height) of the triangle holding the point.
KY_CORE_API bool CxRGHeightFieldGetHeightAndTriangle(const CxRGHeightField_* grid, double x, double y, double* height,
                                                     double corner0[3], double corner1[3], double corner2[3]);
