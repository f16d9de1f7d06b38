/*
 * Sets up a log file for intersection events from a small config file. The config names the log
 * file first and may then give a detail level. A process-wide counter is worked into each name, so
 * that several loggers reading the same config get separate files. The notifications assert that a
 * file is open, so readConfigFile must have succeeded before they arrive.
 */
#include "Ky/KyIntersectSubscriberLogging.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

// Numbers the log files of every universe of the process.
unsigned sLogFileCounter = 0;

// Puts the number before the last dot: "log.txt" with 3 gives "log3.txt", and "log" gives "log3".
std::string numberedName(const std::string& name, unsigned number) {
  const size_t dot = name.rfind('.');
  const std::string n = std::to_string(number);
  if (dot == std::string::npos) return name + n;
  return name.substr(0, dot) + n + name.substr(dot);
}

// A word that begins with a non-negative decimal integer gives it; "terse" 0, "verbose" 1.
void readDetailLevel(const char* word, int32_t& level) {
  // Digits are read up to the first other character, so "2x" gives 2. A word that fits no case
  // leaves the level unchanged.
  if (std::isdigit(static_cast<unsigned char>(word[0]))) {
    level = static_cast<int32_t>(std::strtol(word, nullptr, 10));
  } else if (std::strncmp(word, "terse", 5) == 0) {
    level = 0;
  } else if (std::strncmp(word, "verbose", 7) == 0) {
    level = 1;
  }
}

}  // namespace

unsigned KyIntersectSubscriberLogging::getLogFileCounter() { return sLogFileCounter; }

KyIntersectSubscriberLogging::~KyIntersectSubscriberLogging() {
  if (m_file) std::fclose(m_file);
}

// Returns true only when the log file is open. Failures up to the filename entry keep the previous
// file and name.
bool KyIntersectSubscriberLogging::readConfigFile(const char* path) {
  if (!path || !*path) {
    LogWarn("The config file name is invalid or NULL (%s). Check the environment variable (%s)", path ? path : " ",
            kEnvironmentVariable);
    return false;
  }
  std::FILE* config = std::fopen(path, "r");
  if (!config) {
    LogWarn("Cannot open config file (%s). Check the environment variable (%s)", path, kEnvironmentVariable);
    return false;
  }
  char word[100] = {};
  // The width of 99 leaves room for the terminator in the 100-byte buffer. Reading stops at white
  // space, so the file name cannot contain any.
  if (std::fscanf(config, "filename: %99s\n", word) != 1 || word[0] == '\0') {
    LogWarn("The first entry in the config file *(%s) must be \"filename: myLoggingFileName\"", path);
    std::fclose(config);
    return false;
  }
  // The number is used up even if the file cannot be created below.
  m_logFileName = numberedName(word, sLogFileCounter++);
  char level[100] = {};
  if (std::fscanf(config, "detail_level: %99s", level) == 1) readDetailLevel(level, m_detailLevel);
  // A second call closes the earlier log first. If the new one then fails to open, m_file is null
  // and no log remains.
  if (m_file) std::fclose(m_file);
  m_file = std::fopen(m_logFileName.c_str(), "w");
  if (!m_file) {
    LogWarn("Cannot create file (%s) for logging value. (See \"filename: %s\" in config file %s", m_logFileName.c_str(),
            m_logFileName.c_str(), path);
  }
  std::fclose(config);
  return m_file != nullptr;
}

void KyIntersectSubscriberLogging::notifyDisjoint(KyUniverse::eIntersectEventType /*type*/,
                                                  KyIntersectResult* /*result*/) {
  KyAssertImplementation(__FILE__, __LINE__, m_file != nullptr, "KyIntersectSubscriberLogging: is not valid");
}

void KyIntersectSubscriberLogging::notifyIntersect(KyUniverse::eIntersectEventType /*type*/,
                                                   KyIntersectResult* /*result*/, KyDynamicsResponseInput* /*input*/) {
  KyAssertImplementation(__FILE__, __LINE__, m_file != nullptr, "KyIntersectSubscriberLogging: is not valid");
}

}  // namespace Ky
