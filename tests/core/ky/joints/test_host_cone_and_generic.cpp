// A cone limit and a host's own generic constraint, through the public headers only, under each
// solver at 1/60 to 1/240 s: a part swung hard on a ball and socket stays inside its cone, and a
// generic constraint that writes one kind of row moves its part as the matching joint does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"

namespace hostconegeneric {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;
constexpr double kG = 9.81;
constexpr double kSteps[] = {1.0 / 60, 1.0 / 120, 1.0 / 240};

int stepsIn(double seconds, double h) { return static_cast<int>(std::lround(seconds / h)); }

// A bob of mass m on a ball and socket 1 m below the world origin, thrown sideways and spun with
// it; the cone about the straight-down axis, of half angle from 0.2 to 2.6 rad (past a right
// angle), holds it: the bob's axis never leans from straight down by more than the half angle.
TEST(HostCone, ASwungPartStaysInsideTheConesHalfAngleUnderEverySolver) {
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.1, 10.0})
        for (double half : {0.2, 0.6, 2.0, 2.6}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << " half=" << half);
          Ky::KyUniverse* universe = KyTest::startHostUniverse(s, h, m * kG, kG);
          Ky::KyPart* bob = KyTest::addAwakeBody(universe, m, 0.01 * m, Vec(0, 0, -1));
          const double origin[3] = {0, 0, 0}, down[3] = {0, 0, -1};
          std::unique_ptr<Ky::KyBallAndSocket> ball(new Ky::KyBallAndSocket(nullptr, bob, origin, nullptr));
          std::unique_ptr<Ky::KyConeConstraint> cone(new Ky::KyConeConstraint(nullptr, bob, down, down));
          cone->setHalfAngle(half);
          universe->addConstraint(ball.get());
          universe->addConstraint(cone.get());
          bob->setLinearVelocity(Vec(7.0, 1.0, 0));
          bob->setAngularVelocity(Vec(1.0, -7.0, 0));
          double widest = 0.0;
          for (int i = 0, n = stepsIn(2.0, h); i < n; ++i) {
            Ky::KyFrame::instance()->step();
            // The bob's own axis from straight down (its z axis points up at the start).
            const double up = bob->getTransform().data()[10];
            widest = std::max(widest, std::acos(std::max(-1.0, std::min(1.0, up))));
          }
          EXPECT_LT(widest, half + 1e-5);
          // Thrown at 7.1 m/s, fast enough to swing over the top, the bob reaches the cone's edge.
          EXPECT_GT(widest, half - 0.02);
          universe->removeConstraint(cone.get());
          universe->removeConstraint(ball.get());
          Ky::KyFrame::release();
        }
}

// The rows a host's generic constraint writes, one kind at a time.
enum class Rows { kPointsTogether, kPointsTogetherAlongItsAxes, kPointOnPlane, kOrientation, kAxesAligned, kDistance };

// Slot 0 holds the part, slot 1 the world; both frames start on the world's axes at the origin
// (for the distance, slot 0's origin is the part's centre).
class OneKindOfRow : public Ky::KyGenericConstraint {
 public:
  OneKindOfRow(Rows rows, Ky::KyPart* part, double length) : KyGenericConstraint(2, 6), rows_(rows), length_(length) {
    addConstraintEquationDefinition("Rows");
    setPart(0, part);
    setPartAttachmentPosition(0, 0.0, 0.0, 0.0);
    setPartAttachmentPosition(1, 0.0, 0.0, 0.0);
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    setPartAttachmentAxes(0, x, y);
    setPartAttachmentAxes(1, x, y);
    if (rows == Rows::kDistance) setPartAttachmentPositionRel(0, 0.0, 0.0, 0.0);
  }
  void update(ConstraintInternal* in) override {
    switch (rows_) {
      case Rows::kPointsTogether: in->addSphericalConstraint(-1); break;
      case Rows::kPointsTogetherAlongItsAxes: in->addSphericalConstraint(1); break;
      case Rows::kPointOnPlane: in->addDot2Constraint(in->getAttachmentPos(0) - in->getAttachmentPos(1), 1, 0); break;
      case Rows::kOrientation: in->addSphericalLock(); break;
      case Rows::kAxesAligned:
        in->addDot1Constraint(1, 0);
        in->addDot1Constraint(2, 0);
        break;
      case Rows::kDistance: in->addDistanceConstraint(length_); break;
    }
  }

