#include "Ky/frame/KyTimeline.h"

#include <mutex>

#include "KyPlatform/KyThread.h"
#include "KyPlatform/KyTimer.h"

namespace Ky {
namespace KyTimeline {

float now() { return static_cast<float>(KyTimer::now()); }

Event::Event() : m_time(now()) {
  m_metaData.integers["thread"] = static_cast<int64_t>(KyThreadGetID());
}

Event::~Event() = default;

Interval* Event::asInterval() { return static_cast<Interval*>(this); }

Marker* Event::asMarker() { return static_cast<Marker*>(this); }

Marker::~Marker() = default;

Interval::~Interval() = default;

Timeline* Timeline::instance() {
  static Timeline timeline;
  return &timeline;
}

Timeline::Timeline() = default;

Timeline::~Timeline() { clear(); }

void Timeline::append(Event* event) {
  std::lock_guard<KyPlatform::Mutex> lock(m_mutex);
  if (!m_last) {
    m_first = event;
  } else {
    m_last->m_next = event;
    event->m_previous = m_last;
  }
  m_last = event;
}

Marker* Timeline::addMarker() {
  if (!isRecording()) return nullptr;
  Marker* marker = new Marker();  // stamped before the lock
  append(marker);
  return marker;
}

Interval* Timeline::addInterval() {
  if (!isRecording()) return nullptr;
  Interval* interval = new Interval();
  append(interval);
  return interval;
}

void Timeline::addEvent(Event* event) {
  if (event) append(event);
}

Event* Timeline::first() {
  std::lock_guard<KyPlatform::Mutex> lock(m_mutex);
  return m_first;
}

Event* Timeline::last() {
  std::lock_guard<KyPlatform::Mutex> lock(m_mutex);
  return m_last;
}

void Timeline::clear() {
  std::lock_guard<KyPlatform::Mutex> lock(m_mutex);
  for (Event* event = m_first; event;) {
    Event* next = event->m_next;
    delete event;
    event = next;
  }
  m_first = nullptr;
  m_last = nullptr;
}

IntervalGuardWithName::IntervalGuardWithName(const char* name)
    : m_name(name), m_interval(Timeline::instance()->addInterval()) {}

IntervalGuardWithName::~IntervalGuardWithName() {
  if (!m_interval) return;
  m_interval->end();
  m_interval->getMetaData().strings["name"] = m_name ? m_name : "";
}

}  // namespace KyTimeline
}  // namespace Ky
