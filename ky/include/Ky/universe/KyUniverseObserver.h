#pragma once
// Host code that hears of a universe's content coming and going. Every hook does nothing here.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyAssembly;
class KyAttachment;
class KyCollisionGeometry;
class KyConstraint;
class KyDynamicsExtension;
class KyPart;
class KyResponseModel;
class KySolverParameters;
class KyUniverse;

class KY_CORE_API KyUniverseObserver {
 public:
  KyUniverseObserver() = default;
  KyUniverseObserver(const KyUniverseObserver&) = delete;
  KyUniverseObserver& operator=(const KyUniverseObserver&) = delete;
  // Leaves its universe, hearing of the removal of its content.
  virtual ~KyUniverseObserver();

  virtual void onUniverseAboutToBeDestroyed() {}
  virtual void onStateRestored() {}
  virtual void onCollisionGeometryAdded(KyCollisionGeometry* /*geometry*/) {}
  virtual void onCollisionGeometryRemoved(KyCollisionGeometry* /*geometry*/) {}
  virtual void onAssemblyAdded(KyAssembly* /*assembly*/) {}
  virtual void onAssemblyRemoved(KyAssembly* /*assembly*/) {}
  virtual void onPartAdded(KyPart* /*part*/) {}
  virtual void onPartRemoved(KyPart* /*part*/) {}
  virtual void onConstraintAdded(KyConstraint* /*constraint*/) {}
  virtual void onConstraintRemoved(KyConstraint* /*constraint*/) {}
  virtual void onAttachmentAdded(KyAttachment* /*attachment*/) {}
  virtual void onAttachmentRemoved(KyAttachment* /*attachment*/) {}
  virtual void onExtensionAdded(KyDynamicsExtension* /*extension*/) {}
  virtual void onExtensionRemoved(KyDynamicsExtension* /*extension*/) {}
  virtual void onResponseModelAdded(KyResponseModel* /*model*/) {}
  virtual void onResponseModelRemoved(KyResponseModel* /*model*/) {}
  virtual void onSolverGroupAdded(KySolverParameters* /*parameters*/) {}

  // The universe it is registered with; null otherwise.
  KyUniverse* getUniverse() const { return m_universe; }

 private:
  friend class KyUniverse;
  KyUniverse* m_universe = nullptr;
};

}  // namespace Ky
