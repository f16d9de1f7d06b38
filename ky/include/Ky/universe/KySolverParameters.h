#pragma once
// The solver settings of one solver group of a universe. The dynamics world owns one record per
// group and copies its solver block into each partition's parameters before the solve. Changes to
// group 0 are also written into the world's default block, from which later groups start.
//
// Parts of different groups that touch or are joined (a machine in a group on the direct solver
// digging a heap in a group on the iterative solver) fall into separate partitions, one per
// group, joined by the records between them (a secondary partition, solved with the settings of
// the secondary solver group of its first part's group, or of the universe's global coupling
// group). How they are solved together, with the universe's default partition coupling
// (`KyUniverse::kPartitionCouplingSchurComplement`; the point-force coupling couples every such
// group by forces):
//  - when every partition so joined is in a group on the direct solver, they are coupled through
//    their matrices and solved by the direct solver until their active sets settle;
//  - when any of them is in a group on another solver, each partition keeps its own group's
//    solver (the heap stays iterative, the machine direct), and they are coupled by the forces on
//    the parts they share: each pass solves the records between them against the forces the
//    partitions left on those parts, then each partition against theirs, until those forces are
//    within 1 % of where the passes lead (the last pass's move times q/(1-q), q the ratio of the
//    last two moves) or the universe's maximum coupling iterations are done
//    (`KyUniverse::setSolverMaxCouplingIteration`, 5 by default). A step so costs at most that
//    many solves of each partition with its own solver. A stack whose boxes alternate between
//    such groups closes in slowly (its support by about (n-1)/n a pass for n boxes): five boxes
//    alternating with a group on the direct solver stand within 1 mm given 50 passes, and sink
//    and rock on the default 5.
// A cross grouping depth (`setPartitionCrossGroupingDepth`) makes a partition take parts of other
// groups in instead, solved with the settings of its first part's group.
#include <cstdint>
#include <string>

#include "Ky/KyCoreExport.h"
#include "ZandStepConstants.h"
#include "ZandsParameters.h"

struct ZandWorld;

namespace Ky {

class KY_CORE_API KySolverParameters {
 public:
  // No world: group 0 that mirrors nowhere, default blocks.
  KySolverParameters();
  // The record as the world makes it for group `group`: both blocks copied from the world's
  // default block (the defaults when there is no world).
  KySolverParameters(ZandWorld* world, int32_t group);
  KySolverParameters(const KySolverParameters&) = default;
  // Assignment changes nothing: group records keep their own settings; set() copies them.
  KySolverParameters& operator=(const KySolverParameters& other);
  KySolverParameters& operator=(KySolverParameters&& other);

  // Copies the solver and compliance blocks (not the group numbers, strength or partition
  // settings); for group 0 also into the world's default block.
  void set(const KySolverParameters& other);

  int32_t getSolverGroup() const { return _solverGroup; }
  int32_t getSecondarySolverGroup() const { return _secondarySolverGroup; }
  // A group the world does not have yet is created first (with the world's default block).
  void setSecondarySolverGroup(int32_t group);
  int32_t getPartitionCrossGroupingDepth() const { return _partitionCrossGroupingDepth; }
  void setPartitionCrossGroupingDepth(int32_t depth) { _partitionCrossGroupingDepth = depth; }
  int32_t getStrength() const { return _strength; }
  void setStrength(int32_t strength) { _strength = strength; }
  bool isPartitionSplittingEnabled() const { return _partitionSplitting; }
  void enablePartitionSplitting(bool enable) { _partitionSplitting = enable; }
  int32_t getPartitionPartMaxCount() const { return _partitionPartMaxCount; }
  void setPartitionPartMaxCount(int32_t count) { _partitionPartMaxCount = count; }

