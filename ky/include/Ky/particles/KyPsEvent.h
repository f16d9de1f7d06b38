#pragma once
// One numbered event of a particle system: its name (empty when unnamed) and the set of its
// listeners, ordered by address, each held by one reference.
#include <cstdint>
#include <string>

#include "Ky/KyCoreExport.h"
#include "Ky/util/KySet.h"

namespace Ky {

class KyPsEventListener;

class KY_CORE_API KyPsEvent {
 public:
  using ListenerSet = KySet<KyPsEventListener*>;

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
  ListenerSet m_listeners;
  std::string m_name;
};

}  // namespace Ky
