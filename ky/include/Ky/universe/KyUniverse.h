#pragma once
// The simulated world of the engine: it owns one dynamics world, one broad-phase space and the
// bridge between them, and steps them as one of the frame's steppers (priority 5). It owns its
// content (collision geometries, parts, constraints, assemblies, attachments and dynamics
// extensions, each kept in creation order), tells its observers of every change, keeps the table
// of response models under their response ids and forwards intersect subscribers to the bridge.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/contacts/KyCollisionDetection.h"
#include "Ky/universe/KyCollisionRule.h"
#include "Ky/KyCoreExport.h"
#include "Ky/contacts/KyIntersectEventType.h"
#include "Ky/util/KyPointer.h"
#include "Ky/util/KySet.h"
#include "Ky/frame/KyStepperBase.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyRefCount.h"

struct ZandWorld;
struct ZandBody;
struct ZandBaseConstraint;
struct ZancModel;
struct ZancSpace;

namespace KyPlatform {
class ThreadPool;
}

namespace Ky {

class KyFrameServices;
class KyAssembly;
class KySolverData;
class KyFluidState;
class KyUniverseState;
class KyAttachment;
class KyBridge;
class KyCollisionGeometry;
class KyCollisionGeometryPair;
class KyCollisionPairRequest;
class KyConstraint;
class KyContactSensorResponseModel;
class KyContactMaterial;
class KyDynamicsContact;
class KyDynamicsContactInput;
class KyDynamicsExtension;
class KyDynamicsResponseInput;
class KyFluidInteractionUniverseUpdate;
class KyIntersectResult;
class KyIntersectSubscriberLogging;
class KyMaterialTable;
class KyPart;
class KyPsPBResponseModel;
class KyPsSphResponseModel;
class KyPsStdResponseModel;
class KyResponseModel;
class KyRigidBodyResponseModel;
class KySolverParameters;
class KyTouchSensorResponseModel;
class KyUniverseObserver;

class KY_CORE_API KyUniverse : public KyStepperBase {
  KY_DECLARE_CLASS_TYPE(KyUniverse, 262)

 public:
  static constexpr int kCollisionGeometryDefaultMaxCount = 2000;
  static constexpr int kCollisionGeometryDefaultPairMaxCount = 10000;
  static constexpr int kDefaultSolverGroupCount = 10;
  static constexpr uint64_t kDefaultResponseCount = 6;

  // Response ids of the six default response models.
  static constexpr int kResponseRigidBody = 0;
  static constexpr int kResponseSensorTouch = 1;
  static constexpr int kResponseParticle = 2;
  static constexpr int kResponseSphParticle = 3;
  static constexpr int kResponsePBParticle = 4;
  static constexpr int kResponseSensorContact = 5;

  using eIntersectEventType = KyIntersectEventType;

  template <typename T>
  using ContentSet = KySet<T*, CompareKyBaseByCreationIndex>;

  // Host code that hears of intersections through the bridge. Whoever keeps a pointer to a
  // subscriber (a subscriber list) registers a destruction callback to forget it.
  class KY_CORE_API IntersectSubscriber {
   public:
    IntersectSubscriber() = default;
    // A callback belongs to the object it was registered on: a copy starts without any, and
    // assignment keeps the target's own (a copied callback would, on the copy's death, drop the
    // original from its lists and leave it calling into a list that may be gone).
    IntersectSubscriber(const IntersectSubscriber& /*other*/) {}
    IntersectSubscriber& operator=(const IntersectSubscriber& /*other*/) { return *this; }
    // Calls the destruction callbacks in registration order.
    virtual ~IntersectSubscriber();
    virtual void notifyDisjoint(eIntersectEventType type, KyIntersectResult* result) = 0;
    virtual void notifyIntersect(eIntersectEventType type, KyIntersectResult* result,
                                 KyDynamicsResponseInput* input) = 0;

    // Handles count up from 1 across the process.
    int registerDestructionCallback(const std::function<void()>& callback);
    // An unknown handle changes nothing.
    void unregisterDestructionCallback(int handle);

   private:
    std::vector<std::pair<int, std::function<void()>>> m_destructionCallbacks;
  };

