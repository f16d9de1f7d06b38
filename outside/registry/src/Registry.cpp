/*
 * Keeps each hive as a text file that is read whole into a map of keys, indexed by upper-cased
 * path. Reads go through `loadFile` without a lock; changes go through `modifyFile`, which locks
 * the file, parses it, applies the caller's edit and renames a complete new file into place. The
 * calls that take a hive and a path load the file afresh each time. An open key instead keeps its
 * values with a stamp of the file they came from, and `refresh` reads them again when the stamp
 * differs.
 */
#include "KyRegistry/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace KyRegistry {
namespace {

constexpr size_t kMaxComponent = 255;
const char kHeader[] = "KY-REGISTRY 1";

struct KeyRecord {
  std::string path;  // first spelling, components joined by "/"
  std::vector<Value> values;
};

// Keys by upper-cased path; the root ("") always exists.
using HiveData = std::map<std::string, KeyRecord>;

std::string upper(const std::string& text) {
  std::string out(text);
  // The cast to unsigned char is needed because `toupper` is undefined for negative values, which
  // bytes above 0x7F can have as plain char. The length never changes, and `getSubKeys` relies on
  // that.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Splits a key path into its components; false for a bad path.
bool parsePath(const std::string& key, std::vector<std::string>& parts) {
  parts.clear();
  if (key.empty()) return true;
  size_t start = 0;
  for (;;) {
    // Either separator splits, so "A\B/C" gives A, B and C. A leading, trailing or doubled
    // separator leaves an empty component, which makes the path bad: "A//B" fails at its second
    // part.
    const size_t end = key.find_first_of("\\/", start);
    const std::string part = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxComponent ||
        part.find('\0') != std::string::npos)
      return false;
    parts.push_back(part);
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Joins the first `count` components, so a caller can name a parent as well as the key: A, B, C
// with a count of 2 gives "A/B".
std::string join(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// --- file format --------------------------------------------------------------------------
// "KY-REGISTRY 1", then per key a line "[A/B]" followed by its values, one a line:
// "name"=type:"data", with backslash, double quote and control bytes written as \xHH.

void escape(std::string& out, const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Escaping line feeds keeps each record on one line, and escaping the closing bracket lets a
    // key line end at the first one found. Bytes from 0x80 up pass unchanged, so UTF-8 text stays
    // legible.
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '"' || c == ']') {
      out += "\\x";
      // High half first: a double quote is 0x22 and becomes \x22, a closing bracket is 0x5D and
      // becomes \x5D.
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads escaped text up to `stop` (not included); false when malformed.
bool unescape(const std::string& line, size_t& pos, char stop, std::string& out) {
  out.clear();
  while (pos < line.size() && line[pos] != stop) {
    if (line[pos] == '\\') {
      // An escape takes four characters, so the one at `pos + 3` must still be inside the line.
      // \x41 then gives 4 * 16 + 1 = 65, the letter A.
      if (pos + 3 >= line.size() || line[pos + 1] != 'x') return false;
      const int hi = hexValue(line[pos + 2]);
      const int lo = hexValue(line[pos + 3]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      pos += 4;
    } else {
      out += line[pos++];
    }
  }
  // The line ran out before the stop character, so the text is unterminated. On success `pos` is
  // left just past the stop for the caller to go on from.
  if (pos >= line.size()) return false;
  ++pos;  // the stop character
  return true;
}

// The line's end, after an optional carriage return; false when anything else follows.
bool atLineEnd(const std::string& line, size_t at) {
  return at == line.size() || (at + 1 == line.size() && line[at] == '\r');
}

KeyRecord& ensureKey(HiveData& hive, const std::vector<std::string>& parts);

// Lines that cannot be read are skipped, and with a key line the values below it, which
// belong to no readable key; `intact`, when given, tells whether anything was skipped.
HiveData parse(const std::string& text, bool* intact = nullptr) {
  HiveData hive;
  // The root is made first and is the current key, so values that stand before any key line belong
  // to it. Map nodes do not move, so `current` stays valid while other keys are added.
  hive[""];
  KeyRecord* current = &hive[""];
  bool clean = true;
  size_t pos = 0;
  std::string name;
  std::string data;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a line feed is read like the others.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line == "\r" || line.compare(0, sizeof(kHeader) - 1, kHeader) == 0) continue;
    size_t at = 1;
    if (line[0] == '[') {
      std::string path;
      std::vector<std::string> parts;
      if (!unescape(line, at, ']', path) || !atLineEnd(line, at) || !parsePath(path, parts)) {
        clean = false;
        current = nullptr;
        continue;
      }
      // A key named in a file implies its parents, as written keys have them.
      current = &ensureKey(hive, parts);
    } else if (line[0] == '"') {
      // `clean` was already cleared by the key line that set `current` to null.
      if (!current) continue;  // below a key line that could not be read
      // `at` is now past the closing quote of the name. The digit test matters because `strtoull`
      // would otherwise accept leading blanks or a sign before the type number.
      if (!unescape(line, at, '"', name) || at + 1 >= line.size() || line[at] != '=' ||
          !std::isdigit(static_cast<unsigned char>(line[at + 1]))) {
        clean = false;
        continue;
      }
      char* after = nullptr;
      errno = 0;
      // In the line "a"=4:"x" the name ends with `at` at 3, the number starts at 4 and `after`
      // points to the colon at 5; adding 2 then puts `at` on the x at 7.
      const unsigned long long type = std::strtoull(line.c_str() + at + 1, &after, 10);
      at = static_cast<size_t>(after - line.c_str());
      // `errno` catches a number too large for `strtoull`, and the comparison one that fits there
      // but not in the 32-bit type field.
      if (errno != 0 || type > UINT32_MAX || at + 1 >= line.size() || line[at] != ':' || line[at + 1] != '"') {
        clean = false;
        continue;
      }
      at += 2;
      if (!unescape(line, at, '"', data) || !atLineEnd(line, at)) {
        clean = false;
        continue;
      }
      // Values stay in file order, which is the order that enumeration and `getValues` show.
      current->values.push_back(Value{name, static_cast<uint32_t>(type), data});
    } else {
      clean = false;
    }
  }
  if (intact) *intact = clean;
  return hive;
}

std::string serialise(const HiveData& hive) {
  std::string out(kHeader);
  out += '\n';
  for (const auto& entry : hive) {
    const KeyRecord& record = entry.second;
    // The root has no key line. Its empty index sorts before all others, so its values follow the
    // header directly, where `parse` gives them back to the root.
    if (!entry.first.empty()) {
      out += '[';
      escape(out, record.path);
      out += "]\n";
    }
    for (const Value& v : record.values) {
      out += '"';
      escape(out, v.name);
      out += "\"=";
      out += std::to_string(v.type);
      out += ":\"";
      escape(out, v.data);
      out += "\"\n";
    }
  }
  return out;
}

// --- files --------------------------------------------------------------------------------

int32_t errorOf(int error) {
  if (error == ENOENT) return NOT_FOUND;
  if (error == EACCES || error == EPERM || error == EROFS || error == ELOOP) return ACCESS_DENIED;  // ELOOP: the hive is a link
  // An `errno` of 0 still becomes an error, so that a failed call is not reported as SUCCESS.
  return error ? error : ACCESS_DENIED;
}

// Prefers HOME and falls back to the user's entry in the password database. The result is empty
// when neither gives a folder; `hiveFile` then returns an empty name, which loading and modifying
// report as NOT_FOUND.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::string();
}

bool readAll(int fd, std::string& out) {
  out.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      // A signal may interrupt the read before any byte arrives; that is no failure, so it is
      // tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // `write` may accept fewer bytes than asked, so the loop goes on from what has been taken so
    // far.
    done += static_cast<size_t>(n);
  }
  return true;
}

// Creates the missing folders above the file.
void createParents(const std::string& file) {
  // Starts at 1 to pass over the leading slash: "/a/b/c.txt" makes "/a" and then "/a/b". The first
  // real failure ends the walk without a report, since opening the file afterwards gives the
  // error.
  for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

// What identifies one state of a hive file: writers replace it, so its inode changes.
struct FileStamp {
  // False stands for a missing file. Two such stamps are equal, so a hive that stays absent counts
  // as unchanged.
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};

  static FileStamp of(const struct stat& info) {
    FileStamp stamp;
    stamp.present = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
  }
  bool operator==(const FileStamp& o) const {
    // The inode alone would not do, because a file system may reuse the number of a deleted file;
    // size and both times must agree too.
    return present == o.present && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

namespace {

// Reads the hive without a lock (writers replace the file atomically). A missing file is an
// empty hive.
int32_t loadFile(const std::string& file, HiveData& hive, FileStamp* stamp = nullptr) {
  if (file.empty()) return NOT_FOUND;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      // Parsing empty text gives a hive with just the root.
      hive = parse(std::string());
      if (stamp) *stamp = FileStamp();
      return SUCCESS;
    }
    return errorOf(errno);
  }
  struct stat info;
  // Taken from the open descriptor and not from the path, so the stamp belongs to the file being
  // read even if a writer renames a new one into place meanwhile.
  if (stamp) *stamp = ::fstat(fd, &info) == 0 ? FileStamp::of(info) : FileStamp();
  std::string text;
  const bool ok = readAll(fd, text);
  // Saved before `close`, which may change `errno`.
  const int error = errno;
  ::close(fd);
  if (!ok) return errorOf(error);
  hive = parse(text);
  return SUCCESS;
}

int32_t load(Hive which, HiveData& hive) { return loadFile(hiveFile(which), hive); }

// The user's hive is for its owner alone, the machine's is readable by everyone. This matters for
// a new file; a rewrite copies the mode of the file it replaces.
mode_t fileMode(Hive which) { return which == Hive::CurrentUser ? 0600 : 0644; }

// Locks the hive, lets `change` edit it, and replaces the file when change returns SUCCESS.
// A hive with unreadable lines is left as it is.
template <typename Change>
int32_t modifyFile(const std::string& file, mode_t mode, Change change) {
  if (file.empty()) return NOT_FOUND;
  createParents(file);
  int fd = -1;
  for (;;) {
    // O_CREAT gives even a first write a file to lock; empty, it parses as an empty hive.
    // O_NOFOLLOW refuses a symbolic link, which the later rename would replace instead of the file
    // it points to.
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return errorOf(errno);
    if (::flock(fd, LOCK_EX) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EINTR) continue;
      return errorOf(error);
    }
    // Another writer may have replaced the file while we waited: lock the current one.
    struct stat locked, named;
    // The lock belongs to the inode, not to the name. If writer B waits while A renames a new file
    // into place, B wakes up holding the old file; going on would write back old contents and lose
    // A's change, so B opens the name again.
    if (::fstat(fd, &locked) == 0 && ::stat(file.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino)
      break;
    ::close(fd);
  }
  std::string text;
  if (!readAll(fd, text)) {
    const int error = errno;
    ::close(fd);
    return errorOf(error);
  }
  bool intact = true;
  HiveData hive = parse(text, &intact);
  // `change` runs on the parsed copy with the lock held. Any result but SUCCESS leaves the file's
  // contents untouched and goes back to the caller as it is.
  const int32_t result = intact ? change(hive) : static_cast<int32_t>(BAD_HIVE);
  if (result != SUCCESS) {
    ::close(fd);
    return result;
  }
  // The new file lies in the same folder because a rename cannot cross file systems. `mkstemp`
  // replaces the X characters in place, so `temporary` then holds the real name.
  std::string temporary = file + ".XXXXXX";
  const int out = ::mkstemp(temporary.data());
  if (out < 0) {
    const int error = errno;
    ::close(fd);
    return errorOf(error);
  }
  // `mkstemp` creates its file for the owner only, so the mode of the current hive is carried over
  // before the rename.
  struct stat current;
  ::fchmod(out, ::fstat(fd, &current) == 0 ? (current.st_mode & 07777) : mode);
  // The data is synced before the rename, so that after a crash the name does not lead to a
  // half-written file.
  const bool written = writeAll(out, serialise(hive)) && ::fsync(out) == 0;
  int error = errno;
  ::close(out);
  // The lock on the old file is held until the rename is done. When writing failed, the rename is
  // not tried and `error` keeps the earlier `errno`; otherwise it is read again for the rename.
  if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
    if (written) error = errno;
    ::unlink(temporary.c_str());
    ::close(fd);
    return errorOf(error);
  }
  ::close(fd);  // releases the lock on the replaced file
  return SUCCESS;
}

template <typename Change>
int32_t modify(Hive which, Change change) {
  return modifyFile(hiveFile(which), fileMode(which), change);
}

KeyRecord* findKey(HiveData& hive, const std::vector<std::string>& parts) {
  // With no components the index is "", so the empty path finds the root.
  auto it = hive.find(upper(join(parts, parts.size())));
  return it == hive.end() ? nullptr : &it->second;
}

KeyRecord& ensureKey(HiveData& hive, const std::vector<std::string>& parts) {
  KeyRecord* record = &hive[""];
  // Walks down from the top: A, B, C makes or finds "A", "A/B" and "A/B/C" in turn, so no key is
  // left without its parents.
  for (size_t i = 1; i <= parts.size(); ++i) {
    const std::string path = join(parts, i);
    record = &hive[upper(path)];
    // An empty path marks a key just inserted; one that exists keeps its first spelling.
    if (record->path.empty()) record->path = path;
  }
  return *record;
}

Value* findValue(KeyRecord& record, const std::string& name) {
  for (Value& v : record.values)
    if (sameName(v.name, name)) return &v;
  return nullptr;
}

bool hasSubKeys(const HiveData& hive, const std::string& upperPath) {
  // The slash at the end keeps "AB" from passing for a sub-key of "A". Indices that share a prefix
  // lie together in the map, so looking at the first one after it is enough.
  const std::string prefix = upperPath.empty() ? std::string() : upperPath + "/";
  auto it = hive.upper_bound(prefix);  // skips the root itself
  return it != hive.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string hiveFile(Hive hive) {
  if (hive == Hive::LocalMachine) {
    const char* file = std::getenv("KY_REGISTRY_MACHINE");
    return file && *file ? file : "/etc/ky/registry-machine.txt";
  }
  if (const char* file = std::getenv("KY_REGISTRY_USER"); file && *file) return file;
  std::string config;
  // A relative XDG_CONFIG_HOME is ignored in favour of the home folder.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    const std::string home = homeFolder();
    if (home.empty()) return std::string();
    config = home + "/.config";
  }
  return config + "/ky/registry-user.txt";
}

int32_t createKey(Hive which, const std::string& key) {
  std::vector<std::string> parts;
  if (!parsePath(key, parts)) return BAD_PATH;
  // Looking first, without the lock, lets an existing key succeed with no write access and no
  // rewrite. If another process creates the key after this look, `ensureKey` simply finds it.
  if (keyExists(which, key) == SUCCESS) return SUCCESS;
  return modify(which, [&](HiveData& hive) {
    ensureKey(hive, parts);
    return static_cast<int32_t>(SUCCESS);
  });
}

int32_t keyExists(Hive which, const std::string& key) {
  std::vector<std::string> parts;
  if (!parsePath(key, parts)) return BAD_PATH;
  HiveData hive;
  if (const int32_t error = load(which, hive)) return error;
  return findKey(hive, parts) ? SUCCESS : NOT_FOUND;
}

int32_t setValue(Hive which, const std::string& key, const Value& value) {
  std::vector<std::string> parts;
  if (!parsePath(key, parts)) return BAD_PATH;
  return modify(which, [&](HiveData& hive) {
    KeyRecord& record = ensureKey(hive, parts);
    if (Value* existing = findValue(record, value.name)) {
      // The value keeps its place and the first spelling of its name; just type and data change.
      existing->type = value.type;
      existing->data = value.data;
    } else {
      record.values.push_back(value);
    }
    return static_cast<int32_t>(SUCCESS);
  });
}

int32_t getValue(Hive which, const std::string& key, const std::string& name, Value& out) {
  std::vector<std::string> parts;
  if (!parsePath(key, parts)) return BAD_PATH;
  HiveData hive;
  if (const int32_t error = load(which, hive)) return error;
  KeyRecord* record = findKey(hive, parts);
  Value* value = record ? findValue(*record, name) : nullptr;
  // A missing key and a missing value give the same result, and `out` stays as it was.
  if (!value) return NOT_FOUND;
  out = *value;
  return SUCCESS;
}

int32_t getValues(Hive which, const std::string& key, std::vector<Value>& out) {
  std::vector<std::string> parts;
  if (!parsePath(key, parts)) return BAD_PATH;
  HiveData hive;
  if (const int32_t error = load(which, hive)) return error;
  KeyRecord* record = findKey(hive, parts);
  if (!record) return NOT_FOUND;
  out = record->values;
  return SUCCESS;
}

int32_t getSubKeys(Hive which, const std::string& key, std::vector<std::string>& out) {
  std::vector<std::string> parts;
  if (!parsePath(key, parts)) return BAD_PATH;
  HiveData hive;
  if (const int32_t error = load(which, hive)) return error;
  const std::string path = upper(join(parts, parts.size()));
  if (hive.find(path) == hive.end()) return NOT_FOUND;
  const std::string prefix = path.empty() ? std::string() : path + "/";
  // The map is ordered by upper-cased path, which gives the ascending order. Names are appended to
  // `out`, and the first index without the prefix ends the run.
  for (auto it = hive.upper_bound(prefix); it != hive.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.find('/', prefix.size()) != std::string::npos) continue;  // deeper
    const std::string& spelled = it->second.path;
    // Takes the name from the end of the stored spelling: for "Soft/Ky" below "SOFT/" the length
    // is 7 - 5 = 2, giving "Ky".
    out.push_back(spelled.substr(spelled.size() - (it->first.size() - prefix.size())));
  }
  return SUCCESS;
}

int32_t deleteKey(Hive which, const std::string& key) {
  std::vector<std::string> parts;
  if (!parsePath(key, parts)) return BAD_PATH;
  if (parts.empty()) return BAD_PATH;
  return modify(which, [&](HiveData& hive) {
    const std::string path = upper(join(parts, parts.size()));
    auto it = hive.find(path);
    if (it == hive.end()) return static_cast<int32_t>(NOT_FOUND);
    // Checked under the same lock as the erase, so no other writer can add a sub-key in between.
    if (hasSubKeys(hive, path)) return static_cast<int32_t>(ACCESS_DENIED);
    hive.erase(it);
    return static_cast<int32_t>(SUCCESS);
  });
}

int32_t deleteValue(Hive which, const std::string& key, const std::string& name) {
  std::vector<std::string> parts;
  if (!parsePath(key, parts)) return BAD_PATH;
  return modify(which, [&](HiveData& hive) {
    KeyRecord* record = findKey(hive, parts);
    if (!record) return static_cast<int32_t>(NOT_FOUND);
    for (auto it = record->values.begin(); it != record->values.end(); ++it) {
      if (sameName(it->name, name)) {
        record->values.erase(it);
        // Returns at once, because the erase has made the iterator invalid.
        return static_cast<int32_t>(SUCCESS);
      }
    }
    return static_cast<int32_t>(NOT_FOUND);
  });
}

// --- key handles --------------------------------------------------------------------------

struct KeyObject {
  Hive hive = Hive::CurrentUser;
  // True for the two objects of `rootKey`, which serve as parents and are not deleted.
  bool root = false;
  uint32_t access = 0;
  std::string file;       // the hive file, fixed when opened
  std::string path;       // first spelling, components joined by "/"
  std::string upperPath;  // the hive's index of the key
  // False for a key that `openImpl` has just created, which makes the first `refresh` read the
  // file whatever the stamp says.
  bool loaded = false;
  FileStamp stamp;        // state of the file that `values` were read from
  std::vector<Value> values;
};

namespace {

// Whether the process may replace the hive file (writers rename a new file over it).
bool canWrite(const std::string& file) {
  std::string folder = file.substr(0, file.find_last_of('/'));
  // A file directly below the root folder leaves nothing before its slash.
  if (folder.empty()) folder = "/";
  if (::access(file.c_str(), W_OK) != 0) {
    if (errno != ENOENT) return false;
    // A missing hive is created, with its missing folders: the nearest existing one decides.
    while (::access(folder.c_str(), F_OK) != 0) {
      if (errno != ENOENT) return false;
      // Goes up one folder at a time, from "/a/b/c" to "/a/b", until one exists or only "/" is
      // left.
      const size_t slash = folder.find_last_of('/');
      if (slash == std::string::npos || slash == 0) {
        folder = "/";
        break;
      }
      folder.resize(slash);
    }
  }
  // The temporary file is made and renamed in this folder, which takes write and search permission
  // there, besides write access to an existing hive file.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Reads the key's values again when the hive file changed since the last read. Unreadable
// lines are skipped here as in every read.
int32_t refresh(KeyObject& key) {
  struct stat info;
  FileStamp now;
  if (::stat(key.file.c_str(), &info) == 0) {
    now = FileStamp::of(info);
  } else if (errno != ENOENT) {
    return errorOf(errno);
  }
  // An unchanged file costs one `stat` call and no parsing.
  if (key.loaded && now == key.stamp) return SUCCESS;
  HiveData hive;
  FileStamp read;
  // The stamp kept is the one from this load, not `now`: the file may have been replaced since the
  // `stat`, and the stamp must match the values read.
  if (const int32_t error = loadFile(key.file, hive, &read)) return error;
  auto it = hive.find(key.upperPath);
  // The old values and stamp are left alone, so a later call looks again and the handle works once
  // more if the key is created anew.
  if (it == hive.end()) return KEY_DELETED;
  key.values = std::move(it->second.values);
  key.stamp = read;
  key.loaded = true;
  return SUCCESS;
}

// A root from `rootKey` cannot have its values read or set directly; opening the empty path below
// it gives an ordinary handle to the same place.
bool usable(Key key) { return key != nullptr && !key->root; }

int32_t openImpl(Key parent, const char* path, uint32_t access, bool create, Key* out) {
  if (!out) return BAD_PATH;
  *out = nullptr;
  if (!parent) return BAD_HANDLE;
  std::vector<std::string> parts;
  if (parent->root) {
    if (!parsePath(path ? path : "", parts)) return BAD_PATH;
  } else {
    std::string joined = parent->path;
    // Below "A/B" the path "C" becomes "A/B/C". No slash is added when the parent is the hive's
    // top, whose path is empty. The whole result is parsed again, so a path with a leading
    // separator fails.
    if (path && *path) joined += (joined.empty() ? "" : "/") + std::string(path);
    if (!parsePath(joined, parts)) return BAD_PATH;
  }
  // Below a root the environment is consulted at each open; below an open key the parent's file is
  // used, even if the variables have changed since.
  const std::string file = parent->root ? hiveFile(parent->hive) : parent->file;
  if (file.empty()) return NOT_FOUND;
  if ((access & (ACCESS_SET | ACCESS_CREATE_SUB_KEY)) && !canWrite(file)) return ACCESS_DENIED;

  // The unique pointer frees the object on each early return; ownership passes to the caller at
  // `release`.
  auto key = std::make_unique<KeyObject>();
  key->hive = parent->hive;
  key->access = access;
  key->file = file;
  HiveData hive;
  if (const int32_t error = loadFile(file, hive, &key->stamp)) return error;
  const std::string canonical = join(parts, parts.size());
  key->upperPath = upper(canonical);
  auto it = hive.find(key->upperPath);
  if (it != hive.end()) {
    // The stored spelling wins over the caller's.
    key->path = it->second.path;
    key->values = std::move(it->second.values);
    key->loaded = true;
  } else {
    if (!create) return NOT_FOUND;
    // The parent's right to create matters just when the key is missing; an existing one opens
    // without it.
    if (!parent->root && !(parent->access & ACCESS_CREATE_SUB_KEY)) return ACCESS_DENIED;
    const int32_t error = modifyFile(file, fileMode(parent->hive), [&](HiveData& data) {
      // Runs under the file lock on fresh data, so if another process has created the key since
      // the load above, its spelling is taken.
      key->path = ensureKey(data, parts).path;
      return static_cast<int32_t>(SUCCESS);
    });
    if (error) return error;  // the key is read on first use
  }
  *out = key.release();
  return SUCCESS;
}

}  // namespace

Key rootKey(Hive hive) {
  // Built once, on the first call, and shared by all callers, so the same hive gives the same
  // pointer each time.
  static KeyObject user = [] {
    KeyObject k;
    k.hive = Hive::CurrentUser;
    k.root = true;
    k.access = ACCESS_QUERY | ACCESS_SET | ACCESS_CREATE_SUB_KEY;
    return k;
  }();
  static KeyObject machine = [] {
    KeyObject k;
    k.hive = Hive::LocalMachine;
    k.root = true;
    k.access = ACCESS_QUERY | ACCESS_SET | ACCESS_CREATE_SUB_KEY;
    return k;
  }();
  return hive == Hive::CurrentUser ? &user : &machine;
}

int32_t openKey(Key parent, const char* path, uint32_t access, Key* out) {
  return openImpl(parent, path, access, false, out);
}

int32_t openOrCreateKey(Key parent, const char* path, uint32_t access, Key* out) {
  return openImpl(parent, path, access, true, out);
}

int32_t countValues(Key key, uint32_t* count) {
  if (!usable(key)) return BAD_HANDLE;
  if (!(key->access & ACCESS_QUERY)) return ACCESS_DENIED;
  if (!count) return BAD_PATH;
  if (const int32_t error = refresh(*key)) return error;
  *count = static_cast<uint32_t>(key->values.size());
  return SUCCESS;
}

int32_t enumValue(Key key, uint32_t index, char* name, uint32_t* nameRoom, uint32_t* type, void* data,
                  uint32_t* dataRoom) {
  if (!usable(key)) return BAD_HANDLE;
  if (!(key->access & ACCESS_QUERY)) return ACCESS_DENIED;
  if (!name || !nameRoom || (data && !dataRoom)) return BAD_PATH;
  if (const int32_t error = refresh(*key)) return error;
  if (index >= key->values.size()) return NO_MORE_ITEMS;
  const Value& value = key->values[index];
  // The comparison includes equality to leave space for the terminating zero: a name of 3 bytes
  // needs room for 4.
  if (value.name.size() >= *nameRoom) return MORE_DATA;
  if (value.data.size() > UINT32_MAX) return MORE_DATA;
  const uint32_t size = static_cast<uint32_t>(value.data.size());
  // With a null `data` this check is passed over, and the size is still reported at the end.
  if (data && size > *dataRoom) {
    *dataRoom = size;
    return MORE_DATA;
  }
  // Copying starts after the checks have passed, so a name or data room too small leaves `name`,
  // `type` and `data` as they were.
  std::memcpy(name, value.name.data(), value.name.size());
  name[value.name.size()] = '\0';
  *nameRoom = static_cast<uint32_t>(value.name.size());
  if (type) *type = value.type;
  if (data && size) std::memcpy(data, value.data.data(), size);
  if (dataRoom) *dataRoom = size;
  return SUCCESS;
}

int32_t setKeyValue(Key key, const char* name, uint32_t type, const void* data, uint32_t size) {
  if (!usable(key)) return BAD_HANDLE;
  if (!(key->access & ACCESS_SET)) return ACCESS_DENIED;
  if (size && !data) return BAD_PATH;
  // A null name means the value with the empty name.
  Value value{name ? name : "", type, size ? std::string(static_cast<const char*>(data), size) : std::string()};
  return modifyFile(key->file, fileMode(key->hive), [&](HiveData& hive) {
    auto it = hive.find(key->upperPath);
    // Unlike `setValue`, a write through a handle does not bring a deleted key back.
    if (it == hive.end()) return static_cast<int32_t>(KEY_DELETED);
    // The handle's own copy of the values is not touched: the rewrite changes the file's stamp, so
    // the next count or enumeration reads the new value.
    if (Value* existing = findValue(it->second, value.name)) {
      existing->type = value.type;
      existing->data = std::move(value.data);
    } else {
      it->second.values.push_back(std::move(value));
    }
    return static_cast<int32_t>(SUCCESS);
  });
}

int32_t closeKey(Key key) {
  if (!key) return BAD_HANDLE;
  // Closing a root succeeds and does nothing; any other handle is freed here and must not be used
  // again.
  if (!key->root) delete key;
  return SUCCESS;
}

}  // namespace KyRegistry
