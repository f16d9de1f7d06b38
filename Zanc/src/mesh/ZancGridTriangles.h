#pragma once
// The grid triangles of a height-field patch as the contact routines see them: cell ranges clamped
// to the grid, holes (flagged cells and missing tiles) and the triangle records with their edge
// values.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "CxRGHeightField.h"
#include "ZancTriangle.h"

namespace ZancGrid {

inline double heightAt(const CxRGHeightField_* g, int32_t i, int32_t j) { return g->heights[i + j * g->countX]; }

inline bool isHoleCell(const CxRGHeightField_* g, int32_t i, int32_t j) {
  return g->cellHoles && g->cellHoles[i + j * g->cellsX] != 0;
}

// A vertex at the lowest double stands for a missing tile: its triangles count as holes.
inline bool missing(double h) { return h == -DBL_MAX; }

inline void gridPoint(const CxRGHeightField_* g, int32_t i, int32_t j, double p[3]) {
  p[0] = g->originX + i * g->cellSizeX;
  p[1] = g->originY + j * g->cellSizeY;
  p[2] = heightAt(g, i, j);
}

// Cell ranges [i0, i1) x [j0, j1) under x in [xmin, xmax], y in [ymin, ymax], clamped in double to
// the grid before any conversion to int.
inline bool cellRange(const CxRGHeightField_* g, double xmin, double xmax, double ymin, double ymax, int32_t* i0,
                      int32_t* i1, int32_t* j0, int32_t* j1) {
  auto clampIndex = [](double v, int32_t hi) {
    if (!(v > 0.0)) return 0;  // NaN too
    if (v >= hi) return hi;
    return static_cast<int32_t>(v);
  };
  const double a = std::trunc((xmin - g->originX) * g->invCellSizeX);
  const double b = std::trunc((xmax - g->originX) * g->invCellSizeX) + 1.0;
  const double c = std::trunc((ymin - g->originY) * g->invCellSizeY);
  const double d = std::trunc((ymax - g->originY) * g->invCellSizeY) + 1.0;
  *i0 = clampIndex(a, g->cellsX);
  *i1 = clampIndex(b, g->cellsX);
  *j0 = clampIndex(c, g->cellsY);
  *j1 = clampIndex(d, g->cellsY);
  return *i0 < *i1 && *j0 < *j1;
}

// Whether triangle t of cell (i, j), a cell of the grid, has a corner on a missing tile.
inline bool missingTriangle(const CxRGHeightField_* g, int32_t i, int32_t j, int t) {
  const double a = t == 0 ? heightAt(g, i, j) : heightAt(g, i + 1, j + 1);
  return missing(a) || missing(heightAt(g, i + 1, j)) || missing(heightAt(g, i, j + 1));
}

// Triangle t (0 lower, 1 upper) of cell (i, j): corners into storage, edges, normal, id and edge
// values (cosines in 0-2, sines in 3-5). False when a corner is a missing tile.
inline bool gridTriangle(const CxRGHeightField_* g, int32_t i, int32_t j, int t, ZancTriangle* tri,
                         double storage[3][3]) {
  if (t == 0) {
    gridPoint(g, i, j, storage[0]);
    gridPoint(g, i + 1, j, storage[1]);
    gridPoint(g, i, j + 1, storage[2]);
  } else {
    gridPoint(g, i + 1, j, storage[0]);
    gridPoint(g, i + 1, j + 1, storage[1]);
    gridPoint(g, i, j + 1, storage[2]);
  }
  for (int k = 0; k < 3; ++k) {
    if (missing(storage[k][2])) return false;
    tri->vertex[k] = storage[k];
  }
  ZancTriangleComputeEdges(tri);
  ZancTriangleComputeNormal(tri);
  tri->id = 2 * (g->cellsX * j + i) + t;
  double s[3], c[3];
  CxRGHeightFieldGetTriangleEdgeData(g, i, j, t, s, c);
  // An edge against a missing tile is the ground's edge: free, like the border of a field, so
  // that a shape resting over it keeps its support there.
  static const int kAcross[2][3][3] = {{{0, -1, 1}, {0, 0, 1}, {-1, 0, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}};
  for (int k = 0; k < 3; ++k) {
    const int* o = kAcross[t][k];
    const int32_t ni = i + o[0], nj = j + o[1];
    if (ni >= 0 && nj >= 0 && ni < g->cellsX && nj < g->cellsY && missingTriangle(g, ni, nj, o[2]))
      s[k] = c[k] = -2.0;
  }
  for (int k = 0; k < 3; ++k) {
    tri->edgeData[k] = c[k];
    tri->edgeData[k + 3] = s[k];
  }
  return true;
}

}  // namespace ZancGrid