  // The dynamic parts of the world's active-body list; a merged part counts when its group's
  // root is dynamic.
  class KY_CORE_API DynamicPartIterator {
   public:
    DynamicPartIterator() = default;
    explicit DynamicPartIterator(KyPart* part);
    DynamicPartIterator& operator++();
    DynamicPartIterator operator++(int);
    KyPart* operator*() const;
    bool operator==(const DynamicPartIterator& other) const { return m_current == other.m_current; }
    bool operator!=(const DynamicPartIterator& other) const { return m_current != other.m_current; }

   private:
    // One step along the active list; ends the visit when both the current and the next body
    // have left it.
    void next();
    ZandBody* m_current = nullptr;
    ZandBody* m_next = nullptr;
  };

  // The enabled constraints of the world's constraint list (contacts skipped).
  class KY_CORE_API EnabledConstraintsIterator {
   public:
    EnabledConstraintsIterator() = default;
    explicit EnabledConstraintsIterator(KyConstraint* constraint);
    EnabledConstraintsIterator& operator++();
    EnabledConstraintsIterator operator++(int);
    // Null for a record without owner.
    KyConstraint* operator*() const;
    bool operator==(const EnabledConstraintsIterator& other) const { return m_current == other.m_current; }
    bool operator!=(const EnabledConstraintsIterator& other) const { return m_current != other.m_current; }

   private:
    ZandBaseConstraint* m_current = nullptr;
    ZandBaseConstraint* m_next = nullptr;
  };

  // The contact records of the world's constraint list.
  class KY_CORE_API DynamicsContactIterator {
   public:
    DynamicsContactIterator() = default;
    explicit DynamicsContactIterator(ZandBaseConstraint* record) : m_current(record) {}
    DynamicsContactIterator& operator++();
    DynamicsContactIterator operator++(int);
    KyDynamicsContact* operator*() const;
    KyDynamicsContact* operator->() const { return **this; }
    bool operator==(const DynamicsContactIterator& other) const { return m_current == other.m_current; }
    bool operator!=(const DynamicsContactIterator& other) const { return m_current != other.m_current; }

   private:
    ZandBaseConstraint* m_current = nullptr;
  };

  // Room for geometryMax collision geometries and pairMax pairs per batch; the material table
  // goes to the default rigid-body response and may be null. Not added to the frame: the host
  // calls KyFrame::addUniverse.
  KyUniverse(int geometryMax, int pairMax, KyMaterialTable* materialTable);
  KyUniverse();
  KyUniverse(const KyUniverse&) = delete;
  KyUniverse& operator=(const KyUniverse&) = delete;
  // Leaves the frame first when still registered (unless the frame is releasing); tells the
  // observers, deletes the content, frees the bridge, world and space, and gives back its count
  // on the collision library.
  ~KyUniverse() override;

  // Sub-phase times of the last step in milliseconds; see the phase code for the indexes
  // (24 is never written).
  struct UniverseTimings {
    double times[32] = {};
    double& operator[](int i) { return times[i]; }
    double operator[](int i) const { return times[i]; }
  };
  const UniverseTimings& getUniverseTimings() const { return m_universeTimings; }
  // A control, an automatic-merging setting or a merge group changed: the next automatic
  // merging pass looks at every contact again.
  void _autoMergeInputsChanged() { m_autoMergeSettled = false; }

  // Puts the external forces saved by the pre-update back on the dynamic parts' bodies, so the
  // host's forces act in every sub-step.
  void restoreExternalForcesForSubstepping() override;

  // Reports. printContent writes the parts, geometries, constraints, solver groups, default
  // sleep thresholds and the default material table to path (null: stderr). The checks write
  // to stderr: mass and inertia ratios that make a simulation unstable, and invalid dynamics.
  void printContent(const char* path) const override;
  void verifyUniverseContent() const;
  void verifyDynamics(const char* prefix, int level) const;

