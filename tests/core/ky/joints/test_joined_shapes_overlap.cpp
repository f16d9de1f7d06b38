// Parts joined by a constraint still collide: where their shapes overlap at the joint, the
// contacts push them apart while the joint holds them together, and the pair gains energy. The
// host switches the pair's collisions off (the README says so); then the swing keeps its energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;

Ky::KyPart* body(Ky::KyUniverse* u, Ky::KyGeometry* shape, double mass, const Vec& at) {
  auto* p = new Ky::KyPart(mass);
  p->addCollisionGeometry(new Ky::KyCollisionGeometry(shape));
  p->setMass(mass);
  p->resetInertiaAndCOMFromCollisionGeometry();
  p->setLinearVelocityDamping(0.0);
  p->setAngularVelocityDamping(0.0);
  p->setPosition(at.x, at.y, at.z);
  u->addPart(p);
  return p;
}

double energy(const Ky::KyPart* p, double h) {
  const Vec v = p->getLinearVelocity(), w = p->getAngularVelocity();
  double inertia[3][3];
  p->getMassProperties().getInertiaTensorAbsolute(inertia);
  double rot = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rot += w[i] * inertia[i][j] * w[j];
  // The height at mid-step: the one the step's energy balance keeps.
  const double z = p->getPosition().z - 0.5 * h * v.z;
  return 0.5 * p->getMass() * v.dot(v) + 0.5 * rot + p->getMass() * kG * z;
}

// A bar of length L hung from the world by a ball joint at one end, a ball of radius L/5 joined
// at its other end and overlapping it, let go level: the most energy the pair gains over 2 s,
// over m g L.
double gained(const char* solver, double h, double mass, double L, bool pairOff) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
  Ky::KyPart* bar = body(u, new Ky::KyBox(L, 0.1 * L, 0.1 * L), mass, Vec(0.5 * L, 0, 0));
  Ky::KyPart* ball = body(u, new Ky::KySphere(0.2 * L), mass, Vec(L, 0, 0));
  const double pivot[3] = {0, 0, 0}, end[3] = {L, 0, 0};
  u->addConstraint(new Ky::KyBallAndSocket(bar, nullptr, pivot, nullptr));
  u->addConstraint(new Ky::KyBallAndSocket(ball, bar, end, nullptr));
  if (pairOff) Ky::KyUniverse::disablePairIntersect(bar, ball);
  const double e0 = energy(bar, h) + energy(ball, h);
  double most = 0.0;
  for (int i = 0, n = static_cast<int>(std::lround(2.0 / h)); i < n; ++i) {
    Ky::KyFrame::instance()->step();
    most = std::max(most, energy(bar, h) + energy(ball, h) - e0);
  }
  Ky::KyFrame::release();
  return most / (mass * kG * L);
}

TEST(JoinedShapesOverlap, TheyGainEnergyUntilTheHostSwitchesTheirPairOff) {
  for (const char* solver : {"", "HybridDirectIterativeConstraintSolver"})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double mass : {0.1, 1.0, 10.0})
        for (double L : {0.5, 2.0}) {
          const std::string at = std::string(*solver ? solver : "direct") + " 1/" + std::to_string(std::lround(1 / h)) +
                                 " s " + std::to_string(mass) + " kg " + std::to_string(L) + " m";
          EXPECT_GT(gained(solver, h, mass, L, false), 0.5) << at << ": overlapping shapes at a joint";
          EXPECT_LT(gained(solver, h, mass, L, true), 1e-3) << at << ": the pair switched off";
        }
}

}  // namespace
