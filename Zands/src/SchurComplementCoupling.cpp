#include "SchurComplementCoupling.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyTimer.h"
#include "KyPlatform/ThreadPool.h"
#include "ZanMemoryPool.h"
#include "ZandsBodyDynamics.h"
#include "ZandsSolverSet.h"
#include "ZandsStableStepper.h"
#include "ZandsVector.h"

namespace {

constexpr int32_t kUncoupledGroup = 2147483647;

// Hands a partition's coupling outcome to the statistics of its rows, when they keep any.
void reportOutcome(const PartitionData* d) {
  if (!d->stepperData) return;
  ZandsSolverStatistics* statistics = d->stepperData->constraints->statistics;
  if (!statistics) return;
  statistics->cycled = d->cycled;
  statistics->converged = d->converged;
  statistics->solveCount = d->stepperData->solvesDone;
}

bool belowBudget(const StepperData* frame) { return frame->solvesDone < frame->iterationBudget; }

// The direct solver: its matrices are what the Schur terms reduce.
constraint_solver* directSolver(StepperData* frame, ZandsLCPFunction* lcpFunction) {
  ZandsParameters direct = frame->parameters;
  direct.lcp.constraintSolver = 0;
  constraint_solver* solver = nullptr;
  ZandsSolverSetLookup(frame->solverSet, &direct, &solver, lcpFunction);
  return solver;
}

void addStatistics(const ZandsConstraints* rows, double& envelopeSum, double& zeroInEnvelopeSum, int32_t& rowSum) {
  const double r = static_cast<double>(rows->rowCount);
  if (rows->statistics) {
    envelopeSum += r * r * rows->statistics->envelopeFraction;
    zeroInEnvelopeSum += r * r * rows->statistics->zeroInEnvelopeFraction;
  }
  rowSum += rows->rowCount;
}

// Scale-box passes a partition's friction asks for.
int32_t frictionPasses(const StepperData* frame) {
  return frame->parameters.lcp.scaleBoxMaxIteration - (frame->constraints->scaledBoxRowCount > 0 ? 0 : 1);
}

// Between the solves of a partition with friction, the friction bounds follow the normal forces.
// After a solve, for the partition's next one.
void frictionStep(StepperData* frame) {
  ZandsConstraints* rows = frame->constraints;
  if (rows->scaledBoxRowCount <= 0 && rows->scaledBoxFastRowCount <= 0) return;
  if (frame->solvesDone + 1 >= frame->iterationBudget) return;
  if (frame->solvesDone >= frictionPasses(frame)) return;
  PartitionData::updateFrictionBounds(rows);
}

// A coupled primary's bounds follow at the start of its next solve instead, with the same bounds for
// each solve: the states the next Schur pass takes as the primary's active set are then those a
// solve found. Set after the solve, a friction row held at zero while its contact had no normal
// force would enter that pass free at zero, a state no solve chose, and free rows are held there
// as equalities: a contact with its friction rows so released sticks at any force, and a box
// stuck that way against a part that a kinematic body drives meets only the rows' compliance
// (forces of 1e7 N on 1 kg boxes, which the passes after then undo).
void frictionStepBeforeSolve(StepperData* frame) {
  ZandsConstraints* rows = frame->constraints;
  if (rows->scaledBoxRowCount <= 0 && rows->scaledBoxFastRowCount <= 0) return;
  if (frame->solvesDone < 1 || frame->solvesDone > frictionPasses(frame)) return;
  PartitionData::updateFrictionBounds(rows);
}

template <typename Unit, typename Make>
void growUnits(ZandsUnitList<Unit>& list, uint32_t count, Make make) {
  while (list.owned.size() < count) {
    Unit* unit = make();
    if (!unit) throw std::bad_alloc();
    list.owned.push_back(unit);
  }
  if (list.run.capacity() < count) list.run.reserve(count);
}

template <typename Unit>
void deleteUnits(ZandsUnitList<Unit>& list) {
  for (Unit* unit : list.owned) delete unit;
  list.owned.clear();
  list.run.clear();
}

}  // namespace

// ---- work units ---------------------------------------------------------------------------

PrimarySetupWorkUnit::~PrimarySetupWorkUnit() = default;

void PrimarySetupWorkUnit::execute() {
  StepperData* f = frame;
  ZandsConstraints* rows = f->constraints;
  f->solvesDone = 0;
  data->bind(f, partitionNumber);
  if (data->couplingPartner) pairSharedBodies();
  const bool coupled = data->couplingPartner != nullptr;

  ZandsLCPFunction lcpFunction = nullptr;
  constraint_solver* solver = nullptr;
  if (coupled) {
    solver = directSolver(f, &lcpFunction);
  } else {
    ZandsSolverSetLookup(f->solverSet, &f->parameters, &solver, &lcpFunction);
  }
  WorldStepper* stepper = f->model();
  stepper->setup(rows, &f->parameters, f->bodies, f->bodyCount, f->ignoreAddedMass, lcpFunction,
                 &f->solverSet->directMatrix, solver, true);
  stepper->resetIterations();
  f->partitionNumber = partitionNumber;
  addStatistics(rows, envelopeSum, zeroInEnvelopeSum, rowSum);

  // A coupled primary's friction bounds follow its normal forces between the passes.
  if (coupled) f->parameters.lcp.scaleBoxFriction = 0;
  if (coupled && rows->rowCount > 0) {
    // The passes start from the active set of the primary solved alone. All rows free solves no
    // partition with redundant rows (a box on four contacts) whose right-hand side they cannot
    // all meet, and the Schur terms of such a free block carry that into the secondary's forces.
    ZandsVectorCopy(rows->rowCount, rows->rhs, rows->solveRhs);
    stepper->solve();
    PartitionData::fixZeroWidthRows(rows);
    data->sizeRowLists(rows->rowCount);
    data->changed = 1;
    data->updateActiveSet();
  }
  if (coupled) {
    initPartitionData();
  } else if (!data->forceCoupled) {
    f->iterationBudget = 1;
  }
}

