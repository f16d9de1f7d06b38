#pragma once
// A ready-made subscriber that fans notifications out by the internal ids of the two geometries:
// one list per (event type, id) and one per (event type, smaller id, larger id). Register it
// with the universe once for the response ids it should hear, then register the host's
// subscribers here by geometry id.
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/contacts/KySubscriberListResponseHandler.h"
#include "Ky/universe/KyUniverse.h"

namespace Ky {

class KY_CORE_API KyInternalIDIntersectSubscriber : public KyUniverse::IntersectSubscriber {
 public:
  KyInternalIDIntersectSubscriber() = default;
  // A copy would own the same lists.
  KyInternalIDIntersectSubscriber(const KyInternalIDIntersectSubscriber&) = delete;
  KyInternalIDIntersectSubscriber& operator=(const KyInternalIDIntersectSubscriber&) = delete;
  // Deletes every list and inner array it created.
  ~KyInternalIDIntersectSubscriber() override;

  // Inserted first unless listed already. A negative id or an event type outside 0..3 does nothing.
  void addIntersectSubscriber(int id, KyUniverse::eIntersectEventType type,
                              KyUniverse::IntersectSubscriber* subscriber);
  void addIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                              KyUniverse::IntersectSubscriber* subscriber);
  // Emptied lists stay.
  void removeIntersectSubscriber(int id, KyUniverse::eIntersectEventType type,
                                 const KyUniverse::IntersectSubscriber* subscriber);
  void removeIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                 const KyUniverse::IntersectSubscriber* subscriber);
  // Null when there is none.
  KyIntersectSubscriberList* getSubscriberList(int id, KyUniverse::eIntersectEventType type) const;
  KyIntersectSubscriberList* getSubscriberList(int id1, int id2, KyUniverse::eIntersectEventType type) const;

  // The list of the first geometry's id, that of the second when it differs, then the pair's.
  // A result without geometries notifies nothing.
  void notifyDisjoint(KyUniverse::eIntersectEventType type, KyIntersectResult* result) override;
  void notifyIntersect(KyUniverse::eIntersectEventType type, KyIntersectResult* result,
                       KyDynamicsResponseInput* input) override;

 private:
  static constexpr int kEventTypeCount = 4;
  using ListArray = std::vector<KyIntersectSubscriberList*>;

  // The three lists of a result, null where none; false when the result names no two geometries.
  bool listsOf(KyUniverse::eIntersectEventType type, const KyIntersectResult* result,
               KyIntersectSubscriberList* lists[3]) const;
  KyIntersectSubscriberList* makeList();

  ListArray m_single[kEventTypeCount];
  std::vector<ListArray*> m_pairs[kEventTypeCount];
  std::vector<KyIntersectSubscriberList*> m_ownedLists;
  std::vector<ListArray*> m_ownedArrays;
};

}  // namespace Ky
