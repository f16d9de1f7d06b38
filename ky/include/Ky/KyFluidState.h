#pragma once
// One body of fluid in a universe. So far it keeps its universe, its density and the gravity
// that makes bodies float in it; its surface and flow come with the fluid forces.
#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyBase.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyUniverse;

class KY_CORE_API KyFluidState : public KyBase {
 public:
  using Vector3 = KyMath::Vector3T<double>;

  KyFluidState() = default;
  KyFluidState(const KyFluidState&) = delete;
  KyFluidState& operator=(const KyFluidState&) = delete;
  ~KyFluidState() override = default;

  const char* getClassName() const override { return "KyFluidState"; }

  KyUniverse* getUniverse() const { return m_universe; }
  void _setUniverse(KyUniverse* universe) { m_universe = universe; }
  // The density everywhere; also the order of the states in their universe (densest first).
  double getDefaultDensity() const { return m_defaultDensity; }
  void setDefaultDensity(double density) { m_defaultDensity = density; }
  virtual double getDensity(const Vector3& /*point*/) const { return m_defaultDensity; }
  virtual void setGravity(const Vector3& gravity) { m_gravity = gravity; }
  const Vector3& getGravity() const { return m_gravity; }

 private:
  KyUniverse* m_universe = nullptr;
  double m_defaultDensity = 1000.0;
  Vector3 m_gravity;
};

}  // namespace Ky
