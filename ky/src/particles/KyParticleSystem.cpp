/*
 * Stores particles as property columns and advances them in step with the frame. Properties are
 * declared first, build() allocates their arrays, and then particles can be written, admitted and
 * removed. Each frame preCollision() admits written particles, deletes queued ones, clears forces,
 * refreshes the grid and applies the forces; step() then runs the property steppers and the
 * bounds. Births, deaths and step phases go out as events, and a death event is what queues
 * particles for removal. Live particles occupy indices 0 to m_particleCount - 1, followed directly
 * by the m_addedCount written ones, and the methods here preserve that packing.
 */
#include "Ky/particles/KyParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/parts/KyPart.h"
#include "Ky/particles/KyPsBound.h"
#include "Ky/particles/KyPsEvent.h"
#include "Ky/particles/KyPsEventListener.h"
#include "Ky/particles/KyPsFiller.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/particles/KyPsGrid.h"
#include "Ky/particles/KyPsPropertyInitializer.h"
#include "Ky/particles/KyPsPropertyStepper.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZancModel.h"
#include "ZancSpace.h"
#include "particles/KyPsBoxAnswer.h"


namespace Ky {

namespace KyPs {
float getSmallEpsilon() { return 1e-6f; }
float getMediumEpsilon() { return 1e-4f; }
}  // namespace KyPs

KY_DEFINE_CLASS_TYPE(KyParticleSystem, KyBase)

namespace {

// A function-local static is built on first use, so a particle system constructed during static
// initialisation still finds a working registry.
KyParticleSystem::Registry& registry() {
  static KyParticleSystem::Registry systems;
  return systems;
}

// Null is accepted, so callers can pass an empty slot or an optional listener without testing it
// first.
void takeReference(KyRefCount* object) {
  if (object) object->getRefCountData()->addReference();
}

void releaseReference(KyRefCount* object) {
  if (object) object->getRefCountData()->release();
}

// A new strategy object that its slot refused (no such property) goes at once.
template <class T>
void dropIfUnheld(T* fresh) {
  if (fresh->getRefCount() == 0) delete fresh;
}

// The position in this table is the event index passed to notifyEventListeners, so the order has
// to match the kEvent constants. The closing nullptr leaves an event without a name.
const char* const kEventNames[KyParticleSystem::kBuiltInEventCount] = {
    "ParticlePartCollision", "ParticleSensorCollision", "ParticleParticleCollision", "ParticleBirth",
    "ParticleDeath",         "ParticlePreStep",         "ParticlePostStep",          "ParticleSpawned",
    "PreGridUpdate",         "PostGridUpdate",          nullptr};

double frameTimeStep() { return KyFrame::instance()->getTimeStep(); }

ZancModel* modelOf(const KyPsGrid* grid) { return grid ? grid->getZancModel() : nullptr; }

}  // namespace

// ---- Construction ----

const KyParticleSystem::Registry& KyParticleSystem::instances() { return registry(); }

// Sets up the standard columns in a fixed order: position becomes index 0 and velocity index 1,
// and build() and initBornProperty() rely on those numbers. A negative capacity is treated as
// zero.
KyParticleSystem::KyParticleSystem(int32_t maxCount, MemoryLayoutEnum layout)
    : m_maxCount(maxCount < 0 ? 0 : maxCount), m_layout(layout) {
  m_defaultInitializer = new KyPsPropertyInitializerToZero;
  // The system holds a reference of its own besides those of the properties. Without it the shared
  // zero initializer would be destroyed as soon as the last property using it got another one,
  // while addVariableProperty still hands it out.
  takeReference(m_defaultInitializer);
  m_positionIndex = addVariableProperty(12, 0, true);
  m_velocityIndex = addVariableProperty(12, 1, true);
  // Force shares struct 1 with velocity in the interleaved layout and gets struct 2 for itself
  // otherwise. It is not persistent, unlike position and velocity, because preCollision() clears
  // and recomputes it.
  m_forceIndex = addVariableProperty(12, layout == kLayoutInterleaved ? 1 : 2, false);
  m_idIndex = addVariableProperty(4, true);
  // The stepper arrives with no reference, and its slot takes the first one. Should the property
  // be missing, installStepper deletes the object, so nothing has to be cleaned up here.
  installStepper(new KyPsEulerStepper, m_positionIndex);
  installInitializer(new KyPsParticleIDPropertyInitializer, m_idIndex);
  initDefaultEvents();
  // Scratch space for one integer per particle plus one more. With a capacity of 0 this still asks
  // for one entry, 4 bytes, and not for an empty block.
  m_tmpArray = static_cast<int32_t*>(ZanMemoryAPI.create(static_cast<uint64_t>(m_maxCount + 1) * sizeof(int32_t)));
  m_tmpArrayAvailable = m_tmpArray != nullptr;
  m_massValue = 1.0f;
  m_radiusValue = 1.0f;
  m_emitterPositions = new std::map<KyPsEmitter*, EmitterEntry>;
  registry().insert(this);
}

// Creates the events, the emitter table and the registry entry, but no standard properties, no
// scratch array and no default initializer. Code that uses this form has to add the properties it
// needs.
KyParticleSystem::KyParticleSystem() {
  initDefaultEvents();
  m_emitterPositions = new std::map<KyPsEmitter*, EmitterEntry>;
  registry().insert(this);
}

// Leaves the registry first, so that instances() no longer offers a system that is being taken
// apart. The emitters are detached while events, bounds and grid still exist, because a detach
// function receives this system and may call back into it.
KyParticleSystem::~KyParticleSystem() {
  registry().erase(this);
  // The material has to be taken out of the universe's table here; dropping the pointer alone
  // would leave the usage registered for a destroyed system.
  if (m_material) _setMaterial(nullptr, getUniverse());
  for (int32_t i = 0; i < m_forceCount; ++i) releaseReference(m_forces[i]);
  m_forceCount = 0;
  // Takes the emitter at the back on each round, since a detach normally shortens the list and
  // would upset an index running forwards.
  while (!m_emitters.empty()) {
    KyPsEmitter* emitter = m_emitters.back();
    const auto it = m_emitterPositions->find(emitter);
    if (it != m_emitterPositions->end() && it->second.detach) it->second.detach(emitter, this);
    // A detach that left it registered must not loop forever.
    if (!m_emitters.empty() && m_emitters.back() == emitter) removeEmitterEntry(emitter);
  }
  // Walks the full slot arrays rather than singleDataCount entries; empty slots are null and
  // releaseReference skips them.
  for (int32_t i = 0; i < kMaxProperties; ++i) {
    releaseReference(m_initializers[i]);
    releaseReference(m_steppers[i]);
  }
  releaseReference(m_defaultInitializer);
  for (int32_t i = 0; i < m_eventCount; ++i) delete m_events[i];
  for (int32_t i = 0; i < m_boundCount; ++i) delete m_bounds[i];
  if (m_tmpArray) ZanMemoryAPI.destroy(m_tmpArray);
  delete m_grid;
  delete m_emitterPositions;
}

// ---- Properties ----

int32_t KyParticleSystem::findStructIndex(int32_t entryCount) const {
  // The separate layout opens a new struct for a property, while the interleaved one puts it
  // beside others with the same number of entries. That is why entryCount is passed: columns with
  // m_maxCount entries and fixed ones with a single entry can't share a stride.
  switch (m_layout) {
    case kLayoutSeparate:
      return firstFreeStruct();
    case kLayoutInterleaved:
      return lastStructOfLength(entryCount);
  }
  LogDebug("KyParticleSystem::findStructIndex: selected memory layout %d is invalid.\n", static_cast<int>(m_layout));
  return -1;
}

// Picks the struct by the layout, then hands over to the overload with an explicit struct index.
// Gives -1 after the build, when the columns are already laid out.
int32_t KyParticleSystem::addVariableProperty(int32_t size, bool persistent) {
  if (m_built) return -1;
  const int32_t s = findStructIndex(m_maxCount);
  if (s < 0) return -1;
  return addVariableProperty(size, s, persistent);
}

int32_t KyParticleSystem::addVariableProperty(int32_t size, int32_t structIndex, bool persistent) {
  if (m_built) return -1;
  const int32_t index = addSingleData(size, structIndex, m_maxCount, persistent);
  // A new column starts with the shared zero initializer, so newborn particles get a defined value
  // even if the caller installs nothing else.
  if (index >= 0) setPropertyInitializer(m_defaultInitializer, index);
  return index;
}

int32_t KyParticleSystem::addFixedProperty(int32_t size, const void* value) {
  if (m_built) return -1;
  const int32_t s = findStructIndex(1);
  if (s < 0) return -1;
  return addFixedSingleData(size, s, value);
}

int32_t KyParticleSystem::addFixedProperty(int32_t size, int32_t structIndex, const void* value) {
  // After the build the store is allocated: a new struct would have no buffer.
  if (m_built) return -1;
  return addFixedSingleData(size, structIndex, value);
}

void KyParticleSystem::setFixedProperty(int32_t index, const void* value) {
  char* entry = getPropertyValueAt(index, 0);
  // Before the build a variable property has no array yet.
  if (!entry || !value) return;
  std::memcpy(entry, value, static_cast<size_t>(singleData[index].size));
}

// Also serves fixed properties: a particle index beyond the entries falls back to entry 0. With
// one entry, asking for particle 7 gives entry 0, the value shared by all particles; with 100
// entries it gives data + 7 * stride. An unknown property gives null.
char* KyParticleSystem::getPropertyValueAt(int32_t index, int32_t particle) {
  if (!hasProperty(index)) return nullptr;
  const SingleData& d = singleData[index];
  const int32_t i = particle < d.entryCount ? particle : 0;
  return d.data + static_cast<int64_t>(i) * d.stride;
}

const char* KyParticleSystem::getPropertyValueAt(int32_t index, int32_t particle) const {
  return const_cast<KyParticleSystem*>(this)->getPropertyValueAt(index, particle);
}

// Replaces the initializer of one property and may be given null to clear the slot. An invalid
// index leaves the object unreferenced, which is how installInitializer notices the refusal.
void KyParticleSystem::setPropertyInitializer(KyPsPropertyInitializer* initializer, int32_t index) {
  if (index < 0 || index >= singleDataCount || m_initializers[index] == initializer) return;
  // The new reference is taken before the old one is released, so a new object that depends on the
  // old one can't disappear in between.
  takeReference(initializer);
  releaseReference(m_initializers[index]);
  m_initializers[index] = initializer;
}

// For objects freshly created with new: the slot takes the first reference, or the object is
// deleted at once. The pointer must not be used after this call unless the slot is known to have
// accepted it.
void KyParticleSystem::installInitializer(KyPsPropertyInitializer* fresh, int32_t index) {
  setPropertyInitializer(fresh, index);
  dropIfUnheld(fresh);
}

void KyParticleSystem::installStepper(KyPsPropertyStepper* fresh, int32_t index) {
  setPropertyStepper(fresh, index);
  dropIfUnheld(fresh);
}

KyPsPropertyInitializer* KyParticleSystem::getPropertyInitializer(int32_t index) const {
  return index >= 0 && index < singleDataCount ? m_initializers[index] : nullptr;
}

void KyParticleSystem::setPropertyStepper(KyPsPropertyStepper* stepper, int32_t index) {
  if (index < 0 || index >= singleDataCount || m_steppers[index] == stepper) return;
  takeReference(stepper);
  releaseReference(m_steppers[index]);
  m_steppers[index] = stepper;
}

KyPsPropertyStepper* KyParticleSystem::getPropertyStepper(int32_t index) const {
  return index >= 0 && index < singleDataCount ? m_steppers[index] : nullptr;
}

// Shared by the typed getters: fills an accessor with the entries from `first` on. With 100
// entries and first = 40, the data pointer moves 40 strides and 60 entries remain; with first = 99
// a single entry remains and the stride becomes 0. A missing property gives an empty view and a
// log message, so callers test view.data.
void KyParticleSystem::loadView(SingleData* view, int32_t index, int32_t first, const char* who) const {
  if (index < 0 || index >= singleDataCount) {
    *view = SingleData{};
    LogDebug("KyParticleSystem::%s: the particle system has no such property.\n", who);
    return;
  }
  // The accessor rule: from `first` on, stride 0 when one entry is left (or the data is fixed).
  const SingleData& s = singleData[index];
  *view = s;
  if (s.entryCount == 1) {
    view->stride = 0;
    return;
  }
  if (view->data) view->data += static_cast<int64_t>(s.stride) * first;
  view->entryCount = s.entryCount - first;
  if (view->entryCount == 1) view->stride = 0;
}

void KyParticleSystem::getParticlePosition(VectorAccessor* a, int32_t first) const {
  loadView(a, m_positionIndex, first, "getParticlePosition");
}
// Uses the dedicated contact search column if one was registered and otherwise the ordinary
// positions, so callers needn't know which of the two applies.
void KyParticleSystem::getContactSearchPosition(VectorAccessor* a, int32_t first) const {
  loadView(a, m_contactSearchPositionIndex >= 0 ? m_contactSearchPositionIndex : m_positionIndex, first,
           "getContactSearchPosition");
}
void KyParticleSystem::getParticleVelocity(VectorAccessor* a, int32_t first) const {
  loadView(a, m_velocityIndex, first, "getParticleVelocity");
}
void KyParticleSystem::getParticleForce(VectorAccessor* a, int32_t first) const {
  loadView(a, m_forceIndex, first, "getParticleForce");
}
void KyParticleSystem::getParticleMass(FloatAccessor* a, int32_t first) const {
  loadView(a, m_massIndex, first, "getParticleMass");
}
void KyParticleSystem::getParticleAge(FloatAccessor* a, int32_t first) const {
  loadView(a, m_ageIndex, first, "getParticleAge");
}
void KyParticleSystem::getParticleRadius(FloatAccessor* a, int32_t first) const {
  loadView(a, m_radiusIndex, first, "getParticleRadius");
}
void KyParticleSystem::getParticleID(SingleDataAccessor<uint32_t>* a, int32_t first) const {
  loadView(a, m_idIndex, first, "getParticleID");
}

// ---- Mass, radius, life time, age ----

void KyParticleSystem::setMassOrRadius(float value, float deviation, bool variable, float& common, int32_t& index,
                                       const char* who) {
  // A NaN or negative mass (radius) would poison or reverse every force the particle meets.
  if (!std::isfinite(value) || value < 0.0f || !std::isfinite(deviation)) {
    LogDebug("KyParticleSystem::%s: a non-finite or negative value is not usable, call ignored.\n", who);
    return;
  }
  // No property exists yet, so this call decides the storage: one shared value, or a column with
  // an entry per particle. Later calls keep that choice and change the values in place.
  if (index == -1) {
    if (deviation == 0.0f && !variable) {
      // One common value needs no property; before the build it also gets a fixed one.
      common = value;
      if (!m_built) {
        const int32_t s = findStructIndex(1);
        if (s >= 0) index = addFixedSingleData(4, s, &value);
      }
      return;
    }
    if (m_built) {
      LogDebug("KyParticleSystem::%s: can't add a property after particle system has been built.\n", who);
      return;
    }
    const int32_t added = addVariableProperty(4, true);
    if (added < 0) return;
    // Zero in `common` tells valueOf() to read the property instead. A mass of 2 with deviation
    // 0.5 stores 0 here and is read per particle; a mass of 2 with deviation 0 and `variable` set
    // stores 2 and also fills the column with it.
    common = deviation == 0.0f ? value : 0.0f;
    index = added;
    // A mass or radius at or below zero has no meaning: such a particle is pushed through what
    // it meets, and pushes parts the wrong way.
    auto* gaussian = new KyPsFloatGaussianPropertyInitializer(value, deviation);
    gaussian->setPositive(true);
    installInitializer(gaussian, index);
    return;
  }
  // From here on the property exists, and both places must be kept in agreement: valueOf() prefers
  // the common value, while the accessors read the property.
  common = deviation == 0.0f ? value : 0.0f;
  KyPsPropertyInitializer* init = m_initializers[index];
  if (init && init->isOfClassType(KyPsFloatGaussianPropertyInitializer::getStaticClassType())) {
    auto* gaussian = static_cast<KyPsFloatGaussianPropertyInitializer*>(init);
    gaussian->setMeanAndDev(value, deviation);
    // After the build the column already holds values drawn with the old mean, so it is drawn
    // again from entry 0 over its full length. Before the build, changing the initializer is
    // enough, as the values are drawn later.
    if (m_built) gaussian->initProperty(this, index, 0, singleData[index].entryCount);
  } else {
    // A fixed property has no initializer; its single entry is shared by all particles, so
    // overwriting entry 0 changes the value for the whole system.
    std::memcpy(getPropertyValueAt(index, 0), &value, sizeof(float));
  }
}

void KyParticleSystem::setParticleMass(float mass, float deviation, bool variable) {
  setMassOrRadius(mass, deviation, variable, m_massValue, m_massIndex, "setParticleMass");
}

void KyParticleSystem::setParticleRadius(float radius, float deviation, bool variable) {
  setMassOrRadius(radius, deviation, variable, m_radiusValue, m_radiusIndex, "setParticleRadius");
}

// May be called repeatedly: an existing age property is returned as it is. After the build none
// can be added, so the result is then the known index or -1.
int32_t KyParticleSystem::addParticleAgeProperty() {
  if (m_ageIndex != -1 || m_built) return m_ageIndex;
  const int32_t index = addVariableProperty(4, true);
  if (index < 0) return -1;
  m_ageIndex = index;
  // The time stepper makes the age advance during step(). A stepper that is already in the slot is
  // respected.
  if (!m_steppers[index]) installStepper(new KyPsTimeStepper(1.0), index);
  return m_ageIndex;
}

// Couples an age property with an upper bound that raises the death event. Without deviation one
// limit serves all particles and can be changed later; with deviation each particle gets its own
// limit, and that choice is final.
void KyParticleSystem::setParticleLifeTime(float lifeTime, float deviation) {
  // An age never reaches a NaN life time: such particles would never die.
  if (!std::isfinite(lifeTime) || !std::isfinite(deviation)) {
    LogDebug("KyParticleSystem::setParticleLifeTime: a non-finite life time is not usable, call ignored.\n");
    return;
  }
  if (deviation != 0.0f && m_built) {
    LogDebug(
        "KyParticleSystem::setParticleLifeTime: can't set lifetime with deviation after particle system has been "
        "built.\n");
    return;
  }
  if (m_lifeTimeIndex == -1) {
    if (m_built) {
      // No age can be added any more: the bound would watch nothing.
      LogDebug("KyParticleSystem::setParticleLifeTime: can't set lifetime after particle system has been built.\n");
      return;
    }
    // The age has to exist first, because the bound created below is tied to its index.
    addParticleAgeProperty();
    if (m_ageIndex == -1) return;
    if (deviation == 0.0f) {
      m_lifeTimeIndex = addFixedProperty(4, &lifeTime);
      if (m_lifeTimeIndex == -1) return;
      m_lifeTimeFixed = true;
      // The bound carries its own copy of the limit beside the fixed property. The property serves
      // getParticleRelativeAge(), the bound decides about death, so a later change must update
      // both.
      m_lifeTimeBoundIndex = addBound(new KyPsUpperBound<float>(m_ageIndex, lifeTime, 0.0f, kEventDeath));
    } else {
      m_lifeTimeIndex = addVariableProperty(4, true);
      if (m_lifeTimeIndex == -1) return;
      m_lifeTimeFixed = false;
      installInitializer(new KyPsFloatGaussianPropertyInitializer(lifeTime, deviation), m_lifeTimeIndex);
      // Compares two columns particle by particle, age against drawn life time, which requires the
      // age to be a four-byte value.
      m_lifeTimeBoundIndex =
          singleData[m_ageIndex].size == 4
              ? addBound(new KyPsUpperPropBound<float>(m_ageIndex, m_lifeTimeIndex, kEventDeath))
              : -1;
    }
    return;
  }
  if (!m_lifeTimeFixed) {
    LogDebug(
        "KyParticleSystem::setParticleLifeTime: can't modify lifetime with a deviation after particle system has "
        "been built.\n");
    return;
  }
  setFixedProperty(m_lifeTimeIndex, &lifeTime);
  // The cast holds because m_lifeTimeFixed is set solely in the branch that creates a
  // KyPsUpperBound<float> for this index.
  if (m_lifeTimeBoundIndex != -1) static_cast<KyPsUpperBound<float>*>(m_bounds[m_lifeTimeBoundIndex])->setValue(lifeTime);
}

// Zero means "no common value", so such a case goes to the property. A true common value of 0
// still comes out right, since the fixed property then holds 0 as well.
float KyParticleSystem::valueOf(float common, int32_t index, int32_t i) const {
  if (common != 0.0f) return common;
  // Neither a common value nor a property: nothing to read.
  if (index == -1 || !singleData[index].data) return 0.0f;
  return *reinterpret_cast<const float*>(getPropertyValueAt(index, i));
}

float KyParticleSystem::getParticleMassValue(int32_t i) const { return valueOf(m_massValue, m_massIndex, i); }
float KyParticleSystem::getParticleRadiusValue(int32_t i) const { return valueOf(m_radiusValue, m_radiusIndex, i); }

// The fraction of the life time already spent: an age of 2 with a life time of 8 gives 0.25.
// Without an age or a life time the result is 0. A fixed life time works too, because
// getPropertyValueAt returns its one entry for every particle index.
double KyParticleSystem::getParticleRelativeAge(int32_t i) const {
  if (m_ageIndex == -1 || m_lifeTimeIndex == -1) return 0.0;
  const float age = *reinterpret_cast<const float*>(getPropertyValueAt(m_ageIndex, i));
  const float life = *reinterpret_cast<const float*>(getPropertyValueAt(m_lifeTimeIndex, i));
  return static_cast<double>(age / life);
}

// ---- Building and particles ----

void KyParticleSystem::build() {
  // Ends the declaration phase; a second call does nothing. From now on no properties can be added
  // through the public methods, and particles can be written.
  if (m_built) return;
  // Has to run while m_built is still false: afterwards setMassOrRadius would keep just the common
  // value and add no property, and getParticleMass would have nothing to view.
  if (m_massIndex == -1) setParticleMass(1.0f, 0.0f, false);
  resize();
  // Runs after resize(), which provides the arrays. It starts at 2 because the constructor gave
  // indices 0 and 1 to position and velocity, whose contents come from whoever writes the
  // particles.
  for (int32_t i = 2; i < singleDataCount; ++i)
    if (m_initializers[i]) m_initializers[i]->initProperty(this, i, m_particleCount, m_addedCount);
  m_built = true;
  // A grid set before the build could not size itself on the store (the hashed grid waits for it).
  if (m_grid) m_grid->setParticleSystem(this);
}

// Writes a particle behind the live ones without admitting it; its other properties are set in
// initAddedParticles() at the next preCollision(). The position must point to three doubles, while
// a null velocity means at rest.
void KyParticleSystem::addParticle(const double* position, const double* velocity) {
  if (!m_built) {
    LogDebug("KyParticleSystem::addParticle: particle system not built, call ignored.\n");
    return;
  }
  // With 98 live particles, 1 written and a capacity of 100, the new one goes to index 99. The
  // next call computes 100 and is dropped without a message.
  const int32_t i = m_particleCount + m_addedCount;
  if (i >= m_maxCount) return;
  float* p = reinterpret_cast<float*>(getPropertyValueAt(m_positionIndex, i));
  float* v = reinterpret_cast<float*>(getPropertyValueAt(m_velocityIndex, i));
  for (int k = 0; k < 3; ++k) {
    p[k] = static_cast<float>(position[k]);
    v[k] = velocity ? static_cast<float>(velocity[k]) : 0.0f;
  }
  ++m_addedCount;
}

// Turns the written particles into live ones. Their properties are initialised before the count
// grows and before the birth event, so listeners find complete particles at the end of the arrays.
void KyParticleSystem::initAddedParticles() {
  const int32_t n = m_addedCount;
  if (n == 0) return;
  // Position and velocity are left out because addParticle() has already written them, and an
  // initializer would overwrite the caller's values.
  for (int32_t i = 0; i < singleDataCount; ++i)
    if (i != m_positionIndex && i != m_velocityIndex) initBornProperty(m_initializers[i], i, m_particleCount, n);
  m_particleCount += n;
  // Cleared before the event: particles a listener writes now wait for the next admission.
  m_addedCount = 0;
  notifyEventListeners(kEventBirth, nullptr, n, 0, nullptr);
}

void KyParticleSystem::initBornProperty(KyPsPropertyInitializer* initializer, int32_t property, int32_t first,
                                        int32_t n) {
  // A leapfrog stepper keeps a second velocity column for the half step. Left to the default
  // initializer, that column would start at zero although the particle has a velocity, so the
  // current velocity is copied instead. An initializer chosen by the user takes precedence and
  // runs as usual.
  if (!initializer) return;
  const KyPsPropertyStepper* motion = m_steppers[0];
  if (initializer == m_defaultInitializer && motion && m_velocityIndex >= 0 &&
      motion->isOfClassType(KyPsLeapFrogStepper::getStaticClassType()) &&
      static_cast<const KyPsLeapFrogStepper*>(motion)->getHalfStepVelocityIndex() == property) {
    const SingleData& half = singleData[property];
    // Copies only into a real per-particle column that can hold three floats, and only within its
    // entries; otherwise the ordinary initializer below runs.
    if (half.size >= 12 && half.entryCount > 1 && first >= 0 && n > 0 && first + n <= half.entryCount) {
      for (int32_t i = first; i < first + n; ++i)
        std::memcpy(getPropertyValueAt(property, i), getPropertyValueAt(m_velocityIndex, i), 3 * sizeof(float));
      return;
    }
  }
  initializer->initProperty(this, property, first, n);
}

// For callers that have already filled the next n slots completely, since no initializers run
// here. Those slots must lie within the capacity, and the birth event follows at once.
void KyParticleSystem::addNewParticles(int32_t n) {
  m_particleCount += n;
  notifyEventListeners(kEventBirth, nullptr, n, 0, nullptr);
}

// Announces the death but deletes nothing yet: notifyEventListeners queues the indices once the
// listeners have run, and deleteParticles() carries it out. Indices therefore stay valid until
// then.
void KyParticleSystem::removeParticle(int32_t* list, int32_t n) {
  if (!m_built) {
    LogDebug("KyParticleSystem::removeParticle: particle system not built, call ignored.\n");
    return;
  }
  notifyEventListeners(kEventDeath, list, n, 0, nullptr);
}

// Passing the address of the parameter is sufficient, because the index is copied into the queue
// before the call returns.
void KyParticleSystem::removeParticle(int32_t i) { removeParticle(&i, 1); }

// Queues without raising an event. Indices outside the live range are skipped, so written but not
// yet admitted particles can't be removed this way; duplicates are accepted and sorted out in
// deleteParticles().
void KyParticleSystem::_removeParticle(const int32_t* list, size_t n) {
  if (!list) return;
  for (size_t k = 0; k < n; ++k)
    if (list[k] >= 0 && list[k] < m_particleCount) m_pendingRemovals.push_back(list[k]);
}

void KyParticleSystem::moveWrittenParticles(int32_t from, int32_t to, int32_t n) {
  // Upwards: every target lies below its source and below the sources still to move.
  for (int32_t k = 0; k < n; ++k) copyEntry(from + k, to + k);
}

void KyParticleSystem::deleteParticles() {
  // Listeners of the deletion may queue removals of their own: those land in the emptied queue
  // and take effect in the next round, before anything can reorder the particles they name. Each
  // round deletes at least one particle, so the rounds end. A listener calling this again (a grid
  // update, say) leaves its removals to the rounds already running.
  if (m_deletingRounds) return;
  // While this flag is set, nested calls return early, so the buffer behind `pending` stays
  // untouched during the event below.
  m_deletingRounds = true;
  while (!m_pendingRemovals.empty()) {
    m_deleting.swap(m_pendingRemovals);
    int32_t* pending = m_deleting.data();
    const int32_t n = static_cast<int32_t>(m_deleting.size());
    std::sort(pending, pending + n);
    const int32_t oldCount = m_particleCount;
    // Going from the highest index down ensures that the last live particle is a survivor whenever
    // it is moved into a gap. With 10 particles and {3, 7, 9} queued: 9 is last and just dropped,
    // 8 moves to 7, then 7 moves to 3, leaving 7 particles.
    for (int32_t k = n - 1; k >= 0; --k) {
      // After sorting, duplicates are neighbours. Counting one twice would remove an additional
      // particle that nobody asked for.
      if (k < n - 1 && pending[k] == pending[k + 1]) continue;
      if (pending[k] < m_particleCount - 1) copyEntry(m_particleCount - 1, pending[k]);
      --m_particleCount;
    }
    // Written, not yet admitted particles follow the live ones down.
    if (m_addedCount > 0 && m_particleCount < oldCount)
      moveWrittenParticles(oldCount, m_particleCount, m_addedCount);
    // The list holds the indices as they were before this round, sorted and possibly with
    // duplicates. Those slots may now hold other particles, so listeners must not read them as the
    // deleted ones.
    notifyEventListeners(kEventDeleted, pending, n, 0, nullptr);
    m_deleting.clear();
    // Nothing queued meanwhile: the queue keeps the grown buffer.
    if (m_pendingRemovals.empty()) m_pendingRemovals.swap(m_deleting);
  }
  m_deletingRounds = false;
}

// Lends the one scratch array to a single user at a time. Null means that it is lent already or
// could not be allocated, so callers need to check, and must give it back with releaseTmpArray().
int32_t* KyParticleSystem::getTmpArray() {
  if (!m_tmpArrayAvailable) return nullptr;
  m_tmpArrayAvailable = false;
  return m_tmpArray;
}

void KyParticleSystem::releaseTmpArray() { m_tmpArrayAvailable = m_tmpArray != nullptr; }

// ---- Events ----

void KyParticleSystem::initDefaultEvents() {
  // Fills the slots from the front and clears the rest, so events created later continue at
  // kBuiltInEventCount.
  for (int32_t i = 0; i < kBuiltInEventCount; ++i) m_events[i] = new KyPsEvent(kEventNames[i]);
  for (int32_t i = kBuiltInEventCount; i < kMaxEvents; ++i) m_events[i] = nullptr;
  m_eventCount = kBuiltInEventCount;
}

// Returns the index under which the new event is raised and listened to, or -1 when the table is
// full. A name used twice is not rejected; findEvent() then returns the earlier event.
int32_t KyParticleSystem::createNewEvent(const char* name) {
  if (m_eventCount >= kMaxEvents) return -1;
  m_events[m_eventCount] = new KyPsEvent(name);
  return m_eventCount++;
}

KyPsEvent* KyParticleSystem::getEvent(int32_t event) const {
  return event >= 0 && event < m_eventCount ? m_events[event] : nullptr;
}

// Searches just the events added through createNewEvent(). The built-in ones are addressed by
// index.
KyPsEvent* KyParticleSystem::findEvent(const char* name) const {
  for (int32_t i = kBuiltInEventCount; i < m_eventCount; ++i)
    if (m_events[i]->hasName(name)) return m_events[i];
  return nullptr;
}

void KyParticleSystem::addEventListener(const char* name, KyPsEventListener* listener) {
  if (KyPsEvent* e = findEvent(name)) e->addListener(listener);
}

void KyParticleSystem::addEventListener(int32_t event, KyPsEventListener* listener) {
  if (KyPsEvent* e = getEvent(event)) e->addListener(listener);
}

void KyParticleSystem::removeEventListener(const char* name, KyPsEventListener* listener) {
  if (KyPsEvent* e = findEvent(name)) e->removeListener(listener);
}

void KyParticleSystem::removeEventListener(int32_t event, KyPsEventListener* listener) {
  if (KyPsEvent* e = getEvent(event)) e->removeListener(listener);
}

// Delivers an event that concerns particles. Two events get special treatment: a birth without a
// list has one built for the listeners, and a death queues its particles for removal after the
// listeners have seen them. An unknown index ends the call without effect.
void KyParticleSystem::notifyEventListeners(int32_t event, int32_t* particles, int32_t count, int32_t extra,
                                            void* data) {
  KyPsEvent* e = getEvent(event);
  if (!e) return;
  // A listener that admits particles of its own raises a birth inside this one: the list of this
  // round is taken out of the member so that the inner round cannot overwrite or free it.
  KyArray<int32_t> births;
  if (event == kEventBirth && !particles && count > 0 && !e->getListeners().empty()) {
    births.swap(m_birthList);
    // The born ones are the last of the arrays: listeners get their indices.
    count = std::min(count, m_particleCount);
    births.resize(static_cast<size_t>(count));
    // With 50 live particles and 3 newborn ones the list becomes 47, 48, 49. This depends on the
    // caller having raised m_particleCount before the event.
    for (int32_t k = 0; k < count; ++k) births[static_cast<size_t>(k)] = m_particleCount - count + k;
    particles = births.data();
  }
  {
    const KyPsEvent::Walk walk(*e);
    for (size_t i = 0; i < walk.size(); ++i) walk[i]->listen(event, this, particles, count, extra, data);
  }
  // Comes after the listeners so that they are told of the death before the particles enter the
  // queue.
  if (event == kEventDeath && count > 0) _removeParticle(particles, static_cast<size_t>(count));
  // The grown buffer goes back for the next birth (the inner round's, if any, is freed).
  if (births.capacity() > m_birthList.capacity()) births.swap(m_birthList);
}

void KyParticleSystem::notifyEventListeners(int32_t event, double value, int32_t count, void* data) {
  KyPsEvent* e = getEvent(event);
  if (!e) return;
  const KyPsEvent::Walk walk(*e);
  for (size_t i = 0; i < walk.size(); ++i) walk[i]->listen(event, this, value, count, data);
}

// ---- Emitters ----

bool KyParticleSystem::addEmitter(KyPsEmitter* emitter, KyPsEventListener* listener, DetachEmitterFn detach) {
  // An emitter can be registered once; a repeated call is refused before a second listener
  // reference is taken. The stored position equals the index in m_emitters, which lets
  // removeEmitterEntry() find it without a search.
  if (!emitter || m_emitterPositions->count(emitter)) return false;
  takeReference(listener);
  m_emitterPositions->emplace(emitter, EmitterEntry{m_emitters.size(), listener, detach});
  m_emitters.push_back(emitter);
  return true;
}

// Removes by moving the last emitter into the gap, so the order of emitters isn't kept. With [A,
// B, C], removing A leaves [C, B], and the stored position of C changes from 2 to 0.
bool KyParticleSystem::removeEmitterEntry(KyPsEmitter* emitter) {
  const auto it = m_emitterPositions->find(emitter);
  if (it == m_emitterPositions->end()) return false;
  // Listener and position are copied out because erasing the map entry destroys them, while the
  // listener is still needed at the end.
  KyPsEventListener* listener = it->second.listener;
  const size_t position = it->second.position;
  const size_t last = m_emitters.size() - 1;
  if (position != last) {
    m_emitters[position] = m_emitters[last];
    (*m_emitterPositions)[m_emitters[position]].position = position;
  }
  m_emitterPositions->erase(it);
  m_emitters.pop_back();
  // Last: the emitter may go with this reference.
  releaseReference(listener);
  return true;
}

// ---- Forces ----

bool KyParticleSystem::addForce(KyPsForce* force) {
  // Adding a force twice is allowed: it then occupies two slots, holds two references and is
  // applied twice. removeForce() takes away one of them per call.
  if (!force || m_forceCount >= kMaxForces) return false;
  takeReference(force);
  m_forces[m_forceCount++] = force;
  return true;
}

bool KyParticleSystem::removeForce(KyPsForce* force) {
  for (int32_t i = 0; i < m_forceCount; ++i) {
    if (m_forces[i] != force) continue;
    --m_forceCount;
    // The last force fills the gap, so the order of application can change after a removal.
    m_forces[i] = m_forces[m_forceCount];
    m_forces[m_forceCount] = nullptr;
    releaseReference(force);
    return true;
  }
  return false;
}

void KyParticleSystem::resetForces() {
  // Before the build there is no force array, and nothing needs clearing. Only the live particles
  // are covered.
  if (m_forceIndex < 0 || !singleData[m_forceIndex].data) return;
  singleData[m_forceIndex].setTo0(0, m_particleCount);
}

void KyParticleSystem::applyForces() {
  for (int32_t i = 0; i < m_forceCount; ++i) m_forces[i]->apply(this);
}

// ---- Bounds ----

int32_t KyParticleSystem::addBound(KyPsBound* bound) {
  // Takes ownership in either case: a bound that finds no room is deleted, so callers can pass a
  // new object directly. The returned index remains usable, since bounds are kept until the
  // destructor.
  if (m_boundCount >= kMaxBounds) {
    delete bound;
    return -1;
  }
  m_bounds[m_boundCount] = bound;
  return m_boundCount++;
}

int32_t KyParticleSystem::addParticleIntBound(int32_t property, BoundConditionEnum condition, int32_t value,
                                              int32_t event) {
  return addParticleIntBound(property, condition, value, 0, event);
}

int32_t KyParticleSystem::addParticleIntBound(int32_t property, BoundConditionEnum condition, int32_t value,
                                              int32_t spread, int32_t event) {
  // The property is checked before a bound is created, so a refused call has nothing to free. The
  // same order is used in the other methods that add bounds.
  if (!holdsScalar(property)) return -1;
  if (condition == kLowerBound) return addBound(new KyPsLowerBound<int32_t>(property, value, spread, event));
  if (condition == kUpperBound) return addBound(new KyPsUpperBound<int32_t>(property, value, spread, event));
  return -1;
}

int32_t KyParticleSystem::addParticleRealBound(int32_t property, BoundConditionEnum condition, float value,
                                               float spread, int32_t event) {
  if (!holdsScalar(property)) return -1;
  if (condition == kLowerBound) return addBound(new KyPsLowerBound<float>(property, value, spread, event));
  if (condition == kUpperBound) return addBound(new KyPsUpperBound<float>(property, value, spread, event));
  return -1;
}

// A scalar bound reads four bytes a particle: a narrower column would be read past its entries.
bool KyParticleSystem::holdsScalar(int32_t property) const {
  return hasProperty(property) && singleData[property].size >= 4;
}

// A vector bound reads three floats a particle: a narrower column would be read past its end.
bool KyParticleSystem::holdsVector(int32_t property) const {
  return hasProperty(property) && singleData[property].size >= 12;
}

int32_t KyParticleSystem::addParticleVectorMagnitudeBound(int32_t property, BoundConditionEnum condition, float value,
                                                          int32_t event) {
  if (!holdsVector(property)) return -1;
  if (condition == kLowerBound) return addBound(new KyPsVectorMagnitudeLowerBound(property, value, event));
  if (condition == kUpperBound) return addBound(new KyPsVectorMagnitudeUpperBound(property, value, event));
  return -1;
}

int32_t KyParticleSystem::addParticleVectorComponentBound(int32_t property, BoundConditionEnum condition, float value,
                                                          int32_t component, int32_t event) {
  if (!holdsVector(property) || component < 0 || component > 2) return -1;
  if (condition == kLowerBound)
    return addBound(new KyPsVectorComponentLowerBound(property, value, component, event));
  if (condition == kUpperBound)
    return addBound(new KyPsVectorComponentUpperBound(property, value, component, event));
  return -1;
}

int32_t KyParticleSystem::addParticlePropertyBound(int32_t property, BoundConditionEnum condition,
                                                   int32_t otherProperty, int32_t event) {
  if (property < 0 || property >= singleDataCount || otherProperty < 0 || otherProperty >= singleDataCount) return -1;
  if (singleData[property].size != 4) return -1;
  if (condition == kLowerBound) return addBound(new KyPsLowerPropBound<float>(property, otherProperty, event));
  if (condition == kUpperBound) return addBound(new KyPsUpperPropBound<float>(property, otherProperty, event));
  return -1;
}

KyPsBound* KyParticleSystem::getParticleBound(int32_t index) const {
  return index >= 0 && index < m_boundCount ? m_bounds[index] : nullptr;
}

// ---- Step ----

bool KyParticleSystem::inLaterCollisionPass() {
  // Collision may run in more than one pass per frame, and particles must advance in the first one
  // alone. Without a current frame the answer is false, so the work is done.
  const KyFrame* frame = KyFrame::currentInstance();
  return frame && frame->getCollisionPass() > 0;
}

// Prepares the particles for collision. Written particles are admitted before the deletion, so a
// birth listener can have one removed in the same frame, and forces are cleared before
// applyForces(), which would otherwise lose its results.
void KyParticleSystem::preCollision() {
  if (inLaterCollisionPass()) return;
  // A step that never reached its integration left its box contacts to no particle.
  m_deferredBoxContacts.clear();
  initAddedParticles();
  deleteParticles();
  resetForces();
  updateGrid(false);
  applyForces();
  // Needs the forces just applied, as the distance a particle may cover depends on them.
  measureCollisionTravel();
  notifyEventListeners(kEventPreStep, frameTimeStep(), 0, nullptr);
}

// Records the greatest distance travelInStep() reports for a live particle in this step. A time
// step that is zero, negative or NaN fails the h > 0.0 test and leaves both step and travel at 0.
void KyParticleSystem::measureCollisionTravel() {
  const double h = frameTimeStep();
  m_collisionStep = h > 0.0 ? h : 0.0;
  m_collisionTravel = 0.0;
  if (m_collisionStep == 0.0 || m_velocityIndex < 0 || m_particleCount <= 0) return;
  VectorAccessor v, f;
  FloatAccessor m;
  getParticleVelocity(&v, 0);
  getParticleForce(&f, 0);
  getParticleMass(&m, 0);
  // Without a force array or a mass, the distance is estimated from the velocity alone.
  const bool forces = f.data != nullptr && m.data != nullptr;
  const float hf = static_cast<float>(h);
  for (int32_t i = 0; i < m_particleCount; ++i)
    m_collisionTravel = std::max(m_collisionTravel,
                                 travelInStep(v.at(i), forces ? f.at(i) : nullptr, forces ? m[i] : 0.0f, hf));
}

// Moves the particles on by one time step, after collision has contributed its forces. The
// deferred box contacts are answered first, since the steppers would otherwise integrate without
// them.
void KyParticleSystem::step() {
  if (inLaterCollisionPass()) return;
  KyPsAnswerDeferredBoxContacts(this);
  const double dt = frameTimeStep();
  // Steppers run in the order of their property index, so position at index 0 is handled before
  // the ages and other later columns.
  for (int32_t i = 0; i < singleDataCount; ++i)
    if (m_steppers[i]) m_steppers[i]->stepProperty(this, i, dt);
  // Bounds follow the steppers in order to test the new values. Particles found too old are queued
  // through the death event and disappear at the next deleteParticles().
  for (int32_t i = 0; i < m_boundCount; ++i) m_bounds[i]->apply(this);
  notifyEventListeners(kEventPostStep, dt, 0, nullptr);
  // The positions have changed, so the cells no longer match them.
  if (m_grid) m_grid->setUpdated(false);
}

// Takes ownership of the grid, which the destructor deletes. Passing the current grid again keeps
// it and connects it anew, and a null grid leaves the existing one in place.
void KyParticleSystem::setGrid(KyPsGrid* grid) {
  if (!grid) {
    LogDebug("KyParticleSystem::setGrid: null grid, call ignored.\n");
    return;
  }
  // The replaced grid's model would otherwise stay in the space and collide the particles twice.
  if (m_grid != grid) delete m_grid;
  m_grid = grid;
  m_grid->setUpdated(false);
  m_grid->setUniverse(getUniverse());
  m_grid->setParticleSystem(this);
}

// Queued particles are deleted first, because deletion moves particles to other indices and cells
// filled beforehand would refer to the wrong ones. Without a grid neither the deletion nor the two
// events take place.
void KyParticleSystem::updateGrid(bool force) {
  if (!m_grid) return;
  deleteParticles();
  const double dt = frameTimeStep();
  notifyEventListeners(kEventPreGridUpdate, dt, 0, nullptr);
  m_grid->updateCells(force);
  notifyEventListeners(kEventPostGridUpdate, dt, 0, nullptr);
}

bool KyParticleSystem::gridUpdated() const { return m_grid && m_grid->getUpdated(); }

void KyParticleSystem::resetGridUpdate() {
  // Sets the flag to true, marking the cells as current; setGrid() and step() are what mark them
  // as outdated.
  if (m_grid) m_grid->setUpdated(true);
}

// Drops the particles without death events and lets the filler create new ones; a null filler
// leaves the system empty. The grid update is forced because its cells still describe the old
// particles.
void KyParticleSystem::reset(KyPsFiller* filler) {
  m_particleCount = 0;
  // Queued indices and written particles referred to the particles just dropped.
  m_pendingRemovals.clear();
  m_addedCount = 0;
  if (filler) filler->fill(this);
  resetForces();
  updateGrid(true);
}

void KyParticleSystem::onUniverseChanged(KyUniverse* previous, KyUniverse* current) {
  if (m_grid) m_grid->setUniverse(current);
  // The material leaves the old universe's table and enters the new one's.
  KySmartPtr<KyMaterial> hold = m_material;
  _setMaterial(nullptr, previous);
  _setMaterial(hold.get(), current);
}

void KyParticleSystem::printBeyond(int32_t property, float max, const char* format, const char* label) const {
  // Compares the components one by one, not the length: with max = 5, (4, 4, 4) is not printed,
  // whereas (0, -6, 0) is. The format must take a string, an integer and three doubles, and the
  // property must hold three floats.
  if (property < 0 || !singleData[property].data) return;
  for (int32_t i = 0; i < m_particleCount; ++i) {
    const float* v = reinterpret_cast<const float*>(getPropertyValueAt(property, i));
    if (std::fabs(v[0]) > max || std::fabs(v[1]) > max || std::fabs(v[2]) > max)
      std::printf(format, label ? label : "", i, static_cast<double>(v[0]), static_cast<double>(v[1]),
                  static_cast<double>(v[2]));
  }
}

void KyParticleSystem::testForce(float max, const char* label) const {
  printBeyond(m_forceIndex, max, "maxforce %s %d %g %g %g\n", label);
}

void KyParticleSystem::testSpeed(float max, const char* label) const {
  printBeyond(m_velocityIndex, max, "maxspeed %s %d %g %g %g\n", label);
}

void KyParticleSystem::testPos(float max, const char* label) const {
  printBeyond(m_positionIndex, max, "maxpos %s %d %g %g %g\n", label);
}

// ---- Collision settings ----

void KyParticleSystem::setMaterial(KyMaterial* material) {
  if (material == m_material.get()) return;
  _setMaterial(material, getUniverse());
}

// Exchanges the material in the table of the given universe, which is passed in because
// onUniverseChanged() has to address the previous one and the current one in turn. Without a
// universe, model or table, the material is simply held until a universe is set.
void KyParticleSystem::_setMaterial(KyMaterial* material, KyUniverse* universe) {
  KySmartPtr<KyRigidBodyResponseModel> model = universe ? universe->getRigidBodyResponseModel() : nullptr;
  KyMaterialTable* table = model ? model->getMaterialTable() : nullptr;
  if (!table) {
    m_material = material;
    return;
  }
  // The table keeps its own copy: a material nobody holds goes when this call ends, as a
  // geometry's does.
  const KySmartPtr<KyMaterial> held(material);
  if (m_material) {
    // The usage is withdrawn before the table is asked to remove the material, while m_material
    // still keeps the object alive.
    m_material->unregisterUsage(this);
    table->removeMaterial(m_material.get());
  }
  KyMaterial* registered = material ? table->registerMaterial(material) : nullptr;
  if (registered) registered->registerUsage(this);
  // Stores what the table returned rather than the argument, so that a later removal names the
  // object the table knows.
  m_material = registered;
}

void KyParticleSystem::setCollisionEnable(KyParticleSystem* other, bool enable) {
  ZancModel* a = modelOf(m_grid);
  ZancModel* b = other ? modelOf(other->m_grid) : nullptr;
  // Pairs are switched within one space, so both systems need a grid whose model is in the same
  // space. Otherwise the call has no effect, and it has to be repeated once the grids are in
  // place.
  if (!a || !b || !a->space || a->space != b->space) return;
  if (enable)
    ZancSpaceEnablePair(a, b);
  else
    ZancSpaceDisablePair(a, b);
}

void KyParticleSystem::setCollisionEnable(KyCollisionGeometry* geometry, bool enable) {
  ZancModel* a = modelOf(m_grid);
  if (!a || !geometry || !geometry->isCollisionEnabled()) return;
  ZancModel* b = geometry->getZancModel();
  if (!b || !a->space || a->space != b->space) return;
  if (enable)
    ZancSpaceEnablePair(a, b);
  else
    ZancSpaceDisablePair(a, b);
}

void KyParticleSystem::setCollisionEnable(KyPart* part, bool enable) {
  ZancModel* a = modelOf(m_grid);
  if (!a || !a->space || !part) return;
  // Switches the pairs one geometry at a time. Geometries without a model or in another space are
  // skipped, and the remaining ones are still handled.
  for (KyCollisionGeometry* geometry : part->getCollisionGeometries()) {
    ZancModel* b = geometry->getZancModel();
    if (!b || b->space != a->space) continue;
    if (enable)
      ZancSpaceEnablePair(a, b);
    else
      ZancSpaceDisablePair(a, b);
  }
}

// False also covers pairs that can't meet at all, such as systems without a grid or in different
// spaces.
bool KyParticleSystem::getCollisionEnable(KyParticleSystem* other) const {
  ZancModel* a = modelOf(m_grid);
  ZancModel* b = other ? modelOf(other->m_grid) : nullptr;
  if (!a || !b || !a->space || a->space != b->space) return false;
  return ZancSpacePairIsEnabled(a, b);
}

bool KyParticleSystem::getCollisionEnable(KyCollisionGeometry* geometry) const {
  ZancModel* a = modelOf(m_grid);
  if (!a || !geometry || !geometry->isCollisionEnabled()) return false;
  ZancModel* b = geometry->getZancModel();
  if (!b || !a->space || a->space != b->space) return false;
  return ZancSpacePairIsEnabled(a, b);
}

KyIntersectFilter* KyParticleSystem::getIntersectFilter() const {
  ZancModel* m = modelOf(m_grid);
  return m ? m->filter : nullptr;
}

// The filter is stored in the grid's model, not in the particle system. It must therefore be set
// after setGrid(), and again when a different grid replaces the current one.
void KyParticleSystem::setIntersectFilter(KyIntersectFilter* filter) {
  if (!m_grid) {
    LogDebug(
        "KyParticleSystem::setIntersectFilter: no grid set in particle system. This call will have no effect.\n");
    return;
  }
  if (ZancModel* m = m_grid->getZancModel()) m->filter = filter;
}

}  // namespace Ky
