/*
 * Joins a wheel to a vehicle with two equations, longitudinal and roll, and four coordinates, of
 * which vertical, lateral and steering start out locked. Lateral and yaw compliance belong to
 * coordinate locks, while longitudinal and roll compliance belong to the relaxation of the
 * equations. An optional wheel table is copied into six column arrays owned by the object, and the
 * solver record only borrows pointers to them. Every change to those arrays must therefore be
 * followed by handTableToRecord.
 */
#include "Ky/drives/KyWheelConstraint.h"

#include <cfloat>
#include <cmath>

#include "constraints/KyConstraintArguments.h"
#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandcWheels.h"

namespace Ky {

namespace {

ZandWheelConstraint* wheelRecord(ZandBaseConstraint* record) { return reinterpret_cast<ZandWheelConstraint*>(record); }

// The equations are numbered 1 (longitudinal) and 2 (roll), but the builder writes them to rows 0
// and 1: every call by equation goes to the row (see _equationRow).
constexpr int kLongitudinalEquation = 1;
constexpr int kRollEquation = 2;

// The table is laid out row by row with six values each, and the first value of a row is its key.
// Keys must rise strictly, so 0, 0.1, 0.1 is refused; the negated comparison also refuses NaN
// keys. Zero rows is valid even with a null table and means no table.
bool validTable(int rows, const double* table) {
  if (rows == 0) return true;
  if (rows < 2 || !table) return false;
  for (int r = 1; r < rows; ++r)
    if (!(table[6 * r] > table[6 * (r - 1)])) return false;
  return true;
}

// A value that is not finite would carry the wheel's frame, and the wheel with it, off to NaN.
bool finiteTable(int rows, const double* table) {
  // Runs after validTable, so a table with rows is known not to be null; with zero rows the loop
  // reads nothing.
  for (int i = 0; i < 6 * rows; ++i)
    if (!std::isfinite(table[i])) return false;
  return true;
}

}  // namespace

KY_DEFINE_CLASS_TYPE(KyWheelConstraint, KyConstraint)

const int KyWheelConstraint::kVerticalCoordinate = 0;
const int KyWheelConstraint::kLateralCoordinate = 1;
const int KyWheelConstraint::kSteeringCoordinate = 2;
// Numbered after steering, so the loop in init that locks coordinates 0 to 2 leaves pitch out.
const int KyWheelConstraint::kPitchCoordinate = 3;

KyWheelConstraint::KyWheelConstraint() : KyConstraint(ZandWheelConstraintCreate(getConstraintPool()), 2) { init(); }

KyWheelConstraint::KyWheelConstraint(int rows, const double* table)
    : KyConstraint(ZandWheelConstraintCreate(getConstraintPool()), 2) {
  // The table is stored before init, which hands the same columns to the record again.
  setWheelTable(rows, table);
  init();
}

KyWheelConstraint::KyWheelConstraint(KyPart* vehicle, KyPart* wheel, const double* position, const double* axisA,
                                     const double* axisB)
    : KyConstraint(ZandWheelConstraintCreate(getConstraintPool()), 2) {
  const char* name = "KyWheelConstraint";
  ZandBaseConstraint* record = getZanConstraint();
  // With a bad position or axis only the local pointer is cleared: parts and axes stay unset, but
  // init still registers the equations and coordinates on the real record.
  if (!KyConstraintArguments::position(name, name, position) ||
      !KyConstraintArguments::primaryAxis(name, name, axisA) || !KyConstraintArguments::primaryAxis(name, name, axisB))
    record = nullptr;
  if (record) {
    setPart(0, vehicle);
    setPart(1, wheel);
    ZandConstraintSetPosition(record, position[0], position[1], position[2]);
    // This step is taken only when both slots hold a part; setAttachmentPosition follows the same
    // rule.
    if (getPart(0) && getPart(1)) ZandWheelConstraintSetAttachmentPosition(record, position[0], position[1], position[2]);
    ZandWheelConstraintSetSecondaryAxis(record, axisB[0], axisB[1], axisB[2]);
    ZandWheelConstraintSetPrimaryAxis(record, axisA[0], axisA[1], axisA[2]);
  }
  init();
}

// The order matters. The constraint is disabled before its columns are freed, and the last call
// then writes a row count of 0 and null columns, so the record is not left pointing at freed
// memory.
KyWheelConstraint::~KyWheelConstraint() {
  enable(false);
  freeColumns();
  handTableToRecord();
}

void KyWheelConstraint::init() {
  if (!getZanConstraint()) return;
  addEquation(1, sEquationNameP2);
  addEquation(2, sEquationNameA2);
  addCoordinate(kVerticalCoordinate, "Vertical");
  addCoordinate(kLateralCoordinate, "Lateral");
  addCoordinate(kSteeringCoordinate, "Steering");
  addCoordinate(kPitchCoordinate, "Pitch");
  handTableToRecord();
  // The lock parameters are set before the control is switched to locked, so the lock starts with
  // them.
  for (int i = kVerticalCoordinate; i <= kSteeringCoordinate; ++i) {
    setLockParameters(i, 0.0, DBL_MAX, DBL_MAX, 0.0, 0.0);
    setControl(i, kControlLocked);
  }
}

// ---- Attachment

void KyWheelConstraint::setAttachmentPosition(const double* position) {
  // Checked here before the three elements are read; the overload below checks the values again
  // for callers that pass them one by one.
  if (!KyConstraintArguments::position("KyWheelConstraint", "setAttachmentPosition", position)) return;
  setAttachmentPosition(position[0], position[1], position[2]);
}

void KyWheelConstraint::setAttachmentPosition(double x, double y, double z) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record || !KyConstraintArguments::position("KyWheelConstraint", "setAttachmentPosition", x, y, z)) return;
  ZandConstraintSetAttachmentPosition(record, 0, x, y, z);
  ZandConstraintSetAttachmentPosition(record, 1, x, y, z);
  if (getPart(0) && getPart(1)) ZandWheelConstraintSetAttachmentPosition(record, x, y, z);
  enableBodies();
}