  ZandWorld* getZandWorld() const { return m_world; }
  ZancSpace* getZancSpace() const { return m_space; }
  KyBridge* getBridge() const { return m_bridge; }
  // The bridge's collision-pair maximum per batch.
  int getCollisionGeometryPairMaxCount() const;
  // A contact logger exists and has its log file open.
  bool isLoggingCollisionValid() const;
  // Switches contact logging; false (nothing done) without a valid logger.
  bool setLoggingCollision(bool on);
  // True while a phase runs the part of the step during which content must not change.
  bool getStepping() const { return m_stepping; }
  // The geometry maximum of the constructor, rounded up to even.
  int getCollisionGeometryMaxCount() const { return m_collisionGeometryMaxCount; }

  // Solver groups: 10 after construction. Asking for a group the world does not have makes it,
  // and those below it, as copies of group 0; null for a negative group.
  int getSolverGroupCount() const;
  int getSolverParametersCount() const { return getSolverGroupCount(); }
  KySolverParameters* getSolverParameters(int group);
  // The group whose parameters solve every secondary partition; -1 keeps each partition's own.
  int getGlobalCouplingSolverGroup() const { return m_globalCouplingSolverGroup; }
  // Parts asleep across groups whose joints the change solves with another compliance wake.
  void setGlobalCouplingSolverGroup(int group);

  // The contact-generation settings of a pair of request ids; null for a negative id. The table
  // grows to hold both ids.
  KyCollisionPairRequest* getPartPartCollisionPairRequest(int i, int j);

  // Gravity of the world, handed on to the fluid states.
  void setGravity(const KyMath::Vector3T<double>& g) { setGravity(g.x, g.y, g.z); }
  void setGravity(double x, double y, double z);
  void getGravity(double out[3]) const;
  KyMath::Vector3T<double> getGravity() const;
  // (0, 0, -9.80665).
  void setEarthGravity() { setGravity(0.0, 0.0, -9.80665); }
  // Automatic sleeping of resting partitions.
  void setAutoSleep(bool on);
  bool getAutoSleep() const;

  // Partitioner settings: a depth of -1 switches cross grouping off, any other depth on.
  void setPartitionerCrossGroupingDepth(int depth);
  int getPartitionerCrossGroupingDepth() const;
  void setPartitionerMaxSecondarySize(int size);
  int getPartitionerMaxSecondarySize() const;
  // Ignored unless count > 0.
  void setMaxSimultaneousSolverCount(int count);
  int getMaxSimultaneousSolverCount() const;

  // How the step splits partitions into passes, and how partitions are coupled.
  enum SolverPartitionSplittingEnum : int32_t {
    kSolverPartitionSplittingAutomatic = 0,
    kSolverPartitionSplittingOnePass = 1,
    kSolverPartitionSplittingByCoupledGroup = 2,
  };
  enum ePartitionCouplingMethod : int32_t { kPartitionCouplingPointForce = 0, kPartitionCouplingSchurComplement = 1 };
  void setSolverPartitionSplitting(SolverPartitionSplittingEnum mode);
  SolverPartitionSplittingEnum getSolverPartitionSplitting() const;
  // The coupling iterations of the default parameter block (partitions without a group).
  void setSolverMaxCouplingIteration(int count);
  int getSolverMaxCouplingIteration() const;
  void setPartitionCouplingMaxIterationCount(unsigned count) { setSolverMaxCouplingIteration(static_cast<int>(count)); }
  unsigned getPartitionCouplingMaxIterationCount() const { return static_cast<unsigned>(getSolverMaxCouplingIteration()); }
  // A change of method replaces the coupling object.
  void setPartitionCouplingMethod(ePartitionCouplingMethod method);
  ePartitionCouplingMethod getPartitionCouplingMethod() const;
  int getLastPartitionCount() const;
  // Statistics of the coupling's last solve (0 / false without a coupling object).
  unsigned getPartitionCouplingIterationCount() const;
  bool hasPartitionCouplingConverged() const;
  bool hasPartitionCouplingCycled() const;
  unsigned getSizePrimary() const;
  void printDynamicsSolverMemoryUsage() const;
  void enableLCPPivotCounting(bool on);
  bool isLCPPivotCountingEnabled() const;
  void enableLCPMatrixProfiling(bool on);
  // The profiled LCP matrices' envelope, and the zeros in it, as fractions of the rows squared;
  // 0 without rows.
  double getLCPMatrixPctEnvelopeSize() const;
  double getLCPMatrixPctOfZeroInEnvelope() const;
  // Sorts the space's free model ids and resets the coupling's statistics.
  void reinitializeSimulation();

