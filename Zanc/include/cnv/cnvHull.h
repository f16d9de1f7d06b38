#pragma once
// Convex polyhedra: vertices that know their faces and neighbour vertices, faces that list their
// corners clockwise seen from outside. All hull memory goes through the memory API.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct cnvPolygon;

struct cnvVertex {
  double position[3];  // in the hull's local frame
  int32_t polygonCount;
  cnvPolygon** polygons;
  int32_t neighbourCount;
  cnvVertex** neighbours;  // one per hull edge, ordered by cnvSortVertexNeighbours
};

struct cnvPolygonVertex {
  cnvVertex* vertex;
  double position[3];  // copy of the vertex position
  double normal[3];    // copy of the face normal
};

struct cnvPolygon {
  int32_t cornerCount;
  cnvPolygonVertex* corners;  // boundary order, clockwise seen from outside
  double normal[3];           // outward, unit
};

struct cnvHull {
  int32_t vertexCount;
  cnvVertex* vertices;
  int32_t polygonCount;
  cnvPolygon* polygons;
};

// Hull of n points through qhull; null when qhull fails (degenerate input). Builds may overlap:
// each call has its own qhull state.
KY_CORE_C_API cnvHull* cnvComputeHull(int32_t n, const double* points);
// The cube (+-1, +-1, +-1) with its vertices in a fixed order:
// 0 (-1, 1, 1), 1 (1, -1, -1), 2 (1, 1, -1), 3 (1, -1, 1), 4 (-1, -1, -1), 5 (1, 1, 1), 6 (-1, -1, 1), 7 (-1, 1, -1).
KY_CORE_C_API cnvHull* cnvCreateUnitCubeHull(void);
// Rewrites a unit-cube hull's vertices (and the corners' copies) to (+-hx, +-hy, +-hz), same order.
KY_CORE_C_API void cnvSetBoxHullHalfExtents(cnvHull* hull, const double halfExtents[3]);
KY_CORE_C_API void cnvDestroyHull(cnvHull* hull);
// One vertex at the origin, no polygons: a sphere's core, its radius the margin.
KY_CORE_C_API cnvHull* cnvCreatePointHull(void);
// Three vertices, each with the other two as neighbours, and one polygon of the given normal.
// Every block comes from the memory table; cnvDestroyTriangleHull and cnvDestroyHull free it.
KY_CORE_C_API cnvHull* cnvCreateTriangleHull(const double p0[3], const double p1[3], const double p2[3],
                                             const double normal[3]);
KY_CORE_C_API void cnvDestroyTriangleHull(cnvHull* hull);
KY_CORE_C_API void cnvSortVertexNeighbours(cnvHull* hull);
