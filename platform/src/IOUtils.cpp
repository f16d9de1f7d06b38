/*
 * Writes indentation to streams. Each stream keeps its own level in an iword slot, which the
 * increase and decrease manipulators change, while the base width is shared by all streams.
 */
#include "KyPlatform/IOUtils.h"

namespace KyPlatform {
namespace IOUtils {
namespace {

// One stream-storage slot per process; every stream starts at level 0.
int levelSlot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

}  // namespace

uint64_t Indent::sWidth = 2;

void Indent::setBaseWidth(uint64_t width) { sWidth = width; }
uint64_t Indent::getBaseWidth() { return sWidth; }

std::ostream& operator<<(std::ostream& os, const IncreaseIndentation&) {
  ++os.iword(levelSlot());
  return os;
}

std::ostream& operator<<(std::ostream& os, const DecreaseIndentation&) {
  long& level = os.iword(levelSlot());
  // Level 3 becomes 2, and level 1 stays at 1.
  level = level - 1 < 1 ? 1 : level - 1;
  return os;
}

std::ostream& operator<<(std::ostream& os, const Indent&) {
  const long level = os.iword(levelSlot());
  if (level > 0) {
    // Width 2 at level 3 gives 6 spaces.
    const uint64_t count = Indent::sWidth * static_cast<uint64_t>(level);
    for (uint64_t i = 0; i < count; ++i) os.put(' ');
  }
  return os.flush();
}

}  // namespace IOUtils
}  // namespace KyPlatform