// The part index is ignored: both parts share one attachment point, so moving it for one moves it
// for the other.
void KyWheelConstraint::setPartAttachmentPosition(int, double x, double y, double z) { setAttachmentPosition(x, y, z); }

// Either axis may be null to keep the current one. Mind the order: first is the secondary axis and
// second the primary, whereas the constructor takes the primary as axisA and the secondary as
// axisB.
void KyWheelConstraint::setAttachmentAxes(const double* first, const double* second) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record || !KyConstraintArguments::secondaryAxis("KyWheelConstraint", "setAttachmentAxes", first) ||
      !KyConstraintArguments::secondaryAxis("KyWheelConstraint", "setAttachmentAxes", second))
    return;
  if (first) ZandWheelConstraintSetSecondaryAxis(record, first[0], first[1], first[2]);
  if (second) ZandWheelConstraintSetPrimaryAxis(record, second[0], second[1], second[2]);
  enableBodies();
}

void KyWheelConstraint::setPartAttachmentAxes(int, const double* first, const double* second) {
  setAttachmentAxes(first, second);
}

// ---- Compliance

void KyWheelConstraint::setLateralParams(double stiffness, double damping) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandWheelConstraintSetLateralParams(record, stiffness, damping, 0.0);
  enableBodies();
}

// Lateral compliance is read back from the lock of the lateral coordinate, so changing that lock
// directly changes what this returns.
void KyWheelConstraint::getLateralParams(double& stiffness, double& damping) const {
  stiffness = getLockStiffness(kLateralCoordinate);
  damping = getLockDamping(kLateralCoordinate);
}

// Yaw is the steering coordinate's lock, which is where getYawParams reads it.
void KyWheelConstraint::setYawParams(double stiffness, double damping) {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandWheelConstraintSetYawParams(record, stiffness, damping, 0.0);
  enableBodies();
}

void KyWheelConstraint::getYawParams(double& stiffness, double& damping) const {
  stiffness = getLockStiffness(kSteeringCoordinate);
  damping = getLockDamping(kSteeringCoordinate);
}

// Longitudinal compliance is a relaxation of equation 1, which is switched on before its stiffness
// and damping are set.
void KyWheelConstraint::setLongitudinalParams(double stiffness, double damping) {
  enableRelaxation(kLongitudinalEquation, true);
  setRelaxationStiffnessAndDamping(kLongitudinalEquation, stiffness, damping);
}

