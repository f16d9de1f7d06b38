/*
 * Walks the universes of the current frame before or after the force update and looks for parts
 * and contacts beyond set limits. A check that finds one records it in its members, asks the
 * callback if there is one, and acts on the answer: kIgnore withdraws the failure, kStop ends the
 * walk early. The velocity, fast-moving and contact checks correct the data in place, while the
 * acceleration checks set the frame's step-aborted flag. Other classes here turn off friction,
 * pick a dominating part by mass ratio, damp velocities, or log figures for each partition.
 * output() reads the recorded members, so it has to run while they still name the failure.
 */
#include "Ky/frame/KyStepChecks.h"

#include <cfloat>
#include <cmath>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/responses/KyContactMaterial.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyPartitionFilter.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZancModel.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"

namespace Ky {

namespace {

using Vec3 = KyMath::Vector3T<double>;
using Answer = KyCheckSubscriber::CheckSubscriberCB::ReturnTypeEnum;

double lengthSquared(const Vec3& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// A squared length beyond its bound, or not a number: a NaN force or velocity from the host (or a
// solve gone bad) compares false with any bound and would otherwise pass every check.
bool exceeds(double squared, double bound) { return std::isnan(squared) || squared > bound; }

// The universes of the frame, re-reading the count as the walk goes; `visit` returns false to stop.
template <typename Visit>
void forEachUniverse(Visit visit) {
  // Without a current frame the walk visits nothing, so the checks built on it simply return their
  // default result.
  KyFrame* frame = KyFrame::currentInstance();
  if (!frame) return;
  for (size_t u = 0; u < frame->getUniverseCount(); ++u) {
    if (!visit(*frame->getUniverse(u))) return;
  }
}

const char* nameOr(const KyBase* object, const char* missing) { return object ? object->getName() : missing; }

bool isDynamic(const KyPart* part) { return part && part->getEffectiveControl() == KyPart::kDynamic; }

// Shortens the three-vector to the given length and keeps its direction; a shorter one is left as
// it is. With (3, 4, 0) and length 2.5, current is 5 and k is 0.5, which gives (1.5, 2, 0).
void scaleTo(double* v, double length) {
  const double current = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (current <= length) return;
  const double k = length / current;
  for (int i = 0; i < 3; ++i) v[i] *= k;
}

}  // namespace

// KyCheckVelocity.

KyCheckVelocity::FailVelocityData::FailVelocityData(const Vec3& linear, const Vec3& angular)
    : FailData("check velocity failure"), linearVelocity(linear), angularVelocity(angular) {}

// The record handed to the callback is a temporary that ends with the call. A receiver that needs
// it later takes this heap copy, and the caller of clone() then owns it.
KyCheckSubscriber::FailData* KyCheckVelocity::FailVelocityData::clone() const { return new FailVelocityData(*this); }

// Clamps parts whose linear or angular speed is over its threshold. With no callback the clamp is
// applied straight away; kIgnore leaves that part's velocity alone. The return value is true in
// every case, so a failure shows only in m_failedPart, the log and the callback.
bool KyCheckVelocity::preUpdateForceCheck() {
  m_failedPart = nullptr;
  // Local copies, so a callback that changes the thresholds has no effect on the walk in progress.
  const double l = m_linearThreshold;
  const double a = m_angularThreshold;
  bool stopped = false;
  forEachUniverse([&](KyUniverse& universe) {
    for (auto it = universe.dynamicPartBegin(); it != universe.dynamicPartEnd() && !stopped; ++it) {
      KyPart* part = *it;
      if (!part || !part->getZandBody()) continue;
      const Vec3 v = part->getLinearVelocity();
      const Vec3 w = part->getAngularVelocity();
      // Squared values are compared, which saves the root. With a linear threshold of 10, the
      // velocity (6, 8, 1) gives 101 > 100 and fails, while (6, 8, 0) lies exactly on the bound
      // and passes.
      if (!(exceeds(lengthSquared(v), l * l) || exceeds(lengthSquared(w), a * a))) continue;
      m_failedPart = part;
      if (m_callback) {
        const Answer answer = m_callback->notifyCheckFailure(FailVelocityData(v, w));
        // The loop condition is tested only before the next part, so the part that drew kStop is
        // still clamped below.
        if (answer == CheckSubscriberCB::kStop) stopped = true;
        if (answer == CheckSubscriberCB::kIgnore) m_failedPart = nullptr;
      }
      if (!m_failedPart) continue;
      // Straight into the body: no wake-up or other side effect.
      double* velocity = part->getZandBody()->solver.velocity;
      // Linear components sit at indices 0 to 2 and angular ones at 4 to 6; index 3 is not
      // touched. The two are limited separately, so a part that only spins too fast keeps its
      // linear velocity.
      scaleTo(velocity, l);
      scaleTo(velocity + 4, a);
      if (m_verbose) output();
    }
    return !stopped;
  });
  return true;
}

bool KyCheckVelocity::output() {
  LogTrace("KyCheckVelocity: part %s is moving fast\n", nameOr(m_failedPart, ""));
  return true;
}

// KyCheckFastMoving.

bool KyCheckFastMoving::preUpdateForceCheck() {
  m_failedPart = nullptr;
  m_failedGeometry = nullptr;
  const double r = m_ratio;
  // Unlike the velocity check, kStop here lets the current universe run to its end, with further
  // callbacks for further failures, and only then stops the walk.
  bool stopAfterUniverse = false;
  forEachUniverse([&](KyUniverse& universe) {
    const double dt = KyFrame::instance()->getTimeStep();
    for (auto it = universe.dynamicPartBegin(); it != universe.dynamicPartEnd(); ++it) {
      KyPart* part = *it;
      if (!part) continue;
      for (KyCollisionGeometry* geometry : part->getCollisionGeometries()) {
        ZancModel* model = geometry->getZancModel();
        // Geometries that already have fast moving enabled need no test, so one switched on below
        // drops out of the check while the setting lasts.
        if (geometry->isFastMovingEnabled() || !model) continue;
        const Vec3 v = part->getLinearVelocity();
        const Vec3 w = part->getAngularVelocity();
        double lower[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
        double upper[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
        ZancModelGetAABB(model, lower, upper);
        for (int i = 0; i < 3; ++i) {
          const int j = (i + 1) % 3;
          const int k = (i + 2) % 3;
          const double e = upper[i] - lower[i];
          // Along axis i the travel in one step must not exceed r times the box extent e. With v =
          // 30, dt = 0.02, e = 0.5 and r = 1, the travel is 0.6 > 0.5 and the test fails. For the
          // two rotation terms a positive e cancels out, so they compare the angle turned in one
          // step, |w| * dt, with r.
          const bool fails = std::fabs(v[i]) * dt > r * e || std::fabs(w[j]) * e * dt > r * e ||
                             std::fabs(w[k]) * e * dt > r * e;
          // The axes are judged one by one without leaving the loop, so a single geometry can
          // reach the callback up to three times.
          if (!fails) continue;
          m_failedPart = part;
          m_failedGeometry = geometry;
          if (m_callback) {
            const Answer answer = m_callback->notifyCheckFailure(FailData("check fast moving failure"));
            if (answer == CheckSubscriberCB::kStop) stopAfterUniverse = true;
            if (answer == CheckSubscriberCB::kIgnore) m_failedPart = nullptr, m_failedGeometry = nullptr;
          }
          geometry->enableFastMoving(true);
          if (m_verbose) output();
        }
      }
    }
    return !stopAfterUniverse;
  });
  return true;
}

bool KyCheckFastMoving::output() {
  LogTrace("collision geometry %s on part %s is moving fast without fast moving enabled.\n",
           nameOr(m_failedGeometry, "NULL"), nameOr(m_failedPart, "NULL"));
  return true;
}

// KyCheckContact.

KyCheckContact::FailContactData::FailContactData(double depth, const Vec3& point)
    : FailData("check contact penetration failure"), penetration(depth), position(point) {}

KyCheckSubscriber::FailData* KyCheckContact::FailContactData::clone() const { return new FailContactData(*this); }

// Limits the penetration of contacts to the threshold. As in the fast-moving check, kStop takes
// effect only after the remaining contacts of the current universe have been handled.
bool KyCheckContact::preUpdateForceCheck() {
  m_firstPart = m_secondPart = nullptr;
  const double t = m_threshold;
  bool stopAfterUniverse = false;
  forEachUniverse([&](KyUniverse& universe) {
    for (auto it = universe.dynamicsContactBegin(); it != universe.dynamicsContactEnd(); ++it) {
      KyDynamicsContact* contact = *it;
      const double penetration = contact->getPenetration();
      if (!(penetration > t)) continue;
      // Either part may come back null; output() then prints "frozen part" in its place.
      contact->getOriginalPartPair(m_firstPart, m_secondPart);
      if (m_callback) {
        Vec3 position;
        contact->getPosition(position[0], position[1], position[2]);
        const Answer answer = m_callback->notifyCheckFailure(FailContactData(penetration, position));
        if (answer == CheckSubscriberCB::kStop) stopAfterUniverse = true;
        if (answer == CheckSubscriberCB::kIgnore) m_firstPart = m_secondPart = nullptr;
      }
      // Reached with both pointers null after kIgnore, in which case the contact keeps its
      // measured depth.
      if (!m_firstPart && !m_secondPart) continue;
      if (m_verbose) output();
      // Done after the callback, which therefore sees the real depth. With a threshold of 0.01 and
      // a depth of 0.05, the callback receives 0.05 and the contact goes on with 0.01.
      contact->setPenetration(t);
    }
    return !stopAfterUniverse;
  });
  return true;
}

bool KyCheckContact::output() {
  LogTrace("part %s and part %s are deeply inter-penetrated.\n", nameOr(m_firstPart, "frozen part"),
           nameOr(m_secondPart, "frozen part"));
  return true;
}

// KyCheckAcceleration and KyCheckAcceleration2.

FailAccelerationData::FailAccelerationData(const char* text, const Vec3& linear, const Vec3& angular)
    : FailData(text), m_linear(linear), m_angular(angular) {}

KyCheckSubscriber::FailData* FailAccelerationData::clone() const { return new FailAccelerationData(*this); }

// The limits are kept squared so that testPart needs no root for each part; the root is taken only
// when a limit is read back.
double KyCheckAcceleration::getLinearThreshold() const { return std::sqrt(m_linearSquared); }
double KyCheckAcceleration::getAngularThreshold() const { return std::sqrt(m_angularSquared); }

// Returns whether the caller may go on, while m_failedPart tells whether the step has to be
// aborted. The two are separate: no callback or kStop gives false with the part recorded, kIgnore
// gives true with the earlier record restored, and another answer gives true with the part still
// recorded.
bool KyCheckAcceleration::testPart(KyPart* part) {
  const Vec3 a = part->getLinearAcceleration();
  const Vec3 alpha = part->getAngularAcceleration();
  if (!(exceeds(lengthSquared(a), m_linearSquared) || exceeds(lengthSquared(alpha), m_angularSquared))) return true;
  // An earlier failure that the callback let stand still aborts the step when this one is ignored.
  KyPart* const standing = m_failedPart;
  m_failedPart = part;
  bool goOn = true;
  if (!m_callback) {
    goOn = false;
  } else {
    const Answer answer =
        m_callback->notifyCheckFailure(FailAccelerationData("check acceleration failure", a, alpha));
    if (answer == CheckSubscriberCB::kStop) goOn = false;
    if (answer == CheckSubscriberCB::kIgnore) m_failedPart = standing;
  }
  if (m_failedPart == part && m_verbose) output();
  return goOn;
}

bool KyCheckAcceleration::postUpdateForceCheck() {
  m_failedPart = nullptr;
  bool result = true;
  forEachUniverse([&](KyUniverse& universe) {
    for (auto it = universe.dynamicPartBegin(); it != universe.dynamicPartEnd() && result; ++it) {
      if (KyPart* part = *it) result = testPart(part);
    }
    // Tested apart from result, because a failure that was neither stopped nor ignored aborts the
    // step even though the walk continues and the function may return true.
    if (m_failedPart) KyFrame::instance()->setStepAborted(true);
    return result;
  });
  return result;
}

bool KyCheckAcceleration::output() {
  LogTrace("KyCheckAcceleration: part %s exceeds max acceleration\n", nameOr(m_failedPart, ""));
  return true;
}

// The reset belongs here and not in subPostUpdateForceCheck, which looks at one filter per call. A
// failure thus stays recorded across several filters, and without this call one from an earlier
// step would abort the new step.
bool KyCheckAcceleration2::preUpdateForceCheck() {
  m_failedPart = nullptr;
  return true;
}

// Covers just the parts in the filter's partitions. A false from testPart is remembered but does
// not end the loops, so the parts after it are still tested and reported.
bool KyCheckAcceleration2::subPostUpdateForceCheck(KyPartitionFilter* filter) {
  bool result = true;
  for (int32_t i = 0; i < filter->getPartitionCount(); ++i) {
    const KyPartitionFilter::Partition partition = filter->getPartition(i);
    for (int32_t j = 0; j < partition.getPartCount(); ++j) {
      KyPart* part = partition.getPart(j).getKyPart();
      if (part && !testPart(part)) result = false;
    }
  }
  if (m_failedPart) KyFrame::instance()->setStepAborted(true);
  return result;
}

// KyCheckForceFrictionless.

bool KyCheckForceFrictionless::preUpdateForceCheck() {
  forEachUniverse([](KyUniverse& universe) {
    for (auto it = universe.dynamicsContactBegin(); it != universe.dynamicsContactEnd(); ++it) {
      KyContactMaterial* material = (*it)->getContactMaterial();
      if (!material) continue;
      // Each setter brings the material's derived values up to date.
      material->setFrictionModel(KyMaterialBase::kFrictionAxisLinearPrimary, KyMaterialBase::kFrictionModelNone);
      material->setFrictionModel(KyMaterialBase::kFrictionAxisLinearSecondary, KyMaterialBase::kFrictionModelNone);
    }
    return true;
  });
  return true;
}

// KyCheckForceKinematicPart.

bool KyCheckForceKinematicPart::preUpdateForceCheck() {
  const double t = m_threshold;
  forEachUniverse([t](KyUniverse& universe) {
    for (auto it = universe.dynamicsContactBegin(); it != universe.dynamicsContactEnd(); ++it) {
      KyPart* first = nullptr;
      KyPart* second = nullptr;
      (*it)->getPartPair(first, second);
      // A null part counts as not dynamic, so both masses are read only from existing dynamic
      // parts.
      if (!isDynamic(first) || !isDynamic(second)) continue;
      const double ratio = first->getMass() / second->getMass();
      ZandcConstraint& core = (*it)->getZandConstraint()->core;
      if (ratio > t) {
        core.dominantBody = first->getZandBody();
      } else if (1.0 / ratio > t) {
        core.dominantBody = second->getZandBody();
      }
    }
    for (auto it = universe.enabledConstraintsBegin(); it != universe.enabledConstraintsEnd(); ++it) {
      KyConstraint* constraint = *it;
      if (!constraint || constraint->getMaxPartCount() != 2) continue;
      KyPart* first = constraint->getPart(0);
      KyPart* second = constraint->getPart(1);
      if (!isDynamic(first) || !isDynamic(second)) continue;
      const double ratio = first->getMass() / second->getMass();
      // The index is written on each run, and -1 withdraws an earlier choice once the mass ratio
      // is back within the threshold.
      constraint->setForcePartKinematicResponseIndex(ratio > t ? 0 : (1.0 / ratio > t ? 1 : -1));
    }
    return true;
  });
  return true;
}

// KyFrameSettle.

bool KyFrameSettle::preUpdateForceCheck() {
  const double f = m_factor;
  forEachUniverse([f](KyUniverse& universe) {
    for (auto it = universe.dynamicPartBegin(); it != universe.dynamicPartEnd(); ++it) {
      KyPart* part = *it;
      if (!isDynamic(part) || !part->getZandBody()) continue;
      double* velocity = part->getZandBody()->solver.velocity;
      for (int i : {0, 1, 2, 4, 5, 6}) velocity[i] *= f;
    }
    return true;
  });
  return true;
}

// KyPartitionStatistics.

bool KyPartitionStatistics::preUpdateForceCheck() {
  m_passCounter = 0;
  return true;
}

// Logs the size of each partition, then starts the timer that subPostUpdateForceCheck stops, so
// the two must be called in pairs around a solve.
bool KyPartitionStatistics::subPreUpdateForceCheck(KyPartitionFilter* filter) {
  LogTrace("  pass %d, %d partitions\n", static_cast<int>(m_passCounter++), filter->getPartitionCount());
  for (int32_t i = 0; i < filter->getPartitionCount(); ++i) {
    const KyPartitionFilter::Partition partition = filter->getPartition(i);
    int rows = 0, contacts = 0, positionRows = 0;
    for (int32_t j = 0; j < partition.getConstraintCount(); ++j) {
      const KyPartitionFilter::Constraint constraint = partition.getConstraint(j);
      const int32_t count = constraint.getRowCount();
      rows += count;
      if (constraint.isContact()) ++contacts;
      for (int32_t row = 0; row < count; ++row)
        if (KyPartitionFilter::Constraint::isRowPosition(constraint.getRowMode(row))) ++positionRows;
    }
    LogTrace(partition.isPrimary() ? "  prim %d: solver=%d, coupling iteration=%d, %d parts, %d constraints, %d rows, "
                                     "%d contacts, %d position-based\n"
                                   : "  sec  %d: solver=%d, coupling iteration=%d, %d parts, %d constraints, %d rows, "
                                     "%d contacts, %d position-based\n",
             i, static_cast<int>(partition.getConstraintSolver()), partition.getCouplingIterations(),
             partition.getPartCount(), partition.getConstraintCount(), rows, contacts, positionRows);
  }
  // Started last, to keep the counting and logging above out of the measured time.
  m_timer.start();
  return true;
}

bool KyPartitionStatistics::subPostUpdateForceCheck(KyPartitionFilter* /*filter*/) {
  // The timer's seconds become milliseconds: 0.0025 is logged as 2.5.
  const double milliseconds = m_timer.stop() * 1000.0;
  if (KyFrame::instance()->getStepAborted()) {
    LogTrace("  step failed: %g\n", milliseconds);
    // An aborted step ends the run of valid steps, and the pass numbers start from 0 again.
    m_passCounter = 0;
    m_successiveValidStepCount = 0;
  } else {
    LogTrace("  time to solve: %g\n", milliseconds);
  }
  return true;
}

void KyPartitionStatistics::restart() {
  m_passCounter = 0;
  m_successiveValidStepCount = 0;
}

bool KyPartitionStatistics::postStepCheck() {
  // The value is logged before it is incremented, so the first step after a restart or an abort
  // shows 0.
  LogTrace("successiveValidStepCount=%d \n", static_cast<int>(m_successiveValidStepCount++));
  return true;
}

}  // namespace Ky
