#pragma once
// The process-wide profiling timeline. While recording is on, code marks points in time
// (markers) and spans (intervals) with free-form attributes; a tool walks the events in order
// afterwards. Scoped guards name the solver phases' intervals.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "Ky/KyCoreExport.h"
#include "KyPlatform/Mutex.h"

namespace Ky {
namespace KyTimeline {

// Seconds of the platform stopwatch clock, in single precision.
KY_CORE_API float now();

// Attributes of an event by name: text, reals, integers and flags.
class KY_CORE_API MetaData {
 public:
  std::map<std::string, std::string> strings;
  std::map<std::string, double> doubles;
  std::map<std::string, int64_t> integers;  // "thread" holds the creating thread's id
  std::map<std::string, bool> booleans;
};

class Marker;
class Interval;

class KY_CORE_API Event {
 public:
  enum Type { kMarker = 0, kInterval = 1 };

  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  virtual ~Event();
  virtual Type getType() const = 0;

  float getTime() const { return m_time; }
  MetaData& getMetaData() { return m_metaData; }
  const MetaData& getMetaData() const { return m_metaData; }
  Event* next() const { return m_next; }
  Event* previous() const { return m_previous; }
  Interval* asInterval();
  Marker* asMarker();

 protected:
  // Takes the time and the creating thread's id.
  Event();

 private:
  friend class Timeline;
  float m_time;
  MetaData m_metaData;
  Event* m_previous = nullptr;
  Event* m_next = nullptr;
};

class KY_CORE_API Marker : public Event {
 public:
  Marker() = default;
  ~Marker() override;
  Type getType() const override { return kMarker; }
};

class KY_CORE_API Interval : public Event {
 public:
  Interval() = default;
  ~Interval() override;
  Type getType() const override { return kInterval; }

  // The end time becomes now.
  void end() { m_end = now(); }
  float getEnd() const { return m_end; }
  // Negative of the start time until ended.
  float getDuration() const { return m_end - getTime(); }

 private:
  friend class Timeline;
  float m_end = 0.0f;
  // Held open by the engine's guards (see Timeline::openInterval), and taken off the timeline by
  // a clear while held.
  int m_holds = 0;
  bool m_detached = false;
};

class KY_CORE_API Timeline {
 public:
  // Made on first use (the construction is guarded); cleared at exit.
  static Timeline* instance();

  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  // The flag is read without a lock by every thread that may add events.
  bool isRecording() const { return m_recording.load(std::memory_order_relaxed); }
  void setRecording(bool recording) { m_recording.store(recording, std::memory_order_relaxed); }

  // Null, and nothing made, while recording is off.
  Marker* addMarker();
  Interval* addInterval();
  // Appends any event, recording or not; the timeline owns it from then on. An event already on
  // the timeline stays where it is.
  void addEvent(Event* event);

  Event* first();
  Event* last();
  // Deletes every event; pointers held by callers are dangling afterwards. An interval still held
  // open by openInterval leaves the timeline too, and goes when it is closed.
  void clear();

  // For code that ends its interval itself, whenever the host may clear the timeline: an interval
  // as addInterval makes it, held until closeInterval. `describe` receives its attributes under
  // the timeline's lock, after it ended; when a clear took it off the timeline meanwhile, it is
  // deleted instead. holdInterval adds a holder, each closing once.
  Interval* openInterval();
  void holdInterval(Interval* interval);
  template <typename Describe>
  void closeInterval(Interval* interval, Describe describe) {
    if (!interval) return;
    std::lock_guard<KyPlatform::Mutex> lock(m_mutex);
    const bool last = --interval->m_holds == 0;
    if (interval->m_detached) {
      if (last) delete interval;
      return;
    }
    interval->end();
    describe(interval->getMetaData());
  }

 private:
  Timeline();
  ~Timeline();
  void append(Event* event);
  // Appends under the caller's lock.
  void link(Event* event);

  KyPlatform::Mutex m_mutex;
  std::atomic<bool> m_recording{false};
  Event* m_first = nullptr;
  Event* m_last = nullptr;
};

// Opens an interval for its scope; at the end of the scope the interval ends and carries
// "name". With recording off it holds nothing and costs a flag test.
class KY_CORE_API IntervalGuardWithName {
 public:
  // `name` is kept, not copied: it must outlive the guard.
  explicit IntervalGuardWithName(const char* name);
  // Both guards end the interval.
  IntervalGuardWithName(const IntervalGuardWithName& other);
  IntervalGuardWithName& operator=(const IntervalGuardWithName&) = delete;
  virtual ~IntervalGuardWithName();

  Interval* getInterval() const { return m_interval; }

 private:
  const char* m_name;
  Interval* m_interval;
};

}  // namespace KyTimeline
}  // namespace Ky
