#pragma once
// A group of parts, constraints, attachment points, dynamics extensions and sub-assemblies that
// make up one machine. It moves the group rigidly by the pose of a reference part, reports the
// group's bounds and mass, saves its state, tells observers about members coming and going and
// keeps the universe's collision rules for the group (the user's, and those that switch off
// collisions among its members while self-collision is off).
#include <functional>
#include <utility>
#include <vector>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/universe/KyCollisionRuleContainer.h"
#include "Ky/KyCoreExport.h"
#include "Ky/universe/KyDynamicsExtension.h"
#include "Ky/util/KySet.h"
#include "Ky/util/KyUserData.h"
#include "KyMath/BoundingBoxT.h"
#include "KyMath/BoundingSphere.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyAssemblyContainer;
class KyAssemblyObserver;
class KyAssemblyState;
class KyAttachmentPoint;
class KyConstraint;
class KyMassProperties;
class KyOBB;
class KyPart;
class KyUniverse;

class KY_CORE_API KyAssembly : public KyBaseUserData,
                               public KyDynamicsExtensionContainer,
                               public KyCollisionRuleContainer {
  KY_DECLARE_CLASS_TYPE(KyAssembly, 386)

 public:
  using Vector3 = KyMath::Vector3T<double>;
  using PartSet = KySet<KyPart*, CompareKyBaseByCreationIndex>;
  using ConstraintSet = KySet<KyConstraint*, CompareKyBaseByCreationIndex>;
  using AttachmentPointSet = KySet<KyAttachmentPoint*, CompareKyBaseByCreationIndex>;

  KyAssembly() = default;
  KyAssembly(const KyAssembly&) = delete;
  KyAssembly& operator=(const KyAssembly&) = delete;
  // Lets go of observers, container, parent and universe, then deletes every member.
  ~KyAssembly() override;

  // Run by the universe: preStep refreshes the collision rules; step and postStep do nothing.
  virtual void preStep();
  virtual void step() {}
  virtual void postStep() {}

  KyUniverse* getUniverse() const { return m_universe; }
  KyAssemblyContainer* getContainer() const { return m_container; }
  KyAssembly* getParentAssembly() const { return m_parent; }
  bool hasParentAssembly() const { return m_parent != nullptr; }
  const std::vector<KyAssembly*>& getSubAssemblies() const { return m_subAssemblies; }
  const PartSet& getParts() const { return m_parts; }
  const ConstraintSet& getConstraints() const { return m_constraints; }
  const AttachmentPointSet& getAttachmentPoints() const { return m_attachmentPoints; }

  // Members. A member of another assembly moves here; members follow the assembly's universe.
  bool addPart(KyPart* part);
  KyPart* removePart(KyPart* part);
  bool destroyPart(KyPart* part);
  void destroyParts();
  bool addConstraint(KyConstraint* constraint);
  KyConstraint* removeConstraint(KyConstraint* constraint);
  bool destroyConstraint(KyConstraint* constraint);
  void destroyConstraints();
  // Attachment points are no universe objects and have no observers.
  bool addAttachmentPoint(KyAttachmentPoint* point);
  KyAttachmentPoint* removeAttachmentPoint(KyAttachmentPoint* point);
  bool destroyAttachmentPoint(KyAttachmentPoint* point);
  void destroyAttachmentPoints();
  const ExtensionSet& getExtensions() const override { return m_extensions; }
  bool addExtension(KyDynamicsExtension* extension) override;
  KyDynamicsExtension* removeExtension(KyDynamicsExtension* extension) override;
  bool destroyExtension(KyDynamicsExtension* extension) override;
  void destroyExtensions() override;
  // False for null, a sub-assembly already held, this assembly or one of its ancestors.
  bool addSubAssembly(KyAssembly* assembly);
  KyAssembly* removeSubAssembly(KyAssembly* assembly);
  bool destroySubAssembly(KyAssembly* assembly);
  void destroySubAssemblies();

  // The explicit reference part, else the first part, else the first of the sub-assemblies'.
  KyPart* getReferenceFrame() const;
  // Only a part of this assembly, or null for the fallback.
  void setReferenceFrame(KyPart* part);
  // The reference part's transform; the identity without one.
  const KyTransform& getTransform() const;
  // Moves every member rigidly so that the reference part ends at t; nothing within 1e-7.
  void setTransform(const KyTransform& t);
  Vector3 getPosition() const { return getTransform().getTranslation(); }
  void setPosition(const Vector3& position);
  // In the default Euler order.
  Vector3 getOrientationEulerAngles() const;
  void setOrientationEulerAngles(const Vector3& angles);
  // Every part's transform followed by m (world motion), sub-assemblies included.
  void transform(const double m[4][4]);
  // m followed by every part's transform (motion in each part's own frame).
  void preTransform(const double m[4][4]);

  KyMath::BoundingBoxT<double> computeBoundingBox(bool recursive) const;
  KyMath::BoundingSphere computeBoundingSphere(bool recursive) const;
  // The box around the whole group, aligned with the assembly's transform, seen from frame.
  void getBoundingBoxOriented(const KyTransform& frame, KyOBB* box, double dt) const;
  // Adds the parts' mass properties to out (not reset first).
  void computeAbsoluteMassProperties(KyMassProperties& out, bool recursive) const;

  void setSelfCollide(bool selfCollide);
  bool getSelfCollide() const { return m_selfCollide; }

  // A new state, owned by the caller.
  KyAssemblyState* createState() const;
  // States of members that left the assembly since are skipped. False for null.
  bool restoreState(KyAssemblyState* state);

  void registerObserver(KyAssemblyObserver* observer);
  void unregisterObserver(KyAssemblyObserver* observer);

  // Destruction callbacks: run once each, in registration order, first thing when the assembly
  // goes. An empty function is refused (0).
  int registerDestructionCallback(const std::function<void()>& f);
  void unregisterDestructionCallback(int id);

  // Called by the universe that takes (or gives up) the assembly: its content follows it.
  void _setUniverse(KyUniverse* universe);

 protected:
  int getCollisionRulePriority() const override;
  void _transform(const KyTransform& m);
  void _transformThisOnly(const KyTransform& m);
  void _preTransform(const KyTransform& m);
  void _getBoundingBoxOriented(const KyTransform& frame, Vector3* min, Vector3* max, double dt) const;

 private:
  friend class KyAssemblyContainer;
  friend class KyAssemblyObserver;

  bool isSelfOrAncestor(const KyAssembly* assembly) const;
  void markSelfCollisionDirty() { m_selfCollisionRulesDirty = true; }
  void markGroupsChanged();
  void refreshSelfCollisionRules();
  // This assembly's parts, then each sub-assembly's, depth first.
  void collectParts(std::vector<KyPart*>& out) const;
  void collectDescendants(std::vector<KyAssembly*>& out) const;
  void moveParts(const KyTransform& m, bool worldMotion);
  template <typename Notify>
  void notifyObservers(Notify notify);

  KyPart* m_referenceFrame = nullptr;
  bool m_selfCollide = true;
  KyUniverse* m_universe = nullptr;
  PartSet m_parts;
  ConstraintSet m_constraints;
  AttachmentPointSet m_attachmentPoints;
  ExtensionSet m_extensions;
  KyAssembly* m_parent = nullptr;
  KyAssemblyContainer* m_container = nullptr;
  std::vector<KyAssembly*> m_subAssemblies;
  bool m_selfCollisionRulesDirty = true;
  std::vector<unsigned int> m_selfCollisionRuleIDs;
  std::vector<KyAssemblyObserver*> m_observers;  // sorted by address
  std::vector<std::pair<int, std::function<void()>>> m_destructionCallbacks;
};

}  // namespace Ky
