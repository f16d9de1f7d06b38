#pragma once
// Coupling method 1, the default. Each secondary partition (the coupling constraints of a
// coupled group) is solved with the Schur complement of its primaries; each coupled primary is
// then solved with the secondary's forces moved to its right-hand side. The passes repeat until
// the active sets of a group stop changing, the group meets an active set it had before (a
// cycle), or the budget runs out. Primaries without coupling are solved once.
//
// Which solver solves what. A coupled group whose primaries all chose the direct solver is
// coupled through the Schur terms, which reduce the direct solver's matrices: its secondary is
// solved by the direct solver too, and its passes start from each primary solved alone. A coupled
// group in which some primary's solver group chose another solver (a heap on the iterative solver
// dug by a machine on the direct one) is coupled by forces instead: every partition keeps its own
// group's solver (the secondary that of the secondary's group), and each pass solves the
// secondary against the forces its primaries left on the bodies they share, then each primary
// against the secondary's, until those forces settle or the group's budget of passes is spent.
// The work of a step is then bounded by the passes times the partitions' own solves. Uncoupled
// primaries keep their group's solver and are solved once.
#include <cstdint>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/ThreadPool.h"
#include "ZandsConstraintFrames.h"
#include "ZandsPartitionData.h"
#include "lcp_hash.h"

// Setup of one primary: pairing with its secondary, the stepper's setup, the active set and the
// partition data. The bodies' partition marks are written before the units run.
class KY_CORE_API PrimarySetupWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  ~PrimarySetupWorkUnit() override;
  void execute() override;
  virtual void initPartitionData() = 0;
  virtual bool pairSharedBodies() = 0;

  PartitionData* data = nullptr;
  StepperData* frame = nullptr;
  double envelopeSum = 0.0;
  double zeroInEnvelopeSum = 0.0;
  int32_t rowSum = 0;
  int32_t partitionNumber = -1;
};

// Setup of one secondary: the stepper's setup without the solver's, its matrix. Linking to the
// primaries happens on the calling thread once every secondary unit has returned.
class KY_CORE_API SecondarySetupWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  ~SecondarySetupWorkUnit() override;
  void execute() override;
  virtual void buildSecondaryMatrix() = 0;

  PartitionData* data = nullptr;
  StepperData* frame = nullptr;
  int32_t partitionNumber = -1;
  double envelopeSum = 0.0;
  double zeroInEnvelopeSum = 0.0;
  int32_t rowSum = 0;
};

class KY_CORE_API PrimarySolverWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  ~PrimarySolverWorkUnit() override;
  void execute() override;
  virtual void solve() = 0;

  PartitionData* data = nullptr;
};

class KY_CORE_API SecondarySolverWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  ~SecondarySolverWorkUnit() override;
  void execute() override;
  virtual void solve() = 0;

  PartitionData* data = nullptr;
};

class KY_CORE_API PrepareCouplingWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  ~PrepareCouplingWorkUnit() override;
  void execute() override;
  virtual void prepare() = 0;

  PartitionData* data = nullptr;
};

// A secondary and its coupled primaries are converged once none of their active sets changed.
class KY_CORE_API ConvergenceCheckWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  ~ConvergenceCheckWorkUnit() override;
  void execute() override;

  PartitionData* data = nullptr;
};

class KY_CORE_API AccelerationWorkUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  ~AccelerationWorkUnit() override;
  void execute() override;

  StepperData* frame = nullptr;
};

class KY_CORE_API PrimarySetupWorkUnitStd : public PrimarySetupWorkUnit {
 public:
  void initPartitionData() override;
  bool pairSharedBodies() override;
};

class KY_CORE_API SecondarySetupWorkUnitStd : public SecondarySetupWorkUnit {
 public:
  void buildSecondaryMatrix() override;
};

class KY_CORE_API PrimarySolverWorkUnitStd : public PrimarySolverWorkUnit {
 public:
  void solve() override;
};

class KY_CORE_API SecondarySolverWorkUnitStd : public SecondarySolverWorkUnit {
 public:
  void solve() override;
};

class KY_CORE_API PrepareCouplingWorkUnitStd : public PrepareCouplingWorkUnit {
 public:
  void prepare() override;
};

// The units a coupling owns, and those that run in the current phase.
template <typename Unit>
struct ZandsUnitList {
  Ky::KyArray<Unit*> owned;
  std::vector<KyPlatform::ThreadPool::WorkUnit*> run;
};

class KY_CORE_API SchurComplementCoupling : public ZandsConstraintFrames {
 public:
  // Phase times, milliseconds per work.
  enum Phase { kSetup = 0, kPrepareCoupling, kSecondarySolves, kPrimarySolves, kConvergenceChecks, kFinal };

