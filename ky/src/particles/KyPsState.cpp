#include "Ky/particles/KyPsState.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "Ky/particles/KyParticleSystem.h"

namespace Ky {

namespace {
constexpr int32_t kDeathEvent = 4;
}

void KyPsEmitterState::loadState(KyPsEmitter* emitter) {
  m_emitter = emitter;
  if (!emitter) return;
  emitter->getPosition(m_position);
  emitter->getVelocity(m_velocity);
  m_rate = emitter->getRate();
  m_rateDev = emitter->getRateDev();
  m_numToGenerate = emitter->getNumToGenerate();
  m_maxToGenerate = emitter->getMaxToGenerate();
}

void KyPsEmitterState::restoreState() {
  KyPsEmitter* const emitter = m_emitter.get();
  if (!emitter) return;
  emitter->setRate(static_cast<float>(m_rate), static_cast<float>(m_rateDev));
  if (m_numToGenerate > 0) emitter->setNumToGenerate(m_numToGenerate);
  emitter->setMaxToGenerate(m_maxToGenerate);
  emitter->setPosition(m_position);
  emitter->setVelocity(m_velocity);
}

// The grid's sort and the removals permute every persistent struct: a position written back by
// index alone would land on the slot of another particle, with that particle's mass and radius.
void KyPsState::saveRecords(const KyParticleSystem& system, int32_t n) {
  uint64_t bytes = 0;
  for (int32_t k = 0; k < system.getPersistentStructCount(); ++k) {
    const KyStructuredArrays::StructData& st = system.getStructData(system.getPersistentStructs()[k]);
    if (st.data) bytes += static_cast<uint64_t>(n) * static_cast<uint64_t>(st.stride);
  }
  m_records.resize(static_cast<size_t>(bytes));
  uint64_t offset = 0;
  for (int32_t k = 0; k < system.getPersistentStructCount(); ++k) {
    const int32_t index = system.getPersistentStructs()[k];
    const KyStructuredArrays::StructData& st = system.getStructData(index);
    if (!st.data) continue;
    const uint64_t size = static_cast<uint64_t>(n) * static_cast<uint64_t>(st.stride);
    if (size > 0) std::memcpy(m_records.data() + offset, st.data, static_cast<size_t>(size));
    m_recordStructs.push_back(index);
    m_recordStructs.push_back(st.stride);
    offset += size;
  }
}

void KyPsState::restoreRecords(KyParticleSystem* system, int32_t count) const {
  const uint64_t n = static_cast<uint64_t>(m_recordCount);
  uint64_t offset = 0;
  for (size_t k = 0; k + 1 < m_recordStructs.size(); k += 2) {
    const KyStructuredArrays::StructData& st = system->getStructData(m_recordStructs[k]);
    const uint64_t stride = static_cast<uint64_t>(m_recordStructs[k + 1]);
    if (st.data && static_cast<uint64_t>(st.stride) == stride && count > 0)
      std::memcpy(st.data, m_records.data() + offset, static_cast<size_t>(static_cast<uint64_t>(count) * stride));
    offset += n * stride;
  }
}

// Each saved identity accounts for one live particle; the others go. The grid's sorts since the
// save put the particles born since anywhere, so slot numbers alone cannot tell them.
void KyPsState::findLeaving(const KyParticleSystem& system, KyArray<int32_t>& leaving) const {
  leaving.clear();
  const int32_t m = system.getParticleCount();
  const int32_t n = m_particleCount;
  const KyStructuredArrays::SingleData* ids = system.getPropertyData(system.stateIdentityIndex());
  if (!ids || !ids->data || ids->size != 4 || ids->entryCount < m || m_identities.size() != static_cast<size_t>(n)) {
    // Nothing to tell them by: the slots past the saved count go.
    for (int32_t i = n; i < m; ++i) leaving.push_back(i);
    return;
  }
  std::vector<std::pair<uint32_t, int32_t>> live(static_cast<size_t>(m));
  for (int32_t i = 0; i < m; ++i)
    live[static_cast<size_t>(i)] = {*reinterpret_cast<const uint32_t*>(ids->getEntryAt(i)), i};
  std::sort(live.begin(), live.end());
  std::vector<uint32_t> saved(m_identities.begin(), m_identities.end());
  std::sort(saved.begin(), saved.end());
  size_t j = 0;
  for (const auto& particle : live) {
    while (j < saved.size() && saved[j] < particle.first) ++j;
    if (j < saved.size() && saved[j] == particle.first)
      ++j;
    else
      leaving.push_back(particle.second);
  }
  std::sort(leaving.begin(), leaving.end());
}

void KyPsState::loadState(KyParticleSystem* system) {
  m_ages.clear();
  m_positions.clear();
  m_velocities.clear();
  m_emitterStates.clear();
  m_pendingRemovals.clear();
  m_recordStructs.clear();
  m_records.clear();
  m_identities.clear();
  m_systemSaved = nullptr;
  m_system = system;
  m_particleCount = 0;
  m_writtenCount = 0;
  m_recordCount = 0;
  if (!system) return;
  const int32_t n = system->getParticleCount();
  m_particleCount = n;
  // Particles written and not yet admitted belong to the moment too: admitted at the next step.
  m_writtenCount = system->getAddedParticleCount();
  // Removals queued at this moment (a bound's deaths) take effect at the next pre-collision.
  m_pendingRemovals = system->getPendingRemovals();
  VectorAccessor positions;
  VectorAccessor velocities;
  system->getParticlePosition(&positions, 0);
  system->getParticleVelocity(&velocities, 0);
  m_positions.resize(static_cast<size_t>(n));
  m_velocities.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const float* p = positions.at(i);
    const float* v = velocities.at(i);
    m_positions[static_cast<size_t>(i)] = Vector3f(p[0], p[1], p[2]);
    m_velocities[static_cast<size_t>(i)] = Vector3f(v[0], v[1], v[2]);
  }
  const int32_t ageIndex = system->getParticleAgeIndex();
  if (ageIndex != -1) {
    FloatAccessor ages;
    ages.loadAt(system->getSingleData(ageIndex), 0);
    m_ages.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) m_ages[static_cast<size_t>(i)] = ages[i];
  }
  m_recordCount = n + m_writtenCount;
  saveRecords(*system, m_recordCount);
  if (const KyStructuredArrays::SingleData* ids = system->getPropertyData(system->stateIdentityIndex())) {
    if (ids->data && ids->size == 4 && ids->entryCount >= n) {
      m_identities.resize(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i)
        m_identities[static_cast<size_t>(i)] = *reinterpret_cast<const uint32_t*>(ids->getEntryAt(i));
    }
  }
  m_systemSaved = system->stateSaving();
  const int32_t emitters = static_cast<int32_t>(system->getEmitterCount());
  m_emitterStates.resize(static_cast<size_t>(emitters));
  for (int32_t k = 0; k < emitters; ++k) m_emitterStates[static_cast<size_t>(k)].loadState(system->getEmitter(static_cast<size_t>(k)));
}

