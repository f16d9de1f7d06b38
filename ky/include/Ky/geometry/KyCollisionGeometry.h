#pragma once
// One shape placed on a part, in a composite or directly in a universe. It owns the shape's
// collision model and keeps it in step: the transform chain, the part body's motion, request
// and response ids, static, fast-moving and temporary settings, and membership in the
// universe's space. It also carries the surface material, fluid settings, destruction callbacks
// and filter boxes. Each geometry holds a count on the collision library while it lives.
#include <cstddef>
#include <functional>
#include <vector>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KyForward.h"
#include "Ky/geometry/KyGeometry.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/geometry/KyOBB.h"
#include "Ky/util/KySequentialID.h"
#include "Ky/util/KyUserData.h"
#include "KyMath/BoundingBoxT.h"
#include "KyMath/BoundingSphere.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"

struct ZancModel;

namespace Ky {

class KyUniverse;
class KyIntersectFilter;
class KyCollisionGeometryState;
class KyCompositeCollisionGeometry;
class KyFluidState;

class KY_CORE_API KyCollisionGeometry : public KyBaseUserData {
  KY_DECLARE_CLASS_TYPE(KyCollisionGeometry, 353)

 public:
  // 0 normal; otherwise the model's pairs get no narrow phase. 1 keeps the model in the sorted
  // axes, 2 takes it out.
  enum TemporaryDisabledStatus : int32_t {
    kTemporaryDisabledNone = 0,
    kTemporaryDisabledShortTerm = 1,
    kTemporaryDisabledLongTerm = 2,
  };

  // The values read by the fluid force functions, in six groups.
  struct FluidInteractionData {
    double first[3] = {0.0, 0.0, 0.0};
    double second[3] = {1.0, 1.0, 1.0};
    double third[3] = {0.0, 0.0, 0.0};
    double fourth = 0.0;
    double fifth = 1.0;
    double sixth[3] = {1.0, 1.0, 1.0};
  };

  using FluidInteractionForceFn = bool (*)(KyCollisionGeometry*, const KyFluidState*);
  using DestructionCallback = std::function<void()>;

  // A null shape, or one without a collision record, is refused by assertion and leaves the
  // geometry without a shape.
  explicit KyCollisionGeometry(KyGeometry* geometry);
  KyCollisionGeometry(KyGeometry* geometry, KyMaterial* material);
  KyCollisionGeometry(KyGeometry* geometry, KyMaterial* material, const KyTransform& relative);
  KyCollisionGeometry(const KyCollisionGeometry&) = delete;
  KyCollisionGeometry& operator=(const KyCollisionGeometry&) = delete;
  // Runs the destruction callbacks first, then leaves composite, part and universe.
  ~KyCollisionGeometry() override;

  // A copy built on a clone of the shape (or the same shape), carrying what a state carries.
  virtual KyCollisionGeometry* clone(bool cloneGeometry) const;

  // Shape.
  virtual KyGeometry* getGeometry() const { return m_geometry.get(); }
  // A null shape or one without a record is refused ("... has no collision record") and changes
  // nothing.
  virtual void setGeometry(KyGeometry* geometry);

  // Placement.
  void setTransformRelative(const KyTransform& relative);
  void setTransformAbsolute(const KyTransform& world);
  const KyTransform& getTransformRelative() const { return m_relative; }
  // The transform the model designates: the part's, the stored absolute one or the relative one.
  const KyTransform& getTransformAbsolute() const;
  // Runs the model's update function once.
  virtual void updateAbsoluteTransform();
  KyPart* getPart() const { return m_part; }
  KyPart* getPartRecursive() const;
  KyCompositeCollisionGeometry* getParent() const;
  KyUniverse* getUniverse() const { return m_universe; }

