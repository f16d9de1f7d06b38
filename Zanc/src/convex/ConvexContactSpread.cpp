/*
 * Thins the contacts in place by greedy farthest-point picks, swapping each pick to the front, so
 * the array stays a permutation of its input with the volumes overwritten.
 */
#include "convex/ConvexContactSpread.h"

#include <algorithm>
#include <utility>

int32_t ZancContactSpreadOverRoom(ZancContact* contacts, int32_t count, int32_t room, const double n[3]) {
  if (room <= 8 || count <= room) return count;
  auto across = [n](const ZancContact& a, const ZancContact& b) {
    const double d[3] = {a.position[0] - b.position[0], a.position[1] - b.position[1], a.position[2] - b.position[2]};
    const double h = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
    // Taking the part along n off the squared length leaves the gap within the patch, so depth
    // differences do not pass for spread: d = (3, 0, 4) with n = z gives 25 - 16 = 9.
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - h * h;
  };
  int32_t deepest = 0;
  for (int32_t i = 1; i < count; ++i)
    if (contacts[i].separation < contacts[deepest].separation) deepest = i;
  std::swap(contacts[0], contacts[deepest]);
  // Each candidate's volume holds its squared gap to the nearest kept one.
  for (int32_t i = 1; i < count; ++i) contacts[i].volume = across(contacts[i], contacts[0]);
  for (int32_t k = 1; k < room; ++k) {
    int32_t best = k;
    for (int32_t i = k + 1; i < count; ++i)
      if (contacts[i].volume > contacts[best].volume) best = i;
    std::swap(contacts[k], contacts[best]);
    for (int32_t i = k + 1; i < count; ++i)
      contacts[i].volume = std::min(contacts[i].volume, across(contacts[i], contacts[k]));
  }
  return room;
}
