// The band matrix's solves through its factor: forward and backward passes over tile rows, unit
// columns many at a time, the product L L^T x, and the backward pass that gives a product with
// its answer. Reordered matrices gather and scatter through order_work.
#include "bvbCholRRT.h"

#include <algorithm>
#include <cstring>

#include "ZanMemoryPool.h"
#include "ZandsKernels.h"
#include "bvbCholRRTTile.h"

namespace {

// Tile row I of the forward pass, y = v + 4 I, after the kernel's sums of the rows before it.
inline void forwardRow(const double* L, const double* d, const double* sums, double* y) {
  const double y0 = (y[0] - sums[0]) * d[0];
  const double y1 = ((y[1] - sums[1]) - y0 * L[4]) * d[1];
  const double y2 = ((y[2] - sums[2]) - (y1 * L[9] + y0 * L[8])) * d[2];
  const double y3 = ((y[3] - sums[3]) - (y1 * L[13] + y0 * L[12] + y2 * L[14])) * d[3];
  y[0] = y0;
  y[1] = y1;
  y[2] = y2;
  y[3] = y3;
}

// Tile row I of the backward pass, after the kernel's sums of the rows after it.
inline void backwardRow(const double* L, const double* d, const double* sums, double* y) {
  const double x3 = (y[3] - sums[3]) * d[3];
  const double x2 = ((y[2] - sums[2]) - x3 * L[14]) * d[2];
  const double x1 = ((y[1] - sums[1]) - (x3 * L[13] + x2 * L[9])) * d[1];
  const double x0 = ((y[0] - sums[0]) - (x2 * L[8] + x1 * L[4] + x3 * L[12])) * d[0];
  y[0] = x0;
  y[1] = x1;
  y[2] = x2;
  y[3] = x3;
}

// Tile row I of y = L^T x, with the kernel's sums of the rows after it (x from row 4 I on).
inline void transposedRow(const double* L, const double* x, const double* sums, double* y) {
  const double t0 = L[0] * x[0] + L[4] * x[1] + L[8] * x[2] + L[12] * x[3];
  const double t1 = L[5] * x[1] + L[9] * x[2] + L[13] * x[3];
  const double t2 = L[10] * x[2] + L[14] * x[3];
  const double t3 = L[15] * x[3];
  y[0] = t0 + sums[0];
  y[1] = t1 + sums[1];
  y[2] = t2 + sums[2];
  y[3] = t3 + sums[3];
}

}  // namespace

void bvbCholRRT::toStored(const double* v, double* w) const {
  for (int32_t i = 0; i < padded_size; ++i) w[row_order[i]] = v[i];
}

void bvbCholRRT::fromStored(const double* w, double* v) const {
  for (int32_t i = 0; i < padded_size; ++i) v[i] = w[row_order[i]];
}

void bvbCholRRT::forwardRowOf(int32_t I, double* y, ZandsBvbKernelFn kernel) const {
  if (I == 0) {
    forwardTile(tile(0, 0), inv_d, y);
    return;
  }
  double sums[4];
  const int32_t J0 = min_col[I];
  kernel(I - J0, tile(I, J0), y + 4 * J0, sums);
  forwardRow(tile(I, I), inv_d + 4 * I, sums, y + 4 * I);
}

void bvbCholRRT::tiledSolve(double* v, int32_t startRow) const {
  const int32_t nb = tile_rows;
  if (nb <= 0) return;
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  const int32_t S = std::min(std::max(startRow, 0) >> 2, nb - 1);
  forwardTile(tile(S, S), inv_d + 4 * S, v + 4 * S);
  for (int32_t I = S + 1; I < nb; ++I) forwardRowOf(I, v, kernel);
  tiledBackward(v);
}

