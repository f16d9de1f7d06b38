#pragma once
// A registry of keys and named values kept in one UTF-8 text file per hive.
//
// The user hive is $KY_REGISTRY_USER, else $XDG_CONFIG_HOME/ky/registry-user.txt (default
// ~/.config); the machine hive is $KY_REGISTRY_MACHINE, else /etc/ky/registry-machine.txt.
// Key paths separate their components with "\\" or "/"; the empty path is the hive's root.
// Key and value names match without regard to ASCII case and keep their first spelling.
// A write locks the hive file (flock) and replaces it atomically, so concurrent writers in
// any number of processes lose nothing.
#include <cstdint>
#include <string>
#include <vector>

namespace KyRegistry {

enum class Hive { CurrentUser, LocalMachine };

enum ValueType : uint32_t {
  TYPE_NONE = 0,
  TYPE_STRING = 1,
  TYPE_BINARY = 3,
  TYPE_DWORD = 4,
  TYPE_MULTI_STRING = 7,
};

// Results: 0 or one of these (other system errors come back as their errno value).
enum Error : int32_t {
  SUCCESS = 0,
  NOT_FOUND = 2,      // missing key or value
  ACCESS_DENIED = 5,  // no access to the hive, or deleting a key that has sub-keys
  BAD_LENGTH = 24,    // a value larger than the caller's buffer
  BAD_PATH = 87,      // empty, "." or ".." component, or a component over 255 characters
};

struct Value {
  std::string name;
  uint32_t type = TYPE_NONE;
  std::string data;  // raw bytes
};

// The file that holds the hive.
std::string hiveFile(Hive hive);

// Creates the key and its missing parents.
int32_t createKey(Hive hive, const std::string& key);
// SUCCESS when the key exists.
int32_t keyExists(Hive hive, const std::string& key);
// Stores a value, creating the key when missing.
int32_t setValue(Hive hive, const std::string& key, const Value& value);
int32_t getValue(Hive hive, const std::string& key, const std::string& name, Value& out);
// Every value of the key, in the order they were first stored.
int32_t getValues(Hive hive, const std::string& key, std::vector<Value>& out);
// Names of the key's direct sub-keys, ascending by their upper-cased names.
int32_t getSubKeys(Hive hive, const std::string& key, std::vector<std::string>& out);
// Deletes a key without sub-keys (ACCESS_DENIED otherwise; the root cannot be deleted).
int32_t deleteKey(Hive hive, const std::string& key);
int32_t deleteValue(Hive hive, const std::string& key, const std::string& name);

}  // namespace KyRegistry
