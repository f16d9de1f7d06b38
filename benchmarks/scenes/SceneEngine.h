#pragma once
// What the scene program asks of each engine: build a scene at a time step, step it, report
// every body's state in the scene's order. Building and reading are not timed; step() is, and
// does all of a step: collision, contacts, solve and integration.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SceneModel.h"

namespace KyScenes {

class SceneEngine {
 public:
  virtual ~SceneEngine() = default;
  virtual void build(const Scene& scene, double dt) = 0;
  virtual void step() = 0;
  virtual void read(std::vector<BodyState>& out) const = 0;
  // The constraint solver's passes in the last step, summed over its partitions; -1 where the
  // engine does not count them.
  virtual int solvePasses() const { return -1; }
};

// Documented solver settings a host may change from Ky's defaults.
struct KySolverSettings {
  bool warmStarting = false;        // start each solve from the matched contacts' last forces
  int iterativeMaxIterations = -1;  // sweeps of the iterative solvers; -1 keeps the default
  // The time over which a joint's error is pulled back, in steps: the constraints' linear and
  // angular damping become that time over their compliance. Negative keeps the defaults (five
  // steps at 1/60 s).
  double stabilizationSteps = -1.0;
  // The contacts' compliance (m/N) and damping (N s/m) of the scene's material; zero keeps them
  // rigid.
  double contactCompliance = 0.0;
  double contactDamping = 0.0;
  int threads = 1;  // the frame's threads
  bool autoMerge = false;  // every dynamic part merges automatically with those resting on it
  bool autoSleep = false;  // parts at rest fall asleep
};

// Ky with its defaults, or with the named constraint solver of the registry; one thread.
std::unique_ptr<SceneEngine> makeKyEngine(const std::string& constraintSolver = std::string(),
                                          const KySolverSettings& settings = KySolverSettings());
// Ky only (nothing for another engine): every contact's normal force and the larger of its two
// friction forces, along the primary and secondary directions, in the last step.
void kyContactForces(const SceneEngine& engine, const std::function<void(double normal, double friction)>& visit);
// The registry's constraint solvers by id, and the one a universe uses by default.
std::vector<std::string> kyConstraintSolverNames();
std::string kyDefaultConstraintSolverName();

#ifdef KY_SCENES_BULLET
std::unique_ptr<SceneEngine> makeBulletEngine();
#endif
#ifdef KY_SCENES_ODE
// quick: dWorldQuickStep with 20 iterations; else the direct dWorldStep.
std::unique_ptr<SceneEngine> makeOdeEngine(bool quick);
#endif

}  // namespace KyScenes