void KyPsState::restoreState() {
  KyParticleSystem* const system = m_system;
  if (!system) return;
  const int32_t n = m_particleCount;
  // Before the deaths below: the grid's sorts since the save put the particles born since anywhere,
  // not in the last slots that are taken out.
  system->stateRestoring();
  // Removals queued and particles written since the save belong to the abandoned future.
  system->m_pendingRemovals.clear();
  system->m_addedCount = 0;
  // The particles the state does not hold die (listeners read them before they go); the saved
  // ones lost since come back as births.
  KyArray<int32_t> leaving;
  findLeaving(*system, leaving);
  if (!leaving.empty()) {
    system->notifyEventListeners(kDeathEvent, leaving.data(), static_cast<int32_t>(leaving.size()), 0, nullptr);
    system->deleteParticles();
  }
  const int32_t m = system->getParticleCount();
  if (m < n) {
    const double zero[3] = {0.0, 0.0, 0.0};
    for (int32_t i = m; i < n; ++i) system->addParticle(zero, zero);
    system->initAddedParticles();
  }
  // Only what the system now holds is written back (a full system may refuse re-added particles).
  const int32_t count = n < system->getParticleCount() ? n : system->getParticleCount();
  // With the saved count back, so are the particles then written and not yet admitted.
  const bool whole = count == n;
  restoreRecords(system, whole ? m_recordCount : count);
  system->stateRestored(whole ? m_recordCount : count);
  if (m_systemSaved) system->stateRestoredFrom(m_systemSaved.get(), whole ? m_recordCount : count);
  if (whole) system->m_addedCount = m_writtenCount;
  VectorAccessor positions;
  VectorAccessor velocities;
  system->getParticlePosition(&positions, 0);
  system->getParticleVelocity(&velocities, 0);
  for (int32_t i = 0; i < count; ++i) {
    const Vector3f& p = m_positions[static_cast<size_t>(i)];
    const Vector3f& v = m_velocities[static_cast<size_t>(i)];
    float* pp = positions.at(i);
    float* vv = velocities.at(i);
    pp[0] = p.x;
    pp[1] = p.y;
    pp[2] = p.z;
    vv[0] = v.x;
    vv[1] = v.y;
    vv[2] = v.z;
  }
  // Ages only when they were saved for this count (the age property may be newer than the state).
  const int32_t ageIndex = system->getParticleAgeIndex();
  if (ageIndex != -1 && m_ages.size() == static_cast<size_t>(n)) {
    FloatAccessor ages;
    ages.loadAt(system->getSingleData(ageIndex), 0);
    for (int32_t i = 0; i < count; ++i) ages[i] = static_cast<float>(m_ages[static_cast<size_t>(i)]);
  }
  for (KyPsEmitterState& state : m_emitterStates) state.restoreState();
  // The saved moment's removals, as queued then (all below the saved count).
  for (int32_t i : m_pendingRemovals)
    if (i < system->getParticleCount()) system->m_pendingRemovals.push_back(i);
}

}  // namespace Ky
