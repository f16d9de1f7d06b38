#pragma once
// The public base of every constraint. It owns one inner constraint record of the dynamics
// world, taken from a process-wide pool, and keeps it in step with its part slots, its universe
// and the user's enabled request. Coordinates, equations, friction, attachments and saved
// states of every joint are reached through it.
//
// Index rules: slot indices run below getMaxPartCount(), coordinate indices below
// getCoordinateCount() and equation (row) indices from 0 to 15. An index outside its range is
// refused with a debug message: setters change nothing, getters give 0, false, null or
// kControlFree.
#include <functional>
#include <utility>
#include <vector>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraintAttachment.h"
#include "Ky/KyCoreExport.h"
#include "Ky/constraints/KyGeometricStiffness.h"
#include "Ky/util/KyUserData.h"
#include "KyPlatform/KyArray.h"

struct ZandBaseConstraint;
struct ZanPool;
struct ZandcCoordinate;
struct ZandcLimit;
struct ZandcSingleLimit;

namespace Ky {

class ConstraintCoordinate;
class ConstraintEquation;
class ConstraintPartAttachment;
class KyAssembly;
class KyConstraintFriction;
class KyConstraintState;
class KyPart;
class KyUniverse;

class KY_CORE_API KyConstraint : public KyBaseUserData {
 public:
  // Ordered unlike the record's control values (ZandcCoordinate.h: locked 1, motorised 2);
  // setControl and getControl in KyConstraint.cpp map one to the other.
  enum CoordinateControlEnum : int32_t { kControlFree = 0, kControlMotorized = 1, kControlLocked = 2 };
  enum LimitEnum : int32_t { kLimitLower = 0, kLimitUpper = 1 };
  enum CoordinateTypeEnum : int32_t { kCoordinateLinear = 0, kCoordinateAngular = 1, kCoordinateDistance = 2 };

  // The largest double: a rigid stiffness.
  static const double sDefaultStiffness;
  static const char* const sEquationNameA0;
  static const char* const sEquationNameA1;
  static const char* const sEquationNameA2;
  static const char* const sEquationNameD;
  static const char* const sEquationNameP0;
  static const char* const sEquationNameP1;
  static const char* const sEquationNameP2;
  static const char* const sEquationNameW0;

  static const KyArray<int>& getIDVector();
  static int getStaticClassType() { return 267; }
  bool isOfClassType(int type) const override { return KyClassIdentity::contains(getIDVector(), type); }
  bool isOfExactClassType(int type) const override { return type == 267; }
  int getExactClassType() const override { return 267; }
  ~KyConstraint() override;
  const char* getClassName() const override = 0;

  KyConstraint(const KyConstraint&) = delete;
  KyConstraint& operator=(const KyConstraint&) = delete;

  ZandBaseConstraint* getZanConstraint() const { return m_inner; }

  // ---- Parts
  // A null part in a slot stands for the fixed world: a joint between a part and the world
  // leaves the other slot null.
  virtual void setPart(int slot, KyPart* part);
  void setParts(KyPart* p0, KyPart* p1);
  KyPart* getPart(int i) const;
  int getPartCount() const;
  int getMaxPartCount() const { return static_cast<int>(m_parts.size()); }
  void setPartAndAttachment(int i, KyPart* part, const double* position, const double* primaryAxis,
                            const double* secondaryAxis);
  void setPartAndAttachmentRel(int i, KyPart* part, const double* position, const double* primaryAxis,
                               const double* secondaryAxis);
  // Re-binds slot i to its part's current root body (the part's merge group changed).
  void _resetPart(int i);

  // ---- Universe, assembly and enabling
  KyUniverse* getUniverse() const { return m_universe; }
  // Called by the universe that takes or gives up the constraint.
  void setUniverse(KyUniverse* universe);
  KyAssembly* getAssembly() const { return m_assembly; }
  // Called by the assembly that takes or gives up the constraint.
  void setAssembly(KyAssembly* assembly) { m_assembly = assembly; }
  // Stores the request; the record takes part in the solve while requested, in a universe, with
  // at least one part and every attached part in a universe.
  void enable(bool on);
  bool isEnabled() const { return m_enabled; }
  bool isEnabledInternal() const { return m_enabledInternal; }
  // Links or unlinks the record to match the effective flag.
  void updateEnableInternal();
  // Clears the effective flag and unlinks the record (a part left the universe).
  void _disableInternalEnabled();
  void _clearEnabledInternal() { _disableInternalEnabled(); }

