// A closed mesh body laid face down, as a host builds it, on a box floor: it rests where it lies,
// as a box does on a box, under each solver, at 1/60 and 1/240 s, from 0.1 to 10 kg, square or
// turned. A finely meshed body was thrown off in its first step in touch: the triangles of its
// sides that meet the floor at a corner only read the floor as cut through by their own planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"

namespace {

// A closed box of half size a whose faces are n x n squares of two triangles each, facing out.
Ky::KyTriangleMeshBVTree* meshedBox(double a, int n) {
  auto* mesh = new Ky::KyTriangleMeshBVTree(12 * n * n);
  for (int axis = 0; axis < 3; ++axis)
    for (int side = -1; side <= 1; side += 2) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const double u0 = -a + 2 * a * i / n, u1 = -a + 2 * a * (i + 1) / n;
          const double v0 = -a + 2 * a * j / n, v1 = -a + 2 * a * (j + 1) / n;
          const double us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
          double c[4][3];
          for (int k = 0; k < 4; ++k) {
            c[k][axis] = side * a;
            c[k][u] = us[k];
            c[k][v] = vs[k];
          }
          const int o[2][3] = {{0, 1, 2}, {0, 2, 3}};
          for (const auto& t : o)
            if (side > 0)
              mesh->addMergedTriangleByVertexCopy(c[t[0]], c[t[1]], c[t[2]], 1e-9);
            else
              mesh->addMergedTriangleByVertexCopy(c[t[0]], c[t[2]], c[t[1]], 1e-9);
        }
    }
  mesh->build();
  return mesh;
}

// A static box floor 12 m across whose top face is z = 0.
Ky::KyPart* boxFloor() {
  auto* floor = new Ky::KyPart(1.0);
  floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(12, 12, 1)));
  floor->setPosition(0, 0, -0.5);
  floor->setControl(Ky::KyPart::kStatic);
  return floor;
}

struct Lay {
  double mass, turn;
};
const Lay kLays[] = {{0.1, 0.0}, {1.0, 0.0}, {10.0, 0.0}, {1.0, 0.4}};

std::string trace(const std::string& what, KyTest::HostSolver solver, double h, const Lay& l) {
  return what + ", " + KyTest::name(solver) + ", h 1/" + std::to_string(std::lround(1.0 / h)) +
         ", mass " + std::to_string(l.mass) + ", turned " + std::to_string(l.turn);
}

struct Rest {
  double drift = 0.0;   // farthest from where it was laid, across the floor
  double lowest = 1e9;  // least height of its centre above its half size
  double last = 0.0;    // that height at the end
  double speed = 0.0;   // fastest over the last second
  bool asleep = false;
};

const double kLaidX = 0.13, kLaidY = 0.07;

// The body of half size a laid on the floor, `gap` above it, turned about the vertical.
void lay(Ky::KyPart* body, double a, double gap, double turn) {
  body->setOrientationQuaternion(std::cos(0.5 * turn), 0.0, 0.0, std::sin(0.5 * turn));
  body->setPosition(kLaidX, kLaidY, a + gap);
}

// What the body of half size a did over 2 s.
Rest run(Ky::KyPart* body, double a, double h) {
  Rest r;
  const int steps = static_cast<int>(std::lround(2.0 / h));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    const auto p = body->getPosition();
    r.drift = std::max(r.drift, std::hypot(p.x - kLaidX, p.y - kLaidY));
    r.lowest = std::min(r.lowest, p.z - a);
    if ((i + 1) * h > 1.0) r.speed = std::max(r.speed, body->getLinearVelocity().norm());
  }
  r.last = body->getPosition().z - a;
  r.asleep = !body->isDynamicsAwake();
  return r;
}

// The iterative solver's compliant contacts hold a body up to a millimetre deep, as on a box.
void expectRested(const Rest& r, double lowest) {
  EXPECT_LT(r.drift, 1e-3);
  EXPECT_GT(r.lowest, lowest);
  EXPECT_GT(r.last, -1e-3);
  EXPECT_LT(r.last, 1e-4);
  EXPECT_LT(r.speed, 1e-3);
}

// On a box floor, in touch or 0.5 mm above (within the pair's contact threshold), a body whose
// faces are 4 x 4 squares rests as a box does.
TEST(MeshBodiesAtRest, AFinelyMeshedBoxRestsOnABoxFloor) {
  const double g = 9.81, a = 0.1;
  for (const double gap : {0.0, 0.0005})
    for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
      for (const double h : KyTest::kHostSteps)
        for (const Lay& l : kLays) {
          SCOPED_TRACE(trace("gap " + std::to_string(gap), solver, h, l));
          Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, l.mass, g);
          u->addPart(boxFloor());
          auto* body = new Ky::KyPart(l.mass);
          body->addCollisionGeometry(new Ky::KyCollisionGeometry(meshedBox(a, 4)));
          body->setMass(l.mass);
          body->resetInertiaAndCOMFromCollisionGeometry();
          lay(body, a, gap, l.turn);
          u->addPart(body);
          expectRested(run(body, a, h), -1e-3);
          Ky::KyFrame::release();
        }
}

}  // namespace
