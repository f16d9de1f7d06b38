#pragma once
// Level sets for the tests: fields written directly from a function of position, a level set
// that counts its triangulations, and a triangle-list view to run the box generator on.
#include <atomic>
#include <cstring>
#include <functional>

#include "Ky/KyLevelSetSDF.h"
#include "KyPlatform/KyMemory.h"
#include "ZancTriangleList.h"

namespace KyTest {

using LsVec = KyMath::Vector3T<double>;

// Counts the micro-cell triangulations it makes.
class CountingLevelSet : public Ky::KyLevelSetSDF {
 public:
  using KyLevelSetSDF::KyLevelSetSDF;
  void _triangulateImplementation(const MicroCell& cell, double isoLevel, double mergeVertexEpsilon,
                                  const CSGNode* tree, MicroCellTriangulation& out) const override {
    ++triangulations;
    KyLevelSetSDF::_triangulateImplementation(cell, isoLevel, mergeVertexEpsilon, tree, out);
  }
  mutable std::atomic<int> triangulations{0};  // triangulated from several threads at once
};

// Writes f(vertex position) into every copy of every vertex of the existing macro cells.
inline void fillField(Ky::KyLevelSet& levelSet, uint32_t dataID, const std::function<float(const LsVec&)>& f) {
  Ky::KyHashGrid3D* grid = levelSet.getHashGrid();
  const double h = grid->getMicroCellSize();
  Ky::KyArray<Ky::KyHashGrid3D::MacroCell*> cells;
  grid->getMacroCells(cells);
  for (Ky::KyHashGrid3D::MacroCell* macro : cells) {
    for (uint32_t w = 0; w < macro->getVerticesCount(); ++w) {
      const Ky::KyCoord3D c = macro->computeVertexCoord(w);
      const float v = f(macro->getOrigin() + LsVec(c.getX(), c.getY(), c.getZ()) * h);
      std::memcpy(macro->getVertexDataArray(dataID).getElement(w), &v, sizeof(v));
    }
  }
}

// A new field's data id; the leaf made for it is not kept.
inline uint32_t newField(Ky::KyLevelSet& levelSet) {
  Ky::KyLevelSet::CSGGeometry* leaf = levelSet.createCSGGeometry();
  const uint32_t id = leaf->getDistanceFieldDataID();
  delete leaf;
  return id;
}

inline float vertexValue(const Ky::KyHashGrid3D::MicroCell& cell, uint32_t dataID, uint32_t vertexID) {
  float v;
  std::memcpy(&v, cell.getParent()->getVertexDataArray(dataID).getElement(cell.getVertexIndex(vertexID)), sizeof(v));
  return v;
}

// A view of the level set's triangle list with its own buffer, as the collision library makes
// one per query; the buffer is freed with the view.
class TriangleListView {
 public:
  explicit TriangleListView(const Ky::KyLevelSet& levelSet, int32_t threadIndex = 0) {
    std::memset(&view, 0, sizeof(view));
    ZancTriangleListCopyView(&view, reinterpret_cast<const ZancTriangleList*>(levelSet.getZancGeometry()));
    view.threadIndex = threadIndex;
  }
  ~TriangleListView() {
    if (view.triangles) ZanMemoryAPI.destroy(view.triangles);
  }
  TriangleListView(const TriangleListView&) = delete;
  TriangleListView& operator=(const TriangleListView&) = delete;

  int32_t query(const LsVec& lo, const LsVec& hi) {
    return Ky::KyLevelSet::triangleListAABBGenerator(nullptr, &lo.x, &hi.x, &view);
  }

  ZancTriangleList view;
};

}  // namespace KyTest