SecondarySetupWorkUnit::~SecondarySetupWorkUnit() = default;

void SecondarySetupWorkUnit::execute() {
  StepperData* f = frame;
  ZandsConstraints* rows = f->constraints;
  f->solvesDone = 0;
  f->partitionNumber = partitionNumber;
  data->bind(f, partitionNumber);
  data->secondary = 1;
  if (rows->rowCount < 1) {
    data->converged = 1;
    return;
  }
  WorldStepper* stepper = f->model();
  if (data->forceCoupled) {
    // Its own group's solver on its own rows, as any partition; the gyroscopic torque as below.
    ZandsLCPFunction ownFunction = nullptr;
    constraint_solver* own = nullptr;
    ZandsSolverSetLookup(f->solverSet, &f->parameters, &own, &ownFunction);
    stepper->setup(rows, &f->parameters, f->bodies, f->bodyCount, f->ignoreAddedMass, ownFunction,
                   &f->solverSet->directMatrix, own, true);
    ZandsBodiesRemoveGyroscopicTorque(f->bodies, f->bodyCount);
    stepper->resetIterations();
    if (ZanMemoryPool* pool = f->parameters.lcp.memoryPool) {
      // Per body of its rows: the forces of the last pass, and room to sum this pass's.
      const uint64_t values = 12 * static_cast<uint64_t>(std::max(rows->bodyCount, 0));
      data->lastForces = static_cast<double*>(pool->create_aligned(values * sizeof(double) + 16, 64, "lastForces"));
    }
    addStatistics(rows, envelopeSum, zeroInEnvelopeSum, rowSum);
    return;
  }
  ZandsLCPFunction lcpFunction = nullptr;
  constraint_solver* solver = directSolver(f, &lcpFunction);
  bvbCholRRT* matrix = &f->solverSet->directMatrix;
  stepper->setup(rows, &f->parameters, f->bodies, f->bodyCount, f->ignoreAddedMass, lcpFunction, matrix, solver,
                 false);
  // The setup put the gyroscopic torque on the bodies for this partition's right-hand side; the
  // primaries' setups put it on once more, so it comes off again here.
  ZandsBodiesRemoveGyroscopicTorque(f->bodies, f->bodyCount);
  if (solver) {
    solver->set_problem_data(rows->rowCount, matrix, rows, &f->parameters, lcpFunction, f->bodies, f->bodyCount,
                             nullptr);
  }
  matrix->allocate(rows->rowCount);
  stepper->resetIterations();

  PartitionData::fixZeroWidthRows(rows);
  data->sizeRowLists(rows->rowCount);
  buildSecondaryMatrix();
  addStatistics(rows, envelopeSum, zeroInEnvelopeSum, rowSum);
  f->parameters.lcp.scaleBoxFriction = 0;
}

PrimarySolverWorkUnit::~PrimarySolverWorkUnit() = default;

