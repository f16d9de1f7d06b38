#pragma once
// A bounded set of particles: every particle quantity is a property of the structured-array store,
// one entry per particle (variable) or one shared entry (fixed). Position, velocity, force and
// particle ID exist from construction; mass and radius are one common value until set per particle.
// The system is a dynamics extension: each universe step admits new particles, deletes the dead,
// applies forces and updates the grid before the collisions, then integrates, tests the bounds and
// raises its events after them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/universe/KyDynamicsExtension.h"
#include "Ky/particles/KyPsAccessors.h"
#include "Ky/util/KySet.h"
#include "Ky/particles/KyStructuredArrays.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyCollisionGeometry;
class KyIntersectFilter;
class KyMaterial;
class KyPart;
class KyPsBound;
class KyPsEmitter;
class KyPsEvent;
class KyPsEventListener;
class KyPsFiller;
class KyPsForce;
class KyPsGrid;
class KyPsPropertyInitializer;
class KyPsPropertyStepper;
class KyUniverse;

namespace KyPs {
// Tolerances of the particle code.
KY_CORE_API float getSmallEpsilon();   // 1e-6
KY_CORE_API float getMediumEpsilon();  // 1e-4
}  // namespace KyPs

class KY_CORE_API KyParticleSystem : public KyStructuredArrays, public KyDynamicsExtension {
  KY_DECLARE_CLASS_TYPE(KyParticleSystem, 324)

 public:
  // 0: each property added by size gets a struct of its own; 1: properties of equal entry count
  // share one interleaved struct.
  enum MemoryLayoutEnum : int32_t { kLayoutSeparate = 0, kLayoutInterleaved = 1 };
  enum BoundConditionEnum : int32_t { kLowerBound = 0, kUpperBound = 1 };
  // The built-in events; 11 to 19 are free for user events.
  enum EventEnum {
    kEventPartCollision = 0,
    kEventSensorCollision = 1,
    kEventParticleCollision = 2,
    kEventBirth = 3,
    kEventDeath = 4,
    kEventPreStep = 5,
    kEventPostStep = 6,
    kEventSpawned = 7,
    kEventPreGridUpdate = 8,
    kEventPostGridUpdate = 9,
    kEventDeleted = 10,
  };
  enum { kMaxProperties = 20, kMaxForces = 10, kMaxEvents = 20, kBuiltInEventCount = 11, kMaxBounds = 10 };

  // Contact settings read by the particle response models.
  class KY_CORE_API ResponseData {
   public:
    void setRestitution(double r) { restitution = r; }
    double getRestitution() const { return restitution; }
    void setFrictionCoefficient(double f) { frictionCoefficient = f; }
    double getFrictionCoefficient() const { return frictionCoefficient; }
    void setMoveParticleAtSurface(bool move) { moveParticleAtSurface = move; }
    bool getMoveParticleAtSurface() const { return moveParticleAtSurface; }
    void setForceKinematicPartResponse(bool force) { forceKinematicPartResponse = force; }
    bool getForceKinematicPartResponse() const { return forceKinematicPartResponse; }

    double restitution = 0.1;
    double frictionCoefficient = 0.2;
    bool moveParticleAtSurface = true;
    bool forceKinematicPartResponse = false;
  };

  using Registry = KySet<KyParticleSystem*>;
  // Every live particle system, ordered by address.
  static const Registry& instances();

  KyParticleSystem(int32_t maxCount, MemoryLayoutEnum layout);
  ~KyParticleSystem() override;

  // ---- Building, mass, radius, life time ----
  // Closes the property set and allocates the store; a system without mass gets a fixed 1.0.
  virtual void build();
  // Empties the system, lets the filler (if any) add particles, clears forces, updates the grid.
  virtual void reset(KyPsFiller* filler);
  // Deviation 0 and not variable: one common value. Otherwise a per-particle property drawn
  // from a Gaussian at admission.
  virtual void setParticleMass(float mass, float deviation, bool variable);
  virtual void setParticleRadius(float radius, float deviation, bool variable);
  // Adds the age and the life time (fixed, or drawn per particle) with the bound that raises the
  // death event once the age reaches it. Only a fixed life time may change after the build.
  virtual void setParticleLifeTime(float lifeTime, float deviation);
  // Adds a persistent float age per particle, once and before the build; returns its index.
  virtual int32_t addParticleAgeProperty();

