#pragma once
// Byte-string helpers of the registry cache: texts are bytes, case folds in ASCII only.
#include <cstddef>
#include <cstdint>

namespace ByteText {

// < 0, 0 or > 0 as `a` sorts before, equal to or after `b` with ASCII letters folded.
int compareNoCase(const char* a, const char* b);
// A hash that names equal under compareNoCase share.
uint32_t hashNoCase(const char* text);
// Byte runs of given sizes (zero bytes included) equal with ASCII letters folded, and their hash.
bool equalNoCase(const char* a, size_t aSize, const char* b, size_t bSize);
uint32_t hashNoCase(const char* text, size_t size);
// Copies at most `room - 1` bytes of `source` (up to its zero) and always terminates inside
// `room` (room > 0). Returns the number of bytes copied before the zero.
size_t copyCut(char* target, const char* source, size_t room);
// The same with a source of `size` bytes that need not end with a zero.
size_t copyCut(char* target, const char* source, size_t size, size_t room);
// strtoul with base 0, as a 32-bit function: leading white space and a sign, "0x" for
// hexadecimal, "0" for octal; a magnitude beyond 32 bits gives 4294967295, and '-' negates
// modulo 2^32.
uint32_t toUInt32(const char* text);

}  // namespace ByteText
