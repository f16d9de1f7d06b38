/*
 * Computes non-cryptographic hashes in three MurmurHash3 variants, plus a chainable CRC-32. Each
 * Murmur function consumes the key in whole blocks, folds the 1 to 3 or 1 to 15 leftover bytes in
 * as a partial block, then mixes in the length and finalises, so those stages must stay in that
 * order. Blocks are loaded in host byte order while leftovers are assembled lowest byte first, so
 * digests depend on the machine's endianness. Nothing is kept between calls; the CRC table is a
 * compile-time constant.
 */
#include "KyPlatform/KyHash.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

// The count must stay between 1 and 31, because a count of 0 would shift by the full 32 bits,
// which is undefined. Callers here pass constants from 13 to 19.
inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
inline uint64_t rotl64(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// memcpy keeps unaligned keys defined; on x86-64 it is one load.
inline uint32_t block32(const uint8_t* p, int i) {
  uint32_t v;
  // The index is widened before it is scaled, so the byte offset is not computed in int.
  std::memcpy(&v, p + 4 * static_cast<std::ptrdiff_t>(i), sizeof v);
  return v;
}
inline uint64_t block64(const uint8_t* p, int i) {
  uint64_t v;
  std::memcpy(&v, p + 8 * static_cast<std::ptrdiff_t>(i), sizeof v);
  return v;
}

// Every step can be undone (a xor with its own shift, a multiplication by an odd constant), so
// distinct inputs stay distinct. Zero maps to zero: an empty key with seed 0 therefore hashes to
// 0.
inline uint32_t fmix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

inline uint64_t fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

constexpr std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Each pass consumes one bit, lowest first. For n = 128, seven plain shifts bring c to 1 and
    // the eighth pass turns it into 0xEDB88320, which becomes table[128].
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Built by the compiler: no first-use race.
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

}  // namespace

// Writes 4 bytes to out, which needs no particular alignment because the result is copied
// bytewise.
void MurmurHash3_x86_32(const void* key, int len, uint32_t seed, void* out) {
  const uint8_t* data = static_cast<const uint8_t*>(key);
  // A negative length names no bytes: nothing before the key is read.
  const int bytes = len > 0 ? len : 0;
  // Rounds down: a 7-byte key gives one block and leaves 3 bytes for the switch below.
  const int nblocks = bytes / 4;
  uint32_t h1 = seed;
  const uint32_t c1 = 0xcc9e2d51;
  const uint32_t c2 = 0x1b873593;

  for (int i = 0; i < nblocks; ++i) {
    uint32_t k1 = block32(data, i);
    k1 *= c1;
    k1 = rotl32(k1, 15);
    k1 *= c2;
    h1 ^= k1;
    h1 = rotl32(h1, 13);
    h1 = h1 * 5 + 0xe6546b64;
  }

  const uint8_t* tail = data + nblocks * 4;
  uint32_t k1 = 0;
  // Enters at the leftover count and falls through to the lowest byte. With 3 left, k1 becomes
  // tail[0] + (tail[1] << 8) + (tail[2] << 16) and is scrambled once in case 1. With none left, no
  // case matches and h1 stays as it is.
  switch (bytes & 3) {
    case 3: k1 ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
      k1 ^= tail[0];
      k1 *= c1;
      k1 = rotl32(k1, 15);
      k1 *= c2;
      h1 ^= k1;
  }

  // Leftover zero bytes leave k1 at 0 and change nothing above, so only the length separates a
  // single zero byte from an empty key. The raw len goes in, so negative lengths differ from
  // length 0 too.
  h1 ^= static_cast<uint32_t>(len);
  h1 = fmix32(h1);
  std::memcpy(out, &h1, sizeof h1);
}

