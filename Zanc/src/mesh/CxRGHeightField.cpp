// The terrain grid: initialisation, edge data, bounds, index ranges and height queries.
#include "CxRGHeightField.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "KyPlatform/KyMemory.h"
#include "ZancVec3.h"

namespace {

// Marks an edge with no neighbouring triangle. It lies outside -1..1, so it cannot be mistaken for
// a real sine or cosine.
constexpr double kBorder = -2.0;

// At least one cell on each axis and finite, positive cell sizes. The origin and the heights are
// not checked.
bool usable(const CxRGHeightField_* g) {
  return g->countX >= 2 && g->countY >= 2 && std::isfinite(g->cellSizeX) && g->cellSizeX > 0.0 &&
         std::isfinite(g->cellSizeY) && g->cellSizeY > 0.0;
}

inline double heightAt(const CxRGHeightField_* g, int32_t i, int32_t j) {
  // Rows run along x with countX vertices each, while the hole array has cellsX entries per row.
  // The index is widened before the multiplication so that it cannot overflow 32 bits.
  return g->heights[i + static_cast<size_t>(j) * g->countX];
}

inline bool isHole(const CxRGHeightField_* g, int32_t i, int32_t j) {
  return g->cellHoles && g->cellHoles[i + static_cast<size_t>(j) * g->cellsX] != 0;
}

inline void vertex(const CxRGHeightField_* g, int32_t i, int32_t j, double out[3]) {
  out[0] = g->originX + i * g->cellSizeX;
  out[1] = g->originY + j * g->cellSizeY;
  out[2] = heightAt(g, i, j);
}

// A cell coordinate clamped in double to [0, cells] before it becomes an index, so far boxes
// cannot wrap the 32-bit range.
inline int32_t cellIndex(double value, int32_t cells) {
  // Written negated so that NaN also lands on 0. The upper result, `cells`, is one past the last
  // cell: ranges use it as an exclusive end, and the height queries pull it back by one.
  if (!(value > 0.0)) return 0;
  if (value >= cells) return cells;
  return static_cast<int32_t>(value);
}

// Each cell has six entries, three edges for each of its two triangles. With cellsX = 4, cell (1,
// 2), triangle 1, edge 2 is 3 * (2 * (1 + 8) + 1) + 2 = 59.
inline size_t edgeEntry(const CxRGHeightField_* g, int32_t i, int32_t j, int32_t t, int32_t k) {
  return 3 * (2 * (i + static_cast<size_t>(j) * g->cellsX) + t) + k;
}

// Parallel or zero inputs leave a zero vector instead of dividing by 0.
void unitCross(const double a[3], const double b[3], double out[3]) {
  ZancVec3::cross3(a, b, out);
  const double len = std::sqrt(ZancVec3::dot3(out, out));
  if (len > 0.0)
    for (int k = 0; k < 3; ++k) out[k] /= len;
}

// Triangle 0 is P00, P10, P01 and triangle 1 is P10, P11, P01. Both wind the same way, so their
// normals point to +z. Edge k runs from corner k to the next one, the numbering that all edge
// entries rely on.
void triangleNormals(const CxRGHeightField_* g, int32_t i, int32_t j, double n0[3], double n1[3]) {
  double p00[3], p10[3], p01[3], p11[3];
  vertex(g, i, j, p00);
  vertex(g, i + 1, j, p10);
  vertex(g, i, j + 1, p01);
  vertex(g, i + 1, j + 1, p11);
  double a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = p10[k] - p00[k];
    b[k] = p01[k] - p10[k];
  }
  unitCross(a, b, n0);
  for (int k = 0; k < 3; ++k) {
    a[k] = p11[k] - p10[k];
    b[k] = p01[k] - p11[k];
  }
  unitCross(a, b, n1);
}

