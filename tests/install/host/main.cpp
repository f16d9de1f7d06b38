// A host built against the installed libraries with their umbrella headers only: a part dropped
// in a universe, stepped once by the frame; then a row of boxes settling on a floor for a second,
// enough pairs for the collision detection to run on the pool. It sets no log level.
#include <cstdio>

#include "Ky/Ky.h"
#include "KyMath/KyMath.h"
#include "KyPlatform/KyPlatform.h"

int main() {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60.0);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);  // the frame deletes it on release
  universe->setGravity(0.0, 0.0, -9.81);
  auto* part = new Ky::KyPart(1.0);
  universe->addPart(part);
  part->setPosition(0.0, 0.0, 5.0);

  frame->step();
  const KyMath::Vector3T<double> start(0.0, 0.0, 5.0);
  const double drop = (start - part->getPosition()).z;
  std::printf("fell %.6f m in one step\n", drop);

  auto* floor = new Ky::KyPart();
  floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(40.0, 2.0, 1.0)));
  floor->setControl(Ky::KyPart::kStatic);
  floor->setPosition(0.0, 0.0, -0.5);
  universe->addPart(floor);
  for (int i = 0; i < 16; ++i) {
    auto* box = new Ky::KyPart(1.0);
    box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
    box->setPosition(-15.0 + 2.0 * i, 0.0, 0.3);
    universe->addPart(box);
  }
  for (int i = 0; i < 60; ++i) frame->step();

  Ky::KyFrame::release();
  // Semi-implicit Euler: one step of g h^2.
  return drop > 0.9 * 9.81 / 3600.0 && drop < 1.1 * 9.81 / 3600.0 ? 0 : 1;
}
