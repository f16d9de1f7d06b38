// The step of a position-based particle system: prediction and the rotation of the position
// arrays in the collision phase, then gathering, projection, integration, the forces on parts and
// the end-of-step bookkeeping after the narrow phase.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyPsGrid.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "Ky/pb/KyPsPBProjectionWorkUnit.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyTimer.h"
#include "ZancModel.h"
#include "ZancPs.h"
#include "ZandBody.h"

namespace Ky {

namespace {

constexpr const char* kSource = "ky/src/KyPsPBParticleSystem";

}  // namespace

void KyPsPBParticleSystem::preCollision() {
  if (inLaterCollisionPass()) return;
  KyTimer timer(false);
  timer.start();
  timings = Timings();
  if (KyUniverse* universe = getUniverse()) gravityForce->setGravity(universe->getGravity());
  const double h = KyFrame::instance()->getTimeStep();
  notifyEventListeners(kEventPreStep, h, 0, nullptr);
  initAddedParticles();
  deleteParticles();
  resetForces();
  applyForces();

  const int32_t n = getParticleCount();
  const float hf = static_cast<float>(h);
  VectorAccessor force, velocity, position, predicted;
  FloatAccessor mass;
  getParticleForce(&force, 0);
  getParticleVelocity(&velocity, 0);
  getParticlePosition(&position, 0);
  getPredictedParticlePosition(&predicted, 0);
  getParticleMass(&mass, 0);
  if (n > 0) {
    force.invscale(&mass, n);
    // Without mass a force gives no finite acceleration: such a particle takes gravity's, the
    // limit of m g / m, and nothing else.
    const KyMath::Vector3T<double> g = getGravity();
    for (int32_t i = 0; i < n; ++i)
      if (!(mass[i] > 0.0f)) {
        float* a = force.at(i);
        a[0] = static_cast<float>(g.x);
        a[1] = static_cast<float>(g.y);
        a[2] = static_cast<float>(g.z);
      }
    velocity.scaleAdd(hf, &force, n);
    predicted.set(&position, n);
    predicted.scaleAdd(hf, &velocity, n);
  }
  // The predicted positions become the positions everyone sees; nothing is copied back later.
  lastPositionIndex = getParticlePositionIndex();
  setParticlePositionIndex(predictedPositionIndex);

  if (KyPsGrid* grid = getGrid()) {
    const float envelope = (waterBridgeSizeScale + potentialCollisionEnvelopeScale) * getMaxParticleRadius();
    if (ZancPs* geometry = grid->getZancGeometry()) geometry->contactTolerance = static_cast<double>(envelope);
    if (ZancModel* model = grid->getZancModel()) ZancModelSetContactTolerance(model, static_cast<double>(envelope));
  }
  timings.preCollisionTime = timer.stop();

  KyTimer gridTimer(false);
  gridTimer.start();
  updateGrid(true);
  // After the grid's sort, which leaves the projection's scratch where it was.
  _placeContactSearch(hf);
  timings.gridUpdateTime = gridTimer.stop();
  timings.totalTime += timings.gridUpdateTime + timings.preCollisionTime;
}

// A particle predicted less than half its radius away cannot have brought its centre to a surface
// it did not touch: its parts' contacts are sought where it is, as ever. One predicted farther may
// lie beyond a thin body, or nearer a box's side than the face it came through: it is sought half
// a radius along its way, where its centre is still clear of any surface it meets, as far as the
// rest of its way. A whole radius would bring a particle that starts the step touching (landed
// within the last, still moving in) onto the surface, where a box answers with either face at its
// edge: on the seam of two flush boxes both answer their sides, and the particle falls between.
// The projection's scratch holds the points until the step.
void KyPsPBParticleSystem::_placeContactSearch(float h) {
  m_contactSearchPositionIndex = -1;
  m_collisionStep = m_collisionTravel = 0.0;
  const int32_t n = getParticleCount();
  if (n <= 0) return;
  VectorAccessor last, predicted, velocity, search;
  FloatAccessor radius;
  getLastParticlePosition(&last, 0);
  getPredictedParticlePosition(&predicted, 0);
  getParticleVelocity(&velocity, 0);
  const float common = getParticleRadiusCommon();
  if (common == 0.0f && containsParticleRadiusProp()) getParticleRadius(&radius, 0);
  auto searchDistance = [&](int32_t i) { return 0.5f * (common != 0.0f ? common : (radius.data ? radius[i] : 0.0f)); };
  int32_t first = n;
  for (int32_t i = 0; i < n && first == n; ++i)
    if (travelInStep(velocity.at(i), nullptr, 0.0f, h) > static_cast<double>(searchDistance(i))) first = i;
  if (first == n) return;
  getProjectedParticlePosition(&search, 0);
  double rest = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const float* l = last.at(i);
    const float* x = predicted.at(i);
    float* q = search.at(i);
    const double way = i < first ? 0.0 : travelInStep(velocity.at(i), nullptr, 0.0f, h);
    const double r = static_cast<double>(searchDistance(i));
    if (!(way > r)) {
      for (int a = 0; a < 3; ++a) q[a] = x[a];
      continue;
    }
    const float f = static_cast<float>(r / way);
    for (int a = 0; a < 3; ++a) q[a] = l[a] + f * (x[a] - l[a]);
    rest = std::max(rest, way - r);
  }
  m_contactSearchPositionIndex = getProjectedPositionIndex();
  m_collisionStep = static_cast<double>(h);
  // The grid's cells hold the predicted positions: its reach covers the rest of the way twice.
  m_collisionTravel = 2.0 * rest;
}

