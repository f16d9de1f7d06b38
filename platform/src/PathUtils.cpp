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

std::string normalisePath(std::string path, bool directory) {
  if (directory && path.empty()) path = ".";
  std::replace(path.begin(), path.end(), '\\', '/');
  if (directory && path.back() != '/') path += '/';
  // Besides "/..." and "//...", a ":" anywhere marks a drive path, as the universal form allows.
  const bool absolute = !path.empty() && path[0] != '.' && (path[0] == '/' || path.find(':') != std::string::npos);
  if (!absolute) path = currentDirectory() + path;

  for (size_t pos; (pos = path.find("/./")) != std::string::npos;) path.replace(pos, 3, "/");

  for (size_t pos; (pos = path.find("/../")) != std::string::npos;) {
    const size_t last = pos == 0 ? std::string::npos : path.rfind('/', pos - 1);
    if (last == std::string::npos) break;  // nothing before it to fold
    path.replace(last, pos + 4 - last, "/");
  }
  if (!StringConversions::isValidUtf8(path)) return std::string();
  return path;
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

bool listFolder(const std::string& folder, std::vector<DirEntry>& out) {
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
    if (!StringConversions::isValidUtf8(name)) continue;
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
