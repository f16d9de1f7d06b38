#pragma once
// The named equations (rows) and coordinates a joint declares; the constraint owns them.
#include <string>

#include "Ky/constraints/ConstraintAccessor.h"
#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyBase.h"

namespace Ky {

class KY_CORE_API ConstraintEquation : public KyBase, public ConstraintAccessor {
 public:
  // index is the equation's number, which need not be its place in the joint's list; it is the
  // equation's row unless the joint maps the two apart (a wheel constraint's 1 and 2 are rows 0, 1).
  ConstraintEquation(KyConstraint* constraint, int index, const char* name);
  ~ConstraintEquation() override;
  const char* getClassName() const override { return "ConstraintEquation"; }
  KyConstraint* getConstraint() const override { return m_constraint; }
  int getIndex() const override { return m_index; }
  const char* getEquationName() const { return m_name.c_str(); }

 private:
  KyConstraint* m_constraint;
  int m_index;
  std::string m_name;
};

class KY_CORE_API ConstraintCoordinate : public KyBase, public ConstraintAccessor {
 public:
  ConstraintCoordinate(KyConstraint* constraint, int index) : m_constraint(constraint), m_index(index) {}
  ~ConstraintCoordinate() override;
  const char* getClassName() const override { return "ConstraintCoordinate"; }
  KyConstraint* getConstraint() const override { return m_constraint; }
  int getIndex() const override { return m_index; }

 private:
  KyConstraint* m_constraint;
  int m_index;
};

}  // namespace Ky
