/*
 * Provides the base of the response models and a clone that stands in for another model. The base
 * supplies no response functions and ignores universe changes; the clone holds its source by smart
 * pointer and forwards the choice of functions to it. The clone flag set at construction is what
 * cast() relies on to tell the two apart.
 */
#include "Ky/responses/KyResponseModel.h"

#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

// Out of line: the functor bases' type information lives in KyCore.
KyResponseHello::~KyResponseHello() = default;
KyResponseActive::~KyResponseActive() = default;
KyResponseGoodbye::~KyResponseGoodbye() = default;
KyResponseNotify::~KyResponseNotify() = default;

KyResponseModel::KyResponseModel() = default;

KyResponseModel::KyResponseModel(bool clone) : m_clone(clone) {}

KyResponseModel::~KyResponseModel() = default;

const char* KyResponseModel::getClassName() const { return "KyResponseModel"; }

// Cloning a clone wraps the original source again, so clones never form a chain; the clone's
// constructor asserts this. The source is shared, not copied.
KySmartPtr<KyResponseModelClone> KyResponseModel::clone() {
  if (KyResponseModelClone* self = KyResponseModelClone::cast(this)) {
    return KySmartPtr<KyResponseModelClone>(new KyResponseModelClone(self->getClonedResponseModel()));
  }
  return KySmartPtr<KyResponseModelClone>(new KyResponseModelClone(KySmartPtr<KyResponseModel>(this)));
}

void KyResponseModel::_onUniverseChanged(KyUniverse* /*universe*/) {}

bool KyResponseModel::_specifyResponseFunctions(const KyResponseModel& /*other*/, KyResponsePair& /*pair*/) const {
  return false;
}

KyResponseModelClone::KyResponseModelClone(const KySmartPtr<KyResponseModel>& source)
    : KyResponseModel(true), m_source(source) {
  KyAssertImplementation(__FILE__, __LINE__, m_source && !m_source->isClone(),
                         "KyResponseModelClone::CONSTRUCTOR: can only be used to clone an uncloned response model.\n");
}

KyResponseModelClone::~KyResponseModelClone() = default;

void KyResponseModelClone::_onUniverseChanged(KyUniverse* universe) {
  // Acts only on leaving a universe: the argument is null while getUniverse() still returns the
  // old one, which the cleanup below needs.
  if (universe || !getUniverse()) return;
  if (auto* rigid = dynamic_cast<const KyRigidBodyResponseModel*>(m_source.get()))
    rigid->endOrphanedContactChains(getUniverse());
}

bool KyResponseModelClone::_specifyResponseFunctions(const KyResponseModel& other, KyResponsePair& pair) const {
  return m_source ? m_source->_specifyResponseFunctions(other, pair) : false;
}

KyResponseModelClone* KyResponseModelClone::cast(KyResponseModel* model) {
  // The static_cast is unchecked, so a model constructed with the clone flag has to be a
  // KyResponseModelClone.
  return model && model->isClone() ? static_cast<KyResponseModelClone*>(model) : nullptr;
}

const KyResponseModelClone* KyResponseModelClone::cast(const KyResponseModel* model) {
  return model && model->isClone() ? static_cast<const KyResponseModelClone*>(model) : nullptr;
}

}  // namespace Ky
