/*
 * Starts programs without a shell and reports facts about the current process and its machine.
 * Program starts go through startProgram(); the child is then either waited for or handed to a
 * background thread that collects its exit status. The host name and the host:pid text are kept
 * once obtained, but a failure is not, so a later call tries again. A ProcessHandle only records a
 * started pid and belongs to the caller until destroyProcessHandle().
 */
#include "KyPlatform/Process.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "KyPlatform/KyLog.h"
#include "ProcessSpawn.h"

namespace KySim {
namespace Process {

// execute() puts the pid in all four fields. kill() zeroes the two handles and leaves the ids, so
// a zero processHandle is what marks a closed record.
struct ProcessHandle {
  int64_t processHandle = 0;  // the pid while the record is open
  int64_t threadHandle = 0;
  uint32_t processId = 0;
  uint32_t threadId = 0;
};

namespace {

const std::string kEmpty;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool startProgram(const std::string& command, const std::string& arguments, pid_t& pid) {
  std::vector<std::string> argv = KyPlatform::detail::splitArguments(arguments);
  // The command goes in whole as argv[0], after the arguments were split, so blanks in a program
  // path do not break it up.
  argv.insert(argv.begin(), command);
  return KyPlatform::detail::spawnProcess(argv, pid) == 0;
}

}  // namespace

const std::string& getHostName() {
  static std::mutex lock;
  static std::string name;
  static std::atomic<bool> known{false};
  // The acquire load pairs with the release store below: a thread that sees `known` set also sees
  // the finished name and may read it without the lock.
  if (known.load(std::memory_order_acquire)) return name;
  std::lock_guard<std::mutex> guard(lock);
  if (!known.load(std::memory_order_relaxed)) {
    char buffer[256] = {};
    // One byte less than the buffer is offered, so the last zero remains and a cut-off name is
    // still terminated.
    if (::gethostname(buffer, sizeof(buffer) - 1) != 0 || buffer[0] == '\0') return kEmpty;
    name = lower(buffer);
    known.store(true, std::memory_order_release);
  }
  return name;
}

bool isMyHostName(const std::string& name) {
  const std::string& mine = getHostName();
  // An unknown host name matches nothing, not even an empty argument.
  return !mine.empty() && lower(name) == mine;
}

uint32_t getProcessID() { return static_cast<uint32_t>(::getpid()); }

const std::string& getProcessFileName() {
  static const std::string file = [] {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink() writes no terminating zero, so its count sets the length; a failure (-1) gives an
    // empty path, which is then kept for the life of the process.
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return path;
  }();
  return file;
}

const std::string& getHostNameProcessID() {
  static std::mutex lock;
  static std::string text;
  static std::atomic<bool> known{false};
  if (known.load(std::memory_order_acquire)) return text;
  const std::string& host = getHostName();
  if (host.empty()) {
    Ky::LogError("Process::getHostNameProcessID() Cannot obtain Host Name\n");
    return kEmpty;
  }
  const uint32_t pid = getProcessID();
  if (pid == 0) {
    Ky::LogError("Process::getHostNameProcessID() Cannot obtain Process ID\n");
    return kEmpty;
  }
  std::lock_guard<std::mutex> guard(lock);
  if (!known.load(std::memory_order_relaxed)) {
    text = host + ":" + std::to_string(pid);
    known.store(true, std::memory_order_release);
  }
  return text;
}

ProcessMemoryInfo getProcessMemoryInfo() {
  ProcessMemoryInfo info;
  if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
    unsigned long long size = 0, resident = 0;
    // Both fields are in pages, the second being the resident set: 1000 pages of 4096 bytes give
    // 4096000.
    if (std::fscanf(statm, "%llu %llu", &size, &resident) == 2)
      info.workingSetSize = resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    std::fclose(statm);
  }
  return info;
}

double getFreeDiskSpaceMB(const std::string& folder) {
  struct statvfs stats;
  // An unreadable folder reports the largest double, so a caller testing for too little space does
  // not stop on it.
  if (::statvfs(folder.c_str(), &stats) != 0) return DBL_MAX;
  // Counts the blocks open to unprivileged users: 262144 blocks of 4096 bytes give 1024 MB.
  return static_cast<double>(stats.f_bavail) * static_cast<double>(stats.f_frsize) / 1048576.0;
}

// Minutes to add to local standard time to get UTC: one hour east, `timezone` is -3600 and the
// result is -60. Daylight saving time is not included.
int32_t getLocalTimeUTCBias() {
  ::tzset();
  return static_cast<int32_t>(::timezone / 60);
}

bool shellExecute(const std::string& command, const std::string& arguments, bool /*showConsole*/, bool wait,
                  int64_t* exitCode) {
  // Set first, so a failed start, a start without waiting and a failed wait all leave -1. The
  // return value only tells whether the program started, not how it ended.
  if (exitCode) *exitCode = -1;
  Ky::LogInfo("Executing shell command: %s %s\n", command.c_str(), arguments.c_str());
  pid_t pid = 0;
  if (!startProgram(command, arguments, pid)) {
    Ky::LogWarn("shellExecute: Failed to execute shell command: %s %s\n", command.c_str(), arguments.c_str());
    return false;
  }
  if (!wait) {
    KyPlatform::detail::reapInBackground(pid);
    return true;
  }
  int64_t code = -1;
  if (const int error = KyPlatform::detail::waitProcess(pid, code)) {
    if (exitCode)
      Ky::LogWarn("shellExecute: Failed to obtain exit code from command '%s %s'. Failure: %lu\n", command.c_str(),
                  arguments.c_str(), static_cast<unsigned long>(error));
  } else if (exitCode) {
    *exitCode = code;
  }
  return true;
}

// Splits off the program and starts it without waiting: "/opt/my tool/run" in quotes followed by
// -a b gives the command /opt/my tool/run and the arguments -a b. Blank text returns false.
bool shellExecute(const std::string& commandLine) {
  const size_t start = commandLine.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  std::string command;
  size_t end;
  if (commandLine[start] == '"') {
    // A quoted program path may hold blanks.
    const size_t close = commandLine.find('"', start + 1);
    end = close == std::string::npos ? commandLine.size() : close + 1;
    // Without a closing quote, the rest of the line is the program path.
    command = commandLine.substr(start + 1, (close == std::string::npos ? end : close) - start - 1);
  } else {
    end = commandLine.find_first_of(" \t", start);
    if (end == std::string::npos) end = commandLine.size();
    command = commandLine.substr(start, end - start);
  }
  const size_t rest = commandLine.find_first_not_of(" \t", end);
  const std::string arguments = rest == std::string::npos ? std::string() : commandLine.substr(rest);
  return shellExecute(command, arguments, false, false, nullptr);
}

bool shellExecuteElevated(const std::string& file, const std::string& parameters, bool /*wait*/) {
  Ky::LogDebug("shellExecuteElevated: elevation is not available, not starting: %s %s\n", file.c_str(),
               parameters.c_str());
  return false;
}

bool isElevated() { return ::geteuid() == 0; }

ProcessHandle* createProcessHandle() { return new ProcessHandle(); }

// Takes the pointer by reference to null the caller's copy, so a second call does nothing.
void destroyProcessHandle(ProcessHandle*& handle) {
  delete handle;
  handle = nullptr;
}

// Returns null when the start fails. The background thread collects the exit status, so the caller
// cannot wait for this pid, and the system may reuse the number once the child has ended.
ProcessHandle* execute(const std::string& command, const std::string& arguments) {
  pid_t pid = 0;
  if (!startProgram(command, arguments, pid)) return nullptr;
  KyPlatform::detail::reapInBackground(pid);
  ProcessHandle* handle = createProcessHandle();
  handle->processHandle = pid;
  handle->threadHandle = pid;
  handle->processId = static_cast<uint32_t>(pid);
  handle->threadId = static_cast<uint32_t>(pid);
  return handle;
}

// Sends no signal: the program runs on, and only the record is closed. It still has to be passed
// to destroyProcessHandle().
void kill(ProcessHandle* handle) {
  if (!handle) return;
  handle->processHandle = 0;
  handle->threadHandle = 0;
}

uint32_t getProcessID(const ProcessHandle* handle) {
  return handle && handle->processHandle ? handle->processId : 0;
}

}  // namespace Process
}  // namespace KySim
