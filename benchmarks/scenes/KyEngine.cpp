// The scenes through Ky's public classes: a universe under the frame, parts with box and sphere
// geometries over a static plane, one material of scaled-box friction (the scene's), ball-and-
// socket joints and motorised hinges, parts in the scene's solver groups, and animated parts sent each step to where their velocity takes them.
#include <algorithm>
#include <cmath>
#include <utility>

#include "Ky/joints/KyBallAndSocket.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyConstraintSolverFactory.h"
#include "Ky/frame/KyConstraintSolverRegistry.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/util/KyPointer.h"
#include "Ky/universe/KyPartitionFilter.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/universe/KyUniverse.h"
#include "SceneEngine.h"

namespace KyScenes {

namespace {

// The parts belong to the universe, but the joints are kept in m_joints and deleted here. build()
// has to run before step(), read(), solvePasses() or contactForces(), which use m_frame,
// m_universe or the parts it sets up. The frame comes from KyFrame::instance() and goes with the
// static KyFrame::release(), so keep one built engine at a time.
class KyEngine : public SceneEngine {
 public:
  KyEngine(std::string solver, const KySolverSettings& settings) : m_solver(std::move(solver)), m_settings(settings) {}
  ~KyEngine() override { release(); }

  void build(const Scene& scene, double dt) override {
    // Building again first drops the previous scene, its joints and the frame included.
    release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    m_frame = Ky::KyFrame::instance();
    m_frame->setMaxThreadCount(m_settings.threads);
    m_frame->setTimeStep(dt);
    m_universe = new Ky::KyUniverse();
    m_frame->addUniverse(m_universe);
    m_universe->setGravity(scene.gravity[0], scene.gravity[1], scene.gravity[2]);
    m_universe->setAutoSleep(m_settings.autoSleep);
    // The engine's settings go to every group the scene uses, then the scene's own solvers.
    const size_t groups = std::max<size_t>(1, scene.groupSolvers.size());
    // At least group 0 is set up, even when the scene names no group solvers; with three entries
    // the loop covers groups 0 to 2.
    for (size_t g = 0; g < groups; ++g) {
      Ky::KySolverParameters* solver = m_universe->getSolverParameters(static_cast<int>(g));
      if (!m_solver.empty()) solver->setConstraintSolverByName(m_solver);
      if (m_settings.warmStarting) solver->enableWarmStarting(true);
      if (m_settings.iterativeMaxIterations >= 0)
        solver->setConstraintIterativeSolverMaxIteration(m_settings.iterativeMaxIterations);
      if (m_settings.stabilizationSteps >= 0.0) {
        // Steps become seconds, and damping is that time over the compliance already set on the
        // solver. Five steps at dt 0.01 give 0.05 s; with a compliance of 1e-6 the damping is 0.05
        // / 1e-6 = 50000.
        const double time = m_settings.stabilizationSteps * dt;
        solver->setConstraintLinearDamping(time / solver->getConstraintLinearCompliance());
        solver->setConstraintAngularDamping(time / solver->getConstraintAngularCompliance());
      }
      // This comes last so that a solver named by the scene replaces m_solver for its group; an
      // empty entry leaves the earlier choice.
      if (g < scene.groupSolvers.size() && !scene.groupSolvers[g].empty())
        solver->setConstraintSolverByName(scene.groupSolvers[g].c_str());
    }

    m_material = new Ky::KyMaterial();
    m_material->setName("scene");
    m_material->setRestitution(0.0);
    m_material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    m_material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, scene.friction);
    // The damping is applied only along with a positive compliance; contactDamping alone changes
    // nothing.
    if (m_settings.contactCompliance > 0.0) {
      m_material->setCompliance(m_settings.contactCompliance);
      m_material->setDamping(m_settings.contactDamping);
    }