  // ---- Other operations
  void resetDynamics() const;
  // World frame, after a step: the force (N) the constraint put on slot i's part and its torque
  // (N m) about that part's centre of mass; zero for an empty slot.
  void getPartForce(int i, double* out) const;
  void getPartTorque(int i, double* out) const;
  int getPartitionIndex() const;
  void setWeak(bool weak);
  void setWeakOneFrame();
  bool getWeak() const;
  bool getWeakOneFrame() const;
  void lockAll(bool lock);
  bool isLockedAll() const;
  void setForcePartKinematicResponseIndex(int i);
  int getForcePartKinematicResponseIndex() const { return m_forcePartKinematicResponseIndex; }

  // ---- Geometric stiffness (ball and socket, hinge, prismatic, universal, angular-3, cylindrical)
  bool isGeometricStiffnessSupported() const;
  void enableGeometricStiffness(bool on);
  bool isGeometricStiffnessEnabled() const;
  // b is every row's threshold; the scale is k, or log-scaled from the row's last multiplier.
  void setGeometricStiffnessParams(double a, double b, double k, GeometricStiffness::ScalingType type);

  // ---- Destruction callbacks: run first thing in the destructor, in registration order.
  // Ids run on across all constraints of the process; an empty callback is refused with 0.
  int registerDestructionCallback(const std::function<void()>& callback);
  void unregisterDestructionCallback(int id);

  // ---- Coordinates and equations
  const KyArray<ConstraintEquation*>& getConstraintEquations() const { return m_equations; }
  const KyArray<ConstraintCoordinate*>& getConstraintCoordinates() const { return m_coordinates; }
  int getCoordinateCount() const;
  bool isCoordinateControllable(int i) const;
  CoordinateTypeEnum getCoordinateType(int i) const;
  bool isAngular(int i) const;
  uint64_t getConstraintEquationCount() const { return m_equations.size(); }

  bool setControl(int i, CoordinateControlEnum control);
  CoordinateControlEnum getControl(int i) const;
  bool isLocked(int i) const;
  bool isMotorized(int i) const;

  // A coordinate is the motion of slot 0 relative to slot 1, right-handed about (or along) its axis.
  double getCoordinateCurrentPosition(int i) const;
  double recalculateCoordinateCurrentPosition(int i) const;
  void setCoordinateCurrentPosition(int i, double p);
  void setCoordinateInternalPosition(int i, double p);
  double getCoordinateInternalPosition(int i) const;
  void setCoordinateOffset(int i, double offset);
  double getCoordinateOffset(int i) const;
  double getCoordinateVelocity(int i) const;
  double recalculateCoordinateVelocity(int i) const;
  void setForceCalculateCoordinatePosition(int i, bool on);
  int getCoordinateReferencePartIndex(int i) const;
  virtual void setCoordinateReferencePartIndex(int i, int slot);

  // m or rad, m/s or rad/s; a spring-damper in SI units: N/m and N s/m (N m/rad and N m s/rad).
  // A limit the step's travel would cross stops the coordinate on it within that step; with a
  // restitution r it turns it back there at r times the speed it came at. A limit's velocity
  // moves it by velocity x h each step before the solve, and a coordinate pressed on it ends the
  // step on the moved position; a moving limit stops at a lock it reaches. A stiffness of 0 (on a
  // limit or a lock) is a pure damper with a damping, and carries nothing without one.
  void setLowerLimit(int i, double position, double velocity, double restitution, double stiffness, double damping);
  void setUpperLimit(int i, double position, double velocity, double restitution, double stiffness, double damping);
  void setLimitPositions(int i, double lower, double upper);
  void setLimitPosition(int i, LimitEnum side, double p);
  double getLimitPosition(int i, LimitEnum side) const;
  void setLimitVelocity(int i, LimitEnum side, double v);
  double getLimitVelocity(int i, LimitEnum side) const;
  void setLimitRestitution(int i, LimitEnum side, double r);
  double getLimitRestitution(int i, LimitEnum side) const;
  // N, or a torque in N m on an angular coordinate.
  void setLimitMaximumForce(int i, LimitEnum side, double f);
  double getLimitMaximumForce(int i, LimitEnum side) const;
  void setLimitStiffness(int i, LimitEnum side, double s);
  double getLimitStiffness(int i, LimitEnum side) const;
  void setLimitDamping(int i, LimitEnum side, double d);
  double getLimitDamping(int i, LimitEnum side) const;
  void setLimitsActive(int i, bool on);
  bool getLimitsActive(int i) const;
  bool isLimitExceeded(int i) const;
  bool isLimitReached(int i, LimitEnum side, double tolerance) const;

  // m/s or rad/s; the force in N, a torque in N m on an angular coordinate. Acts only while the
  // coordinate's control is kControlMotorized; set otherwise, a DEBUG line says so.
  void setMotorParameters(int i, double desiredVelocity, double maximumForce, double loss);
  void setMotorDesiredVelocity(int i, double v);
  void setMotorMaximumForce(int i, double f);
  void setMotorMinimumAndMaximumForce(int i, double a, double b);
  void setMotorLoss(int i, double loss);
  double getMotorDesiredVelocity(int i) const;
  double getMotorLoss(int i) const;
  double getMotorMaximumForce(int i) const;
  double getMotorMinimumForce(int i) const;
  // A motorized coordinate that stops at its lock ends the step in which it reaches the lock
  // position on it (not past it) and is locked from then on; turning it on clears the lock velocity.
  void setMotorStopAtLock(int i, bool on);
  bool getMotorStopAtLock(int i) const;