// Runs four 32-bit lanes, all started from the seed, and writes 16 bytes to out. Its digests are
// not interchangeable with those of the x64 variant.
void MurmurHash3_x86_128(const void* key, int len, uint32_t seed, void* out) {
  const uint8_t* data = static_cast<const uint8_t*>(key);
  // A negative length names no bytes: nothing before the key is read.
  const int bytes = len > 0 ? len : 0;
  const int nblocks = bytes / 16;
  uint32_t h1 = seed, h2 = seed, h3 = seed, h4 = seed;
  const uint32_t c1 = 0x239b961b;
  const uint32_t c2 = 0xab0e9789;
  const uint32_t c3 = 0x38b34ae5;
  const uint32_t c4 = 0xa1e38b93;

  for (int i = 0; i < nblocks; ++i) {
    uint32_t k1 = block32(data, i * 4 + 0);
    uint32_t k2 = block32(data, i * 4 + 1);
    uint32_t k3 = block32(data, i * 4 + 2);
    uint32_t k4 = block32(data, i * 4 + 3);

    // Statement order is part of the result: h1, h2 and h3 each add a neighbour not yet updated
    // for this block, while h4 adds the h1 that has just been updated.
    k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
    h1 = rotl32(h1, 19); h1 += h2; h1 = h1 * 5 + 0x561ccd1b;
    k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
    h2 = rotl32(h2, 17); h2 += h3; h2 = h2 * 5 + 0x0bcaa747;
    k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
    h3 = rotl32(h3, 15); h3 += h4; h3 = h3 * 5 + 0x96cd1c35;
    k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
    h4 = rotl32(h4, 13); h4 += h1; h4 = h4 * 5 + 0x32ac3b17;
  }

  const uint8_t* tail = data + nblocks * 16;
  uint32_t k1 = 0, k2 = 0, k3 = 0, k4 = 0;
  // Lanes are filled from the top down and each is scrambled once its lowest byte is in. With 9
  // bytes left, k3 takes tail[8], k2 and k1 take four bytes each, and h4 is not touched.
  switch (bytes & 15) {
    case 15: k4 ^= uint32_t(tail[14]) << 16; [[fallthrough]];
    case 14: k4 ^= uint32_t(tail[13]) << 8; [[fallthrough]];
    case 13: k4 ^= uint32_t(tail[12]) << 0;
      k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
      [[fallthrough]];
    case 12: k3 ^= uint32_t(tail[11]) << 24; [[fallthrough]];
    case 11: k3 ^= uint32_t(tail[10]) << 16; [[fallthrough]];
    case 10: k3 ^= uint32_t(tail[9]) << 8; [[fallthrough]];
    case 9: k3 ^= uint32_t(tail[8]) << 0;
      k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
      [[fallthrough]];
    case 8: k2 ^= uint32_t(tail[7]) << 24; [[fallthrough]];
    case 7: k2 ^= uint32_t(tail[6]) << 16; [[fallthrough]];
    case 6: k2 ^= uint32_t(tail[5]) << 8; [[fallthrough]];
    case 5: k2 ^= uint32_t(tail[4]) << 0;
      k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
      [[fallthrough]];
    case 4: k1 ^= uint32_t(tail[3]) << 24; [[fallthrough]];
    case 3: k1 ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1: k1 ^= uint32_t(tail[0]) << 0;
      k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
  }

  const uint32_t n = static_cast<uint32_t>(len);
  h1 ^= n; h2 ^= n; h3 ^= n; h4 ^= n;
  // h1 first gathers the other lanes and is then added back to them, so each lane depends on all
  // four. The same exchange after fmix32 spreads the finalised bits across the whole digest.
  h1 += h2; h1 += h3; h1 += h4;
  h2 += h1; h3 += h1; h4 += h1;
  h1 = fmix32(h1); h2 = fmix32(h2); h3 = fmix32(h3); h4 = fmix32(h4);
  h1 += h2; h1 += h3; h1 += h4;
  h2 += h1; h3 += h1; h4 += h1;

  const uint32_t result[4] = {h1, h2, h3, h4};
  std::memcpy(out, result, sizeof result);
}