    auto* ground = new Ky::KyPart(1.0);
    ground->setControl(Ky::KyPart::kStatic);
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), m_material.get()));
    m_universe->addPart(ground);

    m_parts.clear();
    m_moved.clear();
    m_dt = dt;
    m_steps = 0;
    for (const Body& b : scene.bodies) {
      auto* part = new Ky::KyPart(b.isStatic() ? 1.0 : b.mass);
      // Kinematic is tested before static, so a kinematic body becomes animated whatever
      // isStatic() says of it.
      part->setControl(b.kinematic ? Ky::KyPart::kAnimated : b.isStatic() ? Ky::KyPart::kStatic : Ky::KyPart::kDynamic);
      if (scene.collide && b.shape != Shape::kNone) {
        // The two branches have unrelated pointer types, so one is cast to the common base for the
        // conditional to compile. A sphere reads only size[0].
        Ky::KyGeometry* shape = b.shape == Shape::kBox ? static_cast<Ky::KyGeometry*>(new Ky::KyBox(b.size))
                                                        : new Ky::KySphere(b.size[0]);
        part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, m_material.get()));
      }
      if (!b.isStatic()) {
        // The body's three inertia values are the diagonal of the tensor, so its axes are taken as
        // the principal ones.
        const double inertia[3][3] = {{b.inertia[0], 0, 0}, {0, b.inertia[1], 0}, {0, 0, b.inertia[2]}};
        part->setMassAndInertia(b.mass, inertia);
        // Damping would take energy out of the moving parts, and the chain metric would then
        // report it as drift.
        part->setLinearVelocityDamping(0.0);
        part->setAngularVelocityDamping(0.0);
        if (m_settings.autoMerge) part->enableAutoMerge(true);
        part->setSolverGroup(b.solverGroup);
      }
      part->setPosition(b.position);
      part->setAngularVelocity(Ky::KyPart::Vector3(b.angularVelocity[0], b.angularVelocity[1], b.angularVelocity[2]));
      part->setLinearVelocity(Ky::KyPart::Vector3(b.velocity[0], b.velocity[1], b.velocity[2]));
      m_universe->addPart(part);
      // Every body is added, static ones too, so an index in m_parts equals the index in
      // scene.bodies. The joints below and read() rely on that.
      m_parts.push_back(part);
      // The body is copied, so step() needs nothing from the scene after build() returns.
      if (b.kinematic) m_moved.push_back({part, b});
    }
    for (const BallJoint& j : scene.joints) {
      // A negative body index stands for the world, passed to the joint as a null part.
      Ky::KyPart* a = j.body[0] < 0 ? nullptr : m_parts[static_cast<size_t>(j.body[0])];
      Ky::KyPart* b = j.body[1] < 0 ? nullptr : m_parts[static_cast<size_t>(j.body[1])];
      // The world goes second.
      if (!a) std::swap(a, b);
      Ky::KyConstraint* joint = nullptr;
      if (j.hinge) {
        auto* hinge = new Ky::KyHinge(a, b, j.anchor, j.axis);
        // The hinge is motorised with zero and maxTorque, the counterpart of the zero speed and
        // torque limit that the ODE engine gives its hinges.
        hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
        hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 0.0, j.maxTorque, 0.0);
        joint = hinge;
      } else {
        joint = new Ky::KyBallAndSocket(a, b, j.anchor, nullptr);
      }
      m_universe->addConstraint(joint);
      m_joints.push_back(joint);
    }
  }

  void step() override {
    // An animated part goes to where it is at the step's end, with the velocity of that move.
    ++m_steps;
    // The time is counted from the start of the scene, so rounding does not pile up as it would by
    // adding a move each step. With dt 0.01, start 1 and velocity 2, the third step gives t = 0.03
    // and a target of 1.06.
    const double t = m_dt * m_steps;
    for (const Moved& m : m_moved) {
      const double p[3] = {m.body.position[0] + m.body.velocity[0] * t, m.body.position[1] + m.body.velocity[1] * t,
                           m.body.position[2] + m.body.velocity[2] * t};
      m.part->setPositionKinematic(p, m_dt);
    }
    // The animated parts must have their targets before the frame steps, or the solve would use
    // the previous ones.
    m_frame->step();
  }

  int solvePasses() const override {
    Ky::KyPartitionFilter(m_universe).getPartitionStatistics(m_statistics);
    int passes = 0;
    // Partitions are solved separately, so their passes add up: 10 in one and 4 in another count
    // as 14.
    for (const auto& s : m_statistics) passes += s.iterationSum;
    return passes;
  }

  void contactForces(const std::function<void(double, double)>& visit) const {
    for (auto it = m_universe->dynamicsContactBegin(); it != m_universe->dynamicsContactEnd(); ++it) {
      double f[3], n[3], t1[3], t2[3];
      it->getForce(0, f[0], f[1], f[2]);
      it->getNormal(n[0], n[1], n[2]);
      it->getPrimaryDirection(t1[0], t1[1], t1[2]);
      it->getSecondaryDirection(t2[0], t2[1], t2[2]);
      // Projects the contact's force on a direction. A force of (3, 0, 10) with normal (0, 0, 1)
      // and friction directions along x and y is visited as (10, 3). The normal part keeps its
      // sign; the friction parts lose theirs.
      const auto dot = [&f](const double* d) { return f[0] * d[0] + f[1] * d[1] + f[2] * d[2]; };
      visit(dot(n), std::fmax(std::fabs(dot(t1)), std::fabs(dot(t2))));
    }
  }

  void read(std::vector<BodyState>& out) const override {
    // Entries follow the scene's body order, static bodies included, and whatever out held before
    // is overwritten.
    out.resize(m_parts.size());
    for (size_t i = 0; i < m_parts.size(); ++i) {
      const Ky::KyPart* part = m_parts[i];
      BodyState& s = out[i];
      part->getPosition(s.p);
      part->getOrientationQuaternion(s.q);
      const double* v = part->getLinearVelocityPtr();
      const double* w = part->getAngularVelocityPtr();
      std::copy(v, v + 3, s.v);
      std::copy(w, w + 3, s.w);
    }
  }

 private:
  // Joints go first, while the parts they link still exist, then the frame. The null m_frame lets
  // this run before any build() and again from the destructor.
  void release() {
    for (Ky::KyConstraint* c : m_joints) delete c;
    m_joints.clear();
    m_parts.clear();
    m_moved.clear();
    if (m_frame) Ky::KyFrame::release();
    m_frame = nullptr;
    m_universe = nullptr;
    m_material = nullptr;
  }

  std::string m_solver;
  KySolverSettings m_settings;
  Ky::KyFrame* m_frame = nullptr;
  Ky::KyUniverse* m_universe = nullptr;  // the frame's
  Ky::KySmartPtr<Ky::KyMaterial> m_material;
  struct Moved {
    // Belongs to the universe, so it must not outlive the frame's release.
    Ky::KyPart* part;
    Body body;
  };

  std::vector<Ky::KyPart*> m_parts;  // the universe's
  std::vector<Moved> m_moved;        // the kinematic bodies
  double m_dt = 0.0;
  // Steps begun since build(); step() raises it before use, so the first step sees 1.
  long m_steps = 0;
  // Deleted by release(), unlike the parts.
  std::vector<Ky::KyConstraint*> m_joints;
  // Mutable so that the const solvePasses() can fill it and reuse its storage from call to call.
  mutable std::vector<Ky::KyPartitionFilter::PartitionStatistics> m_statistics;
};

}  // namespace

