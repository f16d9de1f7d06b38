#include "Ky/particles/KyPsEvent.h"

#include "Ky/particles/KyPsEventListener.h"

namespace Ky {

KyPsEvent::KyPsEvent(const char* name) : m_name(name ? name : "") {}

KyPsEvent::~KyPsEvent() {
  // Taken out first: a listener's destructor may look at the event.
  ListenerSet listeners;
  std::swap(listeners, m_listeners);
  for (KyPsEventListener* l : listeners) l->getRefCountData()->release();
}

bool KyPsEvent::addListener(KyPsEventListener* listener) {
  if (!listener || !m_listeners.insert(listener).second) return false;
  listener->getRefCountData()->addReference();
  return true;
}

bool KyPsEvent::removeListener(KyPsEventListener* listener) {
  if (!m_listeners.erase(listener)) return false;
  listener->getRefCountData()->release();
  return true;
}

}  // namespace Ky
