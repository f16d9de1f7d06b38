#include "PluginBuildInfo.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "KyPlatform/KyLog.h"

namespace KyPluginSystem {
namespace {

// What this library was built as, in the terms plug-ins report.
constexpr const char* kCompilerName = "MSVC";
constexpr int32_t kCompilerVersion = 1900;
constexpr int32_t kVersionMajor = 2020;
constexpr int32_t kVersionMinor = 3;
constexpr int32_t kVersionServicePack = 0;

// The value as atoi reads it (leading white space, a sign, the digits up to any other
// character; none gives 0). False for a number outside the signed 32-bit range.
bool readNumber(const std::string& text, int32_t& value) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : int64_t(INT32_MAX);
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) return false;
  }
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

PluginBuildInfo parse(const std::string& text, bool& readable) {
  // One entry a line: the key up to the first colon, the value after it without the blanks
  // around it (a carriage return of Windows line ends included). Blank lines, comments and
  // other lines without a colon are skipped, and so are empty values.
  std::map<std::string, std::string> table;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const size_t colon = static_cast<size_t>(std::find(text.begin() + start, text.begin() + end, ':') - text.begin());
    if (colon < end) {
      size_t first = colon + 1;
      size_t last = end;
      while (first < last && isBlank(text[first])) ++first;
      while (last > first && isBlank(text[last - 1])) --last;
      if (first < last) table[text.substr(start, colon - start)] = text.substr(first, last - first);
    }
    start = end + 1;
  }
  readable = !table.empty();

  // A number out of range is a malformed entry: it counts as absent.
  auto number = [&table](const char* name) -> int32_t {
    const auto it = table.find(name);
    int32_t value = 0;
    if (it == table.end() || !readNumber(it->second, value)) return 0;
    return value;
  };
  PluginBuildInfo info;
  info.platform = number("Plateform");
  const auto compiler = table.find("CompilerName");
  if (compiler != table.end()) info.compilerName = compiler->second;
  info.compilerVersion = number("CompilerVersion");
  info.release = number("Release");
  info.versionMajor = number("KyVersionMajor");
  info.versionMinor = number("KyVersionMinor");
  info.versionServicePack = number("KyVersionServicePack");
  return info;
}

}  // namespace

PluginBuildInfo parseBuildInfo(const std::string& text, bool* readable) {
  bool read = false;
  PluginBuildInfo info;
  try {
    info = parse(text, read);
  } catch (const std::exception& e) {
    Ky::LogWarn("KyPluginManager - The following error occurred when parsing the build info : %s.", e.what());
    info = PluginBuildInfo();
    read = false;
  } catch (...) {
    Ky::LogWarn("KyPluginManager - An error occurred when parsing the build info");
    info = PluginBuildInfo();
    read = false;
  }
  if (readable) *readable = read;
  return info;
}

bool isBuildInfoCompatible(const PluginBuildInfo& info, const std::string& shownName, std::string* refusal) {
  if (info.compilerName != kCompilerName) return true;
  if (info.release != 1) {
    if (refusal)
      *refusal = "The plugin " + shownName + " was built in " + "debug" + " mode while Kalyra was built in " +
                 "release" + " mode";
    return false;
  }
  if (info.compilerVersion != kCompilerVersion)
    Ky::LogDebug("The plugin %s was created with the compiler version %d of MS Visual C++ Compiler while Kalyra was "
                 "compiled with %d.",
                 shownName.c_str(), info.compilerVersion, kCompilerVersion);
  if (info.versionMajor != kVersionMajor || info.versionMinor != kVersionMinor ||
      info.versionServicePack != kVersionServicePack)
    Ky::LogDebug("The plugin %s was created with the Kalyra version %d.%d.%d while the current version is %d.%d.%d.",
                 shownName.c_str(), info.versionMajor, info.versionMinor, info.versionServicePack, kVersionMajor,
                 kVersionMinor, kVersionServicePack);
  return true;
}

}  // namespace KyPluginSystem
