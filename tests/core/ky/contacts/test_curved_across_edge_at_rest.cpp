// A cylinder or a capsule lying on a static box's top across its edge, turned at an angle to the
// edge, part of it overhanging and its centre over the box: it rests under every solver, light to
// heavy, thin to thick, at 60 and 240 Hz; it does not creep along its axis nor roll across it. On
// the box tilted, it stays where friction holds it and slides at g (sin a - mu cos a) where
// friction cannot. Tipped a hair over the edge (the iterative solver's compliant contacts let it
// sink), the normal of the box's edge crossed with its axis had replaced the face's for every
// contact along the face: a slope of a few tenths of a degree, down which it rolled and crept. A
// capsule's contact where its segment crossed into the face slid from end to end with such a tilt,
// and the capsule bounced and crept on the iterative solver's defaults and on the tilted box under
// the direct and hybrid solvers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "../fixtures/coulomb_material.h"
#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"

namespace curved_across_edge {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;

// The host's three solvers, and the iterative one again on its own defaults (no compliance).
enum class Solver { kDirect, kHybrid, kIterative, kIterativeDefaults };
const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kIterativeDefaults};
const char* name(Solver s) {
  const char* names[] = {"direct", "hybrid", "iterative", "iterative on its defaults"};
  return names[static_cast<int>(s)];
}

struct Scene {
  bool capsule;
  double mass, r;
  double yaw;    // the axis's angle to the edge's normal, in the top face (rad)
  double slope;  // the box turned about its y axis, the edge's end raised (rad)
  double mu;
};

struct Placed {
  Ky::KyPart* part;
  Vec axis, downhill;  // world directions: the shape's axis, and down the top face across the edge
};

// Component i of the product a b of quaternions (w, x, y, z).
double productOf(const double a[4], const double b[4], int i) {
  switch (i) {
    case 0: return a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    case 1: return a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    case 2: return a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    default: return a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
  }
}

// The box, 6 x 6 x 1 m, its top's edge at x = 3 in its own frame; the shape (length 0.4 + 4 r)
// lying on the top, its axis at `yaw` to x, a quarter of its half length between its centre and
// the edge along the axis. In the box's frame turned by the slope about y.
Placed build(Ky::KyUniverse* u, const Scene& s) {
  const double c = std::cos(s.slope), sn = std::sin(s.slope);
  // The box's frame in the world: x' = (c, 0, sn), y' = y, z' = (-sn, 0, c).
  auto world = [&](double x, double y, double z) { return Vec(c * x - sn * z, y, sn * x + c * z); };
  auto* box = new Ky::KyPart(1.0);
  box->addCollisionGeometry(
      new Ky::KyCollisionGeometry(new Ky::KyBox(6, 6, 1), KyTest::coulombMaterial("box", s.mu)));
  box->setControl(Ky::KyPart::kStatic);
  const double boxTurn[4] = {std::cos(-s.slope / 2), 0.0, std::sin(-s.slope / 2), 0.0};
  box->setOrientationQuaternion(boxTurn[0], boxTurn[1], boxTurn[2], boxTurn[3]);
  box->setPosition(0.0, 0.0, 0.0);
  u->addPart(box);

  const double length = 0.4 + 4.0 * s.r, half = 0.5 * length;
  auto* part = new Ky::KyPart(s.mass);
  Ky::KyGeometry* shape = s.capsule ? static_cast<Ky::KyGeometry*>(new Ky::KyCapsule(s.r, length))
                                    : static_cast<Ky::KyGeometry*>(new Ky::KyCylinder(s.r, length));
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, KyTest::coulombMaterial("shape", s.mu)));
  part->setMass(s.mass);
  part->resetInertiaAndCOMFromCollisionGeometry();
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  // Its axis (local z) laid along x, turned by the yaw about the top's normal, then by the slope.
  const double lay[4] = {std::sqrt(0.5), 0.0, std::sqrt(0.5), 0.0};
  const double yaw[4] = {std::cos(s.yaw / 2), 0.0, 0.0, std::sin(s.yaw / 2)};
  double onTop[4], q[4];
  for (int i = 0; i < 4; ++i) onTop[i] = productOf(yaw, lay, i);
  for (int i = 0; i < 4; ++i) q[i] = productOf(boxTurn, onTop, i);
  part->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
  const double ax = std::cos(s.yaw), ay = std::sin(s.yaw), inset = 0.25 * half;
  const Vec at = world(3.0 - inset * ax, -inset * ay, 0.5 + s.r);
  part->setPosition(at.x, at.y, at.z);
  u->addPart(part);
  return {part, world(ax, ay, 0.0), world(-1.0, 0.0, 0.0)};
}

