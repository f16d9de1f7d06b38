#pragma once
// The contact logger: an intersect subscriber that writes one line per touching pair of
// rigid-body geometries to a log file named by a configuration file (the environment variable
// KALYRA_KYCONTACT_LOGGING names it): the frame time, the universe, both shapes and materials
// and the contact material's friction setup. The writes go through the stream's buffer.
#include <cstdint>
#include <cstdio>
#include <string>

#include "Ky/KyCoreExport.h"
#include "Ky/universe/KyUniverse.h"

namespace Ky {

class KY_CORE_API KyIntersectSubscriberLogging : public KyUniverse::IntersectSubscriber {
 public:
  static constexpr const char* kEnvironmentVariable = "KALYRA_KYCONTACT_LOGGING";

  KyIntersectSubscriberLogging() = default;
  KyIntersectSubscriberLogging(const KyIntersectSubscriberLogging&) = delete;
  KyIntersectSubscriberLogging& operator=(const KyIntersectSubscriberLogging&) = delete;
  // Closes the log file.
  ~KyIntersectSubscriberLogging() override;

  // Reads "filename: NAME" and an optional "detail_level: WORD", then creates NAME with the
  // process-wide log number put before the last "." of its file part (appended without one). False, with a
  // warning, when anything fails; the logger then has no file. A level beyond 32 bits is refused
  // with a warning and the default kept; logging goes on.
  bool readConfigFile(const char* path);

  bool isValid() const { return m_file != nullptr; }
  // The number the next configured log file gets (0 for the first of the process).
  static unsigned getLogFileCounter();
  // The log file's name; empty without one.
  const std::string& getLogFileName() const { return m_logFileName; }
  int32_t getDetailLevel() const { return m_detailLevel; }
  void setDetailLevel(int32_t level) { m_detailLevel = level; }
  bool isEnabled() const { return m_enabled != 0; }
  void setEnabled(bool on) { m_enabled = on ? 1 : 0; }

  // Without a file (a logger registered by hand) both report the failed check and write nothing.
  // notifyIntersect writes one line for a touching pair while enabled; a terrain-grid side
  // gives one record per contact, each with that triangle's material.
  void notifyDisjoint(KyUniverse::eIntersectEventType type, KyIntersectResult* result) override;
  void notifyIntersect(KyUniverse::eIntersectEventType type, KyIntersectResult* result,
                       KyDynamicsResponseInput* input) override;

 private:
  std::FILE* m_file = nullptr;
  int32_t m_detailLevel = 1;
  uint8_t m_enabled = 1;
  std::string m_logFileName;
};

}  // namespace Ky