  // Constraint constants that damp a stiffness critically over the frame's time step (1/60
  // when that is 0). A stiffness of the largest double is rigid: both are 0.
  double getCriticalDamping(double stiffness, double factor) const;
  double getCriticalLoss(double stiffness, double factor) const;
  // Sets group's dampings and losses from its compliances, for the frame's step at the call.
  void setCriticalConstraintParameters(int group, double factor);
  // The defaults at 1/60 s. A group's dampings and losses left at their defaults follow the step:
  // each step they are the critical values (factor 5) of the default stiffness for that step, so
  // a joint's error relaxes over the same few steps at any step; set, they stay as set.
  static double getDefaultConstraintLinearStiffness() { return 1e10; }
  static double getDefaultConstraintLinearDamping() { return 833333333.3333333; }
  static double getDefaultConstraintLinearLoss() { return 6e-9; }
  static double getDefaultConstraintAngularStiffness() { return 1e10; }
  static double getDefaultConstraintAngularDamping() { return 833333333.3333333; }
  static double getDefaultConstraintAngularLoss() { return 6e-9; }

  // Steps recorded solver problems on this universe's world.
  void stepSolverData(const std::vector<KySolverData*>& problems);

  // Clears the accumulators and constraint results of the whole world.
  void resetDynamics();
  // Rebuilds the contacts for the current positions without stepping; respond switches the
  // responses on while doing so.
  void resetContacts(bool respond);

  // A contact made by the host between two parts (one may be null); null unless one of them is
  // a dynamic, non-frozen part of this universe.
  KyDynamicsContact* createUserDynamicsContact(KyPart* part1, KyPart* part2, KyContactMaterial* material,
                                               const KyMath::Vector3T<double>& position,
                                               const KyMath::Vector3T<double>& normal, double penetration);
  void deleteUserDynamicsContact(KyDynamicsContact* contact);
  void deleteAllUserDynamicsContacts();
  const KyArray<KyDynamicsContact*>& getUserDynamicsContacts() const;

  // A snapshot of the universe, owned by the caller.
  KyUniverseState* createState() const;
  // False for null or another universe's state.
  bool restoreState(KyUniverseState* state);

  // The collision safe time of the last collision phase, for continuous collision detection.
  double getCollisionSafeTime() const;

  // The contact tolerance handed to the collision library when it starts (0.001), and to the
  // running library when changed.
  static double getDefaultContactTolerance();
  static void setDefaultContactTolerance(double tolerance);
  // The collision library's default pair request; null while the library is not running.
  static KyCollisionPairRequest* getDefaultCollisionPairRequest();

  // Content. An add takes the object from its previous universe and returns false for null or a
  // member; a remove returns the object or null when it was no member; a destroy removes and
  // deletes (true for null); a destroy-all deletes every member. Observers hear of every change.
  bool addCollisionGeometry(KyCollisionGeometry* geometry);
  bool addPart(KyPart* part);
  bool addConstraint(KyConstraint* constraint);
  bool addAssembly(KyAssembly* assembly);
  bool addAttachment(KyAttachment* attachment);
  bool addExtension(KyDynamicsExtension* extension);
  KyCollisionGeometry* removeCollisionGeometry(KyCollisionGeometry* geometry);
  KyPart* removePart(KyPart* part);
  KyConstraint* removeConstraint(KyConstraint* constraint);
  KyAssembly* removeAssembly(KyAssembly* assembly);
  KyAttachment* removeAttachment(KyAttachment* attachment);
  KyDynamicsExtension* removeExtension(KyDynamicsExtension* extension);
  bool destroyCollisionGeometry(KyCollisionGeometry* geometry);
  bool destroyPart(KyPart* part);
  bool destroyConstraint(KyConstraint* constraint);
  bool destroyAssembly(KyAssembly* assembly);
  bool destroyAttachment(KyAttachment* attachment);
  bool destroyExtension(KyDynamicsExtension* extension);
  void destroyCollisionGeometries();
  void destroyParts();
  void destroyConstraints();
  void destroyAssemblies();
  void destroyAttachments();
  void destroyExtensions();
  const ContentSet<KyCollisionGeometry>& getCollisionGeometries() const { return m_collisionGeometries; }
  const ContentSet<KyPart>& getParts() const { return m_parts; }
  const ContentSet<KyConstraint>& getConstraints() const { return m_constraints; }
  const ContentSet<KyAssembly>& getAssemblies() const { return m_assemblies; }
  const ContentSet<KyAttachment>& getAttachments() const { return m_attachments; }
  const ContentSet<KyDynamicsExtension>& getExtensions() const { return m_extensions; }

