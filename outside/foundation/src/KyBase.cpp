#include "KyFoundation/KyBase.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Ky {

namespace {

std::atomic<uint32_t> gCreationCounter{0};
std::atomic<bool> gMemoryTracking{true};

struct LiveList {
  std::mutex lock;
  KyArray<KyBase*> objects;
};

// Never destroyed: objects with static storage may leave it during exit.
LiveList& liveList() {
  static LiveList* list = new LiveList;
  return *list;
}

}  // namespace

KyBase::Subscriber::Subscriber() = default;
KyBase::Subscriber::~Subscriber() = default;

KyBase::KyBase() : m_creationIndex(gCreationCounter.fetch_add(1, std::memory_order_relaxed)), m_liveIndex(kNotListed) {
  joinLiveList();
}

KyBase::KyBase(const KyBase& other)
    : m_name(other.m_name),
      m_creationIndex(gCreationCounter.fetch_add(1, std::memory_order_relaxed)),
      m_liveIndex(kNotListed) {
  joinLiveList();
}

KyBase& KyBase::operator=(const KyBase& other) {
  if (this != &other) m_name = other.m_name;
  return *this;
}

KyBase::~KyBase() {
  notifySubscribers(kEventDeleted);
  leaveLiveList();
}

bool KyBase::isOfClassType(int type) const {
  const KyArray<int>& ids = getIDVector();
  return std::find(ids.begin(), ids.end(), type) != ids.end();
}

bool KyBase::isOfExactClassType(int type) const { return type == getStaticClassType(); }

int KyBase::getExactClassType() const { return getStaticClassType(); }

const char* KyBase::getClassName() const { return "KyBase"; }

void KyBase::setName(const char* name) { setKyName(name ? name : ""); }

const KyArray<int>& KyBase::getIDVector() {
  static const KyArray<int> ids{getStaticClassType()};
  return ids;
}

int KyBase::getStaticClassType() { return 1; }

void KyBase::addSubscriber(int event, Subscriber* subscriber) {
  if (!subscriber) return;
  for (const Subscription& s : m_subscriptions)
    if (s.subscriber == subscriber && s.event == event) return;
  m_subscriptions.push_back(Subscription{subscriber, event});
}

void KyBase::addSubscriber(Subscriber* subscriber) { addSubscriber(kAllEvents, subscriber); }

void KyBase::removeSubscriber(int event, Subscriber* subscriber) {
  auto it = std::find_if(m_subscriptions.begin(), m_subscriptions.end(), [&](const Subscription& s) {
    return s.subscriber == subscriber && s.event == event;
  });
  if (it != m_subscriptions.end()) m_subscriptions.erase(it);
}

void KyBase::removeSubscriber(Subscriber* subscriber) {
  m_subscriptions.erase(std::remove_if(m_subscriptions.begin(), m_subscriptions.end(),
                                       [&](const Subscription& s) { return s.subscriber == subscriber; }),
                        m_subscriptions.end());
}

bool KyBase::hasSubscriber(int event, const Subscriber* subscriber) const { return hears(subscriber, event); }

bool KyBase::hears(const Subscriber* subscriber, int event) const {
  for (const Subscription& s : m_subscriptions)
    if (s.subscriber == subscriber && (s.event == event || s.event == kAllEvents)) return true;
  return false;
}

void KyBase::notifySubscribers(int event) {
  if (m_subscriptions.empty()) return;
  // Take the list as it stands, then call each one only if it is still registered when its
  // turn comes: an earlier notify may have deleted (and so unsubscribed) a later one.
  constexpr size_t kLocal = 8;
  Subscriber* local[kLocal];
  std::vector<Subscriber*> spill;
  size_t count = 0;
  auto at = [&](size_t i) { return i < kLocal ? local[i] : spill[i - kLocal]; };
  for (const Subscription& s : m_subscriptions) {
    if (s.event != event && s.event != kAllEvents) continue;
    bool seen = false;
    for (size_t i = 0; i < count && !seen; ++i) seen = at(i) == s.subscriber;
    if (seen) continue;
    if (count < kLocal)
      local[count] = s.subscriber;
    else
      spill.push_back(s.subscriber);
    ++count;
  }
  for (size_t i = 0; i < count; ++i) {
    Subscriber* subscriber = at(i);
    if (hears(subscriber, event)) subscriber->notify(event, this);
  }
}

void KyBase::joinLiveList() {
  if (!gMemoryTracking.load(std::memory_order_relaxed)) return;
  LiveList& list = liveList();
  std::lock_guard<std::mutex> guard(list.lock);
  list.objects.push_back(this);
  m_liveIndex.store(static_cast<uint32_t>(list.objects.size() - 1), std::memory_order_relaxed);
}

void KyBase::leaveLiveList() {
  // Only this object's own join and leave, and the list's emptying, switch it between listed and
  // not, so the quick check needs no lock; the place itself, which others move, is read again under
  // the lock. Unlisted by the emptying, it is done with this object before the object is freed.
  if (m_liveIndex.load(std::memory_order_acquire) == kNotListed) return;
  LiveList& list = liveList();
  std::lock_guard<std::mutex> guard(list.lock);
  KyArray<KyBase*>& objects = list.objects;
  size_t i = m_liveIndex.exchange(kNotListed, std::memory_order_relaxed);
  if (i >= objects.size() || objects[i] != this) {
    // The list was edited by hand: look for this object, which may be gone from it.
    auto it = std::find(objects.begin(), objects.end(), this);
    if (it == objects.end()) return;
    i = static_cast<size_t>(it - objects.begin());
  }
  KyBase* last = objects.back();
  objects[i] = last;
  if (last != this) last->m_liveIndex.store(static_cast<uint32_t>(i), std::memory_order_relaxed);
  objects.pop_back();
}

bool KyBase::isKyBaseValid(const KyBase* object) {
  if (!object) return false;
  LiveList& list = liveList();
  std::lock_guard<std::mutex> guard(list.lock);
  return std::find(list.objects.begin(), list.objects.end(), object) != list.objects.end();
}

KyArray<KyBase*>& KyBase::getKyBaseList() { return liveList().objects; }

bool KyBase::getEnableMemoryTracking() { return gMemoryTracking.load(std::memory_order_relaxed); }

void KyBase::setEnableMemoryTracking(bool enable) { gMemoryTracking.store(enable, std::memory_order_relaxed); }

void KyBase::clearKyBaseList() {
  LiveList& list = liveList();
  std::lock_guard<std::mutex> guard(list.lock);
  // Each listed object is alive: its destructor cannot leave the list before the lock is ours.
  for (KyBase* object : list.objects) object->m_liveIndex.store(kNotListed, std::memory_order_release);
  list.objects.clear();
}

void KyBase::resetKyBaseCounter() { gCreationCounter.store(0, std::memory_order_relaxed); }

}  // namespace Ky
