#pragma once
// Listeners and plug-ins may re-enter the manager and unload the record a caller holds.
#include <algorithm>
#include <string>

#include "KyPlatform/KyArray.h"
#include "KyPluginSystem/KyPluginInfo.h"

namespace KyPluginSystem {

// A listed record watched across calls that may unload it. Name and path are kept apart, so
// that a new record made at a freed address is not taken for the old one. A null record is
// never alive.
class ListedRecord {
 public:
  ListedRecord(const Ky::KyArray<KyPluginInfo*>& plugins, KyPluginInfo* record)
      : plugins_(plugins),
        record_(record),
        name_(record ? record->getName() : std::string()),
        path_(record ? record->getPath() : std::string()) {}

  bool alive() const {
    return record_ && std::find(plugins_.begin(), plugins_.end(), record_) != plugins_.end() && record_->getName() == name_ &&
           record_->getPath() == path_;
  }
  KyPluginInfo* get() const { return record_; }

 private:
  const Ky::KyArray<KyPluginInfo*>& plugins_;
  KyPluginInfo* record_;
  std::string name_;
  std::string path_;
};

}  // namespace KyPluginSystem