  // Told after every owner or flag change of a collision geometry.
  void collisionGeometryDirty(KyCollisionGeometry* geometry);
  // The fluid stepper, made on first use; the getter gives null while there is none.
  KyFluidInteractionUniverseUpdate* fluidInteractionStepper();
  KyFluidInteractionUniverseUpdate* getFluidInteractionStepper() const { return m_fluidInteractionStepper.get(); }
  // Fluid states: a state of another universe moves here (logged). Each gets the gravity.
  void addFluidState(KyFluidState* state);
  bool removeFluidState(KyFluidState* state);
  int getFluidStateCount();
  // Null for an index outside the list.
  KyFluidState* getFluidState(int index);

  // Observers, told in address order. With replay, registering tells the observer of all content
  // (assemblies first, solver groups last) and unregistering of its removal.
  void registerObserver(KyUniverseObserver* observer, bool replay);
  void unregisterObserver(KyUniverseObserver* observer, bool replay);

  // Response models under response ids; ids 0 to 5 hold the default models and stay.
  bool registerResponseModel(KySmartPtr<KyResponseModel> model);
  bool unregisterResponseModel(KySmartPtr<KyResponseModel> model);
  KySmartPtr<KyResponseModel> getResponseModel(int id) const;
  size_t getResponseModelCount() const { return m_responseModels.size(); }
  // An id of the table, its slot empty or not.
  bool isResponseIDValid(int id) const;
  // The model of id is a clone of the model of sourceID.
  bool isResponseIDCloneOf(int id, int sourceID) const;
  // Equal ids, or ids whose models (taken through their sources) are one.
  bool areResponseIDsEquivalent(int a, int b) const;
  KySmartPtr<KyRigidBodyResponseModel> getRigidBodyResponseModel() const;
  KySmartPtr<KyTouchSensorResponseModel> getTouchSensorResponseModel() const;
  KySmartPtr<KyContactSensorResponseModel> getContactSensorResponseModel() const;
  KySmartPtr<KyPsStdResponseModel> getPsStdResponseModel() const;
  KySmartPtr<KyPsSphResponseModel> getPsSphResponseModel() const;
  KySmartPtr<KyPsPBResponseModel> getPsPBResponseModel() const;

  // Forwarded to the bridge: one list per (id, id, event type), ordered by priority.
  void addIntersectSubscriber(int responseID1, int responseID2, eIntersectEventType type,
                              IntersectSubscriber* subscriber, int priority);
  // -1 for a subscriber not registered there.
  int getIntersectSubscriberPriority(int responseID1, int responseID2, eIntersectEventType type,
                                     const IntersectSubscriber* subscriber) const;
  bool removeIntersectSubscriber(int responseID1, int responseID2, eIntersectEventType type,
                                 const IntersectSubscriber* subscriber);

  // ---- Collision control: broad-phase pair switches, collision rules, requests, buffers,
  // threading switches and proximity queries.

  // Which pairs of sleeping bodies still get a narrow phase: bit 1 Animated against Dynamic,
  // bit 0 every other combination.
  enum eAnimatedCollisionFlags : uint32_t {
    kAnimatedCollisionNone = 0,
    kAnimatedCollisionOthers = 1,
    kAnimatedCollisionAnimatedDynamic = 2,
  };

