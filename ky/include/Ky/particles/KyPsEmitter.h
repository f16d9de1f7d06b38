#pragma once
// The base of particle emitters: an event listener that writes new particles into its target
// system when the system announces its pre-step ("ParticlePreStep"), or around listed particles.
// The base keeps what every shape shares: the rate and the particles owed, the budget, the
// spacing history, a followed frame, inherited body velocities and per-property initialisers.
// A shape only draws one particle's position and velocity (randomPositionAndVelocity).
#include <cstdint>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/particles/KyPsEventListener.h"
#include "Ky/util/KyRandomNumberGenerator.h"
#include "Ky/particles/KyStructuredArrays.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyParticleSystem;
class KyPsPropertyInitializer;

class KY_CORE_API KyPsEmitter : public KyPsEventListener {
  KY_DECLARE_CLASS_TYPE(KyPsEmitter, 326)

 public:
  enum EmitterType {
    kDisc = 0,
    kRectangle = 1,
    kSphere = 2,
    kTriangleMesh = 3,
    kSpawning = 4,
    kPoint = 5,
    kUnspecified = 6,
  };
  enum { kMaxInitializers = 20 };

  ~KyPsEmitter() override;
  // The history block and the initialiser references are the emitter's own: a copy would free
  // and release them twice.
  KyPsEmitter(const KyPsEmitter&) = delete;
  KyPsEmitter& operator=(const KyPsEmitter&) = delete;

  // Only ParticlePreStep (event 5).
  bool listensTo(int32_t event) const override;
  // The per-step emission into the emitter's own target (the system argument is not used).
  void listen(int32_t event, KyParticleSystem* system, double timeStep, int32_t count, void* data) override;
  // Emission around the listed particles of `source`: the number to generate for each of them.
  void listen(int32_t event, KyParticleSystem* source, int32_t* indices, int32_t count, int32_t extra,
              void* data) override;

  virtual void reset() { m_pending = 0.0; }
  virtual void setVelocityAngularSpread(double spread) { m_velocityAngularSpread = spread; }
  // A caller-owned 4x4 transform (column by column, translation in values 12 to 14) that moves
  // every new particle; null stops following.
  virtual void followTransform(const double (*transform)[4]) { m_followedTransform = transform ? transform[0] : nullptr; }
  // Caller-owned body velocities added to new particles, scaled by `factor`; null pointers add nothing.
  virtual void inheritVelocities(const double* linear, const double* angular, float factor) {
    m_inheritedLinear = linear;
    m_inheritedAngular = angular;
    m_inheritVelocityFactor = factor;
  }

  // Detaches from the current target and attaches to `system` (null: detached). Attaching also
  // subscribes the emitter to the target's "ParticlePreStep", so it emits at every step of the
  // target; detaching unsubscribes it. Subscribing it by hand as well changes nothing. A spawning
  // emitter is not subscribed: it listens to its source system, which the host chooses.
  void emitInto(KyParticleSystem* system);
  KyParticleSystem* getParticleSystem() const { return m_system; }

  void setPosition(float x, float y, float z) {
    m_position[0] = x;
    m_position[1] = y;
    m_position[2] = z;
  }
  void setPosition(const float* p) { setPosition(p[0], p[1], p[2]); }
  void setPosition(const KyMath::Vector3T<float>& p) { setPosition(p.x, p.y, p.z); }
  void getPosition(float* out) const {
    out[0] = m_position[0];
    out[1] = m_position[1];
    out[2] = m_position[2];
  }
  void setVelocity(float x, float y, float z) {
    m_velocity[0] = x;
    m_velocity[1] = y;
    m_velocity[2] = z;
  }
  void setVelocity(const float* v) { setVelocity(v[0], v[1], v[2]); }
  void setVelocity(const KyMath::Vector3T<float>& v) { setVelocity(v.x, v.y, v.z); }
  void getVelocity(float* out) const {
    out[0] = m_velocity[0];
    out[1] = m_velocity[1];
    out[2] = m_velocity[2];
  }

  // Particles per second, spread uniformly by +-deviation; clears the number to generate.
  void setRate(float rate, float deviation);
  double getRate() const { return m_rate; }
  double getRateDev() const { return m_rateDev; }
  // A fixed count per step (n > 0 only); clears the rate.
  void setNumToGenerate(int32_t n);
  int32_t getNumToGenerate() const { return m_numToGenerate; }
  // The remaining budget; negative means unlimited.
  void setMaxToGenerate(int32_t n) { m_maxToGenerate = n < 0 ? -1 : n; }
  int32_t getMaxToGenerate() const { return m_maxToGenerate; }
  int32_t getPending() const { return static_cast<int32_t>(m_pending); }
  double getPendingValue() const { return m_pending; }

