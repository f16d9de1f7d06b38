#pragma once
// The receiver of particle-system events. Events hold one reference on each of their listeners,
// so a listener lives as long as some event lists it (or its creator keeps a reference).
#include <cstdint>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/util/KyUserData.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyParticleSystem;

class KY_CORE_API KyPsEventListener : public KyBaseUserData, public KyRefCount {
  KY_DECLARE_CLASS_TYPE(KyPsEventListener, 325)

 public:
  KyPsEventListener() = default;
  ~KyPsEventListener() override;

  // Events that carry a number (time step events, collision events with a contact as data).
  virtual void listen(int32_t event, KyParticleSystem* system, double value, int32_t count, void* data);
  // Events that carry a list of particle indices (births, deaths, deletions, spawns).
  virtual void listen(int32_t event, KyParticleSystem* system, int32_t* particles, int32_t count, int32_t extra,
                      void* data);
  virtual bool listensTo(int32_t event) const;
};

}  // namespace Ky
