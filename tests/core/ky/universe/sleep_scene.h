#pragma once
// The scenes of the sleep and host-edit tests: one universe at h on a named solver with automatic
// sleep on (the default), gravity along -z, one Coulomb material, and the grid each claim runs
// over (every solver, 1/60 and 1/240 s, masses and sizes from 0.1 to 10 times).
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace sleep_scene {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;

struct Case {
  const char* solver;
  double h;
  double mass;  // kg
  double size;  // m: a box's side, a ball's diameter
};

inline std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << (*c.solver ? c.solver : "direct") << " h 1/" << std::lround(1.0 / c.h) << " " << c.mass << " kg "
             << c.size << " m";
}

inline std::vector<Case> grid() {
  std::vector<Case> cases;
  for (const char* solver : {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"})
    for (const double h : {1.0 / 60.0, 1.0 / 240.0})
      for (const auto& ms : {std::make_pair(1.0, 1.0), std::make_pair(0.1, 1.0), std::make_pair(10.0, 1.0),
                             std::make_pair(1.0, 0.1), std::make_pair(1.0, 10.0)})
        cases.push_back({solver, h, ms.first, ms.second});
  return cases;
}

class Scene {
 public:
  explicit Scene(const Case& c, double friction = 0.5) : c(c) {
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    universe = KyTest::startFrameWithUniverse(c.h);
    universe->setGravity(0.0, 0.0, -kG);
    if (*c.solver) universe->getSolverParameters(0)->setConstraintSolverByName(c.solver);
    material = new Ky::KyMaterial();
    material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, friction);
    material->setRestitution(0.0);
  }
  ~Scene() {
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  Ky::KyPart* ground() { return KyTest::addGround(universe, material.get()); }
  // A dynamic part of the shape (none for null), undamped, its inertia the shape's.
  Ky::KyPart* add(Ky::KyGeometry* shape, double mass, const Vec& at) {
    auto* part = new Ky::KyPart(mass);
    if (shape) {
      part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, material.get()));
      part->resetInertiaAndCOMFromCollisionGeometry();
    }
    part->setMass(mass);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    part->setPosition(at.x, at.y, at.z);
    universe->addPart(part);
    return part;
  }
  Ky::KyPart* box(const Vec& at, double mass = -1.0) {
    return add(new Ky::KyBox(c.size, c.size, c.size), mass > 0 ? mass : c.mass, at);
  }
  Ky::KyPart* ball(const Vec& at, double mass = -1.0) {
    return add(new Ky::KySphere(0.5 * c.size), mass > 0 ? mass : c.mass, at);
  }
  // A table four sizes wide and one thick, static or animated, its top at z = 0.
  Ky::KyPart* table(Ky::KyPart::EntityControlTypeEnum control) {
    auto* part = new Ky::KyPart();
    part->addCollisionGeometry(
        new Ky::KyCollisionGeometry(new Ky::KyBox(4 * c.size, 4 * c.size, c.size), material.get()));
    part->setControl(control);
    part->setPosition(0, 0, -0.5 * c.size);
    universe->addPart(part);
    return part;
  }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
  }
  // Steps until every listed part sleeps (false when one is still awake after `seconds`).
  bool sleepAll(const std::vector<Ky::KyPart*>& parts, double seconds = 3.0) {
    for (int i = 0; i < std::lround(seconds / c.h); ++i) {
      bool asleep = true;
      for (const Ky::KyPart* p : parts) asleep = asleep && !p->isDynamicsAwake();
      if (asleep) return true;
      step();
    }
    return false;
  }
  int steps(double seconds) const { return static_cast<int>(std::lround(seconds / c.h)); }

  Case c;
  Ky::KyUniverse* universe = nullptr;
  Ky::KySmartPtr<Ky::KyMaterial> material;
};

}  // namespace sleep_scene
