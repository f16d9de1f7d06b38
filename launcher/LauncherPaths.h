#pragma once
// Paths of the launcher: its folder, an edition's folder and the edition's program.
#include <string>

namespace LauncherPaths {

// The folder of an absolute file path: the last component stripped, "/" kept as "/".
// "" when the path has no folder.
inline std::string folderOf(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return file.substr(0, slash == 0 ? 1 : slash);
}

// The '/' is always added, even after "/".
inline std::string editionFolder(const std::string& folder, const char* edition) { return folder + "/" + edition; }

inline std::string editionProgram(const std::string& editionFolder) { return editionFolder + "/lomarinSim"; }

}  // namespace LauncherPaths
