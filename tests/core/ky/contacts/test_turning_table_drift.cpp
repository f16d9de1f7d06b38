// A box held by friction on a table turning about a vertical axis, as a host builds it, under each
// solver. Contacts hold the box at the table's velocity where it stands at the step's start; over
// the step it then moves along that velocity's straight line, a chord's worth outside its circle.
// So it moves outward by r w^2 h / 2 a second, r its distance from the axis and w the table's rate,
// whatever its friction holds, and a shorter step shrinks that in proportion.
#include <gtest/gtest.h>

#include <cmath>

#include "../fixtures/host_solvers.h"
#include "../fixtures/undamped_body.h"
#include "Ky/Ky.h"

namespace turning_table_drift {
namespace {

using Vec = Ky::KyPart::Vector3;
using Solver = KyTest::HostSolver;

struct Load {
  double radius;  // m, from the axis
  double rate;    // rad/s, the table's
  double mass;    // kg, the box's
};

double distanceFromAxis(const Ky::KyPart* p) {
  const Vec c = p->getPosition();
  return std::sqrt(c.x * c.x + c.y * c.y);
}

TEST(TurningTableDrift, ABoxOnATurningTableMovesOutwardByHalfItsStepsChordASecondOnEachSolver) {
  const double tableMass = 10.0;
  const Load loads[] = {{0.2, 2.0, 0.5}, {0.3, 1.0, 2.0}, {0.4, 0.5, 10.0}};
  for (Solver s : KyTest::kHostSolvers)
    for (double h : {1.0 / 60, 1.0 / 120, 1.0 / 240})
      for (const Load& load : loads) {
        SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, r " << load.radius
                                        << " m, w " << load.rate << " rad/s, box " << load.mass << " kg");
        Ky::KyUniverse* u = KyTest::startHostUniverse(s, h, (tableMass + load.mass) * 9.81, 9.81);
        Ky::KyMaterial* grip = u->getRigidBodyResponseModel()->getMaterialTable()->registerMaterial("grip");
        grip->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
        grip->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 1.0);
        const double ti[3][3] = {{tableMass / 12, 0, 0}, {0, tableMass / 12, 0}, {0, 0, tableMass / 6}};
        const double bi = load.mass * 0.04 / 6;
        const double boxInertia[3][3] = {{bi, 0, 0}, {0, bi, 0}, {0, 0, bi}};
        Ky::KyPart* table = KyTest::addUndampedBody(u, tableMass, ti, Vec(0, 0, 0.1));
        table->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.2, 1.2, 0.1), grip));
        Ky::KyPart* box = KyTest::addUndampedBody(u, load.mass, boxInertia, Vec(load.radius, 0, 0.25));
        box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.2, 0.2, 0.2), grip));
        box->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
        const double z[3] = {0, 0, 1}, at[3] = {0, 0, 0.1};
        Ky::KyHinge axle(table, nullptr, at, z);
        u->addConstraint(&axle);
        const int angle = Ky::KyHinge::kAngularCoordinate;
        axle.setControl(angle, Ky::KyConstraint::kControlMotorized);
        axle.setMotorParameters(angle, load.rate, 1e4 * tableMass, 0.0);

        // A second to take up the table's rate, then three measured.
        const int second = static_cast<int>(std::lround(1.0 / h));
        for (int i = 0; i < second; ++i) Ky::KyFrame::instance()->step();
        const double from = distanceFromAxis(box);
        double sum = 0.0;
        for (int i = 0; i < 3 * second; ++i) {
          Ky::KyFrame::instance()->step();
          sum += distanceFromAxis(box);
        }
        const double to = distanceFromAxis(box);
        const double meanRadius = sum / (3 * second);
        const double expected = meanRadius * load.rate * load.rate * h / 2.0;
        EXPECT_NEAR((to - from) / 3.0, expected, 0.1 * expected);
        EXPECT_NEAR(table->getAngularVelocity().z, load.rate, 1e-3 * load.rate);
        u->removeConstraint(&axle);
        Ky::KyFrame::release();
      }
}

}  // namespace
}  // namespace turning_table_drift