namespace {

// One pass of a force-coupled partition: its last forces come off its bodies, it is solved
// against the forces the others left on them, and its new forces go on.
void forcePass(StepperData* f) {
  WorldStepper* stepper = f->model();
  stepper->beginIteration();
  // After the first pass a solver other than the direct one starts from its last pass's row
  // values: only the forces at the shared bodies moved, and its sweeps stop once they settle.
  uint8_t& warm = f->parameters.lcp.warmStarting;
  const uint8_t own = warm;
  if (f->solvesDone > 0 && f->parameters.lcp.constraintSolver != 0) warm = 1;
  stepper->solve();
  warm = own;
  stepper->endIteration();
  ++f->solvesDone;
}

// A force-coupled group has settled when the forces its secondary puts on the shared parts are
// within this part of the largest of them from where its passes lead.
constexpr double kForceCouplingTolerance = 1e-2;
// A pass whose forces differ by no more than this part of the largest repeats the last.
constexpr double kForceRepeat = 1e-12;

// Whether a force-coupled secondary's forces are still on their way; keeps them for the next pass.
// Each pass solves the records between the partitions against the others' forces held, so those
// forces close in by a ratio q a pass: about (n-1)/n for the support of a stack of n parts split
// across groups, nearer 1 for its rocking on its lowest part. What is left is the last move times
// q/(1-q), q the ratio of the last two moves. A move small against the forces alone is no sign of
// having arrived: the passes stopped on one (1 % of the largest) left a stack's support short step
// after step, and it sank or rocked however many passes it was given. A part's force and torque
// count as the square root of m a.a, a the acceleration they give it: how a contact spreads its
// force over its points is not unique, and the parts meet only its sum.
bool forcesMoved(PartitionData* d) {
  const ZandsConstraints* rows = d->rows();
  double* last = d->lastForces;
  if (!last) return true;
  const size_t values = 6 * static_cast<size_t>(std::max(rows->bodyCount, 0));
  double* now = last + values;
  std::fill(now, now + values, 0.0);
  for (int32_t s = 0; s < rows->jacobianBlockCount; ++s) {
    const double* f = rows->blockForce[s];
    double* w = now + 6 * static_cast<size_t>(rows->blockBodyIndex[s]);
    w[0] += f[0], w[1] += f[1], w[2] += f[2], w[3] += f[4], w[4] += f[5], w[5] += f[6];
  }
  auto size = [](const ZandsBody* body, const double* w) {
    const double(*k)[4] = body->stabilizedInverseMass;
    double e = k[0][3] * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    for (int i = 0; i < 3; ++i) e += w[3 + i] * (k[i][0] * w[3] + k[i][1] * w[4] + k[i][2] * w[5]);
    return std::sqrt(std::max(e, 0.0));
  };
  double change = 0.0, largest = 0.0;
  for (int32_t s = 0; s < rows->jacobianBlockCount; ++s) {
    const size_t b = 6 * static_cast<size_t>(rows->blockBodyIndex[s]);
    double move[6];
    for (int i = 0; i < 6; ++i) move[i] = now[b + i] - last[b + i];
    change = std::max(change, size(rows->blockBody[s], move));
    largest = std::max(largest, size(rows->blockBody[s], now + b));
  }
  std::copy(now, now + values, last);

  const bool first = d->stepperData->solvesDone <= 1;
  const double previous = first ? -1.0 : d->lastForceChange;
  d->lastForceChange = first ? -1.0 : change;
  if (first) return true;
  if (change <= kForceRepeat * largest) return false;
  if (!(previous > change)) return true;  // not closing in, or not measured yet
  const double ratio = change / previous;
  return !(change * ratio <= kForceCouplingTolerance * largest * (1.0 - ratio));
}

}  // namespace

void PrimarySolverWorkUnit::execute() {
  StepperData* f = data->stepperData;
  if (data->forceCoupled) {
    forcePass(f);
    return;
  }
  ZandsConstraints* rows = f->constraints;
  if (rows->rowCount > 0) {
    ZandsVectorCopy(rows->rowCount, rows->rhs, rows->solveRhs);
    if (data->couplingPartner) {
      data->saveStates();
      solve();
      data->changed = data->statesChanged() ? 1 : 0;
    } else {
      solve();
    }
  }
  ++f->solvesDone;
  if (!data->couplingPartner) data->converged = 1;
}

SecondarySolverWorkUnit::~SecondarySolverWorkUnit() = default;

void SecondarySolverWorkUnit::execute() {
  StepperData* f = data->stepperData;
  if (data->forceCoupled) {
    forcePass(f);
    data->changed = forcesMoved(data) ? 1 : 0;
    return;
  }
  ZandsConstraints* rows = f->constraints;
  if (rows->rowCount > 0) {
    data->saveStates();
    ZandsVectorCopy(rows->rowCount, rows->rhs, rows->solveRhs);
    solve();
    data->changed = data->statesChanged() ? 1 : 0;
  }
  ++f->solvesDone;
}

PrepareCouplingWorkUnit::~PrepareCouplingWorkUnit() = default;

void PrepareCouplingWorkUnit::execute() {
  if (data->rows()->rowCount < 1) return;
  data->updateActiveSet();
  prepare();
}

ConvergenceCheckWorkUnit::~ConvergenceCheckWorkUnit() = default;

void ConvergenceCheckWorkUnit::execute() {
  if (data->changed) return;
  for (const PartitionData* p : data->links) {
    if (p->couplingPartner && p->rows()->constraintCount > 0 && p->changed) return;
  }
  data->converged = 1;
  for (PartitionData* p : data->links) p->converged = 1;
}

AccelerationWorkUnit::~AccelerationWorkUnit() = default;

void AccelerationWorkUnit::execute() { frame->model()->computeAccelerations(); }

void PrimarySetupWorkUnitStd::initPartitionData() {
  if (data->couplingPartner && data->rows()->rowCount > 0) static_cast<PartitionDataStd*>(data)->init();
}

bool PrimarySetupWorkUnitStd::pairSharedBodies() { return static_cast<PartitionDataStd*>(data)->pairSharedBodies(); }

void SecondarySetupWorkUnitStd::buildSecondaryMatrix() { static_cast<PartitionDataStd*>(data)->buildSecondaryMatrix(); }

void PrimarySolverWorkUnitStd::solve() {
  PartitionDataStd* d = static_cast<PartitionDataStd*>(data);
  if (d->couplingPartner) {
    frictionStepBeforeSolve(d->stepperData);
    d->applyCouplingForces();
  }
  d->stepperData->model()->solve();
}

