#pragma once
// A worker thread that calls `step` until it returns false or is stopped, and that can be paused
// between two steps.
#include <cstdint>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {

class KY_PLATFORM_API StepperThread {
 public:
  enum eState : int32_t { STOPPED = 0, RUNNING = 1, PAUSED = 2 };

  StepperThread();
  StepperThread(const StepperThread&) = delete;
  StepperThread& operator=(const StepperThread&) = delete;

  // Stops the thread when it runs, then deletes the object. From inside `step`: returns at once,
  // and the worker deletes the object after that step.
  virtual void destroy();
  // Starts the worker unless it already runs; callers on several threads at once start one. Raises std::system_error when the system cannot
  // create a thread; the object then stays stopped and usable.
  virtual bool start();
  // true: waits for the step in progress to end, then holds the worker between steps (from
  // inside `step`: returns at once, and the worker holds after that step). When that step was
  // the last, the thread ends stopped, not paused.
  // false: lets a paused worker go on; any thread may resume it.
  virtual void pause(bool pause);
  // Asks the worker to stop and waits until it has left its loop (at most one more step). From
  // inside `step` it only asks: the worker ends after that step.
  virtual void stop();
  // Waits for the worker's end. From inside `step` it logs and returns: the worker cannot wait
  // for itself.
  virtual void join();
  virtual bool isCurrentThread() const;
  // A derived class must call stop() in its own destructor: by the time this one runs the
  // derived part is gone while `step` might still be running.
  virtual ~StepperThread();

  eState getThreadState() const;

 protected:
  // One step of work; return true to go on. Runs only on the worker thread.
  virtual bool step() = 0;
  void _setThreadState(eState state);

 private:
  struct Record;
  // True when the object is to be deleted by the worker (`destroy` from inside `step`).
  bool run();
  void stopAndWait();
  void joinWorker();
  Record* m_record;
};

}  // namespace KyPlatform
