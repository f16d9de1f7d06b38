#pragma once
// Holds part 0 at a relative position and orientation with respect to part 1 in all six
// degrees of freedom, with a force limit per direction (its strength), relative velocities that
// move the targets over time, and plastic deformation: the target follows the parts, so what
// they were pushed away from it stays.
//
// Quaternions are (w, x, y, z) and kept as given (not normalised).
#include "Ky/util/KyClassIdentity.h"
#include "Ky/constraints/KyConstraint.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyRPRO : public KyConstraint {
  KY_DECLARE_CLASS_TYPE(KyRPRO, 298)

 public:
  KyRPRO();
  // Both attachments at the world position, attachment axes the parts' own; the orientation
  // target is the parts' current relative orientation, so they stay where they are.
  KyRPRO(KyPart* part0, KyPart* part1, double x, double y, double z);
  ~KyRPRO() override;

  void setPart(int slot, KyPart* part) override;
  void setPartAttachmentAxes(int slot, const double* primary, const double* secondary) override;
  void setPartAttachmentAxesRel(int slot, const double* primary, const double* secondary) override;

  void setPosition(double x, double y, double z);

  // Slot 0 or 1 only. The rotation is a KyTransform laid out as four columns of four doubles.
  void setAttachmentRotationRel(int slot, const double rotation[4][4]);
  void setAttachmentQuaternionRel(int slot, double w, double x, double y, double z);
  void getAttachmentRotationRel(int slot, double rotation[4][4]) const;
  void getAttachmentQuaternionRel(int slot, double* w, double* x, double* y, double* z) const;

  // The target becomes the parts' current relative orientation.
  void setRelativeQuaternionFromPart();
  void setRelativeQuaternion(double w, double x, double y, double z);
  void getRelativeQuaternion(double* w, double* x, double* y, double* z) const;

  // In attachment 1's axes. The targets move by the velocities times the step before each step,
  // and the parts end the step on them. A step in the velocities is an impulse: ramp them.
  void setRelativeLinearVelocity(double x, double y, double z);
  void setRelativeAngularVelocity(double x, double y, double z);
  void getRelativeLinearVelocity(double* x, double* y, double* z) const;
  void getRelativeAngularVelocity(double* x, double* y, double* z) const;

  // Force limits of the linear rows (0 to 2) and the angular rows (3 to 5): [-s, s] each.
  void setLinearStrength(double x, double y, double z);
  void setAngularStrength(double x, double y, double z);
  void setLinearStrengthBounds(double ux, double uy, double uz, double lx, double ly, double lz);
  void setAngularStrengthBounds(double ux, double uy, double uz, double lx, double ly, double lz);
  void getLinearStrengthUpper(double* x, double* y, double* z) const;
  void getLinearStrengthLower(double* x, double* y, double* z) const;
  void getAngularStrengthUpper(double* x, double* y, double* z) const;
  void getAngularStrengthLower(double* x, double* y, double* z) const;

  void setPlasticDeformationEnable(bool on);
  // True only when both the linear and the angular switch are on.
  bool getPlasticDeformationEnable() const;
  void setLinearPlasticDeformationEnable(bool on);
  bool getLinearPlasticDeformationEnable() const;
  void setAngularPlasticDeformationEnable(bool on);
  bool getAngularPlasticDeformationEnable() const;

  // When on, every change of a part or an attachment orientation takes the target anew.
  void setInitialOrientationEquilibrium(bool on) { m_initialOrientationEquilibrium = on; }
  bool getInitialOrientationEquilibrium() const { return m_initialOrientationEquilibrium; }

 protected:
  void _reset() override;
  bool getConstraintEquationFrictionIndex(int equation, int& frictionIndex) const override;
  KyConstraintState* createStateImpl() const override;
  void restoreStateImpl(KyConstraintState* state) override;

 private:
  void init();
  bool checkAttachmentSlot(int slot, const char* method) const;
  bool checkAxes(const double* primary, const double* secondary, const char* method) const;
  void setBounds(int firstRow, const double upper[3], const double lower[3]);
  void getBounds(int firstRow, bool upper, double* x, double* y, double* z) const;
  void updateKinematicNeed();

  bool m_initialOrientationEquilibrium = false;
};

// The relative orientation target (w, x, y, z); all zero means none was taken.
class KY_CORE_API KyRPROState : public KyConstraintState {
 public:
  double relativeQuaternion[4] = {0.0, 0.0, 0.0, 0.0};
};

}  // namespace Ky
