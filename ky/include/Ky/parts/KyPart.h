#pragma once
// The rigid part of the engine. It owns one inner body of the dynamics world (pose, velocities,
// accumulators and sleep state live there) and keeps its own copies of what the host sets:
// control type, mass model and its locks, accumulated forces. It pushes them into the body at
// fixed points of its universe's step (preStep, _forwardForces, postStep). Its collision
// geometries are owned through it, in creation order.
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/KyCoreExport.h"
#include "Ky/parts/KyMassProperties.h"
#include "Ky/fluids/KyPartFluidData.h"
#include "Ky/parts/KyPartMergeData.h"
#include "Ky/util/KySet.h"
#include "Ky/util/KyUserData.h"
#include "KyMath/BoundingBoxT.h"
#include "KyMath/BoundingSphere.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"

struct ZanPool;
struct ZandBody;
struct ZandConstraintNode;
struct ZandBaseConstraint;

namespace Ky {

class KyAssembly;
class KyConstraint;
class KyDynamicsContact;
class FrictionDirectionSubscriber;
class KyOBB;
class KyPartMergeData;
class KyUniverse;
class KyPartState;

class KY_CORE_API KyPart : public KyBaseUserData {
  KY_DECLARE_CLASS_TYPE(KyPart, 264)

 public:
  using CollisionGeometrySet = KySet<KyCollisionGeometry*, CompareKyBaseByCreationIndex>;
  using Vector3 = KyMath::Vector3T<double>;

  // Animated parts move only as the host moves them (a velocity set on one moves its surface,
  // not the part: a conveyor belt); dynamic ones are integrated by the dynamics world; static
  // ones never move. A frozen part counts as static.
  enum EntityControlTypeEnum : int32_t { kAnimated = 0, kDynamic = 1, kStatic = 2 };

  // Animated, mass 1, unit inertia.
  KyPart();
  // Animated for a mass of exactly 0 (KyPart(0.0) is an animated part of mass 1), else dynamic
  // with that mass (1 when it is refused). The inertia is the unit tensor whatever the mass, and
  // stays so when collision geometry is added: call resetInertiaAndCOMFromCollisionGeometry (or
  // set it) for the shape's inertia, or a sphere on a new part rolls as a unit-inertia body.
  // Throws std::runtime_error when no inner body can be had and the log handler returns.
  explicit KyPart(double mass);
  KyPart(const KyPart&) = delete;
  KyPart& operator=(const KyPart&) = delete;
  // Runs the destruction callbacks, deletes the geometries, leaves assembly and universe, lets go
  // of its constraints and gives its body back to the pool.
  ~KyPart() override;

  // Never null after construction.
  ZandBody* getZandBody() const { return m_body; }
  // The body of the part's merge root (the body's effective-body pointer).
  ZandBody* getRootZandBody() const;
  // Null until the part's first merge.
  KyPartMergeData* getMergeData() const { return m_mergeData; }

  // Control.
  void setControl(EntityControlTypeEnum type);
  void _setControl(EntityControlTypeEnum type);
  EntityControlTypeEnum getControl() const { return m_control; }
  // The control type applied to the merge root: Static while frozen.
  EntityControlTypeEnum getEffectiveControl() const;
  void freeze(bool frozen);
  bool isFrozen() const { return m_frozen; }
  // Applies a pending control change; outside a universe it stays pending.
  void _updateControl();

  // A new snapshot of the part, owned by the caller.
  KyPartState* createState() const;
  // False, and nothing changed, for null or another part's state. The saved pose is put back
  // exactly, even when it is within rounding of the current one.
  bool restoreState(KyPartState* state);

  // Per-step hooks, called by the universe for every part.
  void preStep();
  void _forwardForces();
  // Lets go of the part's merge links when it must (a request, or the group accelerates too hard).
  void _computeAutoMerge();
  void postStep();

  // Solver group: the universe's `KySolverParameters` record solving the part's partition; see
  // there for parts of different groups in contact.
  void setSolverGroup(int group);
  int getSolverGroup() const { return m_solverGroup; }
  int getEffectiveSolverGroup() const;
  void setMergedSolverGroup(int group) const;
  void _applySolverGroup(int group);
  int getLastPartitionIndex() const;