void SecondarySolverWorkUnitStd::solve() {
  PartitionDataStd* d = static_cast<PartitionDataStd*>(data);
  d->assembleSecondary();
  d->stepperData->model()->solve();
  frictionStep(d->stepperData);
}

void PrepareCouplingWorkUnitStd::prepare() { static_cast<PartitionDataStd*>(data)->prepareCoupling(); }

// ---- the coupling ---------------------------------------------------------------------------

SchurComplementCoupling::SchurComplementCoupling(ZanMemoryAPIType* owner) : ZandsConstraintFrames(owner) {
  multithreaded = 1;
}

SchurComplementCoupling::~SchurComplementCoupling() { SchurComplementCoupling::destroyFrames(); }

void SchurComplementCoupling::allocateFrames() {
  growFrameLists();
  while (primaryData.size() < primaryCount) {
    PartitionData* data = createPrimaryPartitionData();
    if (!data) throw std::bad_alloc();
    primaryData.push_back(data);
  }
  while (secondaryData.size() < secondaryCount) {
    PartitionData* data = createSecondaryPartitionData();
    if (!data) throw std::bad_alloc();
    data->secondary = 1;
    secondaryData.push_back(data);
  }
  growUnits(primarySetupUnits, primaryCount, [this] { return createPrimarySetupWorkUnit(); });
  growUnits(primarySolverUnits, primaryCount, [this] { return createPrimarySolverWorkUnit(); });
  growUnits(prepareCouplingUnits, primaryCount, [this] { return createPrepareCouplingWorkUnit(); });
  growUnits(accelerationUnits, primaryCount, [] { return new AccelerationWorkUnit(); });
  growUnits(secondarySetupUnits, secondaryCount, [this] { return createSecondarySetupWorkUnit(); });
  growUnits(secondarySolverUnits, secondaryCount, [this] { return createSecondarySolverWorkUnit(); });
  growUnits(convergenceCheckUnits, secondaryCount, [] { return new ConvergenceCheckWorkUnit(); });
  if (m_groups.capacity() < primaryCount) m_groups.reserve(primaryCount);
  if (m_forceGroups.capacity() < primaryCount) m_forceGroups.reserve(primaryCount);
  if (m_warmSecondaries.capacity() < secondaryCount) m_warmSecondaries.reserve(secondaryCount);
  activeFrames.clear();
}

void SchurComplementCoupling::destroyFrames() {
  deleteUnits(primarySetupUnits);
  deleteUnits(secondarySetupUnits);
  deleteUnits(primarySolverUnits);
  deleteUnits(secondarySolverUnits);
  deleteUnits(prepareCouplingUnits);
  deleteUnits(convergenceCheckUnits);
  deleteUnits(accelerationUnits);
  // The records forget their pool blocks; the frames' pools own them.
  for (PartitionData* data : primaryData) delete data;
  for (PartitionData* data : secondaryData) delete data;
  primaryData.clear();
  secondaryData.clear();
  destroyFrameLists();
}

void SchurComplementCoupling::resetStatistics() {
  resetFrameStatistics(0);
  for (PartitionData* data : primaryData) data->reset();
  for (PartitionData* data : secondaryData) data->reset();
}

uint32_t SchurComplementCoupling::groupHash(const PartitionData* secondary) const {
  const int32_t items = 1 + static_cast<int32_t>(secondary->links.size());
  return lcp_hash_index_sets(items, [secondary](int32_t item, const int32_t*& values, int32_t& length) {
    const PartitionData* d = item == 0 ? secondary : secondary->links[static_cast<size_t>(item - 1)];
    const ZandsConstraints* rows = d->rows();
    values = rows ? rows->indexSet : nullptr;
    length = rows ? rows->rowCount : 0;
  });
}

lcp_simple_hash_table* SchurComplementCoupling::table(uint32_t secondary) {
  TableSlot* slot = secondary < kInlineTables ? &m_inlineTables[secondary] : &m_moreTables[secondary - kInlineTables];
  return std::launder(reinterpret_cast<lcp_simple_hash_table*>(slot->bytes));
}

void SchurComplementCoupling::runList(std::vector<KyPlatform::ThreadPool::WorkUnit*>& list, bool threaded) {
  if (threaded && list.size() >= 2) {
    ZanServicesThreadPool(services)->execute(list);
  } else {
    for (KyPlatform::ThreadPool::WorkUnit* unit : list) unit->execute();
  }
  list.clear();
}

void SchurComplementCoupling::findForceGroups() {
  m_forceGroups.clear();
  for (uint32_t i = 0; i < primaryCount; ++i) {
    const StepperData* frame = activeFrames[i];
    if (frame->coupledGroup != kUncoupledGroup && frame->parameters.lcp.constraintSolver != 0)
      m_forceGroups.push_back(frame->coupledGroup);
  }
  std::sort(m_forceGroups.begin(), m_forceGroups.end());
}

bool SchurComplementCoupling::isForceGroup(int32_t group) const {
  return group != kUncoupledGroup && std::binary_search(m_forceGroups.begin(), m_forceGroups.end(), group);
}

