#pragma once
// Reads options and their values out of a program's argument list.
#include <cstdint>
#include <sstream>
#include <string>

#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyPlatformExport.h"

namespace Ky {

class KY_PLATFORM_API KyCommandLine {
 public:
  // Every argument is copied, the program name included.
  KyCommandLine(int32_t argc, const char* const* argv);
  // Wide (UTF-16) arguments are converted to UTF-8.
  KyCommandLine(int32_t argc, const wchar_t* const* argv);

  // Index of the first argument equal to `option` (case-sensitive), or -1.
  int32_t getPos(const char* option) const;
  // Removes the arguments at the given indices, keeping the others in order. Indices outside the
  // list and repeated ones are ignored.
  void eatArg(const int32_t* indices, int32_t count);

  bool checkFor(const char* option, bool remove);
  // `options` ends with a null entry; every entry is checked, also after a hit.
  bool checkForList(const char* const* options, bool remove);

  // Missing or unreadable values give 0 (or an empty string) with a DEBUG line. Integers out of
  // the 32-bit range saturate.
  int32_t getInt(const char* option, bool remove);
  double getKyReal(const char* option, bool remove);
  int32_t getKyRealArray(const char* option, double* out, int32_t n, bool remove);
  std::string getString(const char* option, bool remove);

  void addOption(const char* option, const char* description);
  void printHelp() const;

  int32_t getCount() const { return m_count; }
  const KyArray<std::string>& getArguments() const { return m_arguments; }

 private:
  void eatRange(int32_t first, int32_t count);

  int32_t m_count;
  KyArray<std::string> m_arguments;
  std::ostringstream m_help;
};

}  // namespace Ky
