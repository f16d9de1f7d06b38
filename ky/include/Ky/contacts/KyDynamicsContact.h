#pragma once
// The host's view of one contact constraint of a dynamics world. A pointer to it is the address
// of the contact record itself: the class has no data of its own and is never made, copied or
// assigned on its own; its operations read and write the record. Nothing in it is virtual: the
// record starts with its world pointer, not a table of virtual functions.
#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"

struct ZandBaseConstraint;

namespace Ky {

class KyCollisionGeometry;
class KyContactMaterial;
class KyMaterial;
class KyPart;

class KY_CORE_API KyDynamicsContact {
 public:
  // Calls the friction-direction callback of the first simulated body with this contact, or the
  // second body's when the first has none.
  void applyFrictionDirectionSubscriber();

  static const KyArray<int>& getIDVector();
  static int getStaticClassType() { return 349; }
  bool isOfClassType(int type) const;
  bool isOfExactClassType(int type) const { return type == 349; }
  int getExactClassType() const { return 349; }

  // A copy would be no record.
  KyDynamicsContact(const KyDynamicsContact&) = delete;
  KyDynamicsContact& operator=(const KyDynamicsContact&) = delete;

  // The view of a contact record (inner type 5); null for null.
  static KyDynamicsContact* fromRecord(ZandBaseConstraint* record) {
    return reinterpret_cast<KyDynamicsContact*>(record);
  }
  ZandBaseConstraint* getZandConstraint() { return reinterpret_cast<ZandBaseConstraint*>(this); }
  const ZandBaseConstraint* getZandConstraint() const { return reinterpret_cast<const ZandBaseConstraint*>(this); }

  // The two sides.
  void getCollisionGeometryPair(KyCollisionGeometry*& first, KyCollisionGeometry*& second) const;
  void getMaterialPair(KyMaterial*& first, KyMaterial*& second) const;
  // The contact's own copy; null before the record was reset.
  KyContactMaterial* getContactMaterial();
  // Name of the table's contact material the copy was made from; null when none.
  const char* getContactMaterialName() const;
  // The parts of the two simulated bodies (merge roots); null for a missing body.
  void getPartPair(KyPart*& first, KyPart*& second) const;
  // The parts the contact was made for, before any merging.
  void getOriginalPartPair(KyPart*& first, KyPart*& second) const;
  // Out of the world, the parts' bodies (null: the fixed world), back into the world.
  void setPartPair(KyPart* first, KyPart* second);

  // World frame.
  void getPosition(double& x, double& y, double& z) const;
  void setPosition(double x, double y, double z);
  // Unit, from the second side towards the first.
  void getNormal(double& x, double& y, double& z) const;
  void setNormal(double x, double y, double z);
  // Overlap along the normal, positive when the shapes overlap.
  double getPenetration() const;
  void setPenetration(double penetration);
  // Area of the contact's group.
  double getSurface() const;
  void setSurface(double surface);

  // The first friction direction; setting it marks it as given.
  void getPrimaryDirection(double& x, double& y, double& z) const;
  void setPrimaryDirection(double x, double y, double z);
  // primary x normal, normalised.
  void getSecondaryDirection(double& x, double& y, double& z) const;

  // Into (true) or out of (false) the world; answers whether it is in the world afterwards.
  bool enableContact(bool enable);
  bool isEnabled() const;
  bool isBetweenMergedParts() const;

  // Results of the last solve on body slot 0 or 1, world frame: the force (N) the contact put on
  // that slot's body over the step and its torque (N m) about the body's centre of mass; the two
  // slots' forces are opposite. Zero for a static or animated side, and for another slot.
  void getForce(int slot, double& x, double& y, double& z) const;
  void getTorque(int slot, double& x, double& y, double& z) const;

  void setWeakContact(bool weak);
  bool getWeakContact() const;
  void setGroupIndex(int index);
  int getGroupIndex() const;
  bool getIsSliding() const;
  // The contact continues one of the previous step.
  bool getMatched() const;
  int getPartitionIndex() const;

  // The normal force estimate (N) the friction bounds of a scaled model start from: taken at the
  // start of each step from the last solve's normal force, 0 for a new contact. After a step it is
  // the step before's force (one step late after a change); getForce gives the step's own.
  double getContactNormalForce() const;
  void setContactNormalForce(double force);
  int getContactNormalPivotCount() const;
  // 0 for an axis outside 0 to 4 or one without friction.
  int getContactFrictionPivotCount(int axis) const;

  void setSlidingVelocityThreshold(double threshold);
  double getSlidingVelocityThreshold() const;
  // The scale times the larger automatic-sleep linear speed threshold of the two bodies.
  void resetSlidingVelocityThreshold();
  // Process-wide; values not above 0 are ignored.
  static void setSlidingVelocityThresholdScale(double scale);
  static double getSlidingVelocityThresholdScale();

  // Tangential relative velocity of the first body against the second, less the material's
  // slide speeds along the two friction directions.
  KyMath::Vector3T<double> getSlidingVelocity() const;
  void getSlidingVelocity(double& primary, double& secondary) const;

  // A part answering as kinematic in this contact; null for none.
  void setForcePartKinematicResponse(KyPart* part);
  KyPart* getForcePartKinematicResponse() const;

  // Whether slip displacement is integrated; the displacement (zero when not) into out.
  bool getIntegratedDisplacement(KyMath::Vector3T<double>* out = nullptr) const;

 private:
  KyDynamicsContact() = delete;
};

}  // namespace Ky
