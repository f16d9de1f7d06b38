#include "KyPlatform/Environment.h"

#include <cstdlib>
#include <cstring>

namespace KyPlatform {

std::string getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::string();
  // The value must fit a 4,096-byte buffer with its zero.
  if (std::strlen(value) > 4095) return std::string();
  return value;
}

bool putEnv(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

const std::string& getPathSeparator() {
  static const std::string separator(":");
  return separator;
}

}  // namespace KyPlatform
