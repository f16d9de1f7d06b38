/*
 * Swaps process-wide hooks for recording ones while an object lives and puts the old ones back in
 * its destructor. The log handler and the memory table take plain functions, so their static
 * replacements reach state through file globals: messages go to one locked list, calls to the
 * active counter. Readers of the log work on a copy of that list.
 */
#include "KyTestSupport.h"

#include <cstdio>

namespace KyTest {
namespace {

std::mutex gLogMutex;
LogCapture* gActiveLog = nullptr;
std::vector<LogLine> gLines;  // guarded by gLogMutex; belongs to gActiveLog

MemoryApiCounter* gActiveCounter = nullptr;

}  // namespace

LogCapture::LogCapture()
    : previousHandler_(Ky::LogSetHandler(&LogCapture::handler)),
      previousLevel_(Ky::LogGetLevel()),
      previousFilter_(Ky::LogGetRegExFilter()) {
  // Clearing after the handler is installed also drops messages logged between the two steps.
  std::lock_guard<std::mutex> guard(gLogMutex);
  previousActive_ = gActiveLog;
  gActiveLog = this;
  gLines.clear();
}

LogCapture::~LogCapture() {
  Ky::LogSetHandler(previousHandler_);
  Ky::LogSetLevel(previousLevel_);
  Ky::LogSetRegExFilter(previousFilter_);
  std::lock_guard<std::mutex> guard(gLogMutex);
  gActiveLog = previousActive_;
  gLines.clear();
}

void LogCapture::handler(Ky::eLogLevel level, const char* format, va_list args) {
  // Measuring consumes a va_list, so the first pass runs on a copy and args stays fresh for the
  // second. For "ab%d" with 7, n is 3 and the second pass gets 4 bytes, the last for the
  // terminator. A negative n records an empty text.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  std::lock_guard<std::mutex> guard(gLogMutex);
  gLines.push_back({level, std::move(text)});
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> guard(gLogMutex);
  return gLines;
}

std::vector<std::string> LogCapture::texts(Ky::eLogLevel level) const {
  std::vector<std::string> out;
  for (const LogLine& l : lines()) {
    if (l.level == level) out.push_back(l.text);
  }
  return out;
}

bool LogCapture::contains(Ky::eLogLevel level, const std::string& text) const {
  for (const LogLine& l : lines()) {
    if (l.level == level && l.text == text) return true;
  }
  return false;
}

size_t LogCapture::count(Ky::eLogLevel level) const { return texts(level).size(); }

void LogCapture::clear() {
  std::lock_guard<std::mutex> guard(gLogMutex);
  gLines.clear();
}

MemoryApiCounter::MemoryApiCounter() : saved_(ZanMemoryAPI) {
  // Set before the table is swapped, since the new entries dereference it; the destructor undoes
  // both in reverse.
  gActiveCounter = this;
  ZanMemoryAPI = {&MemoryApiCounter::create,  &MemoryApiCounter::createZeroed,
                  &MemoryApiCounter::createAligned, &MemoryApiCounter::destroy,
                  &MemoryApiCounter::destroyAligned, &MemoryApiCounter::resize};
}

MemoryApiCounter::~MemoryApiCounter() {
  ZanMemoryAPI = saved_;
  gActiveCounter = nullptr;
}

void* MemoryApiCounter::create(uint64_t size) {
  // Counted before the failure check, so refused requests count too.
  gActiveCounter->creates_++;
  return gActiveCounter->failing_ ? nullptr : gActiveCounter->saved_.create(size);
}
void* MemoryApiCounter::createZeroed(uint64_t size) {
  gActiveCounter->creates_++;
  return gActiveCounter->failing_ ? nullptr : gActiveCounter->saved_.createZeroed(size);
}
void* MemoryApiCounter::createAligned(uint64_t size, uint64_t alignment) {
  gActiveCounter->creates_++;
  return gActiveCounter->failing_ ? nullptr : gActiveCounter->saved_.createAligned(size, alignment);
}
void MemoryApiCounter::destroy(void* p) {
  gActiveCounter->destroys_++;
  // Forwarded even while failing, so blocks obtained earlier can still be released.
  gActiveCounter->saved_.destroy(p);
}
void MemoryApiCounter::destroyAligned(void* p) {
  gActiveCounter->destroys_++;
  gActiveCounter->saved_.destroyAligned(p);
}
void* MemoryApiCounter::resize(void* p, uint64_t size) {
  gActiveCounter->resizes_++;
  // A refused resize leaves p untouched, still owned by the caller.
  return gActiveCounter->failing_ ? nullptr : gActiveCounter->saved_.resize(p, size);
}

}  // namespace KyTest
