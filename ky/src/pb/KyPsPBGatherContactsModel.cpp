/*
 * Gathers the index pairs handed over by a collision pass, and looks up particle-part contacts in
 * the system's one-step list. The long force callbacks drop the geometry and force arguments and
 * forward just the two indices; init empties the gathered pairs before a new pass.
 */
#include "Ky/pb/KyPsPBGatherContactsModel.h"

#include "Ky/pb/KyPsPBParticleSystem.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

KyPsPBGatherContactsModel::KyPsPBGatherContactsModel() { contacts.reserve(kReservedPairs); }

KyPsPBGatherContactsModel::KyPsPBGatherContactsModel(const KyPsPBGatherContactsModel& other) {
  contacts.reserve(kReservedPairs);
  for (const Pair& p : other.contacts) contacts.insert(p);
}

KyPsPBGatherContactsModel& KyPsPBGatherContactsModel::operator=(const KyPsPBGatherContactsModel& other) {
  // Without this guard, self-assignment would clear the source before the loop could copy it.
  if (this != &other) {
    contacts.clear();
    for (const Pair& p : other.contacts) contacts.insert(p);
  }
  return *this;
}

KyPsPBGatherContactsModel::~KyPsPBGatherContactsModel() = default;

void KyPsPBGatherContactsModel::init(KyParticleSystem*) { contacts.clear(); }

void KyPsPBGatherContactsModel::applyForceUnidirectional(float, float, const float*, int32_t i, int32_t j, float*,
                                                         float*, double) {
  applyForceUnidirectional(i, j);
}

void KyPsPBGatherContactsModel::applyForceBidirectional(float, float, const float*, int32_t i, int32_t j, float*,
                                                        float*, double) {
  applyForceBidirectional(i, j);
}

template class KyPsCollisionForce<KyPsPBGatherContactsModel>;

// ---- Part-contact input ----

KyPsPBDynamicsContactInput::~KyPsPBDynamicsContactInput() = default;

// The index k is relative to firstContact: with firstContact 10 and contactCount 3, k from 0 to 2
// reads entries 10 to 12. A k outside the range gives a null constraint and particle -1.
KyPsPBDynamicsContact KyPsPBDynamicsContactInput::getContact(uint64_t k) const {
  KyAssertImplementation("ky/src/KyPsPBParticleSystem", 2494, system->getConstraintTypeCount() >= 1,
                         "KyPsPBParticleSystem::getConstraint: invalid constraint type.\n");
  if (k >= contactCount || system->getConstraintTypeCount() < 1) return KyPsPBDynamicsContact(nullptr, -1);
  const ConstraintContainer* container =
      system->_getConstraintContainer(KyPsPBParticleSystem::kPartContactType, KyPsPBParticleSystem::kDurationOneStep);
  // The container can shrink after the range was set, for instance when a state restore clears it,
  // so its current size is checked too.
  if (firstContact + k >= container->size()) return KyPsPBDynamicsContact(nullptr, -1);
  const ConstraintEntry& entry = (*container)[firstContact + k];
  return KyPsPBDynamicsContact(static_cast<KyPsPBPartContactConstraint*>(entry.constraint), entry.particle1);
}

}  // namespace Ky
