#pragma once
// The regular particle grid: nx by ny by nz cubic cells around a centre, x fastest, plus one
// out-of-grid cell (the last) for every particle outside the box.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/particles/KyPsGrid.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KY_CORE_API KyPs3dGrid : public KyPsGrid {
 public:
  KyPs3dGrid(const KyMath::Vector3T<double>& center, const uint32_t cellCounts[3], double cellSize);

  int32_t computeCellIndex(int32_t i, int32_t j, int32_t k) const override {
    return (static_cast<int32_t>(cellCount3D[1]) * k + j) * static_cast<int32_t>(cellCount3D[0]) + i;
  }
  int32_t computeCellIndex(const float position[3]) const override;
  void computeCellIndices(const float position[3], int32_t& i, int32_t& j, int32_t& k) const override;
  Cell* getCellAtPos(const float position[3]) override;
  void getCellPos(const Cell* cell, float out[3]) const override { getCellPos(cell->index, out); }
  void getCellPos(const int32_t coords[3], float out[3]) const override;
  void getCellPos(int32_t index, float out[3]) const override;
  void setGridPosition(const double position[3]) override;
  void getGridPosition(double out[3]) const override;
  virtual void getCellBBox(const Cell* cell, double min[3], double max[3]) const;
  const uint32_t* getCellCount3D() const { return cellCount3D; }

 protected:
  void computeAllCellIndices(int32_t* out) const override;

 private:
  int32_t lastCellAtMost(int32_t c, int axis) const;

  float invCellSize;
  float halfCellSize;
  uint32_t cellCount3D[3];
};

}  // namespace Ky
