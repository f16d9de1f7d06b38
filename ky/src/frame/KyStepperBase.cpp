#include "Ky/frame/KyStepperBase.h"

#include "Ky/frame/KyFrame.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyStepperBase, KyBase)

KyStepperBase::Timings KyStepperBase::Timings::operator+(const Timings& other) const {
  Timings sum(*this);
  sum += other;
  return sum;
}

KyStepperBase::Timings& KyStepperBase::Timings::operator+=(const Timings& other) {
  // Read the other record first: adding a record to itself doubles it.
  const Timings o = other;
  preUpdateTime += o.preUpdateTime;
  detectCollisionsTime += o.detectCollisionsTime;
  advanceKinematicsTime += o.advanceKinematicsTime;
  solveDynamicsTime += o.solveDynamicsTime;
  revertDynamicsTime += o.revertDynamicsTime;
  advanceDynamicsTime += o.advanceDynamicsTime;
  postUpdateTime += o.postUpdateTime;
  return *this;
}

KyStepperBase::Timings KyStepperBase::Timings::operator*(const double& factor) const {
  Timings product(*this);
  product *= factor;
  return product;
}

KyStepperBase::Timings& KyStepperBase::Timings::operator*=(const double& factor) {
  const double k = factor;
  preUpdateTime *= k;
  detectCollisionsTime *= k;
  advanceKinematicsTime *= k;
  solveDynamicsTime *= k;
  revertDynamicsTime *= k;
  advanceDynamicsTime *= k;
  postUpdateTime *= k;
  return *this;
}

double KyStepperBase::Timings::getTotal() const {
  return (detectCollisionsTime + preUpdateTime) + advanceKinematicsTime + solveDynamicsTime + revertDynamicsTime +
         advanceDynamicsTime + postUpdateTime;
}

KyStepperBase::KyStepperBase() : KyStepperBase(5) {}

KyStepperBase::KyStepperBase(int priority) : m_priority(priority) {}

KyStepperBase::~KyStepperBase() {
  // A stepper the host deletes while registered must not stay in the frame's lists.
  KyFrame* frame = KyFrame::currentInstance();
  if (frame && !frame->releasing()) frame->removeStepper(this);
}

void KyStepperBase::restoreExternalForcesForSubstepping() {}

void KyStepperBase::printContent(const char* /*path*/) const {}

void KyStepperBase::preUpdate() {
  m_timings = Timings();
  m_timer.start();
  preUpdateImpl();
  m_timings.preUpdateTime += m_timer.stop();
}

void KyStepperBase::detectCollisions(double dt) {
  m_timer.start();
  detectCollisionsImpl(dt);
  m_timings.detectCollisionsTime += m_timer.stop();
}

void KyStepperBase::advanceKinematics(double dt) {
  m_timer.start();
  advanceKinematicsImpl(dt);
  m_timings.advanceKinematicsTime += m_timer.stop();
}

void KyStepperBase::solveDynamics(double dt) {
  m_timer.start();
  solveDynamicsImpl(dt);
  m_timings.solveDynamicsTime += m_timer.stop();
}

void KyStepperBase::revertDynamics() {
  m_timer.start();
  revertDynamicsImpl();
  m_timings.revertDynamicsTime += m_timer.stop();
}

void KyStepperBase::advanceDynamics(double dt) {
  m_timer.start();
  advanceDynamicsImpl(dt);
  m_timings.advanceDynamicsTime += m_timer.stop();
}

void KyStepperBase::postUpdate() {
  m_timer.start();
  postUpdateImpl();
  m_timings.postUpdateTime += m_timer.stop();
}

}  // namespace Ky
