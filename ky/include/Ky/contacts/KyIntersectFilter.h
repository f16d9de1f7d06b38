#pragma once
// A user filter attached to a collision geometry: it may refuse pairs before any contact is
// generated. Both tests accept everything unless overridden.
#include "Ky/KyCoreExport.h"

namespace Ky {

class KyCollisionGeometry;
class KyParticleSystem;

class KY_CORE_API KyIntersectFilter {
 public:
  virtual ~KyIntersectFilter();
  virtual bool isPairEnabled(KyParticleSystem* particleSystem, KyCollisionGeometry* geometry);
  virtual bool isPairEnabled(KyCollisionGeometry* geometry0, KyCollisionGeometry* geometry1);
};

}  // namespace Ky
