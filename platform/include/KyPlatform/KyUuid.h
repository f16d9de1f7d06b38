#pragma once
// 128-bit identifiers: random by default, parsed from text, or derived from a name.
#include <cstdint>
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KySim {

class KY_PLATFORM_API KyUuid {
 public:
  // Not yet set: the first read of the bytes generates a random (version 4) value.
  KyUuid();
  // A valid UUID text (braces and dashes are ignored, 32 hex digits remain) gives that UUID;
  // anything else the null UUID and a DEBUG line.
  explicit KyUuid(const std::string& text);
  explicit KyUuid(const uint8_t bytes[16]);
  KyUuid(const KyUuid& other);
  KyUuid& operator=(const KyUuid& other);

  bool operator==(const KyUuid& other) const;
  bool operator!=(const KyUuid& other) const;
  bool operator<(const KyUuid& other) const;
  bool operator>(const KyUuid& other) const;

  // Lower-case 8-4-4-4-12 form.
  std::string toString() const;
  const uint8_t* getBytes() const;
  bool isNull() const;

  static const KyUuid& NullUuid();
  // A name that is itself a UUID text gives that UUID; any other name the version-5 UUID of the
  // name in the engine's namespace.
  static KyUuid createFromName(const std::string& name);

 protected:
  const uint8_t* getUUid() const;

 private:
  mutable uint8_t m_bytes[16];
  mutable bool m_set;
};

}  // namespace KySim
