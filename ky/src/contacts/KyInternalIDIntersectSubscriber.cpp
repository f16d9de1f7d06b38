/*
 * Delivers intersection events to subscribers registered for one collision geometry ID or for an
 * unordered pair of IDs, separately for each event type. The tables are indexed directly by ID and
 * grow on registration, with null entries where nothing was registered. A notification reads the
 * IDs of the result's two geometries and calls up to three lists in order: the first ID's, the
 * second's, then the pair's. Lists stay in place when emptied and are freed only by the
 * destructor.
 */
#include "Ky/contacts/KyInternalIDIntersectSubscriber.h"

#include <algorithm>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/contacts/KyIntersectResult.h"

namespace Ky {

namespace {

// The type indexes m_single and m_pairs, so it must be checked before either is touched.
bool validType(KyUniverse::eIntersectEventType type) { return type >= 0 && type < 4; }

// A negative or too large index gives null, so a lookup never grows a table.
KyIntersectSubscriberList* at(const std::vector<KyIntersectSubscriberList*>& array, int i) {
  return i >= 0 && static_cast<size_t>(i) < array.size() ? array[static_cast<size_t>(i)] : nullptr;
}

}  // namespace

// The lookup tables only borrow these pointers; the two owner vectors hold each one once, so
// nothing is deleted twice.
KyInternalIDIntersectSubscriber::~KyInternalIDIntersectSubscriber() {
  for (KyIntersectSubscriberList* list : m_ownedLists) delete list;
  for (ListArray* array : m_ownedArrays) delete array;
}

KyIntersectSubscriberList* KyInternalIDIntersectSubscriber::makeList() {
  m_ownedLists.push_back(new KyIntersectSubscriberList());
  return m_ownedLists.back();
}

void KyInternalIDIntersectSubscriber::addIntersectSubscriber(int id, KyUniverse::eIntersectEventType type,
                                                             KyUniverse::IntersectSubscriber* subscriber) {
  if (id < 0 || !validType(type) || !subscriber) return;
  ListArray& single = m_single[type];
  // The size follows the highest ID, not the number of registrations: ID 5 in an empty table makes
  // six slots, five of them null.
  if (single.size() <= static_cast<size_t>(id)) single.resize(static_cast<size_t>(id) + 1, nullptr);
  KyIntersectSubscriberList*& list = single[static_cast<size_t>(id)];
  if (!list) list = makeList();
  // Registering the same subscriber again changes nothing, so one list does not hold it twice.
  if (!list->contain(subscriber)) list->insert(subscriber, 0);
}

void KyInternalIDIntersectSubscriber::addIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                                             KyUniverse::IntersectSubscriber* subscriber) {
  // Ordering the IDs makes (7,3) and (3,7) share the slot pairs[3][7]. Testing the lower one for a
  // negative value covers both.
  const int low = std::min(id1, id2);
  const int high = std::max(id1, id2);
  if (low < 0 || !validType(type) || !subscriber) return;
  std::vector<ListArray*>& pairs = m_pairs[type];
  if (pairs.size() <= static_cast<size_t>(low)) pairs.resize(static_cast<size_t>(low) + 1, nullptr);
  ListArray*& inner = pairs[static_cast<size_t>(low)];
  if (!inner) {
    inner = new ListArray();
    // Recorded at once, because the destructor frees inner arrays through this vector and not
    // through m_pairs.
    m_ownedArrays.push_back(inner);
  }
  if (inner->size() <= static_cast<size_t>(high)) inner->resize(static_cast<size_t>(high) + 1, nullptr);
  KyIntersectSubscriberList*& list = (*inner)[static_cast<size_t>(high)];
  if (!list) list = makeList();
  if (!list->contain(subscriber)) list->insert(subscriber, 0);
}

void KyInternalIDIntersectSubscriber::removeIntersectSubscriber(int id, KyUniverse::eIntersectEventType type,
                                                                const KyUniverse::IntersectSubscriber* subscriber) {
  // Without a list for the ID there is nothing to remove, and the call does nothing.
  if (KyIntersectSubscriberList* list = getSubscriberList(id, type)) list->remove(subscriber);
}

void KyInternalIDIntersectSubscriber::removeIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                                                const KyUniverse::IntersectSubscriber* subscriber) {
  if (KyIntersectSubscriberList* list = getSubscriberList(id1, id2, type)) list->remove(subscriber);
}

KyIntersectSubscriberList* KyInternalIDIntersectSubscriber::getSubscriberList(
    int id, KyUniverse::eIntersectEventType type) const {
  return validType(type) ? at(m_single[type], id) : nullptr;
}

KyIntersectSubscriberList* KyInternalIDIntersectSubscriber::getSubscriberList(
    int id1, int id2, KyUniverse::eIntersectEventType type) const {
  if (!validType(type)) return nullptr;
  // The same ordering as on registration, or a pair given the other way round would not be found.
  const int low = std::min(id1, id2);
  const std::vector<ListArray*>& pairs = m_pairs[type];
  if (low < 0 || static_cast<size_t>(low) >= pairs.size() || !pairs[static_cast<size_t>(low)]) return nullptr;
  return at(*pairs[static_cast<size_t>(low)], std::max(id1, id2));
}

// Fills all three entries, some perhaps null, when it returns true. On false they are left unset
// and must not be read.
bool KyInternalIDIntersectSubscriber::listsOf(KyUniverse::eIntersectEventType type, const KyIntersectResult* result,
                                              KyIntersectSubscriberList* lists[3]) const {
  KyCollisionGeometry* first = nullptr;
  KyCollisionGeometry* second = nullptr;
  // Without a pair this call leaves its outputs alone, so the null initial values are what the
  // next test sees.
  if (result) result->getCollisionGeometryPair(&first, &second);
  if (!first || !second || !validType(type)) return false;
  const int a = first->getCollisionGeometryID();
  const int b = second->getCollisionGeometryID();
  lists[0] = getSubscriberList(a, type);
  // Two geometries with one ID would otherwise have the same list called twice. A subscriber
  // registered under both an ID and the pair is still called once from each list.
  lists[1] = b != a ? getSubscriberList(b, type) : nullptr;
  lists[2] = getSubscriberList(a, b, type);
  return true;
}

void KyInternalIDIntersectSubscriber::notifyDisjoint(KyUniverse::eIntersectEventType type, KyIntersectResult* result) {
  KyIntersectSubscriberList* lists[3];
  if (!listsOf(type, result, lists)) return;
  for (KyIntersectSubscriberList* list : lists)
    if (list) list->notifyDisjoint(type, result);
}

void KyInternalIDIntersectSubscriber::notifyIntersect(KyUniverse::eIntersectEventType type, KyIntersectResult* result,
                                                      KyDynamicsResponseInput* input) {
  KyIntersectSubscriberList* lists[3];
  if (!listsOf(type, result, lists)) return;
  for (KyIntersectSubscriberList* list : lists)
    if (list) list->notifyIntersect(type, result, input);
}

}  // namespace Ky
