#include "Ky/constraints/KyTable.h"

#include <algorithm>

#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

void refill(KyArray<double>& to, const double* from, int n) {
  to.clear();
  if (n > 0 && from) to.insert(to.end(), from, from + n);
}

// Linear through (x0, y0) and (x1, y1); x1 > x0.
double lerp(double x0, double x1, double y0, double y1, double x) { return y0 + (y1 - y0) * (x - x0) / (x1 - x0); }

// Index of the segment [i-1, i] holding v, v strictly inside the ascending values.
int segmentOf(const KyArray<double>& values, int n, double v) {
  int i = 1;
  while (i < n - 1 && !(v <= values[static_cast<size_t>(i)])) ++i;
  return i;
}

}  // namespace

// ---- KyTable1D

KyTable1D::KyTable1D(int n, const double* x, const double* y) { set(n, x, y); }

void KyTable1D::clear() {
  m_size = 0;
  m_x.clear();
  m_y.clear();
  m_bucketStart.clear();
  m_bucketScale = 0.0;
}

void KyTable1D::set(int n, const double* x, const double* y) {
  if (n < 0 || !x || !y) n = 0;
  m_size = n;
  refill(m_x, x, n);
  refill(m_y, y, n);
  buildBuckets();
}

void KyTable1D::buildBuckets() {
  m_bucketStart.clear();
  m_bucketScale = 0.0;
  if (m_size < 2) return;
  const double x0 = m_x[0];
  const double span = m_x[static_cast<size_t>(m_size - 1)] - x0;
  if (!(span > 0.0)) return;
  const int buckets = m_size - 1;
  m_bucketScale = buckets / span;
  m_bucketStart.resize(static_cast<size_t>(buckets) + 1);
  const double* first = m_x.data();
  const double* last = first + m_size;
  for (int b = 0; b < buckets; ++b)
    m_bucketStart[static_cast<size_t>(b)] = static_cast<int>(std::lower_bound(first, last, x0 + b / m_bucketScale) - first);
  m_bucketStart[static_cast<size_t>(buckets)] = m_size;
}

double KyTable1D::interp_y(double x) const {
  if (m_size == 0) return 0.0;
  const size_t n = static_cast<size_t>(m_size);
  if (x < m_x[0]) return m_y[0];
  if (!(x < m_x[n - 1])) return m_y[n - 1];  // a NaN too
  // x0 <= x < x[n-1]. L, the first point at or above x, lies in x's bucket; on an even grid it
  // is the next bucket's first point. Else it is searched in the bucket widened by one on each
  // side against rounding.
  const double* xs = m_x.data();
  size_t lower = 0;
  bool found = false;
  if (!m_bucketStart.empty()) {
    const int buckets = m_size - 1;
    int b = static_cast<int>((x - xs[0]) * m_bucketScale);
    b = b < 0 ? 0 : (b >= buckets ? buckets - 1 : b);
    lower = static_cast<size_t>(m_bucketStart[static_cast<size_t>(b + 1)]);
    if (lower > n - 1) lower = n - 1;
    found = lower > 0 && xs[lower - 1] < x && x <= xs[lower];
    if (!found) {
      const double* lo = xs + m_bucketStart[static_cast<size_t>(b > 0 ? b - 1 : 0)];
      const double* hi = xs + m_bucketStart[static_cast<size_t>(b + 2 < buckets ? b + 2 : buckets)];
      lower = static_cast<size_t>(std::lower_bound(lo, hi, x) - xs);
      found = true;
    }
  }
  if (!found) lower = static_cast<size_t>(std::lower_bound(xs, xs + n, x) - xs);
  // The first point above x; unsorted abscissae aside, neither the first nor past the last.
  size_t upper = lower;
  while (upper < n && !(x < xs[upper])) ++upper;  // past the points equal to x, rarely any
  if (upper == 0) upper = 1;
  if (upper >= n) upper = n - 1;
  // Equal points: the first of them; else the point before. Either lies strictly below x[upper].
  const size_t i = lower != upper ? lower : upper - 1;
  return m_y[i] + (m_y[i + 1] - m_y[i]) * (x - xs[i]) / (xs[upper] - xs[i]);
}

