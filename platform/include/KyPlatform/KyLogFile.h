#pragma once
// A log file beside the standard error stream: every line the default handler writes also goes
// to <base>_<host>_<pid>.log. Setting one deletes this program's expired logs in its folder.
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace Ky {

// Age in days beyond which logs are purged (10 at start). Set it before starting work.
KY_PLATFORM_API void LogSetExpiration(double days);
KY_PLATFORM_API double LogGetExpiration();

// Starts writing to the log file named from `baseName`; "" stops writing to a file.
KY_PLATFORM_API void setLogFile(const std::string& baseName);
// The full name of the log file, or "".
KY_PLATFORM_API std::string getLogFile();
// Writes the text unchanged (no stamp, no newline) to the log file only.
KY_PLATFORM_API void printToLogFile(const std::string& text);

class KY_PLATFORM_API KyErrorHandler {
 public:
  // Deletes the expired regular files "<last component of prefix>_*.log" in the prefix's
  // folder. Errors are reported at TRACE and stop nothing.
  static void PurgeLogs(const std::string& prefix);
};

}  // namespace Ky
