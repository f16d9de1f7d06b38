#pragma once
// The values that apply where two materials touch. Built from a pair of materials and kept in
// step with them while unlocked; a host change through a setter locks it (with automatic
// locking on). Contact records embed one and the contact row builder reads its fields directly.
#include "Ky/KyCoreExport.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialBase.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyMaterialTable;

class KY_CORE_API KyContactMaterial : public KyMaterialBase {
 public:
  // Default values, unlocked, automatic locking, clamping on, no materials: it never merges.
  KyContactMaterial();
  // A copy is locked and does not lock itself; it names the same materials.
  KyContactMaterial(const KyContactMaterial& other);
  ~KyContactMaterial() override;

  // Values, locked, integrated slip and clamp; automatic locking, the materials and the name stay.
  KyContactMaterial& operator=(const KyContactMaterial& other);
  // As the assignment, and also automatic locking and both materials.
  void copyAllInternal(const KyContactMaterial& other);

  const char* getClassName() const override { return "KyContactMaterial"; }

  bool isLocked() const { return m_locked; }
  // Unlocking re-merges at once from the two materials.
  void setLocked(bool locked);
  bool isAutomaticLocking() const { return m_automaticLocking; }
  void setAutomaticLocking(bool on) { m_automaticLocking = on; }
  bool getIntegratedSlipDisplacement() const { return m_integratedSlipDisplacement; }
  void setIntegratedSlipDisplacement(bool on) { m_integratedSlipDisplacement = on; }
  bool getClampFrictionBoundsToEllipse() const { return m_clampFrictionBoundsToEllipse; }
  void setClampFrictionBoundsToEllipse(bool on) { m_clampFrictionBoundsToEllipse = on; }
  KyMaterial* getFirstMaterial() const { return m_firstMaterial.get(); }
  KyMaterial* getSecondMaterial() const { return m_secondMaterial.get(); }

  // Rebuilds the name (and values) from the two materials; nothing without both, or when
  // locked unless forced. Its own writes never lock it.
  void update(bool force);

  // The values, then the four flags and an empty line.
  void dump(const char* path) const override;

 protected:
  friend class KyMaterialTable;

  // Takes a reference on each material, then merges.
  KyContactMaterial(KyMaterial* first, KyMaterial* second);
  void updateValue() override;

  bool m_locked;
  bool m_automaticLocking;
  bool m_integratedSlipDisplacement;
  bool m_clampFrictionBoundsToEllipse;
  // True while update writes the merged values.
  bool m_merging = false;
  KySmartPtr<KyMaterial> m_firstMaterial;
  KySmartPtr<KyMaterial> m_secondMaterial;
};

// Base values and names, integrated slip and clamp; not locking or the materials.
KY_CORE_API bool operator==(const KyContactMaterial& a, const KyContactMaterial& b);
KY_CORE_API bool operator!=(const KyContactMaterial& a, const KyContactMaterial& b);

}  // namespace Ky
