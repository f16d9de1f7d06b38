#pragma once
// Directed hull edges numbered on top of the neighbour lists: id = start vertex index x 200 + slot
// of the end vertex in the start's list. Each undirected edge has two ids.
#include <cstdint>

#include "KyPlatform/KyLog.h"
#include "cnv/cnvHull.h"

// The id stride, and so the most neighbours a hull vertex may have.
enum { kCnvMaxVertexNeighbours = 200 };

inline int32_t cnvDirectedEdgeStart(int32_t id) { return id / kCnvMaxVertexNeighbours; }
inline int32_t cnvDirectedEdgeSlot(int32_t id) { return id % kCnvMaxVertexNeighbours; }

// The id of W -> V; 0, with an error message, when V is not among W's neighbours.
inline int32_t cnvDirectedEdgeIndex(const cnvHull* hull, const cnvVertex* w, const cnvVertex* v) {
  const int32_t count = w->neighbourCount < kCnvMaxVertexNeighbours ? w->neighbourCount : kCnvMaxVertexNeighbours;
  for (int32_t k = 0; k < count; ++k)
    if (w->neighbours[k] == v) return static_cast<int32_t>(w - hull->vertices) * kCnvMaxVertexNeighbours + k;
  Ky::LogError("cnvDirectedEdgeIndex: the two vertices should make an edge\n");
  return 0;
}

// The id of the reverse edge; 0, through the assertion handler, when the end vertex does not list
// the start among its neighbours.
inline int32_t cnvDirectedEdgeOppositeIndex(const cnvVertex* vertices, int32_t id) {
  const cnvVertex* s = &vertices[cnvDirectedEdgeStart(id)];
  const cnvVertex* e = s->neighbours[cnvDirectedEdgeSlot(id)];
  const int32_t count = e->neighbourCount < kCnvMaxVertexNeighbours ? e->neighbourCount : kCnvMaxVertexNeighbours;
  for (int32_t k = 0; k < count; ++k)
    if (e->neighbours[k] == s) return static_cast<int32_t>(e - vertices) * kCnvMaxVertexNeighbours + k;
  Ky::KyAssertImplementation("Zanc/include/cnv", 236, false, "cnvDirectedEdgeOppositeIndex: edge not found.\n");
  return 0;
}