  // Constraints attached to the part, called by KyConstraint when a slot is set or cleared.
  void _addConstraint(KyConstraint* constraint);
  void _removeConstraint(KyConstraint* constraint);
  size_t getConstraintCount() const { return m_constraints.size(); }
  // Null for an index past the end.
  KyConstraint* getConstraint(size_t i) const { return i < m_constraints.size() ? m_constraints[i] : nullptr; }

  // Destruction callbacks: run once each, in registration order, when the part goes. An empty
  // function is refused (0).
  int registerDestructionCallback(const std::function<void()>& f);
  void unregisterDestructionCallback(int id);

  KyUniverse* getUniverse() const { return m_universe; }
  KyAssembly* getAssembly() const { return m_assembly; }

  // Transforms. getTransform is the body's own, so mass models built from the part follow it.
  const KyTransform& getTransform() const;
  const double* getTransformPtr() const;
  void getTransform(double out[4][4]) const;
  const Vector3& getPosition() const;
  void getPosition(double out[3]) const;
  // Scalar first: q = (w, x, y, z).
  void getOrientationQuaternion(double q[4]) const;
  void getOrientationEulerAngles(double angles[3], KyEulerAngles::eEulerOrder order) const;
  void setOrientationEulerAngles(double a1, double a2, double a3, KyEulerAngles::eEulerOrder order);
  void setOrientationEulerAngles(const double angles[3], KyEulerAngles::eEulerOrder order);
  // A transform or quaternion with a non-number (or a quaternion of zero length) is logged and
  // leaves the part where it is.
  void setTransform(const KyTransform& t);
  void setPosition(const double p[3]);
  void setPosition(double x, double y, double z);
  // Normalises q in place when it is not unit.
  void setOrientationQuaternion(double q[4]);
  void setOrientationQuaternion(double w, double x, double y, double z);
  // Moves the part to t over dt with the velocities of that move (dt 0: placed, velocities kept).
  void setTransformKinematic(const KyTransform& t, double dt);
  void setPositionKinematic(const double p[3], double dt);

  // Velocities and accelerations (world frame). Setting a velocity wakes a sleeping part.
  void setLinearVelocity(const Vector3& v);
  void setAngularVelocity(const Vector3& w);
  Vector3 getLinearVelocity() const;
  Vector3 getAngularVelocity() const;
  const double* getLinearVelocityPtr() const;
  const double* getAngularVelocityPtr() const;
  // Kept by the step: reads 0 until the part's first step.
  Vector3 getAngularMomentum() const;
  double getKineticEnergy() const;
  Vector3 getLinearVelocityAtAbsolutePosition(const Vector3& p) const;
  Vector3 getLinearVelocityAtRelativePosition(const Vector3& r) const;
  Vector3 getLinearAcceleration() const;
  Vector3 getLinearAccelerationAtAbsolutePosition(const Vector3& p) const;
  Vector3 getLinearAccelerationAtRelativePosition(const Vector3& r) const;
  Vector3 getAngularAcceleration() const;
  void setLinearVelocityDamping(double d);
  double getLinearVelocityDamping() const;
  void setAngularVelocityDamping(double d);
  double getAngularVelocityDamping() const;

  // Forces, torques and impulses (world frame): each wakes the part and asks for an unmerge.
  void addForce(const Vector3& f);
  void addTorque(const Vector3& t);
  void addImpulse(const Vector3& j);
  void addForceAtAbsolutePosition(const Vector3& f, const Vector3& p);
  void addImpulseAtAbsolutePosition(const Vector3& j, const Vector3& p);
  void addForceAtRelativePosition(const Vector3& f, const Vector3& r);
  void addImpulseAtRelativePosition(const Vector3& j, const Vector3& r);
  void addRelativeForceAtRelativePosition(const Vector3& f, const Vector3& r);
  void addRelativeImpulseAtRelativePosition(const Vector3& j, const Vector3& r);
  const Vector3& getForce() const { return m_forceAccumulator; }
  const Vector3& getTorque() const { return m_torqueAccumulator; }
  Vector3 getLastForce() const;
  Vector3 getLastTorque() const;

