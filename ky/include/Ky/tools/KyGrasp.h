#pragma once
// How firmly a set of contacts holds a part: the wrenches of the contacts' friction cones, and
// the radius of the largest ball about the origin inside their convex hull in wrench space.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"
#include "KyMath/Vector6.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KyDynamicsContact;
class KyMaterial;
class KyPart;
class KyUniverse;

class KY_CORE_API KyGrasp {
 public:
  using Vec3 = KyMath::Vector3T<double>;

  // One facet of the last hulls: the signed distance of the origin to its hyperplane (positive
  // with the origin inside) and its outward unit normal.
  struct HullFacet {
    double distance;
    KyMath::Vector6 normal;
  };

  // The universe supplies the contact materials for the cone angles.
  explicit KyGrasp(KyUniverse* universe);
  KyGrasp(const KyGrasp& other) = default;
  KyGrasp& operator=(const KyGrasp& other) = default;
  ~KyGrasp() = default;

  // Forgets the wrenches, the facets and the widest cone; the flags stay.
  void clear();
  int getWrenchListSize() const { return static_cast<int>(m_wrenchList.size()); }
  const KyArray<KyMath::Vector6>& getWrenchList() const { return m_wrenchList; }
  const KyArray<HullFacet>& getHullFacets() const { return m_hullFacets; }
  double getMaxFrictionConeAngle() const { return m_maxFrictionConeAngle; }

  // One wrench: the force, and the point (translatePosition) or force x point.
  void addWrench(const Vec3& force, const Vec3& point);
  // The four edges of a contact's friction pyramid of half-angle coneAngle about the normal; an
  // angle outside [0, pi/2) (NaN too) takes pi/4. With friction torque and a positive offset the
  // edges sit offset along the tangents.
  void addWrench(const Vec3& normal, const Vec3& point, const Vec3& tangent, double coneAngle, double torqueOffset);
  // The cone of a dynamics contact as the part on that side (0 or 1) feels it.
  void addContact(const KyDynamicsContact* contact, int side, double coneAngle);
  // The cones of the contacts that touch the part; null entries are skipped.
  void addContacts(const KyArray<KyDynamicsContact*>& contacts, const KyPart* part, double coneAngle);

  void setSimulateFrictionTorque(bool enable) { m_simulateFrictionTorque = enable; }
  bool getSimulateFrictionTorque() const { return m_simulateFrictionTorque; }
  // Clears first: the stored angular parts mean points in one mode and torques in the other.
  void setTranslatePosition(bool enable);
  bool getTranslatePosition() const { return m_translatePosition; }
  void setNormalizeWrenchTorque(bool enable) { m_normalizeWrenchTorque = enable; }
  bool getNormalizeWrenchTorque() const { return m_normalizeWrenchTorque; }
  void getTorqueSpaceOrigin(Vec3& origin) const { origin = m_torqueSpaceOrigin; }
  void setDrawGrabSpace(bool draw, double scale) {
    m_drawGrabSpace = draw;
    m_grabSpaceScale = scale;
  }
  bool getDrawGrabSpace() const { return m_drawGrabSpace; }
  double getGrabSpaceScale() const { return m_grabSpaceScale; }

  // Angular parts (points) become torques about the points' mean, written to origin; with
  // normalize they are divided by the mean lever length. An empty list is left alone.
  static void translateWrenchPosition(KyArray<KyMath::Vector6>& wrenches, Vec3& origin, bool normalize);

  // The distance from the origin to the nearest facet of the wrenches' hull, 0 when the origin is
  // not strictly inside, when there are fewer than 4 wrenches or when the forces cannot close.
  // Appends the hull's facets.
  double computeGraspQuality();
  // The smallest facet distance since the last clear; the largest double when there is none.
  double getMinDistance() const;

  // asin(mu) / 2 for a pair whose contact material uses the scaled box model on the linear
  // primary axis, mu clamped to [0, 1]; otherwise a warning and 0.
  double getFrictionConeAngleFromContactProperties(uint64_t material0, uint64_t material1) const;
  double getFrictionConeAngleFromContactProperties(const KyMaterial* material0, const KyMaterial* material1) const;

 private:
  // Whether the forces close around the origin: no plane through it has them all on one side.
  bool testNormalCone() const;

  bool m_simulateFrictionTorque = true;
  bool m_translatePosition = true;
  bool m_normalizeWrenchTorque = false;
  Vec3 m_torqueSpaceOrigin{0.0, 0.0, 0.0};
  KyArray<KyMath::Vector6> m_wrenchList;
  KyArray<HullFacet> m_hullFacets;
  double m_maxFrictionConeAngle = 0.0;
  bool m_drawGrabSpace = false;
  double m_grabSpaceScale = 1.0;
  KyUniverse* m_universe;
};

}  // namespace Ky