void KyPsPBParticleSystem::step() {
  if (inLaterCollisionPass()) return;
  const bool hasGrid = getGrid() != nullptr;
  KyAssertImplementation(kSource, 1165, hasGrid, "KyPsPBParticleSystem::build: particle system must have a grid.\n");
  if (!hasGrid) return;  // a returning handler: nothing to step on
  if (lastPositionIndex == -1) {
    LogDebug(
        "KyPsPBParticleSystem::step: invalid last position index, probably due to missing preCollision(). Skipping "
        "step().\n");
    return;
  }
  if (getParticleCount() == 0) {
    _postSolve();
    return;
  }
  KyTimer total(false), phase(false);
  total.start();
  _resizeWorkUnitArrays();

  phase.start();
  const KyPsPBContactProperties properties = particleContactProperties();
  const double adhesion = properties.getAdhesion();
  if (properties.getStiffnessCoefficient() > 1e-30 || properties.getDampingCoefficient() > 0.0 || adhesion > 0.0) {
    collisionForce.setPotentialCollisionEnvelopeScale(potentialCollisionEnvelopeScale +
                                                      (adhesion > 0.0 ? waterBridgeSizeScale : 0.0f));
    collisionForce.apply(this);
  }
  timings.contactGatheringTime = phase.stop();

  _leaveOutCoveredBoxContacts();
  _fillProjectionWorkUnits();
  _sharePartInverseMasses();
  _calculateRefAccelerationDir();

  phase.start();
  _solveConstraints();
  timings.solveTime = phase.stop();

  phase.start();
  _integrate();
  timings.integrationTime = phase.stop();

  _applyForceToParts();
  _postSolve();
  KyParticleSystem::step();
  timings.totalTime += total.stop();
}

void KyPsPBParticleSystem::_calculateRefAccelerationDir() {
  KyMath::Vector3T<double> g = getGravity();
  for (int d = kDurationOneStep; d <= kDurationPersistent; ++d) {
    const ConstraintContainer* container = constraintContainers[d].empty() ? nullptr : constraintContainers[d][0];
    if (!container) continue;
    for (uint64_t i = 0; i < container->size(); ++i) {
      const auto* record = static_cast<const KyPsPBPartContactConstraint*>((*container)[i].constraint);
      if (!record->part || !record->part->isDynamicsAwake()) continue;
      KyMath::Vector3T<double> direction = g - record->part->getLinearAcceleration();
      direction.normalize();
      referenceAccelerationDirection = direction;
      return;
    }
  }
  g.normalize();
  referenceAccelerationDirection = g;
}

