#pragma once
// One numbered event of a particle system: its name (empty when unnamed) and the set of its
// listeners, ordered by address, each held by one reference.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/util/KySet.h"

namespace Ky {

class KyPsEventListener;

class KY_CORE_API KyPsEvent {
 public:
  using ListenerSet = KySet<KyPsEventListener*>;

  // The listeners the event had when the walk began, each exactly once. Listeners added or
  // removed meanwhile change the set at once but this walk only after it ends; the walk then
  // holds its own reference on each of its listeners, so none is freed while it runs.
  class KY_CORE_API Walk {
   public:
    explicit Walk(KyPsEvent& event);
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk();

    size_t size() const { return m_count; }
    KyPsEventListener* operator[](size_t i) const { return m_items[i]; }

   private:
    friend class KyPsEvent;
    KyPsEvent& m_event;
    Walk* m_outer;
    KyPsEventListener* const* m_items;
    size_t m_count;
    bool m_onLiveSet = true;
    std::vector<KyPsEventListener*> m_held;  // the copy, filled only when the set changes
  };

  // A null name makes an unnamed event.
  explicit KyPsEvent(const char* name = nullptr);
  KyPsEvent(const KyPsEvent&) = delete;
  KyPsEvent& operator=(const KyPsEvent&) = delete;
  // Releases every listener.
  ~KyPsEvent();

  // True when the listener was new; it is then referenced once.
  bool addListener(KyPsEventListener* listener);
  // True when the listener was there; its reference is then released.
  bool removeListener(KyPsEventListener* listener);
  bool hasListener(KyPsEventListener* listener) const { return m_listeners.contains(listener); }

  const ListenerSet& getListeners() const { return m_listeners; }
  const std::string& getName() const { return m_name; }
  // A null text matches the empty name.
  bool hasName(const char* name) const { return name ? m_name == name : m_name.empty(); }

 private:
  // Before the set changes: walks still reading it move to a copy of it.
  void detachWalks();

  ListenerSet m_listeners;
  std::string m_name;
  Walk* m_walks = nullptr;  // innermost first
};

}  // namespace Ky
