#pragma once
// Named factories of constraints. Each factory registers itself with the process-wide
// KyConstraintRegistry and remembers the living constraints it made: a constraint deleted
// elsewhere leaves its factory's set through its deletion event, and deleting the factory deletes
// the constraints it still holds.
#include <string>
#include <typeinfo>

#include "Ky/KyCoreExport.h"
#include "Ky/util/KySet.h"
#include "KyFoundation/KyBase.h"

namespace Ky {

class KyConstraint;

class KY_CORE_API KyConstraintFactory : public KyBase::Subscriber {
 public:
  typedef KySet<KyConstraint*, CompareKyBaseByCreationIndex> ConstraintSet;

  // Registers the factory under `name`.
  explicit KyConstraintFactory(const std::string& name);
  KyConstraintFactory(const KyConstraintFactory&) = delete;
  KyConstraintFactory& operator=(const KyConstraintFactory&) = delete;
  // Deletes the constraints it still holds, then unregisters.
  ~KyConstraintFactory() override;

  // The run-time type of the constraints this factory makes; not called by the engine.
  virtual const std::type_info& getConstraintType() const = 0;
  // A new constraint of the factory's kind, not yet tracked; null when none can be made.
  virtual KyConstraint* newConstraint() = 0;

  const std::string& getName() const { return m_name; }
  const ConstraintSet& getConstraints() const { return m_constraints; }

  // newConstraint, and the result (when not null) is tracked until it dies.
  KyConstraint* createConstraint();
  // Deletes every tracked constraint, in creation order.
  void destroyAll();

  // The registered factory, in address order, that tracks the constraint; null when none.
  static KyConstraintFactory* findFactoryCreatorOf(KyConstraint* constraint);

 protected:
  // Event 0 (deletion) drops the object from the set.
  void notify(int event, KyBase* object) override;

 private:
  std::string m_name;
  ConstraintSet m_constraints;
};

// The factory of constraint class T.
template <typename T>
class KyConstraintFactoryImpl : public KyConstraintFactory {
 public:
  explicit KyConstraintFactoryImpl(const std::string& name) : KyConstraintFactory(name) {}
  const std::type_info& getConstraintType() const override { return typeid(T); }
  KyConstraint* newConstraint() override { return new T(); }
};

}  // namespace Ky
