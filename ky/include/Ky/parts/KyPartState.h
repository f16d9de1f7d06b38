#pragma once
// A snapshot of a part for rolling a simulation back: pose, velocities, control, freeze and
// awake state, and the states of its collision geometries. Mass, merge state, accumulated forces
// and settings are not kept.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/parts/KyPart.h"
#include "Ky/util/KyPointer.h"
#include "KyMath/KyTransform.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KyCollisionGeometryState;

class KY_CORE_API KyPartState {
 public:
  using Vector3 = KyMath::Vector3T<double>;

  KyPartState() = default;
  // The geometry states are owned and polymorphic: a state is not copied.
  KyPartState(const KyPartState&) = delete;
  KyPartState& operator=(const KyPartState&) = delete;
  virtual ~KyPartState();

  // Restores into its part while that still exists.
  void restore();

  KyPart* getPart() const { return m_part.get(); }
  const KyTransform& getTransform() const { return m_transform; }
  const Vector3& getLinearVelocity() const { return m_linearVelocity; }
  const Vector3& getAngularVelocity() const { return m_angularVelocity; }
  KyPart::EntityControlTypeEnum getControl() const { return m_control; }
  bool isFrozen() const { return m_frozen; }
  bool isDynamicsAwake() const { return m_dynamicsAwake; }
  size_t getCollisionGeometryStateCount() const { return m_geometryStates.size(); }

 private:
  friend class KyPart;

  KyPointer<KyPart> m_part;
  KyArray<KyCollisionGeometryState*> m_geometryStates;
  KyTransform m_transform = KyTransform::createIdentity();
  // The inner body's own pose records: its orientation quaternion is integrated and only
  // rounds to the transform, so a rollback that must repeat bit for bit keeps them too.
  double m_bodyOrientation[4] = {1.0, 0.0, 0.0, 0.0};
  double m_bodyTransform[16] = {};
  // The centre-of-mass offset those records were taken with: they fit no other one.
  bool m_bodyHasOffset = false;
  double m_bodyOffset[16] = {};
  // Whether the body stood for a merge group (its records and velocities are the group's then).
  bool m_merged = false;
  Vector3 m_linearVelocity;
  Vector3 m_angularVelocity;
  KyPart::EntityControlTypeEnum m_control = KyPart::kDynamic;
  bool m_frozen = false;
  bool m_dynamicsAwake = true;
  int8_t m_kinematicMoveSteps = 0;
};

}  // namespace Ky
