#pragma once
// Intrusive reference counting shared with weak handles.
//
// The count lives in a record separate from the object and shared (std::shared_ptr) with every
// weak handle, so a weak handle can still ask about an object that is already gone. The object
// is deleted by the release that drops the last count, after its subscribers were told.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyLog.h"

// Header-defined classes that every library compiles into itself; default visibility keeps
// their type information and those of exported derived classes one across the libraries.
#define KY_REFCOUNT_VISIBLE __attribute__((visibility("default")))

namespace Ky {

class KY_REFCOUNT_VISIBLE KyRefCount {
 public:
  // Told when the object's count reaches zero, before the object is deleted.
  class KY_REFCOUNT_VISIBLE Subscriber {
   public:
    virtual ~Subscriber() = default;
    virtual void notifyDeleted() = 0;
  };

  class KY_REFCOUNT_VISIBLE RefCountData {
   public:
    explicit RefCountData(KyRefCount* object) noexcept : m_object(object) {}
    RefCountData(const RefCountData&) = delete;
    RefCountData& operator=(const RefCountData&) = delete;

    // Takes one count unless the object is being destroyed. True when the count is then
    // above zero, that is when the caller may keep the object.
    bool addReference() noexcept {
      int32_t count = m_count.load(std::memory_order_relaxed);
      do {
        if (count == kDead) return false;
      } while (!m_count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed));
      return count + 1 > 0;
    }

    // Drops one count; the release that drops the last one tells the subscribers and deletes
    // the object.
    void release() {
      int32_t count = m_count.load(std::memory_order_relaxed);
      int32_t next;
      do {
        if (count == kDead) return;
        // Going from one straight to the dead mark, in one step, leaves no moment at which a
        // concurrent lock of a weak handle could revive the object.
        next = count == 1 ? kDead : count - 1;
      } while (!m_count.compare_exchange_weak(count, next, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
      if (next != kDead) return;
      m_destroying.store(true, std::memory_order_release);
      notifySubscribers();
      KyRefCount* object = m_object.exchange(nullptr, std::memory_order_acq_rel);
      // The object holds a share of this record: nothing of it may be touched from here on.
      delete object;
    }

    // False, and nothing added, once the object is being destroyed.
    bool addSubscriber(Subscriber* subscriber) {
      if (isDestroying()) return false;
      std::lock_guard<std::recursive_mutex> guard(m_lock);
      for (Subscriber* s : m_subscribers) {
        if (s == subscriber) return true;
      }
      m_subscribers.push_back(subscriber);
      return true;
    }

    void removeSubscriber(Subscriber* subscriber) {
      std::lock_guard<std::recursive_mutex> guard(m_lock);
      for (auto it = m_subscribers.begin(); it != m_subscribers.end(); ++it) {
        if (*it == subscriber) {
          m_subscribers.erase(it);
          return;
        }
      }
    }

    // The number of counts held; 0 once the object is being destroyed.
    int32_t getCount() const noexcept {
      const int32_t count = m_count.load(std::memory_order_relaxed);
      return count == kDead ? 0 : count;
    }
    bool isDestroying() const noexcept { return m_destroying.load(std::memory_order_acquire); }
    // The object, or null once it is being destroyed.
    KyRefCount* getObject() const noexcept { return m_object.load(std::memory_order_acquire); }

   private:
    friend class KyRefCount;

    static constexpr int32_t kDead = std::numeric_limits<int32_t>::min();

    // The object is being deleted without the counting (by its owner): mark it dead and tell
    // the subscribers, so that no weak handle is left pointing at it. Gives the count it had.
    int32_t objectDeleted() {
      const int32_t count = m_count.exchange(kDead, std::memory_order_acq_rel);
      if (count == kDead) return 0;  // deleted by release(), which told the subscribers
      m_destroying.store(true, std::memory_order_release);
      m_object.store(nullptr, std::memory_order_release);
      notifySubscribers();
      return count;
    }

    void notifySubscribers() {
      std::lock_guard<std::recursive_mutex> guard(m_lock);
      if (m_subscribers.empty()) return;
      // A notice may remove other subscribers (even destroy their handles): each is looked up
      // in the live list before it is told.
      const KyArray<Subscriber*> copy(m_subscribers);
      for (Subscriber* s : copy) {
        if (isSubscribed(s)) s->notifyDeleted();
      }
    }

    bool isSubscribed(Subscriber* subscriber) const {
      for (Subscriber* s : m_subscribers) {
        if (s == subscriber) return true;
      }
      return false;
    }

    std::atomic<int32_t> m_count{0};
    KyArray<Subscriber*> m_subscribers;
    std::recursive_mutex m_lock;  // recursive: a notice may destroy a weak handle on this thread
    std::atomic<bool> m_destroying{false};
    std::atomic<KyRefCount*> m_object;
  };

  KyRefCount() : m_data(std::make_shared<RefCountData>(this)) {}
  // A copy is a new object with counts of its own.
  KyRefCount(const KyRefCount&) : m_data(std::make_shared<RefCountData>(this)) {}
  KyRefCount& operator=(const KyRefCount&) noexcept { return *this; }

  virtual ~KyRefCount() = 0;

  const std::shared_ptr<RefCountData>& getRefCountData() const noexcept { return m_data; }
  int32_t getRefCount() const noexcept { return m_data->getCount(); }

 private:
  std::shared_ptr<RefCountData> m_data;
};

inline KyRefCount::~KyRefCount() {
  const int32_t count = m_data->objectDeleted();
  if (count > 0) {
    LogDebug("KyRefCount: deleting still referenced object (refcount = %d)\n", count);
    LogDebug("KyRefCount: memory corruption is possible.\n");
  }
}

// Owning handle: holding a non-null pointer means holding one count of the object. It lives in
// namespace Ky (Ky::KySmartPtr), beside the counted objects.
template <typename T>
class KySmartPtr {
 public:
  using element_type = T;

