#pragma once
// Intersect subscribers by key (response id, response id, event type): one list per key, ordered
// by priority (0 is called first). A list forgets a subscriber that is destroyed, through the
// subscriber's destruction callback. The handler is the base of the bridge.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Ky/contacts/KyAcceptNotificationBase.h"
#include "Ky/KyCoreExport.h"
#include "Ky/universe/KyUniverse.h"

namespace Ky {

struct KY_CORE_API ResponseEventKey {
  ResponseEventKey(int32_t a, int32_t b, int32_t type) : id1(a < b ? a : b), id2(a < b ? b : a), eventType(type) {}
  bool operator==(const ResponseEventKey& o) const { return id1 == o.id1 && id2 == o.id2 && eventType == o.eventType; }
  int32_t id1;
  int32_t id2;
  int32_t eventType;
};

struct KY_CORE_API ResponseEventKeyHasher {
  size_t operator()(const ResponseEventKey& key) const;
};

struct ResponseEventKeyComparer {
  bool operator()(const ResponseEventKey& a, const ResponseEventKey& b) const { return a == b; }
};

class KY_CORE_API KyIntersectSubscriberList : public KyUniverse::IntersectSubscriber {
 public:
  KyIntersectSubscriberList() = default;
  // Copies would share callback handles with the original.
  KyIntersectSubscriberList(const KyIntersectSubscriberList&) = delete;
  KyIntersectSubscriberList& operator=(const KyIntersectSubscriberList&) = delete;
  // Unregisters its callbacks from the subscribers still listed.
  ~KyIntersectSubscriberList() override;

  // At index priority, or at the end beyond the count.
  void insert(KyUniverse::IntersectSubscriber* subscriber, int priority);
  bool remove(const KyUniverse::IntersectSubscriber* subscriber);
  // Its index; -1 when not listed.
  int priority(const KyUniverse::IntersectSubscriber* subscriber) const;
  bool contain(const KyUniverse::IntersectSubscriber* subscriber) const { return priority(subscriber) >= 0; }
  bool empty() const { return m_subscribers.empty(); }
  size_t size() const { return m_subscribers.size(); }

  void notifyDisjoint(KyUniverse::eIntersectEventType type, KyIntersectResult* result) override;
  void notifyIntersect(KyUniverse::eIntersectEventType type, KyIntersectResult* result,
                       KyDynamicsResponseInput* input) override;

  // Deletes the list, or, while it is calling its subscribers (one of them took the last
  // subscriber out), as soon as that call returns. The list must not be used afterwards.
  void destroy();

 private:
  // Where the walk goes on after calling the subscriber at i.
  size_t nextAfter(size_t i, const KyUniverse::IntersectSubscriber* called) const;
  void endWalk();

  int m_walking = 0;
  bool m_destroyWhenDone = false;

  std::vector<KyUniverse::IntersectSubscriber*> m_subscribers;
  std::unordered_map<const KyUniverse::IntersectSubscriber*, int> m_handles;
};

// The list of one key, with its key and an optional filter (a clone of the one given, owned).
class KY_CORE_API KySubscriberListResponse : public KyIntersectSubscriberList {
 public:
  KySubscriberListResponse(int id1, int id2, int eventType, const KyAcceptNotificationBase* accept = nullptr);
  ~KySubscriberListResponse() override;
  ResponseEventKey getKey() const { return ResponseEventKey(m_id1, m_id2, m_eventType); }
  const KyAcceptNotificationBase* getAcceptObject() const { return m_accept; }

  // Passed on unless the filter refuses.
  void notifyDisjoint(KyUniverse::eIntersectEventType type, KyIntersectResult* result) override;
  void notifyIntersect(KyUniverse::eIntersectEventType type, KyIntersectResult* result,
                       KyDynamicsResponseInput* input) override;

 private:
  int32_t m_id1;
  int32_t m_id2;
  int32_t m_eventType;
  KyAcceptNotificationBase* m_accept;
};

class KY_CORE_API KySubscriberListResponseHandler {
 public:
  KySubscriberListResponseHandler();
  KySubscriberListResponseHandler(const KySubscriberListResponseHandler&) = delete;
  KySubscriberListResponseHandler& operator=(const KySubscriberListResponseHandler&) = delete;
  // Deletes every list.
  virtual ~KySubscriberListResponseHandler();

  // A subscriber already in the key's list keeps its place.
  virtual void addIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                      KyUniverse::IntersectSubscriber* subscriber, int priority);
  // Deletes the key's list once empty.
  virtual bool removeIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                         const KyUniverse::IntersectSubscriber* subscriber);
  virtual void removeAllIntersectSubscriber();
  // Takes the list out of the map without deleting it.
  virtual bool remove(KyIntersectSubscriberList* list);
  virtual KyIntersectSubscriberList* createList(int id1, int id2, int eventType);

  void clear() { removeAllIntersectSubscriber(); }
  KyIntersectSubscriberList* getIntersectSubscriberList(int id1, int id2, KyUniverse::eIntersectEventType type) const;
  int getIntersectSubscriberPriority(int id1, int id2, KyUniverse::eIntersectEventType type,
                                     const KyUniverse::IntersectSubscriber* subscriber) const;
  bool mayHaveSubscribers() const { return !m_lists.empty(); }
  // Deletes every list and empties the map.
  void deleteContent();

 private:
  std::unordered_map<ResponseEventKey, KyIntersectSubscriberList*, ResponseEventKeyHasher, ResponseEventKeyComparer>
      m_lists;
};

}  // namespace Ky