// Same scheme with two 64-bit lanes; it also writes 16 bytes to out.
void MurmurHash3_x64_128(const void* key, int len, uint32_t seed, void* out) {
  const uint8_t* data = static_cast<const uint8_t*>(key);
  // A negative length names no bytes: nothing before the key is read.
  const int bytes = len > 0 ? len : 0;
  const int nblocks = bytes / 16;
  uint64_t h1 = seed, h2 = seed;
  const uint64_t c1 = 0x87c37b91114253d5ULL;
  const uint64_t c2 = 0x4cf5ad432745937fULL;

  for (int i = 0; i < nblocks; ++i) {
    uint64_t k1 = block64(data, i * 2 + 0);
    uint64_t k2 = block64(data, i * 2 + 1);

    // h1 adds the h2 of the previous block, whereas h2 adds the h1 just computed, so these lines
    // cannot be swapped.
    k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
    h1 = rotl64(h1, 27); h1 += h2; h1 = h1 * 5 + 0x52dce729;
    k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2;
    h2 = rotl64(h2, 31); h2 += h1; h2 = h2 * 5 + 0x38495ab5;
  }

  const uint8_t* tail = data + nblocks * 16;
  uint64_t k1 = 0, k2 = 0;
  // With 11 bytes left, k2 takes tail[8] to tail[10] and k1 takes the eight bytes before them.
  switch (bytes & 15) {
    case 15: k2 ^= uint64_t(tail[14]) << 48; [[fallthrough]];
    case 14: k2 ^= uint64_t(tail[13]) << 40; [[fallthrough]];
    case 13: k2 ^= uint64_t(tail[12]) << 32; [[fallthrough]];
    case 12: k2 ^= uint64_t(tail[11]) << 24; [[fallthrough]];
    case 11: k2 ^= uint64_t(tail[10]) << 16; [[fallthrough]];
    case 10: k2 ^= uint64_t(tail[9]) << 8; [[fallthrough]];
    case 9: k2 ^= uint64_t(tail[8]) << 0;
      k2 *= c2; k2 = rotl64(k2, 33); k2 *= c1; h2 ^= k2;
      [[fallthrough]];
    case 8: k1 ^= uint64_t(tail[7]) << 56; [[fallthrough]];
    case 7: k1 ^= uint64_t(tail[6]) << 48; [[fallthrough]];
    case 6: k1 ^= uint64_t(tail[5]) << 40; [[fallthrough]];
    case 5: k1 ^= uint64_t(tail[4]) << 32; [[fallthrough]];
    case 4: k1 ^= uint64_t(tail[3]) << 24; [[fallthrough]];
    case 3: k1 ^= uint64_t(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= uint64_t(tail[1]) << 8; [[fallthrough]];
    case 1: k1 ^= uint64_t(tail[0]) << 0;
      k1 *= c1; k1 = rotl64(k1, 31); k1 *= c2; h1 ^= k1;
  }

  // A negative len is sign-extended here, filling the upper 32 bits with ones.
  const uint64_t n = static_cast<uint64_t>(len);
  h1 ^= n; h2 ^= n;
  h1 += h2; h2 += h1;
  h1 = fmix64(h1); h2 = fmix64(h2);
  h1 += h2; h2 += h1;

  const uint64_t result[2] = {h1, h2};
  std::memcpy(out, result, sizeof result);
}

namespace Ky {

// To hash data in pieces, pass 0 first and then each result as previousCrc; the last result equals
// the CRC of the joined data. That works because the inversion on return is undone on the next
// entry. A length of 0 or less returns previousCrc unchanged.
int32_t calculateCRC32(const void* data, int32_t length, int32_t previousCrc) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~static_cast<uint32_t>(previousCrc);
  for (int32_t i = 0; i < length; ++i) c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return static_cast<int32_t>(~c);
}

}  // namespace Ky
