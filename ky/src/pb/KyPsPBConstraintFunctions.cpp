/*
 * Works out how far a distance constraint, a part contact or a particle contact moves its
 * particles in one solver call, and returns how many corrections it counted. A contact call reads
 * the system, measures the gap `sep` (negative when overlapping), then finds a push along the
 * normal and a friction step along the tangent. In the current generation a budgeted adhesion pull
 * comes before the push; in the first generation adhesion only raises the friction limit. The
 * constraint record carries state between calls: factors and bridge budgets are computed once,
 * while -1.0 marks them unset, and part contacts also gather the force on the part.
 */
#include "Ky/pb/KyPsPBConstraintFunctions.h"

#include <algorithm>
#include <cmath>

#include "Ky/parts/KyPart.h"
#include "Ky/pb/KyPsPBConstraint.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "KyMath/Vector3T.h"
#include "ZandBody.h"

namespace Ky {

namespace {

constexpr double kPi = 3.141592653589793;
// Tangential displacements at or below this (squared) have no direction worth following.
constexpr double kMinTangentSquared = 1e-14;

// What the functions read of their system, gathered once per call.
struct SystemReads {
  // Dereferences `s` at once and keeps the pointer, so it must be non-null and outlive this
  // object.
  explicit SystemReads(const KyPsPBParticleSystem* s) : system(s) {
    // Before the first step there are no positions of a step start: the current ones stand in.
    s->getLastParticlePosition(&last, 0);
    iterations = s->getSolverIterationCount();
    bridgeScale = s->getWaterBridgeSizeScale();
    compensation = s->getCollisionErrorCompensationFactor();
    up = s->getReferenceAccelerationDirection();
  }
  // A property that was never registered (negative index) or has no data reads as 0. A mass of 0
  // then takes the massless branch of KyPsPBComputeFactors.
  float floatAt(int32_t index, int32_t i) const {
    if (index < 0 || !system->getPropertyData(index)->data) return 0.0f;
    return *reinterpret_cast<const float*>(system->getPropertyValueAt(index, i));
  }
  float mass(int32_t i) const { return floatAt(system->getMassPropIndex(), i); }
  float radius(int32_t i) const { return floatAt(system->getRadiusPropIndex(), i); }
  const float* lastPosition(int32_t i) const { return last.at(i); }

