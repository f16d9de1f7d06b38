#pragma once
// The rigid part of the engine. So far it owns its inner body (its pose lives there), holds its
// collision geometries (owned, in creation order) and its place in a merge group, which the
// dynamics world reads to tell the geometries when the part's body sleeps and wakes; and it
// keeps the process-wide pool of inner bodies.
#include "Ky/KyClassIdentity.h"
#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KySet.h"
#include "Ky/KyUserData.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"

struct ZanPool;
struct ZandBody;

namespace Ky {

class KyPartMergeData;

class KyUniverse;

class KY_CORE_API KyPart : public KyBaseUserData {
  KY_DECLARE_CLASS_TYPE(KyPart, 264)

 public:
  using CollisionGeometrySet = KySet<KyCollisionGeometry*, CompareKyBaseByCreationIndex>;

  // Animated parts move only as the host moves them; dynamic ones are integrated by the dynamics
  // world; static ones never move. A frozen part counts as static.
  enum EntityControlTypeEnum : int32_t { kAnimated = 0, kDynamic = 1, kStatic = 2 };

  // Animated, mass 1.
  KyPart();
  // Animated for a mass of exactly 0, else dynamic.
  explicit KyPart(double mass);
  KyPart(const KyPart&) = delete;
  KyPart& operator=(const KyPart&) = delete;
  // Leaves its universe; deletes its collision geometries; its body leaves its records and
  // world, back to the pool.
  ~KyPart() override;

  // Null only when the body pool gave none.
  ZandBody* getZandBody() const { return m_body; }
  // The body of the part's merge root: its own body while it is never merged.
  ZandBody* getRootZandBody() const { return m_body; }
  // The part's world transform: the body's own, so mass models built from the part follow it.
  const KyTransform& getTransform() const;
  // The world position of the part's centre of mass, as its body holds it.
  KyMath::Vector3T<double> getCOMPositionAbsolute() const;
  // The linear acceleration of the part's centre of mass in the last step, as its body holds it.
  KyMath::Vector3T<double> getLinearAcceleration() const;
  // World frame, as the part's own body holds them.
  KyMath::Vector3T<double> getLinearVelocity() const;
  KyMath::Vector3T<double> getAngularVelocity() const;
  KyMath::Vector3T<double> getAngularAcceleration() const;

  // The control type the host asked for.
  EntityControlTypeEnum getControl() const { return m_control; }
  // The control type applied to the merge root (the part itself while it is never merged).
  EntityControlTypeEnum getEffectiveControl() const { return m_appliedControl; }
  // The constructor's mass when positive, else 1.
  double getMass() const { return m_mass; }
  KyUniverse* getUniverse() const { return m_universe; }

  const CollisionGeometrySet& getCollisionGeometries() const { return m_collisionGeometries; }
  // False for null or a geometry already on the part; a geometry of another part leaves it. The
  // geometry follows the part's body and enters the part's universe.
  bool addCollisionGeometry(KyCollisionGeometry* geometry);
  // Recomputes the mass from the geometries (nothing yet: mass properties come with the part).
  void _updateMass() {}
  // Whether the part has mass properties whose centre of mass sets its models' offsets (none yet).
  bool hasMassProperties() const { return false; }
  // The centre of mass in the part frame.
  KyMath::Vector3T<double> getCenterOfMassRelative() const { return KyMath::Vector3T<double>(); }
  // Null while the part was never merged: it is its own merge root.
  KyPartMergeData* getMergeData() const { return m_mergeData; }

  // The pool every inner body comes from: 1000 records, growth factor 2.0, 16-byte aligned;
  // made on first use without a lock.
  static ZanPool* _getBodyPool();
  // Drops a geometry from the set without touching it (the geometry is going).
  void _forgetCollisionGeometry(KyCollisionGeometry* geometry);

 private:
  friend class KyUniverse;
  friend class KyCollisionGeometry;
  // Called by the universe that takes or gives up the part: its body and geometries move with
  // it, and a dynamic part wakes in its new universe.
  void setUniverse(KyUniverse* universe);

  void attachBody();

  EntityControlTypeEnum m_control = kAnimated;
  EntityControlTypeEnum m_appliedControl = kAnimated;
  double m_mass = 1.0;
  ZandBody* m_body = nullptr;
  KyPartMergeData* m_mergeData = nullptr;
  KyUniverse* m_universe = nullptr;
  CollisionGeometrySet m_collisionGeometries;
};

}  // namespace Ky
