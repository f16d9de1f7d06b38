/*
 * Holds a four-number version with a release name and converts it to and from dotted text.
 * toString() builds its text on first use and keeps it, so code that changes the numbers has to
 * clear that copy, as operator= and parse() do. compare() ranks by the first three numbers.
 */
#include "KyPlatform/KyVersion.h"

#include <cstdint>

namespace Ky {

const char* KyGetVersion() { return "2020.3.0.68"; }

const KyVersion KyVersion::KalyraVersion(2020, 3, 0, 68, "2020a");

KyVersion::KyVersion() : major(2020), minor(3), servicePack(0), build(68), name("2020a") {}

// The zeros stay when the text does not parse, since parse() writes nothing on failure.
KyVersion::KyVersion(const std::string& versionText) : major(0), minor(0), servicePack(0), build(0) {
  parse(versionText, this);
}

KyVersion::KyVersion(int32_t major_, int32_t minor_, int32_t servicePack_, int32_t build_, const std::string& name_)
    : major(major_), minor(minor_), servicePack(servicePack_), build(build_), name(name_) {}

KyVersion::KyVersion(const KyVersion& other)
    : major(other.major), minor(other.minor), servicePack(other.servicePack), build(other.build), name(other.name) {}

KyVersion& KyVersion::operator=(const KyVersion& other) {
  if (this == &other) return *this;
  major = other.major;
  minor = other.minor;
  servicePack = other.servicePack;
  build = other.build;
  name = other.name;
  text.clear();
  return *this;
}

const std::string& KyVersion::toString() const {
  if (text.empty()) {
    text = std::to_string(static_cast<uint32_t>(major)) + "." + std::to_string(static_cast<uint32_t>(minor)) + "." +
           std::to_string(static_cast<uint32_t>(servicePack)) + "." + std::to_string(static_cast<uint32_t>(build));
  }
  return text;
}

// Build number and name do not count: 2020.3.0.68 and 2020.3.0.70 compare as 0.
int32_t KyVersion::compare(const KyVersion& a, const KyVersion& b) {
  const int32_t left[3] = {a.major, a.minor, a.servicePack};
  const int32_t right[3] = {b.major, b.minor, b.servicePack};
  for (int i = 0; i < 3; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

// Missing numbers become 0: "2020.3" gives 2020, 3, 0, 0, and empty text succeeds with four zeros.
// The name is left alone, and a null `out` only checks the text.
bool KyVersion::parse(const std::string& versionText, KyVersion* out) {
  int32_t numbers[4] = {0, 0, 0, 0};
  int stored = 0;
  // The run of digits being read; a number beyond the signed 32-bit range fails the parse
  // rather than wrap into another version.
  int64_t run = 0;
  bool inRun = false;
  for (size_t i = 0; i < versionText.size() && stored < 4; ++i) {
    const char c = versionText[i];
    if (c >= '0' && c <= '9') {
      run = run * 10 + (c - '0');
      // Tested after each digit, so the 64-bit run itself cannot overflow.
      if (run > INT32_MAX) return false;
      inRun = true;
    } else if (c == '.' && inRun) {
      numbers[stored++] = static_cast<int32_t>(run);
      run = 0;
      inRun = false;
    } else {
      // A dot without digits before it also ends here, as in ".5" or "1..2".
      return false;
    }
  }
  if (inRun && stored < 4) numbers[stored++] = static_cast<int32_t>(run);
  if (out) {
    out->major = numbers[0];
    out->minor = numbers[1];
    out->servicePack = numbers[2];
    out->build = numbers[3];
    out->text.clear();
  }
  return true;
}

}  // namespace Ky
