#pragma once
// One shape placed on a part, in a composite or directly in a universe. So far it holds its
// part and its static state, which the dynamics world switches as the part's body sleeps and
// wakes.
#include "Ky/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KyForward.h"
#include "Ky/KyUserData.h"

#include <cstddef>

struct ZancModel;

namespace Ky {

class KY_CORE_API KyCollisionGeometry : public KyBaseUserData {
  KY_DECLARE_CLASS_TYPE(KyCollisionGeometry, 353)

 public:
  KyCollisionGeometry(const KyCollisionGeometry&) = delete;
  KyCollisionGeometry& operator=(const KyCollisionGeometry&) = delete;
  // Leaves its part first.
  ~KyCollisionGeometry() override;

  KyPart* getPart() const { return m_part; }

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
  // Without a shape (composites build their geometries this way).
  KyCollisionGeometry();

 private:
  friend class KyPart;

  KyPart* m_part = nullptr;
  bool m_static = false;
  bool m_fastMoving = false;
  ZancModel* m_model = nullptr;
};

}  // namespace Ky