  // Fast spin axis and inertia switches.
  void setFastSpinAxisEnabled(bool enabled);
  bool getFastSpinAxisEnabled() const { return m_fastSpinAxisEnabled; }
  void setFastSpinAxisRelative(const Vector3& axis);
  void setFastSpinAxisAbsolute(const Vector3& axis);
  const Vector3& getFastSpinAxisRelative() const { return m_fastSpinAxisRelative; }
  Vector3 getFastSpinAxisAbsolute() const;
  void setGyroscopicStabilizationDisabled(bool disabled);
  bool getGyroscopicStabilizationDisabled() const;
  void setSphericalInertiaEnabled(bool enabled);
  bool getSphericalInertiaEnabled() const;

  // Sleep and wake.
  void wakeDynamics(bool wake);
  bool isDynamicsAwake() const;
  // The steps an awake part has counted since it woke (-1 asleep); it may sleep once they reach
  // its step-live threshold. A count below 0 counts from 0.
  void setEnabledSteps(int n);
  int getEnabledSteps() const;
  bool isMoving() const;
  void setAutoSleepThreshold(double linearSpeed, double linearAcceleration, double angularSpeed,
                             double angularAcceleration, int stepLive);
  void setAutoSleepLinearSpeedThreshold(double v);
  double getAutoSleepLinearSpeedThreshold() const;
  void setAutoSleepLinearAccelerationThreshold(double v);
  double getAutoSleepLinearAccelerationThreshold() const;
  void setAutoSleepAngularSpeedThreshold(double v);
  double getAutoSleepAngularSpeedThreshold() const;
  void setAutoSleepAngularAccelerationThreshold(double v);
  double getAutoSleepAngularAccelerationThreshold() const;
  void setAutoSleepStepLiveThreshold(int n);
  int getAutoSleepStepLiveThreshold() const;
  void enableSelectiveWakeUp(bool enabled);
  bool isSelectiveWakeUpEnabled() const;
  void setSelectiveWakeUpThresholdScale(double scale);
  double getSelectiveWakeUpThresholdScale() const;
  void setSelectiveWakeUpDepth(int depth);
  int getSelectiveWakeUpDepth() const;
  // Process-wide defaults of new inner bodies.
  static void getDefaultAutoSleepParameters(double& linearSpeed, double& linearAcceleration, double& angularSpeed,
                                            double& angularAcceleration, int& stepLive);
  static void setDefaultAutoSleepParameters(double linearSpeed, double linearAcceleration, double angularSpeed,
                                            double angularAcceleration, int stepLive);
  static void getDefaultSelectiveWakeUpParameters(bool& enabled, double& scale, int& depth);
  static void setDefaultSelectiveWakeUpParameters(bool enabled, double scale, int depth);
  // Also ends the part's automatic merge links.
  void resetDynamics();
  void resetVelocities();

  // Mass. Refused masses (not finite, or <= 0), centres that are not finite and added masses that
  // are not finite or leave no positive mass are logged; mass operations on parts that are not
  // Dynamic are ignored. A model without positive mass and inertia (set, or left by a subtraction)
  // is kept as the part's but never reaches its body, which keeps its last usable one.
  void setMass(double m);
  void setMassAndInertia(double m, const double inertia[3][3]);
  void setMassProperties(const KyMassProperties& mp);
  void setMassFromPart(const KyPart* other);
  void addMassProperties(const KyMassProperties& mp, const KyTransform& t);
  void subtractMassProperties(const KyMassProperties& mp, const KyTransform& t);
  void setCOMOffset(const double p[3]);
  void setCOMOffset(double x, double y, double z);
  void setCOMPosition(const double p[3]);
  void setInertiaAndCOMFromGeometry(KyCollisionGeometry* geometry);
  void setMassPropertiesFromGeometry(KyCollisionGeometry* geometry) { setInertiaAndCOMFromGeometry(geometry); }
  void setAddedMassTensor(const double tensor[6][6]);
  // The inertia and centre of mass of the part's collision geometry at its current mass; until
  // called, the part keeps the unit inertia it was built with.
  void resetInertiaAndCOMFromCollisionGeometry();
  void resetMassPropertiesFromCollisionGeometry() { resetInertiaAndCOMFromCollisionGeometry(); }
  void lockMassProperties();
  void setLockCOM(bool lock);
  void setLockInertia(bool lock);
  bool getLockCOM() const { return m_lockCOM; }
  bool getLockInertia() const { return m_lockInertia; }
  bool getLockMass() const { return true; }
  void setLockMass(bool) {}
  double getMass() const { return m_massProperties->getMass(); }
  const KyMassProperties& getMassProperties() const { return *m_massProperties; }
  // The group's mass model (in its root's frame) while merged, else the part's own.
  const KyMassProperties& getMergedMassProperties() const;
  // The 36 values while Dynamic, else null.
  const double* getAddedMassTensor() const;
  // The world centre of mass of the part's own mass model.
  Vector3 getCOMPositionAbsolute() const { return m_massProperties->getCOMPositionAbsolute(); }
  // Sum of the mass models of the Dynamic parts reachable through constraints and merge links,
  // skipping (but crossing) the excluded ones.
  KyMassProperties getConnectedMassProperties(const std::unordered_set<const KyPart*>& excluded) const;

