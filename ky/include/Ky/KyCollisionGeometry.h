#pragma once
// One shape placed on a part, in a composite or directly in a universe. So far it holds its
// part, its universe, collision model and sorted response ids, its collision and mass switches
// and its static state, which the dynamics world switches as the part's body sleeps and wakes.
// Each geometry holds a count on the collision library while it lives.
#include "Ky/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KyForward.h"
#include "Ky/KyUserData.h"

#include <cstddef>
#include <vector>

struct ZancModel;

namespace Ky {

class KyUniverse;

class KY_CORE_API KyCollisionGeometry : public KyBaseUserData {
  KY_DECLARE_CLASS_TYPE(KyCollisionGeometry, 353)

 public:
  KyCollisionGeometry(const KyCollisionGeometry&) = delete;
  KyCollisionGeometry& operator=(const KyCollisionGeometry&) = delete;
  // Leaves its part and its universe.
  ~KyCollisionGeometry() override;

  KyPart* getPart() const { return m_part; }
  KyUniverse* getUniverse() const { return m_universe; }
  // Called by the universe that takes or gives up the geometry: the model moves spaces.
  void setUniverse(KyUniverse* universe);

  // The response ids the geometry answers to, ascending, each once.
  const std::vector<int>& getResponseIDs() const { return m_responseIDs; }
  // False when already assigned.
  bool assignResponseID(int id);
  // False when not assigned.
  bool removeResponseID(int id);
  bool isResponseIDAssigned(int id) const;

  // Collision switch: a disabled geometry takes part in no contact.
  bool isCollisionEnabled() const { return m_collisionEnabled; }
  void enableCollision(bool enable) { m_collisionEnabled = enable; }
  // Whether the geometry counts in its part's mass.
  bool isMassEnabled() const { return m_massEnabled; }
  void enableMass(bool enable) { m_massEnabled = enable; }
  // Recomputes the absolute filter boxes from the model transform (none kept yet).
  void updateFilterBoxes() {}

  virtual bool isStatic() const;
  virtual void setStatic(bool isStatic);
  // Continuous (swept) handling of the geometry's collision model.
  virtual bool isFastMovingEnabled() const;
  virtual void enableFastMoving(bool enable);

  // The geometry's collision model; null until the geometry has one.
  ZancModel* getZancModel() const { return m_model; }

  // Cap on the sub-steps of the fast-motion sweeps and of the safe-time search.
  static void setFastMovingMaxIterations(size_t count) { sFastMovingMaxIterations = count; }
  static size_t getFastMovingMaxIterations() { return sFastMovingMaxIterations; }
  static inline size_t sFastMovingMaxIterations = 10000;

 protected:
  // Without a shape (composites build their geometries this way). Takes a count on the
  // collision library.
  KyCollisionGeometry();
  // Store only (the shape classes make the model).
  void setZancModel(ZancModel* model) { m_model = model; }

 private:
  friend class KyPart;

  KyPart* m_part = nullptr;
  KyUniverse* m_universe = nullptr;
  std::vector<int> m_responseIDs;
  bool m_collisionEnabled = true;
  bool m_massEnabled = true;
  bool m_static = false;
  bool m_fastMoving = false;
  ZancModel* m_model = nullptr;
};

}  // namespace Ky
