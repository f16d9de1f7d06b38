#pragma once
// A shape in its own frame: the collision library's record for it, its volume and centre of mass,
// an optional material per sub-shape and the collision geometries that place it. Shared by
// reference; the last release destroys the record.
#include <cstddef>
#include <ostream>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/util/KyUserData.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyRefCount.h"

struct ZancGeometry;

namespace Ky {

class KyCollisionGeometry;
class KyUniverse;

class KY_CORE_API KyGeometry : public KyBaseUserData, public KyRefCount {
  KY_DECLARE_CLASS_TYPE(KyGeometry, 266)

 public:
  // The axes held while fitting a shape to points.
  enum eSmallestEnclosingLockedAxes : int {
    kLockedAxesNone = -1,
    kLockedAxisX = 0,
    kLockedAxisY = 1,
    kLockedAxisZ = 2,
    kLockedAxesAll = 3,
  };

  KyGeometry(const KyGeometry&) = delete;
  KyGeometry& operator=(const KyGeometry&) = delete;
  ~KyGeometry() override;

  virtual KyGeometry* clone() const = 0;
  virtual bool build() { return true; }
  virtual bool isBuilt() const { return true; }
  // The box, sphere, capsule and cylinder fit nothing (a debug message) to no points or to a
  // point with a coordinate that is not finite.
  virtual void computeSmallestEnclosing(const KyMath::Vector3T<double>* points, size_t count, KyTransform* transform,
                                        eSmallestEnclosingLockedAxes lockedAxes, bool flag) const;
  virtual void computeSmallestEnclosing(const KyArray<KyMath::Vector3T<double>>& points, KyTransform* transform,
                                        eSmallestEnclosingLockedAxes lockedAxes, bool flag) const;
  virtual void setDimensions(const KyMath::Vector3T<double>& /*dimensions*/) {}
  virtual void printContent(std::ostream& /*out*/) const {}

  // 1 for the shapes that need the mesh request (mesh trees and grids, height fields, level
  // sets), else 0.
  static int getDefaultRequestID(const KyGeometry* geometry);

  // 0 and the origin for a shape without a record.
  double getVolume();
  const KyMath::Vector3T<double>& getCOM();
  // The cached volume and centre of mass are stale: the next query recomputes them.
  void notifyDeformation() { m_massPropertiesValid = false; }

  // transform: 16 values, column-major (null for the shape frame where the type allows).
  // Nothing is written without a record.
  void getBoundingBox(const double* transform, double* min, double* max) const;
  void getBoundingSphere(double* centre, double* radius) const;
  double getBoundingSphereRadius() const;
  void getExtremePoint(const double* transform, const double* direction, double* point) const;

  const KyArray<KySmartPtr<KyMaterial>>& createMaterialMap(int count, KyMaterial* defaultMaterial);
  bool setMaterial(int index, KyMaterial* material);
  const KyArray<KySmartPtr<KyMaterial>>& getMaterialMap() const { return m_materialMap; }

  // Each owner keeps its place in the list: removal swaps the last owner into it, so the order
  // of the owners is not kept.
  void addOwner(KyCollisionGeometry* owner);
  void removeOwner(KyCollisionGeometry* owner);
  bool hasOwner(KyCollisionGeometry* owner) const;
  const KyArray<KyCollisionGeometry*>& getOwners() const { return m_owners; }
  // After a change of the shape: the owners' parts recompute their mass, then the owners' models
  // refresh their place in the space.
  void updateOwners();

  bool isHole() const;

  ZancGeometry* getZancGeometry() const { return m_record; }

  // The map's materials enter or leave the material table of the universe's rigid-body model.
  void _registerMaterials(KyUniverse* universe);
  void _unregisterMaterials(KyUniverse* universe);

 protected:
  // Takes a count on the collision library, so the record types exist for the shape's record.
  KyGeometry();
  // Owned; destroyed with the shape through its type's destroy function.
  void setZancGeometry(ZancGeometry* record) { m_record = record; }
  // Destroys the record now (the convex mesh rebuilds its own).
  void destroyZancGeometry();
  // The record's sizes changed: the cached volume and centre go stale, and the geometries on the
  // shape take the change (their parts' mass, their boxes in the space).
  void dimensionsChanged() {
    notifyDeformation();
    updateOwners();
  }
  // Runs rebuild(context), which rebuilds the record in place, while the geometries on the shape
  // are out of their spaces: their pairs end before it, while the old data is whole (pair data
  // may point into it), and are found afresh after it. Then the owners take the change.
  void rebuildInUse(void (*rebuild)(void* context), void* context);

 private:
  void _computeMassProperties();
  KyUniverse* firstOwnerUniverse() const;

  ZancGeometry* m_record = nullptr;
  KyArray<KySmartPtr<KyMaterial>> m_materialMap;
  // What the host gave per entry when the table holds a copy: shared materials live on.
  KyArray<KySmartPtr<KyMaterial>> m_givenMaterials;
  bool m_massPropertiesValid = false;
  double m_volume = -1.0;
  KyMath::Vector3T<double> m_com;
  KyArray<KyCollisionGeometry*> m_owners;
};

}  // namespace Ky