  // ---- Particles ----
  // Writes a particle behind the live ones; it counts once initAddedParticles admits it.
  virtual void addParticle(const double* position, const double* velocity);
  // Initialises and admits the written particles and raises the birth event.
  virtual void initAddedParticles();
  // Raises the death event with the list, which queues the listed live particles for deletion.
  virtual void removeParticle(int32_t* list, int32_t n);
  virtual void removeParticle(int32_t i);
  // For particles written and initialised by their caller (emitters, fillers): admits n of them
  // and raises the birth event.
  void addNewParticles(int32_t n);
  // Writes property `property` of the n particles born at `first` with `initializer` (null writes
  // nothing). A leap-frog half-step velocity left to the default initializer starts at the birth
  // velocity instead, or a particle born moving would stop dead.
  void initBornProperty(KyPsPropertyInitializer* initializer, int32_t property, int32_t first, int32_t n);
  // Applies the queued deletions: each hole gets the last particle; raises event 10 with the
  // sorted list of deleted indices.
  void deleteParticles();
  const KyArray<int32_t>& getPendingRemovals() const { return m_pendingRemovals; }
  // The scratch list of max count indices; null while lent.
  int32_t* getTmpArray();
  void releaseTmpArray();

  // ---- Properties ----
  // -1 after the build or when no struct (or property slot) is left.
  int32_t addVariableProperty(int32_t size, bool persistent);
  int32_t addVariableProperty(int32_t size, int32_t structIndex, bool persistent);
  int32_t addFixedProperty(int32_t size, const void* value);
  int32_t addFixedProperty(int32_t size, int32_t structIndex, const void* value);
  void setFixedProperty(int32_t index, const void* value);
  int32_t getPropertyCount() const { return singleDataCount; }
  // Null (false) for an index that names no property.
  SingleData* getPropertyData(int32_t index) { return hasProperty(index) ? &singleData[index] : nullptr; }
  const SingleData* getPropertyData(int32_t index) const { return hasProperty(index) ? &singleData[index] : nullptr; }
  // The particle's entry; entry 0 for a particle past the entry count (a fixed property).
  char* getPropertyValueAt(int32_t index, int32_t particle);
  const char* getPropertyValueAt(int32_t index, int32_t particle) const;
  bool isDataFixed(int32_t index) const { return hasProperty(index) && singleData[index].entryCount == 1; }
  bool hasProperty(int32_t index) const { return index >= 0 && index < singleDataCount; }

  // Null stays allowed; an index outside the properties changes nothing (getters answer null).
  virtual void setPropertyInitializer(KyPsPropertyInitializer* initializer, int32_t index);
  virtual KyPsPropertyInitializer* getPropertyInitializer(int32_t index) const;
  virtual void setPropertyStepper(KyPsPropertyStepper* stepper, int32_t index);
  virtual KyPsPropertyStepper* getPropertyStepper(int32_t index) const;
  KyPsPropertyInitializer* getDefaultInitializer() const { return m_defaultInitializer; }

  int32_t getParticlePositionIndex() const { return m_positionIndex; }
  int32_t getVelocityIndex() const { return m_velocityIndex; }
  int32_t getForceIndex() const { return m_forceIndex; }
  int32_t getParticleIDIndex() const { return m_idIndex; }
  int32_t getMassPropIndex() const { return m_massIndex; }
  int32_t getRadiusPropIndex() const { return m_radiusIndex; }
  int32_t getParticleLifeTimeIndex() const { return m_lifeTimeIndex; }
  // -1 until an age property is added.
  int32_t getParticleAgeIndex() const { return m_ageIndex; }
  bool containsParticleAgeProp() const { return m_ageIndex != -1; }
  bool containsParticleRadiusProp() const { return m_radiusIndex != -1; }
  bool isParticleLifeTimeFixed() const { return m_lifeTimeFixed; }
  int32_t getLifeTimeBoundIndex() const { return m_lifeTimeBoundIndex; }

  // Views from particle `first` on. An absent property gives an empty view (null data, count 0).
  void getParticlePosition(VectorAccessor* accessor, int32_t first) const;
  void getParticleVelocity(VectorAccessor* accessor, int32_t first) const;
  void getParticleForce(VectorAccessor* accessor, int32_t first) const;
  void getParticleMass(FloatAccessor* accessor, int32_t first) const;
  void getParticleAge(FloatAccessor* accessor, int32_t first) const;
  void getParticleRadius(FloatAccessor* accessor, int32_t first) const;
  void getParticleID(SingleDataAccessor<uint32_t>* accessor, int32_t first) const;
  float* getParticlePositionStream() const { return reinterpret_cast<float*>(singleData[m_positionIndex].data); }
  uint32_t* getParticleIDStream() const { return reinterpret_cast<uint32_t*>(singleData[m_idIndex].data); }

