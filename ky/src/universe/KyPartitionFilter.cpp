/*
 * Gives callers access to the solver's own arrays for the partitions of one batch. The filter
 * turns an index in the batch into a frame and a partition id and hands out Partition views; these
 * hand out Constraint and Part views, which hold pointers into solver storage, not copies. A value
 * set through a view therefore lands directly in the solver's array. A constraint's data is found
 * through blocks, one for each of its parts, and through its first row. Statistics come from the
 * partition output instead and need no rows.
 */
#include "Ky/universe/KyPartitionFilter.h"

#include <cmath>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandPartitionOutput.h"
#include "ZandWorld.h"
#include "ZandsConstraintFrames.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"

namespace Ky {

namespace {

// Takes the first three doubles at v. The solver keeps force and torque in groups of four, so the
// torque getters start at element 4, not 3.
KyMath::Vector3T<double> vec(const double* v) { return KyMath::Vector3T<double>(v[0], v[1], v[2]); }

}  // namespace

// Part.

KyPart* KyPartitionFilter::Part::getKyPart() const { return m_body->ownerPart; }
KyMath::Vector3T<double> KyPartitionFilter::Part::getConstraintForce() const {
  return vec(m_body->solver.constraintForce);
}
KyMath::Vector3T<double> KyPartitionFilter::Part::getConstraintTorque() const {
  return vec(m_body->solver.constraintForce + 4);
}
KyMath::Vector3T<double> KyPartitionFilter::Part::getExternalForce() const {
  return vec(m_body->solver.externalForce);
}
KyMath::Vector3T<double> KyPartitionFilter::Part::getExternalTorque() const {
  return vec(m_body->solver.externalForce + 4);
}

// Packs the 3x3 world inertia and the mass into one transform. Entry (r, c) goes to d[4 * c + r],
// so worldInertia[1][2] lands in d[9]; the mass takes d[3], which the 3x3 part never uses.
KyTransform KyPartitionFilter::Part::getMassMatrix() const {
  KyTransform t = KyTransform::createIdentity();
  double* d = t.data();
  const ZandsBody& b = m_body->solver;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) d[4 * c + r] = b.worldInertia[r][c];
  // A zero inverse mass reports mass 0 instead of dividing by zero; an inverse mass of 0.5 reports
  // 2.
  d[3] = b.inverseMass != 0.0 ? 1.0 / b.inverseMass : 0.0;
  return t;
}

// Uses the packing of getMassMatrix(), with the inverse mass in d[3], read from column 3 of the
// stabilized matrix's first row.
void KyPartitionFilter::Part::getStabilizedInverseMassMatrix(KyTransform& out) const {
  out = KyTransform::createIdentity();
  double* d = out.data();
  const ZandsBody& b = m_body->solver;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) d[4 * c + r] = b.stabilizedInverseMass[r][c];
  d[3] = b.stabilizedInverseMass[0][3];
  d[12] = d[13] = d[14] = 0.0;
}

// Expands the packed form to a full 6x6 matrix: the inverse mass on the first three diagonal
// entries, the 3x3 block at rows and columns 3 to 5, zeros elsewhere.
void KyPartitionFilter::Part::getStabilizedInverseMassMatrix(double out[6][6]) const {
  const ZandsBody& b = m_body->solver;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) out[r][c] = 0.0;
  for (int i = 0; i < 3; ++i) out[i][i] = b.stabilizedInverseMass[0][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 + r][3 + c] = b.stabilizedInverseMass[r][c];
}

