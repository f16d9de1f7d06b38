#include "KyPlatform/StepperThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "KyPlatform/Mutex.h"

namespace KyPlatform {

// The step gate is a flag under a mutex rather than a held lock, so whichever thread resumes
// need not be the one that paused.
struct StepperThread::Record {
  std::atomic<bool> stopRequested{true};
  std::thread thread;
  std::mutex lifetime;  // held by the worker for its whole run
  std::mutex gate;
  std::condition_variable gateChanged;
  bool inStep = false;
  bool paused = false;
  Semaphore started{0};
  std::atomic<int32_t> state{STOPPED};
  std::atomic<std::thread::id> worker{};
  std::mutex joining;  // one owner joins the finished worker
};

// The worker touches the record until its thread returns: whoever frees it or starts another
// worker joins it first, also when the worker stopped by itself.
void StepperThread::joinWorker() {
  Record& r = *m_record;
  std::lock_guard<std::mutex> guard(r.joining);
  if (!r.thread.joinable()) return;
  // From inside its own step the worker cannot wait for itself.
  if (r.thread.get_id() == std::this_thread::get_id())
    r.thread.detach();
  else
    r.thread.join();
}

StepperThread::StepperThread() : m_record(new Record) {}

StepperThread::~StepperThread() {
  stopAndWait();
  delete m_record;
}

void StepperThread::destroy() {
  if (getThreadState() != STOPPED) stop();
  delete this;
}

bool StepperThread::start() {
  if (getThreadState() != STOPPED) return true;
  joinWorker();
  Record& r = *m_record;
  r.stopRequested = false;
  {
    // The guard releases the lifetime lock also when thread creation throws.
    std::lock_guard<std::mutex> lifetime(r.lifetime);
    try {
      std::lock_guard<std::mutex> joining(r.joining);
      r.thread = std::thread([this] { run(); });
    } catch (...) {
      r.stopRequested = true;
      throw;
    }
  }
  r.started.acquire();
  return true;
}

void StepperThread::run() {
  Record& r = *m_record;
  std::unique_lock<std::mutex> lifetime(r.lifetime);
  r.worker = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> gate(r.gate);
    r.paused = false;
  }
  _setThreadState(RUNNING);
  r.started.release();

  bool goOn = true;
  while (goOn) {
    {
      std::unique_lock<std::mutex> gate(r.gate);
      r.gateChanged.wait(gate, [&r] { return !r.paused || r.stopRequested; });
      if (r.stopRequested) break;
      r.inStep = true;
    }
    try {
      goOn = step();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "StepperThread exception thrown in thread: %s\n", e.what());
      goOn = false;
    } catch (...) {
      std::fprintf(stderr, "StepperThread unknown exception thrown in thread\n");
      goOn = false;
    }
    {
      std::lock_guard<std::mutex> gate(r.gate);
      r.inStep = false;
    }
    r.gateChanged.notify_all();
    goOn = goOn && !r.stopRequested;
  }

  r.stopRequested = true;
  r.worker = std::thread::id();
  {
    std::lock_guard<std::mutex> gate(r.gate);
    r.paused = false;
  }
  _setThreadState(STOPPED);
}

void StepperThread::pause(bool pause) {
  Record& r = *m_record;
  std::unique_lock<std::mutex> gate(r.gate);
  if (pause && getThreadState() == RUNNING) {
    r.paused = true;
    r.gateChanged.wait(gate, [&r] { return !r.inStep; });
    _setThreadState(PAUSED);
  } else if (!pause && getThreadState() == PAUSED) {
    r.paused = false;
    _setThreadState(RUNNING);
    gate.unlock();
    r.gateChanged.notify_all();
  }
}

void StepperThread::stopAndWait() {
  Record& r = *m_record;
  if (getThreadState() == STOPPED) {
    joinWorker();
    return;
  }
  {
    // Under the gate lock, so a worker about to wait cannot miss it.
    std::lock_guard<std::mutex> gate(r.gate);
    r.stopRequested = true;
  }
  pause(false);
  r.gateChanged.notify_all();
  { std::lock_guard<std::mutex> lifetime(r.lifetime); }
  joinWorker();
}

void StepperThread::stop() { stopAndWait(); }

void StepperThread::join() {
  if (getThreadState() != STOPPED) {
    std::lock_guard<std::mutex> lifetime(m_record->lifetime);
  }
  joinWorker();
}

bool StepperThread::isCurrentThread() const {
  return m_record->worker.load() == std::this_thread::get_id();
}

StepperThread::eState StepperThread::getThreadState() const {
  return static_cast<eState>(m_record->state.load());
}

void StepperThread::_setThreadState(eState state) { m_record->state.store(state); }

}  // namespace KyPlatform
