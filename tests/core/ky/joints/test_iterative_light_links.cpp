// A load swinging on a chain of light links under the iterative solver on the README's chain
// settings: however few its sweeps, they must not add energy.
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

namespace iterative_light_links {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;
constexpr int kLinks = 4;
constexpr double kLinkLength = 1.0;  // m
constexpr double kLean = 5.0 * kPi / 180.0;
constexpr double kLoad = 100.0;  // kg

enum Joint { kBall, kUniversal };  // in KyTest::ChainJoint's order

struct Chain {
  double h;
  double ratio;     // load mass over link mass
  double spin;      // a link's inertia about its length over its mass, m^2
  int joint;
  bool warm = true;  // the chain settings' warm start
};

double gapOf(const Ky::KyConstraint* c) {
  double a[3], b[3];
  c->getPartAttachmentPosition(0, a);
  c->getPartAttachmentPosition(1, b);
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

struct Motion {
  double rise = 0.0;  // largest energy gain over the energy the swing trades
  double gap = 0.0;   // m, the largest parting of any joint
};

// Four 1 m rod links hang from a world point at the origin, leaning 5 degrees in x-z, a 100 kg
// ball of radius 0.1 m on the last joint. One and a half of the pendulum's periods.
Motion swing(const Chain& s) {
  const double linkMass = kLoad / s.ratio;
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(s.h);
  universe->setGravity(0.0, 0.0, -kG);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  KyTest::useChainSettings(p, kLoad * kG);
  p->enableWarmStarting(s.warm);
  const KyTest::HangingChain chain = KyTest::hangChain(universe, kLinks, kLinkLength, kLean, linkMass, linkMass * s.spin,
                                                       kLoad, static_cast<KyTest::ChainJoint>(s.joint));
  const std::vector<Ky::KyConstraint*>& joints = chain.joints;
  auto energy = [&] { return chain.energy(kG); };
  double moment = 0.0, inertia = 0.0;
  for (int k = 0; k < kLinks; ++k) {
    const double r = (k + 0.5) * kLinkLength;
    inertia += linkMass * (r * r + kLinkLength * kLinkLength / 12.0);
    moment += linkMass * r;
  }
  moment += kLoad * kLinks * kLinkLength;
  inertia += kLoad * kLinks * kLinkLength * kLinks * kLinkLength;
  const double period = 2.0 * kPi * std::sqrt(inertia / (moment * kG));
  const double traded = moment * kG * (1.0 - std::cos(kLean));
  const double e0 = energy();
  Motion m;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(1.5 * period / s.h));
  for (int n = 1; n <= steps; ++n) {
    frame->step();
    for (const Ky::KyConstraint* j : joints) m.gap = std::isfinite(gapOf(j)) ? std::max(m.gap, gapOf(j)) : INFINITY;
    const double e = energy();
    m.rise = std::isfinite(e) ? std::max(m.rise, (e - e0) / traded) : INFINITY;
  }
  Ky::KyFrame::release();
  return m;
}

std::string describe(const Chain& s) {
  return std::string(s.warm ? "warm" : "cold") + ", step 1/" + std::to_string(std::lround(1.0 / s.h)) + ", load " +
         std::to_string(std::lround(s.ratio)) + " links, links' spin inertia " + std::to_string(s.spin) +
         " of their mass, " + (s.joint == kUniversal ? "universal" : "ball and socket");
}

// Within 2 % of the energy the swing trades: the step's energy wobbles by under h omega of it.
void expectNoGain(const Chain& s, double gap) {
  SCOPED_TRACE(describe(s));
  const Motion m = swing(s);
  EXPECT_LT(m.rise, 0.02);
  EXPECT_LT(m.gap, gap);
}

constexpr double kThin = 1e-4, kThick = 1e-2;

// Warm started, a step could end worse than no force at all: the lagging forces of the modes the
// 50 sweeps do not settle pumped the swing (at 1/120 s a load of 100 links gained 47 % of what it
// trades on ball joints and 55 % on universal ones; thin links on universal joints under 10 link
// masses, 950 times at 1/240 s), until the pairs of sweeps settled those modes. The steps and
// loads the chain settings reach, thin and thick links on both joints.
TEST(IterativeLightLinks, TheWarmSweepsAddNoEnergyWithinTheChainSettingsReach) {
  for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
    for (const double ratio : {1.0, 10.0, 100.0}) {
      if (ratio > 10.0 && h > 1.0 / 120.0) continue;
      for (const int joint : {kBall, kUniversal}) {
        for (const double spin : {kThin, kThick}) expectNoGain({h, ratio, spin, joint}, 5e-3);
      }
    }
  }
}

// Started from no force, each sweep only lowers the step's objective, so the sweeps never add
// energy, however few: over every load, step and link, the joints held within centimetres.
TEST(IterativeLightLinks, StartedColdTheSweepsAddNoEnergy) {
  for (const int joint : {kBall, kUniversal}) {
    for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      for (const double ratio : {1.0, 10.0, 100.0}) {
        for (const double spin : {kThin, kThick}) expectNoGain({h, ratio, spin, joint, false}, 0.03);
      }
    }
  }
}

}  // namespace iterative_light_links
