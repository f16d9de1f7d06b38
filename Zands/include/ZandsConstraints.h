#pragma once
// The rows of one partition: Jacobian blocks, bounds, right-hand sides, friction links, solution
// and per-row solver state. The dynamics world fills it row by row, the solvers solve it.
//
// A block is one body of one constraint: a constraint on k bodies owns k consecutive blocks, and
// each block holds one Jacobian row (6 doubles: linear, then angular) per row of its constraint.
// Each body's blocks form a singly linked list in registration order.
#include <cstdint>

#include "KyPlatform/KyMemory.h"
#include "Ky/KyCoreExport.h"
#include "ZandsBody.h"
#include "ZandsGeometricStiffness.h"

struct ZandWorld;
struct ZandcRowView;

// rowMode bits the solvers read.
enum : uint32_t {
  kZandsRowLinear = 2,
  kZandsRowPosition = 8,
  kZandsRowControlled = 32,
};

// Bounds meaning "no bound on that side".
constexpr double kZandsNoUpperBound = 1.7976931348623157e308;
constexpr double kZandsNoLowerBound = -1.7976931348623157e308;

struct ZandsSolverStatistics {
  double solveTime;
  int32_t iterationSum;
  int32_t iterationMax;
  int32_t failureCount;
  double residual;
  double envelopeFraction;
  double zeroInEnvelopeFraction;
  uint8_t statisticsEnabled;
  uint8_t converged;
  uint8_t cycled;
  int32_t solveCount;
};

// All zero, converged.
KY_CORE_C_API void ZandsSolverStatisticsReset(ZandsSolverStatistics* statistics);

// The partition's bodies during a row build: `count` entries sorted by body address or, with a
// hash mask, an open-addressed table of hashMask + 1 slots (a power of two, at least twice the
// count), each body at ZandsBodyTableSlot or after it, null bodies marking free slots.
struct ZandsBodyTableEntry {
  ZandsBody* body;
  int32_t index;
};
struct ZandsBodyTable {
  int32_t count;
  ZandsBodyTableEntry* entries;
  uint32_t hashMask = 0;
};

// The first slot a body's probe tries.
inline uint32_t ZandsBodyTableSlot(const ZandsBody* body, uint32_t mask) {
  const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(body)) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(key >> 32) & mask;
}

struct ZandsConstraints {
  ZanMemoryAPIType* memory;  // allocator of every array below and of the record itself
  double* phi;
  double* velocityTerm;
  double* lower;
  double* upper;
  double* lambda;  // kept from step to step for warm starting
  double* epsilon;
  double* gamma;
  int32_t* constraintType;  // per constraint; 5 is a contact
  uint32_t* rowMode;
  int32_t* indexSet;  // kept for warm starting
  int32_t* indexSetPivotCount;  // optional
  int32_t scaledBoxRowCount;
  int32_t scaledBoxFastRowCount;
  uint32_t* scaledBoxRefIndex;  // friction row: distance back to its normal row; else all ones
  double* coefficient;
  int32_t rowCount;
  int32_t constraintCount;
  int32_t jacobianBlockCount;
  int32_t jacobianRowCount;
  int32_t* blockRowCount;
  int32_t* blockFirstRow;
  int32_t* constraintFirstBlock;
  int32_t* constraintBlockCount;
  int32_t* bodyFirstBlock;  // -1 when the body has no block
  int32_t* blockNext;       // -1 at the end
  int32_t* bodyLastBlock;
  ZandsBody** blockBody;
  int32_t* blockBodyIndex;
  ZandsBodyVector* blockForce;  // J^T lambda of the block's rows
  double** blockJacobian;
  double** blockJacobianInvM;
  double* jacobianRows;      // 6 doubles per entry
  double* jacobianInvMRows;  // same indexing
  int32_t blockCapacity;        // 6 x constraintCapacity
  int32_t jacobianRowCapacity;  // 6 x rowCapacity
  int32_t constraintCapacity;
  int32_t bodyCapacity;
  int32_t rowCapacity;  // a multiple of 12
  int32_t bodyCount;    // one more than the largest body index registered
  double* solveRhs;
  double* rhs;
  int32_t scaledBoxPassCount;
  double scaledBoxError;
  int32_t secondary;
  ZandsBodyTable* bodyTable;
  int32_t integrationState;  // 0 full, 1 pose only, 2 none
  ZandsGeometricStiffnessBlock* geometricStiffnessBlocks;
  int32_t* geometricStiffnessList;
  double* geometricStiffnessRows;
  // Per constraint: the slot (0 or 1) of its first registered block. A slot without a solver
  // body registers none, so with slot 0 empty the only block is slot 1's and reads columns 6-11.
  int32_t* geometricStiffnessFirstSlot;
  int32_t geometricStiffnessCount;
  ZandsSolverStatistics* statistics;
  ZandWorld* world;
  // Rows, block entries and Jacobian entries at or past these are as a clear leaves them: a
  // build writes only the blocks and entries it registers, and rows up to 16 past the row count
  // a builder starts from, so a clear need not reach further.
  int32_t dirtyRowCount;
  int32_t dirtyBlockCount;
  int32_t dirtyJacobianRowCount;
  // The zeroed block the arrays sized by the capacities are carved from (ZandsConstraintsReserve);
  // indexSetPivotCount and the geometric-stiffness arrays are allocated apart.
  void* arrayBlock;
  // Set by the direct solve when it started without its whole matrix and had to fill it after all
  // (a pile still settling): the next setup of the same partition fills it at once. Carried from
  // step to step by the partition (ZandBody::filledAfterDeferring of its first body); a clear
  // keeps it.
  uint8_t filledAfterDeferring;
};

// Grows the capacities and allocates every array again (contents are not kept). Raises
// std::bad_alloc when the memory table gives null; the record is then left without arrays.
KY_CORE_C_API void ZandsConstraintsReserve(ZandsConstraints* c, int32_t constraintCount, int32_t bodyCount,
                                           int32_t rowCount);
// The geometric-stiffness arrays, each only when absent, zeroed.
KY_CORE_C_API void ZandsConstraintsAllocGeometricStiffness(ZandsConstraints* c);
// Frees the statistics, every array and the record itself.
KY_CORE_C_API void ZandsConstraintsDestroy(ZandsConstraints* c);
// Empties the record for a build of up to `rowCount` rows, `constraintCount` constraints and
// `bodyCount` bodies.
KY_CORE_C_API void ZandsConstraintsClear(ZandsConstraints* c, int32_t rowCount, int32_t constraintCount,
                                         int32_t bodyCount);
// Registers one constraint's `rowCount` rows on up to 6 bodies (null bodies are skipped); the
// view's Jacobian pointers give each body's rows. The row arrays were written by the builder.
KY_CORE_C_API void ZandsConstraintsAddConstraintRows(ZandsConstraints* c, const ZandcRowView* view,
                                                     ZandsBody* const* bodies, int32_t bodyCount, int32_t rowCount,
                                                     int32_t constraintType);
// Copies constraint `constraint`'s results back: per body force and torque (4 doubles each, zero
// for a body without a block), then per row lambda, phi and index set; a row at or past its upper
// bound ors 3 into its status, at or below its lower bound 5.
KY_CORE_C_API void ZandsConstraintsGetRowResults(const ZandsConstraints* c, int32_t constraint,
                                                 ZandsBody* const* bodies, int32_t bodyCount, double (*force)[4],
                                                 double (*torque)[4], double* lambda, double* phi, int32_t* indexSet,
                                                 int32_t* rowStatus);