  // Settings.
  // The gap (m) across which contacts form is the sum of the two geometries' tolerances, the
  // moving part's counted up to the universe's default, when the other part is static or
  // animated; between two moving parts it is 0.2 mm.
  void setContactTolerance(double tolerance);
  double getContactTolerance() const;
  bool setRequestID(int id, bool updatePairs);
  int getRequestID() const;
  void enableCollision(bool enable);
  bool isCollisionEnabled() const { return m_collisionEnabled; }
  void enableMass(bool enable);
  bool isMassEnabled() const { return m_massEnabled; }
  virtual bool isStatic() const;
  virtual void setStatic(bool isStatic);
  virtual bool isFastMovingEnabled() const;
  virtual void enableFastMoving(bool enable);
  void setTemporaryDisabledStatus(TemporaryDisabledStatus status);
  TemporaryDisabledStatus getTemporaryDisabledStatus() const { return m_temporaryStatus; }
  void setIntersectFilter(KyIntersectFilter* filter);
  KyIntersectFilter* getIntersectFilter() const;
  // Fits the shape to world points from its current world transform, then moves it there.
  void computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count,
                                KyGeometry::eSmallestEnclosingLockedAxes lockedAxes, bool flag);
  void computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points,
                                KyGeometry::eSmallestEnclosingLockedAxes lockedAxes, bool flag);
  bool isHole() const { return m_geometry && m_geometry->isHole(); }
  ZancModel* getZancModel() const { return m_model; }
  void setCollisionGeometryID(const KySequentialID& id) { m_id = id; }
  const KySequentialID& getCollisionGeometryID() const { return m_id; }

  // Response ids, ascending.
  bool assignResponseID(int id);
  void removeResponseID(int id);
  void clearResponseID();
  bool replaceResponseID(int oldId, int newId);
  bool replaceAllResponseIDs(int id);
  bool isResponseIDAssigned(int id) const;
  size_t getAssignedResponseIDCount() const { return m_responseIDs.size(); }
  // -1 (after the failed assertion) for an index out of range.
  int getAssignedResponseID(size_t index) const;
  int getResponseID(size_t index) const { return getAssignedResponseID(index); }
  std::vector<int> getResponseIDs() const;

  // Materials. In a universe the geometry uses the material table's material of the same name
  // (getMaterial answers it); later edits to the given material do not reach contacts.
  virtual void setMaterial(KyMaterial* material);
  virtual KyMaterial* getMaterial() const { return m_material.get(); }
  // The shape's material-map entry when in range, else the geometry's material.
  virtual KyMaterial* getMaterial(int index) const;

  // Mass and geometry queries.
  virtual bool computeMassPropertiesFromMass(double mass, double* com, double (*inertia)[3], double* volume) const;
  virtual void getCOM(double* com);
  virtual KyMath::Vector3T<double> getExtremePoint(const KyMath::Vector3T<double>& direction);
  KyMath::BoundingBoxT<double> getBoundingBox() const;
  KyMath::BoundingSphere getBoundingSphere() const;
  // The model's box expressed in frame, widened as the library's swept box is by margin.
  void getAABBRef(const KyTransform& frame, KyMath::Vector3T<double>* min, KyMath::Vector3T<double>* max,
                  double margin) const;

  // Fluid interaction.
  void setFluidInteractionForceFn(FluidInteractionForceFn fn);
  FluidInteractionForceFn getFluidInteractionForceFn() const { return m_fluidForceFn; }
  void enableFluidInteraction(bool enable);
  bool isFluidInteractionEnabled() const { return m_fluidInteractionEnabled; }
  virtual bool setDefaultFluidInteractionForceFn();
  virtual void setFluidInteractionData(const FluidInteractionData& data);
  virtual void setFluidInteractionData(const double* first, const double* second, double third, double fourth);
  const FluidInteractionData* getFluidInteractionData() const { return m_fluidData; }
  bool addFluidInteractionForce(const KyFluidState* state);

  // Destruction callbacks: run once each, in order, before anything is torn down. An empty
  // callable is refused (0).
  int registerDestructionCallback(const DestructionCallback& callback);
  void unregisterDestructionCallback(int id);

  // State.
  KyCollisionGeometryState* createState() const;
  bool restoreState(KyCollisionGeometryState* state);

  // Filter boxes, relative to the geometry's frame, and their world copies.
  void addFilterBox(const KyOBB& box);
  void removeFilterBox(const KyOBB& box);
  const KyArray<KyOBB>& getFilterBoxes() const { return m_filterBoxes; }
  const KyArray<KyOBB>& getFilterBoxesAbsolute() const { return m_filterBoxesAbsolute; }
  void updateFilterBoxes();
  static void updateFilterBoxFunction(ZancModel* model);
  static void updateTransformAndFilterBoxFunction(ZancModel* model);

  // Asserts the geometry's consistency.
  void invariant() const;

  // Change tracking for the universe.
  void setDirtyFlag();
  bool hasDirtyFlag() const { return m_dirty; }
  void clearDirtyFlag() { m_dirty = false; }

  // Model refresh after a change the space or the part must see.
  void updateSpaceProperties();
  void updateBodyProperties();
  void updateFluidInteractionProperties();
  void updateMassPropertiesPart();
  void updateMassPropertiesCollisionGeometry();

  // Called by the universe that takes or gives up the geometry.
  void setUniverse(KyUniverse* universe);

  // Process-wide settings.
  static void enableAutoFastMoving(bool enable) { sAutoFastMoving = enable; }
  static bool isAutoFastMovingEnabled() { return sAutoFastMoving; }
  static void setAutomaticGeometryOwnerListMaintenance(bool on) { sAutomaticGeometryOwnerListMaintenance = on; }
  static bool getAutomaticGeometryOwnerListMaintenance() { return sAutomaticGeometryOwnerListMaintenance; }
  static void setFastMovingMaxLinearVelocity(double v) { sFastMovingMaxLinearVelocity = v; }
  static double getFastMovingMaxLinearVelocity() { return sFastMovingMaxLinearVelocity; }
  static void setFastMovingMaxLinearAcceleration(double a) { sFastMovingMaxLinearAcceleration = a; }
  static double getFastMovingMaxLinearAcceleration() { return sFastMovingMaxLinearAcceleration; }
  // Cap on the sub-steps of the fast-motion sweeps and of the safe-time search.
  static void setFastMovingMaxIterations(size_t count) { sFastMovingMaxIterations = count; }
  static size_t getFastMovingMaxIterations() { return sFastMovingMaxIterations; }
  static inline bool sAutoFastMoving = false;
  static inline bool sAutomaticGeometryOwnerListMaintenance = false;
  static inline double sFastMovingMaxLinearVelocity = 10000.0;
  static inline double sFastMovingMaxLinearAcceleration = 1.0e6;
  static inline size_t sFastMovingMaxIterations = 10000;

 protected:
  // Without a shape and model (composites build their geometries this way).
  KyCollisionGeometry();
  // A model made elsewhere, not owned (test fixtures and composites).
  void setZancModel(ZancModel* model) { m_model = model; }
  virtual KyCollisionGeometryState* createStateImpl() const;
  virtual void restoreStateImpl(KyCollisionGeometryState* /*state*/) {}
  virtual void updateReferenceFrame();

 private:
  friend class KyPart;
  friend class KyUniverse;
  friend class KyCompositeCollisionGeometry;
  friend class KyGeometry;

  struct ResponseEntry {
    int id;
    int32_t ignored;
  };
  struct CallbackEntry {
    int id;
    DestructionCallback callback;
  };

  void setPart(KyPart* part);
  void setParent(KyCompositeCollisionGeometry* composite);
  void _updateGeometry(KyGeometry* geometry);
  void _validateAndUpdateResponseIDs();
  // Composites forward these to their children.
  virtual void _registerAllMaterials(KyUniverse* universe);
  virtual void _unregisterAllMaterials(KyUniverse* universe);
  void setSamePartPairsEnabled(KyPart* part, bool enable);
  // The geometry whose model the space holds (this one, or the outermost composite above it)
  // leaves the space, which ends its pairs; it is returned, or null when it was in none. apart
  // receives the geometries its pairs with were switched off.
  KyCollisionGeometry* _leaveSpace(KyArray<KyCollisionGeometry*>& apart);
  // Back into the universe's space after _leaveSpace, its pairs with apart switched off again.
  void _reenterSpace(const KyArray<KyCollisionGeometry*>& apart);
  // Its shape changed: the bodies asleep on it wake to meet the new shape.
  void _wakeSleepersOnIt() const;
  bool checkShape(KyGeometry* geometry) const;

  static constexpr size_t kNoOwnerIndex = static_cast<size_t>(-1);

  KySmartPtr<KyGeometry> m_geometry;  // one reference on the shape
  size_t m_ownerIndex = kNoOwnerIndex;  // its place in the shape's owner list
  KyUniverse* m_universe = nullptr;
  KyPart* m_part = nullptr;
  KyTransform m_relative = KyTransform::createIdentity();
  KyTransform m_absolute = KyTransform::createIdentity();
  bool m_dirty = false;
  bool m_collisionEnabled = true;
  bool m_massEnabled = true;
  bool m_fluidInteractionEnabled = false;
  bool m_static = false;
  bool m_fastMoving = sAutoFastMoving;
  TemporaryDisabledStatus m_temporaryStatus = kTemporaryDisabledNone;
  ZancModel* m_model = nullptr;
  bool m_ownsModel = false;
  KyArray<ResponseEntry> m_responseIDs;
  KySmartPtr<KyMaterial> m_material;
  KySmartPtr<KyMaterial> m_givenMaterial;  // what the host gave, when the table holds a copy
  FluidInteractionForceFn m_fluidForceFn = nullptr;
  FluidInteractionData* m_fluidData = nullptr;
  KySequentialID m_id;
  KyArray<CallbackEntry> m_callbacks;
  KyArray<KyOBB> m_filterBoxes;
  KyArray<KyOBB> m_filterBoxesAbsolute;

  static inline int sCallbackCounter = 0;
};

}  // namespace Ky
