/*
 * Steps a batch of self-contained solver problems through the world's coupling solver and writes
 * each result back into its problem. Every problem is checked first, and one bad problem stops the
 * batch before anything changes. Primary problems get temporary bodies built from their arrays,
 * while secondary problems point at those same bodies, so primaries must come first. The frames
 * are loaded and solved together, then the primaries' bodies are integrated and the results read
 * from them. Those bodies live in a scratch block freed at the end, so body pointers left in the
 * frames are dead after the call.
 */
#include "ZandStepSolverData.h"

#include <cstring>
#include <new>

#include "Ky/frame/KyConstraintSolverRegistry.h"
#include "Ky/universe/KySolverData.h"
#include "Ky/universe/KySolverParameters.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZanMatrix.h"
#include "ZandPartitionOutput.h"
#include "ZandWorld.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraintFrames.h"
#include "ZandsConstraints.h"

namespace {

// The most parts one constraint may have.
constexpr int32_t kMaxParts = 6;

// Rounds up to a multiple of four: 5 gives 8, while 0 and 8 stay. Frame setup and the clearing of
// the constraints both use the rounded row count and must agree.
inline int32_t roundUp4(int32_t n) { return (n + 3) & ~3; }

// Whether problem k can be stepped: counts, arrays and every index within its problem.
bool consistent(Ky::KySolverData* const* problems, int32_t count, int32_t k) {
  const Ky::KySolverData* d = problems[k];
  if (!d || d->partCount < 0 || d->constraintCount < 0 || d->rowCount < 0) return false;
  if (d->primary != 1) {
    // A secondary's parts are those of an earlier primary problem.
    for (int32_t j = 0; j < d->partCount; ++j) {
      // The range tests come before problems[p] is read. Requiring p < k also means that problem
      // has already passed its own check.
      const int32_t p = d->primaryIdx[j];
      if (p < 0 || p >= count || p >= k || !problems[p] || problems[p]->primary != 1) return false;
      if (d->idxInPrimary[j] < 0 || d->idxInPrimary[j] >= problems[p]->partCount) return false;
    }
  } else {
    // The order primary, primary, secondary passes; primary, secondary, primary fails at the
    // third.
    for (int32_t i = 0; i < k; ++i)
      if (problems[i] && problems[i]->primary != 1) return false;  // primaries come first
  }
  // Totals gathered while walking the constraints, compared with the declared counts afterwards.
  int32_t rows = 0, parts = 0, values = 0;
  for (int32_t c = 0; c < d->constraintCount; ++c) {
    const int32_t n = d->rcount[c];
    const int32_t b = d->bcount[c];
    if (n < 0 || b < 0 || b > kMaxParts) return false;
    for (int32_t i = 0; i < b; ++i) {
      // Tested before bids is read, as the comparison with bidsCount only follows after the loop.
      if (parts + i >= 6 * d->constraintCount) return false;
      const int32_t part = d->bids[parts + i];
      if (part < 0 || part >= d->partCount) return false;
    }
    rows += n;
    parts += b;
    // Each part has six values per row, so 3 rows on 2 parts take 36.
    values += 6 * n * b;
  }
  // Rows must match exactly, while bids and jacobian may have unused room at the end. The factor
  // 36 is six values for each of six parts.
  if (rows != d->rowCount || parts > d->bidsCount || values > d->jacobianCount || values > 36 * d->rowCount)
    return false;
  if (d->geometricStiffnessCount < 0 || d->geometricStiffnessCount > d->constraintCount) return false;
  for (int32_t i = 0; i < d->geometricStiffnessCount; ++i)
    if (d->geometricStiffnessList[i] < 0 || d->geometricStiffnessList[i] >= d->constraintCount) return false;
  if (d->scaledBoxRowCount < 0 || d->scaledBoxRowCount > d->rowCount || d->scaledBoxFastRowCount < 0 ||
      d->scaledBoxFastRowCount > d->rowCount)
    return false;
  return true;
}

// The scratch of one call, carved from one block.
struct Scratch {
  ZandsBody* bodies;        // the primary problems' parts
  ZandsBody** list;         // per problem its parts, in order
  // A secondary part finds its body by adding its index in the primary to this start.
  int32_t* createdStart;    // per problem: its first created body
  int32_t* bodyStart;       // per problem: its first entry of the list
  int32_t* bodyCount;
  int32_t* constraintCount;
  // Rounded up to a multiple of four.
  int32_t* rowCount;
  // Starts at 1 and becomes 0 once one created body has added mass.
  uint8_t* noAddedMass;
  void* block;
};

// Takes n elements from the block and moves `at` past them, aligned to at least 8 bytes: address
// 20 becomes 24 for int32_t. There is no bounds check, so the size computed by the caller must
// cover every carve and its gaps.
template <typename T>
T* carve(char*& at, size_t n) {
  const size_t align = alignof(T) > 8 ? alignof(T) : 8;
  at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(at) + align - 1) & ~(uintptr_t)(align - 1));
  T* out = reinterpret_cast<T*>(at);
  at += sizeof(T) * n;
  return out;
}

