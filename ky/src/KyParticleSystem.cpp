/*
 * Stores particle data in arrays reached by property index and admits particles in two stages.
 * Properties are declared first, then build() sizes the storage and closes the set; adding a
 * property after that returns -1. addParticle writes position and velocity into slots past the
 * current count, and initAddedParticles fills in the rest and counts them in. A property has
 * either one entry per particle or a single shared entry, and getPropertyValueAt serves both.
 */
#include "Ky/KyParticleSystem.h"

#include <cstring>

#include "Ky/KyPsGrid.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"

namespace Ky {

KyParticleSystem::KyParticleSystem(int32_t maxCount, MemoryLayoutEnum layout)
    : m_maxCount(maxCount < 0 ? 0 : maxCount), m_layout(layout) {
  m_positionIndex = addSingleData(12, 0, m_maxCount, true);
  m_velocityIndex = addSingleData(12, 1, m_maxCount, true);
  // The interleaved layout puts force in the same struct as velocity; otherwise it goes to struct
  // 2. Position, velocity and force take 12 bytes each, three floats.
  m_forceIndex = addSingleData(12, layout == kLayoutInterleaved ? 1 : 2, m_maxCount, false);
  m_idIndex = addVariableProperty(4, true);
  m_tmpArray = static_cast<int32_t*>(ZanMemoryAPI.create(static_cast<uint64_t>(m_maxCount + 1) * sizeof(int32_t)));
  m_tmpArrayAvailable = m_tmpArray != nullptr;
}

KyParticleSystem::~KyParticleSystem() {
  if (m_tmpArray) ZanMemoryAPI.destroy(m_tmpArray);
  delete m_grid;
}

int32_t KyParticleSystem::findStructIndex(int32_t entryCount) const {
  switch (m_layout) {
    case kLayoutSeparate:
      return firstFreeStruct();
    case kLayoutInterleaved:
      return lastStructOfLength(entryCount);
  }
  LogDebug("KyParticleSystem::findStructIndex: selected memory layout %d is invalid.\n", static_cast<int>(m_layout));
  return -1;
}

int32_t KyParticleSystem::addVariableProperty(int32_t size, bool persistent) {
  if (m_built) return -1;
  const int32_t s = findStructIndex(m_maxCount);
  if (s < 0) return -1;
  return addSingleData(size, s, m_maxCount, persistent);
}

int32_t KyParticleSystem::addFixedProperty(int32_t size, const void* value) {
  if (m_built) return -1;
  const int32_t s = findStructIndex(1);
  if (s < 0) return -1;
  return addFixedSingleData(size, s, value);
}

int32_t KyParticleSystem::addParticleAgeProperty() {
  if (m_ageIndex == -1 && !m_built) m_ageIndex = addVariableProperty(4, true);
  return m_ageIndex;
}

char* KyParticleSystem::getPropertyValueAt(int32_t index, int32_t particle) {
  const SingleData& d = singleData[index];
  // A fixed property has one entry, so every particle reads entry 0. Any index at or past
  // entryCount lands there too, so writers must check the range themselves.
  const int32_t i = particle < d.entryCount ? particle : 0;
  // The product is taken in 64 bits: 200 million particles at a stride of 12 make 2.4 billion
  // bytes, past the range of int32_t.
  return d.data + static_cast<int64_t>(i) * d.stride;
}

const char* KyParticleSystem::getPropertyValueAt(int32_t index, int32_t particle) const {
  return const_cast<KyParticleSystem*>(this)->getPropertyValueAt(index, particle);
}

void KyParticleSystem::setCommonOrProperty(float value, float deviation, bool variable, float& common, float& mean,
                                           int32_t& index) {
  // A nonzero common value serves all particles; zero sends valueOf to the property instead. A
  // constant 0 set before build() still works, because its fixed property holds 0 and is read from
  // entry 0.
  common = deviation == 0.0f && !variable ? value : 0.0f;
  mean = value;
  if (index == -1) {
    if (deviation == 0.0f && !variable) {
      if (!m_built) index = addFixedProperty(4, &value);
      return;
    }
    index = addVariableProperty(4, true);
    if (index != -1 && m_built) {
      FloatAccessor a;
      a.loadAt(singleData[index], 0);
      a.set(value, m_particleCount + m_addedCount);
    }
    return;
  }
  if (isDataFixed(index)) {
    std::memcpy(getPropertyValueAt(index, 0), &value, sizeof(float));
  } else if (m_built) {
    // New per-particle values are drawn at admission; existing ones are set now.
    FloatAccessor a;
    a.loadAt(singleData[index], 0);
    a.set(value, m_particleCount + m_addedCount);
  }
}

void KyParticleSystem::setParticleMass(float mass, float deviation, bool variable) {
  setCommonOrProperty(mass, deviation, variable, m_massValue, m_massMean, m_massIndex);
}

void KyParticleSystem::setParticleRadius(float radius, float deviation, bool variable) {
  setCommonOrProperty(radius, deviation, variable, m_radiusValue, m_radiusMean, m_radiusIndex);
}

void KyParticleSystem::build() {
  if (m_built) return;
  // The default mass of 1 has to be set before m_built, because addFixedProperty refuses
  // afterwards.
  if (m_massIndex == -1) setParticleMass(1.0f, 0.0f, false);
  resize();
  m_built = true;
}

void KyParticleSystem::addParticle(const double* position, const double* velocity) {
  if (!m_built) return;
  // New slots follow both counted and waiting particles: 10 counted and 2 waiting give slot 12. A
  // full system drops the particle without a report.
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

void KyParticleSystem::initAddedParticles() {
  const int32_t first = m_particleCount;
  const int32_t last = m_particleCount + m_addedCount;
  for (int32_t i = first; i < last; ++i) {
    // addParticle sets only position and velocity, so the force must be cleared here.
    std::memset(getPropertyValueAt(m_forceIndex, i), 0, 12);
    *reinterpret_cast<uint32_t*>(getPropertyValueAt(m_idIndex, i)) = m_nextId++;
    // A fixed property has one entry shared by all particles and needs no write per particle.
    if (m_radiusIndex != -1 && !isDataFixed(m_radiusIndex))
      *reinterpret_cast<float*>(getPropertyValueAt(m_radiusIndex, i)) = m_radiusMean;
    if (m_massIndex != -1 && !isDataFixed(m_massIndex))
      *reinterpret_cast<float*>(getPropertyValueAt(m_massIndex, i)) = m_massMean;
  }
  // The count moves only after the loop, so m_particleCount covers fully initialised particles.
  m_particleCount = last;
  m_addedCount = 0;
}

void KyParticleSystem::getParticlePosition(VectorAccessor* a, int32_t first) const {
  a->loadAt(singleData[m_positionIndex], first);
}
void KyParticleSystem::getParticleVelocity(VectorAccessor* a, int32_t first) const {
  a->loadAt(singleData[m_velocityIndex], first);
}
void KyParticleSystem::getParticleForce(VectorAccessor* a, int32_t first) const {
  a->loadAt(singleData[m_forceIndex], first);
}
void KyParticleSystem::getParticleMass(FloatAccessor* a, int32_t first) const { a->loadAt(singleData[m_massIndex], first); }
void KyParticleSystem::getParticleRadius(FloatAccessor* a, int32_t first) const {
  a->loadAt(singleData[m_radiusIndex], first);
}

float KyParticleSystem::valueOf(float common, int32_t index, int32_t i) const {
  if (common != 0.0f) return common;
  // Neither a common value nor a property: nothing to read.
  if (index == -1 || !singleData[index].data) return 0.0f;
  return *reinterpret_cast<const float*>(getPropertyValueAt(index, i));
}

float KyParticleSystem::getParticleMassValue(int32_t i) const { return valueOf(m_massValue, m_massIndex, i); }
float KyParticleSystem::getParticleRadiusValue(int32_t i) const { return valueOf(m_radiusValue, m_radiusIndex, i); }

int32_t* KyParticleSystem::getTmpArray() {
  if (!m_tmpArrayAvailable) return nullptr;
  // One borrower at a time: a second call gets null until releaseTmpArray. The contents are not
  // cleared between loans.
  m_tmpArrayAvailable = false;
  return m_tmpArray;
}

void KyParticleSystem::releaseTmpArray() { m_tmpArrayAvailable = m_tmpArray != nullptr; }

void KyParticleSystem::setGrid(KyPsGrid* grid) {
  // The system owns its grid. Without this test, setting the same grid again would delete it and
  // then use it.
  if (grid == m_grid) return;
  delete m_grid;
  m_grid = grid;
  if (m_grid) m_grid->setParticleSystem(this);
}

}  // namespace Ky