void KyPsPBParticleSystem::_discountStartOverlaps() {
  if (lastPositionIndex < 0 || lastPositionIndex == getParticlePositionIndex()) return;
  const double h = KyFrame::instance()->getTimeStep();
  VectorAccessor last, predicted, velocity;
  getLastParticlePosition(&last, 0);
  getPredictedParticlePosition(&predicted, 0);
  getParticleVelocity(&velocity, 0);
  const int32_t count = getParticleCount();
  for (int d = kDurationOneStep; d <= kDurationPersistent; ++d) {
    if (constraintContainers[d].empty()) continue;
    const ConstraintContainer& container = *constraintContainers[d][kPartContactType];
    for (uint64_t i = 0; i < container.size(); ++i) {
      auto* record = static_cast<KyPsPBPartContactConstraint*>(container[i].constraint);
      if (!record->startInside) continue;
      record->startInside = false;
      const int32_t p = container[i].particle1;
      if (!record->isEnabled() || p < 0 || p >= count) continue;
      float* l = last.at(p);
      const float* x = predicted.at(p);
      const float* v = velocity.at(p);
      const double* nrm = record->normal;
      double depth = record->startLevel, out = 0.0, speed2 = 0.0;
      for (int a = 0; a < 3; ++a) {
        depth -= static_cast<double>(l[a]) * nrm[a];
        out += static_cast<double>(x[a] - l[a]) * nrm[a];
        speed2 += static_cast<double>(v[a]) * v[a];
      }
      // As deep as its own travel over a step could have taken it, the overlap is a collision's
      // and keeps its bounce; and one the solve left it held in (under a load) keeps its start,
      // or the way out would count and the way back in not.
      const double travel = std::sqrt(speed2) * h;
      depth -= travel;
      if (depth - out > travel) continue;
      // Only what the solve did take it out by; several contacts of one face move it once.
      const double taken = std::min(depth, out);
      if (!(taken > 0.0)) continue;
      for (int a = 0; a < 3; ++a) l[a] = static_cast<float>(static_cast<double>(l[a]) + taken * nrm[a]);
    }
  }
}

void KyPsPBParticleSystem::_integrate() {
  _discountStartOverlaps();
  const int32_t n = getParticleCount();
  const double h = KyFrame::instance()->getTimeStep();
  const float invH = static_cast<float>(1.0 / h);
  VectorAccessor last, predicted, velocity;
  getLastParticlePosition(&last, 0);
  getPredictedParticlePosition(&predicted, 0);
  getParticleVelocity(&velocity, 0);
  const float sleep = sleepDisplacementThresholdSquared;
  auto putToSleep = [&](int32_t i) {
    if (!(sleep > 0.0f)) return;
    float* x = predicted.at(i);
    const float* l = last.at(i);
    const float d[3] = {l[0] - x[0], l[1] - x[1], l[2] - x[2]};
    if ((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2] <= sleep)
      for (int a = 0; a < 3; ++a) x[a] = l[a];
  };
  if (accelerationCheckEnabled) {
    for (int32_t i = 0; i < n; ++i) {
      putToSleep(i);
      float* x = predicted.at(i);
      const float* l = last.at(i);
      float* v = velocity.at(i);
      float vNew[3], acc[3];
      for (int a = 0; a < 3; ++a) {
        vNew[a] = (x[a] - l[a]) * invH;
        acc[a] = (vNew[a] - v[a]) * invH;
      }
      const float a2 = (acc[0] * acc[0] + acc[1] * acc[1]) + acc[2] * acc[2];
      if (accelerationThresholdSquared >= static_cast<double>(a2)) {
        for (int a = 0; a < 3; ++a) v[a] = vNew[a];
      } else {
        for (int a = 0; a < 3; ++a) {
          x[a] = l[a];
          v[a] = 0.0f;
        }
      }
    }
    return;
  }
  if (sleep > 0.0f)
    for (int32_t i = 0; i < n; ++i) putToSleep(i);
  velocity.set(&predicted, n);
  velocity.scaleAdd(-1.0f, &last, n);
  velocity.scale(invH, n);
}

void KyPsPBParticleSystem::_applyForceToParts() const {
  if (getResponseData()->getForceKinematicPartResponse()) return;
  for (int d = kDurationOneStep; d <= kDurationPersistent; ++d) {
    if (constraintContainers[d].empty()) continue;
    const ConstraintContainer& container = *constraintContainers[d][kPartContactType];
    for (uint64_t i = 0; i < container.size(); ++i) {
      const auto* record = static_cast<const KyPsPBPartContactConstraint*>(container[i].constraint);
      if (!record->isEnabled() || !record->applyForceToPart || !record->part) continue;
      record->part->addForceAtAbsolutePosition(
          KyPart::Vector3(record->partForce[0], record->partForce[1], record->partForce[2]),
          KyPart::Vector3(record->position[0], record->position[1], record->position[2]));
    }
  }
}