// Inverts a matrix packed as getMassMatrix() packs it, by cofactors for the 3x3 block and by a
// reciprocal for the mass. With diagonal 2, 4, 5 and mass 10, c00 is 20 and det is 40, so the
// result has diagonal 0.5, 0.25, 0.2 and inverse mass 0.1.
bool KyPartitionFilter::Part::inverseMassMatrix(const KyTransform& massMatrix, KyTransform& out) {
  const double* m = massMatrix.data();
  auto at = [m](int r, int c) { return m[4 * c + r]; };
  const double c00 = at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1);
  const double c01 = at(1, 2) * at(2, 0) - at(1, 0) * at(2, 2);
  const double c02 = at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0);
  const double det = at(0, 0) * c00 + at(0, 1) * c01 + at(0, 2) * c02;
  // On failure out is left untouched, so the return value must be checked before out is used.
  if (det == 0.0) return false;
  const double inv = 1.0 / det;
  // Collected here first so that out may be the same transform as massMatrix: no input element is
  // overwritten before its last read.
  double r[3][3];
  r[0][0] = c00 * inv;
  r[1][0] = c01 * inv;
  r[2][0] = c02 * inv;
  r[0][1] = (at(0, 2) * at(2, 1) - at(0, 1) * at(2, 2)) * inv;
  r[1][1] = (at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0)) * inv;
  r[2][1] = (at(0, 1) * at(2, 0) - at(0, 0) * at(2, 1)) * inv;
  r[0][2] = (at(0, 1) * at(1, 2) - at(0, 2) * at(1, 1)) * inv;
  r[1][2] = (at(0, 2) * at(1, 0) - at(0, 0) * at(1, 2)) * inv;
  r[2][2] = (at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0)) * inv;
  double* d = out.data();
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) d[4 * c + row] = r[row][c];
  d[3] = m[3] != 0.0 ? 1.0 / m[3] : 0.0;
  d[7] = d[11] = 0.0;
  d[12] = d[13] = d[14] = 0.0;
  d[15] = 1.0;
  return true;
}

// Constraint.

KyPartitionFilter::Constraint::Constraint(ZandBaseConstraint* record, ZandsConstraints* rows, int32_t index,
                                          ZandPartitionOutput* output)
    : m_record(record), m_rows(rows), m_index(index), m_rowIndex(index), m_firstRow(0), m_output(output) {
  // A constraint with no blocks, or an index past the rows' count, keeps first row 0.
  // getRowCount() gives 0 in both cases, so loop up to it before using the row accessors.
  if (rows && index < rows->constraintCount && rows->constraintBlockCount[index] > 0)
    m_firstRow = rows->blockFirstRow[rows->constraintFirstBlock[index]];
}

// Contacts have no KyConstraint, so test isContact() first. The owner of another record can be
// null too, as getKyConstraintClassName() allows for.
KyConstraint* KyPartitionFilter::Constraint::getKyConstraint() const {
  KyAssertImplementation(__FILE__, __LINE__, !isContact(),
                         "KyPartitionFilter::Constraint::getKyConstraint: No KyConstraint for a contact");
  return m_record->owner;
}

const char* KyPartitionFilter::Constraint::getKyConstraintClassName() const {
  if (isContact()) return "KyDynamicsContact";
  return m_record->owner ? m_record->owner->getClassName() : "";
}

int32_t KyPartitionFilter::Constraint::getInternalConstraintType() const { return m_record->core.innerType; }

int32_t KyPartitionFilter::Constraint::getPartCount() const {
  return m_rowIndex < m_rows->constraintCount ? m_rows->constraintBlockCount[m_rowIndex] : 0;
}

// The parts share the constraint's rows, so the first block's count serves for the whole
// constraint; without parts there is no first block to read.
int32_t KyPartitionFilter::Constraint::getRowCount() const {
  if (getPartCount() == 0) return 0;
  return m_rows->blockRowCount[m_rows->constraintFirstBlock[m_rowIndex]];
}

// Here and in the accessors below, row counts from the constraint's own first row: with m_firstRow
// 12, row 2 is element 14 of the partition's arrays. It must be below getRowCount().
uint32_t KyPartitionFilter::Constraint::getRowMode(int32_t row) const { return m_rows->rowMode[m_firstRow + row]; }

