// A box sliding on a plane, flat or sloped, with the fast scaled-box friction model keeps
// Coulomb's law, a = g (sin theta - mu cos theta) down the slope, in every 0.1 s window after the
// landing one, as the plain scaled box does: under every solver, the iterative one cold with its
// defaults and warm started with 50 sweeps, light to heavy, at 60 to 240 Hz, with the friction
// bounds clamped to the ellipse and not. Cold started, the iterative solver lowered the start of
// each contact across a hairline gap and shrank its friction box with it; the fast model keeps its
// box for the whole solve, so every few steps the loaded corners held a fraction of mu N and the
// box slid as on a coefficient up to an eighth too small.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"
#include "KySlopedGround.h"

namespace fast_scaled_box_slides {

using Vec = KyMath::Vector3T<double>;
using Model = Ky::KyMaterialBase::FrictionModel;

constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;

enum class Solver { kDirect, kHybrid, kIterative, kIterativeWarm };
const char* solverName(Solver s) {
  const char* names[] = {"direct", "hybrid", "iterative", "iterative warm 50"};
  return names[static_cast<int>(s)];
}

struct Scene {
  Solver solver;
  Model model;
  bool ellipse;
  double degrees, mu, mass;
  int rate;
};

struct Slide {
  double worst = 0.0;  // the largest window's departure from the law, m/s^2
  int windows = 0;     // windows measured
  int fastContacts = 0, contacts = 0;  // over the steps, the contacts solved with the fast model
};

// The box starts at 4 m/s down the slope, so it slides on every slope and coefficient of the grid;
// a window counts while the box is still sliding at its end.
Slide slide(const Scene& s) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  const double h = 1.0 / s.rate, theta = s.degrees * kPi / 180.0, half = 0.25;
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  u->setAutoSleep(false);
  Ky::KySolverParameters* p = u->getSolverParameters(0);
  if (s.solver == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (s.solver == Solver::kIterative || s.solver == Solver::kIterativeWarm)
    p->setConstraintSolverByName("itr_constraint_solver");
  if (s.solver == Solver::kIterativeWarm) {
    p->enableWarmStarting(true);
    p->setConstraintIterativeSolverMaxIteration(50);
  }
  Ky::KyContactMaterial* material =
      u->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr);
  material->setRestitution(0.0);
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, s.model);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, s.mu);
  material->setClampFrictionBoundsToEllipse(s.ellipse);

  const KyTest::Slope slope{theta, -3.0, 11.0, 3.0};
  KyTest::addSlopedPlane(u, slope, nullptr);
  auto* box = new Ky::KyPart(s.mass);
  box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2 * half, 2 * half, 2 * half)));
  box->setMass(s.mass);
  box->resetInertiaAndCOMFromCollisionGeometry();
  box->setLinearVelocityDamping(0.0);
  box->setAngularVelocityDamping(0.0);
  double q[4];
  slope.quaternion(q);
  box->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
  const Vec at = slope.n() * half;
  box->setPosition(at.x, at.y, at.z);
  box->setLinearVelocity(slope.s() * 4.0);
  u->addPart(box);

  const double law = kG * (std::sin(theta) - s.mu * std::cos(theta));
  const int window = s.rate / 10;
  Slide out;
  double last = 0.0;
  for (int i = 1; i <= 5 * window; ++i) {
    Ky::KyFrame::instance()->step();
    for (auto c = box->dynamicsContactBegin(); c != box->dynamicsContactEnd(); ++c) {
      ++out.contacts;
      const Model m = (*c)->getContactMaterial()->getFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinearPrimary);
      if (m == Ky::KyMaterialBase::kFrictionModelScaledBoxFast) ++out.fastContacts;
    }
    if (i % window) continue;
    const double speed = box->getLinearVelocity().dot(slope.s());
    if (i > window && speed > 0.2) {
      out.worst = std::fmax(out.worst, std::fabs((speed - last) / 0.1 - law));
      ++out.windows;
    }
    last = speed;
  }
  Ky::KyFrame::release();
  return out;
}

std::string describe(const Scene& s) {
  char text[160];
  std::snprintf(text, sizeof(text), "%s, %s, ellipse %s, %.0f deg, mu %.1f, %.1f kg, 1/%d s", solverName(s.solver),
                s.model == Ky::KyMaterialBase::kFrictionModelScaledBoxFast ? "scaled box fast" : "scaled box",
                s.ellipse ? "on" : "off", s.degrees, s.mu, s.mass, s.rate);
  return text;
}

TEST(FastScaledBoxSlides, KeepCoulombsLawUnderEverySolver) {
  for (Solver solver : {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kIterativeWarm})
    for (Model model : {Ky::KyMaterialBase::kFrictionModelScaledBox, Ky::KyMaterialBase::kFrictionModelScaledBoxFast})
      for (bool ellipse : {true, false}) {
        // The worst scene of the group: one line names it.
        double worst = 0.0;
        std::string worstScene;
        for (double degrees : {0.0, 10.0, 20.0, 25.0, 30.0})
          for (double mu : {0.4, 0.8})
            for (double mass : {0.1, 1.0, 10.0})
              for (int rate : {60, 120, 240}) {
                const Scene scene{solver, model, ellipse, degrees, mu, mass, rate};
                const Slide r = slide(scene);
                ASSERT_GE(r.windows, 2) << describe(scene);
                if (model == Ky::KyMaterialBase::kFrictionModelScaledBoxFast) {
                  // Most contacts continue one with a normal force, and so solve with the fast model.
                  EXPECT_GT(r.fastContacts, r.contacts / 2) << describe(scene);
                }
                if (r.worst >= worst) {
                  worst = r.worst;
                  worstScene = describe(scene);
                }
              }
        EXPECT_LT(worst, 0.01) << worstScene;
      }
}

}  // namespace fast_scaled_box_slides
