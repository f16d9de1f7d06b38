#pragma once
// What the collision library's box routine answers a particle that does not touch the box yet:
// the particle and response code leave out answers that are not the box's surface.
#include "ZancContact.h"

namespace Ky {

class KyCollisionGeometry;

enum class KyPsBoxAnswer {
  kNotABox,
  // Beyond the routine's reach: the box's nearest edge or corner (the particle's side marked 3,
  // the box's feature 0 or 1).
  kEdgeOrCorner,
  // Within it: the face the particle would leave through were it inside, whose point, seen from
  // beside the box, lies off the box.
  kOffTheBox,
  kOnTheBox,
};

KyPsBoxAnswer KyPsClassifyBoxAnswer(const ZancContact& contact, const KyCollisionGeometry* geometry);

}  // namespace Ky