// Writes the edge's two values into the entries of both triangles that share it; d runs from
// `from` to `to` as triangle T walks the edge.
void storeEdge(CxRGHeightField_* g, const double nT[3], const double nU[3], const double from[3], const double to[3],
               size_t entryT, size_t entryU) {
  double d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  const double len = std::sqrt(ZancVec3::dot3(d, d));
  if (len > 0.0)
    for (double& v : d) v /= len;
  double c[3];
  ZancVec3::cross3(nT, nU, c);
  const double cosine = ZancVec3::dot3(nT, nU);
  // Positive on a ridge, negative in a valley. Two 45 degree slopes meeting in a ridge have
  // normals (-0.707, 0, 0.707) and (0.707, 0, 0.707); walking the edge along +y gives cosine 0 and
  // sine 1. Swapping the triangles also reverses the walk, so the sign holds and one value serves
  // both entries.
  const double sine = ZancVec3::dot3(c, d);
  g->edgeCos[entryT] = g->edgeCos[entryU] = cosine;
  g->edgeSin[entryT] = g->edgeSin[entryU] = sine;
}

// With flattened limits the rim reads as if the surface went on in the same plane, at angle 0;
// otherwise it carries the border mark.
void borderValues(const CxRGHeightField_* g, double* sine, double* cosine) {
  if (g->flattenHeightFieldLimits) {
    *sine = 0.0;
    *cosine = 1.0;
  } else {
    *sine = *cosine = kBorder;
  }
}

// Both arrays go together, so none is left without its partner.
void freeEdgeData(CxRGHeightField_* g) {
  if (g->edgeSin) ZanMemoryAPI.destroy(g->edgeSin);
  if (g->edgeCos) ZanMemoryAPI.destroy(g->edgeCos);
  g->edgeSin = g->edgeCos = nullptr;
}

// The border entries only: bottom of row 0, top of the last row, left of column 0, right of the
// last column.
void writeBorders(CxRGHeightField_* g) {
  // Both edge arrays must exist and match the current cell counts, since the entries are written
  // unchecked.
  double s, c;
  borderValues(g, &s, &c);
  auto put = [&](size_t e) {
    g->edgeSin[e] = s;
    g->edgeCos[e] = c;
  };
  for (int32_t i = 0; i < g->cellsX; ++i) {
    put(edgeEntry(g, i, 0, 0, 0));
    put(edgeEntry(g, i, g->cellsY - 1, 1, 1));
  }
  for (int32_t j = 0; j < g->cellsY; ++j) {
    put(edgeEntry(g, 0, j, 0, 2));
    put(edgeEntry(g, g->cellsX - 1, j, 1, 0));
  }
}

// The ranges are half-open, so an empty one gives false. Without a hole array a non-empty range
// gives true.
bool anyNotHole(const CxRGHeightField_* g, int32_t i0, int32_t i1, int32_t j0, int32_t j1) {
  for (int32_t j = j0; j < j1; ++j)
    for (int32_t i = i0; i < i1; ++i)
      if (!isHole(g, i, j)) return true;
  return false;
}

// The cell range of one axis under [lo, hi]; false when the box misses the grid on it.
bool axisRange(double lo, double hi, double origin, double extent, double inv, int32_t cells, int32_t& a, int32_t& b) {
  if (origin > hi || lo > origin + extent) return false;
  a = cellIndex((lo - origin) * inv, cells);
  // The end is exclusive: on ten cells of size 1 from origin 0, a box from 2.3 to 4.7 gives a = 2
  // and b = 5, that is cells 2, 3 and 4.
  const int32_t top = cellIndex((hi - origin) * inv, cells);
  b = top + 1 < cells ? top + 1 : cells;
  return true;
}

}  // namespace

CxRGHeightField_* CxRGHeightFieldCreate(const double* heights, const uint8_t* cellHoles, const int32_t& countX,
                                        const int32_t& countY, const double& cellSizeX, const double& cellSizeY,
                                        const double& originX, const double& originY, bool ownsHeights) {
  CxRGHeightField_* g = static_cast<CxRGHeightField_*>(ZanMemoryAPI.create(sizeof(CxRGHeightField_)));
  if (!g) return nullptr;
  // The initialisation reads the old counts and edge pointers before it sets anything up, so they
  // must be zero in fresh memory.
  std::memset(g, 0, sizeof(*g));
  CxRGHeightFieldInit(g, heights, cellHoles, countX, countY, cellSizeX, cellSizeY, originX, originY, true, 0.0,
                      ownsHeights);
  // A grid with bad dimensions still comes back, and the height queries then answer false for it.
  return g;
}

