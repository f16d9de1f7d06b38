#pragma once
// Text helpers: formatting, splitting, wildcard matching, case, trimming, replacing, XML
// escaping, Base64, clock-time text, and a registry of unique names.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyPlatformExport.h"

namespace KySim {
namespace StringUtils {

// The expanded text; "" for a null format.
KY_PLATFORM_API std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Appends every maximal run of non-delimiter characters to `out` (empty pieces are never
// added). An empty delimiter set means "\r\n"; `splitOnBlanks` adds " ". Returns out's size.
KY_PLATFORM_API uint64_t split(Ky::KyArray<std::string>& out, const std::string& text,
                               const std::string& delimiters = std::string(), bool splitOnBlanks = false);

// Whole-text wildcard match: "*" any run (also none), "?" any one character.
KY_PLATFORM_API bool match(const std::string& pattern, const std::string& text, bool caseSensitive = true);

KY_PLATFORM_API std::string toLowerCase(const std::string& text);
KY_PLATFORM_API bool startsWith(const std::string& text, const std::string& prefix, bool caseSensitive = true);
KY_PLATFORM_API bool endsWith(const std::string& text, const std::string& suffix, bool caseSensitive = true);

// Without leading and trailing blanks and tabs.
KY_PLATFORM_API std::string trim(const std::string& text);

// Every occurrence of `from`, left to right, replaced by `to`; inserted text is not searched
// again. An empty `from` leaves the text unchanged.
KY_PLATFORM_API std::string replace(const std::string& text, const std::string& from, const std::string& to);

// Escapes "&", "<", ">", the double quote and the blank as XML entities ("&nbsp;" for a blank).
KY_PLATFORM_API std::string tryFormatToXMLString(const std::string& text);

// RFC 4648 Base64 with "=" padding.
KY_PLATFORM_API std::string base64Encode(const std::string& bytes);
KY_PLATFORM_API std::string base64Encode(const unsigned char* bytes, size_t length);
// Decodes until the first character outside the alphabet; an incomplete final group gives only
// its whole bytes.
KY_PLATFORM_API std::string base64Decode(const std::string& text);

// "hh:mm:ss" or "mm:ss"; with `twoDigits` the leading field is taken modulo 100.
KY_PLATFORM_API std::string timeToString(uint32_t seconds, bool withHours = true, bool twoDigits = false);

// Hands out unique variants of names: "Part", "Part (1)", "Part (2)", ...
class KY_PLATFORM_API UniqueNamesCollection {
 public:
  enum StyleType : int32_t {
    STYLE_BLANK_NUMBER = 0,  // "Part 1"
    STYLE_PARENTHESES = 1,   // "Part (1)"
  };

  explicit UniqueNamesCollection(StyleType style = STYLE_PARENTHESES);

  // The name to use: the given one when it is free, else its base with the next free number
  // (the smallest free one when the largest is at the 32-bit limit). Never a name handed out
  // before and not removed since; exists() knows every one.
  std::string add(std::string name);
  bool exists(const std::string& name) const;
  void remove(const std::string& name);
  void clear();

 private:
  using Compose = std::string (*)(const std::string& base, int32_t number);
  using Decompose = void (*)(const std::string& name, std::string& base, int32_t& number);

  StyleType style_;
  std::map<std::string, std::vector<int32_t>> numbers_;  // sorted; -1 is the bare name
  Compose compose_;
  Decompose decompose_;
};

}  // namespace StringUtils
}  // namespace KySim
