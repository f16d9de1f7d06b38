#pragma once
// What one pair of colliding particles does. The particle collision force hands every pair it
// finds to one model object per pool thread: i always belongs to the calling thread's run, j too
// in the bidirectional form, so a model writes only those particles' data and takes no lock.
#include <cstdint>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/particles/KyPsAccessors.h"

namespace Ky {

class KyParticleSystem;

// A spring-damper contact with Coulomb-like friction, written into the particles' forces.
// The particles move by explicit steps, so the contact has stability bounds at a step h:
// - the spring: stiffness * h^2 / mass about 1/3 at most for a grain in a pile. The defaults sit
//   there with 1 kg grains at 1/60 s (a pile comes to rest); 1.5 times the stiffness keeps a pile
//   stirring, twice throws it apart, and beyond stiffness * h^2 / mass = 2 even two grains fly
//   apart. A pair's spring therefore pushes with at most kStiffnessBound * mass / h^2 per unit of
//   overlap, the mass the lighter grain's: lighter grains or a longer step than the stiffness
//   suits make a softer pile that sinks deeper into itself, not one that flies apart. Both grains
//   take the same spring, so the pair keeps its momentum. KyPsCollisionForce warns once when
//   grains of one common mass are held to it (a smaller step gives the whole stiffness).
// - the damper and the friction, which act on velocities: all of a grain's contacts together must
//   not undo more than its relative motion within a step. Through KyPsCollisionForce a grain's
//   damping and friction forces are therefore scaled down to that bound where their coefficients
//   (damping, and the friction's force per unit of sliding speed) sum beyond mass / (2 h). A pair
//   takes the smaller scale of its two grains on both sides, so its forces stay equal and opposite
//   and the contacts keep the momentum; a lone pair keeps the whole law, and the springs are not
//   scaled by it, so a resting pile keeps its overlaps. Used alone, the model writes the whole law
//   but for the spring's bound.
class KY_CORE_API KyPsSimpleCollisionForceModel {
 public:
  // Binds the velocity, force and mass views of the system (stride 0 for a one-entry property).
  void init(KyParticleSystem* system);
  // The largest stiffness * h^2 / mass a pair's spring is given (the bound above).
  static constexpr double kStiffnessBound = 0.35;
  // The stiffness a pair whose lighter grain has `mass` gets at a step h.
  double stiffnessAt(double mass, double h) const {
    const double held = kStiffnessBound * mass / (h * h);
    return h > 0.0 && mass > 0.0 && held < stiffness ? held : stiffness;
  }
  // Four floats a particle, the last the sum of its contacts' damping coefficients; with it the
  // model keeps each pair's damping and friction force until every contact is known, instead of
  // writing it. Null writes it directly. Binding forgets the pairs kept.
  void bindDampingScratch(float* scratch) {
    dampingScratch = scratch;
    pairDrags.clear();
  }
  // Turns the coefficient sums of the first `count` particles into their scales (the bound above,
  // at most 1), in the scratch's first float.
  static void scaleDampingScratch(KyParticleSystem* system, float* scratch, int32_t count, double timeStep);
  // Adds the pairs kept to the forces, each with the smaller scale of its two particles.
  void applyPairDrags(const float* scratch);
  void applyForceUnidirectional(float overlap, float distance, const float delta[3], int32_t i, int32_t j,
                                float* positionI, float* positionJ, double timeStep);
  void applyForceBidirectional(float overlap, float distance, const float delta[3], int32_t i, int32_t j,
                               float* positionI, float* positionJ, double timeStep);

  float stiffness = 1200.0f;  // force per unit of overlap
  float damping = 25.0f;      // force per unit of approach speed
  float friction = 0.2f;
  VectorAccessor velocities;
  VectorAccessor forces;

 private:
  struct PairDrag {
    int32_t i, j;
    float drag[3];  // on i; j takes the opposite
    bool both;      // j is this model's to write too
  };
  FloatAccessor masses;
  float* dampingScratch = nullptr;
  std::vector<PairDrag> pairDrags;  // kept from step to step: grows to the largest contact count once
  template <bool Both>
  void apply(float overlap, float distance, const float delta[3], int32_t i, int32_t j, double timeStep);
};

// Forwards every pair to a user callback; each model owns a callback object of its own.
class KY_CORE_API KyPsGenericCollisionForceModel {
 public:
  class KY_CORE_API CollisionCallback {
   public:
    CollisionCallback() = default;
    CollisionCallback(const CollisionCallback&) = default;
    CollisionCallback& operator=(const CollisionCallback&) { return *this; }
    virtual ~CollisionCallback();
    // A new object of the callback's own type: every derived callback overrides it.
    virtual CollisionCallback* clone() const;
    virtual void init(KyParticleSystem* system);
    // The base only reports that no callback was installed.
    virtual void applyForceUnidirectional(float overlap, float distance, const float delta[3], int32_t i, int32_t j,
                                          float* positionI, float* positionJ, double timeStep);
    virtual void applyForceBidirectional(float overlap, float distance, const float delta[3], int32_t i, int32_t j,
                                         float* positionI, float* positionJ, double timeStep);
  };

  KyPsGenericCollisionForceModel();
  KyPsGenericCollisionForceModel(const KyPsGenericCollisionForceModel& other);
  KyPsGenericCollisionForceModel& operator=(const KyPsGenericCollisionForceModel& other);
  ~KyPsGenericCollisionForceModel();

  // Takes ownership; null or the current callback is ignored.
  void setCollisionCallback(CollisionCallback* callback);
  CollisionCallback* getCollisionCallback() const { return collisionCallback; }

  void init(KyParticleSystem* system) { collisionCallback->init(system); }
  void applyForceUnidirectional(float overlap, float distance, const float delta[3], int32_t i, int32_t j,
                                float* positionI, float* positionJ, double timeStep) {
    collisionCallback->applyForceUnidirectional(overlap, distance, delta, i, j, positionI, positionJ, timeStep);
  }
  void applyForceBidirectional(float overlap, float distance, const float delta[3], int32_t i, int32_t j,
                               float* positionI, float* positionJ, double timeStep) {
    collisionCallback->applyForceBidirectional(overlap, distance, delta, i, j, positionI, positionJ, timeStep);
  }

 private:
  CollisionCallback* collisionCallback;
};

}  // namespace Ky
