/*
 * Answers 1 for one skipped geometry and otherwise defers to the caller's filter, or 0 without
 * one.
 */
#include "Ky/tools/KyLineSegIntersectSub.h"

namespace Ky {

KyLineSegIntersectSub::~KyLineSegIntersectSub() = default;

int KyLineSegIntersectArraySub::collisionFilter(KyCollisionGeometry* geometry) {
  if (geometry == m_skip) return 1;
  return m_callerFilter ? m_callerFilter->collisionFilter(geometry) : 0;
}

}  // namespace Ky
