#pragma once
// Shared pieces of the emitter, filler and state tests: a built particle system with helpers to
// read particles, and a listener that records the events it hears.
#include <cstdint>
#include <vector>

#include "Ky/KyParticleSystem.h"
#include "Ky/KyPsEventListener.h"
#include "KyPlatform/KyRefCount.h"

namespace KyPsTest {

inline const float* position(const Ky::KyParticleSystem& ps, int32_t i) {
  return reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i));
}
inline const float* velocity(const Ky::KyParticleSystem& ps, int32_t i) {
  return reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getVelocityIndex(), i));
}
inline float* position(Ky::KyParticleSystem& ps, int32_t i) {
  return reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i));
}
inline float* velocity(Ky::KyParticleSystem& ps, int32_t i) {
  return reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getVelocityIndex(), i));
}

// Live particles written with addParticle and admitted.
inline void addParticles(Ky::KyParticleSystem& ps, int32_t n, double x = 0.0, double vz = 0.0) {
  for (int32_t i = 0; i < n; ++i) {
    const double p[3] = {x + i, 2.0 * i, -1.0 * i};
    const double v[3] = {0.5 * i, 0.0, vz};
    ps.addParticle(p, v);
  }
  ps.initAddedParticles();
}

struct Heard {
  int32_t event;
  int32_t count;
  int32_t extra;
  void* data;
  std::vector<int32_t> indices;
  bool indexForm;
};

class Recorder : public Ky::KyPsEventListener {
 public:
  void listen(int32_t event, Ky::KyParticleSystem*, double, int32_t count, void* data) override {
    heard.push_back({event, count, 0, data, {}, false});
  }
  void listen(int32_t event, Ky::KyParticleSystem*, int32_t* particles, int32_t count, int32_t extra,
              void* data) override {
    Heard h{event, count, extra, data, {}, true};
    if (particles)
      for (int32_t i = 0; i < count; ++i) h.indices.push_back(particles[i]);
    heard.push_back(h);
  }
  std::vector<Heard> of(int32_t event) const {
    std::vector<Heard> out;
    for (const Heard& h : heard)
      if (h.event == event) out.push_back(h);
    return out;
  }
  std::vector<Heard> heard;
};

// A built system of the given capacity (separate layout).
struct System {
  explicit System(int32_t capacity) : ps(capacity, Ky::KyParticleSystem::kLayoutSeparate) { ps.build(); }
  // A recorder registered for every built-in event.
  Recorder* listenAll() {
    recorder = new Recorder;
    for (int32_t e = 0; e <= 10; ++e) ps.addEventListener(e, recorder.get());
    return recorder.get();
  }
  Ky::KyParticleSystem ps;
  Ky::KySmartPtr<Recorder> recorder;
};

}  // namespace KyPsTest
