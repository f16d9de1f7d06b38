#include "Ky/particles/KyPsResponse.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/parts/KyPart.h"
#include "Ky/sph/KyPsSphForce.h"
#include "Ky/sph/KySphParticleSystem.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZancContact.h"
#include "particles/KyPsBoxAnswer.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZandBody.h"

namespace Ky {

namespace {

// One particle contact pair, read from the intersect result: the particle side, its system, the
// part on the other side (null without one) and whether the particle is model 1.
struct ParticlePair {
  ZancIntersectResult* result = nullptr;
  KyParticleSystem* system = nullptr;
  KyPart* part = nullptr;
  KyCollisionGeometry* geometry = nullptr;  // the rigid side's
  bool flipped = false;
};

bool isFlipped(const ZancModel* m0, const ZancModel* m1) {
  KyAssertImplementation("ky/src/KyPsResponse", 114, (m0 && m0->particleSystem) || (m1 && m1->particleSystem),
                         "KyPsResponse: internal error: At least one model in the pair should have an associated "
                         "particle system.\n");
  return !(m0 && m0->particleSystem);
}

// Particles meet parts in the first collision pass of a step alone: in a later one they have
// already moved on over the whole step.
bool readPair(KyIntersectResult* r, KyCollisionGeometryPair* geometryPair, ParticlePair& out) {
  if (KyParticleSystem::inLaterCollisionPass()) return false;
  ZancIntersectResult* zr = r ? r->getZancIntersectResult() : nullptr;
  if (!zr || zr->contactCount == 0) return false;
  ZancModelPair* pair = zr->pair ? zr->pair : (geometryPair ? geometryPair->getZancModelPair() : nullptr);
  if (!pair) return false;
  ZancModel* m0 = pair->model[0];
  ZancModel* m1 = pair->model[1];
  ZancModel* particles = m0 && m0->particleSystem ? m0 : (m1 && m1->particleSystem ? m1 : nullptr);
  if (!particles) return false;
  out.result = zr;
  out.system = static_cast<KyParticleSystem*>(particles->particleSystem);
  ZancModel* other = particles == m0 ? m1 : m0;
  auto* geometry = other ? static_cast<KyCollisionGeometry*>(other->collisionGeometry) : nullptr;
  out.geometry = geometry;
  out.part = geometry ? geometry->getPart() : nullptr;
  out.flipped = isFlipped(m0, m1);
  return true;
}

bool isDynamic(const KyPart* part) { return part && part->getEffectiveControl() == KyPart::kDynamic; }

// Whether a box answers a particle with what is not the box's surface: its nearest edge or corner,
// or a face whose point lies off the box.
bool isOffBox(const ZancContact& contact, const KyCollisionGeometry* geometry) {
  const KyPsBoxAnswer answer = KyPsClassifyBoxAnswer(contact, geometry);
  return answer == KyPsBoxAnswer::kEdgeOrCorner || answer == KyPsBoxAnswer::kOffTheBox;
}

// How far within the box a particle centred at x touches it only by rounding.
double touchSlack(const double x[3], double radius) {
  const double scale = std::max({1.0, std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2])});
  return 1e-3 * radius + 8.0 * std::numeric_limits<float>::epsilon() * scale;
}

// Whether a particle centred at `position` lies off the box by more than rounding.
bool besideTheBox(const KyCollisionGeometry* geometry, const float* position, double radius) {
  const double x[3] = {position[0], position[1], position[2]};
  double q[3], d = 0.0;
  return KyPsBoxNearest(geometry, x, q, d) && d - radius > -touchSlack(x, radius);
}

