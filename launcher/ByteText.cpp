/*
 * Compares, hashes, copies and parses byte strings without consulting the locale. Comparison,
 * equality and hashing all pass bytes through the same fold, which is what keeps equal names on
 * equal hashes; change it for one and the others must follow. No state is kept between calls.
 */
#include "ByteText.h"

#include <cstring>

namespace ByteText {
namespace {

inline unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

inline bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// 99 lies above both bases that use it for letters and digits, so a byte that is no digit ends the
// parsing loop.
inline int digitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

int compareNoCase(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    const unsigned char p = fold(*x);
    const unsigned char q = fold(*y);
    // Bytes compare unsigned and in upper case, so '_' (95) sorts after 'b' (folded to 66).
    if (p != q) return p < q ? -1 : 1;
    if (p == 0) return 0;
  }
}

uint32_t hashNoCase(const char* text) { return hashNoCase(text, std::strlen(text)); }

bool equalNoCase(const char* a, size_t aSize, const char* b, size_t bSize) {
  if (aSize != bSize) return false;
  for (size_t i = 0; i < aSize; ++i)
    if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

uint32_t hashNoCase(const char* text, size_t size) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) hash = (hash ^ fold(static_cast<unsigned char>(text[i]))) * 16777619u;
  return hash;
}

size_t copyCut(char* target, const char* source, size_t room) {
  size_t n = 0;
  // With room 4, "abcd" is cut to "abc" and 3 is returned.
  while (n + 1 < room && source[n] != '\0') {
    target[n] = source[n];
    ++n;
  }
  target[n] = '\0';
  return n;
}

size_t copyCut(char* target, const char* source, size_t size, size_t room) {
  const size_t limit = size < room - 1 ? size : room - 1;
  const void* zero = std::memchr(source, 0, limit);
  const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - source) : limit;
  std::memcpy(target, source, n);
  target[n] = '\0';
  return n;
}

uint32_t toUInt32(const char* text) {
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  unsigned base = 10;
  // The prefix counts only if a hexadecimal digit follows: "0xg" is read as octal 0 and stops at
  // the x.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitOf(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (int d; (d = digitOf(*p)) < static_cast<int>(base); ++p) {
    value = value * base + static_cast<unsigned>(d);
    if (value > UINT32_MAX) {
      overflow = true;
      // Clamping keeps the next multiplication within 64 bits. The flag is still needed, since
      // 4294967295 is itself a valid magnitude: "-4294967295" gives 1, but "-4294967296" gives
      // 4294967295.
      value = UINT32_MAX;
    }
  }
  if (overflow) return UINT32_MAX;
  const uint32_t result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

}  // namespace ByteText
