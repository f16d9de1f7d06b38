#pragma once
// Carries collision results into the dynamics world. Each universe owns one, over its broad-phase
// space and its dynamics world. So far it holds the tables of collision pair requests and
// response pairs, the pair batch, the collision safe time and, through its base, the intersect
// subscribers with their counters; the narrow phase, the transitions and the user contacts come
// with their own work.
#include <cstddef>
#include <cstdint>

#include "Ky/KyCollisionPairRequest.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KyResponsePair.h"
#include "Ky/KySubscriberListResponseHandler.h"
#include "Ky/KySymmetricTable2.h"
#include "KyPlatform/KyArray.h"
#include "ZanPool.h"
#include "ZancSpace.h"

struct ZandWorld;

namespace Ky {

class KyContactMaterial;
class KyDynamicsContact;
class KyPart;

class KY_CORE_API KyBridge : public KySubscriberListResponseHandler {
 public:
  KyBridge(ZancSpace* space, ZandWorld* world, unsigned contactBufferSize);
  ~KyBridge() override;

  void addIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                              KyUniverse::IntersectSubscriber* subscriber, int priority) override;
  bool removeIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                 const KyUniverse::IntersectSubscriber* subscriber) override;
  void removeAllIntersectSubscriber() override;

  // Grows the pair batch; a count not above the current one changes nothing.
  void setCollisionPairsMaxCount(unsigned count);
  unsigned getCollisionPairsMaxCount() const { return m_pairMaxCount; }
  const ZancPairBatch* getPairBatch() const { return m_batch; }

  // The response pairs, one per pair of response ids.
  bool setResponseCount(size_t count);
  size_t getResponseCount() const { return m_responses.getDimension(); }
  KyResponsePair* getResponse(int i, int j);
  const KyResponsePair* getResponse(int i, int j) const;

  size_t getCollisionPairRequestCount() const { return m_pairRequests.getDimension(); }
  // Grows the table with default requests or cuts its last rows; the space's pair table is not
  // resized yet.
  bool setCollisionPairRequestCount(size_t count);
  KyCollisionPairRequest* getCollisionPairRequest(unsigned i, unsigned j);
  const KyCollisionPairRequest* getCollisionPairRequest(unsigned i, unsigned j) const;

  // A geometry's request id changed: its pairs re-read their requests (nothing yet).
  void updatePairsForNewCollisionGeometryRequest(KyCollisionGeometry* /*geometry*/) {}

  // The smallest safe time of the last collision phase, in seconds.
  double getCollisionSafeTime() const { return m_collisionSafeTime; }

  // Walks the space's pairs batch by batch without a narrow phase, so the space's lists move on
  // after models came or went.
  void updateTransitions();
  // The collision phase's contact update: closes the space's change phase, walks the pairs and
  // opens it again. The narrow phase and responses join it with their own work.
  void updateContacts(double h);

  // Contacts a pair's routine may write at most, and the buffers the pool holds at first.
  unsigned getContactBufferSize() const { return m_contactBufferSize; }
  unsigned getContactBufferCount() const { return m_contactBufferCount; }
  // Pairs found touching, and the contacts they gave, in the last contact update.
  unsigned getTouchingPairCount() const { return m_touchingPairCount; }
  unsigned getContactCount() const { return m_contactCount; }
  // End-of-step work; nothing yet.
  void postUpdate() {}

  // Seconds spent in the responses of the last contact update, in two accumulators: index 0 the
  // intersect subscribers' notifications, index 1 the response functors.
  void resetResponseTimes() { m_responseTime[0] = m_responseTime[1] = 0.0; }
  double getResponseTime(int i) const { return m_responseTime[i]; }
  // The same accumulators in milliseconds.
  double getAccumulatedIntersectSubscriberTime() const { return m_responseTime[0] * 1000.0; }
  double getAccumulatedResponseTime() const { return m_responseTime[1] * 1000.0; }

  // While off, contact updates rebuild pairs and contacts without running the response functors
  // (a reset that must not fire the host's responses).
  void setResponsesEnabled(bool enabled) { m_responsesEnabled = enabled ? 1 : 0; }
  bool getResponsesEnabled() const { return m_responsesEnabled != 0; }
  // Contacts made by the host rather than by collision; none can be made yet.
  KyDynamicsContact* createUserDynamicsContact(KyPart* /*part1*/, KyPart* /*part2*/, KyContactMaterial* /*material*/,
                                               const double /*position*/[3], const double /*normal*/[3],
                                               double /*penetration*/) {
    return nullptr;
  }
  void deleteUserDynamicsContact(KyDynamicsContact* /*contact*/) {}
  void deleteAllUserDynamicsContacts() {}
  const KyArray<KyDynamicsContact*>& getUserDynamicsContacts() const { return m_userContacts; }

  bool getMultithreaded() const { return m_multithreaded != 0; }
  void setMultithreaded(bool on) { m_multithreaded = on ? 1 : 0; }
  bool hasIntersectSubscribers() const { return m_hasIntersectSubscribers != 0; }
  bool hasSensorPairSubscribers() const { return m_hasSensorPairSubscribers != 0; }
  bool hasSensorSubscribers() const { return m_hasSensorSubscribers != 0; }
  ZandWorld* getWorld() const { return m_world; }

  // Whether the contacts of parts that ask for it are simplified.
  void setEnablePartContactSimplification(bool enabled) { m_partContactSimplification = enabled ? 1 : 0; }
  bool getEnablePartContactSimplification() const { return m_partContactSimplification != 0; }

 private:
  // Runs the pair's routine into a pooled buffer and keeps its touching bit and the safe time.
  void intersectPair(ZancModelPair* pair);
  // Gives a new pair its routines and the request of its geometries' request ids.
  void setUpPair(ZancModelPair* pair);
  void countSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type, int step);

  uint8_t m_hasIntersectSubscribers = 0;
  uint8_t m_hasSensorPairSubscribers = 0;
  uint8_t m_hasSensorSubscribers = 0;
  uint32_t m_animatedCollisionFlags = 0;
  uint8_t m_contactSurfaceNormalization = 1;
  uint32_t m_intersectSubscriberCount = 0;
  uint32_t m_sensorPairSubscriberCount = 0;
  uint32_t m_sensorSubscriberCount = 0;
  KySymmetricTable2<KyResponsePair> m_responses;
  KySymmetricTable2<KyCollisionPairRequest> m_pairRequests;
  unsigned m_pairMaxCount = 0;
  ZancPairBatch* m_batch = nullptr;
  ZancSpace* m_space = nullptr;
  ZandWorld* m_world = nullptr;
  double m_collisionSafeTime = 0.0;
  double m_responseTime[2] = {0.0, 0.0};
  KyArray<KyDynamicsContact*> m_userContacts;
  uint8_t m_callbacksEnabled = 1;
  uint8_t m_responsesEnabled = 1;
  uint8_t m_partContactSimplification = 0;
  uint8_t m_multithreaded = 0;
  unsigned m_contactBufferSize = 0;
  unsigned m_contactBufferCount = 2;
  unsigned m_touchingPairCount = 0;
  unsigned m_contactCount = 0;
  ZanPool m_contactPool{};
};

}  // namespace Ky
