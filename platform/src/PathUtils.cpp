#include "PathUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "KyPlatform/StringConversions.h"

namespace KyPlatform {
namespace detail {

std::string currentDirectory() {
  std::string path(4096, '\0');
  while (!::getcwd(path.data(), path.size())) {
    if (errno != ERANGE) return std::string();
    path.resize(path.size() * 2);
  }
  path.resize(std::char_traits<char>::length(path.c_str()));
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

namespace {

// Folds "." and ".." lexically as POSIX resolves them: an empty part (a doubled slash) and "."
// name no folder, and ".." takes back the last real name. A path rooted at "/" (or the "//"
// of a network share) keeps its root, whose ".." is itself. Any other path keeps its first
// part, a drive or a folder the text is relative to, with the ".." right after it: folding
// those would name another place. A final name keeps no "/"; a path ending in "/", "." or ".."
// names a folder and ends in "/".
std::string foldPath(const std::string& text) {
  std::string out;
  size_t at = 0;
  const bool rooted = text[0] == '/';
  if (rooted) {
    at = text.find_first_not_of('/');
    if (at == std::string::npos) at = text.size();
    out = at == 2 ? "//" : "/";  // three or more slashes are the root itself
  } else {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return text;
    at = slash + 1;
    out = text.substr(0, at);
  }
  std::vector<size_t> names;  // where each real name kept in `out` starts
  bool endsInName = false;
  while (at <= text.size()) {
    size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    const size_t length = end - at;
    endsInName = false;
    if (length == 0 || (length == 1 && text[at] == '.')) {
      // nothing to keep
    } else if (length == 2 && text[at] == '.' && text[at + 1] == '.') {
      if (!names.empty()) {
        out.resize(names.back());
        names.pop_back();
      } else if (!rooted) {
        out += "../";
      }
    } else {
      names.push_back(out.size());
      out.append(text, at, length);
      out += '/';
      endsInName = end == text.size();
    }
    at = end + 1;
  }
  if (endsInName) out.pop_back();
  return out;
}

}  // namespace

std::string normalisePath(std::string path, bool directory) {
  if (directory && path.empty()) path = ".";
  std::replace(path.begin(), path.end(), '\\', '/');
  if (directory && path.back() != '/') path += '/';
  // Besides "/..." and "//...", a drive path ("E:/...") is absolute, as the universal form allows.
  // A ":" further on is part of a name here ("runs/12:30"), not a drive.
  const bool drive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
  const bool absolute = !path.empty() && path[0] != '.' && (path[0] == '/' || drive);
  if (!absolute) path = currentDirectory() + path;
  if (path.empty()) return path;
  if (!StringConversions::isValidUtf8(path)) return std::string();
  return foldPath(path);
}

int compareNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool listFolder(const std::string& folder, std::vector<DirEntry>& out, bool anyName) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  const size_t first = out.size();
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!anyName && !StringConversions::isValidUtf8(name)) continue;
    DirEntry e;
    e.name = name;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_LNK) {
      e.link = true;
      struct stat target;
      if (::fstatat(fd, entry->d_name, &target, 0) == 0) {
        e.folder = S_ISDIR(target.st_mode);
        e.regular = S_ISREG(target.st_mode);
      }
    } else {
      e.folder = type == DT_DIR;
      e.regular = type == DT_REG;
    }
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

}  // namespace detail
}  // namespace KyPlatform