  // The common value when it is not 0, else the particle's entry; 0 when there is neither.
  float getParticleMassValue(int32_t i) const;
  float getParticleRadiusValue(int32_t i) const;
  float getParticleRadiusCommon() const { return m_radiusValue; }
  bool isParticleMassFixed() const { return m_massValue > 0.0f; }
  bool isParticleRadiusFixed() const { return m_radiusValue > 0.0f; }
  // Age over life time of particle i.
  double getParticleRelativeAge(int32_t i) const;

  int32_t getParticleMaxCount() const { return m_maxCount; }
  int32_t getParticleCount() const { return m_particleCount; }
  int32_t getAddedParticleCount() const { return m_addedCount; }
  bool isBuilt() const { return m_built; }
  MemoryLayoutEnum getMemoryConfigurationLayout() const { return m_layout; }

  // ---- Events and listeners ----
  // A new named event (empty name for null) at the next index; -1 when the 20 slots are used.
  int32_t createNewEvent(const char* name);
  int32_t getEventCount() const { return m_eventCount; }
  KyPsEvent* getEvent(int32_t event) const;
  // By name, only user events (11 and on) are found; by number, any event below the count.
  void addEventListener(const char* name, KyPsEventListener* listener);
  void addEventListener(int32_t event, KyPsEventListener* listener);
  void removeEventListener(const char* name, KyPsEventListener* listener);
  void removeEventListener(int32_t event, KyPsEventListener* listener);
  // Calls the list form of listen on every listener; the death event then queues the listed
  // live particles. Event numbers outside the table are ignored.
  void notifyEventListeners(int32_t event, int32_t* particles, int32_t count, int32_t extra, void* data);
  void notifyEventListeners(int32_t event, double value, int32_t count, void* data);

  // ---- Emitters ----
  // Called by KyPsEmitter::emitInto, where the emitter's type is complete: the registry holds
  // one reference on each emitter through its listener base. False when already (or not) there.
  template <class Emitter>
  bool addEmitter(Emitter* emitter) {
    return addEmitter(emitter, emitter, &KyParticleSystem::detachEmitter<Emitter>);
  }
  template <class Emitter>
  bool removeEmitter(Emitter* emitter) {
    return removeEmitterEntry(emitter);
  }
  // `detach`, when given, is run by the destructor for each emitter still registered; it must
  // take the emitter out of this registry (through removeEmitter).
  using DetachEmitterFn = void (*)(KyPsEmitter* emitter, KyParticleSystem* system);
  bool addEmitter(KyPsEmitter* emitter, KyPsEventListener* listener, DetachEmitterFn detach);
  bool removeEmitterEntry(KyPsEmitter* emitter);
  KyPsEmitter* getEmitter(size_t i) const { return m_emitters[i]; }
  size_t getEmitterCount() const { return m_emitters.size(); }

  // ---- Forces ----
  // False when 10 forces are held. A force added twice acts twice.
  bool addForce(KyPsForce* force);
  // The last force moves into the freed place.
  bool removeForce(KyPsForce* force);
  int32_t getForceCount() const { return m_forceCount; }
  KyPsForce* getForce(int32_t i) const { return i >= 0 && i < m_forceCount ? m_forces[i] : nullptr; }
  // Zeroes the force of the live particles.
  void resetForces();

  // ---- Bounds (owned; -1 for a bad condition or a full table) ----
  int32_t addParticleIntBound(int32_t property, BoundConditionEnum condition, int32_t value, int32_t event);
  int32_t addParticleIntBound(int32_t property, BoundConditionEnum condition, int32_t value, int32_t spread,
                              int32_t event);
  int32_t addParticleRealBound(int32_t property, BoundConditionEnum condition, float value, float spread,
                               int32_t event);
  int32_t addParticleVectorMagnitudeBound(int32_t property, BoundConditionEnum condition, float value, int32_t event);
  int32_t addParticleVectorComponentBound(int32_t property, BoundConditionEnum condition, float value,
                                          int32_t component, int32_t event);
  // -1 also when the watched property is not 4 bytes.
  int32_t addParticlePropertyBound(int32_t property, BoundConditionEnum condition, int32_t otherProperty,
                                   int32_t event);
  KyPsBound* getParticleBound(int32_t index) const;
  int32_t getParticleBoundCount() const { return m_boundCount; }

