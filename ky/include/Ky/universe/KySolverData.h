#pragma once
// A self-contained snapshot of one solver problem: the parts with their mass data and state,
// the constraints with their rows, Jacobian blocks and bounds, and, once solved, the result.
// A host records, edits and replays solves with it (ZandsStepSolverData steps a list of them).
//
// Every array is allocated zeroed through the memory API and sized by its group's count: parts,
// constraints or rows. Parts of a secondary problem are those of a primary problem, named by
// primaryIdx and idxInPrimary.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/universe/KyPartitionFilter.h"

namespace Ky {

class KyPart;

class KY_CORE_API KySolverData {
 public:
  // The outcome of one solve.
  struct KY_CORE_API Result {
    int32_t solverId = 0;
    std::string solverName;
    // The solver's statistics for the problem.
    double solveTime = 0.0;
    int32_t lcpIterationCount = 0;
    int32_t iterationMax = 0;
    int32_t failureCount = 0;
    double residual = 0.0;
    int32_t solveCount = 0;
    uint8_t converged = 0;
    uint8_t cycled = 0;
    double scaledBoxError = 0.0;
    int32_t partCount = 0;
    int32_t rowCount = 0;
    // Per row.
    double* lambda = nullptr;
    int32_t* indexSet = nullptr;
    int32_t* indexSetPivotCount = nullptr;
    double* rhs = nullptr;
    double* lower = nullptr;  // the bounds at the time of the result
    double* upper = nullptr;
    // Per part.
    double* invMassMatrix = nullptr;  // 36
    double* pos = nullptr;            // 3
    double* quat = nullptr;           // 4, w first
    double* vel = nullptr;            // 6, linear then angular
    double* globalInertia = nullptr;  // 9
  };

  KySolverData(int32_t partCount = 0, int32_t constraintCount = 0, int32_t rowCount = 0);
  // Filled from a partition while it is solved; with withResult, the solver's result too.
  KySolverData(const KyPartitionFilter::Partition& partition, bool withResult);
  void reset(const KyPartitionFilter::Partition& partition, bool withResult);
  // The partition's solver result into data's result record.
  static void copySolverResult(const KyPartitionFilter::Partition& partition, KySolverData& data);
  // The parts' integrated state (absolute inertia, pose, velocities) into data's result record,
  // part i at entry i.
  static void copyIntegrationResult(const std::vector<KyPart*>& parts, KySolverData& data);
  ~KySolverData();
  KySolverData(const KySolverData&) = delete;
  KySolverData& operator=(const KySolverData&) = delete;

  // Sizes the part, constraint and row arrays: a larger count reallocates and zeroes, a smaller
  // non-zero one zeroes the leading elements, 0 frees.
  void reset(int32_t partCount, int32_t constraintCount, int32_t rowCount);
  // Creates the result record when absent and sizes its arrays to the current part and row
  // counts.
  void resetResult();
  // Resizes to other's counts and copies its header and arrays; with withResult, its result too.
  void copySolverData(const KySolverData& other, bool withResult);
  // Copies other's result record; other without one is logged and changes nothing.
  void copySolverResult(const KySolverData& other);

  // Text dumps to the named file, or to the standard error stream without a name; nested dumps
  // share one file.
  void printContent(const char* fileName) const;
  void printResult(const char* fileName) const;
  void printResult(FILE* file) const;

  Result* getResult() { return m_result; }
  const Result* getResult() const { return m_result; }

  // Header.
  double timeStep = 1.0 / 60.0;
  int32_t partitionId = 2147483647;
  int32_t primary = 1;  // 1 primary, otherwise secondary
  int64_t couplingIterationCount = 1;
  int32_t partCount = 0;
  int32_t constraintCount = 0;
  int32_t rowCount = 0;
  int32_t jacobianCount = 0;  // values stored in jac: 6 per row per part of each constraint
  int32_t bidsCount = 0;      // part entries stored in bids
  int32_t geometricStiffnessCount = 0;  // entries of the geometric-stiffness list

  // Per part.
  double* mass = nullptr;
  double* inertia = nullptr;  // 9, row-major
  int32_t* hasAddedMass = nullptr;
  double* addedMass = nullptr;  // 36
  double* linearDamping = nullptr;
  double* angularDamping = nullptr;
  double* pos = nullptr;    // 3
  double* quat = nullptr;   // 4, w first
  double* vel = nullptr;    // 6, linear then angular
  double* force = nullptr;  // 6, external force then torque
  int32_t* ids = nullptr;
  int32_t* idxInPrimary = nullptr;
  int32_t* primaryIdx = nullptr;

  int32_t scaledBoxRowCount = 0;
  int32_t scaledBoxFastRowCount = 0;

  // Per constraint.
  int32_t* type = nullptr;
  int32_t* rcount = nullptr;
  int32_t* bcount = nullptr;
  int32_t* bids = nullptr;                     // up to 6 per constraint, stored in order
  double* geometricStiffnessBlocks = nullptr;  // 144 per listed constraint position
  int32_t* geometricStiffnessList = nullptr;   // constraint positions with a block

  // Per row.
  double* phi = nullptr;
  double* low = nullptr;
  double* upp = nullptr;
  double* eps = nullptr;
  double* gam = nullptr;
  double* v0 = nullptr;
  double* coef = nullptr;
  double* jac = nullptr;  // room for 36 per row; per constraint, per part, per row: 6 values
  int32_t* refn = nullptr;  // scaled-box reference: a friction row's distance back to its normal row
  double* geometricStiffnessRows = nullptr;

 private:
  Result* m_result = nullptr;
};

}  // namespace Ky
