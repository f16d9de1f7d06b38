#pragma once
// Log-file state shared by the logger and the log-file functions.
#include <cstdio>
#include <mutex>
#include <string>

namespace Ky {
namespace detail {

struct LogFileState {
  std::string name;
  FILE* stream = nullptr;
  std::recursive_mutex lock;
};

LogFileState& logFileState();
// Appends one finished line to the log file when one is set.
void writeLogFileLine(const char* line);

}  // namespace detail
}  // namespace Ky
