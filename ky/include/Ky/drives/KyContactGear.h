#pragma once
// Two parts coupled through the contact of gear teeth, without the teeth as geometry. Each part
// carries one gear: circular (spur or bevel), linear (a rack) or a worm. The kinematic update
// finds where the pitch circles (or the circle and the rack or worm) touch and tracks how far
// each gear has turned or moved; the row build turns the mismatch into one teeth row, with an
// optional dead band (backlash) and tooth skipping when the row is soft or force-limited.
//
// A gear's geometry is its slot's attachment: the origin is the gear centre, the primary axis
// the rotation axis of a circular gear or worm (the travel direction of a rack), the secondary
// axis a radial direction fixed to the part from which the rotation is measured.
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/KyCoreExport.h"
#include "Ky/constraints/KyGenericConstraint.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KY_CORE_API KyContactGear : public KyGenericConstraint {
  KY_DECLARE_CLASS_TYPE(KyContactGear, 419)

 public:
  enum GearTypeEnum : int { kCircularGear = 0, kLinearGear = 1, kWormGear = 2, kInvalidGearType = 3 };
  typedef KyMath::Vector3T<double> Vector3;

  // No parts, radii 1, both circular.
  KyContactGear();
  // Gear centres at the parts' origins, rotation axes in world coordinates; the radial reference
  // of each gear is perpendicular to its axis and to the line between the centres.
  KyContactGear(KyPart* part0, KyPart* part1, double radius0, double radius1, double ax0, double ay0, double az0,
                double ax1, double ay1, double az1);
  ~KyContactGear() override;

  void setPart(int slot, KyPart* part) override;

  // Takes the reference anew from the current teeth position.
  void resetKinematic() override;
  void resetInitialPosition() { resetKinematic(); }

  void setGearType(int part, GearTypeEnum type);
  GearTypeEnum getGearType(int part) const;
  void setRadius(int part, double radius);
  double getRadius(int part) const;
  void setBacklash(double backlash);
  double getBacklash() const { return m_backlash; }
  void setTeethCount0(int count);
  void setTeethCount1(int count);
  int getTeethCount0() const { return m_teethCount[0]; }
  int getTeethCount1() const { return m_teethCount[1]; }
  void setWormGearLeadAngle(double angle);
  double getWormGearLeadAngle() const { return m_wormGearLeadAngle; }
  void computeWormGearLeadAngleFromGearRatio(double ratio);
  void computeWormGearLeadAngleFromTeethCount(bool sameDirection);

  // The settings of the rows wake the gears: a resting pair takes them up at once.
  void setMaxForceForward(double f);
  double getMaxForceForward() const { return m_maxForceForward; }
  void setMaxForceReverse(double f);
  double getMaxForceReverse() const { return m_maxForceReverse; }
  void setStiffness(double s);
  double getStiffness() const { return m_stiffness; }
  void setDamping(double d);
  double getDamping() const { return m_damping; }
  void setProximityStiffness(double s);
  double getProximityStiffness() const { return m_proximityStiffness; }
  void setProximityDamping(double d);
  double getProximityDamping() const { return m_proximityDamping; }
  // Extra centre distance and contact gap still counted as engaged (not negative): gears held by
  // compliant joints need it to stay meshed.
  void setContactTolerance(double tolerance);
  double getContactTolerance() const { return m_contactTolerance; }
  // Lets the proximity row keep the gears from running into each other.
  void setProximityEnabled(bool enabled);
  bool getProximityEnabled() const { return m_proximityEnabled; }
  void setRefPosition(double p);
  double getRefPosition() const { return m_refPosition; }

  // Logs pitches that do not match and a backlash above half a pitch.
  void testGearConfiguration() const;

  const Vector3& getLastContactPosition() const { return m_contactPoints[0]; }
  bool getGearsConnected() const { return m_gearsConnected; }
  // The force the equation's row took in the last solve; 0 when it had no row.
  double getConstraintEquationForce(int equation) const;

  // Runs on pool threads: reads the parts, writes only this object and the rows handed to it.
  void update(ConstraintInternal* internal) override;
  void updateKinematic(double h) override;

 protected:
  KyConstraintState* createStateImpl() const override;
  void restoreStateImpl(KyConstraintState* state) override;

  // Extra centre distance still counted as engaged, and the scale of the proximity threshold.
  double m_contactTolerance = 0.0;
  // Whether the proximity row may be written.
  bool m_proximityEnabled = false;

  double m_radius[2] = {1.0, 1.0};
  double m_maxForceForward;
  double m_maxForceReverse;
  double m_stiffness;
  double m_damping = 0.0;
  double m_proximityStiffness;
  double m_proximityDamping = 0.0;
  double m_teethPositionError = 0.0;
  double m_proximityDistance = 0.0;
  double m_refPosition = 0.0;
  double m_teethPosition = 0.0;
  double m_backlash = 0.0;
  double m_wormGearLeadAngle = 0.0;
  double m_wormGearLeadTangent = 0.0;
  int m_teethCount[2] = {0, 0};
  GearTypeEnum m_gearType[2] = {kCircularGear, kCircularGear};
  Vector3 m_contactPoints[2];
  Vector3 m_contactNormal{1.0, 0.0, 0.0};
  Vector3 m_centerDirection;
  double m_rotationAngle[2] = {1.0, 1.0};
  bool m_gearsConnected = false;
  int m_equationRow[2] = {-1, -1};
  // Whether the record has been in a world's list: linked again, the gears mesh anew.
  bool m_linkedBefore = false;

 private:
  // Hands the inner record's link hook the meshed flag.
  friend struct ContactGearLink;
  void init();
  // The unwrapped angle of gear i's radial reference in the plane of x and y.
  double trackRotation(int i, const Vector3& s, const Vector3& x, const Vector3& y);
  double teethPositionOf(int k, const Vector3& travel, const Vector3& n, const Vector3 rho[2], const Vector3 beta[2],
                         const Vector3 s[2]);
};

// The reference of the teeth row, and the turns each gear is tracked at with whether the gears
// were meshed: the teeth position is counted from the turns, so a replay must count them alike.
class KY_CORE_API KyContactGearState : public KyConstraintState {
 public:
  double refPosition = 0.0;
  double rotationAngle[2] = {0.0, 0.0};
  bool gearsConnected = false;
};

}  // namespace Ky