// A box answers a particle centred beside it, not over it, with what is not its surface: within
// the routine's reach the face the particle would leave through were it inside (where boxes meet
// flush, a floor of them, the next box's side ahead of a particle sliding on its neighbour), beyond
// it its nearest edge with that edge's normal. Taken as a surface the particle is about to reach,
// its forward speed counts as approach and the response stops it or throws it up at every seam.
// Such an answer is replaced by the box's nearest point. While the particle does not touch that
// yet, or only by rounding (crossing a seam its centre lies a hair beyond the box it leaves, whose
// edge then leans back by that hair over the radius), it is met only where the particle's way
// within the step first comes into the box by more than rounding, along the normal there: sliding
// over a flush seam it passes the next box's edge at its radius, and the edge's normal seen from
// ahead of it, leaning back, is not the one it would meet. That way is taken at the velocity the
// particle ends the step with (dv, relative to the part), its other contacts met first: the box
// it slides or lands on holds it up, while the velocity it came with would carry it down into the
// next box's edge, or its side, and throw it back off a seam it only passes over. True (leave the
// contact out) for an answer the particle does not come at.
bool offBoxAnswer(const KyCollisionGeometry* geometry, const float* position, double radius, double h,
                  const double dv[3], double n[3], double at[3], double& separation) {
  const double x[3] = {position[0], position[1], position[2]};
  double q[3], d = 0.0;
  if (!KyPsBoxNearest(geometry, x, q, d) || !(d > 1e-12)) return false;  // within: the answer stands
  for (int k = 0; k < 3; ++k) {
    n[k] = (x[k] - q[k]) / d;
    at[k] = q[k];
  }
  separation = d - radius;
  const double slack = touchSlack(x, radius);
  if (separation <= -slack) return false;
  const double move[3] = {h * dv[0], h * dv[1], h * dv[2]};
  double way[3];
  if (!KyPsBoxFirstWithin(geometry, x, move, radius - slack, way, q)) return true;
  const double u[3] = {way[0] - q[0], way[1] - q[1], way[2] - q[2]};
  const double l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  if (!(l > 1e-12)) return false;  // on the box's surface there: the nearest point's normal
  // The plane that touches the box there, and the particle's distance from it.
  for (int k = 0; k < 3; ++k) {
    n[k] = u[k] / l;
    at[k] = q[k];
  }
  separation = (x[0] - q[0]) * n[0] + (x[1] - q[1]) * n[1] + (x[2] - q[2]) * n[2] - radius;
  return false;
}