void SchurComplementCoupling::setup(bool threaded) {
  envelopeSum = 0.0;
  zeroInEnvelopeSum = 0.0;
  rowSum = 0;
  findForceGroups();
  // Secondaries first: the primaries' setup needs their rows and links.
  secondarySetupUnits.run.clear();
  for (uint32_t j = 0; j < secondaryCount; ++j) {
    SecondarySetupWorkUnit* unit = secondarySetupUnits.owned[j];
    unit->data = secondaryData[j];
    unit->data->forceCoupled = isForceGroup(activeFrames[primaryCount + j]->coupledGroup) ? 1 : 0;
    unit->frame = activeFrames[primaryCount + j];
    unit->partitionNumber = static_cast<int32_t>(primaryCount + j);
    unit->envelopeSum = unit->zeroInEnvelopeSum = 0.0;
    unit->rowSum = 0;
    if (unit->frame->constraints->statistics) unit->frame->constraints->statistics->statisticsEnabled = matrixProfiling;
    secondarySetupUnits.run.push_back(unit);
  }
  // Secondaries of one coupled group share bodies, whose setup must not run side by side.
  bool sharedGroups = false;
  if (secondaryCount >= 2) {
    m_groups.clear();
    for (uint32_t j = 0; j < secondaryCount; ++j) m_groups.push_back({activeFrames[primaryCount + j]->coupledGroup, j});
    std::sort(m_groups.begin(), m_groups.end(),
              [](const GroupEntry& a, const GroupEntry& b) { return a.group < b.group; });
    for (size_t k = 1; k < m_groups.size(); ++k) sharedGroups |= m_groups[k].group == m_groups[k - 1].group;
  }
  m_sharedGroups = sharedGroups;
  runList(secondarySetupUnits.run, threaded && !sharedGroups);
  linkSecondaries();

  primarySetupUnits.run.clear();
  for (uint32_t i = 0; i < primaryCount; ++i) {
    PrimarySetupWorkUnit* unit = primarySetupUnits.owned[i];
    unit->data = primaryData[i];
    unit->frame = activeFrames[i];
    unit->partitionNumber = static_cast<int32_t>(i);
    unit->envelopeSum = unit->zeroInEnvelopeSum = 0.0;
    unit->rowSum = 0;
    if (unit->frame->constraints->statistics) unit->frame->constraints->statistics->statisticsEnabled = matrixProfiling;
    primarySetupUnits.run.push_back(unit);
  }
  runList(primarySetupUnits.run, threaded);

  // The matrix statistics are read back only while profiling.
  if (!matrixProfiling) return;
  for (uint32_t j = 0; j < secondaryCount; ++j) {
    const SecondarySetupWorkUnit* unit = secondarySetupUnits.owned[j];
    envelopeSum += unit->envelopeSum;
    zeroInEnvelopeSum += unit->zeroInEnvelopeSum;
    rowSum += unit->rowSum;
  }
  for (uint32_t i = 0; i < primaryCount; ++i) {
    const PrimarySetupWorkUnit* unit = primarySetupUnits.owned[i];
    envelopeSum += unit->envelopeSum;
    zeroInEnvelopeSum += unit->zeroInEnvelopeSum;
    rowSum += unit->rowSum;
  }
}

void SchurComplementCoupling::linkSecondaries() {
  for (uint32_t j = 0; j < secondaryCount; ++j) {
    StepperData* frame = activeFrames[primaryCount + j];
    for (int32_t k = 0; k < frame->bodyCount; ++k) {
      frame->bodies[k]->partitionIndex = -1;
      frame->bodies[k]->indexInPartition = -1;
    }
  }
  m_groups.clear();
  for (uint32_t i = 0; i < primaryCount; ++i) {
    primaryData[i]->bind(activeFrames[i], static_cast<int32_t>(i));
    const int32_t group = activeFrames[i]->coupledGroup;
    if (group != kUncoupledGroup) m_groups.push_back({group, i});
  }
  std::sort(m_groups.begin(), m_groups.end(), [](const GroupEntry& a, const GroupEntry& b) {
    return a.group < b.group || (a.group == b.group && a.primary < b.primary);
  });

  for (uint32_t j = 0; j < secondaryCount; ++j) {
    PartitionData* s = secondaryData[j];
    StepperData* sf = s->stepperData;
    if (sf->constraints->rowCount < 1) continue;  // converged at setup, couples nothing
    const int32_t group = sf->coupledGroup;
    auto it = std::lower_bound(m_groups.begin(), m_groups.end(), group,
                               [](const GroupEntry& e, int32_t g) { return e.group < g; });
    if (s->forceCoupled) {
      // Every member keeps its solver; one budget of passes for the group, without the friction
      // passes the Schur passes take over from the direct solver.
      int32_t budget = std::max(sf->iterationBudget, 1);
      for (; it != m_groups.end() && it->group == group; ++it) {
        PartitionData* p = primaryData[it->primary];
        p->forceCoupled = 1;
        s->links.push_back(p);
        budget = std::max(budget, std::max(p->stepperData->iterationBudget, 1));
      }
      sf->iterationBudget = budget;
      for (PartitionData* p : s->links) p->stepperData->iterationBudget = budget;
      continue;
    }
    bool another = false;
    for (; it != m_groups.end() && it->group == group; ++it) {
      PartitionData* p = primaryData[it->primary];
      if (p->couplingPartner && p->couplingPartner != s) {
        another = true;  // the primary keeps the first secondary of its group
        continue;
      }
      p->couplingPartner = s;
      s->links.push_back(p);
    }
    if (another) {
      Ky::LogDebug("SchurComplementCoupling::work: coupled group %d has more than one secondary partition.\n", group);
    }
    // One budget for the group: the largest of its members' and of their friction passes.
    int32_t budget = std::max(std::max(sf->iterationBudget, 1), frictionPasses(sf) + 1);
    for (const PartitionData* p : s->links) {
      budget = std::max(budget, std::max(p->stepperData->iterationBudget, 1));
      budget = std::max(budget, frictionPasses(p->stepperData) + 1);
    }
    sf->iterationBudget = budget;
    for (PartitionData* p : s->links) p->stepperData->iterationBudget = budget;
  }

  for (uint32_t i = 0; i < primaryCount; ++i) {
    StepperData* frame = activeFrames[i];
    for (int32_t k = 0; k < frame->bodyCount; ++k) {
      frame->bodies[k]->partitionIndex = static_cast<int32_t>(i);
      frame->bodies[k]->indexInPartition = k;
    }
  }
}

