#pragma once
// The mass model of a part or of a group of parts: mass, centre-of-mass frame, inertia about the
// centre of mass and an optional 6x6 added-mass tensor, all expressed in a reference frame the
// model points at (never owns). Models combine by the parallel-axis theorem.
#include "Ky/KyCoreExport.h"
#include "KyMath/KyTransform.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyPart;

class KY_CORE_API KyMassProperties {
 public:
  typedef double Matrix3[3][3];
  typedef double Matrix6[6][6];

  // Mass 0 in the identity frame.
  KyMassProperties();
  // Mass 0 in the part's frame (the part's transform, followed as the part moves).
  explicit KyMassProperties(const KyPart& part);
  KyMassProperties(const KyMassProperties& other) = default;
  // Copies the values; the reference frame pointer stays.
  KyMassProperties& operator=(const KyMassProperties& other);
  virtual ~KyMassProperties() = default;
  // As assignment; copying from itself logs and changes nothing.
  void copy(const KyMassProperties& other);

  double getMass() const { return m_mass; }
  void setMass(double m) { m_mass = m; }

  const KyMath::Vector3T<double>& getCOMPositionLocal() const;
  void getCOMPositionLocal(double p[3]) const;
  void setCOMPositionLocal(const KyMath::Vector3T<double>& p) { m_comTransformLocal.setTranslation(p); }
  void setCOMPositionLocal(const double p[3]) { setCOMPositionLocal(KyMath::Vector3T<double>(p[0], p[1], p[2])); }
  const KyTransform& getCOMTransformLocal() const { return m_comTransformLocal; }
  void setCOMTransformLocal(const KyTransform& t) { m_comTransformLocal = t; }
  void setCOMTransformLocal(const double t[4][4]) { m_comTransformLocal.set(t); }
  KyMath::Vector3T<double> getCOMPositionAbsolute() const;
  void getCOMPositionAbsolute(double p[3]) const;
  void setCOMPositionAbsolute(const KyMath::Vector3T<double>& p);

  const Matrix3& getInertiaTensorLocal() const { return m_inertia; }
  void getInertiaTensorLocal(Matrix3 out) const;
  void setInertiaTensorLocal(const Matrix3 in);
  void scaleInertiaTensor(double s);
  // R I R^T in the reference frame's rotation R, symmetrised.
  void getInertiaTensorAbsolute(Matrix3 out) const;
  // Principal moments (on the diagonal) and the frame of their axes, placed at the absolute
  // centre of mass.
  void getOrthogonalInertiaTensor(Matrix3 out, double frame[4][4]) const;
  void getOrthogonalInertiaTensor(Matrix3 out, KyTransform& frame) const;

  const double* getAddedMassTensor() const { return &m_addedMass[0][0]; }
  // Takes the upper triangle (diagonal included) into both halves.
  void setAddedMassTensor(const Matrix6 in);
  bool getAddedMassTensorEnabled() const { return m_addedMassEnabled; }

  const KyTransform* getReferenceFrame() const { return m_referenceFrame; }
  // True only when pointing at KyTransform::kIdentity itself.
  bool getHasIdentityReferenceFrame() const { return m_referenceFrame == &KyTransform::kIdentity; }

  KyMassProperties& operator+=(const KyMassProperties& other);
  KyMassProperties& operator-=(const KyMassProperties& other);
  // t: the other model's reference frame expressed in this one's.
  void addMassProperties(const KyMassProperties& other, const KyTransform& t);
  void subtractMassProperties(const KyMassProperties& other, const KyTransform& t);
  // As if both shared the reference frame.
  void addMassPropertiesLocal(const KyMassProperties& other);
  // The combination itself, with an optional transform of the other's frame into this one.
  void _combineInertiaTensors(const KyMassProperties& other, const KyTransform* t, bool subtract);
  void _combineAddedMassTensors(const KyMassProperties& other, const KyTransform* t, bool subtract);

  // Stored only when 0 < r < 1.
  static void setInertiaRatioLimit(double r);
  static double getInertiaRatioLimit() { return sInertiaRatioLimit; }
  // Raises principal moments below the ratio limit and lowers those that break the triangle
  // inequality. True when the tensor changed.
  bool makeValidInertiaTensor();
  static bool makeValidInertiaTensor(Matrix3 inertia);
  // Whether mass, inertia and added mass together make a positive definite (so invertible) 6x6
  // mass matrix.
  static bool addedMassTensorValid(double mass, const Matrix3 inertia, const Matrix6 addedMass);

 private:
  void combine(const KyMassProperties& other, const KyTransform* t, bool subtract);

  const KyTransform* m_referenceFrame;
  double m_mass = 0.0;
  KyTransform m_comTransformLocal;
  Matrix3 m_inertia = {};
  Matrix6 m_addedMass = {};
  bool m_addedMassEnabled = false;

  static double sInertiaRatioLimit;
};

}  // namespace Ky
