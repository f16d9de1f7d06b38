/*
 * Copies a partition's solver input and, if asked, its result into arrays the object owns, so they
 * can be kept, copied or printed apart from the solver's storage. The arrays form groups for
 * parts, constraints and rows; sizeGroup() sizes and clears a group together, so each fill starts
 * from zeros. The result has groups of its own and is made when first needed. A fill from a
 * partition runs reset() and then, optionally, copySolverResult(), while copyIntegrationResult()
 * takes poses, velocities and inertia from parts. Body indices and Jacobian values are packed
 * without gaps, and readers walk them by bcount and rcount.
 */
#include "Ky/universe/KySolverData.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <initializer_list>
#include <new>

#include "Ky/util/DumpFileHelper.h"
#include "Ky/parts/KyMassProperties.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/universe/KyUniverse.h"
#include "ZandBody.h"
#include "ZandsConstraints.h"
#include "ZandsGeometricStiffness.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"

namespace Ky {

namespace {

// One array of a group: where its pointer is kept, so that it can be replaced, and the bytes that
// one part, constraint or row takes in it.
struct ArraySlot {
  void** pointer;
  size_t elementBytes;
};

template <typename T>
ArraySlot slot(T*& pointer, size_t perElement) {
  return {reinterpret_cast<void**>(&pointer), sizeof(T) * perElement};
}

// Sizes every array of a group from its current count to n.
void sizeGroup(int32_t& count, int32_t n, std::initializer_list<ArraySlot> arrays) {
  if (n < 0) n = 0;
  for (const ArraySlot& a : arrays) {
    const uint64_t bytes = static_cast<uint64_t>(n) * a.elementBytes;
    // The old count decides the branch for the whole group. Below 1 the pointers must hold no
    // storage, because they are overwritten here without being freed.
    if (count < 1) {
      if (n >= 1) *a.pointer = KyMemory::createZeroed(bytes);
    } else if (n > count) {
      *a.pointer = KyMemory::resize(*a.pointer, bytes);
      // The whole array is cleared, not just the new tail, so old values do not survive growth.
      if (*a.pointer) std::memset(*a.pointer, 0, bytes);
    } else if (n != 0) {
      // Keeping or lowering the size leaves the storage as it is and clears only the part in use:
      // going from 10 elements to 4 clears 4.
      std::memset(*a.pointer, 0, bytes);
    } else {
      KyMemory::destroy(*a.pointer);
      *a.pointer = nullptr;
    }
  }
  // Set after the loop, since each array needs the old count to choose its branch.
  count = n;
}

}  // namespace

KySolverData::KySolverData(int32_t parts, int32_t constraints, int32_t rows) { reset(parts, constraints, rows); }

KySolverData::~KySolverData() {
  reset(0, 0, 0);
  if (!m_result) return;
  Result& r = *m_result;
  // These must be the counts the result's arrays were last sized with: sizeGroup() frees nothing
  // when the count it is given is below 1.
  int32_t rows = r.rowCount, parts = r.partCount;
  sizeGroup(rows, 0, {slot(r.lambda, 1), slot(r.indexSet, 1), slot(r.indexSetPivotCount, 1), slot(r.rhs, 1),
                      slot(r.lower, 1), slot(r.upper, 1)});
  sizeGroup(parts, 0, {slot(r.invMassMatrix, 36), slot(r.pos, 3), slot(r.quat, 4), slot(r.vel, 6),
                       slot(r.globalInertia, 9)});
  delete m_result;
}

// Sizes and clears the input arrays; scalars such as timeStep keep their values, and the result is
// not touched. The slot numbers are values per part, constraint or row: a constraint has room for
// 6 body indices and a 12 by 12 stiffness block, a row for six Jacobian values for each of 6
// bodies.
void KySolverData::reset(int32_t parts, int32_t constraints, int32_t rows) {
  sizeGroup(partCount, parts,
            {slot(mass, 1), slot(inertia, 9), slot(hasAddedMass, 1), slot(addedMass, 36), slot(linearDamping, 1),
             slot(angularDamping, 1), slot(pos, 3), slot(quat, 4), slot(vel, 6), slot(force, 6), slot(ids, 1),
             slot(idxInPrimary, 1), slot(primaryIdx, 1)});
  sizeGroup(constraintCount, constraints,
            {slot(type, 1), slot(rcount, 1), slot(bcount, 1), slot(bids, 6), slot(geometricStiffnessBlocks, 144),
             slot(geometricStiffnessList, 1)});
  sizeGroup(rowCount, rows,
            {slot(phi, 1), slot(low, 1), slot(upp, 1), slot(eps, 1), slot(gam, 1), slot(v0, 1), slot(coef, 1),
             slot(jac, 36), slot(refn, 1), slot(geometricStiffnessRows, 1)});
  // The packed counts must not exceed the new room of their arrays: after a reset to 2 rows, a
  // jacobianCount of 100 drops to 72.
  if (jacobianCount > 36 * rowCount) jacobianCount = 36 * rowCount;
  if (bidsCount > 6 * constraintCount) bidsCount = 6 * constraintCount;
  if (geometricStiffnessCount > constraintCount) geometricStiffnessCount = constraintCount;
}

// Makes the result on first use, then sizes it to this object's current counts and clears its
// arrays, so array values from an earlier fill are gone after each call. The scalar fields keep
// their old values until the caller sets them.
void KySolverData::resetResult() {
  if (!m_result) m_result = new Result();
  Result& r = *m_result;
  sizeGroup(r.rowCount, rowCount,
            {slot(r.lambda, 1), slot(r.indexSet, 1), slot(r.indexSetPivotCount, 1), slot(r.rhs, 1), slot(r.lower, 1),
             slot(r.upper, 1)});
  sizeGroup(r.partCount, partCount,
            {slot(r.invMassMatrix, 36), slot(r.pos, 3), slot(r.quat, 4), slot(r.vel, 6), slot(r.globalInertia, 9)});
}

namespace {

// Skips null arrays and empty counts, which leaves the target as it was. The count is in parts,
// constraints or rows and perElement scales it: 3 parts with 4 values each copy 12 values.
template <typename T>
void copyArray(T* to, const T* from, int32_t count, size_t perElement) {
  if (to && from && count > 0) std::memcpy(to, from, sizeof(T) * perElement * static_cast<size_t>(count));
}

// A limit of DBL_MAX in either direction is written as inf, since printing it with %.3f would give
// over 300 digits.
void writeValue(FILE* f, double v) {
  if (v == DBL_MAX)
    std::fputs("  inf", f);
  else if (v == -DBL_MAX)
    std::fputs("  -inf", f);
  else
    std::fprintf(f, "  %.3f", v);
}

void writeValue(FILE* f, int32_t v) { std::fprintf(f, "  %d", v); }

// "label:", then the values perLine to a line, each line opened by a newline.
template <typename T>
void writeArray(FILE* f, const char* label, const T* values, int32_t count, int perLine) {
  std::fprintf(f, "%s:", label);
  if (count < 1 || !values) {
    std::fputs("\n", f);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (i % perLine == 0) std::fputs("\n", f);
    writeValue(f, values[i]);
  }
  std::fputs("\n", f);
}

}  // namespace

void KySolverData::copySolverData(const KySolverData& other, bool withResult) {
  // Without this test reset() would clear the very arrays that are about to be read.
  if (&other == this) return;
  reset(other.partCount, other.constraintCount, other.rowCount);
  timeStep = other.timeStep;
  partitionId = other.partitionId;
  primary = other.primary;
  couplingIterationCount = other.couplingIterationCount;
  jacobianCount = other.jacobianCount;
  bidsCount = other.bidsCount;
  geometricStiffnessCount = other.geometricStiffnessCount;
  scaledBoxRowCount = other.scaledBoxRowCount;
  scaledBoxFastRowCount = other.scaledBoxFastRowCount;
  const int32_t p = partCount, c = constraintCount, r = rowCount;
  copyArray(mass, other.mass, p, 1);
  copyArray(inertia, other.inertia, p, 9);
  copyArray(hasAddedMass, other.hasAddedMass, p, 1);
  copyArray(addedMass, other.addedMass, p, 36);
  copyArray(linearDamping, other.linearDamping, p, 1);
  copyArray(angularDamping, other.angularDamping, p, 1);
  copyArray(pos, other.pos, p, 3);
  copyArray(quat, other.quat, p, 4);
  copyArray(vel, other.vel, p, 6);
  copyArray(force, other.force, p, 6);
  copyArray(ids, other.ids, p, 1);
  copyArray(idxInPrimary, other.idxInPrimary, p, 1);
  copyArray(primaryIdx, other.primaryIdx, p, 1);
  copyArray(type, other.type, c, 1);
  copyArray(rcount, other.rcount, c, 1);
  copyArray(bcount, other.bcount, c, 1);
  copyArray(bids, other.bids, c, 6);
  copyArray(geometricStiffnessBlocks, other.geometricStiffnessBlocks, c, 144);
  copyArray(geometricStiffnessList, other.geometricStiffnessList, c, 1);
  copyArray(phi, other.phi, r, 1);
  copyArray(low, other.low, r, 1);
  copyArray(upp, other.upp, r, 1);
  copyArray(eps, other.eps, r, 1);
  copyArray(gam, other.gam, r, 1);
  copyArray(v0, other.v0, r, 1);
  copyArray(coef, other.coef, r, 1);
  copyArray(jac, other.jac, r, 36);
  copyArray(refn, other.refn, r, 1);
  copyArray(geometricStiffnessRows, other.geometricStiffnessRows, r, 1);
  // If other has no result, copySolverResult() returns early and a result already held here stays
  // as it was.
  if (withResult) copySolverResult(other);
}

void KySolverData::copySolverResult(const KySolverData& other) {
  if (!other.m_result) {
    LogDebug("KySolverData::copySolverResult: source has no result.\n");
    return;
  }
  if (&other == this) return;
  resetResult();
  const Result& from = *other.m_result;
  Result& to = *m_result;
  // The target was sized by this object's counts, not the source's, so only the common part is
  // copied. With 10 rows here and 8 in the source, the last 2 stay zero.
  const int32_t rows = std::min(to.rowCount, from.rowCount), parts = std::min(to.partCount, from.partCount);
  to.solverId = from.solverId;
  to.solverName = from.solverName;
  to.solveTime = from.solveTime;
  to.lcpIterationCount = from.lcpIterationCount;
  to.iterationMax = from.iterationMax;
  to.failureCount = from.failureCount;
  to.residual = from.residual;
  to.solveCount = from.solveCount;
  to.converged = from.converged;
  to.cycled = from.cycled;
  to.scaledBoxError = from.scaledBoxError;
  copyArray(to.lambda, from.lambda, rows, 1);
  copyArray(to.indexSet, from.indexSet, rows, 1);
  copyArray(to.indexSetPivotCount, from.indexSetPivotCount, rows, 1);
  copyArray(to.rhs, from.rhs, rows, 1);
  copyArray(to.lower, from.lower, rows, 1);
  copyArray(to.upper, from.upper, rows, 1);
  copyArray(to.invMassMatrix, from.invMassMatrix, parts, 36);
  copyArray(to.pos, from.pos, parts, 3);
  copyArray(to.quat, from.quat, parts, 4);
  copyArray(to.vel, from.vel, parts, 6);
  copyArray(to.globalInertia, from.globalInertia, parts, 9);
}

// Writes the input as text, then the result, if there is one, into the same dump. Geometric
// stiffness is left out, and values are rounded to three decimals, so 0.0004 shows as 0.000.
void KySolverData::printContent(const char* fileName) const {
  DumpFileHelper dump(fileName);
  FILE* f = dump.getFilePtr();
  if (!f) {
    LogDebug("KySolverData::printContent - ERROR unable to open file for writing: %s\n", fileName ? fileName : "");
    return;
  }
  std::fprintf(f, "Part count %d, constraint count %d, row count %d\n", partCount, constraintCount, rowCount);
  const int32_t p = partCount;
  if (p > 0) {
    std::fputs("Parts data\n", f);
    writeArray(f, "mass", mass, p, 5);
    writeArray(f, "pos", pos, 3 * p, 3);
    writeArray(f, "quat", quat, 4 * p, 4);
    writeArray(f, "vel", vel, 6 * p, 6);
    writeArray(f, "inertia", inertia, 9 * p, 9);
    writeArray(f, "has_addedmass", hasAddedMass, p, 1);
    writeArray(f, "addedmass", addedMass, 36 * p, 6);
    writeArray(f, "linearDamping", linearDamping, p, 10);
    writeArray(f, "angularDamping", angularDamping, p, 10);
    writeArray(f, "force", force, 6 * p, 6);
    writeArray(f, "ids", ids, p, 10);
    writeArray(f, "idxInPrimary", idxInPrimary, p, 10);
    writeArray(f, "primaryIdx", primaryIdx, p, 10);
  }
  if (constraintCount > 0 && rowCount > 0) {
    const int32_t r = rowCount, c = constraintCount;
    std::fputs("Constraints data\n", f);
    writeArray(f, "phi", phi, r, 5);
    writeArray(f, "low", low, r, 5);
    writeArray(f, "upp", upp, r, 5);
    writeArray(f, "eps", eps, r, 5);
    writeArray(f, "gam", gam, r, 5);
    writeArray(f, "v0", v0, r, 5);
    writeArray(f, "coef", coef, r, 5);
    writeArray(f, "refn", refn, r, 10);
    writeArray(f, "rcount", rcount, c, 10);
    writeArray(f, "bcount", bcount, c, 10);
    writeArray(f, "type", type, c, 10);
    std::fputs("bids\n", f);
    // The index b runs on across constraints because bids is packed: with bcount 1 and then 2, the
    // second constraint's entries are bids[1] and bids[2].
    int32_t b = 0;
    for (int32_t i = 0; i < c; ++i) {
      for (int32_t k = 0; k < bcount[i] && b < bidsCount; ++k) std::fprintf(f, " %d", bids[b++]);
      std::fputs("\n", f);
    }
    std::fputs("jac\n", f);
    // Values in jac are packed by constraint, then body, then row, six at a time, as reset() fills
    // them from a partition. This walk must keep the same nesting, or values would appear under
    // the wrong body or row.
    int32_t j = 0;
    b = 0;
    for (int32_t i = 0; i < c; ++i) {
      for (int32_t k = 0; k < bcount[i]; ++k) {
        std::fprintf(f, "constraint %d  body %d\n", i, b < bidsCount ? bids[b] : k);
        ++b;
        for (int32_t row = 0; row < rcount[i]; ++row) {
          std::fprintf(f, "row %d: ", row);
          // Past the stored values zeros are printed, so the layout stays complete.
          for (int v = 0; v < 6; ++v) std::fprintf(f, " %.3f", j < jacobianCount ? jac[j++] : 0.0);
          std::fputs("\n", f);
        }
      }
    }
  }
  if (m_result) {
    std::fputs("\nResult data\n", f);
    printResult(f);
  }
}

void KySolverData::printResult(const char* fileName) const {
  if (!m_result) return;
  DumpFileHelper dump(fileName);
  FILE* f = dump.getFilePtr();
  if (!f) {
    LogDebug("KySolverData::printResult - ERROR unable to open file for writing: %s\n", fileName ? fileName : "");
    return;
  }
  printResult(f);
}

void KySolverData::printResult(FILE* f) const {
  if (!m_result || !f) return;
  const Result& r = *m_result;
  std::fprintf(f, "Solver id %d, solver name %s\n", r.solverId, r.solverName.c_str());
  std::fprintf(f, "Part count %d, constraint count %d, row count %d\n", partCount, constraintCount, rowCount);
  std::fprintf(f, "lcp iteration count %d, scaled box error %f\n", r.lcpIterationCount, r.scaledBoxError);
  // The arrays need both parts and rows in the result; the summary lines above are written even
  // without them.
  if (r.partCount > 0 && r.rowCount > 0) {
    writeArray(f, "lambda", r.lambda, r.rowCount, 5);
    writeArray(f, "rhs", r.rhs, r.rowCount, 5);
    writeArray(f, "index_set", r.indexSet, r.rowCount, 5);
    writeArray(f, "index_set_pivot_count", r.indexSetPivotCount, r.rowCount, 5);
    writeArray(f, "inv_mass_matrix", r.invMassMatrix, 36 * r.partCount, 6);
    writeArray(f, "pos", r.pos, 3 * r.partCount, 3);
    writeArray(f, "quat", r.quat, 4 * r.partCount, 4);
    writeArray(f, "vel", r.vel, 6 * r.partCount, 6);
    writeArray(f, "global_inertia", r.globalInertia, 9 * r.partCount, 9);
    // These limits are the input held by this object, hence rowCount and not r.rowCount. The
    // result's own lower and upper arrays are not printed.
    writeArray(f, "low", low, rowCount, 5);
    writeArray(f, "upp", upp, rowCount, 5);
  }
}

KySolverData::KySolverData(const KyPartitionFilter::Partition& partition, bool withResult) {
  reset(partition, withResult);
}

// Fills the input from the partition's live rows and bodies, in the partition's own order. The
// clearing reset() has to come first, because values without a source are skipped below and must
// read as zero. The partition's storage must still be valid, since its getters point into it.
void KySolverData::reset(const KyPartitionFilter::Partition& partition, bool withResult) {
  const int32_t parts = partition.getPartCount(), constraints = partition.getConstraintCount();
  const int32_t rows = partition.getRowCount();
  reset(parts, constraints, rows);
  timeStep = partition.getTimeStep();
  partitionId = partition.getPartitionID();
  primary = partition.isPrimary() ? 1 : 0;
  couplingIterationCount = partition.getCouplingIterations();
  const ZandsConstraints* record = partition.getZandsConstraints();
  scaledBoxRowCount = record->scaledBoxRowCount;
  scaledBoxFastRowCount = record->scaledBoxFastRowCount;
  // The geometric-stiffness blocks sit at their constraints' positions; the list names them.
  geometricStiffnessCount = 0;
  if (record->geometricStiffnessList && record->geometricStiffnessBlocks) {
    // Capped because the list here has room for one entry per constraint.
    geometricStiffnessCount = std::min(record->geometricStiffnessCount, constraints);
    for (int32_t k = 0; k < geometricStiffnessCount; ++k) {
      const int32_t position = record->geometricStiffnessList[k];
      geometricStiffnessList[k] = position;
      // A position out of range is kept in the list but has no block to copy.
      if (position < 0 || position >= constraints) continue;
      // Here the groups follow the constraint's listed parts: a block whose slot 0 registered
      // nothing has its slot-1 groups moved first.
      const double* from = record->geometricStiffnessBlocks[position].values;
      double* to = geometricStiffnessBlocks + 144 * position;
      // A shift of 6 swaps the two halves of both rows and columns, which brings the slot-1 groups
      // to the front: to[0] is then read from from[78], row 6 and column 6, and to[6] from
      // from[72].
      const int32_t shift =
          record->geometricStiffnessFirstSlot && record->geometricStiffnessFirstSlot[position] == 1 ? 6 : 0;
      for (int32_t i = 0; i < 12; ++i)
        for (int32_t j = 0; j < 12; ++j) to[12 * i + j] = from[12 * ((i + shift) % 12) + (j + shift) % 12];
    }
  }
  if (record->geometricStiffnessRows)
    std::memcpy(geometricStiffnessRows, record->geometricStiffnessRows,
                static_cast<size_t>(std::min(rows, record->rowCount)) * sizeof(double));
  for (int32_t i = 0; i < parts; ++i) {
    const ZandBody* body = partition.getPart(i).getZandBody();
    ids[i] = i;
    idxInPrimary[i] = body->solver.indexInPartition;
    primaryIdx[i] = body->solver.partitionIndex;
    if (const KyPart* part = body->ownerPart) {
      // A merged part reports the mass model of its group.
      const KyMassProperties& mp = part->getMergedMassProperties();
      mass[i] = mp.getMass();
      std::memcpy(inertia + 9 * i, mp.getInertiaTensorLocal(), 9 * sizeof(double));
      hasAddedMass[i] = mp.getAddedMassTensorEnabled() ? 1 : 0;
      if (hasAddedMass[i]) std::memcpy(addedMass + 36 * i, mp.getAddedMassTensor(), 36 * sizeof(double));
    } else {
      // Without an owning part only the solver's body is known: its mass is read from column 3 of
      // the inertia rows, while inertia and added mass stay zero.
      mass[i] = body->solver.worldInertia[0][3];
    }
    linearDamping[i] = body->solver.linearDamping;
    angularDamping[i] = body->solver.angularDamping;
    for (int k = 0; k < 3; ++k) pos[3 * i + k] = body->solver.transform[12 + k];
    std::memcpy(quat + 4 * i, body->solver.orientation, 4 * sizeof(double));
    // The solver gives each three-part vector four doubles, so the second one starts at element 4;
    // here the two are packed into six.
    for (int k = 0; k < 3; ++k) {
      vel[6 * i + k] = body->solver.velocity[k];
      vel[6 * i + 3 + k] = body->solver.velocity[4 + k];
      force[6 * i + k] = body->solver.externalForce[k];
      force[6 * i + 3 + k] = body->solver.externalForce[4 + k];
    }
  }
  // Running positions in the row arrays, in jac and in bids. A constraint with 2 parts and 3 rows
  // moves them on by 3, 36 and 2.
  int32_t row = 0, jacobians = 0, entries = 0;
  for (int32_t j = 0; j < constraints; ++j) {
    const KyPartitionFilter::Constraint c = partition.getConstraint(j);
    const int32_t n = c.getRowCount(), b = c.getPartCount();
    type[j] = c.getInternalConstraintType();
    bcount[j] = b;
    rcount[j] = n;
    // Rows of successive constraints follow each other, so row is not restarted. Its bound keeps
    // the writes inside the arrays even if the constraints' row counts add up to more than the
    // partition's.
    for (int32_t r = 0; r < n && row < rows; ++r, ++row) {
      phi[row] = c.getRowPhi(r);
      low[row] = c.getRowLowerForce(r);
      upp[row] = c.getRowUpperForce(r);
      eps[row] = c.getRowEpsilon(r);
      gam[row] = c.getRowGamma(r);
      v0[row] = c.getRowVelocityTerm(r);
      coef[row] = c.isContact() ? c.getRowFrictionCoefficient(r) : 0.0;
      refn[row] = c.isContact() ? r : 0;
    }
    // Takes one part at a time with all its rows, the nesting that printContent() reads back. Both
    // limits match the room that reset() made.
    for (int32_t k = 0; k < b && entries < 6 * constraints; ++k) {
      bids[entries++] = c.getPartIndex(k);
      for (int32_t r = 0; r < n && jacobians + 6 <= 36 * rows; ++r) {
        std::memcpy(jac + jacobians, c.getPartJacobianRow(k, r), 6 * sizeof(double));
        jacobians += 6;
      }
    }
  }
  jacobianCount = jacobians;
  bidsCount = entries;
  if (withResult) copySolverResult(partition, *this);
}

// Fills data's result from the partition's solved rows. The result is sized by data's counts, so
// data should already describe the same partition. The pos, quat, vel and globalInertia arrays are
// not filled here.
void KySolverData::copySolverResult(const KyPartitionFilter::Partition& partition, KySolverData& data) {
  data.resetResult();
  Result& r = *data.m_result;
  r.solverId = 0;
  r.solverName.clear();
  // The solver is looked up through the first part only, and its id and name stand for the whole
  // partition. Without an owner part, a universe or parameters for the group, the id stays 0 and
  // the name empty.
  if (partition.getPartCount() > 0) {
    const KyPart* part = partition.getPart(0).getZandBody()->ownerPart;
    KyUniverse* universe = part ? part->getUniverse() : nullptr;
    if (universe) {
      const int group = part->getEffectiveSolverGroup();
      if (KySolverParameters* p = universe->getSolverParameters(group < 0 ? 0 : group)) {
        r.solverId = static_cast<int32_t>(p->getConstraintSolver());
        const char* name = p->getConstraintSolverName();
        r.solverName = name ? name : "";
      }
    }
  }
  // The rows may carry no statistics, and resetResult() does not clear scalars, so without these
  // lines the figures of an earlier solve would remain.
  r.solveTime = 0.0;
  r.lcpIterationCount = r.iterationMax = r.failureCount = r.solveCount = 0;
  r.residual = 0.0;
  r.converged = r.cycled = 0;
  if (const ZandsSolverStatistics* s = partition.getZandsConstraints()->statistics) {
    r.solveTime = s->solveTime;
    r.lcpIterationCount = s->iterationSum;
    r.iterationMax = s->iterationMax;
    r.failureCount = s->failureCount;
    r.residual = s->residual;
    r.solveCount = s->solveCount;
    r.converged = s->converged;
    r.cycled = s->cycled;
  }
  r.scaledBoxError = partition.getScaledBoxError();
  // The index set pivot counts can be null in the rows; copyArray() then skips them and the result
  // keeps zeros.
  const int32_t rows = std::min(r.rowCount, partition.getRowCount());
  copyArray(r.lambda, partition.getLambdaVector(), rows, 1);
  copyArray(r.indexSet, partition.getIndexSetVector(), rows, 1);
  copyArray(r.indexSetPivotCount, partition.getIndexSetPivotCountVector(), rows, 1);
  copyArray(r.rhs, partition.getRHSVector(), rows, 1);
  copyArray(r.lower, partition.getLowerVector(), rows, 1);
  copyArray(r.upper, partition.getUpperVector(), rows, 1);
  for (int32_t i = 0; i < std::min(r.partCount, partition.getPartCount()); ++i) {
    double m[6][6];
    partition.getPart(i).getStabilizedInverseMassMatrix(m);
    std::memcpy(r.invMassMatrix + 36 * i, m, sizeof(m));
  }
}

// Reads the parts as they stand at the time of the call. Entry i of the list goes to slot i, so
// the list must follow the order of data's parts. A null entry leaves its slot zero, and entries
// beyond the shorter of the two counts are ignored.
void KySolverData::copyIntegrationResult(const std::vector<KyPart*>& parts, KySolverData& data) {
  data.resetResult();
  Result& r = *data.m_result;
  const int32_t n = std::min(r.partCount, static_cast<int32_t>(parts.size()));
  for (int32_t i = 0; i < n; ++i) {
    const KyPart* part = parts[static_cast<size_t>(i)];
    if (!part) continue;
    KyMassProperties::Matrix3 tensor;
    // Taken from the merged mass model, as the input masses are, but as the absolute tensor where
    // the input holds the local one.
    part->getMergedMassProperties().getInertiaTensorAbsolute(tensor);
    std::memcpy(r.globalInertia + 9 * i, tensor, sizeof(tensor));
    const ZandBody* body = part->getZandBody();
    for (int k = 0; k < 3; ++k) r.pos[3 * i + k] = body->solver.transform[12 + k];
    std::memcpy(r.quat + 4 * i, body->solver.orientation, 4 * sizeof(double));
    for (int k = 0; k < 3; ++k) {
      r.vel[6 * i + k] = body->solver.velocity[k];
      r.vel[6 * i + 3 + k] = body->solver.velocity[4 + k];
    }
  }
}

}  // namespace Ky
