#pragma once
// Carries collision results into the dynamics world. Each universe owns one, over its broad-phase
// space and its dynamics world. Each step it walks the space's pairs in batches, lets ended pairs
// say goodbye and new ones hello, runs the narrow phase serially or on the frame's pool, and
// answers every result through the response functors and intersect subscribers of the two
// geometries' response ids. It keeps the request and response tables, the contact pools, the
// host's user contacts and the collision safe time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/KyCoreExport.h"
#include "Ky/contacts/KyIntersect.h"
#include "Ky/responses/KyResponsePair.h"
#include "Ky/contacts/KySubscriberListResponseHandler.h"
#include "Ky/util/KySymmetricTable2.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/Mutex.h"
#include "KyPlatform/ThreadPool.h"
#include "ZanPool.h"
#include "ZancSpace.h"

struct ZandWorld;
struct ZandBody;
struct ZancIntersectThreadedData;
struct ZancTriangleList;

namespace Ky {

class KyCompositeCollisionGeometry;
class KyContactMaterial;
class KyDynamicsContact;
class KyPart;
class HandleCollisionWorkUnit;
struct KyBridgeThreadedShared;

class KY_CORE_API KyBridge : public KySubscriberListResponseHandler {
 public:
  // The answer of detectCollisions.
  enum CGTestEnum : int32_t { kNoCollision = 0, kCollisionStopped = 1, kCollisionsFound = 2 };

  KyBridge(ZancSpace* space, ZandWorld* world, unsigned contactBufferSize);
  ~KyBridge() override;
  KyBridge(const KyBridge&) = delete;
  KyBridge& operator=(const KyBridge&) = delete;

