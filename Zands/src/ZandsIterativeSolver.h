#pragma once
// The iterative constraint solver (registry id 1): block Gauss-Seidel sweeps in which every
// constraint is one block with its own small dense matrix, solved exactly by the boxed Keller
// solver while the forces of all other blocks are held fixed. Sweeps repeat until the partition's
// box residual falls below the iterative tolerance, or its relative change does once the residual
// is under a tenth of the first sweep's. Warm started, the sweeps over a partition of joints alone
// alternate their direction, and each pair moves the joints' forces on to the least of the step's
// objective over the plane of the pair's change and the last pair's step.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "ZandsConstraintSolver.h"
#include "smv_boxed_keller.h"

class KY_CORE_API itr_constraint_solver : public constraint_solver {
 public:
  itr_constraint_solver() = default;
  ~itr_constraint_solver() override = default;

  // Stores the problem (the LCP function is always smv_boxed_keller) and builds one block matrix
  // per constraint in the pool.
  void setup(int32_t rowCount, LCPMatrix* matrix, ZandsConstraints* constraints, ZandsParameters* parameters,
             ZandsLCPFunction lcpFunction, ZandsBody** bodies, int32_t bodyCount, void* userData) override;
  // The result of the last block solve (0 without blocks).
  int32_t solve() override;
  void cleanup() override;

  int32_t getBlockCount() const { return m_blockCount; }

 private:
  // A constraint's dense m x m matrix, the start basis of its solves and the matrix's inverse
  // (when positive definite), kept for the frame in one array, side by side (m*m doubles each),
  // so that a sweep reads them in order.
  struct Block {
    const double* matrix;
    smv_boxed_keller_start start;
    // A three-row constraint laid out for four-wide sweeps (null without AVX): its inverse's
    // columns and kept Cholesky factors, then each block's G transposed and J rows as body
    // vectors.
    double* wide = nullptr;
  };
  // Every block's solve reuses one pivoting solver: a sweep builds nothing.
  smv_boxed_keller_solver m_keller;
  Block* m_blocks = nullptr;
  double* m_blockData = nullptr;
  double* m_wideData = nullptr;
  ZandsBodyVector* m_bodyForce = nullptr;
  // Per body, for a cold start: a joint acts on it, one holds it in every direction, a started
  // contact loads it.
  uint8_t* m_jointHeld = nullptr;
  // Warm started without contacts: the constraints whose rows a pair of sweeps moves on; per
  // row, the forces before the pair and then its change, and the last pair's whole step; per body,
  // the sums of both.
  int32_t* m_jointBlocks = nullptr;
  int32_t m_jointBlockCount = 0;
  double* m_pairChange = nullptr;
  double* m_pairStep = nullptr;
  ZandsBodyVector* m_changeForce = nullptr;
  ZandsBodyVector* m_stepForce = nullptr;
  // The constraints in the order a forward sweep solves them.
  int32_t* m_order = nullptr;
  int32_t m_blockCount = 0;
};
