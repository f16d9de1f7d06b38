#pragma once
// A saved moment of a particle system: the particle count, positions, velocities and (when the
// system keeps them) ages, and the emission settings of each of its emitters. Restoring removes
// the particles born since, wherever the grid's sorts put them (announced as deaths, while their
// data is still readable), adds back those gone (announced as births) at the end of the arrays,
// then writes the saved values. Each particle's other persistent properties come back with it,
// since the grid's sort and the removals move them together.
// Particles written and not yet admitted at the save are written again, and those written since
// are dropped. A derived system may keep more of the moment (the position-based one its
// constraint entries). Nothing else is saved: data recomputed every step (forces), grids,
// events, the emitters' owed counts and random sequences.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/particles/KyPsEmitter.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyParticleSystem;

class KY_CORE_API KyPsEmitterState {
 public:
  KyPsEmitterState() = default;
  KyPsEmitterState(const KyPsEmitterState&) = default;
  KyPsEmitterState& operator=(const KyPsEmitterState&) = default;
  ~KyPsEmitterState() = default;

  void loadState(KyPsEmitter* emitter);
  // Puts the settings back into the recorded emitter; nothing when it is gone or none was recorded.
  void restoreState();

  KyPsEmitter* getEmitter() const { return m_emitter.get(); }
  double getRate() const { return m_rate; }
  double getRateDev() const { return m_rateDev; }
  int32_t getNumToGenerate() const { return m_numToGenerate; }
  int32_t getMaxToGenerate() const { return m_maxToGenerate; }

 private:
  // Cleared when the emitter is deleted.
  KyWeakPtr<KyPsEmitter> m_emitter;
  float m_position[3] = {0.0f, 0.0f, 0.0f};
  float m_velocity[3] = {0.0f, 0.0f, 0.0f};
  double m_rate = 0.0;
  double m_rateDev = 0.0;
  int32_t m_numToGenerate = 0;
  int32_t m_maxToGenerate = 0;
};

class KY_CORE_API KyPsState {
 public:
  using Vector3f = KyMath::Vector3T<float>;

  KyPsState() = default;
  KyPsState(const KyPsState&) = default;
  KyPsState& operator=(const KyPsState&) = default;
  ~KyPsState() = default;

  bool isEmpty() const { return m_system == nullptr; }
  // Takes a state of `system` (kept alive by the host until restored); null empties the state.
  void loadState(KyParticleSystem* system);
  void restoreState();

  KyParticleSystem* getParticleSystem() const { return m_system; }
  int32_t getParticleCount() const { return m_particleCount; }
  const KyArray<KyPsEmitterState>& getEmitterStates() const { return m_emitterStates; }

 private:
  void saveRecords(const KyParticleSystem& system, int32_t n);
  void restoreRecords(KyParticleSystem* system, int32_t count) const;
  // The live particles the state does not hold, in slot order.
  void findLeaving(const KyParticleSystem& system, KyArray<int32_t>& leaving) const;

  KyParticleSystem* m_system = nullptr;
  KyArray<KyPsEmitterState> m_emitterStates;
  int32_t m_particleCount = 0;
  int32_t m_writtenCount = 0;  // written behind the live ones, not yet admitted
  int32_t m_recordCount = 0;   // records saved: the live and the written particles
  KyArray<double> m_ages;
  KyArray<Vector3f> m_positions;
  KyArray<Vector3f> m_velocities;
  KyArray<int32_t> m_pendingRemovals;  // queued when the state was taken
  // The persistent per-particle records of the saved particles, struct after struct.
  KyArray<int32_t> m_recordStructs;
  KyArray<char> m_records;
  // The saved particles' identities (the system's identity property), in slot order.
  KyArray<uint32_t> m_identities;
  // What the system keeps of its own for the moment; shared by the copies of the state.
  KySmartPtr<KyRefCount> m_systemSaved;
};

}  // namespace Ky