  void _updateMass();
  void _applyMassProperties(const KyMassProperties& mp);
  void _updateCollisionGeometryCOMOffset();
  // Whether the part has mass properties whose centre of mass sets its models' offsets.
  bool hasMassProperties() const { return m_massProperties != nullptr; }
  // The centre of mass in the part frame.
  Vector3 getCenterOfMassRelative() const { return m_massProperties->getCOMPositionLocal(); }

  // Collision geometries (owned).
  const CollisionGeometrySet& getCollisionGeometries() const { return m_collisionGeometries; }
  // False for null, a hole or a geometry already on the part; a geometry of another part moves.
  bool addCollisionGeometry(KyCollisionGeometry* geometry);
  KyCollisionGeometry* removeCollisionGeometry(KyCollisionGeometry* geometry);
  bool destroyCollisionGeometry(KyCollisionGeometry* geometry);
  void destroyCollisionGeometries();
  // World box of the enabled geometries; empty (max < min) without any.
  KyMath::BoundingBoxT<double> getBoundingBox() const;
  // Smallest sphere over the enabled geometries' spheres; radius -1 without any.
  KyMath::BoundingSphere getBoundingSphere() const;
  // Box of every geometry swept over dt, in the axes of `frame`.
  void getBoundingBoxOriented(const KyTransform& frame, KyOBB* box, double dt) const;
  // Grows min and max by every geometry's swept box over dt, relative to `reference`.
  void _getBoundingBoxOriented(const KyTransform& reference, Vector3* min, Vector3* max, double dt) const;
  // Drops a geometry from the set without touching it (the geometry is going).
  void _forgetCollisionGeometry(KyCollisionGeometry* geometry);

  // A handle on the part's i-th dynamics contact (counting contacts internal to a merge group);
  // its address stays fixed for the part's life.
  class KY_CORE_API Contact {
   public:
    Contact(KyPart* part, unsigned index) : m_part(part), m_index(index) {}
    Contact(const Contact&) = default;
    Contact& operator=(const Contact&) = default;
    KyPart* getPart() const { return m_part; }
    unsigned getIndex() const { return m_index; }
    // Null when the part has fewer contacts.
    KyDynamicsContact* getContact() const;

   private:
    KyPart* m_part;
    unsigned m_index;
  };

  // Walks the contacts of the part's own inner body; ++ skips those internal to a merge group.
  class KY_CORE_API DynamicsContactIterator {
   public:
    DynamicsContactIterator() = default;
    explicit DynamicsContactIterator(ZandConstraintNode* node) : m_node(node) {}
    DynamicsContactIterator& operator++();
    DynamicsContactIterator operator++(int) {
      DynamicsContactIterator before = *this;
      ++*this;
      return before;
    }
    KyDynamicsContact* operator*() const;
    bool operator==(const DynamicsContactIterator& o) const { return m_node == o.m_node; }
    bool operator!=(const DynamicsContactIterator& o) const { return m_node != o.m_node; }

   private:
    ZandConstraintNode* m_node = nullptr;
  };

  DynamicsContactIterator dynamicsContactBegin() const;
  DynamicsContactIterator dynamicsContactEnd() const { return DynamicsContactIterator(); }
  // Contacts not internal to a merge group.
  unsigned getContactCount() const;
  // Only handle i is made; any index is fine.
  Contact* getContact(unsigned i);