// Turns part j of a primary problem into a new body. The flag is only ever cleared here, so the
// caller must set it to 1 before the first part.
void makeBody(ZandsBody* b, const Ky::KySolverData* d, int32_t j, uint8_t* noAddedMass) {
  ZandsBodyInit(b);
  // The problem packs linear and angular values in sixes, the body starts the angular ones at
  // index 4. For j = 2 the linear velocity is read from 12 to 14 and the angular from 15 to 17.
  for (int i = 0; i < 3; ++i) {
    b->velocity[i] = d->vel[6 * j + i];
    b->velocity[4 + i] = d->vel[6 * j + 3 + i];
    b->externalForce[i] = d->force[6 * j + i];
    b->externalForce[4 + i] = d->force[6 * j + 3 + i];
    b->transform[12 + i] = d->pos[3 * j + i];
  }
  std::memcpy(b->orientation, d->quat + 4 * j, 4 * sizeof(double));
  // Needs the orientation copied just above.
  ZanMatrix4TMSetRotationFromQuaternion(b->transform, b->orientation);
  b->linearDamping = d->linearDamping[j];
  b->angularDamping = d->angularDamping[j];
  b->mass = d->mass[j];
  b->inverseMass = 1.0 / d->mass[j];
  ZandsBodySetInertiaTensor(b, d->inertia + 9 * j);
  if (d->hasAddedMass[j]) {
    ZandsBodySetAddedMassTensor(b, d->addedMass + 36 * j);
    *noAddedMass = 0;
  }
}