// The outputs come as damping, then stiffness, the reverse of setLongitudinalParams and of the
// lateral and yaw getters. Both are double references, so a swap compiles without complaint.
// getRollParams has the same order.
void KyWheelConstraint::getLongitudinalParams(double& damping, double& stiffness) const {
  getRelaxation(kLongitudinalEquation, damping, stiffness);
}

void KyWheelConstraint::setRollParams(double stiffness, double damping) {
  enableRelaxation(kRollEquation, true);
  setRelaxationStiffnessAndDamping(kRollEquation, stiffness, damping);
}

void KyWheelConstraint::getRollParams(double& damping, double& stiffness) const {
  getRelaxation(kRollEquation, damping, stiffness);
}

void KyWheelConstraint::getRelaxation(int equation, double& damping, double& stiffness) const {
  damping = getRelaxationDamping(equation);
  stiffness = getRelaxationStiffness(equation);
}

// ---- Wheel table

void KyWheelConstraint::freeColumns() {
  for (double*& column : m_columns) {
    delete[] column;
    column = nullptr;
  }
}

void KyWheelConstraint::handTableToRecord() {
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandWheelConstraint* wheel = wheelRecord(record);
  // The row count is taken from the columns actually present: once they are freed the record sees
  // 0 rows, whatever m_rowCount says.
  wheel->tableRowCount = m_columns[0] ? m_rowCount : 0;
  for (int c = 0; c < 6; ++c) wheel->tableColumns[c] = m_columns[c];
}

void KyWheelConstraint::setWheelTable(int rows, const double* table) {
  // One row has no segment to interpolate along, and the lookup needs ascending keys.
  if (!validTable(rows, table)) {
    LogDebug("KyWheelConstraint::setWheelTable: a table needs 0 or at least 2 rows with ascending keys.\n");
    return;
  }
  if (!finiteTable(rows, table)) {
    LogDebug("KyWheelConstraint::setWheelTable: a table's keys and values must be finite.\n");
    return;
  }
  // With an unchanged row count the arrays are reused and overwritten in place. Zero rows always
  // frees them, which removes the table.
  if (rows != m_rowCount || rows == 0) {
    freeColumns();
    m_rowCount = rows;
    if (rows > 0)
      for (double*& column : m_columns) column = new double[static_cast<size_t>(rows)];
  }
  // Turns rows into columns: row 1, column 2 comes from table[8]. The values are copied, so the
  // caller may discard its array afterwards.
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < rows; ++r) m_columns[c][r] = table[6 * r + c];
  handTableToRecord();
  enableBodies();
}

double KyWheelConstraint::getWheelTableData(int row, int column) const {
  // The unsigned casts reject negative indices too. With a row count of 0 every row is out of
  // range, so the null columns are not read.
  if (static_cast<unsigned>(row) >= static_cast<unsigned>(m_rowCount) || static_cast<unsigned>(column) > 5u) {
    LogDebug("KyWheelConstraint::getWheelTableData: invalid index (%d, %d).\n", row, column);
    return 0.0;
  }
  return m_columns[column][row];
}

// ---- Equations and reset

bool KyWheelConstraint::getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const {
  if (equation == 1) {
    frictionIndex = 2;
    return true;
  }
  if (equation == 2) {
    frictionIndex = 5;
    return true;
  }
  return false;
}

// Equation 1 gives row 0 and equation 2 gives row 1; -1 says that there is no such row, as for
// equation 0.
int KyWheelConstraint::_equationRow(int e) const {
  if (e == kLongitudinalEquation || e == kRollEquation) return e - 1;
  return -1;
}

void KyWheelConstraint::_reset() {
  KyConstraint::_reset();
  ZandBaseConstraint* record = getZanConstraint();
  if (!record) return;
  ZandWheelConstraintReset(record);
  // The wheel table outlives a reset, because the columns belong to this object. They are handed
  // over after the record's own reset so that the record refers to them again.
  handTableToRecord();
  // The common reset forgets the owner; the frictions must wake this constraint again.
  _reclaimRecord();
}

}  // namespace Ky