namespace {

// The body a record pushes when nothing but particles holds it: a dynamic part the response lets
// push, without joints or contacts with other parts in the step. A part that is held otherwise
// (resting on the ground, jointed) stays still within the solve, as the particles need it to.
const ZandBody* freelyPushedBody(const KyPsPBPartContactConstraint* record) {
  if (!record->isEnabled() || !record->applyForceToPart || !record->part) return nullptr;
  const ZandBody* body = record->part->getRootZandBody();
  if (!body || body->constraintNodes || !(body->solver.inverseMass > 0.0)) return nullptr;
  return body;
}

// 1/m + (rho x n) I^-1 (rho x n) of the body at `point` along `n`, I^-1 in the body frame.
double inverseMassAlong(const ZandBody* body, const double point[3], const double n[3]) {
  const ZandsBody& b = body->solver;
  const double* t = b.transform;
  const double rho[3] = {point[0] - t[12], point[1] - t[13], point[2] - t[14]};
  const double a[3] = {rho[1] * n[2] - rho[2] * n[1], rho[2] * n[0] - rho[0] * n[2], rho[0] * n[1] - rho[1] * n[0]};
  double local[3];
  for (int j = 0; j < 3; ++j) local[j] = t[4 * j] * a[0] + t[4 * j + 1] * a[1] + t[4 * j + 2] * a[2];
  double angular = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) angular += local[i] * b.bodyInverseInertia[i][j] * local[j];
  return b.inverseMass + std::max(angular, 0.0);
}

}  // namespace

void KyPsPBParticleSystem::_sharePartInverseMasses() {
  // A particle corrected as if its part stood still, while the part also takes the reaction,
  // leaves the contact faster than it met it once the particles outweigh the part. Each contact
  // of a free part therefore moves the part too, by the part's inverse mass split among the
  // particles it touches.
  partContactCounts.clear();
  const bool push = !getResponseData()->getForceKinematicPartResponse();
  for (int pass = 0; pass < 2; ++pass)
    for (int d = kDurationOneStep; d <= kDurationPersistent; ++d) {
      if (constraintContainers[d].empty()) continue;
      const ConstraintContainer& container = *constraintContainers[d][kPartContactType];
      for (uint64_t i = 0; i < container.size(); ++i) {
        auto* record = static_cast<KyPsPBPartContactConstraint*>(container[i].constraint);
        const ZandBody* body = push ? freelyPushedBody(record) : nullptr;
        if (!body) {
          record->partInverseMass = 0.0;
          continue;
        }
        // A part's contacts mostly come in runs: the last body found is tried first.
        PartContactCount* entry = nullptr;
        if (!partContactCounts.empty() && partContactCounts.back().body == body) entry = &partContactCounts.back();
        for (size_t k = 0; !entry && k < partContactCounts.size(); ++k)
          if (partContactCounts[k].body == body) entry = &partContactCounts[k];
        if (pass == 0) {
          if (entry) {
            ++entry->count;
          } else {
            partContactCounts.push_back(PartContactCount{body, 1});
          }
          continue;
        }
        record->partInverseMass =
            static_cast<double>(entry->count) * inverseMassAlong(body, record->position, record->normal);
      }
    }
}

