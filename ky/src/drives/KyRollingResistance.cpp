/*
 * Computes a rolling resistance coefficient from speed, tyre pressure and normal force by one of
 * three models: a power law in speed, a table over speed, or a tyre law using all three.
 * KyRollingResistanceCoeffParams holds the chosen model, records its type and forwards calls to
 * it. Each model works on the magnitude of the speed, so the direction of rolling does not change
 * the result.
 */
#include "Ky/drives/KyRollingResistance.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "KyMath/KyMathScalar.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

constexpr double kEpsilon = KY_SMALL_REAL<double>::epsilon;
// Below this a normal force is taken as this: a zero force with a negative exponent is infinite.
constexpr double kSmallestForce = 1e-14;

}  // namespace

// ---- Speed

double KyRollingResistanceSpeed::getRollingResistanceCoefficient(double velocity, double, double) const {
  // Rolling backwards resists as much as forwards: a negative speed raised to a fractional
  // exponent has no real value.
  const double speed = std::fabs(velocity);
  // Exponents 0, 1 and 2 skip the call to pow. With base 0.01, factor 0.002, exponent 2 and
  // velocity -3, g is 9 and the coefficient is 0.01 + 0.018 = 0.028.
  double g;
  if (std::fabs(m_exponent) <= kEpsilon)
    g = 1.0;
  else if (std::fabs(m_exponent - 1.0) <= kEpsilon)
    g = speed;
  else if (std::fabs(m_exponent - 2.0) <= kEpsilon)
    g = speed * speed;
  else
    g = std::pow(speed, m_exponent);
  return m_base + m_factor * g;
}

// The exponent plays no part: with base and factor both zero the law has nothing to contribute.
bool KyRollingResistanceSpeed::isRollingResistanceEffective() const { return m_base != 0.0 || m_factor != 0.0; }

// ---- Table

KyRollingResistanceTable::KyRollingResistanceTable() {
  // Default rows, used until setRollingResistanceCoeffTable replaces them. The speeds ascend, and
  // both arrays are static, so they outlive this constructor.
  static const double speeds[7] = {20, 70, 100, 120, 130, 140, 160};
  static const double coefficients[7] = {1.0, 1.0, 1.03, 0.5, 0.7, 1.2, 1.3};
  m_table.set(7, speeds, coefficients);
}

double KyRollingResistanceTable::getRollingResistanceCoefficient(double speed, double, double) const {
  // Tables run over forward speeds: backwards reads the same row.
  return m_table.interp_y(std::fabs(speed));
}

void KyRollingResistanceTable::setRollingResistanceCoeffTable(int n, const double* speeds, const double* coefficients) {
  m_table.set(n, speeds, coefficients);
}

// ---- Tyre pressure

double KyRollingResistanceTirePressure::getRollingResistanceCoefficient(double velocity, double pressure,
                                                                        double normalForce) const {
  // As the speed law: the linear term resists rolling backwards as much as forwards.
  const double speed = std::fabs(velocity);
  const double q = m_base + m_speedFactor * speed + m_speedFactor2 * speed * speed;
  // An exponent of 1 makes the coefficient independent of the load. With exponent 0.5 and a force
  // of 400, b is -0.5 and w is 0.05, so a q of 0.02 gives 0.001 before the pressure term.
  const double b = m_normalForceExponent - 1.0;
  const double w = std::fabs(b) <= kEpsilon ? 1.0 : std::pow(std::max(normalForce, kSmallestForce), b);
  // DBL_MAX in either pressure means that none is given, and the pressure term is left out.
  if (pressure == DBL_MAX || m_nominalPressure == DBL_MAX) return w * q;
  if (std::fabs(m_pressureExponent) <= kEpsilon) return w * q;
  // Pressure equal to the nominal one gives a factor of 1. The floor of 0.1 keeps a negative
  // exponent from dividing by zero on a flat tyre.
  return w * q * std::pow(std::max(pressure, 0.1) / m_nominalPressure, m_pressureExponent);
}

bool KyRollingResistanceTirePressure::isRollingResistanceEffective() const {
  return m_base != 0.0 || m_speedFactor != 0.0 || m_speedFactor2 != 0.0;
}

// ---- Params

KyRollingResistanceCoeffParams::KyRollingResistanceCoeffParams() {
  setRollingResistanceModel(new KyRollingResistanceSpeed());
}

KyRollingResistanceCoeffParams::~KyRollingResistanceCoeffParams() { m_model.release(); }

// The type is found by dynamic_cast, so a new kind of model needs its own branch here. Null
// reaches the error branch too: the model is then empty, m_type keeps its last value and the
// coefficient reads 0.
void KyRollingResistanceCoeffParams::setRollingResistanceModel(KyRollingResistanceCoefficientModel* model) {
  if (model != m_model.get()) m_model = model;
  if (dynamic_cast<KyRollingResistanceSpeed*>(model))
    m_type = kRollingResistanceSpeed;
  else if (dynamic_cast<KyRollingResistanceTable*>(model))
    m_type = kRollingResistanceTable;
  else if (dynamic_cast<KyRollingResistanceTirePressure*>(model))
    m_type = kRollingResistanceTirePressure;
  else
    LogError("KyRollingResistanceCoeffParams:: invalid rolling resistance type.\n");
}

// The slip is stored in the model, not here, so set it after choosing the model: a new model
// brings its own value.
void KyRollingResistanceCoeffParams::setSlip(double slip) {
  if (m_model) m_model->m_slip = slip;
}

double KyRollingResistanceCoeffParams::getSlip() const { return m_model ? m_model->m_slip : 0.0; }

double KyRollingResistanceCoeffParams::getRollingResistanceCoefficient(double speed, double pressure,
                                                                       double normalForce) const {
  return m_model ? m_model->getRollingResistanceCoefficient(speed, pressure, normalForce) : 0.0;
}

bool KyRollingResistanceCoeffParams::isRollingResistanceEffective() const {
  return m_model && m_model->isRollingResistanceEffective();
}

}  // namespace Ky