  explicit SchurComplementCoupling(ZanMemoryAPIType* owner);
  ~SchurComplementCoupling() override;

  void allocateFrames() override;
  void destroyFrames() override;
  void work(bool threaded) override;
  void resetStatistics() override;
  // Without a step function, primaries with no secondary among them couple nothing: each is
  // set up, solved once, given its accelerations and cleaned up as work does it, on its own.
  bool canSolveFramesAlone() const override;
  void beginFramesAlone(uint32_t count) override;
  void solveFrameAlone(StepperData* frame, uint32_t index) override;
  // work's counters, and the matrix statistics in pass order while profiling.
  void endFramesAlone() override;

  virtual SecondarySetupWorkUnit* createSecondarySetupWorkUnit() = 0;
  virtual PrimarySetupWorkUnit* createPrimarySetupWorkUnit() = 0;
  virtual SecondarySolverWorkUnit* createSecondarySolverWorkUnit() = 0;
  virtual PrimarySolverWorkUnit* createPrimarySolverWorkUnit() = 0;
  virtual PrepareCouplingWorkUnit* createPrepareCouplingWorkUnit() = 0;
  virtual PartitionData* createPrimaryPartitionData() = 0;
  virtual PartitionData* createSecondaryPartitionData() = 0;
  // The hash of the row states of a secondary and then of its linked primaries, taken before each
  // of its solves; a repeat ends the group as cycled, except 0xFFFFFFFF.
  virtual uint32_t groupHash(const PartitionData* secondary) const;

  Ky::KyArray<PartitionData*> primaryData;
  Ky::KyArray<PartitionData*> secondaryData;
  ZandsUnitList<PrimarySetupWorkUnit> primarySetupUnits;
  ZandsUnitList<SecondarySetupWorkUnit> secondarySetupUnits;
  ZandsUnitList<PrimarySolverWorkUnit> primarySolverUnits;
  ZandsUnitList<SecondarySolverWorkUnit> secondarySolverUnits;
  ZandsUnitList<PrepareCouplingWorkUnit> prepareCouplingUnits;
  ZandsUnitList<ConvergenceCheckWorkUnit> convergenceCheckUnits;
  ZandsUnitList<AccelerationWorkUnit> accelerationUnits;

 private:
  struct TableSlot {
    alignas(lcp_simple_hash_table) unsigned char bytes[sizeof(lcp_simple_hash_table)];
  };
  struct GroupEntry {
    int32_t group;
    uint32_t primary;
  };

  void setup(bool threaded);
  // Coupled groups with a primary off the direct solver, sorted, for the step.
  void findForceGroups();
  bool isForceGroup(int32_t group) const;
  // No secondary and no primary with a row or a coupling partner.
  bool nothingToSolve() const;
  // Secondaries' bodies unmarked, primaries linked to the secondary of their group, group budgets,
  // then the primaries' bodies marked with their partitions.
  void linkSecondaries();
  void finish(bool threaded);
  void startForceGroupsWarm();
  void runList(std::vector<KyPlatform::ThreadPool::WorkUnit*>& list, bool threaded);
  lcp_simple_hash_table* table(uint32_t secondary);

  static constexpr uint32_t kInlineTables = 32;
  TableSlot m_inlineTables[kInlineTables];
  Ky::KyArray<TableSlot> m_moreTables;
  uint32_t m_tableCount = 0;
  Ky::KyArray<GroupEntry> m_groups;  // primaries by coupled group
  Ky::KyArray<int32_t> m_forceGroups;
  // Per secondary: 1 when it is force-coupled and its rows start from the last step's forces,
  // which go onto its bodies before the first pass.
  Ky::KyArray<uint8_t> m_warmSecondaries;
  bool m_sharedGroups = false;  // some coupled group has more than one secondary

  // What endFramesAlone sums, per partition of the pass.
  struct AloneResult {
    int32_t rowCount;
    double envelope;
    double zeroInEnvelope;
  };
  std::vector<AloneResult> m_alone;
  uint32_t m_aloneCount = 0;
};

class KY_CORE_API SchurComplementCouplingStd : public SchurComplementCoupling {
 public:
  explicit SchurComplementCouplingStd(ZanMemoryAPIType* owner);
  ~SchurComplementCouplingStd() override;

  SecondarySetupWorkUnit* createSecondarySetupWorkUnit() override;
  PrimarySetupWorkUnit* createPrimarySetupWorkUnit() override;
  SecondarySolverWorkUnit* createSecondarySolverWorkUnit() override;
  PrimarySolverWorkUnit* createPrimarySolverWorkUnit() override;
  PrepareCouplingWorkUnit* createPrepareCouplingWorkUnit() override;
  PartitionData* createPrimaryPartitionData() override;
  PartitionData* createSecondaryPartitionData() override;
};
