// A host built against the installed libraries with their umbrella headers only: a part dropped
// in a universe, stepped once by the frame.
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
  Ky::KyFrame::release();
  // Semi-implicit Euler: one step of g h^2.
  return drop > 0.9 * 9.81 / 3600.0 && drop < 1.1 * 9.81 / 3600.0 ? 0 : 1;
}