// Puts a particle that lies within the plane through `at` with normal n, by more than rounding, on
// that plane.
void putOut(float* x, const double n[3], const double at[3], double radius) {
  const double p[3] = {x[0], x[1], x[2]};
  const double now = n[0] * (p[0] - at[0]) + n[1] * (p[1] - at[1]) + n[2] * (p[2] - at[2]) - radius;
  const double scale = std::max({1.0, std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
  if (!(now < -(1e-2 * radius + 8.0 * std::numeric_limits<float>::epsilon() * scale))) return;
  for (int k = 0; k < 3; ++k) x[k] += static_cast<float>(n[k] * -now);
}

// What every contact of one pair shares.
struct BodyContacts {
  KyParticleSystem* system;
  const KyParticleSystem::ResponseData* settings;
  KyPart* part;
  bool applyToPart;
  const KyCollisionGeometry* geometry;
  double h;
  VectorAccessor positions, velocities, forces;

  BodyContacts(KyParticleSystem* s, KyPart* p, const KyCollisionGeometry* g)
      : system(s), settings(s->getResponseData()), part(p),
        applyToPart(isDynamic(p) && !s->getResponseData()->forceKinematicPartResponse), geometry(g),
        h(KyFrame::instance()->getTimeStep()) {
    s->getParticlePosition(&positions, 0);
    s->getParticleVelocity(&velocities, 0);
    s->getParticleForce(&forces, 0);
  }
};

// Particle i's contact with the part: n toward the particle; a box's answer that is not its surface
// (offBox) re-read from where the particle now is, after the step's other contacts when `deferred`.
void answerContact(const BodyContacts& b, int32_t i, bool offBox, bool deferred, double n[3], double at[3],
                   double separation, const double vb[3]) {
  const double m = b.system->getParticleMassValue(i);
  if (!(m > 0.0)) return;
  const double h = b.h;
  const double e = b.settings->restitution;
  const double mu = b.settings->frictionCoefficient;
  // The particle's velocity at the end of this step without the contact: the forces of the
  // step (gravity, the other particles, earlier contacts) are in its force already. Stopping
  // only the velocity it came with would let those forces carry it into the part every step.
  const float* v = b.velocities.at(i);
  float* fi = b.forces.at(i);
  const double hm = h / m;
  const double dv0[3] = {v[0] - vb[0], v[1] - vb[1], v[2] - vb[2]};
  const double dv[3] = {dv0[0] + hm * fi[0], dv0[1] + hm * fi[1], dv0[2] + hm * fi[2]};
  const double radius = b.system->getParticleRadiusValue(i);
  if (offBox && offBoxAnswer(b.geometry, b.positions.at(i), radius, h, dv, n, at, separation)) return;
  const double vn = n[0] * dv[0] + n[1] * dv[1] + n[2] * dv[2];
  // Not yet touching: it may close the gap within the step. Touching: it leaves with the share
  // of the speed it arrived with that the restitution gives back, and the step's forces add none.
  // A particle pressed on the part by forces that alone would bring it in as fast as it came
  // rests there: bouncing it off would lose the contact and let the push carry it in again.
  const double arrival = n[0] * dv0[0] + n[1] * dv0[1] + n[2] * dv0[2];
  const double pressed = vn - arrival;
  // One that would cross the gap within the step meets the surface in it. Slowed to the gap's
  // closing speed, it would arrive with that and its restitution give back a share of that
  // alone; put on the surface, it leaves with what the speed it meets the surface with gives:
  // the speed it came with, gained over the gap under the step's forces toward the surface.
  // Given back from the step's start alone, a bouncing grain lost the gap's fall at every bounce.
  const bool meetsInStep = separation > 0.0 && b.settings->moveParticleAtSurface;
  double impact = -arrival;
  if (meetsInStep && arrival < 0.0) {
    const double toward = std::max(0.0, -pressed / h);
    impact = std::min(std::sqrt(arrival * arrival + 2.0 * toward * separation), std::max(-vn, -arrival));
  }
  const double bounce = arrival < 0.0 && arrival < pressed ? e * impact : 0.0;
  if (!(vn < (separation > 0.0 ? -separation / h : bounce))) {  // resting, separating (or NaN)
    // Come at this surface but turned by an earlier contact of the step, it may have been put
    // on that one's surface and so into this one: a grain falling on a box that lies on the
    // ground meets both within the step, and put on the ground first it would stay in the box.
    // Beside a thin box on the ground, the ground puts it into the box's side, not moving at it.
    if (b.settings->moveParticleAtSurface && (arrival < 0.0 || deferred)) putOut(b.positions.at(i), n, at, radius);
    return;
  }
  const double target = meetsInStep || separation <= 0.0 ? bounce : -separation / h;

  const double a = (vn - target) * m / h;  // negative
  double F[3] = {a * n[0], a * n[1], a * n[2]};
  if (mu > 0.0) {
    const double t[3] = {dv[0] - vn * n[0], dv[1] - vn * n[1], dv[2] - vn * n[2]};
    const double lt = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    if (lt > 1e-7) {
      // Never more than what stops the sliding within the step.
      const double cap = std::max(0.0, std::min(-a * mu, -a * mu * lt));
      const double f = std::min(lt * m / h, cap);
      for (int q = 0; q < 3; ++q) F[q] += f / lt * t[q];
    }
  }
  for (int q = 0; q < 3; ++q) fi[q] -= static_cast<float>(F[q]);
  if (b.applyToPart)
    b.part->addForceAtAbsolutePosition(KyPart::Vector3(F[0], F[1], F[2]), KyPart::Vector3(at[0], at[1], at[2]));
  if (b.settings->moveParticleAtSurface && separation != 0.0) {
    float* p = b.positions.at(i);
    for (int q = 0; q < 3; ++q) p[q] += static_cast<float>(n[q] * -separation);
  }
}

}  // namespace

KyArray<KyParticleSystem::DeferredBoxContact>& KyPsDeferredBoxContacts(KyParticleSystem& system) {
  return system.m_deferredBoxContacts;
}

void KyPsAnswerDeferredBoxContacts(KyParticleSystem* system) {
  auto& deferred = KyPsDeferredBoxContacts(*system);
  for (auto& d : deferred) {
    if (d.particle >= system->getParticleCount()) continue;
    const BodyContacts b(system, d.geometry->getPart(), d.geometry);
    answerContact(b, d.particle, true, true, d.normal, d.position, d.separation, d.bodyVelocity);
  }
  deferred.clear();
}

void KyPsResponse_KyPS_Body::operator()(KyBridge* /*bridge*/, KyCollisionGeometryPair* geometryPair,
                                        KyIntersectEventType /*type*/, KyIntersectResult* r,
                                        const KyResponsePair* /*responses*/) const {
  ParticlePair pp;
  if (!readPair(r, geometryPair, pp)) return;
  KyParticleSystem* system = pp.system;
  KyIntersectResult* resultSlot = r;
  system->notifyEventListeners(KyParticleSystem::kEventPartCollision, nullptr, 0, 0, &resultSlot);

  KyPart* part = pp.part;
  const BodyContacts b(system, part, pp.geometry);
  if (b.applyToPart) part->wakeDynamics(true);
  const ZandBody* body = part ? part->getRootZandBody() : nullptr;
  auto& deferred = KyPsDeferredBoxContacts(*system);
  const double side = pp.flipped ? -1.0 : 1.0;
  const ZancIntersectResult* zr = pp.result;
  for (int32_t c = 0; c < zr->contactCount; ++c) {
    const ZancContact& contact = zr->contacts[c];
    double n[3] = {side * contact.normal[0], side * contact.normal[1], side * contact.normal[2]};
    double at[3] = {contact.position[0], contact.position[1], contact.position[2]};
    const int32_t i = pp.flipped ? contact.index2 : contact.index1;
    double vb[3] = {0.0, 0.0, 0.0};
    if (body) ZandBodyGetVelocityAtPoint(body, contact.position, vb);
    const bool offBox = isOffBox(contact, pp.geometry);
    if (offBox && besideTheBox(pp.geometry, b.positions.at(i), system->getParticleRadiusValue(i))) {
      deferred.push_back({pp.geometry, i, {n[0], n[1], n[2]}, {at[0], at[1], at[2]}, contact.separation,
                          {vb[0], vb[1], vb[2]}});
      continue;
    }
    answerContact(b, i, offBox, false, n, at, contact.separation, vb);
  }
}

void KyPsResponse_KyPS_Sensor::operator()(KyBridge* /*bridge*/, KyCollisionGeometryPair* geometryPair,
                                          KyIntersectEventType /*type*/, KyIntersectResult* r,
                                          const KyResponsePair* /*responses*/) const {
  ParticlePair pp;
  if (!readPair(r, geometryPair, pp)) return;
  pp.system->notifyEventListeners(KyParticleSystem::kEventSensorCollision, nullptr, 0, 0, r);
}

KyPsResponse_KyPS_TouchSensor_Start::KyPsResponse_KyPS_TouchSensor_Start() { touchRequest.setContactMaxCount(0); }

KyPsResponse_KyPS_TouchSensor_Start::KyPsResponse_KyPS_TouchSensor_Start(
    const KyPsResponse_KyPS_TouchSensor_Start& other)
    : KyResponseHello(), touchRequest(other.touchRequest) {}

void KyPsResponse_KyPS_TouchSensor_Start::operator()(KyBridge* /*bridge*/, KyCollisionGeometryPair* pair,
                                                     const KyResponsePair* /*responses*/) const {
  ZancModelPair* modelPair = pair ? pair->getZancModelPair() : nullptr;
  if (!modelPair) return;
  // The pair routines read the request in place; it lives as long as this functor.
  modelPair->request = const_cast<ZancRequest*>(touchRequest.getZancRequest());
}

namespace {
// The default hook of every per-call SPH fluid: it only reads its two limits, so one serves all
// threads, and a call makes no hook of its own.
KyFluidState::Subscriber* sphDefaultSubscriber() {
  static KyFluidState::DefaultFluidStateSub shared(20.0, 9.8);
  return &shared;
}

// Ground moved into resting water (a part moved or lifted, a height field's heights edited) finds
// particles inside it deeper than their own approach over the last step took them: the stopped
// approach holds them wherever the boundary push is weaker than their load, and where it is not,
// that push throws them out at up to the boundary distance a step. The excess is taken out by
// moving them, with no velocity for it (a lift hands them its own speed through the stopped
// approach), and they meet the surface as if on it. Not in one step: a bottom layer put out at once
// squeezes the water above it by the whole overlap and the pressure throws that water up; taken out
// over a few hundredths of a second the pressure keeps pace. `approach` is the particle's speed
// into the part. Returns the separation the contact is answered with: its own for an overlap the
// particle's motion explains, so water meeting or resting on the part is answered as before.
double outOfOverlap(float* x, const double n[3], const double at[3], double radius, double separation,
                    double approach, double h) {
  constexpr double kExitTime = 0.05;
  const double p[3] = {x[0], x[1], x[2]};
  const double scale = std::max({1.0, std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
  const double rounding = 1e-2 * radius + 8.0 * std::numeric_limits<float>::epsilon() * scale;
  const double own = std::max(0.0, approach) * h + rounding;
  if (!(separation < -own)) return separation;
  // Never beyond the surface from where the particle now is: an earlier contact of the same face
  // may have moved it.
  const double now = n[0] * (p[0] - at[0]) + n[1] * (p[1] - at[1]) + n[2] * (p[2] - at[2]) - radius;
  const double out = std::min((-separation - own) * std::min(1.0, h / kExitTime), std::max(0.0, -now - own));
  for (int k = 0; k < 3; ++k) x[k] += static_cast<float>(n[k] * out);
  return 0.0;
}
}  // namespace

SphFluidState::SphFluidState(KySphParticleSystem* system, KyIntersectResult* result, KyUniverse* universe)
    : KyFluidState(sphDefaultSubscriber()), system(system), result(result) {
  const KyPsSphForce* force = system ? system->getSphForce() : nullptr;
  if (force) setDefaultDensity(force->getRestDensity());
  // Below 1e-7 the state keeps up (0, 0, 1) and a magnitude of 0: no buoyancy, no NaN.
  if (universe) setGravity(universe->getGravity());
  const Vector3& up = getUpVector();
  minLevel = 3.4028234663852886e38;
  maxLevel = -3.4028234663852886e38;
  if (!result || !result->getZancIntersectResult()) return;
  // Particles the pair sought only because they may arrive within the step are not in the fluid.
  const ZancModelPair* pair = result->getZancIntersectResult()->pair;
  const double reach = pair && pair->model[0] && pair->model[1]
                           ? pair->model[0]->contactTolerance + pair->model[1]->contactTolerance
                           : std::numeric_limits<double>::infinity();
  for (auto it = result->collisionContactBegin(); it != result->collisionContactEnd(); ++it) {
    const ZancContact& c = *(*it).getZancContact();
    if (c.separation > reach) continue;
    double point[3] = {c.position[0], c.position[1], c.position[2]};
    if (c.surfaceIndex != 0 && c.surfaceIndex != -1)
      for (int k = 0; k < 3; ++k) point[k] += c.separation * c.normal[k];
    const double level = point[0] * up.x + point[1] * up.y + point[2] * up.z;
    if (level < minLevel) minLevel = level;
    if (level > maxLevel) maxLevel = level;
  }
}

void KyPsResponse_KyPS_Body_Sph::operator()(KyBridge* /*bridge*/, KyCollisionGeometryPair* geometryPair,
                                            KyIntersectEventType /*type*/, KyIntersectResult* r,
                                            const KyResponsePair* /*responses*/) const {
  ParticlePair pp;
  if (!readPair(r, geometryPair, pp)) return;
  if (!pp.system->isOfClassType(KySphParticleSystem::getStaticClassType())) return;
  auto* system = static_cast<KySphParticleSystem*>(pp.system);
  KyIntersectResult* resultSlot = r;
  system->notifyEventListeners(KyParticleSystem::kEventPartCollision, nullptr, 0, 0, &resultSlot);

  KyPart* part = pp.part;
  const bool dynamicPart = isDynamic(part);
  if (dynamicPart) part->wakeDynamics(true);
  const KyPsSphForce* force = system->getSphForce();
  if (system->getParticleCount() <= 0 || !force) return;
  const double r0 = system->getParticleRadiusValue(0);

  if (dynamicPart && pp.geometry) {
    const SphFluidState fluid(system, r, part->getUniverse());
    pp.geometry->addFluidInteractionForce(&fluid);
  }

  const double h = KyFrame::instance()->getTimeStep();
  const KyPsSphForce::ResponseData& rd = *force->getResponseData();
  const double d0 = rd.distance;
  const double particleVolume = std::pow(d0, 3.0) * 12.566370614359172 / 3.0;
  const double partMass = dynamicPart ? part->getMass() : 0.0;
  const ZandBody* body = part ? part->getRootZandBody() : nullptr;
  VectorAccessor positions, velocities, forces;
  // What the stepper divides the force by: the densities of the last force pass.
  FloatAccessor masses;
  system->getParticlePosition(&positions, 0);
  system->getParticleVelocity(&velocities, 0);
  system->getParticleForce(&forces, 0);
  system->getParticleMass(&masses, 0);
  const double side = pp.flipped ? -1.0 : 1.0;
  const ZancIntersectResult* zr = pp.result;
  for (int32_t c = 0; c < zr->contactCount; ++c) {
    const ZancContact& contact = zr->contacts[c];
    const double n[3] = {side * contact.normal[0], side * contact.normal[1], side * contact.normal[2]};
    const int32_t i = pp.flipped ? contact.index2 : contact.index1;
    double vb[3] = {0.0, 0.0, 0.0};
    if (body) ZandBodyGetVelocityAtPoint(body, contact.position, vb);
    float* v = velocities.at(i);
    const double dv[3] = {v[0] - vb[0], v[1] - vb[1], v[2] - vb[2]};
    const double at[3] = {contact.position[0], contact.position[1], contact.position[2]};
    const double approach = -(n[0] * dv[0] + n[1] * dv[1] + n[2] * dv[2]);
    const double separation =
        dynamicPart ? contact.separation
                    : outOfOverlap(positions.at(i), n, at, system->getParticleRadiusValue(i), contact.separation,
                                   approach, h);
    const double dd = std::max(-r0, separation);
    const double gap = dd + d0;
    const double g = rd.minDistance > gap ? rd.minDistance : gap;
    float* fi = forces.at(i);
    // Against a part that does not move with the fluid, the particle's velocity at the end of the
    // step counts: its force (gravity, pressure) would otherwise carry it into the part every step.
    const double density = masses.data ? static_cast<double>(masses[i]) : 0.0;
    const double hm = dynamicPart || !(density > 0.0) ? 0.0 : h / density;
    const double vn = n[0] * (dv[0] + hm * fi[0]) + n[1] * (dv[1] + hm * fi[1]) + n[2] * (dv[2] + hm * fi[2]);
    if (dd > 0.0) {
      // Not touching yet, but within the step's reach: it may close the gap and no more, or a
      // fast particle would be deep in a thin part, or past its middle, by its first contact.
      // Not where a box answers with what is not its surface (offBox): where boxes meet flush (a
      // floor of them) the next one's edge, or its side's plane, lies ahead of a sliding particle,
      // and its forward speed, taken as approach, would throw it up or stop it. Nearest an edge it
      // is beyond the routine's reach, so its centre cannot reach the box within the step; beside
      // the box, the faces it does come at take it.
      const double closing = -dd / h;
      if (!dynamicPart && vn < closing && !isOffBox(contact, pp.geometry))
        for (int k = 0; k < 3; ++k) v[k] += static_cast<float>((closing - vn) * n[k]);
      continue;
    }
    if (!(vn < 0.0)) continue;  // resting or separating: no force
    // The drag, too, reads the sliding the particle ends the step with: an earlier contact that
    // stopped its approach on another face (a floor under a wall) left it a velocity that only
    // balances the step's forces, and dragged as sliding up that wall it was pushed down into the
    // floor a little every step.
    double e[3];
    for (int k = 0; k < 3; ++k) e[k] = dv[k] + hm * fi[k];
    const double sliding = n[0] * e[0] + n[1] * e[1] + n[2] * e[2];
    float t[3];
    for (int k = 0; k < 3; ++k) t[k] = static_cast<float>(e[k] - sliding * n[k]);

    double a = rd.boundaryTable.getValue(g * g) * rd.boundaryConstant;
    // The law grows without bound at close range, and a particle can arrive deep within a step: a
    // push that would carry it beyond the part's reach within one step is cut to the largest that
    // does not, or a long step throws it out at tens of metres a second.
    if (hm > 0.0) a = std::min(a, d0 / (h * hm));
    double fn[3] = {-a * n[0], -a * n[1], -a * n[2]};
    const float b = static_cast<float>(rd.viscosityTable.getValue(g) * rd.viscosity);
    const float ft[3] = {b * t[0], b * t[1], b * t[2]};
    if (dynamicPart) {
      // The drag, like the push, is a force density: the part takes both over the particle's
      // volume. Taken whole, the drag would be some thousand times the push and fling light and
      // heavy parts alike out of the water at their first touch.
      double fp[3], fd[3];
      for (int k = 0; k < 3; ++k) {
        fp[k] = particleVolume * fn[k];
        fd[k] = particleVolume * static_cast<double>(ft[k]);
      }
      const double s[3] = {fp[0] + fd[0], fp[1] + fd[1], fp[2] + fd[2]};
      const double a2 = (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / (partMass * partMass);
      if (a2 > rd.maxPartAccelerationSquared) {  // a light part: the part's force and the push scaled to the cap
        const double gamma = rd.maxPartAcceleration / std::sqrt(a2);
        for (int k = 0; k < 3; ++k) {
          fn[k] *= gamma;
          fp[k] *= gamma;
          fd[k] *= gamma;
        }
      }
      part->addForceAtAbsolutePosition(KyPart::Vector3(fp[0] + fd[0], fp[1] + fd[1], fp[2] + fd[2]),
                                       KyPart::Vector3(contact.position[0], contact.position[1], contact.position[2]));
    }
    for (int k = 0; k < 3; ++k) fi[k] -= static_cast<float>((fn[k] + ft[k]) * rd.forceScale);
    if (dynamicPart) continue;
    // The approach stops here, the step's forces (this contact's push included) counted.
    const double vnEnd = n[0] * (v[0] + hm * fi[0] - vb[0]) + n[1] * (v[1] + hm * fi[1] - vb[1]) +
                         n[2] * (v[2] + hm * fi[2] - vb[2]);
    if (vnEnd < 0.0)
      for (int k = 0; k < 3; ++k) v[k] += static_cast<float>(-vnEnd * n[k]);
  }
}

// The position-based functors are in KyPsResponsePB.cpp.

}  // namespace Ky