// Makes a getter and a setter over one row array of the partition. The setter writes in place, so
// the matching Partition vector shows the change too.
#define KY_FILTER_ROW_VALUE(Getter, Setter, array)                                                            \
  double KyPartitionFilter::Constraint::Getter(int32_t row) const { return m_rows->array[m_firstRow + row]; } \
  void KyPartitionFilter::Constraint::Setter(int32_t row, double value) { m_rows->array[m_firstRow + row] = value; }
KY_FILTER_ROW_VALUE(getRowPhi, setRowPhi, phi)
KY_FILTER_ROW_VALUE(getRowVelocityTerm, setRowVelocityTerm, velocityTerm)
KY_FILTER_ROW_VALUE(getRowUpperForce, setRowUpperForce, upper)
KY_FILTER_ROW_VALUE(getRowLowerForce, setRowLowerForce, lower)
KY_FILTER_ROW_VALUE(getRowFrictionCoefficient, setRowFrictionCoefficient, coefficient)
KY_FILTER_ROW_VALUE(getRowEpsilon, setRowEpsilon, epsilon)
KY_FILTER_ROW_VALUE(getRowGamma, setRowGamma, gamma)
#undef KY_FILTER_ROW_VALUE

uint32_t KyPartitionFilter::Constraint::getRowRefNormal(int32_t row) const {
  return m_rows->scaledBoxRefIndex[m_firstRow + row];
}
void KyPartitionFilter::Constraint::setRowRefNormal(int32_t row, uint32_t value) {
  m_rows->scaledBoxRefIndex[m_firstRow + row] = value;
}

// Here n counts the bodies present, not the slots: with slot 0 empty and a body in slot 1,
// getPart(0) gives the body in slot 1. The limit on n is still the number of blocks.
KyPartitionFilter::Part KyPartitionFilter::Constraint::getPart(int32_t n) const {
  KyAssertImplementation(__FILE__, __LINE__, n >= 0 && n < getPartCount(),
                         "KyPartitionFilter::Constraint::getPart: invalid part index");
  int32_t present = 0;
  for (int32_t slot = 0; slot < m_record->core.bodyCount && slot < kZandConstraintMaxBodies; ++slot) {
    ZandBody* body = m_record->bodies[slot];
    if (!body) continue;
    if (present == n) return Part(body);
    ++present;
  }
  KyAssertImplementation(__FILE__, __LINE__, false,
                         "KyPartitionFilter::Constraint::getPart: internal error: part not found");
  return Part(nullptr);
}

// Turns part n into its index in the block arrays, where a constraint's blocks lie next to each
// other: with first block 7, part 1 is block 8. The message names the getter that was called.
int32_t KyPartitionFilter::Constraint::block(int32_t n, const char* message) const {
  KyAssertImplementation(__FILE__, __LINE__, n >= 0 && n < getPartCount(), message);
  return m_rows->constraintFirstBlock[m_rowIndex] + n;
}

int32_t KyPartitionFilter::Constraint::getPartIndex(int32_t n) const {
  return m_rows->blockBodyIndex[block(n, "KyPartitionFilter::Constraint::getPartIndex: invalid part index")];
}

KyMath::Vector3T<double> KyPartitionFilter::Constraint::getPartForce(int32_t n) const {
  return vec(m_rows->blockForce[block(n, "KyPartitionFilter::Constraint::getPartForce: invalid part index")]);
}

KyMath::Vector3T<double> KyPartitionFilter::Constraint::getPartTorque(int32_t n) const {
  return vec(m_rows->blockForce[block(n, "KyPartitionFilter::Constraint::getPartTorque: invalid part index")] + 4);
}

// A block stores six doubles per row, row after row, so row 2 starts at element 12. The pointer
// aims into solver storage and must not outlive it.
const double* KyPartitionFilter::Constraint::getPartJacobianRow(int32_t n, int32_t row) const {
  return m_rows->blockJacobian[block(n, "Constraint::getPartJacobianRow: invalid part id")] + 6 * row;
}