void bvbCholRRT::tiledForwardUnits(double* const* v, const int32_t* k, int32_t count,
                                   ZandsBvbColumnsKernelFn kernel) const {
  const int32_t nb = tile_rows;
  if (nb <= 0 || count <= 0) return;
  count = std::min(count, kForwardColumns);
  // Columns in groups of the kernel's width; each group from the first start among its columns.
  constexpr int32_t kWidth = kZandsBvbMaxColumns;
  constexpr int32_t kGroups = (kForwardColumns + kWidth - 1) / kWidth;
  const int32_t groups = (count + kWidth - 1) / kWidth;
  int32_t start[kForwardColumns];
  int32_t groupFirst[kGroups];
  int32_t first = nb;
  for (int32_t g = 0; g < groups; ++g) groupFirst[g] = nb;
  for (int32_t c = 0; c < count; ++c) {
    start[c] = std::min(std::max(k[c], 0) >> 2, nb - 1);
    groupFirst[c / kWidth] = std::min(groupFirst[c / kWidth], start[c]);
    first = std::min(first, start[c]);
  }
  const double* at[kWidth];
  int32_t which[kWidth];
  double sums[kWidth][4];
  // Each column as tiledSolve takes it from its own start row: nothing before it, the diagonal
  // tile alone at it, the kernel's rows after it. All groups take a tile row in turn, so that it
  // is read from memory once for them all.
  for (int32_t I = first; I < nb; ++I) {
    for (int32_t g = 0; g < groups; ++g) {
      if (I < groupFirst[g]) continue;
      // The columns are zero before their group's first start (and may hold anything further left).
      const int32_t J0 = std::max(min_col[I], groupFirst[g]);
      const int32_t end = std::min(count, (g + 1) * kWidth);
      int32_t active = 0;
      for (int32_t c = g * kWidth; c < end; ++c) {
        if (I == start[c]) {
          forwardTile(tile(I, I), inv_d + 4 * I, v[c] + 4 * I);
        } else if (I > start[c]) {
          at[active] = v[c] + 4 * J0;
          which[active++] = c;
        }
      }
      if (active == 0) continue;
      kernel(I - J0, tile(I, J0), at, active, sums);
      for (int32_t a = 0; a < active; ++a) forwardRow(tile(I, I), inv_d + 4 * I, sums[a], v[which[a]] + 4 * I);
    }
  }
}

void bvbCholRRT::tiledBackward(double* v) const {
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  double sums[4];
  for (int32_t I = tile_rows - 1; I >= 0; --I) {
    kernel(max_col[I] - I, tile(I, I) + 16, v + 4 * (I + 1), sums);
    backwardRow(tile(I, I), inv_d + 4 * I, sums, v + 4 * I);
  }
}

void bvbCholRRT::tiledSolveUnits(double* const* v, const int32_t* k, int32_t count,
                                 ZandsBvbColumnsKernelFn kernel) const {
  const int32_t nb = tile_rows;
  if (nb <= 0 || count <= 0) return;
  tiledForwardUnits(v, k, count, kernel);
  const double* at[kZandsBvbMaxColumns];
  double sums[kZandsBvbMaxColumns][4];
  for (int32_t I = nb - 1; I >= 0; --I) {
    for (int32_t c = 0; c < count; ++c) at[c] = v[c] + 4 * (I + 1);
    kernel(max_col[I] - I, tile(I, I) + 16, at, count, sums);
    for (int32_t c = 0; c < count; ++c) backwardRow(tile(I, I), inv_d + 4 * I, sums[c], v[c] + 4 * I);
  }
}

void bvbCholRRT::forwardUnits(double* const* y, const int32_t* k, int32_t count) const {
  if (!(flags & kLCPMatrixAllocated)) return;
  const ZandsBvbColumnsKernelFn kernel = ZandsGetChosenBvbColumnsKernel();
  const int32_t batch = kernel ? kForwardColumns : 1;
  for (int32_t c = 0; c < count; c += batch) {
    const int32_t together = std::min(count - c, batch);
    int32_t at[kForwardColumns];
    for (int32_t u = 0; u < together; ++u) at[u] = stored(k[c + u]);
    // Zero from the first tile of the column's group on, which the pass reads.
    for (int32_t u = 0; u < together; ++u) {
      const int32_t g = u - u % kZandsBvbMaxColumns;
      int32_t first = at[u];
      for (int32_t w = g; w < std::min(together, g + kZandsBvbMaxColumns); ++w) first = std::min(first, at[w]);
      first &= ~3;
      // A column of the store is lasting memory of a pool, mostly fresh in a pile's first steps:
      // mapped in one call rather than a fault per page.
      if (column_slot && memory_handler) {
        memory_handler->prefault(y[c + u] + first, sizeof(double) * static_cast<uint64_t>(padded_size - first));
      }
      std::fill(y[c + u] + first, y[c + u] + padded_size, 0.0);
      y[c + u][at[u]] = 1.0;
    }
    if (kernel) {
      tiledForwardUnits(y + c, at, together, kernel);
      continue;
    }
    const ZandsBvbKernelFn one = ZandsGetChosenBvbKernel();
    double* v = y[c];
    const int32_t S = at[0] >> 2;
    double sums[4];
    forwardTile(tile(S, S), inv_d + 4 * S, v + 4 * S);
    for (int32_t I = S + 1; I < tile_rows; ++I) {
      const int32_t J0 = std::max(min_col[I], S);
      one(I - J0, tile(I, J0), v + 4 * J0, sums);
      forwardRow(tile(I, I), inv_d + 4 * I, sums, v + 4 * I);
    }
  }
}

