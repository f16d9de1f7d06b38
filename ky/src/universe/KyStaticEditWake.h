#pragma once
// Waking what the host's edits of static and animated parts reach, from the broad phase's new
// pairs.
#include "ZancSpace.h"

namespace Ky {

// A sleeping dynamic body gets no narrow phase against a static one: a pair of the two that begins
// to overlap can only come from the host putting static geometry into it (added, or its part
// moved), and the sleeper wakes to be pushed out. So with an animated part the host places
// without a velocity: nothing moving reaches the sleeper to wake it. Run after each update of the
// space, before its new pairs are taken.
void wakeSleepersMetByStaticGeometry(ZancSpace* space);

}  // namespace Ky
