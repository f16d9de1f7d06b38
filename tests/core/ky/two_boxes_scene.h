#pragma once
// Two unit boxes on parts of one universe, for the bridge's contact pass over a real space.
#include "Ky/KyBox.h"
#include "Ky/KyBridge.h"
#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyPart.h"
#include "Ky/KyUniverse.h"
#include "ZancSpace.h"

namespace BridgeTest {

struct TwoBoxes {
  Ky::KySmartPtr<Ky::KyBox> box = new Ky::KyBox(1, 1, 1);
  Ky::KyUniverse universe;
  Ky::KyPart* first = new Ky::KyPart(1.0);
  Ky::KyPart* second = new Ky::KyPart(1.0);
  Ky::KyCollisionGeometry* a = new Ky::KyCollisionGeometry(box.get());
  Ky::KyCollisionGeometry* b = new Ky::KyCollisionGeometry(box.get());

  TwoBoxes() {
    first->addCollisionGeometry(a);
    second->addCollisionGeometry(b);
    universe.addPart(first);
    universe.addPart(second);
  }
  // The bridge's pass with the models placed where their parts are.
  void update() {
    ZancSpacePathUpdateModel(a->getZancModel(), 0.0, 1);
    ZancSpacePathUpdateModel(b->getZancModel(), 0.0, 1);
    universe.getBridge()->updateContacts(0.01);
  }
};

}  // namespace BridgeTest
