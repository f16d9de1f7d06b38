// A chain of ten hinged links swinging under gravity with the universe's default constraint
// settings, stepped at several step sizes: the joints' default damping and loss follow the step,
// so the motion converges as the step shrinks (at about second order, as a direct peer does),
// while at 1/60 s the defaults are what they always were.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace chain_step_convergence {

constexpr int kLinks = 10;
constexpr double kLength = 0.2;  // m, each link
constexpr double kMass = 1.0;

struct Tip {
  double x = 0.0, z = 0.0;
};

// The chain starts straight, `degrees` from hanging, turning about the pivot at `omega`; the tip
// after `seconds`. `legacy` sets the dampings and losses that were the defaults, made for 1/60 s.
Tip swing(double h, double seconds, double degrees = 0.0, double omega = 3.0, bool legacy = false) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  universe->setGravity(0.0, 0.0, -9.81);
  if (legacy) {
    Ky::KySolverParameters* p = universe->getSolverParameters(0);
    p->setConstraintLinearDamping(833333333.3333333);
    p->setConstraintAngularDamping(833333333.3333333);
    p->setConstraintLinearKineticLoss(6e-9);
    p->setConstraintAngularKineticLoss(6e-9);
  }
  const double angle = degrees * 3.14159265358979323846 / 180.0;
  const double ux = std::sin(angle), uz = -std::cos(angle);
  const double inertia = kMass * kLength * kLength / 12.0;
  const double tensor[3][3] = {{inertia, 0, 0}, {0, inertia, 0}, {0, 0, 1e-3}};
  const double axis[3] = {0.0, 1.0, 0.0};
  Ky::KyPart* previous = nullptr;
  Ky::KyPart* last = nullptr;
  for (int i = 0; i < kLinks; ++i) {
    auto* link = new Ky::KyPart(kMass);
    link->setMassAndInertia(kMass, tensor);
    link->setLinearVelocityDamping(0.0);
    link->setAngularVelocityDamping(0.0);
    const double s = (i + 0.5) * kLength;
    link->setPosition(s * ux, 0.0, s * uz);
    // Turning about y at omega: v = omega y x r.
    link->setLinearVelocity(Ky::KyPart::Vector3(omega * s * uz, 0.0, -omega * s * ux));
    link->setAngularVelocity(Ky::KyPart::Vector3(0.0, omega, 0.0));
    universe->addPart(link);
    const double pivot[3] = {i * kLength * ux, 0.0, i * kLength * uz};
    universe->addConstraint(new Ky::KyHinge(link, previous, pivot, axis));
    previous = link;
    last = link;
  }
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(seconds / h));
  for (int i = 0; i < steps; ++i) frame->step();
  double p[3];
  last->getPosition(p);
  Ky::KyFrame::release();
  return {p[0], p[2]};
}

double distance(const Tip& a, const Tip& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// The chain hangs straight and turns as one about the pivot: every force starts along the chain,
// so the integrator's own error is of second order and the joints' relaxation shows. With the
// 1/60 s values kept at every step the slope was 1.0 (errors 25 and 6 mm).
TEST(ChainStepConvergence, TheDefaultsConvergeAtSecondOrder) {
  const Tip reference = swing(1.0 / 4000.0, 2.0);
  const double coarse = distance(swing(1.0 / 240.0, 2.0), reference);
  const double fine = distance(swing(1.0 / 1000.0, 2.0), reference);
  const double slope = std::log(coarse / fine) / std::log(1000.0 / 240.0);
  EXPECT_GT(slope, 1.8) << coarse << " " << fine;
  EXPECT_LT(fine, 1e-3);
}

// At 1/60 s the defaults are the values they always were: the same motion to the bit as with
// those values set by hand, and as before the defaults followed the step.
TEST(ChainStepConvergence, AtOneSixtiethTheMotionIsUnchanged) {
  const Tip tip = swing(1.0 / 60.0, 2.0);
  const Tip set = swing(1.0 / 60.0, 2.0, 0.0, 3.0, true);
  EXPECT_EQ(tip.x, set.x);
  EXPECT_EQ(tip.z, set.z);
  const Tip resting = swing(1.0 / 60.0, 2.0, 60.0, 0.0);
  EXPECT_EQ(resting.x, 0x1.7dd899809bce2p-1) << std::hexfloat << resting.x;
  EXPECT_EQ(resting.z, -0x1.b85b644fdfaa8p+0) << std::hexfloat << resting.z;
}

// The defaults are the critical values for the step in use; a host's own values stay.
TEST(ChainStepConvergence, AHostsDampingStaysWhenTheStepChanges) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 1000.0);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  EXPECT_EQ(p->getConstraintLinearDamping(), Ky::KyUniverse::getDefaultConstraintLinearDamping());
  p->setConstraintAngularDamping(1e9);
  p->setConstraintAngularKineticLoss(1e-8);
  universe->addPart(new Ky::KyPart(1.0));
  Ky::KyFrame::instance()->step();
  EXPECT_DOUBLE_EQ(p->getConstraintLinearDamping(), 5.0 * 1e-3 / 1e-10);
  EXPECT_DOUBLE_EQ(p->getConstraintLinearKineticLoss(), 1e-10 / 1e-3);
  EXPECT_EQ(p->getConstraintAngularDamping(), 1e9);
  EXPECT_EQ(p->getConstraintAngularKineticLoss(), 1e-8);
  Ky::KyFrame::release();
}

}  // namespace chain_step_convergence
