/*
 * Points a contact's primary friction direction along the tangential slip when its parts slide at
 * or above a threshold, and leaves slower contacts to a fallback subscriber. The reference
 * direction is normalised here but kept in the fallback. For sliding contacts the secondary
 * friction is either set as a multiple of the primary or switched off.
 */
#include "Ky/responses/KySlipOrientedFrictionDirectionSubscriber.h"

#include "Ky/responses/KyContactMaterial.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/responses/KyFrictionDirectionAxisSub.h"
#include "Ky/parts/KyPart.h"
#include "KyPlatform/KyLog.h"
#include "ZandContact.h"

namespace Ky {

namespace {

using Vec3 = KyMath::Vector3T<double>;

// Below this the secondary coefficient counts as zero: no secondary friction at all.
constexpr double kMinSecondaryCoefficient = 1e-14;

// A missing part counts as standing still, so contacts with a single part still give a relative
// velocity.
Vec3 pointVelocity(const KyPart* part, const Vec3& point) {
  return part ? part->getLinearVelocityAtAbsolutePosition(point) : Vec3();
}

}  // namespace

KySlipOrientedFrictionDirectionSubscriber::KySlipOrientedFrictionDirectionSubscriber(
    double slipThreshold, double secondaryCoefficient, const Vec3& referenceDirection,
    eFrictionDirectionType fallBackType) {
  Vec3 reference = referenceDirection;
  reference.normalize();
  if (fallBackType == kPerpendicularToAxis) {
    m_fallBack = new KyFrictionDirectionPerpendicularToAxisSub();
    m_fallBack->setReferenceDirection(reference);
  } else if (fallBackType == kParallelToAxis) {
    m_fallBack = new KyFrictionDirectionParallelToAxisSub();
    m_fallBack->setReferenceDirection(reference);
  } else {
    // An unsupported type creates no fallback, which is why the other methods test m_fallBack
    // before using it.
    LogDebug(
        "KySlipOrientedFrictionDirectionSubscriber::KySlipOrientedFrictionDirectionSubscriber: type of "
        "FrictionDirectionSubscriber not supported as the fall back.\n");
  }
  m_slipThreshold = slipThreshold;
  m_secondaryCoefficient = secondaryCoefficient;
}

KySlipOrientedFrictionDirectionSubscriber::~KySlipOrientedFrictionDirectionSubscriber() { delete m_fallBack; }

void KySlipOrientedFrictionDirectionSubscriber::setReferenceDirection(const Vec3& direction) {
  if (!m_fallBack) return;
  Vec3 d = direction;
  d.normalize();
  m_fallBack->setReferenceDirection(d);
}

Vec3 KySlipOrientedFrictionDirectionSubscriber::getReferenceDirection() const {
  return m_fallBack ? m_fallBack->getReferenceDirection() : Vec3();
}

void KySlipOrientedFrictionDirectionSubscriber::notify(KyPart* part, KyDynamicsContact* contact) {
  if (!contact) return;
  ZandContactConstraint* c = ZandContactFromRecord(contact->getZandConstraint());
  const Vec3 point(c->position[0], c->position[1], c->position[2]);
  const Vec3 n(c->normal[0], c->normal[1], c->normal[2]);
  KyPart* first = nullptr;
  KyPart* second = nullptr;
  contact->getPartPair(first, second);
  const Vec3 v = pointVelocity(second, point) - pointVelocity(first, point);
  // Takes out the normal part, which needs n to have unit length. For v = (3, 0, 4) and n = (0, 0,
  // 1) the dot product is 4, vt is (3, 0, 0) and the speed is 3.
  const Vec3 vt = v - n * v.dot(n);
  const double speed = vt.norm();
  // At the threshold the contact counts as sliding.
  if (speed < m_slipThreshold) {
    if (m_fallBack) m_fallBack->notify(part, contact);
    return;
  }
  if (speed <= 0.0) return;  // a zero threshold and no slip: no direction to give
  c->primaryDirection[0] = vt.x / speed;
  c->primaryDirection[1] = vt.y / speed;
  c->primaryDirection[2] = vt.z / speed;
  c->primaryDirectionGiven = 1;

  KyContactMaterial* material = contact->getContactMaterial();
  // The direction is already written by now, so a contact without a material loses only the
  // secondary settings.
  if (!material) return;
  if (m_secondaryCoefficient > kMinSecondaryCoefficient) {
    // The primary values are read and never changed, so repeated notifications do not compound: a
    // primary of 0.8 and a multiplier of 0.5 give 0.4 each time.
    material->setFrictionCoefficient(
        KyMaterialBase::kFrictionAxisLinearSecondary,
        m_secondaryCoefficient * material->getFrictionCoefficient(KyMaterialBase::kFrictionAxisLinearPrimary));
    material->setBoxFrictionForce(
        KyMaterialBase::kFrictionAxisLinearSecondary,
        m_secondaryCoefficient * material->getBoxFrictionForce(KyMaterialBase::kFrictionAxisLinearPrimary));
  } else {
    material->setFrictionModel(KyMaterialBase::kFrictionAxisLinearSecondary, KyMaterialBase::kFrictionModelNone);
  }
}

}  // namespace Ky
