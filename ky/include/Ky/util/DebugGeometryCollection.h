#pragma once
// Short-lived debug drawables for a host's viewer. A dynamics extension: each drawable lives for
// a number of pre-steps and is then deleted. The collection's transform and scale are handed to
// its drawables as changes, so a drawable only ever sees what moved.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/universe/KyDynamicsExtension.h"
#include "KyFoundation/KyColor.h"
#include "KyMath/KyTransform.h"
#include "KyPlatform/KyArray.h"

namespace Ky {
namespace KyDebugging {

class KY_CORE_API DebugGeometryCollection : public KyDynamicsExtension {
 public:
  // A drawable; the host subclasses it. The collection owns the drawables it accepted.
  class KY_CORE_API Geometry {
   public:
    Geometry(int32_t lifetime, bool followsScale) : m_lifetime(lifetime), m_followsScale(followsScale) {}
    virtual ~Geometry() = default;
    // The change of the collection's transform, applied to the drawable.
    virtual void transform(const KyTransform& /*change*/) {}
    // The factor by which the collection's scale changed.
    virtual void scale(double /*factor*/) {}

    int32_t getLifetime() const { return m_lifetime; }
    void setLifetime(int32_t lifetime) { m_lifetime = lifetime; }
    bool getFollowsScale() const { return m_followsScale; }
    void setFollowsScale(bool follows) { m_followsScale = follows; }

   private:
    friend class DebugGeometryCollection;
    int32_t m_lifetime;
    bool m_followsScale;
  };

  DebugGeometryCollection() = default;
  // Deletes every drawable still held.
  ~DebugGeometryCollection() override;

  // Takes the drawable and hands it the current transform and (when it follows it) scale.
  // Refused, staying the caller's, when its lifetime is below 1 or it is held already.
  bool add(Geometry* drawable);
  const KyArray<Geometry*>& getGeometries() const { return m_geometries; }
  const KyTransform& getTransform() const { return m_transform; }
  double getScale() const { return m_scale; }
  void setTransform(const KyTransform& transform);
  void setScale(double scale);

  // Ages every drawable by one step; those whose lifetime runs out are deleted.
  void preStep() override;

 private:
  KyArray<Geometry*> m_geometries;
  KyArray<Geometry*> m_aging;
  KyTransform m_transform;
  double m_scale = 1.0;
};

// A stable display colour for a solver partition: white below 0, a fixed table below 32, then
// a colour hashed from the index.
KY_CORE_API KyColor getPartitionColor(int index);

}  // namespace KyDebugging
}  // namespace Ky