bool CxRGHeightFieldInit(CxRGHeightField_* g, const double* heights, const uint8_t* cellHoles, int32_t countX,
                         int32_t countY, double cellSizeX, double cellSizeY, double originX, double originY,
                         bool useExtendedBoundingBox, double surfaceThickness, bool ownsHeights) {
  const int64_t oldCount = static_cast<int64_t>(g->countX) * g->countY;
  g->heights = heights;
  g->ownsHeights = ownsHeights ? 1 : 0;
  g->cellHoles = cellHoles;
  g->countX = countX;
  g->countY = countY;
  g->cellSizeX = cellSizeX;
  g->cellSizeY = cellSizeY;
  g->originX = originX;
  g->originY = originY;
  g->cellsX = countX - 1;
  g->cellsY = countY - 1;
  g->extentX = g->cellsX * cellSizeX;
  g->extentY = g->cellsY * cellSizeY;
  g->invCellSizeX = 1.0 / cellSizeX;
  g->invCellSizeY = 1.0 / cellSizeY;
  g->useExtendedBoundingBox = useExtendedBoundingBox ? 1 : 0;
  g->surfaceThickness = surfaceThickness;
  g->boundingBoxExtensionDepth = std::fmax(0.5 * g->extentX, 0.5 * g->extentY);
  g->boundingBoxExtension = 0.0;
  if (!usable(g)) {
    // Arrays sized for another grid would be read out of bounds.
    freeEdgeData(g);
    // An inverted range means that there is no height, the same answer the elevation scan gives
    // when every vertex is a hole.
    g->minHeight = DBL_MAX;
    g->maxHeight = -DBL_MAX;
    return false;
  }
  // Edge data is optional: it is refreshed here only if the grid already has some, and first built
  // by a direct call to CxRGHeightFieldUpdateEdgeData.
  if (g->edgeSin || g->edgeCos) {
    if (oldCount != static_cast<int64_t>(countX) * countY) freeEdgeData(g);
    CxRGHeightFieldUpdateEdgeData(g);
  }
  CxRGHeightFieldUpdateBounds(g);
  return true;
}

void CxRGHeightFieldDestroy(CxRGHeightField_* g) {
  if (!g) return;
  freeEdgeData(g);
  // Owned heights must come from new[]. The hole array is not freed here, so it stays with whoever
  // supplied it.
  if (g->ownsHeights) delete[] g->heights;
  ZanMemoryAPI.destroy(g);
}

// Has to run again after heights change, because the stored sines and cosines are derived from
// them.
void CxRGHeightFieldUpdateEdgeData(CxRGHeightField_* g) {
  if (!usable(g)) return;
  const size_t n = static_cast<size_t>(g->cellsX) * g->cellsY * 6;
  if (!g->edgeSin || !g->edgeCos) {
    freeEdgeData(g);
    g->edgeSin = static_cast<double*>(ZanMemoryAPI.create(n * sizeof(double)));
    g->edgeCos = static_cast<double*>(ZanMemoryAPI.create(n * sizeof(double)));
    if (!g->edgeSin || !g->edgeCos) {
      // Without memory the grid falls back to having no edge data, which
      // CxRGHeightFieldGetTriangleEdgeData answers with flat inner edges.
      freeEdgeData(g);
      return;
    }
    double s, c;
    borderValues(g, &s, &c);
    // Everything starts as border; the loop below overwrites only edges shared by two triangles,
    // so the rim keeps these values.
    for (size_t e = 0; e < n; ++e) {
      g->edgeSin[e] = s;
      g->edgeCos[e] = c;
    }
  }
  // Each cell handles its diagonal, right and top edges. Its left and bottom edges are written by
  // the neighbours on those sides, so each shared edge is computed once.
  for (int32_t j = 0; j < g->cellsY; ++j) {
    for (int32_t i = 0; i < g->cellsX; ++i) {
      double n0[3], n1[3];
      triangleNormals(g, i, j, n0, n1);
      double p10[3], p01[3], p11[3];
      vertex(g, i + 1, j, p10);
      vertex(g, i, j + 1, p01);
      vertex(g, i + 1, j + 1, p11);
      // Diagonal: triangle 0 runs P10 -> P01 along its edge 1; triangle 1 has it as edge 2.
      storeEdge(g, n0, n1, p10, p01, edgeEntry(g, i, j, 0, 1), edgeEntry(g, i, j, 1, 2));
      if (i + 1 < g->cellsX) {
        // Right edge P10 -> P11 (triangle 1, edge 0) against the next cell's triangle 0, edge 2.
        double m0[3], m1[3];
        // Only the neighbour's triangle 0 touches this edge, so m1 goes unused.
        triangleNormals(g, i + 1, j, m0, m1);
        storeEdge(g, n1, m0, p10, p11, edgeEntry(g, i, j, 1, 0), edgeEntry(g, i + 1, j, 0, 2));
      }
      if (j + 1 < g->cellsY) {
        // Top edge P11 -> P01 (triangle 1, edge 1) against the cell above's triangle 0, edge 0.
        double m0[3], m1[3];
        triangleNormals(g, i, j + 1, m0, m1);
        storeEdge(g, n1, m0, p11, p01, edgeEntry(g, i, j, 1, 1), edgeEntry(g, i, j + 1, 0, 0));
      }
    }
  }
}

