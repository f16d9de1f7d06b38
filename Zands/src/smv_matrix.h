#pragma once
// The LCP matrix of a single inner constraint: at most 16 rows, kept with its LDL^T factor and its
// inverse columns in fixed arrays inside the object, so it needs no memory handler and an array
// of them is one allocation.
//
// Element (i, j) and (j, i) address one stored element, (min, max): the upper triangle. The fills
// build the lower triangle and mirror it up, so after a fill both triangles hold the matrix;
// factorize reads the lower triangle only.
#include <cstdint>

#include "LCPMatrix.h"

constexpr int32_t kSmvMaxSize = 16;

// Dense LDL^T without pivoting of the m x m row-major array a, in place: D on the diagonal, L
// below it. Reads the lower triangle and the diagonal. A zero pivot is not detected.
KY_CORE_API void smv_factor_dense(double* a, int32_t m);
// The same factor as the plain left-looking loop: entry (i, j) takes its terms (l_ik * l_jk) * d_k
// in the order k = 0, 1, ... It defines the bits of smv_factor_dense, which runs it below its
// blocked size.
KY_CORE_API void smv_factor_dense_left_looking(double* a, int32_t m);
// Below this size smv_factor_dense runs the left-looking loop (the blocked form's set-up costs
// more than it saves); from it on, blocked.
constexpr int32_t kSmvFactorBlockedMin = 24;
// smv_factor_dense of m < kSmvFactorBlockedMin rows, with its bits, in place on rows `stride`
// apart (stride >= m).
KY_CORE_API void smv_factor_dense_small(double* a, int32_t m, int64_t stride);
// b = solution of the system factorised in f by smv_factor_dense; `scratch` holds m doubles.
KY_CORE_API void smv_solve_dense(const double* f, double* b, int32_t m, double* scratch);

// The matrix of constraint q's rows into the n x n row-major array A, which holds zeros (n being
// the constraint's row count): epsilon on the diagonal is overwritten, J M^-1 J^T of each of its
// blocks added to the lower triangle, which is then mirrored up.
KY_CORE_API void smv_add_constraint_matrix(const ZandsConstraints* record, int32_t q, double* A, int32_t n);

class KY_CORE_API smv_matrix : public LCPMatrix {
 public:
  struct arrays_unset_t {};
  static constexpr arrays_unset_t arrays_unset{};

  smv_matrix();
  // The arrays left unset: for a matrix only filled (allocate clears the n x n part of A and the
  // counters) and read through A, as the iterative solver's blocks are, every frame.
  explicit smv_matrix(arrays_unset_t);
  // Copies every array and field; the base pointers keep designating the source's counter and
  // inverse arrays until the copy's own allocate.
  smv_matrix(const smv_matrix&);
  smv_matrix(smv_matrix&&);
  smv_matrix& operator=(const smv_matrix&);
  smv_matrix& operator=(smv_matrix&&);
  ~smv_matrix() override;

  // Sizes above 16 are refused with a debug line; the matrix is then left empty (size 0).
  void allocate(int32_t n) override;
  void destroy() override;
  void reset_sparse_maps() override;
  double setElement(int32_t i, int32_t j, double value) override;
  double getElement(int32_t i, int32_t j) const override;
  double getElementFactor(int32_t i, int32_t j) const override;
  double& getElementRef(int32_t i, int32_t j) override;
  // Every row of the record; blocks whose rows lie beyond the matrix are left out.
  void calcJinvMJT(const ZandsConstraints* record) override;
  void factorize() override;
  void multiply(const double* x, double* y) const override;
  void solve(double* b) override;
  void solveUnit(double* x, int32_t k) override;
  // The whole system is solved; the first row is ignored.
  void solveFromStartingRow(double* b, int32_t firstRow) override;
  void factor_dense(double* a, int32_t m) override;
  // m may not exceed 16; larger systems are left unsolved.
  void solve_dense(const double* f, double* b, int32_t m) override;
  // The pivot D of row i after factorize.
  double getDiagInv(int32_t i) const override;
  const char* get_name() const override;

  // The rows of constraint q alone (smv_add_constraint_matrix); allocate(row count of q) first.
  // Counters are not reset.
  void calcJinvMJT(const ZandsConstraints* record, int32_t q);
  double getEpsilon() const;
  void patch_diagonal_elements();
  // out[i * n + j] = getElement(i, j).
  void getDenseRep(double* out) const;

  double A[kSmvMaxSize * kSmvMaxSize];  // row-major, stride row_stride
  double F[kSmvMaxSize * kSmvMaxSize];  // LDL^T factor, same indexing
  double inverse_store[kSmvMaxSize * kSmvMaxSize];
  int32_t counters[kSmvMaxSize];
  int64_t row_stride;
};
