/*
 * An observer still attached unregisters itself on destruction, so its universe does not keep a
 * pointer to it.
 */
#include "Ky/KyUniverseObserver.h"

#include "Ky/KyUniverse.h"

namespace Ky {

KyUniverseObserver::~KyUniverseObserver() {
  if (m_universe) m_universe->unregisterObserver(this, true);
}

}  // namespace Ky
