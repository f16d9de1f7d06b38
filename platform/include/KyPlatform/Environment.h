#pragma once
// Environment variables.
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {

// The variable's value; empty when unset, empty or longer than 4,095 characters.
KY_PLATFORM_API std::string getEnv(const std::string& name);
KY_PLATFORM_API bool putEnv(const std::string& name, const std::string& value);
// The separator of path lists.
KY_PLATFORM_API const std::string& getPathSeparator();

}  // namespace KyPlatform
