#pragma once
// Parts as a host builds and drives them, through the public headers: one universe stepped by the
// frame at h under earth gravity over the plane z = 0, under one of the solvers, with boxes of a
// mass and size scaled from 1 kg and 1 m. Each scene runs over the grid below.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"

namespace KyPartsHost {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.80665;

// The direct solver (the default), the hybrid one, the iterative one with its defaults and with
// the README's pile settings (warm started, 50 sweeps, contacts of compliance 3e-5 / m).
enum class Solver { kDirect, kHybrid, kIterative, kIterativePile };

struct Case {
  Solver solver;
  double h;
  double mass;  // kg, of the scene's unit box
  double size;  // m, the unit box's edge
};

inline const char* solverName(Solver s) {
  switch (s) {
    case Solver::kDirect: return "direct";
    case Solver::kHybrid: return "hybrid";
    case Solver::kIterative: return "iterative";
    case Solver::kIterativePile: return "iterative, pile settings";
  }
  return "";
}

inline std::string describe(const Case& c) {
  return std::string(solverName(c.solver)) + ", step 1/" + std::to_string(std::lround(1.0 / c.h)) + ", " +
         std::to_string(c.mass) + " kg, " + std::to_string(c.size) + " m";
}

// Every solver at 1/60 and 1/240 s, over masses and sizes 0.1 to 10 times.
inline std::vector<Case> grid() {
  std::vector<Case> out;
  for (Solver s : {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kIterativePile})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (auto ms : {std::pair<double, double>{1.0, 1.0}, {0.1, 0.5}, {10.0, 2.0}, {10.0, 0.5}, {0.1, 2.0}})
        out.push_back({s, h, ms.first, ms.second});
  return out;
}

// One scene's universe; the frame is released when it goes.
class Scene {
 public:
  explicit Scene(const Case& c, bool ground = true) : c_(c) {
    universe = KyTest::startFrameWithUniverse(c.h);
    frame = Ky::KyFrame::instance();
    frame->setMaxThreadCount(1);
    universe->setEarthGravity();
    material = new Ky::KyMaterial();
    material->setName("parts host");
    material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
    Ky::KySolverParameters* p = universe->getSolverParameters(0);
    switch (c.solver) {
      case Solver::kDirect: break;
      case Solver::kHybrid: p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver"); break;
      case Solver::kIterative: p->setConstraintSolverByName("itr_constraint_solver"); break;
      case Solver::kIterativePile: {
        p->setConstraintSolverByName("itr_constraint_solver");
        p->enableWarmStarting(true);
        p->setConstraintIterativeSolverMaxIteration(50);
        const double compliance = 3e-5 / c.mass;
        material->setCompliance(compliance);
        material->setDamping(0.03 / compliance);
        break;
      }
    }
    if (ground) KyTest::addGround(universe, material.get());
  }
  ~Scene() { Ky::KyFrame::release(); }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // A box of the given edges with its own inertia, undamped, at p, in the universe.
  Ky::KyPart* box(double mass, const Vec& edges, const Vec& p,
                  Ky::KyPart::EntityControlTypeEnum control = Ky::KyPart::kDynamic) {
    auto* part = new Ky::KyPart(mass);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(edges.x, edges.y, edges.z), material.get()));
    part->resetInertiaAndCOMFromCollisionGeometry();
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    part->setPosition(p.x, p.y, p.z);
    part->setControl(control);
    universe->addPart(part);
    return part;
  }
  // The scene's unit box: mass and edge of the case.
  Ky::KyPart* unitBox(const Vec& p) { return box(c_.mass, Vec(c_.size, c_.size, c_.size), p); }

  void step(int n = 1) {
    for (int i = 0; i < n; ++i) frame->step();
  }
  int steps(double seconds) const { return static_cast<int>(std::lround(seconds / c_.h)); }
  // Steps until every part named is asleep; false when that takes longer than the time given.
  bool stepUntilAsleep(const std::vector<Ky::KyPart*>& parts, double seconds) {
    for (int n = steps(seconds); n > 0; --n) {
      step();
      bool asleep = true;
      for (const Ky::KyPart* p : parts) asleep = asleep && !p->isDynamicsAwake();
      if (asleep) return true;
    }
    return false;
  }

  Ky::KyUniverse* universe = nullptr;
  Ky::KyFrame* frame = nullptr;
  Ky::KySmartPtr<Ky::KyMaterial> material;

 private:
  Case c_;
};

// Semi-implicit Euler's fall from height z0 at vertical speed v0 after n steps of h.
inline double fallen(double z0, double v0, double h, int n) {
  return z0 + v0 * n * h - kG * h * h * n * (n + 1) / 2.0;
}

}  // namespace KyPartsHost