  int32_t getConstraintSolverMaxCouplingIteration() const { return _solver.maxCouplingIterations; }
  void setConstraintSolverMaxCouplingIteration(int32_t n);
  int32_t getConstraintStdSolverMaxIteration() const { return _solver.lcp.stdSolverMaxIteration; }
  void setConstraintStdSolverMaxIteration(int32_t n);
  uint32_t getConstraintStdSolverMaxBlockPivotingIterations() const {
    return _solver.lcp.stdSolverMaxBlockPivotingIterations;
  }
  void setConstraintStdSolverMaxBlockPivotingIterations(uint32_t n);
  double getConstraintStdSolverTolerance() const { return _solver.lcp.stdSolverTolerance; }
  void setConstraintStdSolverTolerance(double tolerance);
  int32_t getScaleBoxMaxIteration() const { return _solver.lcp.scaleBoxMaxIteration; }
  void setScaleBoxMaxIteration(int32_t n);
  double getScaleBoxTolerance() const { return _solver.lcp.scaleBoxTolerance; }
  void setScaleBoxTolerance(double tolerance);
  int32_t getConstraintIterativeSolverMaxIteration() const { return _solver.lcp.iterativeSolverMaxIteration; }
  void setConstraintIterativeSolverMaxIteration(int32_t n);
  double getConstraintIterativeSolverTolerance() const { return _solver.lcp.iterativeSolverTolerance; }
  void setConstraintIterativeSolverTolerance(double tolerance);
  bool isWarmStartingEnabled() const { return _solver.lcp.warmStarting != 0; }
  // Stored in this record only. The iterative solver started cold solves every force from zero
  // each step, and its sweeps converge a closed loop of joints or light links under a heavy body
  // only slowly: such a machine sags (a cylinder-held boom 2.4 m in 5 s with the defaults). Warm
  // starting with 50 sweeps and joints that give about 0.3 mm under their load (linear
  // compliance 3e-4 / the load's weight in N, damped over 0.03 s) hold it; the README gives the figures, and the
  // step light links under a heavy load need under any solver. The direct solver (the default)
  // starts the rows of persisting contacts and joints from the last step's states whatever this
  // says: its answer is the step's box problem's, to the solve's tolerance, and the states only
  // shorten the way to it.
  void enableWarmStarting(bool enable);
  uint32_t getConstraintSolver() const { return _solver.lcp.constraintSolver; }
  // The registry id; not checked.
  void setConstraintSolver(uint32_t id);
  // The id the solver registry gives the name: the engine's solvers are "std_constraint_solver"
  // (direct), "itr_constraint_solver" (iterative) and "HybridDirectIterativeConstraintSolver".
  // The iterative solver with its defaults leaves a tall pile of rigid contacts unconverged: it
  // sways, more as time goes on, and can topple within a minute; the README gives the settings
  // that hold piles. False, with a DEBUG line listing the registered names and nothing changed, for a name it
  // does not know.
  bool setConstraintSolverByName(const std::string& name);
  // The registry's name for the stored id; null when no solver has it.
  const char* getConstraintSolverName() const;

  double getConstraintLinearCompliance() const { return _constants.linearCompliance; }
  void setConstraintLinearCompliance(double value);
  double getConstraintAngularCompliance() const { return _constants.angularCompliance; }
  void setConstraintAngularCompliance(double value);
  // The dampings and losses follow the step until set (KyUniverse::getDefaultConstraintLinearDamping):
  // the getters give the values of the last step.
  double getConstraintLinearDamping() const { return _constants.linearDamping; }
  void setConstraintLinearDamping(double value);
  double getConstraintAngularDamping() const { return _constants.angularDamping; }
  void setConstraintAngularDamping(double value);
  double getConstraintLinearKineticLoss() const { return _constants.linearKineticLoss; }
  void setConstraintLinearKineticLoss(double value);
  double getConstraintAngularKineticLoss() const { return _constants.angularKineticLoss; }
  void setConstraintAngularKineticLoss(double value);
  void setConstraintComplianceParameters(double linearCompliance, double angularCompliance, double linearDamping,
                                         double angularDamping, double linearKineticLoss,
                                         double angularKineticLoss);

  // The inner blocks, for the dynamics world and the solver.
  ZandWorld* _getWorld() const { return _world; }
  ZandsParameters& _getSolverBlock() { return _solver; }
  const ZandsParameters& _getSolverBlock() const { return _solver; }
  ZandStepConstants& _getStepConstants() { return _constants; }
  const ZandStepConstants& _getStepConstants() const { return _constants; }

 private:
  // Applies a change to this record's blocks and, for group 0, to the world's default block.
  template <typename Change>
  void _change(const Change& change);

  ZandWorld* _world;
  int32_t _solverGroup;
  int32_t _secondarySolverGroup;
  int32_t _reserved;
  int32_t _partitionCrossGroupingDepth;
  int32_t _strength;
  bool _partitionSplitting;
  int32_t _partitionPartMaxCount;
  ZandsParameters _solver;
  ZandStepConstants _constants;
};

// Two arrays of doubles of one length. The arrays belong to whoever owns the record: there is
// no destructor, and copies share them.
class KY_CORE_API KySolverBounds {
 public:
  KySolverBounds() = default;
  KySolverBounds(const KySolverBounds&) = default;
  KySolverBounds& operator=(const KySolverBounds&) = default;

  // Sizes both arrays to n and zeroes their first n entries; 0 frees them. A negative count
  // changes nothing.
  void reset(int32_t n);

  double* getLower() const { return _lower; }
  double* getUpper() const { return _upper; }
  int32_t getSize() const { return _count; }

 private:
  double* _lower = nullptr;
  double* _upper = nullptr;
  int32_t _count = 0;
};

}  // namespace Ky
