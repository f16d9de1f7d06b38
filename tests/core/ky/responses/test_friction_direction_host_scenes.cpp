// Friction directions a host gives through a constraint's attachment axis, under every solver at
// 1/60 and 1/240 s for parts of 0.1 to 10 kg: anisotropic friction follows the axis the part
// carries, whichever way the part is turned.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "../fixtures/host_solvers.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace frictionhost {
namespace {

using Vec = Ky::KyPart::Vector3;
using MB = Ky::KyMaterialBase;
constexpr double kG = 9.81;

// A box turned by 30 degrees about z on a static floor, of one material with scaled-box friction
// 0.1 along the contacts' primary direction and 1 along the secondary one. The box carries a
// disabled hinge to the world whose axis is the box's own x; the box's contacts take their
// primary direction from that axis: along it (parallel) or across it (perpendicular).
class AxisScene {
 public:
  AxisScene(const char* solver, double h, double mass, bool parallel) : h(h) {
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    universe = KyTest::startFrameWithUniverse(h);
    universe->setAutoSleep(false);
    universe->setGravity(0.0, 0.0, -kG);
    if (*solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
    universe->getSolverParameters(0)->setScaleBoxMaxIteration(5);
    Ky::KyMaterial* m = universe->getRigidBodyResponseModel()->getMaterialTable()->registerMaterial("grain");
    m->setFrictionModel(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox);
    m->setFrictionCoefficient(MB::kFrictionAxisLinearPrimary, 0.1);
    m->setFrictionCoefficient(MB::kFrictionAxisLinearSecondary, 1.0);
    auto* floor = new Ky::KyPart(1.0);
    floor->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(100.0, 100.0, 1.0), m));
    floor->setControl(Ky::KyPart::kStatic);
    floor->setPosition(0.0, 0.0, -0.5);
    universe->addPart(floor);

    box = new Ky::KyPart(mass);
    box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5), m));
    box->setMass(mass);
    box->resetInertiaAndCOMFromCollisionGeometry();
    box->setLinearVelocityDamping(0.0);
    box->setAngularVelocityDamping(0.0);
    box->setPosition(0.0, 0.0, 0.2495);
    const double half = 0.5 * kTurn;
    box->setOrientationQuaternion(std::cos(half), 0.0, 0.0, std::sin(half));
    universe->addPart(box);
    const double at[3] = {0.0, 0.0, 0.25};
    const double axis[3] = {std::cos(kTurn), std::sin(kTurn), 0.0};
    auto* hinge = new Ky::KyHinge(box, nullptr, at, axis);
    universe->addConstraint(hinge);
    hinge->enable(false);
    box->setFrictionDirectionSubscriber(new Ky::KyConstraintFrictionDirectionSub(hinge, 0, false, parallel));
  }
  ~AxisScene() {
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }
  AxisScene(const AxisScene&) = delete;
  AxisScene& operator=(const AxisScene&) = delete;

  void step(double seconds) {
    for (int i = 0; i < static_cast<int>(std::lround(seconds / h)); ++i) Ky::KyFrame::instance()->step();
  }

  static constexpr double kTurn = M_PI / 6.0;
  double h;
  Ky::KyUniverse* universe = nullptr;
  Ky::KyPart* box = nullptr;
};

// Gravity tilted 20 degrees down the low-friction direction slides the box along it at
// g (sin - 0.1 cos) and nowhere else; tilted down the high-friction one, the box holds.
TEST(FrictionDirectionHostScenes, AConstraintsAxisTurnsAnisotropicFrictionWithThePart) {
  const double t = 20.0 * M_PI / 180.0;
  const Vec axis(std::cos(AxisScene::kTurn), std::sin(AxisScene::kTurn), 0.0);
  const Vec across(-axis.y, axis.x, 0.0);
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (bool parallel : {true, false})
          for (bool downLow : {true, false}) {
            SCOPED_TRACE((::testing::Message() << (*solver ? solver : "direct") << ", 1/" << std::lround(1.0 / h)
                                               << " s, " << mass << " kg, " << (parallel ? "parallel" : "perpendicular")
                                               << (downLow ? ", down the low friction" : ", down the high friction"))
                             .GetString());
            AxisScene s(solver, h, mass, parallel);
            s.step(0.1);
            const Vec low = parallel ? axis : across;
            const Vec high = parallel ? across : axis;
            const Vec down = downLow ? low : high;
            s.universe->setGravity(kG * std::sin(t) * down.x, kG * std::sin(t) * down.y, -kG * std::cos(t));
            s.step(0.25);
            const Vec v1 = s.box->getLinearVelocity();
            s.step(0.5);
            const Vec v2 = s.box->getLinearVelocity();
            if (downLow) {
              const double expected = kG * (std::sin(t) - 0.1 * std::cos(t));
              EXPECT_NEAR((v2 - v1).dot(low) / 0.5, expected, 0.03 * expected);
              EXPECT_NEAR(v2.dot(high), 0.0, 1e-3);
            } else {
              EXPECT_LT(v2.norm(), 1e-3);
            }
          }
}

}  // namespace
}  // namespace frictionhost