  const KyPsPBParticleSystem* system;
  VectorAccessor last;
  unsigned iterations;
  float bridgeScale;
  double compensation;
  KyMath::Vector3T<double> up;
};

// Above 1 gives 1; below 0 or not a number gives 0.
double clampUnit(double y) {
  // A NaN fails both comparisons, so it leaves through the last return as 0. Turning the second
  // test into `y < 0.0` would let NaN through.
  if (y > 1.0) return 1.0;
  return y >= 0.0 ? y : 0.0;
}

// Computes the factor pair once per record (the -1.0 sentinel).
void cachedFactors(double& fp, double& fv, double mass, double h, const KyPsPBContactProperties& props, unsigned nu) {
  // `nu`, mass, step and material count only on the call that finds the sentinel; later calls keep
  // the stored pair whatever they pass. Both factors are set together, so testing `fp` alone is
  // enough.
  if (fp != -1.0) return;
  KyPsPBComputeFactors(mass, h, props.getStiffnessCoefficient(), props.getDampingCoefficient(), nu, &fp, &fv);
}

// Overlap (sep < 0) and approach (vn < 0) both add to the push, and a contact never pulls. With fp
// 0.5, fv 0.25 and sep -0.002, an approach of -0.001 gives 0.00025 + 0.001 = 0.00125, while
// parting by 0.01 gives -0.0025 + 0.001, which is cut to 0.
double normalCorrection(double vn, double sep, double fp, double fv) { return std::max(-(vn * fv) + -(sep * fp), 0.0); }

// The water-bridge strength B over a contact radius, and the equilibrium separation.
double bridgeStrength(double adhesion, double reach, double sep, double bridgeRadius) {
  // y is 0 where the gap just equals the reach and grows as the surfaces close, so the strength
  // starts from zero without a jump. It levels off at pi R^2 times the adhesion: y = 0.5 already
  // gives 1 - 0.25 = 0.75 of that, and y above 1 adds nothing.
  const double y = clampUnit((reach - sep) / bridgeRadius);
  return (1.0 - (y - 1.0) * (y - 1.0)) * kPi * bridgeRadius * bridgeRadius * adhesion;
}

double bridgeEquilibriumOf(double strength, double stiffness, double reach) {
  // At the stiffness limit the contact is treated as rigid, so the bridge settles at touching
  // surfaces. Otherwise it settles at the overlap where the elastic push equals the strength,
  // never deeper than `reach`: strength 2 and stiffness 1000 give -0.002, but a reach of 0.0005
  // holds it at -0.0005.
  if (stiffness == KyPsPBContactProperties::kStiffnessLimits.max) return 0.0;
  return std::max(std::min(-strength / stiffness, 0.0), -reach);
}

// Pulls from the budget by what separates the contact from its equilibrium; 0 once used up.
double bridgePull(double sep, double equilibrium, double& budget) {
  // The budget is the displacement the bridge may still cause. With 0.003 left and an excess of
  // 0.002 on two calls running, the first returns 0.002 and the second the remaining 0.001. It
  // ends at exactly 0, never at the -1.0 sentinel, so a spent bridge is not filled again by
  // mistake.
  if (!(sep > equilibrium) || !(budget > 0.0)) return 0.0;
  const double excess = sep - equilibrium;
  if (excess >= budget) {
    const double pull = budget;
    budget = 0.0;
    return pull;
  }
  budget -= excess;
  return excess;
}

// The first generation's adhesion displacement over a contact radius.
double adhesionDisplacement(double sep, double contactRadius, double adhesion, double h, double mass) {
  // Only overlap counts: a gap of zero or more gives y = 0 and no displacement. The force times
  // h^2 / mass is the distance it would move the particle in one step, which makes it comparable
  // with the tangential motion.
  const double y = clampUnit(-sep / contactRadius);
  return (1.0 - (y - 1.0) * (y - 1.0)) * kPi * contactRadius * contactRadius * adhesion * h * h / mass;
}

// The friction correction along the unit tangent `dir` (zero when the tangential motion is too
// small): the whole tangential motion when it is within the static limit, else the dynamic limit.
float frictionCorrection(const float tangent[3], double lambda, const KyPsPBContactProperties& props, double extra,
                         float dir[3]) {
  dir[0] = dir[1] = dir[2] = 0.0f;
  const float t2 = (tangent[0] * tangent[0] + tangent[1] * tangent[1]) + tangent[2] * tangent[2];
  // The threshold stands for a length of 1e-7. `dir` is already zero here, so a caller that
  // multiplies by it adds nothing.
  if (!(static_cast<double>(t2) > kMinTangentSquared)) return 0.0f;
  const float length = std::sqrt(t2);
  for (int a = 0; a < 3; ++a) dir[a] = tangent[a] / length;
  const double dynamicLimit = props.getFrictionCoefficient() * lambda;
  // Take a coefficient of 0.5 and lambda 0.003, a dynamic limit of 0.0015, against a tangential
  // motion of 0.002. A static scale of 1.5 gives 0.00225, so the grain sticks and all 0.002 is
  // removed; a scale of 1.2 gives 0.0018, so it slides and only 0.0015 is removed. `extra` raises
  // both limits alike.
  if (dynamicLimit * props.getStaticFrictionScale() + extra >= length) return length;
  return static_cast<float>(dynamicLimit + extra);
}

// The particle-pair geometry shared by the particle-contact functions.
struct PairGeometry {
  // Points from particle 2 to particle 1, and so does `n`; a positive correction along `n`
  // therefore moves particle 1 away.
  float d[3];
  float d2;
  // Set by the caller before pairFrame, which needs it for `sep`.
  float radiusSum;
  float dist;
  float sep;
  float n[3];
  // Motion of particle 1 relative to particle 2 since the start of the step, including corrections
  // already applied to the positions passed in.
  float rel[3];
  double gamma;  // normal along the reference acceleration
};

// Leaves the square root to pairFrame, so pairs that turn out to be too far apart are dropped
// without paying for it.
void pairDistance(PairGeometry& g, const float* x1, const float* x2) {
  for (int a = 0; a < 3; ++a) g.d[a] = x1[a] - x2[a];
  g.d2 = (g.d[0] * g.d[0] + g.d[1] * g.d[1]) + g.d[2] * g.d[2];
}

void pairFrame(PairGeometry& g, const SystemReads& reads, int p1, int p2, const float* x1, const float* x2) {
  // Relies on `d`, `d2` and `radiusSum` being filled already, so it has to follow pairDistance.
  g.dist = std::sqrt(g.d2);
  g.sep = g.dist - g.radiusSum;
  for (int a = 0; a < 3; ++a) g.n[a] = g.dist > 0.0f ? g.d[a] / g.dist : g.d[a];
  // Coincident particles have no line of centres; without one they would never part. Each side
  // takes x, the lower index towards +x, so that the two sides push apart.
  if (!(g.dist > 0.0f)) g.n[0] = p1 < p2 ? 1.0f : -1.0f;
  const float* l1 = reads.lastPosition(p1);
  const float* l2 = reads.lastPosition(p2);
  for (int a = 0; a < 3; ++a) g.rel[a] = (x1[a] - l1[a]) - (x2[a] - l2[a]);
  g.gamma = static_cast<double>(g.n[0]) * reads.up.x + static_cast<double>(g.n[1]) * reads.up.y +
            static_cast<double>(g.n[2]) * reads.up.z;
}

float dotf(const float* a, const float* b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

void tangentOf(const float rel[3], float vn, const float n[3], float t[3]) {
  for (int a = 0; a < 3; ++a) t[a] = rel[a] - vn * n[a];
}

// The part's velocity where it meets the particle: under the middle of the particle's way in the
// step, on the contact's plane. Taken where the way ends, its move along the part's velocity there
// leaves a turning part's circle outward, and grains spiral off a turntable or into a drum's wall
// at omega^2 r h / 2 (1.7 cm a second at 1/60 s, 2 rad/s, 0.5 m). Taken at the particle's centre,
// a radius off the surface, a part turning about an axis along its surface carries the grain at
// the speed it has there, not at its surface's: a grain of 3 cm rode rollers of 5 cm at 1.6 times
// their surface's speed, and went round a drum slower than its wall.
void partVelocity(const KyPsPBPartContactConstraint* c, const double p[3], const float* last, float v[3]) {
  double out[3] = {0.0, 0.0, 0.0};
  if (c->part) {
    const double* n = c->normal;
    double q[3];
    for (int a = 0; a < 3; ++a) q[a] = 0.5 * (p[a] + static_cast<double>(last[a]));
    // Height of the midpoint above the contact plane; taking that much off along the normal puts
    // the query point on the plane. This holds only for a normal of unit length.
    const double above =
        (q[0] - c->position[0]) * n[0] + (q[1] - c->position[1]) * n[1] + (q[2] - c->position[2]) * n[2];
    for (int a = 0; a < 3; ++a) q[a] -= above * n[a];
    ZandBodyGetVelocityAtPoint(c->part->getZandBody(), q, out);
  }
  for (int a = 0; a < 3; ++a) v[a] = static_cast<float>(out[a]);
}

// A particle may begin the step inside a part (the ground raised, moved or edited under it, or
// the particle put there): the record keeps how far, for the velocity to leave the way out of
// that overlap uncounted. The overlap is measured against the part both where it is and where
// its velocity says it was, taking the smaller, so that a part's own motion into the particle
// still hands it the part's speed. Only for parts the solve holds still.
void noteStartOverlap(KyPsPBPartContactConstraint* c, const float* last, float r, const float v[3], float h) {
  // Leaves the record as it was, so an overlap noted by an earlier call stays noted.
  if (c->partInverseMass > 0.0) return;
  const double* n = c->normal;
  double plane = static_cast<double>(r), moved = 0.0, start = 0.0;
  for (int a = 0; a < 3; ++a) {
    plane += c->position[a] * n[a];
    moved += static_cast<double>(h * v[a]) * n[a];
    start += static_cast<double>(last[a]) * n[a];
  }
  // `plane` is the height of the particle's centre along the normal when it just touches the part.
  // With radius 0.05 and the surface at 0.10 it is 0.15, and a part that rose 0.02 lowers the
  // level to 0.13. A start at 0.14 is then the part's own push and is not noted; a start at 0.12
  // is. A receding part gets no allowance.
  const double level = plane - std::max(moved, 0.0);
  if (!(start < level)) return;
  c->startInside = true;
  c->startLevel = level;
}

float partContactRadius(const SystemReads& reads, int particle) {
  // A common radius other than 0 wins over the per-particle property. The pair functions do not
  // come through here and read the property directly.
  const float uniform = reads.system->getParticleRadiusCommon();
  return uniform != 0.0f ? uniform : reads.radius(particle);
}

}  // namespace

void KyPsPBComputeFactors(double m, double h, double stiffness, double damping, unsigned iterations,
                          double* positionFactor, double* velocityFactor) {
  double alpha, beta;
  if (m > 0.0) {
    // a and b weigh stiffness and damping against inertia, which is the 1 in `d`. The split is
    // that of an implicit step, so alpha + beta stays below 1 however stiff the contact is.
    const double a = (h / m) * h * stiffness;
    const double b = (h / m) * damping;
    const double d = b + 1.0 + a;
    beta = b / d;
    alpha = a / d;
  } else {
    // Without mass (h / m unbounded): the law's limit, where nothing resists the contact.
    const double a = h * h * stiffness;
    const double b = h * damping;
    beta = b / (a + b);
    alpha = a / (a + b);
  }
  // `base` is the share of the error that should remain after the whole step, and q its
  // iterations-th root, so repeated calls together leave `base` whatever the count. For m = 1, h =
  // 0.1, stiffness 200 and damping 10: a = 2, b = 1, alpha = 0.5, beta = 0.25, base = 0.25. Two
  // iterations give q = 0.5, velocity factor 1/6 and position factor 1/3; one iteration gives 0.25
  // and 0.5.
  const double base = (1.0 - alpha) - beta;
  const double q = std::pow(base, 1.0 / static_cast<double>(iterations));
  const double s = (1.0 - q) / (1.0 - base);
  *velocityFactor = s * beta;
  *positionFactor = (1.0 - *velocityFactor) - q;
}

// ---- Distance ----

unsigned char KyPsPBDistanceConstraint::constraintFn(int, int, KyPsPBConstraint* constraint, unsigned, double,
                                                     float* position1, float* position2, float* correction1, float*) {
  // Moves particle 1 alone and by the whole stretch, not half. At distance 1.2 with a rest length
  // of 1.0 it goes 0.2 towards particle 2; when too close the stretch is negative and it goes
  // away.
  const auto* c = static_cast<const KyPsPBDistanceConstraint*>(constraint);
  KyMath::Vector3T<float> d(position2[0] - position1[0], position2[1] - position1[1], position2[2] - position1[2]);
  const float length = d.normalize();
  const float stretch = length - c->restLength;
  correction1[0] = stretch * d.x;
  correction1[1] = stretch * d.y;
  correction1[2] = stretch * d.z;
  return 1;
}

// ---- Current generation ----

unsigned char KyPsPBPartContactConstraintFn_Version2018c::operator()(int particle1, int, KyPsPBConstraint* constraint,
                                                                     unsigned iteration, double h, float* position1,
                                                                     float*, float* correction1, float*) const {
  auto* c = static_cast<KyPsPBPartContactConstraint*>(constraint);
  // Force and shift build up over the iterations of one solve, so each solve has to begin with
  // iteration 0 or the last one's totals carry over.
  if (iteration == 0) {
    for (int a = 0; a < 3; ++a) c->partForce[a] = c->partShift[a] = 0.0;
  }
  const SystemReads reads(system);
  const KyPsPBContactProperties& props = c->properties;
  const float mass = reads.mass(particle1);
  // The particle takes its inverse mass's share of each relative correction and the part the
  // rest, which the record keeps as the part's own move; 1 for a part held still.
  const double share = c->partInverseMass > 0.0 ? 1.0 / (1.0 + static_cast<double>(mass) * c->partInverseMass) : 1.0;
  // How far the part moves back for each unit the particle moves. With mass 1 and inverse part
  // mass 3, share is 0.25 and this is 3: a relative correction of 0.4 moves the particle 0.1 and
  // the part 0.3.
  const double partPerParticle = static_cast<double>(mass) * c->partInverseMass;
  const double forceScale = share * static_cast<double>(mass) / (h * h);
  const float r = partContactRadius(reads, particle1);
  const double p[3] = {position1[0], position1[1], position1[2]};
  const double* n = c->normal;
  const double* shift = c->partShift;
  // Measures against the plane where earlier iterations have shifted the part, not where the
  // record first put it. Without the shift the part's share would be corrected again each time.
  const double sep = ((p[0] - shift[0] - c->position[0]) * n[0] + (p[1] - shift[1] - c->position[1]) * n[1] +
                      (p[2] - shift[2] - c->position[2]) * n[2]) -
                     static_cast<double>(r);
  unsigned char count = 0;
  // The part's share of a correction the particle took.
  auto movePart = [&](double along, const double* dir) {
    for (int a = 0; a < 3; ++a) c->partShift[a] -= partPerParticle * along * dir[a];
  };

  const double adhesion = props.getAdhesion();
  const float reach = reads.bridgeScale * r;
  if (adhesion > 0.0 && sep < reach) {
    // Strength is fixed from the gap at the first call within reach, and the budget is the
    // distance that force moves the particle in one step. Later calls only draw on it.
    if (c->bridgeBudget == -1.0) {
      const float bridgeRadius = (1.0f + reads.bridgeScale) * r;
      const double strength = bridgeStrength(adhesion, reach, sep, bridgeRadius);
      c->bridgeBudget = strength * h * h / mass;
      c->bridgeEquilibrium = bridgeEquilibriumOf(strength, props.getStiffnessCoefficient(), reach);
    }
    // The budget is charged with the full relative pull; `share` only divides the move between
    // particle and part.
    const double pull = share * bridgePull(sep, c->bridgeEquilibrium, c->bridgeBudget);
    if (pull > 0.0) {
      for (int a = 0; a < 3; ++a) {
        correction1[a] = static_cast<float>(-pull * n[a]);
        // `pull` and `forceScale` both contain `share`, so one is divided out to leave mass / h^2
        // times the particle's actual move.
        c->partForce[a] += forceScale / share * pull * n[a];
      }
      movePart(-pull, n);
      ++count;
    }
  }
  // `sep` is still the gap from before the pull. Between the equilibrium and zero overlap, both
  // the pull and the push below act in the same call, and the count can reach 2.
  if (!(sep < 0.0)) return count;

  // Passes the iterations still to come: a contact first touched in iteration 20 of 50 gets
  // factors for 30, so it is still fully resolved by the end of the step.
  cachedFactors(c->positionFactor, c->velocityFactor, mass, h, props, reads.iterations - iteration);
  const float* last = reads.lastPosition(particle1);
  float v[3];
  partVelocity(c, p, last, v);
  const float hf = static_cast<float>(h);
  noteStartOverlap(c, last, r, v, hf);
  double rel[3];
  // Takes off both the part's own motion over the step and the shift this solve gave it, so
  // damping and friction act on true relative motion.
  for (int a = 0; a < 3; ++a) rel[a] = (p[a] - last[a]) - static_cast<double>(hf * v[a]) - shift[a];
  const double vn = rel[0] * n[0] + rel[1] * n[1] + rel[2] * n[2];
  const double lambda = normalCorrection(vn, sep, c->positionFactor, c->velocityFactor);
  // A particle leaving fast enough needs no push, and without a push there is no friction either.
  if (!(lambda > 0.0)) return count;
  for (int a = 0; a < 3; ++a) {
    // Adds to what the pull wrote. When no bridge pulled, correction1 must have come in as zero.
    correction1[a] += static_cast<float>(share * lambda * n[a]);
    c->partForce[a] += -forceScale * lambda * n[a];
  }
  movePart(share * lambda, n);
  float t[3];
  for (int a = 0; a < 3; ++a) t[a] = static_cast<float>(rel[a] - vn * n[a]);
  float dir[3];
  const float f = frictionCorrection(t, lambda, props, 0.0, dir);
  if (f != 0.0f) {
    const double step[3] = {static_cast<double>(f * dir[0]), static_cast<double>(f * dir[1]),
                            static_cast<double>(f * dir[2])};
    // Friction takes the particle back against its slip and drags the part along with it, hence
    // the opposite signs for correction and force.
    for (int a = 0; a < 3; ++a) {
      correction1[a] += static_cast<float>(-share * step[a]);
      c->partForce[a] += forceScale * step[a];
    }
    movePart(-share, step);
  }
  return static_cast<unsigned char>(count + 1);
}

namespace {

// Returns 0 when the pair is out of reach, else fills the geometry.
bool pairInReach(PairGeometry& g, const SystemReads& reads, const KyPsPBContactProperties& props, int p1, int p2,
                 const float* x1, const float* x2, float& r1, float& r2) {
  r1 = reads.radius(p1);
  r2 = reads.radius(p2);
  g.radiusSum = r1 + r2;
  pairDistance(g, x1, x2);
  // Adhesion widens the search to where a bridge can form: radii of 0.5 each and a scale of 0.1
  // reach to 1.1 instead of 1.0. That is the same bound as `sep < reach` in the callers, so a pair
  // they would bridge is not dropped here.
  const double reachRadius = props.getAdhesion() > 0.0
                                 ? static_cast<double>((1.0f + reads.bridgeScale) * g.radiusSum)
                                 : static_cast<double>(g.radiusSum);
  if (static_cast<double>(g.d2) >= reachRadius * reachRadius) return false;
  pairFrame(g, reads, p1, p2, x1, x2);
  return true;
}

}  // namespace

unsigned char KyPsPBUnidirectionalContactConstraintFn_Version2018c::operator()(
    int particle1, int particle2, KyPsPBConstraint* constraint, unsigned iteration, double h, float* position1,
    float* position2, float* correction1, float*) const {
  // Corrects particle 1 only and uses only the record's first budget and first factor pair.
  auto* c = static_cast<KyPsPBContactConstraint*>(constraint);
  const SystemReads reads(system);
  const KyPsPBContactProperties& props = c->properties;
  PairGeometry g;
  float r1, r2;
  if (!pairInReach(g, reads, props, particle1, particle2, position1, position2, r1, r2)) return 0;
  const float m1 = reads.mass(particle1);
  const double sep = g.sep;
  unsigned char count = 0;

  const double adhesion = props.getAdhesion();
  const float reach = reads.bridgeScale * (r1 + r2);
  if (adhesion > 0.0 && sep < reach) {
    if (c->bridgeBudget1 == -1.0) {
      // The smaller particle limits the width of the bridge, while the reach goes by both radii.
      const float bridgeRadius = (1.0f + reads.bridgeScale) * std::min(r1, r2);
      const double strength = bridgeStrength(adhesion, reach, sep, bridgeRadius);
      c->bridgeBudget1 = strength * h * h / m1;
      c->bridgeEquilibrium = bridgeEquilibriumOf(strength, props.getStiffnessCoefficient(), reach);
    }
    const double pull = bridgePull(sep, c->bridgeEquilibrium, c->bridgeBudget1);
    if (pull > 0.0) {
      for (int a = 0; a < 3; ++a) correction1[a] = static_cast<float>(-pull * g.n[a]);
      ++count;
    }
  }
  if (!(sep < 0.0)) return count;

  cachedFactors(c->positionFactor1, c->velocityFactor1, m1, h, props, reads.iterations - iteration);
  const float vn = dotf(g.rel, g.n);
  const float lambda = static_cast<float>(normalCorrection(vn, sep, c->positionFactor1, c->velocityFactor1));
  float delta[3];
  for (int a = 0; a < 3; ++a) delta[a] = lambda * g.n[a];
  float t[3], dir[3];
  tangentOf(g.rel, vn, g.n, t);
  const float f = frictionCorrection(t, lambda, props, 0.0, dir);
  if (f != 0.0f) {
    // Friction fades as the contact lines up with the reference direction. For a unit direction,
    // gamma 0 keeps all of it, 0.6 keeps 0.64, and a pair stacked straight along it gets none.
    const float share = static_cast<float>(1.0 - g.gamma * g.gamma);
    for (int a = 0; a < 3; ++a) delta[a] -= share * f * dir[a];
  }
  // The particle further along `up` moves less and the other more: with gamma 1 and compensation
  // 0.2, the upper one's scale is 0.8 and the lower one's 1.2. The bridge pull is already in
  // correction1 and is not scaled.
  const float scale = static_cast<float>(1.0 - g.gamma * reads.compensation);
  for (int a = 0; a < 3; ++a) correction1[a] += scale * delta[a];
  return static_cast<unsigned char>(count + 1);
}

unsigned char KyPsPBBidirectionalContactConstraintFn_Version2018c::operator()(
    int particle1, int particle2, KyPsPBConstraint* constraint, unsigned iteration, double h, float* position1,
    float* position2, float* correction1, float* correction2) const {
  auto* c = static_cast<KyPsPBContactConstraint*>(constraint);
  const SystemReads reads(system);
  const KyPsPBContactProperties& props = c->properties;
  PairGeometry g;
  float r1, r2;
  if (!pairInReach(g, reads, props, particle1, particle2, position1, position2, r1, r2)) return 0;
  const float m1 = reads.mass(particle1);
  const float m2 = reads.mass(particle2);
  const double sep = g.sep;
  unsigned char count = 0;

  const double adhesion = props.getAdhesion();
  const float reach = reads.bridgeScale * (r1 + r2);
  if (adhesion > 0.0 && sep < reach) {
    if (c->bridgeBudget1 == -1.0 || c->bridgeBudget2 == -1.0) {
      const float bridgeRadius = (1.0f + reads.bridgeScale) * std::min(r1, r2);
      const double strength = bridgeStrength(adhesion, reach, sep, bridgeRadius);
      // Both sides feel the same strength but have their own budgets, since the same force moves
      // the lighter particle further. Each sentinel is tested separately so that a budget already
      // drawn on is not refilled.
      if (c->bridgeBudget1 == -1.0) c->bridgeBudget1 = strength * h * h / m1;
      if (c->bridgeBudget2 == -1.0) c->bridgeBudget2 = strength * h * h / m2;
      c->bridgeEquilibrium = bridgeEquilibriumOf(strength, props.getStiffnessCoefficient(), reach);
    }
    if (sep > c->bridgeEquilibrium) {
      const double pull1 = bridgePull(sep, c->bridgeEquilibrium, c->bridgeBudget1);
      const double pull2 = bridgePull(sep, c->bridgeEquilibrium, c->bridgeBudget2);
      for (int a = 0; a < 3; ++a) {
        if (pull1 > 0.0) correction1[a] = static_cast<float>(-pull1 * g.n[a]);
        if (pull2 > 0.0) correction2[a] = static_cast<float>(pull2 * g.n[a]);
      }
      ++count;
    }
  }
  if (!(sep < 0.0)) return count;

  const unsigned nu = reads.iterations - iteration;
  cachedFactors(c->positionFactor1, c->velocityFactor1, m1, h, props, nu);
  cachedFactors(c->positionFactor2, c->velocityFactor2, m2, h, props, nu);
  const float vn = dotf(g.rel, g.n);
  // One gap and one normal velocity serve both particles; only the factors differ, through the
  // masses. The two pushes are therefore not simply mirror images.
  const float lambda1 = static_cast<float>(normalCorrection(vn, sep, c->positionFactor1, c->velocityFactor1));
  const float lambda2 = static_cast<float>(normalCorrection(vn, sep, c->positionFactor2, c->velocityFactor2));
  float delta1[3], delta2[3];
  for (int a = 0; a < 3; ++a) {
    delta1[a] = lambda1 * g.n[a];
    delta2[a] = -lambda2 * g.n[a];
  }
  float t[3], dir[3];
  tangentOf(g.rel, vn, g.n, t);
  const float share = static_cast<float>(1.0 - g.gamma * g.gamma);
  // Both calls get the same tangent, so the second writes the same `dir` again and one array can
  // serve both sides.
  const float f1 = frictionCorrection(t, lambda1, props, 0.0, dir);
  const float f2 = frictionCorrection(t, lambda2, props, 0.0, dir);
  if (f1 != 0.0f || f2 != 0.0f) {
    for (int a = 0; a < 3; ++a) {
      delta1[a] -= share * f1 * dir[a];
      delta2[a] += share * f2 * dir[a];
    }
  }
  const float scale1 = static_cast<float>(1.0 - g.gamma * reads.compensation);
  // Seen from particle 2 the normal is reversed, so gamma changes sign and the scale mirrors that
  // of particle 1.
  const float scale2 = static_cast<float>(1.0 + g.gamma * reads.compensation);
  for (int a = 0; a < 3; ++a) {
    correction1[a] += scale1 * delta1[a];
    correction2[a] += scale2 * delta2[a];
  }
  return static_cast<unsigned char>(count + 1);
}

// ---- First generation ----

namespace Deprecated {

unsigned char KyPsPBPartContactConstraintFn_Version1::operator()(int particle1, int, KyPsPBConstraint* constraint,
                                                                 unsigned, double h, float* position1, float*,
                                                                 float* correction1, float*) const {
  auto* c = static_cast<KyPsPBPartContactConstraint*>(constraint);
  const SystemReads reads(system);
  const KyPsPBContactProperties& props = c->properties;
  const float r = partContactRadius(reads, particle1);
  const double p[3] = {position1[0], position1[1], position1[2]};
  const double* n = c->normal;
  const double sep = ((p[0] - c->position[0]) * n[0] + (p[1] - c->position[1]) * n[1] + (p[2] - c->position[2]) * n[2]) -
                     static_cast<double>(r);
  // Adhesion does not widen the reach here: a particle that merely touches the part, or hovers
  // over it, is left alone.
  if (!(sep < 0.0)) return 0;
  const float mass = reads.mass(particle1);
  const double forceScale = static_cast<double>(mass) / (h * h);
  // Uses the full iteration count even for a contact first met late in the solve, unlike the
  // current generation.
  cachedFactors(c->positionFactor, c->velocityFactor, mass, h, props, reads.iterations);
  const float* last = reads.lastPosition(particle1);
  float v[3];
  partVelocity(c, p, last, v);
  const float hf = static_cast<float>(h);
  noteStartOverlap(c, last, r, v, hf);
  float rel[3];
  for (int a = 0; a < 3; ++a) rel[a] = (position1[a] - last[a]) - hf * v[a];
  const double vn = rel[0] * n[0] + rel[1] * n[1] + rel[2] * n[2];
  const double lambda = normalCorrection(vn, sep, c->positionFactor, c->velocityFactor);
  // The particle takes the whole correction and the part is not shifted. partForce is added to
  // without being started at zero here, so the record must arrive with it cleared.
  for (int a = 0; a < 3; ++a) {
    correction1[a] = static_cast<float>(lambda * n[a]);
    c->partForce[a] += -forceScale * lambda * n[a];
  }
  float t[3], dir[3];
  for (int a = 0; a < 3; ++a) t[a] = static_cast<float>(rel[a] - vn * n[a]);
  // Adhesion enters only as extra grip: it lets friction hold the particle even when lambda is 0,
  // but never draws it towards the part.
  const double extra = adhesionDisplacement(sep, r, props.getAdhesion(), h, mass);
  const float f = frictionCorrection(t, lambda, props, extra, dir);
  if (f != 0.0f) {
    for (int a = 0; a < 3; ++a) {
      const float step = f * dir[a];
      correction1[a] -= step;
      c->partForce[a] += forceScale * static_cast<double>(step);
    }
  }
  return 1;
}

namespace {

bool pairPenetrates(PairGeometry& g, const SystemReads& reads, int p1, int p2, const float* x1, const float* x2,
                    float& r1, float& r2) {
  r1 = reads.radius(p1);
  r2 = reads.radius(p2);
  g.radiusSum = r1 + r2;
  pairDistance(g, x1, x2);
  // Strict, so spheres that exactly touch do not count as a contact.
  if (!(g.radiusSum * g.radiusSum > g.d2)) return false;
  pairFrame(g, reads, p1, p2, x1, x2);
  return true;
}

}  // namespace

unsigned char KyPsPBUnidirectionalContactConstraintFn_Version1::operator()(int particle1, int particle2,
                                                                           KyPsPBConstraint* constraint, unsigned,
                                                                           double h, float* position1,
                                                                           float* position2, float* correction1,
                                                                           float*) const {
  auto* c = static_cast<KyPsPBContactConstraint*>(constraint);
  const SystemReads reads(system);
  const KyPsPBContactProperties& props = c->properties;
  PairGeometry g;
  float r1, r2;
  if (!pairPenetrates(g, reads, particle1, particle2, position1, position2, r1, r2)) return 0;
  const float m1 = reads.mass(particle1);
  cachedFactors(c->positionFactor1, c->velocityFactor1, m1, h, props, reads.iterations);
  const float vn = dotf(g.rel, g.n);
  const float lambda = static_cast<float>(normalCorrection(vn, g.sep, c->positionFactor1, c->velocityFactor1));
  // Overwrites correction1, so unlike the current generation it does not matter what the caller
  // left there.
  for (int a = 0; a < 3; ++a) correction1[a] = lambda * g.n[a];
  float t[3], dir[3];
  tangentOf(g.rel, vn, g.n, t);
  const double extra = adhesionDisplacement(g.sep, std::min(r1, r2), props.getAdhesion(), h, m1);
  const float f = frictionCorrection(t, lambda, props, extra, dir);
  const float share = static_cast<float>(1.0 - g.gamma * g.gamma);
  if (f != 0.0f)
    for (int a = 0; a < 3; ++a) correction1[a] -= share * f * dir[a];
  const float scale = static_cast<float>(1.0 - g.gamma * reads.compensation);
  // Scales push and friction together, which is why it has to come after the friction step.
  for (int a = 0; a < 3; ++a) correction1[a] *= scale;
  return 1;
}

unsigned char KyPsPBBidirectionalContactConstraintFn_Version1::operator()(int particle1, int particle2,
                                                                          KyPsPBConstraint* constraint, unsigned,
                                                                          double h, float* position1, float* position2,
                                                                          float* correction1,
                                                                          float* correction2) const {
  auto* c = static_cast<KyPsPBContactConstraint*>(constraint);
  const SystemReads reads(system);
  const KyPsPBContactProperties& props = c->properties;
  PairGeometry g;
  float r1, r2;
  if (!pairPenetrates(g, reads, particle1, particle2, position1, position2, r1, r2)) return 0;
  const float m1 = reads.mass(particle1);
  const float m2 = reads.mass(particle2);
  cachedFactors(c->positionFactor1, c->velocityFactor1, m1, h, props, reads.iterations);
  cachedFactors(c->positionFactor2, c->velocityFactor2, m2, h, props, reads.iterations);
  const float vn = dotf(g.rel, g.n);
  const float lambda1 = static_cast<float>(normalCorrection(vn, g.sep, c->positionFactor1, c->velocityFactor1));
  const float lambda2 = static_cast<float>(normalCorrection(vn, g.sep, c->positionFactor2, c->velocityFactor2));
  for (int a = 0; a < 3; ++a) {
    correction1[a] = lambda1 * g.n[a];
    correction2[a] = -lambda2 * g.n[a];
  }
  float t[3], dir[3];
  tangentOf(g.rel, vn, g.n, t);
  const double extra1 = adhesionDisplacement(g.sep, std::min(r1, r2), props.getAdhesion(), h, m1);
  // The same adhesion force moves each particle in inverse proportion to its mass: with m1 = 2, m2
  // = 1 and extra1 = 0.001, extra2 is 0.002.
  const double extra2 = extra1 * m1 / m2;
  const float f1 = frictionCorrection(t, lambda1, props, extra1, dir);
  const float f2 = frictionCorrection(t, lambda2, props, extra2, dir);
  const float share = static_cast<float>(1.0 - g.gamma * g.gamma);
  // Needs no test for zero friction: where the tangential motion was too small, both steps and
  // `dir` are 0 and nothing is added.
  for (int a = 0; a < 3; ++a) {
    correction1[a] -= share * f1 * dir[a];
    correction2[a] += share * f2 * dir[a];
  }
  const float scale1 = static_cast<float>(1.0 - g.gamma * reads.compensation);
  const float scale2 = static_cast<float>(1.0 + g.gamma * reads.compensation);
  for (int a = 0; a < 3; ++a) {
    correction1[a] *= scale1;
    correction2[a] *= scale2;
  }
  return 1;
}

}  // namespace Deprecated

}  // namespace Ky
