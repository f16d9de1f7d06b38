/*
 * Gives constraint equations and coordinates their construction, naming and destruction; a null
 * name is stored as an empty one.
 */
#include "Ky/constraints/ConstraintEquation.h"

namespace Ky {

ConstraintAccessor::~ConstraintAccessor() = default;

ConstraintEquation::ConstraintEquation(KyConstraint* constraint, int index, const char* name)
    : m_constraint(constraint), m_index(index), m_name(name ? name : "") {
  // Passes the member copy, because name itself may be null.
  setName(m_name.c_str());
}

ConstraintEquation::~ConstraintEquation() = default;
ConstraintCoordinate::~ConstraintCoordinate() = default;

}  // namespace Ky