std::unique_ptr<SceneEngine> makeKyEngine(const std::string& constraintSolver, const KySolverSettings& settings) {
  return std::make_unique<KyEngine>(constraintSolver, settings);
}

void kyContactForces(const SceneEngine& engine, const std::function<void(double, double)>& visit) {
  // Contact forces are not in the SceneEngine interface, so the engine's real type is tested; with
  // another engine visit is not called.
  if (const auto* ky = dynamic_cast<const KyEngine*>(&engine)) ky->contactForces(visit);
}

std::vector<std::string> kyConstraintSolverNames() {
  const Ky::KyConstraintSolverRegistry& registry = Ky::KyConstraintSolverRegistry::instance();
  std::vector<std::pair<unsigned, std::string>> byId;
  // Pairing each name with its id lets the plain sort below order by id first, with the name
  // deciding only between equal ids.
  for (Ky::KyConstraintSolverFactory* f : registry.getFactories()) byId.emplace_back(registry.getId(f->getName()), f->getName());
  std::sort(byId.begin(), byId.end());
  std::vector<std::string> names;
  for (auto& entry : byId) names.push_back(entry.second);
  return names;
}

std::string kyDefaultConstraintSolverName() {
  // A temporary universe is made just to ask its group 0 for the solver it starts with; a null
  // name becomes an empty string.
  Ky::KyUniverse universe;
  const char* name = universe.getSolverParameters(0)->getConstraintSolverName();
  return name ? name : "";
}

}  // namespace KyScenes
