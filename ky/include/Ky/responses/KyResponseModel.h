#pragma once
// What happens when collision geometries touch. The bridge runs four functors for each pair of
// response ids: hello when a pair starts, active for each narrow-phase result, goodbye when the
// pair ends, notify to report to intersect subscribers. They are shared through reference
// counts and called through their const call operator. A response model, registered in a
// universe under a response id, fills the functors of each pair of ids it responds to.
#include "Ky/KyCoreExport.h"
#include "Ky/contacts/KyIntersectEventType.h"
#include "KyFoundation/KyBase.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyBridge;
class KyCollisionGeometryPair;
class KyIntersectResult;
class KyIntersectSubscriberList;
class KyResponsePair;
class KyResponseModelClone;
class KyUniverse;

class KY_CORE_API KyResponseHello : public KyRefCount {
 public:
  ~KyResponseHello() override;
  virtual void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, const KyResponsePair* responses) const = 0;
};

class KY_CORE_API KyResponseActive : public KyRefCount {
 public:
  ~KyResponseActive() override;
  virtual void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, KyIntersectEventType type,
                          KyIntersectResult* result, const KyResponsePair* responses) const = 0;
};

class KY_CORE_API KyResponseGoodbye : public KyRefCount {
 public:
  ~KyResponseGoodbye() override;
  virtual void operator()(KyBridge* bridge, KyCollisionGeometryPair* pair, const KyResponsePair* responses) const = 0;
};

class KY_CORE_API KyResponseNotify : public KyRefCount {
 public:
  ~KyResponseNotify() override;
  virtual void operator()(KyIntersectSubscriberList* list, KyCollisionGeometryPair* pair, KyIntersectEventType type,
                          KyIntersectResult* result) const = 0;
};

class KY_CORE_API KyResponseModel : public KyBase, public KyRefCount {
 public:
  static constexpr int kInvalidResponseID = -1;

  KyResponseModel();
  KyResponseModel(const KyResponseModel&) = delete;
  KyResponseModel& operator=(const KyResponseModel&) = delete;

  const char* getClassName() const override;

  // A new clone of this model, or of its source when this model is a clone.
  KySmartPtr<KyResponseModelClone> clone();

  int getResponseID() const { return m_responseID; }
  KyUniverse* getUniverse() const { return m_universe; }
  bool isClone() const { return m_clone; }

  // Told by the universe that registers (universe) or lets go (null) of the model.
  virtual void _onUniverseChanged(KyUniverse* universe);
  // Fills the pair's functors for this model against other and answers true, or answers false
  // when this model does not respond to other.
  virtual bool _specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const;

 protected:
  ~KyResponseModel() override;
  explicit KyResponseModel(bool clone);

 private:
  friend class KyUniverse;
  int m_responseID = kInvalidResponseID;
  KyUniverse* m_universe = nullptr;
  bool m_clone = false;
};

// One model answering under a second response id: it forwards to its source.
class KY_CORE_API KyResponseModelClone : public KyResponseModel {
 public:
  // The source must exist and not be a clone itself.
  explicit KyResponseModelClone(const KySmartPtr<KyResponseModel>& source);

  const KySmartPtr<KyResponseModel>& getClonedResponseModel() const { return m_source; }
  // Leaving a universe, lets a rigid-body source end the contact chains the clone's id kept.
  void _onUniverseChanged(KyUniverse* universe) override;
  bool _specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const override;

  // The model as a clone; null when it is none.
  static KyResponseModelClone* cast(KyResponseModel* model);
  static const KyResponseModelClone* cast(const KyResponseModel* model);

 protected:
  ~KyResponseModelClone() override;

 private:
  KySmartPtr<KyResponseModel> m_source;
};

}  // namespace Ky
