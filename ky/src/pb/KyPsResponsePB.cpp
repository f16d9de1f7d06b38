// The response of position-based particles to rigid parts: every contact of a step becomes a
// one-step part-contact constraint of the particle system, which its own step projects. A small
// record per touching pair remembers which consecutive entries the pair's last step added, so the
// intersect subscribers can be handed exactly those.
#include <cstdint>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCollisionGeometryState.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/parts/KyPart.h"
#include "Ky/pb/KyPsPBGatherContactsModel.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "Ky/particles/KyPsResponse.h"
#include "Ky/particles/KyPsResponseModel.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/contacts/KySubscriberListResponseHandler.h"
#include "Ky/universe/KyUniverse.h"
#include "KyPlatform/KyLog.h"
#include "ZancContact.h"
#include "particles/KyPsBoxAnswer.h"
#include "ZancInteraction.h"
#include "ZancModel.h"

namespace Ky {

namespace {

constexpr const char* kSource = "ky/src/KyPsResponse";

// The entries of the system's one-step part-contact container that a pair added in its last step.
struct PairContactRecord {
  uint64_t firstEntry;
  uint64_t entryCount;
};
static_assert(sizeof(PairContactRecord) == 16, "the model's contact-data pool holds 16-byte records");

PairContactRecord* recordOf(KyCollisionGeometryPair* pair) {
  ZancModelPair* modelPair = pair ? pair->getZancModelPair() : nullptr;
  return modelPair ? static_cast<PairContactRecord*>(modelPair->responseData) : nullptr;
}

// The particle side of a result: its system, the part on the other side and whether the
// particles are model 1. False when there is nothing to respond to.
struct PBPair {
  ZancIntersectResult* result = nullptr;
  KyParticleSystem* system = nullptr;
  KyPart* part = nullptr;
  KyCollisionGeometry* geometry = nullptr;  // the rigid side's
  bool flipped = false;
};

bool readPBPair(KyIntersectResult* r, KyCollisionGeometryPair* geometryPair, bool needContacts, PBPair& out) {
  ZancIntersectResult* zr = r ? r->getZancIntersectResult() : nullptr;
  if (!zr || (needContacts && zr->contactCount == 0)) return false;
  ZancModelPair* pair = zr->pair ? zr->pair : (geometryPair ? geometryPair->getZancModelPair() : nullptr);
  if (!pair) return false;
  ZancModel* m0 = pair->model[0];
  ZancModel* m1 = pair->model[1];
  const bool first = m0 && m0->particleSystem;
  if (!first && !(m1 && m1->particleSystem)) return false;
  KyAssertImplementation(kSource, 114, first || (m1 && m1->particleSystem),
                         "KyPsResponse: internal error: At least one model in the pair should have an associated "
                         "particle system.\n");
  ZancModel* particles = first ? m0 : m1;
  ZancModel* other = first ? m1 : m0;
  out.result = zr;
  out.system = static_cast<KyParticleSystem*>(particles->particleSystem);
  auto* geometry = other ? static_cast<KyCollisionGeometry*>(other->collisionGeometry) : nullptr;
  out.part = geometry ? geometry->getPart() : nullptr;
  out.geometry = geometry;
  out.flipped = !first;
  return true;
}

// A particle sought one radius along its way (KyPsPBParticleSystem::_placeContactSearch) may be
// answered by a box with what is not the box's surface. Beyond the box routine's reach, by the
// box's nearest edge or corner: the particle's centre cannot reach the box within the step, and
// the edge's plane is no surface (where boxes meet flush, the next one's edge lies ahead of a fast
// sliding particle with its normal leaning back, and would throw it up). Within its reach, by the
// face it would leave through were it inside: from beside the box that face's point lies off the
// box, and the face's plane would stop a particle passing over a flush seam. Both are left out;
// the box's faces the particle does come at answer it.
bool sweptOffBox(const ZancContact& c, const KyCollisionGeometry* geometry, const VectorAccessor& searched,
                 const VectorAccessor& predicted, int32_t particle) {
  if (!searched.data) return false;
  const float* q = searched.at(particle);
  const float* x = predicted.at(particle);
  if (q[0] == x[0] && q[1] == x[1] && q[2] == x[2]) return false;  // sought where it is
  switch (KyPsClassifyBoxAnswer(c, geometry)) {
    case KyPsBoxAnswer::kEdgeOrCorner:
      return c.separation > 0.0;
    case KyPsBoxAnswer::kOffTheBox:
      return true;
    default:
      return false;
  }
}

// Lets the response build the input its subscribers receive; it lives for one notification.
class PartContactInput : public KyPsPBDynamicsContactInput {
 public:
  PartContactInput(KyPsPBParticleSystem* system, KyPart* part, uint64_t first, uint64_t count)
      : KyPsPBDynamicsContactInput(system, part, first, count) {}
};

}  // namespace

void KyPsResponse_KyPS_Body_PB_Start::operator()(KyBridge*, KyCollisionGeometryPair* pair,
                                                 const KyResponsePair*) const {
  ZancModelPair* modelPair = pair ? pair->getZancModelPair() : nullptr;
  if (!modelPair) return;
  auto* record = model ? model->getContactDataPool().get<PairContactRecord>() : nullptr;
  if (record) *record = PairContactRecord{0, 0};
  modelPair->responseData = record;
}

void KyPsResponse_KyPS_Body_PB_End::operator()(KyBridge*, KyCollisionGeometryPair* pair,
                                               const KyResponsePair*) const {
  ZancModelPair* modelPair = pair ? pair->getZancModelPair() : nullptr;
  if (!modelPair || !modelPair->responseData) return;
  if (model) model->getContactDataPool().put(static_cast<PairContactRecord*>(modelPair->responseData));
  modelPair->responseData = nullptr;
}

void KyPsResponse_KyPS_Body_PB::operator()(KyBridge*, KyCollisionGeometryPair* geometryPair, KyIntersectEventType,
                                           KyIntersectResult* r, const KyResponsePair*) const {
  PBPair pp;
  if (!readPBPair(r, geometryPair, true, pp)) return;
  if (KyParticleSystem::inLaterCollisionPass()) {
    // The particles have already moved on over the whole step: no contacts for a later pass.
    if (PairContactRecord* data = recordOf(geometryPair)) *data = PairContactRecord{0, 0};
    return;
  }
  KyParticleSystem* s = pp.system;
  s->notifyEventListeners(KyParticleSystem::kEventPartCollision, nullptr, 0, 0, r);
  if (!s->isOfClassType(KyPsPBParticleSystem::getStaticClassType())) {
    LogDebug(
        "KyPsResponse_KyPS_Body_PB::operator: could not retrieve part contact constraint pool. No contacts will be "
        "created.\n");
    return;
  }
  auto* system = static_cast<KyPsPBParticleSystem*>(s);
  KyPsPBConstraintPool<KyPsPBPartContactConstraint>& pool = system->getPartContactPool();
  const uint64_t first =
      system->getConstraintCount(KyPsPBParticleSystem::kPartContactType, KyPsPBParticleSystem::kDurationOneStep);

  KyPart* part = pp.part;
  bool applyForceToPart = false;
  if (part) {
    const KyPart::EntityControlTypeEnum control = part->getEffectiveControl();
    if (control == KyPart::kStatic) {
      part = nullptr;
    } else if (control == KyPart::kDynamic) {
      part->wakeDynamics(true);
      applyForceToPart = !system->getResponseData()->getForceKinematicPartResponse();
    }
  }

  KyMaterialTable* table = nullptr;
  if (KyUniverse* universe = system->getUniverse()) {
    const KySmartPtr<KyRigidBodyResponseModel> rigid = universe->getRigidBodyResponseModel();
    if (rigid) table = rigid->getMaterialTable();
  }

  const ZancIntersectResult* zr = pp.result;
  const double side = pp.flipped ? -1.0 : 1.0;
  VectorAccessor searched, predicted;
  if (system->getContactSearchPositionIndex() >= 0) {
    system->getContactSearchPosition(&searched, 0);
    system->getParticlePosition(&predicted, 0);
  }
  uint64_t added = 0;
  for (int32_t c = 0; c < zr->contactCount; ++c) {
    const ZancContact& contact = zr->contacts[c];
    if (sweptOffBox(contact, pp.geometry, searched, predicted, pp.flipped ? contact.index2 : contact.index1))
      continue;
    auto* record = static_cast<KyPsPBPartContactConstraint*>(pool.create());
    if (!record) continue;  // no record to be had: this contact is left out
    ZancModel* rigidModel = pp.flipped ? contact.model0 : contact.model1;
    auto* geometry = rigidModel ? static_cast<KyCollisionGeometry*>(rigidModel->collisionGeometry) : nullptr;
    record->part = part;
    record->collisionGeometry = geometry;
    record->applyForceToPart = applyForceToPart;
    for (int a = 0; a < 3; ++a) {
      record->normal[a] = side * contact.normal[a];
      record->position[a] = contact.position[a];
    }
    // Every contact starts from the defaults: a value the material does not set must not carry
    // over from the previous contact.
    KyPsPBContactProperties properties;
    const KyContactMaterial* material =
        table ? table->getContactMaterial(system->getMaterial(), geometry ? geometry->getMaterial() : nullptr) : nullptr;
    properties.fromMaterial(material);
    record->properties = properties;
    const int32_t particle = pp.flipped ? contact.index2 : contact.index1;
    system->addConstraint(KyPsPBParticleSystem::kPartContactType, KyPsPBParticleSystem::kDurationOneStep, particle,
                          record);
    ++added;
  }

  PairContactRecord* data = recordOf(geometryPair);
  KyAssertImplementation(kSource, 539, data != nullptr,
                         "KyPsResponse_KyPS_Body_PB::operator: internal error: response data pointer is NULL.\n");
  if (!data) return;
  data->firstEntry = first;
  data->entryCount = added;
}

void KyPsResponse_KyPS_Body_PB_Notify::operator()(KyIntersectSubscriberList* list, KyCollisionGeometryPair* pair,
                                                  KyIntersectEventType type, KyIntersectResult* r) const {
  PBPair pp;
  const bool found = readPBPair(r, pair, false, pp);
  KyPsPBParticleSystem* system = nullptr;
  if (found && pp.system->isOfClassType(KyPsPBParticleSystem::getStaticClassType()))
    system = static_cast<KyPsPBParticleSystem*>(pp.system);
  const PairContactRecord* data = recordOf(pair);
  KyAssertImplementation(kSource, 404, data != nullptr,
                         "KyPsResponse_KyPS_Body_PB::operator: internal error: response data pointer is NULL.\n");
  if (!data || !list) return;
  PartContactInput input(system, found ? pp.part : nullptr, data->firstEntry, data->entryCount);
  list->notifyIntersect(type, r, &input);
}

}  // namespace Ky
