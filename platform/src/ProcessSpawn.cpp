#include "ProcessSpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace KyPlatform {
namespace detail {

std::vector<std::string> splitArguments(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  bool inToken = false;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // Backslashes are literal unless a quote follows: then each pair gives one, and an odd
      // one left over makes the quote literal (the usual command-line convention).
      size_t n = 0;
      while (i + n < text.size() && text[i + n] == '\\') ++n;
      inToken = true;
      if (i + n < text.size() && text[i + n] == '"') {
        current.append(n / 2, '\\');
        if (n % 2 == 1) {
          current += '"';
          i += n;  // the quote is taken
          continue;
        }
        i += n - 1;  // the quote toggles below, on the next turn
        continue;
      }
      current.append(n, '\\');
      i += n - 1;
    } else if (c == '"') {
      quoted = !quoted;
      inToken = true;  // "" is an empty argument
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inToken) out.push_back(std::move(current));
      current.clear();
      inToken = false;
    } else {
      current += c;
      inToken = true;
    }
  }
  if (inToken) out.push_back(std::move(current));
  return out;
}

int spawnProcess(const std::vector<std::string>& args, pid_t& pid, const SpawnOptions& options) {
  if (args.empty() || args[0].empty()) return ENOENT;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int error = posix_spawn_file_actions_init(&actions)) return error;
  if (int error = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return error;
  }
  int error = 0;
  if (options.stdoutFd >= 0 && options.stdoutFd != 1)
    error = posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
  if (!error && options.quietStderr)
    error = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child inherits no descriptor of ours beyond the standard three.
  if (!error) error = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // A clean signal state: nothing blocked, the usually ignored ones at their defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  if (!error) error = posix_spawnattr_setsigmask(&attributes, &none);
  if (!error) error = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (!error) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (!error) error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);

  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

int waitProcess(pid_t pid, int64_t& exitCode) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) break;
    if (errno != EINTR) return errno;
  }
  if (WIFEXITED(status)) {
    exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exitCode = 128 + WTERMSIG(status);
  } else {
    exitCode = -1;
  }
  return 0;
}

void reapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child stays a zombie until this process ends.
  }
}

}  // namespace detail
}  // namespace KyPlatform
