#include "KyPlatform/StepperThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "KyPlatform/KyLog.h"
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
  std::atomic<bool> destroyWhenDone{false};  // asked from inside a step: the worker deletes
  std::atomic<bool> starting{false};         // start() still waits on `started`
  std::mutex startLock;                      // one start() at a time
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
  if (isCurrentThread()) {
    // The step in progress still uses the object: the worker deletes it once out of its loop.
    m_record->destroyWhenDone = true;
    stopAndWait();
    return;
  }
  if (getThreadState() != STOPPED) stop();
  delete this;
}

bool StepperThread::start() {
  if (getThreadState() != STOPPED) return true;
  Record& r = *m_record;
  // Starts from several threads at once start one worker: the later ones find it running.
  std::unique_lock<std::mutex> once(r.startLock);
  if (getThreadState() != STOPPED) return true;
  joinWorker();
  r.stopRequested = false;
  {
    // The guard releases the lifetime lock also when thread creation throws.
    std::lock_guard<std::mutex> lifetime(r.lifetime);
    try {
      std::lock_guard<std::mutex> joining(r.joining);
      r.starting = true;
      r.thread = std::thread([this, &r] {
        if (!run()) return;
        // Deleted here, past every use of the lifetime lock (the destructor's join detaches),
        // once the starting thread is out of the signal it waited on.
        while (r.starting) std::this_thread::yield();
        delete this;
      });
    } catch (...) {
      r.starting = false;
      r.stopRequested = true;
      throw;
    }
  }
  r.started.acquire();
  // Out of the start's lock before the worker may delete the object, which holds the lock.
  once.unlock();
  r.starting = false;
  return true;
}

bool StepperThread::run() {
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
  const bool destroy = r.destroyWhenDone.exchange(false);
  {
    // Under the gate: a pause that waited for the last step finds the thread stopped, and one
    // that got in before is undone here.
    std::lock_guard<std::mutex> gate(r.gate);
    r.paused = false;
    _setThreadState(STOPPED);
  }
  return destroy;
}

void StepperThread::pause(bool pause) {
  Record& r = *m_record;
  std::unique_lock<std::mutex> gate(r.gate);
  if (pause && getThreadState() == RUNNING) {
    r.paused = true;
    // From inside a step it cannot wait for that step: the worker holds after it.
    if (!isCurrentThread()) r.gateChanged.wait(gate, [&r] { return !r.inStep; });
    // The step waited for may have been the last: a worker that has ended stays stopped.
    if (getThreadState() == RUNNING) _setThreadState(PAUSED);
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
  // From inside a step: the worker ends after it, and cannot wait for itself.
  if (isCurrentThread()) return;
  { std::lock_guard<std::mutex> lifetime(r.lifetime); }
  joinWorker();
}

void StepperThread::stop() { stopAndWait(); }

void StepperThread::join() {
  if (isCurrentThread()) {
    Ky::LogDebug("StepperThread::join: called from inside its own step; the worker cannot wait for itself.\n");
    return;
  }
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
