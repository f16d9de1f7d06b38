#pragma once
// The mesh data's vertex search while triangles are added: coordinates looked up exactly, and
// the first vertex (lowest index) within a distance of a point, found in a grid of cells a little
// over two distances wide instead of a scan of every vertex, so a large mesh merges in time
// proportional to its size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "KyMath/Vector3T.h"

namespace Ky {

class KyVertexLookup {
 public:
  using Vec3 = KyMath::Vector3T<double>;
  // Vertex i's present position.
  using VertexAt = std::function<const Vec3&(size_t)>;

  // The lowest index i < count with exactly these coordinates, or -1. Vertices added since the
  // last call are entered then.
  int findExact(const Vec3& point, size_t count, const VertexAt& at);

  // The lowest index i < count whose squared distance to point is at most tolerance squared, or
  // -1: the answer of scanning every vertex in index order. Vertices added since the last call
  // are entered then, whatever tolerance they were added with.
  int findNear(const Vec3& point, double tolerance, size_t count, const VertexAt& at);

 private:
  using Cell = std::array<int64_t, 3>;
  struct CellHash {
    size_t operator()(const Cell& c) const;
  };

  void cellOf(const Vec3& point, Cell& cell) const;
  // Cells for the tolerance and the largest coordinate seen, and every vertex entered again.
  void rebuild(double tolerance, double largest, size_t count, const VertexAt& at);
  void enter(const Vec3& point, int index);

  using Key = std::array<double, 3>;
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };

  // Exact coordinates: the first index of each.
  std::unordered_map<Key, int, KeyHash> m_exact;
  size_t m_exactEntered = 0;
  // Vertex cells: the last vertex entered in each cell, and per vertex the one before it there.
  std::unordered_map<Cell, int, CellHash> m_heads;
  std::vector<int> m_next;
  double m_cellSize = 0.0;
  double m_largest = 0.0;  // the largest coordinate magnitude entered
  size_t m_entered = 0;
};

}  // namespace Ky
