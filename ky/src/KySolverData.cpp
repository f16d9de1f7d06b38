/*
 * Holds the solver's input and result as parallel arrays, grouped by part, constraint and row,
 * where the arrays of a group share one count. Size changes go through sizeGroup, which allocates,
 * grows, clears or frees the arrays of a group together. reset sizes the input; resetResult then
 * sizes the result from the input's current counts, so it has to follow reset.
 */
#include "Ky/KySolverData.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "KyPlatform/KyMemory.h"

namespace Ky {

namespace {

// Type-erased handle to one array member, so that arrays of different element types can be sized
// in one loop.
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
    // A group with a count below 1 owns no memory yet, so there is nothing to resize or free.
    if (count < 1) {
      if (n >= 1) *a.pointer = KyMemory::createZeroed(bytes);
    } else if (n > count) {
      *a.pointer = KyMemory::resize(*a.pointer, bytes);
      // Contents do not survive growth: the old elements are cleared along with the new ones.
      if (*a.pointer) std::memset(*a.pointer, 0, bytes);
    } else if (n != 0) {
      // Shrinking keeps the larger block and clears only the n elements in use, so going from 10
      // rows to 4 clears 4 * 36 = 144 entries of jac.
      std::memset(*a.pointer, 0, bytes);
    } else {
      KyMemory::destroy(*a.pointer);
      *a.pointer = nullptr;
    }
  }
  count = n;
}

}  // namespace

KySolverData::KySolverData(int32_t parts, int32_t constraints, int32_t rows) { reset(parts, constraints, rows); }

KySolverData::~KySolverData() {
  reset(0, 0, 0);
  if (!m_result) return;
  Result& r = *m_result;
  int32_t rows = r.rowCount, parts = r.partCount;
  sizeGroup(rows, 0, {slot(r.lambda, 1), slot(r.indexSet, 1), slot(r.indexSetPivotCount, 1), slot(r.rhs, 1),
                      slot(r.lower, 1), slot(r.upper, 1)});
  sizeGroup(parts, 0, {slot(r.invMassMatrix, 36), slot(r.pos, 3), slot(r.quat, 4), slot(r.vel, 6),
                       slot(r.globalInertia, 9)});
  delete m_result;
}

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
  // Fill counts may not exceed the new sizes: with 10 rows, jacobianCount is cut to at most 360.
  if (jacobianCount > 36 * rowCount) jacobianCount = 36 * rowCount;
  if (bidsCount > 6 * constraintCount) bidsCount = 6 * constraintCount;
  if (geometricStiffnessCount > constraintCount) geometricStiffnessCount = constraintCount;
}

void KySolverData::resetResult() {
  if (!m_result) m_result = new Result();
  Result& r = *m_result;
  sizeGroup(r.rowCount, rowCount,
            {slot(r.lambda, 1), slot(r.indexSet, 1), slot(r.indexSetPivotCount, 1), slot(r.rhs, 1), slot(r.lower, 1),
             slot(r.upper, 1)});
  sizeGroup(r.partCount, partCount,
            {slot(r.invMassMatrix, 36), slot(r.pos, 3), slot(r.quat, 4), slot(r.vel, 6), slot(r.globalInertia, 9)});
}

}  // namespace Ky