  // A spring-damper in SI units: m or rad, N or N m, N/m and N s/m (N m/rad and N m s/rad).
  // The lock's velocity is its target's rate: each step the lock position moves by velocity x h
  // before the solve, and the coordinate ends the step on the moved position, moving at that
  // speed (an error a disturbance left relaxes over the lock's damping). A target moved by the
  // host wants its own rate here, not a correction towards it: a lock set before each step to the
  // plan's position at the step's start and the plan's rate over the step stands on the plan at
  // the step's end (set to the plan at the step's end, it would lead the plan by a step).
  // With the coordinate's limits on, the lock is kept inside them: a position set past a limit
  // is moved onto it for good.
  void setLockParameters(int i, double position, double maximumForce, double stiffness, double damping,
                         double velocity);
  void setLockPosition(int i, double p);
  // A rigid lock takes a new velocity within one step, so a jump in it is an impulse on all the
  // lock carries (a slewing lock started from rest jolts the machine for a step): ramp the
  // velocity over a few steps, or give the lock a stiffness and damping.
  void setLockVelocity(int i, double v);
  void setLockMinimumForce(int i, double f);
  void setLockMaximumForce(int i, double f);
  void setLockMinimumAndMaximumForce(int i, double a, double b);
  void getLockMinimumAndMaximumForce(int i, double* minimum, double* maximum) const;
  void setLockStiffnessAndDamping(int i, double s, double d);
  void setLockStiffness(int i, double s);
  void setLockDamping(int i, double d);
  double getLockStiffness(int i) const;
  void setLockPlastic(int i, bool on);
  bool isLockPlastic(int i) const;
  double getLockPosition(int i) const;
  double getLockVelocity(int i) const;
  double getLockDamping(int i) const;
  double getLockMinimumForce(int i) const;
  double getLockMaximumForce(int i) const;

  // N, or N m on an angular coordinate: what the coordinate's rows put on the first part (slot 0)
  // along or about the coordinate's axis, positive the way the coordinate grows.
  double getCoordinateForce(int i) const;
  double getCoordinateLimitForce(int i) const;
  double getCoordinateControlForce(int i) const;
  int getCoordinatePivotCount(int i) const;
  int getCoordinateLimitPivotCount(int i) const;
  int getCoordinateControlPivotCount(int i) const;
  double getConstraintEquationForce(int e) const;
  int getConstraintEquationPivotCount(int e) const;
  int forceLimitReached(int e) const;
  int complianceOverride(int e) const;

  void setRelaxationParameters(int e, double stiffness, double damping, double loss, bool enable);
  void setRelaxationStiffnessAndDamping(int e, double stiffness, double damping);
  void setRelaxationStiffness(int e, double stiffness);
  void setRelaxationDamping(int e, double d);
  void setRelaxationLoss(int e, double loss);
  void setRelaxationMinMaxForce(int e, double minimum, double maximum);
  void enableRelaxation(int e, bool on);
  bool getRelaxationEnabled(int e) const;
  void getRelaxationParameters(int e, double* stiffness, double* damping, double* loss, bool* enabled) const;
  double getRelaxationStiffness(int e) const;
  double getRelaxationDamping(int e) const;
  double getRelaxationLoss(int e) const;
  void getRelaxationMinMaxForce(int e, double* minimum, double* maximum) const;

  // ---- Friction: six objects, linear axes 0 to 2 then angular axes 0 to 2.
  virtual KyConstraintFriction* getFriction(int axis, bool linear) const;
  virtual double getFrictionForceLastFrame(int axis, bool linear) const;
  KyConstraintFriction* getCoordinateFriction(int i) const;
  bool getCoordinateFrictionAvailable(int i) const;
  double getCoordinateFrictionForceLastFrame(int i) const;
  int getCoordinateFrictionPivotCountLastFrame(int i) const;
  bool getConstraintEquationFrictionAvailable(int e) const;
  KyConstraintFriction* getConstraintEquationFriction(int e) const;
  double getConstraintEquationFrictionForceLastFrame(int e) const;
  int getConstraintEquationFrictionPivotCount(int e) const;