 private:
  Rows rows_;
  double length_;
};

// Two like parts of unequal principal inertias, 1.06 m from the world origin, thrown and spun
// alike under gravity: one held by the generic constraint, the other by the matching joint (a
// ball and socket, a point on a plane, an orientation lock, a lock that leaves the turn about x
// free, a rope kept taut by the throw). They move together to round-off for a second.
TEST(HostGeneric, EachKindOfRowMovesItsPartAsTheMatchingJointUnderEverySolver) {
  const char* const names[] = {"points together", "points together along its axes", "point on a plane",
                               "orientation", "axes aligned", "distance"};
  const Vec start(0.3, 0.2, -1.0);
  const double length = start.norm();
  for (Solver s : KyTest::kHostSolvers)
    for (double h : kSteps)
      for (double m : {0.2, 20.0})
        for (int kind = 0; kind <= static_cast<int>(Rows::kDistance); ++kind) {
          const Rows rows = static_cast<Rows>(kind);
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " h=" << h << " m=" << m << " " << names[kind]);
          Ky::KyUniverse* universe = KyTest::startHostUniverse(s, h, m * kG, kG);
          const double inertia[3][3] = {{0.05 * m, 0, 0}, {0, 0.1 * m, 0}, {0, 0, 0.15 * m}};
          Ky::KyPart* parts[2];
          for (Ky::KyPart*& p : parts) {
            p = KyTest::addUndampedBody(universe, m, inertia, start);
            p->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
            p->setLinearVelocity(Vec(1.0, 0.5, 0.2));
            p->setAngularVelocity(Vec(0.3, -0.7, 1.1));
          }
          const double origin[3] = {0, 0, 0}, x[3] = {1, 0, 0};
          std::unique_ptr<OneKindOfRow> generic(new OneKindOfRow(rows, parts[0], length));
          std::unique_ptr<Ky::KyConstraint> joint;
          switch (rows) {
            case Rows::kPointsTogether:
            case Rows::kPointsTogetherAlongItsAxes:
              joint.reset(new Ky::KyBallAndSocket(parts[1], nullptr, origin, nullptr));
              break;
            case Rows::kPointOnPlane: joint.reset(new Ky::KyLinear1(parts[1], nullptr, origin, x)); break;
            case Rows::kOrientation: joint.reset(new Ky::KyAngular3(parts[1], nullptr, x)); break;
            case Rows::kAxesAligned: {
              auto* lock = new Ky::KyAngular3(parts[1], nullptr, x);
              lock->setRotationEnable(true);
              joint.reset(lock);
              break;
            }
            case Rows::kDistance: joint.reset(new Ky::KyDistanceJoint(parts[1], nullptr, length)); break;
          }
          universe->addConstraint(generic.get());
          universe->addConstraint(joint.get());
          double apart = 0.0, turned = 0.0;
          for (int i = 0, n = stepsIn(1.0, h); i < n; ++i) {
            Ky::KyFrame::instance()->step();
            apart = std::max(apart, (parts[0]->getPosition() - parts[1]->getPosition()).norm());
            const double* a = parts[0]->getTransform().data();
            const double* b = parts[1]->getTransform().data();
            for (int c = 0; c < 12; ++c) turned = std::max(turned, std::fabs(a[c] - b[c]));
          }
          EXPECT_LT(apart, 1e-9);
          EXPECT_LT(turned, 1e-9);
          // The part moved: the rows held it, not its standing still.
          EXPECT_GT((parts[0]->getPosition() - start).norm(), 0.1);
          universe->removeConstraint(joint.get());
          universe->removeConstraint(generic.get());
          Ky::KyFrame::release();
        }
}

}  // namespace
}  // namespace hostconegeneric
