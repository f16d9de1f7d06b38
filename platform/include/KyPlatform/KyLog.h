#pragma once
// Logging at six levels through one replaceable, filterable handler, and the assertion reporter.
#include <cstdarg>
#include <cstdint>
#include <string>
#include "KyPlatform/KyPlatformExport.h"

namespace Ky {

enum eLogLevel : int32_t {
  KY_LOG_FATAL = 1,
  KY_LOG_ERROR = 2,
  KY_LOG_WARN = 3,
  KY_LOG_INFO = 4,
  KY_LOG_DEBUG = 5,
  KY_LOG_TRACE = 6,
};

using KyLogHandler = void (*)(eLogLevel level, const char* format, va_list args);

KY_PLATFORM_API void LogFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
KY_PLATFORM_API void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
KY_PLATFORM_API void LogWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
KY_PLATFORM_API void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
KY_PLATFORM_API void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
KY_PLATFORM_API void LogTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

KY_PLATFORM_API void LogSetLevel(eLogLevel level);
KY_PLATFORM_API eLogLevel LogGetLevel();

// An empty filter lets every message through. An expression that does not compile is refused:
// the call returns false and the previous filter stays.
KY_PLATFORM_API bool LogSetRegExFilter(const std::string& filter);
KY_PLATFORM_API const std::string& LogGetRegExFilter();

// Installs a handler and returns the one it replaces.
KY_PLATFORM_API KyLogHandler LogSetHandler(KyLogHandler handler);
// The handler the library starts with.
KY_PLATFORM_API KyLogHandler LogGetDefaultHandler();

KY_PLATFORM_API void KyAssertImplementation(const char* file, uint32_t line, bool condition,
                                            const char* format, ...);

}  // namespace Ky

// The engine's assertion: the condition is always evaluated and reported with its place.
#define KY_ASSERT(cond, ...) ::Ky::KyAssertImplementation(__FILE__, __LINE__, static_cast<bool>(cond), __VA_ARGS__)
