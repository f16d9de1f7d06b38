/*
 * Records timed events in a doubly linked list on one shared timeline. The calls that create an
 * event return null when nothing is being recorded; otherwise the new event is linked at the tail
 * under the mutex. An interval opened for a guard carries a hold count, and clear() detaches a
 * held interval instead of deleting it, so the guard can still end it later. A guard opens its
 * interval when constructed and closes it, with its name, when destroyed.
 */
#include "Ky/frame/KyTimeline.h"

#include <mutex>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyThread.h"
#include "KyPlatform/KyTimer.h"

namespace Ky {
namespace KyTimeline {

float now() { return static_cast<float>(KyTimer::now()); }

Event::Event() : m_time(now()) {
  m_metaData.integers["thread"] = static_cast<int64_t>(KyThreadGetID());
}

Event::~Event() = default;

// Unchecked downcast: the caller must already know from getType() that this is an interval.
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
  link(event);
}

void Timeline::link(Event* event) {
  // Expects m_mutex to be held. The event's m_next is not reset here, so it must arrive with null
  // links.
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

Interval* Timeline::openInterval() {
  if (!isRecording()) return nullptr;
  Interval* interval = new Interval();
  interval->m_holds = 1;  // before it is on the timeline, where a clear may see it
  append(interval);
  return interval;
}

void Timeline::holdInterval(Interval* interval) {
  if (!interval) return;
  std::lock_guard<KyPlatform::Mutex> lock(m_mutex);
  ++interval->m_holds;
}

void Timeline::addEvent(Event* event) {
  if (!event) return;
  {
    std::lock_guard<KyPlatform::Mutex> lock(m_mutex);
    // Linked again, it would close the list on itself: walks would not end and a clear would
    // delete it twice.
    const bool listed = event == m_first || event->m_previous || event->m_next;
    // The m_first test catches a lone event, whose links are both null; in a longer list an event
    // has at least one neighbour.
    if (!listed) {
      link(event);
      return;
    }
  }
  // Outside the lock: a log hook may add events of its own.
  LogDebug("KyTimeline::Timeline::addEvent: the event is already on the timeline.\n");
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
    // Read first: below, the event is either deleted or has its links cleared.
    Event* next = event->m_next;
    Interval* interval = event->getType() == Event::kInterval ? static_cast<Interval*>(event) : nullptr;
    if (interval && interval->m_holds > 0) {
      // Its holder still ends it: it goes then.
      interval->m_detached = true;
      interval->m_previous = nullptr;
      interval->m_next = nullptr;
    } else {
      delete event;
    }
    event = next;
  }
  m_first = nullptr;
  m_last = nullptr;
}

// The name is kept as a pointer, so its text must outlive the guard.
IntervalGuardWithName::IntervalGuardWithName(const char* name)
    : m_name(name), m_interval(Timeline::instance()->openInterval()) {}

IntervalGuardWithName::IntervalGuardWithName(const IntervalGuardWithName& other)
    : m_name(other.m_name), m_interval(other.m_interval) {
  // Both guards close the same interval, so the copy takes a hold of its own.
  Timeline::instance()->holdInterval(m_interval);
}

IntervalGuardWithName::~IntervalGuardWithName() {
  const char* name = m_name ? m_name : "";
  Timeline::instance()->closeInterval(m_interval, [name](MetaData& data) { data.strings["name"] = name; });
}

}  // namespace KyTimeline
}  // namespace Ky
