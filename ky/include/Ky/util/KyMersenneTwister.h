#pragma once
// The MT19937 stream: 624 words of state and the index of the next word to temper. Seeding is
// constexpr so that process-wide generators are constant-initialised before any code runs.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyMersenneTwister {
 public:
  static constexpr size_t kStateSize = 624;

  constexpr explicit KyMersenneTwister(uint32_t value = 5489u) { seed(value); }

  constexpr void seed(uint32_t value) {
    m_state[0] = value;
    for (uint32_t i = 1; i < kStateSize; ++i) {
      m_state[i] = 1812433253u * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) + i;
    }
    m_index = kStateSize;
  }

  // The next tempered output.
  uint32_t next() {
    if (m_index >= kStateSize) twist();
    uint32_t y = m_state[m_index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  // Regenerates all 624 words; out of line, it runs once per 624 draws.
  void twist();

  uint32_t m_state[kStateSize] = {};
  size_t m_index = kStateSize;
};

}  // namespace Ky
