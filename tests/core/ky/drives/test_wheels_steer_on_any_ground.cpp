// A cart on four wheel constraints, as a host builds it, on a plane, a height field and a
// triangle mesh, under each solver at 1/60 and 1/240 s, masses 0.1 to 10 times: steered, it
// turns on the circle its wheels give, their contacts' friction oriented by the wheels.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "../fixtures/undamped_body.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"
#include "KySlopedGround.h"

namespace wheelssteer {
namespace {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81, kMu = 0.5, kR = 0.3, kHalfBase = 0.9;

enum class Solver { kDirect, kHybrid, kIterative };
enum class Ground { kPlane, kField, kMesh };
const char* name(Solver s) { return s == Solver::kDirect ? "direct" : (s == Solver::kHybrid ? "hybrid" : "iterative"); }
const char* name(Ground g) { return g == Ground::kPlane ? "plane" : (g == Ground::kField ? "height field" : "mesh"); }

Ky::KyMaterial* boxFriction(const char* label) {
  auto* m = new Ky::KyMaterial();
  m->setName(label);
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, kMu);
  return m;
}

// Turned by `heading` about z.
Ky::KyPart* addPart(Ky::KyUniverse* u, double m, const double (&inertia)[3], const Vec& at, double heading) {
  const double q[4] = {std::cos(0.5 * heading), 0.0, 0.0, std::sin(0.5 * heading)};
  return KyTest::addTurnedAwakeBody(u, m, inertia, at, q);
}

struct Cart {
  Cart(Solver solver, double h, Ground ground, double scale, double heading, double v0, double R) {
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    const double chassisMass = 400.0 * scale, wheelMass = 20.0 * scale;
    Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
    universe = u;
    Ky::KyFrame::instance()->setMaxThreadCount(1);
    u->setGravity(0.0, 0.0, -kG);
    Ky::KySolverParameters* p = u->getSolverParameters(0);
    if (solver == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
    if (solver == Solver::kIterative) KyTest::useChainSettings(p, chassisMass * kG);
    const KyTest::Slope flat{0.0, -4.0, 7.0, 7.0};
    Ky::KyMaterial* road = boxFriction("road");
    if (ground == Ground::kPlane) KyTest::addSlopedPlane(u, flat, road);
    if (ground == Ground::kField) KyTest::addSlopedHeightField(u, flat, 0.5, road);
    if (ground == Ground::kMesh) KyTest::addSlopedMesh(u, flat, 0.5, road);

    forward = Vec(std::cos(heading), std::sin(heading), 0.0);
    const Vec side(-forward.y, forward.x, 0.0), up(0, 0, 1);
    const double ci[3] = {chassisMass * 0.3, chassisMass * 0.5, chassisMass * 0.7};
    chassis = addPart(u, chassisMass, ci, Vec(0, 0, kR + 0.3), heading);
    // Already turning: every part moves as the cart turning about the circle's centre at v0 / R.
    const double rate = R > 0 ? v0 / R : 0.0;
    const Vec rear = chassis->getPosition() - forward * kHalfBase;
    auto moving = [&](const Vec& p) {
      const Vec d = p - rear;
      return forward * v0 + Vec(-d.y, d.x, 0.0) * rate;
    };
    chassis->setLinearVelocity(moving(chassis->getPosition()));
    chassis->setAngularVelocity(up * rate);
    Ky::KyTransform across;  // the cylinder's axis along the wheel part's y
    const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    across.set(turn);
    Ky::KyMaterial* tyre = boxFriction("tyre");
    const double k = chassisMass * kG / 4 / 0.05, damping = 2.0 * std::sqrt(k * chassisMass / 4);
    const double axis[3] = {side.x, side.y, side.z}, vertical[3] = {0, 0, 1};
    for (double x : {kHalfBase, -kHalfBase})
      for (double y : {0.6, -0.6}) {
        const double spin = 0.5 * wheelMass * kR * kR, wi[3] = {0.6 * spin, spin, 0.6 * spin};
        const Vec hub = forward * x + side * y + up * kR;
        Ky::KyPart* w = addPart(u, wheelMass, wi, hub, heading);
        auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(kR, 0.2));
        g->setTransformRelative(across);
        g->setMaterial(tyre);
        w->addCollisionGeometry(g);
        const Vec v = moving(hub);
        w->setLinearVelocity(v);
        w->setAngularVelocity(side * (std::sqrt(v.dot(v)) / kR) + up * rate);
        const double at[3] = {hub.x, hub.y, hub.z};
        auto* wc = new Ky::KyWheelConstraint(chassis, w, at, vertical, axis);
        // Sprung, preloaded by the chassis's share of the weight; the front wheels steered by
        // Ackermann to a circle of radius R about the rear axle's middle, to the left (a positive
        // angle steers right).
        wc->setLockParameters(Ky::KyWheelConstraint::kVerticalCoordinate, 0.05, DBL_MAX, k, damping, 0.0);
        if (x > 0 && R > 0)
          wc->setLockPosition(Ky::KyWheelConstraint::kSteeringCoordinate, -std::atan(2 * kHalfBase / (R - y)));
        u->addConstraint(wc);
        joints.emplace_back(wc);
        wheels.push_back(w);
      }
  }
  ~Cart() {
    for (auto& j : joints) universe->removeConstraint(j.get());
    Ky::KyFrame::release();
  }
  // The rear axle's middle.
  Vec rearAxle() const {
    const double* f = chassis->getTransform().data();
    return chassis->getPosition() - Vec(f[0], f[1], f[2]) * kHalfBase;
  }
  // The largest part of a wheel contact's primary friction direction along its wheel's axis.
  double frictionAcrossWheels() const {
    double worst = 0.0;
    for (Ky::KyPart* w : wheels) {
      const double* f = w->getTransform().data();
      for (unsigned i = 0; i < w->getContactCount(); ++i) {
        Ky::KyDynamicsContact* contact = w->getContact(i)->getContact();
        if (!contact) continue;
        double x, y, z;
        contact->getPrimaryDirection(x, y, z);
        worst = std::fmax(worst, std::fabs(x * f[4] + y * f[5] + z * f[6]));
      }
    }
    return worst;
  }
  std::vector<Ky::KyPart*> wheels;
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* chassis = nullptr;
  Vec forward;
  std::vector<std::unique_ptr<Ky::KyWheelConstraint>> joints;
};

// Coasting at 3 m/s with its front wheels at the Ackermann angles of a circle of radius R, the
// cart's rear axle runs on that circle: every contact of a wheel takes its friction along and
// across the wheel, as the wheel constraint orients it, without a subscriber of the host's.
TEST(WheelsSteeredByWheelConstraints, TheCartTurnsOnTheCircleItsAckermannAnglesGive) {
  const double v0 = 3.0, R = 6.0;
  for (Solver solver : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
    for (double h : {1.0 / 60, 1.0 / 240})
      for (Ground ground : {Ground::kPlane, Ground::kField, Ground::kMesh})
        for (double scale : {0.1, 10.0}) {
          SCOPED_TRACE(testing::Message() << name(solver) << " 1/" << std::lround(1 / h) << " s, " << name(ground)
                                          << ", masses x" << scale);
          const double heading = 0.3;
          Cart cart(solver, h, ground, scale, heading, v0, R);
          const Vec centre = cart.rearAxle() + Vec(-std::sin(heading), std::cos(heading), 0.0) * R;
          const int n = static_cast<int>(std::lround(1.5 / h));
          double nearest = 1e9, farthest = 0.0, worstAcross = 0.0;
          for (int i = 0; i < n; ++i) {
            Ky::KyFrame::instance()->step();
            const Vec d = cart.rearAxle() - centre;
            const double r = std::sqrt(d.x * d.x + d.y * d.y);
            nearest = std::fmin(nearest, r);
            farthest = std::fmax(farthest, r);
            worstAcross = std::fmax(worstAcross, cart.frictionAcrossWheels());
          }
          // A contact is oriented when it is made and kept while the wheel turns on: a few degrees.
          EXPECT_LT(worstAcross, 0.1);
          // It runs slightly wide by a step's slip, less with a shorter step (6.15 at 1/60 and 6.03
          // at 1/240 where its contacts' friction is the wheels'; 6.30 and 6.07 where it is not).
          EXPECT_GT(nearest, 0.999 * R);
          EXPECT_LT(farthest, R * (1.0 + 1.8 * h));
        }
}

}  // namespace
}  // namespace wheelssteer