const double* KyPartitionFilter::Constraint::getJacobian(int32_t n) const {
  return m_rows->blockJacobian[block(n, "Constraint::getJacobian: invalid part id")];
}

const double* KyPartitionFilter::Constraint::getPartJacobianInvMRow(int32_t n, int32_t row) const {
  return m_rows->blockJacobianInvM[block(n, "Constraint::getPartJacobianInvMRow: invalid part id")] + 6 * row;
}

const double* KyPartitionFilter::Constraint::getJacobianInvM(int32_t n) const {
  return m_rows->blockJacobianInvM[block(n, "Constraint::getJacobianInvM: invalid part id")];
}

double* KyPartitionFilter::Constraint::getLambda() const { return m_rows->lambda + m_firstRow; }

// The pivot counts may be absent; testing before adding m_firstRow keeps null as null, so callers
// can check for it.
int32_t* KyPartitionFilter::Constraint::getPivotingCountArray() const {
  return m_rows->indexSetPivotCount ? m_rows->indexSetPivotCount + m_firstRow : nullptr;
}

// Partition.

KyPartitionFilter::Partition::Partition(ZandsConstraints* rows, ZandsParameters* parameters,
                                        ZandPartitionOutput* output, int32_t place, int32_t id)
    : m_rows(rows), m_parameters(parameters), m_output(output), m_place(place), m_id(id) {}

// The output's per-partition arrays are indexed by m_id, while m_place is the partition's position
// in the output's order array.
bool KyPartitionFilter::Partition::isPrimary() const { return m_output->secondary[m_id] == 0; }
int32_t KyPartitionFilter::Partition::getRowCount() const { return m_rows->rowCount; }
int32_t KyPartitionFilter::Partition::getScaledBoxRowCount() const { return m_rows->scaledBoxRowCount; }
int32_t KyPartitionFilter::Partition::getJacobianBlockCount() const { return m_rows->jacobianBlockCount; }
int32_t KyPartitionFilter::Partition::getJacobianRowCount() const { return m_rows->jacobianRowCount; }
double KyPartitionFilter::Partition::getRHS(int32_t row) const { return m_rows->rhs[row]; }
void KyPartitionFilter::Partition::setRHS(int32_t row, double value) { m_rows->rhs[row] = value; }
// These vectors span the rows of the whole partition and are the solver's own arrays, so writes
// through them take effect in place.
double* KyPartitionFilter::Partition::getRHSVector() const { return m_rows->rhs; }
double* KyPartitionFilter::Partition::getPhiVector() const { return m_rows->phi; }
double* KyPartitionFilter::Partition::getVelocityTermVector() const { return m_rows->velocityTerm; }
double* KyPartitionFilter::Partition::getLowerVector() const { return m_rows->lower; }
double* KyPartitionFilter::Partition::getUpperVector() const { return m_rows->upper; }
double* KyPartitionFilter::Partition::getEpsilonVector() const { return m_rows->epsilon; }
double* KyPartitionFilter::Partition::getGammaVector() const { return m_rows->gamma; }
double* KyPartitionFilter::Partition::getCoefficientVector() const { return m_rows->coefficient; }
double* KyPartitionFilter::Partition::getLambdaVector() const { return m_rows->lambda; }
int32_t* KyPartitionFilter::Partition::getIndexSetVector() const { return m_rows->indexSet; }
int32_t* KyPartitionFilter::Partition::getIndexSetPivotCountVector() const { return m_rows->indexSetPivotCount; }
uint32_t* KyPartitionFilter::Partition::getScaledBoxRefIndexVector() const { return m_rows->scaledBoxRefIndex; }
int32_t KyPartitionFilter::Partition::getPartCount() const { return m_output->bodyCount[m_id]; }
int32_t KyPartitionFilter::Partition::getConstraintCount() const { return m_output->constraintCount[m_id]; }
int32_t KyPartitionFilter::Partition::getCouplingIterations() const { return m_output->couplingIterations[m_id]; }
double KyPartitionFilter::Partition::getTimeStep() const { return m_parameters->timeStep; }
uint32_t KyPartitionFilter::Partition::getConstraintSolver() const { return m_parameters->lcp.constraintSolver; }