void CxRGHeightFieldSetFlattenLimits(CxRGHeightField_* g, bool flatten) {
  const uint8_t value = flatten ? 1 : 0;
  if (g->flattenHeightFieldLimits == value) return;
  g->flattenHeightFieldLimits = value;
  // Inner edges do not depend on the flag, so rewriting the rim is enough. Without arrays the
  // stored flag is read at query time.
  if (g->edgeSin && g->edgeCos && usable(g)) writeBorders(g);
}

// The cell must lie on the grid and t must be 0 or 1, as nothing is checked here.
void CxRGHeightFieldGetTriangleEdgeData(const CxRGHeightField_* g, int32_t i, int32_t j, int32_t t, double edgeSin[3],
                                        double edgeCos[3]) {
  if (g->edgeSin && g->edgeCos) {
    for (int k = 0; k < 3; ++k) {
      edgeSin[k] = g->edgeSin[edgeEntry(g, i, j, t, k)];
      edgeCos[k] = g->edgeCos[edgeEntry(g, i, j, t, k)];
    }
    return;
  }
  // Without stored data an inner edge reads as flat, angle 0, whatever the heights are.
  for (int k = 0; k < 3; ++k) {
    edgeSin[k] = 0.0;
    edgeCos[k] = 1.0;
  }
  if (g->flattenHeightFieldLimits) return;
  auto border = [&](int k) { edgeSin[k] = edgeCos[k] = kBorder; };
  // Triangle 0 holds the cell's bottom edge (0) and left edge (2), triangle 1 its right edge (0)
  // and top edge (1), so only these can lie on the rim.
  if (t == 0) {
    if (j == 0) border(0);
    if (i == 0) border(2);
  } else {
    if (j == g->cellsY - 1) border(1);
    if (i == g->cellsX - 1) border(0);
  }
}

void CxRGHeightFieldUpdateBounds(CxRGHeightField_* g) {
  g->minHeight = DBL_MAX;
  g->maxHeight = -DBL_MAX;
  if (!usable(g)) return;
  // The ranges here are vertices with both ends included, so cellsX and cellsY name the last
  // column and row.
  CxRGHeightFieldGetMinMaxElevation(g, 0, g->cellsX, 0, g->cellsY, &g->minHeight, &g->maxHeight);
}

// A vertex is a hole only if all the cells around it are holes. Inside the grid there are four, at
// corner (0, 0) just one, since cells beyond the rim are skipped.
bool CxRGHeightFieldIsVertexHole(const CxRGHeightField_* g, int32_t i, int32_t j) {
  if (!g->cellHoles || !usable(g)) return false;
  for (int32_t dj = -1; dj <= 0; ++dj)
    for (int32_t di = -1; di <= 0; ++di) {
      const int32_t ci = i + di, cj = j + dj;
      if (ci < 0 || cj < 0 || ci >= g->cellsX || cj >= g->cellsY) continue;
      if (!isHole(g, ci, cj)) return false;
    }
  return true;
}

