#pragma once
// Log-file state shared by the logger and the log-file functions.
#include <cstdio>
#include <mutex>
#include <string>

namespace Ky {
namespace detail {

// One lock guards the stream and both names: the default handler's writes, printToLogFile
// and the switch to another file.
struct LogFileState {
  std::string name;      // the full name in use, "" when no file is set
  std::string openName;  // the name of the file the stream has open
  FILE* stream = nullptr;
  double expiration = 10.0;  // days
  std::recursive_mutex lock;

  ~LogFileState() {
    if (stream) std::fclose(stream);
    stream = nullptr;
  }
};

LogFileState& logFileState();
// Appends one finished line to the log file when one is set.
void writeLogFileLine(const char* line);

}  // namespace detail
}  // namespace Ky
