// A host built against the installed libraries with their umbrella headers only: a part dropped
// in a universe, stepped once by the frame; then, under each solver, a row of boxes and a standing
// cylinder settling on a floor for a second, enough pairs for the collision detection to run on
// the pool. It sets no log level.
#include <cmath>
#include <cstdio>

#include "Ky/Ky.h"
#include "KyMath/KyMath.h"
#include "KyPlatform/KyPlatform.h"

namespace {

Ky::KyUniverse* startUniverse() {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(1.0 / 60.0);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);  // the frame deletes it on release
  universe->setGravity(0.0, 0.0, -9.81);
  return universe;
}

// A second of 16 boxes and a cylinder on a floor under the solver named (empty: the default);
// true when every one rests where it stands, upright.
bool settles(const char* solver) {
  Ky::KyUniverse* universe = startUniverse();
  if (*solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
  auto* floor = new Ky::KyPart();
  floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(40.0, 2.0, 1.0)));
  floor->setControl(Ky::KyPart::kStatic);
  floor->setPosition(0.0, 0.0, -0.5);
  universe->addPart(floor);
  Ky::KyPart* parts[17];
  for (int i = 0; i < 16; ++i) {
    auto* box = new Ky::KyPart(1.0);
    box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
    box->setPosition(-15.0 + 2.0 * i, 0.0, 0.3);
    universe->addPart(box);
    parts[i] = box;
  }
  auto* can = new Ky::KyPart(1.0);
  can->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(0.1, 0.4)));
  can->setPosition(17.0, 0.0, 0.2);
  universe->addPart(can);
  parts[16] = can;
  for (int i = 0; i < 60; ++i) Ky::KyFrame::instance()->step();
  bool ok = true;
  for (int i = 0; i < 17; ++i) {
    const double rest = i < 16 ? 0.25 : 0.2;
    const double* t = parts[i]->getTransform().data();
    if (std::fabs(t[14] - rest) > 5e-3 || t[10] < 0.999 || parts[i]->getLinearVelocity().norm() > 1e-2) ok = false;
  }
  std::printf("%s: %s\n", *solver ? solver : "default solver", ok ? "settled" : "did not settle");
  Ky::KyFrame::release();
  return ok;
}

}  // namespace

int main() {
  Ky::KyUniverse* universe = startUniverse();
  auto* part = new Ky::KyPart(1.0);
  universe->addPart(part);
  part->setPosition(0.0, 0.0, 5.0);
  Ky::KyFrame::instance()->step();
  const KyMath::Vector3T<double> start(0.0, 0.0, 5.0);
  const double drop = (start - part->getPosition()).z;
  std::printf("fell %.6f m in one step\n", drop);
  Ky::KyFrame::release();

  bool ok = true;
  for (const char* solver : {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"})
    ok = settles(solver) && ok;
  // Semi-implicit Euler: one step of g h^2.
  return ok && drop > 0.9 * 9.81 / 3600.0 && drop < 1.1 * 9.81 / 3600.0 ? 0 : 1;
}
