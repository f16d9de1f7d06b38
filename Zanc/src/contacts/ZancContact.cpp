// Contact position on either surface, contact swap and result reset.
#include "ZancContact.h"

#include "KyPlatform/KyLog.h"
#include "ZancFramework.h"
#include "ZancModel.h"
#include "ZancTriangleList.h"

// surfaceIndex tells which surface the position lies on; the other surface's point is separation
// along the normal from it. With index 1, height 0, an upward unit normal and separation -0.1,
// asking for surface 0 gives height -0.1. Index -1 returns the position for either surface.
double* ZancContactGetPosition(const ZancContact* c, int32_t surface, double out[3]) {
  const int32_t s = c->surfaceIndex;
  if (s == -1 || s == surface) {
    for (int i = 0; i < 3; ++i) out[i] = c->position[i];
  } else if (s == 1) {
    for (int i = 0; i < 3; ++i) out[i] = c->position[i] + c->separation * c->normal[i];
  } else if (s == 0) {
    for (int i = 0; i < 3; ++i) out[i] = c->position[i] - c->separation * c->normal[i];
  } else {
    const int t0 = c->model0 && c->model0->geometry ? c->model0->geometry->typeId : -1;
    const int t1 = c->model1 && c->model1->geometry ? c->model1->geometry->typeId : -1;
    Ky::LogDebug("ZancContactGetPosition: surfaceIndex between %d %d not set\n", t0, t1);
    for (int i = 0; i < 3; ++i) out[i] = c->position[i];
  }
  return out;
}

void ZancContactSwap(ZancContact* c) {
  // Surface 0 becomes surface 1 in the swap, so the point moves across and the index can stay 0; a
  // point on surface 1 only changes index. The move must come before the normal is negated.
  if (c->surfaceIndex == 0) {
    for (int i = 0; i < 3; ++i) c->position[i] -= c->separation * c->normal[i];
  } else if (c->surfaceIndex == 1) {
    c->surfaceIndex = 0;
  }
  ZancModel* m = c->model0;
  c->model0 = c->model1;
  c->model1 = m;
  const uint8_t d = c->dimension0;
  c->dimension0 = c->dimension1;
  c->dimension1 = d;
  const int32_t k = c->index1;
  c->index1 = c->index2;
  c->index2 = k;
  for (int i = 0; i < 3; ++i) c->normal[i] = -c->normal[i];
}

void ZancIntersectResultReset(ZancIntersectResult* r) {
  r->pair = nullptr;
  r->contactCount = 0;
  r->groupCount = 0;
  r->touching = 0;
  r->contactsNormal[0] = r->contactsNormal[1] = r->contactsNormal[2] = 0.0;
  r->safeTime = 0.0;
  // threadedData and bridge stay: a composite resets its bridge's result, and its children's
  // worker record must survive that.
  for (ZancContactGroup& g : r->groups) {
    // The group's normal keeps its old value.
    g.contactCount = 0;
    g.surface = 0.0;
    g.volume = 0.0;
    g.depth = 0.0;
    g.volumeCenter[0] = g.volumeCenter[1] = g.volumeCenter[2] = 0.0;
  }
  // Only the count is cleared; the list stays attached for reuse.
  if (r->scratchTriangleList) r->scratchTriangleList->triangleCount = 0;
}