  // Merge groups. merge joins the two parts' groups into one moving as the root body of the
  // group whose root control has the higher priority (a's on a tie); a part with itself: true.
  static bool merge(KyPart* a, KyPart* b);
  // Takes the part out of its group (without force, not while it has links); the remaining
  // group's root, or the part itself.
  KyPart* unMerge(bool force);
  bool isMerged() const;
  KyPart* getMergeRoot() const;
  bool isMergeRoot() const;
  const KyTransform& getMergeRootRelativeTransform() const;

  // Automatic merging: resting parts are linked by the universe and let go at the next solve
  // after a request (a force, a constraint change, autoUnmerge) or a hard acceleration.
  void enableAutoMerge(bool on);
  bool isAutoMergeEnabled() const { return m_autoMergeEnabled; }
  void autoUnmerge() { m_shouldAutoUnmerge = true; }
  bool shouldAutoUnmerge() const { return m_shouldAutoUnmerge; }
  bool isAutoMerged() const { return !m_mergeLinks.empty(); }
  const std::unordered_multimap<KyPart*, KyPartMerging::Link>& getMergeLinks() const { return m_mergeLinks; }
  int getStepsSinceUnmerge() const { return m_stepsSinceUnmerge; }
  void setAutoUnmergeLinearAccelerationThreshold(double a) { m_autoUnmergeLinearAccelerationThreshold = a; }
  double getAutoUnmergeLinearAccelerationThreshold() const { return m_autoUnmergeLinearAccelerationThreshold; }
  void setAutoUnmergeAngularAccelerationThreshold(double a) { m_autoUnmergeAngularAccelerationThreshold = a; }
  double getAutoUnmergeAngularAccelerationThreshold() const { return m_autoUnmergeAngularAccelerationThreshold; }
  // Scales the sleep thresholds into the contact test of automatic unmerging.
  void setContactAutoUnmergeThresholdScale(double s) { m_contactAutoUnmergeThresholdScale = s; }
  double getContactAutoUnmergeThresholdScale() const { return m_contactAutoUnmergeThresholdScale; }

  void setEnableContactSimplification(bool enabled);
  bool getEnableContactSimplification() const { return m_enableContactSimplification; }

  // The part owns its subscriber (the former one is deleted); null removes it.
  void setFrictionDirectionSubscriber(FrictionDirectionSubscriber* subscriber);
  FrictionDirectionSubscriber* getFrictionDirectionSubscriber() const { return m_frictionDirectionSubscriber; }
  // Installed on the inner body: hands a contact chain of the body to the subscriber.
  static void _frictionDirectionCallback(ZandBody* body, ZandBaseConstraint* firstContact);
  // Parts, in any universe, whose contact answers may reach beyond their own contacts: with
  // automatic merging on or a friction direction subscriber. None: the narrow phase's workers
  // may answer each pair's contacts where they find them.
  static int32_t _partsAnsweringBeyondContacts();

  void setFluidData(const KyPartFluidData& data) { *m_fluidData = data; }
  const KyPartFluidData& getFluidData() const { return *m_fluidData; }

  // Flags of the automatic unmerge request.
  bool getShouldAutoUnmerge() const { return m_shouldAutoUnmerge; }
  // Raised by the constraints of the part when a change of theirs matters to the solve.
  void _setShouldAutoUnmerge() { m_shouldAutoUnmerge = true; }
  // Keeps the request standing while an enabled constraint ties the part to a Dynamic part that
  // does not merge automatically.
  void _updateAutoUnmergeConstraintFlag();
  // Called by the universe's automatic merging when it links two parts.
  void _addAutoMergeLink(KyPart* other, const KyPartMerging::Link& link) { m_mergeLinks.emplace(other, link); }
  void _clearShouldAutoUnmerge() { m_shouldAutoUnmerge = false; }

  // The pool every inner body comes from: 1000 records, growth factor 2.0, 16-byte aligned;
  // made on first use, released with the last part once no body is in use.
  static ZanPool* _getBodyPool();
  // Whether the pool exists (for tests of its lifecycle).
  static bool _hasBodyPool();

 private:
  friend class KyUniverse;
  friend class KyCollisionGeometry;
  friend class KyAssembly;
  friend class KyPartMergeData;
  friend struct KyPartMerging;
  friend class KyMergeHistory;

