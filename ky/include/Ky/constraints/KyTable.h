#pragma once
// Small piecewise-linear tables: y of x (with the inverse lookup) and z of (x, y). Both hold
// their end values outside the abscissae.
#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KY_CORE_API KyTable1D {
 public:
  KyTable1D() = default;
  // The first n points; a negative n gives an empty table.
  KyTable1D(int n, const double* x, const double* y);
  KyTable1D(const KyTable1D& other) = default;
  KyTable1D& operator=(const KyTable1D& other) = default;
  virtual ~KyTable1D() = default;

  virtual void clear();
  // x must ascend. A negative n gives an empty table.
  virtual void set(int n, const double* x, const double* y);
  bool empty() const { return m_size == 0; }
  int size() const { return m_size; }

  // Linear inside, the end values outside; 0 for an empty table.
  double interp_y(double x) const;
  // The abscissa of the first segment whose ordinates bracket y; y need not be monotonic.
  // Outside every segment, an end abscissa (logged); 0 for an empty table.
  double interp_x(double y) const;

 private:
  void buildBuckets();

  KyArray<double> m_x;
  KyArray<double> m_y;
  int m_size = 0;
  // Lookup aid: the span of x cut into size - 1 equal buckets; entry b is the first point at or
  // beyond bucket b's lower edge, and the last entry is size. A lookup searches a few buckets.
  KyArray<int> m_bucketStart;
  double m_bucketScale = 0.0;  // buckets per unit of x
};

class KY_CORE_API KyTable2D {
 public:
  KyTable2D() = default;
  KyTable2D(int nx, int ny, const double* x, const double* y, const double* z);
  KyTable2D(const KyTable2D& other) = default;
  KyTable2D& operator=(const KyTable2D& other) = default;
  virtual ~KyTable2D() = default;

  // nx becomes 0; ny is kept.
  virtual void clear();
  // z row after row: the value at (x[i], y[j]) is z[i * ny + j]. A negative count is taken as 0.
  void set(int nx, int ny, const double* x, const double* y, const double* z);
  bool empty() const { return m_nx == 0 || m_ny == 0; }

  // 0 (logged) for an index outside the table.
  double zval(int i, int j) const;
  // The ny values of row i; null (logged) for a row outside the table.
  const double* zrow(int i) const;
  // Bilinear inside, end rows and columns held outside; 0 for an empty table.
  double interp_z(double x, double y) const;

 private:
  double alongY(const double* row, double y) const;

  KyArray<double> m_x;
  KyArray<double> m_y;
  KyArray<double> m_z;
  int m_nx = 0;
  int m_ny = 0;
};

}  // namespace Ky