namespace {

// A box contact's box: its frame (axes in 0-2, 4-6, 8-10, origin in 12-14) and half extents.
struct BoxFrame {
  const double* t;
  double half[3];
};

bool boxFrameOf(const KyPsPBPartContactConstraint* record, BoxFrame& out) {
  const KyCollisionGeometry* geometry = record->collisionGeometry;
  const KyGeometry* shape = geometry ? geometry->getGeometry() : nullptr;
  if (!shape || !shape->isOfExactClassType(KyBox::getStaticClassType())) return false;
  double dims[3];
  static_cast<const KyBox*>(shape)->getDimensions(dims);
  for (int j = 0; j < 3; ++j) out.half[j] = 0.5 * dims[j];
  out.t = geometry->getTransformAbsolute().data();
  return true;
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Whether the contact's plane is one of the box's faces: its normal along an axis, its point on
// the face that axis bounds.
bool onBoxFace(const BoxFrame& box, const KyPsPBPartContactConstraint* c, double slack) {
  const double d[3] = {c->position[0] - box.t[12], c->position[1] - box.t[13], c->position[2] - box.t[14]};
  for (int j = 0; j < 3; ++j) {
    const double* axis = box.t + 4 * j;
    const double along = dot3(c->normal, axis);
    if (std::fabs(along) < 1.0 - 1e-9) continue;
    return std::fabs(dot3(d, axis) * (along > 0.0 ? 1.0 : -1.0) - box.half[j]) <= slack;
  }
  return false;
}

// How far the box reaches out along the unit direction n, from the origin.
double supportAlong(const BoxFrame& box, const double* n) {
  double s = n[0] * box.t[12] + n[1] * box.t[13] + n[2] * box.t[14];
  for (int j = 0; j < 3; ++j) s += box.half[j] * std::fabs(dot3(n, box.t + 4 * j));
  return s;
}

}  // namespace

// Where boxes meet flush (a floor of them, a belt beside the ground), a particle that presses into
// one of them near the seam is also answered by the next: its edge, with the normal from the edge
// to the particle leaning across the seam, or the side it meets the first one with, once the
// particle's centre has gone below the top. Neither is a surface the particle can meet: the next
// box lies wholly behind the face the particle touches. Projected, they throw it sideways along
// the floor (metres a second for a grain of a centimetre) or hold it in the seam, where it falls
// through. A box contact is left out for the step when another box's face the particle touches
// has the whole box behind its plane: that face's contact keeps the particle out of both.
void KyPsPBParticleSystem::_leaveOutCoveredBoxContacts() {
  if (constraintContainers[kDurationOneStep].empty()) return;
  ConstraintContainer& container = *constraintContainers[kDurationOneStep][kPartContactType];
  boxContactsByParticle.clear();
  for (uint64_t i = 0; i < container.size(); ++i) {
    const auto* record = static_cast<const KyPsPBPartContactConstraint*>(container[i].constraint);
    BoxFrame box;
    if (record->isEnabled() && boxFrameOf(record, box))
      boxContactsByParticle.emplace_back(container[i].particle1, static_cast<uint32_t>(i));
  }
  if (boxContactsByParticle.size() < 2) return;
  std::sort(boxContactsByParticle.begin(), boxContactsByParticle.end());
  const float common = getParticleRadiusCommon();
  FloatAccessor radii;
  if (common == 0.0f && containsParticleRadiusProp()) getParticleRadius(&radii, 0);
  const size_t n = boxContactsByParticle.size();
  for (size_t first = 0, end = 0; first < n; first = end) {
    const int32_t particle = boxContactsByParticle[first].first;
    for (end = first + 1; end < n && boxContactsByParticle[end].first == particle;) ++end;
    if (end - first < 2) continue;
    const double radius = common != 0.0f ? common : (radii.data && particle >= 0 ? radii[particle] : 0.0f);
    // Boxes a host lays flush agree to rounding; a step of a thousandth of the radius is none.
    const double flush = 1e-3 * radius + 1e-9;
    for (size_t a = first; a < end; ++a) {
      auto* covered = static_cast<KyPsPBPartContactConstraint*>(container[boxContactsByParticle[a].second].constraint);
      BoxFrame coveredBox;
      boxFrameOf(covered, coveredBox);
      for (size_t b = first; b < end; ++b) {
        const auto* face =
            static_cast<const KyPsPBPartContactConstraint*>(container[boxContactsByParticle[b].second].constraint);
        if (b == a || !face->isEnabled() || face->collisionGeometry == covered->collisionGeometry) continue;
        if (dot3(face->normal, covered->normal) >= 1.0 - 1e-9) continue;  // the same plane
        BoxFrame faceBox;
        boxFrameOf(face, faceBox);
        if (!onBoxFace(faceBox, face, flush)) continue;
        if (supportAlong(coveredBox, face->normal) > dot3(face->normal, face->position) + flush) continue;
        covered->enable(false);
        break;
      }
    }
  }
}

void KyPsPBParticleSystem::_postSolve() {
  // The search points were the projection's scratch.
  m_contactSearchPositionIndex = -1;
  m_collisionStep = m_collisionTravel = 0.0;
  const int32_t predicted = predictedPositionIndex;
  setParticlePositionIndex(predicted);
  predictedPositionIndex = lastPositionIndex;
  for (ConstraintContainer* container : constraintContainers[kDurationOneStep]) container->clear();
}

}  // namespace Ky
