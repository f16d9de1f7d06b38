#pragma once
// The rigid part of the engine. So far it holds its collision geometries (owned, in creation
// order) and its place in a merge group, which the dynamics world reads to tell the geometries
// when the part's body sleeps and wakes; and it keeps the process-wide pool of inner bodies.
#include "Ky/KyClassIdentity.h"
#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyCoreExport.h"
#include "Ky/KySet.h"
#include "Ky/KyUserData.h"

struct ZanPool;

namespace Ky {

class KyPartMergeData;

class KY_CORE_API KyPart : public KyBaseUserData {
  KY_DECLARE_CLASS_TYPE(KyPart, 264)

 public:
  using CollisionGeometrySet = KySet<KyCollisionGeometry*, CompareKyBaseByCreationIndex>;

  KyPart();
  KyPart(const KyPart&) = delete;
  KyPart& operator=(const KyPart&) = delete;
  // Deletes its collision geometries.
  ~KyPart() override;

  const CollisionGeometrySet& getCollisionGeometries() const { return m_collisionGeometries; }
  // False for null or a geometry already on the part; a geometry of another part leaves it.
  bool addCollisionGeometry(KyCollisionGeometry* geometry);
  // Null while the part was never merged: it is its own merge root.
  KyPartMergeData* getMergeData() const { return m_mergeData; }

  // The pool every inner body comes from: 1000 records, growth factor 2.0, 16-byte aligned;
  // made on first use without a lock.
  static ZanPool* _getBodyPool();
  // Drops a geometry from the set without touching it (the geometry is going).
  void _forgetCollisionGeometry(KyCollisionGeometry* geometry);

 private:
  KyPartMergeData* m_mergeData = nullptr;
  CollisionGeometrySet m_collisionGeometries;
};

}  // namespace Ky