// Both ends are inclusive and must lie on the grid, as they are not clamped. If no vertex counts,
// the minimum is DBL_MAX and the maximum -DBL_MAX.
void CxRGHeightFieldGetMinMaxElevation(const CxRGHeightField_* g, int32_t i0, int32_t i1, int32_t j0, int32_t j1,
                                       double* minimum, double* maximum) {
  double lo = DBL_MAX, hi = -DBL_MAX;
  if (usable(g)) {
    for (int32_t j = j0; j <= j1; ++j)
      for (int32_t i = i0; i <= i1; ++i) {
        if (g->cellHoles && CxRGHeightFieldIsVertexHole(g, i, j)) continue;
        const double h = heightAt(g, i, j);
        if (h < lo) lo = h;
        if (h > hi) hi = h;
      }
  }
  *minimum = lo;
  *maximum = hi;
}

// The box is ordered low x, high x, low y, high y, and the cell ranges returned are half-open.
bool CxRGHeightFieldGetIndicesOfInterest(const CxRGHeightField_* g, const double box[4], int32_t& i0, int32_t& i1,
                                         int32_t& j0, int32_t& j1) {
  if (!usable(g)) return false;
  for (int k = 0; k < 4; ++k)
    if (!std::isfinite(box[k])) return false;
  // Both axes are tested before either range is written, so a miss leaves all four outputs
  // untouched. It is also why the results of axisRange can be ignored below.
  if (g->originX > box[1] || box[0] > g->originX + g->extentX || g->originY > box[3] ||
      box[2] > g->originY + g->extentY)
    return false;
  axisRange(box[0], box[1], g->originX, g->extentX, g->invCellSizeX, g->cellsX, i0, i1);
  axisRange(box[2], box[3], g->originY, g->extentY, g->invCellSizeY, g->cellsY, j0, j1);
  return true;
}

bool CxRGHeightFieldFindIndicesOfInterest(const CxRGHeightField_* g, const lsVec3* centre, const double& radius,
                                          int& i0, int& i1, int& j0, int& j1) {
  if (!usable(g)) return false;
  // Only a sphere wholly above the highest vertex is rejected by height; one below the terrain
  // still gets its cells.
  if (centre->z - radius > g->maxHeight) return false;
  const double box[4] = {centre->x - radius, centre->x + radius, centre->y - radius, centre->y + radius};
  return CxRGHeightFieldGetIndicesOfInterest(g, box, i0, i1, j0, j1);
}

// Unlike the plain query, a box off the grid gets the nearest border cells, and a range made only
// of holes grows until it takes in a solid cell. False means an unusable grid, a box that is not
// finite, or nothing but holes.
bool CxRGHeightFieldGetClampedIndicesOfInterest(const CxRGHeightField_* g, const double box[4], int32_t& i0,
                                                int32_t& i1, int32_t& j0, int32_t& j1) {
  if (!usable(g)) return false;
  for (int k = 0; k < 4; ++k)
    if (!std::isfinite(box[k])) return false;
  auto clampAxis = [](double lo, double hi, double origin, double extent, double inv, int32_t cells, int32_t& a,
                      int32_t& b) {
    if (hi < origin) {
      a = 0;
      b = 1;
    } else if (lo > origin + extent) {
      a = cells - 1;
      b = cells;
    } else {
      axisRange(lo, hi, origin, extent, inv, cells, a, b);
    }
  };
  clampAxis(box[0], box[1], g->originX, g->extentX, g->invCellSizeX, g->cellsX, i0, i1);
  clampAxis(box[2], box[3], g->originY, g->extentY, g->invCellSizeY, g->cellsY, j0, j1);
  if (!g->cellHoles) return true;
  if (anyNotHole(g, i0, i1, j0, j1)) return true;
  // The range so far holds only holes, so each pass grows it by one cell on every side that has
  // room and tests just the new strips. Cells 4..5 become 3..6, then 2..7. Each pass adds a row or
  // column, so the loop ends at the latest when the whole grid is covered.
  for (;;) {
    const bool left = i0 > 0, right = i1 + 1 < g->countX;
    const bool down = j0 >= 1, up = j1 + 1 < g->countY;
    if (!left && !right && !down && !up) return false;
    if (left) --i0;
    if (right) ++i1;
    if (down) --j0;
    if (up) ++j1;
    // Every column and row the step added, over the grown ranges.
    if (left && anyNotHole(g, i0, i0 + 1, j0, j1)) return true;
    if (right && anyNotHole(g, i1 - 1, i1, j0, j1)) return true;
    if (down && anyNotHole(g, i0, i1, j0, j0 + 1)) return true;
    if (up && anyNotHole(g, i0, i1, j1 - 1, j1)) return true;
  }
}

