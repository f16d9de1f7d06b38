#pragma once
// A cache of one registry key: opens (or creates) the key below a parent, reads all its
// values into entries, and hands out an entry by value name without regard to ASCII case.
// Names are cut to CRegEntry::kTextRoom - 1 bytes, lookups included. Of values whose names
// differ only in case, the first one enumerated is cached, as the registry's own lookup
// answers. Used from one thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "CRegEntry.h"
#include "KyRegistry/Registry.h"

// Options of a cache, fixed when it is made.
enum : uint32_t {
  CREG_CREATE = 1,       // create the key when missing; every open also asks to create sub-keys
  CREG_AUTOOPEN = 2,     // hold the key open only while it is used
  CREG_AUTOREFRESH = 4,  // read the whole key again before an entry's value is read
  CREG_LOADING = 8,      // set by the cache while it loads: no write-back, no re-read
};

class CRegistry {
 public:
  explicit CRegistry(uint32_t flags = 0);
  virtual ~CRegistry();
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  // Whether `subKey` below `parent` can be opened for query; reads no value.
  static bool KeyExists(const char* subKey, KyRegistry::Key parent);
  // Opens `subKey` below `parent` with `access` and, unless `reopenOnly`, loads its values.
  // A full open of another path drops the entries; of the same path (any case) keeps them.
  // A reopen-only call leaves the remembered path and parent as they were.
  bool Open(const char* subKey, KyRegistry::Key parent, uint32_t access, bool reopenOnly = false);
  // Reads every value of the key, of any size, into the entries; entries are never removed.
  bool Refresh();
  // The entry of that name, made empty when there is none; nothing is written.
  CRegEntry& operator[](const char* name);
  // Opens the key on demand under CREG_AUTOOPEN; whether the key may be used.
  bool EnsureOpen(uint32_t access);

  size_t EntryCount() const { return entries_.size(); }
  bool IsOpen() const { return key_ != nullptr; }

 private:
  friend class CRegEntry;

  bool OpenKey(const char* subKey, KyRegistry::Key parent, uint32_t access);
  // The entry of a name of `length` bytes, made when there is none.
  CRegEntry& Find(const char* name, size_t length);
  void CloseKey();

  KyRegistry::Key key_ = nullptr;
  uint32_t flags_;
  KyRegistry::Key parentKey_ = nullptr;
  std::unique_ptr<char[]> keyName_;
  std::vector<std::unique_ptr<CRegEntry>> entries_;
};