// The problem's rows, blocks and settings into its frame.
void loadFrame(ZandWorld* world, StepperData* frame, const Ky::KySolverData* d, ZandsBody** bodies) {
  frame->iterationBudget = static_cast<int32_t>(d->couplingIterationCount);
  ZandsConstraints* c = frame->constraints;
  c->world = world;
  c->secondary = d->primary != 1;
  // Overwritten by each problem, so the world ends up with the time step of the last one.
  world->timeStep = d->timeStep;
  // Done before the early return below, so a problem without constraints still gets a cleared
  // frame.
  ZandsConstraintsClear(c, roundUp4(d->rowCount), d->constraintCount, d->partCount);
  // The first solver group's settings apply if there is one, otherwise the world's defaults; the
  // choice is the same for every problem in the batch.
  const ZandsParameters& source = world->solverGroupCount > 0 && world->solverGroups[0]
                                      ? world->solverGroups[0]->_getSolverBlock()
                                      : world->defaultSolverParameters;
  frame->loadParameters(source, d->timeStep);
  if (d->constraintCount <= 0) return;
  c->bodyCount = d->partCount;
  c->constraintCount = d->constraintCount;
  c->rowCount = d->rowCount;
  c->scaledBoxRowCount = d->scaledBoxRowCount;
  c->scaledBoxFastRowCount = d->scaledBoxFastRowCount;
  // The list holds just the affected constraints, but the rows and blocks are copied in full, one
  // entry per row and per constraint.
  if (d->geometricStiffnessCount > 0) {
    ZandsConstraintsAllocGeometricStiffness(c);
    c->geometricStiffnessCount = d->geometricStiffnessCount;
    std::memcpy(c->geometricStiffnessList, d->geometricStiffnessList, sizeof(int32_t) * d->geometricStiffnessCount);
    std::memcpy(c->geometricStiffnessRows, d->geometricStiffnessRows, sizeof(double) * d->rowCount);
    std::memcpy(c->geometricStiffnessBlocks, d->geometricStiffnessBlocks,
                sizeof(ZandsGeometricStiffnessBlock) * d->constraintCount);
  }
  // Runs over the real rows; padding rows from the rounding keep what the clear left.
  for (int32_t r = 0; r < d->rowCount; ++r) {
    c->phi[r] = d->phi[r];
    c->lower[r] = d->low[r];
    c->upper[r] = d->upp[r];
    c->epsilon[r] = d->eps[r];
    c->gamma[r] = d->gam[r];
    c->velocityTerm[r] = d->v0[r];
    c->coefficient[r] = d->coef[r];
    c->scaledBoxRefIndex[r] = static_cast<uint32_t>(d->refn[r]);
  }
  // These cursors advance at different rates because each part of a constraint has its own
  // Jacobian block. A constraint with 3 rows on 2 parts moves row by 3, block and part by 2,
  // jacobianRows by 6 and values by 36.
  int32_t row = 0, block = 0, part = 0, values = 0, jacobianRows = 0;
  for (int32_t k = 0; k < d->constraintCount; ++k) {
    const int32_t n = d->rcount[k];
    c->constraintType[k] = d->type[k];
    c->constraintFirstBlock[k] = block;
    c->constraintBlockCount[k] = d->bcount[k];
    for (int32_t i = 0; i < d->bcount[k]; ++i, ++block, ++part) {
      const int32_t index = d->bids[part];
      c->blockRowCount[block] = n;
      c->blockFirstRow[block] = row;
      // Widened before multiplying so that the offset is not limited to 32 bits. The inverse-mass
      // block below uses the same offset, which keeps the two arrays parallel.
      c->blockJacobian[block] = c->jacobianRows + 6 * static_cast<int64_t>(jacobianRows);
      c->blockJacobianInvM[block] = c->jacobianInvMRows + 6 * static_cast<int64_t>(jacobianRows);
      c->blockBodyIndex[block] = index;
      c->blockBody[block] = bodies[index];
      // Chains the blocks of each body in order, with -1 as the end. If blocks 0 and 2 belong to
      // body 0, its first block is 0, blockNext[0] is 2 and its last block is 2. This relies on
      // bodyFirstBlock being negative before the first block.
      c->blockNext[block] = -1;
      if (c->bodyFirstBlock[index] < 0) c->bodyFirstBlock[index] = block;
      else c->blockNext[c->bodyLastBlock[index]] = block;
      c->bodyLastBlock[index] = block;
      std::memcpy(c->blockJacobian[block], d->jac + values, sizeof(double) * 6 * n);
      values += 6 * n;
      jacobianRows += n;
    }
    row += n;
  }
  c->jacobianRowCount = jacobianRows;
  c->jacobianBlockCount = block;
}

// Advances one primary problem's bodies: new velocities first, then positions and orientations,
// then the values derived from them. The added mass path needs both a record on the body and a
// cleared flag.
void integrate(StepperData* frame, ZandsBody** bodies, int32_t count, uint8_t noAddedMass) {
  const double h = frame->parameters.timeStep;
  for (int32_t j = 0; j < count; ++j) {
    ZandsBody* b = bodies[j];
    if (b->addedMass && !noAddedMass) ZandsBodyComputeVelocityAddedMass(b, h);
    else ZandsBodyComputeVelocity(b, h);
  }
  ZandsBodiesIntegratePositions(bodies, count, h);
  ZandsBodiesIntegrateOrientations(bodies, count, h);
  for (int32_t j = 0; j < count; ++j) {
    ZandsBody* b = bodies[j];
    // The orientation has just changed, so the matrix is rebuilt before the world inertia and
    // momentum are updated.
    ZanMatrix4TMSetRotationFromQuaternion(b->transform, b->orientation);
    if (b->addedMass && !noAddedMass) {
      ZandsBodyUpdateWorldInertiaAddedMass(b);
      ZandsBodyComputeMomentumAddedMass(b);
    } else {
      ZandsBodyUpdateWorldInertia(b);
      ZandsBodyComputeMomentum(b);
    }
  }
}

