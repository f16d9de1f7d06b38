#pragma once
// A file path: absolute, "/" separators, no final "/".
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {

class Directory;

class KY_PLATFORM_API File {
 public:
  File();
  virtual ~File();
  File(const File& other);
  File(File&& other) noexcept;
  File& operator=(const File& other);
  File& operator=(File&& other) noexcept;

  // Normalised: "\\" becomes "/", a relative path gets the current directory in front, and
  // doubled slashes, "." and ".." are folded as POSIX resolves them. A path that is not UTF-8
  // gives the empty path.
  File(const std::string& path);

  // The file of the program or library that holds the address; empty when none does.
  static File thatContains(const void* address);

  std::string getName() const;
  // The name up to its last "." (the whole name when it has none).
  std::string getBaseName() const;
  // The name from its last "." on, the point included; empty when it has none.
  std::string getExtension() const;
  // The folder part, ending with "/".
  std::string getFolderPath() const;
  std::string toUniversalPath() const;
  std::string toNativePath() const;
  // The path names an existing entry that is not a folder.
  bool exists() const;

  // Without regard to case.
  bool operator<(const File& other) const;

 private:
  friend class Directory;
  static File fromNormalised(std::string path);
  std::string path_;
};

}  // namespace KyPlatform
