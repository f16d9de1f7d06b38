/*
 * Runs the phases of a simulation step and measures how long each one takes. A public phase method
 * sets up a scoped timer and calls the matching Impl method, and the elapsed time is added to that
 * phase's field in m_timings. preUpdate clears the record, so it has to come first in a step. The
 * phases share one timer and one end flag, so they must not be nested.
 */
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
  // The reference may point at a field of this very record. If it named a preUpdateTime of 2, that
  // field would become 4 and the later ones would be scaled by 4 without this copy.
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
  // The order of the additions can affect the last digits of the floating-point sum.
  return (detectCollisionsTime + preUpdateTime) + advanceKinematicsTime + solveDynamicsTime + revertDynamicsTime +
         advanceDynamicsTime + postUpdateTime;
}

KyStepperBase::KyStepperBase() : KyStepperBase(5) {}

KyStepperBase::KyStepperBase(int priority) : m_priority(priority) {}

KyStepperBase::~KyStepperBase() {
  // A stepper the host deletes while registered must not stay in the frame's lists.
  KyFrame* frame = KyFrame::currentInstance();
  // The derived object is already destroyed at this point, so the frame can use the pointer only
  // as a KyStepperBase.
  if (frame && !frame->releasing()) {
    frame->removeStepper(this);
    frame->stepperDestroyed(this);
  }
}

void KyStepperBase::restoreExternalForcesForSubstepping() {}

void KyStepperBase::printContent(const char* /*path*/) const {}

namespace {

// Stops the phase's timer also when the phase throws, so the next step can start it again; at the
// reading the stepper gave as the phase's end, if any.
class PhaseTimer {
 public:
  PhaseTimer(KyTimer& timer, double& total, int64_t& end, bool& endGiven)
      : m_timer(timer), m_total(total), m_end(end), m_endGiven(endGiven) {
    // Clears an end reading left by an earlier phase, which would otherwise be taken for this one.
    m_endGiven = false;
    m_timer.start();
  }
  ~PhaseTimer() { m_total += m_endGiven ? m_timer.stopAt(m_end) : m_timer.stop(); }
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  KyTimer& m_timer;
  double& m_total;
  // A reference, because the phase may set the end reading after this object is built and the
  // destructor needs the later value.
  const int64_t& m_end;
  bool& m_endGiven;
};

}  // namespace

void KyStepperBase::preUpdate() {
  m_timings = Timings();
  const PhaseTimer timer(m_timer, m_timings.preUpdateTime, m_phaseEnd, m_phaseEndGiven);
  preUpdateImpl();
}

// Time is added and not assigned, so repeated calls between two preUpdate calls accumulate: 2 ms
// and 3 ms are kept as 5 ms.
void KyStepperBase::detectCollisions(double dt) {
  const PhaseTimer timer(m_timer, m_timings.detectCollisionsTime, m_phaseEnd, m_phaseEndGiven);
  detectCollisionsImpl(dt);
}

void KyStepperBase::advanceKinematics(double dt) {
  const PhaseTimer timer(m_timer, m_timings.advanceKinematicsTime, m_phaseEnd, m_phaseEndGiven);
  advanceKinematicsImpl(dt);
}

void KyStepperBase::solveDynamics(double dt) {
  const PhaseTimer timer(m_timer, m_timings.solveDynamicsTime, m_phaseEnd, m_phaseEndGiven);
  solveDynamicsImpl(dt);
}

void KyStepperBase::revertDynamics() {
  const PhaseTimer timer(m_timer, m_timings.revertDynamicsTime, m_phaseEnd, m_phaseEndGiven);
  revertDynamicsImpl();
}

void KyStepperBase::advanceDynamics(double dt) {
  const PhaseTimer timer(m_timer, m_timings.advanceDynamicsTime, m_phaseEnd, m_phaseEndGiven);
  advanceDynamicsImpl(dt);
}

// The time is added when the timer goes out of scope, so a total read inside postUpdateImpl does
// not yet contain this phase.
void KyStepperBase::postUpdate() {
  const PhaseTimer timer(m_timer, m_timings.postUpdateTime, m_phaseEnd, m_phaseEndGiven);
  postUpdateImpl();
}

}  // namespace Ky
