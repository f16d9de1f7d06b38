#pragma once
// A joint's friction, not a contact's: a contact's friction follows its materials' friction
// model (KyMaterialBase.h, merged in KyMaterialTable.cpp).
//
// The friction settings of one direction of a constraint: along or about one of the three
// attachment axes. Every inner constraint record embeds six (linear axes 0 to 2, then angular
// axes 0 to 2); the row builders read them and write the row they used. A change of a value
// wakes the constraint's bodies so that a sleeping assembly feels it.
#include <cstdint>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KyConstraint;

class KY_CORE_API KyConstraintFriction {
 public:
  KyConstraintFriction();
  // Copies every field, the constraint and flag pointers included.
  KyConstraintFriction(const KyConstraintFriction& other) = default;
  KyConstraintFriction& operator=(const KyConstraintFriction& other) = default;
  virtual ~KyConstraintFriction();

  // Each setter does nothing for an equal value; else it stores it and wakes the constraint's
  // bodies (when it has a constraint and waking on change is on).
  virtual void setEnabled(bool enabled);
  virtual bool getEnabled() const;
  virtual void setMaxForce(double force);
  virtual double getMaxForce() const;
  virtual void setLoss(double loss);
  virtual double getLoss() const;
  virtual void setCoefficient(double coefficient);
  virtual double getCoefficient() const;
  virtual void setStaticFrictionScale(double scale);
  virtual double getStaticFrictionScale() const;
  virtual void setProportional(bool proportional);
  virtual bool isProportional() const;
  virtual void setPartReferenceIndex(int index);
  virtual int getPartReferenceIndex() const;

  bool getProportional() const { return m_proportional; }
  int getLastStepRow() const { return m_lastStepRow; }
  void setLastStepRow(int row);
  bool* getConstraintProportionalFlag() const { return m_constraintProportionalFlag; }
  void setConstraintProportionalFlag(bool* flag);
  KyConstraint* getConstraint() const { return m_constraint; }

  void enableWakeUpOnChange(bool on) { m_wakeUpOnChange = on; }
  bool isWakeUpOnChangeEnabled() const { return m_wakeUpOnChange; }

  // Nothing for itself or for a friction of another constraint.
  void copyValuesFrom(const KyConstraintFriction& other);
  // The defaults through the setters (so a change wakes), then no last row.
  void reset();

  // Internal: the record's initial state written directly, waking nothing: defaults, the
  // given flag, no constraint.
  void _initInternal(bool* proportionalFlag);
  void _setConstraint(KyConstraint* constraint) { m_constraint = constraint; }
  // Internal: what a dynamics reset clears, waking nothing.
  void _resetDynamicsInternal();

 protected:
  void wake();

  bool m_proportional;
  bool m_enabled;
  int32_t m_partReferenceIndex;
  double m_maxForce;
  double m_loss;
  double m_coefficient;
  double m_staticFrictionScale;
  int32_t m_lastStepRow;  // the builder row of the last step; 0 for none
  bool* m_constraintProportionalFlag;
  KyConstraint* m_constraint;
  bool m_wakeUpOnChange;
};

}  // namespace Ky