// The output keeps the bodies of its partitions in one array, and bodyStart says where this
// partition's begin: with start 10, part 2 is element 12.
KyPartitionFilter::Part KyPartitionFilter::Partition::getPart(int32_t i) const {
  KyAssertImplementation(__FILE__, __LINE__, i >= 0 && i < getPartCount(),
                         "KyPartitionFilter::Partition::getPart index out of bounds");
  return Part(m_output->bodies[m_output->bodyStart[m_id] + i]);
}

// The index j is used twice: added to constraintStart to find the record, and alone as the index
// into this partition's rows. Both must therefore list the constraints in the same order.
KyPartitionFilter::Constraint KyPartitionFilter::Partition::getConstraint(int32_t j) const {
  KyAssertImplementation(__FILE__, __LINE__, j >= 0 && j < getConstraintCount(),
                         "KyPartitionFilter::Partition::getConstraint index out of bounds");
  return Constraint(m_output->constraints[m_output->constraintStart[m_id] + j], m_rows, j, m_output);
}

double KyPartitionFilter::Partition::getScaledBoxError() const { return m_rows->scaledBoxError; }
int32_t KyPartitionFilter::Partition::getScaledBoxPassCount() const { return m_rows->scaledBoxPassCount; }
// Reads the solve record in the output, so unlike the Partition method of the same name it needs
// no rows.
int32_t KyPartitionFilter::getScaledBoxPassCount(int32_t i) const {
  KyAssertImplementation(__FILE__, __LINE__, i >= 0 && i < m_end - m_first,
                         "KyPartitionFilter::getScaledBoxPassCount index out of bounds");
  return m_output->solved[m_output->order[m_first + i]].scaledBoxPassCount;
}

// Values other than 1 and 2 are stored as 0, so after passing 7 the getter gives 0. The getter
// repeats the test because the field can also be written through the rows record.
void KyPartitionFilter::Partition::setIntegrationState(int32_t state) {
  m_rows->integrationState = (state == 1 || state == 2) ? state : 0;
}

int32_t KyPartitionFilter::Partition::getIntegrationState() const {
  const int32_t state = m_rows->integrationState;
  return (state == 1 || state == 2) ? state : 0;
}

// Filter.

KyPartitionFilter::KyPartitionFilter(ZandWorld* world)
    : m_world(world),
      m_first(0),
      m_end(0),
      m_coupling(world ? world->coupling : nullptr),
      m_output(world ? &world->partitionOutput : nullptr) {
  // The range covers all partitions only when they are solved in one pass. Otherwise, or without a
  // world, it stays empty and the index checks fail for any i.
  if (world && world->partitionSplitting == kZandPartitionSplittingOnePass) m_end = world->partitionOutput.partitionCount;
}

// Covers places first up to, but not including, end in the output's order; the filter's methods
// take indices that start at 0 within this range.
KyPartitionFilter::KyPartitionFilter(ZandWorld* world, int32_t first, int32_t end)
    : m_world(world),
      m_first(first),
      m_end(end),
      m_coupling(world ? world->coupling : nullptr),
      m_output(world ? &world->partitionOutput : nullptr) {}

KyPartitionFilter::KyPartitionFilter(KyUniverse* universe)
    : KyPartitionFilter(universe ? universe->getZandWorld() : nullptr) {}

KyPartitionFilter::KyPartitionFilter(KyUniverse* universe, int32_t first, int32_t end)
    : KyPartitionFilter(universe ? universe->getZandWorld() : nullptr, first, end) {}

