/*
 * Chooses, opens and closes the process's log file and deletes expired ones. Setting a base name
 * builds a name from it, the host name and the process id, purges old logs with the same base and
 * host, then switches the shared stream under the state's lock. The logger writes its lines
 * through that same stream, and raw text can be appended to it here. An expiration meant to affect
 * the purge must be set before the log file is.
 */
#include "KyPlatform/KyLogFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "KyLogState.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyVersion.h"
#include "KyPlatform/Process.h"

namespace Ky {
namespace {

// The modification time is kept beside the path so candidates can be sorted without asking the
// file system again.
struct LogCandidate {
  time_t written;
  std::string path;
};

// Now minus the expiration, stepped through the broken-down local time.
time_t purgeCutoff(double days) {
  // Beyond the reach of the fields (or no number at all): nothing is that old. Below zero:
  // every log written so far has expired.
  if (!(days < 1.0e6)) return static_cast<time_t>(-1);
  if (days < 0.0) days = 0.0;
  const time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  // Splits the fraction into whole units: 1.53125 days becomes 1 day, 12 hours, 45 minutes and 0
  // seconds. The upper bound checked above keeps the casts to int in range.
  const double d = std::floor(days);
  const double hours = (days - d) * 24.0;
  const double h = std::floor(hours);
  const double minutes = (hours - h) * 60.0;
  const double m = std::floor(minutes);
  const double s = std::floor((minutes - m) * 60.0);
  t.tm_mday -= static_cast<int>(d);
  t.tm_hour -= static_cast<int>(h);
  t.tm_min -= static_cast<int>(m);
  t.tm_sec -= static_cast<int>(s);
  // mktime carries fields that are out of range: 10 days before the 3rd gives day -7, which it
  // resolves into the previous month.
  return std::mktime(&t);
}

void writeHeader(FILE* stream) {
  std::fprintf(stream, "Kalyra Studio version %s\n", KyGetVersion());
  std::fflush(stream);
  std::fprintf(stream, "Running application is %s (%s:%u)\n", KySim::Process::getProcessFileName().c_str(),
               KySim::Process::getHostName().c_str(), KySim::Process::getProcessID());
  std::fflush(stream);
}

}  // namespace

void LogSetExpiration(double days) { detail::logFileState().expiration = days; }
double LogGetExpiration() { return detail::logFileState().expiration; }

// Takes the path without process id and extension, so it covers logs left by other runs on this
// host. For "/logs/app_node1" it searches "/logs" for names starting with "app_node1_". A prefix
// without a slash purges nothing.
void KyErrorHandler::PurgeLogs(const std::string& prefix) {
  const size_t slash = prefix.find_last_of('/');
  if (slash == std::string::npos) return;  // no folder part
  const std::string folder = slash == 0 ? std::string("/") : prefix.substr(0, slash);
  // Only this program's logs: "<base>_<host>_..." ending in ".log".
  const std::string start = prefix.substr(slash + 1) + "_";
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;

  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    LogTrace("KyErrorHandler::PurgeLogs: Could not purge log files in directory: %s, exception: %s\n",
             folder.c_str(), std::strerror(errno));
    return;
  }
  // Names are collected first and deleted after the directory is closed, so the listing is not
  // changed while it is being read.
  std::vector<LogCandidate> logs;
  const std::string base = folder == "/" ? folder : folder + "/";
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The length test comes first: it keeps size() - 4 from wrapping on short names and stops the
    // start and the extension from overlapping.
    if (name.size() < start.size() + 4 || name.compare(0, start.size(), start) != 0 ||
        name.compare(name.size() - 4, 4, ".log") != 0)
      continue;
    struct stat st;
    const std::string path = base + name;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // never a link
    logs.push_back(LogCandidate{st.st_mtime, path});
  }
  ::closedir(dir);

  // Oldest first, which lets the deletion loop stop at the first file newer than the cutoff.
  std::stable_sort(logs.begin(), logs.end(),
                   [](const LogCandidate& a, const LogCandidate& b) { return a.written < b.written; });
  const time_t cutoff = purgeCutoff(LogGetExpiration());
  for (const LogCandidate& log : logs) {
    if (log.written > cutoff) break;
    // A file that cannot be deleted is only reported; the loop goes on to the next.
    if (::unlink(log.path.c_str()) != 0)
      LogTrace("KyErrorHandler::PurgeLogs: Could not delete log file: %s, exception: %s\n", log.path.c_str(),
               std::strerror(errno));
  }
}

// An empty base name stops file logging. Otherwise "/logs/app" on host node1 with process id 4321
// gives "/logs/app_node1_4321.log". The purge runs before the lock is taken, so other threads can
// keep logging to the current file meanwhile.
void setLogFile(const std::string& baseName) {
  detail::LogFileState& state = detail::logFileState();
  std::string name;
  if (!baseName.empty()) {
    const std::string prefix = baseName + "_" + KySim::Process::getHostName();
    KyErrorHandler::PurgeLogs(prefix);
    name = prefix + "_" + std::to_string(KySim::Process::getProcessID()) + ".log";
    std::fprintf(stderr, "Writing to log file %s\n", name.c_str());
  } else {
    std::fputs("Stopped writing to log file\n", stderr);
  }
  std::fflush(stderr);

  std::lock_guard<std::recursive_mutex> guard(state.lock);
  state.name = name;
  // The same name again leaves an open file as it is; one that could not be opened before
  // (its folder missing, say) is tried again, so the file announced above is written.
  if (state.name == state.openName && (state.stream || state.name.empty())) return;
  // Recorded before the open is tried, so it can name a file that failed to open; the null stream
  // is what allows a retry.
  state.openName = state.name;
  if (state.stream) std::fclose(state.stream);
  // Cleared at once because the function may return on the next line or fail to open a new file,
  // and writers test this pointer.
  state.stream = nullptr;
  if (state.name.empty()) return;
  // Append mode keeps what an existing file of this name holds; the "e" closes the descriptor when
  // the process executes another program.
  state.stream = std::fopen(state.name.c_str(), "ae");
  if (state.stream) writeHeader(state.stream);
}

std::string getLogFile() {
  detail::LogFileState& state = detail::logFileState();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  // Returns a copy made under the lock. The name is reported even if its file could not be opened.
  return state.name;
}

// Writes the text as it stands, with no stamp, level or added newline. Without an open file the
// text is dropped.
void printToLogFile(const std::string& text) {
  if (text.empty()) return;
  detail::LogFileState& state = detail::logFileState();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (state.name.empty() || !state.stream) return;
  // Written by length rather than as a format, so '%' and embedded zero bytes pass through
  // unchanged.
  std::fwrite(text.data(), 1, text.size(), state.stream);
  std::fflush(state.stream);
}

}  // namespace Ky
