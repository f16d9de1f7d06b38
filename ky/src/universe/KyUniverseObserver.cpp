/*
 * An observer that is destroyed unregisters itself from its universe first.
 */
#include "Ky/universe/KyUniverseObserver.h"

#include "Ky/universe/KyUniverse.h"

namespace Ky {

KyUniverseObserver::~KyUniverseObserver() {
  if (m_universe) m_universe->unregisterObserver(this, true);
}

}  // namespace Ky
