// A host built against the installed libraries: a body dropped in a world, stepped once.
#include <cstdio>

#include "Ky/Ky.h"
#include "KyMath/KyMath.h"
#include "KyPlatform/KyPlatform.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandWorldStep.h"
#include "ZandsBodyDynamics.h"

int main() {
  ZandWorld* world = ZandWorldCreate();
  ZandWorldSetGravity(world, 0.0, -9.81, 0.0);

  ZandBody* body = ZandBodyCreate();
  const double pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 5, 0, 1};
  ZandBodySetTransform(body, pose);
  body->solver.mass = 1.0;
  body->solver.inverseMass = 1.0;
  const double tensor[9] = {1.0 / 6.0, 0, 0, 0, 1.0 / 6.0, 0, 0, 0, 1.0 / 6.0};
  ZandsBodySetInertiaTensor(&body->solver, tensor);
  ZandWorldInsertBody(world, body);
  ZandBodyWake(body, 1);

  ZandsStep(world, 1.0 / 60.0);
  ZandWorldIntegrate(world);
  const KyMath::Vector3T<double> start(0.0, 5.0, 0.0);
  const KyMath::Vector3T<double> end(body->partTransform + 12);
  const double drop = (start - end).y;
  std::printf("fell %.6f m in one step\n", drop);

  ZandWorldRemoveBody(body);
  ZanPoolFree(Ky::KyPart::_getBodyPool(), body);
  ZandWorldDestroy(world);
  Ky::KyFrame::release();
  // Semi-implicit Euler: one step of g h^2.
  return drop > 0.9 * 9.81 / 3600.0 && drop < 1.1 * 9.81 / 3600.0 ? 0 : 1;
}
