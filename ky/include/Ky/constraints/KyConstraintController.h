#pragma once
// Controllers turn discrete input events (increase, decrease, set, zero) into changes of one
// coordinate of one constraint: a lock position, a lock velocity, a motor velocity, a motor
// force or the velocity of a limit. The host binds a controller with init and calls
// notifyEvent whenever its input changes; nothing inside the engine calls them.
//
// Controllers are plain polymorphic objects (no name, no subscribers) with a class identity of
// their own. They hold no reference on the constraint: the host keeps it alive while bound.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyArray.h"

// The identity tests of a controller class; the chain root declares them virtual.
#define KY_DECLARE_CONTROLLER_TYPE(Number)                                                     \
 public:                                                                                       \
  static const ::Ky::KyArray<int>& getIDVector();                                              \
  static int getStaticClassType() { return (Number); }                                         \
  bool isOfClassType(int type) const override {                                                \
    return ::Ky::KyClassIdentity::contains(getIDVector(), type);                               \
  }                                                                                            \
  bool isOfExactClassType(int type) const override { return type == (Number); }                \
  int getExactClassType() const override { return (Number); }

namespace Ky {

class KY_CORE_API KyConstraintController {
 public:
  // Event codes of notifyEvent; any other code leaves the value as it is.
  enum Event : int { kEventIncrease = 0, kEventDecrease = 1, kEventSet = 2, kEventZero = 3 };

  static const KyArray<int>& getIDVector();
  static int getStaticClassType() { return 268; }
  virtual bool isOfClassType(int type) const { return isOfExactClassType(type); }
  virtual bool isOfExactClassType(int type) const { return type == 268; }
  virtual int getExactClassType() const { return 268; }
  virtual ~KyConstraintController();

  // Binds the controller to coordinate `coordinate` of `constraint`; the value becomes 0. A null
  // constraint or a coordinate it lacks is refused and the controller is left as it was.
  virtual void init(KyConstraint* constraint, double step, double min, double max, int coordinate);
  // Applies the event to the value, clamps it to [min, max] (the upper bound tested first) and
  // writes it to the coordinate. The base only updates the value.
  virtual void notifyEvent(int event, double value) = 0;
  // Sets the value only; the coordinate sees it at the next event.
  virtual void reset(double value);

  double getValue() const { return m_value; }
  double getStep() const { return m_step; }
  double getMinimum() const { return m_minimum; }
  double getMaximum() const { return m_maximum; }
  KyConstraint* getConstraint() const { return m_constraint; }
  int getCoordinate() const { return m_coordinate; }

 protected:
  KyConstraintController();
  KyConstraintController(const KyConstraintController&) = default;
  KyConstraintController& operator=(const KyConstraintController&) = default;

  // True when constraint and coordinate can be bound; logs the refusal otherwise.
  static bool canBind(const KyConstraint* constraint, int coordinate);
  // True when a coordinate is bound; logs otherwise.
  bool isBound() const;
  // Steps 2 and 3 of every event: apply and clamp.
  void applyEvent(int event, double value);

  double m_minimum;
  double m_maximum;
  double m_step = 1.0;
  double m_value = 0.0;
  KyConstraint* m_constraint = nullptr;
  int m_coordinate = 0;
};

// The value is a force bound: a positive value motorises towards +velocity with force range
// [0, value], a negative one towards -velocity with [value, 0]; near zero the coordinate is
// freed, or locked where it stands.
class KY_CORE_API KyMotorForceController : public KyConstraintController {
  KY_DECLARE_CONTROLLER_TYPE(409)

 public:
  KyMotorForceController(double velocity, bool lockAtZero);
  ~KyMotorForceController() override;

  // min and max become the two velocities; the value itself is unbounded.
  void init(KyConstraint* constraint, double step, double min, double max, int coordinate) override;
  void notifyEvent(int event, double value) override;

  double getNegativeForceVelocity() const { return m_negativeVelocity; }
  double getPositiveForceVelocity() const { return m_positiveVelocity; }

 private:
  double m_negativeVelocity;
  double m_positiveVelocity;
  bool m_lockAtZero;
};

// The value is the motor's desired velocity, starting each event from what the coordinate
// does; with lock at zero a value smaller than one step locks the coordinate instead.
class KY_CORE_API KyMotorController : public KyConstraintController {
  KY_DECLARE_CONTROLLER_TYPE(269)

 public:
  KyMotorController(double maxForce, bool lockAtZero);
  ~KyMotorController() override;

  void notifyEvent(int event, double value) override;
  void setMaxForce(double force) { m_maxForce = force; }
  double getMaxForce() const { return m_maxForce; }

 private:
  double m_maxForce;
  bool m_lockAtZero;
};

// The value is the lock position; increases and decreases start from the present lock.
// The maximum force is kept for the host; the lock's own force range is left as it is.
class KY_CORE_API KyLockController : public KyConstraintController {
  KY_DECLARE_CONTROLLER_TYPE(270)

 public:
  explicit KyLockController(double maxForce);
  ~KyLockController() override;

  // The value starts at the coordinate's lock position.
  void init(KyConstraint* constraint, double step, double min, double max, int coordinate) override;
  void notifyEvent(int event, double value) override;
  void setMaxForce(double force) { m_maxForce = force; }
  double getMaxForce() const { return m_maxForce; }

 private:
  double m_maxForce;
};

// The value is the velocity of a travelling lock with the controller's maximum force; a lock
// newly engaged starts where the coordinate stands.
class KY_CORE_API KyLockVelocityController : public KyConstraintController {
  KY_DECLARE_CONTROLLER_TYPE(271)

 public:
  explicit KyLockVelocityController(double maxForce);
  ~KyLockVelocityController() override;

  // The value starts at the coordinate's lock velocity.
  void init(KyConstraint* constraint, double step, double min, double max, int coordinate) override;
  void notifyEvent(int event, double value) override;
  void setMaxForce(double force) { m_maxForce = force; }
  double getMaxForce() const { return m_maxForce; }

 private:
  double m_maxForce;
};

// The value is the velocity of one limit of the coordinate.
class KY_CORE_API KyLimitMotorController : public KyConstraintController {
  KY_DECLARE_CONTROLLER_TYPE(272)

 public:
  KyLimitMotorController();
  ~KyLimitMotorController() override;

  using KyConstraintController::init;
  // Binds to one limit; the value starts at that limit's velocity.
  virtual void init(KyConstraint* constraint, double step, double min, double max, KyConstraint::LimitEnum limit,
                    int coordinate);
  void notifyEvent(int event, double value) override;
  KyConstraint::LimitEnum getLimit() const { return m_limit; }

 private:
  KyConstraint::LimitEnum m_limit = KyConstraint::kLimitLower;
};

}  // namespace Ky
