#pragma once
// A collision geometry without a shape of its own that groups child collision geometries under
// one placement. Its collision record keeps solid children and hole children in two lists; the
// broad phase sees the composite's model and the collision library intersects it through its
// children. Children are placed relative to the composite and have no part or universe of their
// own while they belong to it.
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/KyCoreExport.h"
#include "Ky/util/KySet.h"

struct ZancComposite;

namespace Ky {

class KY_CORE_API KyCompositeCollisionGeometry : public KyCollisionGeometry {
  KY_DECLARE_CLASS_TYPE(KyCompositeCollisionGeometry, 404)

 public:
  using CollisionGeometrySet = KySet<KyCollisionGeometry*, CompareKyBaseByCreationIndex>;

  // Empty, with request id 5.
  KyCompositeCollisionGeometry();
  // Leaves its parent, part or universe, then deletes its children.
  ~KyCompositeCollisionGeometry() override;

  // A new composite with this one's settings and clones of the children in their places.
  KyCollisionGeometry* clone(bool cloneGeometry) const override;

  // Composites have no shape: null, and setting one is refused with a debug message.
  KyGeometry* getGeometry() const override { return nullptr; }
  void setGeometry(KyGeometry* geometry) override;

  // Materials live on the children: setMaterial reaches every child, getMaterial answers the
  // first child's that is not null.
  void setMaterial(KyMaterial* material) override;
  KyMaterial* getMaterial() const override;
  KyMaterial* getMaterial(int index) const override;

  // (0, 0, 0).
  void getCOM(double* com) override;
  // The children's extreme point farthest along the direction (the first on ties).
  KyMath::Vector3T<double> getExtremePoint(const KyMath::Vector3T<double>& direction) override;
  void updateAbsoluteTransform() override;

  bool setDefaultFluidInteractionForceFn() override;
  void setFluidInteractionData(const FluidInteractionData& data) override;
  void setFluidInteractionData(const double* first, const double* second, double third, double fourth) override;

  // The composite's flag, then the same on every child.
  void setStatic(bool isStatic) override;
  void enableFastMoving(bool enable) override;

  const CollisionGeometrySet& getCollisionGeometries() const { return m_children; }
  // True when the geometry hangs below this composite, at any depth.
  bool isAncestorOf(const KyCollisionGeometry* geometry) const;
  // False for null, a present child, this composite itself or one of its ancestors. The child
  // leaves its former composite, part or universe first.
  bool addCollisionGeometry(KyCollisionGeometry* child);
  // The child, now without part, universe or parent; null when it was not a child.
  KyCollisionGeometry* removeCollisionGeometry(KyCollisionGeometry* child);
  // Removes and deletes the child; false when it was not one (true for null).
  bool destroyCollisionGeometry(KyCollisionGeometry* child);
  void destroyCollisionGeometries();

  // Moves and resizes the cylinder and box holes lying inside solid cylinder and box children so
  // that their open faces meet the solids' surfaces; nested composites snap their own.
  void snapHoleSurfaces();

 protected:
  KyCollisionGeometryState* createStateImpl() const override;
  void restoreStateImpl(KyCollisionGeometryState* state) override;
  void updateReferenceFrame() override;

 private:
  void _registerAllMaterials(KyUniverse* universe) override;
  void _unregisterAllMaterials(KyUniverse* universe) override;
  ZancComposite* record() const;
  void _snapHole(KyCollisionGeometry* solid, KyCollisionGeometry* hole);
  // The composite's pairs rebuild their child pairs after the children changed.
  void _childrenChanged();

  CollisionGeometrySet m_children;
};

}  // namespace Ky
