#pragma once
// Starting programs without a shell: argv built from a command and an argument text.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KyPlatform {
namespace detail {

// Splits at blanks and tabs; a double-quoted run belongs to one argument, without its quotes.
// A backslash before a quote escapes it (2n backslashes and a quote give n and a quote that
// opens or closes a run; 2n+1 give n and a literal quote); other backslashes are literal.
std::vector<std::string> splitArguments(const std::string& text);

struct SpawnOptions {
  int stdoutFd = -1;            // becomes the child's standard output when >= 0
  bool quietStderr = false;     // the child's standard error goes to /dev/null
};

// Starts argv[0] (searched in PATH) with every descriptor above 2 closed and signals at their
// defaults. Returns 0 and the pid, or the errno of the failure.
int spawnProcess(const std::vector<std::string>& argv, pid_t& pid, const SpawnOptions& options = SpawnOptions());

// Waits for the child. The exit code is the exit status, or 128 + N after signal N. Returns 0
// or the errno of the failure.
int waitProcess(pid_t pid, int64_t& exitCode);

// Reaps the child on a detached thread, so it leaves no zombie.
void reapInBackground(pid_t pid);

}  // namespace detail
}  // namespace KyPlatform
