#pragma once
// The release record: four numbers, a release name and a cached dotted text.
#include <cstdint>
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace Ky {

// "2020.3.0.68".
KY_PLATFORM_API const char* KyGetVersion();

class KY_PLATFORM_API KyVersion {
 public:
  // This release.
  KyVersion();
  // All numbers 0 and no name, then the text parsed into it (numbers stay 0 on failure).
  explicit KyVersion(const std::string& text);
  KyVersion(int32_t major, int32_t minor, int32_t servicePack, int32_t build, const std::string& name);
  // Copies take the numbers and the name; their text is built anew.
  KyVersion(const KyVersion& other);
  KyVersion& operator=(const KyVersion& other);

  // "major.minor.servicePack.build", each written as an unsigned 32-bit value.
  const std::string& toString() const;

  // -1, 0 or 1 by major, then minor, then service pack; the build and the name do not count.
  static int32_t compare(const KyVersion& a, const KyVersion& b);
  // Dotted decimal numbers, at most four taken; fails on a letter, a leading point, two points
  // in a row or a number above 2147483647, leaving `out` untouched. On success `out` gets the
  // numbers (its name stays).
  static bool parse(const std::string& text, KyVersion* out);

  static const KyVersion KalyraVersion;

  int32_t major;
  int32_t minor;
  int32_t servicePack;
  int32_t build;
  mutable std::string text;  // empty until toString
  std::string name;
};

}  // namespace Ky
