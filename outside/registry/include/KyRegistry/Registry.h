#pragma once
// A registry of keys and named values kept in one UTF-8 text file per hive.
//
// The user hive is $KY_REGISTRY_USER, else $XDG_CONFIG_HOME/ky/registry-user.txt (default
// ~/.config); the machine hive is $KY_REGISTRY_MACHINE, else /etc/ky/registry-machine.txt.
// Key paths separate their components with "\\" or "/"; the empty path is the hive's root.
// Key and value names match without regard to ASCII case and keep their first spelling.
// A write locks the hive file (flock) and replaces it atomically, so concurrent writers in
// any number of processes lose nothing. A line of the hive file that cannot be read is skipped
// by every read (with the values below it, when it is a key line), so the rest stays readable;
// a write would drop it, so a hive file holding one is never rewritten: writes, and opens
// that would create a key, fail with BAD_HIVE and leave it as it is.
#include <cstdint>
#include <string>
#include <vector>

namespace KyRegistry {

enum class Hive { CurrentUser, LocalMachine };

enum ValueType : uint32_t {
  TYPE_NONE = 0,
  TYPE_STRING = 1,
  TYPE_EXPAND_STRING = 2,
  TYPE_BINARY = 3,
  TYPE_DWORD = 4,  // 32 bits, little-endian
  TYPE_MULTI_STRING = 7,
  TYPE_QWORD = 11,  // 64 bits, little-endian
};  // any other type number is kept as it is

// Results: 0 or one of these (other system errors come back as their errno value).
enum Error : int32_t {
  SUCCESS = 0,
  NOT_FOUND = 2,      // missing key or value
  ACCESS_DENIED = 5,  // no access to the hive, or deleting a key that has sub-keys
  BAD_HANDLE = 6,     // a null or closed key handle
  BAD_LENGTH = 24,    // a value larger than the caller's buffer
  BAD_PATH = 87,      // empty, "." or ".." component, a component over 255 characters, or a bad argument
  MORE_DATA = 234,    // a name or data room too small
  NO_MORE_ITEMS = 259,
  BAD_HIVE = 1009,    // the hive file holds a line that cannot be read
  KEY_DELETED = 1018, // the open key was deleted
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

// --- Key handles -------------------------------------------------------------------------
// An open key reads the same store as the calls above. Its hive file is fixed when it is
// opened; every read looks at the file again, so a handle sees values written after it was
// opened, by any process. A handle is used by one thread at a time.
struct KeyObject;
using Key = KeyObject*;

// Access bits of an open key.
enum Access : uint32_t {
  ACCESS_QUERY = 1,           // count and enumerate values
  ACCESS_SET = 2,             // set values
  ACCESS_CREATE_SUB_KEY = 4,  // create keys below
};

// The hive's root, below which keys are opened; it is never closed.
Key rootKey(Hive hive);

// Opens `path` (null or "" for the parent itself) below `parent`, a root or an open key.
// Access with ACCESS_SET or ACCESS_CREATE_SUB_KEY on a hive file the process cannot write
// gives ACCESS_DENIED. `*out` is null on failure.
int32_t openKey(Key parent, const char* path, uint32_t access, Key* out);
// The same, creating the key and its missing parents when missing.
int32_t openOrCreateKey(Key parent, const char* path, uint32_t access, Key* out);
int32_t countValues(Key key, uint32_t* count);
// Value `index` (in the order values were first written): its name with a terminating zero
// into `name` (room `*nameRoom` bytes; receives the name's length), its type, and its data
// into `data` (room `*dataRoom` bytes; receives the data's size). A room too small gives
// MORE_DATA (a data room then receives the size needed); a null `data` asks for the size
// only. An index past the last gives NO_MORE_ITEMS.
int32_t enumValue(Key key, uint32_t index, char* name, uint32_t* nameRoom, uint32_t* type, void* data,
                  uint32_t* dataRoom);
// Stores `size` bytes under `name` with any type number; needs ACCESS_SET.
int32_t setKeyValue(Key key, const char* name, uint32_t type, const void* data, uint32_t size);
int32_t closeKey(Key key);

}  // namespace KyRegistry
