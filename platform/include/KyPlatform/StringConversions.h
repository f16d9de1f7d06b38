#pragma once
// Conversion between UTF-8 narrow strings and UTF-16 wide strings (one code unit per element).
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {
namespace StringConversions {

// Decodes UTF-8; characters beyond the basic plane become surrogate pairs. Invalid UTF-8
// (overlong forms, encoded surrogates, values above U+10FFFF, broken sequences) gives "".
KY_PLATFORM_API std::wstring stringToWString(const std::string& text);

// Encodes UTF-16 as UTF-8: a surrogate pair becomes one 4-byte sequence, a lone surrogate
// U+FFFD. A unit above 0xFFFF is taken as that code point; one above U+10FFFF gives "".
KY_PLATFORM_API std::string wStringToString(const std::wstring& text);

// Whether the bytes are well-formed UTF-8.
KY_PLATFORM_API bool isValidUtf8(const std::string& text);

}  // namespace StringConversions
}  // namespace KyPlatform
