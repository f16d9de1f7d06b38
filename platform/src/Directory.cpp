/*
 * Keeps a folder as one string, path_, and answers questions about it by text work plus stat and
 * folder listings. A path_ that is not empty has to end in "/", because child names are simply
 * appended and prefixes are compared as text. Text given to the constructor goes through
 * normalisePath, while results built from an existing path_ use fromNormalised and skip that step.
 * Climbing rests on parent(), which returns the folder itself when it can go no higher. An empty
 * path_ stands for no folder.
 */
#include "KyPlatform/Directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "KyPlatform/Process.h"
#include "PathUtils.h"

namespace KyPlatform {
namespace {

bool isFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Turns "C:\tmp" into "C:/tmp/". Empty text becomes "/", the root, so callers must test for an
// empty path before calling.
std::string withFinalSlash(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// The path without its final slashes ("/" itself gives "").
std::string withoutFinalSlashes(const std::string& path) {
  const size_t last = path.find_last_not_of('/');
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // The call returns 0 with found still null when the user has no entry, hence both tests. pw_dir
  // points into the local buffer, so it must be copied into the returned string here.
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::string();
}

// Anchors the library's own file for the well-known folder 4.
void libraryAnchor() {}

}  // namespace

const char Directory::SEPARATOR_NATIVE = '\\';
const char Directory::SEPARATOR_UNIVERSAL = '/';

Directory::Directory() = default;
Directory::Directory(const Directory& other) = default;
Directory::Directory(Directory&& other) noexcept = default;
Directory& Directory::operator=(const Directory& other) = default;
Directory& Directory::operator=(Directory&& other) noexcept = default;

Directory::Directory(const std::string& path) : path_(detail::normalisePath(path, true)) {}

// path_ stays empty when no home, program or library path is found, or when the value has no case
// below.
Directory::Directory(WellKnownDirectory which) {
  switch (which) {
    case CURRENT_DIRECTORY: path_ = detail::currentDirectory(); break;
    case SYSTEM_DRIVE: path_ = "/"; break;
    case USER_PROFILE: {
      const std::string home = homeFolder();
      if (!home.empty()) path_ = withFinalSlash(home);
      break;
    }
    case PROGRAM_DIRECTORY: {
      const std::string& program = KySim::Process::getProcessFileName();
      // The program file is treated as a folder so that parent() yields the folder holding it:
      // "/opt/app/tool" becomes "/opt/app/tool/", then "/opt/app/".
      if (!program.empty()) path_ = fromNormalised(withFinalSlash(program)).parent().path_;
      break;
    }
    case PLATFORM_LIBRARY_DIRECTORY: {
      const std::string library = File::thatContains(reinterpret_cast<const void*>(&libraryAnchor)).toUniversalPath();
      if (!library.empty()) path_ = fromNormalised(withFinalSlash(library)).parent().path_;
      break;
    }
    case TEMPORARY_DIRECTORY: {
      const char* tmp = std::getenv("TMPDIR");
      path_ = withFinalSlash(tmp && *tmp ? tmp : "/tmp");
      break;
    }
    default: break;
  }
}

Directory::Directory(const File& file) : path_(file.getFolderPath()) {}

// Stores the path unchecked: the caller must supply forward slashes and the final "/".
Directory Directory::fromNormalised(std::string path) {
  Directory directory;
  directory.path_ = std::move(path);
  return directory;
}

// "/a/b/" gives "b", and the root gives an empty name.
std::string Directory::getName() const {
  const std::string trimmed = withoutFinalSlashes(path_);
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string Directory::toUniversalPath() const { return path_; }

std::string Directory::toNativePath() const {
  std::string native(path_);
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

// The base's final slash makes a match end at a folder boundary: "/a/b/c/" relative to "/a/" is
// "b/c/", while "/ab/" keeps its full path. A path outside the base is returned whole.
std::string Directory::relativeTo(const Directory& base, bool native) const {
  std::string out = path_;
  if (path_.size() >= base.path_.size() && detail::compareNoCase(path_.substr(0, base.path_.size()), base.path_) == 0)
    out = path_.substr(base.path_.size());
  if (native) std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

bool Directory::exists() const { return isFolder(path_); }

bool Directory::hasParent() const {
  if (path_.empty()) return false;
  const Directory up = parent();
  // A parent that does not climb (a ".." the path keeps) is none; nor is a root or drive.
  if (up.path_.size() >= path_.size()) return false;
  // A folder directly under the root ends here: "/usr/" has the parent "/", which trims to
  // nothing. "/usr/lib/" passes, since "/usr" still holds a slash.
  if (withoutFinalSlashes(up.path_).find('/') == std::string::npos) return false;
  return isFolder(up.path_);
}

bool Directory::hasDirectory(const std::string& name) const { return isFolder(path_ + name); }

bool Directory::hasFile(const std::string& name) const {
  struct stat st;
  return ::stat((path_ + name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Directory Directory::parent() const {
  if (withoutFinalSlashes(path_).find('/') == std::string::npos) return *this;
  // Folded with the path, so that a ".." or doubled slash left by directory() counts as POSIX
  // counts it.
  Directory up(path_ + "..");
  // A ".." the folding keeps (after a drive) would only grow the path: climbing stops there, as
  // at a root, so that walks up through parent() end.
  const std::string upTrimmed = withoutFinalSlashes(up.path_);
  // The size test keeps the offset from going below zero. "C:/.." is caught here, so the drive's
  // folder returns itself.
  if (upTrimmed == ".." || (upTrimmed.size() > 2 && upTrimmed.compare(upTrimmed.size() - 3, 3, "/..") == 0))
    return *this;
  return up;
}

Directory Directory::directory(const std::string& name) const { return fromNormalised(withFinalSlash(path_ + name)); }

File Directory::file(const std::string& name) const { return File::fromNormalised(path_ + name); }

std::vector<Directory> Directory::directories() const {
  std::vector<Directory> out;
  directories(out);
  return out;
}

// Appends to out without clearing it; an empty path or a failed listing adds nothing.
void Directory::directories(std::vector<Directory>& out) const {
  std::vector<detail::DirEntry> entries;
  if (path_.empty() || !detail::listFolder(path_, entries)) return;
  for (const detail::DirEntry& e : entries)
    if (e.folder) out.push_back(fromNormalised(path_ + e.name + "/"));
}

std::vector<File> Directory::files() const {
  std::vector<File> out;
  files(out);
  return out;
}

void Directory::files(std::vector<File>& out) const {
  std::vector<detail::DirEntry> entries;
  if (path_.empty() || !detail::listFolder(path_, entries)) return;
  for (const detail::DirEntry& e : entries)
    if (!e.folder && e.name[0] != '.') out.push_back(File::fromNormalised(path_ + e.name));
}

// Starts from the first folder and climbs until its path is a prefix of all the others:
// "/srv/a/b/" and "/srv/a/c/" meet at "/srv/a/". The loop ends because hasParent() demands a
// shorter path. It also demands that the parent exists on disk and is not the root, so folders
// that share just "/" give null unless the first one is "/" itself.
std::shared_ptr<Directory> Directory::commonRootOf(std::vector<Directory> directories) {
  if (directories.empty()) return nullptr;
  Directory candidate = directories.front();
  for (;;) {
    const bool holdsAll = std::all_of(directories.begin(), directories.end(), [&](const Directory& d) {
      return d.path_.compare(0, candidate.path_.size(), candidate.path_) == 0;
    });
    if (holdsAll) return std::make_shared<Directory>(candidate);
    if (!candidate.hasParent()) return nullptr;
    candidate = candidate.parent();
  }
}

// Equality and order use the same comparison, so two folders are equal exactly when neither sorts
// before the other.
bool Directory::operator==(const Directory& other) const { return detail::compareNoCase(path_, other.path_) == 0; }
bool Directory::operator<(const Directory& other) const { return detail::compareNoCase(path_, other.path_) < 0; }

}  // namespace KyPlatform
