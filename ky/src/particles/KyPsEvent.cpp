#include "Ky/particles/KyPsEvent.h"

#include "Ky/particles/KyPsEventListener.h"

namespace Ky {

KyPsEvent::Walk::Walk(KyPsEvent& event)
    : m_event(event), m_outer(event.m_walks), m_items(event.m_listeners.data()), m_count(event.m_listeners.size()) {
  event.m_walks = this;
}

KyPsEvent::Walk::~Walk() {
  m_event.m_walks = m_outer;
  // Last: releasing may free a listener, whose destructor may look at the event.
  for (KyPsEventListener* l : m_held) l->getRefCountData()->release();
}

KyPsEvent::KyPsEvent(const char* name) : m_name(name ? name : "") {}

KyPsEvent::~KyPsEvent() {
  // Taken out first: a listener's destructor may look at the event.
  ListenerSet listeners;
  std::swap(listeners, m_listeners);
  for (KyPsEventListener* l : listeners) l->getRefCountData()->release();
}

void KyPsEvent::detachWalks() {
  // Walks on the live set all see its present content; the outermost of them keeps the copy,
  // as it ends after the inner ones.
  Walk* keeper = nullptr;
  for (Walk* w = m_walks; w; w = w->m_outer)
    if (w->m_onLiveSet) keeper = w;
  if (!keeper) return;
  keeper->m_held.assign(m_listeners.begin(), m_listeners.end());
  for (KyPsEventListener* l : keeper->m_held) l->getRefCountData()->addReference();
  for (Walk* w = m_walks; w; w = w->m_outer) {
    if (!w->m_onLiveSet) continue;
    w->m_items = keeper->m_held.data();
    w->m_onLiveSet = false;
  }
}

bool KyPsEvent::addListener(KyPsEventListener* listener) {
  if (!listener || m_listeners.contains(listener)) return false;
  detachWalks();
  m_listeners.insert(listener);
  listener->getRefCountData()->addReference();
  return true;
}

bool KyPsEvent::removeListener(KyPsEventListener* listener) {
  if (!m_listeners.contains(listener)) return false;
  detachWalks();
  m_listeners.erase(listener);
  listener->getRefCountData()->release();
  return true;
}

}  // namespace Ky