void bvbCholRRT::backSolveStored(double* v, double* x) const {
  if (!(flags & kLCPMatrixAllocated)) return;
  tiledBackward(v);
  if (permuted) {
    fromStored(v, x);
  } else if (x != v) {
    std::copy(v, v + padded_size, x);
  }
}

void bvbCholRRT::forwardStored(double* v) const {
  const int32_t nb = tile_rows;
  if (!(flags & kLCPMatrixAllocated) || nb <= 0) return;
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  for (int32_t I = 0; I < nb; ++I) forwardRowOf(I, v, kernel);
}

void bvbCholRRT::solve(double* b) {
  if (!(flags & kLCPMatrixAllocated)) return;
  if (!permuted) {
    tiledSolve(b, 0);
    return;
  }
  toStored(b, order_work);
  tiledSolve(order_work, 0);
  fromStored(order_work, b);
}

void bvbCholRRT::solveFromStartingRow(double* b, int32_t firstRow) {
  if (!(flags & kLCPMatrixAllocated)) return;
  if (!permuted) {
    tiledSolve(b, firstRow);
    return;
  }
  // The rows from firstRow on are stored anywhere: the solve starts at the first of them.
  int32_t start = padded_size;
  for (int32_t i = std::max(firstRow, 0); i < padded_size; ++i) start = std::min(start, row_order[i]);
  toStored(b, order_work);
  tiledSolve(order_work, start);
  fromStored(order_work, b);
}

void bvbCholRRT::solveUnit(double* x, int32_t k) {
  if (!(flags & kLCPMatrixAllocated)) return;
  if (!permuted) {
    std::fill(x, x + padded_size, 0.0);
    x[k] = 1.0;
    tiledSolve(x, k);
    return;
  }
  double* w = order_work;
  std::fill(w, w + padded_size, 0.0);
  w[row_order[k]] = 1.0;
  tiledSolve(w, row_order[k]);
  fromStored(w, x);
}

void bvbCholRRT::solveUnits(double* const* x, const int32_t* k, int32_t count) {
  if (!(flags & kLCPMatrixAllocated)) return;
  const ZandsBvbColumnsKernelFn kernel = ZandsGetChosenBvbColumnsKernel();
  if (!kernel) {
    LCPMatrix::solveUnits(x, k, count);
    return;
  }
  if (permuted) {
    // Up to the kernel's column count at a time in the stored order, each then put back.
    for (int32_t c = 0; c < count; c += kZandsBvbMaxColumns) {
      const int32_t together = std::min(count - c, kZandsBvbMaxColumns);
      double* w[kZandsBvbMaxColumns];
      int32_t at[kZandsBvbMaxColumns];
      for (int32_t u = 0; u < together; ++u) {
        w[u] = order_work + static_cast<int64_t>(u) * padded_size;
        at[u] = row_order[k[c + u]];
        std::fill(w[u], w[u] + padded_size, 0.0);
        w[u][at[u]] = 1.0;
      }
      if (together == 1) {
        tiledSolve(w[0], at[0]);
      } else {
        tiledSolveUnits(w, at, together, kernel);
      }
      for (int32_t u = 0; u < together; ++u) fromStored(w[u], x[c + u]);
    }
    return;
  }
  for (int32_t c = 0; c < count; ++c) {
    std::fill(x[c], x[c] + padded_size, 0.0);
    x[c][k[c]] = 1.0;
  }
  for (int32_t c = 0; c < count; c += kZandsBvbMaxColumns) {
    const int32_t together = std::min(count - c, kZandsBvbMaxColumns);
    if (together == 1) {
      tiledSolve(x[c], k[c]);
    } else {
      tiledSolveUnits(x + c, k + c, together, kernel);
    }
  }
}

