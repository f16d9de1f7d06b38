/*
 * Delivers intersect events to subscribers held in ordered lists, one list per pair of ids and
 * event type. The handler looks a list up by key, creates it on the first add and drops it once a
 * removal finds it empty. Subscribers are not owned: each list registers a destruction callback,
 * so a dying subscriber takes itself out. A callback may change or even destroy the list that is
 * calling it, so walks find their place again after each call and deletion waits until the
 * outermost walk has ended.
 */
#include "Ky/contacts/KySubscriberListResponseHandler.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "Ky/frame/KyTimeline.h"

namespace Ky {

namespace {

// Hashes the bytes as they lie in memory, so the result depends on the platform's byte order and
// suits in-process tables, not stored data.
uint64_t fnv1a(int32_t value) {
  unsigned char bytes[sizeof(value)];
  std::memcpy(bytes, &value, sizeof(value));
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    // XOR before multiply is what makes this FNV-1a rather than FNV-1.
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The old seed is mixed in, so the order of calls matters: ids 3, 7 and 7, 3 hash differently, and
// equal keys must hold their ids in the same order.
void combine(size_t& seed, uint64_t h) { seed ^= static_cast<size_t>(h + 0x9e3779b9 + (seed << 6) + (seed >> 2)); }

std::string demangle(const char* mangled) {
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. If it fails, the
  // mangled name is returned instead.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

// Times one subscriber call on the timeline while it records. The class name is taken before
// the call: a subscriber may be gone when it returns, and may have cleared the timeline.
class SubscriberInterval {
 public:
  // typeid gives the dynamic class, and its name string outlives the subscriber. With no interval
  // open, the name is not looked up at all.
  explicit SubscriberInterval(const KyUniverse::IntersectSubscriber* subscriber)
      : m_interval(KyTimeline::Timeline::instance()->openInterval()),
        m_className(m_interval ? typeid(*subscriber).name() : nullptr) {}
  ~SubscriberInterval() {
    if (!m_interval) return;
    const std::string name = demangle(m_className);
    KyTimeline::Timeline::instance()->closeInterval(m_interval, [&name](KyTimeline::MetaData& meta) {
      meta.strings["type"] = "IntersectSubscriberInterval";
      meta.strings["name"] = name;
    });
  }
  // A copy would close the same interval a second time.
  SubscriberInterval(const SubscriberInterval&) = delete;
  SubscriberInterval& operator=(const SubscriberInterval&) = delete;

 private:
  // Must stay declared before m_className, whose initialiser reads it.
  KyTimeline::Interval* m_interval;
  const char* m_className;
};

}  // namespace

size_t ResponseEventKeyHasher::operator()(const ResponseEventKey& key) const {
  size_t seed = 0;
  combine(seed, fnv1a(key.id1));
  combine(seed, fnv1a(key.id2));
  combine(seed, fnv1a(key.eventType));
  return seed;
}

// KyIntersectSubscriberList.

KyIntersectSubscriberList::~KyIntersectSubscriberList() {
  // The callbacks capture this list, so those of the remaining subscribers are withdrawn before it
  // goes; one left behind would run on freed memory.
  for (KyUniverse::IntersectSubscriber* s : m_subscribers) {
    auto it = m_handles.find(s);
    if (it != m_handles.end()) s->unregisterDestructionCallback(it->second);
  }
}

// Priority is a position, clamped to the list: with three subscribers, 1 goes between the first
// and second, -2 to the front and 9 to the end.
void KyIntersectSubscriberList::insert(KyUniverse::IntersectSubscriber* subscriber, int priority) {
  if (!subscriber) return;
  const size_t at = priority < 0 ? 0 : std::min(static_cast<size_t>(priority), m_subscribers.size());
  m_subscribers.insert(m_subscribers.begin() + static_cast<std::ptrdiff_t>(at), subscriber);
  // There is one handle per subscriber, so a subscriber may be inserted only once;
  // addIntersectSubscriber() checks contain() first.
  m_handles[subscriber] = subscriber->registerDestructionCallback([this, subscriber] {
    // The subscriber is going: its callbacks are already out of its hands.
    m_handles.erase(subscriber);
    auto it = std::find(m_subscribers.begin(), m_subscribers.end(), subscriber);
    if (it != m_subscribers.end()) m_subscribers.erase(it);
  });
}

bool KyIntersectSubscriberList::remove(const KyUniverse::IntersectSubscriber* subscriber) {
  auto it = std::find(m_subscribers.begin(), m_subscribers.end(), subscriber);
  if (it == m_subscribers.end()) return false;
  // The list's own pointer is used because unregistering needs a non-const subscriber.
  KyUniverse::IntersectSubscriber* s = *it;
  m_subscribers.erase(it);
  auto handle = m_handles.find(subscriber);
  if (handle != m_handles.end()) {
    s->unregisterDestructionCallback(handle->second);
    m_handles.erase(handle);
  }
  return true;
}

// Gives the current index, which shifts as others come and go, or -1 when absent.
int KyIntersectSubscriberList::priority(const KyUniverse::IntersectSubscriber* subscriber) const {
  auto it = std::find(m_subscribers.begin(), m_subscribers.end(), subscriber);
  return it == m_subscribers.end() ? -1 : static_cast<int>(it - m_subscribers.begin());
}

// Finds the next index to call. In A, B, C with B just called at 1: if B put X in front, B is now
// at 2 and the walk goes on at 3; if B left, C has moved to 1 and is next. The called pointer is
// only compared, never dereferenced, as its object may be gone.
size_t KyIntersectSubscriberList::nextAfter(size_t i, const KyUniverse::IntersectSubscriber* called) const {
  if (i < m_subscribers.size() && m_subscribers[i] == called) return i + 1;
  // The call changed the list: go on after the called subscriber where it is now, or, when it
  // left (destroyed or taken out), with the one that took its place.
  auto it = std::find(m_subscribers.begin(), m_subscribers.end(), called);
  return it != m_subscribers.end() ? static_cast<size_t>(it - m_subscribers.begin()) + 1 : i;
}

void KyIntersectSubscriberList::notifyDisjoint(KyUniverse::eIntersectEventType type, KyIntersectResult* result) {
  ++m_walking;
  // The size is read anew each round because a call may grow or shrink the list.
  for (size_t i = 0; i < m_subscribers.size();) {
    KyUniverse::IntersectSubscriber* s = m_subscribers[i];
    {
      SubscriberInterval interval(s);
      s->notifyDisjoint(type, result);
    }
    i = nextAfter(i, s);
  }
  endWalk();
}

void KyIntersectSubscriberList::notifyIntersect(KyUniverse::eIntersectEventType type, KyIntersectResult* result,
                                                KyDynamicsResponseInput* input) {
  // A counter rather than a flag, since a subscriber may start another walk of this list.
  ++m_walking;
  for (size_t i = 0; i < m_subscribers.size();) {
    KyUniverse::IntersectSubscriber* s = m_subscribers[i];
    {
      SubscriberInterval interval(s);
      s->notifyIntersect(type, result, input);
    }
    i = nextAfter(i, s);
  }
  endWalk();
}

// The list must come from new, and callers must not touch it afterwards. During a walk only the
// deletion is put off: subscribers still in the list go on being called.
void KyIntersectSubscriberList::destroy() {
  if (m_walking > 0) {
    m_destroyWhenDone = true;
    return;
  }
  delete this;
}

void KyIntersectSubscriberList::endWalk() {
  // Last statement of a walk: nothing of this list is touched after it.
  if (--m_walking == 0 && m_destroyWhenDone) delete this;
}

KyAcceptNotificationBase::~KyAcceptNotificationBase() = default;

// Ids are stored smaller first, so 7, 3 and 3, 7 describe the same pair. The filter is cloned, so
// the list owns its copy.
KySubscriberListResponse::KySubscriberListResponse(int id1, int id2, int eventType,
                                                   const KyAcceptNotificationBase* accept)
    : m_id1(id1 < id2 ? id1 : id2),
      m_id2(id1 < id2 ? id2 : id1),
      m_eventType(eventType),
      m_accept(accept ? accept->clone() : nullptr) {}

// Frees the clone made in the constructor; the caller's own filter is unaffected.
KySubscriberListResponse::~KySubscriberListResponse() { delete m_accept; }

void KySubscriberListResponse::notifyDisjoint(KyUniverse::eIntersectEventType type, KyIntersectResult* result) {
  // The filter decides for the whole list before any subscriber is called; without one, everything
  // passes. A disjoint event has no response input, hence nullptr.
  if (m_accept && !m_accept->accept(result, nullptr)) return;
  KyIntersectSubscriberList::notifyDisjoint(type, result);
}

void KySubscriberListResponse::notifyIntersect(KyUniverse::eIntersectEventType type, KyIntersectResult* result,
                                               KyDynamicsResponseInput* input) {
  if (m_accept && !m_accept->accept(result, input)) return;
  // Must stay the last statement, as the list may have deleted itself when this returns.
  KyIntersectSubscriberList::notifyIntersect(type, result, input);
}

// KySubscriberListResponseHandler.

KySubscriberListResponseHandler::KySubscriberListResponseHandler() : m_lists(8) {}

KySubscriberListResponseHandler::~KySubscriberListResponseHandler() { deleteContent(); }

void KySubscriberListResponseHandler::addIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                                             KyUniverse::IntersectSubscriber* subscriber,
                                                             int priority) {
  const ResponseEventKey key(id1, id2, type);
  // A reference into the map, so a newly created list is stored under its key by the assignment
  // below.
  KyIntersectSubscriberList*& list = m_lists[key];
  if (!list) list = createList(id1, id2, type);
  // A subscriber already present keeps its place; the new priority is ignored.
  if (!list->contain(subscriber)) list->insert(subscriber, priority);
}

bool KySubscriberListResponseHandler::removeIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                                                const KyUniverse::IntersectSubscriber* subscriber) {
  auto it = m_lists.find(ResponseEventKey(id1, id2, type));
  if (it == m_lists.end()) return false;
  KyIntersectSubscriberList* list = it->second;
  const bool removed = list->remove(subscriber);
  // Also true when nothing was removed but destroyed subscribers had left the list empty.
  if (list->empty()) {
    // Unmapped before it is destroyed, so an add from within a running walk gets a fresh list
    // instead of the dying one.
    m_lists.erase(it);
    // A subscriber may take itself out while its list calls it.
    list->destroy();
  }
  return removed;
}

void KySubscriberListResponseHandler::removeAllIntersectSubscriber() { deleteContent(); }

void KySubscriberListResponseHandler::deleteContent() {
  // Lists in the middle of a walk delete themselves later, so the map can be cleared at once.
  for (auto& entry : m_lists) entry.second->destroy();
  m_lists.clear();
  m_lists.rehash(8);
}

// Only unmaps the list; it is not destroyed here.
bool KySubscriberListResponseHandler::remove(KyIntersectSubscriberList* list) {
  if (auto* keyed = dynamic_cast<KySubscriberListResponse*>(list)) {
    auto it = m_lists.find(keyed->getKey());
    // Another list may hold the same key by now, so the entry must be this very one.
    if (it == m_lists.end() || it->second != list) return false;
    m_lists.erase(it);
    return true;
  }
  bool erased = false;
  // A list of another type carries no key, so every entry is compared, and all that point to it
  // are erased.
  for (auto it = m_lists.begin(); it != m_lists.end();) {
    if (it->second == list) {
      it = m_lists.erase(it);
      erased = true;
    } else {
      ++it;
    }
  }
  return erased;
}

KyIntersectSubscriberList* KySubscriberListResponseHandler::createList(int id1, int id2, int eventType) {
  return new KySubscriberListResponse(id1, id2, eventType);
}

KyIntersectSubscriberList* KySubscriberListResponseHandler::getIntersectSubscriberList(
    int id1, int id2, KyUniverse::eIntersectEventType type) const {
  // find() rather than operator[], so a lookup never adds an empty entry.
  auto it = m_lists.find(ResponseEventKey(id1, id2, type));
  return it == m_lists.end() ? nullptr : it->second;
}

int KySubscriberListResponseHandler::getIntersectSubscriberPriority(
    int id1, int id2, KyUniverse::eIntersectEventType type, const KyUniverse::IntersectSubscriber* subscriber) const {
  const KyIntersectSubscriberList* list = getIntersectSubscriberList(id1, id2, type);
  // -1 means either no list for the key or a subscriber not in it.
  return list ? list->priority(subscriber) : -1;
}

}  // namespace Ky
