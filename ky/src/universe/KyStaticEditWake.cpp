#include "universe/KyStaticEditWake.h"

#include "ZancFramework.h"
#include "ZancModel.h"
#include "ZandBody.h"

namespace Ky {

void wakeSleepersMetByStaticGeometry(ZancSpace* space) {
  // Animated parts count as static here: placed by the host without a velocity they reach a
  // sleeper as a static part does. Particle systems are not static geometry.
  auto controlledSide = [](const ZancModel* m) {
    if (!m->geometry || m->geometry->typeId == kZancPsTypeId) return false;
    const ZandBody* body = m->body ? (m->body->rootBody ? m->body->rootBody : m->body) : nullptr;
    return !body || body->controlFlags != 0;
  };
  auto sleeper = [](const ZancModel* m) -> ZandBody* {
    ZandBody* body = m->body ? (m->body->rootBody ? m->body->rootBody : m->body) : nullptr;
    return body && body->controlFlags == 0 && body->stillCounter == -1 ? body : nullptr;
  };
  ZancSpaceListNode* head = space->getNewPairs();
  for (ZancSpaceListNode* node = head->next; node != head; node = node->next) {
    const ZancModelPair& pair = ZancSpacePairRecordFromNode(node)->pair;
    const ZancModel* a = pair.model[0];
    const ZancModel* b = pair.model[1];
    if (!a || !b) continue;
    ZandBody* woken = controlledSide(a) ? sleeper(b) : controlledSide(b) ? sleeper(a) : nullptr;
    if (woken) ZandBodyWake(woken, 1);
  }
}

}  // namespace Ky
