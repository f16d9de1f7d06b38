/*
 * Reads and writes string values and keys in the user or machine hive through KyRegistry. Each
 * call picks the hive from a flag and passes the result code to report(), which lets callers give
 * a null `error`. Strings are stored with a terminating zero, which reading strips again.
 */
#include "KyPlatform/Registry.h"

#include "KyRegistry/Registry.h"

namespace KyPlatform {
namespace {

constexpr size_t kValueBuffer = 2048;

KyRegistry::Hive hiveOf(bool currentUser) {
  return currentUser ? KyRegistry::Hive::CurrentUser : KyRegistry::Hive::LocalMachine;
}

void report(int32_t* error, int32_t code) {
  if (error) *error = code;
}

}  // namespace

bool setRegistryValue(bool currentUser, const std::string& key, const std::string& name, const std::string& value,
                      int32_t* error) {
  KyRegistry::Value stored;
  stored.name = name;
  stored.type = KyRegistry::TYPE_STRING;
  stored.data = value;
  stored.data += '\0';  // stored with its terminating zero
  const int32_t code = KyRegistry::setValue(hiveOf(currentUser), key, stored);
  report(error, code);
  return code == KyRegistry::SUCCESS;
}

std::string getRegistryValue(bool currentUser, const std::string& key, const std::string& name, int32_t* error) {
  KyRegistry::Value value;
  int32_t code = KyRegistry::getValue(hiveOf(currentUser), key, name, value);
  // The limit includes the terminating zero, so with one zero the longest text returned is 2047
  // bytes.
  if (code == KyRegistry::SUCCESS && value.data.size() > kValueBuffer) code = KyRegistry::BAD_LENGTH;
  report(error, code);
  if (code != KyRegistry::SUCCESS) return std::string();
  std::string& text = value.data;
  // Drops all zeros at the end, however many were stored; data made only of zeros gives "".
  const size_t end = text.find_last_not_of('\0');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string getRegistryValue(const std::string& key, const std::string& name, int32_t* error) {
  int32_t code = 0;
  std::string value = getRegistryValue(true, key, name, &code);
  // Any failure in the user hive, not just a missing value, leads to the machine hive, whose code
  // is then the one reported.
  if (code != KyRegistry::SUCCESS) value = getRegistryValue(false, key, name, &code);
  report(error, code);
  return value;
}

// Only `error` tells a key without subkeys from a failed read.
std::vector<std::string> getSubKeys(bool currentUser, const std::string& key, int32_t* error) {
  std::vector<std::string> names;
  const int32_t code = KyRegistry::getSubKeys(hiveOf(currentUser), key, names);
  report(error, code);
  return names;
}

bool deleteRegistryKey(bool currentUser, const std::string& key, int32_t* error) {
  const int32_t code = KyRegistry::deleteKey(hiveOf(currentUser), key);
  report(error, code);
  return code == KyRegistry::SUCCESS;
}

}  // namespace KyPlatform