  // ---- Attachments (world coordinates unless the name ends in Rel or COMRel)
  virtual void setPartAttachmentPosition(int i, double x, double y, double z);
  virtual void setPartAttachmentPosition(int i, const double* p);
  virtual void getPartAttachmentPosition(int i, double* out) const;
  virtual void setPartAttachmentAxis(int i, const double* axis);
  virtual void setPartAttachmentAxes(int i, const double* primary, const double* secondary);
  virtual void getPartAttachmentAxes(int i, double* primary, double* secondary) const;
  virtual void setPartAttachmentAxesRel(int i, const double* primary, const double* secondary);
  virtual void setPartAttachmentAxisRel(int i, const double* axis);
  void getPartAttachmentPositionRel(int i, double* out) const;
  void setPartAttachmentPositionRel(int i, const double* p);
  void setPartAttachmentPositionRel(int i, double x, double y, double z);
  void getPartAttachmentAxesRel(int i, double* primary, double* secondary) const;
  void getPartAttachmentPositionCOMRel(int i, double* out) const;
  void setPartAttachmentPositionCOMRel(int i, const double* p);
  void setPartAttachmentPositionCOMRel(int i, double x, double y, double z);
  // Gives slot 1 - i the world frame of slot i.
  void updateAttachmentFromPart(int i);
  void setAttachment(int i, const KyConstraintAttachment& attachment);
  void getAttachment(int i, KyConstraintAttachment* out) const;
  void resetAttachment(int i) const;
  // One per slot; an empty one leaves the slot's frame to the record.
  const KyArray<KyConstraintAttachment>& getAttachmentList() const { return m_attachments; }
  const KyArray<ConstraintPartAttachment*>& getPartAttachments() const { return m_partAttachments; }

  // ---- Saved state: the caller owns the result.
  KyConstraintState* createState() const;
  bool restoreState(KyConstraintState* state);

 protected:
  // Points the record and its six friction objects at this constraint and makes one attachment
  // per slot. A null record is reported; a handler that returns leaves the constraint inert.
  KyConstraint(ZandBaseConstraint* inner, int partCount);

  // The process-wide pool the joints take their inner records from; made with the first
  // constraint, freed with the last.
  static ZanPool* getConstraintPool();

  // Wakes the record's bodies and asks the parts to unmerge, while in a universe and enabled.
  void enableBodies();
  void resetNeedKinematicUpdate(bool need);
  void setForcePartKinematicResponse(KyPart* part);
  KyPart* getForcePartKinematicResponse() const;

  virtual KyConstraintState* createStateImpl() const;
  virtual void restoreStateImpl(KyConstraintState* state);
  // Detaches every attached part; a joint then re-initialises its record.
  virtual void _reset();
  // Points the record and its frictions back at this constraint after an inner reset.
  void _reclaimRecord();
  virtual bool getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const;
  // The row an equation's index names: the index itself, unless the joint numbers its equations
  // apart from the rows its builder writes them to; -1 for an index that names none.
  virtual int _equationRow(int e) const { return e; }
  bool getCoordinateFrictionIndex(int i, int& k) const;

  ZandcLimit* _getLimit(int i);
  ZandcSingleLimit* _getSingleLimit(int i, LimitEnum side);

  // For init: the owned equation and coordinate objects, in declaration order.
  void addEquation(int row, const char* name);
  void addCoordinate(int index, const char* name);

  // Filled on demand by the const getAttachment.
  mutable KyArray<KyConstraintAttachment> m_attachments;
  KyArray<KyPart*> m_parts;

 private:
  friend class KyConstraintFriction;

  ZandcCoordinate* coordinate(int i, const char* method) const;
  bool checkSlot(int i, const char* method) const;
  // False, with a debug line naming the method, for a null axis.
  bool checkAxis(const double* axis, const char* method) const;
  // Turns an equation's index into the row that holds it; false, logged, for no such row.
  bool equationToRow(int& e, const char* method) const;
  double frictionForce(int k) const;
  int frictionPivotCount(int k) const;
  void _recomputeMergedFlag();
  void _releaseStoredAttachmentPart(int i, const KyPart* leaving);
  // Whether the record's kinematic update has work while its slots hold more than one body;
  // types whose update follows a setting answer from that setting.
  virtual bool _kinematicUpdateWanted() const { return true; }
  void setBodyOfSlot(int i, KyPart* part);
  void initAttachment(int i) const;
  // The part's transform relative to its merge root, or null when it is its own root.
  static const KyTransform* mergeOffset(const KyPart* part);

  int m_forcePartKinematicResponseIndex = -1;
  ZandBaseConstraint* m_inner;
  KyUniverse* m_universe = nullptr;
  KyAssembly* m_assembly = nullptr;
  KyArray<ConstraintPartAttachment*> m_partAttachments;
  KyArray<ConstraintEquation*> m_equations;
  KyArray<ConstraintCoordinate*> m_coordinates;
  std::vector<std::pair<int, std::function<void()>>> m_destructionCallbacks;
  bool m_enabled = true;
  bool m_enabledInternal = false;
};

}  // namespace Ky
