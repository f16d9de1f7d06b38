/*
 * Text helpers: formatting, splitting, wildcard matching, trimming, replacing, escaping, Base64
 * and time display, along with a collection that hands out unique names. The helpers keep no state
 * between calls. The collection splits each trimmed name into a base and a number, stores the
 * numbers per base in sorted order, and puts the two together again for the name it returns.
 * Splitting and composing must therefore follow the same style.
 */
#include "KyPlatform/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace KySim {
namespace StringUtils {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six-bit value of each byte, -1 outside the alphabet.
struct Base64Table {
  int8_t value[256];
  constexpr Base64Table() : value() {
    // Everything outside the alphabet stays -1, the padding "=" included, and that is what ends
    // base64Decode.
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  }
};
constexpr Base64Table kBase64Values;

// The cast matters: std::toupper and std::tolower are undefined for negative values other than
// EOF, which a signed char above 0x7F would become.
inline char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
inline char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Iterative wildcard match with single backtracking to the last "*".
bool wildcard(const char* p, size_t pn, const char* t, size_t tn, bool caseSensitive) {
  size_t pi = 0, ti = 0;
  // star is the position of the last "*" seen, mark the text position up to which it has swallowed
  // characters.
  size_t star = std::string::npos, mark = 0;
  while (ti < tn) {
    if (pi < pn && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < pn && (p[pi] == '?' || (caseSensitive ? p[pi] == t[ti] : upper(p[pi]) == upper(t[ti])))) {
      ++pi;
      ++ti;
    } else if (star != std::string::npos) {
      // Lets the last "*" swallow one more character and retries what follows it. For "a*bc" on
      // "abbc", "c" fails against the second "b", so matching resumes with "bc" at text position 2
      // and succeeds.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < pn && p[pi] == '*') ++pi;
  return pi == pn;
}

// Pads to at least two digits; 100 and above are written in full.
void appendTwoDigits(std::string& out, uint32_t value) {
  if (value < 10) out += '0';
  out += std::to_string(value);
}

bool allDigits(const std::string& s, size_t from, size_t to) {
  // An empty range is no number, so "Wheel ()" stays a bare name.
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// -1 beyond the 32-bit numbers in use: such a name keeps its digits as part of its base, since
// no number read from it would compose it back.
int32_t readNumber(const std::string& s, size_t from, size_t to) {
  uint64_t v = 0;
  for (size_t i = from; i < to; ++i) {
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    // Tested after each digit, so v cannot overflow however long the digits run.
    if (v > 0x7fffffff) return -1;
  }
  return static_cast<int32_t>(v);
}

// Split "Base 12" (style 0) or "Base (12)" (style 1) into base and number; -1 when bare.
// Each undoes its style's composing for every base, so a handed-out name is found again under
// the base and number it was made from.
void decomposeBlank(const std::string& name, std::string& base, int32_t& number) {
  const size_t blank = name.rfind(' ');
  if (blank != std::string::npos && allDigits(name, blank + 1, name.size())) {
    number = readNumber(name, blank + 1, name.size());
    if (number >= 0) {
      base = name.substr(0, blank);
      return;
    }
  }
  base = name;
  number = -1;
}

void decomposeParentheses(const std::string& name, std::string& base, int32_t& number) {
  // The last " (": a base may hold parentheses of its own, as in "Wheel (left) (1)".
  const size_t open = name.rfind(" (");
  // "Wheel (12)" gives base "Wheel" and number 12. The digits must fill the parentheses, so "Wheel
  // (left)" is all base.
  if (!name.empty() && name.back() == ')' && open != std::string::npos &&
      allDigits(name, open + 2, name.size() - 1)) {
    number = readNumber(name, open + 2, name.size() - 1);
    if (number >= 0) {
      base = name.substr(0, open);
      return;
    }
  }
  base = name;
  number = -1;
}

std::string composeBlank(const std::string& base, int32_t number) { return base + " " + std::to_string(number); }
std::string composeParentheses(const std::string& base, int32_t number) {
  return base + " (" + std::to_string(number) + ")";
}

}  // namespace

std::string format(const char* fmt, ...) {
  if (!fmt) return std::string();
  std::string out(256, '\0');
  for (;;) {
    va_list args;
    // Started anew for each attempt, because vsnprintf uses up the argument list.
    va_start(args, fmt);
    const int n = std::vsnprintf(out.data(), out.size(), fmt, args);
    va_end(args);
    if (n < 0) return std::string();
    // vsnprintf returns the length without the terminator, so n equal to the buffer size means the
    // text was cut.
    if (static_cast<size_t>(n) < out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    // Doubles the buffer or takes the exact need if that is larger: from 256, a length of 300
    // gives 512 and a length of 1000 gives 1001.
    out.resize(out.size() * 2 > static_cast<size_t>(n) ? out.size() * 2 : static_cast<size_t>(n) + 1);
  }
}

uint64_t split(Ky::KyArray<std::string>& out, const std::string& text, const std::string& delimiters,
               bool splitOnBlanks) {
  // Delimiters are single characters, not a string, and runs of them produce no empty pieces:
  // "a,,b" split at "," gives "a" and "b".
  std::string delims = delimiters.empty() ? std::string("\r\n") : delimiters;
  if (splitOnBlanks) delims += ' ';
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of(delims, pos);
    if (start == std::string::npos) break;
    size_t end = text.find_first_of(delims, start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    pos = end;
  }
  // out is appended to and not cleared, so the count includes elements it held before the call.
  return out.size();
}

// The pattern must cover the whole text; to find a part, put "*" on both sides.
bool match(const std::string& pattern, const std::string& text, bool caseSensitive) {
  return wildcard(pattern.data(), pattern.size(), text.data(), text.size(), caseSensitive);
}

std::string toLowerCase(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool startsWith(const std::string& text, const std::string& prefix, bool caseSensitive) {
  if (prefix.size() > text.size()) return false;
  if (caseSensitive) return text.compare(0, prefix.size(), prefix) == 0;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != lower(prefix[i])) return false;
  return true;
}

bool endsWith(const std::string& text, const std::string& suffix, bool caseSensitive) {
  if (suffix.size() > text.size()) return false;
  const size_t offset = text.size() - suffix.size();
  if (caseSensitive) return text.compare(offset, suffix.size(), suffix) == 0;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (lower(text[offset + i]) != lower(suffix[i])) return false;
  return true;
}

std::string trim(const std::string& text) {
  // Only blanks and tabs are cut; line breaks at the ends stay.
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string replace(const std::string& text, const std::string& from, const std::string& to) {
  // An empty search text would be found at every position without moving on, and the loop would
  // not end.
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    // The search goes on in the original text behind the hit, so inserted text is not searched:
    // replacing "a" by "aa" in "aba" gives "aabaa".
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string tryFormatToXMLString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case ' ': out += "&nbsp;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string base64Encode(const unsigned char* bytes, size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // One or two bytes are left over; the missing ones count as zero bits and "=" fills the group to
  // four characters. "Ma" becomes "TWE=".
  const size_t rest = length - i;
  if (rest > 0) {
    uint32_t v = uint32_t(bytes[i]) << 16;
    if (rest == 2) v |= uint32_t(bytes[i + 1]) << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64Encode(const std::string& bytes) {
  return base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string base64Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int8_t value = kBase64Values.value[static_cast<unsigned char>(c)];
    // Ends quietly at the first character outside the alphabet, padding and line breaks included,
    // and returns what was decoded so far.
    if (value < 0) break;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    // count is the number of bits not yet written. For "TWE=" it runs 6, 12 (writes "M", leaves
    // 4), 10 (writes "a", leaves 2), and the last two bits are dropped. Older bits shift out of
    // the top of the unsigned value harmlessly.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// 3725 seconds give "01:02:05" with hours and "62:05" without. twoDigits wraps the leading field
// at 100, so 100 hours show as "00".
std::string timeToString(uint32_t seconds, bool withHours, bool twoDigits) {
  std::string out;
  if (withHours) {
    uint32_t hours = seconds / 3600;
    if (twoDigits) hours %= 100;
    appendTwoDigits(out, hours);
    out += ':';
    appendTwoDigits(out, (seconds / 60) % 60);
  } else {
    uint32_t minutes = seconds / 60;
    if (twoDigits) minutes %= 100;
    appendTwoDigits(out, minutes);
  }
  out += ':';
  appendTwoDigits(out, seconds % 60);
  return out;
}

UniqueNamesCollection::UniqueNamesCollection(StyleType style)
    : style_(style),
      compose_(style == STYLE_BLANK_NUMBER ? composeBlank : composeParentheses),
      decompose_(style == STYLE_BLANK_NUMBER ? decomposeBlank : decomposeParentheses) {}

// Registers the name and returns the one actually granted, which may differ, so callers must use
// the result. With blank style, adding "Wheel" twice gives "Wheel" and "Wheel 1"; after "Wheel 5",
// another "Wheel 1" gives "Wheel 6".
std::string UniqueNamesCollection::add(std::string name) {
  std::string base;
  int32_t number = -1;
  decompose_(trim(name), base, number);
  auto it = numbers_.find(base);
  if (it == numbers_.end()) {
    numbers_.emplace(base, std::vector<int32_t>{number});
  } else {
    std::vector<int32_t>& used = it->second;
    // The list stays sorted and without duplicates, which the binary searches here and in exists
    // and remove rely on. The bare name is stored as -1 and so comes first.
    auto at = std::lower_bound(used.begin(), used.end(), number);
    if (at == used.end() || *at != number) {
      used.insert(at, number);
    } else {
      const int32_t largest = used.back();
      if (largest < 0x7fffffff) {
        // Numbering starts at 1: when only the bare name is taken, largest + 1 would be 0.
        number = std::max(largest + 1, 1);
        used.push_back(number);
      } else {
        // No number left above the largest: the smallest free one from 1 up.
        int64_t free = 1;
        // Counts up while the numbers are consecutive and stops at the first gap: 1, 2, 2147483647
        // gives 3. free has 64 bits so that it can step past the largest number.
        for (auto u = std::lower_bound(used.begin(), used.end(), 1); u != used.end() && *u == free; ++u) ++free;
        if (free > 0x7fffffff) return std::string();  // every number in use
        number = static_cast<int32_t>(free);
        used.insert(std::lower_bound(used.begin(), used.end(), number), number);
      }
    }
  }
  return number >= 0 ? compose_(base, number) : base;
}

bool UniqueNamesCollection::exists(const std::string& name) const {
  std::string base;
  int32_t number = -1;
  // Trimmed and split as in add, so blanks around the name make no difference.
  decompose_(trim(name), base, number);
  auto it = numbers_.find(base);
  return it != numbers_.end() && std::binary_search(it->second.begin(), it->second.end(), number);
}

void UniqueNamesCollection::remove(const std::string& name) {
  std::string base;
  int32_t number = -1;
  decompose_(trim(name), base, number);
  auto it = numbers_.find(base);
  if (it == numbers_.end()) return;
  std::vector<int32_t>& used = it->second;
  auto at = std::lower_bound(used.begin(), used.end(), number);
  if (at == used.end() || *at != number) return;
  // Other names of the base keep their numbers. A freed largest number is given out again by the
  // next clash, while a gap lower down stays until that very name is added or the numbers above
  // run out.
  used.erase(at);
  if (used.empty()) numbers_.erase(it);
}

void UniqueNamesCollection::clear() { numbers_.clear(); }

}  // namespace StringUtils
}  // namespace KySim