void writeResult(StepperData* frame, Ky::KySolverData* d, ZandsBody** bodies) {
  // Resetting first means that fields skipped below, such as the statistics when there are none,
  // keep their reset values.
  d->resetResult();
  Ky::KySolverData::Result& r = *d->getResult();
  const ZandsConstraints* c = frame->constraints;
  r.solverId = static_cast<int32_t>(frame->parameters.lcp.constraintSolver);
  const char* name = Ky::KyConstraintSolverRegistry::instance().getSolverName(frame->parameters.lcp.constraintSolver);
  r.solverName = name ? name : "";
  if (const ZandsSolverStatistics* s = c->statistics) {
    r.solveTime = s->solveTime;
    r.lcpIterationCount = s->iterationSum;
    r.iterationMax = s->iterationMax;
    r.failureCount = s->failureCount;
    r.residual = s->residual;
    r.solveCount = s->solveCount;
    r.converged = s->converged;
    r.cycled = s->cycled;
  }
  r.scaledBoxError = c->scaledBoxError;
  // Matches the early return in loadFrame, which loads no rows without constraints.
  const int32_t rows = d->constraintCount > 0 ? d->rowCount : 0;
  for (int32_t i = 0; i < rows; ++i) {
    r.lambda[i] = c->lambda[i];
    r.lower[i] = c->lower[i];
    r.upper[i] = c->upper[i];
    r.indexSet[i] = c->indexSet[i];
    // The pivot counts are optional; 0 is reported without them.
    r.indexSetPivotCount[i] = c->indexSetPivotCount ? c->indexSetPivotCount[i] : 0;
    r.rhs[i] = c->rhs[i];
  }
  for (int32_t j = 0; j < d->partCount; ++j) {
    const ZandsBody* b = bodies[j];
    // Each part takes 36 values, so part 2 starts at 72.
    ZandsBodyGetInverseMassMatrix6x6(b, r.invMassMatrix + 36 * j);
    for (int i = 0; i < 3; ++i) {
      r.vel[6 * j + i] = b->velocity[i];
      r.vel[6 * j + 3 + i] = b->velocity[4 + i];
      r.pos[3 * j + i] = b->transform[12 + i];
      for (int k = 0; k < 3; ++k) r.globalInertia[9 * j + 3 * i + k] = b->worldInertia[i][k];
    }
    std::memcpy(r.quat + 4 * j, b->orientation, 4 * sizeof(double));
  }
}

}  // namespace

