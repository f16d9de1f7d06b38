/*
 * Creates, copies, removes, renames and searches files and folders through POSIX calls, reporting
 * failure by a false or empty result. Copying a tree first checks that the target lies outside the
 * source, then copyTree recurses, handing files to copyFile and links to copyLink. Removal works
 * on open folder descriptors and deletes links without entering them. A failure part way stops the
 * work and leaves what was already copied or deleted. Unique names draw on one atomic counter
 * shared by the whole process.
 */
#include "KyPlatform/Filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "KyPlatform/Process.h"
#include "KyPlatform/StringUtils.h"
#include "PathUtils.h"

namespace KyPlatform {
namespace Filesystem {
namespace {

// Needed before lstat, unlink and O_NOFOLLOW: with a final slash the system would resolve a link
// to the folder behind it. The root "/" is kept.
std::string withoutFinalSlash(const std::string& path) {
  return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

// Accepts one path component only. An embedded zero is refused because c_str() would end the name
// there.
bool validName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool copyContent(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take less than it was given: if 40000 of 65536 bytes go out, the next round sends
    // the remaining 25536.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Copies a regular file's bytes, mode and modification time. With overwrite the target is
// replaced atomically through a temporary file beside it; without, it must not exist.
bool copyFile(const std::string& from, const std::string& to, bool overwrite) {
  // Without waiting: a named pipe would hold the open until a writer came. Only a regular file
  // goes further, and for one the flag changes nothing.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat source;
  if (::fstat(in, &source) != 0 || !S_ISREG(source.st_mode)) {
    ::close(in);
    return false;
  }
  std::string temporary;
  int out;
  if (overwrite) {
    struct stat target;
    // lstat looks at the entry itself, so a link to a folder passes and is later replaced by the
    // rename, while a real folder is refused.
    if (::lstat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      ::close(in);
      return false;
    }
    // Kept beside the target so that the rename stays within one file system; mkostemp fills in
    // the six X characters.
    temporary = to + ".kycopy.XXXXXX";
    out = ::mkostemp(temporary.data(), O_CLOEXEC);
  } else {
    // O_EXCL makes the open fail if anything has the name, even a dangling link. The umask may
    // narrow the mode here; fchmod sets it in full later.
    out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, source.st_mode & 0777);
  }
  if (out < 0) {
    ::close(in);
    return false;
  }
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  // The times come last because writing the content would change them again. The mask 0777 leaves
  // out the set-user, set-group and sticky bits.
  bool ok = copyContent(in, out) && ::fchmod(out, source.st_mode & 0777) == 0 && ::futimens(out, times) == 0;
  ::close(in);
  // close stands first so that it runs even after a failed copy. Its result counts because some
  // write errors are reported only there.
  ok = ::close(out) == 0 && ok;
  if (ok && overwrite) ok = ::rename(temporary.c_str(), to.c_str()) == 0;
  // Without overwrite, the target was created by this very call, thanks to O_EXCL, so deleting it
  // cannot hit an older file.
  if (!ok) ::unlink(overwrite ? temporary.c_str() : to.c_str());
  return ok;
}

// Recreates a symbolic link with the same target.
bool copyLink(const std::string& from, const std::string& to, bool overwrite) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
  // readlink cuts long targets without saying so and adds no zero. A result that fills all 4096
  // bytes may be cut, so it counts as failure.
  if (n < 0 || static_cast<size_t>(n) >= target.size()) return false;
  target.resize(static_cast<size_t>(n));
  struct stat existing;
  if (::lstat(to.c_str(), &existing) == 0) {
    // symlink does not replace an existing entry, so the old one must go first. A folder does not
    // give way, even with overwrite.
    if (!overwrite || S_ISDIR(existing.st_mode) || ::unlink(to.c_str()) != 0) return false;
  }
  return ::symlink(target.c_str(), to.c_str()) == 0;
}

// A folder inside the target tree. An existing link there is an entry of the target, never a
// way out of it: with overwrite it gives way to a real folder, without it the copy fails.
bool makeInnerFolder(const std::string& path, bool overwrite) {
  const std::string bare = withoutFinalSlash(path);
  struct stat st;
  if (::lstat(bare.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    if (!overwrite || !S_ISLNK(st.st_mode) || ::unlink(bare.c_str()) != 0) return false;
  }
  return ::mkdir(bare.c_str(), 0777) == 0;
}

// Both paths must end in "/". The top folder goes through create(), which makes missing parents
// and accepts a link to a folder; the folders below go through makeInnerFolder, which does not
// accept links.
bool copyTree(const std::string& from, const std::string& to, bool overwrite, bool top) {
  if (!(top ? create(Directory(to)) : makeInnerFolder(to, overwrite))) return false;
  std::vector<detail::DirEntry> entries;
  // Every name, UTF-8 or not: a copy that skipped some would report a partial copy as whole.
  if (!detail::listFolder(from, entries, true)) return false;
  for (const detail::DirEntry& e : entries) {
    if (!e.folder) continue;
    // A link to a folder is copied as a link, so the recursion cannot loop or leave the source
    // through it.
    const bool ok = e.link ? copyLink(from + e.name, to + e.name, overwrite)
                           : copyTree(from + e.name + "/", to + e.name + "/", overwrite, false);
    if (!ok) return false;
  }
  for (const detail::DirEntry& e : entries) {
    if (e.folder) continue;
    bool ok;
    if (e.link) {
      ok = copyLink(from + e.name, to + e.name, overwrite);
    } else if (e.regular) {
      ok = copyFile(from + e.name, to + e.name, overwrite);
    } else {
      ok = false;  // sockets, pipes and devices cannot be copied as files
    }
    if (!ok) return false;
  }
  return true;
}

// Removes everything inside the open folder without following any link.
bool removeContents(int folder) {
  // closedir closes the descriptor given to fdopendir, so a duplicate is used and folder stays
  // open for the calls below. Both share one read position, so folder must be freshly opened.
  const int listing = ::dup(folder);
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return false;
  }
  // Names are collected before anything is deleted, so the listing is not changed while it is
  // being read.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      // Opened relative to the parent's descriptor and without following links: if the entry has
      // become a link since fstatat, the open fails.
      const int sub = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return false;
      const bool ok = removeContents(sub);
      ::close(sub);
      // AT_REMOVEDIR needs an empty folder, so the contents go first.
      if (!ok || ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return false;
    } else if (::unlinkat(folder, name.c_str(), 0) != 0) {
      return false;
    }
  }
  return true;
}

bool renameNoReplace(const std::string& from, const std::string& to) {
  // The kernel checks for an existing target and renames in a single step.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A taken name gives EEXIST and fails here; just these two codes lead on to the check by hand.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: check first.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

void globInto(const Directory& directory, const std::string& pattern, bool recursive, std::vector<File>& out) {
  const std::string path = directory.toUniversalPath();
  std::vector<detail::DirEntry> entries;
  if (path.empty() || !detail::listFolder(path, entries)) return;
  if (recursive) {
    // Subfolders come first, so their matches precede this folder's own. Links to folders are
    // skipped, which rules out endless loops.
    for (const detail::DirEntry& e : entries)
      if (e.folder && !e.link) globInto(directory.directory(e.name), pattern, true, out);
  }
  for (const detail::DirEntry& e : entries)
    if (!e.folder && e.name[0] != '.' && KySim::StringUtils::match(pattern, e.name, false))
      out.push_back(directory.file(e.name));
}

// The folder with every link on its way resolved, ending in "/"; the part that does not exist
// yet is kept as written. Empty when no part of it can be resolved.
std::string resolvedFolder(const std::string& folder) {
  // Example: with "/data/link" pointing to "/srv", "/data/link/new/sub/" fails twice while "new"
  // is missing, moving "sub/" and then "new/" into rest. Then "/data/link" resolves to "/srv", and
  // the result is "/srv/new/sub/".
  std::string existing = withoutFinalSlash(folder);
  std::string rest;
  for (;;) {
    if (char* real = ::realpath(existing.c_str(), nullptr)) {
      std::string out = real;
      std::free(real);
      // The root already comes back as "/" and must not gain a second slash.
      if (out.back() != '/') out += '/';
      return out + rest;
    }
    const size_t slash = existing.find_last_of('/');
    // Ends the climb when a relative path has no slash left or the root itself fails.
    if (slash == std::string::npos || existing.size() <= 1) return std::string();
    rest = existing.substr(slash + 1) + "/" + rest;
    existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
  }
}

std::atomic<uint32_t> gUniqueCounter{0};

}  // namespace

bool changeCurrentDirectory(const Directory& directory) {
  const std::string path = directory.toUniversalPath();
  return !path.empty() && ::chdir(path.c_str()) == 0;
}

bool create(const Directory& directory) {
  if (directory.exists()) return true;
  const std::string path = directory.toUniversalPath();
  if (path.empty()) return false;
  const Directory parent = directory.parent();
  // Missing parents are made from the top down. At the root parent() equals the folder, which ends
  // the recursion.
  if (!(parent == directory) && !parent.exists() && !create(parent)) return false;
  ::mkdir(withoutFinalSlash(path).c_str(), 0777);
  // The folder's presence decides, not mkdir's result, so a folder made by another process in the
  // meantime counts as success.
  return directory.exists();
}

// Makes the missing folders, then an empty file. An existing file or link makes it fail, and so
// does a path without a folder part.
bool create(const File& file) {
  const std::string path = file.toUniversalPath();
  if (path.empty()) return false;
  const Directory folder(file);
  if (!folder.exists() && !create(folder)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool copy(const Directory& from, const Directory& to, bool overwrite) {
  const std::string source = from.toUniversalPath();
  const std::string target = to.toUniversalPath();
  if (!from.exists() || target.empty()) return false;
  // A target inside the source would be copied into itself without end, also when a link
  // on the way leads there.
  if (target.compare(0, source.size(), source) == 0) return false;
  // Compared with links resolved: if "/b" points to "/a", the target "/b/x/" becomes "/a/x/" and
  // is refused for the source "/a/". The final slashes keep "/ab/" from counting as inside "/a/".
  const std::string realSource = resolvedFolder(source);
  const std::string realTarget = resolvedFolder(target);
  if (realSource.empty() || realTarget.empty() || realTarget.compare(0, realSource.size(), realSource) == 0)
    return false;
  return copyTree(source, target, overwrite, true);
}

bool copy(const File& file, const Directory& to, bool overwrite) {
  if (!file.exists() || !to.exists()) return false;
  return copyFile(file.toUniversalPath(), to.toUniversalPath() + file.getName(), overwrite);
}

// The target's folder must already exist; it is not created here.
bool copy(const File& from, const File& to, bool overwrite) {
  if (!from.exists() || to.toUniversalPath().empty()) return false;
  return copyFile(from.toUniversalPath(), to.toUniversalPath(), overwrite);
}

bool remove(const Directory& directory) {
  if (!directory.exists()) return false;
  const std::string path = withoutFinalSlash(directory.toUniversalPath());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  // For a link to a folder only the link is deleted; the folder behind it keeps its contents.
  if (S_ISLNK(st.st_mode)) return ::unlink(path.c_str()) == 0 && !directory.exists();
  const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return false;
  const bool emptied = removeContents(folder);
  ::close(folder);
  return emptied && ::rmdir(path.c_str()) == 0 && !directory.exists();
}

bool remove(const File& file) {
  const std::string path = file.toUniversalPath();
  return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool rename(const Directory& directory, const std::string& newName) {
  if (!validName(newName) || directory.toUniversalPath().empty()) return false;
  const std::string from = withoutFinalSlash(directory.toUniversalPath());
  const std::string to = directory.parent().toUniversalPath() + newName;
  // At the root parent() returns the folder itself, so both texts match and the rename is refused.
  // Otherwise "/a/b/" with the new name "c" moves "/a/b" to "/a/c".
  return from != withoutFinalSlash(directory.parent().toUniversalPath()) && renameNoReplace(from, to);
}

bool rename(const File& file, const std::string& newName) {
  if (!validName(newName) || file.toUniversalPath().empty()) return false;
  return renameNoReplace(file.toUniversalPath(), file.getFolderPath() + newName);
}

// Gives whole seconds and follows links; on failure the output is left untouched.
bool getLastModifiedTime(const File& file, int64_t* seconds) {
  struct stat st;
  if (!seconds || ::stat(file.toUniversalPath().c_str(), &st) != 0) return false;
  *seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  return true;
}

std::vector<File> glob(const Directory& directory, const std::string& pattern, bool recursive) {
  std::vector<File> out;
  globInto(directory, pattern, recursive, out);
  return out;
}

// Appends the matches to out and keeps what it already holds.
void glob(const Directory& directory, const std::string& pattern, bool recursive, std::vector<File>& out) {
  globInto(directory, pattern, recursive, out);
}

// A failed exchange reloads current, so two threads cannot get the same number. The counter stops
// at its maximum instead of wrapping, and from then on the result is empty. The first name for
// prefix "tool" in process 321 is "tool_321_1".
std::string createUniqueName(const std::string& prefix) {
  uint32_t current = gUniqueCounter.load();
  do {
    if (current == std::numeric_limits<uint32_t>::max()) return std::string();
  } while (!gUniqueCounter.compare_exchange_weak(current, current + 1));
  return prefix + "_" + std::to_string(KySim::Process::getProcessID()) + "_" + std::to_string(current + 1);
}

File createTempFile(const std::string& extension) {
  // The extension ends the name: it cannot lead into another folder.
  if (extension.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return File();
  const Directory folder(Directory::TEMPORARY_DIRECTORY);
  if (!folder.exists()) return File();
  const std::string base = File(KySim::Process::getProcessFileName()).getBaseName();
  // A name taken by someone else (or a planted link) is skipped, never opened.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string unique = createUniqueName(base);
    if (unique.empty()) return File();
    // The extension is given without its dot: "txt" ends the name in ".txt".
    const std::string path = folder.toUniversalPath() + unique + (extension.empty() ? "" : "." + extension);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return File(path);
    }
    // Only a taken name is worth another try; other errors, such as a folder without write
    // permission, would repeat.
    if (errno != EEXIST) return File();
  }
  return File();
}

// The file is made to find a free name and then deleted, so nothing holds the name after the
// return.
File createTempFileName(const std::string& extension) {
  File file = createTempFile(extension);
  if (!file.toUniversalPath().empty()) ::unlink(file.toUniversalPath().c_str());
  return file;
}

}  // namespace Filesystem
}  // namespace KyPlatform
