// A heavy load on a chain of thin rods joined by universal joints, as a host builds one: swinging,
// it gains no energy, its joints hold and it does not twist; hanging still, a torque about the
// vertical on it reaches the world through the joints. Under the direct, hybrid and iterative
// solvers (the last on the README's chain settings, warm started), for loads of 1 to 100 link
// masses at 1/60 to 1/240 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/hanging_chain.h"
#include "../fixtures/undamped_body.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"

namespace iterative_universal_links {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;
constexpr int kLinks = 4;
constexpr double kThin = 1e-4;  // a link's inertia about its length over its mass, m^2

const char* const kSolvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

struct Chain {
  const char* solver;
  double h;
  double ratio;        // load mass over link mass
  double load = 100.0;  // kg
  double length = 1.0;  // m, a link's
  double spin = kThin;
};

std::string describe(const Chain& s) {
  return std::string(*s.solver ? s.solver : "direct") + ", step 1/" + std::to_string(std::lround(1.0 / s.h)) +
         ", load " + std::to_string(std::lround(s.load)) + " kg of " + std::to_string(std::lround(s.ratio)) +
         " links of " + std::to_string(s.length) + " m, spin inertia " + std::to_string(s.spin) + " of their mass";
}

// The iterative solver on the chain settings for the load's weight; the others as they come.
Ky::KyUniverse* start(const Chain& s) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(s.h);
  universe->setGravity(0.0, 0.0, -kG);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (std::string(s.solver) == kSolvers[2]) {
    KyTest::useChainSettings(p, s.load * kG);
  } else if (*s.solver) {
    p->setConstraintSolverByName(s.solver);
  }
  return universe;
}

double gapOf(const Ky::KyConstraint* c) {
  double a[3], b[3];
  c->getPartAttachmentPosition(0, a);
  c->getPartAttachmentPosition(1, b);
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

struct Motion {
  double rise = 0.0;   // largest energy gain over the energy the swing trades
  double twist = 0.0;  // largest kinetic energy of the load's turn about the vertical, over the same
  double gap = 0.0;    // m, the largest parting of any joint
};

// The chain leans 5 degrees in x-z from a world point at the origin, its pins across it at 45
// degrees to the swing's axis so that both turn. One and a half of the pendulum's periods.
Motion swing(const Chain& s) {
  const double linkMass = s.load / s.ratio, lean = 5.0 * kPi / 180.0;
  Ky::KyUniverse* universe = start(s);
  const KyTest::HangingChain chain = KyTest::hangChain(universe, kLinks, s.length, lean, linkMass, linkMass * s.spin,
                                                       s.load, KyTest::ChainJoint::kUniversal);
  double moment = s.load * kLinks * s.length, inertia = moment * kLinks * s.length;
  for (int k = 0; k < kLinks; ++k) {
    const double r = (k + 0.5) * s.length;
    inertia += linkMass * (r * r + s.length * s.length / 12.0);
    moment += linkMass * r;
  }
  const double period = 2.0 * kPi * std::sqrt(inertia / (moment * kG));
  const double traded = moment * kG * (1.0 - std::cos(lean));
  const double e0 = chain.energy(kG), loadSpin = chain.ball[2][2];
  Motion m;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(1.5 * period / s.h));
  for (int n = 1; n <= steps; ++n) {
    frame->step();
    for (const Ky::KyConstraint* j : chain.joints) m.gap = std::max(m.gap, std::isfinite(gapOf(j)) ? gapOf(j) : INFINITY);
    const double e = chain.energy(kG), wz = chain.parts.back()->getAngularVelocity().z;
    m.rise = std::isfinite(e) ? std::max(m.rise, (e - e0) / traded) : INFINITY;
    m.twist = std::isfinite(wz) ? std::max(m.twist, 0.5 * loadSpin * wz * wz / traded) : INFINITY;
  }
  Ky::KyFrame::release();
  return m;
}

void expectSteadySwing(const Chain& s) {
  SCOPED_TRACE(describe(s));
  const Motion m = swing(s);
  EXPECT_LT(m.rise, 0.02);
  EXPECT_LT(m.twist, 0.01);
  // The chain settings' joints give 0.3 mm under the load, more under the links too.
  EXPECT_LT(m.gap, std::string(s.solver) == kSolvers[2] ? 6e-4 * (1.0 + kLinks / s.ratio) : 1e-4);
}

// The loads a step allows light links (under 0.6 L / (3 g h^2) link masses, as the pendulum tests
// take them), 1 to 100 link masses, under every solver. The step's energy wobbles by under h omega
// of what the swing trades (2.6 % at 1/60 s) but does not grow; before the pairs of sweeps, warm
// started, the iterative solver let the load twist and gained 86 % at 10 link masses and 1/60 s,
// and 22 times at 100 link masses and 1/240 s.
TEST(IterativeUniversalLinks, ASwingOnThinUniversalLinksGainsNoEnergyAndDoesNotTwist) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      for (const double ratio : {1.0, 10.0, 100.0}) {
        if (ratio <= 0.6 / (3.0 * kG * h * h)) expectSteadySwing({solver, h, ratio});
      }
    }
  }
}

// The neighbours at the two ends of the steps: loads of 10 kg and 1 t, half-metre links, links a
// hundred times thicker.
TEST(IterativeUniversalLinks, NeighbouringChainsSwingAsSteadily) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      const double ratio = h > 0.01 ? 10.0 : 100.0;
      for (const double load : {10.0, 1000.0}) expectSteadySwing({solver, h, ratio, load});
      expectSteadySwing({solver, h, ratio, 100.0, 0.5});
      expectSteadySwing({solver, h, ratio, 100.0, 1.0, 1e-2});
    }
  }
}

// The chain hangs still, straight down, and a torque about the vertical turns its load for a
// second: the universal joints carry it up to the world, where the top joint reads it, and the
// load turns by no more than the joints give. Warm started, the iterative solver's sweeps alone
// passed the light links a ten-thousandth of the torque a sweep, and the load spun.
TEST(IterativeUniversalLinks, ATorqueOnTheLoadReachesTheWorldThroughThinLinks) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (const double ratio : {10.0, 100.0}) {
        if (ratio > 0.6 / (3.0 * kG * h * h)) continue;
        const Chain s{solver, h, ratio};
        SCOPED_TRACE(describe(s));
        Ky::KyUniverse* universe = start(s);
        const double linkMass = s.load / ratio, torque = 10.0;  // N m
        const KyTest::HangingChain chain = KyTest::hangChain(universe, kLinks, s.length, 0.0, linkMass,
                                                             linkMass * s.spin, s.load, KyTest::ChainJoint::kUniversal);
        Ky::KyPart* load = chain.parts.back();
        Ky::KyFrame* frame = Ky::KyFrame::instance();
        double turned = 0.0;
        const int steps = static_cast<int>(std::lround(1.0 / h));
        for (int n = 0; n < steps; ++n) {
          load->addTorque(Vec(0.0, 0.0, torque));
          frame->step();
          const double wz = load->getAngularVelocity().z;
          turned += std::isfinite(wz) ? h * wz : INFINITY;
        }
        double top[3];
        chain.joints.front()->getPartTorque(0, top);
        EXPECT_NEAR(top[2], -torque, 0.01 * torque);
        // Free, the load would turn by torque / I / 2 = 12.5 rad.
        EXPECT_LT(std::fabs(turned), 1e-3);
        Ky::KyFrame::release();
      }
    }
  }
}

}  // namespace iterative_universal_links
