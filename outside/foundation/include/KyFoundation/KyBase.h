#pragma once
// The root of the engine's objects: a name, a creation index that orders objects by
// construction, subscribers told of events (event 0 is the object's deletion), a class
// identity, and a process-wide list of live objects kept while memory tracking is on.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KyFoundation/KyFoundationExport.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KY_FOUNDATION_API KyBase {
 public:
  // Events delivered to subscribers. Only the deletion is sent by KyBase itself.
  enum Event : int { kEventDeleted = 0 };

  class KY_FOUNDATION_API Subscriber {
   public:
    Subscriber();
    virtual ~Subscriber();
    virtual void notify(int event, KyBase* object) = 0;

   protected:
    Subscriber(const Subscriber&) = default;
    Subscriber& operator=(const Subscriber&) = default;
  };

  KyBase();
  // A copy is a new object: its own creation index, the name copied, no subscribers.
  KyBase(const KyBase& other);
  // Copies the name only.
  KyBase& operator=(const KyBase& other);

  // The first six virtuals keep this order in every engine class.
  virtual bool isOfClassType(int type) const;
  virtual bool isOfExactClassType(int type) const;
  virtual int getExactClassType() const;
  virtual ~KyBase();
  virtual const char* getClassName() const;
  virtual void setName(const char* name);

  static const KyArray<int>& getIDVector();
  static int getStaticClassType();

  // Never null: "" when unnamed.
  const char* getName() const { return m_name.c_str(); }
  uint32_t getCreationIndex() const { return m_creationIndex; }

  // A subscriber is held at most once per event. Without an event it hears every event.
  void addSubscriber(int event, Subscriber* subscriber);
  void addSubscriber(Subscriber* subscriber);
  void removeSubscriber(int event, Subscriber* subscriber);
  // Drops every subscription of the subscriber.
  void removeSubscriber(Subscriber* subscriber);
  bool hasSubscriber(int event, const Subscriber* subscriber) const;

  // True while the object is alive and in the live-object list.
  static bool isKyBaseValid(const KyBase* object);
  // The live objects, in no particular order. The caller may edit it while no other thread makes
  // or deletes objects; objects check their place before leaving it.
  static KyArray<KyBase*>& getKyBaseList();
  static bool getEnableMemoryTracking();
  static void setEnableMemoryTracking(bool enable);

 protected:
  // Sets the name without going through the virtual hook.
  void setKyName(const std::string& name) { m_name = name; }
  // Delivers an event to its subscribers, each once, skipping any removed on the way.
  void notifySubscribers(int event);
  // Creation indices start again from 0.
  static void resetKyBaseCounter();
  // Empties the live list under its lock (the frame's release), safe while objects are made or
  // deleted on other threads; the objects dropped from it leave nothing behind when they die.
  static void clearKyBaseList();

 private:
  static constexpr int kAllEvents = -1;
  static constexpr uint32_t kNotListed = UINT32_MAX;

  struct Subscription {
    Subscriber* subscriber;
    int event;  // kAllEvents for a subscriber of every event
  };

  void joinLiveList();
  void leaveLiveList();
  bool hears(const Subscriber* subscriber, int event) const;

  std::string m_name;
  std::vector<Subscription> m_subscriptions;
  uint32_t m_creationIndex;
  // Place in the live list, kNotListed when not tracked. Atomic because another thread's
  // leaving moves this object in the list (under the list's lock) while this one may be dying.
  std::atomic<uint32_t> m_liveIndex;
};

}  // namespace Ky
