#pragma once
// A folder path: absolute, "/" separators and a final "/".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KyPlatform/File.h"
#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {

class KY_PLATFORM_API Directory {
 public:
  enum WellKnownDirectory : int32_t {
    CURRENT_DIRECTORY = 0,
    SYSTEM_DRIVE = 1,             // "/"
    USER_PROFILE = 2,             // $HOME, else the password entry's home
    PROGRAM_DIRECTORY = 3,        // the folder of the program's file
    PLATFORM_LIBRARY_DIRECTORY = 4,  // the folder of this library's file
    TEMPORARY_DIRECTORY = 5,      // $TMPDIR, else "/tmp"
  };

  static const char SEPARATOR_NATIVE;     // '\\'
  static const char SEPARATOR_UNIVERSAL;  // '/'

  Directory();
  Directory(const Directory& other);
  Directory(Directory&& other) noexcept;
  Directory& operator=(const Directory& other);
  Directory& operator=(Directory&& other) noexcept;

  // Normalised as for File, with a final "/"; "" stands for ".".
  Directory(const std::string& path);
  // Any other value gives the empty path.
  Directory(WellKnownDirectory which);
  // The file's folder.
  explicit Directory(const File& file);

  // The last component, without the final slashes.
  std::string getName() const;
  std::string toUniversalPath() const;
  std::string toNativePath() const;
  // The rest after `base` when the path begins with it (case ignored), else the whole path.
  std::string relativeTo(const Directory& base, bool native = false) const;

  bool exists() const;
  // False for the root and for folders directly below it; else whether the parent exists.
  bool hasParent() const;
  bool hasDirectory(const std::string& name) const;
  bool hasFile(const std::string& name) const;

  // The folder above, with any ".." or doubled slash in the path folded; the path itself for
  // a root, a drive, or a ".." kept after a drive.
  Directory parent() const;
  // Path + name, with a final "/" (no "." or ".." folding).
  Directory directory(const std::string& name) const;
  // Path + name, unchanged.
  File file(const std::string& name) const;

  // Entries in ascending byte order of their names; names that are not UTF-8 are skipped.
  // Folders (links to folders included), "." and ".." excepted.
  std::vector<Directory> directories() const;
  void directories(std::vector<Directory>& out) const;
  // Entries that are neither folders nor hidden (names beginning with ".").
  std::vector<File> files() const;
  void files(std::vector<File>& out) const;

  // The deepest existing folder that holds every one of them; null when there is none.
  static std::shared_ptr<Directory> commonRootOf(std::vector<Directory> directories);

  // Without regard to case.
  bool operator==(const Directory& other) const;
  bool operator<(const Directory& other) const;

 private:
  static Directory fromNormalised(std::string path);
  std::string path_;
};

}  // namespace KyPlatform