namespace {

// Steps 1 and 2 shared by both height queries: the cell coordinates of a point on the grid.
bool locate(const CxRGHeightField_* g, double x, double y, double* fx, double* fy, double* u, double* v) {
  if (!usable(g)) return false;
  *u = x - g->originX;
  *v = y - g->originY;
  // Both rims count as on the grid; the negated form also rejects NaN.
  if (!(*u >= 0.0 && *u <= g->extentX && *v >= 0.0 && *v <= g->extentY)) return false;
  *fx = *u * g->invCellSizeX;
  *fy = *v * g->invCellSizeY;
  return true;
}

// Each branch is the plane through one triangle's corners, split at the diagonal a + b = 1, where
// both agree. With h00 = 0, h10 = 1, h01 = 2 and h11 = 5, the point (0.75, 0.75) lies in triangle
// 1: -2 + 2.25 + 3 = 3.25.
inline double triangleHeight(double a, double b, double h00, double h10, double h01, double h11) {
  if (a + b <= 1.0) return h00 + (h10 - h00) * a + (h01 - h00) * b;
  return (h10 + h01 - h11) + (h11 - h01) * a + (h11 - h10) * b;
}

}  // namespace

bool CxRGHeightFieldGetInterpolatedHeight(const CxRGHeightField_* g, double x, double y, double* height) {
  double fx, fy, u, v;
  if (!locate(g, x, y, &fx, &fy, &u, &v)) return false;
  // A point on a far edge, or a hair inside it where its cell coordinate rounds up to the cell
  // count, lies in the last cell of its row or column.
  int32_t i = cellIndex(fx, g->cellsX), j = cellIndex(fy, g->cellsY);
  if (i > g->cellsX - 1) i = g->cellsX - 1;
  if (j > g->cellsY - 1) j = g->cellsY - 1;
  // A point over a hole has no height: the query fails and leaves the output as it was.
  if (isHole(g, i, j)) return false;
  *height = triangleHeight(fx - i, fy - j, heightAt(g, i, j), heightAt(g, i + 1, j), heightAt(g, i, j + 1),
                           heightAt(g, i + 1, j + 1));
  return true;
}

bool CxRGHeightFieldGetHeightAndTriangle(const CxRGHeightField_* g, double x, double y, double* height,
                                         double corner0[3], double corner1[3], double corner2[3]) {
  double fx, fy, u, v;
  if (!locate(g, x, y, &fx, &fy, &u, &v)) return false;
  int32_t i = cellIndex(fx, g->cellsX), j = cellIndex(fy, g->cellsY);
  // On the far rim the fraction becomes 1 rather than 0: with ten cells, fx = 10 gives cell 9 and
  // a = 1.
  if (i > g->cellsX - 1) i = g->cellsX - 1;
  if (j > g->cellsY - 1) j = g->cellsY - 1;
  if (isHole(g, i, j)) return false;
  const double a = fx - i, b = fy - j;
  double p00[3], p10[3], p01[3], p11[3];
  vertex(g, i, j, p00);
  vertex(g, i + 1, j, p10);
  vertex(g, i, j + 1, p01);
  vertex(g, i + 1, j + 1, p11);
  *height = triangleHeight(a, b, p00[2], p10[2], p01[2], p11[2]);
  const double* c[3] = {p00, p10, p01};
  // Must stay the same split as in triangleHeight, or the corners would belong to a different
  // triangle than the height. The corner order matches the edge numbering, so edge k starts at
  // corner k.
  if (a + b > 1.0) {
    c[0] = p10;
    c[1] = p11;
    c[2] = p01;
  }
  for (int k = 0; k < 3; ++k) {
    corner0[k] = c[0][k];
    corner1[k] = c[1][k];
    corner2[k] = c[2][k];
  }
  return true;
}
