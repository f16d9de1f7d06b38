/*
 * Converts between UTF-8 and wide strings and checks UTF-8. One strict decoder serves both the
 * conversion to wide text and the check, so they accept the same input. Wide text is written as
 * UTF-16 units whatever the width of wchar_t, and the way back takes surrogate pairs as well as
 * single UTF-32 units.
 */
#include "KyPlatform/StringConversions.h"

#include <cstdint>
#include <cstring>

namespace KyPlatform {
namespace StringConversions {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Decodes one multi-byte sequence starting at s[i] (s[i] >= 0x80). Returns the code point and
// advances i, or returns -1 for invalid input.
inline int32_t decodeSequence(const unsigned char* s, size_t n, size_t& i) {
  // On failure i stays where it was. Each length check stands before the reads it guards, so a
  // sequence cut off by the end of the text is refused without reading past it.
  const unsigned char b0 = s[i];
  if (b0 < 0xC2) return -1;  // continuation byte or overlong 2-byte lead
  if (b0 < 0xE0) {
    if (i + 1 >= n || (s[i + 1] & 0xC0) != 0x80) return -1;
    const int32_t c = ((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F);
    i += 2;
    return c;
  }
  if (b0 < 0xF0) {
    if (i + 2 >= n || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) return -1;
    const int32_t c = ((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    // Refuses overlong forms (E0 80 80 would give 0) and encoded surrogates (ED A0 80 gives
    // 0xD800).
    if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    i += 3;
    return c;
  }
  if (b0 < 0xF5) {
    if (i + 3 >= n || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80 || (s[i + 3] & 0xC0) != 0x80)
      return -1;
    const int32_t c =
        ((b0 & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    // The lead byte F4 can still exceed Unicode: F4 90 80 80 gives 0x110000.
    if (c < 0x10000 || c > 0x10FFFF) return -1;
    i += 4;
    return c;
  }
  return -1;
}

}  // namespace

// Invalid input gives an empty string, as empty input does; isValidUtf8 tells the two apart.
std::wstring stringToWString(const std::string& text) {
  const size_t n = text.size();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  // UTF-16 never needs more units than UTF-8 has bytes.
  std::wstring out(n, L'\0');
  wchar_t* d = out.data();
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      // A byte of 0x80 or more is somewhere in these eight: nothing is consumed, and the code
      // below takes one character before the fast run is tried again.
      if (word & kHighBits) break;
      for (int k = 0; k < 8; ++k) d[o + k] = static_cast<wchar_t>(s[i + k]);
      i += 8;
      o += 8;
    }
    // The fast run may have used up the text; going on would write past the end of the buffer.
    if (i >= n) break;
    if (s[i] < 0x80) {
      d[o++] = static_cast<wchar_t>(s[i++]);
      continue;
    }
    const int32_t c = decodeSequence(s, n, i);
    if (c < 0) return std::wstring();
    if (c >= 0x10000) {
      // U+1F600 leaves v = 0xF600, which gives the pair 0xD83D, 0xDE00.
      const int32_t v = c - 0x10000;
      d[o++] = static_cast<wchar_t>(0xD800 + (v >> 10));
      d[o++] = static_cast<wchar_t>(0xDC00 + (v & 0x3FF));
    } else {
      d[o++] = static_cast<wchar_t>(c);
    }
  }
  out.resize(o);
  return out;
}

std::string wStringToString(const std::wstring& text) {
  const size_t n = text.size();
  const wchar_t* s = text.data();
  // At most four bytes per unit; a pair (two units) takes four.
  std::string out(n * 3 + (n > 0 ? 1 : 0), '\0');
  unsigned char* d = reinterpret_cast<unsigned char*>(out.data());
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = static_cast<uint32_t>(s[i]);
    if (c < 0x80) {
      d[o++] = static_cast<unsigned char>(c);
      continue;
    }
    if (c < 0x800) {
      d[o++] = static_cast<unsigned char>(0xC0 | (c >> 6));
      d[o++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      // Zero stands for "no next unit" and fails the low surrogate test, so a high surrogate at
      // the end becomes U+FFFD like any other unpaired one.
      const uint32_t next = i + 1 < n ? static_cast<uint32_t>(s[i + 1]) : 0;
      if (c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c > 0x10FFFF) {
      return std::string();
    }
    if (c < 0x10000) {
      d[o++] = static_cast<unsigned char>(0xE0 | (c >> 12));
      d[o++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      d[o++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      // A lone UTF-32 unit may need four bytes for one unit: make room.
      if (o + 4 + 3 * (n - i - 1) + 1 > out.size()) {
        // The new size allows four bytes for every unit left, so this happens at most once per
        // call. The resize may move the buffer, so d is fetched again.
        out.resize(o + 4 + 4 * (n - i));
        d = reinterpret_cast<unsigned char*>(out.data());
      }
      d[o++] = static_cast<unsigned char>(0xF0 | (c >> 18));
      d[o++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      d[o++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      d[o++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  out.resize(o);
  return out;
}

bool isValidUtf8(const std::string& text) {
  const size_t n = text.size();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    if (decodeSequence(s, n, i) < 0) return false;
  }
  return true;
}

}  // namespace StringConversions
}  // namespace KyPlatform