  // Pair switches act on the space's pair state; a disabled pair gets no narrow phase. Only
  // geometries with collision enabled, whose models share one space, are switched.
  void disableAllPairs();
  void enableAllPairs();
  // Geometries of parts whose requested control is not Dynamic.
  void disableKinematicPairs();
  void enableKinematicPairs();
  int getPairEnabledCount() const;
  static void disablePairsWith(const KyPart* part);
  static void enablePairsWith(const KyPart* part);
  static void disablePairsWith(const KyCollisionGeometry* geometry);
  static void enablePairsWith(const KyCollisionGeometry* geometry);
  // Nothing for null, one part twice, or objects of different universes.
  static void disablePairIntersect(const KyPart* a, const KyPart* b);
  static void enablePairIntersect(const KyPart* a, const KyPart* b);
  static void disablePairIntersect(const KyCollisionGeometry* g, const KyPart* p);
  static void enablePairIntersect(const KyCollisionGeometry* g, const KyPart* p);
  // The space's answer; false when the pair cannot be switched.
  static bool disablePairIntersect(const KyCollisionGeometry* a, const KyCollisionGeometry* b);
  static bool enablePairIntersect(const KyCollisionGeometry* a, const KyCollisionGeometry* b);
  // Every part of the assembly, sub-assemblies included, against the other side.
  static void disablePairIntersect(KyAssembly* a, const KyCollisionGeometry* g);
  static void enablePairIntersect(KyAssembly* a, const KyCollisionGeometry* g);
  static void disablePairIntersect(KyAssembly* a, const KyPart* p);
  static void enablePairIntersect(KyAssembly* a, const KyPart* p);
  static void disablePairIntersect(KyAssembly* a, KyAssembly* b);
  static void enablePairIntersect(KyAssembly* a, KyAssembly* b);
  // False for null geometries and pairs that cannot be switched.
  static bool getPairIntersectEnabled(const KyCollisionGeometry* a, const KyCollisionGeometry* b);

  // Collision rules take effect at the next collision phase. Ids count up from 1.
  const std::vector<KyCollisionRule>& getCollisionRules() const { return m_collisionRules; }
  unsigned int addCollisionRule(const KyCollisionRule& rule);
  // The new ids, in input order.
  std::vector<unsigned int> addCollisionRules(const std::vector<KyCollisionRule>& rules);
  void removeCollisionRule(const unsigned int& id);
  void removeCollisionRules(const std::vector<unsigned int>& ids);
  void removeCollisionRules();
  // While suspended, changes wait; resuming re-applies every rule to every geometry.
  bool isCollisionRulesSuspended() const { return m_collisionRulesSuspended; }
  void setCollisionRulesSuspended(bool suspended);

  // The part-part request table, indexed by the geometries' request ids.
  size_t getPartPartCollisionRequestCount() const;
  bool setPartPartCollisionRequestCount(size_t count);
  // A new id whose requests against every id (itself included) copy those of copyFrom; -1 for a
  // negative copyFrom.
  int getNewPartPartCollisionRequestID(int copyFrom);
  // The request limit of contacts between two response ids: the table's entry when a universe
  // and both ids are given, 4 otherwise (also for negative ids).
  static int getPairContactMaxCount(KyUniverse* universe, int id1, int id2);

  // The contacts per buffer of the bridge's contact pool and its buffers per block; not while
  // stepping, and never 0.
  void setContactBufferSize(unsigned contactCount, unsigned bufferCount);
  void getContactBufferSize(unsigned& contactCount, unsigned& bufferCount) const;

  // Threading switches: collision sets both the narrow phase's and the broad phase's.
  void setCollisionMultithreaded(bool on);
  bool getCollisionMultithreaded() const;
  void setCollisionIntersectMultithreaded(bool on);
  bool getCollisionIntersectMultithreaded() const;
  void setCollisionBroadPhaseMultithreaded(bool on);
  bool getCollisionBroadPhaseMultithreaded() const;
  // Makes the fluid stepper when there is none.
  void setFluidInteractionMultithreaded(bool on);
  bool getFluidInteractionMultithreaded();
  void setDynamicsMultithreaded(bool on);
  bool getDynamicsMultithreaded() const;
  // The pool this universe's step runs its parallel work on (partitions, broad and narrow phase):
  // the host's own (a pool deriving from KyPlatform::ThreadPool may run its units on the host's
  // TBB arena or task group), or null for the frame's. Not while stepping.
  void setThreadPool(const KySmartPtr<KyPlatform::ThreadPool>& pool);
  void setAnimatedCollisionEnabledFlags(eAnimatedCollisionFlags flags);
  eAnimatedCollisionFlags getAnimatedCollisionEnabledFlags() const;
  void enableContactSurfaceNormalization(bool on);
  bool isContactSurfaceNormalizationEnabled() const;