bool SchurComplementCoupling::nothingToSolve() const {
  if (secondaryCount != 0) return false;
  for (uint32_t i = 0; i < primaryCount; ++i) {
    const ZandsConstraints* rows = activeFrames[i]->constraints;
    if (rows->rowCount != 0 || rows->constraintCount != 0 || primaryData[i]->couplingPartner) return false;
  }
  return true;
}

void SchurComplementCoupling::work(bool threaded) {
  if (primaryCount == 0) return;
  for (double& t : phaseTimes) t = 0.0;
  int64_t mark = clockMark != 0 ? clockMark : Ky::KyTimer::currentTimestamp();
  clockMark = 0;  // taken: a throw leaves none behind for a later call
  setup(threaded);

  int32_t passes = 1;
  for (uint32_t i = 0; i < primaryCount; ++i) passes = std::max(passes, activeFrames[i]->iterationBudget);
  if (secondaryCount > kInlineTables && m_moreTables.size() < secondaryCount - kInlineTables) {
    m_moreTables.resize(secondaryCount - kInlineTables);
  }
  for (uint32_t j = 0; j < secondaryCount; ++j) {
    ZanMemoryHandler* pool = activeFrames[primaryCount + j]->parameters.lcp.memoryPool;
    new (table(j)) lcp_simple_hash_table(static_cast<uint64_t>(passes), pool);
  }
  m_tableCount = secondaryCount;
  couplingIterationCount = 0;
  converged = secondaryCount == 0 ? 1 : 0;
  cycled = 0;
  phaseTimes[kSetup] = Ky::KyTimer::lapMilliseconds(mark);

  if (nothingToSolve()) {
    // No row anywhere and nothing to couple: the one pass only counts each partition's solve, so
    // its phases are not walked or timed; the bodies' set-up and accelerations are as in a solve.
    bool solved = false;
    for (uint32_t i = 0; i < primaryCount; ++i) {
      PartitionData* p = primaryData[i];
      if (p->cycled || p->converged || !p->stepperData || !belowBudget(p->stepperData)) continue;
      ++p->stepperData->solvesDone;
      p->converged = 1;
      solved = true;
    }
    couplingIterationCount = solved ? 1 : 0;
    finish(threaded);
    phaseTimes[kFinal] = Ky::KyTimer::lapMilliseconds(mark);
    clockMark = mark;
    return;
  }

  startForceGroupsWarm();

  do {
    if (couplingIterationCount == 1) {
      // A warm secondary's forces from the last step come off its bodies before its first solve.
      for (uint32_t j = 0; j < secondaryCount; ++j) {
        if (m_warmSecondaries[j]) ZandsConstraintsApplyForces(secondaryData[j]->stepperData->constraints, -1.0);
      }
    }
    primarySolverUnits.run.clear();
    secondarySolverUnits.run.clear();
    prepareCouplingUnits.run.clear();
    convergenceCheckUnits.run.clear();
    for (uint32_t j = 0; j < secondaryCount; ++j) {
      PartitionData* s = secondaryData[j];
      if (s->cycled || s->converged || !s->stepperData || !belowBudget(s->stepperData)) continue;
      if (couplingIterationCount == 0 && m_warmSecondaries[j]) continue;  // its primaries first
      if (!s->forceCoupled) {
        // Forces carry over from pass to pass in a force-coupled group: a repeated active set
        // is no cycle there.
        const uint32_t h = groupHash(s);
        if (table(j)->find_or_insert(h) && h != 0xFFFFFFFFu) {
          Ky::LogWarn("SchurComplementCoupling::work: cycle detected in coupling.\n");
          cycled = 1;
          s->cycled = 1;
          for (PartitionData* p : s->links) p->cycled = 1;
          continue;
        }
      }
      SecondarySolverWorkUnit* solver = secondarySolverUnits.owned[j];
      solver->data = s;
      secondarySolverUnits.run.push_back(solver);
      ConvergenceCheckWorkUnit* check = convergenceCheckUnits.owned[j];
      check->data = s;
      convergenceCheckUnits.run.push_back(check);
    }
    for (uint32_t i = 0; i < primaryCount; ++i) {
      PartitionData* p = primaryData[i];
      if (p->cycled || p->converged || !p->stepperData || !belowBudget(p->stepperData)) continue;
      PrimarySolverWorkUnit* solver = primarySolverUnits.owned[i];
      solver->data = p;
      primarySolverUnits.run.push_back(solver);
      if (p->couplingPartner) {
        PrepareCouplingWorkUnit* prepare = prepareCouplingUnits.owned[i];
        prepare->data = p;
        prepareCouplingUnits.run.push_back(prepare);
      }
    }
    phaseTimes[kConvergenceChecks] += Ky::KyTimer::lapMilliseconds(mark);
    if (primarySolverUnits.run.empty() && secondarySolverUnits.run.empty()) {
      converged = cycled ? 0 : 1;
      break;
    }
    // A phase without units is not timed (a counter read costs more than its loop): its few
    // nanoseconds go to the next phase timed.
    if (!prepareCouplingUnits.run.empty()) {
      runList(prepareCouplingUnits.run, threaded);
      phaseTimes[kPrepareCoupling] += Ky::KyTimer::lapMilliseconds(mark);
    }
    if (!secondarySolverUnits.run.empty()) {
      runList(secondarySolverUnits.run, threaded && !m_sharedGroups);
      phaseTimes[kSecondarySolves] += Ky::KyTimer::lapMilliseconds(mark);
    }
    runList(primarySolverUnits.run, threaded);
    phaseTimes[kPrimarySolves] += Ky::KyTimer::lapMilliseconds(mark);
    if (!convergenceCheckUnits.run.empty()) {
      runList(convergenceCheckUnits.run, false);
      phaseTimes[kConvergenceChecks] += Ky::KyTimer::lapMilliseconds(mark);
    }
    ++couplingIterationCount;
  } while (couplingIterationCount < static_cast<uint32_t>(passes));

  // A force-coupled group whose forces still moved in its last pass ran out of passes unsettled:
  // it stays unconverged, as a Schur-coupled group out of passes does.
  if (!converged) {
    bool all = true;
    for (uint32_t j = 0; j < secondaryCount; ++j) all = all && secondaryData[j]->converged;
    for (uint32_t i = 0; i < primaryCount; ++i) all = all && primaryData[i]->converged;
    converged = all ? 1 : 0;
  }
  finish(threaded);
  phaseTimes[kFinal] = Ky::KyTimer::lapMilliseconds(mark);
  clockMark = mark;
}