Ky::KyUniverse* start(Solver solver, double h, double weight) {
  const KyTest::HostSolver host = solver == Solver::kHybrid      ? KyTest::HostSolver::kHybrid
                                  : solver == Solver::kIterative ? KyTest::HostSolver::kIterative
                                                                 : KyTest::HostSolver::kDirect;
  Ky::KyUniverse* u = KyTest::startHostUniverse(host, h, weight, kG);
  if (solver == Solver::kIterativeDefaults)
    u->getSolverParameters(0)->setConstraintSolverByName("itr_constraint_solver");
  u->setAutoSleep(false);
  return u;
}

void run(double seconds, double h) {
  for (int i = 0; i < static_cast<int>(std::lround(seconds / h)); ++i) Ky::KyFrame::instance()->step();
}

std::string trace(const Scene& s, Solver solver, double h) {
  char text[200];
  std::snprintf(text, sizeof text, "%s, %s, h 1/%ld, %g kg, r %g m, yaw %g deg, slope %g deg, mu %g",
                s.capsule ? "capsule" : "cylinder", name(solver), std::lround(1.0 / h), s.mass, s.r,
                s.yaw * 180.0 / kPi, s.slope * 180.0 / kPi, s.mu);
  return text;
}

TEST(CurvedAcrossAnEdge, RestsWithItsCentreOverTheBox) {
  for (const bool capsule : {false, true})
    for (const Solver solver : kSolvers)
      for (const double h : KyTest::kHostSteps)
        for (const double mass : {0.1, 10.0})
          for (const double r : {0.05, 0.2, 0.5})
            for (const double yawDeg : {0.0, 30.0, 60.0}) {
              const Scene s{capsule, mass, r, yawDeg * kPi / 180.0, 0.0, 0.5};
              SCOPED_TRACE(trace(s, solver, h));
              const Placed p = build(start(solver, h, mass * kG), s);
              const Vec start = p.part->getPosition();
              run(0.5, h);
              const Vec settled = p.part->getPosition();
              run(1.5, h);
              const Vec end = p.part->getPosition();
              // Over the last 1.5 s: a creep of a centimetre a second would show 1.5 cm.
              const Vec drift = end - settled;
              EXPECT_LT(std::hypot(drift.x, drift.y), 1e-4);
              EXPECT_LT(std::hypot((end - start).x, (end - start).y), 1e-3);
              EXPECT_LT(p.part->getLinearVelocity().norm(), 1e-3);
              EXPECT_LT(p.part->getAngularVelocity().norm() * r, 1e-3);
              Ky::KyFrame::release();
            }
}

// Its axis down the box's top, the raised edge crossed: level and frictionless it has nothing to
// move it; tilted with tan a < mu friction holds it; with tan a > mu it slides down, away from the
// edge, at g (sin a - mu cos a), measured between 0.25 and 0.75 s.
TEST(CurvedAcrossAnEdge, OnTheTiltedBoxFrictionHoldsItOrItSlidesAtCoulombsRate) {
  struct Tilt {
    double tangent, mu;
  };
  const Tilt tilts[] = {{0.0, 0.0}, {0.3, 0.5}, {0.7, 0.5}};
  for (const Tilt& t : tilts)
    for (const bool capsule : {false, true})
      for (const Solver solver : kSolvers)
        for (const double h : KyTest::kHostSteps)
          for (const double mass : {0.1, 10.0})
            for (const double r : {0.05, 0.5}) {
              const Scene s{capsule, mass, r, 0.0, std::atan(t.tangent), t.mu};
              SCOPED_TRACE(trace(s, solver, h));
              const Placed p = build(start(solver, h, mass * kG), s);
              const double a = t.tangent > t.mu ? kG * (std::sin(s.slope) - t.mu * std::cos(s.slope)) : 0.0;
              run(0.25, h);
              const Vec from = p.part->getPosition();
              const double v0 = p.part->getLinearVelocity().dot(p.downhill);
              run(0.5, h);
              const double v1 = p.part->getLinearVelocity().dot(p.downhill);
              if (a > 0.0) {
                EXPECT_NEAR((v1 - v0) / 0.5, a, 0.02 * a);
              } else {
                EXPECT_LT((p.part->getPosition() - from).norm(), 2e-4);
                EXPECT_LT(p.part->getLinearVelocity().norm(), 1e-3);
              }
              Ky::KyFrame::release();
            }
}

}  // namespace curved_across_edge
