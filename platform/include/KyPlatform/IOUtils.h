#pragma once
// Indentation manipulators for text streams: each stream keeps its own level.
#include <cstdint>
#include <ostream>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {
namespace IOUtils {

// The stream's level grows by one.
class KY_PLATFORM_API IncreaseIndentation {};
// The level drops by one, but never below 1.
class KY_PLATFORM_API DecreaseIndentation {};

// Writes base width times level blanks, then flushes.
class KY_PLATFORM_API Indent {
 public:
  static void setBaseWidth(uint64_t width);
  static uint64_t getBaseWidth();
  static uint64_t sWidth;  // blanks per level, 2 at start
};

KY_PLATFORM_API std::ostream& operator<<(std::ostream& os, const IncreaseIndentation&);
KY_PLATFORM_API std::ostream& operator<<(std::ostream& os, const DecreaseIndentation&);
KY_PLATFORM_API std::ostream& operator<<(std::ostream& os, const Indent&);

}  // namespace IOUtils
}  // namespace KyPlatform