  // Proximity: the two boxes overlap on every sorted axis. False for null geometries.
  bool isPairNearby(const KyCollisionGeometry* a, const KyCollisionGeometry* b) const;
  bool isPairNearby(const KyPart* a, const KyPart* b) const;
  // Against every part of the assembly, sub-assemblies included.
  bool isPairNearby(const KyAssembly* a, const KyPart* p) const;
  bool isPairNearby(const KyAssembly* a, const KyAssembly* b) const;
  // The space's pair record of the two geometries (null when it keeps none); false, out
  // unchanged, for null or collision-disabled geometries.
  bool getCollisionGeometryPair(const KyCollisionGeometry* a, const KyCollisionGeometry* b,
                                KyCollisionGeometryPair& out) const;
  // The contacts the bridge keeps on the pair; empty without a pair or for null geometries.
  KyDynamicsContactInput getDynamicsContactInputOnPair(KyCollisionGeometry* a, KyCollisionGeometry* b) const;

  // ---- End of collision control.

  DynamicPartIterator dynamicPartBegin() const;
  DynamicPartIterator dynamicPartEnd() const { return DynamicPartIterator(); }
  EnabledConstraintsIterator enabledConstraintsBegin() const;
  EnabledConstraintsIterator enabledConstraintsEnd() const { return EnabledConstraintsIterator(); }
  DynamicsContactIterator dynamicsContactBegin() const;
  DynamicsContactIterator dynamicsContactEnd() const { return DynamicsContactIterator(); }

 protected:
  friend class KyPart;
  friend class KyCollisionGeometry;
  friend class KyFrame;
  // Put a part's body into the world and a geometry's model into the space, and take them out;
  // from inside a step each logs that it should not be called then, and still does it.
  void insertZandBody(ZandBody* body);
  void removeZandBody(ZandBody* body);
  bool insertZancModel(ZancModel* model);
  bool removeZancModel(ZancModel* model);

  void preUpdateImpl() override;
  void detectCollisionsImpl(double dt) override;
  void advanceKinematicsImpl(double dt) override;
  void solveDynamicsImpl(double dt) override;
  void revertDynamicsImpl() override;
  void advanceDynamicsImpl(double dt) override;
  void postUpdateImpl() override;

 private:
  friend KY_CORE_API void KyUniverseSetSteppingForTest(KyUniverse* universe, bool stepping);
  void init(int geometryMax, int pairMax, KyMaterialTable* materialTable);
  // Links touching parts that move together into merge groups (automatic merging).
  void computeAutoMerging();
  // ---- Collision control (private).
  // Applies the rules changed since the last collision phase, and re-applies where asked; false
  // when there was nothing to apply.
  bool stepCollisionRules();
  // Drop every rule, applied or queued, that names the object: it is being deleted.
  void forgetCollisionRules(const KyCollisionGeometry* geometry);
  void forgetCollisionRules(const KyPart* part);
  void forgetCollisionRules(const KyAssembly* assembly);
  // Makes the deletion of the target's object (a geometry, a part or an assembly) drop the rules
  // naming it, wherever the object is then.
  void watchRuleTarget(const KyCollisionRule::Target& target);
  // Switches g's pairs with every geometry of the set as the first applying rule says; during
  // the first step only disables.
  static void applyCollisionRules(KyCollisionGeometry* g, const ContentSet<KyCollisionGeometry>& geometries,
                                  const std::vector<KyCollisionRule>& rules, std::vector<KyCollisionRule>& scratch,
                                  bool firstStep);
  // ---- End of collision control (private).
  // Sub-phases are timed back to back: the reading of the counter that ends one (the stop stores
  // its milliseconds at index) starts the next, so a run of them reads the clock once each. The
  // first starts at the reading that started the stepper's phase.
  void startSubPhase() { m_subPhaseStart = phaseStartTimestamp(); }
  void stopSubPhase(int index) { m_universeTimings[index] = KyTimer::lapMilliseconds(m_subPhaseStart); }
  // The stepper's phase ends at the last sub-phase's reading, when nothing timed follows it.
  void endPhaseAtLastReading();
  // resetContacts; with a saved state, the broad phase takes the boxes the state's step left
  // (motion included) instead of the positions' own, so its pairs are the saved ones.
  void rebuildContacts(bool respond, const KyUniverseState* state);

