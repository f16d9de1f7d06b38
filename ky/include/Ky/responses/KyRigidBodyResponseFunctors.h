#pragma once
// The four functors of the rigid-body response. The pair's dynamics contacts form a chain: the
// model pair holds the first contact, each contact the next. Hello starts the chain empty, the
// active functor builds, reuses and shortens it from each narrow-phase result, goodbye destroys
// it, notify reports it to intersect subscribers.
#include "Ky/KyCoreExport.h"
#include "Ky/responses/KyResponseModel.h"

namespace Ky {

class KyRigidBodyResponseModel;

class KY_CORE_API KyResponseStartBody_Body : public KyResponseHello {
 public:
  void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, const KyResponsePair* responses) const override;
};

class KY_CORE_API KyResponseBody_Body : public KyResponseActive {
 public:
  explicit KyResponseBody_Body(KyRigidBodyResponseModel* model) : m_model(model) {}
  void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, KyIntersectEventType type, KyIntersectResult* result,
                  const KyResponsePair* responses) const override;
  KyRigidBodyResponseModel* getModel() const { return m_model; }

 private:
  KyRigidBodyResponseModel* m_model;  // owns this functor
};

class KY_CORE_API KyResponseEndBody_Body : public KyResponseGoodbye {
 public:
  void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, const KyResponsePair* responses) const override;
};

class KY_CORE_API KyResponseNotifyBody_Body : public KyResponseNotify {
 public:
  void operator()(KyIntersectSubscriberList* list, KyCollisionGeometryPair* pair, KyIntersectEventType type,
                  KyIntersectResult* result) const override;
};

}  // namespace Ky