bool SchurComplementCoupling::canSolveFramesAlone() const { return !stepFunction; }

void SchurComplementCoupling::beginFramesAlone(uint32_t count) {
  if (m_alone.size() < count) m_alone.resize(count);
  for (uint32_t i = 0; i < count; ++i) m_alone[i] = {0, 0.0, 0.0};
  m_aloneCount = count;
  for (double& t : phaseTimes) t = 0.0;
}

// The steps work takes for an uncoupled primary, in its order: the bodies marked, the set-up
// with the budget of one solve, the solve from the right-hand side alone, the forces onto the
// bodies, the accelerations, the cleanup.
void SchurComplementCoupling::solveFrameAlone(StepperData* frame, uint32_t index) {
  const int32_t number = static_cast<int32_t>(index);
  ZandsConstraints* rows = frame->constraints;
  ZandsSolverStatistics* statistics = rows->statistics;
  if (statistics) statistics->statisticsEnabled = matrixProfiling;
  for (int32_t k = 0; k < frame->bodyCount; ++k) {
    frame->bodies[k]->partitionIndex = number;
    frame->bodies[k]->indexInPartition = k;
  }
  frame->solvesDone = 0;
  ZandsLCPFunction lcpFunction = nullptr;
  constraint_solver* solver = nullptr;
  ZandsSolverSetLookup(frame->solverSet, &frame->parameters, &solver, &lcpFunction);
  WorldStepper* stepper = frame->model();
  stepper->setup(rows, &frame->parameters, frame->bodies, frame->bodyCount, frame->ignoreAddedMass, lcpFunction,
                 &frame->solverSet->directMatrix, solver, true);
  stepper->resetIterations();
  frame->partitionNumber = number;
  AloneResult& result = m_alone[index];
  if (matrixProfiling) addStatistics(rows, result.envelope, result.zeroInEnvelope, result.rowCount);
  frame->iterationBudget = 1;

  if (rows->rowCount > 0) {
    ZandsVectorCopy(rows->rowCount, rows->rhs, rows->solveRhs);
    stepper->solve();
  }
  ++frame->solvesDone;
  if (statistics) {
    statistics->cycled = 0;
    statistics->converged = 1;
    statistics->solveCount = frame->solvesDone;
  }
  stepper->endIteration();
  stepper->computeAccelerations();
  stepper->cleanup();
}

