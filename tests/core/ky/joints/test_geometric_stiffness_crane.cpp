// A crane as a host builds one with the joints' geometric stiffness on: a boom on a locked hinge to a
// static base slewed round, a load swinging on three light ball-jointed links from its tip. The boom
// stays where it is held, its hinge carrying the hung weight's moment; the joints hold; the load
// swings at the compound pendulum's period and gains no energy. With the stiffness on and off,
// under the direct, hybrid and iterative solvers, at 1/60 and 1/240 s, for loads of a tenth to ten
// times the boom's mass, on the solver's own rows and on compliant, undamped ones. And a cable of
// eight light ball-jointed or hinged links carrying loads of a tenth to ten times a link's mass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/hanging_chain.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"

namespace gs_crane {

using Vec = Ky::KyPart::Vector3;
using KyTest::HostSolver;
constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;
constexpr double kBoomLength = 4.0, kBoomMass = 100.0, kElevation = kPi / 6.0;
constexpr int kLinks = 3;
constexpr double kLinkLength = 0.5, kLinkRatio = 10.0;  // the load over a link's mass
constexpr double kLean = 0.1;                           // rad, across the boom's plane

struct Crane {
  HostSolver solver;
  double h;
  double slew;  // rad, the base's turn about the vertical
  double load;  // kg
  bool compliant;
  bool stiffness;
};

std::string describe(const Crane& c) {
  return std::string(KyTest::name(c.solver)) + ", step 1/" + std::to_string(std::lround(1.0 / c.h)) + ", slewed " +
         std::to_string(c.slew) + " rad, load " + std::to_string(std::lround(c.load)) + " kg" +
         (c.compliant ? ", compliant rows" : "") + (c.stiffness ? ", geometric stiffness" : "");
}

double gapOf(const Ky::KyConstraint* c) {
  double a[3], b[3];
  c->getPartAttachmentPosition(0, a);
  c->getPartAttachmentPosition(1, b);
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

struct CraneMotion {
  double period = 0.0, expected = 0.0;  // s, the load's swing and the compound pendulum's
  double torque = 0.0, moment = 0.0;    // N m, the hinge's mean over whole swings and the weights' moment
  double turn = 0.0;                    // rad, the boom's largest turn off where it is held
  double gap = 0.0;                     // m, the largest parting of any joint
  double rise = 0.0;                    // largest energy gain over the energy the swing trades
  double kept = 0.0;                    // the load's last swing out over its first
  std::vector<double> state;
};

// In-plane rod inertia along u with `along` about its length, in world axes.
void rodInertia(double mass, double length, double along, const Vec& u, double out[3][3]) {
  const double across = mass * length * length / 12.0;
  const double v[3] = {u.x, u.y, u.z};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = (i == j ? across : 0.0) + (along - across) * v[i] * v[j];
}

CraneMotion craneSwing(const Crane& c) {
  const double linkMass = c.load / kLinkRatio;
  const double hung = c.load + kLinks * linkMass;
  const double weight = (hung + kBoomMass) * kG;
  Ky::KyUniverse* universe = KyTest::startHostUniverse(c.solver, c.h, weight, kG);
  if (c.compliant && c.solver != HostSolver::kIterative) {
    // Joints that give 0.3 mm under the whole weight, undamped: rows the stiffness may damp.
    Ky::KySolverParameters* p = universe->getSolverParameters(0);
    p->setConstraintLinearCompliance(3e-4 / weight);
    p->setConstraintAngularCompliance(3e-4 / (weight * kBoomLength));
    p->setConstraintLinearDamping(0.0);
    p->setConstraintAngularDamping(0.0);
  }
  const Vec out(std::cos(c.slew), std::sin(c.slew), 0.0), side(-std::sin(c.slew), std::cos(c.slew), 0.0);
  const Vec along = out * std::cos(kElevation) + Vec(0.0, 0.0, std::sin(kElevation));
  auto* base = new Ky::KyPart(1.0);
  base->setControl(Ky::KyPart::kStatic);
  base->setOrientationQuaternion(std::cos(0.5 * c.slew), 0.0, 0.0, std::sin(0.5 * c.slew));
  universe->addPart(base);
  double boomI[3][3];
  rodInertia(kBoomMass, kBoomLength, 0.5, along, boomI);
  Ky::KyPart* boom = KyTest::addUndampedBody(universe, kBoomMass, boomI, along * (0.5 * kBoomLength));
  std::vector<Ky::KyPart*> parts{boom};
  std::vector<const double (*)[3]> inertias{boomI};
  const double origin[3] = {0.0, 0.0, 0.0}, axis[3] = {side.x, side.y, side.z};
  auto* hinge = new Ky::KyHinge(boom, base, origin, axis);
  hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
  universe->addConstraint(hinge);
  std::vector<Ky::KyConstraint*> joints{hinge};
  // The links hang from the tip leaning kLean across the boom's plane.
  const Vec tip = along * kBoomLength;
  const Vec down = side * std::sin(kLean) + Vec(0.0, 0.0, -std::cos(kLean));
  double rod[3][3];
  rodInertia(linkMass, kLinkLength, linkMass * 1e-4, down, rod);
  const double ballI = 0.4 * c.load * 0.01;
  const double ball[3][3] = {{ballI, 0, 0}, {0, ballI, 0}, {0, 0, ballI}};
  Ky::KyPart* above = boom;
  for (int k = 0; k <= kLinks; ++k) {
    const bool isLoad = k == kLinks;
    const Vec at = tip + down * (k * kLinkLength);
    const Vec centre = tip + down * (isLoad ? kLinks * kLinkLength : (k + 0.5) * kLinkLength);
    Ky::KyPart* part = KyTest::addUndampedBody(universe, isLoad ? c.load : linkMass, isLoad ? ball : rod, centre);
    const double q[3] = {at.x, at.y, at.z};
    joints.push_back(new Ky::KyBallAndSocket(part, above, q, nullptr));
    universe->addConstraint(joints.back());
    parts.push_back(part);
    inertias.push_back(isLoad ? ball : rod);
    above = part;
  }
  for (Ky::KyConstraint* j : joints) j->enableGeometricStiffness(c.stiffness);
  auto energy = [&] {
    double e = 0.0;
    for (size_t k = 0; k < parts.size(); ++k) e += KyTest::energyOf(parts[k], inertias[k], kG);
    return e;
  };

  CraneMotion m;
  // The links and load as a compound pendulum about the tip.
  const KyTest::ChainPendulum pendulum = KyTest::chainPendulum(kLinks, kLinkLength, linkMass, c.load);
  const double moment = pendulum.moment;
  m.expected = pendulum.period(kG, kLean);
  m.moment = kG * std::cos(kElevation) * kBoomLength * (0.5 * kBoomMass + hung);
  const double traded = moment * kG * (1.0 - std::cos(kLean));
  const double e0 = energy();
  Ky::KyPart* load = parts.back();
  auto across = [&] {
    const Vec p = load->getPosition() - tip;
    return p.x * side.x + p.y * side.y;
  };
  const double x0 = across();
  double previous = x0, torqueSum = 0.0;
  std::vector<double> crossings, sums;
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(2.3 * m.expected / c.h));
  for (int n = 1; n <= steps; ++n) {
    frame->step();
    torqueSum += hinge->getCoordinateForce(Ky::KyHinge::kAngularCoordinate);
    const double x = across();
    // Downward crossings of the boom's plane: the load starts out on the side's positive half.
    if (previous > 0.0 && x <= 0.0) {
      crossings.push_back(c.h * (n - x / (x - previous)));
      sums.push_back(torqueSum);
    }
    previous = x;
    if (n > steps - static_cast<int>(0.6 * m.expected / c.h)) m.kept = std::max(m.kept, std::fabs(x) / x0);
    for (const Ky::KyConstraint* j : joints) m.gap = std::isfinite(gapOf(j)) ? std::max(m.gap, gapOf(j)) : INFINITY;
    const Vec b = boom->getPosition();
    const double turn = std::fabs(std::atan2(b.z, b.x * out.x + b.y * out.y) - kElevation);
    m.turn = std::isfinite(turn) ? std::max(m.turn, turn) : INFINITY;
    const double e = energy();
    m.rise = std::isfinite(e) ? std::max(m.rise, (e - e0) / traded) : INFINITY;
  }
  if (crossings.size() >= 2) {
    const double swings = static_cast<double>(crossings.size() - 1);
    m.period = (crossings.back() - crossings.front()) / swings;
    m.torque = (sums.back() - sums.front()) / std::round((crossings.back() - crossings.front()) / c.h);
  }
  for (const Ky::KyPart* p : parts) {
    const double* t = p->getTransform().data();
    m.state.insert(m.state.end(), t, t + 16);
    const Vec v = p->getLinearVelocity(), w = p->getAngularVelocity();
    m.state.insert(m.state.end(), {v.x, v.y, v.z, w.x, w.y, w.z});
  }
  Ky::KyFrame::release();
  return m;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The crane over its family of scenes. On the solver's own rows the stiffness changes no bit; on
// compliant undamped rows it acts under the heaviest load at 1/60 s. Either way the boom stays
// within 2e-5 rad of where it is held on its own rows (1.5e-3 rad on compliant ones, which give
// under the weight), its hinge carries the moment of the boom's and the hung weight to 0.2 %
// over whole swings, the joints part by under 0.1 mm (1 mm compliant), and the load keeps its
// swing's period to 0.3 % and its amplitude to 0.5 %, gaining under 2 % of the energy it trades.
TEST(GeometricStiffnessCrane, ASlewedBoomHoldsItsSwingingLoad) {
  for (const HostSolver solver : KyTest::kHostSolvers) {
    for (const double h : KyTest::kHostSteps) {
      for (const double slew : {0.0, 2.0}) {
        for (const double load : {10.0, 100.0, 1000.0}) {
          for (const bool compliant : {false, true}) {
            // The iterative solver runs on its chain settings, whose rows are compliant and damped.
            if (solver == HostSolver::kIterative && compliant) continue;
            const bool soft = compliant || solver == HostSolver::kIterative;
            std::vector<double> off;
            for (const bool stiffness : {false, true}) {
              const Crane c{solver, h, slew, load, compliant, stiffness};
              SCOPED_TRACE(describe(c));
              const CraneMotion m = craneSwing(c);
              EXPECT_NEAR(m.period, m.expected, 0.003 * m.expected);
              EXPECT_NEAR(std::fabs(m.torque), m.moment, 0.002 * m.moment);
              EXPECT_LT(m.turn, soft ? 1.5e-3 : 2e-5);
              EXPECT_LT(m.gap, soft ? 1e-3 : 1e-4);
              EXPECT_LT(m.rise, 0.02);
              EXPECT_NEAR(m.kept, 1.0, 0.005);
              if (!stiffness) {
                off = m.state;
              } else if (!compliant && solver != HostSolver::kIterative) {
                EXPECT_TRUE(sameBits(m.state, off)) << "on the solver's own rows it changes nothing";
              } else if (load == 1000.0 && h == KyTest::kHostSteps[0]) {
                EXPECT_FALSE(sameBits(m.state, off)) << "it acts under the heaviest load at 1/60 s";
              }
            }
          }
        }
      }
    }
  }
}

// ---- A cable of light links

struct Cable {
  HostSolver solver;
  double h;
  KyTest::ChainJoint joint;
  double ratio;  // the load over a link's mass
  bool compliant;
  bool stiffness;
};

struct CableMotion {
  double gap = 0.0;   // m, the largest parting of any joint
  double rise = 0.0;  // largest energy gain over the energy the swing trades
  double drop = 0.0;  // m, how far the load's lowest point fell below the cable's full length
  std::vector<double> state;
};

constexpr int kCableLinks = 8;
constexpr double kCableLink = 0.25, kCableLoad = 100.0, kCableLean = 0.3;

// Eight 0.25 m links from a world point carry a 100 kg ball, leaning 0.3 rad: two seconds of swing.
CableMotion cableSwing(const Cable& c) {
  const double linkMass = kCableLoad / c.ratio;
  const double weight = (kCableLoad + kCableLinks * linkMass) * kG;
  Ky::KyUniverse* universe = KyTest::startHostUniverse(c.solver, c.h, weight, kG);
  if (c.compliant && c.solver != HostSolver::kIterative) {
    Ky::KySolverParameters* p = universe->getSolverParameters(0);
    p->setConstraintLinearCompliance(3e-4 / weight);
    p->setConstraintAngularCompliance(3e-4 / weight);
    p->setConstraintLinearDamping(0.0);
    p->setConstraintAngularDamping(0.0);
  }
  const KyTest::HangingChain chain = KyTest::hangChain(universe, kCableLinks, kCableLink, kCableLean, linkMass,
                                                       linkMass * 1e-4, kCableLoad, c.joint);
  for (Ky::KyConstraint* j : chain.joints) j->enableGeometricStiffness(c.stiffness);
  CableMotion m;
  double moment = kCableLoad * kCableLinks * kCableLink;
  for (int k = 0; k < kCableLinks; ++k) moment += linkMass * (k + 0.5) * kCableLink;
  const double traded = moment * kG * (1.0 - std::cos(kCableLean));
  const double e0 = chain.energy(kG);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(2.0 / c.h));
  for (int n = 1; n <= steps; ++n) {
    frame->step();
    for (const Ky::KyConstraint* j : chain.joints)
      m.gap = std::isfinite(gapOf(j)) ? std::max(m.gap, gapOf(j)) : INFINITY;
    const double e = chain.energy(kG);
    m.rise = std::isfinite(e) ? std::max(m.rise, (e - e0) / traded) : INFINITY;
    const Vec p = chain.parts.back()->getPosition();
    m.drop = std::max(m.drop, std::hypot(p.x, p.y, p.z) - kCableLinks * kCableLink);
  }
  for (const Ky::KyPart* p : chain.parts) {
    const double* t = p->getTransform().data();
    m.state.insert(m.state.end(), t, t + 16);
  }
  Ky::KyFrame::release();
  return m;
}

// A load of a tenth of a link's mass to ten links' masses on a cable of eight ball-jointed or hinged
// links, with the stiffness on or off: the joints part by under 2 mm at 1/60 s and 0.6 mm at
// 1/240 s (the heaviest cable whips its rigid joints 1.5 mm apart at 1/60 s, with or without it),
// the load stays within 5 mm beyond the cable's length of its anchor, and the swing gains under 2 %
// of the energy it trades. On the solver's own rows it changes no bit; on compliant undamped rows
// it acts on the hinged cable at 1/60 s.
TEST(GeometricStiffnessCrane, ACableOfLightLinksHoldsItsLoad) {
  for (const HostSolver solver : KyTest::kHostSolvers) {
    for (const double h : KyTest::kHostSteps) {
      for (const KyTest::ChainJoint joint : {KyTest::ChainJoint::kBall, KyTest::ChainJoint::kHinge}) {
        for (const double ratio : {0.1, 1.0, 10.0}) {
          for (const bool compliant : {false, true}) {
            if (solver == HostSolver::kIterative && compliant) continue;
            std::vector<double> off;
            for (const bool stiffness : {false, true}) {
              const Cable c{solver, h, joint, ratio, compliant, stiffness};
              SCOPED_TRACE(::testing::Message()
                           << KyTest::name(solver) << ", step 1/" << std::lround(1.0 / h) << ", "
                           << (joint == KyTest::ChainJoint::kBall ? "ball" : "hinge") << " links, load " << ratio
                           << " links' mass" << (compliant ? ", compliant rows" : "")
                           << (stiffness ? ", geometric stiffness" : ""));
              const CableMotion m = cableSwing(c);
              EXPECT_LT(m.gap, h > 0.01 ? 2e-3 : 6e-4);
              EXPECT_LT(m.drop, 5e-3);
              EXPECT_LT(m.rise, 0.02);
              if (!stiffness) {
                off = m.state;
              } else if (!compliant && solver != HostSolver::kIterative) {
                EXPECT_TRUE(sameBits(m.state, off)) << "on the solver's own rows it changes nothing";
              } else if (compliant && joint == KyTest::ChainJoint::kHinge && h > 0.01) {
                EXPECT_FALSE(sameBits(m.state, off)) << "it acts on the hinged cable at 1/60 s";
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace gs_crane
