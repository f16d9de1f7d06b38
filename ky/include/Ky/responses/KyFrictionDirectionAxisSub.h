#pragma once
// Friction directions from an axis fixed in the part: the primary direction perpendicular to the
// axis and the normal, or the axis projected on the contact plane. A contact whose normal is
// (nearly) parallel to the axis keeps the direction it had.
#include "Ky/responses/FrictionDirectionSubscriber.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyFrictionDirectionPerpendicularToAxisSub : public FrictionDirectionSubscriber {
 public:
  // The world axis is the reference direction turned with the part.
  void notify(KyPart* part, KyDynamicsContact* contact) override;
  void notify(KyPart* part, KyDynamicsContactInput* contacts) override;
  // Stored normalised, in the part's frame.
  void setReferenceDirection(const KyMath::Vector3T<double>& direction) override;
  KyMath::Vector3T<double> getReferenceDirection() const override { return m_reference; }
  eFrictionDirectionType getType() const override { return kPerpendicularToAxis; }

  // Primary direction := axis x normal, normalised, unless that is too short.
  static void updateContactDirection(const KyMath::Vector3T<double>& worldAxis, KyDynamicsContact* contact);
  static void updateContactDirection(const KyMath::Vector3T<double>& worldAxis, KyDynamicsContactInput* contacts);

 private:
  KyMath::Vector3T<double> m_reference;
};

class KY_CORE_API KyFrictionDirectionParallelToAxisSub : public FrictionDirectionSubscriber {
 public:
  void notify(KyPart* part, KyDynamicsContact* contact) override;
  void notify(KyPart* part, KyDynamicsContactInput* contacts) override;
  void setReferenceDirection(const KyMath::Vector3T<double>& direction) override;
  KyMath::Vector3T<double> getReferenceDirection() const override { return m_reference; }
  eFrictionDirectionType getType() const override { return kParallelToAxis; }

  // Primary direction := the axis projected on the contact plane, normalised, unless too short.
  static void updateContactDirection(const KyMath::Vector3T<double>& worldAxis, KyDynamicsContact* contact);
  static void updateContactDirection(const KyMath::Vector3T<double>& worldAxis, KyDynamicsContactInput* contacts);

 private:
  KyMath::Vector3T<double> m_reference;
};

}  // namespace Ky
