#pragma once
// The symmetric matrix A = J M^-1 J^T + D of one partition's linear complementarity problem.
// A matrix is sized (allocate), filled from a ZandsConstraints record (calcJinvMJT), factorised
// once and then solved and multiplied any number of times.
//
// Vectors handed to solve, solveUnit, solveFromStartingRow and multiply hold the padded size of
// the implementation (getPaddedSize), not just `size` entries.
//
// Columns of A^-1 are cached on demand in `inverse` (a band matrix packs them in a store of its
// own, bvbCholRRT::cachedColumn): the first request for column k after a fill computes it with
// solveUnit; every request adds one to column_solved[k]; reset_sparse_maps sets the counters back
// to zero.
#include <cstdint>

#include "Ky/KyCoreExport.h"

class ZanMemoryHandler;
struct ZandsConstraints;

enum : int32_t {
  kLCPMatrixAllocated = 1,
  kLCPMatrixFactorized = 2,
};

class KY_CORE_API LCPMatrix {
 public:
  LCPMatrix();
  // A copy designates the arrays of its source; only one of the two may be destroyed.
  LCPMatrix(const LCPMatrix&);
  LCPMatrix& operator=(const LCPMatrix&);

  virtual void allocate(int32_t n) = 0;
  virtual void destroy() = 0;
  virtual void reset_sparse_maps() = 0;
  // Releases nothing: owners call destroy first.
  virtual ~LCPMatrix();
  // The base stores nothing and returns 0.0.
  virtual double setElement(int32_t i, int32_t j, double value);
  virtual double getElement(int32_t i, int32_t j) const = 0;
  virtual double getElementFactor(int32_t i, int32_t j) const = 0;
  virtual double& getElementRef(int32_t i, int32_t j) = 0;
  virtual void calcJinvMJT(const ZandsConstraints* record) = 0;
  // The base does nothing.
  virtual void calcStatistics(const ZandsConstraints* record);
  virtual void factorize() = 0;
  // y = A x.
  virtual void multiply(const double* x, double* y) const = 0;
  // b = A^-1 b.
  virtual void solve(double* b) = 0;
  // x = column k of A^-1.
  virtual void solveUnit(double* x, int32_t k) = 0;
  // x[c] = column k[c] of A^-1 for c < count, as solveUnit gives each. The base solves one by one.
  virtual void solveUnits(double* const* x, const int32_t* k, int32_t count);
  // b = A^-1 b, where b is zero before `firstRow` (implementations may skip the leading rows).
  virtual void solveFromStartingRow(double* b, int32_t firstRow) = 0;
  // Dense LDL^T of the m x m row-major array a, in place (lower triangle read).
  virtual void factor_dense(double* a, int32_t m) = 0;
  // b = solution of the dense system factorised in f.
  virtual void solve_dense(const double* f, double* b, int32_t m) = 0;
  // The diagonal entry of the factor at row i (not an inverse).
  virtual double getDiagInv(int32_t i) const = 0;
  virtual const char* get_name() const = 0;
  // Entries a vector handed to the solves and products must hold.
  virtual int32_t getPaddedSize() const;

  int32_t size;
  int32_t* column_solved;
  double* inverse;  // column k at inverse + k * inverse_stride (null for a band matrix)
  int32_t inverse_stride;
  ZanMemoryHandler* memory_handler;  // set by the owner before allocate; not owned
  int32_t flags;                     // kLCPMatrixAllocated | kLCPMatrixFactorized
};

// One fill term: the six-term product of a J M^-1 row and a J row, added in order onto `stored`
// so every matrix type sums an element the same way.
inline double LCPMatrixAddRowProduct(double stored, const double* g, const double* j) {
  double v = stored;
  v += g[0] * j[0];
  v += g[1] * j[1];
  v += g[2] * j[2];
  v += g[3] * j[3];
  v += g[4] * j[4];
  v += g[5] * j[5];
  return v;
}
