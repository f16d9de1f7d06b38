// A closed mesh body laid face down, as a host builds it, on a floor of many mesh triangles or on
// a box: it rests where it lies, as a box does on a box, under each solver, at 1/60 and 1/240 s,
// from 0.1 to 10 kg, square to the floor's triangles or turned. On a frictionless mesh floor it
// used to slide away: where a side of the body met a floor triangle whose edge lay under it, the
// contact's normal leaned towards that side, by a twentieth or so, and which sides leaned turned
// on the body's least tilt. A finely meshed body on a box floor was thrown off in its first step
// in touch: the triangles of its sides that meet the floor at a corner only read the floor as cut
// through by their own planes.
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

// A static floor of n x n squares 1 m across (two triangles each) in z = 0, centred on the origin.
Ky::KyPart* meshFloor(int n) {
  auto* mesh = new Ky::KyTriangleMeshBVTree(2 * n * n);
  const double L = 0.5 * n;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double x0 = -L + i, x1 = x0 + 1, y0 = -L + j, y1 = y0 + 1;
      const double a[3] = {x0, y0, 0}, b[3] = {x1, y0, 0}, c[3] = {x1, y1, 0}, d[3] = {x0, y1, 0};
      mesh->addMergedTriangleByVertexCopy(a, b, c, 1e-9);
      mesh->addMergedTriangleByVertexCopy(a, c, d, 1e-9);
    }
  mesh->build();
  auto* floor = new Ky::KyPart(1.0);
  floor->addCollisionGeometry(new Ky::KyCollisionGeometry(mesh));
  floor->setControl(Ky::KyPart::kStatic);
  return floor;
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

// Meshes meet where their triangles cross, with no contact across a gap: laid 0.5 mm above, the
// body falls a step into the floor first (2.2 mm at 1/60 s); laid 0.5 mm into it, it is held from
// its first step. Either way it stays where it lies and sinks no deeper than that fall. The direct
// solvers lift it to touching, where its contacts end, so it hops there by a millimetre or two;
// under the iterative solver it rests and sleeps.
TEST(MeshBodiesAtRest, AMeshBoxFaceDownOnAMeshFloorStaysWhereItLies) {
  const double g = 9.81, a = 0.1;
  for (const double gap : {0.0005, -0.0005})
    for (const bool floorFirst : {true, false})
      for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
        for (const double h : KyTest::kHostSteps)
          for (const Lay& l : kLays) {
            SCOPED_TRACE(trace(floorFirst ? "floor added first" : "body added first", solver, h, l) + ", gap " +
                         std::to_string(gap));
            Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, l.mass, g);
            auto* body = new Ky::KyPart(l.mass);
            body->addCollisionGeometry(new Ky::KyCollisionGeometry(meshedBox(a, 1)));
            body->setMass(l.mass);
            body->resetInertiaAndCOMFromCollisionGeometry();
            lay(body, a, gap, l.turn);
            Ky::KyPart* floor = meshFloor(12);
            if (floorFirst) u->addPart(floor);
            u->addPart(body);
            if (!floorFirst) u->addPart(floor);
            const Rest r = run(body, a, h);
            EXPECT_LT(r.drift, 1e-3);
            EXPECT_GT(r.lowest, -3e-3);
            EXPECT_GT(r.last, -3e-3);
            if (solver == KyTest::HostSolver::kIterative) {
              expectRested(r, -3e-3);
              EXPECT_TRUE(r.asleep);
            }
            Ky::KyFrame::release();
          }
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
          const Rest r = run(body, a, h);
          expectRested(r, -1e-3);
          // Under the iterative solver it keeps a trembling of a few 1e-4 m/s that a box on a box
          // does not, and stays awake.
          if (solver != KyTest::HostSolver::kIterative) {
            EXPECT_TRUE(r.asleep);
          }
          Ky::KyFrame::release();
        }
}

}  // namespace