  void construct(bool dynamic, double mass);
  // Called by the universe that takes or gives up the part.
  void setUniverse(KyUniverse* universe);
  void setAssembly(KyAssembly* assembly);
  // Marks the geometries for a new application of the collision rules. A change of their rule
  // target calls it before the change, so that a rule of the old target still reaches them, and
  // after it with keepMarked, which leaves a geometry marked by the first call as it is.
  void dirtyCollisionGeometries(bool keepMarked = false);
  void _applyControl(EntityControlTypeEnum type);
  void _freeze(bool frozen);
  void wake();
  void resetStillCounterWhenActive();
  void updateGeometryTransforms();
  bool rootIsDynamic() const { return getEffectiveControl() == kDynamic; }
  bool isMergedNonRoot() const;
  // The change protocol around every change of the mass model.
  void preMassPropertiesChange();
  void postMassPropertiesChange();
  // A merged member follows its root: pose, then the root's velocity field.
  void _updateFromMergeParent();
  void _removeAllAutoMergeLinks();
  void _convertContactsAfterAutoUnmerge(KyPart* otherRoot);
  // Friction a contact gives per unit of normal force while sticking; infinite for a bound that
  // does not follow the normal force.
  static double _contactHoldingFriction(ZandBaseConstraint* contact);
  // Whether a contact of normal n (world, into this part) and that friction holds the part as
  // the carrier body moves it under gravity.
  bool _carriedWithinFriction(const ZandBody* carrier, const Vector3& n, double friction) const;
  // The contact by which an animated group carries the part, kept while the link to carrier is.
  void _setCarrier(KyPart* carrier, const Vector3& n, double friction);
  void _applyCOMRelativeTM(const KyMassProperties& mp);
  void _updateBridgeContactSimplification(bool enabled);
  Vector3 worldCenterOfMass() const { return m_massProperties->getCOMPositionAbsolute(); }
  void accumulateForce(const Vector3& f, const Vector3& p, bool impulse);

  EntityControlTypeEnum m_control = kDynamic;
  bool m_controlDirty = true;
  bool m_frozen = false;
  ZandBody* m_body = nullptr;
  std::vector<KyConstraint*> m_constraints;
  KyMassProperties* m_massProperties = nullptr;
  bool m_lockCOM = false;
  bool m_lockInertia = false;
  bool m_enableContactSimplification = false;
  bool m_autoMergeEnabled = false;
  int32_t m_solverGroup = -1;
  KyPartMergeData* m_mergeData = nullptr;
  KyPartFluidData* m_fluidData = nullptr;
  bool m_fastSpinAxisEnabled = false;
  Vector3 m_fastSpinAxisRelative = Vector3(0, 0, 1);
  KyUniverse* m_universe = nullptr;
  KyAssembly* m_assembly = nullptr;
  CollisionGeometrySet m_collisionGeometries;
  EntityControlTypeEnum m_appliedControl = kDynamic;
  std::vector<std::pair<int, std::function<void()>>> m_destructionCallbacks;
  std::map<unsigned, Contact> m_contactCache;
  std::unordered_multimap<KyPart*, KyPartMerging::Link> m_mergeLinks;
  FrictionDirectionSubscriber* m_frictionDirectionSubscriber = nullptr;
  Vector3 m_forceAccumulator;
  Vector3 m_torqueAccumulator;
  Vector3 m_impulseAccumulator;
  Vector3 m_angularImpulseAccumulator;
  bool m_shouldAutoUnmerge = false;
  bool m_autoUnmergeRequestSticky = false;
  // The velocities of a kinematic move are those of the step after it: 2 given, 1 stepped once
  // (the next step starts at rest unless the host moves the part again), 0 none.
  int8_t m_kinematicMoveSteps = 0;
  int32_t m_stepsSinceUnmerge = 0;
  double m_autoUnmergeLinearAccelerationThreshold = 10.0;
  double m_autoUnmergeAngularAccelerationThreshold = 3.14159265358979323846;
  double m_contactAutoUnmergeThresholdScale = 1000.0;
  // Set by _setCarrier: the linked part that carries this one, the contact normal in this part's
  // frame and its friction. Compared only as a key of m_mergeLinks, never followed.
  KyPart* m_carrier = nullptr;
  Vector3 m_carrierNormal;
  double m_carrierFriction = 0.0;
};

}  // namespace Ky
