/*
 * Tells whether a service is running, only installed or unknown by running `systemctl show` and
 * reading two properties from its output. The child writes into a pipe, which is read to its end
 * before the child is waited for, and only then is the text parsed. A failed pipe, spawn or exit
 * gives SERVICE_STATUS_NONE, just as an unknown service does.
 */
#include "KyPlatform/Service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "KyPlatform/KyLog.h"
#include "ProcessSpawn.h"

namespace KyPlatform {
namespace {

// Compares the key at line starts only; the first match wins. A missing key and an empty value
// both give an empty string.
std::string propertyOf(const std::string& output, const std::string& key) {
  const std::string prefix = key + "=";
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    if (output.compare(pos, prefix.size(), prefix) == 0) return output.substr(pos + prefix.size(), end - pos - prefix.size());
    pos = end + 1;
  }
  return std::string();
}

}  // namespace

eServiceStatus getServiceStatus(const std::string& name) {
  // A name must not read as an option or a path of systemctl.
  if (name.empty() || name[0] == '-' || name.find('/') != std::string::npos) return SERVICE_STATUS_NONE;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    Ky::LogWarn("KyPlatform::getServiceStatus failed, error code (%d)\n", errno);
    return SERVICE_STATUS_NONE;
  }
  detail::SpawnOptions options;
  options.stdoutFd = fds[1];
  options.quietStderr = true;
  pid_t pid = 0;
  const int error = detail::spawnProcess(
      {"systemctl", "show", "--property=LoadState", "--property=ActiveState", "--", name}, pid, options);
  ::close(fds[1]);
  if (error) {
    ::close(fds[0]);
    Ky::LogWarn("KyPlatform::getServiceStatus failed, error code (%d)\n", error);
    return SERVICE_STATUS_NONE;
  }
  std::string output;
  char buffer[512];
  // Reading comes before waiting, since a child blocked on a full pipe would not exit. The read
  // returns 0 only when no write end is left open, hence the close of ours above.
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
    if (n > 0) {
      output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int64_t status = -1;
  const int waitError = detail::waitProcess(pid, status);
  if (waitError || status != 0) {
    Ky::LogWarn("KyPlatform::getServiceStatus failed, error code (%d)\n",
                waitError ? waitError : static_cast<int>(status));
    return SERVICE_STATUS_NONE;
  }
  const std::string load = propertyOf(output, "LoadState");
  if (load.empty() || load == "not-found") return SERVICE_STATUS_NONE;
  // Other states, such as "failed" or "activating", count as installed.
  return propertyOf(output, "ActiveState") == "active" ? SERVICE_STATUS_RUNNING : SERVICE_STATUS_INSTALLED;
}

}  // namespace KyPlatform