  // ---- Step ----
  void preCollision() override;
  void step() override;
  // The system owns its grid; a new grid replaces (and deletes) the old one. Null is refused.
  void setGrid(KyPsGrid* grid);
  KyPsGrid* getGrid() const { return m_grid; }
  // Deletes queued particles and re-sorts the grid when it is stale or `force` is set, between
  // events 8 and 9. Nothing without a grid.
  void updateGrid(bool force);
  bool gridUpdated() const;
  // Marks the grid current, so the next updateGrid(false) leaves it.
  void resetGridUpdate();
  // Print, on stdout, every particle with a force (speed, position) component beyond max.
  void testForce(float max, const char* label) const;
  void testSpeed(float max, const char* label) const;
  void testPos(float max, const char* label) const;

  // ---- Collision settings ----
  ResponseData* getResponseData() { return &m_responseData; }
  const ResponseData* getResponseData() const { return &m_responseData; }
  int32_t getResponseType() const { return m_responseType; }
  // The step the parts' contacts are sought for, and the longest way a particle goes within it
  // (travelInStep, known once the forces are applied): a particle meets a part it would reach
  // within the step, not only one it already touches. 0 before a step.
  double getCollisionStep() const { return m_collisionStep; }
  double getCollisionTravel() const { return m_collisionTravel; }
  // The particles advance once per frame step, over the whole step, in its first collision pass,
  // and meet parts there: the frame cuts a step only after that pass, and in each later one they
  // would advance by the whole rest of the step again. True in those later passes.
  static bool inLaterCollisionPass();
  // A system that moves its particles before the contact search (position-based) may give the
  // points parts' contacts are sought from: a particle is sought there, as far as its way on to
  // where it is now, so one that crossed a surface within the step meets it. -1 (where the
  // particles are) otherwise.
  int32_t getContactSearchPositionIndex() const { return m_contactSearchPositionIndex; }
  void getContactSearchPosition(VectorAccessor* accessor, int32_t first) const;
  // How far a particle goes within a step of h: its velocity and the step's force on its mass, as
  // the stepper moves it; without a force or a positive mass, its velocity alone.
  static double travelInStep(const float velocity[3], const float* force, float mass, float h) {
    float w[3] = {velocity[0], velocity[1], velocity[2]};
    if (force && mass > 0.0f) {
      const float q = h / mass;
      for (int k = 0; k < 3; ++k) w[k] += q * force[k];
    }
    return static_cast<double>(h) * std::sqrt(static_cast<double>(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]));
  }
  // In a universe the stored material is the one of the universe's material table.
  void setMaterial(KyMaterial* material);
  KyMaterial* getMaterial() const { return m_material.get(); }
  // Enables or disables the pairs of the grid's model in its space; nothing without grids.
  void setCollisionEnable(KyParticleSystem* other, bool enable);
  void setCollisionEnable(KyCollisionGeometry* geometry, bool enable);
  void setCollisionEnable(KyPart* part, bool enable);
  bool getCollisionEnable(KyParticleSystem* other) const;
  bool getCollisionEnable(KyCollisionGeometry* geometry) const;
  KyIntersectFilter* getIntersectFilter() const;
  void setIntersectFilter(KyIntersectFilter* filter);

 protected:
  // An empty system for derived classes: no property, no scratch array.
  KyParticleSystem();

  int32_t findStructIndex(int32_t entryCount) const;
  void initDefaultEvents();
  // User events (11 and on) by name.
  KyPsEvent* findEvent(const char* name) const;
  void applyForces();
  // The collision step and travel of the step about to be taken.
  void measureCollisionTravel();
  // Queues the listed live particles without an event.
  void _removeParticle(const int32_t* list, size_t n);
  void _setMaterial(KyMaterial* material, KyUniverse* universe);
  void onUniverseChanged(KyUniverse* previous, KyUniverse* current) override;

  int32_t m_responseType = 2;
  // Set by preCollision; a derived system that steps otherwise leaves them 0.
  double m_collisionStep = 0.0;
  double m_collisionTravel = 0.0;
  int32_t m_contactSearchPositionIndex = -1;
  // Position-based systems swap their position arrays every step instead of copying them.
  void setParticlePositionIndex(int32_t index) { m_positionIndex = index; }
  // A saved state is about to restore the system (restoring: before any particle is taken out or
  // added back) and has written the first `restored` slots (restored): a system that keeps
  // particle indices of its own follows its particles from where they were to their restored slots.
  virtual void stateRestoring() {}
  virtual void stateRestored(int32_t restored) { (void)restored; }
  // The persistent 4-byte property by which a restore tells the saved particles from those born
  // since, wherever the grid's sorts put them: the particle ID unless the system keeps its own.
  virtual int32_t stateIdentityIndex() const { return m_idIndex; }
  // What a derived system keeps of its own at a save (null: nothing). The state holds it, shares
  // it between its copies and hands it back once its records are written again (`restored`
  // slots, as for stateRestored).
  virtual KySmartPtr<KyRefCount> stateSaving() { return nullptr; }
  virtual void stateRestoredFrom(KyRefCount* saved, int32_t restored) {
    (void)saved;
    (void)restored;
  }

 private:
  // A saved state puts the queued removals of its moment back.
  friend class KyPsState;

  // A box's edge or corner (or a point of a face off the box) answered to a particle that does not
  // touch the box yet. It is met after the step's other contacts: a face flush with that box (its
  // neighbour's, where boxes lie side by side) may stop the particle before it comes at the edge.
  struct DeferredBoxContact {
    KyCollisionGeometry* geometry;
    int32_t particle;
    double normal[3];    // the pair routine's, toward the particle
    double position[3];
    double separation;
    double bodyVelocity[3];  // the part's at the contact
  };
  friend KyArray<DeferredBoxContact>& KyPsDeferredBoxContacts(KyParticleSystem& system);

  template <class Emitter>
  static void detachEmitter(KyPsEmitter* emitter, KyParticleSystem* system) {
    Emitter* e = static_cast<Emitter*>(emitter);
    if (e->getParticleSystem() == system)
      e->emitInto(nullptr);
    else
      system->removeEmitterEntry(emitter);
  }
  struct EmitterEntry {
    size_t position;
    KyPsEventListener* listener;
    DetachEmitterFn detach;
  };

  int32_t addBound(KyPsBound* bound);
  bool holdsScalar(int32_t property) const;
  bool holdsVector(int32_t property) const;
  void installInitializer(KyPsPropertyInitializer* fresh, int32_t index);
  void installStepper(KyPsPropertyStepper* fresh, int32_t index);
  void setMassOrRadius(float value, float deviation, bool variable, float& common, int32_t& index, const char* who);
  float valueOf(float common, int32_t index, int32_t i) const;
  void loadView(SingleData* view, int32_t index, int32_t first, const char* who) const;
  void moveWrittenParticles(int32_t from, int32_t to, int32_t n);
  void printBeyond(int32_t property, float max, const char* format, const char* label) const;

  KyPsForce* m_forces[kMaxForces] = {};
  int32_t m_forceCount = 0;
  ResponseData m_responseData;
  KyPsEvent* m_events[kMaxEvents] = {};
  int32_t m_eventCount = 0;
  KyPsBound* m_bounds[kMaxBounds] = {};
  int32_t m_boundCount = 0;
  KyPsPropertyInitializer* m_initializers[kMaxProperties] = {};
  KyPsPropertyInitializer* m_defaultInitializer = nullptr;
  KyPsPropertyStepper* m_steppers[kMaxProperties] = {};
  KyArray<KyPsEmitter*> m_emitters;
  std::map<KyPsEmitter*, EmitterEntry>* m_emitterPositions = nullptr;
  int32_t m_positionIndex = -1, m_velocityIndex = -1, m_forceIndex = -1, m_idIndex = -1, m_massIndex = -1;
  float m_radiusValue = 0.0f;
  float m_massValue = 0.0f;
  int32_t m_lifeTimeIndex = -1, m_ageIndex = -1, m_radiusIndex = -1;
  bool m_lifeTimeFixed = false;
  int32_t m_lifeTimeBoundIndex = -1;
  int32_t m_maxCount = 0;
  int32_t m_particleCount = 0;
  int32_t m_addedCount = 0;
  KyArray<int32_t> m_pendingRemovals;
  KyArray<int32_t> m_deleting;  // the queue being carried out, apart from removals queued meanwhile
  bool m_deletingRounds = false;  // deleteParticles is running
  KyArray<int32_t> m_birthList;  // indices handed to the listeners of a birth
  KyArray<DeferredBoxContact> m_deferredBoxContacts;  // this step's, answered at its start
  bool m_built = false;
  int32_t* m_tmpArray = nullptr;
  bool m_tmpArrayAvailable = false;
  KyPsGrid* m_grid = nullptr;
  MemoryLayoutEnum m_layout = kLayoutSeparate;
  KySmartPtr<KyMaterial> m_material;
};

}  // namespace Ky