  bool _registerResponseModel(KySmartPtr<KyResponseModel> model, int id);
  bool _unregisterResponseModel(KySmartPtr<KyResponseModel> model);
  // Calls f on every observer of a copy of the set (inline for up to eight observers).
  template <typename F>
  void notifyObservers(F f);

  bool m_stepping = false;
  int m_collisionGeometryMaxCount = 0;
  // What the world and the broad phase are lent: the frame's pool and flags, or the host's pool.
  KyFrameServices* m_services = nullptr;
  ZandWorld* m_world = nullptr;
  ZancSpace* m_space = nullptr;
  KyBridge* m_bridge = nullptr;
  KyPointer<KyFluidInteractionUniverseUpdate> m_fluidInteractionStepper;
  int m_globalCouplingSolverGroup = -1;
  KyIntersectSubscriberLogging* m_contactLogger = nullptr;
  ContentSet<KyCollisionGeometry> m_collisionGeometries;
  ContentSet<KyPart> m_parts;
  ContentSet<KyConstraint> m_constraints;
  ContentSet<KyAssembly> m_assemblies;
  ContentSet<KyAttachment> m_attachments;
  ContentSet<KyDynamicsExtension> m_extensions;
  bool m_firstStep = true;
  // The step's external forces have been saved for its later solves.
  bool m_externalForcesSaved = false;
  // The last automatic merging pass left every pair linked or barred by settings alone, with the
  // world's lists at this version: until either changes, a pass would do nothing.
  bool m_autoMergeSettled = false;
  uint64_t m_autoMergeLinkVersion = 0;
  static constexpr size_t kCollisionRuleReserve = 2978;
  // Collision rules: in force (sorted), changed since the last application, and scratch.
  std::vector<KyCollisionRule> m_collisionRules;
  std::vector<KyCollisionRule> m_changedCollisionRules;
  // Objects named by rules, with the id of the destruction callback that drops those rules.
  std::unordered_map<KyCollisionGeometry*, int> m_ruleGeometryWatches;
  std::unordered_map<KyPart*, int> m_rulePartWatches;
  std::unordered_map<KyAssembly*, int> m_ruleAssemblyWatches;
  std::vector<KyCollisionRule> m_ruleScratch;
  uint32_t m_nextCollisionRuleID = 1;
  bool m_collisionRulesSuspended = false;
  bool m_collisionRulesReapplyAll = false;
  bool m_collisionRulesDirty = false;
  UniverseTimings m_universeTimings;
  int64_t m_subPhaseStart = 0;
  // Scratch of the set copies, kept so a steady step does not allocate.
  std::vector<KyAssembly*> m_assemblyScratch;
  std::vector<KyDynamicsExtension*> m_extensionScratch;
  std::vector<uint32_t> m_assemblyIndexScratch;
  std::vector<uint32_t> m_extensionIndexScratch;
  KySet<KyUniverseObserver*> m_observers;
  std::vector<KySmartPtr<KyResponseModel>> m_responseModels;
  KyArray<unsigned int> m_freeResponseIDs;
  KySmartPtr<KyRigidBodyResponseModel> m_rigidBodyResponseModel;
  KySmartPtr<KyTouchSensorResponseModel> m_touchSensorResponseModel;
  KySmartPtr<KyContactSensorResponseModel> m_contactSensorResponseModel;
  KySmartPtr<KyPsStdResponseModel> m_psStdResponseModel;
  KySmartPtr<KyPsSphResponseModel> m_psSphResponseModel;
  KySmartPtr<KyPsPBResponseModel> m_psPBResponseModel;
};

}  // namespace Ky
