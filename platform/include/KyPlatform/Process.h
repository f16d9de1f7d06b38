#pragma once
// Queries about the running process and the machine, and starting other programs.
#include <cstdint>
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KySim {
namespace Process {

struct ProcessMemoryInfo {
  uint64_t workingSetSize = 0;  // resident bytes
};

// A started process; opaque to callers.
struct ProcessHandle;

// The host name in lower case; empty when it cannot be read (the next call tries again).
KY_PLATFORM_API const std::string& getHostName();
KY_PLATFORM_API bool isMyHostName(const std::string& name);
KY_PLATFORM_API uint32_t getProcessID();
// The full path of the program's file.
KY_PLATFORM_API const std::string& getProcessFileName();
// "host:pid"; logs at ERROR and returns "" when either cannot be obtained.
KY_PLATFORM_API const std::string& getHostNameProcessID();
KY_PLATFORM_API ProcessMemoryInfo getProcessMemoryInfo();
// Megabytes available to the caller on the folder's volume; the largest double on failure.
KY_PLATFORM_API double getFreeDiskSpaceMB(const std::string& folder);
// Minutes with UTC = local standard time + bias.
KY_PLATFORM_API int32_t getLocalTimeUTCBias();

// Starts `command` with `arguments` (split at blanks and tabs; a double-quoted run is one
// argument without its quotes). No shell is involved. With `wait`, `exitCode` receives the
// exit status (128 + N after death by signal N); it holds -1 when nothing could be read.
KY_PLATFORM_API bool shellExecute(const std::string& command, const std::string& arguments, bool showConsole,
                                  bool wait, int64_t* exitCode = nullptr);
// The command line's first word is the program, the rest its arguments; does not wait.
KY_PLATFORM_API bool shellExecute(const std::string& commandLine);
// There is no elevation here: always false.
KY_PLATFORM_API bool shellExecuteElevated(const std::string& file, const std::string& parameters, bool wait);
KY_PLATFORM_API bool isElevated();

KY_PLATFORM_API ProcessHandle* createProcessHandle();
KY_PLATFORM_API void destroyProcessHandle(ProcessHandle*& handle);
// Starts the program without waiting; null on failure.
KY_PLATFORM_API ProcessHandle* execute(const std::string& command, const std::string& arguments);
// Closes the record's handles; the process keeps running.
KY_PLATFORM_API void kill(ProcessHandle* handle);
// The process id held by the record (0 when closed or null).
KY_PLATFORM_API uint32_t getProcessID(const ProcessHandle* handle);

}  // namespace Process
}  // namespace KySim
