// A box sliding down a 30 degree slope with scaled-box friction keeps Coulomb's law,
// a = (sin 30 - mu cos 30) g, in every 0.1 s window after the landing one: on a plane, a height
// field and a triangle mesh, light to heavy, at 60 and 240 Hz, under the direct and the hybrid
// solver. A light box on a height field is where the hybrid's friction fell below the normal
// forces' bounds: its four contacts share the load in no fixed way, the final direct solve moved it
// from one to another, and friction bounded by the old shares slid the box up to half again faster.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../fixtures/coulomb_material.h"
#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"
#include "KySlopedGround.h"

namespace slide_on_grounds {

using Vec = KyMath::Vector3T<double>;

constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;

enum class Ground { kPlane, kField, kMesh };
enum class Solver { kDirect, kHybrid };

TEST(SlideOnGrounds, BoxKeepsCoulombsLawInEveryWindow) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  const double theta = 30.0 * kPi / 180.0, mu = 0.4, half = 0.25;
  const double expected = kG * (std::sin(theta) - mu * std::cos(theta));
  const char* groundName[] = {"plane", "height field", "mesh"};
  const char* solverName[] = {"direct", "hybrid"};
  for (Ground g : {Ground::kPlane, Ground::kField, Ground::kMesh})
    for (Solver v : {Solver::kDirect, Solver::kHybrid})
      for (double mass : {0.1, 1.0, 10.0})
        for (int rate : {60, 240}) {
          const double h = 1.0 / rate;
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setGravity(0.0, 0.0, -kG);
          u->setAutoSleep(false);
          if (v == Solver::kHybrid)
            u->getSolverParameters(0)->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
          const KyTest::Slope slope{theta, -3.0, 11.0, 3.0};
          Ky::KyMaterial* ground = KyTest::coulombMaterial("ground", mu);
          if (g == Ground::kPlane) KyTest::addSlopedPlane(u, slope, ground);
          if (g == Ground::kField) KyTest::addSlopedHeightField(u, slope, 0.5, ground);
          if (g == Ground::kMesh) KyTest::addSlopedMesh(u, slope, 0.5, ground);

          auto* box = new Ky::KyPart(mass);
          box->addCollisionGeometry(
              new Ky::KyCollisionGeometry(new Ky::KyBox(2 * half, 2 * half, 2 * half),
                                          KyTest::coulombMaterial("box", mu)));
          box->setMass(mass);
          box->resetInertiaAndCOMFromCollisionGeometry();
          box->setLinearVelocityDamping(0.0);
          box->setAngularVelocityDamping(0.0);
          double q[4];
          slope.quaternion(q);
          box->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
          const Vec at = slope.n() * half + Vec(0.0, 0.13, 0.0);
          box->setPosition(at.x, at.y, at.z);
          u->addPart(box);

          const std::string scene = std::string(groundName[static_cast<int>(g)]) + " " +
                                    solverName[static_cast<int>(v)] + " " + std::to_string(mass) + " kg 1/" +
                                    std::to_string(rate) + " s";
          const int window = rate / 10;
          double last = 0.0;
          for (int i = 1; i <= 10 * window; ++i) {
            Ky::KyFrame::instance()->step();
            if (i % window) continue;
            const double speed = box->getLinearVelocity().dot(slope.s());
            if (i > window) {
              EXPECT_NEAR((speed - last) / 0.1, expected, 0.02) << scene << " window ending at step " << i;
            }
            last = speed;
          }
          EXPECT_EQ(box->getContactCount(), 4) << scene;
          Ky::KyFrame::release();
        }
}

}  // namespace slide_on_grounds