  void addIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                              KyUniverse::IntersectSubscriber* subscriber, int priority) override;
  bool removeIntersectSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type,
                                 const KyUniverse::IntersectSubscriber* subscriber) override;
  void removeAllIntersectSubscriber() override;

  // Grows the pair batch; a count not above the current one changes nothing. Asked from a
  // callback of a walk or of a query, the batch grows at the next contact update (and reads so).
  void setCollisionPairsMaxCount(unsigned count);
  unsigned getCollisionPairsMaxCount() const { return std::max(m_pairMaxCount, m_pendingPairMaxCount); }
  const ZancPairBatch* getPairBatch() const { return m_batch; }

  // The response pairs, one per pair of response ids.
  bool setResponseCount(size_t count);
  size_t getResponseCount() const { return m_responses.getDimension(); }
  KyResponsePair* getResponse(int i, int j);
  const KyResponsePair* getResponse(int i, int j) const;

  size_t getCollisionPairRequestCount() const { return m_pairRequests.getDimension(); }
  // Grows the table (false when count is not larger) and has every pair re-read its request.
  bool setCollisionPairRequestCount(size_t count);
  KyCollisionPairRequest* getCollisionPairRequest(unsigned i, unsigned j);
  const KyCollisionPairRequest* getCollisionPairRequest(unsigned i, unsigned j) const;
  // Grows the table when needed; pairs keep the request they read until they re-read it.
  void setCollisionPairRequest(unsigned i, unsigned j, const KyCollisionPairRequest& request);

  // A geometry's request id changed: its pairs re-read their requests.
  void updatePairsForNewCollisionGeometryRequest(KyCollisionGeometry* geometry);
  // A composite's children changed: its pairs rebuild their child pairs.
  void updateCompositePairForCollisionGeometryChanged(KyCompositeCollisionGeometry* composite);

  // The smallest safe time of the last batch, in seconds.
  double getCollisionSafeTime() const { return m_collisionSafeTime; }

  // The batch walk without a narrow phase: goodbye and hello only. Called from inside a walk (a
  // model removed from a subscriber or a response), it answers only the removed model's pairs.
  void updateTransitions();
  // The collision phase's contact update.
  void updateContacts(double dt);
  // Goodbye for the batch's removed pairs, hello for its new ones.
  void handleTransitions();
  // The narrow phase over the batch's new and current pairs.
  void handleCollisions(double dt);
  // Whether the geometry touches anything among the current batch's pairs. Calls no functor and
  // leaves the pairs' touching bits alone.
  CGTestEnum detectCollisions(KyCollisionGeometry* geometry, double dt, KyIntersect::IntersectSubscriber* subscriber);

  // Contacts one buffer of pool 0 holds, and its buffers per block.
  void setContactBufferSize(unsigned contactCount, unsigned bufferCount);
  unsigned getContactBufferSize() const;
  unsigned getContactBufferCount() const;
  // Pairs answered touching, and their contacts, in the last contact update.
  unsigned getTouchingPairCount() const { return m_touchingPairCount; }
  unsigned getContactCount() const { return m_contactCount; }
  // Unlinks the user contacts from the world; they stay listed.
  void postUpdate();

  // Seconds spent in the last contact update's responses: index 0 the subscribers'
  // notifications, index 1 the response functors.
  void resetResponseTimes() { m_responseTime[0] = m_responseTime[1] = 0.0; }
  void resetTime() { resetResponseTimes(); }
  double getResponseTime(int i) const { return m_responseTime[i]; }
  // The same accumulators in milliseconds.
  double getAccumulatedIntersectSubscriberTime() const { return m_responseTime[0] * 1000.0; }
  double getAccumulatedResponseTime() const { return m_responseTime[1] * 1000.0; }
  void resetSpace();

  // While off, contact updates rebuild pairs and contacts without running functors or
  // notifying subscribers (a reset that must not fire the host's responses).
  void setResponsesEnabled(bool enabled) { m_responsesEnabled = enabled ? 1 : 0; }
  bool getResponsesEnabled() const { return m_responsesEnabled != 0; }
  // While off, no intersect subscriber is notified.
  void setCallBackEnabled(bool enabled) { m_callbacksEnabled = enabled ? 1 : 0; }

  // Contacts made by the host: in the world for the next step, unlinked by postUpdate.
  KyDynamicsContact* createUserDynamicsContact(KyPart* part1, KyPart* part2, KyContactMaterial* material,
                                               const double position[3], const double normal[3], double penetration);
  void deleteUserDynamicsContact(KyDynamicsContact* contact);
  void deleteAllUserDynamicsContacts();
  // Runs the goodbye functors of every pair that still keeps response data, so that their
  // contacts go back to the world before the universe lets go of it.
  void goodbyeAllPairs();
  // Around a change of a model's response ids between steps: its pairs end under the old ids as
  // if they had gone (subscribers hear the end, goodbyes give back what the responses built, the
  // bodies they held wake), and are greeted under the new ones, to begin again at the next step.
  void endPairResponsesOf(const ZancModel* model);
  void beginPairResponsesOf(const ZancModel* model);
  const KyArray<KyDynamicsContact*>& getUserDynamicsContacts() const { return m_userContacts; }

  bool getMultithreaded() const { return m_multithreaded != 0; }
  void setMultithreaded(bool on) { m_multithreaded = on ? 1 : 0; }
  void setBroadPhaseMultithreaded(bool on);
  bool getBroadPhaseMultithreaded() const;
  bool hasIntersectSubscribers() const { return m_hasIntersectSubscribers != 0; }
  bool hasSensorPairSubscribers() const { return m_hasSensorPairSubscribers != 0; }
  bool hasSensorSubscribers() const { return m_hasSensorSubscribers != 0; }
  ZandWorld* getWorld() const { return m_world; }
  void setAnimatedCollisionEnabledFlags(uint32_t flags) { m_animatedCollisionFlags = flags; }
  uint32_t getAnimatedCollisionEnabledFlags() const { return m_animatedCollisionFlags; }
  void enableContactSurfaceNormalization(bool on) { m_contactSurfaceNormalization = on ? 1 : 0; }
  bool isContactSurfaceNormalizationEnabled() const { return m_contactSurfaceNormalization != 0; }

  // Whether the contacts of parts that ask for it are gathered per part pair and simplified.
  // Switched from a callback of a walk, it takes effect at the next contact update (and reads so).
  void setEnablePartContactSimplification(bool enabled);
  bool getEnablePartContactSimplification() const {
    return m_pendingPartContactSimplification >= 0 ? m_pendingPartContactSimplification != 0
                                                   : m_partContactSimplification != 0;
  }

  // Whether the narrow phase may run the pair: particle and user filters, one body, sensors,
  // sleeping and animated bodies.
  static bool isPairIntersectable(const ZancModel* a, const ZancModel* b, bool sensorPairs, bool sensors,
                                  uint32_t animatedFlags);
  // The merge root of the body the model's geometry is attached to; null when none.
  static ZandBody* getRootBody(const ZancModel* model);
  static bool isSamePartPair(const ZancModelPair* p, const ZancModelPair* q);
  // Whether the pair's contacts reach across a kinematic part's travel over the step
  // (ZancModel::travel): a rigid-body pair of primitives whose routines reach past touching.
  static bool reachesTravel(const ZancModel* a, const ZancModel* b);

  // Intersect work, in units of a sphere against a plane, sphere, box or capsule, that the pool
  // must take off the calling thread for a threaded narrow phase to pay: a batch goes to the pool
  // when its units times (threads - 1) / threads reach this, else the calling thread takes it.
  // 1 threads every batch of 9 pairs or more (tests of the threaded pass). Above 1, a batch stays
  // on the calling thread while the last step's rows were mostly solved there.
  static int32_t narrowPassUnits;
  // The work units and contact pools of the last threaded pass (tests and diagnostics).
  size_t getWorkUnitCount() const { return m_workUnits.size(); }
  size_t getContactPoolCount() const { return m_contactPools.size(); }
  // The range [first, last) unit k got in the last threaded pass.
  void getWorkUnitRange(size_t k, int* first, int* last) const;

  // The answer to one result, and the serial or buffered hand-over of one result.
  void _handlePairResponse(ZancModelPair* pair, ZancIntersectResult* result, KyUniverse::eIntersectEventType type);
  void _handleFinalPairResponse(ZancIntersectThreadedData* threaded, ZancIntersectResult& result, int32_t type);
  void _handleThreadedPairResponse(ZancIntersectThreadedData* threaded);
  void _goodbyePairs(ZancModelPair** pairs, int count, ZancIntersectThreadedData* threaded);
  double _handleCollision(int first, int last, ZanPool* pool, ZancTriangleList* triangleList,
                          ZancIntersectThreadedData* threaded);
  ZancTriangleList* _getUserTriangleList(int index) const;

 private:
  friend class HandleCollisionWorkUnit;

  void _uncheckResponseProcessedFlags(ZancModelPair* pair);
  // Kept results are answered in the batch's order, but an answer that only refills its pair's
  // own contacts is put off and run with the others of its kind, on the pool when `parallel`:
  // they read nothing any answer in between writes, so the bits are those of the order. One
  // that may reach host code or merging runs the ones put off first.
  struct ChainAnswer {
    ZancIntersectResult* result;
    KyResponsePair* entry;
    int32_t event;
    int32_t ids[2];
  };
  // The reach (KyRigidBodyResponseReach) of the answer to a kept result; every kept result of a
  // unit's buffer given its reach beside its event; the answer to one in the batch's order.
  int32_t reachOf(const ZancIntersectResult& result, int32_t type) const;
  void classifyKept(ZancIntersectThreadedData& data) const;
  void answerKept(ZancIntersectResult& result, int32_t typeAndReach, bool parallel);
  void runChainAnswers(bool parallel);
  void runChainAnswers(size_t first, size_t last);
  // The answer to a result that only refills its chain (a pair with one response on each side),
  // and that answer run.
  ChainAnswer chainAnswerOf(ZancIntersectResult& result, int32_t type);
  void runChainAnswer(const ChainAnswer& answer);
  // Whether no answer of this pass can reach beyond its pair's own contacts (no intersect
  // subscriber, only the stock rigid-body response, no part merging automatically or steering
  // its friction): then a unit answers each result that only refills its chain where it finds
  // it, with the pair's data still in its core's cache, in place of keeping it.
  bool answersStayInChains() const;
  // The answer to a unit's result when it only refills its chain: true when it was answered.
  bool answerChainInUnit(ZancIntersectThreadedData* threaded, ZancIntersectResult& result, int32_t type);
  // The unit whose buffer `threaded` is, if any; another contact buffer for the result about to
  // be kept by a unit that keeps every result; the buffers a unit took so, given back.
  HandleCollisionWorkUnit* unitOf(const ZancIntersectThreadedData* threaded) const;
  bool moreContactSpace(ZancIntersectThreadedData* threaded, const ZancIntersectResult& result);
  void giveBackMoreContacts(HandleCollisionWorkUnit& unit);
  // A pair holding response data: each of its responses says goodbye, whether responses are
  // enabled or not.
  void _sayGoodbye(ZancModelPair* pair);
  // f(pair) for every pair of the model that has been greeted.
  template <typename F>
  void forEachPairOf(const ZancModel* model, F&& f);
  // Gives a new pair its request, routines and pair data.
  void setUpNewPair(ZancModelPair* pair);
  // A pair that left the space: subscribers of a touching pair hear the end, its responses say
  // goodbye.
  void endRemovedPair(ZancModelPair* pair, bool notificationAllowed);
  // The pairs a model took out of the space from inside a walk, answered at once and marked
  // goodbye-done: the walk passes over them, since their models may be deleted on return.
  void answerPairsLostInWalk();
  // The switch as made between steps, before a contact update's walk: no batch walk, the
  // space's change state untouched.
  void switchPartContactSimplification(bool on);
  // A new batch of count pairs in place of the old one, which no walk may be using.
  void replaceBatch(unsigned count);
  KyCollisionPairRequest* requestFor(const ZancModelPair* pair);
  // Re-reads the request of every pair containing model (all pairs when null).
  void rereadRequests(const ZancModel* model);
  void countSubscriber(int id1, int id2, KyUniverse::eIntersectEventType type, int step);
  bool notificationAllowed() const { return m_callbacksEnabled && m_responsesEnabled && mayHaveSubscribers(); }
  // Contact pool k at the record size of pool 0; makes it when missing.
  ZanPool* contactPool(size_t k);
  // The pool's buffer size doubled: returns false when the pool cannot grow further.
  bool growPool(ZanPool* pool);
  // Pools, triangle lists and work units for t threads.
  void prepareThreads(size_t t);
  // Whether the batch's `count` active pairs are worth the pool's threads (see
  // narrowPassUnits); else the calling thread takes them.
  bool threadsPay(int32_t count) const;
  void threadedPass(int32_t count);
  // After a threaded pass of m units started at passStart: the next one's shares (m_unitShares).
  void balanceUnits(int32_t m, int64_t passStart);
  static constexpr int32_t kMaxBalancedUnits = 64;
  // Touching pairs of two disabled models, to the subscribers of event 1 (or goodbye when a
  // model is no longer active).
  void reportDisabledPairs();
  void reportDisabledPair(ZancModelPair* pair, bool active);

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
  std::vector<ZanPool*> m_contactPools;
  unsigned m_pairMaxCount = 0;
  unsigned m_pendingPairMaxCount = 0;  // asked from inside a walk, for the next update
  bool m_queryReadsBatch = false;  // detectCollisions walks the batch's pairs
  ZancPairBatch* m_batch = nullptr;
  ZancSpace* m_space = nullptr;
  ZandWorld* m_world = nullptr;
  double m_collisionSafeTime = 0.0;
  KyArray<KyDynamicsContact*> m_userContacts;
  uint8_t m_callbacksEnabled = 1;
  uint8_t m_responsesEnabled = 1;
  uint8_t m_partContactSimplification = 0;
  int8_t m_pendingPartContactSimplification = -1;  // a switch from inside a walk, for the next update
  uint8_t m_multithreaded = 0;
  KyBridgeThreadedShared* m_threadedShared = nullptr;
  double m_responseTime[2] = {0.0, 0.0};
  std::vector<HandleCollisionWorkUnit*> m_workUnits;
  std::vector<KyPlatform::ThreadPool::WorkUnit*> m_runList;  // the units of one pass
  std::vector<int32_t> m_pairCostSums;  // a threaded pass's running cost of its pairs
  // Each unit's share of the next threaded pass's cost, from the speeds the units kept in the
  // passes before (the pair costs are a model, and threads run at different paces).
  std::vector<double> m_unitShares;
  std::vector<int> m_deferredPairs;
  std::vector<ChainAnswer> m_chainAnswers;  // reserved for every pair of the batch
  bool m_beyondAnswered = false;  // an answer of this pass may have reached beyond its pair
  bool m_answersInUnits = false;  // this threaded pass's units answer chains themselves
  // A model left the space during this contact update: pairs ahead are no longer prefetched, as
  // theirs may be deleted.
  bool m_pairsLostInWalk = false;
  KyPlatform::Mutex m_deferredMutex;
  std::vector<ZancTriangleList*> m_triLists;  // ours, from the process-wide provider
  uint8_t m_ccd = 0;  // the frame's continuous collision detection, read once per pass
  unsigned m_touchingPairCount = 0;
  unsigned m_contactCount = 0;
};

}  // namespace Ky
