// A load swinging on a chain of light links under the iterative solver on the README's chain
// settings: however few its sweeps, they must not add energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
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

enum Joint { kBall, kUniversal };

struct Chain {
  double h;
  double ratio;     // load mass over link mass
  double spin;      // a link's inertia about its length over its mass, m^2
  int joint;
  bool warm = true;  // the chain settings' warm start
};

Ky::KyPart* addBody(Ky::KyUniverse* universe, double m, const double inertia[3][3], const Vec& c) {
  auto* part = new Ky::KyPart(m);
  part->setMassAndInertia(m, inertia);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setPosition(c.x, c.y, c.z);
  universe->addPart(part);
  return part;
}

double energyOf(const Ky::KyPart* p, const double inertia[3][3]) {
  const double* t = p->getTransform().data();
  const Vec w = p->getAngularVelocity(), v = p->getLinearVelocity();
  double wb[3];
  for (int k = 0; k < 3; ++k) wb[k] = t[4 * k] * w.x + t[4 * k + 1] * w.y + t[4 * k + 2] * w.z;
  double spin = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) spin += wb[i] * inertia[i][j] * wb[j];
  return 0.5 * p->getMass() * (v.x * v.x + v.y * v.y + v.z * v.z) + 0.5 * spin +
         p->getMass() * kG * p->getPosition().z;
}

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
  const Vec down(std::sin(kLean), 0.0, -std::cos(kLean));
  const double across = linkMass * kLinkLength * kLinkLength / 12.0, along = linkMass * s.spin;
  const double u[3] = {down.x, down.y, down.z};
  double rod[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) rod[i][j] = (i == j ? across : 0.0) + (along - across) * u[i] * u[j];
  const double ballI = 0.4 * kLoad * 0.01;
  const double ball[3][3] = {{ballI, 0, 0}, {0, ballI, 0}, {0, 0, ballI}};
  std::vector<Ky::KyPart*> parts;
  std::vector<Ky::KyConstraint*> joints;
  Ky::KyPart* above = nullptr;
  for (int k = 0; k <= kLinks; ++k) {
    const bool isLoad = k == kLinks;
    const Vec c = down * (isLoad ? kLinks * kLinkLength : (k + 0.5) * kLinkLength);
    Ky::KyPart* part = isLoad ? addBody(universe, kLoad, ball, c) : addBody(universe, linkMass, rod, c);
    const Vec at = down * (k * kLinkLength);
    const double q[3] = {at.x, at.y, at.z};
    Ky::KyConstraint* joint = nullptr;
    if (s.joint == kUniversal) {
      // Pins across the chain at 45 degrees to the swing's axis, so that both turn.
      const double c = std::cos(kLean) / std::sqrt(2.0), n = std::sin(kLean) / std::sqrt(2.0), r = 1.0 / std::sqrt(2.0);
      const double pinA[3] = {c, r, n}, pinB[3] = {-c, r, -n};
      joint = new Ky::KyUniversal(part, above, q, pinA, pinB);
    } else {
      joint = new Ky::KyBallAndSocket(part, above, q, nullptr);
    }
    universe->addConstraint(joint);
    parts.push_back(part);
    joints.push_back(joint);
    above = part;
  }
  auto energy = [&] {
    double e = 0.0;
    for (size_t k = 0; k < parts.size(); ++k) e += energyOf(parts[k], k == kLinks ? ball : rod);
    return e;
  };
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
// masses, 950 times at 1/240 s). The steps and loads the chain settings reach.
TEST(IterativeLightLinks, TheWarmSweepsAddNoEnergyWithinTheChainSettingsReach) {
  for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
    for (const double ratio : {1.0, 10.0, 100.0}) {
      if (ratio > 10.0 && h > 1.0 / 120.0) continue;
      for (const double spin : {kThin, kThick}) expectNoGain({h, ratio, spin, kBall}, 5e-3);
      expectNoGain({h, ratio, kThick, kUniversal}, 5e-3);
    }
  }
  // Thin links on universal joints: while the load weighs up to 10 links at 1/240 s.
  for (const double ratio : {1.0, 10.0}) expectNoGain({1.0 / 240.0, ratio, kThin, kUniversal}, 5e-3);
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