// Returns silently without a world, coupling or problems; an inconsistent problem or failed
// allocation is logged instead. In all these cases the problems' results are left alone.
extern "C" void ZandsStepSolverData(ZandWorld* world, Ky::KySolverData* const* problems, int32_t count) {
  if (!world || !world->coupling || count <= 0 || !problems) return;
  for (int32_t k = 0; k < count; ++k) {
    if (!consistent(problems, count, k)) {
      Ky::LogDebug("ZandsStepSolverData: problem %d is inconsistent; nothing stepped.\n", k);
      return;
    }
  }
  // 1. Counts.
  int32_t created = 0, listed = 0, secondaries = 0, constraints = 0;
  // Bodies are counted for primaries only, list entries for every problem, since a secondary
  // refers to bodies that already exist.
  for (int32_t k = 0; k < count; ++k) {
    const Ky::KySolverData* d = problems[k];
    if (d->primary == 1) created += d->partCount;
    else ++secondaries;
    listed += d->partCount;
    constraints += d->constraintCount;
  }
  // One scratch block for the call.
  const size_t n = static_cast<size_t>(count);
  // Five int32_t arrays are carved per problem; the sixth share and the extra 64 bytes leave room
  // for alignment gaps.
  const size_t bytes = sizeof(ZandsBody) * static_cast<size_t>(created) + sizeof(ZandsBody*) * listed +
                       sizeof(int32_t) * 6 * n + n + 64;
  Scratch s;
  s.block = Ky::KyMemory::createAligned(bytes, 64);
  if (!s.block) {
    Ky::LogDebug("ZandsStepSolverData: no memory for %d problems; nothing stepped.\n", count);
    return;
  }
  char* at = static_cast<char*>(s.block);
  s.bodies = carve<ZandsBody>(at, static_cast<size_t>(created));
  s.list = carve<ZandsBody*>(at, static_cast<size_t>(listed));
  s.createdStart = carve<int32_t>(at, n);
  s.bodyStart = carve<int32_t>(at, n);
  s.bodyCount = carve<int32_t>(at, n);
  s.constraintCount = carve<int32_t>(at, n);
  s.rowCount = carve<int32_t>(at, n);
  s.noAddedMass = carve<uint8_t>(at, n);

  // 2. Bodies: a primary part gets a new one, a secondary part uses its primary's.
  int32_t made = 0, entry = 0;
  for (int32_t k = 0; k < count; ++k) {
    const Ky::KySolverData* d = problems[k];
    s.createdStart[k] = made;
    s.bodyStart[k] = entry;
    s.bodyCount[k] = d->partCount;
    s.constraintCount[k] = d->constraintCount;
    // The rounded count sizes the frame; the real one stays in the problem.
    s.rowCount[k] = roundUp4(d->rowCount);
    s.noAddedMass[k] = 1;
    for (int32_t j = 0; j < d->partCount; ++j) {
      ZandsBody* b;
      if (d->primary == 1) {
        b = &s.bodies[made++];
        makeBody(b, d, j, &s.noAddedMass[k]);
      } else {
        // With primaries of 3 and 2 parts the starts are 0 and 3, so part 1 of primary 1 is body
        // 4. The start is already filled in because primaries come first.
        b = &s.bodies[s.createdStart[d->primaryIdx[j]] + d->idxInPrimary[j]];
      }
      s.list[entry++] = b;
    }
  }

  // 3. and 4. Frames, and room in the world for that many bodies and records.
  ZandsConstraintFrames* coupling = world->coupling;
  coupling->setupFrames(0, count, s.constraintCount, s.bodyCount, s.rowCount, s.list, s.bodyStart, nullptr,
                        secondaries, s.noAddedMass, true, nullptr);
  // Capacities only grow here. Both are passed on, and the reserve skips a group that is already
  // large enough.
  if (created > world->bodyCapacity || constraints > world->constraintCapacity) {
    if (created > world->bodyCapacity) world->bodyCapacity = created;
    if (constraints > world->constraintCapacity) world->constraintCapacity = constraints;
    ZandPartitionOutputReserve(&world->partitionOutput, 10, world->bodyCapacity, world->constraintCapacity, nullptr);
  }

  // 5. Each problem into its frame.
  for (int32_t k = 0; k < count; ++k)
    loadFrame(world, coupling->activeFrames[static_cast<size_t>(k)], problems[k], s.list + s.bodyStart[k]);

  // 6. The solve, as a batch of the world step.
  bool threaded = coupling->multithreaded && coupling->primaryCount >= 2;
  // The counter advances only while lastBatch is set, because the tests short-circuit; reordering
  // them would change the count.
  if (world->lastBatch && coupling->stepCounter++ == 0 && !coupling->multithreaded) threaded = false;
  // An installed step function takes the place of the built-in work and gets the same threading
  // choice.
  if (coupling->stepFunction) coupling->stepFunction(coupling, threaded);
  else coupling->work(threaded);

  // 7. Primaries integrated, then every result (a secondary reads its primary's integrated
  // bodies), then the bodies' records returned.
  for (int32_t k = 0; k < count; ++k) {
    // A secondary's bodies belong to primaries, so integrating them here as well would advance
    // them twice.
    if (problems[k]->primary != 1) continue;
    integrate(coupling->activeFrames[static_cast<size_t>(k)], s.list + s.bodyStart[k], s.bodyCount[k],
              s.noAddedMass[k]);
  }
  for (int32_t k = 0; k < count; ++k)
    writeResult(coupling->activeFrames[static_cast<size_t>(k)], problems[k], s.list + s.bodyStart[k]);
  // Added mass records are released one by one, as destroying the block would not do it. Walking
  // the created bodies instead of the list frees a shared body's record once.
  for (int32_t i = 0; i < created; ++i) {
    if (s.bodies[i].addedMass) ZandsAddedMassRecordFree(s.bodies[i].addedMass);
    std::memset(&s.bodies[i], 0, sizeof(ZandsBody));
  }
  // 8.
  Ky::KyMemory::destroyAligned(s.block);
}