// Frames are numbered within the batch, places over the whole output. With first 4, i = 1 uses
// frame 1, place 5 and the partition id in order[5].
KyPartitionFilter::Partition KyPartitionFilter::getPartition(int32_t i) const {
  KyAssertImplementation(__FILE__, __LINE__, i >= 0 && i < m_end - m_first,
                         "KyPartitionFilter::getPartition index out of bounds");
  KyAssertImplementation(__FILE__, __LINE__, !(m_world && m_world->partitionRowsShared),
                         "KyPartitionFilter::getPartition: the step solved its partitions in lanes; their rows are "
                         "gone (read the statistics instead)");
  StepperData* frame = m_coupling->activeFrames[static_cast<size_t>(i)];
  const int32_t place = m_first + i;
  return Partition(frame->constraints, &frame->parameters, m_output, place, m_output->order[place]);
}

KyPartitionFilter::PartitionStatistics KyPartitionFilter::getPartitionStatistics(int32_t i) const {
  KyAssertImplementation(__FILE__, __LINE__, i >= 0 && i < m_end - m_first,
                         "KyPartitionFilter::getPartitionStatistics index out of bounds");
  // From the partition output, not the frames: partitions solved in lanes share a frame per thread.
  const int32_t id = m_output->order[m_first + i];
  const ZandPartitionSolveRecord& solved = m_output->solved[id];
  PartitionStatistics s;
  s.primary = m_output->secondary[id] == 0;
  s.partCount = m_output->bodyCount[id];
  s.constraintCount = m_output->constraintCount[id];
  s.couplingConstraintCount = m_output->couplingRecordCount[id];
  s.couplingIterations = m_output->couplingIterations[id];
  s.rowCount = solved.rowCount;
  s.iterationSum = solved.statistics.iterationSum;
  s.iterationMax = solved.statistics.iterationMax;
  s.failureCount = solved.statistics.failureCount;
  s.solveTime = solved.statistics.solveTime;
  s.residual = solved.statistics.residual;
  s.envelopeFraction = solved.statistics.envelopeFraction;
  s.zeroInEnvelopeFraction = solved.statistics.zeroInEnvelopeFraction;
  return s;
}

void KyPartitionFilter::getPartitionStatistics(std::vector<PartitionStatistics>& out) const {
  out.clear();
  for (int32_t i = 0; i < m_end - m_first; ++i) out.push_back(getPartitionStatistics(i));
}

bool KyPartitionFilter::isLastCallBack() const { return m_world && m_world->lastBatch != 0; }

std::ostream& operator<<(std::ostream& stream, const KyPartitionFilter::Partition& partition) {
  stream << "Partition " << partition.getPlace() << ":\n";
  stream << "Constraint Jacobians:\n";
  for (int32_t j = 0; j < partition.getConstraintCount(); ++j) stream << partition.getConstraint(j);
  return stream;
}

// Writes one line per row, with six numbers in brackets for each part: two parts and three rows
// give three lines of two groups. A constraint without blocks prints empty braces.
std::ostream& operator<<(std::ostream& stream, const KyPartitionFilter::Constraint& constraint) {
  stream << "c" << constraint.getIndex() << "={\n";
  const int32_t parts = constraint.getPartCount();
  for (int32_t row = 0; row < constraint.getRowCount(); ++row) {
    for (int32_t n = 0; n < parts; ++n) {
      const double* j = constraint.getPartJacobianRow(n, row);
      stream << "    (";
      for (int k = 0; k < 6; ++k) {
        if (k) stream << ", ";
        // Entries of magnitude up to 1e-7 print as 0, which hides rounding noise and the sign of a
        // negative zero.
        stream << (std::fabs(j[k]) <= 1e-7 ? 0.0 : j[k]);
      }
      stream << ")";
    }
    stream << "\n";
  }
  stream << "}\n";
  return stream;
}

}  // namespace Ky
