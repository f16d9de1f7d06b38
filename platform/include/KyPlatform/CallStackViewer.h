#pragma once
// Turns the calling thread's call stack into text lines, one per frame.
#include <cstdint>
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {

class KY_PLATFORM_API CallStackViewer {
 public:
  // The current process.
  CallStackViewer();
  CallStackViewer(uint32_t processId, void* process);
  virtual ~CallStackViewer();
  CallStackViewer(const CallStackViewer&) = delete;
  CallStackViewer& operator=(const CallStackViewer&) = delete;

  // Appends one line per frame, the caller's frame first. `thread` null or the caller's
  // pthread_self() names the calling thread; other threads cannot be walked (false, nothing
  // written). `context` may be the ucontext_t a signal handler got: frames above its
  // instruction pointer are left out. The first call also writes the set-up lines.
  bool getCallstack(void* thread, const void* context);
  // The text collected so far; the output is emptied.
  std::string getOutput();

 private:
  void writeLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void writeError(const char* operation, int code, const void* address);
  void initialise();

  uint32_t m_processId;
  void* m_process;
  bool m_modulesLoaded;
  std::string m_symbolSearchPath;
  uint32_t m_contextFlags;
  std::string m_output;
};

}  // namespace KyPlatform
