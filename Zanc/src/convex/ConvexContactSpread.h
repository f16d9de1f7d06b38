#pragma once
// Past 8 contacts the reduction keeps the first ones as they come, and the hull routines find a
// fine face's points in order round its rim or outward from its deepest vertex: those would hold
// the body up on one side only.
#include <cstdint>

#include "ZancContact.h"

// Keeps `room` of the `count` contacts spread over the patch, at the front: the deepest, then each
// time the one farthest across n (unit) from those kept, the first of equals. Uses the contacts'
// volumes as scratch (the reduction clears them). Returns the number kept: count itself while it is
// within room or room is at most 8.
int32_t ZancContactSpreadOverRoom(ZancContact* contacts, int32_t count, int32_t room, const double n[3]);
