#pragma once
// A named pipe handed to code that must not wait on it: should the code wait after all, a writer
// comes after three seconds and ends the wait (with nothing to read), so that the test's time
// shows the fault instead of a hang.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace KyTest {

class PipeRescue {
 public:
  explicit PipeRescue(std::string pipe) : m_pipe(std::move(pipe)), m_thread([this] { run(); }) {}
  ~PipeRescue() {
    m_done = true;
    m_thread.join();
  }
  PipeRescue(const PipeRescue&) = delete;
  PipeRescue& operator=(const PipeRescue&) = delete;

 private:
  void run() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!m_done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!m_done) {
      const int fd = ::open(m_pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string m_pipe;
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

}  // namespace KyTest
