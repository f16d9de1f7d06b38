#pragma once
// Names registered once per process and then carried as small integers: objects are tagged
// and compared by the integer while the name stays available for display. Index 0 is the
// empty name, "no name".
#include <string>

#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyID.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

// The process-wide registry of the names of one kind of identifier. Not locked: identifiers
// are created on the host's thread.
template <typename T>
class KY_CORE_API KySequentialIDGenerator {
 public:
  struct SequentialIDInternalData {
    SequentialIDInternalData() { names.push_back(KyID()); }
    KyArray<KyID> names;
  };

  // Registers a new name and returns its index. A null name or one already present is an
  // assertion failure: then 0 or the existing index comes back and nothing is added.
  static int create(const char* name);
  static bool exist(const char* name);
  // The index of the first entry with this name, or -1.
  static int find(const char* name);
  // "Unknown ID" (and a debug message) outside 0 .. count - 1.
  static const char* getName(int id);
  // Entries, the empty name included.
  static int getIDCount();
  static SequentialIDInternalData& getData();
};

template <typename T>
class KY_CORE_API KyGenericSequentialID {
 public:
  KyGenericSequentialID() = default;
  explicit KyGenericSequentialID(const char* name) { reset(name); }
  explicit KyGenericSequentialID(const std::string& name) { reset(name.c_str()); }

  // 0 for null or ""; else the registered index of the name, registering it when new.
  void reset(const char* name) {
    if (!name || !*name) {
      m_id = 0;
      return;
    }
    const int found = KySequentialIDGenerator<T>::find(name);
    m_id = found >= 0 ? found : KySequentialIDGenerator<T>::create(name);
  }

  std::string asString() const { return KySequentialIDGenerator<T>::getName(m_id); }
  operator int() const { return m_id; }
  int getID() const { return m_id; }

 protected:
  int m_id = 0;
};

class KY_CORE_API KySequentialID : public KyGenericSequentialID<KySequentialID> {
 public:
  using KyGenericSequentialID<KySequentialID>::KyGenericSequentialID;
};

// Out of the class on purpose: with the explicit instantiation below they are compiled once,
// in KyCore, so every library shares one registry.
template <typename T>
typename KySequentialIDGenerator<T>::SequentialIDInternalData& KySequentialIDGenerator<T>::getData() {
  static SequentialIDInternalData data;
  return data;
}

template <typename T>
int KySequentialIDGenerator<T>::find(const char* name) {
  const KyID id(name);
  const KyArray<KyID>& names = getData().names;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == id) return static_cast<int>(i);
  return -1;
}

template <typename T>
bool KySequentialIDGenerator<T>::exist(const char* name) {
  return find(name) >= 0;
}

template <typename T>
int KySequentialIDGenerator<T>::create(const char* name) {
  KY_ASSERT(name != nullptr, "Trying to create a sequential ID with a NULL name.\n");
  if (!name) return 0;
  const int existing = find(name);
  KY_ASSERT(existing < 0, "Cannot create a sequential ID '%s'. The name is already in use.\n", name);
  if (existing >= 0) return existing;
  KyArray<KyID>& names = getData().names;
  names.push_back(KyID(name));
  return static_cast<int>(names.size() - 1);
}

template <typename T>
const char* KySequentialIDGenerator<T>::getName(int id) {
  const KyArray<KyID>& names = getData().names;
  if (id < 0 || static_cast<size_t>(id) >= names.size()) {
    LogDebug("Cannot get the name from an unknown ID (%d).\n", id);
    return "Unknown ID";
  }
  return names[static_cast<size_t>(id)].str();
}

template <typename T>
int KySequentialIDGenerator<T>::getIDCount() {
  return static_cast<int>(getData().names.size());
}

extern template class KySequentialIDGenerator<KySequentialID>;

}  // namespace Ky
