/*
 * Formats printf-style messages and hands them to a replaceable handler. Fatal, error and
 * assertion messages go straight to it, while warnings and below must first match an optional
 * regular expression. The default handler drops levels above the threshold, writes the line to
 * stderr and to the log file, then throws for an error and exits the process for a fatal message.
 * Callers must therefore expect LogError and a failed assertion to raise an exception.
 */
#include "KyPlatform/KyLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "KyLogState.h"

namespace Ky {
namespace {

constexpr size_t kLineSize = 5000;

void defaultHandler(eLogLevel level, const char* format, va_list args);

// Constant-initialised so other libraries' static initialisers can log before ours have run.
KyLogHandler gHandler = defaultHandler;
eLogLevel gLevel = KY_LOG_DEBUG;

// An empty text means no filter; compiled is consulted only when text is set.
struct Filter {
  std::string text;
  std::regex compiled;
};

// Built on first use, so a message logged from another static initialiser finds a constructed
// filter.
Filter& filter() {
  static Filter f;
  return f;
}

const char* levelTag(eLogLevel level) {
  switch (level) {
    case KY_LOG_FATAL: return "FATAL: ";
    case KY_LOG_ERROR: return "ERROR: ";
    case KY_LOG_WARN: return "WARN: ";
    case KY_LOG_INFO: return "INFO: ";
    case KY_LOG_DEBUG: return "DEBUG: ";
    case KY_LOG_TRACE: return "TRACE: ";
  }
  return "";
}

void defaultHandler(eLogLevel level, const char* format, va_list args) {
  // Returning here also skips the throw and the exit at the end.
  if (level > gLevel) return;

  char line[kLineSize];
  const time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%a %b %e %H:%M:%S %Y", &local);  // ctime's form
  int used = std::snprintf(line, kLineSize, "%s - %s", stamp, levelTag(level));
  if (used < 0) used = 0;
  // Clamped so that the message always has at least the terminator's byte to write into.
  size_t pos = static_cast<size_t>(used) < kLineSize ? static_cast<size_t>(used) : kLineSize - 1;

  va_list copy;
  va_copy(copy, args);
  const int expanded = std::vsnprintf(line + pos, kLineSize - pos, format, copy);
  va_end(copy);
  if (expanded > 0) {
    const size_t room = kLineSize - pos;
    // vsnprintf returns the length it wanted, not what it wrote. With pos 33 there is room for
    // 4967 bytes, so a 6000-character message is cut and pos lands on 4999, the terminator.
    const bool fit = static_cast<size_t>(expanded) < room;
    pos += fit ? static_cast<size_t>(expanded) : room - 1;
    if (fit && line[pos - 1] != '\n' && pos + 1 < kLineSize) {
      line[pos++] = '\n';
      line[pos] = '\0';
    }
  }

  std::fputs(line, stderr);
  detail::writeLogFileLine(line);

  // Output comes first so the message is on record before control leaves. The exception keeps its
  // own copy of the text, as line is gone after unwinding.
  if (level == KY_LOG_ERROR) throw std::runtime_error(line);
  if (level == KY_LOG_FATAL) std::exit(1);
}

// WARN to TRACE pass the filter first; the handler expands the message again.
void filtered(eLogLevel level, const char* format, va_list args) {
  const Filter& f = filter();
  if (f.text.empty()) {
    gHandler(level, format, args);
    return;
  }
  char text[kLineSize];
  va_list copy;
  // vsnprintf consumes the list it is given, and the handler still has to read args from the
  // start.
  va_copy(copy, args);
  std::vsnprintf(text, sizeof(text), format, copy);
  va_end(copy);
  // The pattern may match anywhere in the message; the time stamp and level tag are not part of
  // the searched text.
  if (std::regex_search(text, f.compiled)) gHandler(level, format, args);
}

}  // namespace

namespace detail {

LogFileState& logFileState() {
  static LogFileState state;
  return state;
}

void writeLogFileLine(const char* line) {
  LogFileState& state = logFileState();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (state.name.empty() || !state.stream) return;
  std::fputs(line, state.stream);
  // Flushing each line keeps it from being lost in the stream's buffer if the process dies right
  // after.
  std::fflush(state.stream);
}

}  // namespace detail

// Expects the enclosing function's last named parameter to be called format. The catch is needed
// because a handler may throw, and va_end must run on that path too.
#define KY_LOG_FORWARD(level, call) \
  va_list args;                     \
  va_start(args, format);           \
  try {                             \
    call(level, format, args);      \
  } catch (...) {                   \
    va_end(args);                   \
    throw;                          \
  }                                 \
  va_end(args)

void LogFatal(const char* format, ...) { KY_LOG_FORWARD(KY_LOG_FATAL, gHandler); }
void LogError(const char* format, ...) { KY_LOG_FORWARD(KY_LOG_ERROR, gHandler); }
void LogWarn(const char* format, ...) { KY_LOG_FORWARD(KY_LOG_WARN, filtered); }
void LogInfo(const char* format, ...) { KY_LOG_FORWARD(KY_LOG_INFO, filtered); }
void LogDebug(const char* format, ...) { KY_LOG_FORWARD(KY_LOG_DEBUG, filtered); }
void LogTrace(const char* format, ...) { KY_LOG_FORWARD(KY_LOG_TRACE, filtered); }

void LogSetLevel(eLogLevel level) { gLevel = level; }
eLogLevel LogGetLevel() { return gLevel; }

bool LogSetRegExFilter(const std::string& text) {
  Filter& f = filter();
  if (text.empty()) {
    f.text.clear();
    f.compiled = std::regex();
    return true;
  }
  try {
    // Compiled into a local first: a bad pattern throws before the filter is touched, so the
    // previous one stays in force and false is returned.
    std::regex compiled(text);
    f.compiled = std::move(compiled);
    f.text = text;
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}

const std::string& LogGetRegExFilter() { return filter().text; }

// Returns the replaced handler so that a caller can put it back later.
KyLogHandler LogSetHandler(KyLogHandler handler) {
  KyLogHandler previous = gHandler;
  gHandler = handler;
  return previous;
}

KyLogHandler LogGetDefaultHandler() { return defaultHandler; }

void KyAssertImplementation(const char* file, uint32_t line, bool condition, const char* format, ...) {
  if (condition) return;
  const char* name = file ? file : "";
  for (const char* p = name; *p; ++p) {
    // Ends just past the last separator of either kind, so "src/a\b.cpp" is reported as "b.cpp".
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  // The report becomes a format string: a '%' in the file name must stay literal.
  std::string report;
  for (const char* p = name; *p; ++p) {
    report += *p;
    if (*p == '%') report += '%';
  }
  char number[16];
  std::snprintf(number, sizeof(number), ": %4u: ", line);
  report += number;
  report += format ? format : "";

  va_list args;
  va_start(args, format);
  try {
    // The prefix holds no live conversion, so args still line up with those in format. The filter
    // is bypassed.
    gHandler(KY_LOG_ERROR, report.c_str(), args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

}  // namespace Ky
