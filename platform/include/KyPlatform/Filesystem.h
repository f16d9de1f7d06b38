#pragma once
// File-system operations on Directory and File paths. Failures come back as false or an empty
// result; nothing is logged.
#include <cstdint>
#include <string>
#include <vector>

#include "KyPlatform/Directory.h"
#include "KyPlatform/File.h"
#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {
namespace Filesystem {

KY_PLATFORM_API bool changeCurrentDirectory(const Directory& directory);
// Creates the folder and its missing parents; true when it exists afterwards.
KY_PLATFORM_API bool create(const Directory& directory);
// Creates a new empty file (and its folder); false when the file exists already.
KY_PLATFORM_API bool create(const File& file);
// Copies the tree. Symbolic links are recreated with the same target, never followed.
KY_PLATFORM_API bool copy(const Directory& from, const Directory& to, bool overwrite);
KY_PLATFORM_API bool copy(const File& file, const Directory& to, bool overwrite);
KY_PLATFORM_API bool copy(const File& from, const File& to, bool overwrite);
// Removes the tree. A symbolic link inside is removed itself; what it points to is untouched.
KY_PLATFORM_API bool remove(const Directory& directory);
KY_PLATFORM_API bool remove(const File& file);
// `newName` is one name component: no "/" or "\\", not "." or "..". An existing target stays.
KY_PLATFORM_API bool rename(const Directory& directory, const std::string& newName);
KY_PLATFORM_API bool rename(const File& file, const std::string& newName);
// Seconds since 1970-01-01 UTC.
KY_PLATFORM_API bool getLastModifiedTime(const File& file, int64_t* seconds);

// Files whose names match the pattern ("*", "?", case ignored); with `recursive` the matches of
// the sub-folders come first. Symbolic links to folders are not descended.
KY_PLATFORM_API std::vector<File> glob(const Directory& directory, const std::string& pattern, bool recursive);
KY_PLATFORM_API void glob(const Directory& directory, const std::string& pattern, bool recursive,
                          std::vector<File>& out);

// prefix_pid_counter, the counter counting from 1 per process; "" once it is exhausted.
KY_PLATFORM_API std::string createUniqueName(const std::string& prefix);
// Creates a new file (mode 0600, never through an existing name or link) in the temporary
// folder, named after the program; empty on failure.
KY_PLATFORM_API File createTempFile(const std::string& extension);
// Such a name, with no file there.
KY_PLATFORM_API File createTempFileName(const std::string& extension);

}  // namespace Filesystem
}  // namespace KyPlatform
