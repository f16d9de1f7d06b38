#pragma once
// Shared by the generic-constraint, contact-gear and relative-pose tests: a frame stepping
// universes at 60 Hz, and a row view with its own arrays for calling a generic constraint's
// update outside a step.
#include <vector>

#include "Ky/KyFrame.h"
#include "Ky/KyFrameStepperOption.h"
#include "Ky/KyGenericConstraint.h"
#include "Ky/KyPart.h"
#include "Ky/KyUniverse.h"
#include "KyMath/KyTransform.h"

namespace JointTest {

constexpr double kH = 1.0 / 60.0;
constexpr double kPi = 3.14159265358979323846;
using Vec = KyMath::Vector3T<double>;

// A frame at 60 Hz with one universe; the frame owns the universe and deletes it on release.
class Scene {
 public:
  explicit Scene(const Vec& gravity = Vec(0, -9.81, 0)) {
    Ky::KyFrame::release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    frame = Ky::KyFrame::instance();
    frame->setTimeStep(kH);
    universe = new Ky::KyUniverse();
    universe->setGravity(gravity);
    frame->addUniverse(universe);
  }
  ~Scene() {
    for (Ky::KyConstraint* c : constraints) delete c;
    Ky::KyFrame::release();
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // A dynamic part without damping, with a diagonal inertia.
  Ky::KyPart* part(double mass, const Vec& at, const Vec& inertia = Vec(1, 1, 1), Ky::KyUniverse* in = nullptr) {
    Ky::KyPart* p = new Ky::KyPart(mass);
    const double tensor[3][3] = {{inertia.x, 0, 0}, {0, inertia.y, 0}, {0, 0, inertia.z}};
    p->setMassAndInertia(mass, tensor);
    p->setControl(Ky::KyPart::kDynamic);
    p->setLinearVelocityDamping(0.0);
    p->setAngularVelocityDamping(0.0);
    p->setPosition(at.x, at.y, at.z);
    (in ? in : universe)->addPart(p);
    return p;
  }
  template <class C>
  C* add(C* c, Ky::KyUniverse* in = nullptr) {
    (in ? in : universe)->addConstraint(c);
    constraints.push_back(c);
    return c;
  }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) frame->step();
  }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
  std::vector<Ky::KyConstraint*> constraints;
};

// Row arrays and frames for one call of update: attachment frames at the identity, lever arms
// zero, every row free.
struct RowHarness {
  explicit RowHarness(int maxRows = 6, double h = kH) : internal(nullptr, 2, maxRows, 1.0 / h) {
    for (int i = 0; i < 2; ++i) {
      frames[i] = Ky::KyTransform::kIdentity;
      levers[i] = Vec(0, 0, 0);
      internal.attachments[i] = &frames[i];
      internal.attachmentPosRel[i] = &levers[i];
      jacobians[i] = jacobianRows[i];
    }
    Ky::KyGenericConstraint::ConstraintInternalFactors& f = internal.factors;
    f.phi = phi;
    f.v0 = v0;
    f.min = lower;
    f.max = upper;
    f.epsilon = epsilon;
    f.gamma = gamma;
    f.jacobian = jacobians;
    f.flags = flags;
  }

  Ky::KyGenericConstraint::ConstraintInternal internal;
  Ky::KyTransform frames[2];
  Vec levers[2];
  double phi[16] = {};
  double v0[16] = {};
  double lower[16] = {};
  double upper[16] = {};
  double epsilon[16] = {};
  double gamma[16] = {};
  uint32_t flags[16] = {};
  double jacobianRows[2][96] = {};
  double* jacobians[2] = {};
};

}  // namespace JointTest
