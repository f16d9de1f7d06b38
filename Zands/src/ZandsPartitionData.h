#pragma once
// What the Schur-complement coupling keeps per partition between its passes: the active set of
// the rows (free rows and rows at a bound), the flags of the last solve, the links between a
// secondary partition and the primaries it couples, and, for a coupled primary, the blocks that
// carry its influence into the secondary's system.
//
// For a coupled primary p (matrix A, free rows f, bounded rows b, row values x, right-hand side
// b_p) and its secondary s, with C = J_s M^-1 J_p^T and y = A_ff^-1 (b_p,f - A_fb x_b), the secondary
// is solved with A_s - C_sf A_ff^-1 C_fs and b_s - C_sf y - C_sb x_b; p is then solved with its
// right-hand side reduced by C_ps lambda_s.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"
#include "bvbCholRRT.h"

struct StepperData;
struct ZandsConstraints;

// Row states kept in the rows' indexSet.
enum : int32_t {
  kZandsRowFree = 0,
  kZandsRowAtLower = 2,
  kZandsRowAtUpper = 4,
  kZandsRowFixed = 16,
  kZandsRowFixedBits = 48,  // either bit means the row is held at zero
};

// 64-aligned int32 array from the memory table. Grows, never shrinks, keeps nothing on growth.
struct KY_CORE_API ZandsIntList {
  int32_t* data = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;

  void resize(int32_t n);
  void release();
};

class KY_CORE_API PartitionData {
 public:
  PartitionData() = default;
  PartitionData(const PartitionData&) = delete;
  PartitionData& operator=(const PartitionData&) = delete;
  virtual ~PartitionData();
  // Unbinds the record and forgets the step: no partner, no links, changed set.
  virtual void reset();

  void bind(StepperData* frame, int32_t number);
  ZandsConstraints* rows() const;
  // The free and bounded lists and maps, and the saved states, sized for `rowCount` rows.
  void sizeRowLists(int32_t rowCount);
  // When `changed` is set: the free rows (state 0) and bounded rows (2 or 4) from the row states.
  void updateActiveSet();
  void saveStates();
  // The row states differ from the saved ones.
  bool statesChanged() const;

  // Rows whose bounds are both within 1e-7 of zero: state 16, value 0.
  static void fixZeroWidthRows(ZandsConstraints* rows);
  // Friction bounds of every contact from its normal row's value; returns the rows whose state
  // or value changed.
  static int32_t updateFrictionBounds(ZandsConstraints* rows);

  StepperData* stepperData = nullptr;
  PartitionData* couplingPartner = nullptr;  // a primary's secondary, while coupled
  Ky::KyArray<PartitionData*> links;         // a secondary's coupled primaries
  int32_t partitionNumber = -1;
  Ky::KyArray<int32_t> primaryBodyIndices;    // shared bodies' indices in the primary's rows
  Ky::KyArray<int32_t> secondaryBodyIndices;  // the same bodies' indices in the secondary's rows
  uint8_t changed = 1;
  uint8_t converged = 0;
  uint8_t cycled = 0;
  uint8_t secondary = 0;  // the record of a secondary partition
  // A member of a coupled group that some primary solves with another solver than the direct
  // one: every member keeps its own solver and the group is coupled by the forces on the bodies
  // they share, not by the Schur terms.
  uint8_t forceCoupled = 0;
  // A force-coupled secondary's forces on each of its parts in its last pass, and room for this
  // pass's (from its pool), or null.
  double* lastForces = nullptr;
  // How far those forces moved in its last pass; negative before a pass has measured it.
  double lastForceChange = -1.0;
  int32_t freeCount = 0;
  int32_t boundedCount = 0;
  ZandsIntList freeRows;
  ZandsIntList boundedRows;
  ZandsIntList freeMap;  // per row: position in freeRows or -1
  ZandsIntList boundedMap;
  ZandsIntList savedStates;
};

struct ZandsSchurEntry {
  int32_t row;     // secondary rows, column <= row
  int32_t column;
  double value;
};

struct ZandsCoupledRange {
  int32_t firstRow;  // of the secondary
  int32_t rowCount;
};

// The blocks of the direct solver. Every per-step block comes from the partition's memory pool.
class KY_CORE_API PartitionDataStd : public PartitionData {
 public:
  PartitionDataStd() = default;
  ~PartitionDataStd() override;
  void reset() override;

  // A secondary lets its matrix use the pool; a coupled primary takes K, X, "deltab",
  // "rhsFree" and its body scratch from it.
  void init();
  // A secondary's J M^-1 J^T, with the statistics of its rows.
  void buildSecondaryMatrix();
  // Pairs the bodies a coupled primary shares with its secondary; without any the primary is not
  // coupled. Returns whether it still is.
  bool pairSharedBodies();
  // K, X and the Schur entries when the active set changed and there are free rows; "deltab"
  // always.
  void prepareCoupling();
  // The secondary's matrix and right-hand side for this pass, in the solver set's block matrix.
  void assembleSecondary();
  // A coupled primary's right-hand side reduced by its secondary's forces.
  void applyCouplingForces();

  bvbCholRRT secondaryMatrix;
  bvbCholRRT freeMatrix;
  double* K = nullptr;  // coupled secondary rows x stride
  double* X = nullptr;  // K A_ff^-1, row by row
  Ky::KyArray<int32_t> firstColumn;  // per K row: its first free position with an entry, or -1
  uint64_t kBytes = 0;
  int32_t stride = 0;
  int32_t stridePadding = 0;
  int32_t kRowCount = 0;
  Ky::KyArray<int32_t> kRowOfSecondaryRow;  // -1 for rows that do not enter K
  Ky::KyArray<ZandsCoupledRange> coupledRanges;
  Ky::KyArray<ZandsSchurEntry> schurEntries;
  double* rhsFree = nullptr;
  double* deltab = nullptr;     // one value per secondary row
  double* bodyForces = nullptr;  // 8 doubles per primary body: J_b^T x_b
  int32_t secondaryRowCount = 0;

 private:
  PartitionDataStd* partner() const { return static_cast<PartitionDataStd*>(couplingPartner); }
  void releaseBlocks();
  void accumulateBoundedForces();
};