double KyTable1D::interp_x(double y) const {
  if (m_size == 0) return 0.0;
  for (int k = 1; k < m_size; ++k) {
    const double y0 = m_y[static_cast<size_t>(k - 1)];
    const double y1 = m_y[static_cast<size_t>(k)];
    if (!((y0 <= y && y <= y1) || (y1 <= y && y <= y0))) continue;
    const double x0 = m_x[static_cast<size_t>(k - 1)];
    // A flat segment holds y all along: its left end answers without a division by zero.
    if (y1 == y0) return x0;
    return x0 + (m_x[static_cast<size_t>(k)] - x0) * (y - y0) / (y1 - y0);
  }
  LogDebug("KyTable1D::interp_x: interpolation error. x[0] or x[size-1] is returned!!!\n");
  if (m_size < 2) return m_x[0];
  const double y0 = m_y[0], y1 = m_y[1];
  if ((y <= y0 && y0 <= y1) || (y >= y0 && y1 < y0)) return m_x[0];
  const size_t n = static_cast<size_t>(m_size);
  const double yl = m_y[n - 1], yp = m_y[n - 2];
  if ((y >= yl && yp < yl) || (y <= yl && yl <= yp)) return m_x[n - 1];
  return m_x[0];
}

// ---- KyTable2D

KyTable2D::KyTable2D(int nx, int ny, const double* x, const double* y, const double* z) { set(nx, ny, x, y, z); }

void KyTable2D::clear() {
  m_nx = 0;
  m_x.clear();
  m_y.clear();
  m_z.clear();
}

void KyTable2D::set(int nx, int ny, const double* x, const double* y, const double* z) {
  if (nx < 0 || !x) nx = 0;
  if (ny < 0 || !y) ny = 0;
  if (!z) nx = ny = 0;
  m_nx = nx;
  m_ny = ny;
  refill(m_x, x, nx);
  refill(m_y, y, ny);
  refill(m_z, z, nx * ny);
}

double KyTable2D::zval(int i, int j) const {
  if (static_cast<unsigned>(i) >= static_cast<unsigned>(m_nx) || static_cast<unsigned>(j) >= static_cast<unsigned>(m_ny)) {
    LogDebug("KyTable2D::zval: invalid index (%d, %d).\n", i, j);
    return 0.0;
  }
  return m_z[static_cast<size_t>(i * m_ny + j)];
}

const double* KyTable2D::zrow(int i) const {
  if (static_cast<unsigned>(i) >= static_cast<unsigned>(m_nx) || m_ny == 0) {
    LogDebug("KyTable2D::zrow: invalid index %d.\n", i);
    return nullptr;
  }
  return m_z.data() + static_cast<size_t>(i * m_ny);
}

double KyTable2D::alongY(const double* row, double y) const {
  if (y <= m_y[0]) return row[0];
  const size_t last = static_cast<size_t>(m_ny - 1);
  if (y >= m_y[last]) return row[last];
  const size_t j = static_cast<size_t>(segmentOf(m_y, m_ny, y));
  return lerp(m_y[j - 1], m_y[j], row[j - 1], row[j], y);
}

double KyTable2D::interp_z(double x, double y) const {
  if (empty()) return 0.0;
  const double* z = m_z.data();
  if (x <= m_x[0]) return alongY(z, y);
  const size_t lastRow = static_cast<size_t>(m_nx - 1);
  if (x >= m_x[lastRow]) return alongY(z + lastRow * static_cast<size_t>(m_ny), y);
  const size_t i = static_cast<size_t>(segmentOf(m_x, m_nx, x));
  const double* r0 = z + (i - 1) * static_cast<size_t>(m_ny);
  const double* r1 = r0 + m_ny;
  const double wx = (x - m_x[i - 1]) / (m_x[i] - m_x[i - 1]);
  const size_t lastColumn = static_cast<size_t>(m_ny - 1);
  if (y <= m_y[0]) return r0[0] + (r1[0] - r0[0]) * wx;
  if (y >= m_y[lastColumn]) return r0[lastColumn] + (r1[lastColumn] - r0[lastColumn]) * wx;
  const size_t j = static_cast<size_t>(segmentOf(m_y, m_ny, y));
  const double a = r0[j - 1] + (r1[j - 1] - r0[j - 1]) * wx;
  const double b = r0[j] + (r1[j] - r0[j]) * wx;
  return a + (b - a) * (y - m_y[j - 1]) / (m_y[j] - m_y[j - 1]);
}

}  // namespace Ky
