#pragma once
// Settings that survive restarts, in the user's or the machine's hive. `error`, when given,
// receives 0 or the failure's code: 2 missing key or value, 5 no access (also deleting a key
// with sub-keys), 24 a value above 2,048 bytes, 87 a bad key path, 1009 a write to a hive file
// holding a line that cannot be read (reads skip that line; writes leave the file as it is).
#include <cstdint>
#include <string>
#include <vector>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {

KY_PLATFORM_API bool setRegistryValue(bool currentUser, const std::string& key, const std::string& name,
                                      const std::string& value, int32_t* error = nullptr);
KY_PLATFORM_API std::string getRegistryValue(bool currentUser, const std::string& key, const std::string& name,
                                             int32_t* error = nullptr);
// The user's hive first, then the machine's.
KY_PLATFORM_API std::string getRegistryValue(const std::string& key, const std::string& name,
                                             int32_t* error = nullptr);
KY_PLATFORM_API std::vector<std::string> getSubKeys(bool currentUser, const std::string& key,
                                                    int32_t* error = nullptr);
KY_PLATFORM_API bool deleteRegistryKey(bool currentUser, const std::string& key, int32_t* error = nullptr);

}  // namespace KyPlatform
