#include "Ky/KyDoubleWinch.h"

#include <atomic>

#include "KyPlatform/KyLog.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyDoubleWinch, KyConstraint)

namespace {
// Read by the step's kinematic phase, written by the host between steps.
std::atomic<int> gLineAttachmentPositionAccuracy{5};
}  // namespace

void KyDoubleWinch::setLineAttachmentPositionAccuracy(int count) {
  if (count < 1) {
    LogDebug("KyDoubleWinch::setLineAttachmentPositionAccuracy: requires iteration count > 0");
    return;
  }
  gLineAttachmentPositionAccuracy.store(count, std::memory_order_relaxed);
}

int KyDoubleWinch::getLineAttachmentPositionAccuracy() {
  return gLineAttachmentPositionAccuracy.load(std::memory_order_relaxed);
}

}  // namespace Ky
