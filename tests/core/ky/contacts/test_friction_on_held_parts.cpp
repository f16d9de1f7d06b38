// Friction where a part slides on a static box or a height field, or is held between two fingers,
// built as a host builds it through the public headers: a slide stops where Coulomb stops it, a
// box runs down a slope at (sin a - mu cos a) g, and a grip holds at the squeeze Coulomb needs
// and lets go below it. The hybrid solver must match the direct one in each.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "../fixtures/coulomb_scene.h"
#include "KyPlatform/KyLog.h"

namespace heldfriction {
namespace {

constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;
constexpr double kH = 1.0 / 60.0;
const char* const kDirect = "";
const char* const kIterative = "itr_constraint_solver";
const char* const kHybrid = "HybridDirectIterativeConstraintSolver";

std::string solverName(const char* solver) {
  const std::string s = solver;
  return s.empty() ? "direct" : (s == kIterative ? "iterative" : "hybrid");
}

// Every scene here steps at kH.
class World : public KyTest::CoulombScene {
 public:
  World(const char* solver, double friction) : CoulombScene(solver, friction, kH) {}
  Ky::KyPart* add(Ky::KyGeometry* shape, double mass, const Ky::KyPart::Vector3& at, bool isStatic) {
    return CoulombScene::add(shape, mass, at, isStatic ? Ky::KyPart::kStatic : Ky::KyPart::kDynamic);
  }
};

class HeldFriction : public ::testing::TestWithParam<const char*> {};

// A 500 kg cube 0.5 m wide let go at 1 m/s on a static box floor, friction 0.5: it stops where
// and when the step's own Coulomb deceleration stops it, 0.094 m after 0.217 s, within 5 %. (Its
// four corners' normal forces tilt as it slides; the hybrid solver took friction bounded by forces
// the sweeps had since moved and stopped it 0.107 m on.)
TEST_P(HeldFriction, CubeSlidingOnABoxFloorStopsAtTheCoulombDistance) {
  World w(GetParam(), 0.5);
  w.add(new Ky::KyBox(20.0, 20.0, 1.0), 1.0, Ky::KyPart::Vector3(0.0, 0.0, -0.5), true);
  Ky::KyPart* cube = w.add(new Ky::KyBox(0.5, 0.5, 0.5), 500.0, Ky::KyPart::Vector3(0.0, 0.0, 0.25), false);
  cube->setLinearVelocity(Ky::KyPart::Vector3(1.0, 0.0, 0.0));
  double distance = 0.0, time = 0.0;
  for (double v = 1.0; v > 0.0;) {
    v = std::fmax(v - 0.5 * kG * kH, 0.0);
    distance += v * kH;
    time += kH;
  }
  double stopped = -1.0;
  for (int i = 1; i <= 60; ++i) {
    w.step();
    if (stopped < 0.0 && cube->getLinearVelocity().x < 1e-3) stopped = i * kH;
  }
  EXPECT_NEAR(cube->getPosition().x, distance, 0.05 * distance);
  EXPECT_NEAR(stopped, time, kH + 1e-9) << "to the step";
}

// A 1 m box of 20 kg let go on a 10 degree slope at friction 0.15, the slope a height field of
// 1 m cells or a tilted static box: it runs down at (sin a - mu cos a) g, within 2 %. (The hybrid
// solver ran 29 % fast on the field, 43 % on the box.)
TEST_P(HeldFriction, BoxSlidesDownASlopeAtTheCoulombAcceleration) {
  const double angle = 10.0 * kPi / 180.0, mu = 0.15, half = 0.5, slope = std::tan(angle);
  const double expected = (std::sin(angle) - mu * std::cos(angle)) * kG;
  for (bool field : {true, false}) {
    SCOPED_TRACE(field ? "height field" : "tilted box");
    World w(GetParam(), mu);
    double tilt[4] = {std::cos(angle / 2.0), 0.0, std::sin(angle / 2.0), 0.0};
    if (field) {
      // z = -x tan a over 20 m by 5 m.
      const int nx = 20, ny = 5;
      Ky::KyArray<double> heights;
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) heights.push_back(-(-10.0 + i) * slope);
      w.add(new Ky::KyHeightField(nx, ny, 1.0, 1.0, -10.0, -2.5, heights), 1.0, Ky::KyPart::Vector3(0, 0, 0), true);
    } else {
      Ky::KyPart* ground = w.add(new Ky::KyBox(20.0, 5.0, 1.0), 1.0,
                                 Ky::KyPart::Vector3(-0.5 * std::sin(angle), 0.0, -0.5 * std::cos(angle)), true);
      ground->setOrientationQuaternion(tilt);
    }
    const double x = -5.0;
    Ky::KyPart* box = w.add(new Ky::KyBox(2 * half, 2 * half, 2 * half), 20.0,
                            Ky::KyPart::Vector3(x + half * std::sin(angle), 0.0, -x * slope + half * std::cos(angle)),
                            false);
    box->setOrientationQuaternion(tilt);
    auto downhill = [&] {
      const Ky::KyPart::Vector3 v = box->getLinearVelocity();
      return v.x * std::cos(angle) - v.z * std::sin(angle);
    };
    w.step(12);
    const double v0 = downhill();
    const int n = 60;
    w.step(n);
    EXPECT_NEAR((downhill() - v0) / (n * kH), expected, 0.02 * expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Solvers, HeldFriction, ::testing::Values(kDirect, kIterative, kHybrid),
                         [](const ::testing::TestParamInfo<const char*>& info) { return solverName(info.param); });

// How the fingers squeeze: a motor on each prismatic joint, closing faster than it can with its
// whole force, or a force the host adds to each finger every step, the joint free.
enum class Squeeze { kMotor, kHostForce };

// A box 0.1 m wide hanging between two 0.5 kg fingers, friction 0.8, each finger on a prismatic
// joint to a static base and squeezed with `fraction` of what Coulomb needs, m g / 2 mu.
// Returns how far the box slips in 1 s.
double gripSlip(const char* solver, Squeeze how, double mass, double fraction) {
  const double mu = 0.8;
  World w(solver, mu);
  Ky::KyPart* base = w.add(nullptr, 1.0, Ky::KyPart::Vector3(0.0, 0.0, 1.2), true);
  Ky::KyPart* box = w.add(new Ky::KyBox(0.1, 0.1, 0.1), mass, Ky::KyPart::Vector3(0.0, 0.0, 1.0), false);
  const double squeeze = fraction * mass * kG / (2.0 * mu);
  Ky::KyPart* fingers[2] = {};
  for (int side : {-1, 1}) {
    Ky::KyPart* finger =
        w.add(new Ky::KyBox(0.08, 0.02, 0.12), 0.5, Ky::KyPart::Vector3(0.0, side * 0.06, 1.0), false);
    fingers[(side + 1) / 2] = finger;
    const double at[3] = {0.0, side * 0.06, 1.0}, axis[3] = {0.0, 1.0, 0.0};
    auto* slide = new Ky::KyPrismatic(finger, base, at, axis);
    w.universe->addConstraint(slide);
    if (how == Squeeze::kMotor) {
      slide->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
      slide->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, -side * 0.1, squeeze, 0.0);
    }
  }
  for (int i = 0; i < 60; ++i) {
    if (how == Squeeze::kHostForce) {
      fingers[0]->addForce(Ky::KyPart::Vector3(0.0, squeeze, 0.0));
      fingers[1]->addForce(Ky::KyPart::Vector3(0.0, -squeeze, 0.0));
    }
    w.step();
  }
  return 1.0 - box->getPosition().z;
}

class Grip : public ::testing::TestWithParam<const char*> {};

// The squeeze Coulomb needs holds a 2 kg box (slip under 1 mm in 1 s) and 96 % of it lets the box
// go (it slides out of the fingers' 12 cm), squeezed by motors or by the host's forces. A 20 kg
// box, forty times a finger, is held at 10 % above that squeeze within 5 mm. (The hybrid solver's
// sweeps held the fingers' joint forces, so the friction they found pushed the fingers away as
// much as it held the box: it let the 2 kg box creep at 4 cm/s at any squeeze and dropped the
// 20 kg one.)
TEST_P(Grip, HoldsAtTheCoulombSqueezeAndLetsGoBelowIt) {
  for (Squeeze how : {Squeeze::kMotor, Squeeze::kHostForce}) {
    SCOPED_TRACE(how == Squeeze::kMotor ? "motors" : "host forces");
    EXPECT_LT(std::fabs(gripSlip(GetParam(), how, 2.0, 1.0)), 1e-3);
    EXPECT_GT(gripSlip(GetParam(), how, 2.0, 0.96), 0.12);
  }
  EXPECT_LT(std::fabs(gripSlip(GetParam(), Squeeze::kMotor, 20.0, 1.1)), 5e-3);
}

INSTANTIATE_TEST_SUITE_P(Solvers, Grip, ::testing::Values(kDirect, kHybrid),
                         [](const ::testing::TestParamInfo<const char*>& info) { return solverName(info.param); });

}  // namespace
}  // namespace heldfriction
