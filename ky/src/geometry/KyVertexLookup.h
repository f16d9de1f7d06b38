#pragma once
// The mesh data's vertex search while triangles are added: coordinates looked up exactly, and
// the first vertex (lowest index) within a distance of a point, found in a grid of cells a little
// over two distances wide instead of a scan of every vertex, so a large mesh merges in time
// proportional to its size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "KyMath/Vector3T.h"

namespace Ky {

class KyVertexLookup {
 public:
  using Vec3 = KyMath::Vector3T<double>;
  // Vertex i's present position.
  using VertexAt = std::function<const Vec3&(size_t)>;

  // The first index given for exactly these coordinates, or -1.
  int findExact(const Vec3& point) const;
  // Keeps the first index of a key.
  void insertExact(const Vec3& point, int index);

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

  std::map<std::array<double, 3>, int> m_exact;
  // Vertex cells: the last vertex entered in each cell, and per vertex the one before it there.
  std::unordered_map<Cell, int, CellHash> m_heads;
  std::vector<int> m_next;
  double m_cellSize = 0.0;
  double m_largest = 0.0;  // the largest coordinate magnitude entered
  size_t m_entered = 0;
};

}  // namespace Ky