  void setSpeedMeanAndDev(double mean, double deviation) {
    m_speedMean = mean;
    m_speedDev = deviation;
  }
  void setSpeed(float mean) { m_speedMean = mean; }
  void setSpeedDev(float deviation) { m_speedDev = deviation; }
  double getSpeed() const { return m_speedMean; }
  double getSpeedDev() const { return m_speedDev; }
  double getVelocityAngularSpread() const { return m_velocityAngularSpread; }

  void setInheritVelocity(float factor) { m_inheritVelocityFactor = factor; }
  float getInheritVelocity() const { return m_inheritVelocityFactor; }

  void setEnabled(bool enabled) { m_enabled = enabled; }
  bool getEnabled() const { return m_enabled; }

  // Slot `index` (0 to 19) initialises that property of new particles in place of the
  // system's own initialiser; null empties the slot.
  void setPropertyInitializer(KyPsPropertyInitializer* initializer, int32_t index);
  KyPsPropertyInitializer* getPropertyInitializer(int32_t index) const;

  // Best-candidate spacing: each new particle is the one of `tries` candidates farthest from the
  // last `size` emitted positions. Size 0 keeps no history.
  void setHistorySize(int32_t size, int32_t tries);
  int32_t getHistorySize() const { return m_historySize; }
  int32_t getHistoryTries() const { return m_historyTries; }

  KyRandomNumberGenerator& getRandomNumberGenerator() { return m_random; }
  EmitterType getEmitterType() const { return m_type; }

 protected:
  explicit KyPsEmitter(EmitterType type);

  // Adds this step's particles to the owed count (one uniform draw, always) and charges the
  // budget with the whole particles newly owed (those still owed from earlier steps were charged).
  double updatePending(double timeStep);
  // Draws one particle into p and v and takes it off the owed count; false when less than one is owed.
  bool getNewParticle(float* p, float* v);
  // Initialises the n particles written after the target's count, counts and announces them.
  void initAddedParticles(int32_t n);
  // The shape's draw of one particle.
  virtual void randomPositionAndVelocity(float* p, float* v) = 0;
  // n draws into entries 0 to n - 1 of the two views, in order; a shape may do it in one loop.
  virtual void randomPositionsAndVelocities(const VectorAccessor& p, const VectorAccessor& v, int32_t n) {
    for (int32_t i = 0; i < n; ++i) randomPositionAndVelocity(p.at(i), v.at(i));
  }
  // False when the shape has nothing to draw from (an empty mesh).
  virtual bool canDraw() const { return true; }
  // Whether emitInto subscribes the emitter to its target's pre-step: the per-step emitters do,
  // a spawning emitter (which hears its source, another system) does not.
  bool subscribesToTarget() const { return m_type != kSpawning; }

  // A uniform draw in [0, 1], both ends included.
  double uniform() { return static_cast<double>(m_random.next()) / static_cast<double>(KyRandomNumberGenerator::kLargestOutput); }
  // Direction of a uniform point of the unit cube, mirrored into a random octant (six draws).
  void randomUnitDirection(float* d);
  // A uniform point of the triangle (two draws).
  void randomPointInTriangle(float* p, const double* q1, const double* q2, const double* q3);
  double drawSpeed() { return m_speedDev == 0.0 ? m_speedMean : m_random.generateGaussian(m_speedMean, m_speedDev); }

  // The target's entries from `first` on beside the source's particles, for emitters that place
  // new particles about particles of another system.
  struct ParentViews {
    ParentViews(KyParticleSystem* target, int32_t first, KyParticleSystem* source);
    VectorAccessor positions;
    VectorAccessor velocities;
    VectorAccessor parentPositions;
    VectorAccessor parentVelocities;
  };
  // Moves new entry i by the parent's position and adds the inherited share of its velocity.
  void placeAboutParent(const ParentViews& views, int32_t i, int32_t parent) const;

  float m_position[3] = {0.0f, 0.0f, 0.0f};
  float m_velocity[3] = {0.0f, 0.0f, 0.0f};
  double m_pending = 0.0;
  double m_rate = 100.0;
  double m_rateDev = 0.0;
  int32_t m_numToGenerate = 0;
  int32_t m_maxToGenerate = -1;
  double m_speedMean = 0.0;
  double m_speedDev = 0.0;
  double m_velocityAngularSpread = 0.0;
  float m_inheritVelocityFactor = 1.0f;
  KyPsPropertyInitializer* m_initializers[kMaxInitializers] = {};
  KyParticleSystem* m_system = nullptr;
  const double* m_followedTransform = nullptr;
  const double* m_inheritedLinear = nullptr;
  const double* m_inheritedAngular = nullptr;
  float* m_history = nullptr;  // history size entries of three floats
  int32_t m_historySize = 0;
  int32_t m_historyTries = 0;
  int32_t m_historyIndex = 0;
  bool m_enabled = true;
  KyRandomNumberGenerator m_random;
  EmitterType m_type;

 private:
  KyPsEmitter();
  // Moves (and spins) the `made` particles from entry `first` on with the followed frame and the
  // inherited velocities.
  void moveNewParticles(int32_t first, int32_t made);
};

}  // namespace Ky
