/*
 * Builds a text call stack of the calling thread. The first successful getCallstack call on an
 * object has initialise write a set-up header. The call then walks the stack with backtrace, names
 * the addresses through dladdr and appends one line per frame. All text passes through writeLine
 * into m_output, where it gathers over several calls until getOutput takes it.
 */
#include "KyPlatform/CallStackViewer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace KyPlatform {
namespace {

constexpr int kMaxFrames = 1024;
constexpr size_t kMaxLine = 1023;  // "\n" included
constexpr int kSymbolOptions = 0x210;  // the options the set-up line reports (528)

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// "/opt/app/tool" gives "/opt/app". readlink adds no terminator, so the string is built from the
// returned length. Empty when the link cannot be read.
std::string programFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  const std::string program(path, static_cast<size_t>(n));
  const size_t cut = program.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : program.substr(0, cut);
}

}  // namespace

CallStackViewer::CallStackViewer() : CallStackViewer(static_cast<uint32_t>(getpid()), nullptr) {}

CallStackViewer::CallStackViewer(uint32_t processId, void* process)
    : m_processId(processId), m_process(process), m_modulesLoaded(false), m_contextFlags(0x10000B) {}

CallStackViewer::~CallStackViewer() = default;

// The swap leaves m_output empty, so each piece of text is handed out once.
std::string CallStackViewer::getOutput() {
  std::string out;
  out.swap(m_output);
  return out;
}

void CallStackViewer::writeLine(const char* format, ...) {
  char line[kMaxLine + 1];
  va_list args;
  va_start(args, format);
  // vsnprintf returns the length the whole text needs, not what it stored: for 2000 characters the
  // buffer holds 1023, and the last of them, at index 1022, becomes the newline.
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // A cut line still ends its line.
  if (static_cast<size_t>(n) >= kMaxLine) line[kMaxLine - 1] = '\n';
  m_output += line;
}

void CallStackViewer::writeError(const char* operation, int code, const void* address) {
  writeLine("ERROR: %s, GetLastError: %d (Address: %p)\n", operation, code, address);
}

// The search path is assembled only to be reported; the frame lookup through dladdr does not use
// it.
void CallStackViewer::initialise() {
  std::string path = m_symbolSearchPath;
  path += ".;";
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) {
    path += cwd;
    path += ";";
  }
  path += programFolder();
  path += ";";
  for (const char* variable : {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH", "SYSTEMROOT"}) {
    if (const char* value = std::getenv(variable)) {
      path += value;
      path += ";";
      if (std::strcmp(variable, "SYSTEMROOT") == 0) {
        path += value;
        path += "\\system32;";
      }
    }
  }
  const passwd* user = getpwuid(geteuid());
  writeLine("SymInit: Symbol-SearchPath: '%s', symOptions: %d, UserName: '%s'\n", path.c_str(), kSymbolOptions,
            user && user->pw_name ? user->pw_name : "");
  utsname system;
  if (uname(&system) == 0) {
    int major = 0, minor = 0, build = 0;
    // Parsing stops at the first mismatch: "5.15.0-91-generic" gives 5, 15 and 0. Parts not found
    // stay 0.
    std::sscanf(system.release, "%d.%d.%d", &major, &minor, &build);
    writeLine("OS-Version: %d.%d.%d (%s) 0x0-0x0\n", major, minor, build, system.sysname);
  }
  m_modulesLoaded = true;
}

// Must stay out of line: inlined, __builtin_return_address(0) would no longer point into the
// direct caller. A null thread means the calling one; another thread or process gives false before
// anything is written.
__attribute__((noinline)) bool CallStackViewer::getCallstack(void* thread, const void* context) {
  if (thread && reinterpret_cast<pthread_t>(thread) != pthread_self()) return false;
  if (m_processId != static_cast<uint32_t>(getpid())) return false;
  if (!m_modulesLoaded) initialise();

  // One frame more than we keep tells a stack that was cut.
  void* frames[kMaxFrames + 1];
  const int count = backtrace(frames, kMaxFrames + 1);

  // Leave out the viewer's own frames: start at the return address into our caller.
  const void* callerReturn = __builtin_return_address(0);
  // Stays 0 when the return address is not among the frames, so the trace then keeps the viewer's
  // own.
  int first = 0;
  for (int i = 0; i < count; ++i)
    if (frames[i] == callerReturn) {
      first = i;
      break;
    }
  // With a signal context the trace starts at the interrupted instruction, dropping the handler's
  // frames; without a match the start found above stands.
  if (context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    const void* ip = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
    for (int i = first; i < count; ++i)
      if (frames[i] == ip) {
        first = i;
        break;
      }
  }

  const int last = count > kMaxFrames ? kMaxFrames : count;
  for (int i = first; i < last; ++i) {
    void* address = frames[i];
    Dl_info info{};
    const bool found = dladdr(address, &info) != 0;
    const char* module = found && info.dli_fname && info.dli_fname[0] ? baseName(info.dli_fname) : "";
    // __cxa_demangle allocates with malloc, hence free. The owner must outlive writeLine because
    // function may point into its buffer. A plain C name such as "main" gives null and is printed
    // as is.
    std::unique_ptr<char, decltype(&std::free)> demangled(nullptr, &std::free);
    const char* function = "(function-name not available)";
    if (found && info.dli_sname) {
      int status = 0;
      demangled.reset(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status));
      function = demangled ? demangled.get() : info.dli_sname;
    }
    if (module[0] == '\0') {
      writeError("SymGetModuleInfo64", 0, address);
      module = "(module-name not available)";
    }
    writeLine("%p (%s): %s: %s\n", address, module, "(filename not available)", function);
  }
  if (count > kMaxFrames) writeError("StackWalk64-Endless-Callstack!", 0, frames[kMaxFrames - 1]);
  return true;
}

}  // namespace KyPlatform
