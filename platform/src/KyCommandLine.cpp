/*
 * Holds a copy of the program's arguments and lets callers look up options and take them out. The
 * getters find an option with getPos, read what follows it and remove the used arguments through
 * eatRange and eatArg. Removal shifts later arguments down, so a position found earlier is stale
 * afterwards. m_count must match the size of m_arguments, because the searches and bounds checks
 * rely on it.
 */
#include "KyPlatform/KyCommandLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/StringConversions.h"

namespace Ky {
namespace {

// atoi's reading, without its undefined overflow.
int32_t readInt(const char* text) {
  errno = 0;
  const long long v = std::strtoll(text, nullptr, 10);
  // Values beyond 32 bits are clamped: 3000000000 becomes 2147483647.
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

KyCommandLine::KyCommandLine(int32_t argc, const char* const* argv) : m_count(0) {
  // A null entry becomes an empty string, so the positions still match argv.
  for (int32_t i = 0; i < argc; ++i) m_arguments.push_back(argv[i] ? argv[i] : "");
  m_count = static_cast<int32_t>(m_arguments.size());
}

KyCommandLine::KyCommandLine(int32_t argc, const wchar_t* const* argv) : m_count(0) {
  for (int32_t i = 0; i < argc; ++i)
    m_arguments.push_back(argv[i] ? KyPlatform::StringConversions::wStringToString(argv[i]) : std::string());
  m_count = static_cast<int32_t>(m_arguments.size());
}

// Finds the first argument that equals the option in full, including case. Gives -1 for a null
// option or no match.
int32_t KyCommandLine::getPos(const char* option) const {
  if (!option) return -1;
  for (int32_t i = 0; i < m_count; ++i)
    if (m_arguments[static_cast<size_t>(i)] == option) return i;
  return -1;
}

void KyCommandLine::eatArg(const int32_t* indices, int32_t count) {
  if (!indices || count <= 0 || m_count == 0) return;
  // Mark first, then compact: the indices may come in any order and repeat.
  KyArray<bool> eaten(static_cast<size_t>(m_count), false);
  for (int32_t k = 0; k < count; ++k)
    if (indices[k] >= 0 && indices[k] < m_count) eaten[static_cast<size_t>(indices[k])] = true;
  size_t kept = 0;
  // Moves the kept arguments down in order: removing indices 2 and 0 from a, b, c, d leaves b, d.
  for (size_t i = 0; i < static_cast<size_t>(m_count); ++i)
    if (!eaten[i]) {
      // The test avoids moving a string onto itself.
      if (kept != i) m_arguments[kept] = std::move(m_arguments[i]);
      ++kept;
    }
  m_arguments.resize(kept);
  m_count = static_cast<int32_t>(kept);
}

void KyCommandLine::eatRange(int32_t first, int32_t count) {
  int32_t indices[2] = {first, first + 1};
  // One or two indices fit the local array, which spares the allocation; eatArg reads just the
  // first count of them.
  if (count <= 2) {
    eatArg(indices, count);
    return;
  }
  KyArray<int32_t> range;
  for (int32_t k = 0; k < count; ++k) range.push_back(first + k);
  eatArg(range.data(), count);
}

bool KyCommandLine::checkFor(const char* option, bool remove) {
  if (!option) {
    LogError("KyCommandLine::checkFor: You must pass in a valid char*\n");
    return false;
  }
  const int32_t pos = getPos(option);
  if (pos < 0) return false;
  if (remove) eatRange(pos, 1);
  return true;
}

bool KyCommandLine::checkForList(const char* const* options, bool remove) {
  if (!options) {
    LogError("KyCommandLine::checkForList: You must pass in a valid char*[]\n");
    return false;
  }
  bool found = false;
  // checkFor stands left of the "or" so that it runs for each option, even after one was found.
  // Otherwise later options would not be removed. The list must end with a null pointer.
  for (const char* const* o = options; *o; ++o) found = checkFor(*o, remove) || found;
  return found;
}

int32_t KyCommandLine::getInt(const char* option, bool remove) {
  const int32_t pos = getPos(option);
  if (pos < 0) return 0;
  static const char* const kMissing = "Numerical parameter that should follow %s is missing! Defaulting to 0.\n";
  // Reported before anything is taken out: the option text may be that very argument.
  if (pos + 1 >= m_count) {
    LogDebug(kMissing, option);
    eatRange(pos, 1);
    return 0;
  }
  const std::string& text = m_arguments[static_cast<size_t>(pos + 1)];
  const int32_t value = readInt(text.c_str());
  // readInt gives 0 for text that is no number, so the text itself tells the cases apart: "0" is a
  // value, "abc" counts as missing. "12abc" is read as 12.
  if (value == 0 && text != "0") {
    LogDebug(kMissing, option);
    if (remove) eatRange(pos, 1);
    return 0;
  }
  // Takes out the option and its number. The reference text must not be used after this, since the
  // arguments have moved.
  if (remove) eatRange(pos, 2);
  return value;
}

// Works like getInt, with atof reading the number.
double KyCommandLine::getKyReal(const char* option, bool remove) {
  const int32_t pos = getPos(option);
  if (pos < 0) return 0.0;
  static const char* const kMissing = "Floating point parameter that should follow %s is missing! Defaulting to 0.\n";
  if (pos + 1 >= m_count) {
    LogDebug(kMissing, option);
    eatRange(pos, 1);
    return 0.0;
  }
  const std::string& text = m_arguments[static_cast<size_t>(pos + 1)];
  const double value = std::atof(text.c_str());
  if (value == 0.0 && text != "0") {
    LogDebug(kMissing, option);
    if (remove) eatRange(pos, 1);
    return 0.0;
  }
  if (remove) eatRange(pos, 2);
  return value;
}

int32_t KyCommandLine::getKyRealArray(const char* option, double* out, int32_t n, bool remove) {
  const int32_t pos = getPos(option);
  if (pos < 0) return 0;
  static const char* const kMissing = "Floating point %d-vector that should follow %s is missing or incomplete!\n";
  // m_count - pos - 1 is the number of arguments after the option: with 5 arguments and the option
  // at 2, two remain, so n = 3 is refused before out is touched.
  if (n < 0 || !out || m_count - pos - 1 < n) {
    LogDebug(kMissing, n, option);
    eatRange(pos, 1);
    return 0;
  }
  bool complete = true;
  for (int32_t k = 0; k < n; ++k) {
    const std::string& text = m_arguments[static_cast<size_t>(pos + 1 + k)];
    // Values are stored as they are read, so out may be partly filled with unusable numbers when
    // the result is 0. Callers must check the result first.
    out[k] = std::atof(text.c_str());
    if (out[k] == 0.0 && text != "0") complete = false;
  }
  if (!complete) {
    LogDebug(kMissing, n, option);
    if (remove) eatRange(pos, 1);
    return 0;
  }
  // The option itself and its n values.
  if (remove) eatRange(pos, n + 1);
  return n;
}

std::string KyCommandLine::getString(const char* option, bool remove) {
  const int32_t pos = getPos(option);
  if (pos < 0) return std::string();
  const bool last = pos + 1 >= m_count;
  // last is tested first, so the index stays in range. An empty argument passes as a value, since
  // its character 0 is the ending zero. The caller gets an empty string then too, just as for an
  // absent option.
  if (last || m_arguments[static_cast<size_t>(pos + 1)][0] == '-') {
    LogDebug("String parameter that should follow %s is missing! Returning null pointer.\n", option);
    LogDebug("String parameters aren't allowed to start with `-'.\n");
    if (last || remove) eatRange(pos, 1);
    return std::string();
  }
  // Copied before eatRange, which moves or drops the stored string.
  std::string value = m_arguments[static_cast<size_t>(pos + 1)];
  if (remove) eatRange(pos, 2);
  return value;
}

// Only collects text for printHelp; it does not affect which options the getters accept.
void KyCommandLine::addOption(const char* option, const char* description) {
  m_help << (option ? option : "") << ": " << (description ? description : "") << "\n\n";
}

void KyCommandLine::printHelp() const {
  std::cout << "usage: [options]" << std::endl;
  std::cout << m_help.str();
}

}  // namespace Ky