  KySmartPtr() noexcept = default;
  KySmartPtr(std::nullptr_t) noexcept {}
  KySmartPtr(T* object) { *this = object; }
  KySmartPtr(const KySmartPtr& other) { *this = other.m_object; }
  KySmartPtr(KySmartPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  KySmartPtr(const KySmartPtr<U>& other) {
    *this = static_cast<T*>(other.get());
  }
  ~KySmartPtr() { release(); }

  KySmartPtr& operator=(T* object) {
    if (object == m_object) return *this;
    T* const previous = m_object;
    m_object = nullptr;
    if (object && data(object)->addReference()) m_object = object;
    if (previous) data(previous)->release();
    return *this;
  }
  KySmartPtr& operator=(const KySmartPtr& other) { return *this = other.m_object; }
  KySmartPtr& operator=(KySmartPtr&& other) {
    if (this != &other) {
      T* const previous = std::exchange(m_object, std::exchange(other.m_object, nullptr));
      if (previous) data(previous)->release();
    }
    return *this;
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  KySmartPtr& operator=(const KySmartPtr<U>& other) {
    return *this = static_cast<T*>(other.get());
  }

  // Gives the count back and empties the handle.
  void release() {
    if (T* const previous = std::exchange(m_object, nullptr)) data(previous)->release();
  }

  T* get() const noexcept { return m_object; }
  T* operator->() const noexcept { return m_object; }
  T& operator*() const noexcept { return *m_object; }
  explicit operator bool() const noexcept { return m_object != nullptr; }
  bool isValid() const noexcept { return m_object != nullptr; }

 private:
  template <typename>
  friend class KyWeakPtr;
  struct Adopt {};
  // Takes over a count its caller already took.
  KySmartPtr(T* object, Adopt) noexcept : m_object(object) {}

  static KyRefCount::RefCountData* data(T* object) noexcept {
    return static_cast<const KyRefCount*>(object)->getRefCountData().get();
  }

  T* m_object = nullptr;
};

template <typename T, typename U>
bool operator==(const KySmartPtr<T>& a, const KySmartPtr<U>& b) noexcept {
  return a.get() == b.get();
}
template <typename T, typename U>
bool operator!=(const KySmartPtr<T>& a, const KySmartPtr<U>& b) noexcept {
  return a.get() != b.get();
}
template <typename T>
bool operator==(const KySmartPtr<T>& a, std::nullptr_t) noexcept {
  return a.get() == nullptr;
}
template <typename T>
bool operator!=(const KySmartPtr<T>& a, std::nullptr_t) noexcept {
  return a.get() != nullptr;
}

// Non-owning handle, cleared when its object dies; onDeleted, when set, is called with the
// object first (under the count record's lock, on the thread of the final release).
template <typename T>
class KyWeakPtr : public KyRefCount::Subscriber {
 public:
  using OnDeleted = std::function<void(T*)>;

  KyWeakPtr() noexcept = default;
  KyWeakPtr(T* object) { *this = object; }
  KyWeakPtr(T* object, OnDeleted onDeleted) : m_onDeleted(std::move(onDeleted)) { *this = object; }
  KyWeakPtr(const KySmartPtr<T>& object) { *this = object.get(); }
  KyWeakPtr(const KyWeakPtr& other) : m_onDeleted(other.m_onDeleted) { *this = other.get(); }
  ~KyWeakPtr() override {
    if (m_data) m_data->removeSubscriber(this);
  }

  KyWeakPtr& operator=(T* object) {
    if (object && object == get()) return *this;
    if (m_data) m_data->removeSubscriber(this);
    m_object.store(nullptr, std::memory_order_relaxed);
    m_data.reset();
    if (object) {
      m_data = static_cast<const KyRefCount*>(object)->getRefCountData();
      if (m_data->addSubscriber(this)) m_object.store(object, std::memory_order_relaxed);
    }
    return *this;
  }
  KyWeakPtr& operator=(const KySmartPtr<T>& object) { return *this = object.get(); }
  KyWeakPtr& operator=(const KyWeakPtr& other) {
    if (this != &other) {
      m_onDeleted = other.m_onDeleted;
      *this = other.get();
    }
    return *this;
  }

  void setOnDeleted(OnDeleted onDeleted) { m_onDeleted = std::move(onDeleted); }

  // An owning handle on the object, or an empty one once the object is gone or going.
  KySmartPtr<T> lock() const {
    T* const object = get();
    if (!m_data || m_data->isDestroying() || !object) return KySmartPtr<T>();
    // Counted through the record this handle shares, never through the object: a concurrent
    // final release may be deleting it, and then the count refuses.
    if (!m_data->addReference()) return KySmartPtr<T>();
    return KySmartPtr<T>(object, typename KySmartPtr<T>::Adopt());
  }

  // The object while it lives; null when empty or after it died.
  T* get() const noexcept { return m_object.load(std::memory_order_relaxed); }
  explicit operator bool() const noexcept { return get() != nullptr; }

  void notifyDeleted() override {
    if (m_onDeleted) m_onDeleted(get());
    m_object.store(nullptr, std::memory_order_relaxed);
  }

 private:
  std::atomic<T*> m_object{nullptr};
  OnDeleted m_onDeleted;
  std::shared_ptr<KyRefCount::RefCountData> m_data;
};

}  // namespace Ky