void bvbCholRRT::multiply(const double* x, double* y) const {
  if (!(flags & kLCPMatrixAllocated)) return;
  if (!permuted) {
    multiplyStored(x, y);
    return;
  }
  toStored(x, order_work);
  multiplyStored(order_work, order_work);
  fromStored(order_work, y);
}

void bvbCholRRT::multiplyStored(const double* x, double* y) const {
  const int32_t nb = tile_rows;
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  if (x != y) std::memcpy(y, x, sizeof(double) * padded_size);
  double sums[4];
  // y = L^T x, top down: each tile row reads only rows below it, still unchanged.
  for (int32_t I = 0; I < nb; ++I) {
    kernel(max_col[I] - I, tile(I, I) + 16, y + 4 * (I + 1), sums);
    transposedRow(tile(I, I), y + 4 * I, sums, y + 4 * I);
  }
  lowerProductStored(y);
}

void bvbCholRRT::backSolveWithProduct(double* v, double* answer, double* product, RowFinish finish,
                                      const void* context) const {
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  const ZandsBvbColumnsKernelFn columns = ZandsGetChosenBvbColumnsKernel();
  double sums[4];
  // Bottom up: when row I is solved, the answer's rows after it are final, and they are all L^T's
  // row I reads. Both sums of a row in one call where the kernel takes many vectors (the same bits
  // as one call each).
  for (int32_t I = tile_rows - 1; I >= 0; --I) {
    const double* next = tile(I, I) + 16;
    const int32_t count = max_col[I] - I;
    if (columns) {
      const double* at[2] = {v + 4 * (I + 1), answer + 4 * (I + 1)};
      double both[kZandsBvbMaxColumns][4];
      columns(count, next, at, 2, both);
      backwardRow(tile(I, I), inv_d + 4 * I, both[0], v + 4 * I);
      finish(context, 4 * I, v + 4 * I, answer + 4 * I);
      transposedRow(tile(I, I), answer + 4 * I, both[1], product + 4 * I);
      continue;
    }
    kernel(count, next, v + 4 * (I + 1), sums);
    backwardRow(tile(I, I), inv_d + 4 * I, sums, v + 4 * I);
    finish(context, 4 * I, v + 4 * I, answer + 4 * I);
    kernel(count, next, answer + 4 * (I + 1), sums);
    transposedRow(tile(I, I), answer + 4 * I, sums, product + 4 * I);
  }
  lowerProductStored(product);
}

void bvbCholRRT::lowerProductStored(double* y) const {
  const int32_t nb = tile_rows;
  const ZandsBvbKernelFn kernel = ZandsGetChosenBvbKernel();
  double sums[4];
  // y = L y, bottom up: each tile row reads only rows above it, still unchanged.
  for (int32_t I = nb - 1; I >= 1; --I) {
    const double* L = tile(I, I);
    double* v = y + 4 * I;
    const double t0 = L[0] * v[0];
    const double t1 = L[4] * v[0] + L[5] * v[1];
    const double t2 = L[8] * v[0] + L[9] * v[1] + L[10] * v[2];
    const double t3 = L[12] * v[0] + L[13] * v[1] + L[14] * v[2] + L[15] * v[3];
    const int32_t J0 = min_col[I];
    kernel(I - J0, tile(I, J0), y + 4 * J0, sums);
    v[0] = t0 + sums[0];
    v[1] = t1 + sums[1];
    v[2] = t2 + sums[2];
    v[3] = t3 + sums[3];
  }
  if (nb > 0) {
    const double* L = tile(0, 0);
    const double a0 = y[0], a1 = y[1], a2 = y[2], a3 = y[3];
    y[0] = L[0] * a0;
    y[1] = L[4] * a0 + L[5] * a1;
    y[2] = L[8] * a0 + L[9] * a1 + L[10] * a2;
    y[3] = L[12] * a0 + L[13] * a1 + L[14] * a2 + L[15] * a3;
  }
}
