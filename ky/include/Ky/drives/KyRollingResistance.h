#pragma once
// Rolling-resistance coefficients of tyres from speed, tyre pressure and normal force. A model
// computes the coefficient; KyRollingResistanceCoeffParams holds one model for a wheel or tyre
// and forwards the queries to it. Models are shared through reference counts.
#include "Ky/KyCoreExport.h"
#include "Ky/constraints/KyTable.h"
#include "KyFoundation/KyBase.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyRollingResistanceCoeffParams;

class KY_CORE_API KyRollingResistanceCoefficientModel : public KyRefCount, private KyBase {
 public:
  KyRollingResistanceCoefficientModel() = default;
  ~KyRollingResistanceCoefficientModel() override = default;

  virtual double getRollingResistanceCoefficient(double speed, double pressure, double normalForce) const = 0;
  virtual bool isRollingResistanceEffective() const = 0;
  const char* getClassName() const override = 0;

 private:
  friend class KyRollingResistanceCoeffParams;
  double m_slip = 0.0;
};

// base + factor * speed^exponent, the speed taken as a magnitude: backwards resists as forwards.
class KY_CORE_API KyRollingResistanceSpeed : public KyRollingResistanceCoefficientModel {
 public:
  double getRollingResistanceCoefficient(double speed, double pressure, double normalForce) const override;
  // When the base or the factor is not 0.
  bool isRollingResistanceEffective() const override;
  const char* getClassName() const override { return "KyRollingResistanceSpeed"; }

  void setRollingResistanceBaseCoeff(double c) { m_base = c; }
  double getRollingResistanceBaseCoeff() const { return m_base; }
  void setRollingResistanceSpeedFactor(double f) { m_factor = f; }
  double getRollingResistanceSpeedFactor() const { return m_factor; }
  void setRollingResistanceSpeedExponent(double e) { m_exponent = e; }
  double getRollingResistanceSpeedExponent() const { return m_exponent; }

 private:
  double m_base = 0.0;
  double m_factor = 0.0;
  double m_exponent = 0.0;
};

// The coefficient interpolated in a speed table, ends held.
class KY_CORE_API KyRollingResistanceTable : public KyRollingResistanceCoefficientModel {
 public:
  KyRollingResistanceTable();
  double getRollingResistanceCoefficient(double speed, double pressure, double normalForce) const override;
  bool isRollingResistanceEffective() const override { return true; }
  const char* getClassName() const override { return "KyRollingResistanceTable"; }

  // Speeds ascending.
  void setRollingResistanceCoeffTable(int n, const double* speeds, const double* coefficients);
  const KyTable1D& getRollingResistanceCoeffTable() const { return m_table; }

 private:
  KyTable1D m_table;
};

// (base + factor v + factor2 v^2) * F^(normalForceExponent - 1) * (p / nominal)^pressureExponent.
class KY_CORE_API KyRollingResistanceTirePressure : public KyRollingResistanceCoefficientModel {
 public:
  double getRollingResistanceCoefficient(double speed, double pressure, double normalForce) const override;
  // When a speed term is not 0.
  bool isRollingResistanceEffective() const override;
  const char* getClassName() const override { return "KyRollingResistanceTirePressure"; }

  void setRollingResistanceBaseCoeff(double c) { m_base = c; }
  double getRollingResistanceBaseCoeff() const { return m_base; }
  void setRollingResistanceSpeedFactor(double f) { m_speedFactor = f; }
  double getRollingResistanceSpeedFactor() const { return m_speedFactor; }
  void setRollingResistanceSpeedFactorSecondOrder(double f) { m_speedFactor2 = f; }
  double getRollingResistanceSpeedFactorSecondOrder() const { return m_speedFactor2; }
  void setRollingResistancePressureExponent(double e) { m_pressureExponent = e; }
  double getRollingResistancePressureExponent() const { return m_pressureExponent; }
  void setRollingResistanceNormalForceExponent(double e) { m_normalForceExponent = e; }
  double getRollingResistanceNormalForceExponent() const { return m_normalForceExponent; }
  void setRollingResistanceNominalPressure(double p) { m_nominalPressure = p; }
  double getRollingResistanceNominalPressure() const { return m_nominalPressure; }

 private:
  double m_base = 0.04;
  double m_speedFactor = 6e-05;
  double m_speedFactor2 = 0.0;
  double m_pressureExponent = -0.4;
  double m_normalForceExponent = 0.9;
  double m_nominalPressure = 330000.0;
};

class KY_CORE_API KyRollingResistanceCoeffParams : public KyBase {
 public:
  enum RollingResistanceCoeffType : int32_t {
    kRollingResistanceSpeed = 0,
    kRollingResistanceTable = 1,
    kRollingResistanceTirePressure = 2,
  };

  // Starts with a speed model whose coefficients are all 0.
  KyRollingResistanceCoeffParams();
  ~KyRollingResistanceCoeffParams() override;
  KyRollingResistanceCoeffParams(const KyRollingResistanceCoeffParams&) = delete;
  KyRollingResistanceCoeffParams& operator=(const KyRollingResistanceCoeffParams&) = delete;

  // Holds the model (null holds none) and takes its type; a null model or one of another class
  // is reported as an error and keeps the previous type.
  void setRollingResistanceModel(KyRollingResistanceCoefficientModel* model);
  // The type of the model held, not the model.
  RollingResistanceCoeffType getRollingResistanceModel() const { return m_type; }
  KyRollingResistanceCoefficientModel* getRollingResistanceModelObject() const { return m_model.get(); }

  // The model's slip; without a model the setter does nothing and the getter gives 0.
  void setSlip(double slip);
  double getSlip() const;

  // 0 without a model.
  double getRollingResistanceCoefficient(double speed, double pressure, double normalForce) const;
  // False without a model.
  virtual bool isRollingResistanceEffective() const;

 private:
  KySmartPtr<KyRollingResistanceCoefficientModel> m_model;
  RollingResistanceCoeffType m_type = kRollingResistanceSpeed;
};

}  // namespace Ky