void SchurComplementCoupling::endFramesAlone() {
  envelopeSum = 0.0;
  zeroInEnvelopeSum = 0.0;
  rowSum = 0;
  for (uint32_t i = 0; i < m_aloneCount && matrixProfiling; ++i) {
    const AloneResult& result = m_alone[i];
    envelopeSum += result.envelope;
    zeroInEnvelopeSum += result.zeroInEnvelope;
    rowSum += result.rowCount;
  }
  couplingIterationCount = m_aloneCount > 0 ? 1 : 0;
  converged = 1;
  cycled = 0;
}

// A force-coupled group settles over passes, each a pass behind the others' forces; started cold
// every step, what its passes leave unresolved a pushing machine leaves in its contacts, step after
// step (a bucket's boxes sank 2 to 6 cm into it). A secondary whose rows start from the last
// step's forces puts them on its bodies, and its primaries solve first against them: the passes
// go on from where the last step's left off.
void SchurComplementCoupling::startForceGroupsWarm() {
  m_warmSecondaries.clear();
  for (uint32_t j = 0; j < secondaryCount; ++j) {
    const PartitionData* s = secondaryData[j];
    uint8_t warm = 0;
    // With one pass the secondary would never solve after its primaries: it starts cold.
    if (s->forceCoupled && s->stepperData && !s->links.empty() && s->stepperData->iterationBudget > 1) {
      ZandsConstraints* rows = s->stepperData->constraints;
      for (int32_t r = 0; r < rows->rowCount && !warm; ++r) warm = rows->lambda[r] != 0.0 ? 1 : 0;
      if (warm) ZandsConstraintsApplyForces(rows, 1.0);
    }
    m_warmSecondaries.push_back(warm);
  }
}

void SchurComplementCoupling::finish(bool threaded) {
  for (uint32_t j = 0; j < secondaryCount; ++j) reportOutcome(secondaryData[j]);
  for (uint32_t i = 0; i < primaryCount; ++i) reportOutcome(primaryData[i]);

  // The forces go onto the bodies once, then the accelerations follow from them; those of a
  // force-coupled partition are on them already, from its last pass.
  for (uint32_t j = 0; j < secondaryCount; ++j) {
    const PartitionData* s = secondaryData[j];
    if (s->stepperData && !s->forceCoupled && s->rows()->rowCount > 0) s->stepperData->model()->endIteration();
  }
  for (uint32_t i = 0; i < primaryCount; ++i) {
    const PartitionData* p = primaryData[i];
    if (p->stepperData && !p->forceCoupled) p->stepperData->model()->endIteration();
  }
  accelerationUnits.run.clear();
  for (uint32_t i = 0; i < primaryCount; ++i) {
    AccelerationWorkUnit* unit = accelerationUnits.owned[i];
    unit->frame = activeFrames[i];
    accelerationUnits.run.push_back(unit);
  }
  runList(accelerationUnits.run, threaded);

  for (uint32_t j = 0; j < m_tableCount; ++j) table(j)->~lcp_simple_hash_table();
  m_tableCount = 0;
  for (uint32_t i = 0; i < primaryCount; ++i) {
    primaryData[i]->reset();
    activeFrames[i]->model()->cleanup();
  }
  for (uint32_t j = 0; j < secondaryCount; ++j) {
    StepperData* frame = activeFrames[primaryCount + j];
    secondaryData[j]->reset();
    if (frame->constraints->rowCount > 0) {
      frame->model()->cleanup();
    } else if (ZanMemoryPool* pool = frame->parameters.lcp.memoryPool) {
      // Never set up this step: only its hash table used the pool.
      pool->cleanup();
      frame->parameters.lcp.poolOverflow += pool->extra_bytes_needed();
    }
  }
  primarySolverUnits.run.clear();
  secondarySolverUnits.run.clear();
  prepareCouplingUnits.run.clear();
  convergenceCheckUnits.run.clear();
}

// ---- the direct-solver coupling ------------------------------------------------------------------

SchurComplementCouplingStd::SchurComplementCouplingStd(ZanMemoryAPIType* owner) : SchurComplementCoupling(owner) {}

SchurComplementCouplingStd::~SchurComplementCouplingStd() = default;

SecondarySetupWorkUnit* SchurComplementCouplingStd::createSecondarySetupWorkUnit() {
  return new SecondarySetupWorkUnitStd();
}
PrimarySetupWorkUnit* SchurComplementCouplingStd::createPrimarySetupWorkUnit() { return new PrimarySetupWorkUnitStd(); }
SecondarySolverWorkUnit* SchurComplementCouplingStd::createSecondarySolverWorkUnit() {
  return new SecondarySolverWorkUnitStd();
}
PrimarySolverWorkUnit* SchurComplementCouplingStd::createPrimarySolverWorkUnit() {
  return new PrimarySolverWorkUnitStd();
}
PrepareCouplingWorkUnit* SchurComplementCouplingStd::createPrepareCouplingWorkUnit() {
  return new PrepareCouplingWorkUnitStd();
}
PartitionData* SchurComplementCouplingStd::createPrimaryPartitionData() { return new PartitionDataStd(); }
PartitionData* SchurComplementCouplingStd::createSecondaryPartitionData() { return new PartitionDataStd(); }
